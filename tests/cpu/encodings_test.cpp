// Instruction encodings against the processor, on a 386DX, a 486DX and a Pentium, each case run
// by the interpreter's loop and then three times through the block loop (first sight, recompile
// pass, compiled code): ENTER's nesting level and final stack test, LEAVE's stack width, MOVSX
// r16,r/m16, MOV to or from a missing segment register, LOCK before an instruction that cannot
// take it, and SMSW against MOV from CR0.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "codegen/recompiler_fixture.h"
#include "cpu/pmode_fixture.h"

namespace {

using namespace recompiler_test;

// Runs a table of short instruction sequences on three CPU models and compares registers, memory
// and the fault taken with values written in the table. For each case the machine is rebuilt from
// nothing, the interpreter runs it, and its final state and memory become the reference for three
// runs through the block loop. A run ends at a HLT, either the one after the code or one in this
// handler area, and the address where it stopped tells which vector was delivered. The third block
// run must have used compiled code.
constexpr uint32_t HANDLERS = 0x600; // vector v delivered: a HLT at linear 600h + v
constexpr uint32_t REAL_CODE = 0x10000, REAL_DATA = 0x20000; // CS 1000h; DS, ES, SS 2000h
constexpr uint32_t PM_CODE = 0x40000;                         // flat protected-mode code
// ENTER 1,0 starting at ESP 2F004h pushes EBP at 2F000h, still on the user page, then lowers ESP
// by 1 to 2EFFFh. Only the final stack test touches this page, so CR2 must be 2EFFFh and ESP and
// EBP must keep their old values.
constexpr uint32_t SUPERVISOR_PAGE = 0x2E000;                 // the one page ring 3 may not touch
// Meant for want lists only: check() maps this slot to cr2, while fresh() uses the slot of an init
// entry directly as an index into cpu_state.regs.
constexpr int R_CR2 = 8;                                      // register slot 8 of a case: CR2

// One bit per model, so a case can name several: I486 | P5 is 6, and a case runs when its mask
// shares a bit with the model's kind.
enum cpu_kind : unsigned { I386 = 1, I486 = 2, P5 = 4, ALL = 7 };

// The test parameter: table and row pick the model for select_cpu(), and kind picks the cases that
// apply to it.
struct cpu_row_t {
    const char *name;
    const cpu_t *table;
    int row;
    cpu_kind kind;
};
const cpu_row_t cpu_rows[] = {
    {"i386DX", cpus_i386DX, 3, I386},
    {"i486DX", cpus_i486, 6, I486},
    {"Pentium", cpus_Pentium, 0, P5},
};

// The mode decides where the code is placed, how vectors are installed and the privilege level:
// both REAL16 and PM32 can execute the closing HLT, PM32_USER_PAGED runs at CPL 3 and cannot.
enum mode_t { REAL16, PM32, PM32_USER_PAGED };

using regs_t = std::vector<std::pair<int, uint32_t>>;  // register (0 EAX .. 7 EDI, R_CR2), value
using dwords_t = std::vector<std::pair<uint32_t, uint32_t>>; // linear address, dword

// A case lists only the registers and dwords it cares about. Whatever it leaves out is still
// compared between interpreter and block loop, but not with a fixed value.
struct case_t {
    const char *name;
    mode_t mode;
    std::vector<uint8_t> code;
    regs_t init;
    dwords_t data;
    int vector;     // -1: runs to the HLT after the code
    // Compared only while the fault is still pending at the end of the run. A fault already
    // delivered to its handler, as the invalid opcode cases may be, is judged by its vector alone.
    uint32_t error; // error code of a pending fault
    // Full 32-bit values, so a case also pins the half that must survive. LEAVE on a 16-bit stack
    // copies only BP: ESP 3FF00h with EBP 12000h becomes 32000h, and popping a dword leaves
    // 32004h.
    regs_t want;
    // Whole dwords, so bytes that the instruction must not touch appear with their old contents,
    // such as F4h from the memory fill.
    dwords_t want_mem;
    // Rows may share a name when models differ: SMSW AX after reset expects a low word of 0 under
    // I386 and 10h under I486 | P5.
    unsigned cpus = ALL;
};

constexpr int NONE = -1, UD = 6, PF = 14;

// LOCK targets: EBX = 30000h holds 1, EAX = 2.
const regs_t LOCK_REGS = {{0, 2}, {3, 0x30000}};
// Every locked form that runs changes this 1 to something else: ADD with EAX = 2 gives 3, BTS of
// bit 2 gives 5, BTS of bit 3 gives 9. A refused instruction is therefore told apart from one that
// ran.
const dwords_t LOCK_DATA = {{0x30000, 1}};

// The level byte counts modulo 32, so 24h means 4. In the first row BP = F000h is pushed at FFFEh,
// which becomes the new frame. The words at EFFEh, EFFCh and EFFAh (2222h, 1111h, 3333h) follow,
// then the frame value FFFEh at FFF6h. Subtracting the 4 bytes of locals leaves ESP = FFF2h.
const case_t cases[] = {
    // ENTER and LEAVE
    {"ENTER 4,24h with 16-bit operands nests 4 levels", PM32, {0x66, 0xC8, 0x04, 0x00, 0x24},
     {{4, 0x10000}, {5, 0xF000}}, {{0xEFF8, 0x3333AAAA}, {0xEFFC, 0x22221111}}, NONE, 0,
     {{4, 0xFFF2}, {5, 0xFFFE}}, {{0xFFF4, 0xFFFEF4F4}, {0xFFF8, 0x11113333}, {0xFFFC, 0xF0002222}}},
    {"ENTER 8,21h with 32-bit operands nests 1 level", PM32, {0xC8, 0x08, 0x00, 0x21},
     {{4, 0x1F000}, {5, 0x1F800}}, {}, NONE, 0, {{4, 0x1EFF0}, {5, 0x1EFFC}},
     {{0x1EFF8, 0x1EFFC}, {0x1EFFC, 0x1F800}}},
    {"ENTER 1,0 at CPL 3 ending on a supervisor page", PM32_USER_PAGED, {0xC8, 0x01, 0x00, 0x00},
     {{4, SUPERVISOR_PAGE + 0x1004}, {5, 0x12345678}}, {}, PF, 7,
     {{4, SUPERVISOR_PAGE + 0x1004}, {5, 0x12345678}, {R_CR2, SUPERVISOR_PAGE + 0xFFF}}},
    {"ENTER 1,0 with 16-bit operands at CPL 3 ending on a supervisor page", PM32_USER_PAGED,
     {0x66, 0xC8, 0x01, 0x00, 0x00}, {{4, SUPERVISOR_PAGE + 0x1002}, {5, 0x12345678}}, {}, PF, 7,
     {{4, SUPERVISOR_PAGE + 0x1002}, {5, 0x12345678}, {R_CR2, SUPERVISOR_PAGE + 0xFFF}}},
    {"ENTER 0,0 at CPL 3 staying on the user page", PM32_USER_PAGED, {0xC8, 0x00, 0x00, 0x00},
     {{4, SUPERVISOR_PAGE + 0x1004}, {5, 0x12345678}}, {}, NONE, 0,
     {{4, SUPERVISOR_PAGE + 0x1000}, {5, SUPERVISOR_PAGE + 0x1000}}},
    {"LEAVE with 32-bit operands on a 16-bit stack", REAL16, {0x66, 0xC9}, {{4, 0x3FF00}, {5, 0x12000}},
     {{REAL_DATA + 0x2000, 0x11223344}}, NONE, 0, {{4, 0x32004}, {5, 0x11223344}}},
    {"LEAVE with 16-bit operands on a 16-bit stack", REAL16, {0xC9}, {{4, 0x3FF00}, {5, 0x12000}},
     {{REAL_DATA + 0x2000, 0xAAAA5555}}, NONE, 0, {{4, 0x32002}, {5, 0x15555}}},
    {"LEAVE with 16-bit operands on a 32-bit stack", PM32, {0x66, 0xC9}, {{4, 0x2F000}, {5, 0x1E000}},
     {{0x1E000, 0xAAAABEEF}}, NONE, 0, {{4, 0x1E002}, {5, 0x1BEEF}}},
    {"LEAVE with 32-bit operands on a 32-bit stack", PM32, {0xC9}, {{4, 0x1F000}, {5, 0x1E000}},
     {{0x1E000, 0x12345678}}, NONE, 0, {{4, 0x1E004}, {5, 0x12345678}}},

    // MOVSX
    {"MOVSX AX,BX", REAL16, {0x0F, 0xBF, 0xC3}, {{0, 0x12345678}, {3, 0x8001}}, {}, NONE, 0, {{0, 0x12348001}}},
    {"MOVSX AX,[BX]", REAL16, {0x0F, 0xBF, 0x07}, {{0, 0x12345678}, {3, 0x100}}, {{REAL_DATA + 0x100, 0xFFFE}},
     NONE, 0, {{0, 0x1234FFFE}}},
    {"MOVSX AX,CX in 32-bit code", PM32, {0x66, 0x0F, 0xBF, 0xC1}, {{0, 0xFFFFFFFF}, {1, 0x7FFF}}, {}, NONE, 0,
     {{0, 0xFFFF7FFF}}},
    {"MOVSX EAX,BX", REAL16, {0x66, 0x0F, 0xBF, 0xC3}, {{3, 0x8001}}, {}, NONE, 0, {{0, 0xFFFF8001}}},

    // MOV to and from segment registers
    {"MOV CS,AX", REAL16, {0x8E, 0xC8}, {{0, 0x3000}}, {}, UD, 0, {}},
    {"MOV CS,AX in protected mode", PM32, {0x8E, 0xC8}, {{0, 0x08}}, {}, UD, 0, {}},
    {"MOV CS,[BX]", REAL16, {0x8E, 0x0F}, {}, {}, UD, 0, {}},
    {"8E with reg 6", REAL16, {0x8E, 0xF0}, {}, {}, UD, 0, {}},
    {"8E with reg 7 from memory", PM32, {0x8E, 0x3B}, {{3, 0x30000}}, {}, UD, 0, {}},
    {"8C with reg 6", REAL16, {0x8C, 0xF0}, {{0, 0x5555}}, {}, UD, 0, {{0, 0x5555}}},
    {"8C with reg 7 to memory", PM32, {0x8C, 0x3B}, {{3, 0x30000}}, {{0x30000, 0x12345678}}, UD, 0, {},
     {{0x30000, 0x12345678}}},
    {"MOV ES,AX then MOV BX,ES", REAL16, {0x8E, 0xC0, 0x8C, 0xC3}, {{0, 0x3000}}, {}, NONE, 0, {{3, 0x3000}}},

    // LOCK: the read-modify-write forms with a memory destination run
    {"LOCK ADD [EBX],EAX", PM32, {0xF0, 0x01, 0x03}, LOCK_REGS, LOCK_DATA, NONE, 0, {}, {{0x30000, 3}}},
    {"LOCK ADD dword [EBX],5", PM32, {0xF0, 0x83, 0x03, 0x05}, LOCK_REGS, LOCK_DATA, NONE, 0, {}, {{0x30000, 6}}},
    {"LOCK XCHG [EBX],EAX", PM32, {0xF0, 0x87, 0x03}, LOCK_REGS, LOCK_DATA, NONE, 0, {{0, 1}}, {{0x30000, 2}}},
    {"LOCK BTS [EBX],EAX", PM32, {0xF0, 0x0F, 0xAB, 0x03}, LOCK_REGS, LOCK_DATA, NONE, 0, {}, {{0x30000, 5}}},
    {"LOCK BTS dword [EBX],3", PM32, {0xF0, 0x0F, 0xBA, 0x2B, 0x03}, LOCK_REGS, LOCK_DATA, NONE, 0, {},
     {{0x30000, 9}}},
    {"LOCK INC dword [EBX]", PM32, {0xF0, 0xFF, 0x03}, LOCK_REGS, LOCK_DATA, NONE, 0, {}, {{0x30000, 2}}},
    {"LOCK NOT dword [EBX]", PM32, {0xF0, 0xF7, 0x13}, LOCK_REGS, LOCK_DATA, NONE, 0, {}, {{0x30000, 0xFFFFFFFE}}},
    {"LOCK NEG dword [EBX]", PM32, {0xF0, 0xF7, 0x1B}, LOCK_REGS, LOCK_DATA, NONE, 0, {}, {{0x30000, 0xFFFFFFFF}}},
    {"ES LOCK SUB [EBX],EAX", PM32, {0x26, 0xF0, 0x29, 0x03}, LOCK_REGS, LOCK_DATA, NONE, 0, {},
     {{0x30000, 0xFFFFFFFF}}},
    {"LOCK XADD [EBX],AX", PM32, {0x66, 0xF0, 0x0F, 0xC1, 0x03}, LOCK_REGS, LOCK_DATA, NONE, 0, {{0, 1}},
     {{0x30000, 3}}, I486 | P5},
    {"LOCK CMPXCHG [EBX],ECX", PM32, {0xF0, 0x0F, 0xB1, 0x0B}, {{0, 1}, {1, 7}, {3, 0x30000}}, LOCK_DATA, NONE, 0,
     {}, {{0x30000, 7}}, I486 | P5},
    {"LOCK CMPXCHG8B [EBX]", PM32, {0xF0, 0x0F, 0xC7, 0x0B}, {{0, 1}, {1, 7}, {2, 0}, {3, 0x30000}},
     {{0x30000, 1}, {0x30004, 0}}, NONE, 0, {}, {{0x30000, 0x30000}, {0x30004, 7}}, P5},
    {"LOCK ADD [BX],AX in real mode", REAL16, {0xF0, 0x01, 0x07}, {{0, 2}, {3, 0x100}}, {{REAL_DATA + 0x100, 1}},
     NONE, 0, {}, {{REAL_DATA + 0x100, 3}}},
    // and any other instruction after LOCK is an invalid opcode
    {"LOCK MOV [EBX],EAX", PM32, {0xF0, 0x89, 0x03}, LOCK_REGS, LOCK_DATA, UD, 0, {}, {{0x30000, 1}}},
    {"LOCK OPSIZE MOV [EBX],AX", PM32, {0xF0, 0x66, 0x89, 0x03}, LOCK_REGS, LOCK_DATA, UD, 0, {}, {{0x30000, 1}}},
    {"LOCK ADD EAX,EAX", PM32, {0xF0, 0x01, 0xC0}, LOCK_REGS, LOCK_DATA, UD, 0, {{0, 2}}},
    {"LOCK ADD EAX,[EBX]", PM32, {0xF0, 0x03, 0x03}, LOCK_REGS, LOCK_DATA, UD, 0, {{0, 2}}},
    {"LOCK CMP [EBX],EAX", PM32, {0xF0, 0x39, 0x03}, LOCK_REGS, LOCK_DATA, UD, 0, {}},
    {"LOCK XCHG EBX,EAX", PM32, {0xF0, 0x87, 0xC3}, LOCK_REGS, LOCK_DATA, UD, 0, {{0, 2}, {3, 0x30000}}},
    {"LOCK BT [EBX],EAX", PM32, {0xF0, 0x0F, 0xA3, 0x03}, LOCK_REGS, LOCK_DATA, UD, 0, {}},
    {"LOCK BT dword [EBX],3", PM32, {0xF0, 0x0F, 0xBA, 0x23, 0x03}, LOCK_REGS, LOCK_DATA, UD, 0, {}},
    {"LOCK TEST dword [EBX],1", PM32, {0xF0, 0xF7, 0x03, 0x01, 0x00, 0x00, 0x00}, LOCK_REGS, LOCK_DATA, UD, 0, {}},
    {"LOCK PUSH dword [EBX]", PM32, {0xF0, 0xFF, 0x33}, LOCK_REGS, LOCK_DATA, UD, 0, {}},
    {"LOCK INC EAX", PM32, {0xF0, 0x40}, LOCK_REGS, LOCK_DATA, UD, 0, {{0, 2}}},
    {"LOCK NOP", PM32, {0xF0, 0x90}, LOCK_REGS, LOCK_DATA, UD, 0, {}},
    {"LOCK MOVSD", PM32, {0xF0, 0xA5}, LOCK_REGS, LOCK_DATA, UD, 0, {}},
    {"LOCK MOV AX,[BX] in real mode", REAL16, {0xF0, 0x8B, 0x07}, {{0, 2}, {3, 0x100}}, {}, UD, 0, {{0, 2}}},

    // SMSW and MOV from CR0, at the reset value of CR0 and with PE set
    {"SMSW AX after reset", REAL16, {0x0F, 0x01, 0xE0}, {{0, 0xFFFFFFFF}}, {}, NONE, 0, {{0, 0xFFFF0000}}, {}, I386},
    {"SMSW AX after reset", REAL16, {0x0F, 0x01, 0xE0}, {{0, 0xFFFFFFFF}}, {}, NONE, 0, {{0, 0xFFFF0010}}, {},
     I486 | P5},
    {"SMSW EAX after reset", REAL16, {0x66, 0x0F, 0x01, 0xE0}, {{0, 0xFFFFFFFF}}, {}, NONE, 0, {{0, 0}}, {}, I386},
    {"SMSW EAX after reset", REAL16, {0x66, 0x0F, 0x01, 0xE0}, {{0, 0xFFFFFFFF}}, {}, NONE, 0, {{0, 0x40000010}},
     {}, I486 | P5},
    {"SMSW [BX] after reset", REAL16, {0x0F, 0x01, 0x27}, {{3, 0x100}}, {{REAL_DATA + 0x100, 0xAAAAAAAA}}, NONE, 0,
     {}, {{REAL_DATA + 0x100, 0xAAAA0000}}, I386},
    {"SMSW [BX] after reset", REAL16, {0x0F, 0x01, 0x27}, {{3, 0x100}}, {{REAL_DATA + 0x100, 0xAAAAAAAA}}, NONE, 0,
     {}, {{REAL_DATA + 0x100, 0xAAAA0010}}, I486 | P5},
    {"MOV EAX,CR0 after reset", REAL16, {0x0F, 0x20, 0xC0}, {{0, 0xFFFFFFFF}}, {}, NONE, 0, {{0, 0}}, {}, I386},
    {"MOV EAX,CR0 after reset", REAL16, {0x0F, 0x20, 0xC0}, {{0, 0xFFFFFFFF}}, {}, NONE, 0, {{0, 0x40000010}}, {},
     I486 | P5},
    {"SMSW AX in protected mode", PM32, {0x66, 0x0F, 0x01, 0xE0}, {{0, 0xFFFFFFFF}}, {}, NONE, 0,
     {{0, 0xFFFF0001}}, {}, I386},
    {"SMSW AX in protected mode", PM32, {0x66, 0x0F, 0x01, 0xE0}, {{0, 0xFFFFFFFF}}, {}, NONE, 0,
     {{0, 0xFFFF0011}}, {}, I486 | P5},
    {"SMSW EAX in protected mode", PM32, {0x0F, 0x01, 0xE0}, {{0, 0xFFFFFFFF}}, {}, NONE, 0, {{0, 0x00000001}}, {},
     I386},
    {"SMSW EAX in protected mode", PM32, {0x0F, 0x01, 0xE0}, {{0, 0xFFFFFFFF}}, {}, NONE, 0, {{0, 0x40000011}}, {},
     I486 | P5},
};

// Holds what outlives a single case: the model's reset CR0 and a copy of the interpreter's memory.
// The helpers are static and work on the global machine, so fresh() must come before every run.
class Encodings : public RecompilerTest, public ::testing::WithParamInterface<cpu_row_t> {
protected:
    // Read once per model and handed to fresh(), because the expected SMSW and MOV from CR0
    // results depend on it.
    uint32_t reset_cr0 = 0;
    std::unique_ptr<uint8_t[]> reference_ram{new uint8_t[RAM_BYTES]};

    void SetUp() override
    {
        RecompilerTest::SetUp();
        pmode_test::select_cpu(GetParam().table, GetParam().row);
        // Must follow select_cpu(), so that the CR0 read next is the reset value of the chosen
        // model.
        resetx86();
        reset_cr0 = cpu_state.CR0;
        cpl_override = 0;
    }
    void TearDown() override
    {
        // Paging and protection are switched off and cached translations dropped before the base
        // class tears down, so that no later test inherits the last case's mode.
        cpu_state.CR0 = 0;
        cpu_cur_status = 0;
        flushmmucache();
        RecompilerTest::TearDown();
    }

    // Where the code of a case ends. At CPL 3 a short jump follows it, so that its block ends
    // without the fault of the HLT after it (#GP(0) there) and can be compiled.
    static uint32_t code_end(const case_t &c)
    {
        // The 2 is the length of the jump EB 00 that fresh() places after CPL 3 code; the two must
        // agree. A 4-byte ENTER at 40000h thus ends at 40006h.
        const uint32_t size = uint32_t(c.code.size()) + (c.mode == PM32_USER_PAGED ? 2 : 0);
        return (c.mode == REAL16 ? REAL_CODE : PM_CODE) + size;
    }

    // The machine of a case: memory all HLTs, the mode, the data and the registers. Warm-up
    // runs leave the supervisor page open to ring 3, so that a block which faults there is
    // compiled first and faults in compiled code.
    static void fresh(const case_t &c, uint32_t reset_cr0, bool warm_up = false)
    {
        using namespace pmode_test;
        // F4h is HLT. The fill provides the stop after the code and the body of every handler, and
        // a stray jump into untouched memory halts at once. It also wipes the previous case's
        // tables and data, so everything else in memory has to be written after it.
        std::memset(ram, 0xF4, RAM_BYTES);
        real_mode();
        // Set before the mode setup, which adds to it: on a 486 the reset value 40000010h must
        // read 40000011h once protection is on.
        cpu_state.CR0 = reset_cr0;
        cr2 = 0;
        abrt_error = 0;
        flushmmucache();
        // Only the protected-mode branch sets pc, so this constant has to match the address where
        // real_mode() leaves CS:IP.
        uint32_t code_at = REAL_CODE;
        if (c.mode == REAL16) {
            for (uint32_t v = 0; v < 32; v++) {
                const uint32_t entry = HANDLERS + v;
                // A real-mode vector is an offset in the low word and a segment in the high word.
                // Writing 606h for vector 6 gives 0000:0606, which is linear 606h.
                std::memcpy(ram + 4 * v, &entry, 4);
            }
        } else {
            build_tables();
            // The code segment is flat, so the gate's offset is also the linear address that
            // outcome() looks for.
            for (int v = 0; v < 32; v++)
                set_idt(v, SEL_CODE0, HANDLERS + uint32_t(v), ACC_INTGATE386);
            enter_ring(c.mode == PM32_USER_PAGED ? 3 : 0);
            if (c.mode == PM32_USER_PAGED) {
                // The argument is the page left absent; this one is far from anything the cases
                // touch.
                enable_paging(0x3FF000);
                // Table entries are 4 bytes, so page 2Eh has its entry at 1010B8h. The low bits 3
                // mean present and writable with the user bit clear, so a ring 3 write faults with
                // error code 7: page present, write, user mode.
                if (!warm_up)
                    w32(0x101000 + 4 * (SUPERVISOR_PAGE >> 12), SUPERVISOR_PAGE | 3);
                // The entry changed after paging was enabled, so a translation cached in between
                // must not be used.
                flushmmucache();
                poke(PM_CODE + uint32_t(c.code.size()), {0xEB, 0x00});
            }
            code_at = PM_CODE;
            cpu_state.pc = PM_CODE;
        }
        poke(code_at, c.code);
        for (const auto &[a, v] : c.data)
            std::memcpy(ram + a, &v, 4);
        // Registers come last so that a case's ESP and EBP replace those left by the mode setup.
        for (const auto &[r, v] : c.init)
            cpu_state.regs[r].l = v;
    }

    // At CPL 3 the HLT after the code is itself refused with #GP(0).
    static bool user_hlt()
    {
        // All four conditions are needed to tell the expected end from a real #GP: the fault, a
        // zero error code, CPL 3 in the access byte of CS, and a HLT at the start of the faulting
        // instruction. Reading ram by linear address works because the code page maps to itself.
        return cpu_state.abrt == 13 && abrt_error == 0 && ((cpu_state.seg_cs.access >> 5) & 3) == 3 &&
               ram[cpu_state.seg_cs.base + cpu_state.oldpc] == 0xF4;
    }

    // The vector the run ended in: a pending fault, an interrupt delivered to its HLT, or -1.
    static int outcome()
    {
        // The mask drops a flag in bit 7 that a pending code may carry: 8Dh counts as vector 13.
        if (cpu_state.abrt && !user_hlt())
            return cpu_state.abrt & 0x7F;
        const uint32_t at = cpu_state.seg_cs.base + cpu_state.pc;
        // A waiting HLT leaves pc on itself, so a run that stops at 606h was delivered through
        // vector 6.
        return at >= HANDLERS && at < HANDLERS + 32 ? int(at - HANDLERS) : NONE;
    }

    // The vector is asserted first, because the remaining checks mean little if the run ended
    // elsewhere. The assertion leaves only this function; the caller carries on with its own
    // comparisons.
    static void check(const case_t &c)
    {
        ASSERT_EQ(outcome(), c.vector);
        if (c.vector == NONE) {
            // A refused HLT is located by oldpc, the start of the faulting instruction; a HLT that
            // executed is located by pc.
            const uint32_t at = cpu_state.seg_cs.base + (user_hlt() ? cpu_state.oldpc : cpu_state.pc);
            EXPECT_EQ(at, code_end(c)) << "did not end after the code";
        } else if (cpu_state.abrt) {
            EXPECT_EQ(abrt_error, c.error);
        }
        for (const auto &[r, v] : c.want)
            EXPECT_EQ(r == R_CR2 ? cr2 : cpu_state.regs[r].l, v) << "register " << r;
        for (const auto &[a, v] : c.want_mem) {
            uint32_t got;
            std::memcpy(&got, ram + a, 4);
            EXPECT_EQ(got, v) << "dword at " << std::hex << a;
        }
    }
};

// The interpreter is checked against the table first, so a later mismatch between the two loops
// can be traced to the side that is wrong.
TEST_P(Encodings, InterpretedAndCompiledAsTheProcessor)
{
    int run = 0, compiled = 0;
    for (const case_t &c : cases) {
        if (!(c.cpus & GetParam().kind))
            continue;
        SCOPED_TRACE(c.name);
        run++;
        fresh(c, reset_cr0);
        run_interpreted();
        check(c);
        const machine_state_t ref = machine_state_t::capture();
        // An error code means something only with a pending fault; otherwise 0 stands in for it on
        // both sides, so a stale value cannot cause a mismatch.
        const uint32_t ref_cr2 = cr2, ref_error = ref.abrt ? abrt_error : 0;
        std::memcpy(reference_ram.get(), ram, RAM_BYTES);

        // Cases share the same code addresses, so blocks from the previous case are discarded and
        // run 1 is a true first sight.
        codegen_reset();
        for (int sight = 1; sight <= 3; sight++) {
            SCOPED_TRACE("block loop, run " + std::to_string(sight));
            // A snapshot: if the counter has risen after the third run, compiled code was
            // executed.
            const uint64_t runs = codegen_stats.block_runs;
            // Only the page fault cases warm up. With the page open, runs 1 and 2 finish without
            // the fault, so their results do not fit the table and are not checked.
            const bool warm_up = sight < 3 && c.mode == PM32_USER_PAGED && c.vector == PF;
            fresh(c, reset_cr0, warm_up);
            run_recompiled();
            if (warm_up)
                continue;
            check(c);
            const machine_state_t got = machine_state_t::capture();
            EXPECT_TRUE(got == ref) << "interpreted: " << ref.describe() << "\nrecompiled:  " << got.describe();
            EXPECT_EQ(got.abrt ? abrt_error : 0, ref_error);
            EXPECT_EQ(cr2, ref_cr2);
            // Compares all of RAM, which catches a stray write that no want_mem entry would
            // notice.
            EXPECT_EQ(std::memcmp(ram, reference_ram.get(), RAM_BYTES), 0) << "memory differs";
            if (sight == 3 && codegen_stats.block_runs > runs)
                compiled++;
            else if (sight == 3)
                std::printf("not compiled: %s\n", c.name);
        }
    }
    std::printf("%s: %d cases, %d third runs in compiled code\n", GetParam().name, run, compiled);
    // Every case has to reach compiled code, since otherwise the third run would only repeat the
    // interpreter's result; the lines printed above name those that did not.
    EXPECT_EQ(compiled, run) << "a case's third run did not reach compiled code";
}

// The row name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cpus, Encodings, ::testing::ValuesIn(cpu_rows),
                         [](const ::testing::TestParamInfo<cpu_row_t> &i) { return std::string(i.param.name); });

} // namespace
