#!/bin/bash
# Rewind on a PCI board as users do it: Debian's RetroArch under a virtual X server, started
# exactly as scripts/run starts it, with rewind on and Game Focus on from the start; the core
# options pick the Shuttle HOT-557 (Intel 430VX) with 64 MB, the test data's SeaBIOS and the
# Voodoo Banshee with Debian's VGA BIOS, which boots the test data's FreeDOS 1.44 MB floppy.
# At the prompt xdotool types a line; then Game Focus goes off and the rewind key is held for
# 2 s. RetroArch's screenshots of the core's frames show the line typed, then gone: where the
# line stood, the rewound screen no longer holds its pixels.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/retroarch_common.bash"
ra_args "$@"
vga_bios=/usr/share/vgabios/vgabios.banshee.bin

ra_need_tools "$ra_setup_note" retroarch xvfb-run dbus-run-session timeout python3 xdotool
for f in "$testdata/bios/seabios-pci-128k.bin" "$testdata/floppy/freedos-boot-1.4MB.img" "$vga_bios"; do
  [ -f "$f" ] || { echo "skipped: needs $f"; exit 77; }
done
ra_prepare
mkdir -p "$work/system/tavo/roms/430vx"
cp "$testdata/bios/seabios-pci-128k.bin" "$work/system/tavo/roms/430vx/55xwuq0e.bin"
cp "$vga_bios" "$work/system/tavo/roms/pci_sg.rom"
cp "$vga_bios" "$work/system/tavo/roms/ibm_vga.bin"
cp "$testdata/floppy/freedos-boot-1.4MB.img" "$work/dos.img"
chmod u+w "$work/dos.img"
cat >"$work/core-options.cfg" <<EOF
tavo_model = "430vx"
tavo_mem = "64"
tavo_gfxcard = "banshee"
EOF
ra_config <<EOF
global_core_options = "true"
core_options_path = "$work/core-options.cfg"
$ra_focus_lines
$ra_rewind_lines
EOF
ra_start --display

# Where the typed line stands: the character cells (80x25 text) that differ between the screens
# before and after typing. Prints their number and the share of them that the rewound screen
# shows exactly as the typed screen does.
typed_cells() {
  python3 - "$1" "$2" "$3" "$here" <<'EOF'
import sys
sys.path.insert(0, sys.argv[-1])
from png_pixels import pixels
shots = [pixels(p) for p in sys.argv[1:4]]
if len({(w, h) for w, h, _, _ in shots}) != 1:
    print(0, 1.0)
    sys.exit()
w, h = shots[0][0], shots[0][1]
cw, ch = w // 80, h // 25
def cell(s, c, r):
    return [s[3][y][c * cw * s[2]:(c + 1) * cw * s[2]] for y in range(r * ch, (r + 1) * ch)]
before, typed, rewound = shots
at = [(c, r) for r in range(25) for c in range(80) if cell(before, c, r) != cell(typed, c, r)]
print(len(at), sum(cell(rewound, c, r) == cell(typed, c, r) for c, r in at) / max(len(at), 1))
EOF
}

# Boot: until the screen stands still for three screenshots in a row, 3 s apart (FreeDOS at
# its prompt), at most about 150 s.
before=$(ra_wait_still 20 40) || failed "the screen did not settle at the DOS prompt"
ra_attach_display
ra_check_rewind_accepted

xdotool type --delay 10 "echo typed through retroarch 0123456789"
sleep 2
typed=$(shot)
ra_rewind_key
rewound=$(shot)

ra_quit

if [ -z "$before" ] || [ -z "$typed" ] || [ -z "$rewound" ]; then
  failed "RetroArch took no screenshots"
else
  read -r count as_typed < <(typed_cells "$before" "$typed" "$rewound")
  echo "--- the typed line: $count character cells; after the rewind $as_typed of them as typed"
  [ "$count" -ge 30 ] || failed "the typed line did not show on the screen"
  python3 -c "import sys; sys.exit(0 if $as_typed < 0.2 else 1)" || failed "the typed line is still on the screen after the rewind"
fi
ra_finish "ok: on the PCI board the typed line shows at the DOS prompt and rewind takes it back" ra_show_log_and_shots
