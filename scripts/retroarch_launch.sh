# The one way RetroArch starts the core, shared by scripts/run and the RetroArch tests.
# RetroArch attaches an info file only to cores in its cores folder (libretro_directory), so an
# appended configuration makes the build folder that folder; the user's own retroarch.cfg is
# read as always and never written.
#   . scripts/retroarch_launch.sh
#   tavo_retroarch_command BUILD_DIR   # sets the array TAVO_RETROARCH
#   "${TAVO_RETROARCH[@]}" [MORE ARGUMENTS] [CONTENT]
tavo_retroarch_command() {
  local build=$1
  local extra=$build/retroarch-run.cfg
  # No core info cache: RetroArch would write it into the build folder.
  printf 'libretro_directory = "%s"\nlibretro_info_path = "%s"\ncore_info_cache_enable = "false"\n' \
    "$build" "$build" >"$extra"
  TAVO_RETROARCH=(retroarch --appendconfig "$extra" --load-menu-on-error -L "$build/tavo_libretro.so")
}
