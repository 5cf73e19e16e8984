// The SCSI bus phase machine with a scripted target: selection, command lengths, the phase
// sequence of data-in, data-out and status-only commands, the read-counted delays, ACK edges,
// waiting targets and their kick, reset and close.
#include <cstring>
#include <vector>

#include "storage/scsi.h"
#include "storage/scsi_support.h"
#include "support/fixture.h"

using namespace tavo_test;
using namespace scsi_test;

namespace {

// A target whose answers the test scripts by operation code:
// 00h status only, 08h data in of `in`, 0Ah data out of out_need bytes, C0h waits for a kick,
// 12h an empty data in, 2Ah data out and then a wait for a kick.
struct Fake {
    std::vector<uint8_t> in;
    size_t in_pos = 0;
    std::vector<uint8_t> out;
    int out_need = 0;
    bool ready = false;
    int starts = 0, commands = 0, reads = 0, resets = 0, closes = 0;
    std::vector<uint8_t> cdb;
    uint8_t status = 0;
};

int fake_close_order[8];
int fake_close_count;

Fake *F(void *p) { return static_cast<Fake *>(p); }

const scsi_device_t fake_type = {
    nullptr,
    nullptr,
    [](void *p) {
        F(p)->closes++;
        fake_close_order[fake_close_count++ & 7] = int(F(p)->status);
    },
    [](void *p) { F(p)->resets++; },
    [](void *p) {
        F(p)->starts++;
        F(p)->in_pos = 0;
        F(p)->out.clear();
    },
    [](uint8_t *cdb, void *p) -> int {
        Fake *f = F(p);
        f->commands++;
        f->cdb.assign(cdb, cdb + 16);
        switch (cdb[0]) {
        case 0x08: return SCSI_PHASE_DATA_IN;
        case 0x0A: return int(f->out.size()) < f->out_need ? SCSI_PHASE_DATA_OUT : SCSI_PHASE_STATUS;
        case 0xC0: return f->ready ? SCSI_PHASE_STATUS : SCSI_PHASE_COMMAND;
        case 0x12: f->in.clear(); return SCSI_PHASE_DATA_IN;
        case 0x2A:
            if (int(f->out.size()) < f->out_need)
                return SCSI_PHASE_DATA_OUT;
            return f->ready ? SCSI_PHASE_STATUS : SCSI_PHASE_COMMAND;
        default: return SCSI_PHASE_STATUS;
        }
    },
    [](void *p) { return F(p)->status; },
    [](void *) -> uint8_t { return 0; },
    [](void *p) { return F(p)->out_need - int(F(p)->out.size()); },
    nullptr,
    nullptr,
    [](void *p) -> uint8_t {
        Fake *f = F(p);
        f->reads++;
        return f->in_pos < f->in.size() ? f->in[f->in_pos++] : 0xEE;
    },
    [](uint8_t v, void *p) { F(p)->out.push_back(v); },
    [](void *p) -> int { return F(p)->in_pos >= F(p)->in.size(); },
    [](void *p) -> int { return int(F(p)->out.size()) >= F(p)->out_need; },
};

class Bus : public MachineTest {
protected:
    scsi_bus_t bus{};
    Fake fake[8];
    void SetUp() override
    {
        MachineTest::SetUp();
        fake_close_count = 0;
    }
    void attach(int id)
    {
        bus.devices[id] = &fake_type;
        bus.device_data[id] = &fake[id];
        fake[id].status = uint8_t(id);
    }
    // Selects id and releases SEL; true when the target answered with BSY.
    bool select(int id)
    {
        scsi_bus_update(&bus, SCSI_SEL | SCSI_SET_DATA(1u << id));
        bool bsy = scsi_bus_read(&bus) & SCSI_BSY;
        scsi_bus_update(&bus, 0);
        return bsy;
    }
    // The read (1-based) on which cond first holds, 0 when not within max reads.
    template <class Cond> int reads_until(Cond cond, int max = 20)
    {
        for (int i = 1; i <= max; i++)
            if (cond(scsi_bus_read(&bus)))
                return i;
        return 0;
    }
};

TEST_F(Bus, DataInCommandRunsEveryPhase)
{
    attach(3);
    fake[3].in = {0x11, 0x22, 0x33, 0x44};
    Transfer t = run_command(&bus, 3, {0x08, 0, 0, 0, 4, 0});
    ASSERT_TRUE(t.selected);
    EXPECT_TRUE(t.completed);
    EXPECT_EQ(t.phases, (std::vector<uint32_t>{SCSI_PHASE_COMMAND, SCSI_PHASE_DATA_IN, SCSI_PHASE_STATUS,
                                                SCSI_PHASE_MESSAGE_IN}));
    EXPECT_EQ(t.data_in, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(t.status, 3);
    EXPECT_EQ(t.message, 0);
    EXPECT_EQ(fake[3].starts, 1);
    EXPECT_EQ(fake[3].commands, 1);
    EXPECT_EQ(fake[3].reads, 4); // once on entering the phase, then on the first n-1 acknowledgements
    EXPECT_EQ(bus.state, SCSI_BUS_STATE_IDLE);
    EXPECT_EQ(bus.bus_out & SCSI_BSY, 0u);
}

TEST_F(Bus, DataOutCommandAsksTheTargetAgainAfterTheData)
{
    attach(0);
    fake[0].out_need = 3;
    Transfer t = run_command(&bus, 0, {0x0A, 0, 0, 0, 3, 0}, {0xA1, 0xB2, 0xC3});
    EXPECT_TRUE(t.completed);
    EXPECT_EQ(t.phases, (std::vector<uint32_t>{SCSI_PHASE_COMMAND, SCSI_PHASE_DATA_OUT, SCSI_PHASE_STATUS,
                                                SCSI_PHASE_MESSAGE_IN}));
    EXPECT_EQ(fake[0].out, (std::vector<uint8_t>{0xA1, 0xB2, 0xC3}));
    EXPECT_EQ(fake[0].commands, 2);
    EXPECT_EQ(t.status, 0);
}

TEST_F(Bus, TargetMayWaitAfterItsData)
{
    attach(0);
    fake[0].out_need = 2;
    ASSERT_TRUE(select(0));
    for (uint8_t b : {0x2A, 0, 0, 0, 0, 0, 0, 0, 2, 0}) {
        ASSERT_NE(reads_until([](uint32_t s) { return s & SCSI_REQ; }), 0);
        ack(&bus, b);
    }
    ASSERT_NE(reads_until([](uint32_t s) { return s & SCSI_REQ; }), 0);
    scsi_bus_read(&bus);
    EXPECT_EQ(bus.state, SCSI_BUS_STATE_DATA_OUT);
    ack(&bus, 0x91);
    ASSERT_NE(reads_until([](uint32_t s) { return s & SCSI_REQ; }), 0);
    ack(&bus, 0x92);
    EXPECT_EQ(bus.state, SCSI_BUS_STATE_COMMAND_WAIT);
    ack(&bus, 0x93); // not part of the data
    EXPECT_EQ(fake[0].out, (std::vector<uint8_t>{0x91, 0x92}));
    EXPECT_EQ(reads_until([](uint32_t s) { return s & SCSI_REQ; }, 40), 0);
    fake[0].ready = true;
    scsi_bus_kick(&bus);
    EXPECT_EQ(reads_until([](uint32_t s) { return s & SCSI_REQ; }), 4);
    EXPECT_EQ(bus.state, SCSI_BUS_STATE_STATUS);
}

TEST_F(Bus, EmptyDataInGoesStraightToStatus)
{
    attach(1);
    Transfer t = run_command(&bus, 1, {0x12, 0, 0, 0, 0, 0});
    EXPECT_TRUE(t.completed);
    EXPECT_EQ(t.phases, (std::vector<uint32_t>{SCSI_PHASE_COMMAND, SCSI_PHASE_STATUS, SCSI_PHASE_MESSAGE_IN}));
    EXPECT_EQ(fake[1].reads, 0);
}

TEST_F(Bus, DelaysAreCountedInReads)
{
    attach(2);
    fake[2].in = {0x5A, 0x6B};
    ASSERT_TRUE(select(2));
    EXPECT_EQ(bus.bus_out & 0xFF, SCSI_BSY | SCSI_REQ | SCSI_CD);
    // READ(6): each command byte's REQ returns on the 3rd read.
    const uint8_t cdb[6] = {0x08, 0, 0, 0, 2, 0};
    for (int i = 0; i < 5; i++) {
        ack(&bus, cdb[i]);
        EXPECT_EQ(bus.bus_out & SCSI_REQ, 0u);
        EXPECT_EQ(reads_until([](uint32_t s) { return s & SCSI_REQ; }), 3) << "byte " << i;
    }
    // The last byte: REQ with the data-in phase bits on the 3rd read, the first byte on the 4th.
    ack(&bus, cdb[5]);
    EXPECT_EQ(reads_until([](uint32_t s) { return s & SCSI_REQ; }), 3);
    EXPECT_EQ(bus.bus_out & SCSI_PHASE_MASK, SCSI_PHASE_DATA_IN);
    EXPECT_EQ(bus.state, SCSI_BUS_STATE_COMMAND);
    uint32_t s = scsi_bus_read(&bus);
    EXPECT_EQ(bus.state, SCSI_BUS_STATE_DATA_IN);
    EXPECT_EQ(SCSI_GET_DATA(s), 0x5A);
    EXPECT_TRUE(s & SCSI_DBP);
    // A further byte is on the lines at once; REQ on the 3rd read.
    ack(&bus, 0);
    EXPECT_EQ(SCSI_GET_DATA(bus.bus_out), 0x6B);
    EXPECT_EQ(reads_until([](uint32_t s) { return s & SCSI_REQ; }), 3);
    // After the last byte: the status phase on the 4th read, REQ on the 8th.
    ack(&bus, 0);
    EXPECT_EQ(reads_until([](uint32_t s) { return (s & SCSI_PHASE_MASK) == SCSI_PHASE_STATUS; }), 4);
    EXPECT_EQ(SCSI_GET_DATA(bus.bus_out), 2); // the status byte
    EXPECT_EQ(reads_until([](uint32_t s) { return s & SCSI_REQ; }), 4);
    // Status acknowledged: message in on the 4th read, REQ on the 8th; then bus free on the 4th.
    ack(&bus, 0);
    EXPECT_EQ(reads_until([](uint32_t s) { return (s & SCSI_PHASE_MASK) == SCSI_PHASE_MESSAGE_IN; }), 4);
    EXPECT_EQ(reads_until([](uint32_t s) { return s & SCSI_REQ; }), 4);
    EXPECT_EQ(SCSI_GET_DATA(bus.bus_out), 0x00);
    ack(&bus, 0);
    EXPECT_EQ(reads_until([](uint32_t s) { return !(s & SCSI_BSY); }), 4);
    EXPECT_EQ(bus.state, SCSI_BUS_STATE_IDLE);
}

TEST_F(Bus, SelectionTakesTheLowestIdAndNeedsATarget)
{
    attach(2);
    attach(5);
    struct Case {
        uint8_t ids;
        int dev_id;
        bool bsy;
    } cases[] = {
        {0x84, 2, true},  // ids 2 and 7: id 2
        {0x24, 2, true},  // ids 2 and 5
        {0x20, 5, true},
        {0x80, 7, false}, // only the host's id: slot 7 is empty
        {0x01, 0, false}, // no target at id 0
        {0x00, -1, false},
    };
    for (const Case &c : cases) {
        scsi_bus_reset(&bus);
        scsi_bus_update(&bus, SCSI_SEL | SCSI_SET_DATA(c.ids));
        EXPECT_EQ(bus.dev_id, c.dev_id) << int(c.ids);
        EXPECT_EQ(bool(scsi_bus_read(&bus) & SCSI_BSY), c.bsy) << int(c.ids);
        EXPECT_EQ(bus.state, c.bsy ? SCSI_BUS_STATE_SELECTED : SCSI_BUS_STATE_IDLE) << int(c.ids);
        scsi_bus_update(&bus, 0);
        EXPECT_EQ(bus.state, c.bsy ? SCSI_BUS_STATE_COMMAND : SCSI_BUS_STATE_IDLE) << int(c.ids);
    }
    // SEL together with BSY is no selection.
    scsi_bus_reset(&bus);
    scsi_bus_update(&bus, SCSI_SEL | SCSI_BSY | SCSI_SET_DATA(0x04));
    EXPECT_EQ(bus.state, SCSI_BUS_STATE_IDLE);
}

TEST_F(Bus, CommandLengthFollowsTheGroup)
{
    attach(0);
    struct Case {
        uint8_t op;
        int len;
    } cases[] = {{0x00, 6}, {0x28, 10}, {0x55, 10}, {0x7F, 6}, {0x88, 16}, {0xA8, 12}, {0xC1, 6}, {0xE0, 6}};
    for (int atapi = 0; atapi < 2; atapi++)
        for (const Case &c : cases) {
            scsi_bus_reset(&bus);
            bus.is_atapi = atapi;
            fake[0].starts = 0;
            ASSERT_TRUE(select(0));
            int want = atapi ? 12 : c.len;
            for (int i = 0; i < want; i++) {
                EXPECT_EQ(fake[0].starts, 0) << int(c.op) << " byte " << i;
                ASSERT_EQ(reads_until([](uint32_t s) { return s & SCSI_REQ; }), i ? 3 : 1);
                ack(&bus, i ? uint8_t(i) : c.op);
            }
            EXPECT_EQ(fake[0].starts, 1) << int(c.op);
            EXPECT_EQ(bus.command[0], c.op);
            EXPECT_EQ(bus.command_pos, want);
        }
}

TEST_F(Bus, OnlyTheRisingEdgeOfAckCounts)
{
    attach(0);
    ASSERT_TRUE(select(0));
    for (int i = 0; i < 3; i++)
        scsi_bus_update(&bus, SCSI_ACK | SCSI_SET_DATA(0x12));
    EXPECT_EQ(bus.command_pos, 1);
    scsi_bus_update(&bus, 0);
    scsi_bus_update(&bus, SCSI_ACK | SCSI_SET_DATA(0x34));
    EXPECT_EQ(bus.command_pos, 2);
    EXPECT_EQ(bus.command[1], 0x34);
}

TEST_F(Bus, WaitingTargetContinuesAfterTheKick)
{
    attach(4);
    ASSERT_TRUE(select(4));
    for (uint8_t b : {0xC0, 0, 0, 0, 0}) {
        reads_until([](uint32_t s) { return s & SCSI_REQ; });
        ack(&bus, b);
    }
    reads_until([](uint32_t s) { return s & SCSI_REQ; });
    // The last byte is acknowledged with ACK held: the target answers "not ready".
    scsi_bus_update(&bus, SCSI_ACK);
    EXPECT_EQ(bus.state, SCSI_BUS_STATE_COMMAND_WAIT);
    EXPECT_EQ(reads_until([](uint32_t s) { return s & SCSI_REQ; }, 50), 0);
    int asked = fake[4].commands;
    fake[4].ready = true;
    scsi_bus_kick(&bus);
    EXPECT_EQ(fake[4].commands, asked + 1);
    EXPECT_EQ(bus.bus_in, 0u);
    // Status phase and REQ together on the 4th read after the kick.
    EXPECT_EQ(reads_until([](uint32_t s) { return s & SCSI_REQ; }), 4);
    EXPECT_EQ(bus.state, SCSI_BUS_STATE_STATUS);
    // The ACK still held from before the kick counts as a new edge.
    scsi_bus_update(&bus, SCSI_ACK);
    EXPECT_EQ(bus.bus_out & SCSI_REQ, 0u);
    EXPECT_EQ(reads_until([](uint32_t s) { return (s & SCSI_PHASE_MASK) == SCSI_PHASE_MESSAGE_IN; }), 4);
}

TEST_F(Bus, PendingAnswerIsNotAskedTwice)
{
    attach(4);
    ASSERT_TRUE(select(4));
    for (uint8_t b : {0xC0, 0, 0, 0, 0, 0}) {
        reads_until([](uint32_t s) { return s & SCSI_REQ; });
        ack(&bus, b);
    }
    ASSERT_EQ(bus.state, SCSI_BUS_STATE_COMMAND_WAIT);
    fake[4].ready = true;
    scsi_bus_kick(&bus);
    int asked = fake[4].commands;
    // Updates while the phase change is pending (a guest writing registers) ask nothing more.
    scsi_bus_update(&bus, 0);
    scsi_bus_update(&bus, 0);
    EXPECT_EQ(fake[4].commands, asked);
}

TEST_F(Bus, ArbitrationResetAndClose)
{
    attach(1);
    attach(6);
    ASSERT_TRUE(select(1));
    EXPECT_EQ(bus.state, SCSI_BUS_STATE_COMMAND);
    scsi_bus_update(&bus, SCSI_ARB);
    EXPECT_EQ(bus.state, SCSI_BUS_STATE_IDLE);

    ASSERT_TRUE(select(6));
    ack(&bus, 0x00);
    scsi_bus_reset(&bus);
    EXPECT_EQ(bus.state, SCSI_BUS_STATE_IDLE);
    EXPECT_EQ(bus.bus_out, 0u);
    EXPECT_EQ(bus.command_pos, 0);
    EXPECT_EQ(bus.clear_req, 0);
    EXPECT_EQ(bus.dev_id, 6);
    EXPECT_EQ(fake[1].resets, 1);
    EXPECT_EQ(fake[6].resets, 1);
    EXPECT_EQ(scsi_bus_read(&bus), 0u);

    scsi_bus_close(&bus);
    EXPECT_EQ(fake_close_count, 2);
    EXPECT_EQ(fake_close_order[0], 1);
    EXPECT_EQ(fake_close_order[1], 6);
    for (int i = 0; i < SCSI_BUS_SLOTS; i++) {
        EXPECT_EQ(bus.devices[i], nullptr);
        EXPECT_EQ(bus.device_data[i], nullptr);
    }
    EXPECT_FALSE(select(1));
}

TEST_F(Bus, MatchComparesOnlyThePhaseBits)
{
    attach(0);
    ASSERT_TRUE(select(0));
    EXPECT_EQ(scsi_bus_match(&bus, SCSI_CD), 1);
    EXPECT_EQ(scsi_bus_match(&bus, SCSI_CD | SCSI_REQ | SCSI_SET_DATA(0xFF)), 1);
    EXPECT_EQ(scsi_bus_match(&bus, SCSI_CD | SCSI_IO), 0);
    EXPECT_EQ(scsi_bus_match(&bus, 0), 0);
}

Fake atapi_fake;
const scsi_device_t atapi_type = [] {
    scsi_device_t t = fake_type;
    t.atapi_init = [](scsi_bus_t *, int id, atapi_bridge_t *) -> void * { return id == 1 ? &atapi_fake : nullptr; };
    return t;
}();

TEST_F(Bus, AtapiBusHoldsOneTargetInSlotZero)
{
    attach(3);
    scsi_bus_atapi_init(&bus, &atapi_type, 1, nullptr);
    EXPECT_EQ(bus.is_atapi, 1);
    EXPECT_EQ(bus.devices[0], &atapi_type);
    EXPECT_EQ(bus.device_data[0], &atapi_fake);
    EXPECT_EQ(bus.devices[3], nullptr);
    scsi_bus_atapi_init(&bus, &atapi_type, 2, nullptr); // the target refuses: the slot stays empty
    EXPECT_EQ(bus.devices[0], nullptr);
    EXPECT_EQ(bus.device_data[0], nullptr);
}

} // namespace
