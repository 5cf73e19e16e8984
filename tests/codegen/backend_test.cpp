// The back end run for real: the shared memory routines called from a generated block on a
// small fixture memory, the prologue, epilogue and exits, and the SSE control words.
#include <sys/resource.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codegen/codegen_backend_x86-64.h"
#include "codegen/codegen_emit.h"
#include "codegen/codegen_emit_sse.h"
#include "codegen/codegen_reg.h"
#include "codegen_fixture.h"
#include "cpu/x86_mmu.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What the probe block saw after its call: the routine's results and the registers it must
// keep.
struct Probe {
    uint32_t esi, ecx;
    uint64_t xmm0, rax, rbx, rdx, rbp;
    uint64_t kept[5]; // R8, R10, R11, R12, R13: allocatable too
};
constexpr int KEPT_HIGH[5] = {HOST_REG_R8, HOST_REG_R10, HOST_REG_R11, HOST_REG_R12, HOST_REG_R13};
constexpr uint64_t kept_value(int r) { return 0x0123456789ABCDEFull ^ (uint64_t(r) * 0x1111111111111111ull); }
Probe probe;

constexpr uint64_t KEEP_RAX = 0x1111222233334444ull, KEEP_RBX = 0x5555666677778888ull,
                   KEEP_RDX = 0x9999AAAABBBBCCCCull;
constexpr uint32_t FAST_PAGE = 0x5000; // cached: its table entries point at a shadow buffer
constexpr uint32_t SLOW_PAGE = 0x6000; // uncached: the slow path reads RAM
constexpr uint32_t FAULT_PAGE = 0x7000; // uncached, and not present once paging is on
constexpr uint32_t PAGE_DIR = 0x10000;  // an empty page directory

class BackendTest : public CodegenTest {
protected:
    void SetUp() override
    {
        CodegenTest::SetUp();
        ASSERT_TRUE(codegen_available);
        blk = &codeblock[1];
        blk->flags = 0;
        blk->TOP = 0;
        blk->head_mem_block = codegen_allocator_allocate(nullptr, 1);
        code = codeblock_allocator_get_ptr(blk->head_mem_block);
        std::memset(shadow, 0, sizeof shadow);
        readlookup2[FAST_PAGE >> 12] = reinterpret_cast<uintptr_t>(shadow) - FAST_PAGE;
        writelookup2[FAST_PAGE >> 12] = reinterpret_cast<uintptr_t>(shadow) - FAST_PAGE;
        for (uint32_t p : {SLOW_PAGE, FAULT_PAGE}) {
            readlookup2[p >> 12] = LOOKUP_INV;
            writelookup2[p >> 12] = LOOKUP_INV;
        }
        std::memset(ram + PAGE_DIR, 0, 4096);
        cpu_state.abrt = 0;
    }
    void TearDown() override
    {
        cpu_state.CR0 = 0;
        block_write_data = nullptr;
        CodegenTest::TearDown();
    }

    // Starts a generated function in the test block's unit, opened by the block prologue.
    void begin()
    {
        block_write_data = code;
        block_pos = 0;
        codegen_backend_prologue(blk);
    }
    template <typename F> F *end()
    {
        codegen_backend_epilogue(blk);
        block_write_data = nullptr;
        EXPECT_FALSE(tavo_fatal_stopped) << tavo_fatal_message;
        return reinterpret_cast<F *>(code);
    }

    // Calls a shared routine with ESI = addr, ECX = value and XMM0 = value, as compiled code
    // does, and records its results and the registers it must preserve in probe.
    void call_routine(void *routine, uint32_t addr, uint64_t value)
    {
        begin();
        host_x86_MOVQ_XREG_REG(blk, 0, HOST_REG_ESI);
        host_x86_MOV32_REG_REG(blk, HOST_REG_ECX, HOST_REG_ESI);
        host_x86_MOV32_REG_REG(blk, HOST_REG_ESI, HOST_REG_EDI);
        host_x86_MOV64_REG_IMM(blk, HOST_REG_EAX, KEEP_RAX);
        host_x86_MOV64_REG_IMM(blk, HOST_REG_EBX, KEEP_RBX);
        host_x86_MOV64_REG_IMM(blk, HOST_REG_EDX, KEEP_RDX);
        for (int r : KEPT_HIGH)
            host_x86_MOV64_REG_IMM(blk, r, kept_value(r));
        host_x86_CALL(blk, routine);
        for (int i = 0; i < 5; i++)
            host_x86_MOV64_ABS_REG(blk, &probe.kept[i], KEPT_HIGH[i]);
        host_x86_MOV32_ABS_REG(blk, &probe.esi, HOST_REG_ESI);
        host_x86_MOV32_ABS_REG(blk, &probe.ecx, HOST_REG_ECX);
        host_x86_MOVQ_ABS_XREG(blk, &probe.xmm0, 0);
        host_x86_MOV64_ABS_REG(blk, &probe.rax, HOST_REG_EAX);
        host_x86_MOV64_ABS_REG(blk, &probe.rbx, HOST_REG_EBX);
        host_x86_MOV64_ABS_REG(blk, &probe.rdx, HOST_REG_EDX);
        host_x86_MOV64_ABS_REG(blk, &probe.rbp, HOST_REG_EBP);
        auto fn = end<void(uint32_t, uint64_t)>();
        probe = {};
        fn(addr, value);
        EXPECT_EQ(probe.rax, KEEP_RAX);
        EXPECT_EQ(probe.rbx, KEEP_RBX);
        EXPECT_EQ(probe.rdx, KEEP_RDX);
        EXPECT_EQ(probe.rbp, reinterpret_cast<uintptr_t>(&cpu_state) + 128);
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(probe.kept[i], kept_value(KEPT_HIGH[i])) << "r" << KEPT_HIGH[i];
    }

    static void fill(uint8_t *p, uint8_t seed)
    {
        for (int i = 0; i < 4096; i++)
            p[i] = uint8_t(seed + i * 7);
    }
    static uint64_t read_le(const uint8_t *p, int n)
    {
        uint64_t v = 0;
        std::memcpy(&v, p, size_t(n));
        return v;
    }
    static uint64_t dbits(double d)
    {
        uint64_t v;
        std::memcpy(&v, &d, 8);
        return v;
    }

    codeblock_t *blk = nullptr;
    uint8_t *code = nullptr;
    alignas(16) uint8_t shadow[4096];
};

struct LoadCase {
    const char *name;
    void **routine;
    int size;
    bool single;
    uint32_t addr;
    bool slow; // must take the slow path
};

TEST_F(BackendTest, LoadRoutinesFastAndSlowPaths)
{
    const LoadCase cases[] = {
        {"byte cached", &codegen_mem_load_byte, 1, false, FAST_PAGE + 3, false},
        {"byte odd address never tests alignment", &codegen_mem_load_byte, 1, false, FAST_PAGE + 0x7FF, false},
        {"byte uncached page", &codegen_mem_load_byte, 1, false, SLOW_PAGE + 3, true},
        {"word aligned", &codegen_mem_load_word, 2, false, FAST_PAGE + 0x10, false},
        {"word odd address", &codegen_mem_load_word, 2, false, FAST_PAGE + 0x11, true},
        {"word uncached", &codegen_mem_load_word, 2, false, SLOW_PAGE + 0x10, true},
        {"long aligned", &codegen_mem_load_long, 4, false, FAST_PAGE + 0x20, false},
        {"long misaligned", &codegen_mem_load_long, 4, false, FAST_PAGE + 0x22, true},
        {"long uncached", &codegen_mem_load_long, 4, false, SLOW_PAGE + 0x20, true},
        {"quad aligned", &codegen_mem_load_quad, 8, false, FAST_PAGE + 0x40, false},
        {"quad at 4 mod 8", &codegen_mem_load_quad, 8, false, FAST_PAGE + 0x44, true},
        {"double aligned", &codegen_mem_load_double, 8, false, FAST_PAGE + 0x48, false},
        {"double uncached", &codegen_mem_load_double, 8, false, SLOW_PAGE + 0x48, true},
        {"single aligned", &codegen_mem_load_single, 4, true, FAST_PAGE + 0x60, false},
        {"single uncached", &codegen_mem_load_single, 4, true, SLOW_PAGE + 0x60, true},
    };
    // The slow path charges its misaligned accesses: that tells which path an access inside
    // a cached page took (both read the same bytes through the table).
    timing_misaligned = 3;
    cpu_cyrix_alignment = 0;
    for (const LoadCase &c : cases) {
        SCOPED_TRACE(c.name);
        fill(shadow, 0x11);
        fill(ram + FAST_PAGE, 0x80);
        fill(ram + SLOW_PAGE, 0x35);
        uint8_t *src = c.addr < SLOW_PAGE ? shadow + (c.addr - FAST_PAGE) : ram + c.addr;
        if (c.single) {
            const float f = 1.5f; // 00 00 C0 3F
            std::memcpy(src, &f, 4);
        }
        readlookup2[SLOW_PAGE >> 12] = LOOKUP_INV;
        cpu_state.cycles = 1000;
        call_routine(*c.routine, c.addr, 0);
        EXPECT_EQ(probe.esi, 0u);
        if (c.addr < SLOW_PAGE) {
            EXPECT_EQ(cpu_state.cycles, c.slow ? 997 : 1000);
        }
        EXPECT_EQ(cpu_state.abrt, 0);
        const uint64_t want = read_le(src, c.size);
        if (c.single)
            EXPECT_EQ(probe.xmm0, dbits(1.5));
        else if (c.size == 8)
            EXPECT_EQ(probe.xmm0, want);
        else
            EXPECT_EQ(probe.ecx, uint32_t(want));
    }
}

TEST_F(BackendTest, StoreRoutinesFastAndSlowPaths)
{
    timing_misaligned = 3;
    cpu_cyrix_alignment = 0;
    struct StoreCase {
        const char *name;
        void **routine;
        int size;
        uint32_t addr;
        bool slow;
        uint64_t value;
    };
    const StoreCase cases[] = {
        // The block's ECX holds more than the byte or word: only CL or CX is stored.
        {"byte cached", &codegen_mem_store_byte, 1, FAST_PAGE + 5, false, 0xDEADBE42},
        {"byte uncached", &codegen_mem_store_byte, 1, SLOW_PAGE + 5, true, 0xDEADBE42},
        {"word aligned", &codegen_mem_store_word, 2, FAST_PAGE + 0x10, false, 0xFFFF1234},
        {"word odd address", &codegen_mem_store_word, 2, FAST_PAGE + 0x11, true, 0xFFFF1234},
        {"word uncached", &codegen_mem_store_word, 2, SLOW_PAGE + 0x11, true, 0xFFFF1234},
        {"long aligned", &codegen_mem_store_long, 4, FAST_PAGE + 0x20, false, 0x89ABCDEF},
        {"long misaligned", &codegen_mem_store_long, 4, FAST_PAGE + 0x21, true, 0x89ABCDEF},
        {"long uncached", &codegen_mem_store_long, 4, SLOW_PAGE + 0x21, true, 0x89ABCDEF},
        {"quad aligned", &codegen_mem_store_quad, 8, FAST_PAGE + 0x40, false, 0x0123456789ABCDEFull},
        {"quad at 4 mod 8", &codegen_mem_store_quad, 8, FAST_PAGE + 0x44, true, 0x0123456789ABCDEFull},
        {"single aligned", &codegen_mem_store_single, 4, FAST_PAGE + 0x60, false, 0xAAAAAAAA3FC00000ull},
        {"single uncached", &codegen_mem_store_single, 4, SLOW_PAGE + 0x60, true, 0xAAAAAAAA3FC00000ull},
        {"double aligned", &codegen_mem_store_double, 8, FAST_PAGE + 0x48, false, dbits(-2.25)},
        {"double uncached", &codegen_mem_store_double, 8, SLOW_PAGE + 0x48, true, dbits(-2.25)},
    };
    for (const StoreCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(shadow, 0xEE, sizeof shadow);
        std::memset(ram + FAST_PAGE, 0xEE, 4096);
        std::memset(ram + SLOW_PAGE, 0xEE, 4096);
        writelookup2[SLOW_PAGE >> 12] = LOOKUP_INV;
        cpu_state.cycles = 1000;
        call_routine(*c.routine, c.addr, c.value);
        EXPECT_EQ(probe.esi, 0u);
        // Both paths write through the table inside a cached page; only the slow one charges
        // a misaligned access.
        const bool cached = c.addr < SLOW_PAGE;
        if (cached) {
            EXPECT_EQ(cpu_state.cycles, c.slow ? 997 : 1000);
        }
        uint8_t *dst = cached ? shadow + (c.addr - FAST_PAGE) : ram + c.addr;
        EXPECT_EQ(read_le(dst, c.size), c.size == 8 ? c.value : c.value & ((1ull << (8 * c.size)) - 1));
        EXPECT_EQ(dst[c.size], 0xEE); // nothing past the access
        EXPECT_EQ(dst[-1], 0xEE);
        if (cached) {
            EXPECT_EQ(ram[c.addr], 0xEE); // RAM behind the table's image is untouched
        }
    }
}

// Handler of a board's own page records, for the case where the dword store routine must not
// write the page itself.
int own_handler_calls;
void own_write_l(uint32_t, uint32_t, page_t *) { own_handler_calls++; }

// Dword stores to an uncached page whose writes are tracked (it holds code): the routine leaves
// the page, its line and byte marks, its place on the eviction list, the access's linear
// address and the cycle count exactly as writememll_slow does, whichever path it takes.
TEST_F(BackendTest, LongStoresToAPageThatHoldsCodeTrackAsTheSlowPath)
{
    struct TrackedCase {
        const char *name;
        uint32_t off;
        uint32_t value;
        uint64_t code_lines;          // code_present_mask
        uint32_t code_byte;           // a byte of the page with its code mark set, or ~0
        bool own_handler;             // the record's write_l is not the plain RAM one
        bool tracked = true;          // page_lookup names the record
    };
    const TrackedCase cases[] = {
        {"no code in the line", 0x124, 0x89ABCDEF, 0, ~0u, false},
        {"the last dword of a line", 0x13C, 0x89ABCDEF, 1ull << 3, ~0u, false},
        {"the last dword of the page", 0xFFC, 0x01020304, 0, ~0u, false},
        {"an unchanged dword", 0x200, 0, 0, ~0u, false}, // value = what is there
        {"a dword across two lines", 0x13E, 0x89ABCDEF, 0, ~0u, false},
        {"a line that holds code", 0x124, 0x89ABCDEF, 1ull << 4, ~0u, false},
        {"code bytes elsewhere in the line", 0x124, 0x89ABCDEF, 0, 0x130, false},
        {"code bytes under the dword", 0x124, 0x89ABCDEF, 0, 0x126, false},
        {"a board's own page handler", 0x124, 0x89ABCDEF, 0, ~0u, true},
        {"an untracked uncached page", 0x124, 0x89ABCDEF, 0, ~0u, false, false},
    };
    page_t *pg = &pages[SLOW_PAGE >> 12];
    struct Seen {
        std::vector<uint8_t> bytes;
        uint64_t dirty, byte_dirty[64];
        bool listed;
        int listed_count, own_calls;
        uint32_t logical;
        int32_t cycles;
        uintptr_t cached;
    };
    auto prepare = [&](const TrackedCase &c) {
        if (pg->evict_prev != EVICT_NOT_IN_LIST)
            page_remove_from_evict_list(pg);
        fill(ram + SLOW_PAGE, 0x31);
        pg->dirty_mask = 0;
        std::memset(pg->byte_dirty_mask, 0, 64 * sizeof(uint64_t));
        std::memset(pg->byte_code_present_mask, 0, 64 * sizeof(uint64_t));
        pg->code_present_mask = c.code_lines;
        if (c.code_byte != ~0u)
            pg->byte_code_present_mask[c.code_byte >> 6] |= 1ull << (c.code_byte & 63);
        pg->write_l = c.own_handler ? own_write_l : mem_write_raml_page;
        own_handler_calls = 0;
        for (int i = 0; i < cachesize; i++)
            if (writelookup[i] == int(SLOW_PAGE >> 12))
                writelookup[i] = -1;
        writelookup2[SLOW_PAGE >> 12] = LOOKUP_INV;
        page_lookup[SLOW_PAGE >> 12] = c.tracked ? pg : nullptr;
        mem_logical_addr = 0x12345678;
        cpu_state.cycles = 1000;
    };
    auto seen = [&] {
        Seen r{std::vector<uint8_t>(ram + SLOW_PAGE, ram + SLOW_PAGE + 4096), pg->dirty_mask, {},
               pg->evict_prev != EVICT_NOT_IN_LIST, purgeable_page_count, own_handler_calls, mem_logical_addr,
               cpu_state.cycles, writelookup2[SLOW_PAGE >> 12]};
        std::memcpy(r.byte_dirty, pg->byte_dirty_mask, sizeof r.byte_dirty);
        return r;
    };
    for (const TrackedCase &c : cases) {
        SCOPED_TRACE(c.name);
        prepare(c);
        uint32_t value = c.value;
        if (!value)
            std::memcpy(&value, ram + SLOW_PAGE + c.off, 4);
        writememll_slow(SLOW_PAGE + c.off, value);
        const Seen want = seen();
        prepare(c);
        call_routine(codegen_mem_store_long, SLOW_PAGE + c.off, value);
        EXPECT_EQ(probe.esi, 0u);
        const Seen got = seen();
        EXPECT_TRUE(got.bytes == want.bytes);
        EXPECT_EQ(got.dirty, want.dirty);
        EXPECT_EQ(std::memcmp(got.byte_dirty, want.byte_dirty, sizeof got.byte_dirty), 0);
        EXPECT_EQ(got.listed, want.listed);
        EXPECT_EQ(got.listed_count, want.listed_count);
        EXPECT_EQ(got.own_calls, want.own_calls);
        EXPECT_EQ(got.logical, want.logical);
        EXPECT_EQ(got.cycles, want.cycles);
        EXPECT_EQ(got.cached, want.cached);
    }
    // The cases above do what they say: the plain write marks its line and bytes, the code
    // line puts the page on the list.
    prepare(cases[0]);
    call_routine(codegen_mem_store_long, SLOW_PAGE + 0x124, 0x89ABCDEF);
    EXPECT_EQ(pg->dirty_mask, 1ull << 4);
    EXPECT_EQ(pg->byte_dirty_mask[4], 0xFull << 0x24);
    EXPECT_EQ(pg->evict_prev, EVICT_NOT_IN_LIST);
    prepare(cases[5]);
    call_routine(codegen_mem_store_long, SLOW_PAGE + 0x124, 0x89ABCDEF);
    EXPECT_NE(pg->evict_prev, EVICT_NOT_IN_LIST);
    if (pg->evict_prev != EVICT_NOT_IN_LIST)
        page_remove_from_evict_list(pg);
    pg->write_l = mem_write_raml_page;
    pg->code_present_mask = pg->dirty_mask = 0;
    std::memset(pg->byte_dirty_mask, 0, 64 * sizeof(uint64_t));
    std::memset(pg->byte_code_present_mask, 0, 64 * sizeof(uint64_t));
    page_lookup[SLOW_PAGE >> 12] = nullptr;
    writelookup2[SLOW_PAGE >> 12] = LOOKUP_INV;
}

// Misaligned dword loads and stores: the routines leave the value, the bytes, the cycles (the
// misaligned charge and the Cyrix rule that waives it for an access inside an aligned
// quadword) and the access's linear address as readmemll_slow and writememll_slow do, inside a
// cached page, across its end and in an uncached page.
TEST_F(BackendTest, MisalignedLongAccessesChargeAndStoreAsTheSlowPath)
{
    timing_misaligned = 5;
    const uint32_t addrs[] = {FAST_PAGE + 0x21, FAST_PAGE + 0x22, FAST_PAGE + 0x23, FAST_PAGE + 0x25,
                              FAST_PAGE + 0x26, FAST_PAGE + 0x27, FAST_PAGE + 0xFFB, FAST_PAGE + 0xFFD,
                              SLOW_PAGE + 0x31};
    struct Seen {
        uint32_t value, logical;
        int32_t cycles;
        std::vector<uint8_t> fast, slow;
    };
    auto prepare = [&] {
        fill(shadow, 0x11);
        fill(ram + SLOW_PAGE, 0x57);
        writelookup2[SLOW_PAGE >> 12] = LOOKUP_INV;
        readlookup2[SLOW_PAGE >> 12] = LOOKUP_INV;
        for (int i = 0; i < cachesize; i++) {
            if (writelookup[i] == int(SLOW_PAGE >> 12))
                writelookup[i] = -1;
            if (readlookup[i] == int(SLOW_PAGE >> 12))
                readlookup[i] = -1;
        }
        mem_logical_addr = 0x12345678;
        cpu_state.cycles = 1000;
    };
    auto seen = [&](uint32_t value) {
        return Seen{value, mem_logical_addr, cpu_state.cycles, std::vector<uint8_t>(shadow, shadow + 4096),
                    std::vector<uint8_t>(ram + SLOW_PAGE, ram + SLOW_PAGE + 4096)};
    };
    for (int cyrix = 0; cyrix < 2; cyrix++) {
        cpu_cyrix_alignment = cyrix;
        for (uint32_t a : addrs) {
            for (bool store : {false, true}) {
                SCOPED_TRACE(testing::Message() << std::hex << a << (store ? " store" : " load") << " cyrix "
                                                << cyrix);
                prepare();
                uint32_t v = 0;
                if (store)
                    writememll_slow(a, 0xC0FFEE17);
                else
                    v = readmemll_slow(a);
                const Seen want = seen(v);
                prepare();
                call_routine(store ? codegen_mem_store_long : codegen_mem_load_long, a, 0xC0FFEE17);
                EXPECT_EQ(probe.esi, 0u);
                const Seen got = seen(store ? 0 : probe.ecx);
                EXPECT_EQ(got.value, want.value);
                EXPECT_EQ(got.logical, want.logical);
                EXPECT_EQ(got.cycles, want.cycles);
                EXPECT_TRUE(got.fast == want.fast);
                EXPECT_TRUE(got.slow == want.slow);
            }
        }
    }
    // The charge is made without the Cyrix rule, and only outside an aligned quadword with it.
    cpu_cyrix_alignment = 0;
    prepare();
    call_routine(codegen_mem_load_long, FAST_PAGE + 0x21, 0);
    EXPECT_EQ(cpu_state.cycles, 995);
    cpu_cyrix_alignment = 1;
    prepare();
    call_routine(codegen_mem_load_long, FAST_PAGE + 0x21, 0);
    EXPECT_EQ(cpu_state.cycles, 1000);
    prepare();
    call_routine(codegen_mem_store_long, FAST_PAGE + 0x25, 0);
    EXPECT_EQ(cpu_state.cycles, 995);
    cpu_cyrix_alignment = 0;
    writelookup2[SLOW_PAGE >> 12] = LOOKUP_INV;
    readlookup2[SLOW_PAGE >> 12] = LOOKUP_INV;
}

TEST_F(BackendTest, FaultingAccessReturnsTheFaultInEsi)
{
    cpu_state.CR0 |= 0x80000001u; // paging on, an empty page directory
    cr3 = PAGE_DIR;
    for (void *routine : {codegen_mem_load_byte, codegen_mem_load_long, codegen_mem_load_double}) {
        cpu_state.abrt = 0;
        call_routine(routine, FAULT_PAGE + 8, 0);
        EXPECT_EQ(cpu_state.abrt, 14);
        EXPECT_EQ(probe.esi, 14u);
    }
    ram[FAULT_PAGE + 8] = 0x77;
    for (void *routine : {codegen_mem_store_byte, codegen_mem_store_word, codegen_mem_store_quad}) {
        cpu_state.abrt = 0;
        call_routine(routine, FAULT_PAGE + 8, 0x1234);
        EXPECT_EQ(cpu_state.abrt, 14);
        EXPECT_EQ(probe.esi, 14u);
        EXPECT_EQ(ram[FAULT_PAGE + 8], 0x77);
    }
    cpu_state.abrt = 0;
}

TEST_F(BackendTest, SharedUnitLayout)
{
    // The routines sit in arena unit 0, owned by no block, in the order they are built.
    EXPECT_EQ(codegen_mem_load_byte, mem_block_alloc);
    EXPECT_EQ(mem_blocks[0].block, 0);
    void *const order[] = {codegen_mem_load_byte,   codegen_mem_load_word,    codegen_mem_load_long,
                           codegen_mem_load_quad,   codegen_mem_load_single,  codegen_mem_load_double,
                           codegen_mem_store_byte,  codegen_mem_store_word,   codegen_mem_store_long,
                           codegen_mem_store_quad,  codegen_mem_store_single, codegen_mem_store_double,
                           codegen_gpf_rout,        codegen_exit_rout};
    for (size_t i = 1; i < std::size(order); i++)
        EXPECT_LT(order[i - 1], order[i]) << i;
    EXPECT_LT(static_cast<uint8_t *>(codegen_exit_rout) + 17, mem_block_alloc + 955);

    // mov ecx,esi; shr esi,12; mov rsi,[r14+rsi*8] (the table the prologue left in R14);
    // cmp rsi,-1; jz slow; movzx ecx,byte [rsi+rcx]; xor esi,esi; ret; then the slow path
    // saves the allocatable registers a host call changes: push rax, rdx, r8, r10, r11.
    const uint8_t *b = static_cast<uint8_t *>(codegen_mem_load_byte);
    EXPECT_EQ(Bytes(b, b + 15), (Bytes{0x89, 0xF1, 0xC1, 0xEE, 0x0C, 0x49, 0x8B, 0x34, 0xF6, 0x48,
                                      0x83, 0xFE, 0xFF, 0x74, 0x07}));
    EXPECT_EQ(Bytes(b + 15, b + 22), (Bytes{0x0F, 0xB6, 0x0C, 0x0E, 0x31, 0xF6, 0xC3}));
    EXPECT_EQ(Bytes(b + 22, b + 30), (Bytes{0x50, 0x52, 0x41, 0x50, 0x41, 0x52, 0x41, 0x53}));

    const uint8_t *g = static_cast<uint8_t *>(codegen_gpf_rout);
    EXPECT_EQ(Bytes(g, g + 4), (Bytes{0x31, 0xFF, 0x31, 0xF6}));
    const uint8_t *x = static_cast<uint8_t *>(codegen_exit_rout);
    EXPECT_EQ(Bytes(x, x + 17), (Bytes{0x48, 0x83, 0xC4, 0x38, 0x41, 0x5F, 0x41, 0x5E, 0x41, 0x5D, 0x41,
                                      0x5C, 0x5F, 0x5E, 0x5D, 0x5B, 0xC3}));
}

TEST_F(BackendTest, PrologueBytes)
{
    const uintptr_t rbp = reinterpret_cast<uintptr_t>(&cpu_state) + 128;
    Bytes base = {0x53, 0x55, 0x56, 0x57, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57,
                  0x48, 0x83, 0xEC, 0x38, 0x48, 0xBD};
    for (int i = 0; i < 8; i++)
        base.push_back(uint8_t(rbp >> (8 * i)));
    // R14 and R15: the read and write lookup tables, their pointers read through RBP.
    for (auto [modrm, table] : {std::pair{0xB5, &readlookup2}, std::pair{0xBD, &writelookup2}}) {
        base.insert(base.end(), {0x4C, 0x8B, uint8_t(modrm)});
        const uint32_t disp = uint32_t(reinterpret_cast<uintptr_t>(table) - rbp);
        for (int i = 0; i < 4; i++)
            base.push_back(uint8_t(disp >> (8 * i)));
    }
    Bytes fpu = {0x8B, 0x45, 0xD0, 0x83, 0xE8, 0x05, 0x89, 0x44, 0x24, 0x20};
    Bytes r12 = {0x49, 0xBC};
    for (int i = 0; i < 8; i++)
        r12.push_back(uint8_t(reinterpret_cast<uintptr_t>(ram) >> (8 * i)));
    struct {
        uint16_t flags;
        Bytes want;
    } cases[] = {
        {0, base},
        {BLOCK_USES_FPU_STACK, base},
        {BLOCK_RUNTIME_IMMEDIATES, base},
        {BLOCK_USES_FPU_STACK | BLOCK_RUNTIME_IMMEDIATES, base},
    };
    cases[1].want.insert(cases[1].want.end(), fpu.begin(), fpu.end());
    cases[2].want.insert(cases[2].want.end(), r12.begin(), r12.end());
    cases[3].want.insert(cases[3].want.end(), fpu.begin(), fpu.end());
    cases[3].want.insert(cases[3].want.end(), r12.begin(), r12.end());
    for (const auto &c : cases) {
        blk->flags = c.flags;
        blk->TOP = 5;
        block_write_data = code;
        block_pos = 77; // the prologue starts the unit over
        codegen_backend_prologue(blk);
        EXPECT_EQ(Bytes(code, code + block_pos), c.want) << c.flags;
    }
    EXPECT_EQ(cases[0].want.size(), 40u);
    EXPECT_EQ(cases[3].want.size(), 60u);
}

// The allocator keeps guest values in callee-saved host registers (RBX, R12, R13): the block's
// prologue must save each of them for its caller, and the exit restore them.
TEST_F(BackendTest, PrologueSavesEveryCalleeSavedRegisterTheAllocatorUses)
{
    block_write_data = code;
    codegen_backend_prologue(blk);
    std::vector<int> pushed;
    for (int i = 0; i + 1 < block_pos;) {
        if (code[i] >= 0x50 && code[i] <= 0x57) {
            pushed.push_back(code[i] - 0x50);
            i += 1;
        } else if (code[i] == 0x41 && code[i + 1] >= 0x50 && code[i + 1] <= 0x57) {
            pushed.push_back(8 + code[i + 1] - 0x50);
            i += 2;
        } else {
            break;
        }
    }
    block_write_data = nullptr;
    const uint8_t *x = static_cast<uint8_t *>(codegen_exit_rout);
    std::vector<int> popped;
    for (int i = 4; i < 40 && x[i] != 0xC3;) { // behind add rsp, frame
        if (x[i] == 0x41) {
            popped.insert(popped.begin(), 8 + x[i + 1] - 0x58);
            i += 2;
        } else {
            popped.insert(popped.begin(), x[i] - 0x58);
            i += 1;
        }
    }
    EXPECT_EQ(pushed, popped);
    for (int c = 0; c < CODEGEN_HOST_REGS; c++) {
        const int r = codegen_host_reg_list[c].reg;
        const bool callee_saved = r == HOST_REG_EBX || r == HOST_REG_EBP || r >= HOST_REG_R12;
        if (callee_saved) {
            EXPECT_NE(std::find(pushed.begin(), pushed.end(), r), pushed.end()) << "host register " << r;
        }
    }
}

TEST_F(BackendTest, PrologueStoresTopDeltaAndRam)
{
    // Translated with TOP 5, entered with TOP 3: the delta is -2.
    blk->flags = BLOCK_USES_FPU_STACK | BLOCK_RUNTIME_IMMEDIATES;
    blk->TOP = 5;
    cpu_state.TOP = 3;
    begin();
    host_x86_MOV32_REG_BASE_OFFSET(blk, HOST_REG_EAX, HOST_REG_ESP, BACKEND_TOP_DELTA);
    host_x86_MOV32_ABS_REG(blk, &probe.esi, HOST_REG_EAX);
    host_x86_PUSH(blk, HOST_REG_R12);
    host_x86_POP(blk, HOST_REG_EAX);
    host_x86_MOV64_ABS_REG(blk, &probe.rax, HOST_REG_EAX);
    probe = {};
    end<void()>()();
    EXPECT_EQ(probe.esi, 0xFFFFFFFEu);
    EXPECT_EQ(probe.rax, reinterpret_cast<uintptr_t>(ram));
}

TEST_F(BackendTest, ExitsLeaveTheBlock)
{
    // The exit routine closes the frame like the epilogue: the caller gets RAX back.
    begin();
    host_x86_MOV32_REG_IMM(blk, HOST_REG_EAX, 0xC0DE);
    host_x86_JMP(blk, codegen_exit_rout);
    auto fn = end<uint32_t()>();
    EXPECT_EQ(fn(), 0xC0DEu);

    // The #GP routine raises fault 13 with error code 0, then leaves the same way.
    cpu_state.abrt = 0;
    abrt_error = 0x55;
    begin();
    host_x86_MOV32_REG_IMM(blk, HOST_REG_EBX, 1);
    host_x86_JMP(blk, codegen_gpf_rout);
    end<void()>()();
    EXPECT_EQ(cpu_state.abrt, 13);
    EXPECT_EQ(abrt_error, 0u);
    cpu_state.abrt = 0;
}

TEST_F(BackendTest, RoundingControlWords)
{
    // Every exception stays masked, whatever the host's word was.
    EXPECT_EQ(cpu_state.host_mxcsr & 0x1F80u, 0x1F80u);
    EXPECT_EQ(cpu_state.trunc_mxcsr, cpu_state.host_mxcsr | 0x6000u);
    cpu_state.host_mxcsr = 0x1F80;
    codegen_set_rounding_mode(2);
    EXPECT_EQ(cpu_state.round_mxcsr, 0x5F80u);
    codegen_set_rounding_mode(0);
    EXPECT_EQ(cpu_state.round_mxcsr, 0x1F80u);
}

TEST_F(BackendTest, ControlWordsHoldBeforeTheGuestLoadsOne)
{
    // Start-up: round_mxcsr follows the x87 control word without any FLDCW.
    codegen_close();
    cpu_state.round_mxcsr = 0xFFFFFFFF;
    cpu_state.x87_cw = 0x077F; // round down
    codegen_init();
    const uint32_t host = cpu_state.host_mxcsr;
    EXPECT_EQ(cpu_state.round_mxcsr, (host & ~0x6000u) | 0x2000u);

    // A loaded state brings another host's words (here: exceptions unmasked, reserved bits
    // set); the reset after the load puts this host's words back.
    cpu_state.host_mxcsr = 0;
    cpu_state.trunc_mxcsr = 0xFFFF0000u;
    cpu_state.round_mxcsr = 0xFFFFFFFFu;
    cpu_state.x87_cw = 0x0F7F; // toward zero
    codegen_reset();
    EXPECT_EQ(cpu_state.host_mxcsr, host);
    EXPECT_EQ(cpu_state.trunc_mxcsr, host | 0x6000u);
    EXPECT_EQ(cpu_state.round_mxcsr, host | 0x6000u);

    // Compiled code can load each of them and restore the host's.
    blk = &codeblock[1];
    blk->flags = 0;
    blk->head_mem_block = codegen_allocator_allocate(nullptr, 1);
    code = codeblock_allocator_get_ptr(blk->head_mem_block);
    const unsigned saved = _mm_getcsr();
    begin();
    host_x86_LDMXCSR(blk, &cpu_state.round_mxcsr);
    host_x86_LDMXCSR(blk, &cpu_state.trunc_mxcsr);
    host_x86_LDMXCSR(blk, &cpu_state.host_mxcsr);
    end<void()>()();
    EXPECT_EQ(_mm_getcsr() & ~0x3Fu, host);
    _mm_setcsr(saved);
}

#if defined(__SANITIZE_ADDRESS__)
#define TAVO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVO_ASAN 1
#endif
#endif

#ifndef TAVO_ASAN
// In a death-test child: an address-space limit below what the arena needs makes the mapping
// fail; exits 0 when the recompiler stays off without stopping the machine.
[[noreturn]] void init_without_code_memory()
{
    codegen_close();
    long vm_kb = 0;
    FILE *f = std::fopen("/proc/self/status", "r");
    char line[256];
    while (f && std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmSize: %ld", &vm_kb) == 1)
            break;
    if (f)
        std::fclose(f);
    const rlim_t limit = rlim_t(vm_kb + 32 * 1024) * 1024;
    rlimit rl;
    rl.rlim_cur = rl.rlim_max = limit;
    if (vm_kb <= 0 || setrlimit(RLIMIT_AS, &rl) != 0)
        std::_Exit(2);
    codegen_init();
    // No block runner is installed either: the CPU loop interprets every block.
    const bool ok = !codegen_available && !mem_block_alloc && !codegen_mem_load_byte &&
                    !codegen_exit_rout && !cpu_recompiler_run;
    codegen_reset();
    codegen_close();
    std::_Exit(ok && !tavo_fatal_stopped ? 0 : 1);
}
#endif

TEST_F(BackendTest, RefusedCodeMemoryLeavesTheInterpreter)
{
#ifdef TAVO_ASAN
    GTEST_SKIP() << "an address-space limit cannot be set under the address sanitizer";
#else
    EXPECT_EXIT(init_without_code_memory(), ::testing::ExitedWithCode(0), "");
#endif
}

} // namespace
