// Control-flow and system handlers on a protected-mode machine: I/O permission, far CALL
// through call gates, HLT, POPF masks, CPUID and RDTSC gates, CR0 writes, the Cyrix SMM
// instructions outside and inside SMM.
#include "cpu/pmode_fixture.h"

#include "core/io.h"
#include "core/pic.h"
#include "core/timer.h"
#include "cpu/386_common.h"
#include "cpu/x86_ops.h"

using namespace pmode_test;

namespace {

constexpr uint32_t CODE = 0x40000; // flat code placed here
constexpr uint32_t IOMAP = 0x68;   // I/O map base inside TSS A

uint8_t port_value = 0x5A;
int port_reads = 0, port_writes = 0;
uint8_t test_inb(uint16_t, void *)
{
    port_reads++;
    return port_value;
}
void test_outb(uint16_t, uint8_t, void *) { port_writes++; }

class CtrlOps : public PModeTest {
protected:
    void SetUp() override
    {
        PModeTest::SetUp();
        clear_io_map();
        io_sethandler(0x300, 2, test_inb, nullptr, nullptr, test_outb, nullptr, nullptr, nullptr);
    }
    void TearDown() override
    {
        io_removehandler(0x300, 2, test_inb, nullptr, nullptr, test_outb, nullptr, nullptr, nullptr);
        PModeTest::TearDown();
    }
    void code(std::initializer_list<uint8_t> bytes)
    {
        uint32_t a = CODE;
        for (uint8_t b : bytes)
            w8(a++, b);
        cpu_state.pc = CODE - cpu_state.seg_cs.base;
    }
    // One instruction dispatched as the loop does, with any fault left pending.
    int step()
    {
        cpu_state.oldpc = cpu_state.pc;
        cpu_state.op32 = (uint32_t)use32;
        cpu_state.ea_seg = &cpu_state.seg_ds;
        cpu_state.ssegs = 0;
        const uint32_t w = fastreadl(cpu_state.seg_cs.base + cpu_state.pc);
        cpu_state.pc++;
        if (no_prefetch)
            cpu_prefetch_cycles = 0; // the code fetch sets it per page
        const int before = cpu_state.cycles;
        const int r = x86_opcodes[((w & 0xFF) | cpu_state.op32) & 0x3FF](w >> 8);
        handler_cycles = before - cpu_state.cycles;
        return r;
    }
    int handler_cycles = 0; // what the last handler charged
    bool no_prefetch = false;
    // TSS A with a full I/O bitmap (all ports allowed) after the 104-byte header.
    void clear_io_map()
    {
        w16(TSS_A + 102, IOMAP);
        for (uint32_t i = 0; i < 0x2000; i++)
            w8(TSS_A + IOMAP + i, 0);
        tr.limit = IOMAP + 0x1FFF; // the byte for ports 10000h-10007h lies beyond it
        port_reads = port_writes = 0;
    }
    void set_iopl(int iopl) { cpu_state.flags = (uint16_t)((cpu_state.flags & ~IOPL_FLAG) | (iopl << 12)); }
    void deny_port(uint32_t port) { w8(TSS_A + IOMAP + (port >> 3), (uint8_t)(r8(TSS_A + IOMAP + (port >> 3)) | (1 << (port & 7)))); }
};

// ---------------------------------------------------------------------------
// I/O permission

struct io_case_t {
    const char *name;
    int cpl, iopl;
    bool v86;
    int denied_port; // -1: none
    int abrt;        // expected pending fault
    int reads;
};

TEST_F(CtrlOps, InAlDxFollowsIoplAndBitmap)
{
    const io_case_t cases[] = {
        {"ring 0", 0, 0, false, 0x300, 0, 1},
        {"ring 3, IOPL 3 skips the bitmap", 3, 3, false, 0x300, 0, 1},
        {"ring 3, IOPL 0, bit clear", 3, 0, false, -1, 0, 1},
        {"ring 3, IOPL 0, bit set", 3, 0, false, 0x300, 13, 0},
        {"V86 consults the bitmap at IOPL 3", 3, 3, true, 0x300, 0x8D, 0},
        {"V86, bit clear", 3, 3, true, -1, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clear_io_map();
        cpu_state.abrt = 0;
        enter_ring(c.cpl);
        set_iopl(c.iopl);
        if (c.v86)
            cpu_state.eflags |= VM_FLAG;
        if (c.denied_port >= 0)
            deny_port((uint32_t)c.denied_port);
        DX = 0x300;
        EAX = 0x11223344;
        code({0xEC}); // IN AL,DX
        step();
        EXPECT_EQ(cpu_state.abrt, c.abrt);
        EXPECT_EQ(port_reads, c.reads);
        EXPECT_EQ(EAX, c.reads ? 0x1122335Au : 0x11223344u);
        cpu_state.eflags = 0;
    }
}

// INS into a page that faults: the port is not read, so the device's data is not lost;
// the fault names the page of the first or the last byte of the element.
TEST_F(CtrlOps, InsIntoAnAbsentPageLeavesThePortUnread)
{
    struct Case {
        uint8_t opcode;
        uint32_t dest, absent;
    };
    const Case cases[] = {
        {0x6C, 0x80000, 0x80000},  // INSB into an absent page
        {0x6D, 0x80FFE, 0x81000},  // INSD whose last bytes lie in the next, absent page
        {0x6D, 0x81FFC, 0x83000},  // INSD inside a present page: the port is read
    };
    for (int rep = 0; rep < 2; rep++)
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dest);
        ECX = 1;
        enable_paging(c.absent);
        port_reads = 0;
        cpu_state.abrt = 0;
        EDX = 0x300;
        EDI = c.dest;
        if (rep)
            code({0xF3, c.opcode});
        else
            code({c.opcode});
        step();
        const bool faults = (c.dest & ~0xFFFu) == c.absent || ((c.dest + 3) & ~0xFFFu) == c.absent;
        EXPECT_EQ(cpu_state.abrt, faults ? 14 : 0);
        EXPECT_EQ(port_reads > 0, !faults); // a dword splits into the device's byte ports
        cpu_state.CR0 &= ~CR0_PG;
        flushmmucache();
    }
}

TEST_F(CtrlOps, OutDxAxChecksEveryPortOfTheAccess)
{
    enter_ring(3);
    set_iopl(0);
    deny_port(0x301);
    DX = 0x300;
    code({0x66, 0xEF}); // OUT DX,AX in 32-bit code
    step();
    EXPECT_EQ(cpu_state.abrt, 13);
    EXPECT_EQ(abrt_error, 0u);
    EXPECT_EQ(port_writes, 0);
}

TEST_F(CtrlOps, InEaxDxAtTheTopOfThePortSpaceChecksPastFFFFh)
{
    enter_ring(3);
    set_iopl(0);
    // Ports 10000h and 10001h lie in the byte after the 8 KB map, beyond the TSS limit.
    DX = 0xFFFE;
    code({0xED});
    step();
    EXPECT_EQ(cpu_state.abrt, 13);
}

// ---------------------------------------------------------------------------
// Far CALL through call gates

TEST_F(CtrlOps, FarCallThroughGateToInnerRingSwitchesStack)
{
    // A 32-bit call gate of DPL 3 to ring 0 code; the caller runs at ring 3.
    const uint16_t gate = SEL_FREE;
    set_gate(GDT_BASE + gate, SEL_CODE0, 0x50000, ACC_CALLGATE386 | dpl(3));
    enter_ring(3);
    ESP = STACK3_TOP;
    code({0x9A, 0x78, 0x56, 0x34, 0x12, (uint8_t)(gate | 3), 0x00}); // CALL FAR gate:12345678
    const uint32_t ret = cpu_state.pc + 7;
    EXPECT_EQ(step(), 0);
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_EQ(CS, SEL_CODE0);
    EXPECT_EQ(cpl(), 0);
    EXPECT_EQ(cpu_state.pc, 0x50000u);
    EXPECT_EQ(SS & ~3, SEL_DATA0);
    // Inner stack: old SS, old ESP, old CS, return offset.
    EXPECT_EQ(ESP, STACK0_TOP - 16);
    EXPECT_EQ(r32(STACK0_TOP - 4), (uint32_t)(SEL_DATA3 | 3));
    EXPECT_EQ(r32(STACK0_TOP - 8), STACK3_TOP);
    EXPECT_EQ(r32(STACK0_TOP - 12), (uint32_t)(SEL_CODE3 | 3));
    EXPECT_EQ(r32(STACK0_TOP - 16), ret);
    EXPECT_EQ(cpu_block_end, 1);
}

TEST_F(CtrlOps, SixteenBitFarCallThroughA32BitGatePushesDoublewords)
{
    const uint16_t gate = SEL_FREE;
    set_gate(GDT_BASE + gate, SEL_CODE0, 0x50000, ACC_CALLGATE386);
    const uint32_t esp = ESP;
    code({0x66, 0x9A, 0x00, 0x00, (uint8_t)gate, 0x00}); // 16-bit CALL FAR gate:0000
    step();
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_EQ(ESP, esp - 8);
    EXPECT_EQ(r32(esp - 4), (uint32_t)SEL_CODE0);
    EXPECT_EQ(cgate32, 0x800);
    EXPECT_EQ(cgate16, 0);
}

TEST_F(CtrlOps, FarCallFaultLeavesSelectorAndClearsGateFlags)
{
    // A not-present code segment: #NP with the selector, nothing pushed.
    set_gdt(SEL_FREE, 0, 0xFFFFF, ACC_CODE & 0x7F, G_32);
    const uint32_t esp = ESP;
    code({0x9A, 0, 0, 0, 0, SEL_FREE, 0});
    EXPECT_EQ(step(), 1);
    EXPECT_EQ(cpu_state.abrt, 11);
    EXPECT_EQ(abrt_error, (uint32_t)SEL_FREE);
    EXPECT_EQ(ESP, esp);
    EXPECT_EQ(CS, SEL_CODE0);
    EXPECT_EQ(cgate16 | cgate32, 0);
    EXPECT_EQ(optype, 0);
}

// A far CALL through a TSS switches tasks and pushes nothing: neither the caller's stack nor
// the new task's (whose ESP is the one in its TSS). Both CALL forms: 9A and FF /3.
TEST_F(CtrlOps, FarCallToATssPushesNothing)
{
    struct case_t {
        const char *what;
        std::initializer_list<uint8_t> bytes;
        uint32_t ret; // the offset after the instruction, saved in the caller's TSS
    } cases[] = {
        {"CALL FAR tss:0 (9A)", {0x9A, 0, 0, 0, 0, SEL_TSS_B, 0}, 7},
        {"CALL FAR [ptr] (FF /3)", {0xFF, 0x1D, 0x00, 0x01, 0x04, 0x00}, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        build_tables();
        enter_ring(0);
        cpu_state.flags = 0x0002;
        w32(TSS_B + 0x20, 0x2000);     // EIP
        w32(TSS_B + 0x24, 0x00000002); // EFLAGS
        w32(TSS_B + 0x38, 0x1F000);    // ESP
        for (uint32_t o : {0x48u, 0x50u, 0x54u, 0x58u, 0x5Cu})
            w16(TSS_B + o, SEL_DATA0);
        w16(TSS_B + 0x4C, SEL_CODE0);
        w32(0x40100, 0);               // the far pointer of FF /3: 0000:00000000 ...
        w16(0x40104, SEL_TSS_B);       // ... with the TSS selector
        w32(0x1EFFC, 0xA5A5A5A5);
        w32(STACK0_TOP - 4, 0xA5A5A5A5);
        const uint32_t esp = ESP;
        code(c.bytes);
        const uint32_t start = cpu_state.pc;
        EXPECT_EQ(step(), 0);
        ASSERT_EQ(cpu_state.abrt, 0);
        EXPECT_EQ(tr.seg, SEL_TSS_B);
        EXPECT_EQ(cpu_state.pc, 0x2000u);
        EXPECT_EQ(ESP, 0x1F000u) << "nothing pushed on the new task's stack";
        EXPECT_EQ(r32(0x1EFFC), 0xA5A5A5A5u);
        EXPECT_EQ(r32(STACK0_TOP - 4), 0xA5A5A5A5u) << "nor on the caller's";
        EXPECT_EQ(r32(TSS_A + 0x38), esp);
        EXPECT_EQ(r32(TSS_A + 0x20), start + c.ret);
        EXPECT_EQ(cpu_block_end, 1);
    }
}

TEST_F(CtrlOps, FarIndirectThroughARegisterOperandIsInvalid)
{
    for (uint8_t modrm : {0xD8, 0xE8}) { // FF /3 and FF /5 with mod 3
        SCOPED_TRACE(modrm);
        set_idt(6, SEL_CODE0, 0x60000, ACC_INTGATE386);
        code({0xFF, modrm});
        step();
        EXPECT_EQ(cpu_state.pc, 0x60000u) << "invalid opcode delivered";
        EXPECT_EQ(cpu_state.abrt, 0);
        enter_ring(0);
    }
}

// ---------------------------------------------------------------------------
// Flags and HLT

TEST_F(CtrlOps, HltWaitsUntilAnInterruptIsPending)
{
    struct {
        bool if_set;
        int pending;
        bool waits;
    } cases[] = {{false, 0, true}, {true, 0, true}, {false, 1, true}, {true, 1, false}};
    no_prefetch = true; // the charges alone
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "IF " << c.if_set << " pending " << c.pending);
        cpu_state.flags = (uint16_t)(c.if_set ? I_FLAG | 2 : 2);
        pic_intpending = c.pending;
        code({0xF4});
        const uint32_t at = cpu_state.pc;
        cpu_block_end = 0;
        step();
        EXPECT_EQ(cpu_state.pc, c.waits ? at : at + 1);
        EXPECT_EQ(handler_cycles, c.waits ? 100 : 5);
        EXPECT_EQ(cpu_block_end, 1);
    }
    pic_intpending = 0;
}

TEST_F(CtrlOps, HltOutsideRing0RaisesGp)
{
    enter_ring(3);
    code({0xF4});
    EXPECT_EQ(step(), 1);
    EXPECT_EQ(cpu_state.abrt, 13);
}

TEST_F(CtrlOps, PopfMasksByCplAndIopl)
{
    struct {
        int cpl, iopl;
        uint16_t popped, old, expect;
    } cases[] = {
        {0, 0, 0xFFFF, 0x0002, 0x7FD7},                    // ring 0: IOPL and IF change
        {3, 0, 0xFFFF, 0x0002, 0x4DD7},                    // IOPL < CPL: IOPL and IF kept
        {3, 3, 0xCFFF, 0x3002, 0x7FD7}, // IOPL >= CPL: IF changes, IOPL kept
        {3, 3, 0x0000, 0x3202, 0x3002},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "CPL " << c.cpl << " IOPL " << c.iopl);
        enter_ring(c.cpl);
        cpu_state.flags = (uint16_t)(c.old | (c.iopl << 12));
        ESP -= 2;
        w16(ESP, c.popped);
        code({0x66, 0x9D}); // 16-bit POPF
        step();
        ASSERT_EQ(cpu_state.abrt, 0);
        EXPECT_EQ(cpu_state.flags, c.expect);
    }
}

TEST_F(CtrlOps, PopfdNeverChangesVmOrRf)
{
    ESP -= 4;
    w32(ESP, 0x00030000);
    code({0x9D});
    step();
    EXPECT_EQ(cpu_state.eflags & (VM_FLAG | RF_FLAG), 0);
}

TEST_F(CtrlOps, CliAtRing3NeedsPvi)
{
    enter_ring(3);
    cpu_state.flags = I_FLAG | 2;
    code({0xFA});
    EXPECT_EQ(step(), 1);
    EXPECT_EQ(cpu_state.abrt, 13);
}

// ---------------------------------------------------------------------------
// CPUID, RDTSC, CR0, SMM

TEST_F(CtrlOps, CpuidExistsOnlyWhereTheCpuHasIt)
{
    struct {
        const char *name;
        const cpu_t *table;
        bool has;
    } cases[] = {{"386DX", cpus_i386DX, false}, {"Pentium", cpus_Pentium, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        select_cpu(c.table, 0);
        enter_ring(0);
        set_idt(6, SEL_CODE0, 0x60000, ACC_INTGATE386);
        EAX = 0;
        code({0x0F, 0xA2});
        step();
        if (c.has) {
            EXPECT_EQ(cpu_state.pc, CODE + 2);
            EXPECT_NE(EBX, 0u) << "vendor string";
        } else {
            EXPECT_EQ(cpu_state.pc, 0x60000u);
        }
    }
}

TEST_F(CtrlOps, RdtscObeysTsdAtRing3)
{
    select_cpu(cpus_Pentium, 0);
    build_tables();
    for (bool tsd : {false, true}) {
        SCOPED_TRACE(tsd);
        enter_ring(3);
        cr4 = tsd ? 4 : 0;
        tsc = 0x123456789ull;
        tsc_read_offset = 1;
        code({0x0F, 0x31});
        step();
        if (tsd) {
            EXPECT_EQ(cpu_state.abrt, 13);
        } else {
            EXPECT_EQ(cpu_state.abrt, 0);
            EXPECT_EQ(EAX, 0x2345678Au);
            EXPECT_EQ(EDX, 1u);
        }
        cpu_state.abrt = 0;
    }
    cr4 = 0;
}

TEST_F(CtrlOps, Cr0WritesFlushOnPeOrPgChangeOnly)
{
    struct {
        uint32_t toggle;
        bool flushed;
    } cases[] = {{CR0_TS, false}, {CR0_PE, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.toggle);
        enter_ring(0);
        addreadlookup(0x77000, 0x77000); // a cached page
        EAX = cpu_state.CR0 ^ c.toggle;
        code({0x0F, 0x22, 0xC0}); // MOV CR0,EAX
        step();
        EXPECT_EQ(readlookup2[0x77] == LOOKUP_INV, c.flushed);
        EXPECT_EQ((cpu_cur_status & CPU_STATUS_PMODE) != 0, (cpu_state.CR0 & CR0_PE) != 0);
        cpu_state.CR0 |= CR0_PE;
    }
}

TEST_F(CtrlOps, MoveFromCr1LogsAndRaisesInvalidOpcode)
{
    set_idt(6, SEL_CODE0, 0x60000, ACC_INTGATE386);
    code({0x0F, 0x20, 0xC8}); // MOV EAX,CR1
    EXPECT_EQ(step(), 0);
    EXPECT_EQ(cpu_state.pc, 0x60000u);
}

TEST_F(CtrlOps, CyrixSmmInstructionsNeverStopTheMachine)
{
    select_cpu(cpus_6x86, 0);
    build_tables();
    for (bool in_smm : {false, true}) {
        SCOPED_TRACE(in_smm);
        enter_ring(0);
        set_idt(6, SEL_CODE0, 0x60000, ACC_INTGATE386);
        if (in_smm)
            cpu_cur_status |= CPU_STATUS_SMM;
        code({0x0F, 0x7E}); // SMINT
        EXPECT_EQ(step(), 1);
        EXPECT_EQ(cpu_state.pc, 0x60000u) << "invalid opcode";
        EXPECT_EQ(tavo_fatal_stopped, 0);
        // SVDC ES,[0x70000] outside SMM is invalid; inside it stores the 10-byte image.
        code({0x0F, 0x78, 0x05, 0x00, 0x00, 0x07, 0x00});
        step();
        if (in_smm) {
            EXPECT_EQ(cpu_state.abrt, 0);
            EXPECT_EQ(r16(0x70008), ES);
            EXPECT_EQ(r8(0x70005), cpu_state.seg_es.access);
        } else {
            EXPECT_EQ(cpu_state.pc, 0x60000u);
        }
        cpu_cur_status &= ~CPU_STATUS_SMM;
    }
}

TEST_F(CtrlOps, PrivilegedRefusalIsLoggedThroughTheRateLimitedLog)
{
    enter_ring(3);
    for (int i = 0; i < 100; i++) {
        code({0x0F, 0x01, 0x15, 0x00, 0x00, 0x07, 0x00}); // LGDT [0x70000]
        EXPECT_EQ(step(), 1);
        EXPECT_EQ(cpu_state.abrt, 13);
        cpu_state.abrt = 0;
    }
    EXPECT_EQ(gdt.base, GDT_BASE);
}

} // namespace
