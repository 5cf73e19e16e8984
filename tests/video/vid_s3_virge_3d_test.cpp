// S3 ViRGE 3D engine: triangles programmed through the register space and checked in video
// memory (coverage, Gouraud colours, clipping, Z buffer, texture sampling, alpha blending).
#include "video/vid_s3_virge_3d.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/paths.h"
#include "core/pci.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/vid_s3_virge.h"
#include "video/video.h"

namespace fs = std::filesystem;

namespace {

class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/tavo_virge3d_XXXXXX";
        if (mkdtemp(tmpl))
            dir = tmpl;
        set_roms_paths(dir.string().c_str());
        old_cwd = fs::current_path();
        fs::current_path(dir);
        std::vector<char> rom(0x8000, 0);
        rom[0] = 0x55;
        rom[1] = (char)0xAA;
        for (const char *name : {"s3virge.bin", "86c375_1.bin"})
            std::ofstream(dir / name, std::ios::binary).write(rom.data(), (std::streamsize)rom.size());
    }
    ~TempDir()
    {
        set_roms_paths("");
        std::error_code ec;
        fs::current_path(old_cwd, ec);
        fs::remove_all(dir, ec);
    }
    fs::path dir, old_cwd;
};

constexpr uint32_t MMIO = 0x70000000 + 0x1000000;
constexpr uint32_t STRIDE = 2048;
constexpr uint32_t ZBASE = 0x100000, TEXBASE = 0x200000;

// CMD_SET fields
constexpr uint32_t AUTO = 1u << 0, CLIP = 1u << 1;
constexpr uint32_t D8 = 0u << 2, D555 = 1u << 2, D24 = 2u << 2;
constexpr uint32_t tfmt(int f) { return (uint32_t)f << 5; }
constexpr uint32_t mip(int l) { return (uint32_t)l << 8; }
constexpr uint32_t filt(int f) { return (uint32_t)f << 12; }
constexpr uint32_t ALPHA_IN = 1u << 18, BLEND = 1u << 19;
constexpr uint32_t zcmp(int c) { return (uint32_t)c << 20; }
constexpr uint32_t ZUPD = 1u << 23, ZOFF = 1u << 24, WRAP = 1u << 26;
constexpr uint32_t cmd(int c) { return (uint32_t)c << 27; }
// (Z buffering is on while bits 24-25 are 0: the colour tests turn it off.)

// The shape every test draws: rows 100 down to 86. Rows 100-91 run from x = 10 to 10 + i
// (i = 100 - y; the first is empty), rows 90-86 from 10 to 20 - 2 (90 - y).
bool covered(int x, int y)
{
    if (y > 100 || y < 86 || x < 10)
        return false;
    const int i = 100 - y;
    return i < 10 ? x < 10 + i : x < 20 - 2 * (i - 10);
}
int covered_count()
{
    int n = 0;
    for (int y = 80; y < 110; y++)
        for (int x = 0; x < 40; x++)
            n += covered(x, y);
    return n;
}

class Virge3d : public tavo_test::MachineTest {
protected:
    TempDir tmp;
    virge_t *card = nullptr;

    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        device_init();
        video_test::start_capture();
        config_set_int(0, s3_virge_device.name, "memory", 4);
        config_set_int(0, s3_virge_device.name, "dithering", 0);
        config_set_int(0, s3_virge_device.name, "bilinear", 1);
    }
    void TearDown() override
    {
        device_close_all();
        video_test::stop_capture();
        PCI = 0;
    }
    void add()
    {
        if (card)
            device_close_all();
        PCI = 1;
        pci_init(1);
        pci_slot(6);
        pci_set_irq_routing(1, 11);
        card = static_cast<virge_t *>(device_add(&s3_virge_device));
        ASSERT_NE(card, nullptr);
        outb(0x3C2, 0x63);
        outb(0x3D4, 0x38);
        outb(0x3D5, 0x48);
    }
    static void w32(uint32_t off, uint32_t v) { mem_writel_phys(MMIO + off, v); }
    void idle() const
    {
        accel_fifo_wait_idle(card);
        s3_virge_3d_wait_idle(card);
    }
    uint8_t *vram() const { return card->svga.vram; }
    uint16_t px16(int x, int y) const
    {
        const uint8_t *p = vram() + y * STRIDE + x * 2;
        return (uint16_t)(p[0] | p[1] << 8);
    }
    uint32_t px24(int x, int y) const // 0xRRGGBB
    {
        const uint8_t *p = vram() + y * STRIDE + x * 3;
        return (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
    }
    uint16_t zval(int x, int y) const
    {
        const uint8_t *p = vram() + ZBASE + y * STRIDE + x * 2;
        return (uint16_t)(p[0] | p[1] << 8);
    }

    // Every register of the set, flat colour (r, g, b, a in 0-255), no texture steps.
    static void shape(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
    {
        w32(0xB4D4, ZBASE);
        w32(0xB4D8, 0);
        w32(0xB4E4, STRIDE << 16);
        w32(0xB4E8, STRIDE);
        w32(0xB4EC, TEXBASE);
        for (uint32_t off = 0xB504; off <= 0xB548; off += 4)
            w32(off, 0);
        w32(0xB54C, (g << 7) << 16 | (b << 7));
        w32(0xB550, (a << 7) << 16 | (r << 7));
        for (uint32_t off : {0xB554u, 0xB558u, 0xB55Cu})
            w32(off, 0);
        w32(0xB560, (uint32_t)-(2 << 20)); // edge 1-2
        w32(0xB564, 20u << 20);
        w32(0xB568, 1u << 20); // edge 0-1
        w32(0xB56C, 10u << 20);
        w32(0xB570, 0); // long edge, vertical at x = 10
        w32(0xB574, 10u << 20);
        w32(0xB578, 100);
    }
    static void rows() { w32(0xB57C, 1u << 31 | 10u << 16 | 5u); }
};

// TYS is stored as the guest wrote it: a start row at the bottom of the 32-bit range counts its
// rows down without overflowing the row counter (the sanitizer build checks); the row addresses
// wrap inside video memory as the engine's do.
TEST_F(Virge3d, StartRowAtTheEndOfTheRangeDoesNotOverflow)
{
    add();
    shape(200, 100, 50, 255);
    w32(0xB500, AUTO | ZOFF | D555 | cmd(0));
    w32(0xB578, 0x80000002u); // INT32_MIN + 2
    w32(0xB57C, 1u << 31 | 0x7FFu << 16 | 0x7FFu);
    idle();
    EXPECT_EQ(card->tri_count, 1);
    EXPECT_EQ(s3_virge_3d_busy(card), 0);
}

TEST_F(Virge3d, FlatTriangleCoversItsRowsBottomUpAndIsQueuedOnce)
{
    add();
    // Autoexecute: CMD_SET first does not draw; the row-count write queues the triangle.
    shape(200, 100, 50, 255);
    w32(0xB500, AUTO | ZOFF | D555 | cmd(0));
    idle();
    EXPECT_EQ(card->tri_count, 0);
    rows();
    idle();
    const uint16_t colour = (uint16_t)(25 << 10 | 12 << 5 | 6);
    for (int y = 80; y < 110; y++)
        for (int x = 0; x < 40; x++)
            ASSERT_EQ(px16(x, y), covered(x, y) ? colour : 0) << x << "," << y;
    EXPECT_EQ(card->tri_count, 1);
    EXPECT_EQ(card->pixel_count, covered_count());
    EXPECT_TRUE(card->int_status.load() & 2);
    EXPECT_EQ(s3_virge_3d_busy(card), 0);

    // Without autoexecute the CMD_SET write queues it with the registers as they stand;
    // clipping keeps the inside of the rectangle x 12-15, y 88-95 at the right addresses.
    memset(vram(), 0, 256 * 1024);
    w32(0xB4DC, 12u << 16 | 15u);
    w32(0xB4E0, 88u << 16 | 95u);
    w32(0xB500, CLIP | ZOFF | D555 | cmd(0));
    idle();
    for (int y = 80; y < 110; y++)
        for (int x = 0; x < 40; x++) {
            const bool in = covered(x, y) && x >= 12 && x <= 15 && y >= 88 && y <= 95;
            ASSERT_EQ(px16(x, y), in ? colour : 0) << x << "," << y;
        }
    EXPECT_EQ(card->tri_count, 2);
}

TEST_F(Virge3d, GouraudColoursStepAcrossAndUpAndClamp)
{
    add();
    shape(50, 20, 250, 255);
    w32(0xB540, 1u << 7);                  // dR/dX = +1 per pixel
    w32(0xB53C, 4u << 7);                  // dB/dX = +4 per pixel
    w32(0xB544, 3u << (7 + 16));           // dG/dY = +3 per row
    w32(0xB500, AUTO | ZOFF | D24 | cmd(0));
    rows();
    idle();
    // r = 50 + (x - 10), g = 20 + 3 (100 - y), b = 250 + 4 (x - 10) clamped at 255
    struct P {
        int x, y;
        uint32_t rgb;
    } cases[] = {
        {10, 99, 0x32'17'FA}, {10, 95, 0x32'23'FA}, {11, 95, 0x33'23'FE},
        {14, 95, 0x36'23'FF}, {10, 86, 0x32'3E'FA}, {11, 86, 0x33'3E'FE},
    };
    for (const P &c : cases)
        EXPECT_EQ(px24(c.x, c.y), c.rgb) << c.x << "," << c.y;
    EXPECT_EQ(px24(15, 95), 0u); // outside the row
}

TEST_F(Virge3d, ZBufferCompareAndUpdate)
{
    add();
    struct Case {
        const char *name;
        uint32_t zbits;
        uint16_t new_z;
        bool drawn;
        uint16_t stored_after;
    } cases[] = {
        {"never", zcmp(0) | ZUPD, 0x9000, false, 0x8000},
        {"greater passes", zcmp(1) | ZUPD, 0x9000, true, 0x9000},
        {"greater fails", zcmp(1) | ZUPD, 0x7000, false, 0x8000},
        {"equal", zcmp(2) | ZUPD, 0x8000, true, 0x8000},
        {"less fails", zcmp(4) | ZUPD, 0x9000, false, 0x8000},
        {"less passes without update", zcmp(4), 0x7000, true, 0x8000},
        {"not equal fails", zcmp(5) | ZUPD, 0x8000, false, 0x8000},
        {"always with update", zcmp(7) | ZUPD, 0x1234, true, 0x1234},
        {"buffering off: no test, no write", zcmp(0) | ZUPD | ZOFF, 0x1234, true, 0x8000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        memset(vram(), 0, 256 * 1024);
        for (int y = 80; y < 110; y++)
            for (int x = 0; x < 40; x++) {
                vram()[ZBASE + y * STRIDE + x * 2] = 0x00;
                vram()[ZBASE + y * STRIDE + x * 2 + 1] = 0x80;
            }
        const int before = card->pixel_count;
        shape(255, 255, 255, 255);
        w32(0xB55C, (uint32_t)c.new_z << 15); // the engine doubles Z
        w32(0xB500, AUTO | c.zbits | D555 | cmd(0));
        rows();
        idle();
        EXPECT_EQ(px16(12, 95), c.drawn ? 0x7FFF : 0);
        EXPECT_EQ(zval(12, 95), c.stored_after);
        EXPECT_EQ(zval(30, 95), 0x8000); // outside the triangle
        EXPECT_EQ(card->pixel_count - before, covered_count()); // failing pixels count too
    }

    // An 8-bit destination writes no colour but still updates Z.
    memset(vram(), 0, 256 * 1024);
    shape(255, 255, 255, 255);
    w32(0xB55C, 0x4321u << 15);
    w32(0xB500, AUTO | zcmp(7) | ZUPD | D8 | cmd(0));
    rows();
    idle();
    EXPECT_EQ(zval(12, 95), 0x4321);
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(vram()[95 * STRIDE + i], 0);
}

TEST_F(Virge3d, TexturedTrianglePointSampling)
{
    add();
    // 8x8 ARGB4444 texture: texel (c, r) = F r c (c ^ r), one special texel at (3, 2).
    auto texel = [](int c, int r) -> uint16_t {
        return (c == 3 && r == 2) ? 0xF84C : (uint16_t)(0xF000 | r << 8 | c << 4 | (c ^ r));
    };
    auto decoded = [](uint16_t t) -> uint32_t {
        return (uint32_t)((t >> 8) & 15) * 17 << 16 | (uint32_t)((t >> 4) & 15) * 17 << 8 | (t & 15) * 17u;
    };
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) {
            const uint16_t t = texel(c, r);
            vram()[TEXBASE + (r * 8 + c) * 2] = (uint8_t)t;
            vram()[TEXBASE + (r * 8 + c) * 2 + 1] = (uint8_t)(t >> 8);
        }
    EXPECT_EQ(decoded(0xF84C), 0x8844CCu);

    struct Case {
        const char *name;
        uint32_t wrap;
        int col0; // texel column of pixel x = 10 (may be negative: outside)
    } cases[] = {{"wrap", WRAP, 0}, {"border outside", 0, -2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        memset(vram(), 0, 256 * 1024);
        shape(0, 0, 0, 0);
        w32(0xB4F0, 0x0F0F); // border: magenta in ARGB4444
        w32(0xB520, 1u << 24);                       // dU/dX: one texel of a level 3 texture
        w32(0xB528, 1u << 24);                       // dV/dY: one texel per row
        w32(0xB538, (uint32_t)(c.col0 * (1 << 24))); // U start
        w32(0xB534, 0);                              // V start
        w32(0xB500, AUTO | c.wrap | ZOFF | D24 | tfmt(1) | mip(3) | filt(4) | cmd(2));
        rows();
        idle();
        for (int y = 91; y <= 99; y++)
            for (int x = 10; x < 10 + (100 - y); x++) {
                const int col = c.col0 + (x - 10), row = (100 - y) & 7;
                const uint32_t want = col < 0 ? 0xFF00FFu : decoded(texel(col & 7, row));
                ASSERT_EQ(px24(x, y), want) << x << "," << y;
            }
    }
}

TEST_F(Virge3d, PerspectiveAndMipLevelAddressing)
{
    add();
    // W = 0: the perspective coordinates are the texture base offsets alone (column 2 here).
    for (int c = 0; c < 8; c++) {
        vram()[TEXBASE + c * 2] = (uint8_t)(c * 3); // ARGB1555, blue = 3c
        vram()[TEXBASE + c * 2 + 1] = 0x80;
    }
    shape(0, 0, 0, 0);
    w32(0xB508, 2u << 13); // TBU: two texels of a level 3 texture
    w32(0xB520, 1u << 24); // U steps that the W = 0 sampling ignores
    w32(0xB500, AUTO | WRAP | ZOFF | D24 | tfmt(2) | mip(3) | filt(4) | cmd(6));
    rows();
    idle();
    for (int x = 10; x < 15; x++)
        EXPECT_EQ(px24(x, 95), 0x31u) << x; // blue 6 -> (6 << 3) | (6 >> 2)

    // L = 8 with D = 3 << 27 samples level 5, after the 256, 128 and 64 wide levels.
    memset(vram(), 0, 4 << 20);
    const uint32_t level5 = TEXBASE + (65536 + 16384 + 4096) * 2;
    vram()[level5] = 0x00;
    vram()[level5 + 1] = 0xFC; // red
    shape(0, 0, 0, 0);
    w32(0xB530, 3u << 27);
    w32(0xB500, AUTO | WRAP | ZOFF | D24 | tfmt(2) | mip(8) | filt(0) | cmd(2));
    rows();
    idle();
    EXPECT_EQ(px24(10, 95), 0xFF0000u);
    w32(0xB530, 0x80000000u | (3u << 27)); // a negative D is level 8
    rows();
    idle();
    EXPECT_EQ(px24(10, 95), 0u);
}

TEST_F(Virge3d, DitheringAndManyTriangles)
{
    config_set_int(0, s3_virge_device.name, "dithering", 1);
    add();
    shape(249, 4, 0, 255);
    w32(0xB500, AUTO | ZOFF | D555 | cmd(0));
    rows();
    idle();
    // red above 248 is always 31; green 4 + the table entry for (x & 3, y & 3 = 3)
    EXPECT_EQ(px16(10, 95), (uint16_t)(31 << 10 | 1 << 5)); // entry 6
    EXPECT_EQ(px16(11, 95), (uint16_t)(31 << 10));          // entry 2
    EXPECT_EQ(px16(12, 95), (uint16_t)(31 << 10 | 1 << 5)); // entry 7

    // More triangles than the ring holds: every one is drawn exactly once.
    const int before = card->tri_count;
    for (int i = 0; i < 300; i++)
        rows();
    idle();
    EXPECT_EQ(card->tri_count - before, 300);
    EXPECT_EQ(s3_virge_3d_busy(card), 0);
}

TEST_F(Virge3d, AddressesWrapInsideVideoMemory)
{
    add();
    const uint32_t top = 0x3FF000, mask = (4u << 20) - 1;
    shape(0, 0, 0, 0);
    w32(0xB4D8, top);        // destination
    w32(0xB4D4, top);        // Z buffer
    w32(0xB4EC, 0x3FFFF8);   // texture
    w32(0xB538, 0x7000000);  // far into a 256-wide level
    w32(0xB534, 0x7000000);
    w32(0xB55C, 0x1234u << 15);
    w32(0xB500, AUTO | zcmp(7) | ZUPD | WRAP | D24 | tfmt(0) | mip(8) | filt(4) | cmd(2));
    rows();
    idle();
    EXPECT_EQ(card->pixel_count, covered_count());
    const uint32_t z = (top + 95 * STRIDE + 12 * 2) & mask;
    EXPECT_EQ(vram()[z] | vram()[z + 1] << 8, 0x1234);
}

TEST_F(Virge3d, BilinearFilterMixesFourTexels)
{
    add();
    // 2x2 ARGB8888 texture (level 1), red channel 0, 100 / 200, 40.
    const uint32_t tex[4] = {0xFF000000, 0xFF640000, 0xFFC80000, 0xFF280000};
    memcpy(vram() + TEXBASE, tex, sizeof(tex));
    shape(0, 0, 0, 0);
    w32(0xB520, 1u << 26);                     // dU/dX: one texel of a level 1 texture
    w32(0xB538, (1u << 25) - (1u << 21));      // half a texel, less the sub-pixel start
    w32(0xB534, 1u << 25);                     // half a texel
    w32(0xB500, AUTO | WRAP | ZOFF | D24 | tfmt(0) | mip(1) | filt(6) | cmd(2));
    rows();
    idle();
    EXPECT_EQ(px24(10, 99), 85u << 16); // (0 + 100 + 200 + 40) / 4

    // With the option off the same filter takes one texel.
    config_set_int(0, s3_virge_device.name, "bilinear", 0);
    add();
    memcpy(vram() + TEXBASE, tex, sizeof(tex));
    shape(0, 0, 0, 0);
    w32(0xB520, 1u << 26);
    w32(0xB538, (1u << 25) - (1u << 21));
    w32(0xB534, 1u << 25);
    w32(0xB500, AUTO | WRAP | ZOFF | D24 | tfmt(0) | mip(1) | filt(6) | cmd(2));
    rows();
    idle();
    EXPECT_EQ(px24(10, 99), 0u);
}

TEST_F(Virge3d, AlphaBlendingWithTheDestination)
{
    add();
    struct Case {
        const char *name;
        uint32_t dest_fmt;
        uint32_t alpha;
    } cases[] = {{"24-bit", D24, 64}, {"RGB555", D555, 64}, {"opaque", D24, 255}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // destination red 100 / green 0 / blue 255 (RGB555: 12 -> 99, 31 -> 255)
        for (int x = 0; x < 40; x++) {
            uint8_t *p = vram() + 95 * STRIDE;
            if (c.dest_fmt == D24) {
                p[x * 3] = 255;
                p[x * 3 + 1] = 0;
                p[x * 3 + 2] = 100;
            } else {
                const uint16_t v = 12 << 10 | 31;
                p[x * 2] = (uint8_t)v;
                p[x * 2 + 1] = (uint8_t)(v >> 8);
            }
        }
        shape(255, 200, 0, c.alpha);
        w32(0xB500, AUTO | BLEND | ZOFF | c.dest_fmt | cmd(0));
        rows();
        idle();
        const int A = (int)c.alpha;
        const int dr = c.dest_fmt == D24 ? 100 : 99;
        const int r = (A * 255 + (255 - A) * dr) / 255, g = (A * 200) / 255, b = ((255 - A) * 255) / 255;
        if (c.dest_fmt == D24)
            EXPECT_EQ(px24(12, 95), (uint32_t)(r << 16 | g << 8 | b));
        else
            EXPECT_EQ(px16(12, 95), (uint16_t)((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)));
    }
}

} // namespace
