#!/usr/bin/env python3
"""Checks the layer rule of src/: a folder includes and calls only its own layer and those below.

Usage: check_layers.py SOURCE_DIR BUILD_DIR
  - every #include "folder/x.h" in src/<folder> names a folder of the same or a lower layer;
  - no object of src/<folder> references a symbol that only objects of higher layers define;
  - no chip below src/machines looks at `romset`, and nothing above compares it or keys on it;
    in src/machines only the machine lookups (model.cpp, bios.cpp) key on it, never a board;
  - inside a folder, no more than MAX_CYCLE objects need each other in a cycle (so a card links
    and tests with the core of its folder, not the whole folder).
Prints each breach and exits 1 when there is any.
"""
import functools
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


# The files of src/machines that find a set's machine records by number; a board reads its record.
ROMSET_LOOKUPS = {"model.cpp", "bios.cpp"}

# The largest group of objects of one folder that may reference each other in a cycle.
MAX_CYCLE = 4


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
                elif (folder == "machines" and os.path.basename(path) not in ROMSET_LOOKUPS
                      and ROMSET_CMP.search(code)):
                    errors.append(f"{rel}:{n}: a board keys on romset instead of its record: {line.strip()}")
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


@functools.lru_cache(maxsize=None)
def symbols(path):
    out = subprocess.run(["nm", "-C", path], capture_output=True, text=True, check=True).stdout
    defined, undefined = set(), set()
    # Demangled names hold spaces ("f(unsigned char)"): the name is the rest of the line.
    for line in out.splitlines():
        fields = line.split(None, 1) if line[:1].isspace() else line.split(None, 2)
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


def strongly_connected(nodes, edges):
    """Tarjan's components of the graph, iteratively (folders have hundreds of objects)."""
    index, low, on_stack, stack, comps = {}, {}, set(), [], []
    for root in nodes:
        if root in index:
            continue
        work = [(root, iter(sorted(edges.get(root, ()))))]
        index[root] = low[root] = len(index)
        stack.append(root)
        on_stack.add(root)
        while work:
            node, it = work[-1]
            advanced = False
            for nxt in it:
                if nxt not in index:
                    index[nxt] = low[nxt] = len(index)
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(edges.get(nxt, ())))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                comp = []
                while True:
                    n = stack.pop()
                    on_stack.discard(n)
                    comp.append(n)
                    if n == node:
                        break
                comps.append(comp)
    return comps


def check_cycles(objs, undefined):
    """Objects of one folder that need each other: a cycle larger than MAX_CYCLE is a breach."""
    defined_in = {}
    for path, folder in objs.items():
        for s in symbols(path)[0]:
            defined_in.setdefault((folder, s), set()).add(path)
    errors = []
    for folder in sorted(set(objs.values())):
        nodes = sorted(p for p, f in objs.items() if f == folder)
        edges = {p: {q for s in undefined[p] for q in defined_in.get((folder, s), ()) if q != p} for p in nodes}
        for comp in strongly_connected(nodes, edges):
            if len(comp) > MAX_CYCLE:
                names = ", ".join(sorted(os.path.basename(p)[:-2] for p in comp))
                errors.append(f"{folder}: {len(comp)} objects need each other: {names}")
    return errors


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    src = os.path.join(sys.argv[1], "src")
    errors = check_sources(src) + check_objects(sys.argv[2], src)
    objs = dict((path, folder) for folder, path in object_files(sys.argv[2], src))
    errors += ["cycle: " + c for c in check_cycles(objs, {p: symbols(p)[1] for p in objs})]
    for e in errors:
        print(e)
    print(f"layer check: {len(errors)} breaches")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
