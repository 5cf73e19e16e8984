#pragma once
// A 386 in real mode on 2 MB of flat RAM (with the page records and write handlers that
// detect writes into translated code), the recompiler initialised, and helpers that run code
// interpreted or through the block loop and compare the resulting machine states.
#include <cstring>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "codegen/codegen_block.h"
#include "codegen/codegen_timing_common.h"
#include "core/log.h"
#include "core/mem.h"
#include "cpu/386.h"
#include "cpu/386_common.h"
#include "cpu/386_dynarec.h"
#include "cpu/cpu.h"
#include "cpu/x86.h"
#include "cpu/x86_ops.h"
#include "cpu/x86seg.h"
#include "support/fixture.h"

namespace recompiler_test {

constexpr uint32_t RAM_BYTES = 0x200000;

// What a run leaves behind that the guest can see (cycles excepted: the recompiler charges
// them from its cycle models).
struct machine_state_t {
    uint32_t regs[8];
    uint32_t pc;
    uint16_t flags, eflags;
    uint16_t sel[6];
    uint32_t base[6];
    uint8_t abrt;
    uint32_t oldpc; // meaningful with a pending fault
    // x87 and MMX state: registers as bits, tags, integer images, TOP, status and control.
    uint64_t st[8], mm[8];
    uint8_t tag[8];
    int32_t top;
    uint16_t x87_sw, x87_cw;
    uint8_t ismmx;

    static machine_state_t capture()
    {
        flags_rebuild();
        machine_state_t s;
        std::memset(&s, 0, sizeof(s)); // padding too: states are compared with memcmp
        for (int i = 0; i < 8; i++)
            s.regs[i] = cpu_state.regs[i].l;
        // With a fault pending the instruction restarts from oldpc, wherever pc was left.
        s.pc = cpu_state.abrt ? 0 : cpu_state.pc;
        s.flags = cpu_state.flags;
        s.eflags = cpu_state.eflags;
        const x86seg_t *segs[6] = {&cpu_state.seg_cs, &cpu_state.seg_ds, &cpu_state.seg_es,
                                   &cpu_state.seg_ss, &cpu_state.seg_fs, &cpu_state.seg_gs};
        for (int i = 0; i < 6; i++) {
            s.sel[i] = segs[i]->seg;
            s.base[i] = segs[i]->base;
        }
        s.abrt = cpu_state.abrt;
        s.oldpc = s.abrt ? cpu_state.oldpc : 0;
        for (int i = 0; i < 8; i++) {
            std::memcpy(&s.st[i], &cpu_state.ST[i], 8);
            s.mm[i] = cpu_state.MM[i].q;
            s.tag[i] = cpu_state.tag[i];
        }
        s.top = cpu_state.TOP;
        s.x87_sw = cpu_state.x87_sw;
        s.x87_cw = cpu_state.x87_cw;
        s.ismmx = cpu_state.ismmx;
        return s;
    }
    bool operator==(const machine_state_t &o) const { return std::memcmp(this, &o, sizeof(*this)) == 0; }

    std::string describe() const
    {
        static const char *names[8] = {"EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI"};
        static const char *segn[6] = {"CS", "DS", "ES", "SS", "FS", "GS"};
        std::string out;
        char buf[64];
        for (int i = 0; i < 8; i++) {
            snprintf(buf, sizeof(buf), "%s=%08X ", names[i], regs[i]);
            out += buf;
        }
        snprintf(buf, sizeof(buf), "EIP=%08X FLAGS=%04X EFLAGS=%04X ", pc, flags, eflags);
        out += buf;
        for (int i = 0; i < 6; i++) {
            snprintf(buf, sizeof(buf), "%s=%04X/%08X ", segn[i], sel[i], base[i]);
            out += buf;
        }
        snprintf(buf, sizeof(buf), "abrt=%02X oldpc=%08X", abrt, oldpc);
        out += buf;
        snprintf(buf, sizeof(buf), "\n  TOP=%d SW=%04X CW=%04X ismmx=%d tags=", top, x87_sw, x87_cw, ismmx);
        out += buf;
        for (int i = 0; i < 8; i++) {
            snprintf(buf, sizeof(buf), "%02X ", tag[i]);
            out += buf;
        }
        for (int i = 0; i < 8; i++) {
            snprintf(buf, sizeof(buf), "\n  ST%d=%016llX MM%d=%016llX", i, (unsigned long long)st[i], i,
                     (unsigned long long)mm[i]);
            out += buf;
        }
        return out;
    }
};
static_assert(std::is_trivially_copyable_v<machine_state_t>);

class RecompilerTest : public tavo_test::MachineTest {
protected:
    tavo_test::MachineOptions options() const override
    {
        tavo_test::MachineOptions o;
        o.ram_kb = RAM_BYTES / 1024;
        return o;
    }

    void SetUp() override
    {
        MachineTest::SetUp();
        mem_set_mem_state(0xA0000, 0x60000, 0x11); // RAM everywhere below 2 MB
        rammask = RAM_BYTES - 1;
        std::memset(ram, 0, RAM_BYTES);
        makeznptable();
        makemod1table();
        is8086 = 1;
        is386 = 1;
        is486 = 0;
        hasfpu = 0;
        cpu_iscyrix = 0;
        x86_setopcodes(ops_386, ops_386_0f, dynarec_ops_386, dynarec_ops_386_0f);
        x86_opcodes_REPE = ops_REPE;
        x86_opcodes_REPNE = ops_REPNE;
        x86_dynarec_opcodes_REPE = dynarec_ops_REPE;
        x86_dynarec_opcodes_REPNE = dynarec_ops_REPNE;
        x86_opcodes_3DNOW = ops_3DNOW;
        x86_dynarec_opcodes_3DNOW = dynarec_ops_3DNOW;
        cpu_set_x87_maps(); // the no-coprocessor maps (hasfpu = 0)
        timing_rr = 2;
        timing_rm = timing_mr = timing_mm = 6;
        timing_rml = timing_mml = 6;
        timing_bt = 3;
        timing_bnt = 1;
        timing_int = 0;
        timing_int_rm = 26;
        cpu_prefetch_cycles = 0;
        cpu_prefetch_width = 4;
        codegen_timing_set(&codegen_timing_486);
        cpu_state.smi_pending = 0;
        nmi = 0;
        cpu_end_block_after_ins = 0;
        x86seg_reset();
        real_mode();
        codegen_init();
        ASSERT_NE(mem_block_alloc, nullptr);
    }
    void TearDown() override { codegen_close(); }

    // Real mode, 16-bit code, every register 0, the given code segment.
    static void real_mode(uint16_t cs = 0x1000)
    {
        cpu_state.CR0 = 0;
        cpu_state.eflags = 0;
        cpu_cur_status = 0;
        use32 = 0;
        stack32 = 0;
        for (auto &r : cpu_state.regs)
            r.l = 0;
        loadcs(cs);
        for (x86seg_t *s : {&cpu_state.seg_ds, &cpu_state.seg_es, &cpu_state.seg_ss, &cpu_state.seg_fs,
                            &cpu_state.seg_gs})
            loadseg(0x2000, s);
        cpu_state.pc = 0;
        cpu_state.flags = 2;
        cpu_state.flags_op = FLAGS_STORED;
        cpu_state.abrt = 0;
        cpu_state.ssegs = 0;
        cpu_state.TOP = 0;
        idt.base = 0;
        idt.limit = 0x3FF;
        pccache = 0xFFFFFFFF;
        trap = 0;
    }

    // Every interrupt vector at a HLT (0000:0500), so that a delivered exception ends the code.
    static void halting_vectors()
    {
        for (uint32_t v = 0; v < 256; v++) {
            const uint32_t entry = 0x0500;
            std::memcpy(ram + v * 4, &entry, 4);
        }
        ram[0x500] = 0xF4;
    }

    static void poke(uint32_t addr, const std::vector<uint8_t> &bytes)
    {
        std::memcpy(ram + addr, bytes.data(), bytes.size());
    }

    // Runs blocks until the code reaches a HLT, faults or `blocks` blocks have run.
    template <typename Run> static void run_to_hlt(Run run, int blocks = 64)
    {
        for (int i = 0; i < blocks && !tavo_fatal_stopped; i++) {
            cpu_state.cycles = 1000000;
            run();
            if (cpu_state.abrt || ram[(cpu_state.seg_cs.base + cpu_state.pc) & (RAM_BYTES - 1)] == 0xF4)
                return;
        }
    }
    static void run_interpreted(int blocks = 64) { run_to_hlt(x86_interpreted_run, blocks); }
    // The block runs of linked blocks are added to the totals at the end.
    static void run_recompiled(int blocks = 64)
    {
        run_to_hlt(exec_recompiler, blocks);
        codegen_stats_fold();
    }
};

} // namespace recompiler_test
