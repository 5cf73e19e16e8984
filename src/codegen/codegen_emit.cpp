// The code emission buffer and the x86-64 encodings of the integer emitters.
#include "codegen/codegen_emit.h"
#include "codegen/codegen_emit_detail.h"

#include <cstring>

#include "core/log.h"
#include "core/mem.h"
#include "cpu/cpu.h"

// Turns requests for single host instructions into x86-64 machine code and appends it to the block
// being translated. The public emitters check register numbers, build the whole instruction in an
// Ins through shared helpers, and hand it to emit, which copies it to block_write_data +
// block_pos. When a memory unit is full, alloc_bytes chains a new one with a jump, so both
// variables can change at each emission and must be set before the first. Forward jumps return a
// pointer to their displacement, to be filled in once the target is reached.
uint8_t *block_write_data;
// Offset of the next byte in the current unit; it restarts at 0 when a unit is chained.
int block_pos;

namespace emit_detail {

// Makes room for n contiguous bytes, so that what follows is not split between units. The fit is
// not tested again in the new unit, so n must not exceed BLOCK_MAX. False means nothing may be
// written.
bool alloc_bytes(codeblock_t *block, int n)
{
    if (block_pos + n <= BLOCK_MAX)
        return true;
    if (!block_write_data) {
        fatal("codegen_alloc_bytes: nothing being written\n");
        return false;
    }
    mem_block_t *unit = codegen_allocator_allocate(block->head_mem_block, get_block_nr(block));
    if (!unit)
        return false;
    uint8_t *next = codeblock_allocator_get_ptr(unit);
    // The jump is written where the unit filled up, which can be at BLOCK_MAX itself, so a unit
    // needs five spare bytes beyond that limit.
    codegen_addbyte(block, 0xE9);
    // Relative to the end of the jump; block_pos has already moved past E9, hence + 4. With E9 at
    // 1000h and the next unit at 2000h the value is 2000h - 1005h = FFBh. Units must lie within 2
    // GB of each other.
    codegen_addlong(block, uint32_t(reinterpret_cast<uintptr_t>(next)) -
                               uint32_t(reinterpret_cast<uintptr_t>(block_write_data + block_pos + 4)));
    // Switched after the jump is written, since the jump belongs to the old unit and its
    // displacement is measured there.
    block_write_data = next;
    block_pos = 0;
    return true;
}

// Each call must carry a complete instruction: a unit switch can happen between two calls, and the
// chaining jump would land in the middle of a split one.
void emit(codeblock_t *block, const uint8_t *b, int n)
{
    // A chain that could not be taken has stopped the machine: write nothing more.
    if (!alloc_bytes(block, n))
        return;
    codegen_addbytes(b, n, "codegen emit over! %i\n");
}

// Accepts register numbers 0..max and reports the first one outside. The report can return, so
// callers must stop on false before a bad number reaches the encoding.
bool regs_ok(const char *name, const char *suffix, std::initializer_list<int> regs, int max)
{
    for (int r : regs) {
        if (r < 0 || r > max) {
            fatal("%s%s", name, suffix);
            return false;
        }
    }
    return true;
}

// Writes the prefixes, the REX byte if needed and the opcode, leaving ModRM to the caller. op
// lists any legacy prefixes first, then an optional REX byte, then the opcode. On false the
// prefixes may already be in ins, so the caller must discard it.
bool head(Ins &ins, const char *name, std::initializer_list<uint8_t> op, int reg, int index,
          int rm, int bytes)
{
    const uint8_t *it = op.begin();
    // Legacy prefixes go out before REX, because the processor ignores a REX byte that does not
    // stand directly before the opcode.
    while (it != op.end() && (*it == 0x66 || *it == 0xF2 || *it == 0xF3))
        ins.u8(*it++);
    uint8_t rex = 0;
    if (it != op.end() && (*it & 0xF0) == 0x40)
        rex = *it++;
    // Bit 3 of each number moves into REX: reg to R (4), index to X (2), rm to B (1). Reg 9 with
    // rm 12 gives 5, written as 45h; a 48h from op with rm 12 becomes 49h.
    rex |= uint8_t((reg & 8) >> 1 | (index & 8) >> 2 | (rm & 8) >> 3);
    // Numbers 4..7 are AH..BH only without a REX prefix; with one the same bits name SPL..DIL.
    // BYTE_REG and BYTE_RM say which operands are 8-bit registers, so wider operands and memory
    // bases are not refused.
    const bool high8 = ((bytes & BYTE_REG) && reg >= 4 && reg <= 7) ||
                       ((bytes & BYTE_RM) && rm >= 4 && rm <= 7);
    if (rex && high8) {
        fatal("%s - AH..BH with a REX register\n", name);
        return false;
    }
    if (rex)
        ins.u8(rex | 0x40);
    for (; it != op.end(); ++it)
        ins.u8(*it);
    return true;
}

// Returns the first form in order that can reach p, or None. Callers thus set the preference by
// the order of their list. no_rex excludes the two forms whose base register, R12 or R9, needs a
// REX prefix.
Form pick(const codeblock_t *block, const void *p, std::initializer_list<Form> order, bool no_rex)
{
    const int64_t pa = int64_t(reinterpret_cast<uintptr_t>(p));
    // The frame register points 128 bytes into cpu_state, so that a signed one-byte displacement
    // reaches its start: a field at offset 10h has off = -112.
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
            // Host addresses in guest RAM are formed from the ram base in blocks with run-time
            // immediates; other blocks fall through to the next form.
            if (!no_rex && (block->flags & BLOCK_RUNTIME_IMMEDIATES) && roff >= 0 &&
                roff <= 0x7FFFFFFF)
                return f;
            break;
        case Form::Absolute:
            // A 32-bit absolute displacement is sign-extended to 64 bits, so just the low 2 GB of
            // the address space are accepted.
            if (uint64_t(pa) <= 0x7FFFFFFFu)
                return f;
            break;
        case Form::Indirect:
            if (!no_rex)
                return f;
            break;
        case Form::None:
            break;
        }
    }
    return Form::None;
}

// Encodes an instruction whose memory operand is p in the form chosen by pick. r fills the ModRM
// reg field, either a register or an opcode extension; imm_bytes of 0 means no immediate. The form
// must have been checked by pick, as the displacement is truncated here without a test.
void emit_abs(codeblock_t *block, Form f, uint8_t prefix, uint8_t rex,
              std::initializer_list<uint8_t> op, int r, const void *p, uint64_t imm, int imm_bytes)
{
    const uintptr_t pa = reinterpret_cast<uintptr_t>(p);
    const int64_t off = int64_t(pa) - int64_t(reinterpret_cast<uintptr_t>(&cpu_state) + 128);
    const int64_t roff = int64_t(pa) - int64_t(reinterpret_cast<uintptr_t>(ram));
    Ins ins;
    // MOV R9, imm64 comes ahead of the instruction proper and its prefix. This form therefore
    // overwrites R9.
    if (f == Form::Indirect)
        ins.u8(0x49).u8(0xB9).u64(pa);
    if (prefix)
        ins.u8(prefix);
    // REX.B turns base 4 into R12 for the RAM form and base 1 into R9 for the indirect one.
    if (f == Form::RamRel || f == Form::Indirect)
        rex |= 0x41;
    if (r & 8)
        rex |= 0x44;
    if (rex)
        ins.u8(rex);
    for (uint8_t o : op)
        ins.u8(o);
    const uint8_t reg = uint8_t((r & 7) << 3);
    switch (f) {
    // [RBP + disp8]: register 3 gives 45h + 18h = 5Dh.
    case Form::FrameShort: ins.u8(0x45 + reg).u8(uint8_t(int8_t(off))); break;
    case Form::FrameLong: ins.u8(0x85 + reg).u32(uint32_t(off)); break;
    // A base of R12 shares its low bits with RSP and so needs the SIB byte 24h, meaning base
    // without index.
    case Form::RamRel: ins.u8(0x84 + reg).u8(0x24).u32(uint32_t(roff)); break;
    // SIB byte 25h means neither base nor index. Without it, this ModRM pattern would be relative
    // to the instruction pointer in 64-bit mode.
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
    emit(block, ins);
}

// Register to register with ModRM C0 + 8 * reg + rm after the opcode bytes.
void rr(codeblock_t *block, const char *name, const char *suffix, std::initializer_list<uint8_t> op,
        int reg, int rm, int bytes)
{
    if (!regs_ok(name, suffix, {reg, rm}, 15))
        return;
    Ins ins;
    if (!head(ins, name, op, reg, 0, rm, bytes))
        return;
    // With opcode 0F AF, reg 3 and rm 9, head writes 41 0F AF and this byte is C0h + 18h + 1 =
    // D9h.
    ins.u8(uint8_t(0xC0 + 8 * (reg & 7) + (rm & 7)));
    emit(block, ins);
}

// [base + index] without displacement: a base of 5 (RBP, R13) would mean "no base, disp32",
// an index of 4 (RSP only; R12 is an index) "none".
void base_index(codeblock_t *block, const char *name, const char *suffix,
                std::initializer_list<uint8_t> op, int r, int base, int index, int bytes)
{
    if (!regs_ok(name, suffix, {r, base, index}, 15))
        return;
    if ((base & 7) == 5 || index == 4) {
        fatal("%s - bad base or index\n", name);
        return;
    }
    Ins ins;
    if (!head(ins, name, op, r, index, base, bytes))
        return;
    // Mod 0 with rm 4 announces a SIB byte. For r 1, base 8 and index 2 the two bytes are 0Ch and
    // 10h, with bit 3 of the base carried in REX.
    ins.u8(uint8_t(0x04 + 8 * (r & 7))).u8(uint8_t(8 * (index & 7) + (base & 7)));
    emit(block, ins);
}

// [base + offset] with a one-byte offset of -128..126; imm_bytes of immediate follow.
void base_offset(codeblock_t *block, const char *name, const char *offset_msg,
                 std::initializer_list<uint8_t> op, int r, int base, int offset, uint32_t imm,
                 int imm_bytes)
{
    if (!regs_ok(name, " reg & 8\n", {r, base}, 15))
        return;
    if (offset < -128 || offset > 126) {
        // offset_msg is itself the format and must have one integer conversion.
        fatal(offset_msg, offset);
        return;
    }
    Ins ins;
    if (!head(ins, name, op, r, 0, base))
        return;
    ins.u8(uint8_t(0x40 + 8 * (r & 7) + (base & 7)));
    // RSP and R12 as base are encoded through a SIB byte. RBP and R13 need no special case here,
    // because a displacement byte is present even for offset 0.
    if ((base & 7) == 4)
        ins.u8(0x24);
    ins.u8(uint8_t(int8_t(offset)));
    if (imm_bytes == 4)
        ins.u32(imm);
    emit(block, ins);
}

// [base + (index << shift) + disp], displacement of one byte for -128..127, else four.
void sib_disp(codeblock_t *block, const char *name, const char *suffix,
              std::initializer_list<uint8_t> op, int r, int32_t disp, int base, int index, int shift,
              int bytes)
{
    if (!regs_ok(name, suffix, {r, base, index}, 15))
        return;
    // Only the index is restricted: a displacement is present in both encodings, so a base of RBP
    // or R13 keeps its meaning.
    if (index == 4) {
        fatal("%s - bad index\n", name);
        return;
    }
    // Base 3, index 1 and shift 2 give 80h + 08h + 03h = 8Bh, that is RBX + RCX * 4.
    const uint8_t sib = uint8_t(0x40 * (shift & 3) + 8 * (index & 7) + (base & 7));
    Ins ins;
    if (!head(ins, name, op, r, index, base, bytes))
        return;
    // Both sizes are sign-extended by the processor: -1 fits the short form as FFh, while 200
    // needs C8 00 00 00.
    if (disp >= -128 && disp <= 127)
        ins.u8(uint8_t(0x44 + 8 * (r & 7))).u8(sib).u8(uint8_t(int8_t(disp)));
    else
        ins.u8(uint8_t(0x84 + 8 * (r & 7))).u8(sib).u32(uint32_t(disp));
    emit(block, ins);
}

} // namespace emit_detail

namespace {

using namespace emit_detail;

// A load or store of a register through a host address. high8: an 8-bit register operand,
// whose numbers 4..7 (AH..BH) rule out the forms with a REX prefix.
void mov_abs(codeblock_t *block, const char *name, std::initializer_list<Form> order,
             uint8_t prefix, uint8_t rex, std::initializer_list<uint8_t> op, int r, void *p,
             const char *reg_msg, bool report_p, bool high8 = false)
{
    if (!regs_ok(name, reg_msg, {r}, 15))
        return;
    // Refusing REX here steers pick to the RBP and absolute forms, which can still name AH..BH.
    const bool no_rex = high8 && r >= 4 && r <= 7;
    Form f = pick(block, p, order, no_rex);
    // The second list is tried after the preferred one fails. Indirect reaches any address, so
    // this can still end in None just for AH..BH with p outside the frame range and the low 2 GB.
    if (f == Form::None)
        f = pick(block, p, {Form::FrameLong, Form::Absolute, Form::Indirect}, no_rex);
    if (f == Form::None) {
        if (report_p)
            fatal("%s - out of range %p\n", name, p);
        else
            fatal("%s - out of range\n", name);
        return;
    }
    emit_abs(block, f, prefix, rex, op, r, p);
}

// Register field 0 selects the operation: MOV for C6/C7 and ADD for 81/83. The list ends in
// Indirect, so a form is found for any address.
void mov_abs_imm(codeblock_t *block, uint8_t prefix, uint8_t op, void *p, uint32_t imm, int bytes)
{
    const Form f = pick(block, p, {Form::FrameShort, Form::Absolute, Form::FrameLong,
                                   Form::Indirect});
    emit_abs(block, f, prefix, 0, {op}, 0, p, imm, bytes);
}

// Zero-extending load. The long frame form is not in the list, so a variable 200 bytes past the
// frame pointer is reached through R12 if the block allows it, else through R9. The 8-bit source
// is in memory, so a REX prefix does no harm.
void movzx_abs(codeblock_t *block, const char *name, uint8_t prefix, uint8_t op, int dst, void *p)
{
    const Form f = pick(block, p, {Form::FrameShort, Form::RamRel, Form::Indirect});
    if (dst < 0 || dst > 15) {
        fatal("%s - bad reg\n", name);
        return;
    }
    emit_abs(block, f, prefix, 0, {0x0F, op}, dst, p);
}

// Suffixes of the register-test reports: the ones the arithmetic forms always had, and the
// one of the forms that test only to keep a wrong register out of the encoding.
constexpr const char *DST8 = " - dst_reg & 8\n";
constexpr const char *BADREG = " - bad reg\n";

// Two-register arithmetic: op is the 8-bit opcode (ADD 00 ... CMP 38, TEST 84).
void alu_rr(codeblock_t *block, const char *name, const char *suffix, int width, uint8_t op,
            int d, int s)
{
    // The source goes into the reg field and the destination into rm, the operation writing to rm.
    if (!regs_ok(name, suffix, {d, s}, 15))
        return;
    Ins ins;
    // The 16- and 32-bit opcodes follow the 8-bit one by 1, and 66h selects 16 bits. SUB (28h) of
    // BX from DX is 66 29 DA.
    const bool ok = width == 8    ? head(ins, name, {op}, s, 0, d, BYTE_REG | BYTE_RM)
                    : width == 16 ? head(ins, name, {0x66, uint8_t(op + 1)}, s, 0, d)
                                  : head(ins, name, {uint8_t(op + 1)}, s, 0, d);
    if (!ok)
        return;
    ins.u8(uint8_t(0xC0 + 8 * (s & 7) + (d & 7)));
    emit(block, ins);
}

// Register and immediate arithmetic. n: operation extension; acc: accumulator opcode of the
// 16/32-bit forms (0 when none); acc8 that of the 8-bit form.
void alu8_imm(codeblock_t *block, const char *name, int n, uint8_t acc8, int d, uint8_t imm)
{
    if (!regs_ok(name, DST8, {d}, 15))
        return;
    // AL has a two-byte encoding without ModRM.
    if (d == 0) {
        emit(block, {acc8, imm});
        return;
    }
    Ins ins;
    if (!head(ins, name, {0x80}, 0, 0, d, BYTE_RM))
        return;
    // The extension n sits in the reg field: AND (4) on BL gives C0h + 20h + 3 = E3h.
    ins.u8(uint8_t(0xC0 + 8 * n + (d & 7))).u8(imm);
    emit(block, ins);
}

void alu16_imm(codeblock_t *block, const char *name, const char *suffix, int n, uint8_t acc, int d,
               uint16_t imm)
{
    if (!regs_ok(name, suffix, {d}, 15))
        return;
    const uint8_t modrm = uint8_t(0xC0 + 8 * n + (d & 7));
    Ins ins;
    // The one-byte immediate is sign-extended, so 80h..FFh can't use it: 80h would become FF80h.
    // Larger values, FF80h and above included, take the two-byte forms.
    if (imm <= 0x7F) {
        // The result of head is ignored because it can refuse just 8-bit register operands, and
        // none is flagged here.
        head(ins, name, {0x66, 0x83}, 0, 0, d);
        ins.u8(modrm).u8(uint8_t(imm));
    } else if (d == 0 && acc) {
        ins.u8(0x66).u8(acc).u16(imm);
    } else {
        head(ins, name, {0x66, 0x81}, 0, 0, d);
        ins.u8(modrm).u16(imm);
    }
    emit(block, ins);
}

void alu32_imm(codeblock_t *block, const char *name, const char *suffix, int n, uint8_t acc, int d,
               uint32_t imm)
{
    if (!regs_ok(name, suffix, {d}, 15))
        return;
    const uint8_t modrm = uint8_t(0xC0 + 8 * n + (d & 7));
    const int32_t s = int32_t(imm);
    Ins ins;
    // Tested as a signed number, so FFFFFFF0h (-16) fits in the byte F0h and is widened back by
    // the processor.
    if (s >= -128 && s <= 127) {
        head(ins, name, {0x83}, 0, 0, d);
        ins.u8(modrm).u8(uint8_t(imm));
    } else if (d == 0 && acc) {
        // EAX has a form without ModRM, one byte shorter than the general one; acc 0 turns it off.
        ins.u8(acc).u32(imm);
    } else {
        head(ins, name, {0x81}, 0, 0, d);
        ins.u8(modrm).u32(imm);
    }
    emit(block, ins);
}

void alu64_imm(codeblock_t *block, const char *name, const char *suffix, const char *imm_msg,
               int n, int d, uint32_t imm)
{
    if (!regs_ok(name, suffix, {d}, 15))
        return;
    const int32_t s = int32_t(imm);
    // imm is a signed byte value passed in 32 bits: FFFFFFF0h acts as -16 on the full 64-bit
    // register. Anything wider is reported, not encoded.
    if (s < -128 || s > 127) {
        fatal(imm_msg, (unsigned long long)imm);
        return;
    }
    Ins ins;
    head(ins, name, {0x48, 0x83}, 0, 0, d);
    ins.u8(uint8_t(0xC0 + 8 * n + (d & 7))).u8(uint8_t(imm));
    emit(block, ins);
}

// Shifts and rotates; n: operation extension; msg: the report of a register with bit 3.
// The opcode bytes and ModRM of a shift or rotate of r; count_imm: the C0/C1 forms.
bool shift_head(Ins &ins, const char *msg, int width, int n, int r, bool count_imm)
{
    if (r < 0 || r > 15) {
        fatal("%s", msg);
        return false;
    }
    // C0h/C1h take the count from an immediate byte, D2h/D3h from CL.
    const uint8_t op8 = count_imm ? 0xC0 : 0xD2;
    const bool ok = width == 8    ? head(ins, msg, {op8}, 0, 0, r, BYTE_RM)
                    : width == 16 ? head(ins, msg, {0x66, uint8_t(op8 + 1)}, 0, 0, r)
                                  : head(ins, msg, {uint8_t(op8 + 1)}, 0, 0, r);
    // Written even if head failed, so callers emit ins only on true. SHL (4) of R9 by an immediate
    // gives 41 C1 E1 and then the count.
    ins.u8(uint8_t(0xC0 + 8 * n + (r & 7)));
    return ok;
}

// The count must already be in CL. The processor uses its low five bits for these widths, so a
// count of 32 leaves the register unchanged.
void shift_cl(codeblock_t *block, const char *msg, int width, int n, int r)
{
    Ins ins;
    if (shift_head(ins, msg, width, n, r, false))
        emit(block, ins);
}

void shift_imm(codeblock_t *block, const char *msg, int width, int n, int r, int count)
{
    Ins ins;
    if (shift_head(ins, msg, width, n, r, true))
        emit(block, ins.u8(uint8_t(count)));
}

void call_jmp(codeblock_t *block, void *dest, uint8_t near_op, uint8_t far_modrm)
{
    // Room is reserved before the distance is computed: if emit had to chain a unit afterwards,
    // the instruction would move and the displacement would be wrong.
    if (!alloc_bytes(block, 5))
        return;
    const int64_t rel = int64_t(reinterpret_cast<uintptr_t>(dest)) -
                        int64_t(reinterpret_cast<uintptr_t>(block_write_data + block_pos + 5));
    Ins ins;
    // Distance from the end of the five-byte form: code at 1000h calling 3000h stores 1FFBh.
    if (rel >= -0x80000000ll && rel <= 0x7FFFFFFEll) {
        ins.u8(near_op).u32(uint32_t(rel));
    } else {
        // A target out of reach goes through R9, which is overwritten. These 13 bytes may exceed
        // the room reserved above, but they hold an absolute address, so emit can move them to a
        // new unit.
        ins.u8(0x49).u8(0xB9).u64(reinterpret_cast<uintptr_t>(dest));
        ins.u8(0x41).u8(0xFF).u8(far_modrm);
    }
    emit(block, ins);
}

// Conditional jump to a known address. There is no indirect alternative, so dest must be within 2
// GB of the code. As in call_jmp, the six bytes are reserved first so that the position used for
// the distance stays valid.
void jcc(codeblock_t *block, uint8_t cc, void *dest)
{
    if (!alloc_bytes(block, 6))
        return;
    const uint32_t rel = uint32_t(reinterpret_cast<uintptr_t>(dest)) -
                         uint32_t(reinterpret_cast<uintptr_t>(block_write_data + block_pos + 6));
    Ins ins;
    ins.u8(0x0F).u8(uint8_t(0x80 + cc)).u32(rel);
    emit(block, ins);
}

// Forward jump with a displacement of 0, which falls through until codegen_set_jump_dest fills it
// in. The pointer is taken after emit, when the four bytes just before block_pos are the
// displacement, even if a new unit was chained.
uint32_t *jcc_long(codeblock_t *block, uint8_t cc)
{
    emit(block, {0x0F, uint8_t(0x80 + cc), 0, 0, 0, 0});
    return block_write_data ? reinterpret_cast<uint32_t *>(block_write_data + block_pos - 4)
                            : nullptr;
}

// Returns the one-byte displacement for the caller to fill in. codegen_set_jump_dest writes four
// bytes and must not be used on it; the target has to be at most 127 bytes ahead, which a unit
// switch in between can break.
uint8_t *jcc_short(codeblock_t *block, uint8_t cc)
{
    emit(block, {uint8_t(0x70 + cc), 0});
    return block_write_data ? block_write_data + block_pos - 1 : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Buffer

void codegen_alloc_bytes(codeblock_t *block, int n) { emit_detail::alloc_bytes(block, n); }

// The message needs an integer conversion, which receives the write position reached.
void codegen_emit_over(const char *msg) { fatal(msg, block_pos); }

// Points a long forward jump at the current write position. If the unit is full, the chaining jump
// is later written at this very place, so the target remains valid.
void codegen_set_jump_dest(codeblock_t *, void *p)
{
    // p addresses the last four bytes of the jump, so the distance counts from p + 4: p = 1002h
    // and a position of 1050h give 4Ah.
    const uint32_t rel = uint32_t(reinterpret_cast<uintptr_t>(block_write_data + block_pos)) -
                         uint32_t(reinterpret_cast<uintptr_t>(p)) - 4;
    // Copied bytewise because the displacement has no alignment in the instruction stream.
    std::memcpy(p, &rel, 4);
}

// ---------------------------------------------------------------------------
// Moves through a host address. Each emitter tries its preferred forms first; when none
// reaches, the frame's long form, an absolute address and finally R9 do, so that a variable
// anywhere in the host's address space can be named.

namespace {
// Preference order for loads. The list is initialized at namespace scope, so its elements stay
// alive for the whole program.
const std::initializer_list<Form> LOAD = {Form::FrameShort, Form::FrameLong, Form::RamRel};
} // namespace

void host_x86_MOV8_REG_ABS(codeblock_t *block, int dst, void *p)
{
    // The last argument marks an 8-bit register operand: 4..7 load AH..BH, which limits the forms
    // available.
    mov_abs(block, "host_x86_MOV8_REG_ABS", LOAD, 0, 0, {0x8A}, dst, p, " reg & 8\n", false, true);
}
void host_x86_MOV16_REG_ABS(codeblock_t *block, int dst, void *p)
{
    mov_abs(block, "host_x86_MOV16_REG_ABS", LOAD, 0x66, 0, {0x8B}, dst, p, " reg & 8\n", false);
}
void host_x86_MOV32_REG_ABS(codeblock_t *block, int dst, void *p)
{
    mov_abs(block, "host_x86_MOV32_REG_ABS", LOAD, 0, 0, {0x8B}, dst, p, " reg & 8\n", false);
}
void host_x86_MOV64_REG_ABS(codeblock_t *block, int dst, void *p)
{
    // REX.W makes it a 64-bit load. The RAM form is left out, so an address in guest RAM goes to
    // the fallback forms.
    mov_abs(block, "host_x86_MOV64_REG_ABS", {Form::FrameShort, Form::FrameLong}, 0, 0x48, {0x8B},
            dst, p, " reg & 8\n", false);
}
void host_x86_MOVZX_REG_ABS_16_8(codeblock_t *block, int dst, void *p)
{
    // 66h makes the destination 16 bits wide, leaving the upper bits of dst as they were; the
    // 32-bit variants clear the upper half of the 64-bit register.
    movzx_abs(block, "host_x86_MOVZX_REG_ABS_16_8", 0x66, 0xB6, dst, p);
}
void host_x86_MOVZX_REG_ABS_32_8(codeblock_t *block, int dst, void *p)
{
    movzx_abs(block, "host_x86_MOVZX_REG_ABS_32_8", 0, 0xB6, dst, p);
}
void host_x86_MOVZX_REG_ABS_32_16(codeblock_t *block, int dst, void *p)
{
    movzx_abs(block, "host_x86_MOVZX_REG_ABS_32_16", 0, 0xB7, dst, p);
}
void host_x86_MOV8_ABS_REG(codeblock_t *block, void *p, int src)
{
    // Absolute is tried before the long frame form, which remains available through the fallback
    // in mov_abs.
    mov_abs(block, "host_x86_MOV8_ABS_REG", {Form::FrameShort, Form::Absolute}, 0, 0, {0x88}, src,
            p, " - bad reg\n", true, true);
}
void host_x86_MOV16_ABS_REG(codeblock_t *block, void *p, int src)
{
    mov_abs(block, "host_x86_MOV16_ABS_REG", {Form::FrameShort, Form::FrameLong, Form::Absolute},
            0x66, 0, {0x89}, src, p, " - bad reg\n", true);
}
void host_x86_MOV32_ABS_REG(codeblock_t *block, void *p, int src)
{
    mov_abs(block, "host_x86_MOV32_ABS_REG", {Form::FrameShort, Form::FrameLong, Form::Absolute},
            0, 0, {0x89}, src, p, " - bad reg\n", true);
}
void host_x86_MOV64_ABS_REG(codeblock_t *block, void *p, int src)
{
    mov_abs(block, "host_x86_MOV64_ABS_REG", {Form::FrameShort, Form::Absolute}, 0, 0x48, {0x89},
            src, p, " - bad reg\n", true);
}
void host_x86_MOV8_ABS_IMM(codeblock_t *block, void *p, uint32_t imm)
{
    mov_abs_imm(block, 0, 0xC6, p, imm, 1);
}
void host_x86_MOV16_ABS_IMM(codeblock_t *block, void *p, uint32_t imm)
{
    // With 66h the immediate must be exactly two bytes; four would leave two stray bytes to be
    // decoded as the next instruction.
    mov_abs_imm(block, 0x66, 0xC7, p, imm, 2);
}
void host_x86_MOV32_ABS_IMM(codeblock_t *block, void *p, uint32_t imm)
{
    mov_abs_imm(block, 0, 0xC7, p, imm, 4);
}

void host_x86_ADD32_ABS_IMM(codeblock_t *block, void *p, uint32_t imm)
{
    // Opcode 83h sign-extends its one-byte immediate, so -1 is stored as FFh; 81h takes all four
    // bytes. The choice of opcode and the immediate length must agree.
    const bool short_imm = int32_t(imm) >= -128 && int32_t(imm) <= 127;
    mov_abs_imm(block, 0, short_imm ? 0x83 : 0x81, p, imm, short_imm ? 1 : 4);
}

// ---------------------------------------------------------------------------
// Two-register arithmetic, logic, comparison and test

#define ALU_RR(OP, W, CODE, SUFFIX)                                                           \
    void host_x86_##OP##W##_REG_REG(codeblock_t *block, int dst, int src)                     \
    {                                                                                         \
        alu_rr(block, "host_x86_" #OP #W "_REG_REG", SUFFIX, W, CODE, dst, src);              \
    }
#define ALU_RR3(OP, CODE, SUFFIX) ALU_RR(OP, 8, CODE, SUFFIX) ALU_RR(OP, 16, CODE, SUFFIX)    \
    ALU_RR(OP, 32, CODE, SUFFIX)
// The codes are the 8-bit opcodes; alu_rr derives the other widths. CMP fits the same pattern but
// leaves dst unchanged, setting only flags.
ALU_RR3(ADD, 0x00, DST8)
ALU_RR3(OR, 0x08, DST8)
ALU_RR3(AND, 0x20, DST8)
ALU_RR3(SUB, 0x28, DST8)
ALU_RR3(XOR, 0x30, DST8)
ALU_RR3(CMP, 0x38, BADREG)
#undef ALU_RR3
#undef ALU_RR

void host_x86_TEST8_REG(codeblock_t *block, int src_a, int src_b)
{
    // TEST is symmetric, so it does not matter which operand lands in which ModRM field.
    alu_rr(block, "host_x86_TEST8_REG", BADREG, 8, 0x84, src_a, src_b);
}
void host_x86_TEST16_REG(codeblock_t *block, int src_a, int src_b)
{
    alu_rr(block, "host_x86_TEST16_REG", BADREG, 16, 0x84, src_a, src_b);
}
void host_x86_TEST32_REG(codeblock_t *block, int src_a, int src_b)
{
    alu_rr(block, "host_x86_TEST32_REG", BADREG, 32, 0x84, src_a, src_b);
}

// The low byte of RAX..RBX or R8..R15: 4-7 would name AH..BH, not the low byte.
void host_x86_SETCC8(codeblock_t *block, int cc, int reg)
{
    if (!regs_ok("host_x86_SETCC8", BADREG, {reg}, 15))
        return;
    if (reg >= 4 && reg <= 7) {
        fatal("host_x86_SETCC8%s", BADREG);
        return;
    }
    Ins ins;
    // Condition 4 (zero) with register 9 gives 41 0F 94 C1. Just the low byte is set to 0 or 1;
    // the rest of the register keeps its old value.
    head(ins, "host_x86_SETCC8", {0x0F, uint8_t(0x90 | (cc & 15))}, 0, 0, reg);
    emit(block, ins.u8(uint8_t(0xC0 + (reg & 7))));
}
void host_x86_IMUL16_REG_REG(codeblock_t *block, int dst, int src)
{
    // Here the reg field is the destination, the reverse of the ALU forms, so dst comes first. The
    // product is cut to the operand width.
    rr(block, "host_x86_IMUL16_REG_REG", BADREG, {0x66, 0x0F, 0xAF}, dst, src);
}
void host_x86_IMUL32_REG_REG(codeblock_t *block, int dst, int src)
{
    rr(block, "host_x86_IMUL32_REG_REG", BADREG, {0x0F, 0xAF}, dst, src);
}

// ---------------------------------------------------------------------------
// Arithmetic with an immediate

#define ALU_IMM(OP, N, ACC8, ACC)                                                             \
    void host_x86_##OP##8_REG_IMM(codeblock_t *block, int dst, uint8_t imm)                   \
    {                                                                                         \
        alu8_imm(block, "host_x86_" #OP "8_REG_IMM", N, ACC8, dst, imm);                      \
    }                                                                                         \
    void host_x86_##OP##16_REG_IMM(codeblock_t *block, int dst, uint16_t imm)                 \
    {                                                                                         \
        alu16_imm(block, "host_x86_" #OP "16_REG_IMM", DST8, N, ACC, dst, imm);               \
    }                                                                                         \
    void host_x86_##OP##32_REG_IMM(codeblock_t *block, int dst, uint32_t imm)                 \
    {                                                                                         \
        alu32_imm(block, "host_x86_" #OP "32_REG_IMM", DST8, N, ACC, dst, imm);               \
    }
// The first number is the ModRM extension of the operation, followed by the AL opcode and the
// AX/EAX opcode, which is the former plus 1.
ALU_IMM(ADD, 0, 0x04, 0x05)
ALU_IMM(OR, 1, 0x0C, 0x0D)
ALU_IMM(AND, 4, 0x24, 0x25)
ALU_IMM(SUB, 5, 0x2C, 0x2D)
ALU_IMM(XOR, 6, 0x34, 0x35)
#undef ALU_IMM

void host_x86_ADD64_REG_IMM(codeblock_t *block, int dst, uint32_t imm)
{
    alu64_imm(block, "host_x86_ADD64_REG_IMM", DST8, "ADD64_REG_IMM !is_imm8 %016llx\n", 0, dst,
              imm);
}
void host_x86_SUB64_REG_IMM(codeblock_t *block, int dst, uint32_t imm)
{
    alu64_imm(block, "host_x86_SUB64_REG_IMM", DST8, "SUB64_REG_IMM !is_imm8 %016llx\n", 5, dst,
              imm);
}
void host_x86_CMP16_REG_IMM(codeblock_t *block, int dst, uint16_t imm)
{
    // CMP is extension 7 of the same immediate group, so it shares the ADD and SUB encoders.
    alu16_imm(block, "host_x86_CMP16_REG_IMM", BADREG, 7, 0x3D, dst, imm);
}
void host_x86_CMP32_REG_IMM(codeblock_t *block, int dst, uint32_t imm)
{
    alu32_imm(block, "host_x86_CMP32_REG_IMM", BADREG, 7, 0x3D, dst, imm);
}
void host_x86_CMP64_REG_IMM(codeblock_t *block, int dst, uint32_t imm)
{
    alu64_imm(block, "host_x86_CMP64_REG_IMM", BADREG, "CMP64_REG_IMM not 8-bit imm\n", 7, dst,
              imm);
}
void host_x86_TEST32_REG_IMM(codeblock_t *block, int dst, uint32_t imm)
{
    if (dst < 0 || dst > 15) {
        fatal("TEST32_REG_IMM reg & 8\n");
        return;
    }
    Ins ins;
    // TEST has no sign-extended byte immediate, so four bytes follow even for small values; EAX
    // just saves the ModRM byte.
    if (dst == 0) {
        ins.u8(0xA9).u32(imm);
    } else {
        head(ins, "host_x86_TEST32_REG_IMM", {0xF7}, 0, 0, dst);
        ins.u8(uint8_t(0xC0 + (dst & 7))).u32(imm);
    }
    emit(block, ins);
}

// ---------------------------------------------------------------------------
// Shifts and rotates

#define SHIFT(OP, W, N, IMM_MSG)                                                              \
    void host_x86_##OP##W##_CL(codeblock_t *block, int reg)                                   \
    {                                                                                         \
        shift_cl(block, #OP #W " CL & 8\n", W, N, reg);                                       \
    }                                                                                         \
    void host_x86_##OP##W##_IMM(codeblock_t *block, int reg, int count)                       \
    {                                                                                         \
        shift_imm(block, IMM_MSG, W, N, reg, count);                                          \
    }
#define SHIFT3(OP, N) SHIFT(OP, 8, N, #OP "8 imm & 8\n") SHIFT(OP, 16, N, #OP "16 imm & 8\n")  \
    SHIFT(OP, 32, N, #OP "32 imm & 8\n")
// The number is the ModRM extension of the shift group. SAR (7) of ECX by 4 is C1 F9 04, F9h being
// C0h + 38h + 1.
SHIFT3(ROL, 0)
SHIFT(ROR, 8, 1, "ROR8 imm & 8\n")
SHIFT(ROR, 16, 1, "ROR16 imm & 8\n")
SHIFT(ROR, 32, 1, "ROR32 im & 8\n")
SHIFT3(SHL, 4)
SHIFT3(SHR, 5)
SHIFT3(SAR, 7)
#undef SHIFT3
#undef SHIFT

// ---------------------------------------------------------------------------
// Register moves and extensions (the 8-bit operands 4..7 are AH..BH: no REX is allowed)

void host_x86_MOV8_REG_REG(codeblock_t *block, int dst, int src)
{
    // Opcode 88h stores reg into rm, hence src before dst. Both operands are bytes, so AH..BH
    // together with R8..R15 is refused by head.
    rr(block, "host_x86_MOV8_REG_REG", BADREG, {0x88}, src, dst, BYTE_REG | BYTE_RM);
}
void host_x86_MOV16_REG_REG(codeblock_t *block, int dst, int src)
{
    rr(block, "host_x86_MOV16_REG_REG", BADREG, {0x66, 0x89}, src, dst);
}
void host_x86_MOV32_REG_REG(codeblock_t *block, int dst, int src)
{
    // A 32-bit move clears the upper half of the 64-bit destination; the 8- and 16-bit moves keep
    // it.
    rr(block, "host_x86_MOV32_REG_REG", BADREG, {0x89}, src, dst);
}
void host_x86_MOV64_REG_REG(codeblock_t *block, int dst, int src)
{
    rr(block, "host_x86_MOV64_REG_REG", BADREG, {0x48, 0x89}, src, dst);
}
void host_x86_XCHG64_REG_REG(codeblock_t *block, int a, int b)
{
    rr(block, "host_x86_XCHG64_REG_REG", BADREG, {0x48, 0x87}, a, b);
}
void host_x86_MOVSX_REG_16_8(codeblock_t *block, int dst, int src)
{
    // Only the source is a byte register. A destination of 4..7 is an ordinary register here, but
    // AH..BH as source can't be extended into R8..R15, which would need REX.
    rr(block, "host_x86_MOVSX_REG_16_8", BADREG, {0x66, 0x0F, 0xBE}, dst, src, BYTE_RM);
}
void host_x86_MOVSX_REG_32_8(codeblock_t *block, int dst, int src)
{
    rr(block, "host_x86_MOVSX_REG_32_8", BADREG, {0x0F, 0xBE}, dst, src, BYTE_RM);
}
void host_x86_MOVSX_REG_32_16(codeblock_t *block, int dst, int src)
{
    rr(block, "host_x86_MOVSX_REG_32_16", BADREG, {0x0F, 0xBF}, dst, src);
}
void host_x86_MOVZX_REG_16_8(codeblock_t *block, int dst, int src)
{
    rr(block, "host_x86_MOVZX_REG_16_8", BADREG, {0x66, 0x0F, 0xB6}, dst, src, BYTE_RM);
}
void host_x86_MOVZX_REG_32_8(codeblock_t *block, int dst, int src)
{
    rr(block, "host_x86_MOVZX_REG_32_8", BADREG, {0x0F, 0xB6}, dst, src, BYTE_RM);
}
void host_x86_MOVZX_REG_32_16(codeblock_t *block, int dst, int src)
{
    rr(block, "host_x86_MOVZX_REG_32_16", BADREG, {0x0F, 0xB7}, dst, src);
}

// ---------------------------------------------------------------------------
// Memory through base and index registers

void host_x86_MOV8_BASE_INDEX_REG(codeblock_t *block, int base, int index, int src)
{
    // A base or index of R8..R15 forces a REX prefix, so a source of AH..BH works only with low
    // address registers.
    base_index(block, "host_x86_MOV8_BASE_INDEX_REG", " reg & 8\n", {0x88}, src, base, index,
               BYTE_REG);
}
void host_x86_MOV16_BASE_INDEX_REG(codeblock_t *block, int base, int index, int src)
{
    base_index(block, "host_x86_MOV16_BASE_INDEX_REG", " reg & 8\n", {0x66, 0x89}, src, base,
               index);
}
void host_x86_MOV32_BASE_INDEX_REG(codeblock_t *block, int base, int index, int src)
{
    base_index(block, "host_x86_MOV32_BASE_INDEX_REG", " reg & 8\n", {0x89}, src, base, index);
}
void host_x86_MOV8_REG_BASE_INDEX(codeblock_t *block, int dst, int base, int index)
{
    base_index(block, "host_x86_MOV8_REG_BASE_INDEX", " reg & 8\n", {0x8A}, dst, base, index,
               BYTE_REG);
}
void host_x86_MOV16_REG_BASE_INDEX(codeblock_t *block, int dst, int base, int index)
{
    base_index(block, "host_x86_MOV16_REG_BASE_INDEX", " reg & 8\n", {0x66, 0x8B}, dst, base,
               index);
}
void host_x86_MOV32_REG_BASE_INDEX(codeblock_t *block, int dst, int base, int index)
{
    base_index(block, "host_x86_MOV32_REG_BASE_INDEX", " reg & 8\n", {0x8B}, dst, base, index);
}
void host_x86_MOVZX_BASE_INDEX_32_8(codeblock_t *block, int dst, int base, int index)
{
    // The byte comes from memory and dst is a full register, so no BYTE_REG flag is needed and all
    // 16 destinations are encodable.
    base_index(block, "host_x86_MOVZX_BASE_INDEX_32_8", " reg & 8\n", {0x0F, 0xB6}, dst, base,
               index);
}
void host_x86_MOVZX_BASE_INDEX_32_16(codeblock_t *block, int dst, int base, int index)
{
    base_index(block, "host_x86_MOVZX_BASE_INDEX_32_16", " reg & 8\n", {0x0F, 0xB7}, dst, base,
               index);
}
void host_x86_MOV64_REG_BASE_INDEX_SHIFT(codeblock_t *block, int dst, int base, int index,
                                         int shift)
{
    static const char name[] = "host_x86_MOV64_REG_BASE_INDEX_SHIFT";
    if (!regs_ok(name, " reg & 8\n", {dst, index, base}, 15))
        return;
    // Encoded here because base_index has no scale; the same mod 0 limits on base and index apply.
    if ((base & 7) == 5 || index == 4) {
        fatal("%s - bad base or index\n", name);
        return;
    }
    Ins ins;
    head(ins, name, {0x48, 0x8B}, dst, index, base);
    // Shift 3 steps through 8-byte entries: dst 0, base 1 and index 2 give 48 8B 04 D1.
    ins.u8(uint8_t(0x04 + 8 * (dst & 7))).u8(uint8_t(0x40 * (shift & 3) + 8 * (index & 7) + (base & 7)));
    emit(block, ins);
}
void host_x86_MOV8_ABS_REG_REG_SHIFT_REG(codeblock_t *block, int32_t disp, int base, int index,
                                         int shift, int src)
{
    // src is the only byte register; disp is signed and can span 32 bits.
    sib_disp(block, "host_x86_MOV8_ABS_REG_REG_SHIFT_REG", " reg & 8\n", {0x88}, src, disp, base,
             index, shift, BYTE_REG);
}
void host_x86_MOV8_REG_ABS_REG_REG_SHIFT(codeblock_t *block, int dst, int32_t disp, int base,
                                         int index, int shift)
{
    sib_disp(block, "host_x86_MOV8_REG_ABS_REG_REG_SHIFT", " reg & 8\n", {0x8A}, dst, disp, base,
             index, shift, BYTE_REG);
}

// ---------------------------------------------------------------------------
// Memory through a base register and a one-byte offset

void host_x86_MOV16_REG_BASE_OFFSET(codeblock_t *block, int dst, int base, int offset)
{
    base_offset(block, "host_x86_MOV16_REG_BASE_OFFSET", "MOV16_REG_BASE_OFFSET - offset %i\n",
                {0x66, 0x8B}, dst, base, offset);
}
void host_x86_MOV32_REG_BASE_OFFSET(codeblock_t *block, int dst, int base, int offset)
{
    base_offset(block, "host_x86_MOV32_REG_BASE_OFFSET", "MOV32_REG_BASE_OFFSET - offset %i\n",
                {0x8B}, dst, base, offset);
}
void host_x86_MOV64_REG_BASE_OFFSET(codeblock_t *block, int dst, int base, int offset)
{
    base_offset(block, "host_x86_MOV64_REG_BASE_OFFSET", "MOV64_REG_BASE_OFFSET - offset %i\n",
                {0x48, 0x8B}, dst, base, offset);
}
void host_x86_MOV32_BASE_OFFSET_REG(codeblock_t *block, int base, int offset, int src)
{
    base_offset(block, "host_x86_MOV32_BASE_OFFSET_REG", "MOV32_BASE_OFFSET_REG - offset %i\n",
                {0x89}, src, base, offset);
}
void host_x86_MOV64_BASE_OFFSET_REG(codeblock_t *block, int base, int offset, int src)
{
    base_offset(block, "host_x86_MOV64_BASE_OFFSET_REG", "MOV64_BASE_OFFSET_REG - offset %i\n",
                {0x48, 0x89}, src, base, offset);
}
void host_x86_MOV32_BASE_OFFSET_IMM(codeblock_t *block, int base, int offset, uint32_t imm)
{
    // The register argument 0 is the opcode extension of C7h, not EAX; the immediate follows the
    // offset.
    base_offset(block, "host_x86_MOV32_BASE_OFFSET_IMM", "MOV32_BASE_OFFSET_IMM - offset %i\n",
                {0xC7}, 0, base, offset, imm, 4);
}
void host_x86_MOV32_STACK_IMM(codeblock_t *block, int32_t offset, uint32_t imm)
{
    Ins ins;
    // RSP as base needs the SIB byte 24h in all three sizes. Offset 0 needs no displacement,
    // because the mod 0 exception concerns RBP.
    if (offset == 0)
        ins.u8(0xC7).u8(0x04).u8(0x24);
    else if (offset >= -128 && offset <= 127)
        ins.u8(0xC7).u8(0x44).u8(0x24).u8(uint8_t(int8_t(offset)));
    else
        ins.u8(0xC7).u8(0x84).u8(0x24).u32(uint32_t(offset));
    ins.u32(imm);
    emit(block, ins);
}

// ---------------------------------------------------------------------------
// Immediate loads and address arithmetic

void host_x86_MOV8_REG_IMM(codeblock_t *block, int reg, uint8_t imm)
{
    if (!regs_ok("host_x86_MOV8_REG_IMM", BADREG, {reg}, 15))
        return;
    Ins ins;
    // An empty opcode list makes head write just the REX prefix, if one is needed, since the
    // register number is part of the opcode byte. Numbers 4..7 load AH..BH.
    head(ins, "host_x86_MOV8_REG_IMM", {}, 0, 0, reg, BYTE_RM);
    emit(block, ins.u8(uint8_t(0xB0 + (reg & 7))).u8(imm));
}
void host_x86_MOV16_REG_IMM(codeblock_t *block, int reg, uint16_t imm)
{
    if (!regs_ok("host_x86_MOV16_REG_IMM", " reg & 8\n", {reg}, 15))
        return;
    Ins ins;
    head(ins, "host_x86_MOV16_REG_IMM", {0x66}, 0, 0, reg);
    emit(block, ins.u8(uint8_t(0xB8 + (reg & 7))).u16(imm));
}
void host_x86_MOV32_REG_IMM(codeblock_t *block, int reg, uint32_t imm)
{
    if (!regs_ok("host_x86_MOV32_REG_IMM", " reg & 8\n", {reg}, 15))
        return;
    Ins ins;
    // The upper half of the 64-bit register is cleared, so a full address needs the 64-bit form.
    head(ins, "host_x86_MOV32_REG_IMM", {}, 0, 0, reg);
    emit(block, ins.u8(uint8_t(0xB8 + (reg & 7))).u32(imm));
}
void host_x86_MOV64_REG_IMM(codeblock_t *block, int reg, uint64_t imm)
{
    if (!regs_ok("host_x86_MOV64_REG_IMM", BADREG, {reg}, 15))
        return;
    Ins ins;
    // REX.W is required here, and 49h adds the bit for R8..R15. All eight immediate bytes are
    // written whatever the value.
    ins.u8((reg & 8) ? 0x49 : 0x48).u8(uint8_t(0xB8 + (reg & 7))).u64(imm);
    emit(block, ins);
}
void host_x86_LEA_REG_IMM(codeblock_t *block, int dst, int src, uint32_t imm)
{
    if (dst < 0 || dst > 15 || src < 0 || src > 15) {
        fatal("host_x86_LEA_REG_IMM - bad reg\n");
        return;
    }
    // A base of RSP/R12 needs a SIB byte; one of RBP/R13 without a displacement would mean
    // disp32 (or RIP), so it takes a zero disp8.
    Ins ins;
    head(ins, "host_x86_LEA_REG_IMM", {0x8D}, dst, 0, src);
    // Nonzero constants take four displacement bytes even when small. EAX = EBP + 0 becomes 8D 45
    // 00, mod 1 with a zero byte. The sum wraps at 32 bits and the flags stay untouched.
    const uint8_t mod = imm ? 0x80 : (src & 7) == 5 ? 0x40 : 0x00;
    ins.u8(uint8_t(mod + 8 * (dst & 7) + (src & 7)));
    // The SIB byte must come before the displacement.
    if ((src & 7) == 4)
        ins.u8(0x24);
    if (imm)
        ins.u32(imm);
    else if (mod)
        ins.u8(0);
    emit(block, ins);
}

namespace {
// An index of 4 (RSP) means "no index"; with mod 0 a base of RBP/R13 would mean "no base,
// disp32", so that base takes a zero disp8.
void lea_rr(codeblock_t *block, const char *name, int dst, int src_a, int src_b, int shift)
{
    if (!regs_ok(name, BADREG, {dst, src_a, src_b}, 15))
        return;
    if (src_b == 4) {
        fatal("%s - bad base or index\n", name);
        return;
    }
    Ins ins;
    head(ins, name, {0x8D}, dst, src_b, src_a);
    // EDX = EAX + ECX * 4 gives ModRM 14h and SIB 88h. Like the other LEA it leaves the flags
    // alone. R12 works as index, since REX.X tells it from RSP.
    const uint8_t sib = uint8_t(0x40 * (shift & 3) + 8 * (src_b & 7) + (src_a & 7));
    if ((src_a & 7) == 5)
        ins.u8(uint8_t(0x44 + 8 * (dst & 7))).u8(sib).u8(0);
    else
        ins.u8(uint8_t(0x04 + 8 * (dst & 7))).u8(sib);
    emit(block, ins);
}
} // namespace

void host_x86_LEA_REG_REG(codeblock_t *block, int dst, int src_a, int src_b)
{
    lea_rr(block, "host_x86_LEA_REG_REG", dst, src_a, src_b, 0);
}
void host_x86_LEA_REG_REG_SHIFT(codeblock_t *block, int dst, int src_a, int src_b, int shift)
{
    lea_rr(block, "host_x86_LEA_REG_REG_SHIFT", dst, src_a, src_b, shift);
}

// ---------------------------------------------------------------------------
// Control transfer and stack

void host_x86_CALL(codeblock_t *block, void *dest) { call_jmp(block, dest, 0xE8, 0xD1); }
// The far form loads the target into R9 first, so code at the target can't rely on R9.
void host_x86_JMP(codeblock_t *block, void *dest) { call_jmp(block, dest, 0xE9, 0xE1); }
void host_x86_JZ(codeblock_t *block, void *dest) { jcc(block, CC_Z, dest); }
void host_x86_JNZ(codeblock_t *block, void *dest) { jcc(block, CC_NZ, dest); }
// This and the following long jumps return the place that codegen_set_jump_dest must fill in
// before the code runs.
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
// The short jumps save four bytes, for targets known to be near.
uint8_t *host_x86_JZ_short(codeblock_t *block) { return jcc_short(block, CC_Z); }
uint8_t *host_x86_JNZ_short(codeblock_t *block) { return jcc_short(block, CC_NZ); }
uint8_t *host_x86_JS_short(codeblock_t *block) { return jcc_short(block, CC_S); }
void host_x86_RET(codeblock_t *block) { emit(block, {0xC3}); }
void host_x86_NOP(codeblock_t *block) { emit(block, {0x90}); }
// Copies the sign, zero, adjust, parity and carry flags into AH, replacing what it held; overflow
// is not among them.
void host_x86_LAHF(codeblock_t *block) { emit(block, {0x9F}); }
namespace {
// The register is part of the opcode byte, with 41h ahead for R8..R15: pushing R12 is 41 54.
// Operands are 64 bits by default, so no REX.W is needed.
void push_pop(codeblock_t *block, const char *name, uint8_t op, int reg)
{
    if (!regs_ok(name, BADREG, {reg}, 15))
        return;
    if (reg & 8)
        emit(block, {0x41, uint8_t(op + (reg & 7))});
    else
        emit(block, {uint8_t(op + reg)});
}
} // namespace

// Moves RSP down by 8, so offsets used with host_x86_MOV32_STACK_IMM shift by that much until the
// matching pop.
void host_x86_PUSH(codeblock_t *block, int reg) { push_pop(block, "host_x86_PUSH", 0x50, reg); }
void host_x86_POP(codeblock_t *block, int reg) { push_pop(block, "host_x86_POP", 0x58, reg); }
