// The wall clock: calendar steps and the MC146818 register encodings.
#include "core/internal_clock.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Bits of register B, index 0x0b. BIN selects plain binary values instead of BCD. H24 selects 0-23
// hours instead of 1-12 with a PM flag in bit 7.
constexpr uint8_t BIN = 0x04, H24 = 0x02;

struct Regs {
    uint8_t r[128];
    // The mode has to be in place before a decode or encode, because register B decides how the
    // other bytes are read. With the rest zeroed, each case depends only on what it sets.
    explicit Regs(uint8_t regb)
    {
        memset(r, 0, sizeof(r));
        r[0x0b] = regb;
    }
};

internal_clock_t clock_of(int y, int mon, int d, int h, int mi, int s)
{
    // The struct runs from seconds up to year, the reverse of the argument order, so the two lists
    // must not be lined up by position.
    return internal_clock_t{s, mi, h, d, mon, y};
}

bool same(const internal_clock_t &a, const internal_clock_t &b)
{
    // Comparing the whole object makes a tick that disturbs an unrelated field fail too.
    return memcmp(&a, &b, sizeof(a)) == 0;
}

TEST(InternalClock, OneSecondCarriesThroughTheCalendar)
{
    // 1900 divides by 100 but not by 400, so 28 February goes straight to March, while 2000
    // divides by 400 and has a 29th. In the out-of-range rows a second of 99 goes to 0 and carries
    // into the minute; it does not become 100 or 40.
    struct Case {
        internal_clock_t from, to;
    } cases[] = {
        {clock_of(1999, 12, 31, 23, 59, 59), clock_of(2000, 1, 1, 0, 0, 0)},
        {clock_of(1900, 2, 28, 23, 59, 59), clock_of(1900, 3, 1, 0, 0, 0)},
        {clock_of(2000, 2, 28, 23, 59, 59), clock_of(2000, 2, 29, 0, 0, 0)},
        {clock_of(2004, 2, 29, 23, 59, 59), clock_of(2004, 3, 1, 0, 0, 0)},
        {clock_of(2023, 4, 30, 23, 59, 59), clock_of(2023, 5, 1, 0, 0, 0)},
        {clock_of(2023, 4, 29, 23, 59, 59), clock_of(2023, 4, 30, 0, 0, 0)},
        {clock_of(2023, 1, 1, 10, 59, 59), clock_of(2023, 1, 1, 11, 0, 0)},
        {clock_of(2023, 1, 1, 10, 20, 30), clock_of(2023, 1, 1, 10, 20, 31)},
        // Months the guest wrote outside 1-12 last 31 days.
        {clock_of(1995, 0, 30, 23, 59, 59), clock_of(1995, 0, 31, 0, 0, 0)},
        {clock_of(1995, 0, 31, 23, 59, 59), clock_of(1995, 1, 1, 0, 0, 0)},
        {clock_of(1995, 13, 31, 23, 59, 59), clock_of(1996, 1, 1, 0, 0, 0)},
        {clock_of(1995, 99, 31, 23, 59, 59), clock_of(1996, 1, 1, 0, 0, 0)},
        // Out-of-range fields the guest wrote still wrap instead of counting forever.
        {clock_of(1995, 5, 5, 23, 59, 99), clock_of(1995, 5, 6, 0, 0, 0)},
        {clock_of(1995, 5, 5, 45, 59, 59), clock_of(1995, 5, 6, 0, 0, 0)},
    };
    for (const Case &c : cases) {
        // The tick works on the global clock, so each case loads its own start and nothing carries
        // over from the case before.
        internal_clock = c.from;
        rtc_tick();
        EXPECT_TRUE(same(internal_clock, c.to))
            << c.from.year << "-" << c.from.mon << "-" << c.from.mday << " " << c.from.hour << ":"
            << c.from.min << ":" << c.from.sec << " -> " << internal_clock.year << "-"
            << internal_clock.mon << "-" << internal_clock.mday << " " << internal_clock.hour
            << ":" << internal_clock.min << ":" << internal_clock.sec;
    }
}

TEST(InternalClock, DaysInMonth)
{
    struct Case {
        int mon, year, days;
    } cases[] = {{1, 2001, 31}, {2, 2001, 28}, {2, 2004, 29}, {2, 1900, 28}, {2, 2000, 29},
                 {4, 2001, 30}, {12, 2001, 31}, {0, 2001, 31}, {13, 2001, 31}, {-5, 2001, 31},
                 {255, 2001, 31}};
    for (const Case &c : cases)
        EXPECT_EQ(rtc_days_in_month(c.mon, c.year), c.days) << c.mon << "/" << c.year;
}

TEST(InternalClock, HourRegisterModes)
{
    // In 12-hour BCD mode 0x81 is 1 PM, hour 13. Twelve is the special case: 0x12 is midnight,
    // hour 0, and 0x92 is noon, hour 12.
    struct Case {
        uint8_t regb, reg, hour;
    } cases[] = {
        {0, 0x81, 13}, {0, 0x12, 0},  {0, 0x92, 12}, {0, 0x11, 11}, {0, 0x91, 23},
        {0, 0x01, 1},  {H24, 0x23, 23}, {H24, 0x00, 0}, {BIN | H24, 23, 23},
        {BIN, 0x80 | 12, 12}, {BIN, 12, 0}, {BIN, 0x80 | 11, 23},
    };
    for (const Case &c : cases) {
        Regs r(c.regb);
        r.r[4] = c.reg;
        time_update(r.r, 4);
        EXPECT_EQ(internal_clock.hour, c.hour) << std::hex << int(c.regb) << " " << int(c.reg);
        // Encoding gives the register back.
        internal_clock = clock_of(2000, 1, 1, c.hour, 0, 0);
        // No case expects 0x55, so a match below proves that the encoder wrote the register.
        r.r[4] = 0x55;
        time_get(r.r);
        EXPECT_EQ(r.r[4], c.reg) << std::hex << int(c.regb) << " hour " << std::dec << int(c.hour);
    }
}

TEST(InternalClock, YearAndCentury)
{
    {
        Regs r(BIN);
        r.r[0x32] = 0x20;
        r.r[9] = 99;
        time_update(r.r, 9);
        // Binary mode gives 1900 + 99, not the 2099 that a century of 20 would make.
        EXPECT_EQ(internal_clock.year, 1999);
        r.r[0x32] = 0x21;
        time_update(r.r, 0x32);  // binary mode ignores the century
        EXPECT_EQ(internal_clock.year, 1999);
    }
    {
        Regs r(0);
        r.r[0x32] = 0x20;
        r.r[9] = 0x05;
        time_update(r.r, 9);
        // In BCD mode both registers count: 20 * 100 + 5 is 2005. Writing the century alone then
        // combines it with the 05 still held, giving 1905.
        EXPECT_EQ(internal_clock.year, 2005);
        r.r[0x32] = 0x19;
        time_update(r.r, 0x32);
        EXPECT_EQ(internal_clock.year, 1905);
    }
}

TEST(InternalClock, SetFromRegistersAndWriteBack)
{
    Regs r(H24);
    // Seconds, minutes and hours sit at 0, 2 and 4, and day, month and year at 7, 8 and 9. The
    // weekday at 6 is left zero, as the date does not depend on it.
    const uint8_t regs[] = {0x56, 0, 0x34, 0, 0x12, 0, 0, 0x31, 0x12, 0x99};
    memcpy(r.r, regs, sizeof(regs));
    r.r[0x32] = 0x19;
    time_internal_set_nvrram(r.r);
    EXPECT_TRUE(same(internal_clock, clock_of(1999, 12, 31, 12, 34, 56)));

    internal_clock = clock_of(2000, 1, 1, 0, 0, 0);
    time_get(r.r);
    EXPECT_EQ(r.r[6], 7);  // Saturday
    EXPECT_EQ(r.r[7], 0x01);
    EXPECT_EQ(r.r[8], 0x01);
    EXPECT_EQ(r.r[9], 0x00);
    EXPECT_EQ(r.r[0x32], 0x19);  // the century register is not written

    Regs b(BIN | H24);
    internal_clock = clock_of(2023, 7, 14, 21, 5, 9);
    time_get(b.r);
    EXPECT_EQ(b.r[0], 9);
    EXPECT_EQ(b.r[2], 5);
    EXPECT_EQ(b.r[4], 21);
    EXPECT_EQ(b.r[6], 6);  // Friday
    EXPECT_EQ(b.r[7], 14);
    EXPECT_EQ(b.r[8], 7);
    EXPECT_EQ(b.r[9], 23);

    // A month the guest set outside 1-12 encodes without reaching any table.
    Regs m(0);
    internal_clock = clock_of(1995, 13, 5, 1, 2, 3);
    time_get(m.r);
    EXPECT_EQ(m.r[8], 0x13);
    internal_clock = clock_of(1995, 0, 5, 1, 2, 3);
    time_get(m.r);
    EXPECT_EQ(m.r[8], 0x00);
    // Month 0 has no true weekday, so only the register's range of 1 to 7 is required.
    EXPECT_GE(m.r[6], 1);
    EXPECT_LE(m.r[6], 7);
}

TEST(InternalClock, DayOfWeek)
{
    // These weekdays run one below the register: Saturday 1 January 2000 is 6 here and 7 in
    // register 6. 1 March 1900 comes out right only if that February has 28 days.
    struct Case {
        int d, m, y, wday;
    } cases[] = {{1, 1, 2000, 6}, {1, 1, 1970, 4}, {29, 2, 2000, 2}, {1, 3, 1900, 4},
                 {25, 12, 2023, 1}, {1, 1, 1980, 2}};
    for (const Case &c : cases)
        EXPECT_EQ(rtc_day_of_week(c.d, c.m, c.y), c.wday) << c.d << "/" << c.m << "/" << c.y;
}

}  // namespace
