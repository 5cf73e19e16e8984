// The card on the real user-mode stack: a DHCP DISCOVER sent by the guest is answered by the
// stack's own DHCP server with an offer of 10.2.0.15, which arrives in the receive ring. No
// host network is needed for this.
#include <cstring>

#include "networking/nic_fixture.h"

using namespace nic_test;

namespace {

uint16_t ip_checksum(const uint8_t *p, int len)
{
    uint32_t sum = 0;
    for (int i = 0; i + 1 < len; i += 2)
        sum += uint32_t(p[i] << 8 | p[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// Ethernet + IPv4 + UDP 68 -> 67 + a 548-byte BOOTP message with DHCP type DISCOVER.
std::vector<uint8_t> dhcp_discover(uint32_t xid)
{
    constexpr int kBootp = 548;
    std::vector<uint8_t> f(14 + 20 + 8 + kBootp, 0);
    memset(f.data(), 0xFF, 6);
    memcpy(&f[6], kMac, 6);
    f[12] = 0x08;
    f[13] = 0x00;
    uint8_t *ip = &f[14];
    int ip_len = 20 + 8 + kBootp;
    ip[0] = 0x45;
    ip[2] = uint8_t(ip_len >> 8);
    ip[3] = uint8_t(ip_len);
    ip[8] = 64;
    ip[9] = 17;
    memset(ip + 16, 0xFF, 4);
    uint16_t sum = ip_checksum(ip, 20);
    ip[10] = uint8_t(sum >> 8);
    ip[11] = uint8_t(sum);
    uint8_t *udp = ip + 20;
    udp[1] = 68;
    udp[3] = 67;
    udp[4] = uint8_t((8 + kBootp) >> 8);
    udp[5] = uint8_t(8 + kBootp);
    uint8_t *b = udp + 8;
    b[0] = 1; // BOOTREQUEST
    b[1] = 1;
    b[2] = 6;
    memcpy(b + 4, &xid, 4);
    b[10] = 0x80; // broadcast reply
    memcpy(b + 28, kMac, 6);
    uint8_t *opt = b + 236;
    const uint8_t options[] = {0x63, 0x82, 0x53, 0x63, 53, 1, 1, 255};
    memcpy(opt, options, sizeof(options));
    return f;
}

class SlirpCard : public NicTest {
protected:
    void SetUp() override
    {
        NicTest::SetUp();
        network_set_backend(nullptr);
        add_ne2000();
        if (!slirp_instance)
            GTEST_SKIP() << "libslirp could not start a stack here";
    }
};

class SlirpDhcp : public SlirpCard {
protected:
    // Sends a DISCOVER and returns the first frame the ring received (empty: none).
    std::vector<uint8_t> exchange(uint32_t xid);
};

std::vector<uint8_t> SlirpDhcp::exchange(uint32_t xid)
{
    start_ring(0x46, 0x80, 0x04, 0x01);
    auto discover = dhcp_discover(xid);
    dma_write(0x4000, discover);
    wr(0, 0x04, 0x40);
    wr(0, 0x05, uint8_t(discover.size()));
    wr(0, 0x06, uint8_t(discover.size() >> 8));
    outb(base, 0x26);
    EXPECT_EQ(rd(0, 7) & 0x02, 0x02);
    // The answer waits in the queue until the next poll.
    tavo_test::fixture_run_usec(200);
    if (!(rd(0, 7) & 0x01))
        return {};
    int len = (at(0x4702) | at(0x4703) << 8) - 4;
    std::vector<uint8_t> f(static_cast<size_t>(len));
    for (int i = 0; i < len; i++)
        f[size_t(i)] = at(uint32_t(0x4704 + i)); // a reply fits before PSTOP
    return f;
}

TEST_F(SlirpDhcp, EveryMachineRebuildStartsAFreshStack)
{
    for (int round = 0; round < 3; round++) {
        device_close_all();
        EXPECT_EQ(slirp_instance, nullptr);
        vlan_reset();
        add_ne2000();
        ASSERT_NE(slirp_instance, nullptr) << round;
        auto f = exchange(0x100u + uint32_t(round));
        ASSERT_GT(f.size(), 14u + 20 + 8 + 240) << round;
        uint32_t xid;
        memcpy(&xid, &f[14 + 20 + 8 + 4], 4);
        EXPECT_EQ(xid, 0x100u + uint32_t(round));
    }
}

TEST_F(SlirpDhcp, DiscoverIsAnsweredWithAnOffer)
{
    EXPECT_EQ(network_link_up(), 1);
    auto f = exchange(0x12345678);
    ASSERT_GT(f.size(), 14u + 20 + 8 + 240) << "no frame from the stack";
    // Ethernet, IPv4 UDP 67 -> 68, BOOTREPLY for our xid, offering 10.2.0.15.
    EXPECT_EQ(f[12], 0x08);
    EXPECT_EQ(f[13], 0x00);
    const uint8_t *ip = &f[14];
    EXPECT_EQ(ip[9], 17);
    const uint8_t *udp = ip + (ip[0] & 0x0F) * 4;
    EXPECT_EQ(udp[0] << 8 | udp[1], 67);
    EXPECT_EQ(udp[2] << 8 | udp[3], 68);
    const uint8_t *b = udp + 8;
    EXPECT_EQ(b[0], 2);
    uint32_t xid;
    memcpy(&xid, b + 4, 4);
    EXPECT_EQ(xid, 0x12345678u);
    EXPECT_EQ(b[16], 10);
    EXPECT_EQ(b[17], 2);
    EXPECT_EQ(b[18], 0);
    EXPECT_EQ(b[19], 15);
    EXPECT_EQ(memcmp(b + 28, kMac, 6), 0);
    // DHCP message type OFFER among the options.
    const uint8_t *o = b + 240;
    const uint8_t *end = f.data() + f.size();
    int type = 0;
    while (o + 1 < end && *o != 255) {
        if (*o == 0) {
            o++;
            continue;
        }
        if (*o == 53)
            type = o[2];
        o += 2 + o[1];
    }
    EXPECT_EQ(type, 2);
}

} // namespace
