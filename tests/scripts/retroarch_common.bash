# What the RetroArch scripts share: the media and folders of a FreeDOS boot on the generic XT
# clone, the configuration's common lines, the network command and the screenshot helper. The
# script sets $testdata and $build first; ra_prepare sets $work, $port, $fail and the cleanup;
# the screen reader reads the CGA text of screenshots.
ra_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Checks the test files and the info file, makes the work folder with the system folder, the
# floppy and the folders RetroArch writes into, and picks the command port.
ra_prepare() {
  local f
  for f in bios/glabios-xt.rom fonts/mda.rom floppy/freedos-boot-360K.img; do
    [ -f "$testdata/$f" ] || { echo "skipped: needs $testdata/$f"; exit 77; }
  done
  [ -f "$build/tavo_libretro.info" ] || { echo "FAIL: no info file beside the core in $build"; exit 1; }
  work=$(mktemp -d)
  ra_pid=
  trap ra_cleanup EXIT
  fail=0
  mkdir -p "$work/system/tavo/roms/genxt" "$work/states" "$work/shots" "$work/home" "$work/runtime"
  chmod 700 "$work/runtime"
  cp "$testdata/bios/glabios-xt.rom" "$work/system/tavo/roms/genxt/pcxt.rom"
  cp "$testdata/fonts/mda.rom" "$work/system/tavo/roms/"
  cp "$testdata/floppy/freedos-boot-360K.img" "$work/dos.img"
  chmod u+w "$work/dos.img"
  port=$((40000 + RANDOM % 20000))
}
ra_cleanup() {
  [ -n "$ra_pid" ] && kill "$ra_pid" 2>/dev/null
  rm -rf "$work"
}
failed() { echo "FAIL: $*"; fail=1; }

# The configuration lines both scripts use: folders, video, no audio, the command port.
ra_base_config() {
  cat <<EOF
system_directory = "$work/system"
savestate_directory = "$work/states"
screenshot_directory = "$work/shots"
video_driver = "gl"
video_gpu_screenshot = "false"
video_vsync = "false"
audio_enable = "false"
audio_driver = "null"
audio_sync = "false"
midi_driver = "null"
gamemode_enable = "false"
config_save_on_exit = "false"
network_cmd_enable = "true"
network_cmd_port = "$port"
log_verbosity = "true"
EOF
}

command() { printf '%s' "$1" >"/dev/udp/127.0.0.1/$port"; }
# Takes a screenshot and waits for its file; prints its path.
shot() {
  local before
  before=$(ls "$work/shots" | wc -l)
  command SCREENSHOT
  for _ in $(seq 1 50); do
    if [ "$(ls "$work/shots" | wc -l)" -gt "$before" ]; then
      sleep 0.5
      ls -t "$work/shots"/*.png | head -1
      return
    fi
    sleep 0.2
  done
}

# The text on a screenshot of the 80-column CGA text mode (8x8 cells from 8,4), one line per
# row; cells that match no glyph read '?'.
screen_text() {
  python3 - "$1" "$work/system/tavo/roms/mda.rom" "$ra_here" <<'EOF'
import sys
sys.path.insert(0, sys.argv[-1])
from png_pixels import pixels
w, h, bpp, rows = pixels(sys.argv[1])
rom = open(sys.argv[2], 'rb').read()
glyphs = {}
for code in list(range(0x20, 0x7F)) + list(range(256)):
    glyphs.setdefault(bytes(rom[0x1800 + code * 8:0x1808 + code * 8]), code)
def lit(x, y):
    p = rows[y][x * bpp:x * bpp + 3]
    return p[0] * 299 + p[1] * 587 + p[2] * 114 > 64000
out = []
for r in range((h - 8) // 8):
    line = ''
    for c in range((w - 16) // 8):
        cell = bytes(sum(0x80 >> x for x in range(8) if lit(8 + c * 8 + x, 4 + r * 8 + y)) for y in range(8))
        code = glyphs.get(cell)
        if code is None and cell[:6] in {g[:6] for g in glyphs}:  # the cursor in the last rows
            code = next(v for g, v in glyphs.items() if g[:6] == cell[:6])
        line += '?' if code is None else chr(code) if 0x20 <= code < 0x7F else ' '
    out.append(line.rstrip())
print('\n'.join(out))
EOF
}
# The text after the last "A:\>" on a screenshot, without the cursor.
prompt_line() {
  screen_text "$1" | grep -F 'A:\>' | tail -1 | sed -e 's/^.*A:\\>//' -e 's/_$//' -e 's/ *$//'
}

# Boot: until the prompt shows on two screenshots 3 s apart (at most about 100 s).
ra_wait_prompt() {
  local seen=0 cur
  sleep 15
  for _ in $(seq 1 30); do
    cur=$(shot)
    if [ -n "$cur" ] && screen_text "$cur" | grep -F 'A:\>' >/dev/null; then
      seen=$((seen + 1))
      [ "$seen" -ge 2 ] && return 0
    fi
    sleep 3
  done
  return 1
}
