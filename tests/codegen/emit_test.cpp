/*
 * Checks the x86-64 machine code that the host_x86_* emitters write into a code block. The fixture
 * gives each test a block with one 960-byte unit; run() rewinds the write position, calls an
 * emitter and copies out the bytes, and check() compares them with a table and lets objdump read
 * them. A larger test compares thousands of generated cases with what the GNU assembler produces.
 * The last tests set block_pos by hand near the end of the unit to check chaining, calls, jump
 * patching and bounds. The emitters work through the globals block_write_data and block_pos, and
 * report misuse through the tavo_fatal_* variables instead of returning an error, so the order of
 * resets and checks matters throughout.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codegen/codegen_emit.h"
#include "codegen/codegen_emit_sse.h"
#include "codegen_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Gives the low n bytes of v, lowest first: le(0x1234, 4) is 34 12 00 00. It serves operands known
// only at run time, such as addresses. n must not exceed 8, because a shift of a 64-bit value by
// 64 or more is undefined.
Bytes le(uint64_t v, int n)
{
    Bytes b;
    for (int i = 0; i < n; i++)
        b.push_back(uint8_t(v >> (8 * i)));
    return b;
}
// Joins literal opcode bytes with parts from le(), so that an expected encoding can hold an
// address that changes from run to run.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Fixture with a fresh unit for block 1 and a page at a low address. The emitted code is only
// inspected and never executed, so the addresses given to the emitters need not be readable or
// even mapped.
class EmitTest : public CodegenTest {
protected:
    void SetUp() override
    {
        CodegenTest::SetUp();
        // The index matches the owner number 1 passed to the allocator two lines below. Owner 0 is
        // different: its units are never evicted, which ChainThatCannotBeTakenWritesNothing relies
        // on.
        blk = &codeblock[1];
        // Without BLOCK_RUNTIME_IMMEDIATES the emitters may not assume that R12 holds the guest
        // RAM base. Tests that want the R12 form set the flag themselves.
        blk->flags = 0;
        blk->head_mem_block = codegen_allocator_allocate(nullptr, 1);
        unit = codeblock_allocator_get_ptr(blk->head_mem_block);
        // These two globals are the write position: the emitters store at block_write_data +
        // block_pos and advance block_pos. Both have to be set before the first emitter call.
        block_write_data = unit;
        block_pos = 0;
        // MAP_32BIT places the page in the first 2 GB. The processor sign-extends a disp32, so
        // only an address below 2 GB can be written as a positive absolute displacement; an
        // ordinary mapping would force the emitters into the R9 form and break the rows that use
        // low.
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
    // Emits from the start of the unit and returns just the bytes written, so each call overwrites
    // the result of the one before. An emitter that refuses its operands gives an empty vector.
    Bytes run(const std::function<void()> &f)
    {
        block_write_data = unit;
        block_pos = 0;
        f();
        // Had the emitter chained to another unit, block_pos would count from the start of that
        // unit and the copy below would return unrelated bytes.
        EXPECT_EQ(block_write_data, unit);
        return Bytes(unit, unit + block_pos);
    }
    // Address that generated code reaches as [RBP + off]. RBP points 128 bytes into cpu_state, so
    // that the signed one-byte displacement covers fields on both sides of it: frame(-128) is the
    // very start of cpu_state, and frame(0x10) is its byte 144.
    static uint8_t *frame(int off)
    {
        return reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(&cpu_state) + 128 + off);
    }

    // One table row: the emitter call, the exact bytes it must write, and how many instructions
    // those bytes form. The count is above 1 where an emitter writes a sequence, for instance when
    // it first loads an address into R9.
    struct EncCase {
        const char *name;
        std::function<void(codeblock_t *)> emit;
        Bytes want;
        int instructions = 1;
    };
    // Each case's bytes, and objdump (when present) must read them as that many instructions.
    void check(const std::vector<EncCase> &cases);

    codeblock_t *blk = nullptr;
    uint8_t *unit = nullptr;
    uint8_t *low = nullptr;
};

// Disassembles bytes with binutils when present; returns the instruction lines, or -1.
int disassemble(const Bytes &b, std::string &text)
{
    // A missing objdump is no failure: the result -1 makes check() rely on the byte comparison
    // alone.
    if (access("/usr/bin/objdump", X_OK) != 0)
        return -1;
    // mkstemp replaces the six X characters in place, so path has to be a writable array, and
    // afterwards it holds the real file name used by the command and by unlink.
    char path[] = "/tmp/tavo_emitXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return -1;
    if (write(fd, b.data(), b.size()) != ssize_t(b.size())) {
        close(fd);
        return -1;
    }
    close(fd);
    // The file has no headers, so the format and the 64-bit mode must be given by hand, and -D
    // disassembles everything as code. In 32-bit mode the REX bytes 40h to 4Fh would be read as
    // INC and DEC.
    const std::string cmd = std::string("objdump -D -b binary -mi386:x86-64 ") + path;
    FILE *p = popen(cmd.c_str(), "r");
    int count = 0;
    char line[512];
    while (p && fgets(line, sizeof line, p)) {
        // "   0:\t8b 45 10             \tmov    0x10(%rbp),%eax"
        const char *t1 = strchr(line, '\t');
        const char *t2 = t1 ? strchr(t1 + 1, '\t') : nullptr;
        // The header lines have no tab after their colon. objdump also splits an instruction
        // longer than seven bytes over two lines, the second with bytes but no mnemonic and so
        // without a second tab. A ten-byte MOV r64,imm64 therefore counts once.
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

void EmitTest::check(const std::vector<EncCase> &cases)
{
    for (const EncCase &c : cases) {
        // The table's emitters take the block as a parameter, which lets most rows be lambdas
        // without captures.
        const Bytes got = run([&] { c.emit(blk); });
        EXPECT_EQ(got, c.want) << c.name;
        std::string text;
        const int n = disassemble(got, text);
        if (n >= 0) {
            // The count catches an immediate or displacement of the wrong length in the expected
            // bytes themselves: a surplus byte would be decoded as the start of another
            // instruction.
            EXPECT_EQ(n, c.instructions) << c.name << ":\n" << text;
            EXPECT_EQ(text.find("(bad)"), std::string::npos) << c.name << ":\n" << text;
            // In 64-bit mode ModRM with mod 0 and rm 5 means RIP + disp32, where 32-bit code had a
            // plain absolute address. An emitter that still used the old form would address memory
            // relative to the generated code.
            EXPECT_EQ(text.find("rip"), std::string::npos) << c.name << ":\n" << text;
        }
    }
    // One check after the loop is enough, since nothing in the loop clears the flag; the message
    // tells which emitter refused.
    EXPECT_FALSE(tavo_fatal_stopped) << tavo_fatal_message;
}

// Covers the choice between encodings of different length. The short immediate is a sign-extended
// byte: ADD EAX,FFFFFF80h fits as 80h, but ADD EAX,80h does not, because the byte would be widened
// to FFFFFF80h, so it takes the accumulator form 05 with four bytes. LEA drops a displacement of 0
// and writes any other as four bytes, even 8.
TEST_F(EmitTest, EncodingTable)
{
    // Expected displacement of the absolute rows. These take a SIB byte of 25h, which stands for
    // no base and no index, followed by the low four bytes of the address.
    const uint64_t lowa = reinterpret_cast<uintptr_t>(low) + 0x10;
    uint8_t far_byte = 0;
    uint8_t *far = &far_byte; // on the stack: above 2 GB and far from the frame and RAM
    // Expected operand of the R9 rows: 49 B9 and eight address bytes load R9, and the access then
    // goes through [R9]. These rows expect two instructions, and their text depends on where the
    // stack lies in this run.
    const uint64_t fa = reinterpret_cast<uintptr_t>(far);
    // Registers are passed by their x86 number: 0 to 7 are AX, CX, DX, BX, SP, BP, SI, DI, and 4
    // to 7 mean AH, CH, DH, BH in the 8-bit emitters. The ModRM byte of a frame access with disp8
    // is 40h + 8 * reg + 5. For MOV DH,[RBP+1] that is 40h + 30h + 5 = 75h; for R10D, reg is 2 and
    // REX.R adds the rest, which gives 44 0F B6 55.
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
        {"lahf", [&](auto b) { host_x86_LAHF(b); }, {0x9F}},
        // Past every short form: the frame's long form, else R9 (the variable may lie anywhere).
        {"mov [rbp+100h],al", [&](auto b) { host_x86_MOV8_ABS_REG(b, frame(0x100), 0); },
         {0x88, 0x85, 0x00, 0x01, 0x00, 0x00}},
        {"mov [far],edx", [&](auto b) { host_x86_MOV32_ABS_REG(b, far, 2); },
         cat({{0x49, 0xB9}, le(fa, 8), {0x41, 0x89, 0x11}}), 2},
        {"mov [far],rbx", [&](auto b) { host_x86_MOV64_ABS_REG(b, far, 3); },
         cat({{0x49, 0xB9}, le(fa, 8), {0x49, 0x89, 0x19}}), 2},
        {"mov byte [far],5", [&](auto b) { host_x86_MOV8_ABS_IMM(b, far, 5); },
         cat({{0x49, 0xB9}, le(fa, 8), {0x41, 0xC6, 0x01, 0x05}}), 2},
        {"mov word [far],1234h", [&](auto b) { host_x86_MOV16_ABS_IMM(b, far, 0x1234); },
         cat({{0x49, 0xB9}, le(fa, 8), {0x66, 0x41, 0xC7, 0x01, 0x34, 0x12}}), 2},
        {"mov ecx,[far]", [&](auto b) { host_x86_MOV32_REG_ABS(b, 1, far); },
         cat({{0x49, 0xB9}, le(fa, 8), {0x41, 0x8B, 0x09}}), 2},
        {"mov rax,[far]", [&](auto b) { host_x86_MOV64_REG_ABS(b, 0, far); },
         cat({{0x49, 0xB9}, le(fa, 8), {0x49, 0x8B, 0x01}}), 2},
        {"mov bl,[far]", [&](auto b) { host_x86_MOV8_REG_ABS(b, 3, far); },
         cat({{0x49, 0xB9}, le(fa, 8), {0x41, 0x8A, 0x19}}), 2},
        {"movq xmm0,[far]", [&](auto b) { host_x86_MOVQ_XREG_ABS(b, 0, far); },
         cat({{0x49, 0xB9}, le(fa, 8), {0xF3, 0x41, 0x0F, 0x7E, 0x01}}), 2},
        {"movq [far],xmm3", [&](auto b) { host_x86_MOVQ_ABS_XREG(b, far, 3); },
         cat({{0x49, 0xB9}, le(fa, 8), {0x66, 0x41, 0x0F, 0xD6, 0x19}}), 2},
    };
    check(cases);
}

// Covers the forms without a memory access, with the registers 0 to 7 that need no REX prefix. LEA
// belongs here because it only computes an address.
TEST_F(EmitTest, RegisterFormsTable)
{
    using V = std::vector<EncCase>;
    // By the ModRM rule below, ADD CL,DL gives C0h + 8 * 2 + 1 = D1h. SHR DX,28h keeps 28h in the
    // code, although the processor uses only its low five bits and shifts by 8. In the last row
    // the shift argument 7 ends up as 3 in the two scale bits of the SIB byte, so it encodes *8.
    check(V{
        // Two registers: P / 66 P+1 / P+1, ModRM C0 + 8 * src + dst.
        {"add cl,dl", [](auto b) { host_x86_ADD8_REG_REG(b, 1, 2); }, {0x00, 0xD1}},
        {"add ax,bx", [](auto b) { host_x86_ADD16_REG_REG(b, 0, 3); }, {0x66, 0x01, 0xD8}},
        {"add eax,edx", [](auto b) { host_x86_ADD32_REG_REG(b, 0, 2); }, {0x01, 0xD0}},
        {"or ebx,ecx", [](auto b) { host_x86_OR32_REG_REG(b, 3, 1); }, {0x09, 0xCB}},
        {"or dl,ah", [](auto b) { host_x86_OR8_REG_REG(b, 2, 4); }, {0x08, 0xE2}},
        {"and ah,bl", [](auto b) { host_x86_AND8_REG_REG(b, 4, 3); }, {0x20, 0xDC}},
        {"and si,di", [](auto b) { host_x86_AND16_REG_REG(b, 6, 7); }, {0x66, 0x21, 0xFE}},
        {"sub dx,si", [](auto b) { host_x86_SUB16_REG_REG(b, 2, 6); }, {0x66, 0x29, 0xF2}},
        {"sub eax,ebx", [](auto b) { host_x86_SUB32_REG_REG(b, 0, 3); }, {0x29, 0xD8}},
        {"xor eax,eax", [](auto b) { host_x86_XOR32_REG_REG(b, 0, 0); }, {0x31, 0xC0}},
        {"xor bh,dh", [](auto b) { host_x86_XOR8_REG_REG(b, 7, 6); }, {0x30, 0xF7}},
        {"cmp bh,ch", [](auto b) { host_x86_CMP8_REG_REG(b, 7, 5); }, {0x38, 0xEF}},
        {"cmp cx,dx", [](auto b) { host_x86_CMP16_REG_REG(b, 1, 2); }, {0x66, 0x39, 0xD1}},
        {"cmp ebx,eax", [](auto b) { host_x86_CMP32_REG_REG(b, 3, 0); }, {0x39, 0xC3}},
        {"test al,ah", [](auto b) { host_x86_TEST8_REG(b, 0, 4); }, {0x84, 0xE0}},
        {"test dx,dx", [](auto b) { host_x86_TEST16_REG(b, 2, 2); }, {0x66, 0x85, 0xD2}},
        {"test esi,edi", [](auto b) { host_x86_TEST32_REG(b, 6, 7); }, {0x85, 0xFE}},
        // Immediate logic: accumulator forms for AL/AX/EAX, 83 only for 16-bit 0..7Fh.
        {"and al,0Fh", [](auto b) { host_x86_AND8_REG_IMM(b, 0, 0x0F); }, {0x24, 0x0F}},
        {"or bl,80h", [](auto b) { host_x86_OR8_REG_IMM(b, 3, 0x80); }, {0x80, 0xCB, 0x80}},
        {"sub cl,1", [](auto b) { host_x86_SUB8_REG_IMM(b, 1, 1); }, {0x80, 0xE9, 0x01}},
        {"xor al,FFh", [](auto b) { host_x86_XOR8_REG_IMM(b, 0, 0xFF); }, {0x34, 0xFF}},
        {"xor bh,1", [](auto b) { host_x86_XOR8_REG_IMM(b, 7, 1); }, {0x80, 0xF7, 0x01}},
        {"and ax,FF00h", [](auto b) { host_x86_AND16_REG_IMM(b, 0, 0xFF00); }, {0x66, 0x25, 0x00, 0xFF}},
        {"or cx,7Fh", [](auto b) { host_x86_OR16_REG_IMM(b, 1, 0x7F); }, {0x66, 0x83, 0xC9, 0x7F}},
        {"sub dx,80h", [](auto b) { host_x86_SUB16_REG_IMM(b, 2, 0x80); }, {0x66, 0x81, 0xEA, 0x80, 0x00}},
        {"xor bx,1", [](auto b) { host_x86_XOR16_REG_IMM(b, 3, 1); }, {0x66, 0x83, 0xF3, 0x01}},
        {"and eax,-10h", [](auto b) { host_x86_AND32_REG_IMM(b, 0, 0xFFFFFFF0u); }, {0x83, 0xE0, 0xF0}},
        {"and eax,FFFFFF00h", [](auto b) { host_x86_AND32_REG_IMM(b, 0, 0xFFFFFF00u); },
         {0x25, 0x00, 0xFF, 0xFF, 0xFF}},
        {"and ecx,FFh", [](auto b) { host_x86_AND32_REG_IMM(b, 1, 0xFF); }, {0x81, 0xE1, 0xFF, 0x00, 0x00, 0x00}},
        {"or eax,100h", [](auto b) { host_x86_OR32_REG_IMM(b, 0, 0x100); }, {0x0D, 0x00, 0x01, 0x00, 0x00}},
        {"sub esi,1", [](auto b) { host_x86_SUB32_REG_IMM(b, 6, 1); }, {0x83, 0xEE, 0x01}},
        {"xor edx,80000000h", [](auto b) { host_x86_XOR32_REG_IMM(b, 2, 0x80000000u); },
         {0x81, 0xF2, 0x00, 0x00, 0x00, 0x80}},
        {"test eax,12", [](auto b) { host_x86_TEST32_REG_IMM(b, 0, 12); }, {0xA9, 0x0C, 0x00, 0x00, 0x00}},
        {"test ebx,100h", [](auto b) { host_x86_TEST32_REG_IMM(b, 3, 0x100); },
         {0xF7, 0xC3, 0x00, 0x01, 0x00, 0x00}},
        // Shifts and rotates: the count byte unchanged, C0/C1 also for a count of 1.
        {"rol al,cl", [](auto b) { host_x86_ROL8_CL(b, 0); }, {0xD2, 0xC0}},
        {"ror cx,cl", [](auto b) { host_x86_ROR16_CL(b, 1); }, {0x66, 0xD3, 0xC9}},
        {"shl edx,cl", [](auto b) { host_x86_SHL32_CL(b, 2); }, {0xD3, 0xE2}},
        {"shr bl,cl", [](auto b) { host_x86_SHR8_CL(b, 3); }, {0xD2, 0xEB}},
        {"sar esi,cl", [](auto b) { host_x86_SAR32_CL(b, 6); }, {0xD3, 0xFE}},
        {"sar di,cl", [](auto b) { host_x86_SAR16_CL(b, 7); }, {0x66, 0xD3, 0xFF}},
        {"rol eax,3", [](auto b) { host_x86_ROL32_IMM(b, 0, 3); }, {0xC1, 0xC0, 0x03}},
        {"ror ah,1", [](auto b) { host_x86_ROR8_IMM(b, 4, 1); }, {0xC0, 0xCC, 0x01}},
        {"shl ecx,1", [](auto b) { host_x86_SHL32_IMM(b, 1, 1); }, {0xC1, 0xE1, 0x01}},
        {"shr dx,28h", [](auto b) { host_x86_SHR16_IMM(b, 2, 0x28); }, {0x66, 0xC1, 0xEA, 0x28}},
        {"sar bh,7", [](auto b) { host_x86_SAR8_IMM(b, 7, 7); }, {0xC0, 0xFF, 0x07}},
        {"sar ax,15", [](auto b) { host_x86_SAR16_IMM(b, 0, 15); }, {0x66, 0xC1, 0xF8, 0x0F}},
        {"ror ebx,8", [](auto b) { host_x86_ROR32_IMM(b, 3, 8); }, {0xC1, 0xCB, 0x08}},
        // Moves and extensions (4..7 as 8-bit operands are AH..BH).
        {"mov ah,cl", [](auto b) { host_x86_MOV8_REG_REG(b, 4, 1); }, {0x88, 0xCC}},
        {"mov dx,bx", [](auto b) { host_x86_MOV16_REG_REG(b, 2, 3); }, {0x66, 0x89, 0xDA}},
        {"mov eax,esi", [](auto b) { host_x86_MOV32_REG_REG(b, 0, 6); }, {0x89, 0xF0}},
        {"movsx ax,bl", [](auto b) { host_x86_MOVSX_REG_16_8(b, 0, 3); }, {0x66, 0x0F, 0xBE, 0xC3}},
        {"movsx ecx,ah", [](auto b) { host_x86_MOVSX_REG_32_8(b, 1, 4); }, {0x0F, 0xBE, 0xCC}},
        {"movsx edx,ax", [](auto b) { host_x86_MOVSX_REG_32_16(b, 2, 0); }, {0x0F, 0xBF, 0xD0}},
        {"movzx bx,dl", [](auto b) { host_x86_MOVZX_REG_16_8(b, 3, 2); }, {0x66, 0x0F, 0xB6, 0xDA}},
        {"movzx ecx,ah", [](auto b) { host_x86_MOVZX_REG_32_8(b, 1, 4); }, {0x0F, 0xB6, 0xCC}},
        {"movzx esi,cx", [](auto b) { host_x86_MOVZX_REG_32_16(b, 6, 1); }, {0x0F, 0xB7, 0xF1}},
        // Address arithmetic.
        {"lea eax,[rcx+rdx]", [](auto b) { host_x86_LEA_REG_REG(b, 0, 1, 2); }, {0x8D, 0x04, 0x11}},
        {"lea ebx,[rax+rsi*4]", [](auto b) { host_x86_LEA_REG_REG_SHIFT(b, 3, 0, 6, 2); }, {0x8D, 0x1C, 0xB0}},
        {"lea edx,[rbx+rcx*8]", [](auto b) { host_x86_LEA_REG_REG_SHIFT(b, 2, 3, 1, 7); }, {0x8D, 0x14, 0xCB}},
    });
}

// Covers addresses formed from registers. With an index, or with RSP as base, the ModRM rm field
// is 4 and a SIB byte follows it; for [RSI+RDI] that byte is 8 * 7 + 6 = 3Eh.
TEST_F(EmitTest, MemoryFormsTable)
{
    using V = std::vector<EncCase>;
    // The limits of the one-byte displacement differ between the groups: the form with base, index
    // and displacement uses it up to 127, while the base and offset form stops at 126 and refuses
    // 127, as MisusedEmittersWriteNothing shows. MOV32_STACK_IMM has three lengths: no
    // displacement for offset 0, one byte for 8, and four bytes for 100h.
    check(V{
        // [base + index], as the shared memory routines use them.
        {"mov [rsi+rdi],cl", [](auto b) { host_x86_MOV8_BASE_INDEX_REG(b, 6, 7, 1); }, {0x88, 0x0C, 0x3E}},
        {"mov [rsi+rdi],cx", [](auto b) { host_x86_MOV16_BASE_INDEX_REG(b, 6, 7, 1); },
         {0x66, 0x89, 0x0C, 0x3E}},
        {"mov [rsi+rdi],ecx", [](auto b) { host_x86_MOV32_BASE_INDEX_REG(b, 6, 7, 1); }, {0x89, 0x0C, 0x3E}},
        {"mov ecx,[rsi+rcx]", [](auto b) { host_x86_MOV32_REG_BASE_INDEX(b, 1, 6, 1); }, {0x8B, 0x0C, 0x0E}},
        {"movzx ecx,byte [rsi+rcx]", [](auto b) { host_x86_MOVZX_BASE_INDEX_32_8(b, 1, 6, 1); },
         {0x0F, 0xB6, 0x0C, 0x0E}},
        {"movzx ecx,word [rsi+rcx]", [](auto b) { host_x86_MOVZX_BASE_INDEX_32_16(b, 1, 6, 1); },
         {0x0F, 0xB7, 0x0C, 0x0E}},
        {"mov rsi,[rdi+rsi*8]", [](auto b) { host_x86_MOV64_REG_BASE_INDEX_SHIFT(b, 6, 7, 6, 3); },
         {0x48, 0x8B, 0x34, 0xF7}},
        {"mov rsi,[r8+rsi*8]", [](auto b) { host_x86_MOV64_REG_BASE_INDEX_SHIFT(b, 6, 8, 6, 3); },
         {0x49, 0x8B, 0x34, 0xF0}},
        // [base + index << shift + disp]: one displacement byte for -128..127.
        {"mov [rbp+rcx-60h],al", [](auto b) { host_x86_MOV8_ABS_REG_REG_SHIFT_REG(b, -0x60, 5, 1, 0, 0); },
         {0x88, 0x44, 0x0D, 0xA0}},
        {"mov [rbp+rcx+100h],bh", [](auto b) { host_x86_MOV8_ABS_REG_REG_SHIFT_REG(b, 0x100, 5, 1, 0, 7); },
         {0x88, 0xBC, 0x0D, 0x00, 0x01, 0x00, 0x00}},
        {"mov al,[rbp+rcx-60h]", [](auto b) { host_x86_MOV8_REG_ABS_REG_REG_SHIFT(b, 0, -0x60, 5, 1, 0); },
         {0x8A, 0x44, 0x0D, 0xA0}},
        {"mov dh,[rbp+rcx*2+7Fh]", [](auto b) { host_x86_MOV8_REG_ABS_REG_REG_SHIFT(b, 6, 127, 5, 1, 1); },
         {0x8A, 0x74, 0x4D, 0x7F}},
        // [base + offset], offset -128..126.
        {"mov [rsp+20h],eax", [](auto b) { host_x86_MOV32_BASE_OFFSET_REG(b, 4, 32, 0); }, {0x89, 0x44, 0x24, 0x20}},
        {"mov dx,[rsp+10h]", [](auto b) { host_x86_MOV16_REG_BASE_OFFSET(b, 2, 4, 0x10); },
         {0x66, 0x8B, 0x54, 0x24, 0x10}},
        {"mov ebx,[rsp+14h]", [](auto b) { host_x86_MOV32_REG_BASE_OFFSET(b, 3, 4, 0x14); }, {0x8B, 0x5C, 0x24, 0x14}},
        {"mov eax,[rsi-80h]", [](auto b) { host_x86_MOV32_REG_BASE_OFFSET(b, 0, 6, -128); }, {0x8B, 0x46, 0x80}},
        {"mov rax,[rsp+30h]", [](auto b) { host_x86_MOV64_REG_BASE_OFFSET(b, 0, 4, 0x30); },
         {0x48, 0x8B, 0x44, 0x24, 0x30}},
        {"mov [rsp+28h],rbx", [](auto b) { host_x86_MOV64_BASE_OFFSET_REG(b, 4, 0x28, 3); },
         {0x48, 0x89, 0x5C, 0x24, 0x28}},
        {"mov [rbp+7Eh],ecx", [](auto b) { host_x86_MOV32_BASE_OFFSET_REG(b, 5, 126, 1); }, {0x89, 0x4D, 0x7E}},
        {"mov dword [rsp+1Ch],80h", [](auto b) { host_x86_MOV32_BASE_OFFSET_IMM(b, 4, 0x1C, 0x80); },
         {0xC7, 0x44, 0x24, 0x1C, 0x80, 0x00, 0x00, 0x00}},
        {"mov dword [rsp],5", [](auto b) { host_x86_MOV32_STACK_IMM(b, 0, 5); },
         {0xC7, 0x04, 0x24, 0x05, 0x00, 0x00, 0x00}},
        {"mov dword [rsp+8],1", [](auto b) { host_x86_MOV32_STACK_IMM(b, 8, 1); },
         {0xC7, 0x44, 0x24, 0x08, 0x01, 0x00, 0x00, 0x00}},
        {"mov dword [rsp+100h],2", [](auto b) { host_x86_MOV32_STACK_IMM(b, 0x100, 2); },
         {0xC7, 0x84, 0x24, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}},
    });
}

// Covers the moves between XMM registers, memory and general registers. A quadword load is F3 0F
// 7E but a store is 66 0F D6, and the forms with a 64-bit general register use 66 REX.W 0F 6E and
// 7E. The 66 has to stand before the REX byte, because a REX prefix counts only directly in front
// of the opcode.
TEST_F(EmitTest, SseFormsTable)
{
    using V = std::vector<EncCase>;
    // The three LDMXCSR rows also fix where the fields lie in cpu_state: host_mxcsr at RBP + 78h,
    // round_mxcsr at 7Ch and trunc_mxcsr at 80h, the last already past the one-byte displacement.
    // Moving one of these fields changes the expected bytes here.
    check(V{
        {"cvtss2sd xmm0,[rsi+rcx]", [](auto b) { host_x86_CVTSS2SD_XREG_BASE_INDEX(b, 0, 6, 1); },
         {0xF3, 0x0F, 0x5A, 0x04, 0x0E}},
        {"movq xmm0,[rsi+rcx]", [](auto b) { host_x86_MOVQ_XREG_BASE_INDEX(b, 0, 6, 1); },
         {0xF3, 0x0F, 0x7E, 0x04, 0x0E}},
        {"movd xmm1,[rsi+rcx]", [](auto b) { host_x86_MOVD_XREG_BASE_INDEX(b, 1, 6, 1); },
         {0x66, 0x0F, 0x6E, 0x0C, 0x0E}},
        {"movd [rsi+rdi],xmm0", [](auto b) { host_x86_MOVD_BASE_INDEX_XREG(b, 6, 7, 0); },
         {0x66, 0x0F, 0x7E, 0x04, 0x3E}},
        {"movq [rsi+rdi],xmm0", [](auto b) { host_x86_MOVQ_BASE_INDEX_XREG(b, 6, 7, 0); },
         {0x66, 0x0F, 0xD6, 0x04, 0x3E}},
        {"movq xmm0,rax", [](auto b) { host_x86_MOVQ_XREG_REG(b, 0, 0); }, {0x66, 0x48, 0x0F, 0x6E, 0xC0}},
        {"movd xmm0,eax", [](auto b) { host_x86_MOVD_XREG_REG(b, 0, 0); }, {0x66, 0x0F, 0x6E, 0xC0}},
        {"movq rcx,xmm2", [](auto b) { host_x86_MOVQ_REG_XREG(b, 1, 2); }, {0x66, 0x48, 0x0F, 0x7E, 0xD1}},
        {"movd esi,xmm0", [](auto b) { host_x86_MOVD_REG_XREG(b, 6, 0); }, {0x66, 0x0F, 0x7E, 0xC6}},
        {"cvtss2sd xmm0,xmm0", [](auto b) { host_x86_CVTSS2SD_XREG_XREG(b, 0, 0); }, {0xF3, 0x0F, 0x5A, 0xC0}},
        {"movq xmm1,xmm2", [](auto b) { host_x86_MOVQ_XREG_XREG(b, 1, 2); }, {0xF3, 0x0F, 0x7E, 0xCA}},
        {"movq xmm1,[rsp+10h]", [](auto b) { host_x86_MOVQ_XREG_BASE_OFFSET(b, 1, 4, 0x10); },
         {0xF3, 0x0F, 0x7E, 0x4C, 0x24, 0x10}},
        {"movq xmm1,[rsp-80h]", [](auto b) { host_x86_MOVQ_XREG_BASE_OFFSET(b, 1, 4, -128); },
         {0xF3, 0x0F, 0x7E, 0x4C, 0x24, 0x80}},
        {"movq [rsp+28h],xmm6", [](auto b) { host_x86_MOVQ_BASE_OFFSET_XREG(b, 4, 0x28, 6); },
         {0x66, 0x0F, 0xD6, 0x74, 0x24, 0x28}},
        {"movq xmm6,[rbp+38h]", [](auto b) { host_x86_MOVQ_XREG_ABS(b, 6, frame(0x38)); },
         {0xF3, 0x0F, 0x7E, 0x75, 0x38}},
        {"movq [rbp-18h],xmm7", [](auto b) { host_x86_MOVQ_ABS_XREG(b, frame(-0x18), 7); },
         {0x66, 0x0F, 0xD6, 0x7D, 0xE8}},
        {"movq xmm7,[rbp+rcx*8-18h]",
         [](auto b) { host_x86_MOVQ_XREG_ABS_REG_REG_SHIFT(b, 7, -0x18, 5, 1, 3); },
         {0xF3, 0x0F, 0x7E, 0x7C, 0xCD, 0xE8}},
        {"movq xmm7,[rbp+rcx*8+80h]",
         [](auto b) { host_x86_MOVQ_XREG_ABS_REG_REG_SHIFT(b, 7, 0x80, 5, 1, 3); },
         {0xF3, 0x0F, 0x7E, 0xBC, 0xCD, 0x80, 0x00, 0x00, 0x00}},
        {"movq [rbp+rcx*8+38h],xmm6",
         [](auto b) { host_x86_MOVQ_ABS_REG_REG_SHIFT_XREG(b, 0x38, 5, 1, 3, 6); },
         {0x66, 0x0F, 0xD6, 0x74, 0xCD, 0x38}},
        {"ldmxcsr host_mxcsr", [](auto b) { host_x86_LDMXCSR(b, &cpu_state.host_mxcsr); },
         {0x0F, 0xAE, 0x55, 0x78}},
        {"ldmxcsr round_mxcsr", [](auto b) { host_x86_LDMXCSR(b, &cpu_state.round_mxcsr); },
         {0x0F, 0xAE, 0x55, 0x7C}},
        {"ldmxcsr trunc_mxcsr", [](auto b) { host_x86_LDMXCSR(b, &cpu_state.trunc_mxcsr); },
         {0x0F, 0xAE, 0x95, 0x80, 0x00, 0x00, 0x00}},
    });
}

// The arithmetic, conversion, pack and shift forms of the floating-point and MMX handlers:
// each prefix class, the REX.W conversions, the two-instruction MMX forms, the unmasked shift
// count and the quadword arithmetic shift through RCX.
TEST_F(EmitTest, SseArithmeticFormsTable)
{
    using V = std::vector<EncCase>;
    // An MMX value fills only the low half of an XMM register. PACKSSWB leaves the two packed
    // halves in dwords 0 and 2, and PSHUFD 88h brings them together. For the high unpack,
    // PUNPCKLBW interleaves all eight byte pairs, and PSHUFD EEh moves the upper eight bytes down.
    // SSE2 has no arithmetic quadword shift, so PSRAQ goes through RCX; its count of 200 is
    // clamped to 63, as SAR would otherwise reduce it to 8. The COMISD emitter writes UCOMISD.
    check(V{
        {"addps xmm7,xmm0", [](auto b) { host_x86_ADDPS_XREG_XREG(b, 7, 0); }, {0x0F, 0x58, 0xF8}},
        {"addsd xmm1,xmm2", [](auto b) { host_x86_ADDSD_XREG_XREG(b, 1, 2); }, {0xF2, 0x0F, 0x58, 0xCA}},
        {"ucomisd xmm1,xmm2", [](auto b) { host_x86_COMISD_XREG_XREG(b, 1, 2); }, {0x66, 0x0F, 0x2E, 0xCA}},
        {"sqrtss xmm3,xmm4", [](auto b) { host_x86_SQRTSS_XREG_XREG(b, 3, 4); }, {0xF3, 0x0F, 0x51, 0xDC}},
        {"paddusw xmm5,xmm6", [](auto b) { host_x86_PADDUSW_XREG_XREG(b, 5, 6); }, {0x66, 0x0F, 0xDD, 0xEE}},
        {"cvtps2dq xmm1,xmm1", [](auto b) { host_x86_CVTPS2DQ_XREG_XREG(b, 1, 1); }, {0x66, 0x0F, 0x5B, 0xC9}},
        {"cvtdq2ps xmm1,xmm1", [](auto b) { host_x86_CVTDQ2PS_XREG_XREG(b, 1, 1); }, {0x0F, 0x5B, 0xC9}},
        {"cvtsd2si rcx,xmm2", [](auto b) { host_x86_CVTSD2SI_REG64_XREG(b, 1, 2); },
         {0xF2, 0x48, 0x0F, 0x2D, 0xCA}},
        {"cvtsd2si ecx,xmm2", [](auto b) { host_x86_CVTSD2SI_REG_XREG(b, 1, 2); }, {0xF2, 0x0F, 0x2D, 0xCA}},
        {"cvtsi2sd xmm3,rcx", [](auto b) { host_x86_CVTSI2SD_XREG_REG64(b, 3, 1); },
         {0xF2, 0x48, 0x0F, 0x2A, 0xD9}},
        {"cvtsi2ss xmm3,ecx", [](auto b) { host_x86_CVTSI2SS_XREG_REG(b, 3, 1); }, {0xF3, 0x0F, 0x2A, 0xD9}},
        {"cmpnltps xmm1,xmm2", [](auto b) { host_x86_CMPPS_XREG_XREG(b, 1, 2, 5); }, {0x0F, 0xC2, 0xCA, 0x05}},
        {"packsswb xmm1,xmm2 + pshufd 88h", [](auto b) { host_x86_PACKSSWB_XREG_XREG(b, 1, 2); },
         {0x66, 0x0F, 0x63, 0xCA, 0x66, 0x0F, 0x70, 0xC9, 0x88}, 2},
        {"punpcklbw xmm1,xmm2 + pshufd EEh", [](auto b) { host_x86_PUNPCKHBW_XREG_XREG(b, 1, 2); },
         {0x66, 0x0F, 0x60, 0xCA, 0x66, 0x0F, 0x70, 0xC9, 0xEE}, 2},
        {"psllw xmm6,FFh", [](auto b) { host_x86_PSLLW_XREG_IMM(b, 6, 0xFF); }, {0x66, 0x0F, 0x71, 0xF6, 0xFF}},
        {"psrlq xmm0,3", [](auto b) { host_x86_PSRLQ_XREG_IMM(b, 0, 3); }, {0x66, 0x0F, 0x73, 0xD0, 0x03}},
        {"psrad xmm2,31", [](auto b) { host_x86_PSRAD_XREG_IMM(b, 2, 31); }, {0x66, 0x0F, 0x72, 0xE2, 0x1F}},
        {"psraq xmm2,200 (sar by 63)", [](auto b) { host_x86_PSRAQ_XREG_IMM(b, 2, 200); },
         {0x66, 0x48, 0x0F, 0x7E, 0xD1, 0x48, 0xC1, 0xF9, 0x3F, 0x66, 0x48, 0x0F, 0x6E, 0xD1}, 3},
    });
}

// Guest RAM may be addressed as [R12 + offset], but only in blocks flagged to have R12 loaded. The
// same pointer p is emitted with and without the flag to show both outcomes.
TEST_F(EmitTest, RamRelativeFormOnlyWithRuntimeImmediates)
{
    // Guest RAM far from the frame (on the stack), so that the frame forms cannot reach it.
    static_assert(sizeof(void *) == 8);
    // Large enough that ram + 1234h stays inside the array, which keeps the pointer arithmetic
    // valid. The contents are never read, so they need no initial value.
    uint8_t stack_ram[0x2000];
    uint8_t *const saved = ram;
    // The emitters read the global ram to compute the displacement, so it has to point at the
    // array before the first call. The last line of the test puts the old value back, as the array
    // ends with this function.
    ram = stack_ram;
    uint8_t *p = ram + 0x1234;
    blk->flags = BLOCK_RUNTIME_IMMEDIATES;
    // R12 has the low bits of RSP, so as a base it needs a SIB byte: 94h is mod 2, reg 2, rm 4,
    // and 24h names the base without an index. The offset 1234h follows as four bytes.
    EXPECT_EQ(run([&] { host_x86_MOV32_REG_ABS(blk, 2, p); }),
              (Bytes{0x41, 0x8B, 0x94, 0x24, 0x34, 0x12, 0x00, 0x00}));
    EXPECT_EQ(run([&] { host_x86_MOV16_REG_ABS(blk, 0, p); }),
              (Bytes{0x66, 0x41, 0x8B, 0x84, 0x24, 0x34, 0x12, 0x00, 0x00}));
    EXPECT_EQ(run([&] { host_x86_MOVZX_REG_ABS_32_16(blk, 3, p); }),
              (Bytes{0x41, 0x0F, 0xB7, 0x9C, 0x24, 0x34, 0x12, 0x00, 0x00}));
    EXPECT_FALSE(tavo_fatal_stopped);
    // Without the flag R12 is not loaded: the address goes through R9.
    blk->flags = 0;
    // The pointer and the destination register are the same as in the first call; only the flag
    // has changed, and the result becomes a 13-byte pair of instructions.
    EXPECT_EQ(run([&] { host_x86_MOV32_REG_ABS(blk, 2, p); }),
              cat({{0x49, 0xB9}, le(reinterpret_cast<uintptr_t>(p), 8), {0x41, 0x8B, 0x11}}));
    // A high-byte register cannot take a REX prefix: with only REX forms left it is refused.
    blk->flags = BLOCK_RUNTIME_IMMEDIATES;
    // Register 4 means AH here. With a REX prefix the same number would select SPL, and both
    // remaining addresses, [R12 + disp32] and [R9], need REX.B. Writing either would silently load
    // the wrong register, so nothing is written.
    EXPECT_EQ(run([&] { host_x86_MOV8_REG_ABS(blk, 4, p); }), Bytes{});
    EXPECT_TRUE(tavo_fatal_stopped);
    EXPECT_STREQ(tavo_fatal_message, "host_x86_MOV8_REG_ABS - out of range\n");
    // The next test would otherwise see ram pointing into a dead stack frame.
    ram = saved;
}

// An emitter must test its operands before it writes the first byte. Bytes left by a refused call
// would be taken for the start of the next instruction.
TEST_F(EmitTest, MisusedEmittersWriteNothing)
{
    struct Bad {
        std::function<void()> emit;
        const char *message;
    };
    // Many messages say "& 8", yet the integer register refused is 16 or -1; 8 to 15 are valid and
    // covered by HighRegisterForms. The refused addresses follow from the encoding: index 4 means
    // no index, and base 5 or 13 with mod 0 means a disp32 without a base. CMP64 accepts just what
    // fits a sign-extended byte, so 80h is refused.
    const Bad cases[] = {
        {[&] { host_x86_CMP64_REG_IMM(blk, 6, 0x80); }, "CMP64_REG_IMM not 8-bit imm\n"},
        {[&] { host_x86_ADD32_REG_IMM(blk, 16, 1); }, "host_x86_ADD32_REG_IMM - dst_reg & 8\n"},
        {[&] { host_x86_MOV32_REG_IMM(blk, -1, 1); }, "host_x86_MOV32_REG_IMM reg & 8\n"},
        {[&] { host_x86_MOV32_ABS_REG(blk, frame(0), 16); }, "host_x86_MOV32_ABS_REG - bad reg\n"},
        {[&] { host_x86_MOVZX_REG_ABS_32_8(blk, 16, ram + 0x100); }, "host_x86_MOVZX_REG_ABS_32_8 - bad reg\n"},
        {[&] { host_x86_XOR32_REG_REG(blk, 0, 16); }, "host_x86_XOR32_REG_REG - dst_reg & 8\n"},
        {[&] { host_x86_TEST32_REG_IMM(blk, 16, 1); }, "TEST32_REG_IMM reg & 8\n"},
        {[&] { host_x86_SHL16_CL(blk, 16); }, "SHL16 CL & 8\n"},
        {[&] { host_x86_ROR32_IMM(blk, 16, 1); }, "ROR32 im & 8\n"},
        {[&] { host_x86_MOV8_REG_REG(blk, 16, 0); }, "host_x86_MOV8_REG_REG - bad reg\n"},
        {[&] { host_x86_LEA_REG_REG(blk, 0, 16, 0); }, "host_x86_LEA_REG_REG - bad reg\n"},
        {[&] { host_x86_LEA_REG_REG(blk, 0, 0, 4); }, "host_x86_LEA_REG_REG - bad base or index\n"},
        {[&] { host_x86_MOV32_REG_BASE_INDEX(blk, 1, 5, 1); },
         "host_x86_MOV32_REG_BASE_INDEX - bad base or index\n"},
        {[&] { host_x86_MOV32_REG_BASE_INDEX(blk, 1, 13, 1); },
         "host_x86_MOV32_REG_BASE_INDEX - bad base or index\n"},
        {[&] { host_x86_MOV64_REG_BASE_INDEX_SHIFT(blk, 0, 13, 1, 3); },
         "host_x86_MOV64_REG_BASE_INDEX_SHIFT - bad base or index\n"},
        {[&] { host_x86_MOV64_REG_BASE_INDEX_SHIFT(blk, 0, 1, 4, 3); },
         "host_x86_MOV64_REG_BASE_INDEX_SHIFT - bad base or index\n"},
        {[&] { host_x86_MOV32_REG_BASE_OFFSET(blk, 0, 4, 127); }, "MOV32_REG_BASE_OFFSET - offset 127\n"},
        {[&] { host_x86_MOV64_BASE_OFFSET_REG(blk, 4, -129, 0); }, "MOV64_BASE_OFFSET_REG - offset -129\n"},
        {[&] { host_x86_MOV32_BASE_OFFSET_IMM(blk, 4, 200, 0); }, "MOV32_BASE_OFFSET_IMM - offset 200\n"},
        {[&] { host_x86_MOVQ_XREG_BASE_OFFSET(blk, 1, 4, 127); }, "MOVQ_REG_BASE_OFFSET - offset 127\n"},
        {[&] { host_x86_MOVQ_XREG_ABS(blk, 8, frame(0)); }, "host_x86_MOVQ_REG_ABS reg & 8\n"},
        {[&] { host_x86_PUSH(blk, 16); }, "host_x86_PUSH - bad reg\n"},
        // AH..BH cannot share an instruction with a register that needs a REX prefix.
        {[&] { host_x86_MOV8_REG_REG(blk, 4, 8); }, "host_x86_MOV8_REG_REG - AH..BH with a REX register\n"},
        {[&] { host_x86_ADD8_REG_REG(blk, 10, 7); }, "host_x86_ADD8_REG_REG - AH..BH with a REX register\n"},
        {[&] { host_x86_CMP8_REG_REG(blk, 5, 13); }, "host_x86_CMP8_REG_REG - AH..BH with a REX register\n"},
        {[&] { host_x86_MOVZX_REG_32_8(blk, 8, 4); }, "host_x86_MOVZX_REG_32_8 - AH..BH with a REX register\n"},
        {[&] { host_x86_MOVSX_REG_16_8(blk, 12, 6); }, "host_x86_MOVSX_REG_16_8 - AH..BH with a REX register\n"},
        {[&] { host_x86_MOV8_BASE_INDEX_REG(blk, 6, 8, 4); },
         "host_x86_MOV8_BASE_INDEX_REG - AH..BH with a REX register\n"},
        {[&] { host_x86_MOV8_REG_ABS_REG_REG_SHIFT(blk, 7, 0, 5, 9, 0); },
         "host_x86_MOV8_REG_ABS_REG_REG_SHIFT - AH..BH with a REX register\n"},
        // SETcc writes a low byte: 4..7 would be AH..BH.
        {[&] { host_x86_SETCC8(blk, 0, 5); }, "host_x86_SETCC8 - bad reg\n"},
    };
    for (const Bad &c : cases) {
        // Clears the flag and message of the case before, so that a call that fails to refuse its
        // operands cannot pass on an old message.
        fatal_clear();
        EXPECT_EQ(run(c.emit), Bytes{}) << c.message;
        EXPECT_TRUE(tavo_fatal_stopped) << c.message;
        EXPECT_STREQ(tavo_fatal_message, c.message);
    }
}

// Operands 8..15 take REX.R (ModRM reg), REX.X (SIB index) and REX.B (ModRM rm, SIB base or
// the opcode's register), after a 66 prefix and merged with REX.W.
TEST_F(EmitTest, HighRegisterForms)
{
    using V = std::vector<EncCase>;
    // REX is 40h plus W 8, R 4, X 2 and B 1. MOV R13,RBX is 49 89 DD: W and B, then C0h + 8 * 3 +
    // 5. LEA R10D,[R13+R12] sets R, X and B, giving 47h. R13 as a base shares its low bits with
    // RBP and needs a displacement byte of 0 even when there is no offset. R12 is allowed as an
    // index, since REX.X tells it apart from RSP, while as a base it needs a SIB byte.
    check(V{
        {"add r9d,1", [](auto b) { host_x86_ADD32_REG_IMM(b, 9, 1); }, {0x41, 0x83, 0xC1, 0x01}},
        {"mov r8d,1", [](auto b) { host_x86_MOV32_REG_IMM(b, 8, 1); }, {0x41, 0xB8, 0x01, 0x00, 0x00, 0x00}},
        {"mov [rbp+0],r8d", [&](auto b) { host_x86_MOV32_ABS_REG(b, frame(0), 8); }, {0x44, 0x89, 0x45, 0x00}},
        {"movzx r9d,byte [rbp+5]", [&](auto b) { host_x86_MOVZX_REG_ABS_32_8(b, 9, frame(5)); },
         {0x44, 0x0F, 0xB6, 0x4D, 0x05}},
        {"add r8b,al", [](auto b) { host_x86_ADD8_REG_REG(b, 8, 0); }, {0x41, 0x00, 0xC0}},
        {"xor eax,r9d", [](auto b) { host_x86_XOR32_REG_REG(b, 0, 9); }, {0x44, 0x31, 0xC8}},
        {"test r8d,eax", [](auto b) { host_x86_TEST32_REG(b, 8, 0); }, {0x41, 0x85, 0xC0}},
        {"cmp r8d,eax", [](auto b) { host_x86_CMP32_REG_REG(b, 8, 0); }, {0x41, 0x39, 0xC0}},
        {"and r8w,1", [](auto b) { host_x86_AND16_REG_IMM(b, 8, 1); }, {0x66, 0x41, 0x83, 0xE0, 0x01}},
        {"test r9d,1", [](auto b) { host_x86_TEST32_REG_IMM(b, 9, 1); },
         {0x41, 0xF7, 0xC1, 0x01, 0x00, 0x00, 0x00}},
        {"shl r8w,cl", [](auto b) { host_x86_SHL16_CL(b, 8); }, {0x66, 0x41, 0xD3, 0xE0}},
        {"sar r8b,1", [](auto b) { host_x86_SAR8_IMM(b, 8, 1); }, {0x41, 0xC0, 0xF8, 0x01}},
        {"ror r8d,1", [](auto b) { host_x86_ROR32_IMM(b, 8, 1); }, {0x41, 0xC1, 0xC8, 0x01}},
        {"mov r8b,al", [](auto b) { host_x86_MOV8_REG_REG(b, 8, 0); }, {0x41, 0x88, 0xC0}},
        {"movzx ax,r8b", [](auto b) { host_x86_MOVZX_REG_16_8(b, 0, 8); }, {0x66, 0x41, 0x0F, 0xB6, 0xC0}},
        {"mov r8b,12h", [](auto b) { host_x86_MOV8_REG_IMM(b, 8, 0x12); }, {0x41, 0xB0, 0x12}},
        {"lea eax,[r8+rax]", [](auto b) { host_x86_LEA_REG_REG(b, 0, 8, 0); }, {0x41, 0x8D, 0x04, 0x00}},
        {"lea eax,[rax+r8*2]", [](auto b) { host_x86_LEA_REG_REG_SHIFT(b, 0, 0, 8, 1); },
         {0x42, 0x8D, 0x04, 0x40}},
        {"lea eax,[rbp+rax+0]", [](auto b) { host_x86_LEA_REG_REG(b, 0, 5, 0); }, {0x8D, 0x44, 0x05, 0x00}},
        {"lea r10d,[r13+r12+0]", [](auto b) { host_x86_LEA_REG_REG(b, 10, 13, 12); },
         {0x47, 0x8D, 0x54, 0x25, 0x00}},
        {"lea eax,[r13+0]", [](auto b) { host_x86_LEA_REG_IMM(b, 0, 13, 0); }, {0x41, 0x8D, 0x45, 0x00}},
        {"lea r11d,[r12]", [](auto b) { host_x86_LEA_REG_IMM(b, 11, 12, 0); }, {0x45, 0x8D, 0x1C, 0x24}},
        {"lea esi,[r12+12345h]", [](auto b) { host_x86_LEA_REG_IMM(b, 6, 12, 0x12345); },
         {0x41, 0x8D, 0xB4, 0x24, 0x45, 0x23, 0x01, 0x00}},
        {"mov [rsi+rdi],r8b", [](auto b) { host_x86_MOV8_BASE_INDEX_REG(b, 6, 7, 8); }, {0x44, 0x88, 0x04, 0x3E}},
        {"mov r8d,[rsi+rcx]", [](auto b) { host_x86_MOV32_REG_BASE_INDEX(b, 8, 6, 1); }, {0x44, 0x8B, 0x04, 0x0E}},
        {"movzx ecx,byte [rsi+r8]", [](auto b) { host_x86_MOVZX_BASE_INDEX_32_8(b, 1, 6, 8); },
         {0x42, 0x0F, 0xB6, 0x0C, 0x06}},
        {"mov r8,[rax+rcx*8]", [](auto b) { host_x86_MOV64_REG_BASE_INDEX_SHIFT(b, 8, 0, 1, 3); },
         {0x4C, 0x8B, 0x04, 0xC8}},
        {"mov r8b,[rbp+rcx+0]", [](auto b) { host_x86_MOV8_REG_ABS_REG_REG_SHIFT(b, 8, 0, 5, 1, 0); },
         {0x44, 0x8A, 0x44, 0x0D, 0x00}},
        {"mov r8w,[rsp+0]", [](auto b) { host_x86_MOV16_REG_BASE_OFFSET(b, 8, 4, 0); },
         {0x66, 0x44, 0x8B, 0x44, 0x24, 0x00}},
        {"mov [r12+10h],r13d", [](auto b) { host_x86_MOV32_BASE_OFFSET_REG(b, 12, 0x10, 13); },
         {0x45, 0x89, 0x6C, 0x24, 0x10}},
        {"movq [rbp+rcx*8+0],xmm8", [](auto b) { host_x86_MOVQ_ABS_REG_REG_SHIFT_XREG(b, 0, 5, 1, 3, 8); },
         {0x66, 0x44, 0x0F, 0xD6, 0x44, 0xCD, 0x00}},
        {"sete r10b", [](auto b) { host_x86_SETCC8(b, CC_Z, 10); }, {0x41, 0x0F, 0x94, 0xC2}},
        {"movd xmm1,r10d", [](auto b) { host_x86_MOVD_XREG_REG(b, 1, 10); }, {0x66, 0x41, 0x0F, 0x6E, 0xCA}},
        {"movq r11,xmm2", [](auto b) { host_x86_MOVQ_REG_XREG(b, 11, 2); }, {0x66, 0x49, 0x0F, 0x7E, 0xD3}},
        {"mov r13,rbx", [](auto b) { host_x86_MOV64_REG_REG(b, 13, 3); }, {0x49, 0x89, 0xDD}},
        {"xchg r10,rax", [](auto b) { host_x86_XCHG64_REG_REG(b, 0, 10); }, {0x49, 0x87, 0xC2}},
    });
}

// Every form the register allocator's values reach, for each of the 16 registers (pairs of
// them for the two-register forms) and each operand size, against the bytes binutils' `as`
// gives for the same instruction in Intel syntax.
namespace asm_check {

// The name tables are indexed by the same register numbers that the emitters take, so one loop
// variable gives both the assembler text and the call.
const char *const R64[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                             "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
const char *const R32[16] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi",
                             "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
const char *const R16[16] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di",
                             "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w", "r15w"};
// The emitters' 8-bit numbering: 4..7 are the second bytes.
const char *const R8[16] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh",
                            "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};
// The index is the condition code in the low four bits of the opcode: SETcc is 0F 90h + code, so
// code 4, z, gives 0F 94.
const char *const CC[16] = {"o", "no", "b", "nb", "z", "nz", "be", "nbe",
                            "s", "ns", "p", "np", "l", "nl", "le", "nle"};

// 8-bit operands that one instruction can name together.
bool bytes_ok(int a, int b) { return !((a >= 4 && a <= 7 && b >= 8) || (b >= 4 && b <= 7 && a >= 8)); }

// Two digits and a space for each byte, for the failure messages. The buffer holds these three
// characters and the terminator.
std::string hex(const Bytes &b)
{
    std::string s;
    char t[4];
    for (uint8_t v : b) {
        std::snprintf(t, sizeof t, "%02x ", v);
        s += t;
    }
    return s;
}

// Runs cmd; true when it exits with 0.
bool sh(const std::string &cmd) { return std::system(cmd.c_str()) == 0; }

} // namespace asm_check

// Works in two halves. First every case is emitted and stored with its assembler text; then all
// texts go through one run of as, and the results are compared slot by slot. A single run keeps
// thousands of cases from starting thousands of processes.
TEST_F(EmitTest, AssemblerAgreesForEveryRegister)
{
    using namespace asm_check;
    // Both tools are needed: as makes an object file, and objcopy extracts the raw bytes from it.
    if (access("/usr/bin/as", X_OK) != 0 || access("/usr/bin/objcopy", X_OK) != 0)
        GTEST_SKIP() << "binutils' as and objcopy are not installed: the encodings are not compared";
    // The text and the bytes of one case. The text may hold two instructions with a line break
    // between them, as in the R9 cases.
    struct Case {
        std::string text;
        Bytes got;
    };
    std::vector<Case> cases;
    // Calls the emitter at once and keeps only its bytes. That is why the lambdas passed in may
    // capture loop variables by reference: none of them outlives its own iteration.
    auto add = [&](const std::string &text, const std::function<void()> &f) {
        cases.push_back({text, run(f)});
        // A failed ASSERT leaves only this lambda, and the loops around it carry on. The check of
        // HasFatalFailure after the loops is what finally stops the test.
        ASSERT_FALSE(tavo_fatal_stopped) << text << ": " << tavo_fatal_message;
    };
    // printf-style formatting into a string. The arguments pass through a C variadic call, so a
    // std::string has to be handed over as c_str().
    auto fmt = [](const char *f, auto... a) {
        char t[160];
        std::snprintf(t, sizeof t, f, a...);
        return std::string(t);
    };
    // The order dword, word, byte is shared with the function arrays of Alu and Shift. The index w
    // picks name and emitter together, so a change of order must be made in all of them.
    const char *const *const NAMES[3] = {R32, R16, R8};
    using RR = void (*)(codeblock_t *, int, int);
    using RI32 = void (*)(codeblock_t *, int, uint32_t);
    using RI16 = void (*)(codeblock_t *, int, uint16_t);
    using RI8 = void (*)(codeblock_t *, int, uint8_t);
    using SH = void (*)(codeblock_t *, int);
    using SHI = void (*)(codeblock_t *, int, int);

    // Two registers, every pair, dword / word / byte.
    struct Alu {
        const char *mn;
        // Indexed by operand size in the order of NAMES.
        RR f[3];
    };
    const Alu alus[] = {
        {"add", {host_x86_ADD32_REG_REG, host_x86_ADD16_REG_REG, host_x86_ADD8_REG_REG}},
        {"or", {host_x86_OR32_REG_REG, host_x86_OR16_REG_REG, host_x86_OR8_REG_REG}},
        {"and", {host_x86_AND32_REG_REG, host_x86_AND16_REG_REG, host_x86_AND8_REG_REG}},
        {"sub", {host_x86_SUB32_REG_REG, host_x86_SUB16_REG_REG, host_x86_SUB8_REG_REG}},
        {"xor", {host_x86_XOR32_REG_REG, host_x86_XOR16_REG_REG, host_x86_XOR8_REG_REG}},
        {"cmp", {host_x86_CMP32_REG_REG, host_x86_CMP16_REG_REG, host_x86_CMP8_REG_REG}},
        {"test", {host_x86_TEST32_REG, host_x86_TEST16_REG, host_x86_TEST8_REG}},
        {"mov", {host_x86_MOV32_REG_REG, host_x86_MOV16_REG_REG, host_x86_MOV8_REG_REG}},
    };
    // d is the destination and s the source for the two-register emitters, giving 256 pairs.
    // Further down, the same two numbers are reused as base and index or as XMM and general
    // register.
    for (int d = 0; d < 16; d++)
        for (int s = 0; s < 16; s++) {
            // Byte operands leave out the pairs that mix AH..BH with R8B..R15B. Those have no
            // encoding, and the emitter would refuse them and fail the ASSERT in add.
            for (const Alu &a : alus)
                for (int w = 0; w < 3; w++)
                    if (w < 2 || bytes_ok(d, s))
                        add(fmt("%s %s, %s", a.mn, NAMES[w][d], NAMES[w][s]), [&] { a.f[w](blk, d, s); });
            add(fmt("mov %s, %s", R64[d], R64[s]), [&] { host_x86_MOV64_REG_REG(blk, d, s); });
            add(fmt("imul %s, %s", R32[d], R32[s]), [&] { host_x86_IMUL32_REG_REG(blk, d, s); });
            add(fmt("imul %s, %s", R16[d], R16[s]), [&] { host_x86_IMUL16_REG_REG(blk, d, s); });
            add(fmt("movzx %s, %s", R32[d], R16[s]), [&] { host_x86_MOVZX_REG_32_16(blk, d, s); });
            add(fmt("movsx %s, %s", R32[d], R16[s]), [&] { host_x86_MOVSX_REG_32_16(blk, d, s); });
            // Here only the source is a byte register, but the limit still holds: MOVZX R8D,AH
            // cannot be encoded, because the REX prefix that R8D needs turns AH into SPL.
            if (bytes_ok(d, s) && bytes_ok(s, s) && !(d >= 8 && s >= 4 && s <= 7)) {
                add(fmt("movzx %s, %s", R32[d], R8[s]), [&] { host_x86_MOVZX_REG_32_8(blk, d, s); });
                add(fmt("movsx %s, %s", R32[d], R8[s]), [&] { host_x86_MOVSX_REG_32_8(blk, d, s); });
                add(fmt("movzx %s, %s", R16[d], R8[s]), [&] { host_x86_MOVZX_REG_16_8(blk, d, s); });
                add(fmt("movsx %s, %s", R16[d], R8[s]), [&] { host_x86_MOVSX_REG_16_8(blk, d, s); });
            }
            // Address sums: every base and index (RSP is no index), into two destinations.
            if (s != 4)
                for (int dst : {0, 10}) {
                    // The destinations 0 and 10 show the address once without and once with REX.R.
                    // Base and index run over their full range, including RBP and R13, which need
                    // an explicit zero displacement.
                    add(fmt("lea %s, [%s+%s]", R32[dst], R64[d], R64[s]),
                        [&] { host_x86_LEA_REG_REG(blk, dst, d, s); });
                    add(fmt("lea %s, [%s+%s*8]", R32[dst], R64[d], R64[s]),
                        [&] { host_x86_LEA_REG_REG_SHIFT(blk, dst, d, s, 3); });
                }
            add(fmt("lea %s, [%s]", R32[d], R64[s]), [&] { host_x86_LEA_REG_IMM(blk, d, s, 0); });
            // 12345h is too large for one byte, so as has to choose the same four-byte
            // displacement that the emitter writes.
            add(fmt("lea %s, [%s+0x12345]", R32[d], R64[s]), [&] { host_x86_LEA_REG_IMM(blk, d, s, 0x12345); });
            // A register to and from the low quadword of an XMM register.
            if (s < 8) {
                // s is now the XMM register, limited to 0 to 7, and d the general register over
                // all 16. Which of them comes first in the call depends on the direction of the
                // move.
                add(fmt("movd xmm%d, %s", s, R32[d]), [&] { host_x86_MOVD_XREG_REG(blk, s, d); });
                add(fmt("movd %s, xmm%d", R32[d], s), [&] { host_x86_MOVD_REG_XREG(blk, d, s); });
                add(fmt("movq xmm%d, %s", s, R64[d]), [&] { host_x86_MOVQ_XREG_REG(blk, s, d); });
                add(fmt("movq %s, xmm%d", R64[d], s), [&] { host_x86_MOVQ_REG_XREG(blk, d, s); });
                add(fmt("cvtsi2sd xmm%d, %s", s, R32[d]), [&] { host_x86_CVTSI2SD_XREG_REG(blk, s, d); });
                add(fmt("cvtsi2sd xmm%d, %s", s, R64[d]), [&] { host_x86_CVTSI2SD_XREG_REG64(blk, s, d); });
                add(fmt("cvtsd2si %s, xmm%d", R32[d], s), [&] { host_x86_CVTSD2SI_REG_XREG(blk, d, s); });
                add(fmt("cvtsd2si %s, xmm%d", R64[d], s), [&] { host_x86_CVTSD2SI_REG64_XREG(blk, d, s); });
            }
        }

    // One register and an immediate.
    struct AluImm {
        // One emitter for each operand size. A null pointer leaves that size out, as for the 8-bit
        // CMP.
        const char *mn;
        RI32 l;
        RI16 w;
        RI8 b;
    };
    const AluImm imms[] = {
        {"add", host_x86_ADD32_REG_IMM, host_x86_ADD16_REG_IMM, host_x86_ADD8_REG_IMM},
        {"or", host_x86_OR32_REG_IMM, host_x86_OR16_REG_IMM, host_x86_OR8_REG_IMM},
        {"and", host_x86_AND32_REG_IMM, host_x86_AND16_REG_IMM, host_x86_AND8_REG_IMM},
        {"sub", host_x86_SUB32_REG_IMM, host_x86_SUB16_REG_IMM, host_x86_SUB8_REG_IMM},
        {"xor", host_x86_XOR32_REG_IMM, host_x86_XOR16_REG_IMM, host_x86_XOR8_REG_IMM},
        {"cmp", host_x86_CMP32_REG_IMM, host_x86_CMP16_REG_IMM, nullptr},
        {"test", host_x86_TEST32_REG_IMM, nullptr, nullptr},
    };
    struct Shift {
        const char *mn;
        SH cl[3];
        SHI imm[3];
    };
    const Shift shifts[] = {
        {"rol", {host_x86_ROL32_CL, host_x86_ROL16_CL, host_x86_ROL8_CL}, {host_x86_ROL32_IMM, host_x86_ROL16_IMM, host_x86_ROL8_IMM}},
        {"ror", {host_x86_ROR32_CL, host_x86_ROR16_CL, host_x86_ROR8_CL}, {host_x86_ROR32_IMM, host_x86_ROR16_IMM, host_x86_ROR8_IMM}},
        {"shl", {host_x86_SHL32_CL, host_x86_SHL16_CL, host_x86_SHL8_CL}, {host_x86_SHL32_IMM, host_x86_SHL16_IMM, host_x86_SHL8_IMM}},
        {"shr", {host_x86_SHR32_CL, host_x86_SHR16_CL, host_x86_SHR8_CL}, {host_x86_SHR32_IMM, host_x86_SHR16_IMM, host_x86_SHR8_IMM}},
        {"sar", {host_x86_SAR32_CL, host_x86_SAR16_CL, host_x86_SAR8_CL}, {host_x86_SAR32_IMM, host_x86_SAR16_IMM, host_x86_SAR8_IMM}},
    };
    for (int r = 0; r < 16; r++) {
        for (const AluImm &a : imms) {
            // The small value takes the one-byte immediate where the instruction has such a form,
            // the large one the full width. as picks the shortest encoding, so this also checks
            // the accumulator forms, which the emitters use for register 0.
            add(fmt("%s %s, 0x12", a.mn, R32[r]), [&] { a.l(blk, r, 0x12); });
            add(fmt("%s %s, 0x12345678", a.mn, R32[r]), [&] { a.l(blk, r, 0x12345678); });
            if (a.w) {
                add(fmt("%s %s, 0x12", a.mn, R16[r]), [&] { a.w(blk, r, 0x12); });
                add(fmt("%s %s, 0x1234", a.mn, R16[r]), [&] { a.w(blk, r, 0x1234); });
            }
            if (a.b)
                add(fmt("%s %s, 0x12", a.mn, R8[r]), [&] { a.b(blk, r, 0x12); });
        }
        add(fmt("add %s, 0x12", R64[r]), [&] { host_x86_ADD64_REG_IMM(blk, r, 0x12); });
        add(fmt("sub %s, 0x12", R64[r]), [&] { host_x86_SUB64_REG_IMM(blk, r, 0x12); });
        // The emitter takes a 32-bit value and FFFFFFFFh stands for -1; in the code it is the
        // single byte FF, which the processor sign-extends to 64 bits.
        add(fmt("cmp %s, -1", R64[r]), [&] { host_x86_CMP64_REG_IMM(blk, r, 0xFFFFFFFFu); });
        for (const Shift &sh : shifts)
            for (int w = 0; w < 3; w++) {
                add(fmt("%s %s, cl", sh.mn, NAMES[w][r]), [&] { sh.cl[w](blk, r); });
                // The count is 3 and not 1 on purpose: for 1 as would choose the shorter D0 and D1
                // opcodes, while the emitters keep C0 and C1 with a count byte, and the comparison
                // would fail.
                add(fmt("%s %s, 3", sh.mn, NAMES[w][r]), [&] { sh.imm[w](blk, r, 3); });
            }
        add(fmt("mov %s, 0x12", R8[r]), [&] { host_x86_MOV8_REG_IMM(blk, r, 0x12); });
        add(fmt("mov %s, 0x1234", R16[r]), [&] { host_x86_MOV16_REG_IMM(blk, r, 0x1234); });
        add(fmt("mov %s, 0x12345678", R32[r]), [&] { host_x86_MOV32_REG_IMM(blk, r, 0x12345678); });
        // movabs asks as for the form with a full eight-byte immediate, which is the one this
        // emitter writes.
        add(fmt("movabs %s, 0x1122334455667788", R64[r]),
            [&] { host_x86_MOV64_REG_IMM(blk, r, 0x1122334455667788ull); });
        // SETCC8 refuses 4 to 7, because those numbers mean AH..BH in the 8-bit emitters.
        if (r < 4 || r >= 8)
            for (int cc = 0; cc < 16; cc++)
                add(fmt("set%s %s", CC[cc], R8[r]), [&] { host_x86_SETCC8(blk, cc, r); });
    }

    // A register through a host address: the frame's short and long forms, an absolute
    // address, R12 + disp32 into guest RAM, and the address in R9.
    static_assert(sizeof(void *) == 8);
    uint8_t stack_ram[0x2000];
    uint8_t *const saved_ram = ram;
    // As in RamRelativeFormOnlyWithRuntimeImmediates, the emitters see this array as guest RAM. It
    // must stay in place until the last R12 case has been emitted.
    ram = stack_ram;
    uint8_t far_byte = 0;
    uint8_t *far = &far_byte;
    // Held as unsigned long long to match the %llx conversions in the texts below.
    const unsigned long long lowa = reinterpret_cast<uintptr_t>(low) + 0x10;
    const unsigned long long fa = reinterpret_cast<uintptr_t>(far);
    for (int r = 0; r < 16; r++) {
        // AH..BH fit only encodings without a REX prefix. The accesses through R9 and R12 both
        // need one, so these cases are left out for 4 to 7, while frame and absolute addresses
        // remain.
        const bool rex_ok = !(r >= 4 && r <= 7); // as an 8-bit operand
        for (int off : {0x10, -0x18, 0x100}) {
            // The minus sign is written by hand, because %x would print a negative int as its
            // unsigned bit pattern.
            const std::string m = off < 0 ? fmt("[rbp-0x%x]", -off) : fmt("[rbp+0x%x]", off);
            uint8_t *p = frame(off);
            add(fmt("mov %s, dword ptr %s", R32[r], m.c_str()), [&] { host_x86_MOV32_REG_ABS(blk, r, p); });
            add(fmt("mov %s, word ptr %s", R16[r], m.c_str()), [&] { host_x86_MOV16_REG_ABS(blk, r, p); });
            add(fmt("mov %s, byte ptr %s", R8[r], m.c_str()), [&] { host_x86_MOV8_REG_ABS(blk, r, p); });
            add(fmt("mov %s, qword ptr %s", R64[r], m.c_str()), [&] { host_x86_MOV64_REG_ABS(blk, r, p); });
            add(fmt("mov dword ptr %s, %s", m.c_str(), R32[r]), [&] { host_x86_MOV32_ABS_REG(blk, p, r); });
            add(fmt("mov word ptr %s, %s", m.c_str(), R16[r]), [&] { host_x86_MOV16_ABS_REG(blk, p, r); });
            add(fmt("mov byte ptr %s, %s", m.c_str(), R8[r]), [&] { host_x86_MOV8_ABS_REG(blk, p, r); });
            if (off != 0x100)
                add(fmt("mov qword ptr %s, %s", m.c_str(), R64[r]), [&] { host_x86_MOV64_ABS_REG(blk, p, r); });
            if (off != 0x100) {
                add(fmt("movzx %s, byte ptr %s", R32[r], m.c_str()), [&] { host_x86_MOVZX_REG_ABS_32_8(blk, r, p); });
                add(fmt("movzx %s, byte ptr %s", R16[r], m.c_str()), [&] { host_x86_MOVZX_REG_ABS_16_8(blk, r, p); });
                add(fmt("movzx %s, word ptr %s", R32[r], m.c_str()), [&] { host_x86_MOVZX_REG_ABS_32_16(blk, r, p); });
            }
        }
        // The low page has to be written as an absolute address in the text. The emitter reaches
        // the same bytes through the SIB form without base and index.
        add(fmt("mov dword ptr [0x%llx], %s", lowa, R32[r]), [&] { host_x86_MOV32_ABS_REG(blk, low + 0x10, r); });
        add(fmt("mov word ptr [0x%llx], %s", lowa, R16[r]), [&] { host_x86_MOV16_ABS_REG(blk, low + 0x10, r); });
        add(fmt("mov byte ptr [0x%llx], %s", lowa, R8[r]), [&] { host_x86_MOV8_ABS_REG(blk, low + 0x10, r); });
        add(fmt("mov qword ptr [0x%llx], %s", lowa, R64[r]), [&] { host_x86_MOV64_ABS_REG(blk, low + 0x10, r); });
        // The case is two instructions long, and its bytes are compared as one piece: ten for
        // loading R9, followed by the access.
        add(fmt("movabs r9, 0x%llx\nmov %s, dword ptr [r9]", fa, R32[r]), [&] { host_x86_MOV32_REG_ABS(blk, r, far); });
        add(fmt("movabs r9, 0x%llx\nmov %s, qword ptr [r9]", fa, R64[r]), [&] { host_x86_MOV64_REG_ABS(blk, r, far); });
        add(fmt("movabs r9, 0x%llx\nmov dword ptr [r9], %s", fa, R32[r]), [&] { host_x86_MOV32_ABS_REG(blk, far, r); });
        add(fmt("movabs r9, 0x%llx\nmov qword ptr [r9], %s", fa, R64[r]), [&] { host_x86_MOV64_ABS_REG(blk, far, r); });
        add(fmt("movabs r9, 0x%llx\nmovzx %s, byte ptr [r9]", fa, R32[r]), [&] { host_x86_MOVZX_REG_ABS_32_8(blk, r, far); });
        if (rex_ok) {
            add(fmt("movabs r9, 0x%llx\nmov %s, byte ptr [r9]", fa, R8[r]), [&] { host_x86_MOV8_REG_ABS(blk, r, far); });
            add(fmt("movabs r9, 0x%llx\nmov byte ptr [r9], %s", fa, R8[r]), [&] { host_x86_MOV8_ABS_REG(blk, far, r); });
        }
        // The flag is set just for the R12 cases and cleared right after them, because the frame,
        // absolute and R9 cases of the next register expect encodings that do not use R12.
        blk->flags = BLOCK_RUNTIME_IMMEDIATES;
        uint8_t *g = ram + 0x1234;
        add(fmt("mov %s, dword ptr [r12+0x1234]", R32[r]), [&] { host_x86_MOV32_REG_ABS(blk, r, g); });
        add(fmt("mov %s, word ptr [r12+0x1234]", R16[r]), [&] { host_x86_MOV16_REG_ABS(blk, r, g); });
        add(fmt("movzx %s, word ptr [r12+0x1234]", R32[r]), [&] { host_x86_MOVZX_REG_ABS_32_16(blk, r, g); });
        add(fmt("movzx %s, byte ptr [r12+0x1234]", R32[r]), [&] { host_x86_MOVZX_REG_ABS_32_8(blk, r, g); });
        if (rex_ok)
            add(fmt("mov %s, byte ptr [r12+0x1234]", R8[r]), [&] { host_x86_MOV8_REG_ABS(blk, r, g); });
        blk->flags = 0;

        // The frame's slots and the x87 elements through base registers.
        for (int base = 0; base < 16; base++)
            for (int off : {0x10, 0x28, -0x80}) {
                // The offsets all fit one byte, down to the limit of -80h. Offset 0 is left out
                // because the encodings would differ: these emitters write a zero displacement
                // byte, as MOV R8W,[RSP+0] in HighRegisterForms shows, while as drops it where it
                // can.
                const std::string m = off < 0 ? fmt("[%s-0x%x]", R64[base], -off)
                                              : fmt("[%s+0x%x]", R64[base], off);
                add(fmt("mov %s, dword ptr %s", R32[r], m.c_str()), [&] { host_x86_MOV32_REG_BASE_OFFSET(blk, r, base, off); });
                add(fmt("mov %s, word ptr %s", R16[r], m.c_str()), [&] { host_x86_MOV16_REG_BASE_OFFSET(blk, r, base, off); });
                add(fmt("mov %s, qword ptr %s", R64[r], m.c_str()), [&] { host_x86_MOV64_REG_BASE_OFFSET(blk, r, base, off); });
                add(fmt("mov dword ptr %s, %s", m.c_str(), R32[r]), [&] { host_x86_MOV32_BASE_OFFSET_REG(blk, base, off, r); });
                add(fmt("mov qword ptr %s, %s", m.c_str(), R64[r]), [&] { host_x86_MOV64_BASE_OFFSET_REG(blk, base, off, r); });
                // The immediate store has no data register, so one pass over the bases and offsets
                // covers it.
                if (r == 0)
                    add(fmt("mov dword ptr %s, 0x12345678", m.c_str()),
                        [&] { host_x86_MOV32_BASE_OFFSET_IMM(blk, base, off, 0x12345678); });
            }
        // -18h fits the one-byte displacement, and 80h is the first positive value that does not.
        // The indexes 1 and 9 add the case with REX.X.
        for (int disp : {-0x18, 0x80}) {
            for (int index : {1, 9}) {
                const std::string m = disp < 0 ? fmt("[rbp+%s-0x%x]", R64[index], -disp)
                                               : fmt("[rbp+%s+0x%x]", R64[index], disp);
                // Index 9 forces a REX prefix, so AH..BH are used only with index 1.
                if (rex_ok || index < 8) {
                    add(fmt("mov %s, byte ptr %s", R8[r], m.c_str()),
                        [&] { host_x86_MOV8_REG_ABS_REG_REG_SHIFT(blk, r, disp, 5, index, 0); });
                    add(fmt("mov byte ptr %s, %s", m.c_str(), R8[r]),
                        [&] { host_x86_MOV8_ABS_REG_REG_SHIFT_REG(blk, disp, 5, index, 0, r); });
                }
            }
        }
    }
    // [base + index] of the memory routines: every base and index with two data registers,
    // every data register with one base and index.
    for (int base = 0; base < 16; base++)
        for (int index = 0; index < 16; index++) {
            // These operands have no encoding without a displacement: rm or base 5 with mod 0
            // means a disp32, for R13 as well as RBP, and index 4 means no index. The emitters
            // refuse them.
            if ((base & 7) == 5 || index == 4)
                continue;
            // Register 1 needs no REX.R and register 10 does. Both are also plain low-byte
            // registers, so the 8-bit cases work with any base and index.
            for (int r : {1, 10}) {
                const std::string m = fmt("[%s+%s]", R64[base], R64[index]);
                add(fmt("mov byte ptr %s, %s", m.c_str(), R8[r]), [&] { host_x86_MOV8_BASE_INDEX_REG(blk, base, index, r); });
                add(fmt("mov word ptr %s, %s", m.c_str(), R16[r]), [&] { host_x86_MOV16_BASE_INDEX_REG(blk, base, index, r); });
                add(fmt("mov dword ptr %s, %s", m.c_str(), R32[r]), [&] { host_x86_MOV32_BASE_INDEX_REG(blk, base, index, r); });
                add(fmt("mov %s, dword ptr %s", R32[r], m.c_str()), [&] { host_x86_MOV32_REG_BASE_INDEX(blk, r, base, index); });
                add(fmt("mov %s, byte ptr %s", R8[r], m.c_str()), [&] { host_x86_MOV8_REG_BASE_INDEX(blk, r, base, index); });
                add(fmt("mov %s, word ptr %s", R16[r], m.c_str()), [&] { host_x86_MOV16_REG_BASE_INDEX(blk, r, base, index); });
                add(fmt("movzx %s, byte ptr %s", R32[r], m.c_str()), [&] { host_x86_MOVZX_BASE_INDEX_32_8(blk, r, base, index); });
                add(fmt("movzx %s, word ptr %s", R32[r], m.c_str()), [&] { host_x86_MOVZX_BASE_INDEX_32_16(blk, r, base, index); });
                add(fmt("mov %s, qword ptr [%s+%s*8]", R64[r], R64[base], R64[index]),
                    [&] { host_x86_MOV64_REG_BASE_INDEX_SHIFT(blk, r, base, index, 3); });
            }
        }
    // Restored before the next ASSERT, which may leave the function and end the life of stack_ram.
    ram = saved_ram;
    // Catches a refusal recorded inside add. Without this the comparison would go on with a case
    // whose bytes are incomplete.
    ASSERT_FALSE(HasFatalFailure());

    // One source with each case aligned to 32 bytes (filled with INT3), assembled at once.
    char dir[] = "/tmp/tavo_asmXXXXXX";
    // The directory holds the source, the object file, the raw output and the error text of as, so
    // one recursive delete removes them together.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string src = std::string(dir) + "/t.s", obj = std::string(dir) + "/t.o",
                      bin = std::string(dir) + "/t.bin";
    FILE *f = std::fopen(src.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // With noprefix the register names stand without a percent sign, the way the name tables spell
    // them.
    std::fprintf(f, ".intel_syntax noprefix\n.text\n");
    for (const Case &c : cases) {
        // At least one byte of each 32-byte slot must stay free, so that the fill behind the
        // instruction can be checked. The limit also keeps a case from running into the slot of
        // the next one.
        ASSERT_LT(c.got.size(), 32u) << c.text;
        // The padding after each case makes case i start at offset 32 * i: case 3, for example,
        // lies at bytes 96 to 127. No symbol table is needed to find it.
        std::fprintf(f, "%s\n.balign 32, 0xcc\n", c.text.c_str());
    }
    std::fclose(f);
    // objcopy writes only the contents of .text, which makes file offsets equal to section
    // offsets. It runs only if as has succeeded.
    const bool built = sh("as --64 -o " + obj + " " + src + " 2>" + dir + "/err") &&
                       sh("objcopy -O binary -j .text " + obj + " " + bin);
    std::vector<uint8_t> out;
    // If the build failed there is no file to open, and out stays empty; the ASSERT on built then
    // reports the cause.
    if (FILE *b = std::fopen(bin.c_str(), "rb")) {
        uint8_t buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, b)) > 0;)
            out.insert(out.end(), buf, buf + n);
        std::fclose(b);
    }
    // Deleted before the ASSERTs, because a failing one returns at once and would leave the
    // directory behind.
    sh(std::string("rm -rf ") + dir);
    ASSERT_TRUE(built) << "as could not assemble the table";
    // The loop below indexes out by slot without further tests, so the total length has to be
    // right first. A case longer than its slot would also show up here.
    ASSERT_EQ(out.size(), 32 * cases.size());
    int wrong = 0;
    // Stops after 20 differences. One wrong rule in an emitter can break hundreds of cases, and
    // the first few are enough to recognise it.
    for (size_t i = 0; i < cases.size() && wrong < 20; i++) {
        const Case &c = cases[i];
        // Takes as many bytes as the emitter wrote. If the assembler's instruction is shorter,
        // this range already includes fill and differs from the emitted bytes; if it is longer,
        // the loop below finds a byte that is not fill.
        const Bytes want(out.begin() + long(32 * i), out.begin() + long(32 * i + c.got.size()));
        // as's instruction must end where the emitter's does: INT3 fill behind it.
        bool ends = true;
        for (size_t k = 32 * i + c.got.size(); k < 32 * (i + 1); k++)
            ends = ends && out[k] == 0xCC;
        if (want != c.got || !ends) {
            wrong++;
            // Prints the whole 32-byte slot, so that a difference in length can be seen as well.
            ADD_FAILURE() << c.text << "\n  emitted: " << hex(c.got) << "\n       as: "
                          << hex(Bytes(out.begin() + long(32 * i), out.begin() + long(32 * (i + 1))));
        }
    }
    // Guards against a loop or condition being changed so that most cases are skipped without any
    // failure.
    EXPECT_GT(cases.size(), 5000u);
}

// The last five bytes of a unit, 955 to 959, are kept for the E9 jump to the next one, so an
// instruction has to end at 955 or before. Starting at 952, three bytes end exactly there;
// starting at 953, they would end at 956.
TEST_F(EmitTest, UnitChaining)
{
    // A 3-byte instruction fits at 952; at 953 the unit closes with a jump.
    block_pos = 952;
    host_x86_ADD32_REG_IMM(blk, 1, 1);
    EXPECT_EQ(block_pos, 955);
    EXPECT_EQ(block_write_data, unit);

    block_pos = 953;
    host_x86_ADD32_REG_IMM(blk, 1, 1);
    // An ASSERT, since the checks below read the jump and the new unit and make no sense if no
    // chaining took place.
    ASSERT_NE(block_write_data, unit);
    EXPECT_EQ(block_pos, 3);
    EXPECT_EQ(unit[953], 0xE9);
    int32_t rel;
    std::memcpy(&rel, unit + 954, 4);
    // The jump occupies 953 to 957, and its displacement counts from the byte after it, 958. It
    // has to lead to the first byte of the new unit, where the ADD now stands.
    EXPECT_EQ(unit + 958 + rel, block_write_data);
    EXPECT_EQ(block_write_data[0], 0x83);
    // The new unit sits right behind the chain's head.
    EXPECT_EQ(blk->head_mem_block->next, uint32_t(block_write_data - mem_block_alloc) / 960 + 1);
    // Two units belong to this test: the one from SetUp and the one just chained.
    EXPECT_EQ(codegen_allocator_usage, BACKEND_UNITS + 2);

    // One byte fits at 954; at 955 it chains.
    block_write_data = unit;
    // Going back to the first unit allows a second run at the boundary. The first NOP fills byte
    // 954, the last one available, and the second NOP becomes byte 0 of a new unit.
    block_pos = 954;
    host_x86_NOP(blk);
    EXPECT_EQ(block_write_data, unit);
    host_x86_NOP(blk);
    EXPECT_NE(block_write_data, unit);
    EXPECT_EQ(block_pos, 1);
    EXPECT_FALSE(tavo_fatal_stopped);
}

// A near call or jump is five bytes with a displacement counted from its end; the far form loads
// the target into R9 and takes 13. The targets are only numbers here, as the code is never run.
TEST_F(EmitTest, CallsNearAndFar)
{
    uint8_t *here = unit + 100;
    block_pos = 100;
    // The target lies 1000h behind the end of the five-byte call, so that is the displacement
    // expected. The backward jump below must also count its own five bytes: -20h - 5 = -25h.
    host_x86_CALL(blk, here + 5 + 0x1000);
    EXPECT_EQ(Bytes(here, here + 5), (Bytes{0xE8, 0x00, 0x10, 0x00, 0x00}));
    block_pos = 100;
    host_x86_JMP(blk, here - 0x20);
    EXPECT_EQ(Bytes(here, here + 5), cat({{0xE9}, le(uint32_t(-0x20 - 5), 4)}));

    // rel exactly 2^31 - 1 takes the far form through R9.
    block_pos = 100;
    // 7FFFFFFFh would still fit a signed 32-bit displacement, but the emitter's limit lies below
    // it. The exact boundary is tested so that a change of the comparison shows.
    uint8_t *dest = here + 5 + 0x7FFFFFFFll;
    host_x86_CALL(blk, dest);
    // Ten bytes for loading R9 and three for CALL R9, starting at 100.
    EXPECT_EQ(block_pos, 113);
    EXPECT_EQ(Bytes(here, here + 13),
              cat({{0x49, 0xB9}, le(reinterpret_cast<uintptr_t>(dest), 8), {0x41, 0xFF, 0xD1}}));

    // A far call fits at 942; at 943 it chains first (a near one still fits there).
    block_pos = 942;
    // A near jump at 942 would end at 947, so this target is again exactly 7FFFFFFFh away and
    // takes the far form. Its 13 bytes end at 955, the last position allowed.
    host_x86_JMP(blk, unit + 947 + 0x7FFFFFFFll);
    EXPECT_EQ(block_write_data, unit);
    EXPECT_EQ(block_pos, 955);
    block_pos = 943;
    host_x86_CALL(blk, unit);
    // The near form at the same start ends at 948, well inside the unit. The space needed is thus
    // judged by the form chosen and not by the longest one.
    EXPECT_EQ(block_pos, 948);
    block_pos = 943;
    host_x86_CALL(blk, unit + 948 + 0x7FFFFFFFll);
    EXPECT_NE(block_write_data, unit);
    // The far form would have ended at 956. All 13 bytes are in the new unit, beginning with the
    // 49h of the R9 load; the sequence is not split between the units.
    EXPECT_EQ(block_pos, 13);
    EXPECT_EQ(block_write_data[0], 0x49);
    EXPECT_FALSE(tavo_fatal_stopped);
}

// A forward jump is emitted before its target is known. The emitter returns a pointer to the
// displacement field, and codegen_set_jump_dest later fills it with the distance to the current
// write position, which may be in another unit by then.
TEST_F(EmitTest, LongJumpPatchedAcrossUnits)
{
    block_pos = 16;
    uint32_t *p = host_x86_JZ_long(blk);
    // JZ is 0F 84 and four displacement bytes. Starting at 16, the field lies at 18 and the
    // instruction ends at 22, the point the distance is counted from.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(p), unit + 18);
    block_pos = 951;
    // Five bytes starting at 951 would end at 956, one past the limit, so the MOV goes to a new
    // unit and the jump target with it.
    host_x86_MOV32_REG_IMM(blk, 0, 7); // chains
    ASSERT_NE(block_write_data, unit);
    codegen_set_jump_dest(blk, p);
    int32_t rel;
    std::memcpy(&rel, p, 4);
    EXPECT_EQ(unit + 22 + rel, block_write_data + block_pos);

    // The short form has a one-byte opcode, so its displacement is at offset 1. It is only emitted
    // here and not patched.
    block_write_data = unit;
    block_pos = 0;
    uint8_t *s = host_x86_JNZ_short(blk);
    EXPECT_EQ(s, unit + 1);
    EXPECT_EQ(unit[0], 0x75);
}

// A failed chain must leave the unit and the write position as they were. In particular, the
// closing jump may not be written before a new unit has been obtained, as it would have no target.
TEST_F(EmitTest, ChainThatCannotBeTakenWritesNothing)
{
    // Every unit held by owner 0, which is never evicted: the chain fails and stops the machine.
    while (mem_block_free_list)
        codegen_allocator_allocate(nullptr, 0);
    // Marks the last ten bytes, including the place where the closing jump would go, so that any
    // stray write shows up. The emitters are started at 953, inside this range.
    std::memset(unit + 950, 0xAA, 10);
    block_pos = 953;
    // Needs five bytes and would end at 958, so it has to chain, and there is no unit left to
    // chain to.
    host_x86_MOV32_REG_IMM(blk, 0, 7);
    EXPECT_TRUE(tavo_fatal_stopped);
    EXPECT_EQ(block_write_data, unit);
    EXPECT_EQ(block_pos, 953);
    EXPECT_EQ(Bytes(unit + 950, unit + 960), Bytes(10, 0xAA));
    // Clears the stop caused by the MOV, so that the next check proves the CALL has failed by
    // itself.
    fatal_clear();
    host_x86_CALL(blk, unit);
    EXPECT_TRUE(tavo_fatal_stopped);
    EXPECT_EQ(block_pos, 953);
    EXPECT_EQ(Bytes(unit + 950, unit + 960), Bytes(10, 0xAA));
}

// codegen_addbyte, codegen_addlong and codegen_addquad never chain. Their limit is the real end of
// the unit at 960 and not 955, because the closing jump itself has to be written into the last
// five bytes.
TEST_F(EmitTest, WriteRoutinesNeverPassTheUnit)
{
    // Bytes written without a reservation: the bound tests refuse what does not fit.
    uint8_t *next = unit + 960;
    // Marks the first bytes behind the unit, which is what an unchecked write would overwrite.
    std::memset(next, 0xAA, 8);
    block_pos = 958;
    codegen_addlong(blk, 0x11223344);
    EXPECT_TRUE(tavo_fatal_stopped);
    EXPECT_STREQ(tavo_fatal_message, "codegen_addlong over! 958\n");
    // The four bytes would cover 958 to 961. The write is refused as a whole: the position does
    // not move, even though the first two bytes would have fit.
    EXPECT_EQ(block_pos, 958);
    fatal_clear();
    // 959 is the last valid index, so 960 is the smallest position at which even a single byte is
    // refused.
    block_pos = 960;
    codegen_addbyte(blk, 0x11);
    EXPECT_STREQ(tavo_fatal_message, "codegen_addbyte over! 960\n");
    fatal_clear();
    block_pos = 953;
    // Eight bytes from 953 would end one byte past the unit, the smallest possible overrun for
    // this size.
    codegen_addquad(blk, 0);
    EXPECT_STREQ(tavo_fatal_message, "codegen_addquad over! 953\n");
    EXPECT_EQ(Bytes(next, next + 8), Bytes(8, 0xAA));
}

} // namespace
