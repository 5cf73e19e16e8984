// The code emission buffer and the x86-64 encodings of the integer emitters.
#include "codegen/codegen_emit.h"

#include <cstring>
#include <initializer_list>

#include "core/log.h"
#include "core/mem.h"
#include "cpu/cpu.h"

uint8_t *block_write_data;
int block_pos;

namespace {

constexpr int UNIT_END = int(MEM_BLOCK_SIZE);

// The bound test of every write routine: k more bytes must stay inside the unit.
bool room(int k, const char *msg)
{
    if (!block_write_data || block_pos < 0 || block_pos + k > UNIT_END) {
        fatal(msg, block_pos);
        return false;
    }
    return true;
}

void put(const uint8_t *b, int n)
{
    std::memcpy(block_write_data + block_pos, b, size_t(n));
    block_pos += n;
}

// Reserves and writes one instruction kept together.
void emit(codeblock_t *block, const uint8_t *b, int n)
{
    codegen_alloc_bytes(block, n);
    for (int i = 0; i < n; i++)
        codegen_addbyte(block, b[i]);
}

void emit(codeblock_t *block, std::initializer_list<uint8_t> b)
{
    emit(block, b.begin(), int(b.size()));
}

// An instruction under construction.
struct Ins {
    uint8_t b[24];
    int n = 0;
    Ins &u8(uint8_t v) { b[n++] = v; return *this; }
    Ins &u16(uint16_t v) { std::memcpy(b + n, &v, 2); n += 2; return *this; }
    Ins &u32(uint32_t v) { std::memcpy(b + n, &v, 4); n += 4; return *this; }
    Ins &u64(uint64_t v) { std::memcpy(b + n, &v, 8); n += 8; return *this; }
};

// Forms of a memory operand given as a host address.
enum class Form { FrameShort, FrameLong, RamRel, Absolute, Indirect, None };

Form pick(const codeblock_t *block, const void *p, std::initializer_list<Form> order)
{
    const int64_t pa = int64_t(reinterpret_cast<uintptr_t>(p));
    const int64_t off = pa - int64_t(reinterpret_cast<uintptr_t>(&cpu_state) + 128);
    const int64_t roff = pa - int64_t(reinterpret_cast<uintptr_t>(ram));
    for (Form f : order) {
        switch (f) {
        case Form::FrameShort:
            if (off >= -128 && off <= 126)
                return f;
            break;
        case Form::FrameLong:
            if (off >= 127 && off <= 0x7FFFFFFF)
                return f;
            break;
        case Form::RamRel:
            if ((block->flags & BLOCK_RUNTIME_IMMEDIATES) && roff >= 0 && roff <= 0x7FFFFFFF)
                return f;
            break;
        case Form::Absolute:
            if (uint64_t(pa) <= 0x7FFFFFFFu)
                return f;
            break;
        case Form::Indirect:
            return f;
        case Form::None:
            break;
        }
    }
    return Form::None;
}

// Writes [66] [rex] opcode ModRM/SIB/displacement for register field r, then imm bytes.
// RAM-relative and indirect forms add the REX.B prefix 41 (after 66).
void emit_abs(codeblock_t *block, Form f, bool p66, uint8_t rex, std::initializer_list<uint8_t> op,
              int r, const void *p, uint64_t imm = 0, int imm_bytes = 0)
{
    const uintptr_t pa = reinterpret_cast<uintptr_t>(p);
    const int64_t off = int64_t(pa) - int64_t(reinterpret_cast<uintptr_t>(&cpu_state) + 128);
    const int64_t roff = int64_t(pa) - int64_t(reinterpret_cast<uintptr_t>(ram));
    Ins ins;
    if (f == Form::Indirect)
        ins.u8(0x49).u8(0xB9).u64(pa);
    if (p66)
        ins.u8(0x66);
    if (f == Form::RamRel || f == Form::Indirect)
        rex |= 0x41;
    if (rex)
        ins.u8(rex);
    for (uint8_t o : op)
        ins.u8(o);
    const uint8_t reg = uint8_t((r & 7) << 3);
    switch (f) {
    case Form::FrameShort: ins.u8(0x45 + reg).u8(uint8_t(int8_t(off))); break;
    case Form::FrameLong: ins.u8(0x85 + reg).u32(uint32_t(off)); break;
    case Form::RamRel: ins.u8(0x84 + reg).u8(0x24).u32(uint32_t(roff)); break;
    case Form::Absolute: ins.u8(0x04 + reg).u8(0x25).u32(uint32_t(pa)); break;
    case Form::Indirect: ins.u8(0x01 + reg); break;
    case Form::None: return;
    }
    if (imm_bytes == 1)
        ins.u8(uint8_t(imm));
    else if (imm_bytes == 2)
        ins.u16(uint16_t(imm));
    else if (imm_bytes == 4)
        ins.u32(uint32_t(imm));
    emit(block, ins.b, ins.n);
}

// A load or store of a register through a host address.
void mov_abs(codeblock_t *block, const char *name, std::initializer_list<Form> order, bool p66,
             uint8_t rex, std::initializer_list<uint8_t> op, int r, void *p, const char *reg_msg,
             bool report_p)
{
    if (r & 8) {
        fatal("%s%s", name, reg_msg);
        return;
    }
    const Form f = pick(block, p, order);
    if (f == Form::None) {
        if (report_p)
            fatal("%s - out of range %p\n", name, p);
        else
            fatal("%s - out of range\n", name);
        return;
    }
    emit_abs(block, f, p66, rex, op, r, p);
}

void mov_abs_imm(codeblock_t *block, const char *name, bool p66, uint8_t op, void *p, uint32_t imm,
                 int bytes)
{
    const Form f = pick(block, p, {Form::FrameShort, Form::Absolute});
    if (f == Form::None) {
        fatal("%s - out of range %p\n", name, p);
        return;
    }
    emit_abs(block, f, p66, 0, {op}, 0, p, imm, bytes);
}

void movzx_abs(codeblock_t *block, const char *name, bool p66, uint8_t op, int dst, void *p,
               bool wide_frame_dst)
{
    const Form f = pick(block, p, {Form::FrameShort, Form::RamRel, Form::Indirect});
    if ((dst & 8) && !(wide_frame_dst && f == Form::FrameShort)) {
        fatal("%s - bad reg\n", name);
        return;
    }
    emit_abs(block, f, p66, (dst & 8) ? 0x44 : 0, {0x0F, op}, dst, p);
}

// Register and immediate arithmetic. n: operation extension; acc: accumulator opcode of the
// 16/32-bit forms (0 when none); acc8 that of the 8-bit form.
void alu8_imm(codeblock_t *block, const char *name, int n, uint8_t acc8, int d, uint8_t imm)
{
    if (d & 8) {
        fatal("%s - dst_reg & 8\n", name);
        return;
    }
    if (d == 0)
        emit(block, {acc8, imm});
    else
        emit(block, {0x80, uint8_t(0xC0 + 8 * n + d), imm});
}

void alu16_imm(codeblock_t *block, const char *name, int n, uint8_t acc, bool test_reg, int d,
               uint16_t imm)
{
    if (test_reg && (d & 8)) {
        fatal("%s - dst_reg & 8\n", name);
        return;
    }
    const uint8_t modrm = uint8_t(0xC0 + 8 * n + (d & 7));
    if (imm <= 0x7F)
        emit(block, {0x66, 0x83, modrm, uint8_t(imm)});
    else if (d == 0 && acc)
        emit(block, {0x66, acc, uint8_t(imm), uint8_t(imm >> 8)});
    else
        emit(block, {0x66, 0x81, modrm, uint8_t(imm), uint8_t(imm >> 8)});
}

void alu32_imm(codeblock_t *block, const char *name, int n, uint8_t acc, bool test_reg, int d,
               uint32_t imm)
{
    if (test_reg && (d & 8)) {
        fatal("%s - dst_reg & 8\n", name);
        return;
    }
    const uint8_t modrm = uint8_t(0xC0 + 8 * n + (d & 7));
    const int32_t s = int32_t(imm);
    Ins ins;
    if (s >= -128 && s <= 127)
        ins.u8(0x83).u8(modrm).u8(uint8_t(imm));
    else if (d == 0 && acc)
        ins.u8(acc).u32(imm);
    else
        ins.u8(0x81).u8(modrm).u32(imm);
    emit(block, ins.b, ins.n);
}

void alu64_imm(codeblock_t *block, const char *name, const char *imm_msg, int n, bool test_reg,
               int d, uint32_t imm)
{
    if (test_reg && (d & 8)) {
        fatal("%s - dst_reg & 8\n", name);
        return;
    }
    const int32_t s = int32_t(imm);
    if (s < -128 || s > 127) {
        fatal(imm_msg, (unsigned long long)imm);
        return;
    }
    emit(block, {0x48, 0x83, uint8_t(0xC0 + 8 * n + (d & 7)), uint8_t(imm)});
}

void call_jmp(codeblock_t *block, void *dest, uint8_t near_op, uint8_t far_modrm)
{
    codegen_alloc_bytes(block, 5);
    const int64_t rel = int64_t(reinterpret_cast<uintptr_t>(dest)) -
                        int64_t(reinterpret_cast<uintptr_t>(block_write_data + block_pos + 5));
    Ins ins;
    if (rel >= -0x80000000ll && rel <= 0x7FFFFFFEll) {
        ins.u8(near_op).u32(uint32_t(rel));
    } else {
        ins.u8(0x49).u8(0xB9).u64(reinterpret_cast<uintptr_t>(dest));
        ins.u8(0x41).u8(0xFF).u8(far_modrm);
    }
    emit(block, ins.b, ins.n);
}

void jcc(codeblock_t *block, uint8_t cc, void *dest)
{
    codegen_alloc_bytes(block, 6);
    const uint32_t rel = uint32_t(reinterpret_cast<uintptr_t>(dest)) -
                         uint32_t(reinterpret_cast<uintptr_t>(block_write_data + block_pos + 6));
    Ins ins;
    ins.u8(0x0F).u8(uint8_t(0x80 + cc)).u32(rel);
    emit(block, ins.b, ins.n);
}

uint32_t *jcc_long(codeblock_t *block, uint8_t cc)
{
    emit(block, {0x0F, uint8_t(0x80 + cc), 0, 0, 0, 0});
    return block_write_data ? reinterpret_cast<uint32_t *>(block_write_data + block_pos - 4)
                            : nullptr;
}

uint8_t *jcc_short(codeblock_t *block, uint8_t cc)
{
    emit(block, {uint8_t(0x70 + cc), 0});
    return block_write_data ? block_write_data + block_pos - 1 : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Buffer

void codegen_alloc_bytes(codeblock_t *block, int n)
{
    if (block_pos + n <= BLOCK_MAX)
        return;
    mem_block_t *unit = codegen_allocator_allocate(block->head_mem_block, get_block_nr(block));
    if (!unit)
        return;
    uint8_t *next = codeblock_allocator_get_ptr(unit);
    if (!mem_block_alloc) {
        fatal("codegen_alloc_bytes: no code memory\n");
        return;
    }
    codegen_addbyte(block, 0xE9);
    codegen_addlong(block, uint32_t(reinterpret_cast<uintptr_t>(next)) -
                               uint32_t(reinterpret_cast<uintptr_t>(block_write_data + block_pos + 4)));
    block_write_data = next;
    block_pos = 0;
}

void codegen_addbyte(codeblock_t *, uint8_t b)
{
    if (room(1, "codegen_addbyte over! %i\n"))
        put(&b, 1);
}

void codegen_addbyte2(codeblock_t *, uint8_t b1, uint8_t b2)
{
    const uint8_t b[] = {b1, b2};
    if (room(2, "codegen_addbyte2 over! %i\n"))
        put(b, 2);
}

void codegen_addbyte3(codeblock_t *, uint8_t b1, uint8_t b2, uint8_t b3)
{
    const uint8_t b[] = {b1, b2, b3};
    if (room(3, "codegen_addbyte3 over! %i\n"))
        put(b, 3);
}

void codegen_addbyte4(codeblock_t *, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4)
{
    const uint8_t b[] = {b1, b2, b3, b4};
    if (room(4, "codegen_addbyte4 over! %i\n"))
        put(b, 4);
}

void codegen_addword(codeblock_t *, uint16_t w)
{
    if (room(2, "codegen_addword over! %i\n"))
        put(reinterpret_cast<const uint8_t *>(&w), 2);
}

void codegen_addlong(codeblock_t *, uint32_t l)
{
    if (room(4, "codegen_addlong over! %i\n"))
        put(reinterpret_cast<const uint8_t *>(&l), 4);
}

void codegen_addquad(codeblock_t *, uint64_t q)
{
    if (room(8, "codegen_addquad over! %i\n"))
        put(reinterpret_cast<const uint8_t *>(&q), 8);
}

void codegen_set_jump_dest(codeblock_t *, void *p)
{
    const uint32_t rel = uint32_t(reinterpret_cast<uintptr_t>(block_write_data + block_pos)) -
                         uint32_t(reinterpret_cast<uintptr_t>(p)) - 4;
    std::memcpy(p, &rel, 4);
}

// ---------------------------------------------------------------------------
// Moves through a host address

void host_x86_MOV8_REG_ABS(codeblock_t *block, int dst, void *p)
{
    mov_abs(block, "host_x86_MOV8_REG_ABS", {Form::FrameShort, Form::FrameLong, Form::RamRel},
            false, 0, {0x8A}, dst, p, " reg & 8\n", false);
}
void host_x86_MOV16_REG_ABS(codeblock_t *block, int dst, void *p)
{
    mov_abs(block, "host_x86_MOV16_REG_ABS", {Form::FrameShort, Form::FrameLong, Form::RamRel},
            true, 0, {0x8B}, dst, p, " reg & 8\n", false);
}
void host_x86_MOV32_REG_ABS(codeblock_t *block, int dst, void *p)
{
    mov_abs(block, "host_x86_MOV32_REG_ABS", {Form::FrameShort, Form::FrameLong, Form::RamRel},
            false, 0, {0x8B}, dst, p, " reg & 8\n", false);
}
void host_x86_MOV64_REG_ABS(codeblock_t *block, int dst, void *p)
{
    mov_abs(block, "host_x86_MOV64_REG_ABS", {Form::FrameShort, Form::FrameLong}, false, 0x48,
            {0x8B}, dst, p, " reg & 8\n", false);
}
void host_x86_MOVZX_REG_ABS_16_8(codeblock_t *block, int dst, void *p)
{
    movzx_abs(block, "host_x86_MOVZX_REG_ABS_16_8", true, 0xB6, dst, p, false);
}
void host_x86_MOVZX_REG_ABS_32_8(codeblock_t *block, int dst, void *p)
{
    movzx_abs(block, "host_x86_MOVZX_REG_ABS_32_8", false, 0xB6, dst, p, true);
}
void host_x86_MOVZX_REG_ABS_32_16(codeblock_t *block, int dst, void *p)
{
    movzx_abs(block, "host_x86_MOVZX_REG_ABS_32_16", false, 0xB7, dst, p, false);
}
void host_x86_MOV8_ABS_REG(codeblock_t *block, void *p, int src)
{
    mov_abs(block, "host_x86_MOV8_ABS_REG", {Form::FrameShort, Form::Absolute}, false, 0, {0x88},
            src, p, " - bad reg\n", true);
}
void host_x86_MOV16_ABS_REG(codeblock_t *block, void *p, int src)
{
    mov_abs(block, "host_x86_MOV16_ABS_REG", {Form::FrameShort, Form::FrameLong, Form::Absolute},
            true, 0, {0x89}, src, p, " - bad reg\n", true);
}
void host_x86_MOV32_ABS_REG(codeblock_t *block, void *p, int src)
{
    mov_abs(block, "host_x86_MOV32_ABS_REG", {Form::FrameShort, Form::FrameLong, Form::Absolute},
            false, 0, {0x89}, src, p, " - bad reg\n", true);
}
void host_x86_MOV64_ABS_REG(codeblock_t *block, void *p, int src)
{
    mov_abs(block, "host_x86_MOV64_ABS_REG", {Form::FrameShort, Form::Absolute}, false, 0x48,
            {0x89}, src, p, " - bad reg\n", true);
}
void host_x86_MOV8_ABS_IMM(codeblock_t *block, void *p, uint32_t imm)
{
    mov_abs_imm(block, "host_x86_MOV8_ABS_IMM", false, 0xC6, p, imm, 1);
}
void host_x86_MOV16_ABS_IMM(codeblock_t *block, void *p, uint32_t imm)
{
    mov_abs_imm(block, "host_x86_MOV16_ABS_IMM", true, 0xC7, p, imm, 2);
}
void host_x86_MOV32_ABS_IMM(codeblock_t *block, void *p, uint32_t imm)
{
    mov_abs_imm(block, "host_x86_MOV32_ABS_IMM", false, 0xC7, p, imm, 4);
}

// ---------------------------------------------------------------------------
// Arithmetic with an immediate

void host_x86_ADD8_REG_IMM(codeblock_t *block, int dst, uint8_t imm)
{
    alu8_imm(block, "host_x86_ADD8_REG_IMM", 0, 0x04, dst, imm);
}
void host_x86_ADD16_REG_IMM(codeblock_t *block, int dst, uint16_t imm)
{
    alu16_imm(block, "host_x86_ADD16_REG_IMM", 0, 0x05, true, dst, imm);
}
void host_x86_ADD32_REG_IMM(codeblock_t *block, int dst, uint32_t imm)
{
    alu32_imm(block, "host_x86_ADD32_REG_IMM", 0, 0x05, true, dst, imm);
}
void host_x86_ADD64_REG_IMM(codeblock_t *block, int dst, uint32_t imm)
{
    alu64_imm(block, "host_x86_ADD64_REG_IMM", "ADD64_REG_IMM !is_imm8 %016llx\n", 0, true, dst,
              imm);
}
void host_x86_SUB64_REG_IMM(codeblock_t *block, int dst, uint32_t imm)
{
    alu64_imm(block, "host_x86_SUB64_REG_IMM", "SUB64_REG_IMM !is_imm8 %016llx\n", 5, true, dst,
              imm);
}
void host_x86_CMP16_REG_IMM(codeblock_t *block, int dst, uint16_t imm)
{
    alu16_imm(block, "host_x86_CMP16_REG_IMM", 7, 0x3D, false, dst, imm);
}
void host_x86_CMP32_REG_IMM(codeblock_t *block, int dst, uint32_t imm)
{
    alu32_imm(block, "host_x86_CMP32_REG_IMM", 7, 0x3D, false, dst, imm);
}
void host_x86_CMP64_REG_IMM(codeblock_t *block, int dst, uint32_t imm)
{
    alu64_imm(block, "host_x86_CMP64_REG_IMM", "CMP64_REG_IMM not 8-bit imm\n", 7, false, dst,
              imm);
}

// ---------------------------------------------------------------------------
// Immediate loads and address arithmetic

void host_x86_MOV8_REG_IMM(codeblock_t *block, int reg, uint8_t imm)
{
    if (reg >= 8) {
        fatal("host_x86_MOV8_REG_IMM - bad reg\n");
        return;
    }
    emit(block, {uint8_t(0xB0 + reg), imm});
}
void host_x86_MOV16_REG_IMM(codeblock_t *block, int reg, uint16_t imm)
{
    if (reg & 8) {
        fatal("host_x86_MOV16_REG_IMM reg & 8\n");
        return;
    }
    emit(block, {0x66, uint8_t(0xB8 + reg), uint8_t(imm), uint8_t(imm >> 8)});
}
void host_x86_MOV32_REG_IMM(codeblock_t *block, int reg, uint32_t imm)
{
    if (reg & 8) {
        fatal("host_x86_MOV32_REG_IMM reg & 8\n");
        return;
    }
    Ins ins;
    ins.u8(uint8_t(0xB8 + reg)).u32(imm);
    emit(block, ins.b, ins.n);
}
void host_x86_MOV64_REG_IMM(codeblock_t *block, int reg, uint64_t imm)
{
    Ins ins;
    ins.u8((reg & 8) ? 0x49 : 0x48).u8(uint8_t(0xB8 + (reg & 7))).u64(imm);
    emit(block, ins.b, ins.n);
}
void host_x86_LEA_REG_IMM(codeblock_t *block, int dst, int src, uint32_t imm)
{
    // Without a SIB byte, rm 4 would need one and rm 5 with no displacement means disp32.
    if ((dst & 8) || (src & 8) || src == 4 || (src == 5 && !imm)) {
        fatal("host_x86_LEA_REG_IMM - bad reg\n");
        return;
    }
    Ins ins;
    if (!imm)
        ins.u8(0x8D).u8(uint8_t(8 * dst + src));
    else
        ins.u8(0x8D).u8(uint8_t(0x80 + 8 * dst + src)).u32(imm);
    emit(block, ins.b, ins.n);
}

// ---------------------------------------------------------------------------
// Control transfer and stack

void host_x86_CALL(codeblock_t *block, void *dest) { call_jmp(block, dest, 0xE8, 0xD1); }
void host_x86_JMP(codeblock_t *block, void *dest) { call_jmp(block, dest, 0xE9, 0xE1); }
void host_x86_JZ(codeblock_t *block, void *dest) { jcc(block, CC_Z, dest); }
void host_x86_JNZ(codeblock_t *block, void *dest) { jcc(block, CC_NZ, dest); }
uint32_t *host_x86_JO_long(codeblock_t *block) { return jcc_long(block, CC_O); }
uint32_t *host_x86_JNO_long(codeblock_t *block) { return jcc_long(block, CC_NO); }
uint32_t *host_x86_JB_long(codeblock_t *block) { return jcc_long(block, CC_B); }
uint32_t *host_x86_JNB_long(codeblock_t *block) { return jcc_long(block, CC_NB); }
uint32_t *host_x86_JZ_long(codeblock_t *block) { return jcc_long(block, CC_Z); }
uint32_t *host_x86_JNZ_long(codeblock_t *block) { return jcc_long(block, CC_NZ); }
uint32_t *host_x86_JBE_long(codeblock_t *block) { return jcc_long(block, CC_BE); }
uint32_t *host_x86_JNBE_long(codeblock_t *block) { return jcc_long(block, CC_NBE); }
uint32_t *host_x86_JS_long(codeblock_t *block) { return jcc_long(block, CC_S); }
uint32_t *host_x86_JNS_long(codeblock_t *block) { return jcc_long(block, CC_NS); }
uint32_t *host_x86_JL_long(codeblock_t *block) { return jcc_long(block, CC_L); }
uint32_t *host_x86_JNL_long(codeblock_t *block) { return jcc_long(block, CC_NL); }
uint32_t *host_x86_JLE_long(codeblock_t *block) { return jcc_long(block, CC_LE); }
uint32_t *host_x86_JNLE_long(codeblock_t *block) { return jcc_long(block, CC_NLE); }
uint8_t *host_x86_JZ_short(codeblock_t *block) { return jcc_short(block, CC_Z); }
uint8_t *host_x86_JNZ_short(codeblock_t *block) { return jcc_short(block, CC_NZ); }
uint8_t *host_x86_JS_short(codeblock_t *block) { return jcc_short(block, CC_S); }
void host_x86_RET(codeblock_t *block) { emit(block, {0xC3}); }
void host_x86_NOP(codeblock_t *block) { emit(block, {0x90}); }
void host_x86_PUSH(codeblock_t *block, int reg)
{
    if (reg & 8)
        emit(block, {0x41, uint8_t(0x50 + (reg & 7))});
    else
        emit(block, {uint8_t(0x50 + reg)});
}
void host_x86_POP(codeblock_t *block, int reg)
{
    if (reg & 8)
        emit(block, {0x41, uint8_t(0x58 + (reg & 7))});
    else
        emit(block, {uint8_t(0x58 + reg)});
}
