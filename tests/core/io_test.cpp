// Port space: two-slot handler sets, how reads combine, how wide accesses split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/device.h"
#include "core/io.h"
#include "core/log.h"

namespace {

// A fake device: answers reads with fixed values and records every call.
struct Dev {
    const char *name;
    uint8_t b = 0xFF;
    uint16_t w = 0xFFFF;
    uint32_t l = 0xFFFFFFFF;
};

std::vector<std::string> calls;

void log_call(const char *what, uint16_t port, uint32_t val, void *p) {
    char buf[64];
    snprintf(buf, sizeof buf, "%s:%s:%04X:%X", static_cast<Dev *>(p)->name, what, port, val);
    calls.emplace_back(buf);
}

uint8_t d_inb(uint16_t port, void *p) {
    log_call("inb", port, 0, p);
    return static_cast<Dev *>(p)->b;
}
uint16_t d_inw(uint16_t port, void *p) {
    log_call("inw", port, 0, p);
    return static_cast<Dev *>(p)->w;
}
uint32_t d_inl(uint16_t port, void *p) {
    log_call("inl", port, 0, p);
    return static_cast<Dev *>(p)->l;
}
void d_outb(uint16_t port, uint8_t v, void *p) { log_call("outb", port, v, p); }
void d_outw(uint16_t port, uint16_t v, void *p) { log_call("outw", port, v, p); }
void d_outl(uint16_t port, uint32_t v, void *p) { log_call("outl", port, v, p); }

class IoTest : public ::testing::Test {
protected:
    void SetUp() override {
        io_init();
        calls.clear();
    }
    using V = std::vector<std::string>;
    Dev a{"A", 0xF0, 0x1234, 0x11223344};
    Dev b{"B", 0x3C, 0x5678, 0x55667788};

    void set_bytes(uint16_t port, int n, Dev &d) {
        io_sethandler(port, n, d_inb, nullptr, nullptr, d_outb, nullptr, nullptr, &d);
    }
};

TEST_F(IoTest, UnhandledPortsReadAllOnesAndIgnoreWrites) {
    EXPECT_EQ(inb(0x300), 0xFF);
    EXPECT_EQ(inw(0x300), 0xFFFF);
    EXPECT_EQ(inl(0x300), 0xFFFFFFFFu);
    outb(0x300, 1);
    outw(0x300, 2);
    outl(0x300, 3);
    EXPECT_TRUE(calls.empty());
}

TEST_F(IoTest, ByteReadsAndBothSlotsInOrder) {
    set_bytes(0x201, 1, a);
    set_bytes(0x201, 1, b);
    EXPECT_EQ(inb(0x201), 0xF0 & 0x3C);
    outb(0x201, 0x5A);
    EXPECT_EQ(calls, (V{"A:inb:0201:0", "B:inb:0201:0", "A:outb:0201:5A", "B:outb:0201:5A"}));
}

TEST_F(IoTest, WordReadTakesFirstSlotWithThatWidthOnly) {
    set_bytes(0x220, 1, a);
    io_sethandler(0x220, 1, nullptr, d_inw, nullptr, nullptr, nullptr, nullptr, &b);
    EXPECT_EQ(inw(0x220), 0x5678);
    EXPECT_EQ(calls, (V{"B:inw:0220:0"}));
    calls.clear();
    EXPECT_EQ(inb(0x220), 0xF0); // slot 1 has no inb: only slot 0 answers
    EXPECT_EQ(calls, (V{"A:inb:0220:0"}));
}

TEST_F(IoTest, WideAccessesSplitWhereNoSlotHasTheWidth) {
    struct Case {
        const char *what;
        uint16_t port;
        V expected;
    };
    set_bytes(0x0000, 2, a);
    set_bytes(0x0100, 4, a);
    set_bytes(0xFFFE, 2, b);
    io_sethandler(0x0200, 4, nullptr, d_inw, nullptr, nullptr, d_outw, nullptr, &b);
    const Case cases[] = {
        {"inw", 0x0100, {"A:inb:0100:0", "A:inb:0101:0"}},
        {"inw", 0xFFFF, {"B:inb:FFFF:0", "A:inb:0000:0"}},
        {"inl", 0x0100, {"A:inb:0100:0", "A:inb:0101:0", "A:inb:0102:0", "A:inb:0103:0"}},
        {"inl", 0x0200, {"B:inw:0200:0", "B:inw:0202:0"}},
        {"inl", 0xFFFE, {"B:inb:FFFE:0", "B:inb:FFFF:0", "A:inb:0000:0", "A:inb:0001:0"}},
        {"outw", 0x0100, {"A:outb:0100:EF", "A:outb:0101:BE"}},
        {"outl", 0x0200, {"B:outw:0200:BEEF", "B:outw:0202:DEAD"}},
        {"outl", 0xFFFE, {"B:outb:FFFE:EF", "B:outb:FFFF:BE", "A:outb:0000:AD", "A:outb:0001:DE"}},
    };
    for (const Case &c : cases) {
        calls.clear();
        const std::string w = c.what;
        if (w == "inw")
            inw(c.port);
        else if (w == "inl")
            inl(c.port);
        else if (w == "outw")
            outw(c.port, 0xBEEF);
        else
            outl(c.port, 0xDEADBEEF);
        EXPECT_EQ(calls, c.expected) << c.what << " " << std::hex << c.port;
    }
}

TEST_F(IoTest, WideReadResultsAreAssembledLittleEndian) {
    a.b = 0x12;
    b.b = 0x34;
    set_bytes(0x300, 1, a);
    set_bytes(0x301, 1, b);
    set_bytes(0x302, 1, a);
    set_bytes(0x303, 1, b);
    EXPECT_EQ(inw(0x300), 0x3412);
    EXPECT_EQ(inl(0x300), 0x34123412u);
}

TEST_F(IoTest, WideWritesGoToEverySlotWithTheWidth) {
    io_sethandler(0x1F0, 1, nullptr, nullptr, nullptr, d_outb, d_outw, d_outl, &a);
    io_sethandler(0x1F0, 1, nullptr, nullptr, nullptr, d_outb, d_outw, d_outl, &b);
    outw(0x1F0, 0x1234);
    outl(0x1F0, 0x89ABCDEF);
    EXPECT_EQ(calls, (V{"A:outw:01F0:1234", "B:outw:01F0:1234", "A:outl:01F0:89ABCDEF",
                        "B:outl:01F0:89ABCDEF"}));
}

TEST_F(IoTest, WideReadsNeverCombineTheSlots) {
    io_sethandler(0x1F0, 1, nullptr, d_inw, d_inl, nullptr, nullptr, nullptr, &a);
    io_sethandler(0x1F0, 1, nullptr, d_inw, d_inl, nullptr, nullptr, nullptr, &b);
    EXPECT_EQ(inw(0x1F0), 0x1234);
    EXPECT_EQ(inl(0x1F0), 0x11223344u);
    EXPECT_EQ(calls, (V{"A:inw:01F0:0", "A:inl:01F0:0"}));
}

TEST_F(IoTest, ThirdSetIsDroppedAndRemovalMatchesHandlersAndP) {
    Dev c{"C", 0x00};
    set_bytes(0x60, 1, a);
    set_bytes(0x60, 1, b);
    set_bytes(0x60, 1, c); // no room
    EXPECT_EQ(inb(0x60), 0xF0 & 0x3C);

    // Same handlers, other p: nothing removed.
    io_removehandler(0x60, 1, d_inb, nullptr, nullptr, d_outb, nullptr, nullptr, &c);
    EXPECT_EQ(port_priv[0x60][0], &a);
    EXPECT_EQ(port_priv[0x60][1], &b);
    // Other handlers, same p: nothing removed.
    io_removehandler(0x60, 1, d_inb, d_inw, nullptr, d_outb, nullptr, nullptr, &a);
    EXPECT_EQ(port_priv[0x60][0], &a);

    io_removehandler(0x60, 1, d_inb, nullptr, nullptr, d_outb, nullptr, nullptr, &a);
    EXPECT_EQ(port_inb[0x60][0], nullptr);
    EXPECT_EQ(port_priv[0x60][0], nullptr);
    EXPECT_EQ(port_priv[0x60][1], &b); // stays in slot 1
    set_bytes(0x60, 1, c);
    EXPECT_EQ(port_priv[0x60][0], &c);
    EXPECT_EQ(port_priv[0x60][1], &b);
    calls.clear();
    inb(0x60);
    EXPECT_EQ(calls, (V{"C:inb:0060:0", "B:inb:0060:0"}));
}

// The read hook sees the port of every byte read, split word reads included; a word handler
// answers without byte reads; io_init removes the hook.
std::vector<uint16_t> hooked;
void record_read(uint16_t port) { hooked.push_back(port); }

TEST_F(IoTest, ReadHookSeesEveryByteRead) {
    hooked.clear();
    io_sethandler(0x1F0, 1, nullptr, d_inw, nullptr, nullptr, nullptr, nullptr, &a);
    io_read_hook = record_read;
    inb(0x3BA);
    cpu_readport(0x4070);
    inw(0xFFFF); // two byte reads, wrapping
    inw(0x1F0);  // the word handler answers
    outb(0x60, 0);
    EXPECT_EQ(hooked, (std::vector<uint16_t>{0x3BA, 0x4070, 0xFFFF, 0x0000}));
    io_init();
    EXPECT_EQ(io_read_hook, nullptr);
    inb(0x60);
    EXPECT_EQ(hooked.size(), 4u);
}

// Overlapping claims: a port takes two handler sets; a third is refused with one log line per
// claim naming the first refused port, both owners and the claimant.
std::vector<std::string> log_lines;
void capture(int, const char *text) { log_lines.emplace_back(text); }

struct Claim {
    uint16_t base;
    int count;
    char who; // 'A' .. 'D': the fake device of that name
};

const device_t named_device = {"Named card", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

class IoClaims : public IoTest {
protected:
    void SetUp() override {
        IoTest::SetUp();
        device_init();
        log_lines.clear();
        log_set_console_sink(capture);
    }
    void TearDown() override {
        log_set_console_sink(nullptr);
        device_init();
    }
    Dev c{"C", 0x0F};
    Dev d{"D", 0x00};
    Dev *dev(char who) { return who == 'A' ? &a : who == 'B' ? &b : who == 'C' ? &c : &d; }
    void claim(const Claim &k) { set_bytes(k.base, k.count, *dev(k.who)); }
    std::vector<std::string> refusals() const {
        std::vector<std::string> r;
        for (const std::string &l : log_lines)
            if (l.find("I/O port") != std::string::npos)
                r.push_back(l);
        return r;
    }
};

TEST_F(IoClaims, ThirdClaimIsRefusedAndLogged) {
    struct Case {
        const char *what;
        std::vector<Claim> claims;
        uint16_t probe;          // a port whose owners are checked
        const char *owners;      // its slot 0 and slot 1 owners ('-': free)
        std::vector<std::string> in_log; // parts of the one refusal line; empty: no line
    };
    const Case cases[] = {
        {"two claims share a port", {{0x201, 1, 'A'}, {0x201, 1, 'B'}}, 0x201, "AB", {}},
        {"a third claim on one port",
         {{0x60, 1, 'A'}, {0x60, 1, 'B'}, {0x60, 1, 'C'}},
         0x60,
         "AB",
         {"I/O port 0060h is taken by", "the claim of handler", "is refused\n"}},
        {"a range over a doubly taken middle",
         {{0x220, 16, 'A'}, {0x228, 4, 'B'}, {0x220, 16, 'C'}},
         0x229,
         "AB",
         {"I/O port 0228h", "(4 ports of 0228h-022Bh)"}},
        {"the rest of that range is claimed", {{0x220, 16, 'A'}, {0x228, 4, 'B'}, {0x220, 16, 'C'}}, 0x22C, "AC",
         {"0228h"}},
        {"a fourth claim after a refused third",
         {{0x378, 3, 'A'}, {0x378, 3, 'B'}, {0x379, 1, 'C'}, {0x37A, 1, 'D'}},
         0x37A,
         "AB",
         {"I/O port 0379h", "I/O port 037Ah"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        io_init();
        log_lines.clear();
        for (const Claim &cl : k.claims)
            claim(cl);
        for (int s = 0; s < 2; s++) {
            const char want = k.owners[s];
            EXPECT_EQ(port_priv[k.probe][s], want == '-' ? nullptr : dev(want)) << "slot " << s;
        }
        std::string all;
        for (const std::string &l : refusals())
            all += l;
        if (k.in_log.empty()) {
            EXPECT_EQ(all, "");
        }
        for (const std::string &part : k.in_log)
            EXPECT_NE(all.find(part), std::string::npos) << part << " in: " << all;
    }
    // The refused set never answers: the guest sees the two owners only.
    io_init();
    for (char who : {'A', 'B', 'C'})
        claim({0x60, 1, who});
    calls.clear();
    EXPECT_EQ(inb(0x60), 0xF0 & 0x3C);
    EXPECT_EQ(calls, (V{"A:inb:0060:0", "B:inb:0060:0"}));
    // Once an owner has gone the claim succeeds without a line.
    log_lines.clear();
    io_removehandler(0x60, 1, d_inb, nullptr, nullptr, d_outb, nullptr, nullptr, &a);
    claim({0x60, 1, 'C'});
    EXPECT_EQ(port_priv[0x60][0], &c);
    EXPECT_TRUE(refusals().empty());
}

// Owners are named by the running device whose instance the set carries; a claim made while a
// device is being added is named by that device.
const device_t claiming_device = {
    "Claiming card", 0,
    [](const device_t *) -> void * {
        static Dev self{"E", 0x00};
        io_sethandler(0x60, 1, d_inb, nullptr, nullptr, d_outb, nullptr, nullptr, &self);
        return &self;
    },
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

TEST_F(IoClaims, OwnersAreNamedByTheirDevice) {
    devices[0] = &named_device;
    device_priv[0] = &a;
    claim({0x60, 1, 'A'});
    claim({0x60, 1, 'B'});
    ASSERT_NE(device_add(&claiming_device), nullptr);
    const std::vector<std::string> r = refusals();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NE(r[0].find("taken by \"Named card\" and handler "), std::string::npos) << r[0];
    EXPECT_NE(r[0].find("the claim of \"Claiming card\" is refused"), std::string::npos) << r[0];
    device_close_all();
}

// A guest that moves a card's ports over two others again and again fills no log: a few lines
// per machine build, then one line saying so.
TEST_F(IoClaims, RefusalLinesAreLimitedPerBuild) {
    claim({0x300, 1, 'A'});
    claim({0x300, 1, 'B'});
    for (int i = 0; i < 50; i++)
        claim({0x300, 1, 'C'});
    const std::vector<std::string> r = refusals();
    ASSERT_FALSE(r.empty());
    EXPECT_LT(r.size(), 50u);
    EXPECT_NE(r.back().find("further refused claims are not logged"), std::string::npos) << r.back();
    io_init();
    log_lines.clear();
    claim({0x300, 1, 'A'});
    claim({0x300, 1, 'B'});
    claim({0x300, 1, 'C'});
    EXPECT_EQ(refusals().size(), 1u); // counted again after io_init
}

// Callers pass DX + 1 .. DX + 3 as an int: ports past FFFFh wrap, the tables are never
// indexed beyond their end, and handler ranges stop at FFFFh.
TEST_F(IoTest, PortsPastFFFFhNeverOverflowTheTables) {
    set_bytes(0x0000, 3, a);
    const int dx = 0xFFFF;
    for (int i = 1; i <= 3; i++) {
        calls.clear();
        inb(dx + i);
        outb(dx + i, 1);
        inw(dx + i);
        outl(dx + i, 0);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front().substr(0, 10), "A:inb:000" + std::to_string(i - 1));
    }

    io_init();
    io_sethandler(0xFFFE, 4, d_inb, nullptr, nullptr, d_outb, nullptr, nullptr, &b);
    EXPECT_EQ(port_priv[0xFFFE][0], &b);
    EXPECT_EQ(port_priv[0xFFFF][0], &b);
    EXPECT_EQ(port_priv[0x0000][0], nullptr); // not wrapped onto the low ports
    EXPECT_EQ(port_priv[0x0001][0], nullptr);
    io_removehandler(0xFFFE, 4, d_inb, nullptr, nullptr, d_outb, nullptr, nullptr, &b);
    EXPECT_EQ(port_priv[0xFFFF][0], nullptr);
}

TEST_F(IoTest, IoInitClearsEverySlot) {
    set_bytes(0x80, 1, a);
    set_bytes(0x80, 1, b);
    io_init();
    EXPECT_EQ(inb(0x80), 0xFF);
    EXPECT_TRUE(calls.empty());
}

// A handler-set record is the positional form in one value: it installs all six handlers and
// p, and a removal matches the same way (another p or another handler leaves the slot).
TEST_F(IoTest, HandlerRecordInstallsAndRemovesLikeThePositionalForm) {
    const io_handler_t full{d_inb, d_inw, d_inl, d_outb, d_outw, d_outl, &a};
    io_sethandler(0x3F8, 3, full);
    for (int port = 0x3F8; port < 0x3FB; port++) {
        EXPECT_EQ(port_inb[port][0], d_inb);
        EXPECT_EQ(port_inw[port][0], d_inw);
        EXPECT_EQ(port_inl[port][0], d_inl);
        EXPECT_EQ(port_outb[port][0], d_outb);
        EXPECT_EQ(port_outw[port][0], d_outw);
        EXPECT_EQ(port_outl[port][0], d_outl);
        EXPECT_EQ(port_priv[port][0], &a);
    }
    EXPECT_EQ(port_priv[0x3FB][0], nullptr);
    EXPECT_EQ(inl(0x3F8), 0x11223344u);
    outw(0x3FA, 0xBEEF);
    EXPECT_EQ(calls, (V{"A:inl:03F8:0", "A:outw:03FA:BEEF"}));

    // A second set goes to slot 1, as with the positional form.
    const io_handler_t bytes{d_inb, nullptr, nullptr, d_outb, nullptr, nullptr, &b};
    io_sethandler(0x3F8, 1, bytes);
    EXPECT_EQ(port_priv[0x3F8][1], &b);

    const io_handler_t other_p{d_inb, d_inw, d_inl, d_outb, d_outw, d_outl, &b};
    const io_handler_t other_handler{d_inb, nullptr, d_inl, d_outb, d_outw, d_outl, &a};
    io_removehandler(0x3F8, 3, other_p);
    io_removehandler(0x3F8, 3, other_handler);
    EXPECT_EQ(port_priv[0x3F8][0], &a);
    EXPECT_EQ(port_priv[0x3FA][0], &a);

    io_removehandler(0x3F8, 3, full);
    for (int port = 0x3F8; port < 0x3FB; port++)
        EXPECT_EQ(port_inb[port][0], nullptr) << std::hex << port;
    EXPECT_EQ(port_priv[0x3F8][1], &b);
    // The forms mix: each removes what the other set.
    io_removehandler(0x3F8, 1, d_inb, nullptr, nullptr, d_outb, nullptr, nullptr, &b);
    EXPECT_EQ(port_inb[0x3F8][1], nullptr);
    set_bytes(0x61, 1, a);
    io_removehandler(0x61, 1, io_handler_t{d_inb, nullptr, nullptr, d_outb, nullptr, nullptr, &a});
    EXPECT_EQ(port_inb[0x61][0], nullptr);

    // Ranges past FFFFh are clipped the same way.
    io_sethandler(0xFFFF, 2, bytes);
    EXPECT_EQ(port_priv[0xFFFF][0], &b);
    EXPECT_EQ(port_priv[0x0000][0], nullptr);
    io_removehandler(0xFFFF, 2, bytes);
    EXPECT_EQ(port_priv[0xFFFF][0], nullptr);
}

} // namespace
