# What the RetroArch scripts share: the media and folders of a FreeDOS boot on the generic XT
# clone, the configuration's common lines, the network command and the screenshot helper. The
# script sets $testdata and $build first; ra_prepare sets $work, $port, $fail and the cleanup.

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
