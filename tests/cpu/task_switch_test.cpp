// Hardware task switches: 386 and 286 TSS formats, busy bits, back links and NT, V86
// tasks, TSS limits, the new task's LDT, task gates and faults after the switch.
#include "cpu/pmode_fixture.h"

#include "cpu/x86_fault.h"

#include <string>

using namespace pmode_test;

namespace {

// Guest address of the 286-format TSS image. The tests that use it describe it with a descriptor
// at SEL_FREE whose limit is 2Bh, the last byte of the 44-byte 286 TSS.
constexpr uint32_t TSS_286 = 0x13800;

// Each test starts in task A, whose TSS is current in TR, with a complete image of task B waiting
// in memory. The two tasks hold different register patterns, A000000xh for A and B000000xh for B,
// so a register or a saved slot shows which task its value came from.
class TaskSwitch : public PModeTest {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because task B's image and the register values of the
        // running task are laid over what it leaves.
        PModeTest::SetUp();
        fill_b();
    }
    // Writes only guest memory and the general registers and flags; the descriptors come from
    // build_tables. It leaves the back link at offset 0 alone, so a test can check that word for
    // what the switch itself wrote.
    void fill_b()
    {
        // Task B: 32-bit ring 0 code at 2000h with its own registers.
        w32(TSS_B + 0x1C, 0);          // CR3
        w32(TSS_B + 0x20, 0x2000);     // EIP
        w32(TSS_B + 0x24, 0x00000202); // EFLAGS
        // Slots run in register encoding order from EAX at 28h, so EBX (3) lands at 34h. ESP (4)
        // lands at 38h and is replaced just below with a usable stack, which is why the loop comes
        // first.
        for (int i = 0; i < 8; i++)
            w32(TSS_B + 0x28 + 4 * i, 0xB0000000u + i);
        w32(TSS_B + 0x38, 0x1F000); // ESP
        w16(TSS_B + 0x48, SEL_DATA0);
        w16(TSS_B + 0x4C, SEL_CODE0);
        w16(TSS_B + 0x50, SEL_DATA0);
        w16(TSS_B + 0x54, SEL_DATA0);
        w16(TSS_B + 0x58, SEL_DATA0);
        w16(TSS_B + 0x5C, SEL_DATA0);
        w16(TSS_B + 0x60, SEL_LDT);
        // These belong to the outgoing task and should turn up in its TSS after a switch. The
        // pattern is no valid stack pointer, so ESP is set again after the loop.
        for (int i = 0; i < 8; i++)
            cpu_state.regs[i].l = 0xA0000000u + i;
        ESP = STACK0_TOP;
        cpu_state.flags = 0x0002;
    }
    // 77h is the return offset, and so the EIP expected at TSS_A + 20h after the switch. optype is
    // 2 only around the call, so that a later JMP in the same test does not run with it.
    void call_task(uint16_t sel)
    {
        optype = 2;
        loadcscall(sel, 0x77, true);
        optype = 0;
    }
    // With NT set, this returns through the back link in the current TSS instead of popping a
    // frame from the stack.
    void iret()
    {
        optype = 3;
        pmodeiret(1);
        optype = 0;
    }
};

TEST_F(TaskSwitch, CallAndIretThroughTheBackLink)
{
    // A CALL nests: the new task gets NT and a back link to A, and both descriptors stay busy
    // (type bit 2 set) so that neither can be entered again.
    call_task(SEL_TSS_B);
    ASSERT_EQ(cpu_state.abrt, 0);
    // The new task runs, nested.
    EXPECT_EQ(tr.seg, SEL_TSS_B);
    EXPECT_EQ(cpu_state.pc, 0x2000u);
    EXPECT_EQ(EAX, 0xB0000000u);
    EXPECT_EQ(ESP, 0x1F000u);
    EXPECT_TRUE(cpu_state.flags & NT_FLAG);
    EXPECT_TRUE(cpu_state.CR0 & CR0_TS);
    EXPECT_EQ(r16(TSS_B), SEL_TSS_A);
    EXPECT_EQ(gdt_access(SEL_TSS_B), ACC_TSS386 | 2);
    EXPECT_EQ(gdt_access(SEL_TSS_A), ACC_TSS386 | 2) << "caller stays busy";
    // The caller was saved at its resume point.
    EXPECT_EQ(r32(TSS_A + 0x20), 0x77u);
    EXPECT_EQ(r32(TSS_A + 0x28), 0xA0000000u);
    EXPECT_EQ(r32(TSS_A + 0x38), STACK0_TOP);
    EXPECT_EQ(r16(TSS_A + 0x4C), SEL_CODE0);

    // Changes B's state before it leaves, so the checks on its TSS below can tell a fresh save
    // (2010h, 12345678h) from the image fill_b wrote (2000h, B0000000h).
    EAX = 0x12345678;
    cpu_state.pc = 0x2010;
    iret();
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_EQ(tr.seg, SEL_TSS_A);
    EXPECT_EQ(cpu_state.pc, 0x77u);
    EXPECT_EQ(EAX, 0xA0000000u);
    EXPECT_FALSE(cpu_state.flags & NT_FLAG);
    EXPECT_EQ(gdt_access(SEL_TSS_B), ACC_TSS386) << "returning task no longer busy";
    EXPECT_EQ(gdt_access(SEL_TSS_A), ACC_TSS386 | 2);
    EXPECT_EQ(r32(TSS_B + 0x20), 0x2010u);
    EXPECT_EQ(r32(TSS_B + 0x28), 0x12345678u);
    EXPECT_FALSE(r32(TSS_B + 0x24) & NT_FLAG) << "NT saved cleared";
}

TEST_F(TaskSwitch, JmpReleasesTheOldTask)
{
    // A marker in the back link slot: a switch that wrote the link would replace its low word with
    // SEL_TSS_A.
    w32(TSS_B, 0xDEAD);
    loadcsjmp(SEL_TSS_B, 0x88);
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_EQ(tr.seg, SEL_TSS_B);
    EXPECT_EQ(gdt_access(SEL_TSS_A), ACC_TSS386);
    EXPECT_EQ(gdt_access(SEL_TSS_B), ACC_TSS386 | 2);
    EXPECT_FALSE(cpu_state.flags & NT_FLAG);
    EXPECT_EQ(r32(TSS_B), 0xDEADu) << "no back link for a JMP";
    EXPECT_EQ(r32(TSS_A + 0x20), 0x88u);
}

// Far JMP and CALL to task gates and TSS descriptors: the privilege, type and presence
// checks, in the order the processor makes them. A task gate lives at SEL_FREE, a TSS
// descriptor at SEL_FREE + 8.
struct far_task_case_t {
    const char *name;
    int cpl;
    uint8_t gate;     // access byte of the task gate at SEL_FREE (0: none)
    uint16_t gate_to; // the gate's TSS selector
    uint8_t tss;      // access byte of the descriptor at SEL_FREE + 8 (0: none)
    uint16_t sel;     // the JMP/CALL selector
    int vector;       // 0: the switch to task B happens
    // Compared with abrt_error only when vector is not 0. It is a selector with the RPL bits
    // cleared but the TI bit kept, as in SEL_TSS_B | 4.
    uint32_t error;
};

// A second descriptor for task B: run_case gives it the base TSS_B, so a row can vary the access
// byte while the image behind it stays the same.
constexpr uint16_t SEL_TSS_X = SEL_FREE + 8;

// A gate or a directly named TSS needs a DPL no lower than both CPL and RPL: DPL 0 with RPL 3
// gives 13 even at CPL 0. Behind a gate the TSS's own DPL is not tested, so the CPL 3 row reaches
// a DPL 0 TSS. Privilege is tested before presence: the absent gate gives 13 at CPL 3 but 11 at
// CPL 0.
const far_task_case_t far_task_cases[] = {
    {"task gate DPL0 at CPL0", 0, ACC_TASKGATE, SEL_TSS_B, 0, SEL_FREE, 0, 0},
    {"task gate DPL3 at CPL3 to a DPL0 TSS", 3, ACC_TASKGATE | dpl(3), SEL_TSS_B, 0, SEL_FREE | 3, 0, 0},
    {"task gate DPL0 at CPL3", 3, ACC_TASKGATE, SEL_TSS_B, 0, SEL_FREE | 3, 13, SEL_FREE},
    {"task gate DPL0 with RPL3", 0, ACC_TASKGATE, SEL_TSS_B, 0, SEL_FREE | 3, 13, SEL_FREE},
    {"task gate not present", 0, ACC_TASKGATE & 0x7F, SEL_TSS_B, 0, SEL_FREE, 11, SEL_FREE},
    {"task gate DPL0 at CPL3, not present", 3, ACC_TASKGATE & 0x7F, SEL_TSS_B, 0, SEL_FREE | 3, 13, SEL_FREE},
    {"task gate to the busy running task", 0, ACC_TASKGATE, SEL_TSS_A, 0, SEL_FREE, 13, SEL_TSS_A},
    {"task gate to a code segment", 0, ACC_TASKGATE, SEL_CODE0, 0, SEL_FREE, 13, SEL_CODE0},
    {"task gate to an LDT selector", 0, ACC_TASKGATE, SEL_TSS_B | 4, 0, SEL_FREE, 13, SEL_TSS_B | 4},
    {"task gate beyond the GDT", 0, ACC_TASKGATE, 0x800, 0, SEL_FREE, 13, 0x800},
    {"task gate to a null selector", 0, ACC_TASKGATE, 0, 0, SEL_FREE, 13, 0},
    {"task gate to a TSS not present", 0, ACC_TASKGATE, SEL_TSS_X, ACC_TSS386 & 0x7F, SEL_FREE, 11, SEL_TSS_X},
    {"task gate RPL of the TSS selector ignored", 0, ACC_TASKGATE, SEL_TSS_B | 3, 0, SEL_FREE, 0, 0},
    {"TSS DPL0 at CPL0", 0, 0, 0, ACC_TSS386, SEL_TSS_X, 0, 0},
    {"TSS DPL0 at CPL3", 3, 0, 0, ACC_TSS386, SEL_TSS_X | 3, 13, SEL_TSS_X},
    {"TSS DPL3 at CPL3", 3, 0, 0, ACC_TSS386 | dpl(3), SEL_TSS_X | 3, 0, 0},
    {"TSS DPL0 with RPL3", 0, 0, 0, ACC_TSS386, SEL_TSS_X | 3, 13, SEL_TSS_X},
    {"TSS not present", 0, 0, 0, ACC_TSS386 & 0x7F, SEL_TSS_X, 11, SEL_TSS_X},
    {"busy TSS", 0, 0, 0, ACC_TSS386 | 2, SEL_TSS_X, 13, SEL_TSS_X},
};

TEST_F(TaskSwitch, JmpAndCallToTaskGatesAndTssDescriptors)
{
    // Tables and images are rebuilt for each row, since a switch changes busy bits, back links and
    // the saved state of task A. Without that, the 77h saved by one row would break the "not
    // saved" check of a later one.
    auto run_case = [&](const far_task_case_t &c, bool is_call) {
        build_tables();
        fill_b();
        enter_ring(c.cpl);
        if (c.gate)
            set_gate(GDT_BASE + SEL_FREE, c.gate_to, 0, c.gate);
        if (c.tss)
            set_gdt(SEL_TSS_X, TSS_B, 0x67, c.tss, 0);
        cpu_state.abrt = 0;
        // A marker that is neither the resume offset 77h nor task B's entry 2000h: a refused
        // transfer must leave it in place.
        cpu_state.pc = 0x1234;
        if (is_call)
            call_task(c.sel);
        else
            loadcsjmp(c.sel, 0x77);
        EXPECT_EQ(cpu_state.abrt, c.vector);
        if (c.vector) {
            EXPECT_EQ(abrt_error, c.error);
            EXPECT_EQ(tr.seg, SEL_TSS_A);
            EXPECT_EQ(cpu_state.pc, 0x1234u);
            EXPECT_EQ(r32(TSS_A + 0x20), 0u) << "outgoing task not saved";
            return;
        }
        // The RPL is masked off because some rows name the TSS with RPL 3, in the gate or in the
        // instruction. The base check that follows holds for both routes, as SEL_TSS_B and
        // SEL_TSS_X describe the same image.
        EXPECT_EQ(tr.seg & 0xFFFC, c.gate ? c.gate_to & 0xFFFC : c.sel & 0xFFFC);
        EXPECT_EQ(tr.base, TSS_B);
        EXPECT_EQ(cpu_state.pc, 0x2000u);
        EXPECT_EQ(EAX, 0xB0000000u);
        EXPECT_EQ(r32(TSS_A + 0x20), 0x77u);
        EXPECT_EQ(r32(TSS_A + 0x28), 0xA0000000u);
        // The two transfers differ in three ways: a JMP frees task A, writes no back link and
        // leaves NT clear, while a CALL keeps A busy, links to it and sets NT.
        EXPECT_EQ(gdt_access(SEL_TSS_A), is_call ? ACC_TSS386 | 2 : ACC_TSS386);
        EXPECT_EQ(r16(TSS_B), is_call ? SEL_TSS_A : 0) << "back link";
        EXPECT_EQ((cpu_state.flags & NT_FLAG) != 0, is_call);
    };
    const std::pair<const cpu_t *, int> cpu_rows[] = {{cpus_i386DX, 0}, {cpus_i486, 7}, {cpus_Pentium, 0}};
    for (const auto &[table, row] : cpu_rows) {
        select_cpu(table, row);
        resetx86();
        cpu_state.flags_op = FLAGS_STORED;
        for (const bool is_call : {false, true}) {
            for (const auto &c : far_task_cases) {
                SCOPED_TRACE(std::string(table[row].name) + (is_call ? " CALL " : " JMP ") + c.name);
                run_case(c, is_call);
            }
        }
    }
}

TEST_F(TaskSwitch, JmpTakesNtFromTheNewTask)
{
    set_gate(GDT_BASE + SEL_FREE, SEL_TSS_B, 0, ACC_TASKGATE);
    // 4202h has bit 14, NT. A JMP neither sets nor clears the flag, so the incoming image alone
    // decides it.
    w32(TSS_B + 0x24, 0x00004202); // NT set in the image
    loadcsjmp(SEL_FREE, 0x77);
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_TRUE(cpu_state.flags & NT_FLAG);
    EXPECT_EQ(gdt_access(SEL_TSS_B), ACC_TSS386 | 2);
    EXPECT_EQ(gdt_access(SEL_TSS_A), ACC_TSS386);
}

TEST_F(TaskSwitch, CallThroughATaskGateAndIretBack)
{
    set_gate(GDT_BASE + SEL_FREE, SEL_TSS_B, 0, ACC_TASKGATE);
    // The back link must name task A, not the gate, and TR must hold the TSS selector rather than
    // SEL_FREE; the IRET then finds its way back without the gate.
    call_task(SEL_FREE);
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_EQ(tr.seg, SEL_TSS_B);
    EXPECT_EQ(r16(TSS_B), SEL_TSS_A);
    EXPECT_TRUE(cpu_state.flags & NT_FLAG);
    EXPECT_EQ(gdt_access(SEL_TSS_B), ACC_TSS386 | 2);
    EXPECT_EQ(gdt_access(SEL_TSS_A), ACC_TSS386 | 2);
    cpu_state.pc = 0x2010;
    iret();
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_EQ(tr.seg, SEL_TSS_A);
    EXPECT_EQ(cpu_state.pc, 0x77u);
    EXPECT_FALSE(cpu_state.flags & NT_FLAG);
    EXPECT_EQ(gdt_access(SEL_TSS_B), ACC_TSS386);
}

TEST_F(TaskSwitch, To286TssCodeSizeComesFromTheCsDescriptor)
{
    set_gdt(SEL_FREE, TSS_286, 0x2B, ACC_TSS286, 0);
    w16(TSS_286 + 0x0E, 0x0300);
    w16(TSS_286 + 0x10, 0x0002);
    // The TSS format does not fix the operand size: this 286 image names a 32-bit code segment, so
    // use32 must become 300h although IP and the registers were loaded as words.
    w16(TSS_286 + 0x24, SEL_CODE0); // 32-bit code
    w16(TSS_286 + 0x22, SEL_DATA0);
    w16(TSS_286 + 0x26, SEL_DATA0);
    w16(TSS_286 + 0x28, SEL_DATA0);
    w16(TSS_286 + 0x2A, 0);
    loadcsjmp(SEL_FREE, 0);
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_EQ(use32, 0x300);
    EXPECT_TRUE(cpu_cur_status & CPU_STATUS_USE32);
    EXPECT_EQ(stack32, 1);
    EXPECT_EQ(cpu_state.pc, 0x300u);
}

TEST_F(TaskSwitch, To286Tss)
{
    set_gdt(SEL_FREE, TSS_286, 0x2B, ACC_TSS286, 0);
    w16(TSS_286 + 0x0E, 0x0300); // IP
    w16(TSS_286 + 0x10, 0x0002); // FLAGS
    // The word registers start at 12h in encoding order, so BX gets 1113h. SP, at 1Ah, first gets
    // 1114h and is then replaced by 8000h.
    for (int i = 0; i < 8; i++)
        w16(TSS_286 + 0x12 + 2 * i, (uint16_t)(0x1110 + i));
    w16(TSS_286 + 0x1A, 0x8000); // SP
    w16(TSS_286 + 0x22, SEL_DATA0);
    w16(TSS_286 + 0x24, SEL_CODE16);
    w16(TSS_286 + 0x26, SEL_DATA0);
    w16(TSS_286 + 0x28, SEL_DATA0);
    w16(TSS_286 + 0x2A, 0);
    loadcsjmp(SEL_FREE, 0);
    ASSERT_EQ(cpu_state.abrt, 0);
    // A 286 TSS holds only the low halves; the switch fills the upper halves with ones, so AX =
    // 1110h becomes EAX = FFFF1110h.
    EXPECT_EQ(EAX, 0xFFFF1110u);
    EXPECT_EQ(EBX, 0xFFFF1113u);
    EXPECT_EQ(cpu_state.pc, 0x300u);
    EXPECT_EQ(use32, 0);
    // The 286 format has no slots for FS and GS, so they must come out null rather than keep the
    // outgoing task's selectors.
    EXPECT_EQ(FS, 0);
    EXPECT_EQ(GS, 0);
    EXPECT_EQ(cpu_state.seg_fs.base, 0xFFFFFFFFu);
    EXPECT_EQ(tr.limit, 0x2Bu);
    // The outgoing 386 task was saved in its own format.
    EXPECT_EQ(r32(TSS_A + 0x28), 0xA0000000u);
}

TEST_F(TaskSwitch, V86Task)
{
    // Bit 17 is VM, so the selectors below are taken as real-mode segments, not looked up in the
    // GDT: CS 1000h gives base 10000h. The task runs at CPL 3 with 16-bit code and stack.
    w32(TSS_B + 0x24, 0x00020202);
    w16(TSS_B + 0x4C, 0x1000);
    w16(TSS_B + 0x50, 0x2000);
    w16(TSS_B + 0x48, 0x3000);
    w16(TSS_B + 0x54, 0x4000);
    w16(TSS_B + 0x58, 0x5000);
    w16(TSS_B + 0x5C, 0x6000);
    loadcsjmp(SEL_TSS_B, 0);
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_TRUE(cpu_state.eflags & VM_FLAG);
    EXPECT_TRUE(cpu_cur_status & CPU_STATUS_V86);
    EXPECT_EQ(cpu_state.seg_cs.base, 0x10000u);
    EXPECT_EQ(cpl(), 3);
    EXPECT_EQ(use32, 0);
    EXPECT_EQ(cpu_state.seg_ss.base, 0x20000u);
    EXPECT_EQ(cpu_state.seg_gs.base, 0x60000u);
    EXPECT_EQ(stack32, 0);
}

TEST_F(TaskSwitch, TssLimits)
{
    // The smallest valid limit is 67h for a 386 TSS and 2Bh for a 286 one; the failing rows are
    // one byte short. The test is made before the switch commits, so TR still names task A after
    // the fault.
    struct {
        uint32_t limit;
        uint8_t access;
        int vector;
    } cases[] = {
        {0x66, ACC_TSS386, 10},
        {0x67, ACC_TSS386, 0},
        {0x2A, ACC_TSS286, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.limit);
        build_tables();
        fill_b();
        enter_ring(0);
        set_gdt(SEL_FREE, TSS_B, c.limit, c.access, 0);
        cpu_state.abrt = 0;
        loadcsjmp(SEL_FREE, 0);
        EXPECT_EQ(cpu_state.abrt, c.vector);
        if (c.vector) {
            EXPECT_EQ(abrt_error, (uint32_t)SEL_FREE);
            EXPECT_EQ(tr.seg, SEL_TSS_A);
        }
    }
}

TEST_F(TaskSwitch, LdtComesFromTheGdtWhateverTi)
{
    set_gdt(SEL_FREE, 0x15000, 0x1F, ACC_LDT, 0);
    // Sets the TI bit in the LDT selector. The lookup must ignore it and use the GDT, while
    // ldt.seg keeps the selector as written.
    w16(TSS_B + 0x60, SEL_FREE | 4);
    loadcsjmp(SEL_TSS_B, 0);
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_EQ(ldt.base, 0x15000u);
    EXPECT_EQ(ldt.limit, 0x1Fu);
    EXPECT_EQ(ldt.seg, SEL_FREE | 4);
}

TEST_F(TaskSwitch, LdtBeyondTheGdtFaultsInTheNewTask)
{
    w16(TSS_B + 0x60, 0x800);
    loadcsjmp(SEL_TSS_B, 0);
    // The switch has already committed when the LDT is loaded, so the fault belongs to task B: TR
    // names it, and the LDT is left with limit 0.
    EXPECT_EQ(cpu_state.abrt, 10);
    EXPECT_EQ(abrt_error, 0x800u);
    EXPECT_EQ(tr.seg, SEL_TSS_B);
    EXPECT_EQ(ldt.limit, 0u);
    EXPECT_EQ(CS, SEL_CODE0) << "the rest of the task still loads";
}

TEST_F(TaskSwitch, BadCodeSegmentFaultsInTheNewTask)
{
    // A null CS gives vector 10 with error code 0. EAX already holds task B's value, as the
    // general registers are loaded before the fault is raised.
    w16(TSS_B + 0x4C, 0);
    loadcsjmp(SEL_TSS_B, 0);
    EXPECT_EQ(cpu_state.abrt, 10);
    EXPECT_EQ(abrt_error, 0u);
    EXPECT_EQ(tr.seg, SEL_TSS_B);
    EXPECT_EQ(EAX, 0xB0000000u);
}

TEST_F(TaskSwitch, FaultThroughATaskGatePushesItsErrorCode)
{
    set_idt(13, SEL_TSS_B, 0, ACC_TASKGATE);
    intgatesize = 32;
    // oldpc is the start of the faulting instruction, and the switch must save it as task A's EIP
    // so that a return retries the instruction.
    cpu_state.oldpc = 0x40;
    // Raising the fault only leaves it pending; x86_deliver_abrt then takes it through the IDT.
    // The error code goes on the new task's stack as a dword, so ESP ends at 1EFFCh.
    x86gpf(nullptr, 0x1234);
    x86_deliver_abrt();
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_EQ(tr.seg, SEL_TSS_B);
    EXPECT_EQ(ESP, 0x1F000u - 4);
    EXPECT_EQ(r32(ESP), 0x1234u);
    EXPECT_TRUE(cpu_state.flags & NT_FLAG);
    EXPECT_EQ(r16(TSS_B), SEL_TSS_A);
    EXPECT_EQ(r32(TSS_A + 0x20), 0x40u) << "the faulting instruction is the resume point";
}

TEST_F(TaskSwitch, TaskGateToABusyTaskFaults)
{
    // Task A is the running task and therefore busy, so its gate must be refused with A's own
    // selector as the error code.
    set_idt(0x60, SEL_TSS_A, 0, ACC_TASKGATE);
    pmodeint(0x60, 0);
    EXPECT_EQ(cpu_state.abrt, 13);
    EXPECT_EQ(abrt_error, (uint32_t)SEL_TSS_A);
    EXPECT_EQ(tr.seg, SEL_TSS_A);
}

TEST_F(TaskSwitch, IretBackLinkMustBeABusyTss)
{
    // NT makes IRET read the back link from the current TSS, here TSS_A. A task being returned to
    // must still be busy, the reverse of JMP and CALL, which need an available TSS.
    cpu_state.flags |= NT_FLAG;
    w16(TSS_A, SEL_TSS_B); // available, not busy
    iret();
    EXPECT_EQ(cpu_state.abrt, 10);
    EXPECT_EQ(abrt_error, (uint32_t)SEL_TSS_B);
    EXPECT_EQ(tr.seg, SEL_TSS_A);
}

TEST_F(TaskSwitch, BadSegmentRegistersFaultInTheNewTask)
{
    // The descriptor at SEL_FREE, named by one segment register slot of task B.
    struct {
        const char *name;
        uint32_t slot; // TSS offset of the selector
        uint16_t sel;
        uint8_t access; // 0: none written
        int vector;
        uint32_t error;
    } cases[] = {
        {"null SS", 0x50, 0, 0, 10, 0},
        {"SS beyond the GDT", 0x50, 0x800, 0, 10, 0x800},
        {"SS with RPL 3", 0x50, SEL_FREE | 3, ACC_DATA, 10, SEL_FREE},
        {"SS with DPL 3", 0x50, SEL_FREE, ACC_DATA | dpl(3), 10, SEL_FREE},
        {"read-only SS", 0x50, SEL_FREE, 0x90, 10, SEL_FREE},
        {"SS not present", 0x50, SEL_FREE, ACC_DATA & 0x7F, 12, SEL_FREE},
        {"DS beyond the GDT", 0x54, 0x800, 0, 10, 0x800},
        {"DS is execute-only code", 0x54, SEL_FREE, 0x98, 10, SEL_FREE},
        {"ES is a TSS", 0x48, SEL_TSS_B, 0, 10, SEL_TSS_B},
        {"FS with RPL 3 above its DPL", 0x58, SEL_FREE | 3, ACC_DATA, 10, SEL_FREE},
        {"GS not present", 0x5C, SEL_FREE, ACC_DATA & 0x7F, 11, SEL_FREE},
        {"null GS loads", 0x5C, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        build_tables();
        enter_ring(0);
        // Restores the selector slot that the previous row changed, so it must come before this
        // row's selector is written.
        fill_b();
        if (c.access)
            set_gdt(SEL_FREE, 0, 0xFFFFF, c.access, G_32);
        w16(TSS_B + c.slot, c.sel);
        cpu_state.abrt = 0;
        // The last row expects no fault and error 0, so the code left by the row before it must be
        // cleared.
        abrt_error = 0;
        loadcsjmp(SEL_TSS_B, 0);
        EXPECT_EQ(cpu_state.abrt, c.vector);
        EXPECT_EQ(abrt_error, c.error);
        EXPECT_EQ(tr.seg, SEL_TSS_B) << "the fault is taken in the new task";
        EXPECT_EQ(CS, SEL_CODE0);
        EXPECT_EQ(cpu_state.pc, 0x2000u);
    }
}

} // namespace
