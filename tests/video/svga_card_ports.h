#pragma once
// Port helpers for the SVGA chip tests: indexed register writes and reads through the standard
// index/data pairs, and a planar write set-up with no logic.
#include <cstdint>

#include "core/io.h"

namespace svga_card_test {

inline void idx_out(uint16_t port, int reg, uint8_t v)
{
    outb(port, (uint8_t)reg);
    outb((uint16_t)(port + 1), v);
}
inline uint8_t idx_in(uint16_t port, int reg)
{
    outb(port, (uint8_t)reg);
    return inb((uint16_t)(port + 1));
}
inline void seq(int reg, uint8_t v) { idx_out(0x3C4, reg, v); }
inline uint8_t seq_read(int reg) { return idx_in(0x3C4, reg); }
inline void gc(int reg, uint8_t v) { idx_out(0x3CE, reg, v); }
inline uint8_t gc_read(int reg) { return idx_in(0x3CE, reg); }
inline void crtc(int reg, uint8_t v) { idx_out(0x3D4, reg, v); }
inline uint8_t crtc_read(int reg) { return idx_in(0x3D4, reg); }
inline void attr(int reg, uint8_t v)
{
    inb(0x3DA);
    outb(0x3C0, (uint8_t)reg);
    outb(0x3C0, v);
    outb(0x3C0, 0x20);
}
// Planar, all planes enabled, write mode 0, no rotation, set/reset or masking, read plane p.
inline void planar(int read_plane = 0)
{
    seq(2, 0x0F);
    seq(4, 0x06);
    gc(1, 0);
    gc(3, 0);
    gc(4, (uint8_t)read_plane);
    gc(5, 0);
    gc(8, 0xFF);
}

} // namespace svga_card_test
