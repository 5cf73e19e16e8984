#!/usr/bin/env bash
# The ROM benchmarks on a 486 board, interpreted and through the recompiler: guest
# instructions per second of host CPU time for the 16-bit real-mode loop and the 32-bit
# protected-mode loop, the recompiler's ratio to the interpreter, and the share of the
# instructions of compiled block runs that are handler calls.
#
# bench/rom_bench.sh [BUILD_DIR] [ROUNDS]   (default build/release, 3 rounds; medians)
# Needs nasm and the benchmark source (TAVO_BENCHROM, default ../shared/bench/benchrom.asm).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
rounds=${2:-3}
src=${TAVO_BENCHROM:-$here/../../shared/bench/benchrom.asm}
rom_run=$build/rom-run
RM_OUTER=${RM_OUTER:-64}
PM_ITERS=${PM_ITERS:-4000000}

command -v nasm >/dev/null || { echo "rom_bench: nasm is not installed"; exit 1; }
[ -f "$src" ] || { echo "rom_bench: no benchmark source at $src"; exit 1; }
[ -x "$rom_run" ] || { echo "rom_bench: no rom-run in $build"; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
nasm -f bin -DRM_OUTER=0 -DPM_ITERS=0 -o "$tmp/empty.bin" "$src"
nasm -f bin -DRM_OUTER="$RM_OUTER" -DPM_ITERS=0 -o "$tmp/rm.bin" "$src"
nasm -f bin -DRM_OUTER=0 -DPM_ITERS="$PM_ITERS" -o "$tmp/pm.bin" "$src"

# CPU seconds of one run up to the guest's write of port F4h.
run() { # image [--dynarec]
    "$rom_run" --machine ami486 --cpu "iDX4/100" --ram 16384 --ms 600000 --port 0x402 --stop-port 0xF4 \
        "$@" 2>/dev/null > "$tmp/out.txt"
    grep -q "stopped at port 00F4" "$tmp/out.txt" || { echo "rom_bench: $1 did not finish"; exit 1; }
    sed -n 's/.*ms, \([0-9.]*\) s of CPU time/\1/p' "$tmp/out.txt"
}
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

declare -A t
for mode in interp dynarec; do
    flag=""
    [ "$mode" = dynarec ] && flag="--dynarec"
    for img in empty rm pm; do
        t[$mode.$img]=$(for ((i = 0; i < rounds; i++)); do run "$tmp/$img.bin" $flag; done | median)
    done
done
run "$tmp/pm.bin" --dynarec > /dev/null
share=$(sed -n 's/.*runs, \([0-9.]*%\) of the instructions.*/\1/p' "$tmp/out.txt")

awk -v rm_ins="$(awk -v n="$RM_OUTER" 'BEGIN { print n * 65536 * 23.5 }')" \
    -v pm_ins="$(awk -v n="$PM_ITERS" 'BEGIN { print n * 37.5 }')" \
    -v ie="${t[interp.empty]}" -v ir="${t[interp.rm]}" -v ip="${t[interp.pm]}" \
    -v de="${t[dynarec.empty]}" -v dr="${t[dynarec.rm]}" -v dp="${t[dynarec.pm]}" -v share="$share" 'BEGIN {
    irm = rm_ins / (ir - ie) / 1e6; drm = rm_ins / (dr - de) / 1e6
    ipm = pm_ins / (ip - ie) / 1e6; dpm = pm_ins / (dp - de) / 1e6
    printf "phase 1, 16-bit real mode:  interpreter %6.1f MIPS, recompiler %6.1f MIPS, ratio %.2f\n", irm, drm, drm / irm
    printf "phase 2, 32-bit protected:  interpreter %6.1f MIPS, recompiler %6.1f MIPS, ratio %.2f\n", ipm, dpm, dpm / ipm
    printf "phase 2 with the recompiler: %s of the instructions of compiled block runs are handler calls\n", share
}'
