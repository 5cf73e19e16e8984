#!/bin/bash
# Save states as users make them: Debian's RetroArch under a virtual X server, started exactly as
# scripts/run starts it (scripts/retroarch_launch.sh: the build folder as its cores folder, so it
# attaches the info file), boots FreeDOS on the generic XT clone (GLaBIOS), and
# through its command interface saves a state, resets the machine, loads the state and takes
# screenshots of the core's frames: the loaded machine shows again what it showed at the save,
# the reset one does not, and RetroArch read the info file (no "does not support save states").
set -u
core=${1:?usage: retroarch_states.sh CORE BUILD_DIR}
build=${2:?usage: retroarch_states.sh CORE BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
testdata=${TAVO_TESTDATA:-$here/../../../shared/testdata}

for tool in retroarch xvfb-run dbus-run-session timeout python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
. "$here/retroarch_common.bash"
ra_prepare
ra_base_config >"$work/retroarch.cfg"
cat >>"$work/retroarch.cfg" <<EOF
savestate_auto_index = "false"
EOF
log=$work/retroarch.log
. "$here/../../scripts/retroarch_launch.sh"
tavo_retroarch_command "$build"
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/runtime \
  timeout -k 10 300 dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24" \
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

# Boot: wait until the screen has stood still for three screenshots in a row, 3 s apart (FreeDOS
# at its prompt; the BIOS screens change sooner), at most about 100 s.
sleep 15
prev=$(shot)
still=0
for _ in $(seq 1 25); do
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
# RetroArch asks for a second QUIT to confirm.
command QUIT
sleep 1
command QUIT
for _ in $(seq 1 50); do
  kill -0 "$ra_pid" 2>/dev/null || break
  sleep 0.2
done
kill -0 "$ra_pid" 2>/dev/null && failed "RetroArch did not quit on its QUIT command"
kill "$ra_pid" 2>/dev/null
wait "$ra_pid"
ra_pid=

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
grep -q "Segmentation fault\|Aborted\|core dumped" "$log" && failed "the log reports a crash"
[ $fail = 0 ] && echo "ok: RetroArch saves, resets and loads the machine through its command interface"
exit $fail
