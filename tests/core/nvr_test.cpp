// MC146818 CMOS clock: ports, update cycle, alarm and periodic interrupts, files.
#include "core/nvr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/internal_clock.h"
#include "core/io.h"
#include "core/mca.h"
#include "core/paths.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/timer.h"
#include "machines/model.h"
#include "support/nvr_dir.h"

namespace fs = std::filesystem;

namespace {

// 32.768 MHz: one period of the 32,768 Hz time base is exactly 1,000 ticks.
constexpr float CLOCK = 32768000.0f;
// CLOCK / 1000. A second is 32,768,000 ticks, so 2.3 ms comes to 75,366 ticks once run_ms drops
// the fraction.
constexpr uint64_t TICKS_PER_MS = 32768;

// use_model derives the board globals from these flags. The PS/2 record carries both MODEL_AT and
// MODEL_MCA, while the Amstrad one leaves AT at 0.
model_t at_model{.name = "Test AT", .internal_name = "test_at", .romset = 25, .flags = MODEL_AT};
model_t ps2_model{.name = "Test PS/2", .internal_name = "test_ps2", .romset = 62, .flags = MODEL_AT | MODEL_MCA};
model_t amstrad_model{.name = "Test Amstrad", .internal_name = "test_amstrad", .romset = 11, .flags = MODEL_AMSTRAD};

// The files of a few boards, as their machine records hand them over.
const nvr_layout_t at_nvr{"at.nvr", 0, nullptr, nullptr, nullptr};
// The 1 in the second field goes with a seven-bit index: writing FFh to port 70h selects 7Fh here,
// but a layout with 0 there keeps six bits.
const nvr_layout_t ami486_nvr{"ami486.nvr", 1, nullptr, nullptr, nullptr};
const nvr_layout_t ps2_m50_nvr{"ibmps2_m50.nvr", 0, nullptr, nullptr, nullptr};
// The third field names a second file, the one ps2_nvr_init loads and ps2_nvr_close writes.
const nvr_layout_t ps2_m80_nvr{"ibmps2_m80.nvr", 0, "ibmps2_m80_sec.nvr", nullptr, nullptr};
const nvr_layout_t pc1512_nvr{"pc1512.nvr", 0, nullptr, nullptr, nullptr};

// Runs the emulated machine for n CPU ticks, firing timers when they are due.
void run_ticks(uint64_t n)
{
    uint64_t end = tsc + n;
    while (tsc < end) {
        // With no timer queued nothing can happen before the end, so time jumps there in one step.
        if (!timer_head) {
            tsc = end;
            break;
        }
        // Timer targets are 32 bits wide while tsc has 64. Subtracting modulo 2^32 and reading the
        // result as signed survives a wrap: target 10h with a low tsc of FFFFFFF0h gives 32 ticks
        // to go.
        int32_t d = int32_t(timer_target - uint32_t(tsc));
        // An overdue timer is handled before time moves on. The loop relies on timer_process
        // moving timer_target forward or emptying the queue.
        if (d <= 0) {
            timer_process();
            continue;
        }
        // Stops at whichever comes first, the timer or the end. A timer due exactly at the end
        // still fires inside this call, so run_ticks(period) sees the event of that period.
        tsc += std::min<uint64_t>(uint64_t(d), end - tsc);
        if (timer_is_due())
            timer_process();
    }
}

void run_ms(double ms)
{
    run_ticks(uint64_t(ms * TICKS_PER_MS));
}

// Goes through the ports, so it has the chip's side effects: it moves the index, and reading
// register C clears its flags. Tests that only want to peek at a flag look at nvrram instead.
uint8_t cmos_read(int index)
{
    outb(0x70, uint8_t(index));
    return inb(0x71);
}

// Register rules apply here, such as SET clearing UIE or C and D ignoring writes; storing into
// nvrram directly bypasses them.
void cmos_write(int index, uint8_t val)
{
    outb(0x70, uint8_t(index));
    outb(0x71, val);
}

// IRQ 8 is input 0 of the second controller. This looks at the request bit, so no interrupt has to
// be acknowledged for a test to see it.
bool irq8_requested()
{
    return pic2.irr & 1;
}

// Gives each test a fresh AT board with zeroed CMOS in BCD 24-hour mode, a temporary folder for
// its files and time that moves only through run_ticks. The state under test is global, so SetUp
// resets it and a test that needs another board calls use_model itself.
class Nvr : public ::testing::Test {
protected:
    fs::path root;
    // Closed by TearDown, so a test that replaces the instance must close the old one and store
    // the new one here.
    nvr_t *nvr = nullptr;

    void SetUp() override
    {
        root = tavo_test::nvr_dir_make("tavo_nvr_test");
        ASSERT_FALSE(root.empty());

        use_model(&at_model, &at_nvr);
        // Keeps the clock on emulated time, so that hours written by a test move it;
        // GuestWritesAndHostSync turns this on for its second half.
        enable_sync = 0;
        nvr_dosave = 0;
        nvr_update_status = 0;
        timer_reset();
        io_init();
        setpitclock(CLOCK);
        pic_init();
        pic2_init();
        pic_reset();
        // Register A starts at 0, which is rate 0, so no periodic events occur until a test
        // selects a rate. The alarm registers start at 0 too, which means midnight.
        memset(nvrram, 0, sizeof(nvrram));
        nvrram[0x0b] = NVR_REGB_2412;
        nvr = static_cast<nvr_t *>(nvr_init(nullptr));
        ASSERT_NE(nvr, nullptr);
    }
    void TearDown() override
    {
        timer_reset();  // before the instance goes, as a machine rebuild does
        if (nvr)
            nvr_close(nvr);
        models[0] = nullptr;
        MCA = 0;
        nvr_set_layout(nullptr);
        fs::remove_all(root);
    }

    // What the machine build hands the chip: the board flags and the board's files.
    static void use_model(const model_t *m, const nvr_layout_t *layout)
    {
        // The test record takes the place of entry 0 in the machine table, and model = 0 selects
        // it.
        models[0] = m;
        model = 0;
        romset = m->romset;
        AT = (m->flags & MODEL_AT) ? 1 : 0;
        AMSTRAD = (m->flags & MODEL_AMSTRAD) ? 1 : 0;
        MCA = (m->flags & MODEL_MCA) ? 1 : 0;
        // This only selects the layout. Its index width and file name take effect at the next
        // loadnvr, and savenvr goes on using the layout loaded last.
        nvr_set_layout(layout);
    }

    // Sets the clock through the registers, as a BIOS would with SET held.
    void set_time(uint8_t regb, const uint8_t (&t)[10])
    {
        // While SET is held no update cycle can advance a half-written time. The array is indexed
        // by register number, so its slots 1, 3 and 5 stand for the alarm registers and are
        // skipped below.
        cmos_write(0x0b, regb | NVR_REGB_SET);
        for (int i : {0, 2, 4, 6, 7, 8, 9})
            cmos_write(i, t[i]);
        // Releases SET and leaves the mode and interrupt enables the caller asked for.
        cmos_write(0x0b, regb);
    }

    // The time registers after the next update cycle has ended.
    void run_to_next_update()
    {
        // Polls nvrram because a port read of register C would clear the flag. Updates come once a
        // second, so 2,000 steps of 1 ms are ample and a stopped clock fails instead of hanging.
        for (int i = 0; i < 2000 && !(nvrram[0x0c] & NVR_REGC_UF); i++)
            run_ms(1);
        // A failed ASSERT returns from this helper only; the calling test carries on.
        ASSERT_TRUE(nvrram[0x0c] & NVR_REGC_UF);
        // Clears UF, so that the next call waits for a new update rather than seeing this one.
        cmos_read(0x0c);
    }

    void put_file(const fs::path &rel, size_t size, uint8_t fill)
    {
        // A size of 0 still creates the file, which lets CmosFiles tell an empty file from an
        // absent one.
        std::ofstream(root / rel, std::ios::binary) << std::string(size, char(fill));
    }
};

TEST_F(Nvr, IndexPortMasksAndNmi)
{
    // On the AT, bit 7 of the value written to port 70h controls the NMI: 8Fh selects index 0Fh
    // with mask 0, and 0Fh selects the same index with mask 80h. The PS/2 and Amstrad boards leave
    // the mask alone.
    struct Case {
        const model_t *m;
        const nvr_layout_t *layout;  // a board whose index decodes 6 or 7 bits
        uint8_t write;
        int index, nmi;  // nmi -1: unchanged
    } cases[] = {
        {&at_model, &at_nvr, 0x8f, 0x0f, 0},
        {&at_model, &at_nvr, 0x0f, 0x0f, 0x80},
        {&at_model, &at_nvr, 0x7f, 0x3f, 0x80},
        {&at_model, &ami486_nvr, 0xff, 0x7f, 0},
        {&at_model, &ami486_nvr, 0x7f, 0x7f, 0x80},
        {&ps2_model, &ps2_m50_nvr, 0x8f, 0x0f, -1},
        {&amstrad_model, &pc1512_nvr, 0x8f, 0x0f, -1},
    };
    for (const Case &c : cases) {
        use_model(c.m, c.layout);
        // Applies the index width of the layout just set; without it the width of the previous
        // case would remain.
        loadnvr();
        // Neither 0 nor 80h, so an untouched mask can be told from both values the port can set.
        nmi_mask = 0x55;
        outb(0x70, c.write);
        EXPECT_EQ(nvraddr, c.index) << std::hex << int(c.write);
        EXPECT_EQ(inb(0x70), c.index);
        EXPECT_EQ(nmi_mask, c.nmi < 0 ? 0x55 : c.nmi) << c.m->name << " " << int(c.write);
    }
}

TEST_F(Nvr, RegisterCReadClearsAndDropsTheInterrupt)
{
    cmos_write(0x0b, NVR_REGB_2412 | NVR_REGB_PIE);
    // Rate 6 is 32 periods of the time base, and 32 x 1,000 ticks gives the 32,000 run below.
    cmos_write(0x0a, 0x26);
    run_ticks(32000);
    EXPECT_TRUE(irq8_requested());
    // This read returns PF and IRQF and clears them in the same step, which also withdraws IRQ 8.
    // The second read therefore gives 0.
    EXPECT_EQ(cmos_read(0x0c), NVR_REGC_IRQF | NVR_REGC_PF);
    EXPECT_FALSE(irq8_requested());
    EXPECT_EQ(cmos_read(0x0c), 0);
    // Writes to C and D are ignored; D reads with VRT set.
    cmos_write(0x0c, 0xff);
    cmos_write(0x0d, 0x00);
    EXPECT_EQ(cmos_read(0x0c), 0);
    EXPECT_EQ(cmos_read(0x0d) & 0x80, 0x80);
}

TEST_F(Nvr, PeriodicInterruptRates)
{
    // For the rates used here, rate n lasts 2^(n-1) time base periods: rate 3 is 4 periods or
    // 4,000 ticks, and rate 15 is 16,384 periods or 16,384,000 ticks.
    struct Case {
        uint8_t rega;
        uint64_t period;  // ticks, 0 = off
        bool pie;
    } cases[] = {
        {0x26, 32000, true},    // 1,024 Hz: 976.5625 us
        {0x23, 4000, true},     // 8,192 Hz
        {0x2f, 16384000, true}, // 2 Hz
        {0x26, 32000, false},   // flag only, no interrupt
        {0x20, 0, true},        // rate 0: off
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << int(c.rega) << " pie " << c.pie);
        cmos_write(0x0b, NVR_REGB_2412 | (c.pie ? NVR_REGB_PIE : 0));
        // Drops the flags and the request left by the previous case before the new rate is
        // written, so the first period is counted from that write.
        cmos_read(0x0c);
        picintc(1 << 8);
        cmos_write(0x0a, c.rega);
        if (!c.period) {
            // About three seconds, over six periods of the slowest rate, so a timer still running
            // would show.
            run_ticks(100000000);
            EXPECT_EQ(cmos_read(0x0c) & NVR_REGC_PF, 0);
            continue;
        }
        for (int n = 0; n < 3; n++) {
            // One tick short of the period the flag must still be clear, and the next tick must
            // set it. Three rounds show that the period does not drift.
            run_ticks(c.period - 1);
            EXPECT_EQ(nvrram[0x0c] & NVR_REGC_PF, 0) << n;
            run_ticks(1);
            ASSERT_EQ(nvrram[0x0c] & NVR_REGC_PF, NVR_REGC_PF) << n;
            EXPECT_EQ(irq8_requested(), c.pie) << n;
            EXPECT_EQ(bool(cmos_read(0x0c) & NVR_REGC_IRQF), c.pie);
        }
    }
    cmos_write(0x0a, 0x20);
}

TEST_F(Nvr, UpdateCycleAdvancesTheRegisters)
{
    // One second before midnight on 31 December 1999, so a single update carries through every
    // field, with the weekday going from 6 to 7.
    const uint8_t t[10] = {0x59, 0, 0x59, 0, 0x23, 0, 0x06, 0x31, 0x12, 0x99};
    nvrram[0x32] = 0x19;
    set_time(NVR_REGB_2412 | NVR_REGB_UIE, t);
    // The zeroed alarm registers would match 00:00:00 after the rollover and add AF to the
    // register C value checked below.
    cmos_write(1, 0x30);  // an alarm that does not match
    // The seconds tick every 100th 10 ms step; find the next update start.
    int waited = 0;
    // The step has to be shorter than the update, which is over within 2.3 ms, or the loop could
    // jump past UIP.
    while (!(cmos_read(0x0a) & NVR_REGA_UIP) && waited < 1100) {
        run_ms(1);
        waited++;
    }
    ASSERT_LT(waited, 1100);
    EXPECT_EQ(cmos_read(0x00), 0x59);  // not yet rewritten during the update
    EXPECT_FALSE(irq8_requested());
    run_ms(2.3);
    EXPECT_EQ(cmos_read(0x0a) & NVR_REGA_UIP, 0);
    const int idx[] = {0, 2, 4, 6, 7, 8, 9};
    // In the order of idx: second, minute, hour, weekday, day, month, year.
    const uint8_t want[] = {0x00, 0x00, 0x00, 0x07, 0x01, 0x01, 0x00};
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(cmos_read(idx[i]), want[i]) << idx[i];
    // Register 9 holds just the two digits 00, while the internal clock carries the full year.
    EXPECT_EQ(internal_clock.year, 2000);
    // UIE requests the interrupt when the update ends; the check at its start found none.
    EXPECT_TRUE(irq8_requested());
    EXPECT_EQ(cmos_read(0x0c), NVR_REGC_IRQF | NVR_REGC_UF);
    // Exactly one second to the next update.
    run_ms(999);
    EXPECT_EQ(nvrram[0x0c] & NVR_REGC_UF, 0);
    EXPECT_EQ(cmos_read(0x00), 0x00);
    run_ms(1.1);
    EXPECT_EQ(cmos_read(0x00), 0x01);
}

TEST_F(Nvr, Alarm)
{
    // The clock starts at 08:20:10 and each case runs to the first update, so the alarm is
    // compared with 08:20:11. A seconds alarm of 12h is one second too late to match.
    const uint8_t t[10] = {0x10, 0, 0x20, 0, 0x08, 0, 0x02, 0x15, 0x06, 0x23};
    struct Case {
        uint8_t sec, min, hour;
        bool aie, fires;
    } cases[] = {
        {0x11, 0x20, 0x08, true, true},
        {0x12, 0x20, 0x08, true, false},
        {0xc0, 0xff, 0xc5, true, true},  // don't-care values match everything
        {0x11, 0xc0, 0x09, true, false},
        {0x11, 0x20, 0x08, false, true},  // flag only
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << int(c.sec) << " " << int(c.min) << " "
                                          << int(c.hour));
        uint8_t regb = NVR_REGB_2412 | (c.aie ? NVR_REGB_AIE : 0);
        set_time(regb, t);
        cmos_write(1, c.sec);
        cmos_write(3, c.min);
        cmos_write(5, c.hour);
        cmos_read(0x0c);
        picintc(1 << 8);
        for (int i = 0; i < 1100 && !(nvrram[0x0c] & NVR_REGC_UF); i++)
            run_ms(1);
        // Copied from nvrram because reading register C through the port would drop IRQ 8 before
        // it is checked.
        uint8_t c_reg = nvrram[0x0c];
        EXPECT_EQ(bool(c_reg & NVR_REGC_AF), c.fires);
        // A match sets AF whether or not AIE is on; AIE decides if IRQF and the request follow.
        EXPECT_EQ(irq8_requested(), c.fires && c.aie);
        EXPECT_EQ(bool(c_reg & NVR_REGC_IRQF), c.fires && c.aie);
    }
}

TEST_F(Nvr, SetHaltsTheClockWithoutCatchingUp)
{
    const uint8_t t[10] = {0x30, 0, 0x00, 0, 0x12, 0, 0x02, 0x01, 0x01, 0x90};
    set_time(NVR_REGB_2412, t);
    cmos_write(0x0b, NVR_REGB_2412 | NVR_REGB_SET | NVR_REGB_UIE);
    EXPECT_EQ(nvrram[0x0b] & NVR_REGB_UIE, 0);  // setting SET clears UIE
    // Long enough for three updates had the clock been running. After SET is released the next
    // update must give 31h, not 34h, so the halted seconds are lost.
    run_ms(3500);
    EXPECT_EQ(cmos_read(0x00), 0x30);
    EXPECT_EQ(internal_clock.sec, 30);
    EXPECT_EQ(cmos_read(0x0a) & NVR_REGA_UIP, 0);
    cmos_write(0x0b, NVR_REGB_2412);
    run_to_next_update();
    EXPECT_EQ(cmos_read(0x00), 0x31);
}

TEST_F(Nvr, ModesAndOddMonths)
{
    // The last four fields are the values expected one second later. In 12-hour mode bit 7 marks
    // PM: 91h (11 PM) becomes 12h and the day advances, while 11h (11 AM) becomes 92h and it does
    // not. Month 13 behaves as a month of 31 days: day 30 goes to 31, and day 31 goes to January
    // of the next year.
    struct Case {
        const char *what;
        uint8_t regb;
        uint8_t t[10];  // sec, -, min, -, hour, -, wday, day, month, year
        uint8_t hour, day, month, year;
    } cases[] = {
        {"BCD 24h leap", NVR_REGB_2412, {0x59, 0, 0x59, 0, 0x23, 0, 1, 0x28, 0x02, 0x04}, 0x00, 0x29, 0x02, 0x04},
        {"BCD 24h 1900", NVR_REGB_2412, {0x59, 0, 0x59, 0, 0x23, 0, 1, 0x28, 0x02, 0x00}, 0x00, 0x01, 0x03, 0x00},
        {"BCD 12h 11 PM", 0, {0x59, 0, 0x59, 0, 0x91, 0, 1, 0x28, 0x02, 0x01}, 0x12, 0x01, 0x03, 0x01},
        {"BCD 12h 11 AM", 0, {0x59, 0, 0x59, 0, 0x11, 0, 1, 0x05, 0x05, 0x01}, 0x92, 0x05, 0x05, 0x01},
        {"binary 24h", NVR_REGB_DM | NVR_REGB_2412, {59, 0, 59, 0, 23, 0, 1, 31, 12, 99}, 0, 1, 1, 0},
        {"binary 12h", NVR_REGB_DM, {59, 0, 59, 0, 0x80 | 12, 0, 1, 30, 4, 5}, 0x81, 30, 4, 5},
        {"month 13", NVR_REGB_2412, {0x59, 0, 0x59, 0, 0x23, 0, 1, 0x31, 0x13, 0x95}, 0x00, 0x01, 0x01, 0x96},
        {"month 13 day 30", NVR_REGB_2412, {0x59, 0, 0x59, 0, 0x23, 0, 1, 0x30, 0x13, 0x95}, 0x00, 0x31, 0x13, 0x95},
        {"month 0", NVR_REGB_2412, {0x59, 0, 0x59, 0, 0x23, 0, 1, 0x31, 0x00, 0x95}, 0x00, 0x01, 0x01, 0x95},
        {"month FFh", NVR_REGB_DM | NVR_REGB_2412, {59, 0, 59, 0, 23, 0, 1, 31, 0xff, 95}, 0, 1, 1, 96},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The century decides the leap year for year 00: 28 February 1900 is followed by 1 March,
        // whereas 2000 would have a 29th.
        nvrram[0x32] = 0x19;
        set_time(c.regb, c.t);
        run_to_next_update();
        EXPECT_EQ(cmos_read(4), c.hour);
        EXPECT_EQ(cmos_read(7), c.day);
        EXPECT_EQ(cmos_read(8), c.month);
        EXPECT_EQ(cmos_read(9), c.year);
        uint8_t wday = cmos_read(6);
        EXPECT_GE(wday, 1);
        EXPECT_LE(wday, 7);
    }
}

TEST_F(Nvr, GuestWritesAndHostSync)
{
    nvr_dosave = 0;
    cmos_write(0x20, nvrram[0x20]);
    EXPECT_EQ(nvr_dosave, 0);  // same value
    cmos_write(0x20, uint8_t(nvrram[0x20] + 1));
    EXPECT_EQ(nvr_dosave, 1);

    // Without host sync a new hour moves the clock and marks the file.
    const uint8_t t[10] = {0x00, 0, 0x00, 0, 0x10, 0, 1, 0x01, 0x01, 0x90};
    set_time(NVR_REGB_2412, t);
    // Cleared again because set_time itself writes registers that mark the file.
    nvr_dosave = 0;
    cmos_write(4, 0x15);
    EXPECT_EQ(internal_clock.hour, 15);
    EXPECT_EQ(nvr_dosave, 1);

    // With host sync the register holds the value only until the next update.
    enable_sync = 1;
    nvr_dosave = 0;
    cmos_write(4, 0x03);
    // The guest's 03h reached the register but not the clock, so the next update overwrites it
    // with 15h.
    EXPECT_EQ(internal_clock.hour, 15);
    EXPECT_EQ(nvr_dosave, 0);
    run_to_next_update();
    EXPECT_EQ(cmos_read(4), 0x15);
}

TEST_F(Nvr, AmstradUsesIrq1)
{
    // SetUp built an AT, so that instance goes first, in the same order as in TearDown. TearDown
    // then closes the Amstrad instance stored in its place.
    timer_reset();
    nvr_close(nvr);
    use_model(&amstrad_model, &pc1512_nvr);
    io_init();
    pic_init();
    pic_reset();
    nvr = static_cast<nvr_t *>(nvr_init(nullptr));
    cmos_write(0x0b, NVR_REGB_2412 | NVR_REGB_PIE);
    cmos_write(0x0a, 0x26);
    run_ticks(32000);
    // IRQ 1 is bit 1 of the first controller, where the AT would have used IRQ 8 on the second.
    EXPECT_TRUE(pic.irr & 2);
    cmos_read(0x0c);
    EXPECT_FALSE(pic.irr & 2);
}

TEST_F(Nvr, CmosFiles)
{
    // Own files are filled with 11h and default files with 22h, so byte 0Eh, the first past the
    // clock registers, tells which one was loaded. A file counts only at exactly 128 bytes; if
    // both fail, the blank image with FFh is used.
    struct Case {
        const char *what;
        long own, def;  // file sizes, -1 = no file
        uint8_t want0e;  // byte 0Eh after loading
        int not_own;
    } cases[] = {
        {"own file", 128, 128, 0x11, 0},
        {"no own file", -1, 128, 0x22, 1},
        {"own file short", 64, 128, 0x22, 1},
        {"own file long", 4096, 128, 0x22, 1},
        {"empty own file", 0, 128, 0x22, 1},
        {"nothing", -1, -1, 0xff, 1},
        {"both wrong", 127, 129, 0xff, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(root / "nvr" / "test.at.nvr");
        fs::remove(root / "nvr" / "default" / "at.nvr");
        if (c.own >= 0)
            put_file("nvr/test.at.nvr", size_t(c.own), 0x11);
        if (c.def >= 0)
            put_file("nvr/default/at.nvr", size_t(c.def), 0x22);
        // Differs from 11h, 22h and FFh, so a load that did nothing cannot pass for one of the
        // outcomes.
        memset(nvrram, 0x5a, sizeof(nvrram));
        loadnvr();
        EXPECT_EQ(nvrram[0x0e], c.want0e);
        EXPECT_EQ(nvr_not_own, c.not_own);
        if (c.want0e == 0xff) {
            // The blank image.
            EXPECT_EQ(nvrram[0x0a], 0x06);
            EXPECT_EQ(nvrram[0x0b], 0x02);
            EXPECT_EQ(nvrram[0x0c], 0x00);
            EXPECT_EQ(nvrram[0x0d], 0x80);
            EXPECT_EQ(nvrram[7], 0x01);
            EXPECT_EQ(nvrram[9], 0x80);
            EXPECT_EQ(nvrram[0x32], 0x19);
            // Century 19h and year 80h, both BCD, combine to 1980.
            EXPECT_EQ(internal_clock.year, 1980);
            EXPECT_EQ(internal_clock.mon, 1);
        }
    }

    // Save writes 128 bytes under the configuration's name; the next load reads them back.
    fs::remove(root / "nvr" / "test.at.nvr");
    // Only the 129-byte default is left from the last case, so this gives the blank image and sets
    // nvr_not_own. The 0 expected further down must come from the saved file.
    loadnvr();
    nvrram[0x20] = 0x66;
    savenvr();
    ASSERT_EQ(fs::file_size(root / "nvr" / "test.at.nvr"), 128u);
    memset(nvrram, 0, sizeof(nvrram));
    loadnvr();
    EXPECT_EQ(nvr_not_own, 0);
    EXPECT_EQ(nvrram[0x20], 0x66);

    // The file keeps the name of the layout that was loaded.
    nvr_set_layout(&ami486_nvr);
    savenvr();
    EXPECT_FALSE(fs::exists(root / "nvr" / "test.ami486.nvr"));
    // A board without a CMOS file changes nothing.
    nvr_set_layout(nullptr);
    // An arbitrary value that a load of the saved file would replace with 66h.
    nvrram[0x20] = 0x12;
    loadnvr();
    EXPECT_EQ(nvrram[0x20], 0x12);
}

// A board whose settings live elsewhere loads and saves them through its layout; a save goes
// to the layout that was loaded even when another one was set since.
int layout_loads, layout_saves;
// Lambdas without captures convert to the plain function pointers of the layout, so the counters
// they bump have to be globals and the test resets them.
const nvr_layout_t own_files{nullptr, 0, nullptr, [] { layout_loads++; }, [] { layout_saves++; }};

TEST_F(Nvr, LayoutHandlersReplaceTheCmosFile)
{
    layout_loads = layout_saves = 0;
    // A valid AT file as bait: if it were read, byte 0Eh would become 11h instead of staying 5Ah.
    put_file("nvr/test.at.nvr", 128, 0x11);
    nvr_set_layout(&own_files);
    // Starts wider than this layout asks for, so 3Fh afterwards shows that loadnvr sets the width
    // even when a handler does the loading.
    nvrmask = 0x7f;
    memset(nvrram, 0x5a, sizeof(nvrram));
    loadnvr();
    EXPECT_EQ(layout_loads, 1);
    EXPECT_EQ(nvrram[0x0e], 0x5a) << "no CMOS file is read";
    EXPECT_EQ(nvrmask, 0x3f);

    nvr_set_layout(&at_nvr);
    savenvr();
    EXPECT_EQ(layout_saves, 1);
    EXPECT_EQ(fs::file_size(root / "nvr" / "test.at.nvr"), 128u);
    // The size alone proves nothing, since a save also writes 128 bytes; the first byte shows the
    // old contents are intact.
    std::ifstream in(root / "nvr" / "test.at.nvr", std::ios::binary);
    EXPECT_EQ(in.get(), 0x11) << "the AT file is left alone";

    loadnvr();
    EXPECT_EQ(nvrram[0x0e], 0x11);
    savenvr();
    EXPECT_EQ(layout_saves, 1) << "the AT layout writes its own file";
}

TEST_F(Nvr, Ps2SecondaryNvram)
{
    use_model(&ps2_model, &ps2_m80_nvr);
    // Only a file of exactly 8,192 bytes is accepted; a short, long or absent one gives memory
    // filled with FFh.
    struct Case {
        const char *what;
        long size;
        uint8_t want;
    } cases[] = {{"file", 8192, 0x33}, {"short", 100, 0xff}, {"long", 9000, 0xff}, {"none", -1, 0xff}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(root / "nvr" / "test.ibmps2_m80_sec.nvr");
        if (c.size >= 0)
            put_file("nvr/test.ibmps2_m80_sec.nvr", size_t(c.size), 0x33);
        void *p = ps2_nvr_init(nullptr);
        // Port 74h takes the low address byte and 75h the high one, so 12h and 03h select 312h.
        // Five high bits plus eight low ones cover the 8,192 bytes.
        outb(0x74, 0x12);
        outb(0x75, 0x03);
        EXPECT_EQ(inb(0x76), c.want);
        outb(0x76, 0x55);
        EXPECT_EQ(inb(0x75), 0x03);
        EXPECT_EQ(inb(0x74), 0x12);
        EXPECT_EQ(static_cast<ps2_nvr_t *>(p)->data[0x312], 0x55);
        outb(0x75, 0xff);  // only five address bits
        EXPECT_EQ(inb(0x75), 0x1f);
        ps2_nvr_close(p);
        // The handlers are registered with p, so they must be removed before the next case
        // installs its own; otherwise the ports would still lead to the closed instance.
        io_removehandler(0x74, 3, ps2_nvr_read, nullptr, nullptr, ps2_nvr_write, nullptr, nullptr, p);
        // Closing writes the full size, even when the file was short, long or absent.
        EXPECT_EQ(fs::file_size(root / "nvr" / "test.ibmps2_m80_sec.nvr"), 8192u);
    }
}

}  // namespace
