#!/bin/bash
# Run-ahead of one frame as users turn it on: Debian's RetroArch under a virtual X server,
# started exactly as scripts/run starts it, with run_ahead_enabled and run_ahead_frames = 1 and
# Game Focus on, boots FreeDOS on the generic XT clone. RetroArch must accept run-ahead (no
# "Run-Ahead unavailable" in its log), and the machine must run on frame after frame: the DOS
# clock, asked twice through TIME with some seconds between, moves on by about that time.
# RetroArch offers run-ahead only to cores whose info file declares deterministic states;
# until the info file does, the script skips.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/retroarch_common.bash"
ra_args "$@"
ra_need_tools "$ra_setup_note" retroarch xvfb-run dbus-run-session timeout python3 xdotool
features=$(sed -n 's/^savestate_features = "\(.*\)"$/\1/p' "$build/tavo_libretro.info" 2>/dev/null)
if [ "$features" != "deterministic" ]; then
  echo "skipped: the info file declares savestate_features = \"$features\"; RetroArch runs ahead only with \"deterministic\""
  exit 77
fi
ra_prepare
ra_config <<EOF
$ra_focus_lines
run_ahead_enabled = "true"
run_ahead_frames = "1"
EOF
ra_start --display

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
  # DOS's answer, waited for: a loaded host can take longer than a fixed pause.
  local s t=none
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    sleep 1
    s=$(shot)
    t=$(dos_clock "$s")
    [ "$t" != none ] && break
  done
  xdotool key Return
  sleep 0.5
  echo "$t"
}

ra_wait_prompt || failed "no DOS prompt on the screen"
ra_attach_display
t1=$(ask_time)
sleep 4
t2=$(ask_time)
echo "--- the DOS clock: $t1 s, then $t2 s"
if [ "$t1" = none ] || [ "$t2" = none ]; then
  failed "DOS did not show its time"
else
  # The frontend runs unthrottled (no vsync, no audio sync): how far the clock moves between
  # the reads follows the host's speed, so only a move of minutes counts as running wild.
  python3 -c "import sys; sys.exit(0 if 3.5 <= $t2 - $t1 <= 300 else 1)" ||
    failed "the DOS clock did not move on with the frames ($t1 s, then $t2 s)"
fi

ra_quit
grep -i "run-ahead\|runahead" "$log" | head -5
grep -qi "Run-Ahead unavailable" "$log" && failed "RetroArch refused run-ahead"
ra_finish "ok: RetroArch runs one frame ahead and the machine runs on" ra_show_log_and_shots
