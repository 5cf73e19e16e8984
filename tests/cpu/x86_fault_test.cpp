// Fault recording and delivery: restart point, error-code width, double and triple
// faults, real-mode delivery, immediate interrupts and the I/O permission bitmap.
#include "cpu/pmode_fixture.h"

#include "cpu/x86_fault.h"

using namespace pmode_test;
using testing::HasSubstr;

namespace {

// Records CPU faults in the global cpu_state and follows their delivery to the handler, checking
// the new CS:EIP, the stack frame and the reset state. The helper gp() joins the two halves:
// x86gpf notes the vector and error code, then x86_deliver_abrt takes the fault through the IDT. A
// test therefore sets its gates, stack and oldpc before it calls gp(), and an abrt of 0 afterwards
// means the fault was consumed. Later tests skip the recording step and call x86_int, x86_int_sw
// or checkio directly.
class FaultDelivery : public PModeTest {
protected:
    void gp(uint16_t error)
    {
        x86gpf(nullptr, error);
        x86_deliver_abrt();
    }
};

TEST_F(FaultDelivery, RecordingFunctions)
{
    // The expected form of the general protection fault keeps vector 13 in the low bits and adds
    // bit 7: 0x8D is 0x80 + 13.
    struct {
        void (*fn)(const char *, uint16_t);
        int vector;
    } cases[] = {{x86gpf, 13}, {x86gpf_expected, 0x8D}, {x86ss, 12}, {x86ts, 10}, {x86np, 11}};
    for (const auto &c : cases) {
        // Cleared for each case, so the vector of the case before cannot be mistaken for a new
        // record.
        cpu_state.abrt = 0;
        c.fn("ignored", 0x1234);
        EXPECT_EQ(cpu_state.abrt, c.vector);
        EXPECT_EQ(abrt_error, 0x1234u);
    }
}

TEST_F(FaultDelivery, RestartsTheFaultingInstruction)
{
    set_idt(13, SEL_CODE0, 0x9000, ACC_INTGATE386);
    // oldpc is the start of the instruction and pc is already past it. The frame must hold 0x100,
    // not 0x105, or the handler's return would skip the faulting instruction.
    cpu_state.oldpc = 0x100;
    cpu_state.pc = 0x105;
    gp(0x28);
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_EQ(cpu_state.pc, 0x9000u);
    // A 386 gate pushes doublewords, here EFLAGS, CS, EIP and the error code: 4 * 4 = 16 bytes.
    ASSERT_EQ(ESP, STACK0_TOP - 16);
    EXPECT_EQ(r32(ESP), 0x28u);        // error code
    EXPECT_EQ(r32(ESP + 4), 0x100u);   // EIP of the faulting instruction
    EXPECT_EQ(r32(ESP + 8), (uint32_t)SEL_CODE0);
}

TEST_F(FaultDelivery, ErrorCodeWidthFollowsTheGate)
{
    // The 286 gate type sets the width of the pushes even though the interrupted code is 32-bit: 4
    // words make 8 bytes.
    set_idt(13, SEL_CODE16, 0x9000, ACC_INTGATE286);
    gp(0x30);
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_EQ(ESP, STACK0_TOP - 8) << "three words and a 16-bit error code from 32-bit code";
    EXPECT_EQ(r16(ESP), 0x30);
}

TEST_F(FaultDelivery, FaultDuringDeliveryIsADoubleFault)
{
    // Masking with 0x7F clears the present bit (bit 7), so delivering vector 13 faults in turn and
    // must move on to vector 8.
    set_idt(13, SEL_CODE0, 0x9000, ACC_INTGATE386 & 0x7F); // not present
    set_idt(8, SEL_CODE0, 0x8888, ACC_INTGATE386);
    testing::internal::CaptureStdout();
    gp(0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, HasSubstr("Double fault"));
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_EQ(cpu_state.pc, 0x8888u);
    EXPECT_EQ(ESP, STACK0_TOP - 12) << "no error code for the double fault";
}

TEST_F(FaultDelivery, PageFaultPushingTheErrorCodeIsADoubleFault)
{
    // The frame fits on a present page; the error code falls on an absent one. The double
    // fault goes to its own task.
    set_idt(13, SEL_CODE0, 0x9000, ACC_INTGATE386);
    // A task gate gives the double fault a fresh stack from its TSS. The current stack has just
    // faulted, so a handler using it would fault again.
    set_idt(8, SEL_TSS_B, 0, ACC_TASKGATE);
    w32(TSS_B + 0x1C, 0x100000); // the same page directory
    // Fields of the 32-bit TSS that the switch loads: EIP at 20h, EFLAGS at 24h with just the
    // fixed bit 1 set, ESP at 38h, then the selectors. CS gets a code selector, while ES, SS, DS,
    // FS and GS share the data selector.
    w32(TSS_B + 0x20, 0x8888);
    w32(TSS_B + 0x24, 2);
    w32(TSS_B + 0x38, 0x30000);
    w16(TSS_B + 0x4C, SEL_CODE0);
    for (uint32_t off : {0x48u, 0x50u, 0x54u, 0x58u, 0x5Cu})
        w16(TSS_B + off, SEL_DATA0);
    enable_paging(0x1F000);
    // Three doublewords take ESP from 0x2000C down to 0x20000, still on the present page. The
    // error code would go to 0x1FFFC, on the page at 0x1F000.
    ESP = 0x2000C;
    testing::internal::CaptureStdout();
    gp(0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, HasSubstr("Double fault"));
    EXPECT_EQ(cpu_state.abrt, 0);
    EXPECT_EQ(tr.seg, SEL_TSS_B);
    EXPECT_EQ(cpu_state.pc, 0x8888u);
    // The switch stores the outgoing ESP in the old TSS, which makes the lowered value visible:
    // 0x20000 - 4 = 0x1FFFC.
    EXPECT_EQ(r32(TSS_A + 0x38), 0x1FFFCu) << "ESP lowered although the push faulted";
}

TEST_F(FaultDelivery, FaultDuringTheDoubleFaultResets)
{
    // With both gates not present, vector 13 fails, then vector 8 fails too, and the third fault
    // resets the CPU instead of raising another exception.
    set_idt(13, SEL_CODE0, 0x9000, ACC_INTGATE386 & 0x7F);
    set_idt(8, SEL_CODE0, 0x8888, ACC_INTGATE386 & 0x7F);
    testing::internal::CaptureStdout();
    gp(0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, HasSubstr("Triple fault - reset\n"));
    EXPECT_EQ(cpu_state.abrt, 0);
    EXPECT_FALSE(cpu_state.CR0 & CR0_PE);
    EXPECT_EQ(CS, 0xF000);
    EXPECT_EQ(cpu_state.pc, 0xFFF0u);
    EXPECT_EQ(x86_was_reset, 1);
    // A reset leaves the processor's identification in EDX, so it must match the model row.
    EXPECT_EQ(EDX, cpus_i386DX[0].reset_edx);
}

TEST_F(FaultDelivery, ShortIdtEscalatesInsidePmodeint)
{
    // The limit is the last valid offset, and a gate takes 8 bytes. Vector 8 occupies 0x40 to
    // 0x47; vector 13 runs from 0x68 to 0x6F, so a limit of 0x68 covers just its first byte.
    idt.limit = 0x68; // vector 8 fits, vector 13 does not
    set_idt(8, SEL_CODE0, 0x8888, ACC_INTGATE386);
    gp(0);
    EXPECT_EQ(cpu_state.abrt, 0);
    EXPECT_EQ(cpu_state.pc, 0x8888u);

    idt.limit = 0x20; // neither fits
    testing::internal::CaptureStdout();
    gp(0);
    const std::string log = testing::internal::GetCapturedStdout();
    // The text differs from the "Triple fault - reset" of the test above, which tells the two
    // escalation paths apart.
    EXPECT_THAT(log, HasSubstr("Triple fault!"));
    EXPECT_FALSE(cpu_state.CR0 & CR0_PE);
    EXPECT_EQ(cpu_state.abrt, 0);
}

TEST_F(FaultDelivery, RealModeReadsTheVectorTableWithoutLimit)
{
    cpu_state.CR0 &= ~CR0_PE;
    idt.base = 0;
    // Vector 13 lies at 13 * 4 = 0x34, well past this limit, yet delivery of a recorded fault must
    // still read it.
    idt.limit = 0x10;
    w16(13 * 4, 0x1234);
    w16(13 * 4 + 2, 0x5000);
    cpu_state.seg_ss.base = 0x7000;
    stack32 = 0;
    ESP = 0x100;
    cpu_state.flags = 0x0302;
    loadcs(0x0800);
    cpu_state.oldpc = 0x20;
    gp(0);
    ASSERT_EQ(cpu_state.abrt, 0);
    EXPECT_EQ(CS, 0x5000);
    EXPECT_EQ(cpu_state.pc, 0x1234u);
    // Real mode pushes three words and no error code: 0x100 - 6 = 0xFA, at linear address 0x7000 +
    // 0xFA.
    EXPECT_EQ(SP, 0xFA);
    EXPECT_EQ(r16(0x70FA), 0x20);   // IP
    EXPECT_EQ(r16(0x70FC), 0x0800); // CS
    EXPECT_EQ(r16(0x70FE), 0x0302); // FLAGS
    // Both flags were set in 0x0302. The pushed copy keeps them, while the live register enters
    // the handler with them clear.
    EXPECT_FALSE(cpu_state.flags & (I_FLAG | T_FLAG));
}

TEST_F(FaultDelivery, RealModeImmediateInterruptsAndIdtLimit)
{
    // A real-mode entry takes 4 bytes and must fit whole. Vector 9 needs offsets 0x24 to 0x27, so
    // a limit of 0x24 sends it to vector 8 at 0x20 to 0x23. A limit of 0x20 cuts that entry off as
    // well, and the CPU resets.
    struct {
        const char *name;
        uint32_t limit;
        int vector;
        uint16_t expect_cs; // 0 = CPU reset
    } cases[] = {
        {"exception 6 inside a short table", 0x20, 6, 0x0600},
        {"exception 9 with room for vector 8", 0x24, 9, 0x0800},
        {"exception 9 with no room for vector 8", 0x20, 9, 0},
        {"vector FFh with the full table", 0x3FF, 0xFF, 0xFF00},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The mode, table and stack are set up again on each pass, because a case may have ended
        // in a reset.
        cpu_state.CR0 &= ~CR0_PE;
        cpu_state.eflags = 0;
        idt.base = 0;
        idt.limit = c.limit;
        for (int v : {6, 8, 9, 0xFF}) {
            w16(v * 4, 0x10);
            // The handler segment encodes its vector, so CS shows which entry was taken: 0x0800
            // means vector 8.
            w16(v * 4 + 2, (uint16_t)(v << 8));
        }
        cpu_state.seg_ss.base = 0x7000;
        stack32 = 0;
        ESP = 0x100;
        x86_int(c.vector);
        if (c.expect_cs) {
            EXPECT_EQ(CS, c.expect_cs);
            EXPECT_EQ(cpu_state.pc, 0x10u);
        } else {
            EXPECT_EQ(CS, 0xF000);
            EXPECT_EQ(x86_was_reset, 1);
        }
        x86_was_reset = 0;
    }
}

TEST_F(FaultDelivery, SoftwareInterruptBeyondTheRealModeTableIsAGeneralProtectionFault)
{
    cpu_state.CR0 &= ~CR0_PE;
    idt.base = 0;
    // Room for vectors 0 to 15: INT 40h would need offset 0x100, while vector 13 at 0x34 still
    // fits.
    idt.limit = 0x3F;
    w16(13 * 4, 0x1313);
    w16(13 * 4 + 2, 0x1300);
    cpu_state.oldpc = 0x50;
    cpu_state.pc = 0x52;
    x86_int_sw(0x40);
    EXPECT_EQ(CS, 0x1300);
    EXPECT_EQ(r16(cpu_state.seg_ss.base + ESP), 0x50) << "the INT itself restarts";
}

TEST_F(FaultDelivery, IoPermissionBitmap)
{
    // The map starts at TSS offset 0x68, as stored in the word at 0x66, with one bit per port.
    // Port 0x3F8 is bit 0 of byte 0x3F8 / 8 = 0x7F, at offset 0xE7, so a limit of 0xE6 just misses
    // it. Port 0x3F9 is bit 1 of the same byte. A port whose byte lies beyond the limit counts as
    // denied.
    struct {
        const char *name;
        uint32_t limit;
        int port;
        uint8_t map_byte;
        bool denied;
    } cases[] = {
        {"port allowed", 0x100, 0x3F8, 0x00, false},
        {"port denied by its bit", 0x100, 0x3F8, 0x01, true},
        {"another bit of the byte", 0x100, 0x3F9, 0x01, false},
        {"map byte beyond the TSS limit", 0xE6, 0x3F8, 0x00, true},
        {"TSS without room for a map", 0x67, 0x20, 0x00, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        w16(TSS_A + 0x66, 0x68);
        w8(TSS_A + 0x68 + 0x7F, c.map_byte);
        tr.limit = c.limit;
        EXPECT_EQ(checkio(c.port) != 0, c.denied);
        // checkio gives its answer through the return value and records no fault, even for a
        // denied port.
        EXPECT_EQ(cpu_state.abrt, 0);
    }
}

} // namespace
