// Scancode tables and the per-slice scan with typematic repeat.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/config.h"
#include "machines/keyboard.h"
#include "machines/model.h"

namespace {

std::vector<uint8_t> sent;
void capture(uint8_t v) { sent.push_back(v); }

std::vector<uint8_t> bytes(const uint8_t *b)
{
    std::vector<uint8_t> v;
    for (int i = 0; i < 8 && b[i]; i++)
        v.push_back(b[i]);
    return v;
}

using B = std::vector<uint8_t>;

struct KeyCase {
    const char *table;
    const scancode_table_t *t;
    int key;
    B make, brk;
};

class ScancodeTables : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ScancodeTables, MakeAndBreak)
{
    const KeyCase &c = GetParam();
    EXPECT_EQ(bytes((*c.t)[c.key].make), c.make) << c.table << " key " << std::hex << c.key;
    EXPECT_EQ(bytes((*c.t)[c.key].brk), c.brk) << c.table << " key " << std::hex << c.key;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ScancodeTables,
    ::testing::Values(
        // Set 1
        KeyCase{"set1", &scancode_set1, 0x1e, {0x1e}, {0x9e}},
        KeyCase{"set1", &scancode_set1, 0x58, {0x58}, {0xd8}},
        KeyCase{"set1", &scancode_set1, 0x9d, {0xe0, 0x1d}, {0xe0, 0x9d}},
        KeyCase{"set1", &scancode_set1, 0xc7, {0xe0, 0x47}, {0xe0, 0xc7}},
        KeyCase{"set1", &scancode_set1, 0xb7, {0xe0, 0x37}, {0xe0, 0xb7}},
        KeyCase{"set1", &scancode_set1, 0xdd, {0xe0, 0x5d}, {0xe0, 0xdd}},
        // Set 2
        KeyCase{"set2", &scancode_set2, 0x1e, {0x1c}, {0xf0, 0x1c}},
        KeyCase{"set2", &scancode_set2, 0x41, {0x83}, {0xf0, 0x83}},
        KeyCase{"set2", &scancode_set2, 0x56, {0x61}, {0xf0, 0x61}},
        KeyCase{"set2", &scancode_set2, 0x57, {0x78}, {0xf0, 0x78}},
        KeyCase{"set2", &scancode_set2, 0x58, {0x07}, {0xf0, 0x07}},
        KeyCase{"set2", &scancode_set2, 0x9c, {0xe0, 0x5a}, {0xe0, 0xf0, 0x5a}},
        KeyCase{"set2", &scancode_set2, 0x9d, {0xe0, 0x14}, {0xe0, 0xf0, 0x14}},
        KeyCase{"set2", &scancode_set2, 0xb8, {0xe0, 0x11}, {0xe0, 0xf0, 0x11}},
        KeyCase{"set2", &scancode_set2, 0xb5, {0xe0, 0x4a}, {0xe0, 0xf0, 0x4a}},
        KeyCase{"set2", &scancode_set2, 0xdb, {0xe0, 0x1f}, {0xe0, 0xf0, 0x1f}},
        KeyCase{"set2", &scancode_set2, 0xdc, {0xe0, 0x27}, {0xe0, 0xf0, 0x27}},
        KeyCase{"set2", &scancode_set2, 0xb7, {0xe0, 0x7c}, {0xe0, 0xf0, 0x7c}},
        KeyCase{"set2", &scancode_set2, 0xdd, {}, {}},
        // Set 3
        KeyCase{"set3", &scancode_set3, 0x1e, {0x1c}, {0xf0, 0x1c}},
        KeyCase{"set3", &scancode_set3, 0x1d, {0x19}, {0xf0, 0x19}},
        KeyCase{"set3", &scancode_set3, 0x3a, {0x14}, {0xf0, 0x14}},
        KeyCase{"set3", &scancode_set3, 0x2b, {0x5c}, {0xf0, 0x5c}},
        KeyCase{"set3", &scancode_set3, 0x56, {}, {}},
        KeyCase{"set3", &scancode_set3, 0x9d, {0x58}, {0xf0, 0x58}},
        KeyCase{"set3", &scancode_set3, 0xc8, {0x63}, {0xf0, 0x63}},
        KeyCase{"set3", &scancode_set3, 0xdb, {0x8b}, {0xf0, 0x8b}},
        KeyCase{"set3", &scancode_set3, 0xdd, {}, {}},
        // XT
        KeyCase{"xt", &scancode_xt, 0x1e, {0x1e}, {0x9e}},
        KeyCase{"xt", &scancode_xt, 0x53, {0x53}, {0xd3}},
        KeyCase{"xt", &scancode_xt, 0x57, {}, {}},
        KeyCase{"xt", &scancode_xt, 0x58, {}, {}},
        KeyCase{"xt", &scancode_xt, 0xc8, {0x48}, {0xc8}},
        KeyCase{"xt", &scancode_xt, 0xcb, {0x4b}, {0xcb}},
        KeyCase{"xt", &scancode_xt, 0xcd, {0x4d}, {0xcd}},
        KeyCase{"xt", &scancode_xt, 0xd0, {0x50}, {0xd0}},
        KeyCase{"xt", &scancode_xt, 0x9d, {0x1d}, {0x9d}},
        KeyCase{"xt", &scancode_xt, 0xdd, {}, {}},
        // Tandy
        KeyCase{"tandy", &scancode_tandy, 0x1e, {0x1e}, {0x9e}},
        KeyCase{"tandy", &scancode_tandy, 0x2b, {0x47}, {0xc7}},
        KeyCase{"tandy", &scancode_tandy, 0x53, {0x56}, {0xd6}},
        KeyCase{"tandy", &scancode_tandy, 0x9c, {0x57}, {0xd7}},
        KeyCase{"tandy", &scancode_tandy, 0x9d, {}, {}},
        KeyCase{"tandy", &scancode_tandy, 0xc8, {0x29}, {0xa9}},
        KeyCase{"tandy", &scancode_tandy, 0xcb, {0x2b}, {0xab}},
        KeyCase{"tandy", &scancode_tandy, 0xcd, {0x4e}, {0xce}},
        KeyCase{"tandy", &scancode_tandy, 0xd0, {0x4a}, {0xca}},
        KeyCase{"tandy", &scancode_tandy, 0xc7, {0x47}, {0xc7}}));

// The 8042 translation turns every set-2 code of the single-byte keys back into the set-1 code.
TEST(ScancodeSets, Set2TranslatesToSet1)
{
    for (int k = 1; k <= 0x58; k++) {
        const uint8_t *m = scancode_set2[k].make;
        ASSERT_NE(m[0], 0) << std::hex << k;
        EXPECT_EQ(at_translation[m[0]], k) << "host key " << std::hex << k;
    }
    EXPECT_EQ(at_translation[0x00], 0xff);
}

class KeyboardScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(tavo_key, 0, sizeof(tavo_key));
        keyboard_clear_state();
        keyboard_scan = 1;
        keyboard_send = capture;
        sent.clear();
        AT = 1;
        TANDY = 0;
        romset = 0;
        keyboard_set_scancode_set(1);
    }
    void TearDown() override
    {
        memset(tavo_key, 0, sizeof(tavo_key));
        keyboard_clear_state();
        AT = TANDY = 0;
    }
};

TEST_F(KeyboardScan, ChangesInAscendingKeyOrder)
{
    tavo_key[0x2e] = 1; // C
    tavo_key[0x1d] = 1; // Ctrl
    keyboard_process();
    EXPECT_EQ(sent, (B{0x14, 0x21}));
    sent.clear();
    tavo_key[0x2e] = tavo_key[0x1d] = 0;
    keyboard_process();
    EXPECT_EQ(sent, (B{0xf0, 0x14, 0xf0, 0x21}));
}

TEST_F(KeyboardScan, TablesFollowTheMachine)
{
    tavo_key[0x9d] = 1;
    keyboard_set_scancode_set(2);
    keyboard_process();
    EXPECT_EQ(sent, (B{0x58})) << "set 3";
    tavo_key[0x9d] = 0;
    keyboard_clear_state();
    sent.clear();

    AT = 0;
    tavo_key[0x57] = tavo_key[0xc8] = 1; // F11, Up
    keyboard_process();
    EXPECT_EQ(sent, (B{0x48})) << "XT: F11 sends nothing, Up the keypad code";
    tavo_key[0x57] = tavo_key[0xc8] = 0;
    keyboard_clear_state();
    sent.clear();

    TANDY = 1;
    tavo_key[0xc8] = 1;
    keyboard_process();
    EXPECT_EQ(sent, (B{0x29}));
}

TEST_F(KeyboardScan, NothingWhileScanningIsOff)
{
    keyboard_scan = 0;
    tavo_key[0x1e] = 1;
    keyboard_process();
    tavo_key[0x1e] = 0;
    keyboard_process();
    EXPECT_TRUE(sent.empty());
    tavo_key[0x10] = 1;
    keyboard_process();
    keyboard_scan = 1;
    keyboard_process();
    EXPECT_EQ(sent, (B{0x15})) << "a key held when scanning resumes is sent";
}

// 30th call seeing the key held repeats, then every 10 calls (10 ms slices: 290 ms, then 100 ms).
TEST_F(KeyboardScan, TypematicRepeat)
{
    tavo_key[0x1e] = 1;
    std::vector<int> makes;
    for (int call = 1; call <= 60; call++) {
        sent.clear();
        keyboard_process();
        if (!sent.empty())
            makes.push_back(call);
    }
    EXPECT_EQ(makes, (std::vector<int>{1, 30, 40, 50, 60}));
    tavo_key[0x1e] = 0;
    sent.clear();
    keyboard_process();
    EXPECT_EQ(sent, (B{0xf0, 0x1c}));
}

TEST_F(KeyboardScan, SendScancodeAndSetChecks)
{
    keyboard_send_scancode(0x1d, 0);
    keyboard_send_scancode(0x1d, 1);
    EXPECT_EQ(sent, (B{0x14, 0xf0, 0x14}));
    EXPECT_EQ(oldkey[0x1d], 0) << "the key state is not touched";
    sent.clear();
    keyboard_send_scancode(-5, 0);
    keyboard_send_scancode(KEYBOARD_KEYS, 0);
    EXPECT_TRUE(sent.empty());

    const scancode_t *before = at_scancodes;
    keyboard_set_scancode_set(3);
    keyboard_set_scancode_set(-1);
    EXPECT_EQ(at_scancodes, before);
}

} // namespace
