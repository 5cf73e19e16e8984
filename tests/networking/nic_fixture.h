#pragma once
// A DP8390 card fitted to the fixture machine behind a fake network back end, with helpers that
// program it through its ports the way a guest driver does.
#include <cstdint>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/pci.h"
#include "core/pic.h"
#include "networking/ne2000.h"
#include "networking/net_slirp.h"
#include "networking/network.h"
#include "support/fixture.h"

namespace nic_test {

constexpr uint8_t kMac[6] = {0xAC, 0xDE, 0x48, 0x88, 0xBB, 0xAA}; // the default address

// Frames the card hands to the fake back end.
inline std::vector<std::vector<uint8_t>> &sent()
{
    static std::vector<std::vector<uint8_t>> frames;
    return frames;
}
inline void fake_transmit(const uint8_t *frame, int length, void *)
{
    sent().emplace_back(frame, frame + length);
}

// An Ethernet frame of length bytes: destination, source kMac's neighbour, type 0x0800, then
// a counting pattern starting at seed.
inline std::vector<uint8_t> make_frame(const uint8_t *dst, int length, uint8_t seed = 0)
{
    std::vector<uint8_t> f(size_t(length), 0);
    for (int i = 0; i < length; i++)
        f[size_t(i)] = uint8_t(seed + i);
    for (int i = 0; i < 6 && i < length; i++)
        f[size_t(i)] = dst[i];
    static const uint8_t src[6] = {0x52, 0x55, 0x0A, 0x02, 0x00, 0x02};
    for (int i = 0; i < 6 && i + 6 < length; i++)
        f[size_t(i + 6)] = src[i];
    if (length > 13) {
        f[12] = 0x08;
        f[13] = 0x00;
    }
    return f;
}

class NicTest : public tavo_test::MachineTest {
protected:
    ne2000_t *ne = nullptr;
    uint16_t base = 0x300;

    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        PCI = 0;
        device_init();
        config_free(0);
        sent().clear();
        static const network_backend_t fake = {fake_transmit, nullptr};
        network_set_backend(&fake);
        vlan_reset();
    }
    void TearDown() override
    {
        device_close_all();
        network_set_backend(nullptr);
        config_free(0);
        PCI = 0;
    }

    void add_ne2000()
    {
        ne = static_cast<ne2000_t *>(device_add(&ne2000_device));
        ASSERT_NE(ne, nullptr);
    }

    // Page select, keeping STP/STA and aborting any remote DMA.
    void sel(int page) { outb(base, uint8_t((inb(base) & 0x03) | 0x20 | page << 6)); }
    void wr(int page, int off, uint8_t v)
    {
        sel(page);
        outb(uint16_t(base + off), v);
    }
    uint8_t rd(int page, int off)
    {
        sel(page);
        return inb(uint16_t(base + off));
    }
    uint8_t isr() { return rd(0, 7); }
    bool irq_up() const { return (pic2.irr & 0x04) != 0; } // IRQ 10

    // Remote DMA set-up: start address, count and command (1 read, 2 write), card started.
    void remote(uint16_t addr, uint16_t count, int cmd)
    {
        wr(0, 0x08, uint8_t(addr));
        wr(0, 0x09, uint8_t(addr >> 8));
        wr(0, 0x0A, uint8_t(count));
        wr(0, 0x0B, uint8_t(count >> 8));
        outb(base, uint8_t(0x02 | cmd << 3));
    }
    // Writes bytes into the buffer memory through the data port in word mode.
    void dma_write(uint16_t addr, const std::vector<uint8_t> &bytes)
    {
        wr(0, 0x0E, 0x49);
        std::vector<uint8_t> even = bytes;
        if (even.size() & 1)
            even.push_back(0);
        remote(addr, uint16_t(even.size()), 2);
        for (size_t i = 0; i < even.size(); i += 2)
            outw(uint16_t(base + 0x10), uint16_t(even[i] | even[i + 1] << 8));
    }
    std::vector<uint8_t> dma_read(uint16_t addr, int count)
    {
        wr(0, 0x0E, 0x48);
        remote(addr, uint16_t(count), 1);
        std::vector<uint8_t> out;
        for (int i = 0; i < count; i++)
            out.push_back(inb(uint16_t(base + 0x10)));
        return out;
    }

    // The ring of a started card: pages pstart .. pstop - 1, BNRY = pstart, CURR = pstart + 1,
    // normal operation (DCR LS), the given receive filter.
    void start_ring(uint8_t pstart, uint8_t pstop, uint8_t rcr, uint8_t imr = 0)
    {
        outb(base, 0x21);
        wr(0, 0x0E, 0x48);
        wr(0, 0x01, pstart);
        wr(0, 0x02, pstop);
        wr(0, 0x03, pstart);
        wr(1, 0x07, uint8_t(pstart + 1));
        wr(0, 0x0C, rcr);
        wr(0, 0x0D, 0x00);
        wr(0, 0x07, 0xFF);
        wr(0, 0x0F, imr);
        outb(base, 0x22);
    }
    uint8_t at(uint32_t addr) const { return ne->mem[addr - NE2000_MEM_START]; }

    // Queues frames from the network and lets the network poll deliver them.
    void deliver(const std::vector<uint8_t> &f)
    {
        ASSERT_NE(slirpq, nullptr);
        network_receive(f.data(), f.size());
        tavo_test::fixture_run_usec(100);
    }
};

} // namespace nic_test
