#pragma once
// The recompiler's intermediate representation: IR registers and their references, the
// micro-operation (uop) record and kinds, the IR buffer of one block, the version and
// read-count bookkeeping, and the uop constructors the translators use.
#include <cstddef>
#include <cstdint>

struct codeblock_t;
struct x86seg_t;

// ---------------------------------------------------------------------------
// Property bits of uop_t.type (bits 25-31); the kind is in bits 0-15.

constexpr uint32_t UOP_MASK = 0xFFFF;
// Every host register is written back and freed before the uop; never removed as dead.
constexpr uint32_t UOP_FLAG_BARRIER = 0x80000000u;
constexpr uint32_t UOP_FLAG_IMM = 0x40000000u; // carries imm_data (descriptive)
constexpr uint32_t UOP_FLAG_PTR = 0x20000000u; // carries p (descriptive)
// Host registers are allocated for the operands before the handler runs.
constexpr uint32_t UOP_FLAG_REGS = 0x10000000u;
// Dirty host registers are written back (XMM freed) between sources and destination;
// never removed as dead.
constexpr uint32_t UOP_FLAG_ORDER = 0x08000000u;
constexpr uint32_t UOP_FLAG_JUMP = 0x04000000u;        // jumps forward to jump_dest_uop
constexpr uint32_t UOP_FLAG_JUMP_TARGET = 0x02000000u; // some jump lands in front of it

// ---------------------------------------------------------------------------
// Uop kinds: the type word every constructor stores. The kind (type & UOP_MASK) indexes
// the back end's handler table of UOP_MAX slots.

enum : uint32_t {
    UOP_LOAD_FUNC_ARG0 = UOP_FLAG_REGS | 0x00,
    UOP_LOAD_FUNC_ARG1 = UOP_FLAG_REGS | 0x01,
    UOP_LOAD_FUNC_ARG2 = UOP_FLAG_REGS | 0x02,
    UOP_LOAD_FUNC_ARG3 = UOP_FLAG_REGS | 0x03,
    UOP_LOAD_FUNC_ARG0_IMM = UOP_FLAG_BARRIER | UOP_FLAG_IMM | 0x08,
    UOP_LOAD_FUNC_ARG1_IMM = UOP_FLAG_BARRIER | UOP_FLAG_IMM | 0x09,
    UOP_LOAD_FUNC_ARG2_IMM = UOP_FLAG_BARRIER | UOP_FLAG_IMM | 0x0A,
    UOP_LOAD_FUNC_ARG3_IMM = UOP_FLAG_BARRIER | UOP_FLAG_IMM | 0x0B,
    UOP_CALL_FUNC = UOP_FLAG_BARRIER | UOP_FLAG_PTR | 0x10,
    UOP_CALL_INSTRUCTION_FUNC = UOP_FLAG_BARRIER | UOP_FLAG_PTR | 0x11,
    UOP_STORE_PTR_IMM = UOP_FLAG_BARRIER | UOP_FLAG_IMM | UOP_FLAG_PTR | 0x12,
    UOP_STORE_PTR_IMM_8 = UOP_FLAG_BARRIER | UOP_FLAG_IMM | UOP_FLAG_PTR | 0x13,
    UOP_LOAD_SEG = UOP_FLAG_BARRIER | UOP_FLAG_PTR | UOP_FLAG_REGS | 0x14,
    UOP_JMP = UOP_FLAG_PTR | UOP_FLAG_ORDER | 0x15,
    UOP_CALL_FUNC_RESULT = UOP_FLAG_BARRIER | UOP_FLAG_PTR | UOP_FLAG_REGS | 0x16,
    // Adds imm_data to the dword at p in memory, for a counter no uop reads as a register.
    UOP_ADD_PTR_IMM = UOP_FLAG_IMM | UOP_FLAG_PTR | 0x17,
    UOP_NOP = UOP_FLAG_BARRIER | 0x18,

    UOP_MOV_PTR = UOP_FLAG_PTR | UOP_FLAG_REGS | 0x20,
    UOP_MOV_IMM = UOP_FLAG_IMM | UOP_FLAG_REGS | 0x21,
    UOP_MOV = UOP_FLAG_REGS | 0x22,
    UOP_MOVZX = UOP_FLAG_REGS | 0x23,
    UOP_MOVSX = UOP_FLAG_REGS | 0x24,
    UOP_MOV_DOUBLE_INT = UOP_FLAG_REGS | 0x25,
    UOP_MOV_INT_DOUBLE = UOP_FLAG_REGS | 0x26,
    UOP_MOV_INT_DOUBLE_64 = UOP_FLAG_REGS | 0x27,
    UOP_MOV_REG_PTR = UOP_FLAG_PTR | UOP_FLAG_REGS | 0x28,
    UOP_MOVZX_REG_PTR_8 = UOP_FLAG_PTR | UOP_FLAG_REGS | 0x29,
    UOP_MOVZX_REG_PTR_16 = UOP_FLAG_PTR | UOP_FLAG_REGS | 0x2A,

    UOP_ADD = UOP_FLAG_REGS | 0x30,
    UOP_ADD_IMM = UOP_FLAG_IMM | UOP_FLAG_REGS | 0x31,
    UOP_AND = UOP_FLAG_IMM | UOP_FLAG_REGS | 0x32,
    UOP_AND_IMM = UOP_FLAG_IMM | UOP_FLAG_REGS | 0x33,
    UOP_ADD_LSHIFT = UOP_FLAG_IMM | UOP_FLAG_REGS | 0x34,
    UOP_OR = UOP_FLAG_IMM | UOP_FLAG_REGS | 0x35,
    UOP_OR_IMM = UOP_FLAG_IMM | UOP_FLAG_REGS | 0x36,
    UOP_SUB = UOP_FLAG_REGS | 0x37,
    UOP_SUB_IMM = UOP_FLAG_IMM | UOP_FLAG_REGS | 0x38,
    UOP_XOR = UOP_FLAG_IMM | UOP_FLAG_REGS | 0x39,
    UOP_XOR_IMM = UOP_FLAG_IMM | UOP_FLAG_REGS | 0x3A,
    UOP_ANDN = UOP_FLAG_IMM | UOP_FLAG_REGS | 0x3B,

    UOP_MEM_LOAD_ABS = UOP_FLAG_IMM | UOP_FLAG_REGS | UOP_FLAG_ORDER | 0x40,
    UOP_MEM_LOAD_REG = UOP_FLAG_IMM | UOP_FLAG_REGS | UOP_FLAG_ORDER | 0x41,
    UOP_MEM_STORE_ABS = UOP_FLAG_IMM | UOP_FLAG_REGS | UOP_FLAG_ORDER | 0x42,
    UOP_MEM_STORE_REG = UOP_FLAG_REGS | UOP_FLAG_ORDER | 0x43,
    UOP_MEM_STORE_IMM_8 = UOP_FLAG_IMM | UOP_FLAG_REGS | UOP_FLAG_ORDER | 0x44,
    UOP_MEM_STORE_IMM_16 = UOP_FLAG_IMM | UOP_FLAG_REGS | UOP_FLAG_ORDER | 0x45,
    UOP_MEM_STORE_IMM_32 = UOP_FLAG_IMM | UOP_FLAG_REGS | UOP_FLAG_ORDER | 0x46,
    UOP_MEM_LOAD_SINGLE = UOP_FLAG_IMM | UOP_FLAG_REGS | UOP_FLAG_ORDER | 0x47,
    UOP_CMP_IMM_JZ = UOP_FLAG_IMM | UOP_FLAG_PTR | UOP_FLAG_REGS | UOP_FLAG_ORDER | 0x48,
    UOP_MEM_LOAD_DOUBLE = UOP_FLAG_IMM | UOP_FLAG_REGS | UOP_FLAG_ORDER | 0x49,
    UOP_MEM_STORE_SINGLE = UOP_FLAG_REGS | UOP_FLAG_ORDER | 0x4A,
    UOP_MEM_STORE_DOUBLE = UOP_FLAG_REGS | UOP_FLAG_ORDER | 0x4B,
    UOP_CMP_JB = UOP_FLAG_PTR | UOP_FLAG_REGS | UOP_FLAG_ORDER | 0x4C,
    UOP_CMP_JNBE = UOP_FLAG_PTR | UOP_FLAG_REGS | UOP_FLAG_ORDER | 0x4D,

    UOP_SAR = UOP_FLAG_REGS | 0x50,
    UOP_SAR_IMM = UOP_FLAG_IMM | UOP_FLAG_REGS | 0x51,
    UOP_SHL = UOP_FLAG_REGS | 0x52,
    UOP_SHL_IMM = UOP_FLAG_IMM | UOP_FLAG_REGS | 0x53,
    UOP_SHR = UOP_FLAG_REGS | 0x54,
    UOP_SHR_IMM = UOP_FLAG_IMM | UOP_FLAG_REGS | 0x55,
    UOP_ROL = UOP_FLAG_REGS | 0x56,
    UOP_ROL_IMM = UOP_FLAG_IMM | UOP_FLAG_REGS | 0x57,
    UOP_ROR = UOP_FLAG_REGS | 0x58,
    UOP_ROR_IMM = UOP_FLAG_IMM | UOP_FLAG_REGS | 0x59,
    // dest (dword) = 1 when condition imm_data (the x86 condition code, 0-15) holds after
    // CMP src_a, src_b, or after TEST src_a, src_a without src_b; else 0.
    UOP_CMP_SETCC = UOP_FLAG_IMM | UOP_FLAG_REGS | 0x5A,
    // dest = src_a * src_b, signed, truncated to the operands' size (word or dword).
    UOP_IMUL = UOP_FLAG_REGS | 0x5B,
    // dest (dword) = 1 when the signed product of src_a and src_b does not fit their size.
    UOP_IMUL_OF = UOP_FLAG_REGS | 0x5C,

    UOP_CMP_IMM_JZ_DEST = UOP_FLAG_IMM | UOP_FLAG_PTR | UOP_FLAG_REGS | UOP_FLAG_ORDER | UOP_FLAG_JUMP | 0x60,
    UOP_CMP_IMM_JNZ_DEST = UOP_FLAG_IMM | UOP_FLAG_PTR | UOP_FLAG_REGS | UOP_FLAG_ORDER | UOP_FLAG_JUMP | 0x61,
    UOP_CMP_JB_DEST = UOP_FLAG_IMM | UOP_FLAG_PTR | UOP_FLAG_REGS | UOP_FLAG_ORDER | UOP_FLAG_JUMP | 0x62,
    UOP_CMP_JNB_DEST = UOP_FLAG_IMM | UOP_FLAG_PTR | UOP_FLAG_REGS | UOP_FLAG_ORDER | UOP_FLAG_JUMP | 0x63,
    UOP_CMP_JO_DEST = UOP_FLAG_IMM | UOP_FLAG_PTR | UOP_FLAG_REGS | UOP_FLAG_ORDER | UOP_FLAG_JUMP | 0x64,
    UOP_CMP_JNO_DEST = UOP_FLAG_IMM | UOP_FLAG_PTR | UOP_FLAG_REGS | UOP_FLAG_ORDER | UOP_FLAG_JUMP | 0x65,
    UOP_CMP_JZ_DEST = UOP_FLAG_IMM | UOP_FLAG_PTR | UOP_FLAG_REGS | UOP_FLAG_ORDER | UOP_FLAG_JUMP | 0x66,
    UOP_CMP_JNZ_DEST = UOP_FLAG_IMM | UOP_FLAG_PTR | UOP_FLAG_REGS | UOP_FLAG_ORDER | UOP_FLAG_JUMP | 0x67,
    UOP_CMP_JL_DEST = UOP_FLAG_IMM | UOP_FLAG_PTR | UOP_FLAG_REGS | UOP_FLAG_ORDER | UOP_FLAG_JUMP | 0x68,
    UOP_CMP_JNL_DEST = UOP_FLAG_IMM | UOP_FLAG_PTR | UOP_FLAG_REGS | UOP_FLAG_ORDER | UOP_FLAG_JUMP | 0x69,
    UOP_CMP_JBE_DEST = UOP_FLAG_IMM | UOP_FLAG_PTR | UOP_FLAG_REGS | UOP_FLAG_ORDER | UOP_FLAG_JUMP | 0x6A,
    UOP_CMP_JNBE_DEST = UOP_FLAG_IMM | UOP_FLAG_PTR | UOP_FLAG_REGS | UOP_FLAG_ORDER | UOP_FLAG_JUMP | 0x6B,
    UOP_CMP_JLE_DEST = UOP_FLAG_IMM | UOP_FLAG_PTR | UOP_FLAG_REGS | UOP_FLAG_ORDER | UOP_FLAG_JUMP | 0x6C,
    UOP_CMP_JNLE_DEST = UOP_FLAG_IMM | UOP_FLAG_PTR | UOP_FLAG_REGS | UOP_FLAG_ORDER | UOP_FLAG_JUMP | 0x6D,
    UOP_TEST_JNS_DEST = UOP_FLAG_IMM | UOP_FLAG_PTR | UOP_FLAG_REGS | UOP_FLAG_ORDER | UOP_FLAG_JUMP | 0x70,
    UOP_TEST_JS_DEST = UOP_FLAG_IMM | UOP_FLAG_PTR | UOP_FLAG_REGS | UOP_FLAG_ORDER | UOP_FLAG_JUMP | 0x71,

    UOP_FP_ENTER = UOP_FLAG_BARRIER | UOP_FLAG_IMM | 0x80,
    UOP_FADD = UOP_FLAG_REGS | 0x81,
    UOP_FSUB = UOP_FLAG_REGS | 0x82,
    UOP_FMUL = UOP_FLAG_REGS | 0x83,
    UOP_FDIV = UOP_FLAG_REGS | 0x84,
    UOP_FCOM = UOP_FLAG_REGS | 0x85,
    UOP_FABS = UOP_FLAG_REGS | 0x86,
    UOP_FCHS = UOP_FLAG_REGS | 0x87,
    UOP_FTST = UOP_FLAG_REGS | 0x88,
    UOP_FSQRT = UOP_FLAG_REGS | 0x89,

    UOP_MMX_ENTER = UOP_FLAG_BARRIER | UOP_FLAG_IMM | 0x90,
    UOP_PADDB = UOP_FLAG_REGS | 0x91,
    UOP_PADDW = UOP_FLAG_REGS | 0x92,
    UOP_PADDD = UOP_FLAG_REGS | 0x93,
    UOP_PADDSB = UOP_FLAG_REGS | 0x94,
    UOP_PADDSW = UOP_FLAG_REGS | 0x95,
    UOP_PADDUSB = UOP_FLAG_REGS | 0x96,
    UOP_PADDUSW = UOP_FLAG_REGS | 0x97,
    UOP_PSUBB = UOP_FLAG_REGS | 0x98,
    UOP_PSUBW = UOP_FLAG_REGS | 0x99,
    UOP_PSUBD = UOP_FLAG_REGS | 0x9A,
    UOP_PSUBSB = UOP_FLAG_REGS | 0x9B,
    UOP_PSUBSW = UOP_FLAG_REGS | 0x9C,
    UOP_PSUBUSB = UOP_FLAG_REGS | 0x9D,
    UOP_PSUBUSW = UOP_FLAG_REGS | 0x9E,
    UOP_PSLLW_IMM = UOP_FLAG_REGS | 0x9F,
    UOP_PSLLD_IMM = UOP_FLAG_REGS | 0xA0,
    UOP_PSLLQ_IMM = UOP_FLAG_REGS | 0xA1,
    UOP_PSRAW_IMM = UOP_FLAG_REGS | 0xA2,
    UOP_PSRAD_IMM = UOP_FLAG_REGS | 0xA3,
    UOP_PSRAQ_IMM = UOP_FLAG_REGS | 0xA4,
    UOP_PSRLW_IMM = UOP_FLAG_REGS | 0xA5,
    UOP_PSRLD_IMM = UOP_FLAG_REGS | 0xA6,
    UOP_PSRLQ_IMM = UOP_FLAG_REGS | 0xA7,
    UOP_PCMPEQB = UOP_FLAG_REGS | 0xA8,
    UOP_PCMPEQW = UOP_FLAG_REGS | 0xA9,
    UOP_PCMPEQD = UOP_FLAG_REGS | 0xAA,
    UOP_PCMPGTB = UOP_FLAG_REGS | 0xAB,
    UOP_PCMPGTW = UOP_FLAG_REGS | 0xAC,
    UOP_PCMPGTD = UOP_FLAG_REGS | 0xAD,
    UOP_PUNPCKLBW = UOP_FLAG_REGS | 0xAE,
    UOP_PUNPCKLWD = UOP_FLAG_REGS | 0xAF,
    UOP_PUNPCKLDQ = UOP_FLAG_REGS | 0xB0,
    UOP_PUNPCKHBW = UOP_FLAG_REGS | 0xB1,
    UOP_PUNPCKHWD = UOP_FLAG_REGS | 0xB2,
    UOP_PUNPCKHDQ = UOP_FLAG_REGS | 0xB3,
    UOP_PACKSSWB = UOP_FLAG_REGS | 0xB4,
    UOP_PACKSSDW = UOP_FLAG_REGS | 0xB5,
    UOP_PACKUSWB = UOP_FLAG_REGS | 0xB6,
    UOP_PMULLW = UOP_FLAG_REGS | 0xB7,
    UOP_PMULHW = UOP_FLAG_REGS | 0xB8,
    UOP_PMADDWD = UOP_FLAG_REGS | 0xB9,
    UOP_PFADD = UOP_FLAG_REGS | 0xBA,
    UOP_PFSUB = UOP_FLAG_REGS | 0xBB,
    UOP_PFMUL = UOP_FLAG_REGS | 0xBC,
    UOP_PFMAX = UOP_FLAG_REGS | 0xBD,
    UOP_PFMIN = UOP_FLAG_REGS | 0xBE,
    UOP_PFCMPEQ = UOP_FLAG_REGS | 0xBF,
    UOP_PFCMPGE = UOP_FLAG_REGS | 0xC0,
    UOP_PFCMPGT = UOP_FLAG_REGS | 0xC1,
    UOP_PF2ID = UOP_FLAG_REGS | 0xC2,
    UOP_PI2FD = UOP_FLAG_REGS | 0xC3,
    UOP_PFRCP = UOP_FLAG_REGS | 0xC4,
    UOP_PFRSQRT = UOP_FLAG_REGS | 0xC5,
};

constexpr int UOP_MAX = 198;          // handler slots
constexpr uint32_t UOP_REMOVED = 255; // type word of a uop removed as dead

static_assert(UOP_LOAD_FUNC_ARG0 == 0x10000000u && UOP_LOAD_FUNC_ARG0_IMM == 0xC0000008u);
static_assert(UOP_CALL_FUNC == 0xA0000010u && UOP_LOAD_SEG == 0xB0000014u && UOP_JMP == 0x28000015u);
static_assert(UOP_CALL_FUNC_RESULT == 0xB0000016u && UOP_NOP == 0x80000018u);
static_assert(UOP_MOV_PTR == 0x30000020u && UOP_MOV_IMM == 0x50000021u && UOP_MOVZX_REG_PTR_16 == 0x3000002Au);
static_assert(UOP_ADD == 0x10000030u && UOP_AND == 0x50000032u && UOP_SUB == 0x10000037u && UOP_ANDN == 0x5000003Bu);
static_assert(UOP_MEM_LOAD_ABS == 0x58000040u && UOP_MEM_STORE_REG == 0x18000043u && UOP_MEM_STORE_IMM_32 == 0x58000046u);
static_assert(UOP_CMP_IMM_JZ == 0x78000048u && UOP_MEM_STORE_DOUBLE == 0x1800004Bu && UOP_CMP_JNBE == 0x3800004Du);
static_assert(UOP_SAR == 0x10000050u && UOP_ROR_IMM == 0x50000059u);
static_assert(UOP_CMP_IMM_JZ_DEST == 0x7C000060u && UOP_CMP_JNLE_DEST == 0x7C00006Du && UOP_TEST_JS_DEST == 0x7C000071u);
static_assert(UOP_FP_ENTER == 0xC0000080u && UOP_FSQRT == 0x10000089u && UOP_MMX_ENTER == 0xC0000090u);
static_assert(UOP_PADDB == 0x10000091u && UOP_PFRSQRT == (0x10000000u | (UOP_MAX - 1)));

// ---------------------------------------------------------------------------
// IR registers. The IR numbers the segments CS, DS, ES, FS, GS, SS; cpu_state keeps them
// as cs, ds, es, ss, fs, gs.

enum {
    IREG_EAX = 0, IREG_ECX, IREG_EDX, IREG_EBX, IREG_ESP, IREG_EBP, IREG_ESI, IREG_EDI,
    IREG_FLAGS_OP = 8, IREG_FLAGS_RES, IREG_FLAGS_OP1, IREG_FLAGS_OP2,
    IREG_PC = 12, IREG_OLDPC, IREG_EAADDR, IREG_EA_SEG, IREG_OP32, IREG_SSEGS, IREG_RM_MOD_REG,
    IREG_INS = 19, IREG_CYCLES,
    IREG_CS_BASE = 21, IREG_DS_BASE, IREG_ES_BASE, IREG_FS_BASE, IREG_GS_BASE, IREG_SS_BASE,
    IREG_CS_SEL = 27, IREG_DS_SEL, IREG_ES_SEL, IREG_FS_SEL, IREG_GS_SEL, IREG_SS_SEL,
    IREG_TEMP0 = 33, IREG_TEMP1, IREG_TEMP2, IREG_TEMP3,
    IREG_TOP = 37,
    IREG_TEMP0_D = 38, IREG_TEMP1_D,
    IREG_ST0 = 40, IREG_ST1, IREG_ST2, IREG_ST3, IREG_ST4, IREG_ST5, IREG_ST6, IREG_ST7,
    IREG_TAG0 = 48, IREG_TAG1, IREG_TAG2, IREG_TAG3, IREG_TAG4, IREG_TAG5, IREG_TAG6, IREG_TAG7,
    IREG_ST_I64_0 = 56, IREG_ST_I64_1, IREG_ST_I64_2, IREG_ST_I64_3,
    IREG_ST_I64_4, IREG_ST_I64_5, IREG_ST_I64_6, IREG_ST_I64_7,
    IREG_MM0 = 64, IREG_MM1, IREG_MM2, IREG_MM3, IREG_MM4, IREG_MM5, IREG_MM6, IREG_MM7,
    IREG_X87_CW = 72, IREG_X87_SW, IREG_FLAGS, IREG_EFLAGS,
    IREG_CS_LIMIT_LOW = 76, IREG_DS_LIMIT_LOW, IREG_ES_LIMIT_LOW, IREG_FS_LIMIT_LOW,
    IREG_GS_LIMIT_LOW, IREG_SS_LIMIT_LOW,
    IREG_CS_LIMIT_HIGH = 82, IREG_DS_LIMIT_HIGH, IREG_ES_LIMIT_HIGH, IREG_FS_LIMIT_HIGH,
    IREG_GS_LIMIT_HIGH, IREG_SS_LIMIT_HIGH,
    IREG_COUNT = 88,
    IREG_INVALID = 255,
};

// Access size of a reference (bits 8-10 of its reg field).
constexpr int IREG_SIZE_L = 0x000;  // dword
constexpr int IREG_SIZE_W = 0x100;  // word
constexpr int IREG_SIZE_B = 0x200;  // low byte
constexpr int IREG_SIZE_BH = 0x300; // second byte (AH, CH, DH, BH; IR registers 0 to 3 only)
constexpr int IREG_SIZE_D = 0x400;  // double
constexpr int IREG_SIZE_Q = 0x500;  // 64-bit integer or pointer
constexpr int IREG_SIZE_MASK = 0x700;

// A reference to an IR register: reg = number (bits 0-7) | access size (bits 8-10);
// version 0 is the value on block entry, 1 to 255 are written inside the block. Packed,
// it is one 32-bit value with the version in bits 16-31.
struct ir_reg_t {
    uint16_t reg;
    uint16_t version;
};
static_assert(sizeof(ir_reg_t) == 4 && offsetof(ir_reg_t, version) == 2);

// The absent operand and the free host register (0x000000FF).
constexpr ir_reg_t invalid_ir_reg = {IREG_INVALID, 0};

constexpr bool operator==(ir_reg_t a, ir_reg_t b) { return a.reg == b.reg && a.version == b.version; }
constexpr uint32_t ir_reg_pack(ir_reg_t r) { return r.reg | uint32_t(r.version) << 16; }
constexpr ir_reg_t ir_reg_unpack(uint32_t v) { return {uint16_t(v), uint16_t(v >> 16)}; }
constexpr bool ir_reg_is_invalid(ir_reg_t r) { return r == invalid_ir_reg; }
constexpr int IREG_GET_REG(uint16_t reg) { return reg & 0xFF; }
constexpr int IREG_GET_SIZE(uint16_t reg) { return reg & IREG_SIZE_MASK; }

// Guest register field n of a ModRM byte as a reference of the operand size.
constexpr uint16_t IREG_32(int n) { return uint16_t(IREG_EAX + (n & 7)) | IREG_SIZE_L; }
constexpr uint16_t IREG_16(int n) { return uint16_t(IREG_EAX + (n & 7)) | IREG_SIZE_W; }
constexpr uint16_t IREG_8(int n) { return (n & 4) ? uint16_t(IREG_EAX + (n & 3)) | IREG_SIZE_BH : uint16_t(IREG_EAX + (n & 3)) | IREG_SIZE_B; }

// ---------------------------------------------------------------------------
// IR register table: the width, home and class of every IR register.

enum {
    REG_BYTE = 0, REG_WORD, REG_DWORD, REG_QWORD, REG_POINTER, REG_DOUBLE,
    REG_FPU_ST_BYTE, REG_FPU_ST_DOUBLE, REG_FPU_ST_QWORD,
};
enum { REG_INTEGER = 0, REG_FP = 1 };

struct ireg_data_t {
    int native_size;
    // The home: an absolute address, or (255 or less) a byte offset in the compiled code's
    // stack frame. For the x87 sizes the first of eight elements, element = number & 7.
    void *p;
    int type;        // REG_INTEGER or REG_FP
    int is_volatile; // 1 for the temporaries, whose values never outlive the block
};
extern const ireg_data_t ireg_data[IREG_COUNT];

// ---------------------------------------------------------------------------
// Versions and read counts of one block translation.

enum : uint8_t {
    REG_FLAGS_REQUIRED = 1, // the value must reach its home
    REG_FLAGS_DEAD = 2,     // its producing uop was removed
};

struct reg_version_t {
    uint8_t refcount;    // reads of this version still to be given a host register
    uint8_t flags;       // REG_FLAGS_*
    uint16_t parent_uop; // uop that wrote this version
    uint16_t next;       // dead list link
};

extern reg_version_t reg_version[IREG_COUNT][256];
extern uint8_t reg_last_version[IREG_COUNT];
// Head of the dead list: (IR register << 8) | version; 0 = empty.
extern uint16_t reg_dead_list;
// Largest version number or read count reached in the block (bounds loop unrolling).
extern int max_version_refcount;

// ---------------------------------------------------------------------------
// Micro-operations and the IR buffer.

struct uop_t {
    uint32_t type; // kind | UOP_FLAG_*
    ir_reg_t dest_reg_a;
    ir_reg_t src_reg_a, src_reg_b, src_reg_c;
    uint32_t imm_data;
    void *p;
    // Host register codes chosen during compilation: register | access size bits.
    uint16_t dest_reg_a_real, src_reg_a_real, src_reg_b_real, src_reg_c_real;
    int jump_dest_uop;  // uop a jump lands in front of; wr_pos = end of block; -1 none
    int jump_list_next; // compile-time list of jumps waiting for a target; -1 = end
    uint32_t pc;        // cpu_state.oldpc when the uop was made
};

constexpr int UOP_NR_MAX = 4096;

struct ir_data_t {
    uop_t uops[UOP_NR_MAX];
    int wr_pos;
    codeblock_t *block;
};

extern ir_data_t ir_block;
extern ir_data_t *ir_data; // the buffer while a block is translated

// Empties the buffer and cancels pending loop unrolling; returns &ir_block.
ir_data_t *codegen_ir_init();
// Compiles the buffer into the block's host code (the back end).
void codegen_ir_compile(ir_data_t *ir, codeblock_t *block);

// A read of IR register reference reg (no version): counts the read of its newest version
// and returns the reference with that version.
ir_reg_t codegen_reg_read(int reg);
// A write of reg by uop uop_index: makes and returns the next version; an unread
// superseded version goes on the dead list.
ir_reg_t codegen_reg_write(int reg, int uop_index);
// Marks the newest version of every non-volatile IR register as required.
void codegen_reg_mark_as_required();
// 1 when the access size of reg covers its IR register's whole home.
int reg_is_native_size(ir_reg_t reg);
// Removes the producers on the dead list; once per block, before allocation.
void codegen_reg_process_dead_list(ir_data_t *ir);

// The IR register number of a segment record's base; fatal for an unknown record.
int ireg_seg_base(const x86seg_t *seg);
int ireg_seg_limit_low(const x86seg_t *seg);
int ireg_seg_limit_high(const x86seg_t *seg);

// ---------------------------------------------------------------------------
// Constructors. uop_alloc starts a uop (index returned in *index): the buffer slot with its
// operands absent, the required marking for barrier and order kinds, the type stored. The
// shapes then read the sources in order a, b, c, write the destination, and store imm and p.
// On a full buffer fatal() stops the machine and the last slot is reused, so nothing is
// written past the buffer.

uop_t *uop_alloc(ir_data_t *ir, uint32_t type, int *index);

void uop_gen(uint32_t type, ir_data_t *ir);
void uop_gen_imm(uint32_t type, ir_data_t *ir, uint32_t imm);
void uop_gen_pointer(uint32_t type, ir_data_t *ir, void *p);
void uop_gen_pointer_imm(uint32_t type, ir_data_t *ir, void *p, uint32_t imm);
void uop_gen_reg_dst_imm(uint32_t type, ir_data_t *ir, int dest, uint32_t imm);
void uop_gen_reg_dst_pointer(uint32_t type, ir_data_t *ir, int dest, void *p);
void uop_gen_reg_dst_src1(uint32_t type, ir_data_t *ir, int dest, int src);
void uop_gen_reg_dst_src_imm(uint32_t type, ir_data_t *ir, int dest, int src, uint32_t imm);
void uop_gen_reg_dst_src2(uint32_t type, ir_data_t *ir, int dest, int src_a, int src_b);
void uop_gen_reg_dst_src2_imm(uint32_t type, ir_data_t *ir, int dest, int src_a, int src_b, uint32_t imm);
void uop_gen_reg_dst_src3(uint32_t type, ir_data_t *ir, int dest, int src_a, int src_b, int src_c);
void uop_gen_reg_dst_src_pointer(uint32_t type, ir_data_t *ir, int dest, int src, void *p);
void uop_gen_reg_src1(uint32_t type, ir_data_t *ir, int src);
void uop_gen_reg_src1_imm(uint32_t type, ir_data_t *ir, int src, uint32_t imm);
void uop_gen_reg_src_pointer(uint32_t type, ir_data_t *ir, int src, void *p);
void uop_gen_reg_src_pointer_imm(uint32_t type, ir_data_t *ir, int src, void *p, uint32_t imm);
void uop_gen_reg_src2(uint32_t type, ir_data_t *ir, int src_a, int src_b);
void uop_gen_reg_src2_imm(uint32_t type, ir_data_t *ir, int src_a, int src_b, uint32_t imm);
void uop_gen_reg_src2_pointer(uint32_t type, ir_data_t *ir, int src_a, int src_b, void *p);
void uop_gen_reg_src3(uint32_t type, ir_data_t *ir, int src_a, int src_b, int src_c);
void uop_gen_reg_src3_imm(uint32_t type, ir_data_t *ir, int src_a, int src_b, int src_c, uint32_t imm);
// Jump uops: return the uop's index so the caller can set jump_dest_uop.
int uop_gen_reg_src1_imm_jump(uint32_t type, ir_data_t *ir, int src, uint32_t imm);
int uop_gen_reg_src2_jump(uint32_t type, ir_data_t *ir, int src_a, int src_b);
int uop_gen_reg_src1_jump(uint32_t type, ir_data_t *ir, int src);

// Named constructors of the kinds the front end and the translators make.
inline void uop_LOAD_FUNC_ARG_REG(ir_data_t *ir, int arg, int reg) { uop_gen_reg_src1(UOP_LOAD_FUNC_ARG0 + uint32_t(arg), ir, reg); }
inline void uop_LOAD_FUNC_ARG_IMM(ir_data_t *ir, int arg, uint32_t imm) { uop_gen_imm(UOP_LOAD_FUNC_ARG0_IMM + uint32_t(arg), ir, imm); }
inline void uop_CALL_FUNC(ir_data_t *ir, void *p) { uop_gen_pointer(UOP_CALL_FUNC, ir, p); }
inline void uop_CALL_FUNC_RESULT(ir_data_t *ir, int dest, void *p) { uop_gen_reg_dst_pointer(UOP_CALL_FUNC_RESULT, ir, dest, p); }
inline void uop_CALL_INSTRUCTION_FUNC(ir_data_t *ir, void *p) { uop_gen_pointer(UOP_CALL_INSTRUCTION_FUNC, ir, p); }
// The same for a handler whose nonzero result without a fault only ends the block (an SS load,
// which ran the instruction it shadows): the block goes on through the dynamic link exit.
inline void uop_CALL_INSTRUCTION_FUNC_LINKED(ir_data_t *ir, void *p)
{
    uop_gen_pointer_imm(UOP_CALL_INSTRUCTION_FUNC, ir, p, 1);
}
inline void uop_LOAD_SEG(ir_data_t *ir, void *seg, int src) { uop_gen_reg_src_pointer(UOP_LOAD_SEG, ir, src, seg); }
inline void uop_JMP(ir_data_t *ir, void *p) { uop_gen_pointer(UOP_JMP, ir, p); }
inline void uop_NOP_BARRIER(ir_data_t *ir) { uop_gen(UOP_NOP, ir); }

inline void uop_MOV(ir_data_t *ir, int dest, int src) { uop_gen_reg_dst_src1(UOP_MOV, ir, dest, src); }
inline void uop_ADD_PTR_IMM(ir_data_t *ir, void *p, uint32_t imm) { uop_gen_pointer_imm(UOP_ADD_PTR_IMM, ir, p, imm); }
inline void uop_MOV_IMM(ir_data_t *ir, int dest, uint32_t imm) { uop_gen_reg_dst_imm(UOP_MOV_IMM, ir, dest, imm); }
inline void uop_MOV_PTR(ir_data_t *ir, int dest, void *p) { uop_gen_reg_dst_pointer(UOP_MOV_PTR, ir, dest, p); }
inline void uop_MOVZX(ir_data_t *ir, int dest, int src) { uop_gen_reg_dst_src1(UOP_MOVZX, ir, dest, src); }
inline void uop_MOVSX(ir_data_t *ir, int dest, int src) { uop_gen_reg_dst_src1(UOP_MOVSX, ir, dest, src); }
inline void uop_MOV_DOUBLE_INT(ir_data_t *ir, int dest, int src) { uop_gen_reg_dst_src1(UOP_MOV_DOUBLE_INT, ir, dest, src); }
inline void uop_MOV_INT_DOUBLE(ir_data_t *ir, int dest, int src) { uop_gen_reg_dst_src1(UOP_MOV_INT_DOUBLE, ir, dest, src); }
inline void uop_MOV_INT_DOUBLE_64(ir_data_t *ir, int dest, int src, int src_64, int tag) { uop_gen_reg_dst_src3(UOP_MOV_INT_DOUBLE_64, ir, dest, src, src_64, tag); }
inline void uop_MOV_REG_PTR(ir_data_t *ir, int dest, void *p) { uop_gen_reg_dst_pointer(UOP_MOV_REG_PTR, ir, dest, p); }
inline void uop_MOVZX_REG_PTR_8(ir_data_t *ir, int dest, void *p) { uop_gen_reg_dst_pointer(UOP_MOVZX_REG_PTR_8, ir, dest, p); }
inline void uop_MOVZX_REG_PTR_16(ir_data_t *ir, int dest, void *p) { uop_gen_reg_dst_pointer(UOP_MOVZX_REG_PTR_16, ir, dest, p); }

inline void uop_ADD(ir_data_t *ir, int d, int a, int b) { uop_gen_reg_dst_src2(UOP_ADD, ir, d, a, b); }
inline void uop_ADD_IMM(ir_data_t *ir, int d, int a, uint32_t i) { uop_gen_reg_dst_src_imm(UOP_ADD_IMM, ir, d, a, i); }
inline void uop_ADD_LSHIFT(ir_data_t *ir, int d, int a, int b, uint32_t shift) { uop_gen_reg_dst_src2_imm(UOP_ADD_LSHIFT, ir, d, a, b, shift); }
inline void uop_AND(ir_data_t *ir, int d, int a, int b) { uop_gen_reg_dst_src2(UOP_AND, ir, d, a, b); }
inline void uop_AND_IMM(ir_data_t *ir, int d, int a, uint32_t i) { uop_gen_reg_dst_src_imm(UOP_AND_IMM, ir, d, a, i); }
inline void uop_ANDN(ir_data_t *ir, int d, int a, int b) { uop_gen_reg_dst_src2(UOP_ANDN, ir, d, a, b); }
inline void uop_OR(ir_data_t *ir, int d, int a, int b) { uop_gen_reg_dst_src2(UOP_OR, ir, d, a, b); }
inline void uop_OR_IMM(ir_data_t *ir, int d, int a, uint32_t i) { uop_gen_reg_dst_src_imm(UOP_OR_IMM, ir, d, a, i); }
inline void uop_SUB(ir_data_t *ir, int d, int a, int b) { uop_gen_reg_dst_src2(UOP_SUB, ir, d, a, b); }
inline void uop_SUB_IMM(ir_data_t *ir, int d, int a, uint32_t i) { uop_gen_reg_dst_src_imm(UOP_SUB_IMM, ir, d, a, i); }
inline void uop_XOR(ir_data_t *ir, int d, int a, int b) { uop_gen_reg_dst_src2(UOP_XOR, ir, d, a, b); }
inline void uop_XOR_IMM(ir_data_t *ir, int d, int a, uint32_t i) { uop_gen_reg_dst_src_imm(UOP_XOR_IMM, ir, d, a, i); }
inline void uop_SAR(ir_data_t *ir, int d, int a, int b) { uop_gen_reg_dst_src2(UOP_SAR, ir, d, a, b); }
inline void uop_SAR_IMM(ir_data_t *ir, int d, int a, uint32_t i) { uop_gen_reg_dst_src_imm(UOP_SAR_IMM, ir, d, a, i); }
inline void uop_SHL(ir_data_t *ir, int d, int a, int b) { uop_gen_reg_dst_src2(UOP_SHL, ir, d, a, b); }
inline void uop_SHL_IMM(ir_data_t *ir, int d, int a, uint32_t i) { uop_gen_reg_dst_src_imm(UOP_SHL_IMM, ir, d, a, i); }
inline void uop_SHR(ir_data_t *ir, int d, int a, int b) { uop_gen_reg_dst_src2(UOP_SHR, ir, d, a, b); }
inline void uop_SHR_IMM(ir_data_t *ir, int d, int a, uint32_t i) { uop_gen_reg_dst_src_imm(UOP_SHR_IMM, ir, d, a, i); }
inline void uop_ROL(ir_data_t *ir, int d, int a, int b) { uop_gen_reg_dst_src2(UOP_ROL, ir, d, a, b); }
inline void uop_ROL_IMM(ir_data_t *ir, int d, int a, uint32_t i) { uop_gen_reg_dst_src_imm(UOP_ROL_IMM, ir, d, a, i); }
inline void uop_ROR(ir_data_t *ir, int d, int a, int b) { uop_gen_reg_dst_src2(UOP_ROR, ir, d, a, b); }
inline void uop_ROR_IMM(ir_data_t *ir, int d, int a, uint32_t i) { uop_gen_reg_dst_src_imm(UOP_ROR_IMM, ir, d, a, i); }
inline void uop_CMP_SETCC(ir_data_t *ir, int d, int a, int b, uint32_t cc) { uop_gen_reg_dst_src2_imm(UOP_CMP_SETCC, ir, d, a, b, cc); }
inline void uop_TEST_SETCC(ir_data_t *ir, int d, int a, uint32_t cc) { uop_gen_reg_dst_src_imm(UOP_CMP_SETCC, ir, d, a, cc); }
inline void uop_IMUL(ir_data_t *ir, int d, int a, int b) { uop_gen_reg_dst_src2(UOP_IMUL, ir, d, a, b); }
inline void uop_IMUL_OF(ir_data_t *ir, int d, int a, int b) { uop_gen_reg_dst_src2(UOP_IMUL_OF, ir, d, a, b); }

// Memory access through a segment base: REG forms at base + offset register (+ imm),
// ABS forms at base + imm.
inline void uop_MEM_LOAD_ABS(ir_data_t *ir, int d, int seg, uint32_t imm) { uop_gen_reg_dst_src_imm(UOP_MEM_LOAD_ABS, ir, d, seg, imm); }
inline void uop_MEM_LOAD_REG(ir_data_t *ir, int d, int seg, int addr) { uop_gen_reg_dst_src2_imm(UOP_MEM_LOAD_REG, ir, d, seg, addr, 0); }
inline void uop_MEM_LOAD_REG_OFFSET(ir_data_t *ir, int d, int seg, int addr, uint32_t imm) { uop_gen_reg_dst_src2_imm(UOP_MEM_LOAD_REG, ir, d, seg, addr, imm); }
inline void uop_MEM_LOAD_SINGLE(ir_data_t *ir, int d, int seg, int addr) { uop_gen_reg_dst_src2_imm(UOP_MEM_LOAD_SINGLE, ir, d, seg, addr, 0); }
inline void uop_MEM_LOAD_DOUBLE(ir_data_t *ir, int d, int seg, int addr) { uop_gen_reg_dst_src2_imm(UOP_MEM_LOAD_DOUBLE, ir, d, seg, addr, 0); }
inline void uop_MEM_STORE_ABS(ir_data_t *ir, int seg, uint32_t imm, int val) { uop_gen_reg_src2_imm(UOP_MEM_STORE_ABS, ir, seg, val, imm); }
inline void uop_MEM_STORE_REG(ir_data_t *ir, int seg, int addr, int val) { uop_gen_reg_src3_imm(UOP_MEM_STORE_REG, ir, seg, addr, val, 0); }
inline void uop_MEM_STORE_REG_OFFSET(ir_data_t *ir, int seg, int addr, uint32_t imm, int val) { uop_gen_reg_src3_imm(UOP_MEM_STORE_REG, ir, seg, addr, val, imm); }
inline void uop_MEM_STORE_IMM_8(ir_data_t *ir, int seg, int addr, uint32_t imm) { uop_gen_reg_src2_imm(UOP_MEM_STORE_IMM_8, ir, seg, addr, imm); }
inline void uop_MEM_STORE_IMM_16(ir_data_t *ir, int seg, int addr, uint32_t imm) { uop_gen_reg_src2_imm(UOP_MEM_STORE_IMM_16, ir, seg, addr, imm); }
inline void uop_MEM_STORE_IMM_32(ir_data_t *ir, int seg, int addr, uint32_t imm) { uop_gen_reg_src2_imm(UOP_MEM_STORE_IMM_32, ir, seg, addr, imm); }
inline void uop_MEM_STORE_SINGLE(ir_data_t *ir, int seg, int addr, int val) { uop_gen_reg_src3_imm(UOP_MEM_STORE_SINGLE, ir, seg, addr, val, 0); }
inline void uop_MEM_STORE_DOUBLE(ir_data_t *ir, int seg, int addr, int val) { uop_gen_reg_src3_imm(UOP_MEM_STORE_DOUBLE, ir, seg, addr, val, 0); }

// Compare and leave the block through p (a host address) when the condition holds.
inline void uop_CMP_IMM_JZ(ir_data_t *ir, int a, uint32_t imm, void *p) { uop_gen_reg_src_pointer_imm(UOP_CMP_IMM_JZ, ir, a, p, imm); }
inline void uop_CMP_JB(ir_data_t *ir, int a, int b, void *p) { uop_gen_reg_src2_pointer(UOP_CMP_JB, ir, a, b, p); }
inline void uop_CMP_JNBE(ir_data_t *ir, int a, int b, void *p) { uop_gen_reg_src2_pointer(UOP_CMP_JNBE, ir, a, b, p); }
// Forward jumps inside the block; the caller sets jump_dest_uop of the returned uop.
inline int uop_CMP_IMM_JZ_DEST(ir_data_t *ir, int a, uint32_t imm) { return uop_gen_reg_src1_imm_jump(UOP_CMP_IMM_JZ_DEST, ir, a, imm); }
inline int uop_CMP_IMM_JNZ_DEST(ir_data_t *ir, int a, uint32_t imm) { return uop_gen_reg_src1_imm_jump(UOP_CMP_IMM_JNZ_DEST, ir, a, imm); }
inline int uop_CMP_JX_DEST(uint32_t type, ir_data_t *ir, int a, int b) { return uop_gen_reg_src2_jump(type, ir, a, b); }
inline int uop_TEST_JNS_DEST(ir_data_t *ir, int a) { return uop_gen_reg_src1_jump(UOP_TEST_JNS_DEST, ir, a); }
inline int uop_TEST_JS_DEST(ir_data_t *ir, int a) { return uop_gen_reg_src1_jump(UOP_TEST_JS_DEST, ir, a); }

inline void uop_FP_ENTER(ir_data_t *ir, uint32_t op_offset) { uop_gen_imm(UOP_FP_ENTER, ir, op_offset); }
inline void uop_MMX_ENTER(ir_data_t *ir, uint32_t op_offset) { uop_gen_imm(UOP_MMX_ENTER, ir, op_offset); }

// Leaves the block to go on at offset pc of CS: straight into the block there when that one
// is compiled and its entry tests pass, else through the block loop.
extern uint8_t codegen_link_exit_tag;
inline void uop_EXIT_TO(ir_data_t *ir, uint32_t pc)
{
    uop_MOV_IMM(ir, IREG_PC, pc);
    uop_gen_pointer_imm(UOP_JMP, ir, &codegen_link_exit_tag, pc);
}
