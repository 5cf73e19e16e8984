#!/bin/bash
# Typing and rewind as users do them: Debian's RetroArch under a virtual X server, started exactly
# as scripts/run starts it (scripts/retroarch_launch.sh), with its X input driver, rewind on and
# Game Focus on from the start, boots FreeDOS on the generic XT clone (GLaBIOS). xdotool types a
# line at 10 ms per key: the DOS prompt shows exactly that line (read from RetroArch's screenshots
# of the core's frames against the CGA glyphs of the character ROM). Then Game Focus goes off,
# the rewind key is held for 2 s and the typed line is gone from the screen.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/retroarch_common.bash"
ra_args "$@"
ra_need_tools "$ra_setup_note" retroarch xvfb-run dbus-run-session timeout python3 xdotool
ra_prepare
ra_config <<EOF
$ra_focus_lines
$ra_rewind_lines
EOF
ra_start --display

ra_wait_prompt || failed "no DOS prompt on the screen"
ra_attach_display

line="echo typed through retroarch 0123456789"
xdotool type --delay 10 "$line"
sleep 2
typed=$(shot)
got=$(prompt_line "$typed")
echo "--- the prompt after typing: [$got]"
[ "$got" = "$line" ] || failed "the prompt shows [$got], not the typed line [$line]"

ra_rewind_key
rewound=$(shot)
after=$(prompt_line "$rewound")
echo "--- the prompt after the rewind: [$after]"
screen_text "$rewound" | grep -F "$line" >/dev/null && failed "the typed line is still on the screen after the rewind"
ra_check_rewind_accepted

ra_quit
ra_finish "ok: typing reaches the DOS prompt exactly and rewind takes it back" ra_show_log_and_shots
