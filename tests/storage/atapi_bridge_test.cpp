// The ATAPI packet bridge driven through the secondary IDE channel's task file with a CD-ROM
// drive on its master unit: the PACKET handshake, DRQ phases and interrupt reasons, the
// byte-count limit, PIO and bus-master data in both directions, errors, IDENTIFY PACKET
// DEVICE and SET FEATURES, and the soft reset.
#include "storage/atapi_bridge.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/config.h"
#include "core/device.h"
#include "core/timer.h"
#include "storage/cdrom.h"
#include "storage/cdrom_support.h"
#include "storage/hdd.h"
#include "storage/ide.h"
#include "storage/packet_support.h"
#include "storage/scsi_cdrom.h"

using namespace cd_test;
using namespace packet_test;

namespace {

// The bus-master hooks of the DMA tests.
Bytes dma_taken;        // what the read hook took to guest memory
Bytes dma_source;       // what the write hook gives
int dma_write_refusals; // write attempts to refuse before one succeeds
int dma_write_calls;

int bm_read(int, uint8_t *data, int size, void *)
{
    dma_taken.insert(dma_taken.end(), data, data + size);
    return 0;
}
int bm_write(int, uint8_t *data, int size, void *)
{
    dma_write_calls++;
    if (dma_write_refusals > 0) {
        dma_write_refusals--;
        return 1;
    }
    for (int i = 0; i < size; i++)
        data[i] = size_t(i) < dma_source.size() ? dma_source[size_t(i)] : 0;
    return 0;
}

class Bridge : public tavo_test::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        registration_lists_clear();
        hdd_controller_init_builtin();
        strcpy(hdd_controller_name, "ide");
        saved_cd = cdrom_channel;
        saved_zip = zip_channel;
        cdrom_channel = 2;
        zip_channel = -1;
        for (auto &fn : ide_fn)
            fn[0] = 0;
        for (auto &h : hdc)
            h = {};
        ide_set_bus_master(nullptr, nullptr, nullptr, nullptr);
        image_close();
        cdrom_drive = CDROM_IMAGE;
        old_cdrom_drive = CDROM_IMAGE;
        image_changed = 0;
        cdrom_null_open(0);
        cd_model = cd_models[0].name;
        instance = ide_init(nullptr);
        resetide();
        outb(SEC_BASE + 6, 0xA0);
    }
    void TearDown() override
    {
        timer_invalidate_all(); // the targets' timers go before their records
        for (int u = 0; u < IDE_UNITS; u++) {
            atapi_bridge_close(ide_drives[u].bridge);
            ide_drives[u].bridge = nullptr;
        }
        ide_close(instance);
        ide_set_bus_master(nullptr, nullptr, nullptr, nullptr);
        strcpy(hdd_controller_name, "none");
        cdrom_channel = saved_cd;
        zip_channel = saved_zip;
        image_close();
        cdrom_null_open(0);
        cd_model = cd_models[0].name;
    }
    atapi_bridge_t *bridge() { return ide_drives[2].bridge; }
    void insert(int sectors)
    {
        ASSERT_EQ(image_open(make_track_file(dir / "d.iso", 0, sectors, 2048, false, Pvd::iso).c_str()), 0);
        image_changed = 1;
        packet({0x00});                  // takes the unit attention
        packet({0x03, 0, 0, 0, 18, 0}); // and its sense
    }
    // Sectors of the inserted image as the file holds them.
    Bytes sectors(int first, int count)
    {
        Bytes v(size_t(count) * 2048);
        FILE *f = fopen((dir / "d.iso").c_str(), "rb");
        if (!f)
            return {};
        fseeko(f, off_t(first) * 2048, SEEK_SET);
        v.resize(fread(v.data(), 1, v.size(), f));
        fclose(f);
        return v;
    }

    void *instance = nullptr;
    ScratchDir dir;
    int saved_cd = 2, saved_zip = -1;
};

const Bytes INQUIRY36 = {0x12, 0, 0, 0, 36, 0};

TEST_F(Bridge, UnitIsAnAtapiCdrom)
{
    EXPECT_EQ(ide_drives[2].type, IDE_ATAPI);
    ASSERT_NE(bridge(), nullptr);
    EXPECT_EQ(bridge()->bus.devices[0], &scsi_cd);
    EXPECT_EQ(bridge()->ide, &ide_drives[2]);
    EXPECT_EQ(bridge()->board, 1);
    EXPECT_EQ(cd_data->is_atapi, 1);
    EXPECT_EQ(cd_data->ide, bridge());
    // A rebuild of the drives reuses the bridge and makes a fresh drive.
    atapi_bridge_t *before = bridge();
    timer_invalidate_all(); // as a machine rebuild does
    resetide();
    EXPECT_EQ(bridge(), before);
    EXPECT_EQ(cd_data->ide, before);
}

TEST_F(Bridge, PioReadHandshake)
{
    outb(SEC_BASE + 4, 0x00);
    outb(SEC_BASE + 5, 0x08);
    outb(SEC_BASE + 7, 0xA0);
    EXPECT_EQ(inb(SEC_ALT) & 0x88, 0x80); // busy until the first step
    tavo_test::fixture_run_usec(10);
    EXPECT_EQ(inb(SEC_ALT) & 0xC8, 0x48); // ready for the packet
    EXPECT_EQ(inb(SEC_BASE + 2), 1);      // C/D
    EXPECT_FALSE(irq15_pending());        // the packet is asked without an interrupt
    packet_send(INQUIRY36);
    EXPECT_EQ(inb(SEC_ALT) & 0x80, 0x80);
    PacketRun r = packet_finish({});
    ASSERT_TRUE(r.done);
    ASSERT_EQ(r.blocks.size(), 1u);
    EXPECT_EQ(r.counts, (std::vector<int>{36}));
    EXPECT_EQ(r.irqs, 2); // the data block and the completion
    EXPECT_EQ(r.status, 0x50);
    EXPECT_EQ(r.iir, 3);
    const Bytes &inq = r.blocks[0];
    EXPECT_EQ(inq[0], 0x05);
    EXPECT_EQ(inq[2], 0x00); // ATAPI
    EXPECT_EQ(inq[3], 0x21);
    EXPECT_EQ(std::string(inq.begin() + 8, inq.begin() + 14), "Tavo  ");
}

// Drive probes (Linux's, GRUB's) write the sector count register and read it back: a value the
// host writes over the interrupt reason reads back until the next command sets it again; so
// does the signature a reset leaves there.
TEST_F(Bridge, SectorCountWrittenOverTheInterruptReasonReadsBack)
{
    PacketRun r = packet(INQUIRY36);
    ASSERT_TRUE(r.done);
    EXPECT_EQ(inb(SEC_BASE + 2), 3); // I/O and C/D: the command is done
    outb(SEC_BASE + 2, 0x5A);
    EXPECT_EQ(inb(SEC_BASE + 2), 0x5A);
    outb(SEC_BASE + 2, 0xA5);
    EXPECT_EQ(inb(SEC_BASE + 2), 0xA5);
    // The next packet command shows the interrupt reason again.
    outb(SEC_BASE + 4, 0x00);
    outb(SEC_BASE + 5, 0x08);
    outb(SEC_BASE + 7, 0xA0);
    tavo_test::fixture_run_usec(10);
    EXPECT_EQ(inb(SEC_BASE + 2), 1); // C/D: the packet is awaited
    packet_send(INQUIRY36);
    r = packet_finish({});
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.iir, 3);
    // After a soft reset the register holds the packet device's signature, 1.
    outb(SEC_ALT, 0x04);
    outb(SEC_ALT, 0x00);
    tavo_test::fixture_run_usec(6000);
    EXPECT_EQ(inb(SEC_BASE + 2), 1);
    EXPECT_EQ(inb(SEC_BASE + 3), 1);
    EXPECT_EQ(inb(SEC_BASE + 4), 0x14);
    EXPECT_EQ(inb(SEC_BASE + 5), 0xEB);
}

TEST_F(Bridge, ByteCountLimit)
{
    struct Case {
        uint16_t limit;
        int max_len;
    } cases[] = {{0, 0xFFFE}, {1, 0xFFFE}, {2049, 2048}, {0x0800, 0x0800}, {0x1235, 0x1234}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        PacketRun r = packet(INQUIRY36, c.limit);
        EXPECT_TRUE(r.done);
        EXPECT_EQ(bridge()->max_transfer_len, c.max_len);
    }
    PacketRun small = packet(INQUIRY36, 16);
    EXPECT_EQ(small.counts, (std::vector<int>{16, 16, 4}));
    EXPECT_EQ(small.data(), packet(INQUIRY36).data());
}

TEST_F(Bridge, SectorReadsAreCutIntoWholeSectors)
{
    insert(64);
    struct Case {
        uint16_t limit;
        int count;
        std::vector<int> blocks;
    } cases[] = {
        {0x0800, 2, {2048, 2048}},
        {0x0000, 32, {63488, 2048}}, // FFFEh rounds down to 31 sectors
        {3000, 2, {2048, 2048}},
        {512, 1, {512, 512, 512, 512}}, // a limit below the sector size is kept
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        PacketRun r = packet({0x28, 0, 0, 0, 0, 4, 0, 0, uint8_t(c.count), 0}, c.limit);
        ASSERT_TRUE(r.done);
        EXPECT_EQ(r.status, 0x50);
        EXPECT_EQ(r.counts, c.blocks);
        EXPECT_TRUE(r.data() == sectors(4, c.count));
    }
}

TEST_F(Bridge, OddBlockAndEmptyReads)
{
    ASSERT_TRUE(packet_start(0xFFFE));
    EXPECT_EQ(inw(SEC_BASE), 0xFFFF); // nothing staged while the packet is wanted
    packet_send({0x12, 0, 0, 0, 3, 0});
    for (int i = 0; i < 100 && !irq15_pending(); i++)
        tavo_test::fixture_run_usec(100);
    inb(SEC_BASE + 7);
    EXPECT_EQ(inb(SEC_BASE + 2), 2);
    EXPECT_EQ(inb(SEC_BASE + 4), 3);
    EXPECT_EQ(inw(SEC_BASE), 0x8005); // 05h, 80h
    EXPECT_EQ(inw(SEC_BASE), 0x0000); // byte 2, then the 00h pad
    EXPECT_EQ(inw(SEC_BASE), 0xFFFF);
    PacketRun end = packet_finish({});
    EXPECT_TRUE(end.done);
    EXPECT_EQ(end.status, 0x50);
}

TEST_F(Bridge, WordsAfterThePacketAreIgnored)
{
    ASSERT_TRUE(packet_start(0xFFFE));
    packet_send(INQUIRY36);
    outw(SEC_BASE, 0x1234); // a seventh word
    PacketRun r = packet_finish({});
    EXPECT_TRUE(r.done);
    EXPECT_EQ(r.counts, (std::vector<int>{36}));
    EXPECT_EQ(r.status, 0x50);
}

TEST_F(Bridge, CheckConditionBecomesTheErrorRegister)
{
    PacketRun none = packet({0x00});
    EXPECT_EQ(none.error, 0x24); // not ready
    EXPECT_EQ(none.status, 0x51);
    EXPECT_EQ(none.iir, 3);

    ASSERT_EQ(image_open(make_track_file(dir / "d.iso", 0, 20, 2048, false, Pvd::iso).c_str()), 0);
    image_changed = 1;
    PacketRun ua = packet({0x00});
    EXPECT_EQ(ua.error, 0x6C);
    EXPECT_EQ(ua.status, 0x51); // 41h with the service bit
    EXPECT_EQ(ua.iir, 3);
    EXPECT_EQ(getstat(&ide_drives[2]), 0x41);

    PacketRun sense = packet({0x03, 0, 0, 0, 18, 0});
    EXPECT_EQ(sense.status, 0x50);
    ASSERT_EQ(sense.data().size(), 18u);
    EXPECT_EQ(sense.data()[2], 6);
    EXPECT_EQ(packet({0x00}).status, 0x50);
    EXPECT_EQ(packet({0xC0}).error, 0x54); // unknown opcode: illegal request
}

TEST_F(Bridge, PioDataOut)
{
    const Bytes list = {0, 0, 0, 0, 0, 0, 0, 0, 0x0E, 0x0E, 0x04, 0, 0, 0, 0, 0, 0x01, 0x80, 0x02, 0x60, 0, 0, 0, 0};
    for (uint16_t limit : {uint16_t(0x0800), uint16_t(16)}) {
        SCOPED_TRACE(limit);
        PacketRun r = packet({0x55, 0x10, 0, 0, 0, 0, 0, 0, uint8_t(list.size()), 0}, limit, list);
        ASSERT_TRUE(r.done);
        EXPECT_EQ(r.status, 0x50);
        EXPECT_EQ(r.counts, (limit == 16 ? std::vector<int>{16, 8} : std::vector<int>{24}));
        EXPECT_EQ(atapi_get_cd_volume(0), 0x80);
        EXPECT_EQ(atapi_get_cd_volume(1), 0x60);
        memset(mode_pages_in[0x0E], 0, 256);
    }
}

TEST_F(Bridge, BusMasterRead)
{
    insert(64);
    ide_set_bus_master(bm_read, bm_write, nullptr, nullptr);
    dma_taken.clear();
    PacketRun r = packet({0x28, 0, 0, 0, 0, 2, 0, 0, 3, 0}, 0xFFFE, {}, true);
    ASSERT_TRUE(r.done);
    EXPECT_TRUE(r.blocks.empty());
    EXPECT_EQ(r.status, 0x50);
    EXPECT_TRUE(dma_taken == sectors(2, 3));
}

TEST_F(Bridge, BusMasterWriteRetriesUntilTheMasterIsReady)
{
    ide_set_bus_master(bm_read, bm_write, nullptr, nullptr);
    dma_source = {0, 0, 0, 0, 0, 0, 0, 0, 0x0E, 0x0E, 0x04, 0, 0, 0, 0, 0, 0x02, 0x33, 0x01, 0x44, 0, 0, 0, 0};
    dma_write_refusals = 1;
    dma_write_calls = 0;
    PacketRun r = packet({0x55, 0x10, 0, 0, 0, 0, 0, 0, 24, 0}, 0xFFFE, {}, true);
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.status, 0x50);
    EXPECT_EQ(dma_write_calls, 2);
    EXPECT_EQ(atapi_get_cd_volume(0), 0x33);
    EXPECT_EQ(atapi_get_cd_channel(0), 2);
    EXPECT_EQ(atapi_get_cd_volume(1), 0x44);
}

TEST_F(Bridge, IdentifyPacketDeviceOfEachModel)
{
    auto text = [](const uint16_t *w, int words) {
        std::string s;
        for (int i = 0; i < words; i++) {
            s += char(w[i] >> 8);
            s += char(w[i] & 0xFF);
        }
        return s;
    };
    for (int row : {0, 2, 10}) {
        SCOPED_TRACE(row);
        cd_set_model(cd_models[row].name);
        outb(SEC_BASE + 7, 0xA1);
        EXPECT_EQ(inb(SEC_BASE + 7), 0x58);
        uint16_t w[256];
        for (uint16_t &v : w)
            v = inw(SEC_BASE);
        EXPECT_EQ(w[0], 0x85C0);
        char want[41];
        snprintf(want, sizeof(want), "%-40.40s", cd_models[row].atapi_model);
        EXPECT_EQ(text(w + 27, 20), want);
        snprintf(want, sizeof(want), "%-8.8s", cd_models[row].atapi_firmware);
        EXPECT_EQ(text(w + 23, 4), want);
        snprintf(want, sizeof(want), "%-20.20s", cd_models[row].atapi_serial);
        EXPECT_EQ(text(w + 10, 10), want);
        EXPECT_EQ(w[49], 0x0300);
        EXPECT_EQ(w[53], 0x0002);
        EXPECT_EQ(w[63], 0x0107);
        EXPECT_EQ(w[64], 0x0003);
        EXPECT_EQ(w[126], 0xFFFE);
    }
}

TEST_F(Bridge, SetFeaturesTransferModes)
{
    auto set_features = [](uint8_t feature, uint8_t value) {
        outb(SEC_BASE + 1, feature);
        outb(SEC_BASE + 2, value);
        outb(SEC_BASE + 7, 0xEF);
        tavo_test::fixture_run_usec(3000);
        return inb(SEC_BASE + 7);
    };
    auto identify = [](int word) {
        outb(SEC_BASE + 7, 0xA1);
        uint16_t w[256];
        for (uint16_t &v : w)
            v = inw(SEC_BASE);
        return w[word];
    };
    EXPECT_EQ(set_features(0x03, 0x22), 0x50); // multiword DMA 2
    EXPECT_EQ(set_features(0x03, 0x0C), 0x50); // PIO 4
    EXPECT_EQ(identify(63), 0x0407);
    EXPECT_EQ(identify(64), 0x0203);
    EXPECT_EQ(set_features(0x03, 0x23), 0x51); // no such mode
    EXPECT_EQ(inb(SEC_BASE + 1), 0x04);
    EXPECT_EQ(set_features(0x66, 0), 0x50);
    EXPECT_EQ(set_features(0x02, 0), 0x51);
    EXPECT_EQ(set_features(0x03, 0x01), 0x50);
    EXPECT_EQ(identify(64), 0x0003);
}

TEST_F(Bridge, SoftResetAbandonsACommand)
{
    ASSERT_TRUE(packet_start(0xFFFE));
    outb(SEC_ALT, 0x04);
    outb(SEC_ALT, 0x00);
    tavo_test::fixture_run_usec(6000);
    EXPECT_EQ(bridge()->state, ATAPI_STATE_IDLE);
    EXPECT_EQ(bridge()->bus.state, SCSI_BUS_STATE_IDLE);
    outb(SEC_BASE + 6, 0xA0);
    PacketRun r = packet(INQUIRY36);
    EXPECT_TRUE(r.done);
    EXPECT_EQ(r.counts, (std::vector<int>{36}));
}

TEST_F(Bridge, APacketDuringAnotherCommandReplacesIt)
{
    ASSERT_TRUE(packet_start(0xFFFE));
    packet_send({0x12, 0, 0, 0, 36, 0});
    tavo_test::fixture_run_usec(700); // the packet has crossed; data is on its way
    PacketRun r = packet({0x12, 0, 0, 0, 8, 0});
    EXPECT_TRUE(r.done);
    EXPECT_EQ(r.counts, (std::vector<int>{8}));
    EXPECT_EQ(r.status, 0x50);
}

} // namespace
