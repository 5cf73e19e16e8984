#!/bin/bash
# The ROM guide (docs/roms.md) and the core info file (tavo_libretro.info) in the repository are
# what rom-guide makes from the loaders now: a loader that asks for another file changes them.
# Regenerate with: build/release/rom-guide markdown docs/roms.md; build/release/rom-guide info tavo_libretro.info
set -u
build=${2:?usage: rom_guide.sh CORE BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
repo=$here/../..
tool=$build/rom-guide
[ -x "$tool" ] || { echo "FAIL: no rom-guide at $tool"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
for kind in markdown:docs/roms.md info:tavo_libretro.info; do
  what=${kind%%:*}
  file=${kind#*:}
  "$tool" "$what" "$work/out" 2>/dev/null || { echo "FAIL: rom-guide $what failed"; fail=1; continue; }
  if ! cmp -s "$work/out" "$repo/$file"; then
    echo "FAIL: $file differs from what rom-guide $what makes now:"
    diff "$repo/$file" "$work/out" | head -20
    fail=1
  fi
done
# A ROM BASIC that the loader does without is optional with its alternatives; a BIOS that comes
# whole or in parts is needed either way.
"$tool" markdown "$work/guide" 2>/dev/null
grep -q '^| \[8088\] Generic XT clone | `genxt` | `genxt/pcxt.rom`, `genxt/ibm-basic-1.10.rom` (optional; or ' "$work/guide" ||
  { echo "FAIL: genxt's ROM BASIC is not marked optional"; fail=1; }
grep -q '^| \[8088\] IBM XT | `ibmxt` | `ibmxt/xt.rom` (or ' "$work/guide" ||
  { echo "FAIL: the IBM XT's BIOS parts are not marked as its alternative"; fail=1; }
grep -q 'genxt/basicc11.f6 (\[8088\] Generic XT clone, optional)' "$work/out" ||
  { echo "FAIL: the info file does not mark genxt's ROM BASIC optional"; fail=1; }
# The build runs rom-guide for the info file: it says nothing while it surveys the loaders.
noise=$("$tool" info "$work/quiet" 2>&1)
[ -z "$noise" ] || { echo "FAIL: rom-guide info printed $(printf '%s\n' "$noise" | wc -l) lines, first: $(printf '%s\n' "$noise" | head -1)"; fail=1; }
cmp -s "$build/tavo_libretro.info" "$repo/tavo_libretro.info" || { echo "FAIL: the build's tavo_libretro.info is not the repository's"; fail=1; }
[ $fail -eq 0 ] && echo "ROM guide and core info file are current"
exit $fail
