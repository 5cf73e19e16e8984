#!/usr/bin/env bash
# The ROM benchmark on one board, interpreted and through the recompiler: per phase, guest
# instructions per second of host CPU time and the ratio of emulated time to CPU time, the
# recompiler's ratio to the interpreter, and the share of the instructions of compiled block runs
# that are handler calls.
#
# bench/rom_bench.sh [BUILD_DIR] [ROUNDS] [MACHINE CPU]   (default build/release, 3 rounds, medians,
#                                                           ami486 iDX4/100)
# Needs nasm and the benchmark source (TAVO_BENCHROM, default ../shared/bench/benchrom.asm). The image
# is assembled three ways (phase 1 only, phase 2 only, both loops empty; the empty run is subtracted);
# boards whose loader wants 128 KB get 64 KB of FFh in front of it.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
rounds=${2:-3}
machine=${3:-ami486}
cpu=${4:-iDX4/100}
src=${TAVO_BENCHROM:-$here/../../shared/bench/benchrom.asm}
rom_run=$build/rom-run
RM_OUTER=${RM_OUTER:-64}
PM_ITERS=${PM_ITERS:-4000000}

command -v nasm >/dev/null || { echo "rom_bench: nasm is not installed"; exit 1; }
[ -f "$src" ] || { echo "rom_bench: no benchmark source at $src"; exit 1; }
[ -x "$rom_run" ] || { echo "rom_bench: no rom-run in $build"; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
image() { # name rm_outer pm_iters
    nasm -f bin -DRM_OUTER="$2" -DPM_ITERS="$3" -o "$tmp/$1.bin" "$src"
    if [ "$machine" != ami486 ]; then
        { head -c 65536 /dev/zero | tr '\0' '\377'; cat "$tmp/$1.bin"; } >"$tmp/$1.128"
        mv "$tmp/$1.128" "$tmp/$1.bin"
    fi
}
image empty 0 0
image rm "$RM_OUTER" 0
image pm 0 "$PM_ITERS"

# One run up to the guest's write of port F4h: "CPU-seconds emulated-ms".
run() { # image [--dynarec]
    "$rom_run" --machine "$machine" --cpu "$cpu" --ram 16384 --ms 600000 --port 0x402 --stop-port 0xF4 \
        "$@" 2>/dev/null >"$tmp/out.txt"
    grep -q "stopped at port 00F4" "$tmp/out.txt" || { echo "rom_bench: $1 did not finish"; exit 1; }
    sed -n 's/.*after \([0-9]*\) ms, \([0-9.]*\) s of CPU time.*/\2 \1/p' "$tmp/out.txt"
}
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

declare -A t ms
for mode in interp dynarec; do
    flag=""
    [ "$mode" = dynarec ] && flag="--dynarec"
    for img in empty rm pm; do
        runs=$(for ((i = 0; i < rounds; i++)); do run "$tmp/$img.bin" $flag; done)
        t[$mode.$img]=$(awk '{ print $1 }' <<<"$runs" | median)
        ms[$img]=$(awk '{ print $2 }' <<<"$runs" | head -1)
    done
done
run "$tmp/pm.bin" --dynarec >/dev/null
share=$(sed -n 's/.*runs, \([0-9.]*%\) of the instructions.*/\1/p' "$tmp/out.txt")

echo "$machine / $cpu, medians of $rounds rounds"
awk -v rm_ins="$(awk -v n="$RM_OUTER" 'BEGIN { print n * 65536 * 23.5 }')" \
    -v pm_ins="$(awk -v n="$PM_ITERS" 'BEGIN { print n * 37.5 }')" \
    -v ie="${t[interp.empty]}" -v ir="${t[interp.rm]}" -v ip="${t[interp.pm]}" \
    -v de="${t[dynarec.empty]}" -v dr="${t[dynarec.rm]}" -v dp="${t[dynarec.pm]}" \
    -v me="${ms[empty]}" -v mr="${ms[rm]}" -v mp="${ms[pm]}" -v share="$share" '
function pos(x) { return x > 0.001 ? x : 0.001 }
BEGIN {
    irm = rm_ins / pos(ir - ie) / 1e6; drm = rm_ins / pos(dr - de) / 1e6
    ipm = pm_ins / pos(ip - ie) / 1e6; dpm = pm_ins / pos(dp - de) / 1e6
    printf "phase 1, 16-bit real mode:  interpreter %6.1f MIPS (%.2fx real time), recompiler %6.1f MIPS (%.2fx), ratio %.2f\n",
        irm, (mr - me) / 1000 / pos(ir - ie), drm, (mr - me) / 1000 / pos(dr - de), drm / irm
    printf "phase 2, 32-bit protected:  interpreter %6.1f MIPS (%.2fx real time), recompiler %6.1f MIPS (%.2fx), ratio %.2f\n",
        ipm, (mp - me) / 1000 / pos(ip - ie), dpm, (mp - me) / 1000 / pos(dp - de), dpm / ipm
    printf "phase 2 with the recompiler: %s of the instructions of compiled block runs are handler calls\n", share
}'
