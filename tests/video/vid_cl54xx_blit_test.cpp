// GD54xx BitBLT engine: copies forward and backward, raster operations, left skip, patterns,
// colour expansion, both kinds of transparency, system-memory sources fed by CPU writes, and
// the memory-mapped register page.
#include "video/vid_cl54xx_blit.h"

#include <cstring>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

#include "core/device.h"
#include "core/io.h"
#include "core/mca.h"
#include "core/mem.h"
#include "core/pci.h"
#include "cpu/cpu.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/video.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Block = std::pair<uint32_t, Bytes>; // video memory address and its bytes

// Selects the index at 3C4h, then writes the data at 3C5h. The index stays selected afterwards, so
// code that reads a register back must select it again.
void seq(int reg, uint8_t v)
{
    outb(0x3C4, (uint8_t)reg);
    outb(0x3C5, v);
}
void gc(int reg, uint8_t v)
{
    outb(0x3CE, (uint8_t)reg);
    outb(0x3CF, v);
}

// Holds one blit as register values. Width and height are one less than the real count: width = 3,
// height = 1 means 4 bytes on each of 2 lines. Width counts bytes even at 16 bits per pixel, so
// width = 7 is then 4 pixels. With the default pitches the second line lies 10h after the first.
struct Blt {
    // Mode bits as the cases use them: 01h backward, 04h source from CPU writes, 08h transparency,
    // 10h 16-bit, 20h 24-bit and 30h 32-bit pixels, 40h pattern, 80h colour expansion. The default
    // operation 0Dh copies the source.
    uint8_t mode = 0, rop = 0x0D;
    uint16_t width = 0, height = 0, dst_pitch = 16, src_pitch = 16;
    uint32_t dst = 0, src = 0;
    uint8_t mask = 0;
    // Colours go into memory low byte first, as many bytes as a pixel has: fg = 0x11223344 at 32
    // bits per pixel appears as 44 33 22 11.
    uint32_t fg = 0, bg = 0;
    uint16_t trans_col = 0, trans_mask = 0;
};

// Tests share one path: add() opens a card, put() seeds its memory, program() loads the engine, a
// write of 02h to GR31 starts it, and check() compares memory. The engine is driven through ports
// and CPU addresses as a driver would do it, while seeding and checking go straight to the card's
// memory.
class Cl54xxBlit : public tavo_test::MachineTest {
protected:
    // Null until the first add(), which uses it to tell whether a card is open. The device system
    // owns the card; svga points inside it, so both go stale together when it closes.
    gd5429_t *gd = nullptr;
    svga_t *svga = nullptr;

    // The bus flags are cleared before any card is added, so each card comes up without PCI, Micro
    // Channel or local bus. No card is opened here because each test chooses its own chip.
    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        PCI = 0;
        MCA = 0;
        has_vlb = 0;
        device_init();
        video_test::start_capture();
    }
    void TearDown() override
    {
        device_close_all();
        video_test::stop_capture();
    }
    // May be called repeatedly in one test: the previous card is closed first, so a case table can
    // change chips. ASSERT_NE returns from the function it stands in, which is why this helper
    // returns void.
    void add(const device_t &d)
    {
        if (gd)
            device_close_all();
        gd = static_cast<gd5429_t *>(device_add(&d));
        ASSERT_NE(gd, nullptr);
        svga = &gd->svga;
        // Bit 0 puts the CRTC at the colour addresses and bit 1 lets the CPU reach display memory.
        outb(0x3C2, 0x63);
        // This value unlocks the extended registers, so it comes before SR7 and everything
        // program() writes.
        seq(6, 0x12);
        // Packed 256-colour layout, so CPU bytes in the window are video memory bytes.
        seq(2, 0x0F);
        // Chain 4 makes consecutive CPU addresses select consecutive planes. Together with all
        // planes enabled in SR2 and a full bit mask in GR8, a CPU byte arrives unchanged.
        seq(4, 0x0E);
        seq(7, 0x01);
        gc(5, 0x40);
        gc(8, 0xFF);
    }
    // Programs the engine through the graphics registers, without starting it.
    void program(const Blt &b)
    {
        // Each colour is spread over four registers: the low byte in GR0 or GR1, the upper ones in
        // GR10 to GR15, with even indexes for the background and odd ones for the foreground.
        gc(0x00, (uint8_t)b.bg);
        gc(0x10, (uint8_t)(b.bg >> 8));
        gc(0x12, (uint8_t)(b.bg >> 16));
        gc(0x14, (uint8_t)(b.bg >> 24));
        gc(0x01, (uint8_t)b.fg);
        gc(0x11, (uint8_t)(b.fg >> 8));
        gc(0x13, (uint8_t)(b.fg >> 16));
        gc(0x15, (uint8_t)(b.fg >> 24));
        // Pairs of index and value, low byte first; dst = 0x1200 gives GR28 = 00h, GR29 = 12h,
        // GR2A = 00h. Every field of Blt is written each time, so nothing is left over from an
        // earlier blit. GR31 is absent because writing it starts the engine.
        const uint8_t regs[][2] = {
            {0x20, (uint8_t)b.width},     {0x21, (uint8_t)(b.width >> 8)},     {0x22, (uint8_t)b.height},
            {0x23, (uint8_t)(b.height >> 8)}, {0x24, (uint8_t)b.dst_pitch},    {0x25, (uint8_t)(b.dst_pitch >> 8)},
            {0x26, (uint8_t)b.src_pitch}, {0x27, (uint8_t)(b.src_pitch >> 8)}, {0x28, (uint8_t)b.dst},
            {0x29, (uint8_t)(b.dst >> 8)}, {0x2A, (uint8_t)(b.dst >> 16)},     {0x2C, (uint8_t)b.src},
            {0x2D, (uint8_t)(b.src >> 8)}, {0x2E, (uint8_t)(b.src >> 16)},     {0x2F, b.mask},
            {0x30, b.mode},               {0x32, b.rop},                       {0x34, (uint8_t)b.trans_col},
            {0x35, (uint8_t)(b.trans_col >> 8)}, {0x36, (uint8_t)b.trans_mask}, {0x37, (uint8_t)(b.trans_mask >> 8)},
        };
        for (const auto &r : regs)
            gc(r[0], r[1]);
    }
    // Copies without a bounds check, so each block must fit in the card's memory. It must follow
    // add(), since a new card brings new memory.
    void put(const std::vector<Block> &blocks)
    {
        for (const auto &b : blocks)
            memcpy(&svga->vram[b.first], b.second.data(), b.second.size());
    }
    // Uses EXPECT so that one run reports every wrong byte. Many expected blocks extend one byte
    // past the blit, which catches an engine that writes too far.
    void check(const std::vector<Block> &blocks)
    {
        for (const auto &b : blocks)
            for (size_t i = 0; i < b.second.size(); i++)
                EXPECT_EQ(svga->vram[b.first + i], b.second[i]) << std::hex << "at " << b.first + i;
    }
};

// Fills with a marker that none of the blits produce, so a skipped byte can be told from one
// written as 0.
const Bytes ee(size_t n) { return Bytes(n, 0xEE); }

// ---------------------------------------------------------------------------------------------
// Blits from video memory

TEST_F(Cl54xxBlit, VideoMemorySources)
{
    // Every case gets a fresh card. An expected 0 that prepare never set therefore relies on new
    // video memory starting as zeros.
    struct Case {
        const char *name;
        const device_t *dev;
        // For a backward blit, dst and src name the last byte. Copying 8 bytes from 107h down to
        // 10Bh down reads 104h to 107h before they are overwritten. With left skip, mask = 3 at 16
        // bits passes over 3 x 2 = 6 bytes in source and destination alike, so the first byte
        // written is 7.
        Blt blt;
        std::vector<Block> prepare, expect;
    } cases[] = {
        {"copy forward, two lines", &gd5429_device,
         {.width = 3, .height = 1, .dst_pitch = 16, .src_pitch = 8, .dst = 0x200, .src = 0x100},
         {{0x100, {1, 2, 3, 4, 5, 6, 7, 8}}, {0x108, {9, 10, 11, 12}}},
         {{0x200, {1, 2, 3, 4, 0}}, {0x210, {9, 10, 11, 12, 0}}}},
        {"copy backward into an overlapping range", &gd5429_device,
         {.mode = 0x01, .width = 7, .dst = 0x10B, .src = 0x107},
         {{0x100, {1, 2, 3, 4, 5, 6, 7, 8}}},
         {{0x100, {1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 0}}}},
        {"copy backward, pitches count down", &gd5429_device,
         {.mode = 0x01, .width = 1, .height = 1, .dst = 0x411, .src = 0x311},
         {{0x300, {1, 2}}, {0x310, {3, 4}}},
         {{0x400, {1, 2}}, {0x410, {3, 4}}}},
        {"width and height 0 write one byte", &gd5429_device,
         {.dst = 0x500, .src = 0x600},
         {{0x500, {0xAA, 0xAA}}, {0x600, {0x11, 0x22}}},
         {{0x500, {0x11, 0xAA}}}},
        {"left skip of three 16-bit pixels", &gd5429_device,
         {.mode = 0x10, .width = 9, .height = 1, .dst = 0x800, .src = 0x700, .mask = 3},
         {{0x700, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, {0x710, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
          {0x800, ee(10)}, {0x810, ee(10)}},
         {{0x800, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 7, 8, 9, 10}},
          {0x810, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 7, 8, 9, 10}}}},
        {"8 x 8 pattern", &gd5429_device,
         {.mode = 0x40, .width = 9, .height = 2, .dst = 0x1000, .src = 0x900},
         {{0x900, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}},
          {0x908, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}},
          {0x910, {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27}}},
         {{0x1000, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01}},
          {0x1010, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x10, 0x11}},
          {0x1020, {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x20, 0x21}}}},
        {"colour expansion", &gd5429_device,
         {.mode = 0x80, .width = 15, .dst = 0x1100, .src = 0xB00, .fg = 0x11, .bg = 0x22},
         {{0xB00, {0xA5, 0x0F}}},
         {{0x1100, {0x11, 0x22, 0x11, 0x22, 0x22, 0x11, 0x22, 0x11, 0x22, 0x22, 0x22, 0x22, 0x11, 0x11, 0x11, 0x11}}}},
        {"colour expansion: every line starts on a new source byte", &gd5429_device,
         {.mode = 0x80, .width = 3, .height = 1, .dst = 0x1200, .src = 0xD00, .fg = 0x11, .bg = 0x22},
         {{0xD00, {0xA0, 0x50}}},
         {{0x1200, {0x11, 0x22, 0x11, 0x22}}, {0x1210, {0x22, 0x11, 0x22, 0x11}}}},
        {"colour expansion with transparency leaves the background", &gd5429_device,
         {.mode = 0x88, .width = 7, .dst = 0x1300, .src = 0xB00, .fg = 0x11, .bg = 0x22},
         {{0xB00, {0xA5}}, {0x1300, ee(8)}},
         {{0x1300, {0x11, 0xEE, 0x11, 0xEE, 0xEE, 0x11, 0xEE, 0x11}}}},
        {"colour expansion at 16 bits per pixel", &gd5429_device,
         {.mode = 0x90, .width = 7, .dst = 0x1400, .src = 0xC00, .fg = 0xAABB, .bg = 0x1122},
         {{0xC00, {0xC0}}},
         {{0x1400, {0xBB, 0xAA, 0xBB, 0xAA, 0x22, 0x11, 0x22, 0x11, 0x00}}}},
        {"pattern colour expansion starts at the source's pattern line", &gd5429_device,
         {.mode = 0xC0, .width = 7, .height = 1, .dst = 0x1500, .src = 0xA02, .fg = 0x11, .bg = 0x22},
         {{0xA00, {0x00, 0x00, 0xF0, 0x0F}}},
         {{0x1500, {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22}},
          {0x1510, {0x22, 0x22, 0x22, 0x22, 0x11, 0x11, 0x11, 0x11}}}},
        {"colour-key transparency of the GD5428", &gd5428_device,
         {.mode = 0x08, .width = 3, .dst = 0x1600, .src = 0xE00, .trans_col = 0x33, .trans_mask = 0xFF},
         {{0xE00, {0x33, 0x44, 0x33, 0x55}}, {0x1600, ee(4)}},
         {{0x1600, {0xEE, 0x44, 0xEE, 0x55}}}},
        {"32-bit colour expansion of the GD5434", &gd5434_device,
         {.mode = 0xB0, .width = 7, .dst = 0x1700, .src = 0xF00, .fg = 0x11223344, .bg = 0x55667788},
         {{0xF00, {0x80}}},
         {{0x1700, {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}}}},
        {"24-bit colour expansion gives 0", &gd5434_device,
         {.mode = 0xA0, .width = 5, .dst = 0x1800, .src = 0xF00, .fg = 0xFFFFFF},
         {{0xF00, {0xFF}}, {0x1800, ee(7)}},
         {{0x1800, {0, 0, 0, 0, 0, 0, 0xEE}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        add(*c.dev);
        put(c.prepare);
        program(c.blt);
        // Bit 1 of GR31 starts the blit, which finishes inside this port write; memory can be
        // checked right after it.
        gc(0x31, 0x02);
        check(c.expect);
        // FFFFh marks an idle engine. The system-memory tests use the same field to see that a
        // blit is still waiting for data.
        EXPECT_EQ(gd->blt.height_internal, 0xFFFF);
    }
}

TEST_F(Cl54xxBlit, RasterOperations)
{
    add(gd5429_device);
    // C5h is 11000101 and 5Ch is 01011100, so all four pairs of source and destination bits occur.
    // Any two different bitwise operations thus give different results, for example 44h for AND,
    // 99h for XOR and DDh for OR.
    const uint8_t s = 0xC5, d = 0x5C;
    struct {
        // The casts are needed where ~ promotes to int and gives a negative value, which brace
        // initialisation refuses for a uint8_t.
        uint8_t rop, result;
    } cases[] = {
        {0x00, 0x00},
        {0x05, s & d},
        {0x09, (uint8_t)(s & ~d)},
        {0x0B, (uint8_t)~d},
        {0x0D, s},
        {0x0E, 0xFF},
        {0x50, (uint8_t)(d & ~s)},
        {0x59, s ^ d},
        {0x6D, s | d},
        {0x90, (uint8_t)~(s | d)},
        {0x95, (uint8_t)~(s ^ d)},
        {0xAD, (uint8_t)(s | ~d)},
        {0xD0, (uint8_t)~s},
        {0xD6, (uint8_t)(~s | d)},
        {0xDA, (uint8_t)~(s & d)},
        {0x33, d}, // not an operation of the engine: the destination stays
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "ROP " << std::hex << (int)c.rop);
        // One card serves all operations, so both bytes are restored before each blit; the
        // destination still holds the previous result.
        svga->vram[0x100] = s;
        svga->vram[0x5000] = d;
        // Cleared so that a mark can only come from this blit. Pages are 4 KB, which puts address
        // 5000h in page 5.
        memset(svga->changed_pages, 0, SVGA_CHANGED_PAGES);
        program({.rop = c.rop, .dst = 0x5000, .src = 0x100});
        gc(0x31, 0x02);
        EXPECT_EQ(svga->vram[0x5000], c.result);
        EXPECT_NE(svga->changed_pages[5], 0); // the destination page is marked in every case
    }
}

// ---------------------------------------------------------------------------------------------
// System-memory sources

TEST_F(Cl54xxBlit, SystemMemorySources)
{
    enum Kind { L, W, B }; // dword, word or byte write into the window
    struct Write {
        Kind kind;
        uint32_t value;
    };
    // Plain data drops what is left of a dword at the end of a line. With 6 bytes per line, the
    // second dword supplies 5 and 6, its 7 and 8 are lost, and the next line begins with 9.
    struct Case {
        const char *name;
        const device_t *dev;
        Blt blt;
        std::vector<Block> prepare;
        // Words join low half first: 00FFh then FF00h form FF0000FFh, so the bytes used are FF 00
        // 00 FF. Packed expansion lines share dwords instead: 14 lines of one byte take three
        // dwords and two single bytes, and the last byte, 80h, colours the line at 6000h + 13 x 8
        // = 6068h.
        std::vector<Write> writes;
        std::vector<Block> expect;
    } cases[] = {
        {"plain bytes: every line starts with a new write", &gd5429_device,
         {.mode = 0x04, .width = 5, .height = 1, .dst = 0x1000},
         {{0x1000, ee(8)}, {0x1010, ee(8)}},
         {{L, 0x04030201}, {L, 0x08070605}, {L, 0x0C0B0A09}, {L, 0x100F0E0D}},
         {{0x1000, {1, 2, 3, 4, 5, 6, 0xEE}}, {0x1010, {9, 10, 11, 12, 13, 14, 0xEE}}}},
        {"colour expansion of 8 x 1 uses one byte, bit 7 leftmost", &gd5429_device,
         {.mode = 0x84, .width = 7, .dst = 0x2000, .fg = 0x11, .bg = 0x22},
         {{0x2000, ee(16)}},
         {{L, 0xFFFF00A5}},
         {{0x2000, {0x11, 0x22, 0x11, 0x22, 0x22, 0x11, 0x22, 0x11, 0xEE}}}},
        {"colour expansion with transparency", &gd5429_device,
         {.mode = 0x8C, .width = 7, .dst = 0x2000, .fg = 0x11, .bg = 0x22},
         {{0x2000, ee(8)}},
         {{L, 0x000000A5}},
         {{0x2000, {0x11, 0xEE, 0x11, 0xEE, 0xEE, 0x11, 0xEE, 0x11}}}},
        {"two words make one dword", &gd5429_device,
         {.mode = 0x84, .width = 31, .dst = 0x3000, .fg = 0x11, .bg = 0x22},
         {},
         {{W, 0x00FF}, {W, 0xFF00}},
         {{0x3000, Bytes(8, 0x11)}, {0x3008, Bytes(16, 0x22)}, {0x3018, Bytes(8, 0x11)}}},
        {"a packed bitmap of 14 bytes: three dwords, then two bytes", &gd5429_device,
         {.mode = 0x84, .width = 7, .height = 13, .dst_pitch = 8, .dst = 0x6000, .fg = 0x11, .bg = 0x22},
         {},
         {{L, 0x000000FF}, {L, 0x00000000}, {L, 0x00000000}, {B, 0x00}, {B, 0x80}},
         {{0x6000, Bytes(8, 0x11)}, {0x6008, Bytes(96, 0x22)}, {0x6068, {0x11, 0x22, 0x22, 0x22}}}},
        {"24-bit colour expansion consumes nothing and ends in the first write", &gd5434_device,
         {.mode = 0xA4, .width = 5, .height = 1, .dst = 0x4000, .fg = 0xFFFFFF},
         {{0x4000, ee(8)}, {0x4010, ee(8)}},
         {{L, 0xFFFFFFFF}},
         {{0x4000, {0, 0, 0, 0, 0, 0, 0xEE}}, {0x4010, {0, 0, 0, 0, 0, 0, 0xEE}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        add(*c.dev);
        put(c.prepare);
        program(c.blt);
        gc(0x31, 0x02);
        // Starting only arms the engine; it now waits for the CPU to supply the source.
        EXPECT_NE(gd->blt.height_internal, 0xFFFF);
        EXPECT_EQ(mem_readb_phys(0xA0000), 0xFF); // no reads while the engine takes the window
        for (const auto &w : c.writes) {
            if (w.kind == L)
                mem_writel_phys(0xA0000, w.value);
            else if (w.kind == W)
                mem_writew_phys(0xA0000, (uint16_t)w.value);
            else
                mem_writeb_phys(0xA0000, (uint8_t)w.value);
        }
        check(c.expect);
        EXPECT_EQ(gd->blt.height_internal, 0xFFFF);
        // The window is video memory again.
        mem_writeb_phys(0xA0004, 0x5A);
        // Window offsets count from the first bank, so the bank is added to find the byte in
        // memory.
        EXPECT_EQ(svga->vram[gd->bank[0] + 4], 0x5A);
        EXPECT_EQ(mem_readb_phys(0xA0004), 0x5A);
    }
}

TEST_F(Cl54xxBlit, ByteWritesDuringASystemMemoryBlitAreDropped)
{
    add(gd5429_device);
    program({.mode = 0x04, .width = 3, .dst = 0x1000});
    gc(0x31, 0x02);
    // The byte must reach neither display memory nor the blit. The dword after it then fills all
    // four bytes, with 44h at 1003h, which shows that the byte did not shift the data.
    mem_writeb_phys(0xA0000, 0x77);
    EXPECT_EQ(svga->vram[0], 0x00);
    EXPECT_EQ(svga->vram[0x1000], 0x00);
    mem_writel_phys(0xA0000, 0x44332211);
    EXPECT_EQ(svga->vram[0x1003], 0x44);
}

TEST_F(Cl54xxBlit, StaleHalfWordDoesNotPairWithTheNextBlit)
{
    add(gd5429_device);
    program({.mode = 0x04, .width = 3, .dst = 0x1000});
    gc(0x31, 0x02);
    mem_writew_phys(0xA0000, 0xBBAA); // a lone word, then the driver starts over
    program({.mode = 0x04, .width = 3, .dst = 0x2000});
    // Starting again discards the waiting word. Otherwise BBAAh could be joined with part of the
    // new data and spoil the bytes at 2000h.
    gc(0x31, 0x02);
    mem_writel_phys(0xA0000, 0x44332211);
    check({{0x2000, {0x11, 0x22, 0x33, 0x44}}});
}

// Drivers wait on GR31 (bits 0 and 3) before the next blit: a system-memory blit shows busy
// until its data is in, and the reset bit (through GR31 or the register page) ends it early.
TEST_F(Cl54xxBlit, StatusShowsASystemMemoryBlitUntilItsDataIsIn)
{
    enum End { data, reset_gr31, reset_page };
    const struct {
        const char *name;
        End end;
    } cases[] = {{"all data written", data}, {"GR31 reset", reset_gr31}, {"register page reset", reset_page}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        add(gd5429_device);
        // SR17 bit 2 opens the register page at B8000h, where offset 40h stands for GR31. It is
        // set for each case because add() opens a new card.
        seq(0x17, 0x04);
        // Selects the index on every call, because program() and gc() leave other registers
        // selected.
        auto gr31 = [] {
            outb(0x3CE, 0x31);
            return inb(0x3CF);
        };
        program({.mode = 0x04, .width = 3, .height = 1, .dst = 0x1000});
        EXPECT_EQ(gr31() & 0x0B, 0x00);
        gc(0x31, 0x02);
        EXPECT_EQ(gr31() & 0x0B, 0x0B);
        EXPECT_EQ(mem_readb_phys(0xB8040) & 0x0B, 0x0B);
        mem_writel_phys(0xA0000, 0x44332211); // the first of two lines
        EXPECT_EQ(gr31() & 0x0B, 0x0B);
        switch (c.end) {
        case data: mem_writel_phys(0xA0000, 0x88776655); break;
        case reset_gr31: gc(0x31, 0x04); break;
        case reset_page: mem_writeb_phys(0xB8040, 0x04); break;
        }
        EXPECT_EQ(gr31() & 0x0B, 0x00);
        EXPECT_EQ(mem_readb_phys(0xB8040), 0x00);
        EXPECT_EQ(gd->blt.height_internal, 0xFFFF);
        check({{0x1000, {0x11, 0x22, 0x33, 0x44}}});
        // The window is video memory again.
        mem_writeb_phys(0xA0004, 0x5A);
        EXPECT_EQ(svga->vram[gd->bank[0] + 4], 0x5A);
        EXPECT_EQ(mem_readb_phys(0xA0004), 0x5A);
    }
}

// A blit from video memory ends inside the write that starts it: GR31 never shows it busy.
TEST_F(Cl54xxBlit, VideoMemoryBlitIsNeverBusy)
{
    add(gd5434_device);
    program({.mode = 0x00, .width = 7, .height = 3, .dst = 0x2000, .src = 0x1000});
    gc(0x31, 0x02);
    outb(0x3CE, 0x31);
    EXPECT_EQ(inb(0x3CF) & 0x0B, 0x00);
}

// ---------------------------------------------------------------------------------------------
// Register page

TEST_F(Cl54xxBlit, RegisterPage)
{
    add(gd5429_device);
    seq(0x17, 0x04);
    // Stops the test here if the page is closed, since all the accesses below depend on it.
    ASSERT_TRUE(gd->mmio_mapping.enable);
    // 81h is 10000001: foreground at both ends and six background pixels between them.
    svga->vram[0x100] = 0x81;
    mem_writel_phys(0xB8004, 0x00000033);   // foreground
    mem_writel_phys(0xB8000, 0x00000044);   // background
    mem_writew_phys(0xB8008, 0x0007);       // width 8 bytes
    mem_writew_phys(0xB800A, 0x0001);       // two lines
    mem_writew_phys(0xB800C, 0x0020);       // destination pitch
    mem_writel_phys(0xB8010, 0x00006000);   // destination
    mem_writel_phys(0xB8014, 0x00000100);   // source
    mem_writeb_phys(0xB8018, 0x80);         // colour expansion
    mem_writeb_phys(0xB801A, 0x0D);
    // Page writes must land in the same engine state that the graphics registers fill, before
    // anything is started.
    EXPECT_EQ(gd->blt.width, 7);
    EXPECT_EQ(gd->blt.dst_pitch, 0x20);
    mem_writeb_phys(0xB8040, 0x02);
    EXPECT_EQ(mem_readb_phys(0xB8040), 0x00); // a blit from video memory is over at once
    // Registers other than the status read as FFh through the page, so the dword at offset 40h
    // combines status 00h with three bytes of FFh.
    EXPECT_EQ(mem_readb_phys(0xB8000), 0xFF);
    EXPECT_EQ(mem_readl_phys(0xB8040), 0xFFFFFF00u);
    // Line 1 takes the next source byte (00h): all background.
    check({{0x6000, {0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x33}}, {0x6020, Bytes(8, 0x44)}});

    // Outside the page only the CPU window at B8000h answers.
    EXPECT_EQ(mem_readb_phys(0xB8200), 0xFF);
    mem_writeb_phys(0xB8200, 0x12);
    EXPECT_EQ(svga->vram[0x200], 0x00);
    // Moves the CPU window to B8000h while the page stays open; the same address now reaches
    // display memory because it lies beyond the page.
    gc(6, 0x0C);
    mem_writeb_phys(0xB8200, 0x12);
    EXPECT_EQ(svga->vram[gd->bank[0] + 0x200], 0x12);
    EXPECT_EQ(mem_readb_phys(0xB8200), 0x12);

    seq(0x17, 0x00);
    EXPECT_FALSE(gd->mmio_mapping.enable);
}

TEST_F(Cl54xxBlit, NoRegisterPageBeforeTheGd5429)
{
    add(gd5428_device);
    seq(0x17, 0x04);
    EXPECT_FALSE(gd->mmio_mapping.enable);
    // Offset 08h would be the width on a GD5429. Here the width has to keep its initial 0.
    mem_writeb_phys(0xB8008, 0x05);
    EXPECT_EQ(gd->blt.width, 0);
}

} // namespace
