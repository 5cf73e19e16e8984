#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/timer.h"

namespace {

struct TimerFixture : ::testing::Test {
    struct Probe {
        TimerFixture *fx;
        char name;
        timer_entry_t timer{};
        int rearm = 0; // re-arm with zero delay this many more times
    };
    std::string fired;
    std::vector<Probe> probes;

    void SetUp() override
    {
        timer_reset();
        fatal_clear();
        probes.reserve(TIMER_MAX + 8); // records must not move once added
    }
    void TearDown() override
    {
        timer_reset();
        fatal_clear();
    }

    static void callback(void *p)
    {
        Probe *pr = static_cast<Probe *>(p);
        pr->fx->fired += pr->name;
        if (pr->rearm > 0) {
            pr->rearm--;
            timer_set_delay(&pr->timer, 0);
            timer_enable(&pr->timer);
        }
    }
    Probe &add(char name, int start_now = 0)
    {
        probes.push_back(Probe{this, name});
        Probe &pr = probes.back();
        EXPECT_EQ(timer_add(&pr.timer, callback, &pr, start_now), 1);
        return pr;
    }
    // Arms at an absolute tick (integer part) and enables.
    static void arm_at(Probe &pr, uint32_t tick)
    {
        timer_set_ts(&pr.timer, (uint64_t)tick << 32);
        timer_enable(&pr.timer);
    }
    // Advances emulated time the way the CPU loops do.
    void run_to(uint64_t t)
    {
        tsc = t;
        if (timer_is_due())
            timer_process();
    }
};

TEST_F(TimerFixture, FiresInExpiryOrderAndLastEnabledFirstAmongEqual)
{
    struct Arm {
        char name;
        uint32_t tick;
    };
    struct Case {
        std::vector<Arm> arms; // in enable order
        const char *order;
    } cases[] = {
        {{{'a', 30}, {'b', 10}, {'c', 20}}, "bca"},
        {{{'a', 10}, {'b', 10}, {'c', 10}}, "cba"},
        {{{'a', 10}, {'b', 20}, {'c', 10}, {'d', 20}}, "cadb"},
    };
    for (const Case &c : cases) {
        SetUp();
        fired.clear();
        probes.clear();
        for (const Arm &a : c.arms)
            arm_at(add(a.name), a.tick);
        EXPECT_EQ(timer_target, 10u);
        run_to(100);
        EXPECT_EQ(fired, c.order);
        EXPECT_EQ(timer_head, nullptr);
    }
}

TEST_F(TimerFixture, StartNowFiresAtNextProcessBeforeLaterTimers)
{
    tsc = 1000;
    Probe &later = add('l');
    arm_at(later, 1001);
    add('n', 1);
    EXPECT_TRUE(timer_is_due());
    timer_process();
    EXPECT_EQ(fired, "n");
    EXPECT_EQ(timer_target, 1001u);
    run_to(1001);
    EXPECT_EQ(fired, "nl");
}

TEST_F(TimerFixture, ZeroDelayRearmRunsAgainInSameProcessCall)
{
    tsc = 50;
    Probe &p = add('r');
    p.rearm = 2;
    arm_at(p, 50);
    Probe &q = add('q');
    arm_at(q, 51);
    timer_process();
    EXPECT_EQ(fired, "rrr");
    EXPECT_EQ(timer_head, &q.timer);
    EXPECT_EQ(timer_target, 51u);
}

// A callback's own timer, moved on but not enabled, is due again exactly when enabling it and
// taking the due head would hand it straight back: ties with the head go first, expiries
// compare with wrap-around, and nothing but an unlisted timer with a sound head qualifies.
TEST_F(TimerFixture, DueAgainAgreesWithEnablingAndTakingTheHead)
{
    struct Case {
        bool head;           // another timer listed
        uint32_t head_tick;  // its expiry
        uint32_t tick;       // the moved timer's expiry
        uint32_t now;        // tsc
    } cases[] = {
        {false, 0, 100, 100},       {false, 0, 100, 99},        {true, 150, 100, 120},
        {true, 100, 100, 120},      {true, 99, 100, 120},       {true, 150, 130, 120},
        {true, 0x10, 0xFFFFFFF0u, 0x5}, {true, 0xFFFFFFF8u, 0x2, 0x8}, {true, 0x20, 0x8, 0xFFFFFFF0u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.head << " " << c.head_tick << " " << c.tick << " " << c.now);
        SetUp();
        probes.clear();
        tsc = c.now;
        Probe &other = add('o');
        if (c.head)
            arm_at(other, c.head_tick);
        Probe &own = add('s');
        timer_set_ts(&own.timer, (uint64_t)c.tick << 32);
        const bool again = timer_due_again(&own.timer);
        timer_enable_inline(&own.timer);
        EXPECT_EQ(again, timer_take_due_head(&own.timer));
        // Listed already: never.
        timer_enable(&own.timer);
        EXPECT_FALSE(timer_due_again(&own.timer));
    }
    // A damaged head: never, whatever the times.
    SetUp();
    probes.clear();
    tsc = 500;
    Probe &bad = add('b');
    arm_at(bad, 600);
    Probe &own = add('s');
    timer_set_ts(&own.timer, (uint64_t)400 << 32);
    EXPECT_TRUE(timer_due_again(&own.timer));
    bad.timer.magic = 0;
    EXPECT_FALSE(timer_due_again(&own.timer));
    bad.timer.magic = TIMER_MAGIC;
}

TEST_F(TimerFixture, ExpiriesCompareWithWrapAround)
{
    tsc = 0x1FFFFFFF0ull;
    Probe &w = add('w');
    arm_at(w, 0x10); // 32 ticks ahead, across the wrap
    EXPECT_FALSE(timer_is_due());
    run_to(0x1FFFFFFFFull);
    EXPECT_EQ(fired, "");
    run_to(0x200000010ull);
    EXPECT_EQ(fired, "w");

    // 2^31 or more ticks ahead reads as already due.
    tsc = 0;
    Probe &far = add('f');
    arm_at(far, 0x80000000u);
    EXPECT_TRUE(timer_is_due());
    timer_process();
    EXPECT_EQ(fired, "wf");
}

TEST_F(TimerFixture, ArmingCarriesTheFraction)
{
    Probe &p = add('p');
    tsc = 0x100000005ull; // only the low 32 bits count
    timer_set_delay(&p.timer, 0x2C0000000ull);
    EXPECT_EQ(p.timer.ts_integer, 7u);
    EXPECT_EQ(p.timer.ts_frac, 0xC0000000u);
    timer_advance(&p.timer, 0x40000000ull);
    EXPECT_EQ(p.timer.ts_integer, 8u);
    EXPECT_EQ(p.timer.ts_frac, 0u);
}

TEST_F(TimerFixture, DisableUnlinksAndKeepsOrder)
{
    Probe &a = add('a'), &b = add('b'), &c = add('c');
    arm_at(a, 10);
    arm_at(b, 20);
    arm_at(c, 30);
    timer_disable(&b.timer);
    EXPECT_EQ(b.timer.prev, nullptr);
    EXPECT_EQ(b.timer.next, nullptr);
    timer_disable(&b.timer); // already disabled: ignored
    timer_disable(&a.timer); // the head
    EXPECT_EQ(timer_head, &c.timer);
    run_to(40);
    EXPECT_EQ(fired, "c");
    EXPECT_FALSE(tavo_fatal_stopped);
}

TEST_F(TimerFixture, ResetInvalidatesOldRecords)
{
    Probe &a = add('a');
    arm_at(a, 5);
    tsc = 3;
    tsc_read_offset = 9;
    timer_reset();
    EXPECT_EQ(a.timer.magic, 0u);
    EXPECT_EQ(a.timer.enabled, 0);
    EXPECT_EQ(timer_state_count(), 0);
    EXPECT_EQ(tsc, 0u);
    EXPECT_EQ(tsc_read_offset, 0u);
    timer_enable(&a.timer);
    EXPECT_EQ(timer_head, nullptr);
    run_to(100);
    EXPECT_EQ(fired, "");
}

TEST_F(TimerFixture, StateGetBounds)
{
    Probe &a = add('a');
    Probe &b = add('b');
    EXPECT_EQ(timer_add(&a.timer, callback, &a, 0), 1); // re-added: still one entry
    ASSERT_EQ(timer_state_count(), 2);
    for (int index : {-1, 2, 1000})
        EXPECT_EQ(timer_state_get(index), nullptr) << index;
    EXPECT_EQ(timer_state_get(0), &a.timer);
    EXPECT_EQ(timer_state_get(1), &b.timer);
}

TEST_F(TimerFixture, TimerBeyondTheTableIsRefused)
{
    for (int i = 0; i < TIMER_MAX; i++)
        add('x');
    ASSERT_EQ(timer_state_count(), TIMER_MAX);
    probes.push_back(Probe{this, 'z'});
    Probe &z = probes.back();
    EXPECT_EQ(timer_add(&z.timer, callback, &z, 1), 0);
    EXPECT_EQ(z.timer.magic, 0u);
    EXPECT_EQ(timer_state_count(), TIMER_MAX);
    arm_at(z, 0);
    EXPECT_EQ(z.timer.enabled, 0);
    EXPECT_EQ(timer_head, nullptr);

    // Once a machine build starts over, it fits again.
    timer_reset();
    EXPECT_EQ(timer_add(&z.timer, callback, &z, 0), 1);
    EXPECT_EQ(timer_state_count(), 1);
}

TEST_F(TimerFixture, InconsistentLinksStopTheMachine)
{
    Probe &a = add('a');
    a.timer.enabled = 1; // claims to be listed, but is not
    timer_disable(&a.timer);
    EXPECT_TRUE(tavo_fatal_stopped);
    EXPECT_STREQ(tavo_fatal_message, "timer_disable - !timer->next\n");
}

TEST_F(TimerFixture, CorruptedListMemberIsCutOff)
{
    Probe &a = add('a'), &b = add('b'), &c = add('c');
    arm_at(a, 10);
    arm_at(b, 20);
    b.timer.magic = 0; // as if b's device had been freed while armed
    arm_at(c, 30);
    EXPECT_EQ(timer_head, &a.timer);
    EXPECT_EQ(a.timer.next, &c.timer);
    run_to(40);
    EXPECT_EQ(fired, "ac");

    // A corrupted head is dropped by timer_process.
    fired.clear();
    arm_at(a, 50);
    a.timer.magic = 0;
    run_to(60);
    EXPECT_EQ(fired, "");
    EXPECT_EQ(timer_head, nullptr);
}

TEST_F(TimerFixture, ReadReturnsFrontendMicroseconds)
{
    lr_time_us = 30000;
    EXPECT_EQ(timer_read(), 30000u);
    lr_time_us = 0;
}

} // namespace
