// The IR buffer, the IR register table, the version bookkeeping and the uop constructors.
#include "codegen/codegen_ir.h"

#include <initializer_list>

#include "codegen/codegen_block.h"
#include "core/log.h"
#include "cpu/cpu.h"

// Records a block's uops in one static buffer and gives a write to an IR register a new version,
// so that a value can be traced to the uop that made it and its readers counted. The uop_gen
// constructors fill a uop_shape for gen, which takes a slot, reads the sources and then writes the
// destination. A write can put the unread version it replaces on a dead list; draining that list
// later removes the uops behind it. The tables are global, so one block is built at a time, and
// cpu_block_end is set when a count nears its limit.
ir_data_t ir_block;
// What codegen_get_ir_data returns. codegen_ir_init does not set it; it only hands back the
// address of ir_block.
ir_data_t *ir_data;

// Indexed by register number, then version. Writes hand out the last version plus one, so from a
// zeroed table version 0 stands for the value held before the block's first write.
reg_version_t reg_version[IREG_COUNT][256];
uint8_t reg_last_version[IREG_COUNT];
// Head of a list linked through next, its entries packed as register << 8 | version: register 9,
// version 2 is 0902h. 0 can mark the end because codegen_reg_write lists only registers from 4 up
// with a nonzero version.
uint16_t reg_dead_list;
// Highest refcount or version number seen so far; raise_max feeds both into it.
int max_version_refcount;

namespace {

// Homes in the compiled code's stack frame are small offsets stored in the pointer.
void *frame(uintptr_t offset) { return reinterpret_cast<void *>(offset); }

// The fields are the native size, the home of the value, its kind (integer or FP) and is_volatile.
constexpr ireg_data_t dword(void *p) { return {REG_DWORD, p, REG_INTEGER, 0}; }
constexpr ireg_data_t word(void *p) { return {REG_WORD, p, REG_INTEGER, 0}; }

} // namespace

// A row's position is its IREG number, so rows can't be moved alone. The segment groups share the
// order CS, DS, ES, FS, GS, SS, which the limit lookups rely on. Rows made with frame() hold stack
// offsets, not addresses, and are volatile. The ST, tag and I64 rows repeat the array's base
// address, so the pointer doesn't tell which element is meant, whereas the REG_QWORD rows point at
// their own MM entry.
const ireg_data_t ireg_data[IREG_COUNT] = {
    dword(&cpu_state.regs[0].l), dword(&cpu_state.regs[1].l), dword(&cpu_state.regs[2].l),
    dword(&cpu_state.regs[3].l), dword(&cpu_state.regs[4].l), dword(&cpu_state.regs[5].l),
    dword(&cpu_state.regs[6].l), dword(&cpu_state.regs[7].l),
    dword(&cpu_state.flags_op), dword(&cpu_state.flags_res),
    dword(&cpu_state.flags_op1), dword(&cpu_state.flags_op2),
    dword(&cpu_state.pc), dword(&cpu_state.oldpc), dword(&cpu_state.eaaddr),
    {REG_POINTER, &cpu_state.ea_seg, REG_INTEGER, 0},
    dword(&cpu_state.op32),
    {REG_BYTE, &cpu_state.ssegs, REG_INTEGER, 0},
    dword(&cpu_state.rm),
    dword(&cpu_state.recomp_ins), dword(&cpu_state.cycles),
    dword(&cpu_state.seg_cs.base), dword(&cpu_state.seg_ds.base), dword(&cpu_state.seg_es.base),
    dword(&cpu_state.seg_fs.base), dword(&cpu_state.seg_gs.base), dword(&cpu_state.seg_ss.base),
    word(&cpu_state.seg_cs.seg), word(&cpu_state.seg_ds.seg), word(&cpu_state.seg_es.seg),
    word(&cpu_state.seg_fs.seg), word(&cpu_state.seg_gs.seg), word(&cpu_state.seg_ss.seg),
    {REG_DWORD, frame(0x10), REG_INTEGER, 1}, {REG_DWORD, frame(0x14), REG_INTEGER, 1},
    {REG_DWORD, frame(0x18), REG_INTEGER, 1}, {REG_DWORD, frame(0x1C), REG_INTEGER, 1},
    dword(&cpu_state.TOP),
    {REG_DOUBLE, frame(0x28), REG_FP, 1}, {REG_DOUBLE, frame(0x30), REG_FP, 1},
#define ST_ROW {REG_FPU_ST_DOUBLE, &cpu_state.ST[0], REG_FP, 0}
    ST_ROW, ST_ROW, ST_ROW, ST_ROW, ST_ROW, ST_ROW, ST_ROW, ST_ROW,
#undef ST_ROW
#define TAG_ROW {REG_FPU_ST_BYTE, &cpu_state.tag[0], REG_INTEGER, 0}
    TAG_ROW, TAG_ROW, TAG_ROW, TAG_ROW, TAG_ROW, TAG_ROW, TAG_ROW, TAG_ROW,
#undef TAG_ROW
#define I64_ROW {REG_FPU_ST_QWORD, &cpu_state.MM[0], REG_FP, 0}
    I64_ROW, I64_ROW, I64_ROW, I64_ROW, I64_ROW, I64_ROW, I64_ROW, I64_ROW,
#undef I64_ROW
    {REG_QWORD, &cpu_state.MM[0], REG_FP, 0}, {REG_QWORD, &cpu_state.MM[1], REG_FP, 0},
    {REG_QWORD, &cpu_state.MM[2], REG_FP, 0}, {REG_QWORD, &cpu_state.MM[3], REG_FP, 0},
    {REG_QWORD, &cpu_state.MM[4], REG_FP, 0}, {REG_QWORD, &cpu_state.MM[5], REG_FP, 0},
    {REG_QWORD, &cpu_state.MM[6], REG_FP, 0}, {REG_QWORD, &cpu_state.MM[7], REG_FP, 0},
    word(&cpu_state.x87_cw), word(&cpu_state.x87_sw), word(&cpu_state.flags), word(&cpu_state.eflags),
    dword(&cpu_state.seg_cs.limit_low), dword(&cpu_state.seg_ds.limit_low),
    dword(&cpu_state.seg_es.limit_low), dword(&cpu_state.seg_fs.limit_low),
    dword(&cpu_state.seg_gs.limit_low), dword(&cpu_state.seg_ss.limit_low),
    dword(&cpu_state.seg_cs.limit_high), dword(&cpu_state.seg_ds.limit_high),
    dword(&cpu_state.seg_es.limit_high), dword(&cpu_state.seg_fs.limit_high),
    dword(&cpu_state.seg_gs.limit_high), dword(&cpu_state.seg_ss.limit_high),
};

ir_data_t *codegen_ir_init()
{
    // Only the write position goes back: old uops stay in the buffer until uop_alloc resets their
    // slots, and the version tables are not touched here.
    ir_block.wr_pos = 0;
    codegen_unroll_count = 0;
    return &ir_block;
}

ir_data_t *codegen_get_ir_data() { return ir_data; }

// ---------------------------------------------------------------------------
// Versions

namespace {

// A register number the tables can index; anything else is the invalid register.
bool ireg_valid(int reg) { return (reg & 0xFF) < IREG_COUNT; }

void raise_max(int v)
{
    if (v > max_version_refcount)
        max_version_refcount = v;
}

} // namespace

ir_reg_t codegen_reg_read(int reg)
{
    // Only the low byte is the register number; the bits above carry the access size and are kept
    // in the returned reference.
    if (!ireg_valid(reg)) {
        fatal("codegen_reg_read - IREG_INVALID\n");
        return invalid_ir_reg;
    }
    const int r = reg & 0xFF;
    const int v = reg_last_version[r];
    reg_version_t &row = reg_version[r][v];
    // Drops a REQUIRED mark. The count raised below now keeps codegen_reg_write from listing this
    // version as dead.
    row.flags = 0;
    // The count is 8 bits wide: one more read would wrap it to 0 and make a version in use look
    // unread.
    if (row.refcount == 255) {
        fatal("codegen_reg_read - refcount overflow\n");
        cpu_block_end = 1;
    } else if (++row.refcount >= 251) {
        // The condition above has already counted this read. Ending the block at 251 rather than
        // 255 leaves room for a few more reads by the uops still to come.
        cpu_block_end = 1;
    }
    raise_max(row.refcount);
    return {uint16_t(reg & 0xFFFF), uint16_t(v)};
}

ir_reg_t codegen_reg_write(int reg, int uop_index)
{
    if (!ireg_valid(reg)) {
        fatal("codegen_reg_write - IREG_INVALID\n");
        return invalid_ir_reg;
    }
    const int r = reg & 0xFF;
    const int v = reg_last_version[r];
    const ir_reg_t ref = {uint16_t(reg & 0xFFFF), 0};
    reg_version_t &old = reg_version[r][v];
    // The old version is dead only if nothing read it, no barrier needs it and this write replaces
    // all of it. A 16-bit write to a dword register leaves the upper half of the old value in use,
    // so the size test fails. Version 0 has no uop to remove, and registers 0 to 3 are not listed.
    if (r >= 4 && v && !old.refcount && !(old.flags & REG_FLAGS_REQUIRED) && reg_is_native_size(ref)) {
        old.next = reg_dead_list;
        reg_dead_list = uint16_t((r << 8) | v);
    }
    if (v == 255) {
        // The version cannot advance: the machine stops, the last version is reused.
        fatal("codegen_reg_write - version overflow\n");
        cpu_block_end = 1;
        return {ref.reg, uint16_t(v)};
    }
    const int nv = v + 1;
    reg_last_version[r] = uint8_t(nv);
    // As with the read count, 251 leaves versions 252 to 255 for what is still added before the
    // block ends.
    if (nv >= 251)
        cpu_block_end = 1;
    raise_max(nv);
    // Starts with no readers and no flags. uop_index is kept as parent_uop, through which
    // codegen_reg_process_dead_list finds the uop to remove.
    reg_version[r][nv] = {0, 0, uint16_t(uop_index), 0};
    return {ref.reg, uint16_t(nv)};
}

void codegen_reg_mark_as_required()
{
    // Protects only the newest version of a register: that is the value a barrier can see, and
    // older ones have been replaced.
    for (int r = 0; r < IREG_COUNT; r++) {
        const int v = reg_last_version[r];
        // Version 0 was not made by a uop, and volatile registers live only in the compiled code's
        // frame, so neither needs the mark.
        if (v && !ireg_data[r].is_volatile)
            reg_version[r][v].flags |= REG_FLAGS_REQUIRED;
    }
}

int reg_is_native_size(ir_reg_t reg)
{
    if (!ireg_valid(reg.reg))
        return 0;
    // native_size describes the home of the register, the size bits this one access. A dword
    // register accessed with IREG_SIZE_W gives 0.
    const int native = ireg_data[reg.reg & 0xFF].native_size;
    const int s = reg.reg & IREG_SIZE_MASK;
    switch (native) {
    case REG_BYTE:
    case REG_FPU_ST_BYTE:
        return s == IREG_SIZE_B;
    case REG_WORD:
        return s == IREG_SIZE_W;
    case REG_DWORD:
        return s == IREG_SIZE_L;
    case REG_POINTER:
        return s == IREG_SIZE_Q;
    case REG_QWORD:
    case REG_DOUBLE:
    case REG_FPU_ST_DOUBLE:
    case REG_FPU_ST_QWORD:
        // D and Q are both 64 bits wide, so either one covers the whole register.
        return s == IREG_SIZE_D || s == IREG_SIZE_Q;
    default:
        fatal("get_reg_is_native_size: unknown native size %i\n", native);
        // Answering no is the cautious result: the version replaced is then not listed as dead.
        return 0;
    }
}

void codegen_reg_process_dead_list(ir_data_t *ir)
{
    while (reg_dead_list) {
        // Undoes the packing of codegen_reg_write: 0902h is register 9, version 2.
        reg_version_t &e = reg_version[reg_dead_list >> 8][reg_dead_list & 0xFF];
        const uint16_t next = e.next;
        if (e.parent_uop < UOP_NR_MAX) {
            uop_t &u = ir->uops[e.parent_uop];
            // Barrier and order uops have effects beyond their destination, so they stay even if
            // nobody reads the result.
            if (!(u.type & (UOP_FLAG_BARRIER | UOP_FLAG_ORDER))) {
                // The slot stays in place and only its type changes, so uop indices held
                // elsewhere, such as jump_dest_uop, still fit.
                u.type = UOP_REMOVED;
                for (ir_reg_t src : {u.src_reg_a, u.src_reg_b, u.src_reg_c}) {
                    if (ir_reg_is_invalid(src) || !ireg_valid(src.reg))
                        continue;
                    // The removed uop no longer reads its sources, so their counts go down. A
                    // source that reaches 0 here is not put on the list: its own uop stays.
                    uint8_t &count = reg_version[src.reg & 0xFF][src.version & 0xFF].refcount;
                    if (count)
                        count--;
                }
                e.flags |= REG_FLAGS_DEAD;
            }
        }
        reg_dead_list = next;
    }
}

// Compares addresses, so seg must point at the segment inside cpu_state; a copy of it matches
// nothing.
int ireg_seg_base(const x86seg_t *seg)
{
    if (seg == &cpu_state.seg_cs) return IREG_CS_BASE;
    if (seg == &cpu_state.seg_ds) return IREG_DS_BASE;
    if (seg == &cpu_state.seg_es) return IREG_ES_BASE;
    if (seg == &cpu_state.seg_fs) return IREG_FS_BASE;
    if (seg == &cpu_state.seg_gs) return IREG_GS_BASE;
    if (seg == &cpu_state.seg_ss) return IREG_SS_BASE;
    fatal("ireg_seg_base : unknown segment\n");
    // DS is returned so that the caller still gets a valid register number after the report.
    return IREG_DS_BASE;
}

int ireg_seg_limit_low(const x86seg_t *seg)
{
    // Works by position: ES is 2 places after CS among the bases, so the result is 2 places after
    // IREG_CS_LIMIT_LOW. Both groups must keep the same segment order.
    return ireg_seg_base(seg) - IREG_CS_BASE + IREG_CS_LIMIT_LOW;
}

int ireg_seg_limit_high(const x86seg_t *seg)
{
    return ireg_seg_base(seg) - IREG_CS_BASE + IREG_CS_LIMIT_HIGH;
}

// ---------------------------------------------------------------------------
// Constructors

uop_t *uop_alloc(ir_data_t *ir, uint32_t type, int *index)
{
    // The slot number is also the uop's index, which versions keep as parent_uop.
    int n = ir->wr_pos;
    if (n >= UOP_NR_MAX) {
        // Nothing is stored past the buffer: the machine stops and the last slot is reused.
        fatal("Exceeded uOP max\n");
        cpu_block_end = 1;
        n = UOP_NR_MAX - 1;
    } else {
        ir->wr_pos = n + 1;
    }
    uop_t *u = &ir->uops[n];
    // Slots are reused from block to block, so the fields are reset here; otherwise an operand gen
    // doesn't set would keep its old value.
    u->dest_reg_a = u->src_reg_a = u->src_reg_b = u->src_reg_c = invalid_ir_reg;
    u->pc = cpu_state.oldpc;
    // -1 means no jump target and no list entry, since 0 is a valid uop index.
    u->jump_dest_uop = u->jump_list_next = -1;
    u->imm_data = 0;
    u->p = nullptr;
    u->dest_reg_a_real = u->src_reg_a_real = u->src_reg_b_real = u->src_reg_c_real = 0;
    // Runs before gen touches this uop's operands, so it marks the versions that exist ahead of
    // the barrier and not the one the barrier itself writes.
    if (type & (UOP_FLAG_BARRIER | UOP_FLAG_ORDER))
        codegen_reg_mark_as_required();
    u->type = type;
    *index = n;
    return u;
}

namespace {

// One uop: sources read in order a, b, c, then the destination written; -1 = absent.
struct uop_shape {
    // -1 is the absent mark because 0 is a real register number. The callers' designated
    // initializers must follow this field order: dest, a, b, c, imm, p.
    int dest = -1, a = -1, b = -1, c = -1;
    uint32_t imm = 0;
    void *p = nullptr;
};

// A guest memory access through a DS or SS that is flat here in every run of the block: the
// block keys on it being flat at entry, and no segment load came before in the block. Its
// base, 0, is left out of the uop.
bool flat_base(uint32_t type, const ir_data_t *ir, int a)
{
    // Other uop types keep their first source even when it is a DS or SS base, since they use the
    // value itself.
    switch (type) {
    case UOP_MEM_LOAD_ABS: case UOP_MEM_LOAD_REG: case UOP_MEM_STORE_ABS: case UOP_MEM_STORE_REG:
    case UOP_MEM_STORE_IMM_8: case UOP_MEM_STORE_IMM_16: case UOP_MEM_STORE_IMM_32:
    case UOP_MEM_LOAD_SINGLE: case UOP_MEM_LOAD_DOUBLE: case UOP_MEM_STORE_SINGLE:
    case UOP_MEM_STORE_DOUBLE:
        break;
    default:
        return false;
    }
    // Without a block there is no status key to rely on, so the base is kept.
    if (!ir->block)
        return false;
    const uint16_t key = ir->block->status;
    // Both the block's key and the current status must lack the not-flat bit, besides
    // codegen_flat_ds. If one test fails, the base is read as usual.
    if (a == IREG_DS_BASE)
        return codegen_flat_ds && !(key & CPU_STATUS_NOTFLATDS) && !(cpu_cur_status & CPU_STATUS_NOTFLATDS);
    if (a == IREG_SS_BASE)
        return codegen_flat_ss && !(key & CPU_STATUS_NOTFLATSS) && !(cpu_cur_status & CPU_STATUS_NOTFLATSS);
    return false;
}

int gen(uint32_t type, ir_data_t *ir, const uop_shape &s)
{
    int n;
    uop_t *u = uop_alloc(ir, type, &n);
    // For a flat segment src_reg_a stays invalid_ir_reg and the base gets no reader counted.
    if (s.a >= 0 && !flat_base(type, ir, s.a))
        u->src_reg_a = codegen_reg_read(s.a);
    if (s.b >= 0)
        u->src_reg_b = codegen_reg_read(s.b);
    if (s.c >= 0)
        u->src_reg_c = codegen_reg_read(s.c);
    // Must follow the reads. For a uop that adds to a register at version 3, the source is version
    // 3 and the destination 4; written first, the uop would name its own result as source, and
    // version 3 could be listed as dead.
    if (s.dest >= 0)
        u->dest_reg_a = codegen_reg_write(s.dest, n);
    u->imm_data = s.imm;
    u->p = s.p;
    // The index matters to the jump constructors, which pass it on; the other constructors drop
    // it.
    return n;
}

} // namespace

// With an empty shape no register is read or written, but a barrier type still marks the newest
// versions as required through uop_alloc.
void uop_gen(uint32_t type, ir_data_t *ir) { gen(type, ir, {}); }
void uop_gen_imm(uint32_t type, ir_data_t *ir, uint32_t imm) { gen(type, ir, {.imm = imm}); }
void uop_gen_pointer(uint32_t type, ir_data_t *ir, void *p) { gen(type, ir, {.p = p}); }
void uop_gen_pointer_imm(uint32_t type, ir_data_t *ir, void *p, uint32_t imm) { gen(type, ir, {.imm = imm, .p = p}); }
void uop_gen_reg_dst_imm(uint32_t type, ir_data_t *ir, int dest, uint32_t imm) { gen(type, ir, {.dest = dest, .imm = imm}); }
void uop_gen_reg_dst_pointer(uint32_t type, ir_data_t *ir, int dest, void *p) { gen(type, ir, {.dest = dest, .p = p}); }
void uop_gen_reg_dst_src1(uint32_t type, ir_data_t *ir, int dest, int src) { gen(type, ir, {.dest = dest, .a = src}); }
// dest and src may be the same register, as gen reads before it writes.
void uop_gen_reg_dst_src_imm(uint32_t type, ir_data_t *ir, int dest, int src, uint32_t imm)
{
    gen(type, ir, {.dest = dest, .a = src, .imm = imm});
}
void uop_gen_reg_dst_src2(uint32_t type, ir_data_t *ir, int dest, int src_a, int src_b)
{
    gen(type, ir, {.dest = dest, .a = src_a, .b = src_b});
}
void uop_gen_reg_dst_src2_imm(uint32_t type, ir_data_t *ir, int dest, int src_a, int src_b, uint32_t imm)
{
    gen(type, ir, {.dest = dest, .a = src_a, .b = src_b, .imm = imm});
}
void uop_gen_reg_dst_src3(uint32_t type, ir_data_t *ir, int dest, int src_a, int src_b, int src_c)
{
    gen(type, ir, {.dest = dest, .a = src_a, .b = src_b, .c = src_c});
}
void uop_gen_reg_dst_src_pointer(uint32_t type, ir_data_t *ir, int dest, int src, void *p)
{
    gen(type, ir, {.dest = dest, .a = src, .p = p});
}
void uop_gen_reg_src1(uint32_t type, ir_data_t *ir, int src) { gen(type, ir, {.a = src}); }
void uop_gen_reg_src1_imm(uint32_t type, ir_data_t *ir, int src, uint32_t imm) { gen(type, ir, {.a = src, .imm = imm}); }
void uop_gen_reg_src_pointer(uint32_t type, ir_data_t *ir, int src, void *p) { gen(type, ir, {.a = src, .p = p}); }
// With no dest no version is made, so this uop can't be reached through the dead list.
void uop_gen_reg_src_pointer_imm(uint32_t type, ir_data_t *ir, int src, void *p, uint32_t imm)
{
    gen(type, ir, {.a = src, .imm = imm, .p = p});
}
void uop_gen_reg_src2(uint32_t type, ir_data_t *ir, int src_a, int src_b) { gen(type, ir, {.a = src_a, .b = src_b}); }
void uop_gen_reg_src2_imm(uint32_t type, ir_data_t *ir, int src_a, int src_b, uint32_t imm)
{
    gen(type, ir, {.a = src_a, .b = src_b, .imm = imm});
}
void uop_gen_reg_src2_pointer(uint32_t type, ir_data_t *ir, int src_a, int src_b, void *p)
{
    gen(type, ir, {.a = src_a, .b = src_b, .p = p});
}
void uop_gen_reg_src3(uint32_t type, ir_data_t *ir, int src_a, int src_b, int src_c)
{
    gen(type, ir, {.a = src_a, .b = src_b, .c = src_c});
}
void uop_gen_reg_src3_imm(uint32_t type, ir_data_t *ir, int src_a, int src_b, int src_c, uint32_t imm)
{
    gen(type, ir, {.a = src_a, .b = src_b, .c = src_c, .imm = imm});
}
// Returns the uop's index so that the caller can fill in its target later; until then
// jump_dest_uop is -1.
int uop_gen_reg_src1_imm_jump(uint32_t type, ir_data_t *ir, int src, uint32_t imm) { return gen(type, ir, {.a = src, .imm = imm}); }
int uop_gen_reg_src2_jump(uint32_t type, ir_data_t *ir, int src_a, int src_b) { return gen(type, ir, {.a = src_a, .b = src_b}); }
int uop_gen_reg_src1_jump(uint32_t type, ir_data_t *ir, int src) { return gen(type, ir, {.a = src}); }
