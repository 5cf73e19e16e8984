// The IBM SCSI Adapter with Cache: POS registers, reset and interrupt presentation, the
// command interface, immediate commands and SCBs to a SCSI disk made in the test.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/io.h"
#include "core/mca.h"
#include "core/mem.h"
#include "core/paths.h"
#include "core/pic.h"
#include "core/timer.h"
#include "storage/hdd.h"
#include "storage/hdd_support.h"
#include "storage/ide.h"
#include "storage/scsi_ibm.h"
#include "support/fixture.h"

using namespace tavo_test;
using namespace hdd_test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Byte k of each 32 KB half-image file.
uint8_t even_byte(int k) { return uint8_t(k * 3 + 1); }
// The two halves use different formulas so that swapped files show up: at offset 4000h the even
// file holds 1 and the odd file 2.
uint8_t odd_byte(int k) { return uint8_t(k * 5 + 2); }

// While an object of this class exists, its temporary folder is where ROM files are looked for.
// The destructor clears the search path before it deletes the folder, so the path never names a
// folder that is gone.
class RomFolder {
public:
    fs::path root;
    RomFolder()
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char tmpl[] = "/tmp/tavo_ibmscsi_roms_XXXXXX";
        if (mkdtemp(tmpl))
            root = tmpl;
        set_roms_paths(root.c_str());
    }
    ~RomFolder()
    {
        set_roms_paths("");
        // With an error code passed in, a failed removal does not throw out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void add(const char *name, uint8_t (*byte)(int)) const
    {
        std::string img(0x8000, 0);
        for (int k = 0; k < 0x8000; k++)
            img[size_t(k)] = char(byte(k));
        std::ofstream(root / name, std::ios::binary) << img;
    }
};

TEST(IbmScsiAvailable, NeedsBothRomHalves)
{
    RomFolder roms;
    EXPECT_FALSE(scsi_ibm_available());
    roms.add(IBM_SCSI_ROM_EVEN, even_byte);
    EXPECT_FALSE(scsi_ibm_available());
    roms.add(IBM_SCSI_ROM_ODD, odd_byte);
    EXPECT_TRUE(scsi_ibm_available());
    EXPECT_STREQ(scsi_ibm_device.name, "IBM SCSI Adapter with Cache (MCA)");
    // The lists start empty, so the lookups below can find only what the built-in registration
    // adds.
    registration_lists_clear();
    hdd_controller_init_builtin();
    EXPECT_EQ(hdd_controller_get_device("ibmscsi_mca"), &scsi_ibm_device);
    EXPECT_EQ(hdd_controller_is_scsi("ibmscsi_mca"), 1);
}

// 17 sectors, 2 heads and 30 cylinders make 1,020 blocks, the same geometry that SetUp puts in
// hdc[0]. Change both together.
constexpr int kBlocks = 17 * 2 * 30;
constexpr uint16_t kPort = 0x3540;
// The control blocks, status block and data are kept apart in guest memory. Below kTsb there is
// also room for a second SCB at kScb + 0x40 and a scatter-gather list at kScb + 0x100.
constexpr uint32_t kScb = 0x10000;
constexpr uint32_t kTsb = 0x10800;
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
// Words are read little-endian, so the bytes FF 8E come back as 0x8EFF.
std::vector<uint16_t> words(uint32_t addr, int n)
{
    std::vector<uint16_t> w;
    for (int i = 0; i < n; i++)
        w.push_back(mem_readw_phys(addr + uint32_t(i) * 2));
    return w;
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

// Tests fill this by position, so the member order matters. {0x1C01, 0, 5, kData, 1024, kTsb, 0,
// 2} reads two blocks from block 5 into 1,024 bytes at kData.
struct Scb {
    uint16_t command;
    uint16_t enable = 0;
    uint32_t lba = 0;
    uint32_t buf = kData;
    uint32_t len = 0;
    uint32_t tsb = kTsb;
    uint32_t chain = 0;
    uint16_t count = 0;
    Bytes cdb = {}; // 241Fh: at offset 24
};

void put_scb(uint32_t at, const Scb &s)
{
    // All 40 bytes are cleared first, because tests reuse the same address and an old CDB or chain
    // address would otherwise remain.
    fill(at, 40, 0);
    mem_writew_phys(at, s.command);
    mem_writew_phys(at + 2, s.enable);
    mem_writel_phys(at + 4, s.lba);
    mem_writel_phys(at + 8, s.buf);
    mem_writel_phys(at + 12, s.len);
    mem_writel_phys(at + 16, s.tsb);
    mem_writel_phys(at + 20, s.chain);
    mem_writew_phys(at + 24, s.count);
    mem_writew_phys(at + 26, 512);
    // The CDB occupies the same bytes as the count and the word after it, so it has to be written
    // last. A six-byte CDB covers offsets 24 to 29.
    if (!s.cdb.empty())
        put(at + 24, s.cdb);
}

// SetUp adds the adapter but leaves it disabled, so a test must write POS register 2 before the
// ports answer. Most tests call ready(), then start work with run_scb or immediate, and end each
// report with eoi so that the next one can be presented.
class IbmScsi : public MachineTest {
protected:
    // Test members are destroyed only after TearDown, so both folders still exist while the device
    // is being closed.
    RomFolder roms;
    ScratchDir dir;
    std::string path;
    scsi_ibm_t *scsi = nullptr;
    int saved_cdrom = 0, saved_zip = 0;

    void SetUp() override
    {
        MachineTest::SetUp();
        // The bus is set up before device_add so that the adapter can join it; pos() then finds
        // the adapter at index 0.
        mca_init(8);
        saved_cdrom = cdrom_channel;
        saved_zip = zip_channel;
        cdrom_channel = zip_channel = -1;
        for (auto &fn : ide_fn)
            fn[0] = 0;
        path = make_raw(dir / "d0.img", kBlocks);
        snprintf(ide_fn[0], IDE_FN_MAX, "%s", path.c_str());
        hdc[0] = {17, 2, 30};
        roms.add(IBM_SCSI_ROM_EVEN, even_byte);
        roms.add(IBM_SCSI_ROM_ODD, odd_byte);
        // By now the ROM halves, the image name and the geometry are all in place for the adapter
        // to pick up.
        scsi = static_cast<scsi_ibm_t *>(device_add(&scsi_ibm_device));
        ASSERT_NE(scsi, nullptr);
    }
    void TearDown() override
    {
        device_close_all();
        for (auto &h : hdc)
            h = {};
        for (auto &fn : ide_fn)
            fn[0] = 0;
        cdrom_channel = saved_cdrom;
        zip_channel = saved_zip;
    }

    // One tick is 10 microseconds, so run(1001) covers 10.01 milliseconds.
    static void run(int ticks) { fixture_run_usec(uint64_t(ticks) * 10); }
    static void pos(int reg, uint8_t v)
    {
        // The index selects the slot that the following POS access reaches, so it is set again on
        // every call.
        mca_set_index(0);
        mca_write(0x100 + reg, v);
    }
    static uint8_t pos_read(int reg)
    {
        mca_set_index(0);
        return mca_read(0x100 + reg);
    }
    // The second interrupt controller handles IRQ 8 to 15, so its bit 6 is IRQ 14. Only the
    // request bit is examined; no processor has to acknowledge it.
    static bool irq14() { return pic2.irr & 0x40; }
    static uint8_t status() { return inb(kPort + 7); }
    static uint8_t isr() { return inb(kPort + 6); }

    // Enabled at 3540h, out of the power-on reset, with interrupts on and the reset's
    // report for device 15 taken.
    void ready()
    {
        // This sets only the enable bit, which places the ports at 3540h, where the other helpers
        // expect them.
        pos(2, 0x01);
        run(1001);
        // The power-on reset leaves interrupts off. Raising and dropping the reset bit starts a
        // shorter reset that ends with them on, and it reports device 15 again.
        outb(kPort + 5, IBM_BCR_RESET);
        outb(kPort + 5, 0);
        run(41);
        ASSERT_EQ(isr(), 0x0F);
        eoi(15);
        ASSERT_EQ(isr(), 0);
    }
    void eoi(int device)
    {
        // The high four bits request the end of interrupt and the low four name the device. The
        // three ticks give the adapter time to take the request and present a waiting report.
        outb(kPort + 4, uint8_t(0xE0 | device));
        run(3);
    }
    void attention(uint8_t att, uint32_t cir)
    {
        // The attention write starts the command, so both halves of the command register go in
        // first: 0x0039040E is written as 0x040E and then 0x0039.
        outw(kPort, uint16_t(cir));
        outw(kPort + 2, uint16_t(cir >> 16));
        outb(kPort + 4, att);
    }
    // Waits for an interrupt status; the status, or -1 on time-out.
    int wait_isr(int max_ticks = 20000)
    {
        // The default limit is 200 milliseconds of machine time. The report is only read here, not
        // ended, so the caller still has to call eoi. The high four bits of the result are the
        // completion code and the low four the device: 0x1F is code 1 for device 15.
        for (int i = 0; i < max_ticks; i++) {
            if (status() & IBM_STAT_IRQ)
                return isr();
            run(1);
        }
        return -1;
    }
    int run_scb(int device, const Scb &s, uint32_t at = kScb)
    {
        put_scb(at, s);
        // For an SCB the command register carries the address of the block, not a command.
        attention(uint8_t(0x30 | device), at);
        return wait_isr();
    }
    int immediate(int device, uint32_t cir)
    {
        // For an immediate command the command register holds the command itself, and no SCB is
        // read.
        attention(uint8_t(0x10 | device), cir);
        return wait_isr();
    }
};

TEST_F(IbmScsi, PosRegistersPlacePortsAndRom)
{
    EXPECT_EQ(pos_read(0), 0xFF);
    EXPECT_EQ(pos_read(1), 0x8E);
    // Registers 0 and 1 hold the adapter's id, so writes to them must change nothing.
    pos(0, 0x12);
    pos(1, 0x34);
    EXPECT_EQ(pos_read(0), 0xFF);
    EXPECT_EQ(pos_read(1), 0x8E);
    EXPECT_EQ(inb(kPort + 7), 0xFF); // disabled: no ports
    EXPECT_EQ(mem_readb_phys(0xC8000), 0xFF);

    pos(2, 0x25); // enabled, ports at 3550h, ROM at C4000h
    EXPECT_EQ(pos_read(2), 0x25);
    // The ports now sit at 3550h, so the default address must stay silent.
    EXPECT_EQ(inb(kPort + 7), 0xFF);
    // Busy is expected because the power-on reset is still running; no time has passed since the
    // adapter was enabled.
    EXPECT_EQ(inb(0x3557), IBM_STAT_BUSY);
    // The ROM halves interleave from offset 4000h of each file.
    EXPECT_EQ(mem_readb_phys(0xC4000), even_byte(0x4000));
    EXPECT_EQ(mem_readb_phys(0xC4001), odd_byte(0x4000));
    // Address 7FFEh is the last even byte of the 32 KB window: half of it is 3FFFh, added to the
    // starting offset 4000h in the file.
    EXPECT_EQ(mem_readb_phys(0xC4000 + 0x7FFE), even_byte(0x4000 + 0x3FFF));

    // Moving the ports and turning the ROM off must also release the old addresses, which read FFh
    // again.
    pos(2, 0xF1); // ports at 3540h, no ROM
    EXPECT_EQ(inb(0x3557), 0xFF);
    EXPECT_EQ(inb(kPort + 7), IBM_STAT_BUSY);
    EXPECT_EQ(mem_readb_phys(0xC4000), 0xFF);
    // The high four bits choose the ROM address: 2 gave C4000h, in steps of 2000h from C0000h. By
    // that rule F would be DE000h, so this checks that F really means no ROM.
    EXPECT_EQ(mem_readb_phys(0xDE000), 0xFF);
    pos(3, 0x5A);
    EXPECT_EQ(pos_read(3), 0x5A);
    EXPECT_EQ(inb(kPort + 7), IBM_STAT_BUSY); // still enabled after another POS write
}

TEST_F(IbmScsi, ResetReportsDeviceFifteen)
{
    pos(2, 0x01);
    EXPECT_EQ(status(), IBM_STAT_BUSY);
    // Together with the 11 ticks below, this places the end of the power-on reset between 990 and
    // 1,001 ticks.
    run(990);
    EXPECT_EQ(status(), IBM_STAT_BUSY);
    run(11);
    EXPECT_EQ(status(), IBM_STAT_IRQ | IBM_STAT_CMD_EMPTY);
    EXPECT_EQ(isr(), 0x0F);
    EXPECT_FALSE(irq14()); // interrupts still off
    // A control-register reset turns them on.
    outb(kPort + 5, IBM_BCR_RESET);
    outb(kPort + 5, 0);
    EXPECT_TRUE(status() & IBM_STAT_BUSY);
    // A reset through the control register is much shorter than the power-on one: 41 ticks are
    // enough.
    run(41);
    EXPECT_FALSE(status() & IBM_STAT_BUSY);
    EXPECT_EQ(inb(kPort + 5), IBM_BCR_INT_ENABLE);
    EXPECT_EQ(isr(), 0x0F);
    EXPECT_TRUE(irq14());
    // Ending the interrupt removes the report, drops the IRQ line and clears the status bit
    // together.
    eoi(15);
    EXPECT_EQ(isr(), 0);
    EXPECT_FALSE(irq14());
    EXPECT_FALSE(status() & IBM_STAT_IRQ);
    // Devices 0-6 are mapped by the reset.
    EXPECT_EQ(scsi->dev_map[6].target, 6);
    // A target of -1 means the device has no target assigned.
    EXPECT_EQ(scsi->dev_map[7].target, -1);
}

TEST_F(IbmScsi, CommandInterfaceStatus)
{
    ready();
    EXPECT_EQ(status(), IBM_STAT_CMD_EMPTY);
    // Writing port 1 alone leaves the interface neither empty nor full. The write to port 3 then
    // makes it full, although ports 0 and 2 were never written.
    outb(kPort + 1, 0x12);
    EXPECT_EQ(status(), 0);
    outb(kPort + 3, 0x34);
    EXPECT_EQ(status(), IBM_STAT_CMD_FULL);
    // Port 1 is the high byte of the first word, so 0x12 reads back as 0x1200.
    EXPECT_EQ(inw(kPort), 0x1200);
    EXPECT_EQ(inw(kPort + 2), 0x3400);
    EXPECT_EQ(inw(kPort + 4), 0xFFFF);
    EXPECT_EQ(inb(kPort + 3), 0x34);
    // An immediate command: busy until taken, then the interface is empty again.
    attention(0x1F, 0x040C);
    EXPECT_TRUE(status() & IBM_STAT_BUSY);
    // Code A is the success report of an immediate command, where a completed SCB gives code 1.
    EXPECT_EQ(wait_isr(), 0xAF);
    EXPECT_EQ(status() & (IBM_STAT_BUSY | IBM_STAT_CMD_EMPTY | IBM_STAT_CMD_FULL), IBM_STAT_CMD_EMPTY);
    EXPECT_TRUE(irq14());
    eoi(15);
}

TEST_F(IbmScsi, ReadAndWriteScbs)
{
    ready();
    // More is filled than the 1,024 bytes to be read, so the byte just after the transfer shows
    // any overrun.
    fill(kData, 1100, 0xCC);
    EXPECT_EQ(run_scb(0, {0x1C01, 0, 5, kData, 1024, kTsb, 0, 2}), 0x10);
    EXPECT_EQ(get(kData, 1024), blocks_pattern(5, 2));
    EXPECT_EQ(mem_readb_phys(kData + 1024), 0xCC);
    EXPECT_TRUE(irq14());
    eoi(0);
    EXPECT_FALSE(irq14());

    Bytes data(512);
    for (int i = 0; i < 512; i++)
        data[size_t(i)] = uint8_t(i * 9);
    put(kData, data);
    EXPECT_EQ(run_scb(0, {0x1C02, 0, 12, kData, 512, kTsb, 0, 1}), 0x10);
    EXPECT_EQ(file_bytes(path, 12 * 512, 512), data);
    eoi(0);
    // The command word's bits 6-7 are ignored.
    EXPECT_EQ(run_scb(0, {0x1CC1, 0, 12, kData + 0x1000, 512, kTsb, 0, 1}), 0x10);
    // This read went to a different address, so the data already at kData cannot satisfy the
    // check.
    EXPECT_EQ(get(kData + 0x1000, 512), data);
    eoi(0);
}

TEST_F(IbmScsi, InformationScbs)
{
    ready();
    // These two values come back in the adapter's reply below: 44h is the low byte of the second
    // word and 55h the high byte of the third. The parameter ABh is the low byte of the sixth.
    pos(3, 0x44);
    pos(4, 0x55);
    attention(0x1F, 0x00AB040D); // adapter parameter ABh
    EXPECT_EQ(wait_isr(), 0xAF);
    eoi(15);
    EXPECT_EQ(run_scb(15, {0x1C0A, 0, 0, kData, 18}), 0x1F);
    EXPECT_EQ(words(kData, 9), (std::vector<uint16_t>{0x8EFF, 0x0144, 0x550E, 0x1000, 0x0708, 0x10AB, 0x1E01, 0, 0}));
    eoi(15);
    // The SCB is placed away from the default address, so the address reported in the last two
    // words must be that of this very block.
    EXPECT_EQ(run_scb(15, {0x1C07, 0, 0, kData, 26}, kScb + 0x40), 0x1F);
    std::vector<uint16_t> w = words(kData, 13);
    EXPECT_EQ(w[0], 0x0201);
    EXPECT_EQ(w[6], 0x000C);
    EXPECT_EQ(w[7], 0x0100); // the last attention started an SCB
    EXPECT_EQ(w[11] | (w[12] << 16), int(kScb + 0x40));
    eoi(15);
    // Capacity and inquiry of the disk.
    EXPECT_EQ(run_scb(0, {0x1C09, 0, 0, kData, 8}), 0x10);
    // The last block is 1,019, or 0x3FB, sent big-endian as 00 00 03 FB.
    EXPECT_EQ(get(kData, 8), (Bytes{0, 0, uint8_t((kBlocks - 1) >> 8), uint8_t(kBlocks - 1), 0, 0, 2, 0}));
    eoi(0);
    EXPECT_EQ(run_scb(0, {0x1C0B, 0, 0, kData, 36}), 0x10);
    Bytes inq = get(kData, 36);
    EXPECT_EQ(std::string(inq.begin() + 8, inq.begin() + 23), "Tavo    SCSI_HD");
    eoi(0);
    // Send other SCSI command: an INQUIRY given as a CDB.
    fill(kData, 36, 0);
    // For this command the lba member carries the length of the CDB, here 6.
    Scb other{0x241F, 0, 6, kData, 36};
    other.cdb = {0x12, 0, 0, 0, 36, 0};
    EXPECT_EQ(run_scb(0, other), 0x10);
    // The buffer was cleared first, so a match means the CDB route delivered the same reply as the
    // adapter's own inquiry command.
    EXPECT_EQ(get(kData, 36), inq);
    eoi(0);
}

TEST_F(IbmScsi, AdapterBufferIsBounded)
{
    ready();
    Bytes pattern(2000);
    for (size_t i = 0; i < pattern.size(); i++)
        pattern[i] = uint8_t(i * 7 + 3);
    // The buffer holds 1,536 bytes. Both transfers ask for 2,000 and still complete normally; the
    // remaining 464 bytes are dropped on the way in and left alone on the way out.
    put(kData, pattern);
    EXPECT_EQ(run_scb(15, {0x1C10, 0, 0, kData, 2000}), 0x1F);
    eoi(15);
    fill(kData + 0x1000, 2000, 0);
    EXPECT_EQ(run_scb(15, {0x1C11, 0, 0, kData + 0x1000, 2000}), 0x1F);
    eoi(15);
    EXPECT_EQ(get(kData + 0x1000, 1536), Bytes(pattern.begin(), pattern.begin() + 1536));
    EXPECT_EQ(get(kData + 0x1000 + 1536, 464), Bytes(464, 0));
}

TEST_F(IbmScsi, ChainedScbPostsOneInterrupt)
{
    ready();
    put_scb(kScb + 0x40, {0x1C01, 0, 20, kData + 0x1000, 512, kTsb, 0, 1});
    // Bit 0 of enable says that another SCB follows at the chain address. The second block is
    // already in memory, because the adapter may go on to it without further notice.
    put_scb(kScb, {0x1C0A, 1, 0, kData, 18, kTsb, kScb + 0x40});
    // The attention is sent directly instead of through run_scb so that the ticks until the first
    // interrupt can be counted.
    attention(0x30, kScb);
    int ticks = 0;
    while (!(status() & IBM_STAT_IRQ) && ticks < 20000) {
        run(1);
        ticks++;
    }
    EXPECT_EQ(isr(), 0x10);
    EXPECT_GT(ticks, 80); // the read ran before the only interrupt
    EXPECT_EQ(words(kData, 1)[0], 0x8EFF);
    EXPECT_EQ(get(kData + 0x1000, 512), blocks_pattern(20, 1));
    eoi(0);
    // Nothing is waiting after the end of interrupt, so the first SCB did not queue a report of
    // its own.
    EXPECT_FALSE(status() & IBM_STAT_IRQ);
}

TEST_F(IbmScsi, ScatterGatherAndShortBuffer)
{
    ready();
    // Each list entry is a 32-bit address and a 32-bit length. Bit 0x1000 in enable makes buf
    // point to the list, and len is then the size of the list: two entries of 8 bytes make 16.
    const uint32_t list = kScb + 0x100;
    mem_writel_phys(list, kData + 0x2000);
    mem_writel_phys(list + 4, 300);
    mem_writel_phys(list + 8, kData);
    mem_writel_phys(list + 12, 212);
    EXPECT_EQ(run_scb(0, {0x1C01, 0x1000, 3, list, 16, kTsb, 0, 1}), 0x10);
    Bytes want = blocks_pattern(3, 1);
    // The data follows the order of the list, not of the addresses: the first 300 bytes go to the
    // higher address and the other 212 to the lower.
    EXPECT_EQ(get(kData + 0x2000, 300), Bytes(want.begin(), want.begin() + 300));
    EXPECT_EQ(get(kData, 212), Bytes(want.begin() + 300, want.end()));
    eoi(0);
    // A buffer shorter than the transfer gets what fits; the command still completes.
    fill(kData, 512, 0xCC);
    EXPECT_EQ(run_scb(0, {0x1C01, 0, 4, kData, 100, kTsb, 0, 1}), 0x10);
    Bytes four = blocks_pattern(4, 1);
    EXPECT_EQ(get(kData, 100), Bytes(four.begin(), four.begin() + 100));
    // Only 100 of the 512 bytes fit, so the 412 after them must keep their fill value.
    EXPECT_EQ(get(kData + 100, 412), Bytes(412, 0xCC));
    eoi(0);
}

TEST_F(IbmScsi, ErrorsAndTheirStatusBlocks)
{
    ready();
    struct Case {
        const char *what;
        int device;
        Scb scb;
        uint16_t status, error;
    };
    // Device 9 mapped to the absent target 3 first.
    EXPECT_EQ(immediate(15, 0x0039040E), 0xAF);
    eoi(15);
    // The device is in bits 16 to 19 of the command and the target in bits 20 to 22, so 0x0039
    // assigns target 3 to device 9.
    EXPECT_EQ(scsi->dev_map[9].target, 3);
    // The length of 13 is one over the limit. The CDB itself is a harmless TEST UNIT READY, so
    // only the length can cause the error.
    Scb too_long{0x241F, 0, 13, kData, 0};
    too_long.cdb = {0x00, 0, 0, 0, 0, 0};
    const Case cases[] = {
        {"unmapped device", 8, {0x1C01, 0, 0, kData, 512, kTsb, 0, 1}, 0x0E00, 0x0A00},
        {"no target answers", 9, {0x1C01, 0, 0, kData, 512, kTsb, 0, 1}, 0x0C02, 0x0010},
        {"block beyond the disk", 0, {0x1C01, 0, kBlocks + 5, kData, 512, kTsb, 0, 1}, 0x0C02, 0x0020},
        {"CDB longer than 12 bytes", 0, too_long, 0x0E00, 0x0100},
        {"unknown SCB command", 0, {0x1C55, 0, 0, kData, 0}, 0x0E00, 0x0100},
    };
    for (const Case &c : cases) {
        // The status block is cleared each time so that values from the previous case cannot pass
        // for new ones.
        fill(kTsb, 32, 0);
        // Code C is the failure report, for the device that was addressed.
        EXPECT_EQ(run_scb(c.device, c.scb), 0xC0 | c.device) << c.what;
        EXPECT_EQ(mem_readw_phys(kTsb + 0x0E), c.status) << c.what;
        EXPECT_EQ(mem_readw_phys(kTsb + 0x10), c.error) << c.what;
        eoi(c.device);
    }
    // The unknown command ran last, so its status block is the one still in memory here.
    EXPECT_EQ(mem_readw_phys(kTsb + 0x16), 0); // only the check condition reports the SCB
    fill(kTsb, 32, 0);
    EXPECT_EQ(run_scb(0, {0x1C01, 0, kBlocks + 5, kData, 512, kTsb, 0, 1}), 0xC0);
    // The SCB address is stored low word first: 0x10000 leaves 0 at offset 16h and 1 at 18h.
    EXPECT_EQ(mem_readw_phys(kTsb + 0x16) | (mem_readw_phys(kTsb + 0x18) << 16), int(kScb));
    eoi(0);
    // The sense data of that error, through a request-sense SCB.
    EXPECT_EQ(run_scb(0, {0x1C08, 0, 0, kData, 18, kTsb, 0, 18}), 0x10);
    // The sense has to be fetched before any other command runs on this device; byte 2 holds the
    // key for the block that was out of range.
    EXPECT_EQ(mem_readb_phys(kData + 2), SCSI_SENSE_ILLEGAL_REQUEST);
    eoi(0);
}

TEST_F(IbmScsi, ImmediateCommandsAndPresentationOrder)
{
    ready();
    // Assignments that are refused.
    EXPECT_EQ(immediate(15, 0x000F040E), 0xCF); // device 15
    eoi(15);
    EXPECT_EQ(immediate(15, 0x0072040E), 0xCF); // target 7
    eoi(15);
    EXPECT_EQ(immediate(15, 0x0082040E), 0xAF); // unmap device 2
    eoi(15);
    // Bit 23 of the command, the 8 in 0x0082, removes the assignment instead of making one.
    EXPECT_EQ(scsi->dev_map[2].target, -1);
    EXPECT_EQ(immediate(15, 0x0002040E), 0xAF); // map it again to target 0
    eoi(15);
    EXPECT_EQ(scsi->dev_map[2].target, 0);
    EXPECT_EQ(immediate(15, 0x1234), 0xCF); // not an immediate command
    eoi(15);

    // While device 15's report is presented, devices 3 and 1 get codes: 1 comes first.
    attention(0x1F, 0x0412);
    EXPECT_EQ(wait_isr(), 0xAF);
    attention(0x13, 0x0412);
    // Each attention needs time to be taken before the next overwrites it. Device 15's report is
    // deliberately not ended yet, so the new ones have to queue.
    run(3);
    attention(0x11, 0x0412);
    run(3);
    EXPECT_EQ(isr(), 0xAF);
    eoi(15);
    // Device 3 asked first, yet device 1 is presented: waiting reports go by lowest device number,
    // not by arrival.
    EXPECT_EQ(isr(), 0xA1);
    EXPECT_TRUE(irq14());
    eoi(1);
    EXPECT_EQ(isr(), 0xA3);
    eoi(3);
    EXPECT_EQ(isr(), 0);
    EXPECT_FALSE(irq14());

    // An abort attention completes with code 14.
    attention(0x50, 0);
    EXPECT_EQ(wait_isr(), 0xE0);
    eoi(0);
}

TEST_F(IbmScsi, SelfChainedScbDoesNotStallTheMachine)
{
    ready();
    // The block names itself as the next in the chain, so the chain has no end and never reaches
    // the interrupt that would close it.
    put_scb(kScb, {0x1C0A, 1, 0, kData, 18, kTsb, kScb});
    attention(0x3F, kScb);
    // The call has to return, so the adapter must spread the chain over timer ticks and not follow
    // it inside one callback.
    run(200);
    EXPECT_FALSE(status() & IBM_STAT_IRQ);
    // The reply in memory shows that the SCB really ran, so the missing interrupt is not due to an
    // idle adapter.
    EXPECT_EQ(words(kData, 1)[0], 0x8EFF);
    // A channel reset ends it.
    mca_reset();
    // The channel reset takes as long as the power-on one and ends with the same report for device
    // 15.
    run(1001);
    EXPECT_EQ(isr(), 0x0F);
    // An idle state shows that the chain was dropped and is not merely paused during the reset.
    EXPECT_EQ(scsi->scb_state, IBM_SCB_IDLE);
}

} // namespace
