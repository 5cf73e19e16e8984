/*
 * Supplies a table of single-instruction cases that state which memory references a segment
 * descriptor must refuse and which it must let through. The table is pure data: the code here
 * touches no processor or memory, and a runner reads each row, sets up the segment, registers and
 * memory from it, executes one step and compares the outcome. Rows lean on the defaults of the row
 * type and name just the fields that matter to the case. Since interpreter and compiled-code
 * runners draw on the same table, a changed expectation applies to both.
 */
#pragma once
// Segment limit and type checks of memory operands in protected mode: one row per memory form,
// shared by the interpreter test (tests/cpu/seg_checks_test.cpp) and any runner that takes the
// same rows through compiled code.
//
// A row runs one instruction at ring 0 in a flat 32-bit code segment. Its test segment (base
// TEST_BASE unless given, the descriptor fields below) is loaded into the named register;
// the other data registers stay flat 4 GB segments. Before the step the dword mem_val is
// stored at linear TEST_BASE + mem_off (unless mem_off is NO_MEM). After it the pending fault
// must be vector / error (vector 0: none), and the check, if any, must hold.
#include <cstdint>
#include <vector>

namespace seg_checks {

// With the default limit of FFFFh the segment spans 50000h to 5FFFFh, so it does not overlap the
// instruction at 40000h. A nonzero base also tells offset from linear address: code that forgot to
// add it would read the wrong dword and miss the wanted value.
constexpr uint32_t TEST_BASE = 0x50000; // linear base of the test segment
// The CS-override rows have this address encoded in their displacement bytes (00 00 04 00), and
// one expects to read back its own opcode bytes 2E 8B 05 00 as 00058B2Eh. Moving the constant
// means editing those rows too.
constexpr uint32_t CODE_AT = 0x40000;   // linear address of the instruction
// Zero is a usable offset, so "no store" needs a value of its own. The cost is that a row cannot
// ask for a dword at offset FFFFFFFFh.
constexpr uint32_t NO_MEM = 0xFFFFFFFF;

// Says which segment register receives the descriptor under test. It has to agree with the
// instruction: [EBP] and [ESP] forms and pushes go through SS, string destinations through ES, and
// a prefix such as 36h or 2Eh redirects the operand. IN_CS replaces the very segment the
// instruction is fetched from, so those rows use base 0 and a 4 GB limit to keep the fetch at
// CODE_AT working.
enum seg_reg_t : uint8_t { IN_DS, IN_ES, IN_SS, IN_CS };

// Descriptor access bytes and the flags byte (G 80h, D/B 40h).
enum : uint8_t {
    // This and the other four access bytes have the present bit (80h) and the code/data bit (10h)
    // set and DPL 0, so at ring 0 a fault comes from the limit or the type, not from presence or
    // privilege.
    A_RW = 0x92,      // writable data
    // The writable bit (02h) is clear. A processor refuses such a descriptor for SS, so it appears
    // with DS and ES alone.
    A_RO = 0x90,      // read-only data
    // Bit 04h turns the limit around: offsets up to and including it are invalid, and those above
    // it are valid up to a ceiling set by the B bit.
    A_RW_DOWN = 0x96, // writable expand-down data
    // In a code descriptor bit 02h grants reading, not writing. A segment of this type may be
    // loaded into DS, where loads work and stores still fault.
    A_CODE_R = 0x9A,  // readable code
    // Instruction fetch is allowed but data reads are not. It cannot be loaded into a data segment
    // register, which is why it is used with IN_CS.
    A_CODE_X = 0x98,  // execute-only code
    // For an expand-down segment the ceiling is FFFFFFFFh, so a dword at FFFDh passes. In SS the
    // same bit makes pushes and pops use the full ESP.
    F_BYTE = 0x40,    // byte granular, B set
    // For an expand-down segment the ceiling is FFFFh: a dword at FFFCh ends exactly there and
    // passes, while one at FFFDh would end at 10000h and faults.
    F_BYTE16 = 0x00,  // byte granular, B clear
    // The limit counts 4 KB pages and its low twelve bits read as ones: 9Fh becomes 9FFFFh, and
    // FFFFFh becomes FFFFFFFFh, the full 4 GB.
    F_PAGE = 0xC0,    // page granular, B set
};

// Selects the one value compared with want after the step. It applies to faulting rows as well,
// where it shows what the instruction left behind.
enum check_t : uint8_t {
    // The row is judged by its fault alone and want has no meaning.
    CHECK_NONE,
    // The whole register counts, so byte and word loads rely on EAX starting at 0: loading A5h
    // into AL gives 000000A5h.
    CHECK_EAX, // EAX after the step
    // Rows that leave mem_val at 0 clear the dword first, so finding the wanted value proves that
    // the instruction wrote it.
    CHECK_MEM, // dword at base + mem_off after the step
    // A faulting stack instruction must leave ESP as it was so that it can be restarted. PUSHA at
    // 1010h needs FF0h to 100Fh, part of it above the limit FFFh, and must still show 1010h. POP
    // to a read-only operand must likewise end at 8000h, though the stack read itself succeeds.
    CHECK_ESP,
    // Shows how far a string instruction got. REP STOSD from FFF8h stores at FFF8h and FFFCh, then
    // faults with EDI at 10000h.
    CHECK_EDI,
    // A repeated instruction that faults keeps the iterations still to do. REP MOVSD with ECX 8
    // and ESI FFF0h copies four dwords, up to FFFFh, and leaves 4.
    CHECK_ECX,
};

// One case, written with designated initializers. These must follow the declaration order, so
// reordering the fields breaks the table, while a new field with a default leaves existing rows
// alone.
struct seg_case_t {
    const char *name;
    // Raw bytes for a 32-bit code segment, with displacements and immediates in little-endian
    // order: A1 FE FF 00 00 loads EAX from offset FFFEh. Prefix 66h narrows the operand to a word.
    std::vector<uint8_t> code;
    seg_reg_t seg = IN_DS;
    uint8_t access = A_RW;
    uint8_t flags = F_BYTE;
    // The check concerns the last byte, offset + width - 1. At limit FFFFh a qword at FFF8h ends
    // on FFFFh and passes; at FFF9h it ends on 10000h and faults.
    uint32_t limit = 0xFFFF; // the descriptor's 20-bit limit field
    // The page-granular load at 9FFFCh sets 100000h here and so reads linear 19FFFCh. From
    // TEST_BASE it would reach EFFFCh, in the PC's adapter and ROM area.
    uint32_t base = TEST_BASE;
    // Starting registers. Some rows reach past the limit only through them: BT with EAX 32 and EBX
    // FFFCh addresses the dword at 10000h, and XLAT with AL 10h and EBX FFF0h the byte there.
    uint32_t eax = 0, ebx = 0, ecx = 0, esp = 0x8000, ebp = 0, esi = 0, edi = 0;
    // The value is a little-endian dword, so a narrower load sees one end of it: with 1234ABCDh at
    // FFFCh, the word at FFFEh is 1234h.
    uint32_t mem_off = NO_MEM, mem_val = 0;
    // Because 0 stands for no fault, a divide error, which is vector 0, cannot be expected here.
    int vector = 0;
    // No row overrides this: limit and type violations by a memory operand push an error code of
    // 0, not a selector.
    uint16_t error = 0;
    check_t check = CHECK_NONE;
    uint32_t want = 0;
    // XADD and CMPXCHG are undefined on a 386 and would raise vector 6 there instead of 13, so
    // these rows need a 486 or later processor.
    bool i486 = false; // an instruction of the 486 and later
};

// The vectors of #GP and #SS.
constexpr int VEC_GP = 13, VEC_SS = 12;

// The rows, grouped: forms against a byte-granular limit of FFFFh (most with the operand at
// [EBX]), read-only and code segments, page-granular limits and the offsets near 4 GB,
// expand-down segments, stack references, string instructions.
inline const std::vector<seg_case_t> &seg_cases()
{
    // Built on the first call and shared by every source file that includes the header, because
    // the function is inline. Rows near FFFFFFFFh guard against overflow in the limit sum: a dword
    // at FFFFFFFFh ends at 2 in 32-bit arithmetic, which a plain comparison with 9FFFFh would
    // accept. The flat rows expect the opposite, since with a limit of FFFFFFFFh no offset lies
    // outside and the access wraps to 0.
    static const std::vector<seg_case_t> cases = {
        // --- Byte-granular limit FFFFh, dword at FFFEh: every form faults.
        {.name = "8B mov eax,[ebx] past the limit", .code = {0x8B, 0x03}, .ebx = 0xFFFE, .vector = VEC_GP},
        {.name = "89 mov [ebx],eax past the limit", .code = {0x89, 0x03}, .ebx = 0xFFFE, .vector = VEC_GP},
        {.name = "A1 mov eax,[FFFE]", .code = {0xA1, 0xFE, 0xFF, 0, 0}, .vector = VEC_GP},
        {.name = "A3 mov [FFFE],eax", .code = {0xA3, 0xFE, 0xFF, 0, 0}, .vector = VEC_GP},
        {.name = "01 add [ebx],eax", .code = {0x01, 0x03}, .ebx = 0xFFFE, .vector = VEC_GP},
        {.name = "03 add eax,[ebx]", .code = {0x03, 0x03}, .ebx = 0xFFFE, .vector = VEC_GP},
        {.name = "39 cmp [ebx],eax", .code = {0x39, 0x03}, .ebx = 0xFFFE, .vector = VEC_GP},
        {.name = "FF/0 inc dword [ebx]", .code = {0xFF, 0x03}, .ebx = 0xFFFE, .vector = VEC_GP},
        {.name = "C7 mov dword [ebx],imm", .code = {0xC7, 0x03, 1, 2, 3, 4}, .ebx = 0xFFFE, .vector = VEC_GP},
        {.name = "0F B6 movzx eax,byte [ebx+2]", .code = {0x0F, 0xB6, 0x43, 0x02}, .ebx = 0xFFFE, .vector = VEC_GP},
        {.name = "0F B7 movzx eax,word [ebx+1]", .code = {0x0F, 0xB7, 0x43, 0x01}, .ebx = 0xFFFE, .vector = VEC_GP},
        {.name = "F7/4 mul dword [ebx]", .code = {0xF7, 0x23}, .ebx = 0xFFFE, .vector = VEC_GP},
        {.name = "FF/6 push dword [ebx]", .code = {0xFF, 0x33}, .ebx = 0xFFFE, .vector = VEC_GP},
        {.name = "8F pop dword [ebx]", .code = {0x8F, 0x03}, .ebx = 0xFFFE, .vector = VEC_GP},
        {.name = "87 xchg [ebx],eax", .code = {0x87, 0x03}, .ebx = 0xFFFE, .vector = VEC_GP},
        {.name = "D1/4 shl dword [ebx],1", .code = {0xD1, 0x23}, .ebx = 0xFFFE, .vector = VEC_GP},
        {.name = "0F A3 bt [ebx],eax", .code = {0x0F, 0xA3, 0x03}, .ebx = 0xFFFE, .vector = VEC_GP},
        {.name = "0F A3 bt [ebx],eax reaching the next dword", .code = {0x0F, 0xA3, 0x03}, .eax = 32,
         .ebx = 0xFFFC, .vector = VEC_GP},
        {.name = "81/7 cmp dword [ebx],imm", .code = {0x81, 0x3B, 1, 0, 0, 0}, .ebx = 0xFFFE, .vector = VEC_GP},
        {.name = "0F C1 xadd [ebx],eax", .code = {0x0F, 0xC1, 0x03}, .ebx = 0xFFFE, .vector = VEC_GP, .i486 = true},
        {.name = "0F B1 cmpxchg [ebx],ecx", .code = {0x0F, 0xB1, 0x0B}, .ebx = 0xFFFE, .vector = VEC_GP,
         .i486 = true},
        {.name = "F7/3 neg dword [ebx]", .code = {0xF7, 0x1B}, .ebx = 0xFFFE, .vector = VEC_GP},
        {.name = "0F A4 shld [ebx],eax,1", .code = {0x0F, 0xA4, 0x03, 0x01}, .ebx = 0xFFFE, .vector = VEC_GP},
        {.name = "69 imul eax,[ebx],3", .code = {0x69, 0x03, 3, 0, 0, 0}, .ebx = 0xFFFE, .vector = VEC_GP},
        {.name = "0F BC bsf eax,[ebx]", .code = {0x0F, 0xBC, 0x03}, .ebx = 0xFFFE, .vector = VEC_GP},
        // Widths: the last valid offset takes a byte, one less a word, three less a dword.
        {.name = "8A byte at FFFF passes", .code = {0x8A, 0x03}, .ebx = 0xFFFF, .mem_off = 0xFFFC,
         .mem_val = 0xA5000000, .check = CHECK_EAX, .want = 0xA5},
        {.name = "8A byte at 10000 faults", .code = {0x8A, 0x03}, .ebx = 0x10000, .vector = VEC_GP},
        {.name = "66 8B word at FFFE passes", .code = {0x66, 0x8B, 0x03}, .ebx = 0xFFFE, .mem_off = 0xFFFC,
         .mem_val = 0x1234ABCD, .check = CHECK_EAX, .want = 0x1234},
        {.name = "66 8B word at FFFF faults", .code = {0x66, 0x8B, 0x03}, .ebx = 0xFFFF, .vector = VEC_GP},
        {.name = "66 01 word add at FFFF faults", .code = {0x66, 0x01, 0x03}, .ebx = 0xFFFF, .vector = VEC_GP},
        {.name = "01 dword add at FFFC passes", .code = {0x01, 0x03}, .eax = 1, .ebx = 0xFFFC, .mem_off = 0xFFFC,
         .mem_val = 41, .check = CHECK_MEM, .want = 42},
        {.name = "FF/0 inc at FFFC passes", .code = {0xFF, 0x03}, .ebx = 0xFFFC, .mem_off = 0xFFFC, .mem_val = 7,
         .check = CHECK_MEM, .want = 8},
        {.name = "DD/0 fld qword at FFF9 faults", .code = {0xDD, 0x03}, .ebx = 0xFFF9, .vector = VEC_GP},
        {.name = "DD/0 fld qword at FFF8 passes", .code = {0xDD, 0x03}, .ebx = 0xFFF8},
        {.name = "DB/5 fld tword at FFF7 faults", .code = {0xDB, 0x2B}, .ebx = 0xFFF7, .vector = VEC_GP},
        {.name = "D9/7 fnstcw at FFFF faults", .code = {0xD9, 0x3B}, .ebx = 0xFFFF, .vector = VEC_GP},
        {.name = "DD/7 fnstsw at FFFE passes", .code = {0xDD, 0x3B}, .ebx = 0xFFFE},
        // Far pointers, BOUND and descriptor-table images: the whole operand.
        {.name = "C4 les eax,[ebx] selector past the limit", .code = {0xC4, 0x03}, .ebx = 0xFFFC, .vector = VEC_GP},
        {.name = "FF/5 jmp far [ebx] selector past the limit", .code = {0xFF, 0x2B}, .ebx = 0xFFFC, .vector = VEC_GP},
        {.name = "FF/3 call far [ebx] selector past the limit", .code = {0xFF, 0x1B}, .ebx = 0xFFFB,
         .vector = VEC_GP},
        {.name = "62 bound eax,[ebx] upper bound past the limit", .code = {0x62, 0x03}, .ebx = 0xFFF9,
         .vector = VEC_GP},
        {.name = "0F 01/0 sgdt [ebx] past the limit", .code = {0x0F, 0x01, 0x03}, .ebx = 0xFFFB, .vector = VEC_GP},
        {.name = "0F 01/2 lgdt [ebx] past the limit", .code = {0x0F, 0x01, 0x13}, .ebx = 0xFFFB, .vector = VEC_GP},
        {.name = "D7 xlat past the limit", .code = {0xD7}, .eax = 0x10, .ebx = 0xFFF0, .vector = VEC_GP},
        {.name = "0F 94 sete [ebx] past the limit", .code = {0x0F, 0x94, 0x03}, .ebx = 0x10000, .vector = VEC_GP},

        // --- Read-only data in DS: reads pass, every write and read-modify-write faults.
        {.name = "read-only 8B read passes", .code = {0x8B, 0x03}, .access = A_RO, .ebx = 0x100, .mem_off = 0x100,
         .mem_val = 0xCAFEF00D, .check = CHECK_EAX, .want = 0xCAFEF00D},
        {.name = "read-only 39 cmp passes", .code = {0x39, 0x03}, .access = A_RO, .ebx = 0x100},
        {.name = "read-only 81/7 cmp imm passes", .code = {0x81, 0x3B, 1, 0, 0, 0}, .access = A_RO, .ebx = 0x100},
        {.name = "read-only 89 write", .code = {0x89, 0x03}, .access = A_RO, .ebx = 0x100, .vector = VEC_GP},
        {.name = "read-only A3 write", .code = {0xA3, 0x00, 0x01, 0, 0}, .access = A_RO, .vector = VEC_GP},
        {.name = "read-only 01 add", .code = {0x01, 0x03}, .access = A_RO, .ebx = 0x100, .vector = VEC_GP},
        {.name = "read-only FF/0 inc", .code = {0xFF, 0x03}, .access = A_RO, .ebx = 0x100, .vector = VEC_GP},
        {.name = "read-only C7 mov imm", .code = {0xC7, 0x03, 1, 2, 3, 4}, .access = A_RO, .ebx = 0x100,
         .vector = VEC_GP},
        {.name = "read-only 8F pop", .code = {0x8F, 0x03}, .access = A_RO, .ebx = 0x100, .vector = VEC_GP,
         .check = CHECK_ESP, .want = 0x8000},
        {.name = "read-only 87 xchg", .code = {0x87, 0x03}, .access = A_RO, .ebx = 0x100, .vector = VEC_GP},
        {.name = "read-only D1/4 shl", .code = {0xD1, 0x23}, .access = A_RO, .ebx = 0x100, .vector = VEC_GP},
        {.name = "read-only F7/2 not", .code = {0xF7, 0x13}, .access = A_RO, .ebx = 0x100, .vector = VEC_GP},
        {.name = "read-only 0F AB bts", .code = {0x0F, 0xAB, 0x03}, .access = A_RO, .ebx = 0x100, .vector = VEC_GP},
        {.name = "read-only 0F 94 sete", .code = {0x0F, 0x94, 0x03}, .access = A_RO, .ebx = 0x100, .vector = VEC_GP},
        {.name = "read-only AB stosd to ES", .code = {0xAB}, .seg = IN_ES, .access = A_RO, .edi = 0x100,
         .vector = VEC_GP},
        {.name = "readable code in DS: write faults", .code = {0x89, 0x03}, .access = A_CODE_R, .ebx = 0x100,
         .vector = VEC_GP},
        {.name = "readable code in DS: read passes", .code = {0x8B, 0x03}, .access = A_CODE_R, .ebx = 0x100},
        {.name = "execute-only CS: CS-override read faults", .code = {0x2E, 0x8B, 0x05, 0x00, 0x00, 0x04, 0x00},
         .seg = IN_CS, .access = A_CODE_X, .flags = F_PAGE, .limit = 0xFFFFF, .base = 0, .vector = VEC_GP},
        {.name = "readable CS: CS-override write faults", .code = {0x2E, 0x89, 0x05, 0x00, 0x00, 0x04, 0x00},
         .seg = IN_CS, .access = A_CODE_R, .flags = F_PAGE, .limit = 0xFFFFF, .base = 0, .vector = VEC_GP},
        {.name = "readable CS: CS-override read passes", .code = {0x2E, 0x8B, 0x05, 0x00, 0x00, 0x04, 0x00},
         .seg = IN_CS, .access = A_CODE_R, .flags = F_PAGE, .limit = 0xFFFFF, .base = 0, .check = CHECK_EAX,
         .want = 0x00058B2E},

        // --- Page-granular limit 9Fh: last valid offset 9FFFFh; no wrap at FFFFFFFFh.
        {.name = "page granular: dword at 9FFFC passes", .code = {0xA1, 0xFC, 0xFF, 0x09, 0x00}, .flags = F_PAGE,
         .limit = 0x9F, .base = 0x100000, .mem_off = 0x9FFFC, .mem_val = 0x600DF00D, .check = CHECK_EAX,
         .want = 0x600DF00D},
        {.name = "page granular: dword at 9FFFD faults", .code = {0xA1, 0xFD, 0xFF, 0x09, 0x00},
         .flags = F_PAGE, .limit = 0x9F, .vector = VEC_GP},
        {.name = "page granular: A1 at FFFFFFFF does not wrap", .code = {0xA1, 0xFF, 0xFF, 0xFF, 0xFF},
         .flags = F_PAGE, .limit = 0x9F, .vector = VEC_GP},
        {.name = "page granular: 8B [ebx] at FFFFFFFE does not wrap", .code = {0x8B, 0x03}, .flags = F_PAGE,
         .limit = 0x9F, .ebx = 0xFFFFFFFE, .vector = VEC_GP},
        {.name = "flat: A1 at FFFFFFFF wraps", .code = {0xA1, 0xFF, 0xFF, 0xFF, 0xFF}, .flags = F_PAGE,
         .limit = 0xFFFFF, .base = 0},
        {.name = "flat: 01 at FFFFFFFE wraps", .code = {0x01, 0x03}, .flags = F_PAGE, .limit = 0xFFFFF,
         .base = 0, .ebx = 0xFFFFFFFE},

        // --- Expand-down: valid offsets limit + 1 up to FFFFh (B clear) or FFFFFFFFh (B set).
        {.name = "expand-down: dword at the limit faults", .code = {0x8B, 0x03}, .access = A_RW_DOWN,
         .flags = F_BYTE16, .limit = 0x0FFF, .ebx = 0x0FFF, .vector = VEC_GP},
        {.name = "expand-down: byte at the limit faults", .code = {0x88, 0x03}, .access = A_RW_DOWN,
         .flags = F_BYTE16, .limit = 0x0FFF, .ebx = 0x0FFF, .vector = VEC_GP},
        {.name = "expand-down: dword above the limit passes", .code = {0x89, 0x03}, .access = A_RW_DOWN,
         .flags = F_BYTE16, .limit = 0x0FFF, .eax = 0x11223344, .ebx = 0x1000, .mem_off = 0x1000,
         .check = CHECK_MEM, .want = 0x11223344},
        {.name = "expand-down B clear: dword at FFFC passes", .code = {0x8B, 0x03}, .access = A_RW_DOWN,
         .flags = F_BYTE16, .limit = 0x0FFF, .ebx = 0xFFFC},
        {.name = "expand-down B clear: dword at FFFD faults", .code = {0x01, 0x03}, .access = A_RW_DOWN,
         .flags = F_BYTE16, .limit = 0x0FFF, .ebx = 0xFFFD, .vector = VEC_GP},
        {.name = "expand-down B set: dword at FFFD passes", .code = {0xFF, 0x03}, .access = A_RW_DOWN,
         .flags = F_BYTE, .limit = 0x0FFF, .ebx = 0xFFFD},
        {.name = "expand-down B set: dword at FFFFFFFD faults", .code = {0xFF, 0x03}, .access = A_RW_DOWN,
         .flags = F_BYTE, .limit = 0x0FFF, .ebx = 0xFFFFFFFD, .vector = VEC_GP},
        {.name = "expand-down page granular: dword at 9FFFF faults", .code = {0x8B, 0x03}, .access = A_RW_DOWN,
         .flags = F_PAGE, .limit = 0x9F, .ebx = 0x9FFFF, .vector = VEC_GP},
        {.name = "expand-down page granular: dword at A0000 passes", .code = {0x8B, 0x03}, .access = A_RW_DOWN,
         .flags = F_PAGE, .limit = 0x9F, .ebx = 0xA0000},
        {.name = "expand-down limit FFFFFFFF admits nothing", .code = {0x8A, 0x03}, .access = A_RW_DOWN,
         .flags = F_PAGE, .limit = 0xFFFFF, .ebx = 0x100, .vector = VEC_GP},

        // --- References through SS: #SS(0).
        {.name = "36 A1 mov eax,[ss:-1]", .code = {0x36, 0xA1, 0xFF, 0xFF, 0xFF, 0xFF}, .seg = IN_SS,
         .flags = F_PAGE, .limit = 0x9F, .vector = VEC_SS},
        {.name = "36 8B [ss:ebx] past the limit", .code = {0x36, 0x8B, 0x03}, .seg = IN_SS, .ebx = 0xFFFE,
         .vector = VEC_SS},
        {.name = "8B [ebp] past the SS limit", .code = {0x8B, 0x45, 0x00}, .seg = IN_SS, .ebp = 0xFFFE,
         .vector = VEC_SS},
        {.name = "3E 8B [ds:ebp] is a DS reference", .code = {0x3E, 0x8B, 0x45, 0x00}, .ebp = 0xFFFE,
         .vector = VEC_GP},
        {.name = "8B [esp+8] past the SS limit", .code = {0x8B, 0x44, 0x24, 0x08}, .seg = IN_SS, .esp = 0xFFF8,
         .vector = VEC_SS},
        {.name = "50 push eax below the SS limit", .code = {0x50}, .seg = IN_SS, .limit = 0x0FFF, .esp = 0x1002,
         .vector = VEC_SS, .check = CHECK_ESP, .want = 0x1002},
        {.name = "50 push eax inside the SS limit", .code = {0x50}, .seg = IN_SS, .limit = 0x0FFF, .eax = 0xFEED,
         .esp = 0x1000, .mem_off = 0xFFC, .check = CHECK_MEM, .want = 0xFEED},
        {.name = "50 push eax wrapping at ESP 2", .code = {0x50}, .seg = IN_SS, .limit = 0x0FFF, .esp = 2,
         .vector = VEC_SS},
        {.name = "58 pop eax past the SS limit", .code = {0x58}, .seg = IN_SS, .limit = 0x0FFF, .esp = 0xFFE,
         .vector = VEC_SS, .check = CHECK_ESP, .want = 0xFFE},
        {.name = "60 pusha partly past the SS limit", .code = {0x60}, .seg = IN_SS, .limit = 0x0FFF,
         .esp = 0x1010, .vector = VEC_SS, .check = CHECK_ESP, .want = 0x1010},
        {.name = "6A push imm into expand-down SS at the limit", .code = {0x6A, 0x01}, .seg = IN_SS,
         .access = A_RW_DOWN, .flags = F_BYTE, .limit = 0x0FFF, .esp = 0x1003, .vector = VEC_SS},
        {.name = "6A push imm into expand-down SS above the limit", .code = {0x6A, 0x01}, .seg = IN_SS,
         .access = A_RW_DOWN, .flags = F_BYTE, .limit = 0x0FFF, .esp = 0x1008, .check = CHECK_ESP,
         .want = 0x1004},
        {.name = "E8 call past the SS limit", .code = {0xE8, 0, 0, 0, 0}, .seg = IN_SS, .limit = 0x0FFF,
         .esp = 0x1002, .vector = VEC_SS},
        {.name = "C3 ret past the SS limit", .code = {0xC3}, .seg = IN_SS, .limit = 0x0FFF, .esp = 0x0FFE,
         .vector = VEC_SS},

        // --- String instructions: source DS:ESI, destination ES:EDI.
        {.name = "AB stosd past the ES limit", .code = {0xAB}, .seg = IN_ES, .edi = 0xFFFE, .vector = VEC_GP},
        {.name = "AA stosb at the ES limit passes", .code = {0xAA}, .seg = IN_ES, .edi = 0xFFFF, .check = CHECK_EDI,
         .want = 0x10000},
        {.name = "A5 movsd past the ES limit", .code = {0xA5}, .seg = IN_ES, .edi = 0xFFFD, .vector = VEC_GP},
        {.name = "A5 movsd past the DS limit", .code = {0xA5}, .esi = 0xFFFD, .vector = VEC_GP},
        {.name = "AD lodsd past the DS limit", .code = {0xAD}, .esi = 0xFFFE, .vector = VEC_GP},
        {.name = "AF scasd past the ES limit", .code = {0xAF}, .seg = IN_ES, .edi = 0xFFFE, .vector = VEC_GP},
        {.name = "A7 cmpsd past the ES limit", .code = {0xA7}, .seg = IN_ES, .edi = 0xFFFE, .vector = VEC_GP},
        {.name = "6F outsd past the DS limit", .code = {0x6F}, .esi = 0xFFFE, .vector = VEC_GP},
        {.name = "F3 AB rep stosd stops at the ES limit", .code = {0xF3, 0xAB}, .seg = IN_ES, .ecx = 4,
         .edi = 0xFFF8, .vector = VEC_GP, .check = CHECK_EDI, .want = 0x10000},
        {.name = "F3 AB rep stosd leaves the count", .code = {0xF3, 0xAB}, .seg = IN_ES, .ecx = 4, .edi = 0xFFF8,
         .vector = VEC_GP, .check = CHECK_ECX, .want = 2},
        {.name = "F3 A5 rep movsd stops at the DS limit", .code = {0xF3, 0xA5}, .ecx = 8, .esi = 0xFFF0,
         .edi = 0x100, .vector = VEC_GP, .check = CHECK_ECX, .want = 4},
        {.name = "F3 AD rep lodsd stops at the DS limit", .code = {0xF3, 0xAD}, .ecx = 3, .esi = 0xFFF8,
         .vector = VEC_GP, .check = CHECK_ECX, .want = 1},
    };
    // Returned by const reference: runners walk the same rows without copying them and cannot
    // alter them for one another.
    return cases;
}

} // namespace seg_checks
