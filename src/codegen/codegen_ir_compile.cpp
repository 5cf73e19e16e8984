// IR compilation: loop unrolling, dead-uop removal, host register allocation, one handler
// per uop, forward jump patching, the final write-back and the block's frame.
#include <algorithm>

#include "codegen/codegen.h"
#include "codegen/codegen_allocator.h"
#include "codegen/codegen_backend_x86-64.h"
#include "codegen/codegen_backend_x86-64_uops.h"
#include "codegen/codegen_block.h"
#include "codegen/codegen_emit.h"
#include "codegen/codegen_ir.h"
#include "codegen/codegen_perfmap.h"
#include "codegen/codegen_link.h"
#include "codegen/codegen_reg.h"
#include "core/log.h"
#include "cpu/cpu.h"

void codegen_ir_set_unroll(int count, int start, int first_instruction)
{
    codegen_unroll_count = count;
    codegen_unroll_start = start;
    codegen_unroll_first_instruction = first_instruction;
}

int codegen_get_instruction_uop(codeblock_t *block, uint32_t pc, int *first_instruction, int *TOP)
{
    const int last = std::min(int(block->ins), CODEGEN_MAX_INSTRUCTIONS - 1);
    for (int c = 0; c <= last; c++)
        if (codegen_instructions[c].pc == pc) {
            *first_instruction = c;
            *TOP = codegen_instructions[c].TOP;
            return codegen_instructions[c].first_uop;
        }
    *first_instruction = block->ins;
    return -1;
}

int codegen_can_unroll_full(codeblock_t *block, ir_data_t *ir, uint32_t, uint32_t dest_pc)
{
    int instruction = 0, TOP = -1;
    int first = codegen_get_instruction_uop(block, dest_pc, &instruction, &TOP);
    if (first != -1) {
        if (TOP != cpu_state.TOP)
            return 0;
    } else if (dest_pc == cpu_state.oldpc) {
        first = ir->wr_pos;
    } else {
        return 0;
    }
    // A record from outside the buffer or beyond the instruction table cannot start a body.
    if (first < 0 || first > ir->wr_pos || instruction < 0 ||
        instruction >= CODEGEN_MAX_INSTRUCTIONS)
        return 0;
    const int n = 1000 / (ir->wr_pos - first + 6);
    const int m = max_version_refcount > 0 ? 200 / max_version_refcount : 10;
    const int count = std::min({n, m, 10});
    if (count < 2)
        return 0;
    codegen_ir_set_unroll(count, first, instruction);
    return 1;
}

void codegen_set_loop_start(ir_data_t *ir, int first_instruction)
{
    if (first_instruction < 0 || first_instruction >= CODEGEN_MAX_INSTRUCTIONS) {
        fatal("codegen_set_loop_start - instruction %i\n", first_instruction);
        return;
    }
    const codegen_instruction_t &ins = codegen_instructions[first_instruction];
    uop_MOV_IMM(ir, IREG_OP32, ins.op_32);
    uop_MOV_PTR(ir, IREG_EA_SEG, ins.op_ea_seg);
    uop_MOV_IMM(ir, int(IREG_SSEGS) | int(IREG_SIZE_B), uint32_t(ins.op_ssegs));
}

namespace {

int kind_of(const uop_t *u) { return int(u->type & UOP_MASK); }
constexpr int KIND_REMOVED = int(UOP_REMOVED);

// Appends a copy of body uop k: sources read again at their newest versions, the
// destination written as a new version, jumps moved by offset into the same copy.
void duplicate_uop(ir_data_t *ir, int k, int offset)
{
    const uop_t w = ir->uops[k];
    int n = 0;
    uop_t *u = uop_alloc(ir, w.type, &n);
    if (tavo_fatal_stopped)
        return;
    if (!ir_reg_is_invalid(w.src_reg_a))
        u->src_reg_a = codegen_reg_read(w.src_reg_a.reg);
    if (!ir_reg_is_invalid(w.src_reg_b))
        u->src_reg_b = codegen_reg_read(w.src_reg_b.reg);
    if (!ir_reg_is_invalid(w.src_reg_c))
        u->src_reg_c = codegen_reg_read(w.src_reg_c.reg);
    if (!ir_reg_is_invalid(w.dest_reg_a))
        u->dest_reg_a = codegen_reg_write(w.dest_reg_a.reg, n);
    u->type = w.type;
    u->imm_data = w.imm_data;
    u->p = w.p;
    u->pc = w.pc;
    if (w.jump_dest_uop != -1)
        u->jump_dest_uop = w.jump_dest_uop + offset;
}

// Lays the loop body out codegen_unroll_count times in a row. Each copy decrements the loop
// count once and leaves the block as soon as it reaches zero; a jump to the uop after the
// body continues with the next copy, after the last one at the end of the block.
void unroll_loop(ir_data_t *ir)
{
    codegen_set_loop_start(ir, codegen_unroll_first_instruction);
    if (codegen_unroll_count < 2 || tavo_fatal_stopped)
        return;
    const int start = codegen_unroll_start;
    const int end = ir->wr_pos;
    if (start < 0 || start > end) {
        fatal("codegen_ir_compile - unroll start %i beyond end %i\n", start, end);
        return;
    }
    for (int pass = 1; pass < codegen_unroll_count; pass++) {
        const int offset = ir->wr_pos - start;
        for (int k = start; k < end; k++) {
            duplicate_uop(ir, k, offset);
            if (tavo_fatal_stopped)
                return;
        }
    }
}

// Read count still owed to a version; 0 for a reference outside the tables.
int refcount(ir_reg_t r)
{
    if (IREG_GET_REG(r.reg) >= IREG_COUNT || r.version > 255)
        return 0;
    return reg_version[IREG_GET_REG(r.reg)][r.version].refcount;
}

bool present(ir_reg_t r) { return (r.reg & 0xFFFF) != IREG_INVALID; }

// A uop whose handler copies its first source into its destination before the operation
// (d = a op b), on dwords, neither the destination nor the first source being the other sources'
// IR registers, and the first source in no host register: its home can be loaded into the
// destination's register instead of a register of its own and a copy.
bool loads_into_dest(const uop_t *u)
{
    if (u->type & (UOP_FLAG_ORDER | UOP_FLAG_JUMP | UOP_FLAG_BARRIER))
        return false;
    const int kind = int(u->type & UOP_MASK);
    bool copies = false;
    for (uint32_t t : {UOP_MOV, UOP_ADD, UOP_ADD_IMM, UOP_ADD_LSHIFT, UOP_AND, UOP_AND_IMM, UOP_OR,
                       UOP_SUB, UOP_SUB_IMM})
        copies |= kind == int(t & UOP_MASK);
    if (!copies || !present(u->dest_reg_a) || !present(u->src_reg_a))
        return false;
    if (IREG_GET_SIZE(u->dest_reg_a.reg) != IREG_SIZE_L || IREG_GET_SIZE(u->src_reg_a.reg) != IREG_SIZE_L ||
        !reg_is_native_size(u->dest_reg_a) || !reg_is_native_size(u->src_reg_a))
        return false;
    const int d = IREG_GET_REG(u->dest_reg_a.reg), a = IREG_GET_REG(u->src_reg_a.reg);
    // EIP and the instruction start may be held as immediates, which the destination's write
    // would drop before the load stored them.
    if (a == IREG_PC || a == IREG_OLDPC)
        return false;
    for (ir_reg_t r : {u->src_reg_b, u->src_reg_c})
        if (present(r) && (IREG_GET_REG(r.reg) == d || IREG_GET_REG(r.reg) == a))
            return false;
    if (ireg_data[IREG_GET_REG(u->src_reg_a.reg)].type != REG_INTEGER ||
        ireg_data[d].type != REG_INTEGER)
        return false;
    return !codegen_reg_in_host(u->src_reg_a);
}

// The integer memory uops: their handlers write only RCX and RSI before the access, and the
// destination after it, so the slow path can store the dirty registers as they were. The checks
// that leave the block write nothing.
bool defers_writeback(int kind)
{
    for (uint32_t t : {UOP_MEM_LOAD_ABS, UOP_MEM_LOAD_REG, UOP_MEM_STORE_ABS, UOP_MEM_STORE_REG,
                       UOP_MEM_STORE_IMM_8, UOP_MEM_STORE_IMM_16, UOP_MEM_STORE_IMM_32,
                       UOP_CMP_IMM_JZ, UOP_CMP_JB, UOP_CMP_JNBE})
        if (kind == int(t & UOP_MASK))
            return true;
    return false;
}

// The held EIP and instruction start each forward jump inside the block carries to its target.
codegen_reg_held_t jump_held[UOP_NR_MAX];

// The IR register each integer host register holds as each forward jump leaves (its reg field,
// IREG_INVALID for a free one).
uint16_t jump_map[UOP_NR_MAX][CODEGEN_HOST_REGS];

void record_map(int i)
{
    for (int c = 0; c < CODEGEN_HOST_REGS; c++)
        jump_map[i][c] = c < host_reg_set.nr_regs ? host_reg_set.regs[c].reg : uint16_t(IREG_INVALID);
}

// At a jump target every path arrives written back, so a host register still holds its IR
// register's value only where every arriving jump left that register in it (the allocator's
// state is the fall-through's). The others are let go: a jump that skipped the load or the
// write of one arrives with something else there. (The XMM registers go at every flush.)
void keep_common_map(ir_data_t *ir, int head)
{
    host_reg_set_t *set = &host_reg_set;
    for (int c = 0; c < set->nr_regs && c < CODEGEN_HOST_REGS; c++) {
        if (ir_reg_is_invalid(set->regs[c]))
            continue;
        const int nr = IREG_GET_REG(set->regs[c].reg);
        bool common = true;
        for (int j = head, guard = 0; j != -1 && guard < UOP_NR_MAX && common; j = ir->uops[j].jump_list_next, guard++)
            common = jump_map[j][c] != uint16_t(IREG_INVALID) && IREG_GET_REG(jump_map[j][c]) == nr;
        if (!common) {
            set->regs[c] = invalid_ir_reg;
            set->dirty[c] = 0;
        }
    }
}

bool writes_pc(const uop_t &u)
{
    const int r = IREG_GET_REG(u.dest_reg_a.reg);
    return !ir_reg_is_invalid(u.dest_reg_a) && (r == IREG_PC || r == IREG_OLDPC);
}

// Whether jump i carries the held EIP and instruction start to its target instead of storing
// them: when the paths meeting there will agree on them. That is when what falls through to the
// target leaves the block (a branch's exit: nothing between writes them ahead of another jump
// there), or neither stores nor writes them. Never to the end of the block or to a barrier,
// whose writebacks come before the jumps land.
bool carries_held(const ir_data_t *ir, int i)
{
    const int t = ir->uops[i].jump_dest_uop;
    if (t <= i || t >= ir->wr_pos || (ir->uops[t].type & UOP_FLAG_BARRIER))
        return false;
    int last = t - 1;
    while (last > i && kind_of(&ir->uops[last]) == KIND_REMOVED)
        last--;
    const bool exits = last > i && kind_of(&ir->uops[last]) == int(UOP_JMP & UOP_MASK);
    bool jump_after = false;
    for (int k = t - 1; k > i; k--) {
        const uop_t &w = ir->uops[k];
        if (kind_of(&w) == KIND_REMOVED)
            continue;
        if (w.type & UOP_FLAG_BARRIER)
            return false;
        if (!exits && ((w.type & UOP_FLAG_ORDER) || writes_pc(w)))
            return false;
        if (writes_pc(w) && jump_after)
            return false;
        jump_after |= (w.type & UOP_FLAG_JUMP) != 0;
    }
    return true;
}

// Registers and handler of one live uop.
void compile_uop(ir_data_t *ir, codeblock_t *block, uop_t *u)
{
    const int kind = kind_of(u);
    if (kind == int(UOP_MOV_IMM & UOP_MASK) && reg_is_native_size(u->dest_reg_a) &&
        !codegen_reg_is_loaded(u->dest_reg_a) && refcount(u->dest_reg_a) == 0) {
        // Nobody in the block reads the value: it goes straight to its home, or for EIP and
        // the instruction start to the points that may read the home.
        if (!codegen_reg_hold_imm(u->dest_reg_a, u->imm_data))
            codegen_reg_write_imm(block, u->dest_reg_a, u->imm_data);
        return;
    }
    if (kind == int(UOP_MOV & UOP_MASK) && refcount(u->src_reg_a) <= 1 &&
        reg_is_native_size(u->src_reg_a) && reg_is_native_size(u->dest_reg_a)) {
        // The copy ends its source's life: the host register changes its label.
        codegen_reg_alloc_register(invalid_ir_reg, u->src_reg_a, invalid_ir_reg, invalid_ir_reg);
        u->src_reg_a_real = uint16_t(codegen_reg_alloc_read_reg(block, u->src_reg_a, nullptr));
        codegen_reg_rename(block, u->src_reg_a, u->dest_reg_a);
        if (u->type & UOP_FLAG_ORDER)
            codegen_reg_flush(ir, block);
        return;
    }
    // A copying uop whose first source no host register holds: the source is loaded from its
    // home straight into the destination's register.
    bool into_dest = false;
    if (u->type & UOP_FLAG_REGS) {
        codegen_reg_alloc_register(u->dest_reg_a, u->src_reg_a, u->src_reg_b, u->src_reg_c);
        into_dest = loads_into_dest(u);
        if (present(u->src_reg_a) && !into_dest)
            u->src_reg_a_real = uint16_t(codegen_reg_alloc_read_reg(block, u->src_reg_a, nullptr));
        if (present(u->src_reg_b))
            u->src_reg_b_real = uint16_t(codegen_reg_alloc_read_reg(block, u->src_reg_b, nullptr));
        if (present(u->src_reg_c))
            u->src_reg_c_real = uint16_t(codegen_reg_alloc_read_reg(block, u->src_reg_c, nullptr));
    }
    codegen_reg_pending.count = 0;
    codegen_reg_pending.held.mask = 0;
    const int index = int(u - ir->uops);
    if ((u->type & UOP_FLAG_JUMP) && carries_held(ir, index)) {
        // The registers are written back for both paths; the held values go on with the jump.
        codegen_reg_flush_keep_held(ir, block);
    } else if ((u->type & UOP_FLAG_ORDER) &&
               !(defers_writeback(kind) && codegen_reg_flush_deferred(ir, block, &codegen_reg_pending))) {
        codegen_reg_flush(ir, block);
    }
    if ((u->type & UOP_FLAG_JUMP) && index >= 0 && index < UOP_NR_MAX) {
        jump_held[index] = codegen_reg_get_held();
        record_map(index);
    }
    if ((u->type & UOP_FLAG_REGS) && present(u->dest_reg_a)) {
        u->dest_reg_a_real = uint16_t(codegen_reg_alloc_write_reg(block, u->dest_reg_a));
        if (codegen_reg_pending.count)
            codegen_reg_deferred_recheck(&codegen_reg_pending);
    }
    if (into_dest) {
        if (codegen_reg_load_into(block, u->src_reg_a, HOST_REG_GET(u->dest_reg_a_real)))
            u->src_reg_a_real = u->dest_reg_a_real;
        else
            u->src_reg_a_real = uint16_t(codegen_reg_alloc_read_reg(block, u->src_reg_a, nullptr));
    }
    if (tavo_fatal_stopped)
        return;

    const uop_handler_t h = kind < UOP_MAX ? uop_handlers[kind] : nullptr;
    if (!h) {
        fatal("!uop_handlers[uop->type & UOP_MASK] %08x\n", u->type);
        return;
    }
    h(block, u);
    codegen_reg_pending.count = 0;
    codegen_reg_pending.held.mask = 0;
    // loadseg is an ordinary host call: RAX and RDX do not survive it. Everything was
    // written back by the barrier before the uop, so the registers are only forgotten.
    if (kind == int(UOP_LOAD_SEG & UOP_MASK))
        codegen_reg_flush_invalidate(ir, block);
}

// Lands every jump of the list starting at head at the current write position.
void patch_jumps(ir_data_t *ir, codeblock_t *block, int head)
{
    for (int j = head, guard = 0; j != -1 && guard < UOP_NR_MAX; j = ir->uops[j].jump_list_next, guard++)
        if (ir->uops[j].p)
            codegen_set_jump_dest(block, ir->uops[j].p);
}

// A jump target inside the block: the paths that meet there (the jumps of the list at head, and
// the fall-through unless it left the block) keep held the EIP and instruction start they agree
// on; each stores the others on its way, the jumps on a slow path of their own. Before a barrier,
// whose writebacks come before the landing, nothing stays held.
void land_jumps(ir_data_t *ir, codeblock_t *block, int head, bool fall_through, bool barrier)
{
    codegen_reg_held_t common = codegen_reg_get_held();
    bool first = !fall_through;
    for (int j = head, guard = 0; j != -1 && guard < UOP_NR_MAX; j = ir->uops[j].jump_list_next, guard++) {
        common = first ? jump_held[j] : codegen_reg_held_common(common, jump_held[j]);
        first = false;
    }
    if (first || barrier)
        common.mask = 0;
    if (fall_through)
        codegen_reg_store_held_except(block, codegen_reg_get_held(), common);
    for (int j = head, guard = 0; j != -1 && guard < UOP_NR_MAX; j = ir->uops[j].jump_list_next, guard++) {
        uop_t &w = ir->uops[j];
        if (!w.p)
            continue;
        codegen_reg_deferred_t d = {};
        d.held = jump_held[j];
        d.held.mask = uint8_t(d.held.mask & ~codegen_reg_held_common(d.held, common).mask & 3);
        if (d.held.mask)
            codegen_backend_land_with_stores(block, static_cast<uint32_t *>(w.p), d);
        else
            codegen_set_jump_dest(block, w.p);
    }
    codegen_reg_set_held(common);
}

// Appends jump i to the list of its target. Its own link is reset first: when the jump was
// itself a target, its field held that (already patched) list, which must not be walked
// again as part of another target's list.
bool queue_jump(ir_data_t *ir, int i, int *end_head, int *end_tail)
{
    uop_t *u = &ir->uops[i];
    const int dest = u->jump_dest_uop;
    if (dest <= i || dest > ir->wr_pos) {
        fatal("codegen_ir_compile - jump %i to uop %i\n", i, dest);
        return false;
    }
    u->jump_list_next = -1;
    if (dest == ir->wr_pos) {
        if (*end_tail == -1)
            *end_head = i;
        else
            ir->uops[*end_tail].jump_list_next = i;
        *end_tail = i;
        return true;
    }
    uop_t *target = &ir->uops[dest];
    if (!(target->type & UOP_FLAG_JUMP_TARGET)) {
        target->type |= UOP_FLAG_JUMP_TARGET;
        target->jump_list_next = i;
        return true;
    }
    int last = target->jump_list_next;
    for (int guard = 0; ir->uops[last].jump_list_next != -1 && guard < UOP_NR_MAX; guard++)
        last = ir->uops[last].jump_list_next;
    ir->uops[last].jump_list_next = i;
    return true;
}

void compile_uops(ir_data_t *ir, codeblock_t *block)
{
    int end_head = -1, end_tail = -1;
    bool left = false; // the last live uop left the block: nothing falls through from it
    for (int i = 0; i < ir->wr_pos && !tavo_fatal_stopped; i++) {
        uop_t *u = &ir->uops[i];
        if (u->type & UOP_FLAG_BARRIER)
            codegen_reg_flush_invalidate(ir, block);
        if (u->type & UOP_FLAG_JUMP_TARGET) {
            // The jumps come from a written-back state; the path that falls through writes its
            // registers back too, so that no later writeback stores what the jump never computed.
            codegen_reg_flush_keep_held(ir, block);
            keep_common_map(ir, u->jump_list_next);
            land_jumps(ir, block, u->jump_list_next, !left, u->type & UOP_FLAG_BARRIER);
        }
        if (kind_of(u) == KIND_REMOVED)
            continue;
        left = kind_of(u) == int(UOP_JMP & UOP_MASK);
        compile_uop(ir, block, u);
        if (!tavo_fatal_stopped && (u->type & UOP_FLAG_JUMP))
            queue_jump(ir, i, &end_head, &end_tail);
    }
    if (tavo_fatal_stopped)
        return;
    codegen_reg_flush_invalidate(ir, block);
    patch_jumps(ir, block, end_head);
}

// After an internal error the block's code is incomplete: the block keeps no host code and
// is translated again at its next sight, so nothing half-written is ever run.
void drop_code(codeblock_t *block)
{
    pclog("codegen: block at %08x left uncompiled after an internal error\n", block->pc);
    codegen_link_forget(block);
    block->flags &= ~BLOCK_COMPILED;
    if (block->head_mem_block)
        codegen_allocator_free(block->head_mem_block);
    block->head_mem_block = nullptr;
    block->data = nullptr;
}

} // namespace

void codegen_ir_compile(ir_data_t *ir, codeblock_t *block)
{
    if (!block->head_mem_block) {
        fatal("codegen_ir_compile - block without code memory\n");
        drop_code(block);
        return;
    }
    codegen_link_note_calls(block, ir);
    // Jump targets are marked afresh by this compilation.
    for (int i = 0; i < ir->wr_pos && i < UOP_NR_MAX; i++)
        ir->uops[i].type &= ~UOP_FLAG_JUMP_TARGET;
    if (codegen_unroll_count && !tavo_fatal_stopped)
        unroll_loop(ir);
    if (!tavo_fatal_stopped) {
        codegen_reg_mark_as_required();
        codegen_reg_process_dead_list(ir);
    }

    codegen_reg_set_block(block);
    block_write_data = codeblock_allocator_get_ptr(block->head_mem_block);
    block_pos = 0;
    if (!tavo_fatal_stopped)
        codegen_backend_prologue(block);
    if (!tavo_fatal_stopped) {
        if (ir->wr_pos <= 0)
            codegen_reg_flush_invalidate(ir, block);
        else
            compile_uops(ir, block);
    }
    if (!tavo_fatal_stopped)
        codegen_backend_epilogue(block);
    if (codegen_perfmap_on && !tavo_fatal_stopped)
        codegen_perfmap_block(block, block_write_data, block_pos, codegen_endpc);
    block_write_data = nullptr;
    if (tavo_fatal_stopped)
        drop_code(block);
}
