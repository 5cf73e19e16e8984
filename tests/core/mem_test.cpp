// Guest memory: claim order and shadow states, the standard layout, paging and its faults,
// the translation caches, write tracking, physical accessors and accesses outside RAM.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codegen/codegen.h"
#include "core/config.h"
#include "core/log.h"
#include "core/mem.h"
#include "cpu/cpu.h"
#include "machines/model.h"

namespace {

// A claim whose handlers answer with a tag and count the calls.
struct Claim {
    // The memory core links this very node into its list and puts its address in the block tables,
    // so a Claim must not move while it is on the list.
    mem_mapping_t m{};
    uint8_t tag = 0;
    int reads_b = 0, reads_w = 0, reads_l = 0;
    int writes_b = 0, writes_w = 0, writes_l = 0;
    uint32_t last_addr = 0;
    uint32_t last_val = 0;
};

uint8_t c_rb(uint32_t a, void *p) {
    auto *c = static_cast<Claim *>(p);
    c->reads_b++;
    c->last_addr = a;
    // The sum shows both who answered and for which address: tag 0x20 read at 0xD4003 gives 0x23.
    return uint8_t(c->tag + (a & 0xF));
}
uint16_t c_rw(uint32_t a, void *p) {
    auto *c = static_cast<Claim *>(p);
    c->reads_w++;
    c->last_addr = a;
    // The tag is repeated in both bytes, so a wide handler's answer differs from one assembled out
    // of c_rb bytes, which count upwards.
    return uint16_t(c->tag * 0x101);
}
uint32_t c_rl(uint32_t a, void *p) {
    auto *c = static_cast<Claim *>(p);
    c->reads_l++;
    c->last_addr = a;
    return c->tag * 0x01010101u;
}
void c_wb(uint32_t a, uint8_t v, void *p) {
    auto *c = static_cast<Claim *>(p);
    c->writes_b++;
    c->last_addr = a;
    c->last_val = v;
}
void c_ww(uint32_t a, uint16_t v, void *p) {
    auto *c = static_cast<Claim *>(p);
    c->writes_w++;
    c->last_addr = a;
    c->last_val = v;
}
void c_wl(uint32_t a, uint32_t v, void *p) {
    auto *c = static_cast<Claim *>(p);
    c->writes_l++;
    c->last_addr = a;
    c->last_val = v;
}

// The claim is its own private pointer, which is how the handlers find their counters.
void add_full(Claim &c, uint32_t base, uint32_t size, uint32_t flags, uint8_t *exec = nullptr) {
    mem_mapping_add(&c.m, base, size, c_rb, c_rw, c_rl, c_wb, c_ww, c_wl, exec, flags, &c);
}
// Without word and dword handlers, wider accesses to this claim have to be built from byte calls.
void add_bytes(Claim &c, uint32_t base, uint32_t size, uint32_t flags) {
    mem_mapping_add(&c.m, base, size, c_rb, nullptr, nullptr, c_wb, nullptr, nullptr, nullptr,
                    flags, &c);
}

// Lives outside the fixture because rom points into it from build onwards.
std::vector<uint8_t> bios_image(ROM_BUFFER_SIZE);

bool on_list(const mem_mapping_t *m) {
    // base_mapping is only the list head, so the walk starts at its next pointer.
    for (const mem_mapping_t *i = base_mapping.next; i; i = i->next)
        if (i == m)
            return true;
    return false;
}

class MemTest : public ::testing::Test {
protected:
    void SetUp() override { build(4096); }
    // Claims are locals of the test bodies, so the list must not carry them into the next test.
    // Clearing the fatal state keeps a stop provoked on purpose from leaking as well.
    void TearDown() override {
        mem_mapping_clear();
        fatal_clear();
    }

    // Builds a machine from scratch; SetUp makes a 4 MB one and tests call this again for other
    // sizes. The configuration globals are set before mem_init and mem_alloc run. A failed ASSERT
    // here returns from build only, not from a test body that called it.
    void build(int kb, bool at = true, bool bus16 = false, int set = 0) {
        mem_size = kb;
        AT = at;
        cpu_16bitbus = bus16;
        romset = set;
        std::memset(&cpu_state, 0, sizeof(cpu_state));
        cr3 = cr4 = 0;
        cpl_override = 0;
        cpu_cyrix_alignment = 0;
        timing_misaligned = 3;
        codegen_in_recompile = 0;
        // Not a page-aligned address, so no page counts as the one being translated.
        recomp_page = 0xFFFFFFFF;
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(mem_alloc(), 0);
        // All address lines open; otherwise addresses with bit 20 set would fold onto the megabyte
        // below.
        rammask = 0xFFFFFFFF;
        resetreadlookup();
        for (size_t i = 0; i < bios_image.size(); i++)
            bios_image[i] = uint8_t(i ^ (i >> 8) ^ 0x5A);
        rom = bios_image.data();
        // A 64 KB image: only the low 16 address bits pick a ROM byte, so it repeats through
        // larger windows.
        biosmask = 0xFFFF;
    }

    // Paging set-up: directory at 10000h.
    static constexpr uint32_t DIR = 0x10000;
    // Only stores the registers and flushes nothing, so translations cached earlier would stay in
    // use.
    void paging_on(uint32_t extra_cr0 = 0) {
        cr3 = DIR;
        cpu_state.CR0 = CR0_PE | CR0_PG | extra_cr0;
    }
    // Writes host memory directly, past the page records, so setting up tables marks nothing dirty
    // and fills no cache.
    static void put32(uint32_t phys, uint32_t v) { std::memcpy(ram + phys, &v, 4); }
    static uint32_t get32(uint32_t phys) {
        uint32_t v;
        std::memcpy(&v, ram + phys, 4);
        return v;
    }
    // Maps linear page lin to physical page phys through table tab with the given bits.
    static void map4k(uint32_t lin, uint32_t phys, uint32_t tab, uint32_t pde_bits, uint32_t pte_bits) {
        // Bits 22-31 pick the directory entry and bits 12-21 the table entry. For 0x00400ABC that
        // is entry 1, at DIR + 4, and entry 0 of the table.
        put32(DIR + (lin >> 22) * 4, tab | pde_bits);
        put32(tab + ((lin >> 12) & 0x3FF) * 4, phys | pte_bits);
    }
    // Bits 5 and 6 of the access byte are the privilege level: 0x60 makes it 3, and leaving them
    // clear, as in supervisor, makes it 0.
    static void user() { cpu_state.seg_cs.access = 0x60 | 0x80 | 0x1A; }
    static void supervisor() { cpu_state.seg_cs.access = 0x80 | 0x1A; }
};

// ---------------------------------------------------------------------------
// Claims and shadow states

TEST_F(MemTest, LaterClaimOwnsTheBlockAndDisablingGivesItBack) {
    Claim a, b;
    a.tag = 0x10;
    b.tag = 0x20;
    add_full(a, 0xD0000, 0x8000, 0);
    add_full(b, 0xD4000, 0x4000, 0);
    mem_set_mem_state(0xD0000, 0x8000, 0x00);
    // The tables have one entry per 16 KB block, hence the shift by 14; 0xD4000 is block 0x35.
    EXPECT_EQ(read_mapping[0xD0000 >> 14], &a.m);
    EXPECT_EQ(read_mapping[0xD4000 >> 14], &b.m);
    EXPECT_EQ(write_mapping[0xD4000 >> 14], &b.m);
    EXPECT_EQ(readmembl(0xD4003), 0x23);
    mem_mapping_disable(&b.m);
    // Claim a was hidden, not removed, so it answers again with its own tag: 0x10 + 3.
    EXPECT_EQ(readmembl(0xD4003), 0x13);
    mem_mapping_enable(&b.m);
    EXPECT_EQ(readmembl(0xD4003), 0x23);
    mem_mapping_remove(&b.m);
    EXPECT_EQ(read_mapping[0xD4000 >> 14], &a.m);
    mem_mapping_remove(&b.m); // not on the list any more: nothing happens
    EXPECT_EQ(read_mapping[0xD4000 >> 14], &a.m);
}

TEST_F(MemTest, WriteOnlyClaimOverARomWindowTakesWritesOnly) {
    mem_add_bios();
    Claim f;
    // Added after the BIOS, so it would win both directions; its null read handlers are what leave
    // the reads to the ROM.
    mem_mapping_add(&f.m, 0xF0000, 0x10000, nullptr, nullptr, nullptr, c_wb, c_ww, c_wl, nullptr,
                    MEM_MAPPING_EXTERNAL, &f);
    EXPECT_EQ(readmembl(0xF1234), bios_image[0x1234]);
    writemembl(0xF1234, 0x99);
    EXPECT_EQ(f.writes_b, 1);
    EXPECT_EQ(f.last_addr, 0xF1234u);
    EXPECT_EQ(bios_image[0x1234], uint8_t(0x1234 ^ 0x12 ^ 0x5A)); // ROM untouched
}

// Board RAM (internal) added first, a card (external) after it, over the same block.
TEST_F(MemTest, ShadowStatesChooseInternalOrExternalPerDirection) {
    struct Case {
        // The high nibble rules reads and the low nibble writes. 0 and 2 pick the external claim,
        // 1 the internal one, and 3 as the write nibble picks nobody. So 0x12 reads internal and
        // writes external.
        uint8_t state;
        const char *reader; // "int", "ext" or null
        const char *writer;
    };
    const Case cases[] = {
        {0x00, "ext", "ext"}, {0x11, "int", "int"}, {0x22, "ext", "ext"},
        {0x12, "int", "ext"}, {0x21, "ext", "int"}, {0x13, "int", nullptr},
        {0x23, "ext", nullptr}, {0x01, "ext", "int"}, {0x10, "int", "ext"},
    };
    Claim in, ex;
    add_full(in, 0xC8000, 0x4000, MEM_MAPPING_INTERNAL);
    add_full(ex, 0xC8000, 0x4000, MEM_MAPPING_EXTERNAL);
    for (const Case &c : cases) {
        mem_set_mem_state(0xC8000, 0x4000, c.state);
        auto who = [&](mem_mapping_t *m) -> const char * {
            // Null stands for an unowned block; EXPECT_STREQ treats two null pointers as equal, so
            // the null rows need no special case.
            return m == &in.m ? "int" : m == &ex.m ? "ext" : nullptr;
        };
        EXPECT_STREQ(who(read_mapping[0xC8000 >> 14]), c.reader) << std::hex << int(c.state);
        EXPECT_STREQ(who(write_mapping[0xC8000 >> 14]), c.writer) << std::hex << int(c.state);
    }
}

TEST_F(MemTest, UnflaggedClaimsPassEveryStateButWriteNone) {
    Claim u;
    // Flags of 0 mark the claim as neither internal nor external, so it satisfies both kinds of
    // state.
    add_full(u, 0xCC000, 0x4000, 0);
    for (uint8_t st : {0x00, 0x11, 0x22, 0x12, 0x21}) {
        mem_set_mem_state(0xCC000, 0x4000, st);
        EXPECT_EQ(read_mapping[0xCC000 >> 14], &u.m) << int(st);
        EXPECT_EQ(write_mapping[0xCC000 >> 14], &u.m) << int(st);
    }
    // Write nibble 3 shuts out even an unflagged claim, while reads go on as before.
    mem_set_mem_state(0xCC000, 0x4000, 0x03);
    EXPECT_EQ(read_mapping[0xCC000 >> 14], &u.m);
    EXPECT_EQ(write_mapping[0xCC000 >> 14], nullptr);
}

TEST_F(MemTest, BadStateStopsTheMachine) {
    Claim u;
    add_full(u, 0xCC000, 0x4000, 0);
    mem_set_mem_state(0xCC000, 0x4000, 0x30);
    // The stop is only recorded in a flag and control comes back, so the test can see that the
    // block was left without an owner.
    EXPECT_TRUE(tavo_fatal_stopped);
    EXPECT_EQ(read_mapping[0xCC000 >> 14], nullptr);
}

TEST_F(MemTest, RamBehindTheMiddleOfTheFirstMegabyte) {
    mem_add_bios();
    mem_set_mem_state(0xA0000, 0x60000, 0x11);
    writemembl(0xC0010, 0x77);
    EXPECT_EQ(ram[0xC0010], 0x77);
    // The ROM is hidden by state 0x11, and the RAM beneath it still holds its initial zero.
    EXPECT_EQ(readmembl(0xF0005), 0);
    mem_set_mem_state(0xA0000, 0x60000, 0x22);
    EXPECT_EQ(readmembl(0xC0010), 0xFF); // nothing external there
    EXPECT_EQ(readmembl(0xF0005), bios_image[5]);
    // Reads and writes of one address now reach different memory, so the value written below must
    // not show up in the read.
    mem_set_mem_state(0xF0000, 0x10000, 0x21); // read ROM, write RAM
    writemembl(0xF0005, 0x42);
    EXPECT_EQ(ram[0xF0005], 0x42);
    EXPECT_EQ(readmembl(0xF0005), bios_image[5]);
}

TEST_F(MemTest, SetAddrEnablesAndPartialRecalcKeepsLowerBlocks) {
    Claim a, b;
    a.tag = 0x10;
    b.tag = 0x20;
    add_full(a, 0xD0000, 0x10000, 0);
    add_full(b, 0xD0000, 0x10000, 0);
    mem_mapping_disable(&b.m);
    // Claim b covered the whole 64 KB while disabled; moving it both shrinks it to the upper half
    // and enables it, and a keeps the lower half.
    mem_mapping_set_addr(&b.m, 0xD8000, 0x8000);
    EXPECT_EQ(b.m.enable, 1);
    EXPECT_EQ(read_mapping[0xD0000 >> 14], &a.m);
    EXPECT_EQ(read_mapping[0xD8000 >> 14], &b.m);
    // A state change over the upper half only leaves the lower blocks as they were.
    mem_set_mem_state(0xD8000, 0x8000, 0x00);
    EXPECT_EQ(read_mapping[0xD0000 >> 14], &a.m);
    EXPECT_EQ(read_mapping[0xDC000 >> 14], &b.m);
}

TEST_F(MemTest, ClaimAddedTwiceStaysOnceOnTheList) {
    Claim a, b;
    add_full(a, 0xD0000, 0x4000, 0);
    add_full(b, 0xE0000, 0x4000, 0);
    // The node is still linked from the first call. It has to be unlinked before it is added
    // again, or the next pointers would no longer form a simple chain.
    add_full(a, 0xD4000, 0x4000, 0); // again, elsewhere
    int n = 0;
    for (mem_mapping_t *m = base_mapping.next; m; m = m->next)
        n += (m == &a.m);
    EXPECT_EQ(n, 1);
    // The old range must be given up as well, not only the new one claimed.
    EXPECT_EQ(read_mapping[0xD0000 >> 14], nullptr);
    EXPECT_EQ(read_mapping[0xD4000 >> 14], &a.m);
    EXPECT_EQ(read_mapping[0xE0000 >> 14], &b.m);
}

// ---------------------------------------------------------------------------
// Standard layout

TEST_F(MemTest, StandardLayoutBySize) {
    struct Case {
        int kb;
        bool bus16;
        uint32_t probe;  // an address expected to be RAM
        uint32_t beyond; // the first address expected not to be RAM
        bool mid;        // middle claim present
    };
    // The first 1 MB needs special care: with 800 KB there is memory above 640 KB, so the middle
    // claim exists, but the first address past the megabyte is not RAM. With 16 MB on a 16-bit bus
    // the top 128 KB, from 0xFE0000, are kept free.
    const Case cases[] = {
        {256, false, 0x3FFFF, 0x40000, false},
        {640, false, 0x9FFFF, 0xA0000, false},
        {800, false, 0x9FFFF, 0x100000, true},
        {4096, false, 0x3FFFFF, 0x400000, true},
        {16384, true, 0xFDFFFF, 0xFE0000, true}, // 286: RAM stops below the BIOS copy
        {16384, false, 0xFFFFFF, 0x1000000, true},
    };
    for (const Case &c : cases) {
        build(c.kb, true, c.bus16);
        EXPECT_TRUE(mem_addr_is_ram(c.probe)) << c.kb;
        EXPECT_FALSE(mem_addr_is_ram(c.beyond)) << c.kb;
        EXPECT_EQ(on_list(&ram_mid_mapping), c.mid) << c.kb;
        EXPECT_GE(ram_size, 1024u * 1024u) << c.kb; // the first megabyte is always backed
        // Low memory starts internal in both directions, while the area from 0xA0000 starts
        // external, which hides the RAM behind it.
        EXPECT_EQ(_mem_state[0], 0x11);
        EXPECT_EQ(_mem_state[0xA0000 >> 14], 0x22);
    }
}

TEST_F(MemTest, SixteenMegabytesOnA286ShowsTheBiosAtTheTop) {
    build(16384, true, true);
    mem_add_bios();
    // The 128 KB window shows the 64 KB image twice, so 0xFE0000 and 0xFF0000 both start at image
    // offset 0.
    EXPECT_EQ(readmembl(0xFE0000 + 0x1234), bios_image[0x1234]);
    EXPECT_EQ(readmembl(0xFF0000 + 0x10), bios_image[0x10]);
    writemembl(0xFDFFFF, 0xAB);
    EXPECT_EQ(ram[0xFDFFFF], 0xAB);
}

TEST_F(MemTest, MemSizeIsClampedAndTheLayoutStaysSafe) {
    // A negative size is raised to a usable minimum, so the arrays exist and low memory works.
    build(-5);
    EXPECT_GE(mem_size, 64);
    EXPECT_NE(ram, nullptr);
    writemembl(0x1000, 1);
    EXPECT_EQ(ram[0x1000], 1);
    build(0x7FFFFFFF);
    // The limit is in kilobytes and equals 2 GB; the requested count times 1024 would not fit in
    // 32 bits.
    EXPECT_LE(mem_size, 2 * 1024 * 1024);
}

TEST_F(MemTest, RemapTopPlacesTheHoleRamAboveMemory) {
    struct Case {
        int kb;
        uint32_t at;
    };
    for (const Case c : {Case{1024, 0x100000}, Case{2048, 0x200000}}) {
        build(c.kb);
        mem_remap_top_384k();
        // A second call must neither move the window further up nor link the mapping again.
        mem_remap_top_384k(); // chipsets repeat it: the claim stays once on the list
        EXPECT_EQ(remap_start_addr, c.at);
        EXPECT_TRUE(mem_addr_is_ram(c.at));
        // 384 KB is 0x60000 bytes, so this is the last byte of the window and the next check the
        // first one past it.
        EXPECT_TRUE(mem_addr_is_ram(c.at + 0x5FFFF));
        EXPECT_FALSE(mem_addr_is_ram(c.at + 0x60000));
        writememll(c.at + 0x1004, 0xCAFEF00D);
        // The window starts at RAM offset 0xA0000, so 0x1004 into it lands at 0xA1004.
        EXPECT_EQ(get32(0xA1004), 0xCAFEF00Du);
        EXPECT_EQ(readmemll(c.at + 0x1004), 0xCAFEF00Du);
        const page_t &rec = pages[(c.at + 0x1004) >> 12];
        EXPECT_EQ(rec.dirty_mask, 1ull << 0);
        // The record sits at the remapped address but uses the byte mask of page 0xA1, where the
        // bytes really are. Each page owns 64 words of the array.
        EXPECT_EQ(rec.byte_dirty_mask, byte_dirty_mask + 0xA1 * 64);
        int n = 0;
        for (mem_mapping_t *m = base_mapping.next; m; m = m->next)
            n += (m == &ram_remapped_mapping);
        EXPECT_EQ(n, 1);
    }
}

TEST_F(MemTest, Set704kbOpensTheFirstVideoBlocks) {
    build(768, false);
    EXPECT_FALSE(mem_addr_is_ram(0xA0000));
    mem_set_704kb();
    // 704 KB ends at 0xB0000, so one more 64 KB block becomes RAM and the rest of the video area
    // stays closed.
    EXPECT_TRUE(mem_addr_is_ram(0xAFFFF));
    EXPECT_FALSE(mem_addr_is_ram(0xB0000));
}

TEST_F(MemTest, A20GateMasksBit20WithOneFlushPerTransition) {
    build(4096, true, false);
    struct Step {
        // Two independent sources, either of which holds the gate open.
        int key, alt;
        uint32_t mask;
        int flushes;
    };
    // The steps build on one another, starting from an open gate. Going from {2, 0} to {2, 1} to
    // {0, 1} leaves it open, so nothing is flushed; only a real change of the mask costs a flush.
    const Step steps[] = {
        {0, 0, 0xFFEFFFFF, 1}, {2, 0, 0xFFFFFFFF, 1}, {2, 1, 0xFFFFFFFF, 0},
        {0, 1, 0xFFFFFFFF, 0}, {0, 0, 0xFFEFFFFF, 1},
    };
    for (const Step &s : steps) {
        const int before = mmuflush;
        mem_a20_key = s.key;
        mem_a20_alt = s.alt;
        mem_a20_recalc();
        EXPECT_EQ(rammask, s.mask);
        EXPECT_EQ(mmuflush - before, s.flushes);
    }
    build(16384, true, true);
    mem_a20_key = 0;
    mem_a20_recalc();
    // A 16-bit bus has 24 address lines, and with bit 20 masked as well 0xFFFFFF becomes 0xEFFFFF.
    EXPECT_EQ(rammask, 0xEFFFFFu);
}

// ---------------------------------------------------------------------------
// Paging

TEST_F(MemTest, PageWalkRightsAndFaults) {
    struct Case {
        const char *what;
        // In both entries bit 0 is present, bit 1 writable and bit 2 user; 0x5 is thus a present,
        // read-only user page.
        uint32_t pde_bits, pte_bits;
        bool is_user, write, wp, override_;
        bool ok;
        // Bit 0 says the page was present, bit 1 that it was a write, bit 2 that it came from user
        // mode. A user write to a read-only page gives 7, a user read of a missing one 4.
        uint32_t error; // page-fault error code when !ok
    };
    const Case cases[] = {
        {"sup read", 0x3, 0x3, false, false, false, false, true, 0},
        {"not present pte", 0x7, 0x6, true, false, false, false, false, 4},
        {"not present pde", 0x6, 0x7, false, true, false, false, false, 2},
        {"user read of sup page", 0x7, 0x3, true, false, false, false, false, 5},
        {"user read of sup page, override", 0x7, 0x3, true, false, false, true, true, 0},
        {"user write to ro page", 0x7, 0x5, true, true, false, false, false, 7},
        {"user write to ro page, override", 0x7, 0x5, true, true, false, true, true, 0},
        {"override write, WP", 0x7, 0x5, true, true, true, true, false, 7},
        {"sup write to ro page", 0x7, 0x5, false, true, false, false, true, 0},
        {"sup write to ro page, WP", 0x7, 0x5, false, true, true, false, false, 3},
        {"ro directory", 0x5, 0x7, false, true, true, false, false, 3},
        {"user dir bit clear", 0x3, 0x7, true, false, false, false, false, 5},
    };
    for (const Case &c : cases) {
        // Clears directory and table together, so accessed and dirty bits set by the previous case
        // cannot satisfy this one.
        std::memset(ram + DIR, 0, 0x2000);
        map4k(0x00400000, 0x00200000, DIR + 0x1000, c.pde_bits, c.pte_bits);
        paging_on(c.wp ? uint32_t(CR0_WP) : 0u);
        c.is_user ? user() : supervisor();
        cpl_override = c.override_;
        cpu_state.abrt = 0;
        cr2 = 0;
        const uint32_t r = mmutranslatereal(0x00400ABC, c.write);
        // The quiet walk fails whenever an abort is pending, so one raised just above has to be
        // cleared first.
        cpu_state.abrt = 0;
        // Checked only for failing cases, because it refuses override writes that the faulting
        // walk lets through.
        const uint32_t quiet = mmutranslate_noabrt(0x00400ABC, c.write);
        if (c.ok) {
            EXPECT_EQ(r, 0x00200ABCu) << c.what;
            EXPECT_EQ(get32(DIR + 4) & 0x20, 0x20u) << c.what;
            // 0x20 is the accessed bit and 0x40 the dirty bit: a read sets only the first, a write
            // both.
            EXPECT_EQ(get32(DIR + 0x1000) & 0x60, c.write ? 0x60u : 0x20u) << c.what;
        } else {
            EXPECT_EQ(r, 0xFFFFFFFFu) << c.what;
            EXPECT_EQ(abrt_error, c.error) << c.what;
            // The full linear address is reported, page offset included.
            EXPECT_EQ(cr2, 0x00400ABCu) << c.what;
            EXPECT_EQ(quiet, 0xFFFFFFFFu) << c.what;
        }
    }
}

TEST_F(MemTest, NoAbrtWalkChangesNothingAndIgnoresOverrideForWrites) {
    map4k(0x00400000, 0x00200000, DIR + 0x1000, 0x7, 0x5);
    paging_on();
    user();
    cpl_override = 1;
    // With WP off the faulting walk would grant this write because of the override; the quiet walk
    // does not.
    EXPECT_EQ(mmutranslate_noabrt(0x00400010, 1), 0xFFFFFFFFu);
    EXPECT_EQ(mmutranslate_noabrt(0x00400010, 0), 0x00200010u);
    EXPECT_EQ(cpu_state.abrt, 0);
    // The entry still equals what map4k stored, although the read above went through it.
    EXPECT_EQ(get32(DIR + 4), DIR + 0x1000 + 0x7); // no accessed bit
    cpu_state.abrt = 13;
    // The same read succeeded a moment ago; the pending abort alone makes it fail now.
    EXPECT_EQ(mmutranslate_noabrt(0x00400010, 0), 0xFFFFFFFFu);
}

TEST_F(MemTest, FourMegabytePagesNeedPse) {
    // The page at 800000h needs memory behind it, which the 4 MB default lacks.
    build(16384);
    // Directory entry 1 with bit 7: a 4 MB page at 800000h when PSE is on, else a table at 800000h.
    put32(DIR + 4, 0x00800000 | 0x87);
    // Linear 0x403456 has directory index 1, table index 3 and offset 0x456. Through this entry it
    // becomes 0x123456; as a 4 MB page it keeps its low 22 bits and becomes 0x803456.
    put32(0x00800000 + 0x3 * 4, 0x00123000 | 0x7);
    paging_on();
    supervisor();
    cr4 = 0x10;
    EXPECT_EQ(mmutranslatereal(0x00403456, 1), 0x00803456u);
    // A large page has no table entry, so accessed and dirty are both set in the directory entry.
    EXPECT_EQ(get32(DIR + 4) & 0x60, 0x60u);
    cr4 = 0;
    EXPECT_EQ(mmutranslatereal(0x00403456, 0), 0x00123456u);

    cr4 = 0x10;
    put32(DIR + 4, 0x00800000 | 0x85); // read-only, user
    cpu_state.CR0 |= CR0_WP;
    EXPECT_EQ(mmutranslatereal(0x00403456, 1), 0xFFFFFFFFu);
    EXPECT_EQ(abrt_error, 3u);
    cpu_state.abrt = 0;
    put32(DIR + 4, 0x00800000 | 0x83); // supervisor
    user();
    EXPECT_EQ(mmutranslatereal(0x00403456, 0), 0xFFFFFFFFu);
    EXPECT_EQ(abrt_error, 5u);
}

// CR3 is the guest's: entries where no host memory backs the address read as not present.
TEST_F(MemTest, WalkThroughUnbackedMemoryFaultsAsNotPresent) {
    Claim dev;
    static uint8_t small[0x100];
    // All-ones bytes would pass as a present, writable entry, so a walk that wrongly used them
    // would not report a missing page.
    std::memset(small, 0xFF, sizeof small);
    // A 256-byte device window with host memory, not 16 KB-aligned.
    mem_mapping_add(&dev.m, 0xD0100, 0x100, c_rb, nullptr, nullptr, nullptr, nullptr, nullptr,
                    small, 0, &dev);
    mem_set_mem_state(0xD0000, 0x4000, 0x00);
    supervisor();
    // The entry for 0x12345678 lies at dir + 0x120. That is unclaimed space for the first two,
    // inside the small window for 0xD0000, and beyond its end for 0xD1000.
    for (uint32_t dir : {0xF0000000u, 0xFFFFF000u, 0xD0000u, 0xD1000u}) {
        cr3 = dir;
        cpu_state.CR0 = CR0_PE | CR0_PG;
        cpu_state.abrt = 0;
        EXPECT_EQ(mmutranslatereal(0x12345678, 1), 0xFFFFFFFFu) << std::hex << dir;
        EXPECT_EQ(cpu_state.abrt, 14);
        // Not present, write, supervisor: only the write bit is set.
        EXPECT_EQ(abrt_error, 2u);
        EXPECT_EQ(readmembl(0x12345678), 0xFF);
    }
}

TEST_F(MemTest, WordReadAcrossIntoAMissingPageReadsNothing) {
    Claim c;
    add_full(c, 0x300000, 0x4000, 0);
    mem_set_mem_state(0x300000, 0x4000, 0x00);
    map4k(0x00400000, 0x00300000, DIR + 0x1000, 0x7, 0x7);
    paging_on();
    supervisor();
    // The first byte lies in the mapped page and the second in a missing one. Both pages must
    // translate before the claim is touched, since a device read can have side effects.
    EXPECT_EQ(readmemwl(0x00400FFF), 0xFFFF);
    EXPECT_EQ(cpu_state.abrt, 14);
    // The address reported is the start of the missing page, not that of the access.
    EXPECT_EQ(cr2, 0x00401000u);
    EXPECT_EQ(c.reads_b + c.reads_w, 0);
    cpu_state.abrt = 0;
    writememll(0x00400FFE, 0x12345678);
    EXPECT_EQ(cpu_state.abrt, 14);
    // Two of the four bytes were writable, but a write that faults must not be half done.
    EXPECT_EQ(c.writes_b + c.writes_w + c.writes_l, 0);
}

TEST_F(MemTest, AccessesThroughPagingReachRam) {
    map4k(0x80000000, 0x00200000, DIR + 0x1000, 0x7, 0x7);
    // The linear pages touch while the physical ones lie 1 MB apart, so a split access that just
    // ran on physically would hit 0x201000 instead.
    map4k(0x80001000, 0x00300000, DIR + 0x1000, 0x7, 0x7);
    paging_on();
    writememll(0x80000FFE, 0xA1B2C3D4); // crosses into the second page
    EXPECT_EQ(ram[0x200FFE], 0xD4);
    EXPECT_EQ(ram[0x200FFF], 0xC3);
    EXPECT_EQ(ram[0x300000], 0xB2);
    EXPECT_EQ(ram[0x300001], 0xA1);
    EXPECT_EQ(readmemll(0x80000FFE), 0xA1B2C3D4u);
    writememql(0x80000FFC, 0x0102030405060708ull);
    EXPECT_EQ(readmemql(0x80000FFC), 0x0102030405060708ull);
    EXPECT_EQ(cpu_state.abrt, 0);
}

// ---------------------------------------------------------------------------
// Translation caches

TEST_F(MemTest, ReadCacheFillsOncePerPageAndEvictsAfter256) {
    cpu_state.cycles = 10000;
    EXPECT_EQ(readlookup2[0x5], LOOKUP_INV);
    ram[0x5123] = 0x66;
    EXPECT_EQ(readmembl(0x5123), 0x66);
    EXPECT_NE(readlookup2[0x5], LOOKUP_INV);
    // Filling the entry costs 9 cycles, and only the first access to a page pays it.
    EXPECT_EQ(cpu_state.cycles, 10000 - 9);
    readmembl(0x5124); // hit: no further charge
    EXPECT_EQ(cpu_state.cycles, 10000 - 9);
    // Page 5 and these 255 pages fill all 256 slots, so nothing has been evicted yet.
    for (uint32_t pg = 0x100; pg < 0x100 + 255; pg++)
        readmembl(pg << 12);
    EXPECT_NE(readlookup2[0x5], LOOKUP_INV);
    readmembl(0x300000); // the 257th page takes the first slot
    EXPECT_EQ(readlookup2[0x5], LOOKUP_INV);
    EXPECT_NE(readlookup2[0x300], LOOKUP_INV);
}

TEST_F(MemTest, FlushesDropTheCachesAndTheCodePointer) {
    readmembl(0x2000);
    writemembl(0x3000, 1);
    EXPECT_NE(readlookup2[2], LOOKUP_INV);
    EXPECT_NE(writelookup2[3], LOOKUP_INV);
    flushmmucache_cr3();
    EXPECT_EQ(readlookup2[2], LOOKUP_INV);
    EXPECT_EQ(writelookup2[3], LOOKUP_INV);
    // The flush emptied the entry, so it is filled again to give the next flush something to drop.
    readmembl(0x2000);
    // Any value other than all ones will do; it only makes the reset below visible.
    pccache = 0x12;
    const int before = mmuflush;
    flushmmucache();
    EXPECT_EQ(readlookup2[2], LOOKUP_INV);
    EXPECT_EQ(pccache, 0xFFFFFFFFu);
    EXPECT_EQ(mmuflush, before + 1);
    // A claim change drops the caches too.
    readmembl(0x2000);
    Claim c;
    add_full(c, 0xD0000, 0x4000, 0);
    // A cached pointer would bypass the block tables, so a new claim could be missed if old
    // entries survived.
    EXPECT_EQ(readlookup2[2], LOOKUP_INV);
}

TEST_F(MemTest, PhysicalAccessesNeverFillTheCaches) {
    mem_readb_phys(0x4000);
    mem_writel_phys(0x5000, 1);
    // The caches are indexed by linear page, and a physical access has no linear address to file
    // under.
    EXPECT_EQ(readlookup2[4], LOOKUP_INV);
    EXPECT_EQ(writelookup2[5], LOOKUP_INV);
    EXPECT_EQ(page_lookup[5], nullptr);
}

TEST_F(MemTest, PagesWithCodeAreCachedForTrackingNotDirectWrites) {
    // A nonzero block head marks the page as holding translated code.
    pages[0x7].block_head = 3;
    writemembl(0x7010, 0x11);
    // A direct pointer would let writes slip past the dirty masks, so only the page record is
    // cached.
    EXPECT_EQ(writelookup2[7], LOOKUP_INV);
    EXPECT_EQ(page_lookup[7], &pages[7]);
    writememwl(0x7020, 0x2233); // through the record
    EXPECT_EQ(ram[0x7020], 0x33);
    EXPECT_EQ(pages[7].dirty_mask, 1ull << 0);

    // A page being translated is handled like one with blocks even though its block head is still
    // 0; page 9 is the ordinary case.
    recomp_page = 0x8000;
    writemembl(0x8010, 0x11);
    EXPECT_EQ(page_lookup[8], &pages[8]);
    writemembl(0x9010, 0x11);
    EXPECT_EQ(page_lookup[9], nullptr);
    EXPECT_NE(writelookup2[9], LOOKUP_INV);

    mem_flush_write_page(0x7000, 0x7000);
    mem_flush_write_page(0x9000, 0x9000);
    EXPECT_EQ(page_lookup[7], nullptr);
    EXPECT_EQ(writelookup2[9], LOOKUP_INV);
    // Only the pages named in the calls are dropped, and page 8 was not among them.
    EXPECT_EQ(page_lookup[8], &pages[8]);
}

TEST_F(MemTest, MisalignedChargesFollowTheCpu) {
    struct Case {
        int cyrix;
        uint32_t addr;
        int width;
        int charge;
    };
    // With the flag off, any address that is not a multiple of the width costs 3 cycles. With it
    // on, only crossing an 8-byte boundary does: a dword at 0x1002 is free, one at 0x1006 is
    // charged.
    const Case cases[] = {
        {0, 0x1001, 2, 3}, {0, 0x1002, 2, 0}, {0, 0x1002, 4, 3}, {1, 0x1002, 4, 0},
        {1, 0x1006, 4, 3}, {1, 0x1001, 2, 0}, {1, 0x1007, 2, 3}, {1, 0x1004, 8, 3},
        {0, 0x1008, 8, 0},
    };
    for (const Case &c : cases) {
        cpu_cyrix_alignment = c.cyrix;
        // Otherwise the charge for a cache miss would be counted along with the alignment charge.
        readmembl(c.addr); // fill the cache first
        cpu_state.cycles = 100;
        if (c.width == 2)
            readmemwl(c.addr);
        else if (c.width == 4)
            readmemll(c.addr);
        else
            readmemql(c.addr);
        EXPECT_EQ(100 - cpu_state.cycles, c.charge) << c.cyrix << " " << std::hex << c.addr;
    }
}

TEST_F(MemTest, ByteOnlyClaimsAreAssembledIntoWideAccesses) {
    Claim c;
    c.tag = 0x40;
    add_bytes(c, 0xD0000, 0x4000, 0);
    mem_set_mem_state(0xD0000, 0x4000, 0x00);
    // The lower address supplies the lower byte: 0x40 + 2 at the bottom, 0x40 + 3 above it.
    EXPECT_EQ(readmemwl(0xD0002), 0x4342);
    EXPECT_EQ(readmemll(0xD0004), 0x47464544u);
    EXPECT_EQ(readmemql(0xD0008), 0x4F4E4D4C4B4A4948ull);
    EXPECT_EQ(mem_readw_phys(0xD0002), 0x4342);
    EXPECT_EQ(mem_readl_phys(0xD0004), 0x47464544u);
    c.writes_b = 0;
    writememll(0xD0000, 0x11223344);
    EXPECT_EQ(c.writes_b, 4);
}

TEST_F(MemTest, PhysicalWritesUseWideHandlersOnlyWhenAligned) {
    Claim c;
    add_full(c, 0xD0000, 0x4000, 0);
    mem_set_mem_state(0xD0000, 0x4000, 0x00);
    struct Case {
        uint32_t addr;
        int width;
        int b, w, l;
    };
    // A dword at an even address that is not a multiple of 4 is split into two words, and at an
    // odd address into four bytes; an odd word becomes two bytes.
    const Case cases[] = {
        {0xD0000, 4, 0, 0, 1}, {0xD0002, 4, 0, 2, 0}, {0xD0001, 4, 4, 0, 0},
        {0xD0002, 2, 0, 1, 0}, {0xD0003, 2, 2, 0, 0},
    };
    for (const Case &k : cases) {
        c.writes_b = c.writes_w = c.writes_l = 0;
        if (k.width == 4)
            mem_writel_phys(k.addr, 0x12345678);
        else
            mem_writew_phys(k.addr, 0x1234);
        EXPECT_EQ(c.writes_b, k.b) << std::hex << k.addr;
        EXPECT_EQ(c.writes_w, k.w) << std::hex << k.addr;
        EXPECT_EQ(c.writes_l, k.l) << std::hex << k.addr;
    }
    // Reads take the claim's wide handler at any alignment.
    c.reads_l = 0;
    mem_readl_phys(0xD0001);
    EXPECT_EQ(c.reads_l, 1);
}

// ---------------------------------------------------------------------------
// Write tracking

TEST_F(MemTest, DirtyTrackingPerLineAndByte) {
    struct Case {
        uint32_t off;
        int width;
        // One bit per 64-byte line of the page, while the byte masks hold 64 words with one bit
        // per byte.
        uint64_t lines;
        // byte-mask words touched: {word, bits}
        int w0;
        uint64_t b0;
        int w1;
        uint64_t b1;
    };
    const Case cases[] = {
        {0x03F, 2, 0x3, 0, 1ull << 63, 1, 0x1},
        {0x00F, 2, 0x1, 0, 3ull << 15, -1, 0},
        {0x07E, 4, 0x6, 1, 3ull << 62, 2, 0x3},
        {0x07D, 4, 0x6, 1, 7ull << 61, 2, 0x1},
        {0x07F, 4, 0x6, 1, 1ull << 63, 2, 0x7},
        {0x040, 4, 0x2, 1, 0xF, -1, 0},
        {0x005, 1, 0x1, 0, 1ull << 5, -1, 0},
        {0xFFF, 1, 1ull << 63, 63, 1ull << 63, -1, 0},
        {0xFFE, 2, 1ull << 63, 63, 3ull << 62, -1, 0},
    };
    for (const Case &c : cases) {
        page_t &p = pages[0x20];
        p.dirty_mask = 0;
        // 64 words of 8 bytes, the whole byte mask of one page.
        std::memset(p.byte_dirty_mask, 0, 512);
        const uint32_t a = 0x20000 + c.off;
        if (c.width == 1)
            mem_write_ramb_page(a, 0xAA, &p);
        else if (c.width == 2)
            mem_write_ramw_page(a, 0xAAAA, &p);
        else
            mem_write_raml_page(a, 0xAAAAAAAA, &p);
        EXPECT_EQ(p.dirty_mask, c.lines) << std::hex << c.off;
        for (int w = 0; w < 64; w++) {
            uint64_t want = (w == c.w0 ? c.b0 : 0) | (w == c.w1 ? c.b1 : 0);
            EXPECT_EQ(p.byte_dirty_mask[w], want) << std::hex << c.off << " word " << std::dec << w;
        }
    }
}

TEST_F(MemTest, UnchangedValuesAreNotTrackedExceptWhileTranslating) {
    page_t &p = pages[0x21];
    ram[0x21010] = 0x55;
    mem_write_ramb_page(0x21010, 0x55, &p);
    EXPECT_EQ(p.dirty_mask, 0u);
    // While a block is being translated, even a write that changes nothing has to be recorded.
    codegen_in_recompile = 1;
    mem_write_ramb_page(0x21010, 0x55, &p);
    EXPECT_EQ(p.dirty_mask, 1u);
    EXPECT_EQ(p.byte_dirty_mask[0], 1ull << 0x10);
    codegen_in_recompile = 0;
}

TEST_F(MemTest, WritesIntoCodePushThePageOnce) {
    // Pages with translated code have blocks, so their writes go through the records.
    page_t &p = pages[0x30];
    p.block_head = 1;
    // Bit 2 stands for offsets 0x80 to 0xBF.
    p.code_present_mask = 1ull << 2;
    writemembl(0x30000 + 0x10, 1); // line 0: no code
    EXPECT_EQ(purgeable_page_count, 0);
    writemembl(0x30000 + 0x90, 1); // line 2
    writemembl(0x30000 + 0x91, 1);
    // Both writes hit the code line, but the page was already on the list after the first.
    EXPECT_EQ(purgeable_page_count, 1);
    EXPECT_EQ(purgable_page_list_head, 0x30u);

    page_t &q = pages[0x31];
    q.block_head = 2;
    // Word 1, bit 4 is offset 0x44. With no line-level mask set, only a write to that exact byte
    // counts as hitting code.
    q.byte_code_present_mask[1] = 1ull << 4;
    writemembl(0x31000 + 0x40 + 5, 1); // same line, other byte
    EXPECT_EQ(purgeable_page_count, 1);
    writemembl(0x31000 + 0x40 + 4, 1);
    EXPECT_EQ(purgeable_page_count, 2);
    // New pages go in at the head, so 0x31 now points on to 0x30 and 0x30 back to 0x31.
    EXPECT_EQ(purgable_page_list_head, 0x31u);
    EXPECT_EQ(q.evict_next, 0x30u);
    EXPECT_EQ(p.evict_prev, 0x31u);

    page_remove_from_evict_list(&p);
    // The links are page numbers and 0 ends the list.
    EXPECT_EQ(q.evict_next, 0u);
    EXPECT_EQ(p.evict_prev, EVICT_NOT_IN_LIST);
    page_remove_from_evict_list(&q);
    EXPECT_EQ(purgable_page_list_head, 0u);
    EXPECT_EQ(purgeable_page_count, 0);
    EXPECT_FALSE(tavo_fatal_stopped);
    // The page left the list two checks ago, so a second removal is a fatal error.
    page_remove_from_evict_list(&q);
    EXPECT_TRUE(tavo_fatal_stopped);
    EXPECT_STREQ(tavo_fatal_message, "page_remove_from_evict_list: not in evict list!\n");
}

TEST_F(MemTest, PageZeroNeverJoinsTheList) {
    // Code on every line would push any other page, but number 0 is the list's end mark, so this
    // page can never be linked.
    pages[0].code_present_mask = ~0ull;
    writemembl(0x100, 1);
    EXPECT_EQ(purgeable_page_count, 0);
    EXPECT_EQ(pages[0].dirty_mask, 1ull << 4);
}

TEST_F(MemTest, BusMasterRangesMarkLines) {
    struct Case {
        uint32_t start, end;
        uint32_t page;
        uint64_t lines;
    };
    const Case cases[] = {
        {0x1000, 0x1000, 1, 0x1},
        {0x1000, 0x1001, 1, 0x3},
        {0x1F80, 0x1FC0, 1, 0x7ull << 62},
    };
    for (const Case &c : cases) {
        pages[c.page].dirty_mask = 0;
        mem_invalidate_range(c.start, c.end);
        EXPECT_EQ(pages[c.page].dirty_mask, c.lines) << std::hex << c.start;
    }
    EXPECT_EQ(pages[0].dirty_mask, 0u);
    // Bus master writes into code have to queue the page just as CPU writes do.
    pages[2].code_present_mask = 1;
    mem_invalidate_range(0x2000, 0x2000);
    EXPECT_EQ(purgeable_page_count, 1);
    // Beyond the records: skipped, and no overrun.
    mem_invalidate_range(0xFFFF0000, 0xFFFFFFFF);
    // Starts in the last line that has a record and runs a page past the end, so the bound must be
    // checked within the range, not only at its start.
    mem_invalidate_range((pages_sz << 12) - 0x40, (pages_sz << 12) + 0x1000);
}

TEST_F(MemTest, ResetPageBlocksRestoresHandlers) {
    pages[3].block_head = 5;
    pages[3].block_2_head = 6;
    // A null handler makes it visible that the reset restores the default and does not merely
    // clear the block heads.
    pages[3].write_b = nullptr;
    mem_reset_page_blocks();
    EXPECT_EQ(pages[3].block_head, 0);
    EXPECT_EQ(pages[3].block_2_head, 0);
    EXPECT_EQ(pages[3].write_b, mem_write_ramb_page);
}

// ---------------------------------------------------------------------------
// Outside RAM

TEST_F(MemTest, AccessesOutsideRam) {
    mem_add_bios();
    // Unclaimed space.
    EXPECT_EQ(readmembl(0x20000000), 0xFF);
    EXPECT_EQ(readmemwl(0x20000000), 0xFFFF);
    EXPECT_EQ(readmemll(0x20000000), 0xFFFFFFFFu);
    EXPECT_EQ(readmemql(0x20000000), ~0ull);
    writememll(0x20000000, 1);
    EXPECT_EQ(mem_readb_phys(0x20000000), 0xFF);
    // No page records there, nor at the BIOS alias.
    EXPECT_EQ(mem_get_page(0x20000000), nullptr);
    // The ROM does answer here, but records exist only for RAM.
    EXPECT_EQ(mem_get_page(0xFFFF0000), nullptr);
    EXPECT_NE(mem_get_page(0x3FF000), nullptr);
    addwritelookup(0x1000, 0xFFFF0000); // not RAM: ignored
    addreadlookup(0x1000, 0xFFFF0000);
    EXPECT_EQ(writelookup2[1], LOOKUP_INV);
    EXPECT_EQ(readlookup2[1], LOOKUP_INV);
    // Code fetch from the BIOS alias and from nothing.
    const uint8_t *b = getpccache(0xFFFFFFF0);
    // The returned pointer is offset so that the full address indexes it; 0xFFFFFFF0 picks image
    // byte 0xFFF0.
    EXPECT_EQ(b[uint32_t(0xFFFFFFF0)], bios_image[0xFFF0]);
    EXPECT_EQ(cpu_prefetch_cycles, cpu_rom_prefetch_cycles);
    const uint8_t *n = getpccache(0x20000010);
    EXPECT_EQ(n[uint32_t(0x20000010)], 0xFF);
    const uint8_t *r = getpccache(0x1234);
    ram[0x1234] = 0x90;
    // The byte was stored after the pointer was fetched, so the pointer must refer to RAM itself,
    // not to a copy.
    EXPECT_EQ(r[0x1234], 0x90);
}

TEST_F(MemTest, BiosWordsWrapInsideTheImage) {
    mem_add_bios();
    // 0xFFFFF masks to the last image byte, and the next address wraps to offset 0 rather than
    // running past the 64 KB.
    EXPECT_EQ(mem_read_biosw(0xFFFFF, nullptr), bios_image[0xFFFF] | (bios_image[0] << 8));
    EXPECT_EQ(mem_read_biosl(0xFFFFE, nullptr),
              uint32_t(bios_image[0xFFFE]) | (uint32_t(bios_image[0xFFFF]) << 8) |
                  (uint32_t(bios_image[0]) << 16) | (uint32_t(bios_image[1]) << 24));
}

TEST_F(MemTest, LastByteOfRamTakesWideBusMasterAccesses) {
    const uint32_t last = ram_size - 1;
    mem_writel_phys(last & ~3u, 0x11223344);
    EXPECT_EQ(mem_readl_phys(last - 3), 0x11223344u);
    mem_readl_phys(last); // word and dword handlers at the very end stay inside the array
    // An odd word is written as two bytes; the low one fits and the high one falls just outside
    // RAM.
    mem_writew_phys(last, 0xABCD);
    EXPECT_EQ(ram[last], 0xCD);
}

TEST_F(MemTest, SaveStateHooks) {
    size_t sz = 0;
    EXPECT_EQ(mem_state_pages(&sz), _mem_state);
    // One state per 16 KB block across 4 GB: 2^32 / 2^14 = 262144.
    EXPECT_EQ(sz, 262144u);
    EXPECT_EQ(mem_state_a20(), &mem_a20_state);
    // Writing the array directly, as a loader would, leaves the block tables stale until
    // mem_state_loaded rebuilds them.
    _mem_state[0xC0000 >> 14] = 0x11;
    _mem_state[0xC4000 >> 14] = 0x11;
    const int before = mmuflush;
    mem_state_loaded();
    EXPECT_EQ(mmuflush, before + 1);
    EXPECT_TRUE(mem_addr_is_ram(0xC0000));
}

} // namespace
