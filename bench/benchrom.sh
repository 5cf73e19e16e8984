#!/bin/bash
# The ROM benchmark: guest MIPS per CPU second and the ratio to real time of each phase.
#   bench/benchrom.sh ROM_RUN [MACHINE CPU [ROUNDS]]
# Assembles benchrom.asm three ways (real-mode phase only, protected-mode phase only, both loops
# empty), runs each through rom-run until the exit port is written, and subtracts the empty run.
# Boards whose loader wants 128 KB get the image with 64 KB of FFh in front.
set -eu
rr=${1:?usage: benchrom.sh ROM_RUN [MACHINE CPU [ROUNDS]]}
machine=${2:-ami486}
cpu=${3:-iDX4/100}
rounds=${4:-3}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
RM_OUTER=64 PM_ITERS=4000000
build() { # name rm pm
    nasm -f bin -DRM_OUTER=$2 -DPM_ITERS=$3 -o "$tmp/$1.64" "$here/benchrom.asm"
    { head -c 65536 /dev/zero | tr '\0' '\377'; cat "$tmp/$1.64"; } > "$tmp/$1.128"
}
build empty 0 0
build rm $RM_OUTER 0
build pm 0 $PM_ITERS
size=64
[ "$machine" = ami486 ] || size=128
# One run: "CPU-seconds emulated-ms"
run() {
    local out
    out=$( { /usr/bin/time -f "cpu %U %S" "$rr" --machine "$machine" --cpu "$cpu" --ram 16384 --ms 120000 \
        --port 0x402 --exit-port 0xF4 "$tmp/$1.$size" 2>&1 >/dev/fd/3 | grep '^cpu '; } 3>&1 | grep -E '^cpu |^exit port|^DONE' )
    grep -q '^DONE' <<<"$out" || { echo "benchrom: no DONE from $1" >&2; exit 1; }
    awk '/^cpu /{c=$2+$3} /^exit port/{m=$6} END{print c, m}' <<<"$out"
}
median() { sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
declare -A cpu ms
for n in empty rm pm; do cpu[$n]=""; done
for ((r = 0; r < rounds; r++)); do
    for n in empty rm pm; do
        read -r c m < <(run $n)
        cpu[$n]+="$c "; ms[$n]=$m
    done
done
for n in empty rm pm; do cpu[$n]=$(tr ' ' '\n' <<<"${cpu[$n]}" | grep . | median); done
rm_ins=$(awk -v o=$RM_OUTER 'BEGIN{print o * 65536 * 23.5}')
pm_ins=$(awk -v i=$PM_ITERS 'BEGIN{print i * 37.5}')
echo "$machine / $cpu, medians of $rounds rounds (CPU seconds: empty ${cpu[empty]}, rm ${cpu[rm]}, pm ${cpu[pm]})"
for p in rm pm; do
    ins=$rm_ins; [ $p = pm ] && ins=$pm_ins
    awk -v p=$p -v ins=$ins -v c=${cpu[$p]} -v c0=${cpu[empty]} -v m=${ms[$p]} -v m0=${ms[empty]} 'BEGIN{
        d = c - c0; if (d <= 0) d = 0.001
        printf "%s: %.1f guest MIPS per CPU second, %.2fx real time (%d emulated ms)\n", p, ins / d / 1e6, (m - m0) / 1000 / d, m - m0 }'
done
