// Display core: palettes, colour tables, character fonts and the frame hand-off.
#include "video/video.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "core/paths.h"
#include "core/timer.h"
#include "video/frame_capture.h"

namespace fs = std::filesystem;
using namespace video_test;

namespace {

// --- Palettes -------------------------------------------------------------------------------

struct PaletteCase {
    int type, contrast;
    uint32_t e0, e1, e6, e7, e8, e15;
};

TEST(Palette, DisplayTypesAndContrast)
{
    const PaletteCase cases[] = {
        {0, 0, 0x000000, 0x0000AA, 0xAA5500, 0xAAAAAA, 0x555555, 0xFFFFFF}, // RGB
        {1, 1, 0x000000, 0x0000AA, 0xAA5500, 0xAAAAAA, 0x555555, 0xFFFFFF}, // composite: standard
        {2, 0, 0x000000, 0x0000AA, 0xAAAA00, 0xAAAAAA, 0x555555, 0xFFFFFF}, // no brown
        {3, 1, 0x000000, 0x00340C, 0x0CE734, 0x0CF338, 0x001C04, 0x34FF5D}, // green, contrast
        {3, 0, 0x000000, 0x00340C, 0x08BA2C, 0x08C72C, 0x048A20, 0x34FF5D}, // green
        {4, 1, 0x000000, 0x551400, 0xFF9A04, 0xFFAE18, 0x2C0800, 0xFFE334}, // amber, contrast
        {4, 0, 0x000000, 0x551400, 0xE37100, 0xEF7900, 0xB24D00, 0xFFE334}, // amber
        {5, 1, 0x000000, 0x373D40, 0xCCCFC8, 0xDFDED4, 0x242729, 0xFFFDED}, // white, contrast
        {5, 0, 0x000000, 0x373D40, 0xA3A7A6, 0xAFB3B0, 0x7A8183, 0xFFFDED}, // white
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " contrast " << c.contrast);
        cgapal_rebuild(c.type, c.contrast);
        EXPECT_EQ(cgapal[0], c.e0);
        EXPECT_EQ(cgapal[1], c.e1);
        EXPECT_EQ(cgapal[6], c.e6);
        EXPECT_EQ(cgapal[7], c.e7);
        EXPECT_EQ(cgapal[8], c.e8);
        EXPECT_EQ(cgapal[15], c.e15);
    }
    // Back from a tint to colour: every entry is the standard one again.
    cgapal_rebuild(0, 0);
    EXPECT_EQ(cgapal[10], 0x55FF55u);
    EXPECT_EQ(cgapal[12], 0xFF5555u);
}

// --- Colour tables and the hand-off ---------------------------------------------------------

class Display : public ::testing::Test {
protected:
    void SetUp() override { start_capture(); }
    void TearDown() override { stop_capture(); }
};

TEST_F(Display, ColourTables)
{
    ASSERT_NE(buffer32, nullptr);
    EXPECT_EQ(buffer32->w, 2048);
    EXPECT_EQ(buffer32->h, 2048);
    EXPECT_EQ(video_15to32[0x7FFF], 0xF8F8F8u);
    EXPECT_EQ(video_15to32[0x8000], 0u); // bit 15 ignored
    EXPECT_EQ(video_15to32[0x001F], 0x0000F8u);
    EXPECT_EQ(video_16to32[0xFFFF], 0xF8FCF8u);
    EXPECT_EQ(video_16to32[0x07E0], 0x00FC00u);
    EXPECT_EQ(video_16to32[0xF800], 0xF80000u);
    const uint8_t rows[4][4] = {{0x00, 0x02, 0x20, 0x22}, {0x01, 0x03, 0x21, 0x23},
                                {0x10, 0x12, 0x30, 0x32}, {0x11, 0x13, 0x31, 0x33}};
    for (int a = 0; a < 4; a++)
        for (int b = 0; b < 4; b++)
            EXPECT_EQ(edatlookup[a][b], rows[a][b]) << a << "," << b;
}

TEST_F(Display, ZeroHeightCountsTheFrameOnly)
{
    int before = video_frames;
    video_blit_memtoscreen(0, 0, 0, 0, 640, 0);
    EXPECT_EQ(video_frames, before + 1);
    EXPECT_EQ(blit_data.busy.load(), 0);
    EXPECT_EQ(blit_count(), 0u);
}

TEST_F(Display, HandOversInARowAllArriveInOrder)
{
    for (int i = 0; i < 20; i++) {
        video_wait_for_buffer(); // as an adapter before its first line
        buffer32->line[0][0] = 0x100 + i;
        video_blit_memtoscreen(0, 0, 0, 1, 1 + i, 1);
    }
    video_wait_for_blit();
    ASSERT_EQ(captured.size(), 20u);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(captured[i].w, 1 + i);
    EXPECT_EQ(blit_data.busy.load(), 0);
    EXPECT_EQ(blit_data.buffer_in_use.load(), 0);
}

// A frame handed over that the blit thread has not taken yet (here: never woken) is copied by
// the emulation thread when it waits for the copy or for the bitmap, instead of waiting for
// the thread to wake up.
TEST_F(Display, PendingFrameIsCopiedByTheWaiter)
{
    static std::thread::id copier;
    video_blit_memtoscreen_func = [](int x, int y, int y1, int y2, int w, int h) {
        copier = std::this_thread::get_id();
        capture_blit(x, y, y1, y2, w, h);
    };
    for (int wait_for_buffer = 0; wait_for_buffer < 2; wait_for_buffer++) {
        SCOPED_TRACE(wait_for_buffer ? "video_wait_for_buffer" : "video_wait_for_blit");
        const size_t before = blit_count();
        copier = {};
        buffer32->line[0][0] = 0x55AA00u + wait_for_buffer;
        // The hand-over as video_blit_memtoscreen makes it, without the wake-up.
        blit_data.x = blit_data.y = blit_data.y1 = 0;
        blit_data.y2 = blit_data.h = 1;
        blit_data.w = 3;
        blit_data.buffer_in_use.store(1);
        blit_data.busy.store(BLIT_PENDING);
        if (wait_for_buffer)
            video_wait_for_buffer();
        else
            video_wait_for_blit();
        EXPECT_EQ(copier, std::this_thread::get_id());
        EXPECT_EQ(blit_data.busy.load(), BLIT_IDLE);
        EXPECT_EQ(blit_data.buffer_in_use.load(), 0);
        ASSERT_EQ(blit_count(), before + 1);
        EXPECT_EQ(last_blit().at(0, 0), 0x55AA00u + wait_for_buffer);
    }
    video_blit_memtoscreen_func = capture_blit;
}

struct ClipCase {
    const char *what;
    int x, y, y1, y2, w, h;    // handed over
    int ex, ey, ey1, ey2, ew, eh; // what the copy function receives
};

// Every copy stays inside buffer32 and the largest frontend frame; the frame keeps its size.
TEST_F(Display, BlitRectangleIsClipped)
{
    const ClipCase cases[] = {
        {"plain CGA frame", 0, 96, 0, 208, 656, 208, 0, 96, 0, 208, 656, 208},
        {"display from row 2", 0, -2, 0, 208, 656, 208, 0, -2, 2, 208, 656, 208},
        {"display from row 0", 0, -4, 0, 208, 656, 208, 0, -4, 4, 208, 656, 208},
        {"below the bitmap", 0, 2000, 0, 100, 720, 100, 0, 2000, 0, 48, 720, 100},
        {"rows past the frame", 0, 0, 0, 400, 720, 350, 0, 0, 0, 350, 720, 350},
        {"wider than the bitmap", 100, 0, 0, 10, 2048, 10, 100, 0, 0, 10, 1948, 10},
        {"taller than the frontend", 0, 0, 0, 2000, 640, 2000, 0, 0, 0, 1536, 640, 1536},
        {"negative first row", 0, 10, -5, 10, 640, 10, 0, 10, 0, 10, 640, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        size_t n = blit_count();
        video_blit_memtoscreen(c.x, c.y, c.y1, c.y2, c.w, c.h);
        ASSERT_EQ(blit_count(), n + 1);
        Blit b = last_blit();
        EXPECT_EQ(b.x, c.ex);
        EXPECT_EQ(b.y, c.ey);
        EXPECT_EQ(b.y1, c.ey1);
        EXPECT_EQ(b.y2, c.ey2);
        EXPECT_EQ(b.w, c.ew);
        EXPECT_EQ(b.h, c.eh);
        EXPECT_GE(b.y + b.y1, 0);
        EXPECT_LE(b.y + b.y2, buffer32->h);
        EXPECT_LE(b.x + b.w, buffer32->w);
    }
}

// Cards hand over only the rows they drew. Rows the frontend frame did not get (a frame dropped
// for following the last one too closely, a state loaded into buffer32) go with the next
// hand-over, and a frame of a new size gets every row.
TEST_F(Display, RowsTheFrameMissedGoWithTheNextHandOver)
{
    const uint64_t ms = (TIMER_USEC * 1000) >> 32;
    struct Step {
        const char *what;
        uint64_t after_ms; // emulated time since the last hand-over
        bool owe_all;      // video_owe_whole_frame first
        int y1, y2, w;     // handed over (the frame is w x 40 at row 10)
        bool copied;
        int ey1, ey2;      // rows the copy gets
    };
    const Step steps[] = {
        {"first frame", 20, false, 5, 6, 640, true, 0, 40},
        {"rows drawn", 20, false, 5, 6, 640, true, 5, 6},
        {"dropped 1 ms later", 1, false, 20, 30, 640, false, 0, 0},
        {"after the dropped one", 20, false, 2, 3, 640, true, 2, 30},
        {"owed rows are paid once", 20, false, 2, 3, 640, true, 2, 3},
        {"nothing drawn, rows dropped", 1, false, 8, 9, 640, false, 0, 0},
        {"nothing drawn after them", 20, false, 0, 0, 640, true, 8, 9},
        {"a new width", 20, false, 5, 6, 720, true, 0, 40},
        {"state loaded", 20, true, 5, 6, 720, true, 0, 40},
        {"then drawn rows again", 20, false, 7, 9, 720, true, 7, 9},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        tsc += s.after_ms * ms;
        if (s.owe_all)
            video_owe_whole_frame();
        const size_t before = blit_count();
        video_blit_memtoscreen(32, 10, s.y1, s.y2, s.w, 40);
        ASSERT_EQ(blit_count(), before + (s.copied ? 1 : 0));
        if (!s.copied)
            continue;
        const Blit b = last_blit();
        EXPECT_EQ(b.y1, s.ey1);
        EXPECT_EQ(b.y2, s.ey2);
        EXPECT_EQ(b.w, s.w);
        EXPECT_EQ(b.h, 40);
    }
}

TEST_F(Display, CloseWhileACopyIsPendingJoinsTheThread)
{
    video_blit_memtoscreen(0, 0, 0, 200, 640, 200);
    closevideo(); // waits for the copy, stops and joins the thread
    EXPECT_EQ(buffer32, nullptr);
    EXPECT_EQ(blit_data.thread, nullptr);
    EXPECT_EQ(captured.size(), 1u);
    start_capture(); // a second run starts a fresh thread
    video_blit_memtoscreen(0, 0, 0, 1, 8, 1);
    EXPECT_EQ(blit_count(), 1u);
}

// --- Character fonts ------------------------------------------------------------------------

class Fonts : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/tavo_font_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        set_roms_paths(dir.string().c_str());
    }
    void TearDown() override
    {
        set_roms_paths("");
        fs::remove_all(dir);
    }
    void put(const std::string &name, const std::vector<uint8_t> &data)
    {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char *>(data.data()), (std::streamsize)data.size());
    }
};

TEST_F(Fonts, MissingFileChangesNothing)
{
    memset(fontdat, 0x5A, sizeof(fontdat));
    memset(fontdatm, 0xA5, sizeof(fontdatm));
    loadfont("nothere.rom", 0);
    loadfont("nothere.rom", 2);
    EXPECT_EQ(fontdat[0][0], 0x5A);
    EXPECT_EQ(fontdat[2047][7], 0x5A);
    EXPECT_EQ(fontdatm[100][15], 0xA5);
}

TEST_F(Fonts, MdaLayoutPlacesTheFourBlocks)
{
    std::vector<uint8_t> rom(8192);
    for (size_t i = 0; i < rom.size(); i++)
        rom[i] = (uint8_t)(i >> 11) * 0x40 + (uint8_t)(i & 7); // block number in bits 6-7
    put("mda.rom", rom);
    loadfont("mda.rom", 0);
    EXPECT_EQ(fontdatm[5][3], 0x03);        // block 0: rows 0-7
    EXPECT_EQ(fontdatm[5][8 + 3], 0x43);    // block 1: rows 8-15
    EXPECT_EQ(fontdat[256 + 5][3], 0x83);   // block 2: alternate 8x8 set
    EXPECT_EQ(fontdat[5][3], 0xC3);         // block 3: the 8x8 set
}

TEST_F(Fonts, ShortFileByteLayoutFillsWithFF)
{
    memset(fontdat, 0, sizeof(fontdat));
    put("short.rom", std::vector<uint8_t>(4096, 0x11));
    loadfont("short.rom", 2);
    EXPECT_EQ(fontdat[0][0], 0x11);
    EXPECT_EQ(fontdat[511][7], 0x11);
    EXPECT_EQ(fontdat[512][0], 0xFF);
    EXPECT_EQ(fontdat[2047][7], 0xFF);
}

TEST_F(Fonts, ShortFileBlockLayoutKeepsOldContents)
{
    memset(fontdat12x18, 0x77, sizeof(fontdat12x18));
    put("im1024font.bin", std::vector<uint8_t>(36 * 2 + 10, 0x22));
    loadfont("im1024font.bin", 8);
    EXPECT_EQ(fontdat12x18[1][35], 0x22);
    EXPECT_EQ(fontdat12x18[2][9], 0x22);
    EXPECT_EQ(fontdat12x18[2][10], 0x77);
    EXPECT_EQ(fontdat12x18[255][0], 0x77);
}

TEST_F(Fonts, StandInCharacterRom)
{
    fs::path src = fs::path(TAVO_TESTDATA_DIR) / "fonts/mda.rom";
    if (!fs::exists(src))
        GTEST_SKIP() << "stand-in character ROM missing: " << src;
    fs::copy_file(src, dir / "mda.rom");
    loadfont("mda.rom", 0);
    // 'A' has ink and a blank row at the top in both sets; the space has none.
    int ink8 = 0, ink14 = 0;
    for (int r = 0; r < 8; r++)
        ink8 += fontdat['A'][r] != 0;
    for (int r = 0; r < 14; r++)
        ink14 += fontdatm['A'][r] != 0;
    EXPECT_GT(ink8, 4);
    EXPECT_GT(ink14, 6);
    for (int r = 0; r < 14; r++)
        EXPECT_EQ(fontdatm[' '][r], 0);
}

} // namespace
