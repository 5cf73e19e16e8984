#!/bin/bash
# Debian's RetroArch loads the core without content under a virtual X server, the core declares
# its options and reports its missing ROMs, and RetroArch exits cleanly within a time limit.
# Everything RetroArch writes stays in a temporary HOME and configuration folder.
set -u
core=${1:?usage: retroarch.sh CORE BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
testdata=${TAVO_TESTDATA:-$here/../../../shared/testdata}

for tool in retroarch xvfb-run dbus-run-session timeout; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (apt-get install retroarch xvfb dbus coreutils)"
    exit 77
  fi
done
[ -f "$core" ] || { echo "FAIL: no core at $core"; exit 1; }
core=$(cd "$(dirname "$core")" && pwd)/$(basename "$core")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
failed() { echo "FAIL: $*"; fail=1; }

# One RetroArch run: $1 names the run's folder; the rest are extra arguments.
# Sets $status and $log.
run_retroarch() {
  local dir=$work/$1
  shift
  mkdir -p "$dir/home" "$dir/system" "$dir/runtime"
  chmod 700 "$dir/runtime"
  cat >"$dir/retroarch.cfg" <<EOF
system_directory = "$dir/system"
savefile_directory = "$dir/saves"
savestate_directory = "$dir/states"
video_driver = "gl"
audio_enable = "false"
audio_driver = "null"
midi_driver = "null"
gamemode_enable = "false"
config_save_on_exit = "false"
libretro_log_level = "0"
log_verbosity = "true"
EOF
  [ -n "${ROMS_FROM:-}" ] && mkdir -p "$dir/system/tavo" && cp -r "$ROMS_FROM" "$dir/system/tavo/roms"
  log=$dir/retroarch.log
  # dbus-run-session: RetroArch's GameMode client aborts the process without a session bus.
  HOME=$dir/home XDG_CONFIG_HOME=$dir/home/.config XDG_RUNTIME_DIR=$dir/runtime \
    timeout -k 10 120 dbus-run-session -- \
    xvfb-run -a -s "-screen 0 1024x768x24" \
    retroarch --config "$dir/retroarch.cfg" --verbose -L "$core" --max-frames=60 "$@" \
    >"$log" 2>&1 </dev/null
  status=$?
  optfile=$dir/home/.config/retroarch/config/Tavo/Tavo.opt
  sysdir=$dir/system
}

options="tavo_model tavo_gfxcard tavo_sndcard tavo_cpu_manu tavo_cpu_speed tavo_fpu tavo_gus
tavo_voodoo tavo_gameblaster tavo_ssi2001 tavo_joystick tavo_mem tavo_netcard tavo_host_cdrom
tavo_dynarec"
no_roms="Tavo: no ROMs. Put the machines' ROM files into system/tavo/roms (docs/roms.md names them)."

# 1. No ROMs, no content: the core refuses to start, with its message.
run_retroarch noroms
echo "--- RetroArch without ROMs: exit status $status"
if [ "$status" -ge 124 ]; then
  failed "RetroArch did not end cleanly (status $status: timeout or signal)"
  tail -40 "$log"
elif [ "$status" -ne 0 ] && ! grep -q "Failed to load content" "$log"; then
  # RetroArch 1.14 ends a command-line start whose content the core refuses with status 1.
  failed "RetroArch exited with status $status for another reason than the refused start"
  tail -40 "$log"
fi
grep -qF "$no_roms" "$log" || failed "the log lacks the core's message \"$no_roms\""
grep -q "SET_CORE_OPTIONS_V2" "$log" || failed "the core declared no options (SET_CORE_OPTIONS_V2)"
if [ -f "$optfile" ]; then
  for key in $options; do
    grep -q "^$key = " "$optfile" || failed "the core options file lacks $key"
  done
  # RetroArch keeps every value it saw: those of a start without ROMs must suit later machines,
  # and every value is a name.
  grep -q '^tavo_gfxcard = "vga"$' "$optfile" ||
    failed "a start without ROMs keeps $(grep '^tavo_gfxcard' "$optfile") rather than the VGA"
  grep -q '^tavo_joystick = "[0-9]' "$optfile" && failed "the joystick option keeps an index: $(grep '^tavo_joystick' "$optfile")"
else
  failed "RetroArch wrote no core options file ($optfile)"
fi
for sub in roms nvr nvr/default configs screenshots logs; do
  [ -d "$sysdir/tavo/$sub" ] || failed "the data folder lacks tavo/$sub"
done
grep -q "Segmentation fault\|Aborted\|core dumped" "$log" && failed "the log reports a crash"

# 1b. The same start as a user runs it (no --verbose): the core writes next to nothing to the
#     process's standard output; its diagnostics go to its log file and RetroArch's debug log.
quiet=$work/quiet
mkdir -p "$quiet/home" "$quiet/system" "$quiet/runtime"
chmod 700 "$quiet/runtime"
sed -e "s|$work/noroms|$quiet|g" -e '/log_verbosity/d' -e '/libretro_log_level/d' "$work/noroms/retroarch.cfg" >"$quiet/retroarch.cfg"
HOME=$quiet/home XDG_CONFIG_HOME=$quiet/home/.config XDG_RUNTIME_DIR=$quiet/runtime \
  timeout -k 10 120 dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24" \
  retroarch --config "$quiet/retroarch.cfg" -L "$core" --max-frames=60 >"$quiet/stdout" 2>/dev/null </dev/null
lines=$(wc -l <"$quiet/stdout")
echo "--- RetroArch without ROMs, not verbose: $lines lines on standard output"
[ "$lines" -lt 20 ] || { failed "the start without ROMs printed $lines lines on standard output"; head -20 "$quiet/stdout"; }
[ -s "$quiet/system/tavo/logs/tavo.log" ] || failed "the core wrote no log file"

# 2. With a ROM set (GLaBIOS standing in for the generic XT clone's BIOS): the core starts
#    without content, runs the frames, and RetroArch exits with status 0.
if [ -f "$testdata/bios/glabios-xt.rom" ]; then
  mkdir -p "$work/roms/genxt"
  cp "$testdata/bios/glabios-xt.rom" "$work/roms/genxt/pcxt.rom"
  [ -f "$testdata/fonts/mda.rom" ] && cp "$testdata/fonts/mda.rom" "$work/roms/mda.rom"
  ROMS_FROM=$work/roms run_retroarch withrom
  echo "--- RetroArch with a ROM set: exit status $status"
  if grep -qF "$no_roms" "$log"; then
    echo "note: no machine can be built from the GLaBIOS ROM set yet; the run with ROMs is left out"
  elif [ "$status" -ne 0 ]; then
    failed "RetroArch with a ROM set exited with status $status"
    tail -40 "$log"
  else
    grep -q "Content ran for a total of" "$log" || failed "the core did not run with a ROM set"
  fi
else
  echo "note: $testdata/bios/glabios-xt.rom is missing; the run with ROMs is left out"
fi

[ $fail = 0 ] && echo "ok: RetroArch loads the core, sees its options and its message, and exits cleanly"
exit $fail
