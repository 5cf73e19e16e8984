// Aztech AZT2316A and AZT1605: the EEPROM file and its checksum, the configuration word and
// the resources it gives both halves of the card, the "addr" option, the configuration
// registers of each model with their lock, the status port's Sound Blaster / WSS mode, the
// WSS configuration port with its optional interrupt, and the card's mix.
#include "sound/snd_azt2316a.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/dma.h"
#include "core/io.h"
#include "core/log.h"
#include "core/pic.h"
#include "core/timer.h"
#include "sound/snd_ad1848.h"
#include "sound/snd_mpu401.h"
#include "sound/sound.h"
#include "support/fixture.h"
#include "support/nvr_dir.h"

using namespace tavo_test;

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes 11 to 14 carry the configuration. 88h, BCh, 00h, 01h become the word 81003C88h: low byte
// first, with bit 7 of BCh showing up as bit 7 of the top byte instead (3Ch and 81h).
const Bytes default_2316a = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x88, 0xBC, 0x00, 0x01, 0x00};
// Here the word comes from bytes 12 to 14: 1Ch, 14h, 04h give 0004141Ch. Byte 15 is not part of
// it.
const Bytes default_1605 = {0x80, 0x80, 0x9F, 0x13, 0x16, 0x13, 0x00, 0x00,
                            0x16, 0x0B, 0x06, 0x01, 0x1C, 0x14, 0x04, 0x1C};

// Turns a 16-byte image into the 17-byte file layout. The checksum function gets a pointer and no
// length, so the image must already hold all 16 bytes. The parameter is a copy, which leaves the
// shared defaults unchanged.
Bytes with_checksum(Bytes image)
{
    image.push_back(azt_eeprom_checksum(image.data()));
    return image;
}

// Each test gets its own scratch directory and a freshly built machine. A typical test runs
// write_file, make, port accesses, close, read_file, because the EEPROM file is only written when
// the card closes.
class Azt : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        dir = nvr_dir_make("azt");
        // A failure here skips the rest of SetUp and the test body, but TearDown still runs, so
        // that has to cope with an empty path.
        ASSERT_FALSE(dir.empty());
        config_free(0);
        machine();
    }
    // The parts of a machine build the cards use.
    void machine()
    {
        device_init();
        dma_init();
        dma16_init();
        dma_reset();
        mpu401_uart_forget_all();
        sound_reset();
        // With the poll timer off, a test can set sound_pos_global by hand and know how many
        // frames are due.
        timer_disable(&sound_poll_timer);
        sound_pos_global = 0;
    }
    void TearDown() override
    {
        // Closing comes first because it writes the EEPROM file into the directory removed below.
        // The error_code overload keeps a failed removal from throwing.
        device_close_all();
        mpu401_uart_forget_all();
        sound_pos_global = 0;
        config_free(0);
        fatal_clear();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    static const char *file_of(const device_t *d)
    {
        return d == &azt1605_device ? "azt1605.nvr" : "azt2316a.nvr";
    }
    std::filesystem::path file_path(const device_t *d) const
    {
        return dir / "nvr" / (std::string("test.") + file_of(d));
    }
    void write_file(const device_t *d, const Bytes &bytes)
    {
        std::ofstream f(file_path(d), std::ios::binary);
        f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
    // A missing file gives an empty vector, which then fails the comparison with the expected 17
    // bytes.
    Bytes read_file(const device_t *d) const
    {
        std::ifstream f(file_path(d), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // Options are stored under the device's name before device_add, so that the card finds them
    // while it is being created. The returned card belongs to the device layer and is valid until
    // the next close.
    azt2316a_t *make(const device_t *d, std::initializer_list<std::pair<const char *, int>> opts = {})
    {
        for (auto &o : opts)
            config_set_int(0, d->name, o.first, o.second);
        azt = static_cast<azt2316a_t *>(device_add(d));
        return azt;
    }
    // Closes the card (writing its EEPROM file) and builds the machine again, as a restart.
    void close()
    {
        device_close_all();
        azt = nullptr;
        // A failed ASSERT returns from this helper only; the calling test carries on.
        ASSERT_TRUE(fixture_build());
        machine();
    }
    // Sends a command and its arguments to the DSP write port, base + 0Ch. The base is taken from
    // the live DSP, so this still works after the card has moved. It needs an open card.
    void dsp(std::initializer_list<int> bytes)
    {
        for (int b : bytes)
            outb(uint16_t(azt->sb->dsp.addr + 0x0C), uint8_t(b));
    }
    // The probes look at which read handler sits in a port's first slot, so they see the bus
    // mapping without triggering side effects of a real read.
    static bool dsp_at(uint16_t base) { return port_inb[base + 6][0] == sb_read; }
    static bool codec_at(uint16_t base)
    {
        return port_inb[base][0] == azt2316a_wss_read && port_inb[base + 4][0] == ad1848_read;
    }
    static bool mpu_at(uint16_t base) { return port_inb[base][0] == mpu401_uart_read; }

    std::filesystem::path dir;
    azt2316a_t *azt = nullptr;
};

// The models use different file names, so the file written when the first one closes cannot
// influence the second.
TEST_F(Azt, DefaultsWithoutAnEepromFile)
{
    struct Case {
        const device_t *dev;
        uint32_t word;
        const Bytes *image;
    } cases[] = {{&azt2316a_device, 0x81003C88, &default_2316a},
                 {&azt1605_device, 0x0004141C, &default_1605}};
    for (const Case &c : cases) {
        ASSERT_NE(make(c.dev), nullptr) << c.dev->name;
        EXPECT_EQ(azt->config_word, c.word) << c.dev->name;
        EXPECT_EQ(azt->sb_addr, 0x220);
        EXPECT_EQ(azt->sb_irq_num, 5);
        EXPECT_EQ(azt->sb_dma, 1);
        EXPECT_EQ(azt->wss_addr, 0x530);
        EXPECT_EQ(azt->wss_enabled, 1);
        EXPECT_EQ(azt->mpu_addr, 0x330);
        EXPECT_EQ(azt->mpu_irq, 2);
        EXPECT_EQ(azt->codec_irq, 10);
        EXPECT_EQ(azt->codec_dma, 0);
        EXPECT_EQ(azt->ad1848.irq, 10);
        EXPECT_EQ(azt->ad1848.type, AD1848_TYPE_CS4248);
        EXPECT_EQ(azt->sb->dsp.irq, 5);
        EXPECT_EQ(azt->sb->dsp.dma8, 1);
        EXPECT_EQ(std::memcmp(azt->sb->dsp.eeprom, c.image->data(), 16), 0);

        EXPECT_TRUE(dsp_at(0x220));
        EXPECT_TRUE(codec_at(0x530));
        EXPECT_TRUE(mpu_at(0x330));
        EXPECT_EQ(azt->sb->mpu.irq, 2);
        for (uint16_t port : {0x220, 0x223, 0x228, 0x229, 0x388, 0x38B})
            EXPECT_EQ(port_inb[port][0], opl3_read) << std::hex << port;
        EXPECT_EQ(port_inb[0x224][0], sb_ct1345_mixer_read);
        // The configuration range is 64 ports starting at the Sound Blaster base + 400h: 620h to
        // 65Fh for base 220h.
        EXPECT_EQ(port_inb[0x620][0], azt2316a_config_read);
        EXPECT_EQ(port_inb[0x65F][0], azt2316a_config_read);
        EXPECT_EQ(port_inb[0x660][0], nullptr);
        EXPECT_EQ(sound_handlers[sound_handlers_num - 1].get_buffer, azt2316a_get_buffer);

        // The DSP answers its reset at the base.
        outb(0x226, 1);
        outb(0x226, 0);
        EXPECT_EQ(inb(0x22A), 0xAA);

        close();
        EXPECT_EQ(read_file(c.dev), with_checksum(*c.image)) << "written back at close";
    }
}

TEST_F(Azt, EepromFileIsCheckedBySizeAndChecksum)
{
    // AZT2316A word D1h 2Fh 00h 08h: SB 240h, IRQ 7, DMA 3; WSS F40h enabled; MPU 300h IRQ 10.
    Bytes custom = default_2316a;
    // D1h is 11 0100 01 in binary: bits 7-6 = 3 select DMA 3, bit 4 selects IRQ 7 and bits 1-0 = 1
    // select 240h.
    custom[11] = 0xD1;
    custom[12] = 0x2F;
    custom[13] = 0x00;
    custom[14] = 0x08;
    Bytes off_by_one = with_checksum(custom);
    // Index 16 is the checksum byte. Adding one always changes it, even if FFh wraps to 00h.
    off_by_one[16]++;
    Bytes short_file = custom;
    Bytes long_file = with_checksum(custom);
    // The first 17 bytes are still a valid file, so only the size check can reject this one.
    long_file.push_back(0);
    // Checksum right but no Sound Blaster IRQ in the word (as a guest may have written it).
    Bytes no_irq = default_2316a;
    // 80h keeps the DMA field (bits 7-6 = 2, DMA 1) but sets none of the IRQ bits 2 to 5.
    no_irq[11] = 0x80;

    struct Case {
        const char *what;
        Bytes file;
        bool taken;
    } cases[] = {{"valid", with_checksum(custom), true},
                 {"checksum off by one", off_by_one, false},
                 {"16 bytes", short_file, false},
                 {"18 bytes", long_file, false},
                 {"undecodable word", with_checksum(no_irq), false}};
    for (const Case &c : cases) {
        // Every case writes its own file first, replacing the one the previous close left behind.
        write_file(&azt2316a_device, c.file);
        ASSERT_NE(make(&azt2316a_device), nullptr) << c.what;
        EXPECT_EQ(tavo_fatal_stopped, 0) << c.what;
        if (c.taken) {
            EXPECT_EQ(azt->sb_addr, 0x240);
            EXPECT_EQ(azt->sb->dsp.irq, 7);
            EXPECT_EQ(azt->sb->dsp.dma8, 3);
            EXPECT_EQ(azt->wss_addr, 0xF40);
            EXPECT_TRUE(codec_at(0xF40));
            EXPECT_TRUE(mpu_at(0x300));
            EXPECT_EQ(azt->sb->mpu.irq, 10);
            EXPECT_TRUE(dsp_at(0x240));
            EXPECT_EQ(port_inb[0x640][0], azt2316a_config_read);
        } else {
            EXPECT_EQ(azt->config_word, 0x81003C88u) << c.what;
            EXPECT_TRUE(dsp_at(0x220)) << c.what;
        }
        close();
        // A rejected file is not kept: the defaults the card fell back to are written over it with
        // a correct checksum.
        EXPECT_EQ(read_file(&azt2316a_device), with_checksum(c.taken ? custom : default_2316a))
            << c.what;
    }
}

TEST_F(Azt, GuestEepromWritesSurviveARestart)
{
    ASSERT_NE(make(&azt1605_device), nullptr);
    dsp({0x08, 0x07, 0x0D}); // read byte 13
    EXPECT_EQ(inb(0x22A), 0x14);
    // 08h 08h is the write form: index, then value. In 81h the low nibble's bit 0 gives SB IRQ 2
    // and the high nibble's bit 3 gives MPU IRQ 7. The word is decoded at creation, so the change
    // shows only after the restart below.
    dsp({0x08, 0x08, 0x0D, 0x81}); // SB IRQ 2, MPU IRQ 7
    dsp({0x08, 0x07, 0x0D});
    EXPECT_EQ(inb(0x22A), 0x81);
    EXPECT_EQ(azt->sb_irq_num, 5) << "the running card keeps its settings";
    close();
    Bytes expect = default_1605;
    expect[13] = 0x81;
    EXPECT_EQ(read_file(&azt1605_device), with_checksum(expect));

    ASSERT_NE(make(&azt1605_device), nullptr);
    EXPECT_EQ(azt->sb_irq_num, 2);
    EXPECT_EQ(azt->mpu_irq, 7);
    EXPECT_EQ(azt->sb->mpu.irq, 7);
}

TEST_F(Azt, EepromAccessPastItsEndIsIgnored)
{
    // A guest index past the 16 bytes reads FFh and writes nothing; the machine runs on.
    ASSERT_NE(make(&azt1605_device), nullptr);
    // If index 40h wrapped within the 16 bytes it would hit byte 0 and turn its 80h into 81h,
    // which the file comparison at the end would catch.
    dsp({0x08, 0x08, 0x40, 0x81});
    dsp({0x08, 0x07, 0x40});
    EXPECT_EQ(inb(0x22A), 0xFF);
    EXPECT_FALSE(tavo_fatal_stopped);
    close();
    EXPECT_EQ(read_file(&azt1605_device), with_checksum(default_1605));
}

TEST_F(Azt, AddrOptionOverridesTheEeprom)
{
    // The option replaces the address field in the running card's word (bits 1-0 become 1), and
    // the whole configuration range moves with it to 640h-67Fh.
    ASSERT_NE(make(&azt2316a_device, {{"addr", 0x240}}), nullptr);
    EXPECT_EQ(azt->sb_addr, 0x240);
    EXPECT_EQ(azt->config_word & 3, 1u);
    EXPECT_TRUE(dsp_at(0x240));
    EXPECT_FALSE(dsp_at(0x220));
    EXPECT_EQ(port_inb[0x640][0], azt2316a_config_read);
    EXPECT_EQ(port_inb[0x67F][0], azt2316a_config_read);
    EXPECT_EQ(port_inb[0x620][0], nullptr);
    EXPECT_EQ(inb(0x644), 0x0F);
    close();
    EXPECT_EQ(read_file(&azt2316a_device), with_checksum(default_2316a))
        << "the option does not reach the EEPROM";
}

// Two bits of the status byte change independently: bit 7 is set while the registers are unlocked,
// bit 3 while the card is in Sound Blaster mode. Hence 0Fh, 8Fh, 87h and 07h in turn.
TEST_F(Azt, StatusPortReportsLockAndMode)
{
    for (const device_t *d : {&azt2316a_device, &azt1605_device}) {
        ASSERT_NE(make(d), nullptr);
        EXPECT_EQ(inb(0x624), 0x0F) << d->name;
        outb(0x624, 0x80);
        EXPECT_EQ(inb(0x624), 0x8F);
        dsp({0x09, 0x00}); // WSS mode
        EXPECT_EQ(azt->wss_mode, 1);
        EXPECT_EQ(inb(0x624), 0x87);
        outb(0x624, 0x00);
        EXPECT_EQ(inb(0x624), 0x07);
        // Both halves stay connected in either mode.
        EXPECT_TRUE(dsp_at(0x220));
        EXPECT_TRUE(codec_at(0x530));
        dsp({0x09, 0x01}); // Sound Blaster mode
        EXPECT_EQ(azt->wss_mode, 0);
        EXPECT_EQ(inb(0x624), 0x0F);
        close();
    }
}

TEST_F(Azt, Azt2316aConfigurationRegisters)
{
    ASSERT_NE(make(&azt2316a_device), nullptr);
    EXPECT_EQ(inb(0x620), 0x88);
    EXPECT_EQ(inb(0x621), 0x3C);
    EXPECT_EQ(inb(0x622), 0x00);
    EXPECT_EQ(inb(0x623), 0x81);
    EXPECT_EQ(inb(0x63F), 0x81) << "any port of the range reads byte (port & 3)";

    outb(0x620, 0x24); // locked: ignored
    EXPECT_EQ(inb(0x620), 0x88);
    EXPECT_EQ(azt->sb_irq_num, 5);

    outb(0x624, 0x80);
    // 24h is 0010 0100 in binary: address field 0 keeps 220h, and a DMA field of 0 leaves the
    // channel alone.
    outb(0x620, 0x24); // bits 2 and 5: the lowest wins
    EXPECT_EQ(inb(0x620), 0x24);
    EXPECT_EQ(azt->sb_irq_num, 2);
    EXPECT_EQ(azt->sb->dsp.irq, 2);
    EXPECT_EQ(azt->sb_addr, 0x220);
    EXPECT_EQ(azt->sb_dma, 1) << "below 40h the channel stays";
    outb(0x620, 0xFF); // ignored even unlocked
    EXPECT_EQ(inb(0x620), 0x24);

    // The top two bits select the channel: 1 is DMA 0, 2 is DMA 1, 3 is DMA 3. The low bits 01
    // select 240h, and no IRQ bit is set.
    struct DmaCase {
        uint8_t v;
        int dma;
    } dmas[] = {{0x41, 0}, {0x81, 1}, {0xC1, 3}};
    for (const DmaCase &c : dmas) {
        outb(0x624, 0x80); // the status port is at the current base
        outb(0x644, 0x80);
        outb(0x620, c.v);
        EXPECT_EQ(azt->sb_dma, c.dma);
        EXPECT_EQ(azt->sb->dsp.dma8, c.dma);
        EXPECT_EQ(azt->sb_addr, 0x240);
        EXPECT_TRUE(dsp_at(0x240));
        EXPECT_FALSE(dsp_at(0x220));
    }
    // The port range stays at 620h, but the status port follows the current base + 404h. At base
    // 240h that is 644h, still inside the range, while 624h now reads register 0, last written as
    // C1h.
    EXPECT_EQ(inb(0x644), 0x8F);
    EXPECT_EQ(inb(0x624), 0xC1) << "the old status port is a plain register port now";
    EXPECT_EQ(port_inb[0x224][0], sb_ct1345_mixer_read) << "the mixer stays";
    EXPECT_EQ(port_inb[0x220][0], opl3_read) << "the OPL3 stays";

    outb(0x621, 0x01); // WSS 604h, disabled, MPU-401 300h
    EXPECT_EQ(azt->wss_addr, 0x604);
    EXPECT_TRUE(codec_at(0x604));
    EXPECT_EQ(port_inb[0x530][0], nullptr);
    EXPECT_EQ(port_inb[0x534][0], nullptr);
    EXPECT_EQ(inb(0x534), 0xFF);
    EXPECT_EQ(azt->wss_enabled, 0);
    EXPECT_EQ(azt->mpu_addr, 0x300);
    EXPECT_TRUE(mpu_at(0x300));
    EXPECT_FALSE(mpu_at(0x330));
    // Compared with 01h, this sets bits 1, 2 and 4: address field 3 is F40h, bit 2 enables the WSS
    // and bit 4 moves the MPU-401 to 330h.
    outb(0x621, 0x17);
    EXPECT_TRUE(codec_at(0xF40));
    EXPECT_EQ(azt->wss_enabled, 1);
    EXPECT_TRUE(mpu_at(0x330));

    outb(0x622, 0x5A);
    EXPECT_EQ(inb(0x622), 0x5A);

    // Only the low nibble counts, and its lowest set bit wins: 0Ch has bits 2 and 3 and gives IRQ
    // 7. F0h has none, so it keeps the 10 of the case before it; the order of the cases matters.
    struct IrqCase {
        uint8_t v;
        int irq;
    } irqs[] = {{0x01, 2}, {0x02, 5}, {0x0C, 7}, {0x08, 10}, {0xF0, 10}};
    for (const IrqCase &c : irqs) {
        outb(0x623, c.v);
        EXPECT_EQ(azt->mpu_irq, c.irq) << std::hex << int(c.v);
        EXPECT_EQ(azt->sb->mpu.irq, c.irq);
    }
    EXPECT_EQ(inb(0x623), 0xF0) << "reads give the bytes as written";

    // The lock has to be written at 644h because the base is 240h by now.
    outb(0x644, 0x00); // locked again
    outb(0x623, 0x01);
    EXPECT_EQ(azt->mpu_irq, 10);
}

TEST_F(Azt, Azt1605ConfigurationRegisters)
{
    ASSERT_NE(make(&azt1605_device), nullptr);
    outb(0x624, 0x80);
    // The unlock survives the move to 240h, so the writes that follow need no second unlock.
    outb(0x620, 0x01); // SB 240h, MPU-401 300h
    EXPECT_EQ(azt->sb_addr, 0x240);
    EXPECT_TRUE(dsp_at(0x240));
    EXPECT_TRUE(mpu_at(0x300));
    outb(0x620, 0x04);
    EXPECT_EQ(azt->sb_addr, 0x220);
    EXPECT_TRUE(mpu_at(0x330));

    // The low nibble sets the SB IRQ and the high nibble the MPU IRQ, lowest bit first. 8Ch: Ch
    // has bits 2 and 3, giving 5, and 8h gives 7. 00h changes neither, so it repeats the previous
    // result.
    struct IrqCase {
        uint8_t v;
        int sb, mpu;
    } irqs[] = {{0x12, 3, 2}, {0x48, 7, 5}, {0x8C, 5, 7}, {0x00, 5, 7}};
    for (const IrqCase &c : irqs) {
        outb(0x621, c.v);
        EXPECT_EQ(azt->sb_irq_num, c.sb) << std::hex << int(c.v);
        EXPECT_EQ(azt->sb->dsp.irq, c.sb);
        EXPECT_EQ(azt->mpu_irq, c.mpu);
        EXPECT_EQ(azt->sb->mpu.irq, c.mpu);
    }
    EXPECT_EQ(azt->sb_dma, 1);

    outb(0x622, 0x02); // WSS E80h, disabled
    EXPECT_TRUE(codec_at(0xE80));
    EXPECT_EQ(port_inb[0x534][0], nullptr);
    EXPECT_EQ(azt->wss_enabled, 0);
    EXPECT_EQ(inb(0x622), 0x02);

    outb(0x623, 0x55); // nothing stored
    EXPECT_EQ(inb(0x623), 0x00);
}

TEST_F(Azt, WssConfigurationPort)
{
    ASSERT_NE(make(&azt2316a_device), nullptr);
    // The even ports return C4h, the written value with bit 2 set; the odd ports return the same
    // with bit 7 clear.
    outb(0x530, 0xC0);
    EXPECT_EQ(inb(0x530), 0xC4);
    EXPECT_EQ(inb(0x531), 0x44);
    EXPECT_EQ(inb(0x532), 0xC4);
    EXPECT_EQ(inb(0x533), 0x44);

    // Bits 5-3 index the IRQ table and the low bits the DMA table. 1Ah, for example, is i = 3 and
    // d = 2: IRQ 10, DMA 1. DMA codes 0 and 1 both give channel 0.
    const int irqs[8] = {5, 7, 9, 10, 11, 12, 14, 15};
    const int dmas[4] = {0, 0, 1, 3};
    for (int i = 0; i < 8; i++)
        for (int d = 0; d < 4; d++) {
            outb(0x530, uint8_t((i << 3) | d));
            EXPECT_EQ(azt->codec_irq, irqs[i]);
            EXPECT_EQ(azt->ad1848.irq, irqs[i]);
            EXPECT_EQ(azt->ad1848.dma, dmas[d]);
        }
    // The option is off: clearing bit 6 raises nothing.
    outb(0x530, 0x40);
    outb(0x530, 0x00);
    EXPECT_EQ(fixture_ack_eoi(), -1);
    close();

    ASSERT_NE(make(&azt2316a_device, {{"wss_interrupt_after_config", 1}}), nullptr);
    outb(0x530, 0x40);
    EXPECT_EQ(fixture_ack_eoi(), -1);
    // 08h has IRQ index 1. The acknowledged vector is 08h + 7 = 0Fh; the old value's index 0 would
    // have raised IRQ 5 and given 0Dh.
    outb(0x530, 0x08); // bit 6 cleared: IRQ 7 of the new value
    EXPECT_EQ(fixture_ack_eoi(), 0x0F);
    outb(0x530, 0x00); // bit 6 already clear
    EXPECT_EQ(fixture_ack_eoi(), -1);
}

TEST_F(Azt, CodecModelAndMix)
{
    ASSERT_NE(make(&azt1605_device, {{"codec", 2}}), nullptr);
    EXPECT_EQ(azt->ad1848.type, AD1848_TYPE_CS4231);
    // Codec registers are reached indirectly, index at base + 4 and data at base + 5. Index 1Fh
    // needs five bits, which the CS4231 offers only in mode 2, so reading it back shows that the
    // mode switch worked.
    outb(0x534, 12);
    outb(0x535, 0x40); // mode 2
    outb(0x534, 0x1F);
    EXPECT_EQ(inb(0x534), 0x1F);

    // The codec goes in at half level, rounded towards zero: 1001 gives 500 and -1001 gives -500,
    // where an arithmetic shift would give -501. The buffer starts at 7 to show that the card adds
    // to the mix and does not overwrite it.
    azt->ad1848.out_l = 1001;
    azt->ad1848.out_r = -1001;
    sound_pos_global = 16;
    std::vector<int32_t> mix(32, 7);
    azt2316a_get_buffer(mix.data(), 16, azt);
    for (int f = 0; f < 16; f++) {
        EXPECT_EQ(mix[f * 2], 7 + 500) << f;
        EXPECT_EQ(mix[f * 2 + 1], 7 - 500) << f;
    }
    // Each part's write position must be back at 0 after the block, ready for the next one.
    EXPECT_EQ(azt->ad1848.pos, 0);
    EXPECT_EQ(azt->sb->dsp.pos, 0);
    EXPECT_EQ(azt->sb->opl.pos, 0);
}

TEST_F(Azt, UnknownTypeStopsTheMachine)
{
    // The null device shows that the type is rejected before the device is needed. The stop flag
    // set here is cleared in TearDown.
    EXPECT_EQ(azt_common_init(nullptr, 3, "azt.nvr"), nullptr);
    EXPECT_NE(tavo_fatal_stopped, 0);
}

TEST_F(Azt, ClosingTakesTheCardOffTheBus)
{
    for (const device_t *d : {&azt2316a_device, &azt1605_device}) {
        ASSERT_NE(make(d), nullptr);
        outb(0x624, 0x80);
        outb(0x620, 0x01); // the DSP moves to 240h, the other ports stay
        // Closed by hand instead of through close(), so the ports can be inspected before the
        // machine is rebuilt. The list covers both the original DSP ports and those at 240h, since
        // a card that moved must release its current ones.
        device_close_all();
        azt = nullptr;
        for (uint16_t port : {0x220, 0x224, 0x226, 0x228, 0x246, 0x24A, 0x388, 0x330, 0x331,
                              0x530, 0x534, 0x537, 0x620, 0x644, 0x65F})
            EXPECT_EQ(port_inb[port][0], nullptr) << d->name << " " << std::hex << port;
        close();
    }
}

} // namespace
