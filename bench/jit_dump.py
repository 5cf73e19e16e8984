#!/usr/bin/env python3
"""Disassembles compiled blocks from the code file of TAVO_PERF_MAP=2 (/tmp/perf-<pid>.jit).

bench/jit_dump.py FILE.jit PC [PC...]    guest and host code of the blocks at those linear PCs
                                         (hex; the last compilation of each, all its units)
Needs objdump (binutils). Guest code is shown as 32-bit code unless --16 is given."""
import os, re, struct, subprocess, sys, tempfile

HDR = struct.Struct('<QIIIIII')


def records(path):
    with open(path, 'rb') as f:
        data = f.read()
    pos = 0
    while pos + HDR.size <= len(data):
        host, size, pc, cs, phys, guest, unit = HDR.unpack_from(data, pos)
        pos += HDR.size
        code = data[pos:pos + size]
        pos += size
        g = data[pos:pos + guest]
        pos += guest
        yield dict(host=host, pc=pc, cs=cs, phys=phys, unit=unit, code=code, guest=g)


def objdump(code, vma, mach):
    with tempfile.NamedTemporaryFile(suffix='.bin', delete=False) as t:
        t.write(code)
    try:
        out = subprocess.run(['objdump', '-D', '-b', 'binary', '-m' + mach, '--adjust-vma=%#x' % vma, t.name],
                             capture_output=True, text=True).stdout
    finally:
        os.unlink(t.name)
    # Instruction lines: the address (indented unless it fills the column), a colon, a tab.
    return '\n'.join(l for l in out.splitlines() if re.match(r'\s*[0-9a-f]+:\t', l))


def main():
    args = [a for a in sys.argv[1:] if not a.startswith('--')]
    mode16 = '--16' in sys.argv
    if len(args) < 2:
        print(__doc__)
        return 1
    want = {int(a, 16) for a in args[1:]}
    found = {}
    for r in records(args[0]):
        if r['pc'] in want:
            if r['unit'] == 0:
                found[r['pc']] = [r]
            elif r['pc'] in found:
                found[r['pc']].append(r)
    for pc in sorted(want):
        units = found.get(pc)
        if not units:
            print('block %08x: not in the file' % pc)
            continue
        head = units[0]
        print('=== block %08x phys %08x cs base %08x, %d unit(s)' % (pc, head['phys'], head['cs'], len(units)))
        print('--- guest')
        print(objdump(head['guest'], pc, 'i8086' if mode16 else 'i386'))
        for u in units:
            print('--- host, unit %d at %x' % (u['unit'], u['host']))
            print(objdump(u['code'], u['host'], 'i386:x86-64'))
    return 0


if __name__ == '__main__':
    sys.exit(main())
