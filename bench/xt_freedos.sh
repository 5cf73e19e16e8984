#!/bin/bash
# The whole XT machine under FreeDOS: the generic XT clone (8088 at 4.77 MHz, CGA, 640 KB)
# booting the FreeDOS 360 KB floppy for 30 emulated seconds in tavo-headless, and once more
# with --until-text (a text that never appears, so the screen reader runs all along).
#   bench/xt_freedos.sh TAVO_HEADLESS [TESTDATA [ROUNDS]]
# Prints the medians of CPU and wall seconds and the emulated time per CPU second.
set -eu
hl=${1:?usage: xt_freedos.sh TAVO_HEADLESS [TESTDATA [ROUNDS]]}
data=${2:-/work/shared/testdata}
rounds=${3:-3}
frames=1800
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/sys/tavo/roms/genxt"
cp "$data/bios/glabios-xt.rom" "$tmp/sys/tavo/roms/genxt/pcxt.rom"
cp "$data/fonts/mda.rom" "$tmp/sys/tavo/roms/"
cp "$data/floppy/freedos-boot-360K.img" "$tmp/boot.img"
chmod u+w "$tmp/boot.img"
printf 'model = genxt\ncpu_manufacturer = 0\ncpu = 0\nfpu = none\ngfxcard = cga\nmem_size = 640\ncpu_use_dynarec = 0\ndisc_a = %s\ndisc_b = \ndrive_a_type = 1\ndrive_b_type = 0\n' \
    "$tmp/boot.img" > "$tmp/xt.cfg"
median() { sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
for mode in plain until-text; do
    cpu="" wall=""
    for ((r = 0; r < rounds; r++)); do
        extra=()
        [ $mode = until-text ] && extra=(--until-text "no such text on the screen")
        /usr/bin/time -o "$tmp/t" -f "%U %S %e" "$hl" --system "$tmp/sys" --frames $frames "${extra[@]}" \
            "$tmp/xt.cfg" >/dev/null 2>&1 || true
        read -r u s e < <(tail -1 "$tmp/t")
        cpu+="$(awk -v u=$u -v s=$s 'BEGIN{print u + s}') "
        wall+="$e "
    done
    c=$(tr ' ' '\n' <<<"$cpu" | grep . | median)
    w=$(tr ' ' '\n' <<<"$wall" | grep . | median)
    awk -v m=$mode -v c=$c -v w=$w -v f=$frames 'BEGIN{
        printf "XT FreeDOS %s: %.2f CPU s, %.2f wall s for %d emulated s: %.1fx real time per CPU second\n",
            m, c, w, f / 60, f / 60 / c }'
done
