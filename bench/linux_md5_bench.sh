#!/usr/bin/env bash
# The in-guest md5 job: Debian's i386 Linux on the 440BX board (Pentium II 300, 64 MB) runs
# 128 MB of /dev/zero through busybox's md5sum, under Tavo (recompiler) and under QEMU's TCG, in
# interleaved rounds. Per engine: the job's time in the guest (/proc/uptime before and after),
# the host CPU time of the job alone, their ratio (1.00 is real time) and the ratio to QEMU.
#
# bench/linux_md5_bench.sh [BUILD_DIR[,BUILD_DIR...]] [ROUNDS] [MEDIA_DIR]
#                          (default build/release, 3 rounds; with several builds each round runs
#                          every build too)
# MEDIA_DIR is a media folder of bench/linux_boot_bench.sh (kept with TAVO_BENCH_KEEP=1, or the
# test's own, kept with TAVO_ITEST_KEEP=1): its disk, initramfs and system folder are copied and
# the initramfs's init script is replaced by the job's. Without it the Linux boot test is run
# once to make them. Needs python3, gzip, mtools (mcopy), qemu-system-i386 and GNU time.
#
# Tavo's job time is the CPU time of a run to the line after the job less that of a run to
# the line before it (the screen is read every 10 frames, 1/6 of an emulated second); QEMU's is
# read from /proc while its console file shows the two lines.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
IFS=, read -r -a builds <<<"${1:-$here/../build/release}"
rounds=${2:-3}
media_dir=${3:-}
qemu=${QEMU:-qemu-system-i386}
cache=${TAVO_LINUX_CACHE:-/var/cache/tavo-linux}
test_bin=$here/../build/release/tests/itest_linux_boot_test

for t in "$qemu" python3 gzip mcopy; do
    command -v "$t" >/dev/null || { echo "linux_md5_bench: $t is not installed"; exit 1; }
done
[ -x /usr/bin/time ] || { echo "linux_md5_bench: GNU time (/usr/bin/time) is not installed"; exit 1; }
for b in "${builds[@]}"; do
    [ -x "$b/tavo-headless" ] && [ -f "$b/tavo_libretro.so" ] ||
        { echo "linux_md5_bench: no tavo-headless and core in $b"; exit 1; }
done
vmlinuz=$(ls -d "$cache"/kernel/boot/vmlinuz-*-686 2>/dev/null | head -n 1)
[ -n "$vmlinuz" ] || { echo "linux_md5_bench: no kernel in $cache (scripts/setup fetches it)"; exit 1; }

tmp=$(mktemp -d)
cleanup() {
    [ -n "${qemu_pid:-}" ] && kill "$qemu_pid" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

if [ -z "$media_dir" ]; then
    [ -x "$test_bin" ] || { echo "linux_md5_bench: no $test_bin to make the media"; exit 1; }
    mkdir -p "$tmp/itest"
    TMPDIR="$tmp/itest" TAVO_ITEST_KEEP=1 "$test_bin" \
        --gtest_filter='Boards/LinuxBoot.ReachesTheShellWithTheDiskOnDma/Ga686bxPentiumIIRecompiler' \
        >"$tmp/itest.log" 2>&1 || { echo "linux_md5_bench: the Linux boot test failed:"; tail -20 "$tmp/itest.log"; exit 1; }
    media_dir=$tmp/itest
fi
[ -d "$media_dir/itest" ] && media_dir=$media_dir/itest
cfg=$(find "$media_dir" -name linux.cfg | head -n 1)
[ -n "$cfg" ] || { echo "linux_md5_bench: no linux.cfg under $media_dir"; exit 1; }
media=$(dirname "$cfg")
system=$(dirname "$(find "$media_dir" -path '*/tavo/nvr/linux.*.nvr' | head -n 1)")
system=${system%/tavo/nvr}
[ -d "$system/tavo/roms" ] || { echo "linux_md5_bench: no system folder under $media_dir"; exit 1; }

# The job's initramfs: the test's, with its init script replaced (newc archive).
mkdir -p "$tmp/job"
cat >"$tmp/job/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
echo "TAVO md5 go"
t0=$(cut -d' ' -f1 /proc/uptime)
sum=$(dd if=/dev/zero bs=1048576 count=128 2>/dev/null | md5sum)
t1=$(cut -d' ' -f1 /proc/uptime)
echo "TAVO md5 ${sum%% *} from $t0 to $t1"
echo "TAVO md5 finished"
exec sh
EOF
python3 - "$media/initrd.gz" "$tmp/job/init" "$tmp/job/initrd.gz" <<'EOF'
import gzip, sys
src, init, dst = sys.argv[1:4]
data = gzip.open(src).read()
new_init = open(init, 'rb').read()
out, i = bytearray(), 0
def pad(b): return b + b'\0' * (-len(b) % 4)
while i < len(data):
    h = data[i:i + 110]
    if h[:6] != b'070701':
        sys.exit('linux_md5_bench: the initramfs is not a newc archive')
    ns, fs = int(h[94:102], 16), int(h[54:62], 16)
    name = data[i + 110:i + 110 + ns - 1]
    p = (i + 110 + ns + 3) & ~3
    body = data[p:p + fs]
    if name == b'init':
        body = new_init
        h = h[:54] + b'%08X' % len(body) + h[62:]
    out += pad(h + name + b'\0') + pad(body)
    i = (p + fs + 3) & ~3
    if name == b'TRAILER!!!':
        break
with gzip.open(dst, 'wb', 9) as f:
    f.write(bytes(out))
EOF
cp "$media/linux.img" "$tmp/job/linux.img"
# The FAT partition starts at sector 2048 of the test's disk (linux_itest.h).
MTOOLS_SKIP_CHECK=1 mcopy -o -i "$tmp/job/linux.img@@$((2048 * 512))" "$tmp/job/initrd.gz" ::initrd.gz
sed "s#^hdc_fn = .*#hdc_fn = $tmp/job/linux.img#" "$cfg" >"$tmp/job/linux.cfg"
expected=$(head -c $((128 << 20)) /dev/zero | md5sum | cut -d' ' -f1)

run_tavo() { # build text; prints CPU seconds, leaves the screen in $tmp/screen.txt
    local build=$1
    shift
    rm -rf "$tmp/sys"
    cp -r "$system" "$tmp/sys"
    local rc=0
    /usr/bin/time -f "%U %S" -o "$tmp/time.txt" "$build/tavo-headless" --core "$build/tavo_libretro.so" \
        --system "$tmp/sys" --frames 14400 --until-text "$1" --print-screen "$tmp/job/linux.cfg" \
        >"$tmp/screen.txt" 2>&1 || rc=$?
    [ "$rc" = 0 ] || { echo "linux_md5_bench: Tavo did not show '$1' (status $rc)" >&2; exit 1; }
    awk 'END { print $1 + $2 }' "$tmp/time.txt"
}
cpu_of() { awk '{ print ($14 + $15) / 100 }' "/proc/$1/stat"; }
run_qemu() { # prints "job_cpu_seconds guest_seconds"
    rm -f "$tmp/console.txt" "$tmp/qemu.pid"
    "$qemu" -accel tcg -M pc -cpu pentium2 -m 64 -display none -monitor none \
        -serial "file:$tmp/console.txt" -no-reboot -pidfile "$tmp/qemu.pid" -daemonize \
        -kernel "$vmlinuz" -initrd "$tmp/job/initrd.gz" -append "console=ttyS0 nokaslr cryptomgr.notests" \
        >/dev/null 2>&1
    qemu_pid=$(cat "$tmp/qemu.pid")
    local a="" b="" i
    for ((i = 0; i < 60000; i++)); do
        if [ -z "$a" ] && grep -q "TAVO md5 go" "$tmp/console.txt"; then a=$(cpu_of "$qemu_pid"); fi
        if [ -n "$a" ] && grep -q "TAVO md5 finished" "$tmp/console.txt"; then b=$(cpu_of "$qemu_pid"); break; fi
        sleep 0.01
    done
    kill "$qemu_pid"
    qemu_pid=
    [ -n "$b" ] || { echo "linux_md5_bench: QEMU did not finish the job" >&2; exit 1; }
    grep -q "TAVO md5 $expected" "$tmp/console.txt" || { echo "linux_md5_bench: QEMU's md5 is wrong" >&2; exit 1; }
    local g
    g=$(sed -n 's/.*TAVO md5 [0-9a-f]* from \([0-9.]*\) to \([0-9.]*\).*/\1 \2/p' "$tmp/console.txt" | awk '{ print $2 - $1 }')
    awk -v a="$a" -v b="$b" -v g="$g" 'BEGIN { print b - a, g }'
}
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

declare -A tj tg
qj="" qg=""
for ((r = 0; r < rounds; r++)); do
    for ((n = 0; n < ${#builds[@]}; n++)); do
        before=$(run_tavo "${builds[$n]}" "TAVO md5 go")
        after=$(run_tavo "${builds[$n]}" "TAVO md5 finished")
        grep -q "TAVO md5 $expected" "$tmp/screen.txt" || { echo "linux_md5_bench: Tavo's md5 is wrong:"; cat "$tmp/screen.txt"; exit 1; }
        tj[$n]+="$(awk -v a="$before" -v b="$after" 'BEGIN { print b - a }') "
        tg[$n]+="$(sed -n 's/.*TAVO md5 [0-9a-f]* from \([0-9.]*\) to \([0-9.]*\).*/\1 \2/p' "$tmp/screen.txt" | awk '{ print $2 - $1 }') "
    done
    read -r j g <<<"$(run_qemu)"
    qj+="$j " qg+="$g "
done
med() { tr ' ' '\n' <<<"$1" | grep . | median; }
echo "128 MB through md5sum in Linux $(basename "$vmlinuz" | sed 's/vmlinuz-//'), 440BX / Pentium II 300 / 64 MB," \
    "medians of $rounds interleaved rounds"
for ((n = 0; n < ${#builds[@]}; n++)); do
    [ ${#builds[@]} -gt 1 ] && echo "${builds[$n]}:"
    awk -v tj="$(med "${tj[$n]}")" -v tg="$(med "${tg[$n]}")" -v qj="$(med "$qj")" 'BEGIN {
        printf "Tavo recompiler: %.2f s in the guest, %.2f CPU s (%.2fx real time), %.2fx the CPU time of QEMU\n", tg, tj, tg / tj, tj / qj
    }'
done
awk -v qj="$(med "$qj")" -v qg="$(med "$qg")" 'BEGIN {
    printf "QEMU TCG:        %.2f s in the guest, %.2f CPU s (%.2fx real time)\n", qg, qj, qg / qj
}'
