# What the RetroArch scripts share: the arguments and tools, the media and folders of a FreeDOS
# boot on the generic XT clone, the configuration's common lines, the launch, the network command,
# the screenshot helpers and the end of a run. The script sets $here and sources this file;
# ra_args sets $core, $build and $testdata; ra_prepare sets $work, $port, $fail and the cleanup;
# ra_start sets $log and $ra_pid; the screen reader reads the CGA text of screenshots.
ra_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The script's arguments: the core and the build folder; the test data folder.
ra_args() {
  local name
  name=$(basename "$0")
  core=${1:?usage: $name CORE BUILD_DIR}
  build=${2:?usage: $name CORE BUILD_DIR}
  testdata=${TAVO_TESTDATA:-$ra_here/../../../shared/testdata}
}
# Skips unless every tool named is installed; the first argument is appended to the message.
ra_need_tools() {
  local note=$1 tool
  shift
  for tool in "$@"; do
    builtin command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed$note"; exit 77; }
  done
}
ra_setup_note=" (scripts/setup installs it)"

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

# The configuration lines every script uses: folders, video, no audio, the command port.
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

# Lines for the configuration: the X input driver with Game Focus on from the start (xdotool's
# keys reach the core), and rewind with a state every 60 frames.
ra_focus_lines='input_driver = "x"
input_auto_game_focus = "1"'
ra_rewind_lines='rewind_enable = "true"
rewind_granularity = "60"'

# Writes the configuration: the common lines, then the script's own from standard input.
ra_config() {
  { ra_base_config; cat; } >"$work/retroarch.cfg"
}

# Starts RetroArch on the floppy in the background, exactly as scripts/run starts it, under a
# virtual X server. --display writes the display's name and key to $work/display (for xdotool,
# see ra_attach_display); --path DIR puts DIR first on RetroArch's PATH.
ra_start() {
  local wrap=() path=$PATH
  while [ $# -gt 0 ]; do
    case $1 in
      --display) wrap=(sh -c 'echo "$DISPLAY $XAUTHORITY" >"$0"; exec "$@"' "$work/display") ;;
      --path) path=$2:$PATH; shift ;;
    esac
    shift
  done
  log=$work/retroarch.log
  . "$ra_here/../../scripts/retroarch_launch.sh"
  tavo_retroarch_command "$build"
  PATH=$path HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/runtime \
    timeout -k 10 300 dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24" \
    "${wrap[@]}" "${TAVO_RETROARCH[@]}" --config "$work/retroarch.cfg" --verbose "$work/dos.img" \
    >"$log" 2>&1 </dev/null &
  ra_pid=$!
}
# Points xdotool at RetroArch's display; Game Focus must be on from the start.
ra_attach_display() {
  local display xauth
  read -r display xauth <"$work/display"
  export DISPLAY=$display XAUTHORITY=$xauth
  grep -q "Game Focus => ON" "$log" || failed "Game Focus is not on"
}
# Game Focus off (its key must be down for a frame), then the rewind key held for 2 s.
ra_rewind_key() {
  xdotool keydown Scroll_Lock
  sleep 0.3
  xdotool keyup Scroll_Lock
  sleep 0.5
  grep -q "Game Focus => OFF" "$log" || failed "Game Focus did not go off"
  xdotool keydown r
  sleep 2
  xdotool keyup r
  sleep 1
}
ra_check_rewind_accepted() {
  grep -q "Rewind not supported\|Rewind unsupported\|Cannot use rewind\|does not support save states" "$log" &&
    failed "RetroArch refused rewind"
}
# Quits RetroArch through its command interface (it asks for a second QUIT to confirm) and waits
# for it, at most about 10 s; --strict fails when it is still running then.
ra_quit() {
  command QUIT
  sleep 1
  command QUIT
  for _ in $(seq 1 50); do
    kill -0 "$ra_pid" 2>/dev/null || break
    sleep 0.2
  done
  [ "${1:-}" = --strict ] && kill -0 "$ra_pid" 2>/dev/null && failed "RetroArch did not quit on its QUIT command"
  kill "$ra_pid" 2>/dev/null
  wait "$ra_pid"
  ra_pid=
}
# The end of a run: a crash in the log fails; on a failure the function named second (if any)
# shows what helps; prints the message when all passed and exits with the result.
ra_finish() {
  grep -q "Segmentation fault\|Aborted\|core dumped" "$log" && failed "the log reports a crash"
  [ $fail = 0 ] || { [ -n "${2:-}" ] && "$2"; }
  [ $fail = 0 ] && echo "$1"
  exit $fail
}
# On a failure: the end of the log, and the screenshots into $TAVO_KEEP_SHOTS when it is set.
ra_show_log_and_shots() {
  tail -30 "$log"
  [ -n "${TAVO_KEEP_SHOTS:-}" ] && cp "$work/shots"/*.png "$TAVO_KEEP_SHOTS"/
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

# The share of pixels in which two screenshots differ (1 when their sizes differ).
differ() {
  python3 - "$1" "$2" "$ra_here" <<'EOF'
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
# Boot: sleeps $1 s, then waits until the screen stands still for three screenshots in a row,
# 3 s apart, at most $2 more screenshots. Prints the last screenshot; fails when it never settled.
ra_wait_still() {
  local prev cur still=0
  sleep "$1"
  prev=$(shot)
  for _ in $(seq 1 "$2"); do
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
  echo "$prev"
  [ "$still" -ge 2 ]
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
