#!/usr/bin/env bash
# The layer check on a made-up tree: rings of objects in one folder whose calls take arguments
# (nm -C prints "f(unsigned char)", a name with a space), and a call from core up into cpu.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
command -v g++ >/dev/null && command -v nm >/dev/null || { echo "g++ or nm missing: skipped"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# ring FOLDER N: objects r0..r(N-1) of FOLDER, each calling the next with an unsigned char.
ring() {
    local folder=$1 n=$2 i
    mkdir -p "$work/src/$folder" "$work/build/CMakeFiles/tavo_$folder.dir/src/$folder"
    for ((i = 0; i < n; i++)); do
        local next=$(((i + 1) % n))
        printf 'void r%d_%s(unsigned char v);\nvoid r%d_%s(unsigned char v) { if (v) r%d_%s(v - 1); }\n' \
            "$next" "$folder" "$i" "$folder" "$next" "$folder" >"$work/src/$folder/r$i.cpp"
        g++ -c "$work/src/$folder/r$i.cpp" -o "$work/build/CMakeFiles/tavo_$folder.dir/src/$folder/r$i.cpp.o"
    done
}

# check EXPECTED_RC EXPECTED_LINE: runs the check on the tree as it stands.
check() {
    local want=$1 line=$2 rc=0 out
    out="$(python3 "$here/check_layers.py" "$work" "$work/build")" || rc=$?
    if [[ $rc -ne $want ]] || ! grep -qF -- "$line" <<<"$out"; then
        echo "expected rc $want and \"$line\", got rc $rc:"
        echo "$out"
        exit 1
    fi
}

ring cpu 4
check 0 "layer check: 0 breaches"
ring codegen 5
check 1 "cycle: codegen: 5 objects need each other: r0.cpp, r1.cpp, r2.cpp, r3.cpp, r4.cpp"

rm -rf "$work/src" "$work/build"
ring cpu 1
mkdir -p "$work/src/core" "$work/build/CMakeFiles/tavo_core.dir/src/core"
printf 'void r0_cpu(unsigned char v);\nvoid up() { r0_cpu(1); }\n' >"$work/src/core/up.cpp"
g++ -c "$work/src/core/up.cpp" -o "$work/build/CMakeFiles/tavo_core.dir/src/core/up.cpp.o"
check 1 "up.cpp.o (core) uses r0_cpu(unsigned char) of the higher layer cpu"
echo "layer check cases passed"
