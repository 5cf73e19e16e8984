// String instructions and their repeat forms: stepping, the fixed ES destination, flags of
// CMPS/SCAS, REP with a zero count, the restart after the cycle budget, and a fault in the
// middle of a string resuming at the faulting element, and the host copies, fills and scans of
// repeated MOVS, STOS, LODS and SCAS matching the element path.
#include "x86_ops_fixture.h"
#include "core/pic.h"
#include "core/timer.h"

using namespace x86_ops_test;

namespace {

// A 16 KB window at linear 60000h that is plain RAM behind the slow paths (no cached lookup),
// so that every string element there goes through the element loop.
constexpr uint32_t SLOW_BASE = 0x60000;
constexpr uint16_t SLOW_SEG = 0x6000;
inline uint8_t *slow_ram;
inline uint8_t slow_rb(uint32_t a, void *) { return slow_ram[a]; }
inline uint16_t slow_rw(uint32_t a, void *) { return (uint16_t)(slow_ram[a] | slow_ram[a + 1] << 8); }
inline uint32_t slow_rl(uint32_t a, void *) { return slow_rw(a, nullptr) | (uint32_t)slow_rw(a + 2, nullptr) << 16; }
inline void slow_wb(uint32_t a, uint8_t v, void *) { slow_ram[a] = v; }
inline void slow_ww(uint32_t a, uint16_t v, void *) { slow_wb(a, (uint8_t)v, nullptr), slow_wb(a + 1, v >> 8, nullptr); }
inline void slow_wl(uint32_t a, uint32_t v, void *) { slow_ww(a, (uint16_t)v, nullptr), slow_ww(a + 2, v >> 16, nullptr); }

class StringTest : public OpsTest {
protected:
    // Steps until the instruction at IP 0 is done (its restarts included).
    int run_to(uint32_t end_ip, int limit = 100000)
    {
        int n = 0;
        do {
            step();
            n++;
        } while (cpu_state.pc != end_ip && n < limit);
        return n;
    }
};

TEST_F(StringTest, SingleElementStepping)
{
    use_386();
    struct case_t {
        const char *what;
        std::vector<uint8_t> bytes;
        bool df;
        uint32_t esi, edi, want_esi, want_edi;
    } cases[] = {
        {"MOVSB wraps SI and DI", {0xA4}, false, 0xFFFF, 0xFFFF, 0x0000, 0x0000},
        {"MOVSB 67h steps ESI and EDI", {0x67, 0xA4}, false, 0xFFFF, 0xFFFF, 0x10000, 0x10000},
        {"STOSW with DF", {0xAB}, true, 0, 0x100, 0, 0xFE},
        {"STOSD with DF", {0x66, 0xAB}, true, 0, 0x100, 0, 0xFC},
        {"LODSW", {0xAD}, false, 0x10, 0, 0x12, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset_regs();
        ESI = c.esi;
        EDI = c.edi;
        if (c.df)
            cpu_state.flags |= D_FLAG;
        code(c.bytes);
        step();
        EXPECT_EQ(ESI, c.want_esi);
        EXPECT_EQ(EDI, c.want_edi);
    }
}

TEST_F(StringTest, OverrideChangesSourceOnly)
{
    loadseg(0x3000, &cpu_state.seg_es);
    write8(code_base() + 0x40, 0x5A);
    SI = 0x40;
    DI = 0x20;
    code({0x2E, 0xA4}); // CS: MOVSB reads CS:SI, writes ES:DI
    step();
    EXPECT_EQ(read8(0x30000 + 0x20), 0x5A);
}

TEST_F(StringTest, CompareFlags)
{
    write8(data_base() + 0x10, 0x01);
    write8(data_base() + 0x20, 0x02);
    SI = 0x10;
    DI = 0x20;
    code({0xA6}); // CMPSB
    x86_exec386_instruction();
    EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_SUB8);
    EXPECT_EQ(cpu_state.flags_op1, 1u);
    EXPECT_EQ(cpu_state.flags_op2, 2u);
    EXPECT_EQ(cpu_state.flags_res, 0xFFu);

    reset_regs();
    write8(data_base() + 0x20, 0x01);
    AL = 2;
    DI = 0x20;
    code({0xAE}); // SCASB
    x86_exec386_instruction();
    EXPECT_EQ(cpu_state.flags_res, 1u);
}

TEST_F(StringTest, UnusableEsMessagesAndVectors)
{
    for (std::vector<uint8_t> bytes : {std::vector<uint8_t>{0xA4}, {0xA6}, {0xAA}, {0xAE}, {0xF3, 0xA4}}) {
        reset_regs();
        CX = 3;
        cpu_state.seg_es.base = 0xFFFFFFFF;
        code(bytes);
        step();
        EXPECT_TRUE(took_interrupt(13));
        EXPECT_EQ(CX, 3);
    }
}

TEST_F(StringTest, RepWithZeroCountDoesNothing)
{
    for (std::vector<uint8_t> bytes : {std::vector<uint8_t>{0xF3, 0xA4}, {0xF3, 0xAA}, {0xF3, 0xA6}, {0xF2, 0xAE},
                                       {0xF3, 0xAD}}) {
        reset_regs();
        CX = 0;
        SI = 0x10;
        DI = 0x20;
        cpu_state.seg_es.base = 0xFFFFFFFF; // no null test either
        cpu_state.flags_op = FLAGS_STORED;
        code(bytes);
        step();
        EXPECT_EQ(cpu_state.pc, 2u);
        EXPECT_EQ(SI, 0x10);
        EXPECT_EQ(DI, 0x20);
        EXPECT_FALSE(took_interrupt(13));
        EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_STORED);
    }
}

TEST_F(StringTest, RepMovsRestartsUntilDone)
{
    for (int i = 0; i < 100; i++)
        write8(data_base() + 0x100 + i, (uint8_t)(i + 1));
    CX = 100;
    SI = 0x100;
    DI = 0x400;
    code({0xF3, 0xA4});
    step(); // a 286-class CPU moves 26 bytes (104 cycles) per execution
    EXPECT_EQ(CX, 74);
    EXPECT_EQ(cpu_state.pc, 0u);
    const int n = 1 + run_to(2);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(CX, 0);
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(read8(data_base() + 0x400 + i), (uint8_t)(i + 1)) << i;
}

TEST_F(StringTest, RepeatCompareEndsOnCondition)
{
    const char a[] = "ABCDEFGHIJ", b[] = "ABXDEFGHIJ";
    memcpy(&ram[data_base() + 0x100], a, 10);
    memcpy(&ram[data_base() + 0x200], b, 10);
    CX = 10;
    SI = 0x100;
    DI = 0x200;
    code({0xF3, 0xA6}); // REPE CMPSB
    run_to(2);
    EXPECT_EQ(CX, 7);
    EXPECT_EQ(SI, 0x103);
    EXPECT_FALSE(cpu_state.flags & Z_FLAG);

    reset_regs();
    CX = 10;
    DI = 0x100;
    AL = 'E';
    code({0xF2, 0xAE}); // REPNE SCASB
    run_to(2);
    EXPECT_EQ(CX, 5);
    EXPECT_EQ(DI, 0x105);
    EXPECT_TRUE(cpu_state.flags & Z_FLAG);
}

TEST_F(StringTest, RepStosWordAtSegmentEndRaisesLimitCheck)
{
    CX = 4;
    DI = 0xFFFF;
    code({0xF3, 0xAB});
    step();
    EXPECT_TRUE(took_interrupt(13));
    EXPECT_EQ(CX, 4);
    EXPECT_EQ(DI, 0xFFFF);
}

// A fault on the k-th element leaves the elements before it done and the registers as
// after them; the restarted instruction resumes at the faulting element.
TEST_F(StringTest, FaultInTheMiddleResumesAtTheElement)
{
    arm_fault_window();
    // ES:DI runs into the fault window after 5 elements: ES base 3FFF0h, DI from 6.
    loadseg(0x3FFF, &cpu_state.seg_es);
    for (int i = 0; i < 20; i++)
        write8(data_base() + 0x100 + i, (uint8_t)(0x40 + i));
    CX = 20;
    SI = 0x100;
    DI = 0x000B;
    code({0xF3, 0xA4});
    step();
    EXPECT_TRUE(took_interrupt(FAULT_VECTOR));
    EXPECT_EQ(CX, 15);
    EXPECT_EQ(SI, 0x105);
    EXPECT_EQ(DI, 0x0010);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(read8(0x3FFFB + i), 0x40 + i);
    // The handler returns to the instruction's first prefix byte: here, resume once the
    // window no longer faults.
    mem_mapping_remove(&fault_mapping);
    for (uint32_t p = FAULT_BASE >> 12; p < (FAULT_BASE + FAULT_SIZE) >> 12; p++)
        readlookup2[p] = writelookup2[p] = (uintptr_t)ram.get();
    loadcs(CODE_SEG);
    cpu_state.pc = 0;
    run_to(2);
    EXPECT_EQ(CX, 0);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(read8(0x3FFFB + i), 0x40 + i) << i;
}

TEST_F(StringTest, RepeatPrefixBeforeOtherInstructions)
{
    AX = 1;
    code({0xF3, 0x40}); // F3 INC AX
    step();
    EXPECT_EQ(AX, 2);
    EXPECT_EQ(cpu_state.pc, 2u);

    reset_regs();
    CX = 2;
    write8(data_base() + 0x10, 0x11);
    write8(data_base() + 0x20, 0x22);
    SI = 0x10;
    DI = 0x20;
    code({0xF3, 0xF2, 0xA6}); // the last prefix chooses: REPNE CMPSB
    run_to(3);
    EXPECT_EQ(CX, 0);
}

TEST_F(StringTest, InsAndOutsInRealModeNeedNoBitmap)
{
    DX = 0x80; // nothing there: reads as FFh
    DI = 0x30;
    code({0x6C}); // INSB
    step();
    EXPECT_EQ(read8(data_base() + 0x30), 0xFF);
    EXPECT_EQ(DI, 0x31);
}

// Repeated MOVS, STOS, LODS and SCAS in cached RAM (host copies, fills and scans within a
// page) against the same run in RAM behind the slow paths: registers, flags, memory, cycles and
// the pieces the cycle budget cuts the run into the same, with either budget, across page ends,
// with overlapping operands (pattern fills, overlaps that are no block move), backwards,
// misaligned (with the extra cycles of a misaligned access, and under the Cyrix rule), with
// 16-bit index wraps and 32-bit addresses, and SCAS ending on its condition.
TEST_F(StringTest, RepStringsInRamMatchTheElementPath)
{
    use_486();
    const int misaligned_before = timing_misaligned, dynarec_before = cpu_use_dynarec;
    timing_misaligned = 3;
    mem_mapping_t slow{};
    slow_ram = ram.get();
    mem_mapping_add(&slow, SLOW_BASE, 0x4000, slow_rb, slow_rw, slow_rl, slow_wb, slow_ww, slow_wl, nullptr,
                    MEM_MAPPING_INTERNAL, nullptr);
    struct case_t {
        const char *what;
        std::vector<uint8_t> bytes;
        bool df;
        uint32_t ecx, esi, edi;
        uint32_t es_limit = 0xFFFF; // below 64 KB: one execution only, up to the limit fault
        bool cyrix = false;         // misaligned extra cycles by each element's place in 8 bytes
        uint32_t eax = 0x8899AABB;
        uint32_t fill_at = 0, fill_len = 0; // bytes set to AL
        uint32_t mark_at = 0;               // EAX stored here when not 0
        bool stops = false;                 // the SCAS condition ends the run with a count left
    } cases[] = {
        {"MOVSB overlapping forward across a page end", {0xF3, 0xA4}, false, 300, 0x0F00, 0x0F01},
        {"MOVSW backwards across a page end", {0xF3, 0xA5}, true, 200, 0x1100, 0x2080},
        {"MOVSD across page ends, 600 elements", {0xF3, 0x66, 0xA5}, false, 600, 0x0010, 0x0804},
        {"MOVSD misaligned", {0xF3, 0x66, 0xA5}, false, 50, 0x0102, 0x0301},
        {"MOVSW with SI and DI wrapping at 64 KB", {0xF3, 0xA5}, false, 8, 0xFFFA, 0xFFF8},
        {"MOVSB 32-bit addresses", {0x67, 0xF3, 0xA4}, false, 5000, 0x0100, 0x1801},
        {"STOSD across a page end", {0xF3, 0x66, 0xAB}, false, 1100, 0, 0x0FF0},
        {"STOSW backwards wrapping DI", {0xF3, 0xAB}, true, 6, 0, 0x0004},
        {"STOSB", {0xF3, 0xAA}, false, 3000, 0, 0x0123},
        {"MOVSB into the ES limit", {0xF3, 0xA4}, false, 100, 0x0100, 0x0F00, 0x0F0F},
        {"STOSD backwards across a page end", {0xF3, 0x66, 0xAB}, true, 100, 0, 0x1010},
        {"STOSW into the ES limit", {0xF3, 0xAB}, false, 100, 0, 0x0E00, 0x0E0F},
        {"MOVSD one element above its source (a pattern) across a page end", {0xF3, 0x66, 0xA5}, false, 700,
         0x0F00, 0x0F04},
        {"MOVSB twelve bytes above its source", {0xF3, 0xA4}, false, 2000, 0x0100, 0x010C},
        {"MOVSD two bytes above its source", {0xF3, 0x66, 0xA5}, false, 300, 0x0100, 0x0102},
        {"MOVSW backwards, one element below its source", {0xF3, 0xA5}, true, 200, 0x1100, 0x10FE},
        {"MOVSB backwards, overlapping above its source", {0xF3, 0xA4}, true, 0x300, 0x1080, 0x10C0},
        {"MOVSW backwards, misaligned source across a page end", {0xF3, 0xA5}, true, 300, 0x1101, 0x2100},
        {"MOVSD, 32-bit addresses, misaligned destination across a page end", {0x67, 0x66, 0xF3, 0xA5}, false, 900,
         0x0100, 0x0FFE},
        {"STOSD backwards, misaligned across a page end", {0xF3, 0x66, 0xAB}, true, 200, 0, 0x1011},
        {"STOSW misaligned across page ends", {0xF3, 0xAB}, false, 3000, 0, 0x0333},
        {"MOVSD misaligned under the Cyrix rule", {0xF3, 0x66, 0xA5}, false, 50, 0x0102, 0x0301, 0xFFFF, true},
        {"STOSD misaligned under the Cyrix rule", {0xF3, 0x66, 0xAB}, false, 50, 0, 0x0FE5, 0xFFFF, true},
        {"LODSD misaligned across a page end", {0xF3, 0x66, 0xAD}, false, 700, 0x0F03, 0},
        {"LODSB backwards across a page end", {0xF3, 0xAC}, true, 300, 0x1080, 0},
        {"REPNE SCASB to a byte in the next page", {0xF2, 0xAE}, false, 0x400, 0, 0x0F00, 0xFFFF, false, 0x000000BB,
         0x0F00, 0x200, 0x1050, true},
        {"REPNE SCASB backwards to a byte in the page below", {0xF2, 0xAE}, true, 0x400, 0, 0x1100, 0xFFFF, false,
         0x000000BB, 0x0F00, 0x200, 0x0F10, true},
        {"REPNE SCASD misaligned, to a dword in the next page", {0xF2, 0x66, 0xAF}, false, 0x100, 0, 0x0F01, 0xFFFF,
         false, 0x8899AABB, 0x0F00, 0x300, 0x1101, true},
        {"REPE SCASW backwards until a difference in the page below", {0xF3, 0xAF}, true, 0x400, 0, 0x13FE, 0xFFFF,
         false, 0x5A5A5A5A, 0x0F00, 0x500, 0, true},
        {"REPE SCASB over equal bytes to the count's end", {0xF3, 0xAE}, false, 0x300, 0, 0x0F00, 0xFFFF, false,
         0x5A5A5A5A, 0x0F00, 0x300},
        {"REPNE SCASW finding nothing", {0xF2, 0xAF}, false, 0x600, 0, 0x0200, 0xFFFF, false, 0x12345678},
        {"REPE SCASD misaligned under the Cyrix rule", {0xF3, 0x66, 0xAF}, false, 0x100, 0, 0x0F02, 0xFFFF, true,
         0x5A5A5A5A, 0x0F00, 0x500},
    };
    for (int dynarec : {0, 1}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (dynarec ? ", budget 1,000" : ", budget 100"));
            cpu_use_dynarec = dynarec;
            cpu_cyrix_alignment = c.cyrix;
            struct result_t {
                uint32_t eax, ecx, esi, edi, pc;
                uint16_t flags;
                int cycles, steps;
                std::vector<uint8_t> mem;
            } r[2];
            for (int k = 0; k < 2; k++) {
                // Run 0 in cached RAM at 70000h, run 1 in the slow window; the same image in each.
                const uint16_t seg = k ? SLOW_SEG : 0x7000;
                const uint32_t base = (uint32_t)seg << 4;
                for (uint32_t i = 0; i < 0x4000; i++)
                    ram[base + i] = (uint8_t)(i * 7 + (i >> 8));
                for (uint32_t i = 0x4000; i < 0x10000; i++)
                    ram[base + i] = 0;
                std::memset(&ram[base + c.fill_at], (uint8_t)c.eax, c.fill_len);
                if (c.mark_at)
                    std::memcpy(&ram[base + c.mark_at], &c.eax, 4);
                reset_regs();
                loadseg(seg, &cpu_state.seg_ds);
                loadseg(seg, &cpu_state.seg_es);
                if (k)
                    for (uint32_t p = SLOW_BASE >> 12; p < (SLOW_BASE + 0x4000) >> 12; p++)
                        readlookup2[p] = writelookup2[p] = LOOKUP_INV;
                ECX = c.ecx;
                ESI = c.esi;
                EDI = c.edi;
                EAX = c.eax;
                if (c.df)
                    cpu_state.flags |= D_FLAG;
                code(c.bytes);
                cpu_state.seg_es.limit_high = c.es_limit; // real-mode loads keep the limit
                const int start = cpu_state.cycles;
                if (c.es_limit != 0xFFFF) {
                    step();
                    r[k].steps = took_interrupt(13);
                } else {
                    r[k].steps = run_to((uint32_t)c.bytes.size());
                }
                flags_rebuild();
                r[k].eax = EAX, r[k].ecx = ECX, r[k].esi = ESI, r[k].edi = EDI, r[k].pc = cpu_state.pc;
                r[k].flags = cpu_state.flags;
                r[k].cycles = start - cpu_state.cycles;
                r[k].mem.assign(&ram[base], &ram[base] + 0x10000);
            }
            if (c.es_limit != 0xFFFF)
                EXPECT_EQ(r[0].steps, 1) << "the limit fault";
            else
                EXPECT_EQ(r[0].ecx != 0, c.stops);
            EXPECT_EQ(r[0].eax, r[1].eax);
            EXPECT_EQ(r[0].flags, r[1].flags);
            EXPECT_EQ(r[0].ecx, r[1].ecx);
            EXPECT_EQ(r[0].esi, r[1].esi);
            EXPECT_EQ(r[0].edi, r[1].edi);
            EXPECT_EQ(r[0].pc, r[1].pc);
            EXPECT_EQ(r[0].cycles, r[1].cycles);
            EXPECT_EQ(r[0].steps, r[1].steps);
            EXPECT_TRUE(r[0].mem == r[1].mem);
        }
    }
    timing_misaligned = misaligned_before;
    cpu_use_dynarec = dynarec_before;
    cpu_cyrix_alignment = 0;
    mem_mapping_remove(&slow);
}

} // namespace

// A repeat whose stores overwrite its own bytes with NOPs (ES = CS). Cut by the cycle budget,
// it goes on with the decode it started with, so that the result is the same on every CPU level,
// with either budget (100 cycles, 1,000 with the recompiler in use) and one instruction at a
// time or in slices of any length. Only leaving the instruction makes it fetched afresh: with
// TF set the first element's trap returns to a NOP over the F3h, and the plain STOSB behind it
// stores once more.
TEST_F(StringTest, RepeatOverwritingItselfDoesNotDependOnTheSlice)
{
    struct rep_case {
        const char *what;
        std::vector<uint8_t> bytes; // at CS:0, HLTs behind
        uint16_t ax, cx, si, di, flags;
        uint16_t want_cx, want_si, want_di;
        bool at_hlt; // ends at the HLT at 400h (the TF case traps at the HLT behind it)
    };
    const rep_case cases[] = {
        {"REP STOSB", {0xF3, 0xAA}, 0x90, 0x400, 0, 0, 0x0002, 0, 0, 0x400, true},
        {"STD; REP STOSW", {0xF3, 0xAB}, 0x9090, 0x200, 0, 0x3FE, 0x0402, 0, 0, 0xFFFE, true},
        {"CS: REP MOVSB from NOPs at 800h", {0x2E, 0xF3, 0xA4}, 0, 0x400, 0x800, 0, 0x0002, 0, 0xC00, 0x400, true},
        {"REP STOSB with TF", {0xF3, 0xAA}, 0x90, 0x400, 0, 0, 0x0102, 0x3FF, 0, 2, false},
    };
    enum { STEPS, SLICE_300, SLICE_5000 };
    for (int level : {286, 386, 486})
        for (int use_dynarec : {0, 1})
            for (int mode : {STEPS, SLICE_300, SLICE_5000})
                for (const rep_case &c : cases) {
                    SCOPED_TRACE(testing::Message() << c.what << ", " << level << ", budget "
                                                    << (use_dynarec && level > 286 ? 1000 : 100) << ", mode " << mode);
                    reset_regs();
                    if (level == 386)
                        use_386();
                    else if (level == 486)
                        use_486();
                    cpu_use_dynarec = use_dynarec;
                    memset(&ram[code_base()], 0xF4, 0x1000);
                    memset(&ram[code_base() + 0x800], 0x90, 0x400);
                    code(c.bytes);
                    for (uint32_t v : {1u, 2u})
                        write8(0x30000 + v * 16, 0xCF); // IRET
                    loadseg(CODE_SEG, &cpu_state.seg_es);
                    AX = c.ax;
                    CX = c.cx;
                    SI = c.si;
                    DI = c.di;
                    cpu_state.flags = c.flags;
                    cpu_state.cycles = 0;
                    for (int i = 0; i < 20000 && !(CS == CODE_SEG && read8(code_base() + cpu_state.pc) == 0xF4); i++) {
                        if (mode == STEPS) {
                            step();
                        } else {
                            const int slice = mode == SLICE_300 ? 300 : 5000;
                            timer_target = (uint32_t)tsc + slice; // a period of one slice
                            exec386(slice);
                        }
                    }
                    cpu_use_dynarec = 0;
                    EXPECT_EQ(CX, c.want_cx);
                    EXPECT_EQ(SI, c.want_si);
                    EXPECT_EQ(DI, c.want_di);
                    if (c.at_hlt) {
                        EXPECT_EQ(cpu_state.pc, 0x400u);
                        for (uint32_t a = 0; a < 0x400; a++)
                            ASSERT_EQ(read8(code_base() + a), 0x90) << a;
                    }
                }
}

// An interrupt taken between two pieces leaves the instruction: after its IRET the REP is
// fetched again, finds NOPs over itself and stores nothing more.
TEST_F(StringTest, InterruptBetweenPiecesMakesTheRepeatFetchedAfresh)
{
    use_386();
    memset(&ram[code_base()], 0xF4, 0x1000);
    code({0xF3, 0xAA});
    write8(0x30000 + 2 * 16, 0xCF); // the NMI handler: IRET
    loadseg(CODE_SEG, &cpu_state.seg_es);
    AX = 0x90;
    CX = 0x400;
    step(); // the first piece, over the instruction's bytes
    ASSERT_GT(CX, 0);
    ASSERT_EQ(cpu_state.pc, 0u);
    nmi = nmi_enable = nmi_mask = 1;
    nmi_auto_clear = 1;
    step(); // the second piece, then the NMI
    ASSERT_TRUE(took_interrupt(2));
    const uint16_t cx = CX, di = DI;
    for (int i = 0; i < 2000 && read8(code_base() + cpu_state.pc) != 0xF4; i++)
        step();
    EXPECT_EQ(CX, cx);
    EXPECT_EQ(DI, di);
    EXPECT_EQ(cpu_state.pc, (uint32_t)di); // the NOPs up to the first byte not stored
}
