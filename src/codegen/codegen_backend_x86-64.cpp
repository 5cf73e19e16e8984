// The x86-64 back end's frame, shared memory routines and exits, and the SSE control words.
#include "codegen/codegen_backend_x86-64.h"

#include <xmmintrin.h>

#include <array>
#include <climits>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "codegen/codegen.h"
#include "codegen/codegen_allocator.h"
#include "codegen/codegen_emit.h"
#include "codegen/codegen_emit_sse.h"
#include "codegen/codegen_link.h"
#include "codegen/codegen_perfmap.h"
#include "codegen/codegen_reg.h"
#include "core/log.h"
#include "core/mem.h"
#include "cpu/cpu.h"
#include "cpu/x86_fault.h"

void *codegen_mem_load_byte, *codegen_mem_load_word, *codegen_mem_load_long,
    *codegen_mem_load_quad, *codegen_mem_load_single, *codegen_mem_load_double;
void *codegen_mem_store_byte, *codegen_mem_store_word, *codegen_mem_store_long,
    *codegen_mem_store_quad, *codegen_mem_store_single, *codegen_mem_store_double;
void *codegen_gpf_rout, *codegen_exit_rout, *codegen_ss_rout;

// The prologue and the routines reach these through RBP with one displacement byte.
static_assert(offsetof(cpu_state_t, TOP) + 4 <= 255);
static_assert(offsetof(cpu_state_t, abrt) < 255);

namespace {

constexpr int RAX = HOST_REG_EAX, RCX = HOST_REG_ECX, RDX = HOST_REG_EDX, RBX = HOST_REG_EBX,
              RSP = HOST_REG_ESP, RBP = HOST_REG_EBP, RSI = HOST_REG_ESI, RDI = HOST_REG_EDI,
              R8 = HOST_REG_R8, R10 = HOST_REG_R10, R11 = HOST_REG_R11,
              R12 = HOST_REG_R12, R13 = HOST_REG_R13, R14 = HOST_REG_R14,
              R15 = HOST_REG_R15;
constexpr int XMM0 = 0;

// The host's control word as found at start-up, with every exception masked.
uint32_t host_mxcsr_startup = 0x1F80;

// Where the prologue of the block being compiled ended.
uint8_t *link_body;

// The host registers the prologue saves, in the order it pushes them; the exit pops them in
// the reverse order. Every compiled block and routine shares this one frame.
constexpr int saved_regs[] = {RBX, RBP, RSI, RDI, R12, R13, R14, R15};

template <typename F> void *fn(F *f) { return reinterpret_cast<void *>(f); }

void *here() { return block_write_data + block_pos; }

void patch_short(uint8_t *rel8)
{
    *rel8 = uint8_t(reinterpret_cast<uintptr_t>(here()) - (reinterpret_cast<uintptr_t>(rel8) + 1));
}

// The common head of both routines: address into keep (ECX or EDI), the page's table entry
// into RSI (the table in R14 or R15, as the block's prologue left it), and the jumps to the
// slow path for an unaligned access or an uncached page.
void routine_head(codeblock_t *block, int keep, int table_reg, int size, uint8_t *jumps[2])
{
    host_x86_MOV32_REG_REG(block, keep, RSI);
    host_x86_SHR32_IMM(block, RSI, 12);
    host_x86_MOV64_REG_BASE_INDEX_SHIFT(block, RSI, table_reg, RSI, 3);
    jumps[0] = nullptr;
    if (size > 1) {
        host_x86_TEST32_REG_IMM(block, keep, uint32_t(size - 1));
        jumps[0] = host_x86_JNZ_short(block);
    }
    host_x86_CMP64_REG_IMM(block, RSI, 0xFFFFFFFFu);
    jumps[1] = host_x86_JZ_short(block);
}

// The allocatable registers a host call may change: five pushes after the return address
// keep the stack 16-byte aligned at the call.
constexpr int CALLER_SAVED[] = {RAX, RDX, R8, R10, R11};
static_assert(std::size(CALLER_SAVED) % 2 == 1);

// Fast path done: ESI = 0 and return; then the slow path starts, saving the IR registers
// that a host call may change.
void routine_middle(codeblock_t *block, uint8_t *jumps[2])
{
    host_x86_XOR32_REG_REG(block, RSI, RSI);
    host_x86_RET(block);
    for (int i = 0; i < 2; i++)
        if (jumps[i])
            patch_short(jumps[i]);
    for (int r : CALLER_SAVED)
        host_x86_PUSH(block, r);
}

void routine_tail(codeblock_t *block)
{
    for (int i = int(std::size(CALLER_SAVED)) - 1; i >= 0; i--)
        host_x86_POP(block, CALLER_SAVED[i]);
    host_x86_MOVZX_REG_ABS_32_8(block, RSI, &cpu_state.abrt);
    host_x86_RET(block);
}

// 0Fh shifted to each byte of a 64-byte line where a dword starts inside it.
constexpr auto dword_byte_masks = [] {
    std::array<uint64_t, 64> m{};
    for (int i = 0; i <= 0x3C; i++)
        m[size_t(i)] = 0xFull << i;
    return m;
}();

void point_long(uint32_t *disp, void *target);

// The dword routines' jumps to their sequences in the third unit, and their slow paths.
uint32_t *tracked_store_jump, *misaligned_store_jump, *misaligned_load_jump;
void *store_long_slow, *load_long_slow;

// A jmp rel32 to target; returns its displacement.
uint32_t *jmp_long(codeblock_t *block, void *target)
{
    codegen_addbyte(block, 0xE9);
    codegen_addlong(block, 0);
    uint32_t *disp = reinterpret_cast<uint32_t *>(block_write_data + block_pos - 4);
    point_long(disp, target);
    return disp;
}

// The bit of each of a page's 64 lines.
constexpr auto line_bits = [] {
    std::array<uint64_t, 64> m{};
    for (int i = 0; i < 64; i++)
        m[size_t(i)] = 1ull << i;
    return m;
}();

uint32_t *jcc_long(codeblock_t *block, uint8_t cc)
{
    codegen_addbyte2(block, 0x0F, uint8_t(0x80 | cc));
    codegen_addlong(block, 0);
    return block_write_data ? reinterpret_cast<uint32_t *>(block_write_data + block_pos - 4) : nullptr;
}

void build_load_routine(codeblock_t *block, int size, int is_float)
{
    uint8_t *jumps[2];
    routine_head(block, RCX, R14, size, jumps);
    if (size == 1 && !is_float)
        host_x86_MOVZX_BASE_INDEX_32_8(block, RCX, RSI, RCX);
    else if (size == 2 && !is_float)
        host_x86_MOVZX_BASE_INDEX_32_16(block, RCX, RSI, RCX);
    else if (size == 4 && !is_float)
        host_x86_MOV32_REG_BASE_INDEX(block, RCX, RSI, RCX);
    else if (size == 4)
        host_x86_CVTSS2SD_XREG_BASE_INDEX(block, XMM0, RSI, RCX);
    else if (size == 8)
        host_x86_MOVQ_XREG_BASE_INDEX(block, XMM0, RSI, RCX);
    else {
        fatal("build_load_routine: size=%i\n", size);
        return;
    }
    if (size == 4 && !is_float) {
        // Misaligned: on to the in-line misaligned load (in a unit of its own, built later);
        // until then, and uncached, the slow path.
        host_x86_XOR32_REG_REG(block, RSI, RSI);
        host_x86_RET(block);
        patch_short(jumps[0]);
        misaligned_load_jump = jmp_long(block, here());
        patch_short(jumps[1]);
        load_long_slow = here();
        point_long(misaligned_load_jump, load_long_slow);
        for (int r : CALLER_SAVED)
            host_x86_PUSH(block, r);
    } else {
        routine_middle(block, jumps);
    }
    host_x86_MOV32_REG_REG(block, RDI, RCX);
    if (size == 1) {
        host_x86_CALL(block, fn(readmembl_slow));
        host_x86_MOVZX_REG_32_8(block, RCX, RAX);
    } else if (size == 2) {
        host_x86_CALL(block, fn(readmemwl_slow));
        host_x86_MOVZX_REG_32_16(block, RCX, RAX);
    } else if (size == 4 && !is_float) {
        host_x86_CALL(block, fn(readmemll_slow));
        host_x86_MOV32_REG_REG(block, RCX, RAX);
    } else if (size == 4) {
        host_x86_CALL(block, fn(readmemll_slow));
        host_x86_MOVD_XREG_REG(block, XMM0, RAX);
        host_x86_CVTSS2SD_XREG_XREG(block, XMM0, XMM0);
    } else {
        host_x86_CALL(block, fn(readmemql));
        host_x86_MOVQ_XREG_REG(block, XMM0, RAX);
    }
    routine_tail(block);
}

// The dword store of the routine to an uncached page whose writes are tracked (it holds code),
// in line when the page's handler is the plain RAM one and the write changes the dword, stays
// in one 64-byte line and meets no code mark there: what writememll_slow and mem_write_raml_page
// do then (the bytes, the line and byte marks, the access's linear address), without the calls.
// Anything else goes on to the slow path, which stores the same linear address first. EDI =
// address, ECX = value; RSI and R9 are free, RAX, RDX and RBX are kept.
void tracked_store_long(codeblock_t *block)
{
    static_assert(offsetof(page_t, write_l) < 128 && offsetof(page_t, mem) < 128 &&
                  offsetof(page_t, code_present_mask) < 128 && offsetof(page_t, dirty_mask) < 128 &&
                  offsetof(page_t, byte_dirty_mask) < 128 && offsetof(page_t, byte_code_present_mask) < 128);
    enum : uint8_t { CC_Z = 4, CC_NZ = 5, CC_A = 7 };
    uint32_t *out[6];
    int n = 0;
    host_x86_MOV32_ABS_REG(block, &mem_logical_addr, RDI);
    codegen_addbyte3(block, 0x50, 0x52, 0x53);       // push rax; push rdx; push rbx
    codegen_addbyte2(block, 0x89, 0xF8);             // mov eax, edi
    codegen_addbyte3(block, 0xC1, 0xE8, 0x0C);       // shr eax, 12
    host_x86_MOV64_REG_ABS(block, RSI, &page_lookup);
    host_x86_MOV64_REG_BASE_INDEX_SHIFT(block, RSI, RSI, RAX, 3); // the page record
    codegen_addbyte3(block, 0x48, 0x85, 0xF6);       // test rsi, rsi
    out[n++] = jcc_long(block, CC_Z);
    host_x86_MOV64_REG_IMM(block, RAX, reinterpret_cast<uintptr_t>(&mem_write_raml_page));
    codegen_addbyte4(block, 0x48, 0x39, 0x46, uint8_t(offsetof(page_t, write_l))); // cmp [rsi+write_l], rax
    out[n++] = jcc_long(block, CC_NZ);
    codegen_addbyte2(block, 0x89, 0xFA);             // mov edx, edi
    codegen_addbyte3(block, 0x83, 0xE2, 0x3F);       // and edx, 63
    codegen_addbyte3(block, 0x83, 0xFA, 0x3C);       // cmp edx, 3Ch: the dword leaves the line
    out[n++] = jcc_long(block, CC_A);
    codegen_addbyte2(block, 0x89, 0xF8);             // mov eax, edi
    codegen_addbyte3(block, 0xC1, 0xE8, 0x06);       // shr eax, 6
    codegen_addbyte3(block, 0x83, 0xE0, 0x3F);       // and eax, 63: the line
    host_x86_MOV64_REG_IMM(block, RBX, reinterpret_cast<uintptr_t>(line_bits.data()));
    codegen_addbyte4(block, 0x48, 0x8B, 0x1C, 0xC3); // mov rbx, [rbx+rax*8]: the line's bit
    codegen_addbyte4(block, 0x48, 0x85, 0x5E, uint8_t(offsetof(page_t, code_present_mask))); // test [rsi+..], rbx
    out[n++] = jcc_long(block, CC_NZ);
    codegen_addbyte4(block, 0x48, 0x8B, 0x56, uint8_t(offsetof(page_t, byte_code_present_mask))); // mov rdx, [rsi+..]
    codegen_addbyte4(block, 0x48, 0x83, 0x3C, 0xC2); // cmp qword [rdx+rax*8], 0
    codegen_addbyte(block, 0x00);
    out[n++] = jcc_long(block, CC_NZ);
    codegen_addbyte4(block, 0x48, 0x8B, 0x56, uint8_t(offsetof(page_t, mem))); // mov rdx, [rsi+mem]
    codegen_addbyte3(block, 0x41, 0x89, 0xF9);       // mov r9d, edi
    codegen_addbyte3(block, 0x41, 0x81, 0xE1);       // and r9d, 0FFFh
    codegen_addlong(block, 0xFFF);
    codegen_addbyte4(block, 0x42, 0x39, 0x0C, 0x0A); // cmp [rdx+r9], ecx: an unchanged dword
    out[n++] = jcc_long(block, CC_Z);
    codegen_addbyte4(block, 0x42, 0x89, 0x0C, 0x0A); // mov [rdx+r9], ecx
    codegen_addbyte4(block, 0x48, 0x09, 0x5E, uint8_t(offsetof(page_t, dirty_mask))); // or [rsi+..], rbx
    codegen_addbyte4(block, 0x48, 0x8B, 0x5E, uint8_t(offsetof(page_t, byte_dirty_mask))); // mov rbx, [rsi+..]
    codegen_addbyte4(block, 0x41, 0x83, 0xE1, 0x3F); // and r9d, 63
    host_x86_MOV64_REG_IMM(block, RSI, reinterpret_cast<uintptr_t>(dword_byte_masks.data()));
    codegen_addbyte4(block, 0x4A, 0x8B, 0x14, 0xCE); // mov rdx, [rsi+r9*8]
    codegen_addbyte4(block, 0x48, 0x09, 0x14, 0xC3); // or [rbx+rax*8], rdx
    codegen_addbyte3(block, 0x5B, 0x5A, 0x58);       // pop rbx; pop rdx; pop rax
    host_x86_XOR32_REG_REG(block, RSI, RSI);
    host_x86_RET(block);
    for (int i = 0; i < n; i++)
        if (out[i])
            point_long(out[i], here());
    codegen_addbyte3(block, 0x5B, 0x5A, 0x58); // pop rbx; pop rdx; pop rax
    host_x86_JMP(block, store_long_slow);
}

// A misaligned dword access of a routine inside a cached page, in line: what readmemll_slow and
// writememll_slow do then (the access's linear address, the misaligned charge unless the Cyrix
// rule waives it, the bytes through the table). A page crossing or an uncached page goes on
// to the slow path. The address in ECX (load) or EDI (store), the value in ECX, the table
// entry in RSI; RAX is kept.
void misaligned_long(codeblock_t *block, bool store, void *slow)
{
    const int addr = store ? RDI : RCX;
    enum : uint8_t { CC_Z = 4, CC_A = 7 };
    host_x86_CMP64_REG_IMM(block, RSI, 0xFFFFFFFFu); // LOOKUP_INV
    point_long(jcc_long(block, CC_Z), slow);
    codegen_addbyte3(block, 0x41, 0x89, uint8_t(0xC1 | (addr << 3))); // mov r9d, addr
    codegen_addbyte3(block, 0x41, 0x81, 0xE1);                         // and r9d, 0FFFh
    codegen_addlong(block, 0xFFF);
    codegen_addbyte3(block, 0x41, 0x81, 0xF9);                         // cmp r9d, 0FFCh: crosses the page
    codegen_addlong(block, 0xFFC);
    point_long(jcc_long(block, CC_A), slow);
    codegen_addbyte(block, 0x50); // push rax
    host_x86_MOV32_REG_ABS(block, RAX, &cpu_cyrix_alignment);
    host_x86_TEST32_REG(block, RAX, RAX);
    uint8_t *charge = host_x86_JZ_short(block);
    host_x86_MOV32_REG_REG(block, RAX, addr);
    host_x86_AND32_REG_IMM(block, RAX, 7);
    host_x86_CMP32_REG_IMM(block, RAX, 4);
    codegen_addbyte2(block, 0x76, 0x00); // jbe: the Cyrix rule waives the charge
    uint8_t *waived = block_write_data ? block_write_data + block_pos - 1 : nullptr;
    if (charge)
        patch_short(charge);
    host_x86_MOV32_REG_ABS(block, RAX, &timing_misaligned);
    static_assert(offsetof(cpu_state_t, cycles) < 255);
    codegen_addbyte3(block, 0x29, 0x45, uint8_t(int8_t(int(offsetof(cpu_state_t, cycles)) - 128))); // sub [rbp+cycles], eax
    if (waived)
        patch_short(waived);
    codegen_addbyte(block, 0x58); // pop rax
    host_x86_MOV32_ABS_REG(block, &mem_logical_addr, addr);
    if (store)
        host_x86_MOV32_BASE_INDEX_REG(block, RSI, RDI, RCX);
    else
        host_x86_MOV32_REG_BASE_INDEX(block, RCX, RSI, RCX);
    host_x86_XOR32_REG_REG(block, RSI, RSI);
    host_x86_RET(block);
}

} // namespace

routine_unit_t::routine_unit_t(codeblock_t *block0) : saved_data(block_write_data), saved_pos(block_pos)
{
    if (mem_block_t *unit = codegen_allocator_allocate(block0->head_mem_block, 0)) {
        start = block_write_data = codeblock_allocator_get_ptr(unit);
        block_pos = 0;
    }
}

routine_unit_t::~routine_unit_t()
{
    if (start) {
        block_write_data = saved_data;
        block_pos = saved_pos;
    }
}

bool routine_unit_t::fitted() const { return start && block_write_data == start && !tavo_fatal_stopped; }

namespace {

// The in-line tracked store in a unit of its own in the chain of the back end's (owner 0,
// never freed), entered from the dword store routine; left out when no unit is free.
void build_tracked_store(codeblock_t *block0)
{
    if (!tracked_store_jump || !misaligned_store_jump || !misaligned_load_jump)
        return;
    const routine_unit_t unit(block0);
    uint8_t *const start = unit.start;
    if (!start)
        return;
    tracked_store_long(block0);
    void *const store_at = here();
    misaligned_long(block0, true, store_long_slow);
    void *const load_at = here();
    misaligned_long(block0, false, load_long_slow);
    if (unit.fitted()) {
        point_long(tracked_store_jump, start);
        point_long(misaligned_store_jump, store_at);
        point_long(misaligned_load_jump, load_at);
    }
}

void build_store_routine(codeblock_t *block, int size, int is_float)
{
    uint8_t *jumps[2];
    routine_head(block, RDI, R15, size, jumps);
    if (size == 1 && !is_float)
        host_x86_MOV8_BASE_INDEX_REG(block, RSI, RDI, RCX);
    else if (size == 2 && !is_float)
        host_x86_MOV16_BASE_INDEX_REG(block, RSI, RDI, RCX);
    else if (size == 4 && !is_float)
        host_x86_MOV32_BASE_INDEX_REG(block, RSI, RDI, RCX);
    else if (size == 4)
        host_x86_MOVD_BASE_INDEX_XREG(block, RSI, RDI, XMM0);
    else if (size == 8)
        host_x86_MOVQ_BASE_INDEX_XREG(block, RSI, RDI, XMM0);
    else {
        fatal("build_store_routine: size=%i\n", size);
        return;
    }
    if (size == 4 && !is_float) {
        // Uncached and aligned: a page that holds code first; misaligned: the slow path.
        // Uncached and aligned: on to the in-line store of a page that holds code; misaligned:
        // on to the in-line misaligned store (both in a unit of their own, built later); until
        // then the slow path.
        host_x86_XOR32_REG_REG(block, RSI, RSI);
        host_x86_RET(block);
        patch_short(jumps[1]);
        tracked_store_jump = jmp_long(block, here());
        patch_short(jumps[0]);
        misaligned_store_jump = jmp_long(block, here());
        store_long_slow = here();
        point_long(tracked_store_jump, store_long_slow);
        point_long(misaligned_store_jump, store_long_slow);
        for (int r : CALLER_SAVED)
            host_x86_PUSH(block, r);
    } else {
        routine_middle(block, jumps);
    }
    // The narrow values are zero-extended: the calling convention leaves the upper bits of a
    // u8 or u16 argument to the caller, and the block's ECX may hold anything there.
    if (size == 1) {
        host_x86_MOVZX_REG_32_8(block, RSI, RCX);
        host_x86_CALL(block, fn(writemembl_slow));
    } else if (size == 2) {
        host_x86_MOVZX_REG_32_16(block, RSI, RCX);
        host_x86_CALL(block, fn(writememwl_slow));
    } else if (size == 4 && !is_float) {
        host_x86_MOV32_REG_REG(block, RSI, RCX);
        host_x86_CALL(block, fn(writememll_slow));
    } else if (size == 4) {
        host_x86_MOVD_REG_XREG(block, RSI, XMM0);
        host_x86_CALL(block, fn(writememll_slow));
    } else {
        host_x86_MOVQ_REG_XREG(block, RSI, XMM0);
        host_x86_CALL(block, fn(writememql));
    }
    routine_tail(block);
}

// The shape of each routine's access, for its inline form.
struct Access {
    void **routine;
    int bytes;
    bool store, is_float;
};
const Access accesses[] = {
    {&codegen_mem_load_byte, 1, false, false},   {&codegen_mem_load_word, 2, false, false},
    {&codegen_mem_load_long, 4, false, false},   {&codegen_mem_load_quad, 8, false, false},
    {&codegen_mem_load_single, 4, false, true},  {&codegen_mem_load_double, 8, false, true},
    {&codegen_mem_store_byte, 1, true, false},   {&codegen_mem_store_word, 2, true, false},
    {&codegen_mem_store_long, 4, true, false},   {&codegen_mem_store_quad, 8, true, false},
    {&codegen_mem_store_single, 4, true, true},  {&codegen_mem_store_double, 8, true, true},
};

// The inline access with the integer value in data (RCX for the routines' own register).
void emit_access(codeblock_t *block, const Access &a, int data)
{
    if (a.store) {
        if (a.bytes == 1)
            host_x86_MOV8_BASE_INDEX_REG(block, RDI, RSI, data);
        else if (a.bytes == 2)
            host_x86_MOV16_BASE_INDEX_REG(block, RDI, RSI, data);
        else if (a.bytes == 4 && !a.is_float)
            host_x86_MOV32_BASE_INDEX_REG(block, RDI, RSI, data);
        else if (a.bytes == 4)
            host_x86_MOVD_BASE_INDEX_XREG(block, RDI, RSI, XMM0);
        else
            host_x86_MOVQ_BASE_INDEX_XREG(block, RDI, RSI, XMM0);
    } else if (data != RCX && !a.is_float && a.bytes <= 4) {
        // Straight into the destination, which keeps its upper bits as the uop's merge would.
        if (a.bytes == 1)
            host_x86_MOV8_REG_BASE_INDEX(block, data, RDI, RSI);
        else if (a.bytes == 2)
            host_x86_MOV16_REG_BASE_INDEX(block, data, RDI, RSI);
        else
            host_x86_MOV32_REG_BASE_INDEX(block, data, RDI, RSI);
    } else {
        if (a.bytes == 1)
            host_x86_MOVZX_BASE_INDEX_32_8(block, RCX, RDI, RSI);
        else if (a.bytes == 2)
            host_x86_MOVZX_BASE_INDEX_32_16(block, RCX, RDI, RSI);
        else if (a.bytes == 4 && !a.is_float)
            host_x86_MOV32_REG_BASE_INDEX(block, RCX, RDI, RSI);
        else if (a.bytes == 4)
            host_x86_CVTSS2SD_XREG_BASE_INDEX(block, XMM0, RDI, RSI);
        else
            host_x86_MOVQ_XREG_BASE_INDEX(block, XMM0, RDI, RSI);
    }
}

// The routine's register and data exchanged around its call: a store's value into CL, CX or
// ECX before, a load's result from there after.
void move_data(codeblock_t *block, int bytes, int dst, int src)
{
    if (bytes == 1)
        host_x86_MOV8_REG_REG(block, dst, src);
    else if (bytes == 2)
        host_x86_MOV16_REG_REG(block, dst, src);
    else
        host_x86_MOV32_REG_REG(block, dst, src);
}

void call_routine(codeblock_t *block, void *routine, int bytes, bool store, int data)
{
    if (store && data != RCX)
        move_data(block, bytes, RCX, data);
    host_x86_CALL(block, routine);
    host_x86_TEST32_REG(block, RSI, RSI);
    host_x86_JNZ(block, codegen_exit_rout);
    if (!store && data != RCX)
        move_data(block, bytes, data, RCX);
}

// The slow paths of the block's inline accesses, emitted after its exit: each calls the routine,
// leaves on a fault and jumps back behind the access. A check's (no routine) jumps on to target.
struct ColdPath {
    uint32_t *jumps[2];
    void *routine;
    uint8_t *resume;
    codegen_reg_deferred_t stores; // the writebacks the access left to this path
    void *target;
    int bytes, data; // the integer access's width and value register (call_routine)
    bool store;
};
constexpr int MAX_COLD_PATHS = 512;
ColdPath cold_paths[MAX_COLD_PATHS];
int cold_count;

// disp is a jump's 32-bit displacement in the code stream: not aligned.
void point_long(uint32_t *disp, void *target)
{
    const uint32_t rel = uint32_t(reinterpret_cast<uintptr_t>(target) - (reinterpret_cast<uintptr_t>(disp) + 4));
    memcpy(disp, &rel, 4);
}

void emit_cold_paths(codeblock_t *block)
{
    for (int i = 0; i < cold_count && block_write_data; i++) {
        const ColdPath &c = cold_paths[i];
        // A unit change at the call leaves its chaining jump here, which leads on to the call.
        for (uint32_t *j : c.jumps)
            if (j)
                point_long(j, here());
        codegen_reg_store_deferred(block, c.stores);
        if (!c.routine) {
            host_x86_JMP(block, c.target);
            continue;
        }
        call_routine(block, c.routine, c.bytes, c.store, c.data);
        host_x86_JMP(block, c.resume);
    }
    cold_count = 0;
}

// Closes the frame and returns to the block loop.
void emit_exit(codeblock_t *block)
{
    host_x86_ADD64_REG_IMM(block, RSP, BACKEND_FRAME_SIZE);
    for (int i = int(std::size(saved_regs)) - 1; i >= 0; i--)
        host_x86_POP(block, saved_regs[i]);
    host_x86_RET(block);
}

// reg = *table, through RBP when the pointer lies within reach of its displacement.
void load_table(codeblock_t *block, int reg, uintptr_t *const *table)
{
    const int64_t d = int64_t(reinterpret_cast<uintptr_t>(table)) - int64_t(reinterpret_cast<uintptr_t>(&cpu_state) + 128);
    if (d < INT32_MIN || d > INT32_MAX) {
        host_x86_MOV64_REG_IMM(block, reg, reinterpret_cast<uintptr_t>(*table));
        return;
    }
    // mov r64, [rbp + disp32] (reg is R8-R15)
    codegen_alloc_bytes(block, 7);
    codegen_addbyte3(block, uint8_t(0x48 | ((reg & 8) ? 4 : 0)), 0x8B, uint8_t(0x85 | ((reg & 7) << 3)));
    codegen_addlong(block, uint32_t(int32_t(d)));
}

} // namespace

void codegen_backend_mem_access(codeblock_t *block, void *routine, int data)
{
    const Access *a = nullptr;
    for (const Access &x : accesses)
        if (*x.routine == routine)
            a = &x;
    if (!a || !routine) {
        fatal("codegen_backend_mem_access: not a memory routine\n");
        return;
    }
    if (data < 0 || a->is_float || a->bytes > 4)
        data = RCX;
    // The slow path goes after the block's exit while there is room in the list, else in line.
    const bool cold = cold_count < MAX_COLD_PATHS && block_write_data;
    // Without a cold path the writebacks the uop left to the access come first, in line.
    if (!cold)
        codegen_reg_store_deferred(block, codegen_reg_pending);
    // One reservation keeps the short jumps inside one unit of the code arena.
    codegen_alloc_bytes(block, 80);
    host_x86_MOV32_REG_REG(block, RDI, RSI);
    host_x86_SHR32_IMM(block, RDI, 12);
    host_x86_MOV64_REG_BASE_INDEX_SHIFT(block, RDI, a->store ? R15 : R14, RDI, 3);
    uint8_t *slow[2] = {nullptr, nullptr};
    ColdPath c = {{nullptr, nullptr}, routine, nullptr, codegen_reg_pending, nullptr, a->bytes, data, a->store};
    if (a->bytes > 1) {
        // A misaligned access takes the routine, which charges its extra cycles.
        codegen_addbyte4(block, 0x40, 0xF6, 0xC6, uint8_t(a->bytes - 1)); // TEST SIL, imm8
        if (cold)
            c.jumps[0] = host_x86_JNZ_long(block);
        else
            slow[0] = host_x86_JNZ_short(block);
    }
    host_x86_CMP64_REG_IMM(block, RDI, 0xFFFFFFFFu); // LOOKUP_INV
    if (cold)
        c.jumps[1] = host_x86_JZ_long(block);
    else
        slow[1] = host_x86_JZ_short(block);
    emit_access(block, *a, data);
    if (cold) {
        c.resume = static_cast<uint8_t *>(here());
        cold_paths[cold_count++] = c;
        return;
    }
    codegen_addbyte2(block, 0xEB, 0); // JMP short over the slow path
    uint8_t *done = block_write_data ? block_write_data + block_pos - 1 : nullptr;
    for (uint8_t *j : slow)
        if (j && block_write_data)
            patch_short(j);
    call_routine(block, routine, a->bytes, a->store, data);
    if (done)
        patch_short(done);
}

namespace {
bool has_stores(const codegen_reg_deferred_t &d) { return d.count || d.held.mask; }
} // namespace

void codegen_backend_check_prepare(codeblock_t *block)
{
    if (!has_stores(codegen_reg_pending) || (cold_count < MAX_COLD_PATHS && block_write_data))
        return;
    codegen_reg_store_deferred(block, codegen_reg_pending);
    codegen_reg_pending.count = 0;
    codegen_reg_pending.held.mask = 0;
}

uint32_t *codegen_backend_check_jump(codeblock_t *block, uint32_t *(*jcc)(codeblock_t *), void *target)
{
    uint32_t *disp = jcc(block);
    if (!disp || !block_write_data || !has_stores(codegen_reg_pending) || cold_count >= MAX_COLD_PATHS)
        return disp;
    cold_paths[cold_count++] = {{disp, nullptr}, nullptr, nullptr, codegen_reg_pending, target, 0, RCX, false};
    return nullptr;
}

void codegen_backend_land_with_stores(codeblock_t *block, uint32_t *disp, const codegen_reg_deferred_t &d)
{
    if (!disp || !block_write_data)
        return;
    if (cold_count < MAX_COLD_PATHS) {
        cold_paths[cold_count++] = {{disp, nullptr}, nullptr, nullptr, d, here(), 0, RCX, false};
        return;
    }
    host_x86_JMP(block, here()); // placeholder, pointed past the stores below
    uint32_t *over = reinterpret_cast<uint32_t *>(block_write_data + block_pos - 4);
    point_long(disp, here());
    codegen_reg_store_deferred(block, d);
    point_long(over, here());
}

void codegen_backend_reset_mxcsr()
{
    cpu_state.host_mxcsr = host_mxcsr_startup;
    cpu_state.trunc_mxcsr = host_mxcsr_startup | 0x6000;
    codegen_set_rounding_mode((cpu_state.x87_cw >> 10) & 3);
}

void codegen_backend_init()
{
    // The block records and the hash are static arrays, cleared by codegen_init before this.
    block_current = 0;
    block_pos = 0;
    // No host floating-point exception is ever unmasked; stale sticky flags are dropped.
    host_mxcsr_startup = (_mm_getcsr() | 0x1F80u) & ~0x3Fu;
    codegen_backend_reset_mxcsr();

    codegen_mem_load_byte = codegen_mem_load_word = codegen_mem_load_long = nullptr;
    codegen_mem_load_quad = codegen_mem_load_single = codegen_mem_load_double = nullptr;
    codegen_mem_store_byte = codegen_mem_store_word = codegen_mem_store_long = nullptr;
    codegen_mem_store_quad = codegen_mem_store_single = codegen_mem_store_double = nullptr;
    codegen_gpf_rout = codegen_exit_rout = codegen_ss_rout = nullptr;
    tracked_store_jump = misaligned_store_jump = misaligned_load_jump = nullptr;
    store_long_slow = load_long_slow = nullptr;
    if (!codegen_available)
        return;

    codeblock_t *block = &codeblock[0];
    block->head_mem_block = codegen_allocator_allocate(nullptr, 0);
    if (!block->head_mem_block) {
        codegen_available = 0;
        return;
    }
    block->data = codeblock_allocator_get_ptr(block->head_mem_block);
    block_write_data = block->data;

    struct Routine {
        void **addr;
        int size, is_float;
    };
    const Routine loads[] = {
        {&codegen_mem_load_byte, 1, 0},   {&codegen_mem_load_word, 2, 0},
        {&codegen_mem_load_long, 4, 0},   {&codegen_mem_load_quad, 8, 0},
        {&codegen_mem_load_single, 4, 1}, {&codegen_mem_load_double, 8, 1},
    };
    const Routine stores[] = {
        {&codegen_mem_store_byte, 1, 0},   {&codegen_mem_store_word, 2, 0},
        {&codegen_mem_store_long, 4, 0},   {&codegen_mem_store_quad, 8, 0},
        {&codegen_mem_store_single, 4, 1}, {&codegen_mem_store_double, 8, 1},
    };
    for (const Routine &r : loads) {
        *r.addr = here();
        build_load_routine(block, r.size, r.is_float);
    }
    for (const Routine &r : stores) {
        *r.addr = here();
        build_store_routine(block, r.size, r.is_float);
    }
    codegen_gpf_rout = here();
    host_x86_XOR32_REG_REG(block, RDI, RDI);
    host_x86_XOR32_REG_REG(block, RSI, RSI);
    host_x86_CALL(block, fn(x86gpf));
    codegen_exit_rout = here();
    emit_exit(block);
    // #SS(0), for a stack-segment reference outside its limits.
    codegen_ss_rout = here();
    host_x86_XOR32_REG_REG(block, RDI, RDI);
    host_x86_XOR32_REG_REG(block, RSI, RSI);
    host_x86_CALL(block, fn(x86ss));
    emit_exit(block);
    codegen_link_build_routines(block);
    build_tracked_store(block);

    // The routines must have stayed in their one unit, whole.
    if (block_write_data != block->data || tavo_fatal_stopped) {
        pclog("codegen_backend_init: the shared routines could not be built\n");
        codegen_available = 0;
    }
    const void *const addrs[] = {codegen_mem_load_byte,   codegen_mem_load_word,   codegen_mem_load_long,
                                 codegen_mem_load_quad,   codegen_mem_load_single, codegen_mem_load_double,
                                 codegen_mem_store_byte,  codegen_mem_store_word,  codegen_mem_store_long,
                                 codegen_mem_store_quad,  codegen_mem_store_single, codegen_mem_store_double,
                                 codegen_gpf_rout,        codegen_exit_rout,       codegen_ss_rout};
    const char *const names[] = {"load_byte",  "load_word",  "load_long",  "load_quad",   "load_single",
                                 "load_double", "store_byte", "store_word", "store_long", "store_quad",
                                 "store_single", "store_double", "gpf_rout", "exit_rout", "ss_rout"};
    static_assert(std::size(addrs) == std::size(names));
    if (codegen_available)
        codegen_perfmap_routines(block, addrs, names, int(std::size(addrs)));
    block_write_data = nullptr;
}

void codegen_backend_prologue(codeblock_t *block)
{
    block_pos = 0;
    cold_count = 0;
    for (int r : saved_regs)
        host_x86_PUSH(block, r);
    host_x86_SUB64_REG_IMM(block, RSP, BACKEND_FRAME_SIZE);
    host_x86_MOV64_REG_IMM(block, RBP, reinterpret_cast<uintptr_t>(&cpu_state) + 128);
    // The lookup tables of the inline accesses (allocated once, they never move): their
    // pointers are read beside cpu_state, through RBP.
    load_table(block, R14, &readlookup2);
    load_table(block, R15, &writelookup2);
    // The link entry joins here: the frame is the same in every block.
    link_body = static_cast<uint8_t *>(here());
    if (block->flags & BLOCK_USES_FPU_STACK) {
        host_x86_MOV32_REG_ABS(block, RAX, &cpu_state.TOP);
        host_x86_SUB32_REG_IMM(block, RAX, block->TOP);
        host_x86_MOV32_BASE_OFFSET_REG(block, RSP, BACKEND_TOP_DELTA, RAX);
    }
    if (block->flags & BLOCK_RUNTIME_IMMEDIATES)
        host_x86_MOV64_REG_IMM(block, R12, reinterpret_cast<uintptr_t>(ram));
}

// The block goes on into the next compiled block when it can, else the exit routine closes
// the frame; the block's own link entry follows.
void codegen_backend_epilogue(codeblock_t *block)
{
    if (codegen_link_end_known)
        codegen_link_emit_static_exit(block, codegen_link_end_pc);
    else
        codegen_link_emit_dynamic_exit(block);
    emit_cold_paths(block);
    codegen_link_emit_entry(block, link_body);
    link_body = nullptr;
}
