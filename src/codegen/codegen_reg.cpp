// The register allocator of the recompiler's back end.
#include "codegen/codegen_reg.h"

#include <initializer_list>
#include <utility>

#include "codegen/codegen_backend_x86-64_homes.h"
#include "codegen/codegen_block.h"
#include "codegen/codegen_emit.h"
#include "core/log.h"
#include "cpu/cpu.h"

// The position in this list is the index c used throughout the allocator, and searches run upwards
// from 0, so earlier entries are handed out first. The last entry, R12, is the one
// codegen_reg_set_block can withhold, so it must stay last. No entry carries the flush flag:
// integer values stay loaded across an ordinary flush.
const host_reg_def_t codegen_host_reg_list[CODEGEN_HOST_REGS] = {
    {HOST_REG_EAX, 0}, {HOST_REG_EBX, 0}, {HOST_REG_EDX, 0}, {HOST_REG_R8, 0},
    {HOST_REG_R10, 0}, {HOST_REG_R11, 0}, {HOST_REG_R13, 0}, {HOST_REG_R12, 0}};
// Every entry carries the flush flag, so flush_set empties the whole floating-point set and a
// later read loads from the home again.
const host_reg_def_t codegen_host_fp_reg_list[CODEGEN_HOST_FP_REGS] = {
    {6, HOST_REG_FLAG_FLUSH}, {7, HOST_REG_FLAG_FLUSH}, {1, HOST_REG_FLAG_FLUSH},
    {2, HOST_REG_FLAG_FLUSH}, {3, HOST_REG_FLAG_FLUSH}, {4, HOST_REG_FLAG_FLUSH},
    {5, HOST_REG_FLAG_FLUSH}};

// Storage behind the two sets; codegen_reg_reset ties it to them. Entry c of each array belongs to
// entry c of the matching register list.
static ir_reg_t _host_regs[CODEGEN_HOST_REGS];
static uint8_t _host_reg_dirty[CODEGEN_HOST_REGS];
static ir_reg_t host_fp_regs[CODEGEN_HOST_FP_REGS];
static uint8_t host_fp_reg_dirty[CODEGEN_HOST_FP_REGS];

host_reg_set_t host_reg_set, host_fp_reg_set;
codegen_reg_deferred_t codegen_reg_pending;

namespace {

// The immediates of IREG_PC (bit 0) and IREG_OLDPC (bit 1) not yet in their homes. While one
// is held no host register holds its IR register.
codegen_reg_held_t held;
// The position here is both the bit in the mask and the index into imm. held_index is the inverse,
// so the two must change together.
constexpr int held_regs[2] = {IREG_PC, IREG_OLDPC};

int held_index(int nr) { return nr == IREG_PC ? 0 : nr == IREG_OLDPC ? 1 : -1; }

// A held immediate that a later write of its register supersedes is dropped.
void drop_held(int nr)
{
    // Without this a later write_held would store the old immediate over the newer value.
    const int k = held_index(nr);
    if (k >= 0)
        held.mask &= uint8_t(~(1u << k));
}

// The entries of h in mask reach their homes.
void store_held(codeblock_t *block, uint8_t mask, const codegen_reg_held_t &h)
{
    // An entry is stored only if both the caller's mask and h's own mask name it, so a stale imm
    // whose bit is clear is not written.
    for (int k = 0; k < 2; k++)
        if (mask & h.mask & (1u << k))
            codegen_direct_write_32_imm(block, ireg_data[held_regs[k]].p, h.imm[k]);
}

// The held immediates reach their homes (all of them, or only nr's).
void write_held(codeblock_t *block, int nr = -1)
{
    // A register that cannot be held gives an empty mask. With both entries held (mask 3), nr =
    // IREG_OLDPC gives 2: that one is stored and the mask drops to 1, leaving IREG_PC held.
    const uint8_t mask = nr < 0 ? held.mask : held_index(nr) < 0 ? 0 : uint8_t(held.mask & (1u << held_index(nr)));
    store_held(block, mask, held);
    held.mask &= uint8_t(~mask);
}

int reg_nr(ir_reg_t r) { return IREG_GET_REG(r.reg); }
bool is_free(const host_reg_set_t *set, int c) { return ir_reg_is_invalid(set->regs[c]); }

// An operand that names no IR register of the table (or a version beyond the table) is an
// internal error; it is reported and never used as an index.
bool valid(ir_reg_t r, const char *who)
{
    // Versions stop at 255 because version_of indexes with the low eight bits. Callers give up on
    // false and do not count on fatal to end the call.
    if (reg_nr(r) >= IREG_COUNT || r.version > 255) {
        fatal("%s - bad IR register %04x.%i\n", who, r.reg, r.version);
        return false;
    }
    return true;
}

reg_version_t &version_of(ir_reg_t r) { return reg_version[reg_nr(r)][r.version & 0xFF]; }

// Whatever is not REG_INTEGER belongs to the floating-point set, so the two operands of a rename
// can be compared by the set they get.
host_reg_set_t *get_reg_set(ir_reg_t r)
{
    return ireg_data[reg_nr(r)].type == REG_INTEGER ? &host_reg_set : &host_fp_reg_set;
}

// Lowest occupied index holding r's IR register, -1 when none.
int find_reg(const host_reg_set_t *set, ir_reg_t r)
{
    // Only the register number is compared. A caller that depends on the version has to check it
    // itself.
    for (int c = 0; c < set->nr_regs; c++)
        if (!is_free(set, c) && reg_nr(set->regs[c]) == reg_nr(r))
            return c;
    return -1;
}

// Joins the host register's number with the size bits of the operand, so the emitter learns from
// one int which register to use and which part of it.
int host_code(const host_reg_set_t *set, int c, ir_reg_t r)
{
    return set->reg_list[c].reg | IREG_GET_SIZE(r.reg);
}

// Set by codegen_reg_alloc_register for a uop with a second-byte operand: its integer
// operands (uop_ops) go to the registers that have a second byte, those already in others
// are moved there at the uop's first read or write (move_pending).
bool high_byte_uop, move_pending;
// Room for the destination and three sources, the most one uop brings.
ir_reg_t uop_ops[4];
int uop_op_count;

// Relies on the host numbering, in which EAX, ECX, EDX and EBX come first; these are the registers
// with AH, CH, DH and BH. The floating-point set passes so that usable does not restrict it.
bool has_high_byte(const host_reg_set_t *set, int c)
{
    return set != &host_reg_set || set->reg_list[c].reg <= HOST_REG_EBX;
}
// A register the current uop may be given.
bool usable(const host_reg_set_t *set, int c) { return !high_byte_uop || has_high_byte(set, c); }

bool fixed_top(const codeblock_t *block) { return block->flags & BLOCK_FIXED_TOP; }

// A home of 255 or less is an offset in the compiled block's stack frame.
bool is_stack_home(const void *p) { return reinterpret_cast<uintptr_t>(p) <= 255; }
int stack_offset(const void *p) { return int(reinterpret_cast<uintptr_t>(p)); }

// Emits the load of the whole register from its home, whatever size r asks for; the part is chosen
// later through host_code. The home's native size picks the emitter, and a register class that
// does not fit that size is reported and nothing is emitted.
void load_home(codeblock_t *block, int host, ir_reg_t r)
{
    const int nr = reg_nr(r);
    const ireg_data_t &d = ireg_data[nr];
    void *p = d.p;
    // Used only by the FPU stack cases: the low three bits of the register number select one of
    // eight slots.
    const int i = nr & 7;
    switch (d.native_size) {
    case REG_WORD:
        if (d.type != REG_INTEGER)
            return fatal("codegen_reg_load - REG_WORD !REG_INTEGER\n");
        if (is_stack_home(p))
            codegen_direct_read_16_stack(block, host, stack_offset(p));
        else
            codegen_direct_read_16(block, host, p);
        break;
    case REG_DWORD:
        if (d.type != REG_INTEGER)
            return fatal("codegen_reg_load - REG_DWORD !REG_INTEGER\n");
        if (is_stack_home(p))
            codegen_direct_read_32_stack(block, host, stack_offset(p));
        else
            codegen_direct_read_32(block, host, p);
        break;
    case REG_QWORD:
        if (d.type != REG_FP)
            return fatal("codegen_reg_load - REG_QWORD !REG_FP\n");
        if (is_stack_home(p))
            codegen_direct_read_64_stack(block, host, stack_offset(p));
        else
            codegen_direct_read_64(block, host, p);
        break;
    case REG_POINTER:
        if (d.type != REG_INTEGER)
            return fatal("codegen_reg_load - REG_POINTER !REG_INTEGER\n");
        if (is_stack_home(p))
            codegen_direct_read_pointer_stack(block, host, stack_offset(p));
        else
            codegen_direct_read_pointer(block, host, p);
        break;
    case REG_DOUBLE:
        if (d.type != REG_FP)
            return fatal("codegen_reg_load - REG_DOUBLE !REG_FP\n");
        if (is_stack_home(p))
            codegen_direct_read_double_stack(block, host, stack_offset(p));
        else
            codegen_direct_read_double(block, host, p);
        break;
    case REG_FPU_ST_BYTE:
        if (d.type != REG_INTEGER)
            return fatal("codegen_reg_load - REG_FPU_ST_BYTE !REG_INTEGER\n");
        // With a fixed top the slot's address is settled while compiling, as base plus i.
        // Otherwise base and i go to the emitter separately.
        if (fixed_top(block))
            codegen_direct_read_8(block, host, static_cast<uint8_t *>(p) + i);
        else
            codegen_direct_read_st_8(block, host, p, i);
        break;
    case REG_FPU_ST_DOUBLE:
        if (d.type != REG_FP)
            return fatal("codegen_reg_load - REG_FPU_ST_DOUBLE !REG_FP\n");
        // The cast scales the index: slot 3 lies 24 bytes past the base.
        if (fixed_top(block))
            codegen_direct_read_double(block, host, static_cast<double *>(p) + i);
        else
            codegen_direct_read_st_double(block, host, p, i);
        break;
    case REG_FPU_ST_QWORD:
        if (d.type != REG_FP)
            return fatal("codegen_reg_load - REG_FPU_ST_QWORD !REG_FP\n");
        if (fixed_top(block))
            codegen_direct_read_64(block, host, static_cast<uint64_t *>(p) + i);
        else
            codegen_direct_read_st_64(block, host, p, i);
        break;
    default:
        fatal("codegen_reg_load - native_size=%i reg=%i\n", d.native_size, nr);
        break;
    }
}

} // namespace

// Puts the allocator in its starting state: both sets empty and unlocked, versions back at 0,
// nothing held. No code is emitted, so whatever was still dirty is forgotten; flush before calling
// this if those values matter.
void codegen_reg_reset()
{
    high_byte_uop = move_pending = false;
    uop_op_count = 0;
    // This restores the full register count, so codegen_reg_set_block has to come after the reset
    // to have an effect.
    host_reg_set = {_host_regs, _host_reg_dirty, codegen_host_reg_list, 0, CODEGEN_HOST_REGS};
    host_fp_reg_set = {host_fp_regs, host_fp_reg_dirty, codegen_host_fp_reg_list, 0,
                       CODEGEN_HOST_FP_REGS};
    for (int c = 0; c < IREG_COUNT; c++) {
        reg_last_version[c] = 0;
        reg_version[c][0].refcount = 0;
    }
    for (host_reg_set_t *set : {&host_reg_set, &host_fp_reg_set})
        for (int c = 0; c < set->nr_regs; c++) {
            set->regs[c] = invalid_ir_reg;
            set->dirty[c] = 0;
        }
    reg_dead_list = 0;
    max_version_refcount = 0;
    // An immediate left over from earlier work would otherwise be stored by the next flush.
    held.mask = 0;
}

void codegen_reg_set_block(const codeblock_t *block)
{
    // The loops over the set run to nr_regs, so a count of 7 in place of 8 hides index 7, R12,
    // from searches and flushes alike. It must be empty when the count shrinks, since a value
    // there would no longer be found or written back.
    host_reg_set.nr_regs = (block->flags & BLOCK_RUNTIME_IMMEDIATES) ? CODEGEN_HOST_REGS - 1
                                                                      : CODEGEN_HOST_REGS;
}

namespace {

// Moves the integer IR registers of a second-byte uop that sit in registers without a second
// byte into ones with: into a free one, else exchanged with one that holds no operand of the
// uop. Values, dirty marks and locks move with them: nothing is written back or lost.
void move_to_high_byte_regs(codeblock_t *block)
{
    // Cleared before the work so that the uop's later reads and writes do not repeat it.
    move_pending = false;
    host_reg_set_t *set = &host_reg_set;
    const ir_reg_t *ops = uop_ops;
    const int n = uop_op_count;
    // True when host register c holds an operand of the uop, in any version.
    auto is_op = [&](int c) {
        for (int k = 0; k < n; k++)
            if (!is_free(set, c) && reg_nr(set->regs[c]) == reg_nr(ops[k]))
                return true;
        return false;
    };
    for (int h = 0; h < set->nr_regs; h++) {
        if (has_high_byte(set, h) || !is_op(h))
            continue;
        int t = -1;
        // A free target is preferred; the second search runs only when none was found. It passes
        // over registers holding other operands, because moving those out would only shift the
        // problem to them.
        for (int c = 0; c < set->nr_regs && t < 0; c++)
            if (has_high_byte(set, c) && is_free(set, c))
                t = c;
        for (int c = 0; c < set->nr_regs && t < 0; c++)
            if (has_high_byte(set, c) && !is_op(c))
                t = c;
        if (t < 0)
            return fatal("codegen_reg_alloc_register - out of second-byte registers\n");
        // The full 64 bits are moved, as a register may hold a pointer.
        if (is_free(set, t))
            host_x86_MOV64_REG_REG(block, set->reg_list[t].reg, set->reg_list[h].reg);
        else
            host_x86_XCHG64_REG_REG(block, set->reg_list[t].reg, set->reg_list[h].reg);
        // When t was free, its empty entry lands on h, which thereby becomes free.
        std::swap(set->regs[t], set->regs[h]);
        std::swap(set->dirty[t], set->dirty[h]);
        // The two lock bits change places. With t = 1, h = 4 and locked = 0x10, lt is 0 and lh is
        // 1: both bits are cleared, then bit 1 is set, giving 0x02.
        const uint16_t lt = (set->locked >> t) & 1, lh = (set->locked >> h) & 1;
        set->locked = uint16_t((set->locked & ~((1u << t) | (1u << h))) | (lh << t) | (lt << h));
    }
}

} // namespace

// Runs ahead of the uop's reads and its write and emits nothing. It locks the host registers that
// already hold operands, so that loading one operand cannot evict another. Operands not yet loaded
// are locked when codegen_reg_alloc_read_reg brings them in.
void codegen_reg_alloc_register(ir_reg_t dest, ir_reg_t src_a, ir_reg_t src_b, ir_reg_t src_c)
{
    host_reg_set.locked = 0;
    host_fp_reg_set.locked = 0;
    const ir_reg_t srcs[3] = {src_a, src_b, src_c};
    const bool has_dest = !ir_reg_is_invalid(dest);
    if (has_dest && !valid(dest, "codegen_reg_alloc_register"))
        return;
    high_byte_uop = false;
    uop_op_count = 0;
    for (ir_reg_t r : {dest, src_a, src_b, src_c}) {
        if (ir_reg_is_invalid(r) || !valid(r, "codegen_reg_alloc_register"))
            continue;
        // x86-64 cannot name AH, BH, CH or DH in an instruction with a REX prefix, and R8 and up
        // need that prefix. One such operand therefore restricts all integer operands of the uop.
        if (IREG_GET_SIZE(r.reg) == IREG_SIZE_BH)
            high_byte_uop = true;
        if (get_reg_set(r) == &host_reg_set)
            uop_ops[uop_op_count++] = r;
    }
    // The moves have to wait, because there is no block here to emit them into.
    move_pending = high_byte_uop;

    // Counts the sources that read the version directly before the destination's. If the
    // destination is version 5 and two sources read version 4 of the same register, n is 2.
    int n = 0;
    for (ir_reg_t s : srcs)
        if (has_dest && !ir_reg_is_invalid(s) && reg_nr(s) == reg_nr(dest) &&
            s.version + 1 == dest.version)
            n++;

    for (ir_reg_t s : srcs) {
        if (ir_reg_is_invalid(s))
            continue;
        if (!valid(s, "codegen_reg_alloc_register"))
            return;
        host_reg_set_t *set = get_reg_set(s);
        const int c = find_reg(set, s);
        if (c < 0)
            continue;
        // A source found in a host register must be there in exactly the version asked for;
        // anything else means the version bookkeeping has gone out of step.
        if (set->regs[c].version != s.version) {
            fatal("alloc_reg - host_regs[c].version != ir_reg.version  %i %p %p  %i %i\n", c,
                  static_cast<void *>(set), static_cast<void *>(&host_reg_set),
                  set->regs[c].reg, s.reg);
            return;
        }
        set->locked |= uint16_t(1u << c);
    }

    if (!has_dest)
        return;
    host_reg_set_t *set = get_reg_set(dest);
    const int c = find_reg(set, dest);
    if (c < 0)
        return;
    if (set->regs[c].version == dest.version) {
        set->locked |= uint16_t(1u << c);
        return;
    }
    // The host register holds another version of the destination. It may be reused if some older
    // version that is not dead has exactly the n reads this uop is about to make, so nobody else
    // still needs it. With version 4 dead and version 3 at zero reads, a write of version 5 with n
    // = 0 passes at version 3.
    for (int k = int(dest.version) - 1; k >= 0; k--) {
        const reg_version_t &v = reg_version[reg_nr(dest)][k];
        if (v.flags & REG_FLAGS_DEAD)
            continue;
        if (v.refcount == n) {
            set->locked |= uint16_t(1u << c);
            return;
        }
    }
    fatal("codegen_reg_alloc_register - host_regs[c].version != dest_reg_a.version  %i,%i %i\n",
          set->regs[c].version, dest.version, n);
}

// Makes the value available in a host register and uses up one counted read, so it must be called
// once per counted read. The result is the register with the operand's size bits; host_reg_idx,
// when given, receives the index in the set.
int codegen_reg_alloc_read_reg(codeblock_t *block, ir_reg_t reg, int *host_reg_idx)
{
    if (!valid(reg, "codegen_reg_alloc_read_reg"))
        return 0;
    // The exchange changes which index holds what, so it has to precede the search.
    if (move_pending)
        move_to_high_byte_regs(block);
    host_reg_set_t *set = get_reg_set(reg);
    int c;
    for (c = 0; c < set->nr_regs; c++) {
        if (is_free(set, c) || reg_nr(set->regs[c]) != reg_nr(reg))
            continue;
        if (set->regs[c].version == reg.version)
            break;
        // An older version serves the read too. The decrement further down works on the version
        // held here, so adding one first leaves its count unchanged: 0 becomes 1 and then 0 again.
        if (set->regs[c].version < reg.version) {
            version_of(set->regs[c]).refcount++;
            break;
        }
        if (version_of(set->regs[c]).refcount) {
            fatal("codegen_reg_alloc_read_reg - version mismatch!\n");
            return host_code(set, c, reg);
        }
    }

    if (c == set->nr_regs) {
        // Victim: an unlocked register whose value has no reads left, else any unlocked one.
        for (c = 0; c < set->nr_regs; c++)
            if (usable(set, c) && !(set->locked & (1u << c)) && !is_free(set, c) &&
                version_of(set->regs[c]).refcount == 0)
                break;
        // The second pass takes the lowest unlocked register, free or not. A value evicted with
        // reads outstanding is reloaded from its home at its next read.
        if (c == set->nr_regs)
            for (c = 0; c < set->nr_regs; c++)
                if (usable(set, c) && !(set->locked & (1u << c)))
                    break;
        if (c == set->nr_regs) {
            fatal("codegen_reg_alloc_read_reg - out of registers\n");
            return host_code(set, 0, reg);
        }
        if (set->dirty[c])
            codegen_reg_writeback(set, block, c, 1);
        // The home is out of date while an immediate is held, so the immediate must be stored
        // before the load.
        write_held(block, reg_nr(reg));
        load_home(block, set->reg_list[c].reg, reg);
        set->regs[c] = reg;
        set->locked |= uint16_t(1u << c);
        // The register now equals its home. This also clears the mark that the writeback leaves on
        // a finished temporary.
        set->dirty[c] = 0;
    }

    // This is the version actually in the register, which may be older than the one requested.
    reg_version_t &v = version_of(set->regs[c]);
    if (v.refcount == 0) {
        fatal("codegen_reg_alloc_read_reg - refcount < 0\n");
        return host_code(set, c, reg);
    }
    v.refcount--;
    if (host_reg_idx)
        *host_reg_idx = c;
    return host_code(set, c, reg);
}

bool codegen_reg_in_host(ir_reg_t reg)
{
    return valid(reg, "codegen_reg_in_host") && find_reg(get_reg_set(reg), reg) >= 0;
}

// Loads a value straight into a host register of the caller's choice without entering it in the
// set. It reads the home, so the caller must know that no host register holds a newer value;
// codegen_reg_in_host answers that.
bool codegen_reg_load_into(codeblock_t *block, ir_reg_t reg, int host)
{
    if (!valid(reg, "codegen_reg_load_into"))
        return false;
    const ireg_data_t &d = ireg_data[reg_nr(reg)];
    // Only whole dword integer registers qualify. On false no code has been emitted and no read
    // used up, so the ordinary path is still open.
    if (d.type != REG_INTEGER || d.native_size != REG_DWORD || !reg_is_native_size(reg))
        return false;
    reg_version_t &v = version_of(reg);
    if (v.refcount == 0) {
        fatal("codegen_reg_load_into - refcount < 0\n");
        return false;
    }
    v.refcount--;
    write_held(block, reg_nr(reg));
    load_home(block, host, reg);
    return true;
}

// Chooses the host register that will receive a new value and marks it dirty; the home is updated
// only by a later writeback. The uop's sources must be read first, because the register of the
// previous version may be reused.
int codegen_reg_alloc_write_reg(codeblock_t *block, ir_reg_t reg)
{
    if (!valid(reg, "codegen_reg_alloc_write_reg"))
        return 0;
    if (move_pending)
        move_to_high_byte_regs(block);
    host_reg_set_t *set = get_reg_set(reg);
    int c;
    // A whole write needs nothing of the old value, so nothing is loaded. The search goes from a
    // register holding an older version to a free one, then to the lowest unlocked one.
    if (reg_is_native_size(reg)) {
        for (c = 0; c < set->nr_regs; c++)
            if (!is_free(set, c) && reg_nr(set->regs[c]) == reg_nr(reg) &&
                set->regs[c].version < reg.version)
                break;
        if (c < set->nr_regs) {
            if (version_of(set->regs[c]).refcount) {
                fatal("codegen_reg_alloc_write_reg - previous version refcount != 0\n");
                return host_code(set, c, reg);
            }
        } else {
            for (c = 0; c < set->nr_regs; c++)
                if (usable(set, c) && is_free(set, c))
                    break;
            if (c == set->nr_regs) {
                for (c = 0; c < set->nr_regs; c++)
                    if (usable(set, c) && !(set->locked & (1u << c)))
                        break;
                if (c == set->nr_regs) {
                    fatal("codegen_reg_alloc_write_reg - out of registers\n");
                    return host_code(set, 0, reg);
                }
                if (set->dirty[c])
                    codegen_reg_writeback(set, block, c, 1);
            }
        }
    } else {
        // A partial write merges into the whole previous value.
        if (reg.version == 0) {
            fatal("codegen_reg_alloc_write_reg - write of version 0 %02x\n", reg.reg);
            return host_code(set, 0, reg);
        }
        // The size bits are left out, so the whole previous value is asked for. Writing one byte
        // as version 6 first brings version 5 into the register, and the other bytes carry over.
        const ir_reg_t prev = {uint16_t(reg_nr(reg)), uint16_t(reg.version - 1)};
        reg_version_t &pv = version_of(prev);
        // 255 is the highest count accepted; one more read is refused here.
        if (pv.refcount == 255) {
            fatal("codegen_reg_read - refcount overflow\n");
            return host_code(set, 0, reg);
        }
        // The read below uses up one count. Adding it first keeps the reads counted for other uops
        // intact.
        pv.refcount++;
        c = 0;
        codegen_reg_alloc_read_reg(block, prev, &c);
        // The read returns normally even after an internal error, so the flag is the only sign
        // that c may be meaningless.
        if (tavo_fatal_stopped)
            return host_code(set, c, reg);
        if (reg_nr(set->regs[c]) != reg_nr(reg) || set->regs[c].version >= reg.version) {
            fatal("codegen_reg_alloc_write_reg sub_reg - doesn't match  %i %02x.%i %02x.%i\n", c,
                  set->regs[c].reg, set->regs[c].version, reg.reg, reg.version);
            return host_code(set, c, reg);
        }
    }
    // From here the entry stands for the new version, although the emitter has yet to fill the
    // register.
    set->regs[c] = reg;
    set->dirty[c] = 1;
    // A partial write loses nothing here: if its old value was held, the read above stored it
    // before loading.
    drop_held(reg_nr(reg));
    return host_code(set, c, reg);
}

// Emits the store of entry c to its home, then marks it clean and, with invalidate set, frees it.
// For a temporary with no reads left it returns early with entry and dirty mark untouched, so a
// caller that wants the register empty must clear both itself.
void codegen_reg_writeback(host_reg_set_t *set, codeblock_t *block, int c, int invalidate)
{
    const ir_reg_t r = set->regs[c];
    if (ir_reg_is_invalid(r)) {
        set->dirty[c] = 0;
        return;
    }
    if (!valid(r, "codegen_reg_writeback"))
        return;
    const int nr = reg_nr(r);
    const ireg_data_t &d = ireg_data[nr];
    // A temporary whose reads are all done never needs its slot.
    if (version_of(r).refcount == 0 && d.is_volatile)
        return;
    void *p = d.p;
    const int host = set->reg_list[c].reg;
    const int i = nr & 7;
    switch (d.native_size) {
    case REG_BYTE:
        if (d.type != REG_INTEGER)
            return fatal("codegen_reg_writeback - REG_BYTE !REG_INTEGER\n");
        // Byte, word and pointer registers are written back only to homes in memory; an offset in
        // the stack frame is reported.
        if (is_stack_home(p))
            return fatal("codegen_reg_writeback - REG_BYTE %p\n", p);
        codegen_direct_write_8(block, p, host);
        break;
    case REG_WORD:
        if (d.type != REG_INTEGER)
            return fatal("codegen_reg_writeback - REG_WORD !REG_INTEGER\n");
        if (is_stack_home(p))
            return fatal("codegen_reg_writeback - REG_WORD %p\n", p);
        codegen_direct_write_16(block, p, host);
        break;
    case REG_DWORD:
        if (d.type != REG_INTEGER)
            return fatal("codegen_reg_writeback - REG_DWORD !REG_INTEGER\n");
        if (is_stack_home(p))
            codegen_direct_write_32_stack(block, stack_offset(p), host);
        else
            codegen_direct_write_32(block, p, host);
        break;
    case REG_QWORD:
        if (d.type != REG_FP)
            return fatal("codegen_reg_writeback - REG_QWORD !REG_FP\n");
        if (is_stack_home(p))
            codegen_direct_write_64_stack(block, stack_offset(p), host);
        else
            codegen_direct_write_64(block, p, host);
        break;
    case REG_POINTER:
        if (d.type != REG_INTEGER)
            return fatal("codegen_reg_writeback - REG_POINTER !REG_INTEGER\n");
        if (is_stack_home(p))
            return fatal("codegen_reg_writeback - REG_POINTER %p\n", p);
        codegen_direct_write_ptr(block, p, host);
        break;
    case REG_DOUBLE:
        if (d.type != REG_FP)
            return fatal("codegen_reg_writeback - REG_DOUBLE !REG_FP\n");
        if (is_stack_home(p))
            codegen_direct_write_double_stack(block, stack_offset(p), host);
        else
            codegen_direct_write_double(block, p, host);
        break;
    case REG_FPU_ST_BYTE:
        if (d.type != REG_INTEGER)
            return fatal("codegen_reg_writeback - REG_FPU_ST_BYTE !REG_INTEGER\n");
        if (fixed_top(block))
            codegen_direct_write_8(block, static_cast<uint8_t *>(p) + i, host);
        else
            codegen_direct_write_st_8(block, p, i, host);
        break;
    case REG_FPU_ST_DOUBLE:
        if (d.type != REG_FP)
            return fatal("codegen_reg_writeback - REG_FPU_ST_DOUBLE !REG_FP\n");
        if (fixed_top(block))
            codegen_direct_write_double(block, static_cast<double *>(p) + i, host);
        else
            codegen_direct_write_st_double(block, p, i, host);
        break;
    case REG_FPU_ST_QWORD:
        if (d.type != REG_FP)
            return fatal("codegen_reg_writeback - REG_FPU_ST_QWORD !REG_FP\n");
        if (fixed_top(block))
            codegen_direct_write_64(block, static_cast<uint64_t *>(p) + i, host);
        else
            codegen_direct_write_st_64(block, p, i, host);
        break;
    default:
        return fatal("codegen_reg_flush - native_size=%i\n", d.native_size);
    }
    // Without invalidate the value stays readable in the register and costs no reload.
    if (invalidate)
        set->regs[c] = invalid_ir_reg;
    set->dirty[c] = 0;
}

// Postpones the store of a constant to IREG_PC or IREG_OLDPC. Holding a second value replaces the
// first: after 0x100 and then 0x102 only 0x102 is stored. On false nothing is held and the caller
// must write the value another way.
bool codegen_reg_hold_imm(ir_reg_t reg, uint32_t imm)
{
    if (!valid(reg, "codegen_reg_hold_imm") || IREG_GET_SIZE(reg.reg) != IREG_SIZE_L)
        return false;
    const int k = held_index(reg_nr(reg));
    // Refusing a register that is loaded keeps the rule that a held register has no host copy, so
    // there is one current value.
    if (k < 0 || find_reg(&host_reg_set, reg) >= 0)
        return false;
    held.imm[k] = imm;
    held.mask |= uint8_t(1u << k);
    return true;
}

// Stores a constant directly in the home. Neither the host registers nor the held immediates are
// updated, so no copy of the register may be current in either place when this is called.
void codegen_reg_write_imm(codeblock_t *block, ir_reg_t reg, uint32_t imm)
{
    if (!valid(reg, "codegen_reg_write_imm"))
        return;
    const ireg_data_t &d = ireg_data[reg_nr(reg)];
    void *p = d.p;
    switch (d.native_size) {
    case REG_DWORD:
        if (is_stack_home(p))
            codegen_direct_write_32_imm_stack(block, stack_offset(p), imm);
        else
            codegen_direct_write_32_imm(block, p, imm);
        break;
    case REG_WORD:
        if (is_stack_home(p))
            return fatal("codegen_reg_write_imm - REG_WORD %p\n", p);
        // Narrow homes take the low bits: 0x12345678 is stored as 0x5678 in a word and as 0x78 in
        // a byte.
        codegen_direct_write_16_imm(block, p, uint16_t(imm));
        break;
    case REG_BYTE:
        if (is_stack_home(p))
            return fatal("codegen_reg_write_imm - REG_BYTE %p\n", p);
        codegen_direct_write_8_imm(block, p, uint8_t(imm));
        break;
    default:
        fatal("codegen_reg_write_imm - native_size=%i\n", d.native_size);
        break;
    }
}

// Returns 1 only for a version older than reg, that is, a copy that a write of reg would replace.
// The same or a newer version gives 0.
int codegen_reg_is_loaded(ir_reg_t reg)
{
    if (!valid(reg, "codegen_reg_is_loaded"))
        return 0;
    const host_reg_set_t *set = get_reg_set(reg);
    for (int c = 0; c < set->nr_regs; c++) {
        if (is_free(set, c) || reg_nr(set->regs[c]) != reg_nr(reg) ||
            set->regs[c].version >= reg.version)
            continue;
        if (version_of(set->regs[c]).refcount)
            fatal("codegen_reg_alloc_write_reg - previous version refcount != 0\n");
        return 1;
    }
    return 0;
}

// Turns a register copy into bookkeeping: the host register holding src is relabelled as dest and
// no move is emitted. The source must be loaded in exactly the given version.
void codegen_reg_rename(codeblock_t *block, ir_reg_t src, ir_reg_t dest)
{
    if (!valid(src, "codegen_reg_rename") || !valid(dest, "codegen_reg_rename"))
        return;
    host_reg_set_t *set = get_reg_set(src);
    if (get_reg_set(dest) != set)
        return fatal("codegen_reg_rename: %02x and %02x are of different classes\n", src.reg,
                     dest.reg);
    int c;
    for (c = 0; c < set->nr_regs; c++)
        if (!is_free(set, c) && reg_nr(set->regs[c]) == reg_nr(src) &&
            set->regs[c].version == src.version)
            break;
    if (c == set->nr_regs)
        return fatal("codegen_reg_rename: Can't find register to rename\n");
    // The register stops standing for src, so a value not yet stored would be lost. The entry is
    // kept because it is overwritten next.
    if (set->dirty[c])
        codegen_reg_writeback(set, block, c, 0);
    set->regs[c] = dest;
    // The home of dest has not seen this value yet.
    set->dirty[c] = 1;
    drop_held(reg_nr(dest));
    // Other copies of dest are superseded. They are dropped without a store, as writing one back
    // later would overwrite the new value.
    for (int k = 0; k < set->nr_regs; k++)
        if (k != c && !is_free(set, k) && reg_nr(set->regs[k]) == reg_nr(dest)) {
            set->regs[k] = invalid_ir_reg;
            set->dirty[k] = 0;
        }
}

// Writes back a set's dirty registers and lets go of those a flush clears.
static void flush_set(host_reg_set_t *set, codeblock_t *block)
{
    for (int c = 0; c < set->nr_regs; c++) {
        if (!is_free(set, c) && set->dirty[c])
            codegen_reg_writeback(set, block, c, 0);
        // Given the two lists, this empties the floating-point registers and leaves the integer
        // ones loaded.
        if (set->reg_list[c].flags & HOST_REG_FLAG_FLUSH) {
            set->regs[c] = invalid_ir_reg;
            set->dirty[c] = 0;
        }
    }
}

codegen_reg_held_t codegen_reg_get_held() { return held; }

// Replaces the bookkeeping only. Immediates held until now are forgotten, not stored, and the mask
// is cut to the two bits that exist.
void codegen_reg_set_held(const codegen_reg_held_t &h)
{
    held = h;
    held.mask &= 3;
}

// Keeps what both states hold with equal values. If both masks are 3, with {0x10, 0x20} in a and
// {0x10, 0x24} in b, the result has mask 1. An imm whose bit is clear means nothing.
codegen_reg_held_t codegen_reg_held_common(const codegen_reg_held_t &a, const codegen_reg_held_t &b)
{
    codegen_reg_held_t c = {0, {a.imm[0], a.imm[1]}};
    for (int k = 0; k < 2; k++)
        if ((a.mask & b.mask & (1u << k)) && a.imm[k] == b.imm[k])
            c.mask |= uint8_t(1u << k);
    return c;
}

// Stores the entries of h that keep does not hold with the same value. With h = {0x10, 0x20} and
// keep = {0x10, 0x24}, both masks 3, only 0x20 goes to the home of IREG_OLDPC. The allocator's own
// held state is not changed.
void codegen_reg_store_held_except(codeblock_t *block, const codegen_reg_held_t &h, const codegen_reg_held_t &keep)
{
    const uint8_t mask = uint8_t(h.mask & ~codegen_reg_held_common(h, keep).mask & 3);
    store_held(block, mask, h);
}

// Leaves the held immediates pending, so their homes may still be out of date afterwards.
void codegen_reg_flush_keep_held(ir_data_t *, codeblock_t *block)
{
    flush_set(&host_reg_set, block);
    flush_set(&host_fp_reg_set, block);
}

void codegen_reg_flush(ir_data_t *, codeblock_t *block)
{
    flush_set(&host_reg_set, block);
    flush_set(&host_fp_reg_set, block);
    // The order against the register stores does not matter, since a held register has no host
    // copy.
    write_held(block);
}

// Lists the dirty integer registers in d instead of storing them; their dirty marks stay set. True
// means the homes are current only where codegen_reg_store_deferred has run for d. False leaves
// nothing to defer: either everything was flushed here or an error was reported.
bool codegen_reg_flush_deferred(ir_data_t *ir, codeblock_t *block, codegen_reg_deferred_t *d)
{
    d->count = 0;
    d->held.mask = 0;
    host_reg_set_t *set = &host_reg_set;
    for (int c = 0; c < set->nr_regs; c++) {
        if (is_free(set, c) || !set->dirty[c])
            continue;
        const ir_reg_t r = set->regs[c];
        if (!valid(r, "codegen_reg_flush_deferred"))
            return false;
        const ireg_data_t &dt = ireg_data[reg_nr(r)];
        // A temporary lives on in its host register; only plain homes are stored late.
        if (dt.is_volatile)
            continue;
        // These are the sizes codegen_reg_store_deferred can write, and it writes only to homes in
        // memory.
        const bool plain = dt.type == REG_INTEGER && !is_stack_home(dt.p) &&
                           (dt.native_size == REG_DWORD || dt.native_size == REG_WORD ||
                            dt.native_size == REG_BYTE || dt.native_size == REG_POINTER);
        // One register that does not qualify turns the whole call into an ordinary flush. The list
        // is emptied, and d's held mask is still 0 because that flush stores the held immediates
        // as well.
        if (!plain) {
            d->count = 0;
            codegen_reg_flush(ir, block);
            return false;
        }
        d->host[d->count] = set->reg_list[c].reg;
        d->reg[d->count] = r;
        d->count++;
    }
    // The list has room for integer registers only, so floating-point values are stored at once.
    flush_set(&host_fp_reg_set, block);
    // The fast path leaves them held: they are stored again at the next point that needs them.
    d->held = held;
    return true;
}

// Drops the entries whose host register has since been given to another IR register, as storing
// them would put a foreign value in the home. Only the register number is compared, not the
// version.
void codegen_reg_deferred_recheck(codegen_reg_deferred_t *d)
{
    const host_reg_set_t *set = &host_reg_set;
    int n = 0;
    for (int k = 0; k < d->count && k < CODEGEN_HOST_REGS; k++) {
        bool keep = false;
        for (int c = 0; c < set->nr_regs; c++)
            if (set->reg_list[c].reg == d->host[k])
                keep = !is_free(set, c) && reg_nr(set->regs[c]) == reg_nr(d->reg[k]);
        if (keep) {
            // The list is packed in place. With three entries of which the second is dropped, the
            // third moves to slot 1 and count becomes 2; n never passes k, so no unread entry is
            // overwritten.
            d->host[n] = d->host[k];
            d->reg[n] = d->reg[k];
            n++;
        }
    }
    d->count = n;
}

// Emits the stores listed in d from the recorded host registers, which must still hold those
// values when this code runs. Dirty marks and held state are left alone, so the allocator goes on
// as if these stores had not been made.
void codegen_reg_store_deferred(codeblock_t *block, const codegen_reg_deferred_t &d)
{
    for (int k = 0; k < d.count && k < CODEGEN_HOST_REGS; k++) {
        void *p = ireg_data[reg_nr(d.reg[k])].p;
        switch (ireg_data[reg_nr(d.reg[k])].native_size) {
        case REG_BYTE: codegen_direct_write_8(block, p, d.host[k]); break;
        case REG_WORD: codegen_direct_write_16(block, p, d.host[k]); break;
        case REG_DWORD: codegen_direct_write_32(block, p, d.host[k]); break;
        case REG_POINTER: codegen_direct_write_ptr(block, p, d.host[k]); break;
        default: fatal("codegen_reg_store_deferred - native size %i\n", ireg_data[reg_nr(d.reg[k])].native_size); return;
        }
    }
    store_held(block, d.held.mask, d.held);
}

// Unlike the ordinary flush this empties the integer registers too, so later reads load from the
// homes. It fits places after which host register contents can no longer be relied on.
void codegen_reg_flush_invalidate(ir_data_t *, codeblock_t *block)
{
    for (host_reg_set_t *set : {&host_reg_set, &host_fp_reg_set})
        for (int c = 0; c < set->nr_regs; c++) {
            if (!is_free(set, c) && set->dirty[c])
                codegen_reg_writeback(set, block, c, 1);
            // Cleared here as well because the writeback skips finished temporaries and clean
            // registers never reach it.
            set->regs[c] = invalid_ir_reg;
            set->dirty[c] = 0;
        }
    write_held(block);
}
