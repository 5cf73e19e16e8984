// S3 Vision864 / Trio drawing engine fed through its ports and the accelerator window: fills,
// mixes, write mask, scissors, copies in both directions, colour compare, pattern fills,
// CPU-fed colour and mask data, lines, 16- and 32-bit pixels, polygon fills, register reads
// and engine status, checked against video memory.
#include "video/s3_card.h"

using namespace s3_test;

namespace {

// Bits ORed into one command word. The top three bits choose the operation. With CMD_RADIAL set,
// bits 5-7 stop being the separate direction flags and form one direction number, so the plus and
// major-axis names don't apply to such lines.
enum : uint16_t {
    CMD_LINE = 0x2000,
    CMD_RECT = 0x4000,
    CMD_POLY = 0x6000,
    CMD_BLIT = 0xC000,
    CMD_PATTERN = 0xE000,
    CMD_RADIAL = 0x0008,
    CMD_PLUS_X = 0x0020,
    CMD_YMAJOR = 0x0040,
    CMD_PLUS_Y = 0x0080,
    CMD_CPU = 0x0100,
    CMD_BUS16 = 0x0200,
    CMD_BUS32 = 0x0400,
    CMD_BUS_CODE3 = 0x0600,
    CMD_SWAP = 0x1000,
};

// Fixture that drives the engine through its ports but checks results by reading video memory and
// card fields directly. Those direct reads bypass the command queue, so a test calls idle()
// between the last cmd() or data write and the first check.
class S3Engine : public S3Test {
protected:
    // 8-bit pixels, 640 per row, scissors open, all planes writable.
    void engine(const device_t &dev = s3_9fx_device, uint8_t cr50 = 0x40)
    {
        // The order matters: the card must exist before anything touches it, and CR50 must set the
        // pixel size before colour() runs, because colour() looks at bpp_mode to decide between
        // one write and two.
        add(dev);
        packed();
        crtc(0x50, cr50);
        mf(S3_SCISSORS_T, 0);
        mf(S3_SCISSORS_L, 0);
        mf(S3_SCISSORS_B, 0xFFF);
        mf(S3_SCISSORS_R, 0xFFF);
        colour(0xAAE8, 0xFFFFFFFF);
        mf(S3_PIX_CNTL, 0);
        mf(S3_MULT_MISC, 0);
    }
    static void reg(uint16_t port, uint16_t v) { outw(port, v); }
    // One port serves many registers: the top four bits pick the register and the low twelve carry
    // the value, so index 3 with 0x045 goes out as 0x3045. The mask keeps a wide value from
    // spilling into the index.
    static void mf(int index, uint16_t v) { outw(0xBEE8, (uint16_t)((index << 12) | (v & 0xFFF))); }
    // A colour register: low half, then (32-bit mode) the high half.
    void colour(uint16_t port, uint32_t v) const
    {
        outw(port, (uint16_t)v);
        // In the other modes the upper half of v is dropped. In 32-bit mode both halves must go
        // out, low first, or the next colour write would land in the wrong half.
        if (card->bpp_mode == 3)
            outw(port, (uint16_t)(v >> 16));
    }
    static void at(int x, int y)
    {
        reg(0x86E8, (uint16_t)(x & 0x1FFF));
        reg(0x82E8, (uint16_t)(y & 0x1FFF));
    }
    // These two ports double as the line step registers: the Lines test writes its axial step to
    // 0x8AE8 and its diagonal step to 0x8EE8. A destination set here is therefore lost once line
    // parameters are loaded, and the other way round.
    static void dest(int x, int y)
    {
        reg(0x8EE8, (uint16_t)(x & 0x3FFF));
        reg(0x8AE8, (uint16_t)(y & 0x3FFF));
    }
    // The registers hold counts less one, so size(1, 1) writes two zeros and draws one pixel. A
    // width of 0 would wrap to 0xFFFF.
    static void size(int w, int h)
    {
        reg(0x96E8, (uint16_t)(w - 1));
        mf(S3_MIN_AXIS_PCNT, (uint16_t)(h - 1));
    }
    // Writing the command starts the operation, so position, size, colours and mixes must be set
    // first. With CMD_CPU the engine then waits for pixel data, which must follow the command.
    static void cmd(uint16_t c) { reg(0x9AE8, c); }
    // Waits for queued work to drain. It also returns while a CPU-fed command is still short of
    // data, which the half-pixel test relies on.
    void idle() const { s3_wait_fifo_idle(card); }

    // Counts one byte per pixel, so px, set_px and block fit only 8-bit modes; px16 and px32 scale
    // the pixel number by 2 and 4 instead.
    uint8_t px(int x, int y) const { return vram8((uint32_t)(y * card->width + x)); }
    void set_px(int x, int y, uint8_t v) const { set_vram8((uint32_t)(y * card->width + x), v); }
    uint16_t px16(int x, int y) const
    {
        const uint32_t a = chain4((uint32_t)(y * card->width + x) * 2) & card->vram_mask;
        return (uint16_t)(svga->vram[a] | (svga->vram[a + 1] << 8));
    }
    uint32_t px32(int x, int y) const
    {
        const uint32_t a = chain4((uint32_t)(y * card->width + x) * 4) & card->vram_mask;
        uint32_t v;
        // memcpy reads the four bytes without an alignment or aliasing problem, as a pointer cast
        // might have.
        memcpy(&v, svga->vram + a, 4);
        return v;
    }
    // Rows y0 .. y0 + h - 1, columns x0 .. x0 + w - 1, as a string of hex bytes.
    std::string block(int x0, int y0, int w, int h) const
    {
        std::string s;
        char b[4];
        for (int y = y0; y < y0 + h; y++) {
            for (int x = x0; x < x0 + w; x++) {
                snprintf(b, sizeof(b), "%02X", px(x, y));
                s += b;
            }
            s += '|';
        }
        return s;
    }
};

// ---------------------------------------------------------------------------------------------
// Fills

TEST_F(S3Engine, RectangleFillsInEachDirection)
{
    // x, y is the corner where drawing starts, and a missing plus flag means walking towards lower
    // coordinates. Starting at (13, 6) with size 4 by 2 and no flags covers columns 10-13 and rows
    // 5-6.
    struct Case {
        const char *name;
        int x, y, w, h;
        uint16_t dir;
        int left, top;   // the filled rectangle
        int end_y;       // CUR_Y afterwards
    } cases[] = {
        {"+x +y", 10, 5, 4, 2, CMD_PLUS_X | CMD_PLUS_Y, 10, 5, 7},
        {"-x -y", 13, 6, 4, 2, 0, 10, 5, 4},
        {"-x +y", 13, 5, 4, 2, CMD_PLUS_Y, 10, 5, 7},
        {"one pixel", 20, 9, 1, 1, CMD_PLUS_X | CMD_PLUS_Y, 20, 9, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        engine();
        reg(0xBAE8, 0x27); // foreground colour, source copy
        colour(0xA6E8, 0x5A);
        at(c.x, c.y);
        size(c.w, c.h);
        cmd(CMD_RECT | c.dir);
        idle();
        // The scan takes in a one-pixel border around the rectangle, so a fill that runs one
        // column or row too far is caught. The border is expected to be 0, which relies on video
        // memory being blank after engine().
        for (int y = c.top - 1; y <= c.top + c.h; y++)
            for (int x = c.left - 1; x <= c.left + c.w; x++) {
                const bool inside = x >= c.left && x < c.left + c.w && y >= c.top && y < c.top + c.h;
                ASSERT_EQ(px(x, y), inside ? 0x5A : 0x00) << x << "," << y;
            }
        // A fill leaves CUR_X at its starting column but moves CUR_Y one row past the last: 5 + 2
        // = 7 going down, 6 - 2 = 4 going up.
        EXPECT_EQ(card->accel.CUR_X, c.x);
        EXPECT_EQ(card->accel.CUR_Y, c.end_y);
    }
}

// The CPU reads and writes the window while the worker fills the same bytes (what it reads is
// the guest's race); the last fill, once drained, covers the rectangle.
TEST_F(S3Engine, CpuUsesTheWindowWhileTheEngineFills)
{
    engine();
    reg(0xBAE8, 0x27); // foreground colour, source copy
    // There is no idle() between rounds, so fills are still queued or running while the CPU
    // touches memory. Each fill is 640 * 100 = 64000 bytes, and the 64 KB loop spans all of it.
    for (uint8_t c = 1; c <= 8; c++) {
        colour(0xA6E8, c);
        at(0, 0);
        size(640, 100);
        cmd(CMD_RECT | CMD_PLUS_X | CMD_PLUS_Y);
        for (uint32_t off = 0; off < 0x10000; off += 256) {
            (void)mem_readl_phys(0xA0000 + off);
            mem_writeb_phys(0xA0000 + off + 3, 0x77);
        }
    }
    // No CPU write follows this fill, so its result is certain. The checks at x 3 on rows 0 and 50
    // hit window offsets 3 and 32003, both of which the loop above had set to 0x77.
    colour(0xA6E8, 0x33);
    at(0, 0);
    size(640, 100);
    cmd(CMD_RECT | CMD_PLUS_X | CMD_PLUS_Y);
    idle();
    for (int y : {0, 50, 99})
        for (int x : {0, 3, 320, 639})
            EXPECT_EQ(px(x, y), 0x33) << x << "," << y;
}

TEST_F(S3Engine, SixteenMixFunctions)
{
    // Together 0xCC and 0xAA contain all four pairings of a source bit with a destination bit.
    // Each of the sixteen functions thus gives a different byte, for instance 0x66 for function 5
    // (xor), and a mixed-up function number can't pass.
    const uint8_t d = 0xCC, s = 0xAA;
    const uint8_t want[16] = {(uint8_t)~d, 0x00, 0xFF, d, (uint8_t)~s, (uint8_t)(s ^ d), (uint8_t)~(s ^ d), s,
                              (uint8_t)~(s & d), (uint8_t)(d | ~s), (uint8_t)(~d | s), (uint8_t)(s | d),
                              (uint8_t)(s & d), (uint8_t)(~d & s), (uint8_t)(d & ~s), (uint8_t)~(s | d)};
    engine();
    colour(0xA6E8, s);
    for (int fn = 0; fn < 16; fn++) {
        // This writes memory at once while earlier fills may still be queued. It does no harm
        // because each function has its own column.
        set_px(fn, 0, d);
        // The low four bits are the mix function and the bits above choose the source: 0x20 is the
        // foreground colour, 0x40 CPU data and 0x60 screen pixels. So 0x27, 0x47 and 0x67 are all
        // plain copies, from different sources.
        reg(0xBAE8, (uint16_t)(0x20 | fn));
        at(fn, 0);
        size(1, 1);
        cmd(CMD_RECT | CMD_PLUS_X | CMD_PLUS_Y);
    }
    idle();
    for (int fn = 0; fn < 16; fn++)
        EXPECT_EQ(px(fn, 0), want[fn]) << "mix " << fn;
}

TEST_F(S3Engine, WriteMaskAndScissors)
{
    engine();
    for (int x = 0; x < 8; x++)
        set_px(x, 0, 0xC3);
    // Only bits set in the write mask may change: 0xC3 keeps its high nibble C and takes the low
    // nibble A of 0x5A, giving 0xCA.
    colour(0xAAE8, 0x0F);
    colour(0xA6E8, 0x5A);
    reg(0xBAE8, 0x27);
    at(0, 0);
    size(8, 1);
    cmd(CMD_RECT | CMD_PLUS_X | CMD_PLUS_Y);
    idle();
    EXPECT_EQ(px(0, 0), 0xCA); // high nibble kept

    // The full mask has to come back first, or the next fill would write only low nibbles. Both
    // scissor limits are inclusive: 3 to 5 leaves three columns and 2 to 3 leaves two rows of the
    // 8 by 4 fill.
    colour(0xAAE8, 0xFF);
    mf(S3_SCISSORS_L, 3);
    mf(S3_SCISSORS_R, 5);
    mf(S3_SCISSORS_T, 2);
    mf(S3_SCISSORS_B, 3);
    at(0, 1);
    size(8, 4);
    cmd(CMD_RECT | CMD_PLUS_X | CMD_PLUS_Y);
    idle();
    EXPECT_EQ(block(0, 1, 8, 4), "0000000000000000|0000005A5A5A0000|0000005A5A5A0000|0000000000000000|");
    EXPECT_EQ(card->accel.CUR_Y, 5); // clipped pixels still advance the position
}

// ---------------------------------------------------------------------------------------------
// Copies

TEST_F(S3Engine, ScreenToScreenCopies)
{
    // In the overlapping cases the direction decides whether the copy is right. Moving the block
    // two columns right must start at the right edge (7 to 9), and moving it two rows down must
    // start at the bottom row (3 to 5). Otherwise source pixels would be overwritten before they
    // are read.
    struct Case {
        const char *name;
        uint8_t mix;
        uint16_t dir;
        int sx, sy, dx, dy; // start corners (the far corner for negative directions)
        int ox, oy;         // where the source's top-left lands
        bool overlap;
    } cases[] = {
        {"copy +x +y", 0x67, CMD_PLUS_X | CMD_PLUS_Y, 0, 0, 100, 50, 100, 50, false},
        {"copy -x -y", 0x67, 0, 7, 3, 107, 53, 100, 50, false},
        {"xor +x +y", 0x65, CMD_PLUS_X | CMD_PLUS_Y, 0, 0, 100, 50, 100, 50, false},
        {"overlap right -x", 0x67, CMD_PLUS_Y, 7, 0, 9, 0, 2, 0, true},
        {"overlap down -y", 0x67, CMD_PLUS_X, 0, 3, 0, 5, 0, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        engine();
        // Each source pixel gets its own nonzero value, from 0x10 at (0, 0) to 0x47 at (7, 3), so
        // a shifted copy or an untouched pixel shows up.
        auto src = [](int x, int y) { return (uint8_t)(0x10 + x + y * 16); };
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 8; x++)
                set_px(x, y, src(x, y));
        // The separate destination starts at 0x0F so that xor has something to combine with:
        // source 0x10 becomes 0x1F. A plain copy must replace it completely.
        if (!c.overlap)
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 8; x++)
                    set_px(100 + x, 50 + y, 0x0F);
        reg(0xBAE8, c.mix);
        at(c.sx, c.sy);
        dest(c.dx, c.dy);
        size(8, 4);
        cmd(CMD_BLIT | c.dir);
        idle();
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 8; x++) {
                uint8_t want = src(x, y);
                if (c.mix == 0x65)
                    want ^= 0x0F;
                ASSERT_EQ(px(c.ox + x, c.oy + y), want) << x << "," << y;
            }
        if (!c.overlap) {
            EXPECT_EQ(px(108, 50), 0x00);
        }
    }
}

TEST_F(S3Engine, ColourCompareSkipsMatchingOrDifferingSources)
{
    // The mode goes into bits 7-8 of MULT_MISC. Mode 0 compares nothing, mode 2 skips source
    // pixels equal to the compare colour 0x22, and mode 3 draws only those. Skipped pixels keep
    // the 0xEE put there beforehand.
    struct Case {
        int mode;
        const char *want;
    } cases[] = {{0, "11223344|"}, {2, "11EE3344|"}, {3, "EE22EEEE|"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        engine();
        const uint8_t row[4] = {0x11, 0x22, 0x33, 0x44};
        for (int x = 0; x < 4; x++) {
            set_px(x, 0, row[x]);
            set_px(x, 1, 0xEE);
        }
        colour(0xB2E8, 0x22);
        mf(S3_MULT_MISC, (uint16_t)(c.mode << 7));
        reg(0xBAE8, 0x67);
        at(0, 0);
        dest(0, 1);
        size(4, 1);
        cmd(CMD_BLIT | CMD_PLUS_X | CMD_PLUS_Y);
        idle();
        EXPECT_EQ(block(0, 1, 4, 1), c.want);
    }
}

TEST_F(S3Engine, MaskFromSourcePixelsSelectsTheMix)
{
    engine();
    const uint8_t row[4] = {0x81, 0x01, 0x80, 0xFF};
    for (int x = 0; x < 4; x++)
        set_px(x, 0, row[x]);
    // A source pixel counts as 1 only if all read-mask bits are set in it. 0x81 and 0xFF pass,
    // 0x01 and 0x80 have one bit each and fail, so the row becomes 77 33 33 77.
    colour(0xAEE8, 0x81); // read mask: both bits set gives a 1
    colour(0xA6E8, 0x77);
    colour(0xA2E8, 0x33);
    reg(0xBAE8, 0x27);
    reg(0xB6E8, 0x07);
    // 0xC0 takes the mask from the source pixels, while 0x80 in later tests takes it from CPU
    // data. A 1 uses the foreground mix at 0xBAE8, a 0 the background mix at 0xB6E8. The blit is
    // needed only to supply the source position.
    mf(S3_PIX_CNTL, 0xC0);
    at(0, 0);
    dest(0, 1);
    size(4, 1);
    cmd(CMD_BLIT | CMD_PLUS_X | CMD_PLUS_Y);
    idle();
    EXPECT_EQ(block(0, 1, 4, 1), "77333377|");
}

TEST_F(S3Engine, PatternFillRepeatsTheEightByEightTile)
{
    engine();
    // The tile at (0, 100): pixel (x, y) = 8y + x.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            set_px(x, 100 + y, (uint8_t)(8 * y + x));
    reg(0xBAE8, 0x67);
    at(0, 100);
    // The tile is anchored to the screen, not to the rectangle: 203 & 7 = 3 and 21 & 7 = 5, so the
    // first pixel is 8 * 5 + 3 = 43. Ten pixels each way make both tile axes wrap past 7.
    dest(203, 21); // starts at tile column 3, row 5
    size(10, 10);
    cmd(CMD_PATTERN | CMD_PLUS_X | CMD_PLUS_Y);
    idle();
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 10; x++)
            ASSERT_EQ(px(203 + x, 21 + y), (uint8_t)(8 * ((5 + y) & 7) + ((3 + x) & 7))) << x << "," << y;

    // Negative directions walk the tile backwards.
    reg(0xBAE8, 0x67);
    at(0, 100);
    dest(307, 21);
    // The fill runs left and up from (307, 21), again tile column 3, row 5. Its last pixel, (304,
    // 20), is tile column 0, row 4, with value 32.
    size(4, 2);
    cmd(CMD_PATTERN);
    idle();
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++)
            ASSERT_EQ(px(307 - x, 21 - y), (uint8_t)(8 * ((5 - y) & 7) + ((3 - x) & 7))) << x << "," << y;
}

// ---------------------------------------------------------------------------------------------
// CPU data

TEST_F(S3Engine, CpuColourImageThroughThePixelPort)
{
    // All six feeds must draw the same two rows. Unswapped colour data is taken lowest byte first,
    // and the swap flag reverses the bytes within a transfer. A dword on a 16-bit bus counts as
    // two words, low half first; on the 8-bit bus each word gives one pixel, from its low byte.
    struct Case {
        const char *name;
        uint16_t bus;
        bool dword;
        bool swap;
        std::vector<uint32_t> data;
        const char *want;
    } cases[] = {
        {"16-bit words", CMD_BUS16, false, false, {0x2211, 0x4433, 0x6655, 0x8877}, "11223344|55667788|"},
        {"16-bit words swapped", CMD_BUS16, false, true, {0x1122, 0x3344, 0x5566, 0x7788}, "11223344|55667788|"},
        {"32-bit dwords", CMD_BUS32, true, false, {0x44332211, 0x88776655}, "11223344|55667788|"},
        {"32-bit swapped", CMD_BUS32, true, true, {0x11223344, 0x55667788}, "11223344|55667788|"},
        {"16-bit bus dwords", CMD_BUS16, true, false, {0x44332211, 0x88776655}, "11223344|55667788|"},
        {"8-bit bus words", 0, false, false, {0x0011, 0x0022, 0x0033, 0x0044, 0x0055, 0x0066, 0x0077, 0x0088},
         "11223344|55667788|"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        engine();
        reg(0xBAE8, 0x47); // CPU data, source copy
        at(40, 10);
        size(4, 2);
        cmd(CMD_RECT | CMD_PLUS_X | CMD_PLUS_Y | CMD_CPU | c.bus | (c.swap ? CMD_SWAP : 0));
        for (uint32_t v : c.data) {
            if (c.dword)
                outl(0xE2E8, v);
            else
                outw(0xE2E8, (uint16_t)v);
        }
        idle();
        EXPECT_EQ(block(40, 10, 4, 2), c.want);
        // Two rows from row 10 leave the position at 12, which shows the data was exactly enough
        // to finish the command.
        EXPECT_EQ(card->accel.CUR_Y, 12);
    }
}

TEST_F(S3Engine, CpuMaskRowsDropTheRestOfTheirTransfer)
{
    engine();
    colour(0xA6E8, 0xFF);
    colour(0xA2E8, 0x11);
    reg(0xBAE8, 0x27);
    reg(0xB6E8, 0x07);
    // Mask bits are used from the highest down: A5h is 10100101, so the row reads FF 11 FF 11 11
    // FF 11 FF. Unlike colour data, an unswapped mask word is taken high byte first.
    mf(S3_PIX_CNTL, 0x80); // CPU data is a mask
    at(0, 0);
    size(8, 2);
    // The rows are 8 pixels wide but each transfer carries 16 mask bits. The next row starts with
    // a new transfer instead of the leftover bits, so each row costs one full word.
    cmd(CMD_RECT | CMD_PLUS_X | CMD_PLUS_Y | CMD_CPU | CMD_BUS16);
    outw(0xE2E8, 0xA5C3); // row 0 from A5h; C3h is dropped at the row end
    outw(0xE2E8, 0x3C00); // row 1 from 3Ch
    idle();
    EXPECT_EQ(block(0, 0, 8, 2), "FF11FF1111FF11FF|1111FFFFFFFF1111|");
}

TEST_F(S3Engine, CpuMaskThroughTheAcceleratorWindowAndPortBytes)
{
    // Each access puts A5h in the byte that is drawn first: alone for the byte writes, at the top
    // of the word or dword otherwise. The zero bytes after it fall beyond the 8-pixel row and are
    // dropped.
    struct Case {
        const char *name;
        int how; // 0 window byte, 1 window word, 2 port byte 8-bit bus, 3 window dword 32-bit bus
        uint16_t bus;
    } cases[] = {{"window byte", 0, 0}, {"window word", 1, CMD_BUS16}, {"port byte", 2, 0},
                 {"window dword", 3, CMD_BUS32}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        engine();
        crtc(0x53, 0x10); // accelerator window at A0000h
        colour(0xA6E8, 0xFF);
        colour(0xA2E8, 0x11);
        reg(0xBAE8, 0x27);
        reg(0xB6E8, 0x07);
        mf(S3_PIX_CNTL, 0x80);
        at(0, 0);
        size(8, 1);
        cmd(CMD_RECT | CMD_PLUS_X | CMD_PLUS_Y | CMD_CPU | c.bus);
        switch (c.how) {
        case 0: mem_writeb_phys(0xA0000, 0xA5); break;
        case 1: mem_writew_phys(0xA0000, 0xA500); break;
        case 2: outb(0xE2E8, 0xA5); break;
        default: mem_writel_phys(0xA0000, 0xA5000000); break;
        }
        idle();
        EXPECT_EQ(block(0, 0, 8, 1), "FF11FF1111FF11FF|");
    }
}

TEST_F(S3Engine, Trio32ByteWiseMaskWordsDrawSixteenPixelsHighByteFirst)
{
    engine(s3_phoenix_trio32_device);
    colour(0xA6E8, 0xFF);
    colour(0xA2E8, 0x11);
    reg(0xBAE8, 0x27);
    reg(0xB6E8, 0x07);
    mf(S3_PIX_CNTL, 0x80);
    at(0, 0);
    size(16, 1);
    // With both bus-width bits set, a mask word feeds all 16 pixels of the row. F0h draws four
    // foreground and four background pixels, then 01h draws seven background and one foreground.
    cmd(CMD_RECT | CMD_PLUS_X | CMD_PLUS_Y | CMD_CPU | CMD_BUS_CODE3);
    outw(0xE2E8, 0xF001);
    idle();
    EXPECT_EQ(block(0, 0, 16, 1), "FFFFFFFF1111111111111111111111FF|");
    EXPECT_EQ(card->accel.CUR_Y, 1); // the one row completed, once
}

// ---------------------------------------------------------------------------------------------
// Lines

TEST_F(S3Engine, Lines)
{
    struct Case {
        const char *name;
        // For radial lines the direction number counts steps of 45 degrees anticlockwise from +x.
        // With y growing downwards, 3 is up and left and 6 is straight down.
        uint16_t c;
        // Number of steps, not pixels: a line draws len + 1 pixels, so 0 still draws one. The
        // position ends on the last pixel, not past it.
        int len;
        // Starting error and the amounts added after a straight and a diagonal step. With 0, 2 and
        // -6 the error runs 0, 2, 4, then -2 as the third step goes diagonal, then 0. That is why
        // the minor coordinate changes at the fourth pixel.
        int16_t err, axial, diag;
        std::vector<std::pair<int, int>> pixels; // relative to (50, 60)
        int end_x, end_y;
    } cases[] = {
        {"radial +x", CMD_RADIAL | (0 << 5), 3, 0, 0, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, 3, 0},
        {"radial +y", CMD_RADIAL | (6 << 5), 2, 0, 0, 0, {{0, 0}, {0, 1}, {0, 2}}, 0, 2},
        {"radial -x -y", CMD_RADIAL | (3 << 5), 2, 0, 0, 0, {{0, 0}, {-1, -1}, {-2, -2}}, -2, -2},
        {"one pixel", CMD_RADIAL, 0, 0, 0, 0, {{0, 0}}, 0, 0},
        {"x major +x +y", CMD_PLUS_X | CMD_PLUS_Y, 4, 0, 2, -6, {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}}, 4, 1},
        {"y major -x +y", CMD_YMAJOR | CMD_PLUS_Y, 4, 0, 2, -6, {{0, 0}, {0, 1}, {0, 2}, {-1, 3}, {-1, 4}}, -1, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        engine();
        reg(0xBAE8, 0x27);
        colour(0xA6E8, 0x99);
        at(50, 60);
        // Written directly because size() would subtract one and also load the minor axis count.
        reg(0x96E8, (uint16_t)c.len);
        reg(0x92E8, (uint16_t)(c.err & 0x3FFF));
        // Steps are signed 14-bit values, so -6 goes out as 0x3FFA with bit 13 as its sign.
        reg(0x8AE8, (uint16_t)(c.axial & 0x3FFF));
        reg(0x8EE8, (uint16_t)(c.diag & 0x3FFF));
        cmd(CMD_LINE | c.c);
        idle();
        // Counting coloured pixels in the area around the start, together with checking each
        // listed one, proves that no extra pixel was drawn there.
        int count = 0;
        for (int y = 55; y < 66; y++)
            for (int x = 45; x < 56; x++)
                count += px(x, y) == 0x99;
        EXPECT_EQ(count, (int)c.pixels.size());
        for (auto [x, y] : c.pixels)
            EXPECT_EQ(px(50 + x, 60 + y), 0x99) << x << "," << y;
        EXPECT_EQ(card->accel.CUR_X, 50 + c.end_x);
        EXPECT_EQ(card->accel.CUR_Y, 60 + c.end_y);
    }
}

// ---------------------------------------------------------------------------------------------
// Pixel sizes

TEST_F(S3Engine, SixteenBitFillAndCopy)
{
    engine(s3_9fx_device, 0x10); // 1024 pixels of 16 bits
    // px16 depends on this width and pixel size, so the test stops here if the mode is wrong.
    ASSERT_EQ(card->bpp_mode, 1);
    ASSERT_EQ(card->width, 1024);
    reg(0xBAE8, 0x27);
    colour(0xA6E8, 0x1234);
    at(5, 2);
    size(3, 2);
    cmd(CMD_RECT | CMD_PLUS_X | CMD_PLUS_Y);
    reg(0xBAE8, 0x67);
    // The fill has moved CUR_Y past its last row, so the source corner must be set again. No
    // idle() is needed before the copy: commands run in order, so it reads the finished fill.
    at(5, 2);
    dest(20, 10);
    size(3, 2);
    cmd(CMD_BLIT | CMD_PLUS_X | CMD_PLUS_Y);
    idle();
    EXPECT_EQ(px16(5, 2), 0x1234);
    EXPECT_EQ(px16(7, 3), 0x1234);
    EXPECT_EQ(px16(8, 3), 0x0000);
    EXPECT_EQ(px16(20, 10), 0x1234);
    EXPECT_EQ(px16(22, 11), 0x1234);
    EXPECT_EQ(px16(23, 11), 0x0000);
}

TEST_F(S3Engine, ThirtyTwoBitColoursAndHalfPixels)
{
    engine(s3_9fx_device, 0x30);
    ASSERT_EQ(card->bpp_mode, 3);
    colour(0xA6E8, 0x12345678); // low then high half through the byte toggle
    EXPECT_EQ((inb(0xA6EB) << 24) | (inb(0xA6EA) << 16) | (inb(0xA6E9) << 8) | inb(0xA6E8), 0x12345678);
    reg(0xBAE8, 0x27);
    at(1, 1);
    size(2, 1);
    cmd(CMD_RECT | CMD_PLUS_X | CMD_PLUS_Y);
    idle();
    EXPECT_EQ(px32(1, 1), 0x12345678u);
    EXPECT_EQ(px32(2, 1), 0x12345678u);

    // Two 16-bit transfers make one pixel; one alone draws nothing.
    reg(0xBAE8, 0x47);
    at(10, 3);
    size(2, 1);
    cmd(CMD_RECT | CMD_PLUS_X | CMD_PLUS_Y | CMD_CPU | CMD_BUS16);
    // The first word is the low half of the pixel and has to be held until the high half arrives.
    // The idle() and check in between prove that nothing is drawn early; BEEF then DEAD gives
    // 0xDEADBEEF.
    outw(0xE2E8, 0xBEEF);
    idle();
    EXPECT_EQ(px32(10, 3), 0u);
    outw(0xE2E8, 0xDEAD);
    outl(0xE2E8, 0xCAFEF00D); // on a 16-bit bus: two halves of the next pixel
    idle();
    EXPECT_EQ(px32(10, 3), 0xDEADBEEFu);
    EXPECT_EQ(px32(11, 3), 0xCAFEF00Du);

    // On a 32-bit bus one dword is one pixel.
    at(20, 3);
    size(2, 1);
    // The CPU-data source set for the 16-bit transfers is still in force here; only the bus width
    // changes.
    cmd(CMD_RECT | CMD_PLUS_X | CMD_PLUS_Y | CMD_CPU | CMD_BUS32);
    outl(0xE2E8, 0x11223344);
    outl(0xE2E8, 0x55667788);
    idle();
    EXPECT_EQ(px32(20, 3), 0x11223344u);
    EXPECT_EQ(px32(21, 3), 0x55667788u);
}

// ---------------------------------------------------------------------------------------------
// Polygons (Trio64)

TEST_F(S3Engine, PolygonFillBetweenTwoEdges)
{
    engine(s3_phoenix_trio64_device);
    reg(0xBAE8, 0x27);
    colour(0xA6E8, 0x44);
    at(10, 0);
    reg(0x86EA, 13); // CUR_X2
    reg(0x82EA, 0);  // CUR_Y2
    dest(10, 4);     // edge 1 ends at x 10 on line 4
    reg(0x8EEA, 17); // edge 2 ends at x 17 on line 4
    reg(0x8AEA, 4);
    cmd(CMD_POLY);
    idle();
    EXPECT_EQ(block(9, 0, 10, 5), "00444444440000000000|"
                                  "00444444444400000000|"
                                  "00444444444444000000|"
                                  "00444444444444440000|"
                                  "00000000000000000000|");
    EXPECT_EQ(card->accel.CUR_Y, 4);
    EXPECT_EQ(card->accel.CUR_X2, 17);

    // The Trio32 has no polygon engine.
    engine(s3_phoenix_trio32_device);
    reg(0xBAE8, 0x27);
    colour(0xA6E8, 0x44);
    at(10, 0);
    reg(0x86EA, 13);
    reg(0x82EA, 0);
    dest(10, 4);
    reg(0x8EEA, 17);
    reg(0x8AEA, 4);
    cmd(CMD_POLY);
    idle();
    EXPECT_EQ(px(10, 0), 0);
}

// ---------------------------------------------------------------------------------------------
// Registers and status

TEST_F(S3Engine, RegisterReadsSeeEveryQueuedWrite)
{
    engine();
    // There is deliberately no idle() after the loop: the port read itself must wait for the
    // queued writes. The last value is 4999 & 0xFFF = 0x387, and any other result means a write
    // was missed.
    for (int i = 0; i < 5000; i++)
        reg(0x86E8, (uint16_t)(i & 0xFFF));
    EXPECT_EQ(inb(0x86E8) | (inb(0x86E9) << 8), 4999 & 0xFFF);
    reg(0x92E8, 0x2001); // bit 13 fills bits 14-15
    EXPECT_EQ(inb(0x92E9), 0xE0);
    reg(0x96E8, 0x0801); // bit 11 fills bits 12-15
    EXPECT_EQ(inb(0x96E9), 0xF8);
    reg(0x8AE8, 0x2000); // sign from bit 13
    // Needed here because the next check reads the card's field directly, without a port read to
    // drain the queue. Taken as 14 bits, 0x2000 is -0x2000.
    idle();
    EXPECT_EQ(card->accel.DESTY_AXSTP, -0x2000);
    reg(0xB6E8, 0x2E);
    EXPECT_EQ(inb(0xB6E8), 0x2E);
}

TEST_F(S3Engine, ReadSelectCyclesThroughTheRegisters)
{
    engine();
    mf(S3_MIN_AXIS_PCNT, 0x123);
    mf(S3_SCISSORS_T, 0x045);
    mf(S3_SCISSORS_L, 0x067);
    outb(0x46E8, 0x10);
    mf(S3_READ_SEL, 0);
    // The last value is the bottom scissor limit that engine() set to 0xFFF. The full 16-bit
    // comparison also checks that the four index bits read as zero.
    const uint16_t want[] = {0x123, 0x045, 0x067, 0xFFF};
    for (uint16_t w : want) {
        // The low byte must be read first, in its own statement. Inside one expression C++ doesn't
        // fix the order of the two reads, and reading the high byte first would already have moved
        // the selection on.
        const uint8_t lo = inb(0xBEE8);
        const uint8_t hi = inb(0xBEE9); // moves to the next register
        EXPECT_EQ(lo | (hi << 8), w);
    }
    mf(S3_READ_SEL, 9);
    // Selection 9 returns the value written to port 0x46E8 above.
    EXPECT_EQ(inb(0xBEE8), 0x10);
    EXPECT_EQ(inb(0xBEE9), 0x00);
    mf(S3_READ_SEL, 11);
    EXPECT_EQ(inb(0xBEE8), 0xFF);
}

TEST_F(S3Engine, EngineStatusAfterWork)
{
    engine();
    reg(0xBAE8, 0x27);
    at(0, 0);
    size(2, 2);
    cmd(CMD_RECT | CMD_PLUS_X | CMD_PLUS_Y);
    idle();
    EXPECT_EQ(inb(0x9AE8), 0x00);      // not full
    // Reading this byte clears the record of past work, so the same port gives 0x02 once and then
    // 0x04. An extra read before this one would make the check fail.
    EXPECT_EQ(inb(0x9AE9), 0x02);      // the engine worked since the last look
    EXPECT_EQ(inb(0x9AE9), 0x04);      // idle
    EXPECT_EQ(inb(0x4AE8), 0x00);      // write-only
}

TEST_F(S3Engine, PackedRegisterBlockOnTheTrio)
{
    // packed tells whether the card accepts the register block at offset 0x8100. The second card
    // must ignore it and draw nothing, yet still answer to port numbers used as window offsets.
    struct Case {
        const device_t *dev;
        bool packed;
    } cases[] = {{&s3_9fx_device, true}, {&s3_bahamas64_device, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dev->name);
        engine(*c.dev);
        crtc(0x53, 0x10);
        mem_writel_phys(0xA0000 + 0x8124, 0x00000077); // FRGD_COLOR
        mem_writew_phys(0xA0000 + 0x8136, 0x0027);     // FRGD_MIX
        mem_writel_phys(0xA0000 + 0x8100, 0x00030003); // CUR_Y 3, CUR_X 3
        // The low half is the height less one and the high half the width less one: 4 by 2 pixels
        // from (3, 3). The far corner is thus (6, 4), and (7, 3) is the first column outside.
        mem_writel_phys(0xA0000 + 0x8148, 0x00030001); // MIN_AXIS_PCNT 1, MAJ_AXIS_PCNT 3
        mem_writew_phys(0xA0000 + 0x8118, CMD_RECT | CMD_PLUS_X | CMD_PLUS_Y);
        // The same engine through its port numbers in the window.
        mem_writew_phys(0xA0000 + 0xA6E8, 0x0033);
        idle();
        if (c.packed) {
            EXPECT_EQ(px(3, 3), 0x77);
            EXPECT_EQ(px(6, 4), 0x77);
            EXPECT_EQ(px(7, 3), 0x00);
        } else {
            EXPECT_EQ(px(3, 3), 0x00);
        }
        EXPECT_EQ(mem_readb_phys(0xA0000 + 0xA6E8), 0x33);
        EXPECT_EQ(mem_readb_phys(0xA0000 + 0x1000), 0x00);
    }
}

} // namespace
