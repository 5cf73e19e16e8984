#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codegen/codegen_emit.h"
#include "codegen_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes le(uint64_t v, int n)
{
    Bytes b;
    for (int i = 0; i < n; i++)
        b.push_back(uint8_t(v >> (8 * i)));
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

class EmitTest : public CodegenTest {
protected:
    void SetUp() override
    {
        CodegenTest::SetUp();
        blk = &codeblock[1];
        blk->flags = 0;
        blk->head_mem_block = codegen_allocator_allocate(nullptr, 1);
        unit = codeblock_allocator_get_ptr(blk->head_mem_block);
        block_write_data = unit;
        block_pos = 0;
        low = static_cast<uint8_t *>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
        ASSERT_NE(low, MAP_FAILED);
    }
    void TearDown() override
    {
        munmap(low, 4096);
        block_write_data = nullptr;
        CodegenTest::TearDown();
    }
    Bytes run(const std::function<void()> &f)
    {
        block_write_data = unit;
        block_pos = 0;
        f();
        EXPECT_EQ(block_write_data, unit);
        return Bytes(unit, unit + block_pos);
    }
    static uint8_t *frame(int off)
    {
        return reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(&cpu_state) + 128 + off);
    }

    codeblock_t *blk = nullptr;
    uint8_t *unit = nullptr;
    uint8_t *low = nullptr;
};

struct EncCase {
    const char *name;
    std::function<void(codeblock_t *)> emit;
    Bytes want;
    int instructions = 1;
};

// Disassembles bytes with binutils when present; returns the instruction lines, or -1.
int disassemble(const Bytes &b, std::string &text)
{
    if (access("/usr/bin/objdump", X_OK) != 0)
        return -1;
    char path[] = "/tmp/tavo_emitXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return -1;
    if (write(fd, b.data(), b.size()) != ssize_t(b.size())) {
        close(fd);
        return -1;
    }
    close(fd);
    const std::string cmd = std::string("objdump -D -b binary -mi386:x86-64 ") + path;
    FILE *p = popen(cmd.c_str(), "r");
    int count = 0;
    char line[512];
    while (p && fgets(line, sizeof line, p)) {
        // "   0:\t8b 45 10             \tmov    0x10(%rbp),%eax"
        const char *t1 = strchr(line, '\t');
        const char *t2 = t1 ? strchr(t1 + 1, '\t') : nullptr;
        if (t1 && strstr(line, ":\t") && t2 && t2[1] != '\n') {
            count++;
            text += t2 + 1;
        }
    }
    if (p)
        pclose(p);
    unlink(path);
    return count;
}

TEST_F(EmitTest, EncodingTable)
{
    const uint64_t lowa = reinterpret_cast<uintptr_t>(low) + 0x10;
    uint8_t far_byte = 0;
    uint8_t *far = &far_byte; // on the stack: above 2 GB and far from the frame and RAM
    const uint64_t fa = reinterpret_cast<uintptr_t>(far);
    const std::vector<EncCase> cases = {
        // Frame-relative through RBP: disp8 for -128..126, disp32 from 127.
        {"mov eax,[rbp+10h]", [&](auto b) { host_x86_MOV32_REG_ABS(b, 0, frame(0x10)); }, {0x8B, 0x45, 0x10}},
        {"mov ecx,[rbp-80h]", [&](auto b) { host_x86_MOV32_REG_ABS(b, 1, frame(-128)); }, {0x8B, 0x4D, 0x80}},
        {"mov eax,[rbp+7Eh]", [&](auto b) { host_x86_MOV32_REG_ABS(b, 0, frame(126)); }, {0x8B, 0x45, 0x7E}},
        {"mov eax,[rbp+7Fh]", [&](auto b) { host_x86_MOV32_REG_ABS(b, 0, frame(127)); },
         {0x8B, 0x85, 0x7F, 0x00, 0x00, 0x00}},
        {"mov dx,[rbp+4]", [&](auto b) { host_x86_MOV16_REG_ABS(b, 2, frame(4)); }, {0x66, 0x8B, 0x55, 0x04}},
        {"mov dh,[rbp+1]", [&](auto b) { host_x86_MOV8_REG_ABS(b, 6, frame(1)); }, {0x8A, 0x75, 0x01}},
        {"mov rbx,[rbp+8]", [&](auto b) { host_x86_MOV64_REG_ABS(b, 3, frame(8)); }, {0x48, 0x8B, 0x5D, 0x08}},
        {"mov [rbp+0],edi", [&](auto b) { host_x86_MOV32_ABS_REG(b, frame(0), 7); }, {0x89, 0x7D, 0x00}},
        {"mov [rbp-8],rax", [&](auto b) { host_x86_MOV64_ABS_REG(b, frame(-8), 0); }, {0x48, 0x89, 0x45, 0xF8}},
        {"mov byte [rbp+2],5", [&](auto b) { host_x86_MOV8_ABS_IMM(b, frame(2), 5); }, {0xC6, 0x45, 0x02, 0x05}},
        {"mov word [rbp+2],1234h", [&](auto b) { host_x86_MOV16_ABS_IMM(b, frame(2), 0x1234); },
         {0x66, 0xC7, 0x45, 0x02, 0x34, 0x12}},
        {"movzx r10d,byte [rbp+3]", [&](auto b) { host_x86_MOVZX_REG_ABS_32_8(b, 10, frame(3)); },
         {0x44, 0x0F, 0xB6, 0x55, 0x03}},
        // Absolute disp32 through a SIB byte (never RIP-relative).
        {"mov [abs],eax", [&](auto b) { host_x86_MOV32_ABS_REG(b, low + 0x10, 0); },
         cat({{0x89, 0x04, 0x25}, le(lowa, 4)})},
        {"mov dword [abs],imm", [&](auto b) { host_x86_MOV32_ABS_IMM(b, low + 0x10, 0xDEADBEEF); },
         cat({{0xC7, 0x04, 0x25}, le(lowa, 4), le(0xDEADBEEF, 4)})},
        {"mov [abs],cx", [&](auto b) { host_x86_MOV16_ABS_REG(b, low + 0x10, 1); },
         cat({{0x66, 0x89, 0x0C, 0x25}, le(lowa, 4)})},
        // Indirect through R9 when nothing else reaches.
        {"movzx ecx,byte [far]", [&](auto b) { host_x86_MOVZX_REG_ABS_32_8(b, 1, far); },
         cat({{0x49, 0xB9}, le(fa, 8), {0x41, 0x0F, 0xB6, 0x09}}), 2},
        {"movzx ax,byte [far]", [&](auto b) { host_x86_MOVZX_REG_ABS_16_8(b, 0, far); },
         cat({{0x49, 0xB9}, le(fa, 8), {0x66, 0x41, 0x0F, 0xB6, 0x01}}), 2},
        // Immediate widths.
        {"add al,5", [&](auto b) { host_x86_ADD8_REG_IMM(b, 0, 5); }, {0x04, 0x05}},
        {"add ah,5", [&](auto b) { host_x86_ADD8_REG_IMM(b, 4, 5); }, {0x80, 0xC4, 0x05}},
        {"add ax,80h", [&](auto b) { host_x86_ADD16_REG_IMM(b, 0, 0x80); }, {0x66, 0x05, 0x80, 0x00}},
        {"add cx,7Fh", [&](auto b) { host_x86_ADD16_REG_IMM(b, 1, 0x7F); }, {0x66, 0x83, 0xC1, 0x7F}},
        {"add cx,FFFFh", [&](auto b) { host_x86_ADD16_REG_IMM(b, 1, 0xFFFF); }, {0x66, 0x81, 0xC1, 0xFF, 0xFF}},
        {"add eax,-80h", [&](auto b) { host_x86_ADD32_REG_IMM(b, 0, 0xFFFFFF80u); }, {0x83, 0xC0, 0x80}},
        {"add eax,80h", [&](auto b) { host_x86_ADD32_REG_IMM(b, 0, 0x80); }, {0x05, 0x80, 0x00, 0x00, 0x00}},
        {"add ecx,12345678h", [&](auto b) { host_x86_ADD32_REG_IMM(b, 1, 0x12345678); },
         {0x81, 0xC1, 0x78, 0x56, 0x34, 0x12}},
        {"cmp eax,1000h", [&](auto b) { host_x86_CMP32_REG_IMM(b, 0, 0x1000); }, {0x3D, 0x00, 0x10, 0x00, 0x00}},
        {"cmp dx,FF80h", [&](auto b) { host_x86_CMP16_REG_IMM(b, 2, 0xFF80); }, {0x66, 0x81, 0xFA, 0x80, 0xFF}},
        {"sub rsp,38h", [&](auto b) { host_x86_SUB64_REG_IMM(b, 4, 56); }, {0x48, 0x83, 0xEC, 0x38}},
        {"cmp rsi,-1", [&](auto b) { host_x86_CMP64_REG_IMM(b, 6, 0xFFFFFFFFu); }, {0x48, 0x83, 0xFE, 0xFF}},
        {"add rdi,8", [&](auto b) { host_x86_ADD64_REG_IMM(b, 7, 8); }, {0x48, 0x83, 0xC7, 0x08}},
        {"mov bh,12h... as ah", [&](auto b) { host_x86_MOV8_REG_IMM(b, 4, 0x12); }, {0xB4, 0x12}},
        {"mov cx,1234h", [&](auto b) { host_x86_MOV16_REG_IMM(b, 1, 0x1234); }, {0x66, 0xB9, 0x34, 0x12}},
        {"mov edx,0", [&](auto b) { host_x86_MOV32_REG_IMM(b, 2, 0); }, {0xBA, 0x00, 0x00, 0x00, 0x00}},
        {"mov r12,imm64", [&](auto b) { host_x86_MOV64_REG_IMM(b, 12, 0x1122334455667788ull); },
         cat({{0x49, 0xBC}, le(0x1122334455667788ull, 8)})},
        {"mov rax,imm64", [&](auto b) { host_x86_MOV64_REG_IMM(b, 0, 1); }, cat({{0x48, 0xB8}, le(1, 8)})},
        {"lea esi,[eax]", [&](auto b) { host_x86_LEA_REG_IMM(b, 6, 0, 0); }, {0x8D, 0x30}},
        {"lea eax,[ecx+8]", [&](auto b) { host_x86_LEA_REG_IMM(b, 0, 1, 8); }, {0x8D, 0x81, 0x08, 0x00, 0x00, 0x00}},
        // Stack and returns.
        {"push r15", [&](auto b) { host_x86_PUSH(b, 15); }, {0x41, 0x57}},
        {"push rbp", [&](auto b) { host_x86_PUSH(b, 5); }, {0x55}},
        {"pop rbx", [&](auto b) { host_x86_POP(b, 3); }, {0x5B}},
        {"pop r12", [&](auto b) { host_x86_POP(b, 12); }, {0x41, 0x5C}},
        {"ret", [&](auto b) { host_x86_RET(b); }, {0xC3}},
        {"jle long", [&](auto b) { host_x86_JLE_long(b); }, {0x0F, 0x8E, 0, 0, 0, 0}},
        {"js short", [&](auto b) { host_x86_JS_short(b); }, {0x78, 0x00}},
    };
    for (const EncCase &c : cases) {
        const Bytes got = run([&] { c.emit(blk); });
        EXPECT_EQ(got, c.want) << c.name;
        std::string text;
        const int n = disassemble(got, text);
        if (n >= 0) {
            EXPECT_EQ(n, c.instructions) << c.name << ":\n" << text;
            EXPECT_EQ(text.find("(bad)"), std::string::npos) << c.name << ":\n" << text;
            EXPECT_EQ(text.find("rip"), std::string::npos) << c.name << ":\n" << text;
        }
    }
    EXPECT_FALSE(tavo_fatal_stopped);
}

TEST_F(EmitTest, RamRelativeFormOnlyWithRuntimeImmediates)
{
    // Guest RAM far from the frame (on the stack), so that the frame forms cannot reach it.
    static_assert(sizeof(void *) == 8);
    uint8_t stack_ram[0x2000];
    uint8_t *const saved = ram;
    ram = stack_ram;
    uint8_t *p = ram + 0x1234;
    blk->flags = BLOCK_RUNTIME_IMMEDIATES;
    EXPECT_EQ(run([&] { host_x86_MOV32_REG_ABS(blk, 2, p); }),
              (Bytes{0x41, 0x8B, 0x94, 0x24, 0x34, 0x12, 0x00, 0x00}));
    EXPECT_EQ(run([&] { host_x86_MOV16_REG_ABS(blk, 0, p); }),
              (Bytes{0x66, 0x41, 0x8B, 0x84, 0x24, 0x34, 0x12, 0x00, 0x00}));
    EXPECT_EQ(run([&] { host_x86_MOVZX_REG_ABS_32_16(blk, 3, p); }),
              (Bytes{0x41, 0x0F, 0xB7, 0x9C, 0x24, 0x34, 0x12, 0x00, 0x00}));
    EXPECT_FALSE(tavo_fatal_stopped);
    // Without the flag the load has no form left: fatal, nothing written.
    blk->flags = 0;
    EXPECT_EQ(run([&] { host_x86_MOV32_REG_ABS(blk, 2, p); }), Bytes{});
    EXPECT_TRUE(tavo_fatal_stopped);
    EXPECT_STREQ(tavo_fatal_message, "host_x86_MOV32_REG_ABS - out of range\n");
    ram = saved;
}

TEST_F(EmitTest, MisusedEmittersWriteNothing)
{
    struct Bad {
        std::function<void()> emit;
        const char *message;
    };
    const Bad cases[] = {
        {[&] { host_x86_CMP64_REG_IMM(blk, 6, 0x80); }, "CMP64_REG_IMM not 8-bit imm\n"},
        {[&] { host_x86_ADD32_REG_IMM(blk, 9, 1); }, "host_x86_ADD32_REG_IMM - dst_reg & 8\n"},
        {[&] { host_x86_MOV32_REG_IMM(blk, 8, 1); }, "host_x86_MOV32_REG_IMM reg & 8\n"},
        {[&] { host_x86_MOV32_REG_ABS(blk, 0, frame(-129)); }, "host_x86_MOV32_REG_ABS - out of range\n"},
        {[&] { host_x86_MOV32_ABS_REG(blk, frame(0), 8); }, "host_x86_MOV32_ABS_REG - bad reg\n"},
        {[&] { host_x86_MOVZX_REG_ABS_32_8(blk, 9, ram + 0x100); }, "host_x86_MOVZX_REG_ABS_32_8 - bad reg\n"},
    };
    for (const Bad &c : cases) {
        fatal_clear();
        EXPECT_EQ(run(c.emit), Bytes{}) << c.message;
        EXPECT_TRUE(tavo_fatal_stopped) << c.message;
        EXPECT_STREQ(tavo_fatal_message, c.message);
    }
}

TEST_F(EmitTest, UnitChaining)
{
    // A 3-byte instruction fits at 952; at 953 the unit closes with a jump.
    block_pos = 952;
    host_x86_ADD32_REG_IMM(blk, 1, 1);
    EXPECT_EQ(block_pos, 955);
    EXPECT_EQ(block_write_data, unit);

    block_pos = 953;
    host_x86_ADD32_REG_IMM(blk, 1, 1);
    ASSERT_NE(block_write_data, unit);
    EXPECT_EQ(block_pos, 3);
    EXPECT_EQ(unit[953], 0xE9);
    int32_t rel;
    std::memcpy(&rel, unit + 954, 4);
    EXPECT_EQ(unit + 958 + rel, block_write_data);
    EXPECT_EQ(block_write_data[0], 0x83);
    // The new unit sits right behind the chain's head.
    EXPECT_EQ(blk->head_mem_block->next, uint32_t(block_write_data - mem_block_alloc) / 960 + 1);
    EXPECT_EQ(codegen_allocator_usage, 2);

    // One byte fits at 954; at 955 it chains.
    block_write_data = unit;
    block_pos = 954;
    host_x86_NOP(blk);
    EXPECT_EQ(block_write_data, unit);
    host_x86_NOP(blk);
    EXPECT_NE(block_write_data, unit);
    EXPECT_EQ(block_pos, 1);
    EXPECT_FALSE(tavo_fatal_stopped);
}

TEST_F(EmitTest, CallsNearAndFar)
{
    uint8_t *here = unit + 100;
    block_pos = 100;
    host_x86_CALL(blk, here + 5 + 0x1000);
    EXPECT_EQ(Bytes(here, here + 5), (Bytes{0xE8, 0x00, 0x10, 0x00, 0x00}));
    block_pos = 100;
    host_x86_JMP(blk, here - 0x20);
    EXPECT_EQ(Bytes(here, here + 5), cat({{0xE9}, le(uint32_t(-0x20 - 5), 4)}));

    // rel exactly 2^31 - 1 takes the far form through R9.
    block_pos = 100;
    uint8_t *dest = here + 5 + 0x7FFFFFFFll;
    host_x86_CALL(blk, dest);
    EXPECT_EQ(block_pos, 113);
    EXPECT_EQ(Bytes(here, here + 13),
              cat({{0x49, 0xB9}, le(reinterpret_cast<uintptr_t>(dest), 8), {0x41, 0xFF, 0xD1}}));

    // A far call fits at 942; at 943 it chains first (a near one still fits there).
    block_pos = 942;
    host_x86_JMP(blk, unit + 947 + 0x7FFFFFFFll);
    EXPECT_EQ(block_write_data, unit);
    EXPECT_EQ(block_pos, 955);
    block_pos = 943;
    host_x86_CALL(blk, unit);
    EXPECT_EQ(block_pos, 948);
    block_pos = 943;
    host_x86_CALL(blk, unit + 948 + 0x7FFFFFFFll);
    EXPECT_NE(block_write_data, unit);
    EXPECT_EQ(block_pos, 13);
    EXPECT_EQ(block_write_data[0], 0x49);
    EXPECT_FALSE(tavo_fatal_stopped);
}

TEST_F(EmitTest, LongJumpPatchedAcrossUnits)
{
    block_pos = 16;
    uint32_t *p = host_x86_JZ_long(blk);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(p), unit + 18);
    block_pos = 951;
    host_x86_MOV32_REG_IMM(blk, 0, 7); // chains
    ASSERT_NE(block_write_data, unit);
    codegen_set_jump_dest(blk, p);
    int32_t rel;
    std::memcpy(&rel, p, 4);
    EXPECT_EQ(unit + 22 + rel, block_write_data + block_pos);

    block_write_data = unit;
    block_pos = 0;
    uint8_t *s = host_x86_JNZ_short(blk);
    EXPECT_EQ(s, unit + 1);
    EXPECT_EQ(unit[0], 0x75);
}

TEST_F(EmitTest, WriteRoutinesNeverPassTheUnit)
{
    // Bytes written without a reservation: the bound tests refuse what does not fit.
    uint8_t *next = unit + 960;
    std::memset(next, 0xAA, 8);
    block_pos = 958;
    codegen_addlong(blk, 0x11223344);
    EXPECT_TRUE(tavo_fatal_stopped);
    EXPECT_STREQ(tavo_fatal_message, "codegen_addlong over! 958\n");
    EXPECT_EQ(block_pos, 958);
    fatal_clear();
    block_pos = 960;
    codegen_addbyte(blk, 0x11);
    EXPECT_STREQ(tavo_fatal_message, "codegen_addbyte over! 960\n");
    fatal_clear();
    block_pos = 953;
    codegen_addquad(blk, 0);
    EXPECT_STREQ(tavo_fatal_message, "codegen_addquad over! 953\n");
    EXPECT_EQ(Bytes(next, next + 8), Bytes(8, 0xAA));
}

} // namespace
