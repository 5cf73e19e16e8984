// The NCR 5380 cards: availability by ROM, the memory window and ports, the 5380 registers,
// and commands to a SCSI disk by programmed I/O and through the 53C400 block buffer.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/io.h"
#include "core/mem.h"
#include "core/paths.h"
#include "core/timer.h"
#include "storage/hdd.h"
#include "storage/hdd_support.h"
#include "storage/ide.h"
#include "storage/scsi_disk.h"
#include "storage/scsi_ncr5380.h"
#include "support/fixture.h"

using namespace tavo_test;
using namespace hdd_test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// These names must match the card's own ROM lookup exactly, as availability and init both depend
// on the file being found under the ROM root.
const char *const kLcsRom = "Longshine LCS-6821N - BIOS version 1.04.bin";
const char *const kRtRom = "Rancho_RT1000_RTBios_version_8.10R.bin";
const char *const kT130Rom = "trantor_t130b_bios_v2.14.bin";

// Adding the page number keeps 256-byte pages apart: i * 13 alone would repeat every 100h bytes.
// Offset 1000h gives 00h + 10h = 10h, while offset 0 gives 0, so a window mapped at the wrong page
// shows up.
uint8_t rom_byte(int i) { return uint8_t(i * 13 + (i >> 8)); }

// Points the global ROM search path at a private temporary folder for as long as the object lives.
// The path is global, so two of these must not overlap.
class RomFolder {
public:
    fs::path root;
    RomFolder()
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // string literal. If it fails, root stays empty.
        char tmpl[] = "/tmp/tavo_ncr_roms_XXXXXX";
        if (mkdtemp(tmpl))
            root = tmpl;
        set_roms_paths(root.c_str());
    }
    ~RomFolder()
    {
        set_roms_paths("");
        // The error_code overload reports a failed removal through ec, so the destructor does not
        // throw on a file system error.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void add(const char *name) const
    {
        std::string img(0x4000, 0);
        for (int i = 0; i < 0x4000; i++)
            img[i] = char(rom_byte(i));
        // The temporary stream is flushed and closed at the end of this statement, so the image is
        // complete on disk before a card is initialised from it.
        std::ofstream(root / name, std::ios::binary) << img;
    }
};

TEST(Ncr5380Available, NeedsTheRomFiles)
{
    RomFolder roms;
    EXPECT_FALSE(scsi_lcs6821n_available());
    EXPECT_FALSE(scsi_rt1000b_available());
    EXPECT_FALSE(scsi_t130b_available());
    // One ROM is added alone first, to show that each card looks for its own file and not just for
    // a populated folder.
    roms.add(kRtRom);
    EXPECT_FALSE(scsi_lcs6821n_available());
    EXPECT_TRUE(scsi_rt1000b_available());
    roms.add(kLcsRom);
    roms.add(kT130Rom);
    EXPECT_TRUE(scsi_lcs6821n_available());
    EXPECT_TRUE(scsi_t130b_available());
    EXPECT_STREQ(scsi_rt1000b_device.name, "Ranco RT1000B (SCSI)");
    EXPECT_STREQ(scsi_t130b_device.name, "Trantor T130B (SCSI)");
    EXPECT_STREQ(scsi_lcs6821n_device.name, "Longshine LCS-6821N (SCSI)");

    // Starting from empty lists means the lookups below can only find what the built-in
    // registration puts there.
    registration_lists_clear();
    hdd_controller_init_builtin();
    EXPECT_EQ(hdd_controller_get_device("lcs6821n"), &scsi_lcs6821n_device);
    EXPECT_EQ(hdd_controller_get_device("rt1000b"), &scsi_rt1000b_device);
    EXPECT_EQ(hdd_controller_get_device("t130b"), &scsi_t130b_device);
    EXPECT_EQ(hdd_controller_is_scsi("t130b"), 1);
}

// How a card's registers are reached: the LCS-6821N/RT1000B window or the T130B's ports.
struct CardKind {
    const char *name;
    const device_t *dev;
    const char *rom;
    // Selects between port and memory access for the registers and the block buffer. The ROM is
    // read through memory at kBase in both cases.
    bool ports;
};
const CardKind kCards[] = {
    {"lcs6821n", &scsi_lcs6821n_device, kLcsRom, false},
    {"rt1000b", &scsi_rt1000b_device, kRtRom, false},
    {"t130b", &scsi_t130b_device, kT130Rom, true},
};

constexpr uint32_t kBase = 0xDC000;
// 340 blocks, the product of the geometry given to hdc[0] in SetUp. Change both together, and keep
// the block numbers used by the tests below it.
constexpr int kBlocks = 10 * 2 * 17;

// Each test gets a fresh machine with one card and one disk at SCSI id 0. The ROM and scratch
// folders are members, so they outlive TearDown and the files still exist while the card is being
// closed.
class Ncr : public MachineTest, public ::testing::WithParamInterface<CardKind> {
protected:
    RomFolder roms;
    ScratchDir dir;
    std::string path;
    ncr53c400_t *card = nullptr;
    int saved_cdrom = 0, saved_zip = 0;

    void SetUp() override
    {
        MachineTest::SetUp();
        // These are globals shared with other tests, so they are saved here, set to -1 before the
        // card is created, and put back in TearDown.
        saved_cdrom = cdrom_channel;
        saved_zip = zip_channel;
        cdrom_channel = zip_channel = -1;
        path = make_raw(dir / "d0.img", kBlocks);
        snprintf(ide_fn[0], IDE_FN_MAX, "%s", path.c_str());
        hdc[0] = {17, 2, 10};
        roms.add(GetParam().rom);
        // The init result is cast to the card's real type so that tests can check internal state
        // such as ram, engine_pos and dma_timer. The image name, geometry and ROM have to be in
        // place before this call.
        card = static_cast<ncr53c400_t *>(GetParam().dev->init(GetParam().dev));
        ASSERT_NE(card, nullptr);
    }
    void TearDown() override
    {
        timer_invalidate_all(); // as the machine teardown does before closing devices
        // TearDown also runs when the assertion in SetUp fails, and card is null then.
        if (card)
            GetParam().dev->close(card);
        hdc[0] = {};
        ide_fn[0][0] = 0;
        cdrom_channel = saved_cdrom;
        zip_channel = saved_zip;
    }

    bool ports() const { return GetParam().ports; }
    // r is 0 to 7; register 4, for example, is port 35Ch or address DF884h. Reads can have side
    // effects: reading register 7 clears the interrupt bit.
    uint8_t reg(int r) { return ports() ? inb(uint16_t(0x358 + r)) : mem_readb_phys(kBase + 0x3880 + r); }
    void set(int r, uint8_t v)
    {
        if (ports())
            outb(uint16_t(0x358 + r), v);
        else
            mem_writeb_phys(kBase + 0x3880 + r, v);
    }
    // Status and control share one address: a read returns the status and a write sets the control
    // bits.
    uint8_t status400() { return ports() ? inb(0x350) : mem_readb_phys(kBase + 0x3980); }
    void ctrl400(uint8_t v) { ports() ? outb(0x350, v) : mem_writeb_phys(kBase + 0x3980, v); }
    uint8_t count400() { return ports() ? inb(0x351) : mem_readb_phys(kBase + 0x3981); }
    void set_count400(uint8_t v) { ports() ? outb(0x351, v) : mem_writeb_phys(kBase + 0x3981, v); }
    // Every byte of a block goes through the same address. The card advances its own position on
    // each access, so an extra read or write shifts the rest of the block.
    uint8_t buf_in() { return ports() ? inb(0x354) : mem_readb_phys(kBase + 0x3900); }
    void buf_out(uint8_t v) { ports() ? outb(0x355, v) : mem_writeb_phys(kBase + 0x3940, v); }

    // Polls the current bus status (register 4) for REQ, letting emulated time run while the
    // target waits. The bus status, or 0 on time-out.
    uint32_t wait_req()
    {
        // At most 100 rounds of 50 microseconds, so a silent target is given up on after 5 ms of
        // emulated time.
        for (int round = 0; round < 100; round++) {
            for (int i = 0; i < 16; i++) {
                uint8_t s = reg(4);
                if (s & SCSI_REQ)
                    return s;
                // A free bus cannot raise REQ, so this returns at once instead of running out the
                // time. Callers must therefore check the phase or REQ and not take any return as a
                // request.
                if (!(s & SCSI_BSY))
                    return s;
            }
            fixture_run_usec(50);
        }
        return 0;
    }
    // Arbitrates as id 7 (80h), then asserts SEL with both id bits on the bus; for id 0 the latch
    // holds 81h. Mode is cleared after SEL is up, and SEL is released before returning whether or
    // not BSY was seen.
    bool select(int id)
    {
        set(0, uint8_t(0x80 | (1 << id)));
        set(2, NCR_MODE_ARBITRATE);
        if (!(reg(1) & NCR_ICR_ARB_IN_PROGRESS))
            return false;
        set(1, NCR_ICR_DBP | NCR_ICR_SEL);
        set(2, 0);
        bool bsy = false;
        for (int i = 0; i < 8 && !bsy; i++)
            bsy = reg(4) & SCSI_BSY;
        set(1, 0);
        return bsy;
    }
    // One byte handed over in the current phase by programmed I/O.
    void pio_out(uint8_t v)
    {
        set(0, v);
        set(1, NCR_ICR_DBP);
        set(1, NCR_ICR_DBP | NCR_ICR_ACK);
        set(1, 0);
    }
    uint8_t pio_in()
    {
        // The byte has to be taken before ACK, because ACK lets the target move on and change the
        // data lines.
        uint8_t v = reg(0);
        set(1, NCR_ICR_ACK);
        set(1, 0);
        return v;
    }
    // Sends the command block by programmed I/O; the target's next phase (bus status bits).
    uint8_t send_cdb(const Bytes &cdb)
    {
        for (uint8_t b : cdb) {
            uint8_t s = uint8_t(wait_req());
            EXPECT_EQ(s & SCSI_PHASE_MASK, SCSI_PHASE_COMMAND);
            set(3, NCR_TCR_CD);
            pio_out(b);
        }
        // The phase bits in the bus status sit two places above the same bits in the target
        // command register. Status phase, 0Ch, becomes 3 (C/D and I/O), so the data phase that
        // follows starts with a phase match.
        uint8_t s = uint8_t(wait_req());
        set(3, uint8_t((s & SCSI_PHASE_MASK) >> 2));
        return s;
    }
    // Status and message by programmed I/O, then bus free; the status byte or -1.
    int finish()
    {
        // Any data must be fully transferred before this is called. If the target is still in
        // another phase, -1 is returned and nothing is acknowledged.
        uint8_t s = uint8_t(wait_req());
        if ((s & SCSI_PHASE_MASK) != SCSI_PHASE_STATUS)
            return -1;
        set(3, NCR_TCR_IO | NCR_TCR_CD);
        int status = pio_in();
        s = uint8_t(wait_req());
        EXPECT_EQ(s & SCSI_PHASE_MASK, SCSI_PHASE_MESSAGE_IN);
        set(3, NCR_TCR_IO | NCR_TCR_CD | NCR_TCR_MSG);
        EXPECT_EQ(pio_in(), 0);
        // The empty body is intended: reading register 4 in the condition is the poll, limited to
        // ten reads.
        for (int i = 0; i < 10 && (reg(4) & SCSI_BSY); i++) {
        }
        EXPECT_FALSE(reg(4) & SCSI_BSY);
        return status;
    }
};

TEST_P(Ncr, WindowMapsRomRamAndRegisters)
{
    EXPECT_EQ(mem_readb_phys(kBase), rom_byte(0));
    if (!ports()) {
        // The ROM shows only its first 8 KB here, although the image file holds 16 KB. Up to 37FFh
        // the window then reads as FFh.
        EXPECT_EQ(mem_readb_phys(kBase + 0x1FFF), rom_byte(0x1FFF));
        EXPECT_EQ(mem_readb_phys(kBase + 0x2000), 0xFF);
        EXPECT_EQ(mem_readb_phys(kBase + 0x37FF), 0xFF);
        mem_writeb_phys(kBase + 0x1000, 0x00); // ROM is not writable
        EXPECT_EQ(mem_readb_phys(kBase + 0x1000), rom_byte(0x1000));
        mem_writeb_phys(kBase + 0x3800, 0x5A);
        EXPECT_EQ(mem_readb_phys(kBase + 0x3840), 0x5A); // scratch bytes repeat every 40h
        EXPECT_EQ(mem_readb_phys(kBase + 0x3A00), 0x00);
        mem_writeb_phys(kBase + 0x3A00, 0x11);
        mem_writeb_phys(kBase + 0x3FFF, 0x22);
        EXPECT_EQ(mem_readb_phys(kBase + 0x3A00), 0x11);
        EXPECT_EQ(mem_readb_phys(kBase + 0x3FFF), 0x22);
        EXPECT_EQ(mem_readb_phys(kBase + 0x3982), 0xFF);
        EXPECT_EQ(mem_readb_phys(kBase + 0x39FF), 0xFF);
        // The 5380 registers repeat through 3880h-38FFh.
        mem_writeb_phys(kBase + 0x38F9, 0x0C);
        // 38F9h is 79h past 3880h, and 79h & 7 = 1, so the write landed in register 1.
        EXPECT_EQ(mem_readb_phys(kBase + 0x3881), 0x0C);
    } else {
        EXPECT_EQ(mem_readb_phys(kBase + 0x17FF), rom_byte(0x17FF));
        EXPECT_EQ(mem_readb_phys(kBase + 0x1880), 0xFF);
        EXPECT_EQ(mem_readb_phys(kBase + 0x3900), 0xFF);
        mem_writeb_phys(kBase + 0x1800, 0x77);
        mem_writeb_phys(kBase + 0x187F, 0x66);
        EXPECT_EQ(mem_readb_phys(kBase + 0x1800), 0x77);
        EXPECT_EQ(mem_readb_phys(kBase + 0x187F), 0x66);
        // The T130B's RAM is the 128 bytes at 1800h-187Fh, and window offset 1800h is ram[0].
        EXPECT_EQ(card->ram[0], 0x77);
        EXPECT_EQ(inb(0x352), 0xFF);
        EXPECT_EQ(inb(0x356), 0xFF);
    }
    EXPECT_EQ(status400(), 0x84); // buffer ready for the engine, not busy
    set_count400(0x21);
    EXPECT_EQ(count400(), 0x21);
    set(3, 0x0F);
    EXPECT_EQ(reg(3), 0x0F);
    set(3, 0);
}

TEST_P(Ncr, ChipRegisters)
{
    // Arbitration is won at once.
    set(1, NCR_ICR_LOST_ARB);
    set(2, NCR_MODE_ARBITRATE);
    // The exact comparison also shows that the lost-arbitration bit written above does not read
    // back.
    EXPECT_EQ(reg(1), NCR_ICR_ARB_IN_PROGRESS);
    EXPECT_EQ(reg(2), NCR_MODE_ARBITRATE);
    set(2, 0);
    // Register 0: the output latch while the data bus is asserted, else the bus's data lines.
    set(0, 0xA5);
    set(1, NCR_ICR_DBP);
    EXPECT_EQ(reg(0), 0xA5);
    set(1, 0);
    EXPECT_EQ(reg(0), 0x00);
    // Selecting the disk drives BSY; the command phase is requested.
    ASSERT_TRUE(select(0));
    uint8_t s = uint8_t(wait_req());
    EXPECT_EQ(s, SCSI_BSY | SCSI_REQ | SCSI_CD);
    // Phase match against the target command register.
    set(3, NCR_TCR_CD);
    EXPECT_TRUE(reg(5) & NCR_STATUS_PHASE_MATCH);
    set(3, 0);
    EXPECT_FALSE(reg(5) & NCR_STATUS_PHASE_MATCH);
    // In DMA mode, REQ in another phase raises the interrupt bit until register 7 is read.
    set(2, NCR_MODE_DMA);
    // Read once into st so that both bits are judged from the same moment.
    uint8_t st = reg(5);
    EXPECT_TRUE(st & NCR_STATUS_DMA_REQ);
    EXPECT_TRUE(st & NCR_STATUS_INT);
    set(3, NCR_TCR_CD);
    // The phase matches again here, yet the interrupt stays: it is latched, and only the register
    // 7 read below drops it.
    EXPECT_TRUE(reg(5) & NCR_STATUS_INT);
    EXPECT_EQ(reg(7), 0xFF);
    EXPECT_FALSE(reg(5) & NCR_STATUS_INT);
    EXPECT_EQ(reg(6), 0xFF);
    set(2, 0);
    EXPECT_FALSE(reg(5) & NCR_STATUS_DMA_REQ);
    // Monitor busy reports a bus without BSY as a busy error.
    scsi_bus_reset(&card->chip.bus);
    set(2, NCR_MODE_MONITOR_BUSY);
    // The disk was still selected and holding BSY from above; the bus reset is what takes BSY
    // away.
    EXPECT_TRUE(reg(5) & NCR_STATUS_BUSY_ERROR);
    set(2, 0);
}

TEST_P(Ncr, ProgrammedIoInquiryAndRead)
{
    ASSERT_TRUE(select(0));
    uint8_t s = send_cdb({0x12, 0, 0, 0, 36, 0});
    ASSERT_EQ(s & SCSI_PHASE_MASK, SCSI_PHASE_DATA_IN);
    Bytes in;
    for (;;) {
        s = uint8_t(wait_req());
        if ((s & SCSI_PHASE_MASK) != SCSI_PHASE_DATA_IN)
            break;
        in.push_back(pio_in());
    }
    ASSERT_EQ(in.size(), 36u);
    // Bytes 8 to 15 are the vendor, padded with spaces to eight characters, and the product name
    // starts at byte 16.
    EXPECT_EQ(std::string(in.begin() + 8, in.begin() + 23), "Tavo    SCSI_HD");
    EXPECT_EQ(finish(), 0);

    ASSERT_TRUE(select(0));
    s = send_cdb({0x08, 0, 0, 3, 1, 0});
    ASSERT_EQ(s & SCSI_PHASE_MASK, SCSI_PHASE_DATA_IN);
    in.clear();
    while ((wait_req() & SCSI_PHASE_MASK) == SCSI_PHASE_DATA_IN)
        in.push_back(pio_in());
    EXPECT_EQ(in, sector_pattern(3));
    EXPECT_EQ(finish(), 0);

    // A selection of an id without a target finds no BSY.
    EXPECT_FALSE(select(5));
}

TEST_P(Ncr, BlockBufferReadsByPseudoDma)
{
    ASSERT_TRUE(select(0));
    uint8_t s = send_cdb({0x28, 0, 0, 0, 0, 20, 0, 0, 2, 0}); // two blocks from block 20
    ASSERT_EQ(s & SCSI_PHASE_MASK, SCSI_PHASE_DATA_IN);
    set(2, NCR_MODE_DMA);
    set(7, 0); // start DMA initiator receive
    ctrl400(NCR53C400_CTRL_DIR_READ);
    // Two sectors of 512 bytes make 1024 / 128 = 8.
    set_count400(8); // 8 blocks of 128 bytes
    Bytes in;
    for (int block = 0; block < 8; block++) {
        // The bit reads as set while the engine holds the buffer, so the host waits for it to
        // clear. Time must be run here, as the engine works from a timer.
        for (int i = 0; i < 50 && (status400() & NCR53C400_CTRL_BUF_READY); i++)
            fixture_run_usec(1);
        ASSERT_FALSE(status400() & NCR53C400_CTRL_BUF_READY) << block;
        for (int i = 0; i < 128; i++)
            in.push_back(buf_in());
        // This extra read must not eat into the next block; the full comparison below would show a
        // lost byte.
        EXPECT_EQ(buf_in(), 0xFF); // the block is used up
    }
    Bytes want = sector_pattern(20);
    Bytes second = sector_pattern(21);
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_TRUE(in == want);
    EXPECT_EQ(count400(), 0);
    EXPECT_TRUE(reg(5) & NCR_STATUS_END_OF_DMA);
    // The engine stops its own timer when the count reaches 0, before the mode register is
    // cleared.
    EXPECT_FALSE(card->dma_timer.enabled);
    set(2, 0);
    EXPECT_FALSE(reg(5) & NCR_STATUS_END_OF_DMA);
    EXPECT_EQ(finish(), 0);
}

TEST_P(Ncr, BlockBufferWritesByPseudoDma)
{
    ASSERT_TRUE(select(0));
    uint8_t s = send_cdb({0x0A, 0, 0, 9, 1, 0}); // one block at block 9
    ASSERT_EQ(s & SCSI_PHASE_MASK, SCSI_PHASE_DATA_OUT);
    set(2, NCR_MODE_DMA | NCR_MODE_ENA_EOP_INT);
    set(5, 0); // start DMA send
    ctrl400(0);
    set_count400(4);
    Bytes data(512);
    // Neighbouring 128-byte blocks differ, so swapped blocks are noticed: byte 0 is 80h, while
    // byte 128 is 80h ^ 80h = 0.
    for (int i = 0; i < 512; i++)
        data[i] = uint8_t(0x80 ^ (i * 5));
    for (int block = 0; block < 4; block++) {
        ASSERT_FALSE(status400() & NCR53C400_CTRL_BUF_READY) << block;
        for (int i = 0; i < 128; i++)
            buf_out(data[block * 128 + i]);
        // Not sent yet: busy until the engine has taken the block.
        EXPECT_FALSE(status400() & NCR53C400_STATUS_NOT_BUSY) << block;
        for (int i = 0; i < 50 && !(status400() & NCR53C400_STATUS_NOT_BUSY); i++)
            fixture_run_usec(1);
        ASSERT_TRUE(status400() & NCR53C400_STATUS_NOT_BUSY) << block;
    }
    EXPECT_TRUE(reg(3) & NCR_TCR_LAST_BYTE_SENT);
    uint8_t st = reg(5);
    EXPECT_TRUE(st & NCR_STATUS_END_OF_DMA);
    // End of DMA raises the interrupt here because the mode was set with NCR_MODE_ENA_EOP_INT.
    EXPECT_TRUE(st & NCR_STATUS_INT);
    set(2, 0);
    EXPECT_FALSE(reg(3) & NCR_TCR_LAST_BYTE_SENT);
    EXPECT_EQ(finish(), 0);
    // Checked in the image file itself, so the data has passed through the disk. The next block
    // must still hold its original pattern.
    EXPECT_TRUE(file_bytes(path, 9 * 512, 512) == data);
    EXPECT_EQ(file_bytes(path, 10 * 512, 512), sector_pattern(10));
}

TEST_P(Ncr, WrongDirectionMovesNothing)
{
    ASSERT_TRUE(select(0));
    uint8_t s = send_cdb({0x08, 0, 0, 1, 1, 0});
    ASSERT_EQ(s & SCSI_PHASE_MASK, SCSI_PHASE_DATA_IN);
    set(2, NCR_MODE_DMA);
    set(7, 0);
    ctrl400(0); // the buffer faces the bus
    set_count400(4);
    fixture_run_usec(20);
    EXPECT_TRUE(card->dma_timer.enabled); // it keeps running until the mode changes
    EXPECT_EQ(count400(), 4);
    // With the count still 4 and the position still 0, no byte was taken from the disk although it
    // is offering data.
    EXPECT_EQ(card->engine_pos, 0);
    set(2, 0);
    EXPECT_FALSE(card->dma_timer.enabled);
}

// Every test runs once per card. The card name becomes the test's suffix, so it must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cards, Ncr, ::testing::ValuesIn(kCards),
                         [](const ::testing::TestParamInfo<CardKind> &i) { return std::string(i.param.name); });

} // namespace
