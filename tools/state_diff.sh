#!/usr/bin/env bash
# state_diff.sh OUTDIR1 OUTDIR2
#   Compares two runs of tools/state_compare.sh (e.g. the core before and after a change)
#   machine by machine: the first saves (a == a), the saves after a load (b == b) and the
#   outcome (a machine the core refuses to save must be refused by both). One verdict line per
#   machine, where the states differ the first differing offset and its section, then the
#   overall verdict; exit status 0 only when every machine matches.
# state_diff.sh --bytes FILE1 FILE2
#   Where two state files differ: size, differing bytes, the differing runs (at most 8) and the
#   section each falls into.
set -u

# The differences of two state files. After the 44-byte header each part is its name, a zero,
# its version (u32) and its length (u64), then its bytes; the END tag closes them.
describe() {
  python3 - "$1" "$2" <<'EOF'
import struct, sys
a, b = (open(p, "rb").read() for p in sys.argv[1:3])
starts, pos = [], 44
while pos + 4 <= len(a) and a[pos:pos + 4] != b"END\0":
    z = a.find(b"\0", pos, pos + 64)
    if z < 0 or z + 13 > len(a):
        break
    (length,) = struct.unpack_from("<Q", a, z + 5)
    starts.append((pos, a[pos:z].decode("ascii", "replace")))
    pos = z + 13 + length
if pos + 4 <= len(a) and a[pos:pos + 4] == b"END\0":
    starts.append((pos, "END"))
def section(off):
    name, base = "header", 0
    for i, t in starts:
        if i <= off: name, base = t, i
    return "%s+%d" % (name, off - base)
if len(a) != len(b):
    print("sizes %d and %d" % (len(a), len(b)))
n = min(len(a), len(b))
runs, i = [], 0
while i < n:
    if a[i] != b[i]:
        j = i
        while j < n and (a[j] != b[j] or (j + 1 < n and a[j + 1] != b[j + 1])): j += 1
        runs.append((i, j)); i = j
    else:
        i += 1
count = sum(1 for k in range(n) if a[k] != b[k])
if not runs and len(a) == len(b):
    print("identical"); sys.exit(0)
print("%d bytes differ in %d runs" % (count, len(runs)))
for s, e in runs[:8]:
    print("  offset %d, %d bytes (%s): %s -> %s" % (s, e - s, section(s), a[s:min(e, s + 12)].hex(), b[s:min(e, s + 12)].hex()))
if len(runs) > 8:
    print("  ... %d more runs, the last at offset %d (%s)" % (len(runs) - 8, runs[-1][0], section(runs[-1][0])))
EOF
}

if [ "${1:-}" = --bytes ]; then
  [ $# -eq 3 ] || { echo "usage: $0 --bytes FILE1 FILE2" >&2; exit 1; }
  describe "$2" "$3"
  exit 0
fi
if [ $# -ne 2 ]; then
  echo "usage: $0 OUTDIR1 OUTDIR2 | --bytes FILE1 FILE2" >&2
  exit 1
fi
d1=$1 d2=$2
bad=0 total=0
for r1 in "$d1"/*.result; do
  [ -e "$r1" ] || { echo "no results in $d1" >&2; exit 1; }
  name=$(basename "$r1" .result)
  total=$((total + 1))
  r2=$d2/$name.result
  if [ ! -f "$r2" ]; then
    echo "$name: MISSING in $d2"
    bad=$((bad + 1))
    continue
  fi
  read -r _ _ a1 b1 v1 w1 < "$r1"
  read -r _ _ a2 b2 v2 w2 < "$r2"
  if [ "$v1" != "$v2" ] || { [ "$a1" = - ] && [ "${w1:-}" != "${w2:-}" ]; }; then
    echo "$name: DIFFERENT outcome: '$v1 ${w1:-}' against '$v2 ${w2:-}'"
    bad=$((bad + 1))
  elif [ "$a1" = - ]; then
    echo "$name: same outcome ($v1 ${w1:-})"
  elif [ "$a1" = "$a2" ] && [ "$b1" = "$b2" ]; then
    echo "$name: identical (a == a, b == b; save-load-save $v1)"
  else
    bad=$((bad + 1))
    for s in a b; do
      if ! cmp -s "$d1/$name.$s" "$d2/$name.$s"; then
        echo "$name: DIFFERENT $s"
        describe "$d1/$name.$s" "$d2/$name.$s" | sed 's/^/    /'
      fi
    done
  fi
done
for r2 in "$d2"/*.result; do
  [ -f "$d1/$(basename "$r2")" ] || { echo "$(basename "$r2" .result): MISSING in $d1"; bad=$((bad + 1)); total=$((total + 1)); }
done
if [ $bad -eq 0 ]; then
  echo "OVERALL: IDENTICAL ($total machines)"
else
  echo "OVERALL: $bad of $total machines DIFFER"
fi
[ $bad -eq 0 ]
