// The generated handler tables: the two builds of every filled slot give the same
// registers, flags, memory and fault from the same state, and the slots the maps must
// (not) hold.
#include <random>

#include "cpu386_fixture.h"
#include "cpu/x86_ops_prefix.h"
#include "cpu/x86_tables.h"

using namespace cpu386_test;

namespace {

// The machine of this test has 1 MB of RAM (every address wraps into it), so the whole
// memory is restored before each run and compared after it.
constexpr uint32_t WINDOW = 0x100000;

struct snapshot_t {
    cpu_state_t cpu;
    std::vector<uint8_t> mem;
    uint16_t flags;
    uint8_t abrt;
};

class TablesTest : public Cpu386Test {
protected:
    std::vector<uint8_t> base_image;
    // Processor state outside the registers that a handler may change (LOADALL, LGDT, ...).
    struct globals_t {
        cpu_state_t cpu;
        x86seg_t gdt, ldt, idt, tr;
        uint32_t cr2, cr3, cr4, dr[8];
        int use32, stack32, oldcpl, cpl_override;
        uint16_t cpu_cur_status;
    } pristine{};

    void save_globals(globals_t &g)
    {
        g = {cpu_state, gdt, ldt, idt, tr, cr2, cr3, cr4, {}, use32, stack32, oldcpl, cpl_override, cpu_cur_status};
        memcpy(g.dr, dr, sizeof(dr));
    }
    void restore_globals(const globals_t &g)
    {
        cpu_state = g.cpu;
        gdt = g.gdt;
        ldt = g.ldt;
        idt = g.idt;
        tr = g.tr;
        cr2 = g.cr2;
        cr3 = g.cr3;
        cr4 = g.cr4;
        memcpy(dr, g.dr, sizeof(dr));
        use32 = g.use32;
        stack32 = g.stack32;
        oldcpl = g.oldcpl;
        cpl_override = g.cpl_override;
        cpu_cur_status = g.cpu_cur_status;
    }

    void machine(bool is286)
    {
        cpu_vectors_286_machine(ram.get(), WINDOW);
        if (!is286)
            use_386();
        reset_regs();
        save_globals(pristine);
        if (base_image.empty()) {
            std::mt19937 rng(12345);
            base_image.resize(WINDOW);
            for (auto &b : base_image)
                b = (uint8_t)rng();
        }
    }

    void take(snapshot_t &s)
    {
        s.abrt = cpu_state.abrt;
        flags_rebuild();
        s.flags = cpu_state.flags;
        s.cpu = cpu_state;
        s.mem.resize(WINDOW);
        memcpy(s.mem.data(), &ram[0], WINDOW);
    }

    // Runs one slot in one build from the state described by seed.
    void run(snapshot_t &out, x86_map_t map, int idx, bool dyn, uint32_t seed)
    {
        std::mt19937 rng(seed);
        memcpy(&ram[0], base_image.data(), WINDOW);
        restore_globals(pristine);
        for (uint32_t page = 0; page < WINDOW >> 12; page++) // a handler may have flushed them
            readlookup2[page] = writelookup2[page] = (uintptr_t)ram.get();
        reset_regs();
        for (int r = 0; r < 8; r++)
            cpu_state.regs[r].l = rng();
        // Address registers small enough to stay in the data window most of the time.
        EBX &= 0x7FFF;
        ESI &= 0x3FFF;
        EDI &= 0x3FFF;
        EBP &= 0x3FFF;
        ESP = 0x8000;
        // A repeated string instruction runs CX times within one call.
        if (x86_map_is_rep(map))
            ECX &= 7;
        cpu_state.flags = (uint16_t)((rng() & 0x8D5) | 2);
        cpu_state.flags_op = FLAGS_STORED;
        // Instruction: opcode (0Fh and the second byte for the 0F maps), ModRM, SIB and
        // displacement bytes; upper displacement bytes 0 so addresses stay near.
        uint8_t bytes[16];
        for (auto &b : bytes)
            b = (uint8_t)rng();
        const bool is0f = x86_map_is_0f(map);
        int n = 0;
        uint8_t ins[24];
        if (is0f)
            ins[n++] = 0x0F;
        ins[n++] = (uint8_t)idx;
        const int modrm_at = n;
        ins[n++] = bytes[0];                    // ModRM
        ins[n++] = bytes[1];                    // SIB or displacement
        ins[n++] = bytes[2];
        ins[n++] = bytes[3] & 0x3F;
        ins[n++] = 0;
        ins[n++] = 0;
        for (int i = 0; i < 6; i++)
            ins[n++] = 0x90;
        memcpy(&ram[code_base()], ins, n);

        const x86_op_desc_t &d = x86_ops_description(map).e[idx];
        cpu_state.oldpc = 0;
        cpu_state.op32 = (uint32_t)(idx & 0x300);
        cpu_state.ea_seg = &cpu_state.seg_ds;
        cpu_state.ssegs = 0;
        cpu_state.pc = (uint32_t)modrm_at;
        uint32_t fetchdat = 0;
        memcpy(&fetchdat, &ins[modrm_at], 4);
        fetchdat = is0f ? (fetchdat & 0xFFFF) : (fetchdat & 0xFFFFFF);
        if (dyn && (d.flags & X86_DESC_MODRM)) {
            // What generated code stores: the ModRM fields, and for memory forms the operand
            // offset and segment; pc one before the end of the ModRM bytes.
            const uint8_t m = ins[modrm_at];
            cpu_state.mod = (int8_t)(m >> 6);
            cpu_state.reg = (int8_t)((m >> 3) & 7);
            cpu_state.rm = (int8_t)(m & 7);
            cpu_state.pc = (uint32_t)modrm_at + 1;
            if (cpu_state.mod != 3) {
                if (idx & 0x200)
                    fetch_ea_32_long(fetchdat);
                else
                    fetch_ea_16_long(fetchdat);
            }
            cpu_state.pc -= 1;
        }
        const x86_op_t h = dyn ? d.dyn : d.interp;
        h(fetchdat);
        take(out);
    }
};

void compare(const snapshot_t &a, const snapshot_t &b)
{
    for (int r = 0; r < 8; r++)
        EXPECT_EQ(a.cpu.regs[r].l, b.cpu.regs[r].l) << "register " << r;
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.cpu.pc, b.cpu.pc);
    EXPECT_EQ(a.abrt, b.abrt);
    EXPECT_EQ(a.cpu.seg_cs.seg, b.cpu.seg_cs.seg);
    EXPECT_TRUE(a.mem == b.mem) << "memory differs";
}

TEST_F(TablesTest, BothBuildsAgreeOnEveryFilledSlot)
{
    int compared = 0;
    snapshot_t a, b;
    for (int m = 0; m < MAP_COUNT; m++) {
        const x86_map_t map = (x86_map_t)m;
        machine(map == MAP_286 || map == MAP_286_0F);
        const auto &desc = x86_ops_description(map);
        // On a 286 the size bits stay 0: the upper slots repeat the lowest (MapLayout).
        const int slots = (map == MAP_286 || map == MAP_286_0F) ? 0x100 : 1024;
        for (int idx = 0; idx < slots; idx++) {
            const x86_op_desc_t &d = desc.e[idx];
            // Empty entries of the repeat maps are null in both builds (the one-byte map
            // serves them); every other map fills each slot.
            ASSERT_EQ(d.interp == nullptr, d.dyn == nullptr);
            if (!x86_map_is_rep(map)) {
                ASSERT_NE(d.interp, nullptr);
            }
            if (!d.interp || d.interp == &ILLEGAL)
                continue;
            SCOPED_TRACE(testing::Message() << "map " << m << " slot " << std::hex << idx);
            for (uint32_t seed = 1; seed <= 8; seed++) {
                run(a, map, idx, false, seed * 7919 + idx);
                run(b, map, idx, true, seed * 7919 + idx);
                compare(a, b);
                if (HasFailure())
                    return;
            }
            compared++;
        }
    }
    EXPECT_GT(compared, 1000);
}

TEST_F(TablesTest, MapLayout)
{
    const auto &t286 = x86_ops_description(MAP_286);
    const auto &t386 = x86_ops_description(MAP_386);
    // The 286 holds the 16-bit handler at all four indexes and ILLEGAL at 64h-67h.
    for (int op = 0; op < 0x40; op++)
        for (int s = 1; s < 4; s++)
            EXPECT_EQ(t286.e[op | (s << 8)].interp, t286.e[op].interp) << op;
    for (int op = 0x64; op <= 0x67; op++)
        EXPECT_EQ(t286.e[op].interp, &ILLEGAL);
    // The 386 r/m8 form ignores the operand-size bit, the word form does not.
    EXPECT_EQ(t386.e[0x100].interp, t386.e[0x000].interp);
    EXPECT_NE(t386.e[0x101].interp, t386.e[0x001].interp);
    EXPECT_EQ(t386.e[0x205].interp, t386.e[0x005].interp);
    EXPECT_EQ(t386.e[0x140].interp, t386.e[0x340].interp);
    // The tables the CPU selection installs are the description's.
    for (int i = 0; i < 1024; i++) {
        ASSERT_EQ(ops_386[i], t386.e[i].interp);
        ASSERT_EQ(dynarec_ops_386[i], t386.e[i].dyn);
        ASSERT_EQ(ops_286[i], t286.e[i].interp);
    }
    // F1h: LOCK on the 286; not a prefix on the 386.
    EXPECT_EQ(t286.e[0xF1].interp, opLOCK<BUILD_INTERP>);
    EXPECT_NE(t386.e[0xF1].interp, opLOCK<BUILD_INTERP>);
    // Empty entries of the REP maps are null (the one-byte map serves them).
    EXPECT_EQ(ops_REPE[0x00], nullptr);
    EXPECT_EQ(ops_REPNE[0x01], nullptr);
}

} // namespace
