// The DDC monitor driven over bit-banged clock and data lines as an adapter's I2C master does.
#include "video/vid_ddc.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

class Ddc : public ::testing::Test {
protected:
    void SetUp() override
    {
        ddc_init();
        line(1, 1);
    }
    // Leaves the bus idle whatever a test did.
    void TearDown() override
    {
        for (int i = 0; i < 10; i++) {
            line(0, 1);
            line(1, 1);
        }
        stop();
    }

    static void line(int clk, int dat) { ddc_i2c_change(clk, dat); }
    static void start()
    {
        line(0, 1);
        line(1, 1);
        line(1, 0);
        line(0, 0);
    }
    static void stop()
    {
        line(0, 0);
        line(1, 0);
        line(1, 1);
    }
    // Sends a byte; true when the monitor acknowledged it.
    static bool write_byte(uint8_t b)
    {
        for (int i = 7; i >= 0; i--) {
            const int bit = (b >> i) & 1;
            line(0, bit);
            line(1, bit);
        }
        line(0, 1);
        line(1, 1);
        const bool ack = ddc_read_data() == 0;
        line(0, 1);
        return ack;
    }
    static uint8_t read_byte(bool ack)
    {
        uint8_t b = 0;
        for (int i = 0; i < 8; i++) {
            line(0, 1);
            line(1, 1);
            b = (uint8_t)((b << 1) | ddc_read_data());
        }
        line(0, ack ? 0 : 1);
        line(1, ack ? 0 : 1);
        line(0, ack ? 0 : 1);
        return b;
    }
    // A read of n bytes from word address addr (a write of the address, then a repeated START).
    static std::vector<uint8_t> read_from(uint8_t addr, int n)
    {
        std::vector<uint8_t> out;
        start();
        EXPECT_TRUE(write_byte(0xA0));
        EXPECT_TRUE(write_byte(addr));
        start();
        EXPECT_TRUE(write_byte(0xA1));
        for (int i = 0; i < n; i++)
            out.push_back(read_byte(i + 1 < n));
        stop();
        return out;
    }
};

TEST_F(Ddc, EdidBlockReadsWholeWithChecksum)
{
    const std::vector<uint8_t> e = read_from(0, 128);
    ASSERT_EQ(e.size(), 128u);
    const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(e[i], header[i]) << i;
    const int maker = (e[8] << 8) | e[9];
    EXPECT_EQ((maker >> 10) & 31, 'T' - '@');
    EXPECT_EQ((maker >> 5) & 31, 'A' - '@');
    EXPECT_EQ(maker & 31, 'V' - '@');
    EXPECT_EQ(e[12], 0x12);
    EXPECT_EQ(e[15], 0x78);
    EXPECT_EQ(e[17], 9);  // 1999
    EXPECT_EQ(e[18], 1);  // version 1.3
    EXPECT_EQ(e[19], 3);
    EXPECT_EQ(e[126], 0); // no extension blocks
    unsigned sum = 0;
    for (uint8_t b : e)
        sum += b;
    EXPECT_EQ(sum % 256, 0u);
    for (int i = 0; i < 128; i++)
        EXPECT_EQ(e[i], edid_data[i]) << i;
}

TEST_F(Ddc, ReadsWrapAfterByte127)
{
    const std::vector<uint8_t> e = read_from(0, 130);
    ASSERT_EQ(e.size(), 130u);
    EXPECT_EQ(e[127], edid_data[127]);
    EXPECT_EQ(e[128], edid_data[0]);
    EXPECT_EQ(e[129], edid_data[1]);
}

TEST_F(Ddc, WordAddressThenRepeatedStart)
{
    const std::vector<uint8_t> e = read_from(0x10, 4);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(e[i], edid_data[0x10 + i]) << i;
    // A plain read goes on where the last one stopped.
    start();
    ASSERT_TRUE(write_byte(0xA1));
    EXPECT_EQ(read_byte(false), edid_data[0x14]);
    stop();
}

TEST_F(Ddc, OtherAddressIsAcknowledgedAndChangesNothing)
{
    read_from(0x20, 1); // the next byte address is 21h
    start();
    EXPECT_TRUE(write_byte(0xA2));
    EXPECT_TRUE(write_byte(0x00));
    EXPECT_TRUE(write_byte(0x55));
    stop();
    start();
    EXPECT_TRUE(write_byte(0xA1));
    EXPECT_EQ(read_byte(false), edid_data[0x21]);
    stop();
    // Writes of data bytes to the monitor are acknowledged and leave the block alone.
    start();
    EXPECT_TRUE(write_byte(0xA0));
    EXPECT_TRUE(write_byte(0x00));
    EXPECT_TRUE(write_byte(0x99));
    stop();
    EXPECT_EQ(read_from(0, 1)[0], 0x00);
    EXPECT_EQ(ddc_read_clock(), 1);
}

} // namespace
