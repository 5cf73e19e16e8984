#!/usr/bin/env bash
# Debian's i386 Linux booted to the shell under Tavo (recompiler and interpreter) and under
# QEMU's TCG, with the same kernel, initramfs and disk, in interleaved rounds: CPU time (user +
# system) of the whole process up to the init script's last line, medians of the rounds, and
# the ratios to QEMU.
#
# bench/linux_boot_bench.sh [BUILD_DIR[,BUILD_DIR...]] [ROUNDS] [MEDIA_DIR]
#                           (default build/release, 3 rounds)
# A BUILD_DIR holds tavo-headless and tavo_libretro.so (another tree's build, or a copy of an
# older one); with several, each round runs every build too. TAVO_BENCH_NO_INTERP=1 leaves the
# interpreter out (its boot takes several times the recompiler's). The media are those of the
# Linux boot test on the 440BX board with a Pentium II and 64 MB
# (tests/integration/linux_boot_test.cpp): without MEDIA_DIR the test is run once from this
# tree's build (its itest_linux_boot_test) with TAVO_ITEST_KEEP=1 to make them, in a folder that
# is removed at the end; with MEDIA_DIR (an earlier run's folder, kept with TAVO_BENCH_KEEP=1)
# they are reused. Needs what that test needs (scripts/setup), qemu-system-i386 (qemu-system-x86)
# and GNU time.
#
# Tavo boots the disk: SeaBIOS, GRUB, the kernel from the disk's FAT partition, the console on
# the Banshee's text screen, which tavo-headless reads every 10 frames (--until-text). QEMU (board
# pc, -cpu pentium2, 64 MB, the disk on its PIIX IDE) is given the same kernel and initramfs with
# -kernel and -initrd and the console on its first serial port, polled every 50 ms; so its time
# leaves out the BIOS and GRUB, which take well under a second there.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
IFS=, read -r -a builds <<<"${1:-$here/../build/release}"
rounds=${2:-3}
media_dir=${3:-}
qemu=${QEMU:-qemu-system-i386}
test_bin=$here/../build/release/tests/itest_linux_boot_test
cache=${TAVO_LINUX_CACHE:-/var/cache/tavo-linux}
done_text="TAVO done"

command -v "$qemu" >/dev/null || { echo "linux_boot_bench: $qemu is not installed (qemu-system-x86)"; exit 1; }
[ -x /usr/bin/time ] || { echo "linux_boot_bench: GNU time (/usr/bin/time) is not installed"; exit 1; }
for b in "${builds[@]}"; do
    [ -x "$b/tavo-headless" ] && [ -f "$b/tavo_libretro.so" ] ||
        { echo "linux_boot_bench: no tavo-headless and core in $b"; exit 1; }
done
vmlinuz=$(ls -d "$cache"/kernel/boot/vmlinuz-*-686 2>/dev/null | head -n 1)
[ -n "$vmlinuz" ] || { echo "linux_boot_bench: no kernel in $cache (scripts/setup fetches it)"; exit 1; }

tmp=$(mktemp -d)
cleanup() {
    [ -n "${qemu_pid:-}" ] && kill "$qemu_pid" 2>/dev/null || true
    if [ -n "${TAVO_BENCH_KEEP:-}" ]; then echo "media kept in $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT

if [ -z "$media_dir" ]; then
    [ -x "$test_bin" ] || { echo "linux_boot_bench: no $test_bin to make the media"; exit 1; }
    mkdir -p "$tmp/itest"
    TMPDIR="$tmp/itest" TAVO_ITEST_KEEP=1 "$test_bin" \
        --gtest_filter='Boards/LinuxBoot.ReachesTheShellWithTheDiskOnDma/Ga686bxPentiumIIRecompiler' \
        >"$tmp/itest.log" 2>&1 || { echo "linux_boot_bench: the Linux boot test failed:"; tail -20 "$tmp/itest.log"; exit 1; }
    grep -q "1 test.*PASSED\|\[  PASSED  \] 1 test" "$tmp/itest.log" ||
        { echo "linux_boot_bench: the Linux boot test did not run:"; tail -5 "$tmp/itest.log"; exit 1; }
    media_dir=$tmp/itest
fi
# A folder this script kept holds the test's folders under itest/ (beside its own run copies).
[ -d "$media_dir/itest" ] && media_dir=$media_dir/itest
cfg=$(find "$media_dir" -name linux.cfg | head -n 1)
[ -n "$cfg" ] || { echo "linux_boot_bench: no linux.cfg under $media_dir"; exit 1; }
media=$(dirname "$cfg")
system=$(dirname "$(find "$media_dir" -path '*/tavo/nvr/linux.*.nvr' | head -n 1)")
system=${system%/tavo/nvr}
[ -d "$system/tavo/roms" ] || { echo "linux_boot_bench: no system folder under $media_dir"; exit 1; }
# The same machine on the interpreter: its own configuration name and CMOS image.
sed 's/^cpu_use_dynarec = 1/cpu_use_dynarec = 0/' "$cfg" >"$media/linuxi.cfg"
for n in "$system"/tavo/nvr/linux.*.nvr; do cp "$n" "${n/linux./linuxi.}"; done

# A fresh copy of the system folder each run: the guest's CMOS writes do not carry over.
# tavo-headless ends with status 0 once the text is on the screen, 3 when the frames ran out.
run_tavo() { # build cfg
    local b=$1
    shift
    rm -rf "$tmp/sys"
    cp -r "$system" "$tmp/sys"
    local rc=0
    /usr/bin/time -f "%U %S" -o "$tmp/time.txt" "$b/tavo-headless" --core "$b/tavo_libretro.so" --system "$tmp/sys" \
        --frames 14400 \
        --until-text "$done_text" "$1" >"$tmp/out.txt" 2>&1 || rc=$?
    [ "$rc" = 0 ] || { echo "linux_boot_bench: Tavo did not reach the shell with $1 (status $rc)" >&2; exit 1; }
    awk 'END { print $1 + $2 }' "$tmp/time.txt"
}
run_qemu() {
    rm -f "$tmp/console.txt" "$tmp/qemu.pid"
    /usr/bin/time -f "%U %S" -o "$tmp/time.txt" "$qemu" -accel tcg -M pc -cpu pentium2 -m 64 -display none \
        -monitor none -serial "file:$tmp/console.txt" -no-reboot -pidfile "$tmp/qemu.pid" \
        -kernel "$vmlinuz" -initrd "$media/initrd.gz" -append "console=ttyS0 nokaslr cryptomgr.notests" \
        -drive "file=$media/linux.img,format=raw,if=ide,snapshot=on" >/dev/null 2>&1 &
    local time_pid=$!
    for ((i = 0; i < 6000; i++)); do
        grep -q "$done_text" "$tmp/console.txt" 2>/dev/null && break
        sleep 0.05
    done
    grep -q "$done_text" "$tmp/console.txt" 2>/dev/null ||
        { echo "linux_boot_bench: QEMU did not reach the shell" >&2; exit 1; }
    qemu_pid=$(cat "$tmp/qemu.pid")
    kill "$qemu_pid"
    wait "$time_pid" || true
    qemu_pid=
    awk 'END { print $1 + $2 }' "$tmp/time.txt"
}
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

declare -A times
for ((r = 0; r < rounds; r++)); do
    for ((n = 0; n < ${#builds[@]}; n++)); do
        times[dynarec.$n]+="$(run_tavo "${builds[$n]}" "$cfg") "
        [ -n "${TAVO_BENCH_NO_INTERP:-}" ] ||
            times[interp.$n]+="$(run_tavo "${builds[$n]}" "$media/linuxi.cfg") "
    done
    times[qemu]+="$(run_qemu) "
done
med() { tr ' ' '\n' <<<"${times[$1]:-}" | grep . | median; }
q=$(med qemu)
echo "Linux $(basename "$vmlinuz" | sed 's/vmlinuz-//') to the shell, 440BX / Pentium II / 64 MB against QEMU TCG" \
    "($("$qemu" --version | head -1 | sed 's/.*version //')), medians of $rounds interleaved rounds, CPU seconds"
for ((n = 0; n < ${#builds[@]}; n++)); do
    [ ${#builds[@]} -gt 1 ] && echo "${builds[$n]}:"
    awk -v d="$(med dynarec.$n)" -v i="$(med interp.$n)" -v q="$q" 'BEGIN {
        printf "recompiler %7.2f s (%.2fx QEMU)\n", d, d / q
        if (i != "") printf "interpreter %6.2f s (%.2fx QEMU)\n", i, i / q
    }'
done
echo "QEMU TCG   $q s"
