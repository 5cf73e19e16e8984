#!/bin/bash
# Rewind on a PCI board as users do it: Debian's RetroArch under a virtual X server, started
# exactly as scripts/run starts it, with rewind on and Game Focus on from the start; the core
# options pick the Shuttle HOT-557 (Intel 430VX) with 64 MB, the test data's SeaBIOS and the
# Voodoo Banshee with Debian's VGA BIOS, which boots the test data's FreeDOS 1.44 MB floppy.
# At the prompt xdotool types a line; then Game Focus goes off and the rewind key is held for
# 2 s. RetroArch's screenshots of the core's frames show the line typed, then gone: where the
# line stood, the rewound screen no longer holds its pixels.
set -u
core=${1:?usage: retroarch_rewind_pci.sh CORE BUILD_DIR}
build=${2:?usage: retroarch_rewind_pci.sh CORE BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
testdata=${TAVO_TESTDATA:-$here/../../../shared/testdata}
vga_bios=/usr/share/vgabios/vgabios.banshee.bin

for tool in retroarch xvfb-run dbus-run-session timeout python3 xdotool; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
for f in "$testdata/bios/seabios-pci-128k.bin" "$testdata/floppy/freedos-boot-1.4MB.img" "$vga_bios"; do
  [ -f "$f" ] || { echo "skipped: needs $f"; exit 77; }
done
. "$here/retroarch_common.bash"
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
ra_base_config >"$work/retroarch.cfg"
cat >>"$work/retroarch.cfg" <<EOF
global_core_options = "true"
core_options_path = "$work/core-options.cfg"
input_driver = "x"
input_auto_game_focus = "1"
rewind_enable = "true"
rewind_granularity = "60"
EOF
log=$work/retroarch.log
. "$here/../../scripts/retroarch_launch.sh"
tavo_retroarch_command "$build"
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/runtime \
  timeout -k 10 300 dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24" \
  sh -c 'echo "$DISPLAY $XAUTHORITY" >"$0"; exec "$@"' "$work/display" \
  "${TAVO_RETROARCH[@]}" --config "$work/retroarch.cfg" --verbose "$work/dos.img" \
  >"$log" 2>&1 </dev/null &
ra_pid=$!

# The share of pixels in which two screenshots differ (1 when their sizes differ).
differ() {
  python3 - "$1" "$2" "$here" <<'EOF'
import sys
sys.path.insert(0, sys.argv[-1])
from png_pixels import pixels
w1, h1, b1, r1 = pixels(sys.argv[1])
w2, h2, b2, r2 = pixels(sys.argv[2])
if (w1, h1) != (w2, h2):
    print(1.0)
else:
    diff = sum(1 for y in range(h1) for x in range(w1) if r1[y][x * b1:x * b1 + 3] != r2[y][x * b2:x * b2 + 3])
    print(diff / float(w1 * h1))
EOF
}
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
sleep 20
prev=$(shot)
still=0
for _ in $(seq 1 40); do
  [ "$still" -ge 2 ] && break
  sleep 3
  cur=$(shot)
  if [ -n "$prev" ] && [ -n "$cur" ] && python3 -c "import sys; sys.exit(0 if $(differ "$prev" "$cur") < 0.001 else 1)"; then
    still=$((still + 1))
  else
    still=0
  fi
  prev=$cur
done
[ "$still" -ge 2 ] || failed "the screen did not settle at the DOS prompt"
before=$prev
read -r display xauth <"$work/display"
export DISPLAY=$display XAUTHORITY=$xauth
grep -q "Game Focus => ON" "$log" || failed "Game Focus is not on"
grep -q "Rewind not supported\|Rewind unsupported\|Cannot use rewind\|does not support save states" "$log" &&
  failed "RetroArch refused rewind"

xdotool type --delay 10 "echo typed through retroarch 0123456789"
sleep 2
typed=$(shot)
# Game Focus off (its key must be down for a frame), then the rewind key held for 2 s.
xdotool keydown Scroll_Lock
sleep 0.3
xdotool keyup Scroll_Lock
sleep 0.5
grep -q "Game Focus => OFF" "$log" || failed "Game Focus did not go off"
xdotool keydown r
sleep 2
xdotool keyup r
sleep 1
rewound=$(shot)

command QUIT
sleep 1
command QUIT
for _ in $(seq 1 50); do
  kill -0 "$ra_pid" 2>/dev/null || break
  sleep 0.2
done
kill "$ra_pid" 2>/dev/null
wait "$ra_pid"
ra_pid=

if [ -z "$before" ] || [ -z "$typed" ] || [ -z "$rewound" ]; then
  failed "RetroArch took no screenshots"
else
  read -r count as_typed < <(typed_cells "$before" "$typed" "$rewound")
  echo "--- the typed line: $count character cells; after the rewind $as_typed of them as typed"
  [ "$count" -ge 30 ] || failed "the typed line did not show on the screen"
  python3 -c "import sys; sys.exit(0 if $as_typed < 0.2 else 1)" || failed "the typed line is still on the screen after the rewind"
fi
grep -q "Segmentation fault\|Aborted\|core dumped" "$log" && failed "the log reports a crash"
[ $fail = 0 ] || { tail -30 "$log"; [ -n "${TAVO_KEEP_SHOTS:-}" ] && cp "$work/shots"/*.png "$TAVO_KEEP_SHOTS"/; }
[ $fail = 0 ] && echo "ok: on the PCI board the typed line shows at the DOS prompt and rewind takes it back"
exit $fail
