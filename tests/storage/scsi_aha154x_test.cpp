// The AHA-1542C and BT-545S: host commands through the command and data ports, the ROM
// window and EEPROM, and CCBs through the mailboxes to a SCSI disk made in the test.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/paths.h"
#include "core/pic.h"
#include "core/timer.h"
#include "storage/hdd.h"
#include "storage/hdd_support.h"
#include "storage/ide.h"
#include "storage/scsi_aha154x.h"
#include "support/fixture.h"
#include "support/nvr_dir.h"

using namespace tavo_test;
using namespace hdd_test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The shifted term tells the banks apart. i * 7 alone repeats every 256 bytes, while with it
// offset 0x10 gives 0x70 and offset 0x4010 gives 0x90.
uint8_t rom_byte(int i) { return uint8_t(i * 7 + (i >> 9)); }

// Points the ROM search path at a temporary folder for as long as the object lives. The path is
// changed back before the folder is deleted, so it never names a folder that is gone.
class RomFolder {
public:
    fs::path root;
    RomFolder()
    {
        // mkdtemp writes the final name into this array, so it must be writable and not a string
        // literal.
        char tmpl[] = "/tmp/tavo_aha_roms_XXXXXX";
        if (mkdtemp(tmpl))
            root = tmpl;
        set_roms_paths(root.c_str());
    }
    ~RomFolder()
    {
        set_roms_paths("");
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void add(const char *name, int size) const
    {
        std::string img(size_t(size), 0);
        for (int i = 0; i < size; i++)
            img[size_t(i)] = char(rom_byte(i));
        std::ofstream(root / name, std::ios::binary) << img;
    }
};

// Each card's availability follows its own ROM file: adding one must not make the other available.
TEST(Aha154xAvailable, NeedsTheRomAndIsInTheRegistry)
{
    RomFolder roms;
    EXPECT_FALSE(scsi_aha1542c_available());
    EXPECT_FALSE(scsi_bt545s_available());
    roms.add(AHA1542C_ROM, 0x8000);
    EXPECT_TRUE(scsi_aha1542c_available());
    EXPECT_FALSE(scsi_bt545s_available());
    roms.add(BT545S_ROM, 0x4000);
    EXPECT_TRUE(scsi_bt545s_available());
    EXPECT_STREQ(scsi_aha1542c_device.name, "Adaptec AHA-1542C (SCSI)");
    EXPECT_STREQ(scsi_bt545s_device.name, "BusLogic BT-545S (SCSI)");

    // Empties the lists first, so the lookups below can only find what the built-in registration
    // adds.
    registration_lists_clear();
    hdd_controller_init_builtin();
    EXPECT_EQ(hdd_controller_get_device("aha1542c"), &scsi_aha1542c_device);
    EXPECT_EQ(hdd_controller_get_device("bt545s"), &scsi_bt545s_device);
    EXPECT_EQ(hdd_controller_is_scsi("aha1542c"), 1);
    EXPECT_EQ(hdd_controller_has_config("bt545s"), 1);
}

struct CardKind {
    const char *name;
    const device_t *dev;
    const char *rom;
    int rom_size;
    int type;
    int irq; // with the defaults (and no EEPROM file)
};
// GoogleTest calls this to print a parameter, so a failure names the card instead of dumping the
// bytes of the structure.
void PrintTo(const CardKind &c, std::ostream *os) { *os << c.name; }
const CardKind kCards[] = {
    {"aha1542c", &scsi_aha1542c_device, AHA1542C_ROM, 0x8000, AHA_TYPE_1542C, 9},
    {"bt545s", &scsi_bt545s_device, BT545S_ROM, 0x4000, AHA_TYPE_545S, 10},
};

constexpr uint16_t kBase = 0x334;
// 1,020 blocks, the product of the geometry that SetUp stores in hdc; the last valid block is
// 1019.
constexpr int kBlocks = 17 * 2 * 30;
// The mailboxes, CCBs and data lie in separate areas, all below 16 MB because the narrow mailbox
// form carries only 24-bit addresses.
constexpr uint32_t kMbx = 0x10000;
constexpr uint32_t kCcb = 0x11000;
constexpr uint32_t kData = 0x20000;

void put(uint32_t addr, const Bytes &b)
{
    for (size_t i = 0; i < b.size(); i++)
        mem_writeb_phys(addr + uint32_t(i), b[i]);
}
Bytes get(uint32_t addr, size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = mem_readb_phys(addr + uint32_t(i));
    return b;
}
void fill(uint32_t addr, size_t n, uint8_t v)
{
    for (size_t i = 0; i < n; i++)
        mem_writeb_phys(addr + uint32_t(i), v);
}
// The narrow forms store lengths and addresses high byte first in three bytes, the wide forms low
// byte first in four. A value above 0xFFFFFF loses its top byte here.
Bytes be24(uint32_t v) { return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes r;
    for (const Bytes &p : parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}
Bytes blocks_pattern(int first, int n)
{
    Bytes r;
    for (int b = 0; b < n; b++) {
        Bytes s = sector_pattern(first + b);
        r.insert(r.end(), s.begin(), s.end());
    }
    return r;
}
// Only 16 bits of the block number and 8 bits of the count are encoded, enough for this disk: even
// block 1030, used as an invalid one, is 0x0406.
Bytes read10(uint32_t lba, int n) { return {0x28, 0, 0, 0, uint8_t(lba >> 8), uint8_t(lba), 0, 0, uint8_t(n), 0}; }
Bytes write10(uint32_t lba, int n) { return {0x2A, 0, 0, 0, uint8_t(lba >> 8), uint8_t(lba), 0, 0, uint8_t(n), 0}; }

// Runs each test once per card. A transfer goes through mailbox_init() or mailbox_init_wide(),
// then put_ccb(), then run_ccb(); the first step sets the form that the later helpers use for
// sizes, offsets and byte order.
class Aha : public MachineTest, public ::testing::WithParamInterface<CardKind> {
protected:
    RomFolder roms;
    ScratchDir dir;
    fs::path nvr_root;
    std::string path;
    aha154x_t *card = nullptr;
    int saved_cdrom = 0, saved_zip = 0;
    bool wide = false; // the mailboxes in use are of the 32-bit form

    void SetUp() override
    {
        MachineTest::SetUp();
        nvr_root = nvr_dir_make("tavo_aha_nvr");
        saved_cdrom = cdrom_channel;
        saved_zip = zip_channel;
        // These settings outlive a test, so they are saved and later restored. With both at -1 the
        // disk at id 0 is the only device the tests expect on the bus.
        cdrom_channel = zip_channel = -1;
        for (auto &fn : ide_fn)
            fn[0] = 0;
        path = make_raw(dir / "d0.img", kBlocks);
        snprintf(ide_fn[0], IDE_FN_MAX, "%s", path.c_str());
        hdc[0] = {17, 2, 30};
        roms.add(GetParam().rom, GetParam().rom_size);
        start();
    }
    // The ROM, the image and any options must exist before this call. Tests pair it with stop() to
    // see what a freshly added card reads back from its files.
    void start()
    {
        card = static_cast<aha154x_t *>(device_add(GetParam().dev));
        ASSERT_NE(card, nullptr);
        run(2);
    }
    void stop()
    {
        // Closing the devices ends the life of the record behind card, so the pointer is dropped
        // with it.
        device_close_all();
        card = nullptr;
    }
    void TearDown() override
    {
        stop();
        // Options are stored under the device name and would otherwise reach later tests of the
        // same card.
        config_free_section(0, GetParam().dev->name);
        for (auto &h : hdc)
            h = {};
        for (auto &fn : ide_fn)
            fn[0] = 0;
        cdrom_channel = saved_cdrom;
        zip_channel = saved_zip;
        std::error_code ec;
        fs::remove_all(nvr_root, ec);
    }

    bool aha() const { return GetParam().type == AHA_TYPE_1542C; }
    // One tick is 10 us, so a limit of 100000 ticks elsewhere is one second of emulated time.
    static void run(int ticks) { fixture_run_usec(uint64_t(ticks) * 10); }
    // Valid for interrupts 8 to 15 only, which belong to the second controller: 9 is bit 1 and 10
    // is bit 2.
    bool irq_line() const { return pic2.irr & (1 << (GetParam().irq - 8)); }
    uint8_t status() { return inb(kBase); }
    uint8_t intr() { return inb(kBase + 2); }
    void clear_intr()
    {
        outb(kBase, AHA_CTRL_IRST);
        // The request stays latched in the controller after the card withdraws its own flag, so it
        // is cleared as well and the next irq_line() can only see a new one.
        pic2.irr = 0;
    }

    // A host command with its parameters; the reply bytes read until the command completes.
    Bytes host(const Bytes &bytes, int max_ticks = 2000)
    {
        // A completion flag left from an earlier command would end the reply loop below too soon.
        clear_intr();
        for (uint8_t b : bytes) {
            // The card holds one unread byte. Writing another while the flag is set would lose it,
            // as the waiting-byte test shows.
            for (int i = 0; i < 100 && (status() & AHA_STAT_CDF); i++)
                run(1);
            outb(kBase + 1, b);
        }
        Bytes r;
        // Each pass either takes a byte or runs one tick. On time-out the bytes read so far are
        // returned, and the caller's comparison fails.
        for (int i = 0; i < max_ticks; i++) {
            // Data is looked at before the completion flag, so bytes still waiting are not cut off
            // when both are set.
            if (status() & AHA_STAT_DF)
                r.push_back(inb(kBase + 1));
            else if (intr() & AHA_INTR_HACC)
                break;
            else
                run(1);
        }
        return r;
    }

    void mailbox_init(int count)
    {
        wide = false;
        // The card takes one address for both sets: count outgoing mailboxes, directly followed by
        // count incoming ones.
        host(cat({{0x01, uint8_t(count)}, be24(kMbx)}));
        clear_intr();
    }
    // For the BT-545S only; the other card refuses command 0x81 as invalid.
    void mailbox_init_wide(int count)
    {
        wide = true;
        host(cat({{0x81, uint8_t(count)}, le32(kMbx)}));
        clear_intr();
    }
    int entry() const { return wide ? 8 : 4; }
    uint32_t mbo(int slot) const { return kMbx + uint32_t(slot * entry()); }
    // Incoming slots follow the outgoing ones: with 4 of each, incoming slot 1 is entry 5, at
    // 0x10014 in the narrow form and 0x10028 in the wide one.
    uint32_t mbi(int count, int index) const { return kMbx + uint32_t((count + index) * entry()); }

    // A CCB of the mailbox mode in use.
    void put_ccb(uint32_t at, uint8_t op, int id, const Bytes &cdb, uint32_t len, uint32_t ptr, uint8_t sense = 1)
    {
        // The filler makes the card's writes visible: status bytes that read 0 afterwards must
        // have been stored by the card, and untouched bytes still read 0xEE.
        fill(at, 64, 0xEE);
        // The forms differ in the length, the address and the place of the id, but both keep the
        // host status at 14, the target status at 15 and the CDB at 18, so tests use the same
        // offsets for either.
        if (wide)
            put(at, cat({{op, 0, uint8_t(cdb.size()), sense}, le32(len), le32(ptr), {0, 0, 0xEE, 0xEE, uint8_t(id), 0}, cdb}));
        else
            put(at, cat({{op, uint8_t(id << 5), uint8_t(cdb.size()), sense}, be24(len), be24(ptr), be24(0), {0, 0xEE, 0xEE, 0, 0}, cdb}));
    }
    void mark_start(int slot, uint32_t ccb, uint8_t action = AHA_MBO_START)
    {
        // The action byte is the last of the eight in the wide form and the first of the four in
        // the narrow one. The CCB itself must be in memory before the card runs.
        if (wide)
            put(mbo(slot), cat({le32(ccb), {0, 0, 0, action}}));
        else
            put(mbo(slot), cat({{action}, be24(ccb)}));
    }
    uint8_t mbi_code(int count, int index) { return mem_readb_phys(mbi(count, index) + (wide ? 7 : 0)); }
    uint32_t mbi_ccb(int count, int index)
    {
        Bytes b = get(mbi(count, index), 4);
        // In the narrow form byte 0 is the completion code, so the address starts at byte 1, high
        // byte first; the wide form starts with the address, low byte first.
        return wide ? uint32_t(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24) : uint32_t(b[1] << 16 | b[2] << 8 | b[3]);
    }
    // Announces a start and waits for the incoming mailbox; false on time-out.
    bool run_ccb(int count, int slot, int index, uint32_t ccb)
    {
        // The wait below ends on any nonzero code, so a slot that was used before must be zeroed
        // by the caller. The index must be the incoming slot the card will use next, which need
        // not equal the outgoing slot.
        mark_start(slot, ccb);
        outb(kBase + 1, 0x02);
        for (int i = 0; i < 100000; i++) {
            if (mbi_code(count, index))
                return true;
            run(1);
        }
        return false;
    }
    // The card may still be finishing when the mailbox is already filled. The wait is bounded and
    // reports nothing, so the caller checks the flag itself.
    void wait_idle()
    {
        for (int i = 0; i < 1000 && !(status() & AHA_STAT_IDLE); i++)
            run(1);
    }
};

TEST_P(Aha, InquiryConfigurationAndInstalledDevices)
{
    EXPECT_EQ(status(), AHA_STAT_IDLE); // INIT clear after init
    Bytes inq = host({0x04});
    EXPECT_EQ(inq, aha() ? (Bytes{0x44, 0x30, 0x30, 0x31}) : (Bytes{0x41, 0x41, 0x33, 0x33}));
    EXPECT_EQ(intr(), AHA_INTR_ANY | AHA_INTR_HACC);
    EXPECT_TRUE(irq_line());
    clear_intr();
    EXPECT_EQ(intr(), 0);

    Bytes cfg = host({0x0B});
    // The DMA channel and the interrupt come back as bit masks, the interrupt counted from 9,
    // followed by the host id: interrupt 9 gives 0x01 and interrupt 10 gives 0x02.
    EXPECT_EQ(cfg, aha() ? (Bytes{0x01, 0x01, 0x00}) : (Bytes{0x80, 0x02, 0x07}));
    clear_intr();
    // One byte per id; only the disk at id 0 shows up.
    EXPECT_EQ(host({0x0A}), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
    clear_intr();
    EXPECT_EQ(host({0x1F, 0x5A}), (Bytes{0x5A}));
    clear_intr();
    // A command without a reply still has to raise the completion flag, or host() would run to its
    // time-out.
    EXPECT_EQ(host({0x00}), Bytes{});
    EXPECT_EQ(intr(), AHA_INTR_ANY | AHA_INTR_HACC);
}

TEST_P(Aha, ReplyBytesWaitForTheGuestAndACommandByteWaitsForIdle)
{
    outb(kBase + 1, 0x04);
    run(3);
    EXPECT_TRUE(status() & AHA_STAT_DF);
    // While the reply runs, a new command byte stays waiting; a further one is lost.
    outb(kBase + 1, 0x1F);
    outb(kBase + 1, 0x00);
    run(5);
    EXPECT_TRUE(status() & AHA_STAT_CDF);
    EXPECT_EQ(card->reply_pos, 1); // one byte per read
    Bytes r;
    for (int i = 0; i < 4; i++) {
        r.push_back(inb(kBase + 1));
        run(2);
    }
    EXPECT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0], aha() ? 0x44 : 0x41);
    run(3);
    // The echo command then takes the waiting byte as its own and waits for its parameter.
    EXPECT_FALSE(status() & AHA_STAT_CDF);
    EXPECT_EQ(card->command_state, AHA_CMD_PARAMS);
    clear_intr();
    // The card is still waiting for the echo's parameter, so 0x77 is taken as that and not as a
    // command, and comes straight back.
    EXPECT_EQ(host({0x77}), (Bytes{0x77}));
}

TEST_P(Aha, SetupDataAndTimings)
{
    clear_intr();
    host({0x07, 0x0B});
    host({0x08, 0x04});
    host({0x09, 0x02});
    mailbox_init(3);
    // The parameter is the number of reply bytes wanted. The values set by commands 0x09, 0x07 and
    // 0x08 appear at offsets 1, 2 and 3.
    EXPECT_EQ(host({0x0D, 4}), (Bytes{0x00, 0x02, 0x0B, 0x04}));
    clear_intr();
    Bytes full = host({0x0D, 50});
    ASSERT_EQ(full.size(), 50u);
    // The mailbox count and the 24-bit mailbox address given to mailbox_init() are at offsets 4 to
    // 7 on both cards.
    EXPECT_EQ(full[4], 3);
    EXPECT_EQ(Bytes(full.begin() + 5, full.begin() + 8), be24(kMbx));
    if (aha()) {
        EXPECT_EQ(full[39], 0xA3);
        EXPECT_EQ(full[40], 0xC2);
        EXPECT_EQ(Bytes(full.begin() + 44, full.end()), Bytes(6, 0));
    } else {
        EXPECT_EQ(Bytes(full.begin() + 17, full.begin() + 20), (Bytes{0x42, 0x44, 0x41}));
        EXPECT_EQ(Bytes(full.begin() + 20, full.end()), Bytes(30, 0));
    }
}

TEST_P(Aha, InvalidCommandsOfEachCard)
{
    // Each card refuses the other's commands and codes outside the table.
    for (uint8_t cmd : {uint8_t(aha() ? 0x81 : 0x22), uint8_t(0x55)}) {
        // A refused command still completes with the usual interrupt; only the status flag tells
        // it from a good one.
        host({cmd});
        EXPECT_TRUE(status() & AHA_STAT_INVDCMD) << int(cmd);
        EXPECT_EQ(intr(), AHA_INTR_ANY | AHA_INTR_HACC);
        clear_intr();
        if (aha()) {
            EXPECT_FALSE(status() & AHA_STAT_INVDCMD); // cleared by the interrupt reset
        } else {
            EXPECT_TRUE(status() & AHA_STAT_INVDCMD);
            outb(kBase + 1, 0x00); // cleared by the next command byte
            EXPECT_FALSE(status() & AHA_STAT_INVDCMD);
            run(2);
            clear_intr();
        }
    }
    if (!aha()) {
        // BT-545S own commands.
        EXPECT_EQ(host({0x84}), (Bytes{0x31}));
        clear_intr();
        EXPECT_EQ(host({0x85}), (Bytes{0x20}));
        clear_intr();
        // As with the setup data, the parameter is the reply length, here 7 bytes and in the next
        // command 14.
        EXPECT_EQ(host({0x8B, 7}), (Bytes{'5', '4', '2', 'B', 'H', 0, 0}));
        clear_intr();
        EXPECT_EQ(host({0x8D, 14}), (Bytes{0x41, 0xDC, 0, 0x20, 0, 0, 0, 0, 0, 0x33, 0x33, 0x31, 0, 0}));
        clear_intr();
        // Writes to base+2 replace the interrupt flags on this card only.
        outb(kBase + 2, 0x81);
        EXPECT_EQ(intr(), 0x81);
    } else {
        outb(kBase + 2, 0x81);
        EXPECT_EQ(intr(), 0);
    }
}

TEST_P(Aha, ResetsAndSignature)
{
    outb(kBase, AHA_CTRL_HRST);
    // Read before any time has run, so the self-test state is still visible; one tick later the
    // card is idle and asks for its mailboxes again.
    EXPECT_EQ(status(), AHA_STAT_STST);
    run(1);
    EXPECT_EQ(status(), AHA_STAT_INIT | AHA_STAT_IDLE);
    // The mailbox initialisation clears INIT.
    mailbox_init(1);
    EXPECT_EQ(status(), AHA_STAT_IDLE);
    outb(kBase, AHA_CTRL_SRST);
    // Unlike the hard reset above, this one shows its final state without any time being run.
    EXPECT_EQ(status(), AHA_STAT_INIT | AHA_STAT_IDLE);
    // A byte written right after a hard reset is dropped by the reset's completion.
    outb(kBase, AHA_CTRL_HRST);
    outb(kBase + 1, 0x04);
    EXPECT_EQ(status(), AHA_STAT_INIT | AHA_STAT_IDLE);
    run(5);
    EXPECT_FALSE(status() & AHA_STAT_DF);

    std::string sig;
    for (int i = 0; i < 9; i++)
        sig.push_back(char(inb(kBase + 3)));
    // Nine reads of one port: one card steps through four letters and starts again, the other
    // repeats a constant.
    EXPECT_EQ(sig, aha() ? "DAPADAPAD" : std::string(9, char(0x29)));
}

TEST_P(Aha, RomWindow)
{
    constexpr uint32_t win = 0xDC000;
    EXPECT_EQ(mem_readb_phys(win), rom_byte(0));
    EXPECT_EQ(mem_readb_phys(win + 0x1234), rom_byte(0x1234));
    if (!aha()) {
        // The 16 KB image of this card fills the window exactly, so there are no banks to test.
        EXPECT_EQ(mem_readb_phys(win + 0x3FFF), rom_byte(0x3FFF));
        return;
    }
    // This byte and the next are supplied by the card in place of the ROM contents; the ROM shows
    // again from 0x3F80.
    EXPECT_EQ(mem_readb_phys(win + 0x3F7E), 1); // port 334h
    EXPECT_EQ(mem_readb_phys(win + 0x3F7F), 0xFF);
    EXPECT_EQ(mem_readb_phys(win + 0x3F80), rom_byte(0x3F80));
    // Bank 1 shows the second half.
    host({0x27});
    EXPECT_EQ(mem_readb_phys(win + 0x10), rom_byte(0x4010));
    // The pointer for code fetches must move with the bank, or the processor would execute from
    // one half of the ROM while data reads show the other.
    EXPECT_EQ(card->mapping.exec, card->rom.rom + 0x4000);
    host({0x26});
    EXPECT_EQ(mem_readb_phys(win + 0x10), rom_byte(0x10));
    // Shadow RAM at 3F80h-3FFFh: writable with bit 0, readable with bit 1.
    mem_writeb_phys(win + 0x3F90, 0x5A);
    host({0x24, 0x01});
    mem_writeb_phys(win + 0x3F90, 0xA5);
    // Bit 0 alone allows the write but not the read, so the ROM still shows; the stored 0xA5
    // appears only when bit 1 is set.
    EXPECT_EQ(mem_readb_phys(win + 0x3F90), rom_byte(0x3F90));
    host({0x24, 0x02});
    EXPECT_EQ(mem_readb_phys(win + 0x3F90), 0xA5);
    mem_writeb_phys(win + 0x3F90, 0x11);
    // Bit 0 is now clear, so the write of 0x11 must have been ignored.
    EXPECT_EQ(mem_readb_phys(win + 0x3F90), 0xA5);
    // The ROM itself cannot be written.
    mem_writeb_phys(win + 0x100, 0);
    EXPECT_EQ(mem_readb_phys(win + 0x100), rom_byte(0x100));
}

TEST_P(Aha, ChannelTwoBufferAndLock)
{
    Bytes pattern(64);
    for (int i = 0; i < 64; i++)
        pattern[size_t(i)] = uint8_t(i ^ 0x3C);
    put(kData, pattern);
    // Command 0x1A copies 64 bytes from memory into the card, and 0x1B copies them out to another
    // address, so a match proves that they passed through the card.
    host(cat({{0x1A}, be24(kData)}));
    clear_intr();
    host(cat({{0x1B}, be24(kData + 0x100)}));
    clear_intr();
    EXPECT_EQ(get(kData + 0x100, 64), pattern);
    if (aha()) {
        host({0x29, 0x12, 0x34});
        clear_intr();
        EXPECT_EQ(host({0x28}), (Bytes{0x00, 0x34}));
    }
}

TEST_P(Aha, ReadAndWriteThroughMailboxes)
{
    if (aha())
        mailbox_init(4);
    else
        mailbox_init_wide(4);
    put_ccb(kCcb, AHA_CCB_INITIATOR, 0, read10(5, 2), 1024, kData);
    // Filling more than the 1,024 bytes of the transfer leaves a guard area that shows whether the
    // card writes past the end.
    fill(kData, 1100, 0xCC);
    ASSERT_TRUE(run_ccb(4, 0, 0, kCcb));
    EXPECT_EQ(mbi_code(4, 0), AHA_MBI_COMPLETED);
    EXPECT_EQ(mbi_ccb(4, 0), kCcb);
    EXPECT_EQ(mem_readb_phys(mbo(0) + (wide ? 7 : 0)), AHA_MBO_FREE);
    EXPECT_EQ(mem_readb_phys(kCcb + 14), 0); // host status
    EXPECT_EQ(mem_readb_phys(kCcb + 15), 0); // target status
    EXPECT_EQ(get(kData, 1024), blocks_pattern(5, 2));
    EXPECT_EQ(mem_readb_phys(kData + 1024), 0xCC);
    EXPECT_EQ(intr(), AHA_INTR_ANY | AHA_INTR_MBIF);
    EXPECT_TRUE(irq_line());
    clear_intr();

    // Write one block back through the second slot; the answer lands in incoming slot 1.
    Bytes data(512);
    for (int i = 0; i < 512; i++)
        data[size_t(i)] = uint8_t(0x5A ^ i);
    put(kData + 0x1000, data);
    put_ccb(kCcb + 0x100, AHA_CCB_INITIATOR, 0, write10(9, 1), 512, kData + 0x1000);
    // Incoming slots are used in turn, so the second completion is expected in slot 1.
    ASSERT_TRUE(run_ccb(4, 1, 1, kCcb + 0x100));
    EXPECT_EQ(mbi_code(4, 1), AHA_MBI_COMPLETED);
    EXPECT_EQ(file_bytes(path, 9 * 512, 512), data);
    // The block after the written one must keep its original contents.
    EXPECT_EQ(file_bytes(path, 10 * 512, 512), sector_pattern(10));
    wait_idle();
    EXPECT_TRUE(status() & AHA_STAT_IDLE);
}

TEST_P(Aha, IdleClearsWhileACcbRuns)
{
    mailbox_init(1);
    put_ccb(kCcb, AHA_CCB_INITIATOR, 0, read10(0, 1), 512, kData);
    mark_start(0, kCcb);
    outb(kBase + 1, 0x02);
    // The byte has only been latched so far; the card leaves idle when it next runs.
    EXPECT_TRUE(status() & AHA_STAT_IDLE);
    run(1);
    EXPECT_FALSE(status() & AHA_STAT_IDLE);
    int ticks = 0;
    while (!mbi_code(1, 0) && ticks < 10000) {
        EXPECT_FALSE(status() & AHA_STAT_IDLE);
        run(1);
        ticks++;
    }
    // The disk's 500-microsecond wait is spent polling the bus.
    EXPECT_GT(ticks, 50);
    EXPECT_TRUE(status() & AHA_STAT_IDLE);
}

TEST_P(Aha, TwoStartsRunInOrderAndIncomingSlotsWrap)
{
    mailbox_init(2);
    put_ccb(kCcb, AHA_CCB_INITIATOR, 0, read10(1, 1), 512, kData);
    put_ccb(kCcb + 0x100, AHA_CCB_INITIATOR, 0, read10(2, 1), 512, kData + 0x200);
    mark_start(0, kCcb);
    mark_start(1, kCcb + 0x100);
    outb(kBase + 1, 0x02);
    // The second start is sent with no time in between, while the first CCB has not even begun.
    outb(kBase + 1, 0x02);
    for (int i = 0; i < 20000 && !mbi_code(2, 0); i++)
        run(1);
    EXPECT_EQ(mbi_ccb(2, 0), kCcb);
    EXPECT_EQ(mbi_code(2, 1), 0); // slot 1 waits for slot 0's CCB
    EXPECT_EQ(mem_readb_phys(mbo(1)), AHA_MBO_START);
    for (int i = 0; i < 20000 && !mbi_code(2, 1); i++)
        run(1);
    EXPECT_EQ(mbi_ccb(2, 1), kCcb + 0x100);
    // The two buffers are adjacent, so a single comparison covers both blocks.
    EXPECT_EQ(get(kData, 1024), blocks_pattern(1, 2));
    // A third completion wraps to incoming slot 0.
    put(mbi(2, 0), {0, 0, 0, 0});
    put_ccb(kCcb + 0x200, AHA_CCB_INITIATOR, 0, read10(3, 1), 512, kData);
    ASSERT_TRUE(run_ccb(2, 0, 0, kCcb + 0x200));
    EXPECT_EQ(mbi_ccb(2, 0), kCcb + 0x200);
}

TEST_P(Aha, ScatterGatherAndResidual)
{
    mailbox_init(1);
    // Three segments: 100 + 412 + 512 bytes.
    const uint32_t list = kCcb + 0x400;
    const uint32_t segs[3][2] = {{100, kData + 0x3000}, {412, kData}, {512, kData + 0x2000}};
    Bytes sg;
    // An entry is a 3-byte length and a 3-byte address. The CCB then carries the size of the list,
    // 3 x 6 = 18, and the list's address in place of a buffer.
    for (auto &s : segs)
        sg = cat({sg, be24(s[0]), be24(s[1])});
    put(list, sg);
    put_ccb(kCcb, AHA_CCB_SG_RESIDUAL, 0, read10(7, 1), uint32_t(sg.size()), list);
    ASSERT_TRUE(run_ccb(1, 0, 0, kCcb));
    EXPECT_EQ(mbi_code(1, 0), AHA_MBI_COMPLETED);
    Bytes want = blocks_pattern(7, 1);
    EXPECT_EQ(get(kData + 0x3000, 100), Bytes(want.begin(), want.begin() + 100));
    // The segments are filled in list order, not address order: the first 100 bytes go to the
    // higher address and the remaining 412 to the lower one.
    EXPECT_EQ(get(kData, 412), Bytes(want.begin() + 100, want.end()));
    EXPECT_EQ(get(kCcb + 4, 3), be24(512)); // 1,024 in the list, 512 moved

    // Residual of a plain CCB: 1,024 asked, one block moved.
    put(mbi(1, 0), {0, 0, 0, 0});
    put_ccb(kCcb, AHA_CCB_INITIATOR_RESIDUAL, 0, read10(8, 1), 1024, kData);
    ASSERT_TRUE(run_ccb(1, 0, 0, kCcb));
    EXPECT_EQ(get(kCcb + 4, 3), be24(512));
    EXPECT_EQ(get(kData, 512), blocks_pattern(8, 1));
}

TEST_P(Aha, AbsentTargetAndAbort)
{
    mailbox_init(2);
    put_ccb(kCcb, AHA_CCB_INITIATOR, 3, read10(0, 1), 512, kData);
    ASSERT_TRUE(run_ccb(2, 0, 0, kCcb));
    EXPECT_EQ(mbi_code(2, 0), AHA_MBI_ERROR);
    // Id 3 has no device, so the failure is found in selection and is reported in the host status.
    EXPECT_EQ(mem_readb_phys(kCcb + 14), AHA_HOST_SEL_TIMEOUT);
    clear_intr();
    // An abort request is answered with code 02h.
    mark_start(1, kCcb + 0x100, AHA_MBO_ABORT);
    outb(kBase + 1, 0x02);
    run(3);
    EXPECT_EQ(mbi_code(2, 1), AHA_MBI_ABORTED);
    // Nothing was stored at this CCB address; the card only repeats it in the answer.
    EXPECT_EQ(mbi_ccb(2, 1), kCcb + 0x100);
    EXPECT_EQ(intr() & (AHA_INTR_ANY | AHA_INTR_MBIF), AHA_INTR_ANY | AHA_INTR_MBIF);
}

TEST_P(Aha, AutomaticSense)
{
    mailbox_init(1);
    // A block beyond the disk: check condition, then the 14 sense bytes after the CDB.
    put_ccb(kCcb, AHA_CCB_INITIATOR, 0, read10(kBlocks + 10, 1), 512, kData, 0);
    ASSERT_TRUE(run_ccb(1, 0, 0, kCcb));
    EXPECT_EQ(mbi_code(1, 0), AHA_MBI_ERROR);
    // The bus exchange itself worked, so the host status is 0 and the failure appears only in the
    // target status.
    EXPECT_EQ(mem_readb_phys(kCcb + 14), 0);
    EXPECT_EQ(mem_readb_phys(kCcb + 15), SCSI_STATUS_CHECK_CONDITION);
    // The sense follows the CDB: 18 + 10 = offset 28. One byte more than the 14 is read to check
    // the end.
    Bytes sense = get(kCcb + 18 + 10, 15);
    EXPECT_EQ(sense[0], 0x70);
    EXPECT_EQ(sense[2], SCSI_SENSE_ILLEGAL_REQUEST);
    EXPECT_EQ(sense[12], SCSI_ASC_LBA_OUT_OF_RANGE);
    EXPECT_EQ(sense[14], 0xEE); // nothing beyond the 14 bytes
}

// CCBs the card will not run complete with an error host status instead of hanging.
TEST_P(Aha, BadCcbsCompleteWithErrors)
{
    struct Case {
        const char *what;
        uint8_t op;
        uint32_t len;
        uint8_t host_status;
    };
    const Case cases[] = {
        {"scatter/gather list shorter than an entry", AHA_CCB_INITIATOR_SG, 4, AHA_HOST_BAD_PARAM},
        {"scatter/gather list too long", AHA_CCB_SG_RESIDUAL, 0xFFFFF0, AHA_HOST_BAD_PARAM},
        {"target mode", AHA_CCB_TARGET, 512, AHA_HOST_BAD_OPCODE},
        {"unknown operation", 0x07, 512, AHA_HOST_BAD_OPCODE},
    };
    mailbox_init(1);
    for (const Case &c : cases) {
        // The slot still holds the previous case's code, which run_ccb() would take for a new
        // completion.
        put(mbi(1, 0), {0, 0, 0, 0});
        put_ccb(kCcb, c.op, 0, read10(0, 1), c.len, kData);
        ASSERT_TRUE(run_ccb(1, 0, 0, kCcb)) << c.what;
        EXPECT_EQ(mbi_code(1, 0), AHA_MBI_ERROR) << c.what;
        EXPECT_EQ(mem_readb_phys(kCcb + 14), c.host_status) << c.what;
    }
    // A target moving more than the buffer holds: the buffer is filled, nothing beyond it.
    put(mbi(1, 0), {0, 0, 0, 0});
    fill(kData, 1024, 0xCC);
    // Two blocks are read into a buffer of 512 bytes, so the disk has 1,024 bytes to send.
    put_ccb(kCcb, AHA_CCB_INITIATOR, 0, read10(4, 2), 512, kData);
    ASSERT_TRUE(run_ccb(1, 0, 0, kCcb));
    EXPECT_EQ(mbi_code(1, 0), AHA_MBI_ERROR);
    EXPECT_EQ(mem_readb_phys(kCcb + 14), AHA_HOST_DATA_OVERRUN);
    EXPECT_EQ(get(kData, 512), blocks_pattern(4, 1));
    EXPECT_EQ(get(kData + 512, 512), Bytes(512, 0xCC));
    // The card still works afterwards.
    put(mbi(1, 0), {0, 0, 0, 0});
    put_ccb(kCcb, AHA_CCB_INITIATOR, 0, read10(6, 1), 512, kData);
    ASSERT_TRUE(run_ccb(1, 0, 0, kCcb));
    EXPECT_EQ(mbi_code(1, 0), AHA_MBI_COMPLETED);
    EXPECT_EQ(get(kData, 512), blocks_pattern(6, 1));
}

TEST_P(Aha, BusResetDuringACommandFreesTheBus)
{
    mailbox_init(1);
    put_ccb(kCcb, AHA_CCB_INITIATOR, 0, read10(0, 4), 2048, kData);
    mark_start(0, kCcb);
    outb(kBase + 1, 0x02);
    run(60); // inside the disk's wait
    // Makes sure that the reset really interrupts a running command; on an idle card the rest
    // would prove nothing.
    ASSERT_NE(card->scsi_state, 0);
    outb(kBase, AHA_CTRL_SCRST);
    EXPECT_EQ(card->bus.state, SCSI_BUS_STATE_IDLE);
    put(mbi(1, 0), {0, 0, 0, 0});
    put_ccb(kCcb, AHA_CCB_INITIATOR, 0, read10(2, 1), 512, kData);
    ASSERT_TRUE(run_ccb(1, 0, 0, kCcb));
    EXPECT_EQ(mbi_code(1, 0), AHA_MBI_COMPLETED);
    EXPECT_EQ(get(kData, 512), blocks_pattern(2, 1));
}

INSTANTIATE_TEST_SUITE_P(Cards, Aha, ::testing::ValuesIn(kCards),
                         [](const ::testing::TestParamInfo<CardKind> &i) { return std::string(i.param.name); });

// --- the AHA-1542C's own pieces ------------------------------------------------------------

class Aha1542c : public Aha {};

TEST_P(Aha1542c, EepromProgramReadAndFile)
{
    Bytes prog = {0x00, 2, 0, 0x03, 0x25};
    // The parameters are three leading bytes and 32 data bytes, as many as the file holds. The
    // first data byte is the host id 3; in the second, 0x25, the 2 is the DMA channel and the 5 is
    // interrupt 9 + 5 = 14.
    prog.resize(35, 0);
    host(cat({{0x22}, prog}));
    clear_intr();
    EXPECT_EQ(card->host_id, 3);
    EXPECT_EQ(card->dma, 2);
    EXPECT_EQ(card->irq, 14);
    // The same settings as masks: DMA 2 is 1 << 2 = 0x04 and interrupt 14 is 1 << (14 - 9) = 0x20.
    EXPECT_EQ(host({0x0B}), (Bytes{0x04, 0x20, 0x03}));
    clear_intr();
    EXPECT_EQ(host({0x23, 0, 3, 0}), (Bytes{0x03, 0x25, 0x00}));
    clear_intr();
    fs::path file = nvr_root / "nvr" / "test.aha1542c.nvr";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 32u);
    // A new card reads it back.
    stop();
    start();
    EXPECT_EQ(card->irq, 14);
    EXPECT_EQ(card->host_id, 3);
    // A file of the wrong size counts as missing.
    stop();
    // One byte short of 32, so the contents are not used and the defaults return.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(31, '\x07');
    start();
    EXPECT_EQ(card->irq, 9);
    EXPECT_EQ(card->dma, 0);
    EXPECT_EQ(card->host_id, 0);
}

TEST_P(Aha1542c, BiosOperations)
{
    host({0x25, 1, 0x01, 0x80, 0x00});
    clear_intr();
    // Read two sectors at cylinder 0, head 1, sector 3: block 1 x 32 + 3 = 35.
    fill(kData, 1100, 0xCC);
    // After the operation come the id, two cylinder bytes, head, sector, count and the buffer
    // address. The longer limit of 20000 ticks leaves time for the disk access before the status
    // byte.
    Bytes r = host(cat({{0x03, 0x02, 0x00, 0x00, 0x00, 0x01, 0x03, 2}, be24(kData)}), 20000);
    EXPECT_EQ(r, (Bytes{0x00}));
    EXPECT_EQ(get(kData, 1024), blocks_pattern(35, 2));
    EXPECT_EQ(mem_readb_phys(kData + 1024), 0xCC);
    clear_intr();
    // Write one sector back at block 2.
    Bytes data(512, 0x66);
    put(kData, data);
    r = host(cat({{0x03, 0x03, 0x00, 0x00, 0x00, 0x00, 0x02, 1}, be24(kData)}), 20000);
    EXPECT_EQ(r, (Bytes{0x00}));
    EXPECT_EQ(file_bytes(path, 2 * 512, 512), data);
    clear_intr();
    // Size of the disk: the last block, big-endian.
    r = host(cat({{0x03, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0}, be24(kData + 0x800)}), 20000);
    EXPECT_EQ(r, (Bytes{0x00}));
    // The last block is 1019, or 0x3FB, which is stored as 0, 0, 0x03, 0xFB.
    EXPECT_EQ(get(kData + 0x800, 4), (Bytes{0, 0, uint8_t((kBlocks - 1) >> 8), uint8_t(kBlocks - 1)}));
    clear_intr();
    // Cleared so that the next operation must store the size itself and cannot pass on the earlier
    // answer.
    fill(kData + 0x800, 4, 0);
    r = host(cat({{0x03, 0x15, 0x00, 0x00, 0x00, 0x00, 0x00, 0}, be24(kData + 0x800)}), 20000);
    EXPECT_EQ(r, (Bytes{0x00}));
    EXPECT_EQ(get(kData + 0x800, 4), (Bytes{0, 0, uint8_t((kBlocks - 1) >> 8), uint8_t(kBlocks - 1)}));
    clear_intr();
    // An absent id reports a time-out instead of success.
    r = host(cat({{0x03, 0x02, 0x04, 0x00, 0x00, 0x00, 0x01, 1}, be24(kData)}), 20000);
    EXPECT_EQ(r, (Bytes{0x80}));
    clear_intr();
    // A sector beyond the disk fails with the sense-derived status.
    r = host(cat({{0x03, 0x02, 0x00, 0x0F, 0xFF, 0x00, 0x01, 1}, be24(kData)}), 20000);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NE(r[0], 0x00);
    clear_intr();
    // An operation outside the table is an invalid command.
    host({0x03, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(status() & AHA_STAT_INVDCMD);
}

TEST_P(Aha1542c, BiosMailbox)
{
    constexpr uint32_t bmbx = 0x18000;
    host(cat({{0x25, 2}, be24(bmbx)}));
    clear_intr();
    put_ccb(kCcb, AHA_CCB_INITIATOR, 0, read10(11, 1), 512, kData);
    // Slot 1 of the BIOS mailboxes, four bytes after the first; command 0x82 starts them as 0x02
    // starts the ordinary ones.
    put(bmbx + 4, cat({{AHA_MBO_START}, be24(kCcb)}));
    outb(kBase + 1, 0x82);
    run(2);
    // The command completes when the start has been accepted, before the CCB is done.
    EXPECT_EQ(intr() & (AHA_INTR_ANY | AHA_INTR_HACC), AHA_INTR_ANY | AHA_INTR_HACC);
    // The completion code goes into the CCB itself at offset 13, not into an incoming mailbox.
    // put_ccb() stored 0 there, so any other value means the CCB is finished.
    for (int i = 0; i < 20000 && !mem_readb_phys(kCcb + 13); i++)
        run(1);
    EXPECT_EQ(mem_readb_phys(kCcb + 13), AHA_MBI_COMPLETED);
    EXPECT_EQ(mem_readb_phys(bmbx + 4), AHA_MBO_FREE);
    EXPECT_EQ(get(kData, 512), blocks_pattern(11, 1));
    // The BIOS mailbox address is in the setup data.
    clear_intr();
    Bytes setup = host({0x0D, 44});
    EXPECT_EQ(Bytes(setup.begin() + 41, setup.end()), be24(bmbx));
}

INSTANTIATE_TEST_SUITE_P(Card, Aha1542c, ::testing::Values(kCards[0]),
                         [](const ::testing::TestParamInfo<CardKind> &i) { return std::string(i.param.name); });

// --- options ------------------------------------------------------------------------------

class Bt545sOptions : public Aha {
protected:
    // The options must be stored before the base SetUp adds the card, which takes its settings
    // from them; the base TearDown removes them again.
    void SetUp() override
    {
        config_set_int(0, scsi_bt545s_device.name, "addr", 0x130);
        config_set_int(0, scsi_bt545s_device.name, "irq", 12);
        config_set_int(0, scsi_bt545s_device.name, "dma", 5);
        config_set_int(0, scsi_bt545s_device.name, "host_id", 2);
        config_set_int(0, scsi_bt545s_device.name, "bios_addr", 0x12345); // not offered
        Aha::SetUp();
    }
};

TEST_P(Bt545sOptions, PortsIrqDmaAndBiosFromOptions)
{
    EXPECT_EQ(inb(0x133), 0x29);
    // The card has moved to its configured port and must no longer answer at the default one.
    EXPECT_EQ(inb(kBase + 3), 0xFF);
    // host() always uses kBase, so the command is sent and its reply collected by hand at the
    // configured port.
    outb(0x131, 0x0B);
    Bytes r;
    for (int i = 0; i < 100 && r.size() < 3; i++) {
        if (inb(0x130) & AHA_STAT_DF)
            r.push_back(inb(0x131));
        else
            run(1);
    }
    // DMA 5 is 1 << 5 = 0x20, interrupt 12 is 1 << (12 - 9) = 0x08, and the host id is 2.
    EXPECT_EQ(r, (Bytes{0x20, 0x08, 0x02}));
    EXPECT_EQ(card->bios_addr, 0xDC000u); // the default replaces a value the option lacks
    run(3);
    EXPECT_TRUE(pic2.irr & (1 << 4));
}

INSTANTIATE_TEST_SUITE_P(Card, Bt545sOptions, ::testing::Values(kCards[1]),
                         [](const ::testing::TestParamInfo<CardKind> &i) { return std::string(i.param.name); });

} // namespace
