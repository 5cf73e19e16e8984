// The 8259 pair: initialisation, priority, EOI forms, masks, cascade and triggering.
#include "core/io.h"
#include "core/pic.h"
#include "support/fixture.h"

#include <cstring>
#include <thread>
#include <vector>

using namespace tavo_test;

namespace {

class PicAt : public MachineTest {};

class PicXt : public MachineTest {
protected:
    MachineOptions options() const override
    {
        MachineOptions o;
        o.at = false;
        return o;
    }
};

// Clears the AT flag yet asks for a cascade, so requests in bits 8 to 15 must still reach pic2,
// unlike on PicXt.
class PicXi8088 : public MachineTest {
protected:
    MachineOptions options() const override
    {
        MachineOptions o;
        o.at = false;
        o.romset = 82;
        o.xt_cascade = true;
        return o;
    }
};

TEST(PicReset, EvenPortReadsInServiceAndOddPortTheMask)
{
    ASSERT_TRUE(fixture_build());
    pic_reset();
    EXPECT_EQ(inb(0x20), 0x00);
    EXPECT_EQ(inb(0x21), 0xFF);
    EXPECT_EQ(pic.vector, 8);
    EXPECT_EQ(pic_intpending, 0);
}

// One initialisation run: icw1 goes to the even port, odd_writes follow on the odd port, and the
// remaining fields are the state expected afterwards. A non-zero icw_after means the controller
// still waits for more words.
struct IcwCase {
    const char *name;
    std::vector<uint8_t> odd_writes; // after ICW1
    uint8_t icw1;
    int icw_after;
    uint8_t vector, imr, icw4;
};

TEST_F(PicXt, InitialisationSequences)
{
    // Bit 0 of ICW1 announces an ICW4 and bit 1 a single controller, which has no ICW3. With 0x12
    // both shortcuts apply, so 0x20 is the vector base and 0x5A already lands in the mask.
    const IcwCase cases[] = {
        {"cascade with ICW4", {0x08, 0x04, 0x01}, 0x11, 0, 0x08, 0x00, 0x01},
        {"single with ICW4 skips ICW3", {0x10, 0x03}, 0x13, 0, 0x10, 0x00, 0x03},
        {"single without ICW4: second write is the mask", {0x20, 0x5A}, 0x12, 0, 0x20, 0x5A, 0},
        {"ICW2 keeps only bits 3-7", {0x0F, 0x04, 0x01}, 0x11, 0, 0x08, 0x00, 0x01},
        {"sequence cut short after ICW2", {0x08}, 0x11, 2, 0x08, 0x00, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Leftovers of the previous case must not pass for results of this one; the non-zero mask
        // also makes its clearing by ICW1 visible.
        pic.icw4 = 0;
        pic.imr = 0x77;
        outb(0x20, c.icw1);
        EXPECT_EQ(pic.imr, 0) << "ICW1 clears the mask";
        for (uint8_t v : c.odd_writes)
            outb(0x21, v);
        EXPECT_EQ(pic.icw, c.icw_after);
        EXPECT_EQ(pic.vector, c.vector);
        EXPECT_EQ(pic.imr, c.imr);
        EXPECT_EQ(pic.icw4, c.icw4);
    }
}

// The base 0x40 belongs to the abandoned sequence. The restart expects ICW2 again, takes 0x48, and
// the request raised before either sequence is delivered as 0x4D.
TEST_F(PicXt, Icw1RestartsFromAnyStateAndKeepsRequests)
{
    picint(1 << 5);
    outb(0x20, 0x11);
    outb(0x21, 0x40);
    outb(0x20, 0x11); // again, mid-sequence
    EXPECT_EQ(pic.icw, 1);
    EXPECT_EQ(pic.irr & 0x20, 0x20);
    outb(0x21, 0x48);
    outb(0x21, 0x04);
    outb(0x21, 0x01);
    EXPECT_EQ(picinterrupt(), 0x48 + 5);
}

TEST_F(PicXt, LowestLineWinsAndBlocksLowerPrioritiesUntilEoi)
{
    // picint takes a bit mask of lines, so this raises IRQ 0 and IRQ 3 together.
    picint(1 | 8);
    EXPECT_EQ(picinterrupt(), 0x08);
    EXPECT_EQ(pic.isr, 0x01);
    EXPECT_EQ(pic_intpending, 0) << "IRQ 3 waits behind IRQ 0 in service";
    outb(0x20, 0x20);
    EXPECT_NE(pic_intpending, 0);
    EXPECT_EQ(picinterrupt(), 0x0B);
}

TEST_F(PicXt, HigherPriorityNestsOverALowerLevelInService)
{
    picint(1 << 4);
    EXPECT_EQ(picinterrupt(), 0x0C);
    picint(1 << 1);
    EXPECT_NE(pic_intpending, 0);
    EXPECT_EQ(picinterrupt(), 0x09);
    // 0x12 is bits 4 and 1: the nested acknowledge adds its level and leaves the interrupted one
    // in service.
    EXPECT_EQ(pic.isr, 0x12);
}

struct EoiCase {
    const char *name;
    uint8_t ocw2;
    uint8_t isr_after;
};

TEST_F(PicXt, EoiForms)
{
    // Levels 1 and 4 in service (4 first, then 1 nested).
    const EoiCase cases[] = {
        {"non-specific 20h ends the highest level", 0x20, 0x10},
        {"rotate on non-specific A0h acts as 20h", 0xA0, 0x10},
        {"set priority C0h acts as 20h", 0xC3, 0x10},
        {"rotate on specific E4h acts as 20h", 0xE4, 0x10},
        {"specific 64h ends level 4", 0x64, 0x02},
        {"specific 61h ends level 1", 0x61, 0x10},
        {"specific for a level not in service", 0x67, 0x12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The specific EOI cases can leave a level in service that would block the next case, so
        // both the in-service bits and the mask derived from them are emptied.
        pic.isr = 0;
        pic_update_mask(&pic.mask2, 0);
        picint(1 << 4);
        ASSERT_EQ(picinterrupt(), 0x0C);
        picint(1 << 1);
        ASSERT_EQ(picinterrupt(), 0x09);
        outb(0x20, c.ocw2);
        EXPECT_EQ(pic.isr, c.isr_after);
        // mask2 blocks the highest-priority level in service and all below it: 0x10 gives 0xF0,
        // and both 0x02 and 0x12 give 0xFE. The zero case is kept apart because __builtin_ctz(0)
        // is undefined.
        uint8_t expect_mask2 = c.isr_after ? (uint8_t)(0xFF << __builtin_ctz(c.isr_after)) : 0;
        EXPECT_EQ(pic.mask2, expect_mask2);
    }
    // No rotation: after all EOIs line 0 still has the highest priority.
    pic.isr = 0;
    pic.mask2 = 0;
    picint(0x81);
    EXPECT_EQ(picinterrupt(), 0x08);
}

TEST_F(PicXt, NonSpecificEoiWithNothingInServiceChangesNothing)
{
    picint(1 << 6);
    // Writing the field directly bypasses the port handler, so the pending state has to be
    // recomputed by hand before the snapshot is taken.
    pic.imr = 0x40;
    pic_updatepending();
    pic_t before = pic;
    int pending = pic_intpending;
    outb(0x20, 0x20);
    EXPECT_EQ(std::memcmp(&before, &pic, sizeof(pic)), 0);
    EXPECT_EQ(pic_intpending, pending);
}

TEST_F(PicXt, MaskHoldsARequestUntilUnmasked)
{
    outb(0x21, 0x08);
    picint(8);
    EXPECT_EQ(pic_intpending, 0);
    EXPECT_EQ(pic.irr, 0x08);
    outb(0x21, 0x00);
    EXPECT_NE(pic_intpending, 0);
    EXPECT_EQ(picinterrupt(), 0x0B);
}

TEST_F(PicXt, WithdrawnRequestIsNotDelivered)
{
    picint(1 << 5);
    picintc(1 << 5);
    EXPECT_EQ(pic_intpending, 0);
    EXPECT_EQ(picinterrupt(), 0xFF);
    EXPECT_EQ(pic.isr, 0);
}

TEST_F(PicXt, NoRequestAcknowledgeReturnsFFAndChangesNothing)
{
    EXPECT_EQ(picinterrupt(), 0xFF);
    EXPECT_EQ(pic.isr, 0);
    EXPECT_EQ(pic.mask2, 0);
}

TEST_F(PicXt, VectorBaseF8MakesIrq7LookLikeNoInterrupt)
{
    outb(0x20, 0x13);
    outb(0x21, 0xF8);
    outb(0x21, 0x01);
    picint(0x80);
    EXPECT_EQ(picinterrupt(), 0xFF);
    EXPECT_EQ(pic.isr, 0x80);
}

TEST_F(PicXt, SlaveLinesAndIrq2OnASingleController)
{
    // Bit 8 would be the first slave line; without a cascade it is dropped and does not wrap onto
    // a master line.
    picint(0x100);
    EXPECT_EQ(pic.irr, 0);
    EXPECT_EQ(pic2.irr, 0);
    picint(4);
    EXPECT_EQ(pic.irr, 0x04) << "IRQ 2 is an ordinary line";
    EXPECT_EQ(picinterrupt(), 0x0A);
}

TEST_F(PicXt, Ocw3SelectsTheRegisterTheEvenPortReads)
{
    picint(0x21);
    EXPECT_EQ(picinterrupt(), 0x08);
    outb(0x20, 0x0A);
    EXPECT_EQ(inb(0x20), 0x20);
    outb(0x20, 0x0B);
    EXPECT_EQ(inb(0x20), 0x01);
    outb(0x20, 0x08); // bit 1 clear: no change
    EXPECT_EQ(inb(0x20), 0x01);
}

TEST_F(PicXt, AutomaticEoiLeavesNothingInService)
{
    outb(0x20, 0x13);
    outb(0x21, 0x08);
    // Bit 1 of ICW4 turns on automatic EOI, so IRQ 1 is deliverable right after IRQ 0 without a
    // 20h write in between.
    outb(0x21, 0x03);
    picint(1 | 2);
    EXPECT_EQ(picinterrupt(), 0x08);
    EXPECT_EQ(pic.isr, 0);
    EXPECT_NE(pic_intpending, 0);
    EXPECT_EQ(picinterrupt(), 0x09);
}

TEST_F(PicXt, LevelRequestIsRaisedOncePerAssertion)
{
    picintlevel(1 << 3);
    EXPECT_EQ(picinterrupt(), 0x0B);
    outb(0x20, 0x20);
    // The line's remembered level suppresses this second call even though the first request has
    // been served and ended; picintc has to drop the level before a new request counts.
    picintlevel(1 << 3); // still asserted: not raised again
    EXPECT_EQ(pic_intpending, 0);
    picintc(1 << 3);
    picintlevel(1 << 3);
    EXPECT_NE(pic_intpending, 0);
    EXPECT_EQ(picinterrupt(), 0x0B);
}

TEST_F(PicAt, Irq2IsRequestedOnIrq9)
{
    picint(4);
    EXPECT_EQ(pic2.irr, 0x02);
    EXPECT_EQ(pic.irr & 4, 4);
    EXPECT_EQ(picinterrupt(), 0x71);
    EXPECT_EQ(pic2.isr, 0x02);
    EXPECT_EQ(pic.isr, 0x04);
    EXPECT_EQ(inb(0x20) & 4, 4) << "master even port shows the slave in service";

    picintlevel(4);
    EXPECT_EQ(pic_current[9], 1);
    picintc(4);
    EXPECT_EQ(pic_current[9], 0);
    EXPECT_EQ(pic2.irr, 0);
}

TEST_F(PicAt, SlaveAcknowledgedAheadOfMasterLinesAndTheyStayPending)
{
    picint(1);
    picint(1 << 6);
    picint(1 << 14);
    EXPECT_EQ(picinterrupt(), 0x76);
    EXPECT_EQ(pic.irr & 0x41, 0x41) << "IRQ 0 and IRQ 6 survive the slave's acknowledge";
    EXPECT_EQ(pic2.irr, 0);
    EXPECT_EQ(pic.irr & 4, 0) << "slave has nothing left";
    // Level 2 in service now blocks IRQ 6 but not IRQ 0.
    EXPECT_EQ(picinterrupt(), 0x08);
}

// A slave request alone could not get through while IRQ 1 blocks level 2. IRQ 0 makes an interrupt
// pending, but the acknowledge looks at the slave first and returns 0x70 + 7.
TEST_F(PicAt, SlaveWinsEvenWhenTheMasterBlocksLevel2)
{
    picint(2);
    ASSERT_EQ(picinterrupt(), 0x09); // IRQ 1 in service: levels 1-7 blocked
    picint(1);
    picint(1 << 15);
    EXPECT_NE(pic_intpending, 0) << "IRQ 0 makes an interrupt pending";
    EXPECT_EQ(picinterrupt(), 0x77);
}

TEST_F(PicAt, CombinedMaskWithSlaveBitsIgnoresTheLowByte)
{
    picint(0x0101);
    EXPECT_EQ(pic2.irr, 0x01);
    // Bit 2 is left out of the comparison because the slave's request sets it on the master.
    EXPECT_EQ(pic.irr & ~4, 0);
}

TEST_F(PicAt, CascadeRespectsMasksOnBothSides)
{
    outb(0x21, 0x04); // master masks the cascade line
    picint(1 << 12);
    EXPECT_EQ(pic_intpending, 0);
    outb(0x21, 0x00);
    EXPECT_NE(pic_intpending, 0);
    // Masking the slave's sole request also takes back the cascade request on the master. Clearing
    // the mask restores both without another picint, since the slave keeps the request itself.
    outb(0xA1, 0x10); // slave masks line 12
    EXPECT_EQ(pic_intpending, 0);
    EXPECT_EQ(pic.irr & 4, 0);
    outb(0xA1, 0x00);
    EXPECT_EQ(picinterrupt(), 0x74);
}

TEST_F(PicAt, SlaveRequestWaitsWhileAHigherSlaveLevelIsInService)
{
    picint(1 << 8);
    EXPECT_EQ(picinterrupt(), 0x70);
    picint(1 << 11);
    EXPECT_EQ(pic_intpending, 0) << "level 2 on the master and level 0 on the slave in service";
    // A slave interrupt puts a level in service on both controllers, so each needs its own EOI
    // before IRQ 11 can come through.
    outb(0xA0, 0x20);
    outb(0x20, 0x20);
    EXPECT_EQ(picinterrupt(), 0x73);
}

TEST_F(PicAt, LevelTriggeredLineIsDeliveredAgainUntilWithdrawn)
{
    pic_init_elcrx();
    outb(0x4D0, 0x20); // IRQ 5 level-triggered
    picintlevel(1 << 5);
    // The request bit survives the acknowledge of a level-triggered line, so each EOI makes it
    // pending again until picintc drops the line.
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        EXPECT_EQ(picinterrupt(), 0x0D);
        EXPECT_EQ(pic.irr & 0x20, 0x20);
        outb(0x20, 0x20);
        EXPECT_NE(pic_intpending, 0);
    }
    picintc(1 << 5);
    EXPECT_EQ(pic_intpending, 0);
}

TEST_F(PicAt, LevelTriggeredSlaveLine)
{
    pic_init_elcrx();
    outb(0x4D1, 0x08); // IRQ 11
    picintlevel(1 << 11);
    EXPECT_EQ(picinterrupt(), 0x73);
    outb(0xA0, 0x20);
    outb(0x20, 0x20);
    EXPECT_EQ(picinterrupt(), 0x73);
}

TEST_F(PicAt, EdgeLevelRegistersKeepFixedLinesEdge)
{
    pic_init_elcrx();
    outb(0x4D0, 0xFF);
    outb(0x4D1, 0xFF);
    // Bits 0 to 2 stay clear here, which keeps IRQ 0, 1 and 2 edge-triggered; 0xDE below does the
    // same for IRQ 8 and 13.
    EXPECT_EQ(inb(0x4D0), 0xF8);
    EXPECT_EQ(inb(0x4D1), 0xDE);
}

TEST_F(PicAt, SlaveAutomaticEoiKeepsTheMasterCascadeInService)
{
    outb(0xA0, 0x11);
    outb(0xA1, 0x70);
    outb(0xA1, 0x02);
    // Automatic EOI is set on the slave alone. The master still holds level 2 after the
    // acknowledge and needs an EOI of its own.
    outb(0xA1, 0x03);
    picint(1 << 10);
    EXPECT_EQ(picinterrupt(), 0x72);
    EXPECT_EQ(pic2.isr, 0);
    EXPECT_EQ(pic.isr, 0x04);
}

TEST_F(PicXi8088, CascadedWithoutAtFlag)
{
    picint(4);
    EXPECT_EQ(pic2.irr, 0x02);
    picint(1 << 13);
    EXPECT_EQ(pic2.irr, 0x22);
}

TEST_F(PicXt, NmiMaskRegister)
{
    io_init();
    nmi_init();
    // Port A0h is the NMI mask on this machine, and bit 7 alone is kept: 0x7F stores 0 and 0xFF
    // stores 0x80.
    const std::pair<uint8_t, int> cases[] = {{0x7F, 0}, {0x80, 0x80}, {0xFF, 0x80}, {0x00, 0}};
    for (auto [val, expect] : cases) {
        outb(0xA0, val);
        EXPECT_EQ(nmi_mask, expect) << int(val);
    }
}

} // namespace

namespace {

TEST_F(PicAt, RequestsPostedFromAnotherThreadApplyOnTheEmulationThread)
{
    std::thread worker([] {
        pic_post(1 << 11, 1);
        pic_post(1 << 5, 1);
        pic_post(1 << 5, 0);
    });
    // Joining first guarantees that all three posts are complete, so the checks below do not
    // depend on thread timing.
    worker.join();
    EXPECT_EQ(pic_intpending, 0) << "nothing reaches the controllers before the apply";
    // IRQ 5 was raised and dropped between two applies, so it leaves no request. The return value
    // is 1 when posted changes were taken over and 0 when none were waiting.
    EXPECT_EQ(pic_apply_posted(), 1);
    EXPECT_EQ(pic2.irr, 0x08);
    EXPECT_EQ(pic.irr & 0x20, 0) << "the last posted state of a line wins";
    EXPECT_EQ(pic_apply_posted(), 0);
    EXPECT_EQ(picinterrupt(), 0x73);
    pic_post(1 << 11, 0);
    pic_apply_posted();
    EXPECT_EQ(pic_current[11], 0);
}

} // namespace
