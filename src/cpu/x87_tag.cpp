// The x87 tag word: conversion between the internal per-register tags and the
// architectural two-bit tag word, and the FPU register dump.
#include "core/log.h"
#include "cpu/cpu.h"

// Translates between the tags in cpu_state and the two-bit form found in memory images, and logs
// the registers. The tag word is computed on demand from the tags, the register values and the MMX
// flag.
uint16_t x87_gettag()
{
    uint16_t w = 0;
    for (int i = 0; i < 8; i++) {
        int t;
        if (!cpu_state.tag[i])
            t = 3;
        else if (cpu_state.tag[i] & TAG_UINT64)
            t = 2;
        else if (cpu_state.ST[i] == 0.0 && !cpu_state.ismmx)
            t = 1;
        else
            t = 0;
        w |= (uint16_t)(t << (2 * i));
    }
    return w;
}

void x87_settag(uint16_t tag_word)
{
    for (int i = 0; i < 8; i++) {
        const int t = (tag_word >> (2 * i)) & 3;
        // Codes 0 and 1 both become TAG_VALID, because x87_gettag finds zeros again from the
        // register value.
        cpu_state.tag[i] = t == 3 ? TAG_EMPTY : (t == 2 ? (TAG_VALID | TAG_UINT64) : TAG_VALID);
    }
}

void x87_dumpregs()
{
    if (cpu_state.ismmx) {
        pclog("MM0=%016llX\tMM1=%016llX\tMM2=%016llX\tMM3=%016llX\n", (unsigned long long)cpu_state.MM[0].q,
              (unsigned long long)cpu_state.MM[1].q, (unsigned long long)cpu_state.MM[2].q,
              (unsigned long long)cpu_state.MM[3].q);
        pclog("MM4=%016llX\tMM5=%016llX\tMM6=%016llX\tMM7=%016llX\n", (unsigned long long)cpu_state.MM[4].q,
              (unsigned long long)cpu_state.MM[5].q, (unsigned long long)cpu_state.MM[6].q,
              (unsigned long long)cpu_state.MM[7].q);
    } else {
        // Stack positions are relative to TOP: with TOP at 6, ST(3) is physical register 1.
        auto st = [](int k) { return cpu_state.ST[(cpu_state.TOP + k) & 7]; };
        pclog("ST(0)=%f\tST(1)=%f\tST(2)=%f\tST(3)=%f\t\n", st(0), st(1), st(2), st(3));
        pclog("ST(4)=%f\tST(5)=%f\tST(6)=%f\tST(7)=%f\t\n", st(4), st(5), st(6), st(7));
    }
    pclog("Status = %04X  Control = %04X  Tag = %04X\n", cpu_state.x87_sw, cpu_state.x87_cw, x87_gettag());
}

void x87_reset() {}
