// The register homes: their bytes for the homes the allocator uses, and a generated block
// that moves values between cpu_state fields, frame slots and x87 elements.
#include <cstring>
#include <functional>
#include <vector>

#include "codegen/codegen_backend_x86-64.h"
#include "codegen/codegen_backend_x86-64_homes.h"
#include "codegen/codegen_emit.h"
#include "codegen_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

void *seen_pointer; // what the generated block read back from its frame

// Gives each test one block with code memory behind it, so an emitter can be checked by the bytes
// it writes or by running the result. The block starts with no flags and TOP 0; a test that needs
// another TOP sets it before emitting.
class HomesTest : public CodegenTest {
protected:
    void SetUp() override
    {
        CodegenTest::SetUp();
        blk = &codeblock[1];
        blk->flags = 0;
        blk->TOP = 0;
        blk->head_mem_block = codegen_allocator_allocate(nullptr, 1);
        code = codeblock_allocator_get_ptr(blk->head_mem_block);
    }
    void TearDown() override
    {
        // run leaves this global pointing into the block's memory. It is cleared before the base
        // class tears down, so that no later emitter call writes through a stale pointer.
        block_write_data = nullptr;
        CodegenTest::TearDown();
    }
    // Emits through f from offset 0 of the block and returns a copy of the bytes written, counted
    // by block_pos. The next call overwrites the same memory, so the copy is what a test must
    // keep. An emitter that writes nothing gives an empty vector.
    Bytes run(const std::function<void()> &f)
    {
        block_write_data = code;
        block_pos = 0;
        f();
        return Bytes(code, code + block_pos);
    }
    // Names a home by its offset in cpu_state. The expected displacements are n - 80h because the
    // base register points 128 bytes into cpu_state: offset 44h is encoded as C4h (-3Ch), and one
    // signed byte covers offsets 0 to FFh.
    static uint8_t *byte(int n) { return reinterpret_cast<uint8_t *>(&cpu_state) + n; }

    codeblock_t *blk = nullptr;
    uint8_t *code = nullptr;
};

TEST_F(HomesTest, Encodings)
{
    // mov ecx, [rsp+20h]: an access to an x87 element first fetches the TOP delta from the frame.
    const Bytes top = {0x8B, 0x4C, 0x24, 0x20};
    auto st = [&](uint8_t i, Bytes access) {
        Bytes b = top;
        // add ecx, i and then and ecx, 7 wrap the element number into 0..7 before it serves as an
        // index. The access that follows scales ECX by 1 for the byte-sized tags (SIB 0Dh) and by
        // 8 for ST and MM (SIB CDh).
        b.insert(b.end(), {0x83, 0xC1, i, 0x83, 0xE1, 0x07});
        b.insert(b.end(), access.begin(), access.end());
        return b;
    };
    struct Case {
        const char *name;
        std::function<void()> emit;
        Bytes want;
    };
    codeblock_t *b = blk;
    // Register operands are hardware numbers. In the byte moves 4 and 7 mean AH and BH, which
    // holds only as long as no REX prefix is emitted. Offset 104h is past the one-byte range: 104h
    // - 80h = 84h, or 132, hence the four-byte displacement in those rows.
    const Case cases[] = {
        {"read_st_8 AL tag 3", [&] { codegen_direct_read_st_8(b, 0, cpu_state.tag, 3); },
         st(3, {0x8A, 0x44, 0x0D, 0xA0})},
        {"read_st_double XMM7 ST 0", [&] { codegen_direct_read_st_double(b, 7, cpu_state.ST, 0); },
         st(0, {0xF3, 0x0F, 0x7E, 0x7C, 0xCD, 0xE8})},
        {"read_st_64 XMM6 MM 5", [&] { codegen_direct_read_st_64(b, 6, cpu_state.MM, 5); },
         st(5, {0xF3, 0x0F, 0x7E, 0x74, 0xCD, 0x38})},
        {"write_st_8 tag 3 AL", [&] { codegen_direct_write_st_8(b, cpu_state.tag, 3, 0); },
         st(3, {0x88, 0x44, 0x0D, 0xA0})},
        {"write_st_double ST 0 XMM7", [&] { codegen_direct_write_st_double(b, cpu_state.ST, 0, 7); },
         st(0, {0x66, 0x0F, 0xD6, 0x7C, 0xCD, 0xE8})},
        {"write_st_64 MM 5 XMM6", [&] { codegen_direct_write_st_64(b, cpu_state.MM, 5, 6); },
         st(5, {0x66, 0x0F, 0xD6, 0x74, 0xCD, 0x38})},
        {"read_8 AL byte 0", [&] { codegen_direct_read_8(b, 0, byte(0)); }, {0x8A, 0x45, 0x80}},
        {"read_8 AH byte 1", [&] { codegen_direct_read_8(b, 4, byte(1)); }, {0x8A, 0x65, 0x81}},
        {"read_32 EBX 44h", [&] { codegen_direct_read_32(b, 3, byte(0x44)); }, {0x8B, 0x5D, 0xC4}},
        {"read_32 EBX 104h", [&] { codegen_direct_read_32(b, 3, byte(0x104)); },
         {0x8B, 0x9D, 0x84, 0x00, 0x00, 0x00}},
        {"read_16 DX 104h", [&] { codegen_direct_read_16(b, 2, byte(0x104)); },
         {0x66, 0x8B, 0x95, 0x84, 0x00, 0x00, 0x00}},
        {"read_64 XMM6 B8h", [&] { codegen_direct_read_64(b, 6, byte(0xB8)); }, {0xF3, 0x0F, 0x7E, 0x75, 0x38}},
        {"read_pointer RAX 28h", [&] { codegen_direct_read_pointer(b, 0, byte(0x28)); },
         {0x48, 0x8B, 0x45, 0xA8}},
        {"write_8 21h BH", [&] { codegen_direct_write_8(b, byte(0x21), 7); }, {0x88, 0x7D, 0xA1}},
        {"write_32 44h EBX", [&] { codegen_direct_write_32(b, byte(0x44), 3); }, {0x89, 0x5D, 0xC4}},
        {"write_double 68h XMM7", [&] { codegen_direct_write_double(b, byte(0x68), 7); },
         {0x66, 0x0F, 0xD6, 0x7D, 0xE8}},
        {"write_ptr 28h RBX", [&] { codegen_direct_write_ptr(b, byte(0x28), 3); }, {0x48, 0x89, 0x5D, 0xA8}},
        {"write_8_imm 58h", [&] { codegen_direct_write_8_imm(b, byte(0x58), 0x12); }, {0xC6, 0x45, 0xD8, 0x12}},
        {"write_32_imm 44h", [&] { codegen_direct_write_32_imm(b, byte(0x44), 0x100); },
         {0xC7, 0x45, 0xC4, 0x00, 0x01, 0x00, 0x00}},
        {"read_16_stack DX 10h", [&] { codegen_direct_read_16_stack(b, 2, 0x10); }, {0x66, 0x8B, 0x54, 0x24, 0x10}},
        {"read_32_stack EBX 14h", [&] { codegen_direct_read_32_stack(b, 3, 0x14); }, {0x8B, 0x5C, 0x24, 0x14}},
        {"read_double_stack XMM7 30h", [&] { codegen_direct_read_double_stack(b, 7, 0x30); },
         {0xF3, 0x0F, 0x7E, 0x7C, 0x24, 0x30}},
        {"read_pointer_stack RAX 30h", [&] { codegen_direct_read_pointer_stack(b, 0, 0x30); },
         {0x48, 0x8B, 0x44, 0x24, 0x30}},
        {"write_32_stack 1Ch EBX", [&] { codegen_direct_write_32_stack(b, 0x1C, 3); }, {0x89, 0x5C, 0x24, 0x1C}},
        {"write_64_stack 28h XMM6", [&] { codegen_direct_write_64_stack(b, 0x28, 6); },
         {0x66, 0x0F, 0xD6, 0x74, 0x24, 0x28}},
        {"write_32_imm_stack 10h", [&] { codegen_direct_write_32_imm_stack(b, 0x10, 0x100); },
         {0xC7, 0x44, 0x24, 0x10, 0x00, 0x01, 0x00, 0x00}},
        {"write_32_imm_stack 1Ch 80h", [&] { codegen_direct_write_32_imm_stack(b, 0x1C, 0x80); },
         {0xC7, 0x44, 0x24, 0x1C, 0x80, 0x00, 0x00, 0x00}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(run(c.emit), c.want) << c.name;
    EXPECT_FALSE(tavo_fatal_stopped) << tavo_fatal_message;
}

TEST_F(HomesTest, OffsetOutsideTheFrameIsRefused)
{
    // The refusal has to come before the first byte is written: block_pos is then still 0 and run
    // returns nothing. 127 would fit a signed byte, so the bound tested here is the emitter's own
    // and not that of the encoding.
    EXPECT_EQ(run([&] { codegen_direct_read_32_stack(blk, 0, 127); }), Bytes{});
    EXPECT_STREQ(tavo_fatal_message, "MOV32_REG_BASE_OFFSET - offset 127\n");
}

TEST_F(HomesTest, GeneratedBlockMovesTheRightFields)
{
    // Translated with TOP 5, entered with TOP 3: x87 element i is reached as (i - 2) & 7.
    blk->flags = BLOCK_USES_FPU_STACK;
    blk->TOP = 5;
    cpu_state.TOP = 3;
    // Each element holds a value that tells its index, so a wrong slot shows up as a different
    // number: tag[7] is 17h, MM[0] is the byte 01 repeated, ST[2] is 3.0.
    for (int i = 0; i < 8; i++) {
        cpu_state.tag[i] = uint8_t(0x10 + i);
        cpu_state.MM[i].q = 0x0101010101010101ull * uint64_t(i + 1);
        cpu_state.ST[i] = 1.0 + i;
    }
    cpu_state.regs[3].l = 0x33333333;
    cpu_state.regs[1].l = 0xABCD1234;
    cpu_state.seg_fs.base = 0x00FE0000; // beyond the first 255 bytes of cpu_state
    cpu_state.seg_gs.base = 0;
    x86seg_t *const saved_ea = cpu_state.ea_seg;
    cpu_state.ea_seg = &cpu_state.seg_es;

    block_write_data = code;
    codegen_backend_prologue(blk);
    codegen_direct_read_st_8(blk, HOST_REG_EAX, cpu_state.tag, 1);   // tag[7]
    codegen_direct_write_st_8(blk, cpu_state.tag, 3, HOST_REG_EAX);  // tag[1]
    codegen_direct_read_st_64(blk, 6, cpu_state.MM, 2);              // MM[0]
    codegen_direct_write_st_64(blk, cpu_state.MM, 1, 6);             // MM[7]
    codegen_direct_read_st_double(blk, 7, cpu_state.ST, 4);          // ST[2]
    // The double leaves XMM7 and comes back in XMM1, so ST[5] can get the 3.0 of ST[2] only by way
    // of the frame slot. The final store names ST[5] by address and therefore takes no TOP
    // adjustment.
    codegen_direct_write_double_stack(blk, 0x30, 7);
    codegen_direct_read_64_stack(blk, 1, 0x30);
    codegen_direct_write_double(blk, &cpu_state.ST[5], 1);
    codegen_direct_read_32(blk, HOST_REG_EBX, &cpu_state.regs[3]);
    codegen_direct_write_32_stack(blk, 0x14, HOST_REG_EBX);
    codegen_direct_read_32_stack(blk, HOST_REG_EDX, 0x14);
    codegen_direct_write_32(blk, &cpu_state.regs[5], HOST_REG_EDX);
    codegen_direct_read_16(blk, HOST_REG_EDX, &cpu_state.regs[1]);
    codegen_direct_write_16(blk, &cpu_state.regs[6], HOST_REG_EDX);
    codegen_direct_read_8(blk, HOST_REG_AH, reinterpret_cast<uint8_t *>(&cpu_state.regs[1]) + 1);
    codegen_direct_write_8(blk, reinterpret_cast<uint8_t *>(&cpu_state.regs[7]), HOST_REG_AH);
    codegen_direct_read_32(blk, HOST_REG_EBX, &cpu_state.seg_fs.base);
    codegen_direct_write_32(blk, &cpu_state.seg_gs.base, HOST_REG_EBX);
    codegen_direct_read_pointer(blk, HOST_REG_EAX, &cpu_state.ea_seg);
    codegen_direct_write_pointer_stack(blk, 0x28, HOST_REG_EAX);
    codegen_direct_read_pointer_stack(blk, HOST_REG_EDX, 0x28);
    host_x86_MOV64_ABS_REG(blk, &seen_pointer, HOST_REG_EDX);
    codegen_direct_write_32_imm_stack(blk, 0x10, 0x77);
    codegen_direct_read_32_stack(blk, HOST_REG_EBX, 0x10);
    codegen_direct_write_32(blk, &cpu_state.regs[0], HOST_REG_EBX);
    codegen_direct_write_32_imm(blk, &cpu_state.regs[2], 0xCAFEF00D);
    codegen_direct_write_16_imm(blk, &cpu_state.regs[4], 0xBEEF);
    codegen_direct_write_8_imm(blk, &cpu_state.ssegs, 0x5A);
    codegen_backend_epilogue(blk);
    block_write_data = nullptr;
    // A refused emitter would leave a gap in the sequence, so the block is not entered after an
    // error.
    ASSERT_FALSE(tavo_fatal_stopped) << tavo_fatal_message;
    // Set after emitting and before the call: the 16-bit immediate store must keep the upper half,
    // turning 44440000h into 4444BEEFh.
    cpu_state.regs[4].l = 0x44440000;
    reinterpret_cast<void (*)()>(code)();

    EXPECT_EQ(cpu_state.tag[1], 0x17);
    EXPECT_EQ(cpu_state.MM[7].q, 0x0101010101010101ull);
    EXPECT_EQ(cpu_state.ST[5], 3.0);
    EXPECT_EQ(cpu_state.regs[5].l, 0x33333333u);
    EXPECT_EQ(cpu_state.regs[6].w, 0x1234);
    EXPECT_EQ(cpu_state.regs[7].b.l, 0x12);
    EXPECT_EQ(cpu_state.seg_gs.base, 0x00FE0000u);
    EXPECT_EQ(cpu_state.regs[0].l, 0x77u);
    EXPECT_EQ(cpu_state.regs[2].l, 0xCAFEF00Du);
    EXPECT_EQ(cpu_state.regs[4].l, 0x4444BEEFu);
    EXPECT_EQ(cpu_state.ssegs, 0x5A);
    EXPECT_EQ(seen_pointer, &cpu_state.seg_es);
    // Untouched neighbours.
    EXPECT_EQ(cpu_state.tag[0], 0x10);
    EXPECT_EQ(cpu_state.tag[2], 0x12);
    EXPECT_EQ(cpu_state.MM[6].q, 0x0707070707070707ull);
    EXPECT_EQ(cpu_state.ST[4], 5.0);
    cpu_state.ea_seg = saved_ea;
    cpu_state.TOP = 0;
}

} // namespace
