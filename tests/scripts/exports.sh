#!/bin/bash
# The core exports every libretro entry point and nothing else: it shares the frontend's
# process with other cores and must not clash with or interpose their symbols.
set -u
core=${1:?usage: exports.sh CORE BUILD_DIR}
command -v nm >/dev/null || { echo "skipped: nm (binutils) is not installed"; exit 77; }
[ -f "$core" ] || { echo "FAIL: no core at $core"; exit 1; }

expected="retro_set_environment retro_set_video_refresh retro_set_audio_sample
retro_set_audio_sample_batch retro_set_input_poll retro_set_input_state retro_init retro_deinit
retro_api_version retro_get_system_info retro_get_system_av_info retro_load_game
retro_load_game_special retro_unload_game retro_reset retro_run retro_serialize_size
retro_serialize retro_unserialize retro_get_memory_data retro_get_memory_size retro_cheat_reset
retro_cheat_set retro_get_region retro_set_controller_port_device"

if ! exported=$(nm -D --defined-only "$core" | awk 'NF >= 2 { print $NF }' | sed 's/@.*//' | sort -u); then
  echo "FAIL: nm cannot read $core"
  exit 1
fi
fail=0
for sym in $expected; do
  if ! grep -qx "$sym" <<<"$exported"; then
    echo "FAIL: $sym is not exported"
    fail=1
  fi
done
while read -r sym; do
  [ -z "$sym" ] && continue
  case "$sym" in
    retro_*) ;;
    *) echo "FAIL: $sym is exported but is not a libretro entry point"; fail=1 ;;
  esac
done <<<"$exported"
n=$(grep -c . <<<"$exported")
[ $fail = 0 ] && echo "ok: $n exported symbols, all libretro entry points, none missing"
exit $fail
