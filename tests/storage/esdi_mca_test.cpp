// The IBM ESDI Fixed Disk Adapter through its POS registers, attention, command and status
// interfaces and DMA channel 5, over raw images, with emulated time.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/dma.h"
#include "core/io.h"
#include "core/mca.h"
#include "core/mem.h"
#include "core/paths.h"
#include "core/pic.h"
#include "core/timer.h"
#include "storage/esdi_at.h"
#include "storage/esdi_mca.h"
#include "storage/fdc.h"
#include "storage/hdd.h"
#include "storage/hdd_support.h"
#include "storage/ide.h"
#include "support/fixture.h"

using namespace tavo_test;
using namespace hdd_test;

namespace {

// 20 * 4 * 17 = 1360 blocks, which fits in 16 bits, so the high word of the size in a
// configuration answer is zero.
constexpr int CYLS = 20, HEADS = 4, SPT = 17, SECTORS = CYLS * HEADS * SPT;
// The target sits in the top three bits of an attention byte and the request in the low ones: 1
// starts a command, 2 ends an interrupt and 4 resets the adapter.
constexpr uint8_t DEV0 = 0x00, DEV1 = 0x20, ADAPTER = 0xE0;

using Words = std::vector<uint16_t>;

class EsdiMca : public MachineTest {
protected:
    // The bus and the DMA controllers are set up before a test creates the adapter, which is
    // reached through an MCA slot and moves its data over channel 5.
    void SetUp() override
    {
        MachineTest::SetUp();
        for (auto &fn : ide_fn)
            fn[0] = 0;
        set_roms_paths("");
        mca_init(8);
        dma16_init();
        dma_reset();
    }
    void TearDown() override
    {
        // Pending timers go first so that none can fire on a closed adapter. esdi is null here if
        // the test never started one or has closed it itself.
        timer_invalidate_all();
        if (esdi)
            esdi_close(esdi);
        for (auto &h : hdc)
            h = {};
        for (auto &fn : ide_fn)
            fn[0] = 0;
        set_roms_paths("");
    }

    // Device 0 gets a patterned image; the adapter starts and, unless told otherwise, is
    // enabled through POS register 2 and let out of its reset with interrupts and DMA on.
    void start(bool enable = true)
    {
        path = make_raw(dir / "c.img", SECTORS);
        snprintf(ide_fn[0], IDE_FN_MAX, "%s", path.c_str());
        hdc[0] = {SPT, HEADS, CYLS};
        esdi = static_cast<esdi_mca_t *>(esdi_init(nullptr));
        ASSERT_NE(esdi, nullptr);
        if (!enable)
            return;
        // The adapter sits in slot 0, and bit 0 of POS register 102h makes its ports answer;
        // before that, reads of 3512h give FFh.
        mca_set_index(0);
        mca_write(0x102, 0x01);
        // The reset takes about 25 ms, so this runs just past its end.
        fixture_run_usec(25100);
        // Bit 0 enables interrupts and bit 1 enables DMA; tests that clear one of them rely on
        // that split.
        outb(0x3512, 0x03);
        inb(0x3513); // the reset's report taken: status 0
    }

    static bool irq14() { return pic2.irr & 0x40; }
    // The attention byte has to come first, as words written without a request are dropped. The
    // block must match its first word: bit 14 set means four words, clear means two.
    static void command(uint8_t dev, const Words &block)
    {
        outb(0x3513, uint8_t(dev | 1));
        for (uint16_t w : block)
            outw(0x3510, w);
    }
    // Runs until a status block waits (or the adapter reports without one); false on timeout.
    static bool run_until_status(int max_usec = 20000)
    {
        // Polls at 3512h, which leaves the interrupt status at 3513h untouched for the caller to
        // check. The test comes before the time step, so a block that is already waiting returns
        // at once.
        for (int t = 0; t < max_usec; t += 100) {
            if (inb(0x3512) & 0x08)
                return true;
            fixture_run_usec(100);
        }
        return false;
    }
    // Reads until the adapter drops bit 3. The limit of 16 words ends the loop if the bit sticks;
    // the longest block expected in these tests has nine.
    static Words status_block()
    {
        Words w;
        while (inb(0x3512) & 0x08 && w.size() < 16)
            w.push_back(inw(0x3510));
        return w;
    }
    static void eoi(uint8_t dev) { outb(0x3513, uint8_t(dev | 2)); }
    // 4600h marks the four-word form, followed by the count and the block address, low word first:
    // 10050h is sent as 0050h, 0001h.
    static Words rw_block(uint8_t cmd, uint32_t rba, uint16_t count)
    {
        return {uint16_t(0x4600 | cmd), count, uint16_t(rba), uint16_t(rba >> 16)};
    }
    // DMA channel 5, single transfers; to_memory for reads from the disk.
    static void program_dma(uint32_t addr, uint32_t words, bool to_memory)
    {
        outb(0xD4, 0x05); // mask channel 5
        // The two modes differ in direction: 45h stores into memory and 49h reads from it. Both
        // are single transfers on channel 1 of the second controller, which is channel 5.
        outb(0xD6, to_memory ? 0x45 : 0x49);
        // Resets the byte pointer, so the next address byte is taken as the low one.
        outb(0xD8, 0);
        // The 16-bit channel counts words, so the address is halved and addr must be even. 400C8h
        // puts 64h in the low byte, and the page register takes address bits 16 and up.
        outb(0xC4, uint8_t(addr >> 1));
        outb(0xC4, uint8_t(addr >> 9));
        outb(0x8B, uint8_t(addr >> 16));
        // The counter is loaded with one less than the number of words: 512 gives 1FFh, and the
        // largest transfer, 10000h, gives FFFFh.
        outb(0xC6, uint8_t(words - 1));
        outb(0xC6, uint8_t((words - 1) >> 8));
        outb(0xD4, 0x01); // unmask
    }
    static std::vector<uint8_t> ram_bytes(uint32_t addr, size_t len) { return {ram + addr, ram + addr + len}; }

    ScratchDir dir;
    std::string path;
    esdi_mca_t *esdi = nullptr;
};

TEST_F(EsdiMca, ResetAfterInitCompletesWithoutAnInterrupt)
{
    start(false);
    esdi_mca_write(0x102, 0x01, esdi);
    // Interrupts are enabled before the reset ends, so the missing request at the end of the test
    // is not due to the enable bit.
    outb(0x3512, 0x01);
    EXPECT_EQ(inb(0x3512), 0x10);
    // 24900 usec is still inside the reset and 25100 is past it, which pins its length to about 25
    // ms.
    fixture_run_usec(24900);
    EXPECT_EQ(inb(0x3512), 0x10);
    fixture_run_usec(200);
    EXPECT_EQ(inb(0x3512), 0x01);
    EXPECT_EQ(inb(0x3513), 0xEA);
    EXPECT_EQ(inb(0x3512), 0x00); // reading the interrupt status clears bit 0
    EXPECT_FALSE(irq14());
}

TEST_F(EsdiMca, ResetThroughBasicControlAndAttention)
{
    start();
    for (int way = 0; way < 2; way++) {
        if (way == 0) {
            // Bit 7 starts the reset and is then released. The low two bits are kept set in both
            // writes so that interrupts and DMA stay enabled.
            outb(0x3512, 0x83);
            outb(0x3512, 0x03);
        } else {
            outb(0x3513, 0xE4);
        }
        EXPECT_EQ(inb(0x3512), 0x10) << way;
        fixture_run_usec(25100);
        EXPECT_EQ(inb(0x3512), 0x01) << way;
        EXPECT_EQ(inb(0x3513), 0xEA) << way;
    }
    // Reset to a device, and unknown requests, change nothing.
    outb(0x3513, 0x04);
    outb(0x3513, 0x07);
    outb(0x3513, 0x41);
    EXPECT_EQ(inb(0x3512), 0x00);
}

TEST_F(EsdiMca, PosRegistersEnableThePorts)
{
    start(false);
    EXPECT_EQ(esdi_mca_read(0x100, esdi), 0xFF);
    // The two ID bytes form DDFFh, low byte at 100h. The adapter's own configuration answer
    // carries them in the other order, as FFDDh.
    EXPECT_EQ(esdi_mca_read(0x101, esdi), 0xDD);
    EXPECT_EQ(inb(0x3512), 0xFF); // no handler yet
    esdi_mca_write(0x101, 0x55, esdi); // below 102h: ignored
    EXPECT_EQ(esdi_mca_read(0x101, esdi), 0xDD);
    mca_set_index(0);
    mca_write(0x102, 0x01);
    EXPECT_EQ(mca_read(0x102), 0x01);
    // The reset that began with the init is still running, so an answering port shows busy here.
    EXPECT_EQ(inb(0x3512), 0x10);
    mca_write(0x103, 0x00); // rewriting keeps the ports, once
    EXPECT_EQ(inb(0x3512), 0x10);
    mca_write(0x102, 0x00);
    EXPECT_EQ(inb(0x3512), 0xFF);
    EXPECT_EQ(inw(0x3510), 0xFFFF);
    EXPECT_EQ(inb(0x3513), 0xFF);
}

TEST_F(EsdiMca, GetDeviceConfiguration)
{
    start();
    command(DEV0, {0x0609, 0x0000});
    // The busy bit is set as soon as the second word completes the block.
    EXPECT_EQ(inb(0x3512) & 0x10, 0x10);
    ASSERT_TRUE(run_until_status());
    // Bit 3 says a status block waits and bit 0 that an interrupt status does. Reading 3513h
    // clears bit 0, and taking the last word clears bit 3.
    EXPECT_EQ(inb(0x3512), 0x09);
    EXPECT_TRUE(irq14());
    EXPECT_EQ(inb(0x3513), 0x01);
    // The block is six words long, including this first one. The size is split into low and high
    // words, 1360 and 0, and the cylinder and head counts follow.
    EXPECT_EQ(status_block(), (Words{0x06E9, 0x0010, SECTORS, 0x0000, CYLS, HEADS}));
    EXPECT_EQ(inb(0x3512), 0x00);
    EXPECT_EQ(inw(0x3510), 0); // nothing left
    eoi(DEV0);
    EXPECT_FALSE(irq14());
    EXPECT_EQ(esdi->irq_in_progress, 0);
}

TEST_F(EsdiMca, StatusAndInformationCommands)
{
    start();
    // Gives register 103h a value that can be recognised in the adapter's answer: 010Ah is
    // register 102h in the high byte and 103h in the low byte.
    mca_write(0x103, 0x0A);
    struct Case {
        uint8_t dev;
        Words block;
        Words answer;
        uint8_t irq_status;
    } cases[] = {
        {DEV0, {0x0608, 0}, {0x09E8, 0, 0x1900, 0, 0, 0, 0, 0, 0}, 0x01},
        {ADAPTER, {0x060A, 0}, {0x05EA, 0xFFDD, 0x010A, 0x00FF, 0x00FF}, 0xE1},
        {ADAPTER, {0x0612, 0}, {0x05F2, 0x0000}, 0xE1},
    };
    for (const Case &c : cases) {
        command(c.dev, c.block);
        ASSERT_TRUE(run_until_status()) << std::hex << c.block[0];
        EXPECT_EQ(inb(0x3513), c.irq_status) << std::hex << c.block[0];
        EXPECT_EQ(status_block(), c.answer) << std::hex << c.block[0];
        eoi(c.dev);
    }
}

TEST_F(EsdiMca, InterruptOnlyWhenEnabled)
{
    start();
    // With bit 0 clear the command still completes and its status can be polled; just the request
    // to the interrupt controller is held back.
    outb(0x3512, 0x02);
    command(DEV0, {0x0609, 0});
    ASSERT_TRUE(run_until_status());
    EXPECT_FALSE(irq14());
    EXPECT_EQ(inb(0x3512), 0x09);
    outb(0x3512, 0x03);
    command(DEV0, {0x0609, 0});
    ASSERT_TRUE(run_until_status());
    EXPECT_TRUE(irq14());
    outb(0x3512, 0x02); // clearing interrupt enable withdraws the request
    EXPECT_FALSE(irq14());
}

TEST_F(EsdiMca, DmaReadOfTwoBlocks)
{
    start();
    readflash = 0;
    constexpr uint32_t buf = 0x40000;
    // Two blocks of 512 bytes are 512 words for the channel, loaded before the command so that the
    // data can move as soon as the adapter is ready.
    program_dma(buf, 512, true);
    command(DEV0, rw_block(0x01, 300, 2));
    fixture_run_usec(600);
    // The adapter first reports that it is ready to transfer, with interrupt status 0Bh; the
    // completion, 01h, is a second interrupt.
    EXPECT_EQ(inb(0x3512), 0x23);
    EXPECT_TRUE(irq14());
    EXPECT_EQ(inb(0x3513), 0x0B);
    eoi(DEV0);
    ASSERT_TRUE(run_until_status());
    EXPECT_EQ(inb(0x3513), 0x01);
    Words done = status_block();
    ASSERT_EQ(done.size(), 7u);
    EXPECT_EQ(done[0], 0x0701);
    EXPECT_EQ(done[2], 0x1900);
    // The status names the last block handled, 300 + 2 - 1 = 301.
    EXPECT_EQ(done[4], 301);
    EXPECT_EQ(done[5], 0); // high word of the last block's address
    EXPECT_EQ(ram_bytes(buf, 512), sector_pattern(300));
    EXPECT_EQ(ram_bytes(buf + 512, 512), sector_pattern(301));
    EXPECT_EQ(readflash & 0x10, 0x10);
}

TEST_F(EsdiMca, TransferWaitsForDmaEnable)
{
    start();
    outb(0x3512, 0x01);
    constexpr uint32_t buf = 0x40000;
    program_dma(buf, 256, true);
    command(DEV0, rw_block(0x01, 7, 1));
    // 10 ms is far more than a one-block read needs, so an adapter that ignored the DMA enable bit
    // would have filled the buffer by now.
    fixture_run_usec(10000);
    EXPECT_EQ(inb(0x3512), 0x23);
    EXPECT_EQ(ram_bytes(buf, 512), std::vector<uint8_t>(512, 0));
    // Setting bit 1 is enough to let the waiting transfer go on; the command is not sent again.
    outb(0x3512, 0x03);
    ASSERT_TRUE(run_until_status());
    EXPECT_EQ(ram_bytes(buf, 512), sector_pattern(7));
}

TEST_F(EsdiMca, TransferResumesWhereTheDmaChannelStopped)
{
    start();
    constexpr uint32_t buf = 0x40000;
    program_dma(buf, 100, true); // the channel masks itself after 100 words
    command(DEV0, rw_block(0x01, 40, 2));
    fixture_run_usec(3000);
    EXPECT_EQ(inb(0x3512), 0x23);
    // The position counts words within the current block, so the stop falls inside the first block
    // of 256 words.
    EXPECT_EQ(esdi->data_pos, 100);
    // 100 words are 200 bytes, and 512 - 100 = 412 words remain. A restarted block or a lost word
    // would shift everything after this point.
    program_dma(buf + 200, 412, true);
    ASSERT_TRUE(run_until_status());
    std::vector<uint8_t> expect = sector_pattern(40), second = sector_pattern(41);
    expect.insert(expect.end(), second.begin(), second.end());
    EXPECT_EQ(ram_bytes(buf, 1024), expect);
}

TEST_F(EsdiMca, DmaWriteOfTwoBlocks)
{
    start();
    constexpr uint32_t buf = 0x50000;
    for (int i = 0; i < 1024; i++)
        ram[buf + i] = uint8_t(i * 3 + 1);
    program_dma(buf, 512, false);
    command(DEV0, rw_block(0x02, 5, 2));
    ASSERT_TRUE(run_until_status());
    EXPECT_EQ(inb(0x3513), 0x01);
    EXPECT_EQ(status_block()[4], 6);
    EXPECT_EQ(file_bytes(path, 5 * 512, 1024), ram_bytes(buf, 1024));
    // The block after the two written ones must be unchanged, which shows that the write kept to
    // its count.
    EXPECT_EQ(file_bytes(path, 7 * 512, 512), sector_pattern(7));
}

TEST_F(EsdiMca, WriteToAReadOnlyImageFails)
{
    start();
    // Set on the loaded image, after start(), so the command is refused by the adapter's own check
    // of the flag.
    esdi->drives[0].read_only = 1;
    program_dma(0x50000, 256, false);
    command(DEV0, rw_block(0x04, 5, 1));
    ASSERT_TRUE(run_until_status());
    EXPECT_EQ(inb(0x3513), 0x0C);
    EXPECT_EQ(status_block()[0], 0x0904);
    EXPECT_EQ(file_bytes(path, 5 * 512, 512), sector_pattern(5));
}

TEST_F(EsdiMca, RangeChecks)
{
    start();
    struct Case {
        uint32_t rba;
        uint16_t count;
        bool ok;
    } cases[] = {
        {SECTORS - 1, 1, true}, // the last block of the disk can be read
        {SECTORS - 1, 2, false},
        {SECTORS, 1, false},
        {0x0FFFFFFF, 1, false},
        {0xF0000000, 1, true}, // the top four address bits are not used
    };
    for (const Case &c : cases) {
        // A successful read uses up the channel's count and leaves it masked, so every case
        // programs it again.
        program_dma(0x40000, 256, true);
        command(DEV0, rw_block(0x01, c.rba, c.count));
        ASSERT_TRUE(run_until_status()) << c.rba;
        if (c.ok) {
            EXPECT_EQ(inb(0x3513), 0x01) << c.rba;
            // The block has to be taken even though it is not checked: bit 3 left set would make
            // the next run_until_status() return at once with this old answer.
            status_block();
            EXPECT_EQ(ram_bytes(0x40000, 512), sector_pattern(c.rba & 0x0FFFFFFF)) << c.rba;
        } else {
            EXPECT_EQ(inb(0x3513), 0x0C) << c.rba;
            EXPECT_EQ(status_block(), (Words{0x0901, 0x0E01, 0x0007, 0, 0, 0, 0, 0, 0})) << c.rba;
        }
        eoi(DEV0);
    }
}

TEST_F(EsdiMca, ErrorBlocks)
{
    start();
    struct Case {
        const char *what;
        uint8_t dev;
        Words block;
        Words answer;
    } cases[] = {
        {"device without an image", DEV1, {0x0609, 0}, {0x0929, 0x0C11, 0x000B, 0, 0, 0, 0, 0, 0}},
        {"adapter command to a device", DEV0, {0x060A, 0}, {0x090A, 0x0F03, 0x0002, 0, 0, 0, 0, 0, 0}},
        {"device command to the adapter", ADAPTER, rw_block(0x01, 0, 1), {0x09E1, 0x0F03, 0x0002, 0, 0, 0, 0, 0, 0}},
        {"unknown command", DEV0, {0x0607, 0}, {0x0907, 0x0F01, 0x0000, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        command(c.dev, c.block);
        ASSERT_TRUE(run_until_status()) << c.what;
        EXPECT_EQ(inb(0x3513), c.dev | 0x0C) << c.what;
        EXPECT_EQ(status_block(), c.answer) << c.what;
        eoi(c.dev);
    }
}

TEST_F(EsdiMca, ReadVerifyAndSeekReportTheBlockAddress)
{
    start();
    // The low word alone, 0050h, would be block 80 and in range, so this fails only if the high
    // address word is taken into account.
    command(DEV0, rw_block(0x03, 0x10050, 0));
    ASSERT_TRUE(run_until_status());
    EXPECT_EQ(inb(0x3513), 0x0C); // past the end of this small disk
    status_block();
    eoi(DEV0);
    command(DEV0, rw_block(0x03, 1000, 16));
    ASSERT_TRUE(run_until_status());
    EXPECT_EQ(inb(0x3513), 0x01);
    // 1000 + 16 - 1 = 1015 is the last block verified.
    EXPECT_EQ(status_block(), (Words{0x0701, 0, 0x1900, 0, 1015, 0, 0}));
    eoi(DEV0);
    command(DEV0, rw_block(0x05, 3, 0));
    ASSERT_TRUE(run_until_status());
    // A seek to block 3 does not change the reported address; it still shows the last block of the
    // verify.
    EXPECT_EQ(status_block()[4], 1015);
}

TEST_F(EsdiMca, CommandWordsOutsideARequestAreIgnored)
{
    start();
    outw(0x3510, 0x0609);
    outw(0x3510, 0x0000);
    fixture_run_usec(2000);
    EXPECT_EQ(inb(0x3512), 0x00);
    // A two-word block completes after two words, a four-word block after four.
    command(DEV0, {0x4609, 0, 0});
    fixture_run_usec(2000);
    EXPECT_EQ(inb(0x3512) & 0x08, 0);
    // This fourth word completes the block and starts the command. Until then the adapter waits,
    // however long it takes.
    outw(0x3510, 0);
    ASSERT_TRUE(run_until_status());
}

TEST_F(EsdiMca, SectorBufferRoundTrip)
{
    start();
    constexpr uint32_t src = 0x60000, dst = 0x70000;
    // Mixing in the high byte of i makes the four 256-byte pages differ, so swapped or repeated
    // blocks would be noticed.
    for (int i = 0; i < 1024; i++)
        ram[src + i] = uint8_t(i ^ (i >> 8) ^ 0x3C);
    program_dma(src, 512, false);
    command(ADAPTER, {0x0610, 2});
    fixture_run_usec(600);
    EXPECT_EQ(inb(0x3512), 0x23);
    EXPECT_EQ(inb(0x3513), 0xEB);
    eoi(ADAPTER);
    fixture_run_usec(2000);
    // Sector buffer commands finish with an interrupt and no status block. Bit 3 stays clear, so
    // run_until_status() would time out and fixed delays are used instead.
    EXPECT_EQ(inb(0x3512), 0x01);
    EXPECT_TRUE(irq14());
    EXPECT_EQ(inb(0x3513), 0xE1);
    eoi(ADAPTER);
    program_dma(dst, 512, true);
    command(ADAPTER, {0x0611, 2});
    // 600 + 2000 usec, the two delays of the first half in one step. The ready report EBh is not
    // read here, and the completion E1h takes its place.
    fixture_run_usec(2600);
    EXPECT_EQ(inb(0x3513), 0xE1);
    EXPECT_EQ(ram_bytes(dst, 1024), ram_bytes(src, 1024));
}

TEST_F(EsdiMca, SectorBufferCountIsBounded)
{
    start();
    // The channel gets its largest count so that it cannot run out first and stall the transfer.
    // The stop must come from the adapter, which cuts the 300 blocks down to its buffer size.
    program_dma(0x40000, 0x10000, true);
    command(ADAPTER, {0x0611, 300});
    fixture_run_usec(2600);
    EXPECT_EQ(esdi->sector_count, ESDI_SECTOR_BUFFER);
    EXPECT_EQ(inb(0x3513), 0xE1);
}

class EsdiMcaRom : public EsdiMca {
protected:
    void put_roms()
    {
        std::string roms = dir / "roms";
        std::filesystem::create_directories(roms);
        std::string even(0x2000, '\0'), odd(0x2000, '\0');
        for (int i = 0; i < 0x2000; i++) {
            // The halves are interleaved, this one at even addresses. Offset 2A2h is byte 151h of
            // this file and holds 51h; 2A3h is the same byte of the other and holds 80h | 0Ah =
            // 8Ah. Bit 7 marks the odd half.
            even[i] = char(i);
            odd[i] = char(0x80 | (i >> 5));
        }
        std::ofstream(roms + "/90x8970.bin", std::ios::binary) << even;
        std::ofstream(roms + "/90x8969.bin", std::ios::binary) << odd;
        set_roms_paths(roms.c_str());
    }
};

TEST_F(EsdiMcaRom, AvailableWithBothHalves)
{
    EXPECT_EQ(esdi_available(), 0);
    put_roms();
    EXPECT_EQ(esdi_available(), 1);
    // Taking one file away again shows that both are needed, not just the one tested first.
    std::filesystem::remove(dir / "roms/90x8969.bin");
    EXPECT_EQ(esdi_available(), 0);
}

TEST_F(EsdiMcaRom, PosPlacesTheBios)
{
    put_roms();
    start(false);
    EXPECT_EQ(mem_readb_phys(0xC8000), 0xFF); // not mapped until the POS registers say so
    mca_set_index(0);
    // The low bits choose the address in steps of 4000h from C0000h: 2 gives C8000h and 5 gives
    // D4000h. The choice takes effect once register 102h enables the card.
    mca_write(0x103, 0x02);
    mca_write(0x102, 0x01);
    EXPECT_EQ(mem_readb_phys(0xC8000), 0x00);
    EXPECT_EQ(mem_readb_phys(0xC8001), 0x80);
    EXPECT_EQ(mem_readb_phys(0xC8000 + 0x2A2), uint8_t(0x151));
    EXPECT_EQ(mem_readb_phys(0xC8000 + 0x2A3), uint8_t(0x80 | (0x151 >> 5)));
    mca_write(0x103, 0x05);
    // Moving the BIOS must also remove it from its former address.
    EXPECT_EQ(mem_readb_phys(0xC8000), 0xFF);
    EXPECT_EQ(mem_readb_phys(0xD4001), 0x80);
    mca_write(0x103, 0x0D); // bit 3: no BIOS
    EXPECT_EQ(mem_readb_phys(0xD4001), 0xFF);
    // The BIOS is enabled again first, so that its absence after the next write can only come from
    // disabling the card.
    mca_write(0x103, 0x05);
    mca_write(0x102, 0x00); // card disabled: neither ports nor BIOS
    EXPECT_EQ(mem_readb_phys(0xD4001), 0xFF);
}

TEST_F(EsdiMca, CloseEmptiesTheSlot)
{
    start();
    timer_invalidate_all(); // as the machine teardown does before closing devices
    esdi_close(esdi);
    // Cleared so that TearDown does not close the adapter a second time.
    esdi = nullptr;
    EXPECT_EQ(mca_priv[0], nullptr);
    mca_set_index(0);
    EXPECT_EQ(mca_read(0x100), 0xFF);
    EXPECT_EQ(inb(0x3512), 0xFF);
}

TEST(EsdiRegistry, EntriesNameTheDevices)
{
    // The registry is global, so it is emptied here and again at the end to keep entries from
    // leaking between tests.
    registration_lists_clear();
    hdd_controller_init_builtin();
    EXPECT_EQ(hdd_controller_get_device("esdi_mca"), &hdd_esdi_device);
    EXPECT_EQ(hdd_controller_get_device("wd1007vse1"), &wd1007vse1_device);
    // Flags are looked up by position, so adding or moving a built-in controller ahead of these
    // two changes the numbers 4 and 5.
    EXPECT_EQ(hdd_controller_get_flags(4), DEVICE_MCA);
    EXPECT_EQ(hdd_controller_get_flags(5), DEVICE_AT);
    EXPECT_STREQ(hdd_esdi_device.name, "IBM ESDI Fixed Disk Adapter (MCA)");
    EXPECT_STREQ(wd1007vse1_device.name, "Western Digital WD1007V-SE1 (ESDI)");
    registration_lists_clear();
}

} // namespace
