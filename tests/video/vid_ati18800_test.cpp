// ATI 18800 (VGA Edge-16 and EGA Wonder 800+): the extended registers and their banks over
// video memory, the configuration EEPROM on registers B3h/B7h, the EGA Wonder's switch sense,
// palette switch, port set and clock table, and the BIOS probe.
#include "video/vid_ati18800.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/paths.h"
#include "core/pit.h"
#include "support/fixture.h"
#include "support/nvr_dir.h"
#include "video/frame_capture.h"
#include "video/svga_card_ports.h"
#include "video/video.h"

using namespace svga_card_test;
namespace fs = std::filesystem;

namespace {

class Ati18800 : public tavo_test::MachineTest {
protected:
    ati18800_t *ati = nullptr;
    // Stays null until start has added a card, which is how TearDown knows whether there are
    // devices and a capture to shut down.
    svga_t *svga = nullptr;
    fs::path data;

    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        // The folder is made here and not in start, so that a test can put an EEPROM file in it
        // before the card is created.
        data = tavo_test::nvr_dir_make("tavo_ati18800");
        ASSERT_FALSE(data.empty());
    }
    void start(const device_t &d)
    {
        device_init();
        video_test::start_capture();
        ati = static_cast<ati18800_t *>(device_add(&d));
        ASSERT_NE(ati, nullptr);
        svga = &ati->svga;
        device_speed_changed();
    }
    void TearDown() override
    {
        if (svga) {
            device_close_all();
            video_test::stop_capture();
        }
        fs::remove_all(data);
    }
    static void ext(int reg, uint8_t v) { idx_out(0x1CE, reg, v); }
    static uint8_t ext_read(int reg) { return idx_in(0x1CE, reg); }
};

TEST_F(Ati18800, ExtendedRegistersAndBanks)
{
    start(ati18800_device);
    ext(0xA7, 0x5E);
    EXPECT_EQ(ext_read(0xA7), 0x5E);
    // The index port reads back the index last selected, which ext_read has just set to A7h again.
    EXPECT_EQ(inb(0x1CE), 0xA7);
    EXPECT_EQ(inb(0x3C2), 0xFF);

    // B2h holds the write bank in bits 1-3 and the read bank in bits 5-7, in 64 KB steps. The read
    // field counts only while BEh bit 3 is set; otherwise both follow the write field. So 24h
    // gives 20000h for both with BEh = 0, but a read bank of 10000h with BEh = 08h.
    struct Case {
        uint8_t b2, be;
        uint32_t read, write;
    } cases[] = {{0x24, 0x00, 0x20000, 0x20000}, {0x24, 0x08, 0x10000, 0x20000}, {0xEE, 0x08, 0x70000, 0x70000},
                 {0x0E, 0x00, 0x70000, 0x70000}, {0x00, 0x08, 0, 0}};
    for (const auto &c : cases) {
        ext(0xBE, c.be);
        ext(0xB2, c.b2);
        EXPECT_EQ(svga->read_bank, c.read) << std::hex << (int)c.b2 << " " << (int)c.be;
        EXPECT_EQ(svga->write_bank, c.write) << std::hex << (int)c.b2 << " " << (int)c.be;
    }

    planar();
    ext(0xBE, 0x08);
    ext(0xB2, 0x02); // write bank 1, read bank 0
    mem_writeb_phys(0xA0004, 0x3C);
    // In planar mode each CPU address covers four bytes of the array, one per plane, so bank 1
    // offset 4 lands at 40010h for plane 0.
    EXPECT_EQ(svga->vram[(0x10000 + 4) * 4], 0x3C);
    EXPECT_EQ(mem_readb_phys(0xA0004), 0x00);
    ext(0xB2, 0x22); // read bank 1 too
    EXPECT_EQ(mem_readb_phys(0xA0004), 0x3C);
}

// Clocks one bit into the EEPROM through register B3h (bit 3 enable, bit 1 clock, bit 0 data).
void eeprom_bit(int bit)
{
    // The data bit is set up with the clock low, then held while the clock rises: a 1 goes out as
    // 09h, then 0Bh.
    idx_out(0x1CE, 0xB3, (uint8_t)(0x08 | bit));
    idx_out(0x1CE, 0xB3, (uint8_t)(0x0A | bit));
}

TEST_F(Ati18800, EepromWordsReadThroughRegisterB7)
{
    // Each word is different, so a wrong address shows up as a wrong value; word 5 is 1505h.
    uint16_t words[64];
    for (int i = 0; i < 64; i++)
        words[i] = (uint16_t)(0x1000 + i * 0x0101);
    // This has to happen before start, as the card loads its EEPROM contents when it is created.
    std::ofstream(data / "nvr" / "test.ati18800.nvr", std::ios::binary)
        .write(reinterpret_cast<const char *>(words), sizeof(words));
    start(ati18800_device);
    EXPECT_EQ(ati->eeprom.data[5], words[5]);

    idx_out(0x1CE, 0xB7, 0x00);
    idx_out(0x1CE, 0xB3, 0x08);
    idx_out(0x1CE, 0xB3, 0x0A); // the first edge after enable starts a command
    for (int bit : {1, 1, 0}) // start bit, read
        eeprom_bit(bit);
    // Six address bits, highest first, reach all 64 words; address 5 goes out as 000101.
    for (int i = 5; i >= 0; i--)
        eeprom_bit((5 >> i) & 1);
    uint32_t got = 0;
    // One leading bit and sixteen data bits are read. Since got is wider than 17 bits, a leading 1
    // would make it 11505h and fail the comparison.
    for (int i = 0; i < 17; i++) {
        idx_out(0x1CE, 0xB3, 0x08); // falling edge: the next bit
        got = (got << 1) | ((idx_in(0x1CE, 0xB7) >> 3) & 1);
        idx_out(0x1CE, 0xB3, 0x0A);
    }
    EXPECT_EQ(got, words[5]); // a leading 0, then the word
}

TEST_F(Ati18800, EgaWonderSensesItsSwitchesByClockSelect)
{
    start(ati_ega_wonder_800_device);
    const uint8_t expect[4] = {0x10, 0x00, 0x00, 0x10};
    for (int cs = 0; cs < 4; cs++) {
        // Port 3C2h is the misc output on writes and the status on reads. The clock select in bits
        // 2-3 picks the switch that shows up in status bit 4.
        outb(0x3C2, (uint8_t)(0x23 | (cs << 2)));
        EXPECT_EQ(inb(0x3C2), expect[cs]) << cs;
    }
}

TEST_F(Ati18800, EgaWonderPaletteFollowsMiscBit7)
{
    start(ati_ega_wonder_800_device);
    EXPECT_EQ(svga->palette_lookup[0x3F], 0xFFFFFFu);
    EXPECT_EQ(svga->palette_lookup[0x06], 0xAAAA00u);
    EXPECT_EQ(svga->double_height, 0);

    // A rebuild follows a change of bit 7, not its level. The card starts with the 64-colour table
    // although the bit is clear, so the bit must go to 1 and back to 0 before the 16-colour table
    // appears.
    svga->redraw_count = 0;
    outb(0x3C2, 0x23); // bit 7 unchanged: nothing rebuilt
    EXPECT_EQ(svga->redraw_count, 0);
    outb(0x3C2, 0xA3);
    // Bits 3-5 are the weak blue, green and red, worth 55h each; bits 0-2 are the strong ones,
    // worth AAh.
    EXPECT_EQ(svga->palette_lookup[0x38], 0xFFFFFFu & 0x555555u);
    EXPECT_EQ(svga->palette_lookup[0x3F], 0xFFFFFFu);
    EXPECT_EQ(svga->double_height, 0);
    EXPECT_EQ(svga->redraw_count, changeframecount);

    outb(0x3C2, 0x23); // 16 colours: brown, intensity in bit 4
    EXPECT_EQ(svga->double_height, 1);
    EXPECT_EQ(svga->palette_lookup[0x06], 0xAA5500u);
    // Red gives AAh and the intensity bit adds 55h to all three channels: FFh, 55h, 55h.
    EXPECT_EQ(svga->palette_lookup[0x14], 0xFF5555u);
    EXPECT_EQ(svga->palette_lookup[0x17], 0xFFFFFFu);
    EXPECT_EQ(svga->palette_lookup[0x10], 0x555555u);

    // No DAC on this card.
    outb(0x3C8, 0x06);
    // On a VGA these three writes would turn entry 6 white; here it must stay brown.
    outb(0x3C9, 0x3F);
    outb(0x3C9, 0x3F);
    outb(0x3C9, 0x3F);
    EXPECT_EQ(svga->palette_lookup[0x06], 0xAA5500u);
    EXPECT_EQ(inb(0x3C8), 0xFF);
}

TEST_F(Ati18800, EgaWonderClockTable)
{
    start(ati_ega_wonder_800_device);
    struct Case {
        uint8_t be, misc;
        double hz;
    } cases[] = {
        {0x00, 0x23, 25175000.0}, {0x00, 0x27, 28322000.0}, {0x00, 0x2B, 36000000.0}, {0x00, 0x2F, 36000000.0},
        {0x10, 0x23, 14318181.0}, {0x10, 0x27, 16257000.0}, {0x10, 0x2B, 36000000.0}, {0x10, 0x2F, 36000000.0},
    };
    for (const auto &c : cases) {
        ext(0xBE, c.be);
        outb(0x3C2, c.misc);
        // The dot clock is held as CPU clocks per dot, scaled by 2 to the 32nd. A 100 MHz CPU and
        // a 25 MHz dot clock would give 4 times 2^32, so the tolerance is relative.
        const double want = (double)cpuclock * 4294967296.0 / c.hz;
        EXPECT_NEAR(svga->dot_clock, want, want * 1e-9) << std::hex << (int)c.be << " " << (int)c.misc;
    }
}

TEST_F(Ati18800, CardsNeedTheirBios)
{
    char tmpl[] = "/tmp/tavo_ati18800_rom_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path dir = tmpl;
    set_roms_paths(dir.string().c_str());
    EXPECT_FALSE(device_available(&ati18800_device));
    EXPECT_FALSE(device_available(&ati_ega_wonder_800_device));
    std::ofstream(dir / "vgaedge16.vbi", std::ios::binary) << std::string(0x8000, '\x55');
    std::ofstream(dir / "ATI EGA Wonder 800+ N1.00.BIN", std::ios::binary) << std::string(0x8000, '\xAA');
    EXPECT_TRUE(device_available(&ati18800_device));
    EXPECT_TRUE(device_available(&ati_ega_wonder_800_device));
    start(ati18800_device);
    // This is the last byte of a 32 KB image mapped at C0000h, and the 55h fill tells it from the
    // other card's AAh.
    EXPECT_EQ(mem_readb_phys(0xC7FFF), 0x55);
    set_roms_paths("");
    fs::remove_all(dir);
}

} // namespace
