// The 286 interpreter as a target of the CPU test runner: real mode, flat RAM over the
// 16 MB address space seen through a memory claim and the translation caches, the 286
// handler tables, one instruction per step. The recordings end each test with a HLT,
// which the target steps over itself.
#include "core/mem.h"
#include "cpu/386.h"
#include "cpu/386_common.h"
#include "cpu/cpu_vectors.h"
#include "cpu/x86.h"
#include "cpu/x86_ops.h"
#include "cpu/x86seg.h"

namespace {

uint8_t *vec_ram;
uint32_t vec_ram_mask;
mem_mapping_t vec_mapping;

uint8_t vec_read_b(uint32_t a, void *) { return vec_ram[a & vec_ram_mask]; }
uint16_t vec_read_w(uint32_t a, void *) { return (uint16_t)(vec_read_b(a, nullptr) | (vec_read_b(a + 1, nullptr) << 8)); }
uint32_t vec_read_l(uint32_t a, void *) { return vec_read_w(a, nullptr) | ((uint32_t)vec_read_w(a + 2, nullptr) << 16); }
void vec_write_b(uint32_t a, uint8_t v, void *) { vec_ram[a & vec_ram_mask] = v; }
void vec_write_w(uint32_t a, uint16_t v, void *)
{
    vec_write_b(a, (uint8_t)v, nullptr);
    vec_write_b(a + 1, (uint8_t)(v >> 8), nullptr);
}
void vec_write_l(uint32_t a, uint32_t v, void *)
{
    vec_write_w(a, (uint16_t)v, nullptr);
    vec_write_w(a + 2, (uint16_t)(v >> 16), nullptr);
}

void prepare_286(uint8_t *ram_buf, uint32_t size)
{
    cpu_vectors_286_machine(ram_buf, size);
}

void load_286(const vec_regs_t &r, const uint8_t *, int)
{
    cpu_state.CR0 = 0;
    cpu_state.eflags = 0;
    cpu_cur_status = 0;
    use32 = 0;
    stack32 = 0;
    cpu_vectors_load_regs(r);
    cpu_state.flags = (uint16_t)((r.flags & 0x0FD7) | 2); // bits 12-15 read as 0 in real mode
    cpu_state.flags_op = FLAGS_STORED;
    cpu_state.abrt = 0;
    cpu_state.ssegs = 0;
    idt.base = 0;
    idt.limit = 0x3FF;
    pccache = 0xFFFFFFFF;
    trap = 0;
    prefetch_bytes = prefetch_prefixes = 0;
}

void step_286()
{
    cpu_state.cycles = 1000000;
    x86_exec386_instruction();
    // The trailing HLT of the recording.
    if (!cpu_state.abrt && readmembl(cpu_state.seg_cs.base + cpu_state.pc) == 0xF4)
        cpu_state.pc = (cpu_state.pc + 1) & 0xFFFF;
}

void store_286(vec_regs_t &r)
{
    flags_rebuild();
    cpu_vectors_store_regs(r);
    r.flags = cpu_state.flags;
}

} // namespace

void cpu_vectors_286_machine(uint8_t *ram_buf, uint32_t size)
{
    if (!readlookup2 || !writelookup2)
        mem_init();
    vec_ram = ram_buf;
    vec_ram_mask = size - 1;
    mem_mapping_add(&vec_mapping, 0, size, vec_read_b, vec_read_w, vec_read_l, vec_write_b, vec_write_w, vec_write_l,
                    ram_buf, MEM_MAPPING_INTERNAL, nullptr);
    resetreadlookup();
    for (uint32_t page = 0; page < size >> 12; page++) {
        readlookup2[page] = (uintptr_t)ram_buf;
        writelookup2[page] = (uintptr_t)ram_buf;
    }
    rammask = size - 1;
    makeznptable();
    makemod1table();
    is8086 = 1;
    is386 = 0;
    is486 = 0;
    hasfpu = 0;
    cpu_iscyrix = 0;
    x86_setopcodes(ops_286, ops_286_0f, dynarec_ops_286, dynarec_ops_286_0f);
    x86_opcodes_REPE = ops_REPE;
    x86_opcodes_REPNE = ops_REPNE;
    x86_dynarec_opcodes_REPE = dynarec_ops_REPE;
    x86_dynarec_opcodes_REPNE = dynarec_ops_REPNE;
    cpu_set_x87_maps(); // the no-coprocessor maps (hasfpu = 0)
    // The 286 cycle tier; the prefetch model is off.
    timing_rr = 2;
    timing_rm = 7;
    timing_mr = 7;
    timing_mm = 7;
    timing_rml = 9;
    timing_mml = 11;
    timing_bt = 4;
    timing_bnt = 3;
    timing_int = 0;
    timing_int_rm = 23;
    cpu_prefetch_cycles = 0;
    cpu_prefetch_width = 2;
    cpu_state.CR0 = 0;
    cpu_state.eflags = 0;
    cpu_state.abrt = 0;
    cpu_state.smi_pending = 0;
    nmi = 0;
    cpu_end_block_after_ins = 0;
    x86seg_reset();
    idt.base = 0;
    idt.limit = 0x3FF;
    pccache = 0xFFFFFFFF;
}

vec_target_t cpu_vectors_286_target()
{
    // Real-mode addresses end at 10FFEFh: 2 MB covers them.
    return {"286", 0x200000, prepare_286, load_286, step_286, store_286};
}
