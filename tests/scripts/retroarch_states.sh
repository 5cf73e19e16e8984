#!/bin/bash
# Save states as users make them: Debian's RetroArch under a virtual X server, started exactly as
# scripts/run starts it (scripts/retroarch_launch.sh: the build folder as its cores folder, so it
# attaches the info file), boots FreeDOS on the generic XT clone (GLaBIOS), and
# through its command interface saves a state, resets the machine, loads the state and takes
# screenshots of the core's frames: the loaded machine shows again what it showed at the save,
# the reset one does not, and RetroArch read the info file (no "does not support save states").
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/retroarch_common.bash"
ra_args "$@"
ra_need_tools "" retroarch xvfb-run dbus-run-session timeout python3
ra_prepare
ra_config <<EOF
savestate_auto_index = "false"
EOF
ra_start

# Boot: wait until the screen has stood still for three screenshots in a row, 3 s apart (FreeDOS
# at its prompt; the BIOS screens change sooner), at most about 100 s.
ra_wait_still 15 25 >/dev/null
command SAVE_STATE
sleep 2
saved=$(shot)
command RESET
sleep 2
reset=$(shot)
# The loaded machine runs as long after the state as the saved one did before its screenshot:
# a boot still printing on a busy host then shows the same lines in both.
command LOAD_STATE
sleep 2
loaded=$(shot)
ra_quit --strict

ls "$work/states"/*.state >/dev/null 2>&1 || failed "RetroArch saved no state"
grep -q "does not support save states" "$log" && failed "RetroArch refused save states (the info file was not read)"
# RetroArch attaches the info file (save states above, the firmware list of Core Information)
# only to a core in its cores folder; it writes no info cache into the build folder.
[ -e "$build/core_info.cache" ] && failed "RetroArch wrote a core info cache into the build folder"
if [ -z "$saved" ] || [ -z "$reset" ] || [ -z "$loaded" ]; then
  failed "RetroArch took no screenshots"
  tail -30 "$log"
else
  d_reset=$(differ "$saved" "$reset")
  d_loaded=$(differ "$saved" "$loaded")
  echo "--- pixels differing from the frame at the save: after reset $d_reset, after load $d_loaded"
  python3 -c "import sys; sys.exit(0 if $d_reset > 0.002 else 1)" || failed "the reset did not change the screen"
  python3 -c "import sys; sys.exit(0 if $d_loaded < 0.001 else 1)" || failed "the loaded state does not show the saved screen"
fi
ra_finish "ok: RetroArch saves, resets and loads the machine through its command interface"
