#!/bin/bash
# Typing and rewind as users do them: Debian's RetroArch under a virtual X server, started exactly
# as scripts/run starts it (scripts/retroarch_launch.sh), with its X input driver, rewind on and
# Game Focus on from the start, boots FreeDOS on the generic XT clone (GLaBIOS). xdotool types a
# line at 10 ms per key: the DOS prompt shows exactly that line (read from RetroArch's screenshots
# of the core's frames against the CGA glyphs of the character ROM). Then Game Focus goes off,
# the rewind key is held for 2 s and the typed line is gone from the screen.
set -u
core=${1:?usage: retroarch_rewind.sh CORE BUILD_DIR}
build=${2:?usage: retroarch_rewind.sh CORE BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
testdata=${TAVO_TESTDATA:-$here/../../../shared/testdata}

for tool in retroarch xvfb-run dbus-run-session timeout python3 xdotool; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
. "$here/retroarch_common.bash"
ra_prepare
ra_base_config >"$work/retroarch.cfg"
cat >>"$work/retroarch.cfg" <<EOF
input_driver = "x"
input_auto_game_focus = "1"
rewind_enable = "true"
rewind_granularity = "60"
EOF
log=$work/retroarch.log
. "$here/../../scripts/retroarch_launch.sh"
tavo_retroarch_command "$build"
# The virtual display's name and key go to a file, for xdotool.
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/runtime \
  timeout -k 10 300 dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24" \
  sh -c 'echo "$DISPLAY $XAUTHORITY" >"$0"; exec "$@"' "$work/display" \
  "${TAVO_RETROARCH[@]}" --config "$work/retroarch.cfg" --verbose "$work/dos.img" \
  >"$log" 2>&1 </dev/null &
ra_pid=$!

ra_wait_prompt || failed "no DOS prompt on the screen"
read -r display xauth <"$work/display"
export DISPLAY=$display XAUTHORITY=$xauth
grep -q "Game Focus => ON" "$log" || failed "Game Focus is not on"

line="echo typed through retroarch 0123456789"
xdotool type --delay 10 "$line"
sleep 2
typed=$(shot)
got=$(prompt_line "$typed")
echo "--- the prompt after typing: [$got]"
[ "$got" = "$line" ] || failed "the prompt shows [$got], not the typed line [$line]"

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
after=$(prompt_line "$rewound")
echo "--- the prompt after the rewind: [$after]"
screen_text "$rewound" | grep -F "$line" >/dev/null && failed "the typed line is still on the screen after the rewind"
grep -q "Rewind not supported\|Rewind unsupported\|Cannot use rewind\|does not support save states" "$log" &&
  failed "RetroArch refused rewind"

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
grep -q "Segmentation fault\|Aborted\|core dumped" "$log" && failed "the log reports a crash"
[ $fail = 0 ] || { tail -30 "$log"; [ -n "${TAVO_KEEP_SHOTS:-}" ] && cp "$work/shots"/*.png "$TAVO_KEEP_SHOTS"/; }
[ $fail = 0 ] && echo "ok: typing reaches the DOS prompt exactly and rewind takes it back"
exit $fail
