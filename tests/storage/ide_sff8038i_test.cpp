// Bus-master IDE: the channel registers, the PRD walk, and READ/WRITE DMA through it
// compared with programmed I/O.
#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/pic.h"
#include "core/timer.h"
#include "storage/hdd.h"
#include "storage/ide.h"
#include "storage/ide_sff8038i.h"
#include "storage/hdd_support.h"
#include "support/fixture.h"

using namespace tavo_test;
using namespace hdd_test;

namespace {

// Each channel has eight ports: the first starts at BM and the second at BM + 8. Within a channel,
// offset 0 is the command, 2 the status and 4 to 7 the table address.
constexpr uint16_t BM = 0xC000; // bus-master base
constexpr uint32_t PRD = 0x8000; // PRD table in guest RAM

class BusMaster : public MachineTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, since the port handler has to be installed on the
        // machine it prepares.
        MachineTest::SetUp();
        // The array has no initialiser and gtest builds a new fixture object for each test, so its
        // contents are undefined until cleared.
        memset(bm, 0, sizeof(bm));
        io_sethandler(BM, 16, sff_bus_master_read, nullptr, nullptr, sff_bus_master_write, nullptr, nullptr, bm);
        sff_bus_master_init(bm);
    }
    // The hooks are removed because bm is a member of this fixture and disappears with it.
    void TearDown() override { ide_set_bus_master(nullptr, nullptr, nullptr, nullptr); }

    // Writes one 8-byte table entry straight into guest RAM: the address, then a word with the
    // byte count in its low 16 bits and the end-of-table mark in bit 31. A full 65536 does not fit
    // in 16 bits and is stored as 0.
    static void prd(int index, uint32_t addr, uint32_t count, bool eot)
    {
        uint32_t base = PRD + index * 8;
        uint32_t ctl = (count & 0xFFFF) | (eot ? 0x80000000u : 0);
        memcpy(ram + base, &addr, 4);
        memcpy(ram + base + 4, &ctl, 4);
    }
    // Writes the table address one byte at a time, lowest first, then sets the start bit together
    // with bit 3. Starting loads the first entry at once, so prd() must have filled the table
    // beforehand.
    void start(uint32_t table = PRD)
    {
        for (int i = 0; i < 4; i++)
            outb(uint16_t(BM + 4 + i), uint8_t(table >> (i * 8)));
        outb(BM, 0x09);
    }

    sff_bus_master_t bm[2];
};

TEST_F(BusMaster, EntryDecoding)
{
    // Bit 0 of both address and count is dropped: 0x12345 becomes 0x12344, and 0x0201 becomes 512.
    // A count of 0 stands for 65536.
    struct Case {
        uint32_t addr, count;
        uint32_t want_addr;
        int want_count;
    } cases[] = {{0x12345, 0x0000, 0x12344, 65536}, {0x20000, 0x0201, 0x20000, 512}, {0x30000, 0xFFFF, 0x30000, 0xFFFE}};
    for (const Case &c : cases) {
        // Clears the start bit left by the previous case, so that start() raises it again and the
        // new entry is loaded.
        outb(BM, 0);
        prd(0, c.addr, c.count, true);
        start();
        EXPECT_EQ(bm[0].addr, c.want_addr);
        EXPECT_EQ(bm[0].count, c.want_count);
        EXPECT_EQ(bm[0].eot, 1);
        EXPECT_EQ(inb(BM + 2) & 1, 1);
    }
}

TEST_F(BusMaster, RegionsSplitAndEndOfTable)
{
    prd(0, 0x20000, 256, false);
    prd(1, 0x30000, 256, true);
    start();
    std::vector<uint8_t> data = sector_pattern(42);
    // The function is named from the disk's side: data read from the drive is copied into guest
    // RAM. One 512-byte call has to cross from the first 256-byte region into the second.
    EXPECT_EQ(sff_bus_master_data_read(0, data.data(), 512, bm), 0);
    EXPECT_EQ(memcmp(ram + 0x20000, data.data(), 256), 0);
    EXPECT_EQ(memcmp(ram + 0x30000, data.data() + 256, 256), 0);
    // Using up the region marked end of table clears the active bit. A further call then returns 1
    // and moves nothing.
    EXPECT_EQ(inb(BM + 2) & 1, 0);
    EXPECT_EQ(sff_bus_master_data_read(0, data.data(), 512, bm), 1); // no longer active
}

TEST_F(BusMaster, OneLargeRegionServesManyCalls)
{
    // A count of 0 gives 65536 bytes, or 128 calls of 512. After 127 calls 65024 bytes are gone
    // and 512 remain, so the channel is still active; the last call ends it.
    prd(0, 0x40000, 0, true);
    start();
    std::vector<uint8_t> data(512, 0x33);
    for (int i = 0; i < 127; i++)
        ASSERT_EQ(sff_bus_master_data_read(0, data.data(), 512, bm), 0);
    EXPECT_EQ(inb(BM + 2) & 1, 1);
    EXPECT_EQ(bm[0].count, 512);
    EXPECT_EQ(sff_bus_master_data_read(0, data.data(), 512, bm), 0);
    EXPECT_EQ(inb(BM + 2) & 1, 0);
}

TEST_F(BusMaster, StatusRegisterBits)
{
    // Bits 1 and 2 are cleared by writing ones to them, bits 5 and 6 are stored as written, and
    // bit 0 does not react to writes. So 0x07 becomes 0x01 after 0x06 is written, then 0x61 after
    // 0x60.
    bm[0].status = 0x07;
    outb(BM + 2, 0x06);
    EXPECT_EQ(inb(BM + 2), 0x01);
    outb(BM + 2, 0x60);
    EXPECT_EQ(inb(BM + 2), 0x61);
    outb(BM + 2, 0x00);
    EXPECT_EQ(inb(BM + 2), 0x01);
    EXPECT_EQ(inb(BM + 1), 0xFF);
    EXPECT_EQ(inb(BM + 3), 0xFF);
    outb(BM + 8 + 4, 0x78);
    EXPECT_EQ(bm[1].ptr, 0x78u);
    EXPECT_EQ(inb(BM + 8 + 4), 0x78);
}

TEST_F(BusMaster, NotStartedMovesNothing)
{
    std::vector<uint8_t> data(512, 0x77);
    ram[0x20000] = 0;
    prd(0, 0x20000, 512, true);
    // The table is valid but the start bit was not set, so the call reports 1 and the zero placed
    // in RAM must survive.
    EXPECT_EQ(sff_bus_master_data_read(0, data.data(), 512, bm), 1);
    EXPECT_EQ(ram[0x20000], 0);
}

TEST_F(BusMaster, NeverTouchesMemoryBeyondRam)
{
    // mem_size counts kilobytes. The region starts 256 bytes before the end of RAM, so 256 of its
    // 1024 bytes land and the rest are dropped, though the call still returns 0.
    uint32_t end = uint32_t(mem_size) * 1024;
    // A region straddling the end of RAM, then a table that runs out before the request.
    prd(0, end - 256, 1024, true);
    start();
    std::vector<uint8_t> data = sector_pattern(3);
    data.resize(2048, 0x11);
    EXPECT_EQ(sff_bus_master_data_read(0, data.data(), 2048, bm), 0);
    EXPECT_EQ(memcmp(ram + end - 256, data.data(), 256), 0);
    EXPECT_EQ(inb(BM + 2) & 1, 0);
    // A table that lies outside RAM reads as all ones: one region marked end of table.
    outb(BM, 0);
    start(0xFFFFFFF8u);
    // All ones decode to address 0xFFFFFFFE and count 0xFFFE, so the region lies outside RAM as
    // well. A transfer from it must still finish with 0.
    EXPECT_EQ(bm[0].eot, 1);
    EXPECT_EQ(sff_bus_master_data_write(0, data.data(), 512, bm), 0);
}

class DmaVsPio : public BusMaster {
protected:
    // The controller name, image path and geometry are globals that resetide acts on, so they are
    // filled in before it runs. The geometry has 63 * 16 * 2 = 2016 sectors, inside the
    // 2048-sector file.
    void SetUp() override
    {
        BusMaster::SetUp();
        registration_lists_clear();
        hdd_controller_init_builtin();
        strcpy(hdd_controller_name, "ide");
        cdrom_channel = -1;
        for (auto &fn : ide_fn)
            fn[0] = 0;
        path = make_raw(dir / "disk.img", 2048);
        snprintf(ide_fn[0], IDE_FN_MAX, "%s", path.c_str());
        hdc[0] = {63, 16, 2};
        instance = ide_init(nullptr);
        resetide();
        // Repeated after ide_init and resetide, so that bm is what the IDE layer is connected to
        // when the test begins.
        sff_bus_master_init(bm);
    }
    void TearDown() override
    {
        ide_close(instance);
        strcpy(hdd_controller_name, "none");
        cdrom_channel = 2;
        hdc[0] = {};
        BusMaster::TearDown();
    }
    static void lba(uint32_t addr, int count) { ata_lba(addr, count); }
    // IRQ 14 is input 6 of the second interrupt controller, hence 0x40. The wait gives up after
    // 200 ms of emulated time without failing, so callers must check the bit themselves.
    static void run_until_irq()
    {
        for (int i = 0; i < 2000 && !(pic2.irr & 0x40); i++)
            fixture_run_usec(100);
    }
    std::vector<uint8_t> pio_read(uint32_t addr, int count)
    {
        std::vector<uint8_t> out;
        lba(addr, count);
        outb(0x1F7, 0x20);
        for (int s = 0; s < count; s++) {
            for (int i = 0; i < 100 && (inb(0x3F6) & 0x80); i++)
                fixture_run_usec(100);
            ata_read_words(out);
        }
        // Reading the status acknowledges the drive and picintc drops the latched request.
        // Otherwise a later run_until_irq would return at once on this old interrupt.
        inb(0x1F7);
        picintc(1 << 14);
        return out;
    }

    ScratchDir dir;
    std::string path;
    void *instance = nullptr;
};

TEST_F(DmaVsPio, ReadDmaGivesTheSameBytesAsPio)
{
    std::vector<uint8_t> pio = pio_read(300, 16);
    // Three regions of odd sizes, the last marked end of table.
    prd(0, 0x50000, 1000, false);
    // The 8192 bytes split into 1000, 3000 and 4192. None of these is a multiple of 512, so
    // sectors straddle the region borders.
    prd(1, 0x60000, 3000, false);
    prd(2, 0x70000, 16 * 512 - 4000, true);
    start();
    lba(300, 16);
    outb(0x1F7, 0xC8);
    run_until_irq();
    ASSERT_TRUE(pic2.irr & 0x40);
    EXPECT_EQ(inb(BM + 2) & 0x05, 0x04); // done, interrupt seen
    // The drive ends the command ready without a data request, as Linux's libata checks.
    EXPECT_EQ(inb(0x3F6), 0x50);
    // Joins the regions in table order, which must restore the byte stream that programmed I/O
    // delivered.
    std::vector<uint8_t> dma(ram + 0x50000, ram + 0x50000 + 1000);
    dma.insert(dma.end(), ram + 0x60000, ram + 0x60000 + 3000);
    dma.insert(dma.end(), ram + 0x70000, ram + 0x70000 + 16 * 512 - 4000);
    EXPECT_EQ(dma, pio);
}

TEST_F(DmaVsPio, WriteDmaLandsInTheImage)
{
    std::vector<uint8_t> src;
    for (int s = 0; s < 4; s++) {
        // Patterns 7000 to 7003 differ from what make_raw put at sectors 500 to 503, so data left
        // unwritten cannot pass.
        std::vector<uint8_t> p = sector_pattern(7000 + s);
        src.insert(src.end(), p.begin(), p.end());
    }
    memcpy(ram + 0x50000, src.data(), src.size());
    prd(0, 0x50000, uint32_t(src.size()), true);
    start();
    lba(500, 4);
    outb(0x1F7, 0xCA);
    run_until_irq();
    ASSERT_TRUE(pic2.irr & 0x40);
    EXPECT_EQ(inb(0x3F6), 0x50);
    EXPECT_EQ(pio_read(500, 4), src);
    // The programmed read goes through the emulated drive; this check looks at the file itself, at
    // byte 256000.
    EXPECT_EQ(file_bytes(path, 500 * 512, src.size()), src);
}

TEST_F(DmaVsPio, DmaWaitsForTheStartBit)
{
    prd(0, 0x50000, 512, true);
    // The command is issued before the bus master is started. The drive must stay busy, neither
    // failing nor moving data, and then complete once start() is called.
    lba(10, 1);
    outb(0x1F7, 0xC8);
    fixture_run_usec(5000);
    EXPECT_EQ(inb(0x3F6), 0x80); // retrying every 60 us
    start();
    run_until_irq();
    EXPECT_EQ(std::vector<uint8_t>(ram + 0x50000, ram + 0x50000 + 512), sector_pattern(10));
}

} // namespace
