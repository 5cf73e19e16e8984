#!/bin/bash
# Run-ahead of one frame as users turn it on: Debian's RetroArch under a virtual X server,
# started exactly as scripts/run starts it, with run_ahead_enabled and run_ahead_frames = 1 and
# Game Focus on, boots FreeDOS on the generic XT clone. RetroArch must accept run-ahead (no
# "Run-Ahead unavailable" in its log), and the machine must run on frame after frame: the DOS
# clock, asked twice through TIME with some seconds between, moves on by about that time.
# RetroArch offers run-ahead only to cores whose info file declares deterministic states;
# until the info file does, the script skips.
set -u
core=${1:?usage: retroarch_runahead.sh CORE BUILD_DIR}
build=${2:?usage: retroarch_runahead.sh CORE BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
testdata=${TAVO_TESTDATA:-$here/../../../shared/testdata}

for tool in retroarch xvfb-run dbus-run-session timeout python3 xdotool; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
features=$(sed -n 's/^savestate_features = "\(.*\)"$/\1/p' "$build/tavo_libretro.info" 2>/dev/null)
if [ "$features" != "deterministic" ]; then
  echo "skipped: the info file declares savestate_features = \"$features\"; RetroArch runs ahead only with \"deterministic\""
  exit 77
fi
. "$here/retroarch_common.bash"
ra_prepare
ra_base_config >"$work/retroarch.cfg"
cat >>"$work/retroarch.cfg" <<EOF
input_driver = "x"
input_auto_game_focus = "1"
run_ahead_enabled = "true"
run_ahead_frames = "1"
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

# The DOS clock in seconds, from the last "Current time is" line of a screenshot.
dos_clock() {
  screen_text "$1" | python3 -c '
import re, sys
t = re.findall(r"(\d+):(\d\d):(\d\d)[.,](\d\d)", "".join(l for l in sys.stdin if "time is" in l))
print("%.2f" % (int(t[-1][0]) * 3600 + int(t[-1][1]) * 60 + int(t[-1][2]) + int(t[-1][3]) / 100) if t else "none")'
}
# Asks DOS for the time, reads it off the screen and keeps it.
ask_time() {
  xdotool type --delay 10 "time"
  xdotool key Return
  sleep 1.5
  local s
  s=$(shot)
  xdotool key Return
  sleep 0.5
  dos_clock "$s"
}

ra_wait_prompt || failed "no DOS prompt on the screen"
read -r display xauth <"$work/display"
export DISPLAY=$display XAUTHORITY=$xauth
grep -q "Game Focus => ON" "$log" || failed "Game Focus is not on"
t1=$(ask_time)
sleep 4
t2=$(ask_time)
echo "--- the DOS clock: $t1 s, then $t2 s"
if [ "$t1" = none ] || [ "$t2" = none ]; then
  failed "DOS did not show its time"
else
  python3 -c "import sys; sys.exit(0 if 3.5 <= $t2 - $t1 <= 30 else 1)" ||
    failed "the DOS clock did not move on with the frames ($t1 s, then $t2 s)"
fi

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
grep -i "run-ahead\|runahead" "$log" | head -5
grep -qi "Run-Ahead unavailable" "$log" && failed "RetroArch refused run-ahead"
grep -q "Segmentation fault\|Aborted\|core dumped" "$log" && failed "the log reports a crash"
[ $fail = 0 ] || { tail -30 "$log"; [ -n "${TAVO_KEEP_SHOTS:-}" ] && cp "$work/shots"/*.png "$TAVO_KEEP_SHOTS"/; }
[ $fail = 0 ] && echo "ok: RetroArch runs one frame ahead and the machine runs on"
exit $fail
