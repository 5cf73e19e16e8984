// Scancode tables and the per-slice scan with typematic repeat.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/config.h"
#include "machines/keyboard.h"
#include "machines/model.h"

namespace {

// Checks the scancode tables entry by entry, then the path from host keys to bytes sent. Keys
// enter either as polled state in tavo_key or as queued events. keyboard_process advances 10 ms
// slices and the repeat timing, while keyboard_feed stands for a controller asking for a key.
// Output bytes reach this buffer through the keyboard_send hook, so helpers clear it around each
// measurement. All of this is global state, which the fixture sets before and resets after each
// test.
std::vector<uint8_t> sent;
void capture(uint8_t v) { sent.push_back(v); }

// A zero ends a sequence shorter than eight bytes, so an entry starting with zero gives an empty
// vector: the key sends nothing.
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
    // Host key numbers are the set 1 code, with bit 7 added for keys that set 1 prefixes with E0:
    // 9Dh is E0 1D.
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

// Rows favour keys where the sets disagree. Set 1, XT and Tandy releases add 80h to the code,
// while sets 2 and 3 put F0 before it, after any E0. XT drops the E0 prefix, so C8h sends 48h. On
// the Tandy, keys 2Bh and C7h share code 47h.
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
    // Runs over the host keys without an E0 prefix. For example, key 41h has set 2 code 83h, and
    // entry 83h of the translation table must be 41h.
    for (int k = 1; k <= 0x58; k++) {
        const uint8_t *m = scancode_set2[k].make;
        // A missing code would look up entry 0, which is FFh, and hide the real cause.
        ASSERT_NE(m[0], 0) << std::hex << k;
        EXPECT_EQ(at_translation[m[0]], k) << "host key " << std::hex << k;
    }
    EXPECT_EQ(at_translation[0x00], 0xff);
}

// Runs the scan without any controller, with capture as the receiver of every byte.
class KeyboardScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(tavo_key, 0, sizeof(tavo_key));
        keyboard_scan = 1;
        keyboard_send = capture;
        keyboard_clear_state();
        sent.clear();
        // Machine flags choose the table, so they are set before the scancode set is selected.
        AT = 1;
        TANDY = 0;
        romset = 0;
        // The argument is one less than the set number: 1 selects set 2 and 2 selects set 3.
        keyboard_set_scancode_set(1);
    }
    void TearDown() override
    {
        memset(tavo_key, 0, sizeof(tavo_key));
        keyboard_clear_state();
        // Unhooks capture, so nothing that runs later writes into this buffer.
        keyboard_send = nullptr;
        AT = TANDY = 0;
    }
    // Slices of 10 ms; the bytes each one sent, for slices that sent any.
    static std::vector<std::pair<int, B>> slices(int n)
    {
        std::vector<std::pair<int, B>> out;
        for (int i = 1; i <= n; i++) {
            sent.clear();
            keyboard_process();
            if (!sent.empty())
                out.push_back({i, sent});
        }
        sent.clear();
        return out;
    }
    // A controller that takes a key whenever it asks (every poll_us), for n polls.
    static B feed(int polls, int poll_us = 1000)
    {
        sent.clear();
        for (int i = 0; i < polls; i++)
            keyboard_feed(poll_us);
        B out = sent;
        sent.clear();
        return out;
    }
};

// A polled state: Shift and Ctrl pressed with their key go first and are released last, so that
// Ctrl+C is not a C; a controller that does not pace the keyboard takes one key per slice.
TEST_F(KeyboardScan, PolledStateSendsModifiersAroundTheirKey)
{
    // ; has the lower key number, so a plain scan in key order would send it before Shift. Seeing
    // 12h first proves the reordering.
    tavo_key[0x27] = 1; // ;
    tavo_key[0x2a] = 1; // left Shift
    EXPECT_EQ(slices(3), (std::vector<std::pair<int, B>>{{1, {0x12}}, {2, {0x4c}}}));
    tavo_key[0x27] = tavo_key[0x2a] = 0;
    // Both keys go up together, yet the releases take two slices, with Shift in the second.
    EXPECT_EQ(slices(3), (std::vector<std::pair<int, B>>{{1, {0xf0, 0x4c}}, {2, {0xf0, 0x12}}}));
}

TEST_F(KeyboardScan, TablesFollowTheMachine)
{
    keyboard_host_event(0x9d, 1);
    // The set changes after the event was queued, and the byte is still the set 3 code, so the
    // table is looked up at sending.
    keyboard_set_scancode_set(2);
    keyboard_process();
    EXPECT_EQ(sent, (B{0x58})) << "set 3";
    keyboard_clear_state();
    sent.clear();

    AT = 0;
    keyboard_host_event(0x57, 1); // F11
    keyboard_host_event(0xc8, 1); // Up
    slices(2);
    // Forgets that the keys are down, otherwise the same events would count as repeats of held
    // keys and send nothing.
    keyboard_clear_state();
    sent.clear();
    keyboard_host_event(0x57, 1);
    keyboard_host_event(0xc8, 1);
    keyboard_process();
    keyboard_process();
    EXPECT_EQ(sent, (B{0x48})) << "XT: F11 sends nothing, Up the keypad code";
    keyboard_clear_state();
    sent.clear();

    // AT is still 0 from above; the Tandy table applies with this flag on top.
    TANDY = 1;
    keyboard_host_event(0xc8, 1);
    keyboard_process();
    EXPECT_EQ(sent, (B{0x29}));
}

// Events go out in the order they came, each one alone, as fast as the controller asks but no
// faster than the wire takes their bytes (1 ms a byte).
struct FeedCase {
    const char *name;
    // All are queued before the first poll, so their order is the only timing they carry.
    std::vector<std::pair<int, int>> events; // host key, down
    // Usually a little more than one poll per expected byte, so a surplus byte would be caught
    // too.
    int polls;                               // polls of 1 ms
    B bytes;
};

class KeyboardFeed : public KeyboardScan, public ::testing::WithParamInterface<FeedCase> {};

TEST_P(KeyboardFeed, EveryEventReachesTheControllerInOrder)
{
    // Comes before the events, so that keyboard_process leaves them for keyboard_feed.
    keyboard_set_paced();
    const FeedCase &c = GetParam();
    for (auto [key, down] : c.events)
        keyboard_host_event(key, down);
    EXPECT_EQ(feed(c.polls), c.bytes);
    keyboard_process();
    EXPECT_TRUE(sent.empty()) << "a paced controller takes events only when it asks";
}

// A repeated press of a held key adds no byte. In PacedByTheWire, 1Ch takes 1 ms and F0 1C take 2
// ms, which uses up all three polls, so the press of 30h is not sent yet.
INSTANTIATE_TEST_SUITE_P(
    Events, KeyboardFeed,
    ::testing::Values(
        FeedCase{"PressAndReleaseTogether", {{0x1e, 1}, {0x1e, 0}}, 4, {0x1c, 0xf0, 0x1c}},
        FeedCase{"TwoKeysTogether", {{0x1e, 1}, {0x1e, 0}, {0x30, 1}, {0x30, 0}}, 8,
                 {0x1c, 0xf0, 0x1c, 0x32, 0xf0, 0x32}},
        FeedCase{"Overlapping", {{0x1e, 1}, {0x30, 1}, {0x1e, 0}, {0x30, 0}}, 8,
                 {0x1c, 0x32, 0xf0, 0x1c, 0xf0, 0x32}},
        FeedCase{"ShiftedKey", {{0x2a, 1}, {0x27, 1}, {0x27, 0}, {0x2a, 0}}, 8,
                 {0x12, 0x4c, 0xf0, 0x4c, 0xf0, 0x12}},
        FeedCase{"HostRepeatOfAHeldKey", {{0x1e, 1}, {0x1e, 1}, {0x1e, 1}, {0x1e, 0}}, 8, {0x1c, 0xf0, 0x1c}},
        FeedCase{"PacedByTheWire", {{0x1e, 1}, {0x1e, 0}, {0x30, 1}}, 3, {0x1c, 0xf0, 0x1c}}),
    [](const ::testing::TestParamInfo<FeedCase> &i) { return std::string(i.param.name); });

TEST_F(KeyboardScan, NothingWhileScanningIsOff)
{
    keyboard_set_paced();
    keyboard_scan = 0;
    keyboard_host_event(0x1e, 1);
    keyboard_host_event(0x1e, 0);
    EXPECT_TRUE(feed(4).empty());
    // 100 slices are one second, twice the default repeat delay.
    EXPECT_TRUE(slices(100).empty()) << "no repeat either";
    keyboard_scan = 1;
    EXPECT_EQ(feed(4), (B{0x1c, 0xf0, 0x1c})) << "the keys wait for scanning to resume";
}

// The last key pressed repeats while it is held: first after the delay, then at the rate;
// F3h's byte sets both. A key released stops its repeat, and a key pressed while another is
// held takes the repeat over; the first one does not come back.
TEST_F(KeyboardScan, TypematicRepeatOnlyWhileHeld)
{
    keyboard_set_paced();
    // Each pass is one slice plus one poll: the slice makes a repeat due, but a paced keyboard
    // sends it only when asked. Times are the slice number times 10 ms.
    auto repeats = [](int n) {
        std::vector<int> at;
        for (int i = 1; i <= n; i++) {
            keyboard_process();
            if (!feed(1).empty())
                at.push_back(i * 10);
        }
        return at;
    };
    keyboard_host_event(0x1e, 1);
    EXPECT_EQ(feed(1), (B{0x1c}));
    // 10.9 a second is a period of about 91.7 ms. Repeats fall due at 500, 591.7, 683.4 and 775.1
    // ms, and each shows in the next 10 ms slice.
    EXPECT_EQ(repeats(80), (std::vector<int>{500, 600, 690, 780})) << "500 ms, then 10.9 a second";

    keyboard_host_event(0x30, 1); // B down while A is held
    keyboard_host_event(0x1e, 0);
    // Three bytes need three polls: one for B's press and two for A's release.
    EXPECT_EQ(feed(3), (B{0x32, 0xf0, 0x1c}));
    sent.clear();
    std::vector<int> at = repeats(60);
    // The delay counts from B's press, so the first repeat again takes the full 500 ms.
    EXPECT_EQ(at, (std::vector<int>{500, 600})) << "B repeats, A does not";
    keyboard_host_event(0x30, 0);
    feed(3);
    EXPECT_TRUE(repeats(100).empty()) << "nothing repeats once every key is up";

    keyboard_set_typematic(0x00); // 250 ms, 30 a second
    keyboard_host_event(0x1e, 1);
    feed(1);
    // The period is a little over 33.3 ms, so the third one after 250 ends just past 350 and shows
    // at 360.
    EXPECT_EQ(repeats(40), (std::vector<int>{250, 290, 320, 360, 390}));
    keyboard_host_event(0x1e, 0);
    feed(3);
}

TEST_F(KeyboardScan, SendScancodeAndSetChecks)
{
    // Bytes reach the hook at once, with neither a slice nor a poll in between.
    keyboard_send_scancode(0x1d, 0);
    keyboard_send_scancode(0x1d, 1);
    EXPECT_EQ(sent, (B{0x14, 0xf0, 0x14}));
    EXPECT_EQ(oldkey[0x1d], 0) << "the key state is not touched";
    sent.clear();
    keyboard_send_scancode(-5, 0);
    // KEYBOARD_KEYS is the first number past the valid keys; it and negative numbers are ignored.
    keyboard_send_scancode(KEYBOARD_KEYS, 0);
    EXPECT_TRUE(sent.empty());

    const scancode_t *before = at_scancodes;
    // Valid arguments end at 2. One outside the range must leave the current table in place.
    keyboard_set_scancode_set(3);
    keyboard_set_scancode_set(-1);
    EXPECT_EQ(at_scancodes, before);
}

} // namespace
