#!/usr/bin/env python3
"""Checks the layer rule of src/: a folder includes and calls only its own layer and those below.

Usage: check_layers.py SOURCE_DIR BUILD_DIR
  - every #include "folder/x.h" in src/<folder> names a folder of the same or a lower layer;
  - no object of src/<folder> references a symbol that only objects of higher layers define;
  - no chip below src/machines looks at `romset`, and nothing above compares it or keys on it.
Prints each breach and exits 1 when there is any.
"""
import os
import re
import subprocess
import sys

# Lowest first; folders of one rank may use each other.
LAYERS = [["core"], ["cpu"], ["codegen"], ["storage", "networking"], ["video", "sound"],
          ["machines"], ["system"], ["frontend"]]
RANK = {f: i for i, group in enumerate(LAYERS) for f in group}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# Below the machines a chip never looks at the ROM set at all; above them the number is only
# carried around (kept, set, saved), never compared or used as a key.
ROMSET_ANY = re.compile(r'\bromset\b|\bROMSET_')
ROMSET_CMP = re.compile(r'(?<![.>])\bromset\s*(==|!=|<=|>=|<(?!<)|>(?!>))|(==|!=|<=|>=|<|>)\s*(?<![.>])romset\b|'
                        r'\bswitch\s*\(\s*romset\s*\)|\[\s*romset\s*\]|\w\(\s*romset\s*\)')


def source_files(src):
    for folder in RANK:
        root = os.path.join(src, folder)
        if not os.path.isdir(root):
            continue
        for name in sorted(os.listdir(root)):
            if name.endswith((".c", ".cpp", ".h")):
                yield folder, os.path.join(root, name)


def strip_comment(line):
    return line.split("//", 1)[0]


def check_sources(src):
    headers = {}
    for folder, path in source_files(src):
        if path.endswith(".h"):
            headers.setdefault(os.path.basename(path), set()).add(folder)
    errors = []
    for folder, path in source_files(src):
        rel = os.path.relpath(path, os.path.dirname(src))
        with open(path, errors="replace") as f:
            for n, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if m:
                    inc = m.group(1)
                    parts = inc.split("/")
                    target = parts[-2] if len(parts) > 1 and parts[-2] in RANK else None
                    if target is None and folder not in headers.get(parts[-1], {folder}):
                        target = sorted(headers[parts[-1]])[0]
                    if target and RANK[target] > RANK[folder]:
                        errors.append(f"{rel}:{n}: {folder} includes {inc} of the higher layer {target}")
                code = strip_comment(line)
                below = RANK[folder] < RANK["machines"]
                if folder != "machines" and (ROMSET_ANY if below else ROMSET_CMP).search(code):
                    errors.append(f"{rel}:{n}: romset used outside src/machines: {line.strip()}")
    return errors


def object_files(build, src):
    """The objects of the layer libraries (tavo_<folder>) whose sources still exist: a build
    folder keeps the objects of moved or renamed files."""
    for root, _, names in os.walk(build):
        for name in names:
            if not name.endswith(".o"):
                continue
            path = os.path.join(root, name)
            m = re.search(r"/tavo_([a-z]+)\.dir/.*src/([a-z]+)/([^/]+)\.o$", path)
            if not m or m.group(2) not in RANK or m.group(1) != m.group(2):
                continue
            if os.path.exists(os.path.join(src, m.group(2), m.group(3))):
                yield m.group(2), path


def symbols(path):
    out = subprocess.run(["nm", "-C", path], capture_output=True, text=True, check=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        fields = line.split(None, 2)
        if len(fields) == 2 and fields[0] == "U":
            undefined.add(fields[1])
        elif len(fields) == 3 and fields[1] in "TDBRVWGS":
            defined.add(fields[2])
    return defined, undefined


def check_objects(build, src):
    objs = {}
    for folder, path in object_files(build, src):
        objs.setdefault(path, folder)
    if not objs:
        return [f"{build}: no objects of src/ found (build the libraries first)"]
    where = {}
    undefined = {}
    for path, folder in objs.items():
        d, u = symbols(path)
        for s in d:
            where.setdefault(s, set()).add(folder)
        undefined[path] = u
    errors = []
    for path, folder in sorted(objs.items()):
        for s in sorted(undefined[path]):
            owners = where.get(s)
            if owners and min(RANK[o] for o in owners) > RANK[folder]:
                owner = sorted(owners)[0]
                errors.append(f"{os.path.basename(path)} ({folder}) uses {s} of the higher layer {owner}")
    return errors


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    src = os.path.join(sys.argv[1], "src")
    errors = check_sources(src) + check_objects(sys.argv[2], src)
    for e in errors:
        print(e)
    print(f"layer check: {len(errors)} breaches")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
