#!/usr/bin/env bash
# The ROM benchmark under Tavo (interpreter and recompiler) and under QEMU's TCG in one
# interleaved run: every round runs each image once on each engine, so that the host's load
# hits all of them alike. Per phase it prints the guest MIPS per CPU second of each engine
# (CPU time, user + system, of the whole process; the empty image's time subtracted; medians of
# the rounds) and their ratios to QEMU.
#
# bench/rom_bench_qemu.sh [BUILD_DIR[,BUILD_DIR...]] [ROUNDS] [MACHINE CPU]
#                         (default build/release, 5 rounds, ami486 iDX4/100)
# A BUILD_DIR is any folder holding a rom-run (another tree's build, or a copy of an older one);
# with several, each round runs every build too, so that two trees compare in the same run.
# Needs nasm, qemu-system-i386 (Debian's qemu-system-x86) and GNU time, and the benchmark source
# (TAVO_BENCHROM, default ../shared/bench/benchrom.asm). QEMU runs the 64 KB image as its BIOS
# (-bios, board pc, one CPU, 16 MB) and stops at the image's write to port F4h through
# isa-debug-exit; Tavo's boards whose loader wants 128 KB get 64 KB of FFh in front of it.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
IFS=, read -r -a builds <<<"${1:-$here/../build/release}"
rounds=${2:-5}
machine=${3:-ami486}
cpu=${4:-iDX4/100}
src=${TAVO_BENCHROM:-$here/../../shared/bench/benchrom.asm}
qemu=${QEMU:-qemu-system-i386}
RM_OUTER=${RM_OUTER:-64}
PM_ITERS=${PM_ITERS:-4000000}

command -v nasm >/dev/null || { echo "rom_bench_qemu: nasm is not installed"; exit 1; }
command -v "$qemu" >/dev/null || { echo "rom_bench_qemu: $qemu is not installed (qemu-system-x86)"; exit 1; }
[ -x /usr/bin/time ] || { echo "rom_bench_qemu: GNU time (/usr/bin/time) is not installed"; exit 1; }
[ -f "$src" ] || { echo "rom_bench_qemu: no benchmark source at $src"; exit 1; }
for b in "${builds[@]}"; do
    [ -x "$b/rom-run" ] || { echo "rom_bench_qemu: no rom-run in $b"; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
image() { # name rm_outer pm_iters
    nasm -f bin -DRM_OUTER="$2" -DPM_ITERS="$3" -o "$tmp/$1.bin" "$src"
    if [ "$machine" != ami486 ]; then
        { head -c 65536 /dev/zero | tr '\0' '\377'; cat "$tmp/$1.bin"; } >"$tmp/$1.tavo"
    else
        cp "$tmp/$1.bin" "$tmp/$1.tavo"
    fi
}
image empty 0 0
image rm "$RM_OUTER" 0
image pm 0 "$PM_ITERS"

# CPU seconds (user + system) of one run of the command.
cpu_time() {
    /usr/bin/time -f "%U %S" -o "$tmp/time.txt" "$@" >"$tmp/out.txt" 2>/dev/null || true
    awk 'END { print $1 + $2 }' "$tmp/time.txt"
}
run() { # engine image; the engines are interp.N and dynarec.N for build N, and qemu
    case $1 in
    interp.* | dynarec.*)
        local flag=""
        [ "${1%%.*}" = dynarec ] && flag="--dynarec"
        local t
        t=$(cpu_time "${builds[${1#*.}]}/rom-run" --machine "$machine" --cpu "$cpu" --ram 16384 --ms 600000 --port 0x402 \
            --stop-port 0xF4 $flag "$tmp/$2.tavo")
        grep -q "stopped at port 00F4" "$tmp/out.txt" || { echo "rom_bench_qemu: $2 did not finish on $1" >&2; exit 1; }
        echo "$t"
        ;;
    qemu)
        rm -f "$tmp/debugcon.txt"
        local t
        t=$(cpu_time "$qemu" -accel tcg -M pc -smp 1 -m 16 -bios "$tmp/$2.bin" -nographic -monitor none \
            -debugcon "file:$tmp/debugcon.txt" -device isa-debug-exit,iobase=0xf4,iosize=1)
        grep -q "DONE" "$tmp/debugcon.txt" || { echo "rom_bench_qemu: $2 did not finish under QEMU" >&2; exit 1; }
        echo "$t"
        ;;
    esac
}
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

engines=""
for ((n = 0; n < ${#builds[@]}; n++)); do engines+="interp.$n dynarec.$n "; done
engines+="qemu"
declare -A times
for ((r = 0; r < rounds; r++)); do
    for img in empty rm pm; do
        for e in $engines; do
            times[$e.$img]+="$(run "$e" "$img") "
        done
    done
done
declare -A t
for e in $engines; do
    for img in empty rm pm; do
        t[$e.$img]=$(tr ' ' '\n' <<<"${times[$e.$img]}" | grep . | median)
    done
done

echo "$machine / $cpu against QEMU TCG ($("$qemu" --version | head -1 | sed 's/.*version //')), medians of $rounds interleaved rounds"
for ((n = 0; n < ${#builds[@]}; n++)); do
    [ ${#builds[@]} -gt 1 ] && echo "${builds[$n]}:"
    awk -v rm_ins="$(awk -v n="$RM_OUTER" 'BEGIN { print n * 65536 * 23.5 }')" \
        -v pm_ins="$(awk -v n="$PM_ITERS" 'BEGIN { print n * 37.5 }')" \
        -v ie="${t[interp.$n.empty]}" -v ir="${t[interp.$n.rm]}" -v ip="${t[interp.$n.pm]}" \
        -v de="${t[dynarec.$n.empty]}" -v dr="${t[dynarec.$n.rm]}" -v dp="${t[dynarec.$n.pm]}" \
        -v qe="${t[qemu.empty]}" -v qr="${t[qemu.rm]}" -v qp="${t[qemu.pm]}" '
    function pos(x) { return x > 0.001 ? x : 0.001 }
    BEGIN {
        irm = rm_ins / pos(ir - ie) / 1e6; drm = rm_ins / pos(dr - de) / 1e6; qrm = rm_ins / pos(qr - qe) / 1e6
        ipm = pm_ins / pos(ip - ie) / 1e6; dpm = pm_ins / pos(dp - de) / 1e6; qpm = pm_ins / pos(qp - qe) / 1e6
        printf "%-28s %12s %12s %12s %14s %14s\n", "", "interpreter", "recompiler", "QEMU TCG", "interp/QEMU", "recomp/QEMU"
        printf "%-28s %8.1f MIPS %7.1f MIPS %7.1f MIPS %14.3f %14.3f\n", "phase 1, 16-bit real mode", irm, drm, qrm, irm / qrm, drm / qrm
        printf "%-28s %8.1f MIPS %7.1f MIPS %7.1f MIPS %14.3f %14.3f\n", "phase 2, 32-bit protected", ipm, dpm, qpm, ipm / qpm, dpm / qpm
        printf "start-up (empty image): interpreter %.2f s, recompiler %.2f s, QEMU %.2f s of CPU time\n", ie, de, qe
    }'
done
