// The emulated wall clock and the MC146818 time register encodings.
#include "core/internal_clock.h"

#include <ctime>

#include "core/nvr.h"

// Keeps the emulated date and time as plain integers and translates them to and from the clock
// chip's registers. Ticks advance the integers alone; time_get then encodes them into the
// registers, while guest register writes are decoded back through time_update. Each conversion
// reads the mode bits in register 0Bh, so the same byte can mean different values before and after
// a mode change.
internal_clock_t internal_clock;

namespace {

constexpr int rtc_month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool binary_mode(const uint8_t *regs)
{
    return regs[0x0b] & NVR_REGB_DM;
}

bool mode_24h(const uint8_t *regs)
{
    return regs[0x0b] & NVR_REGB_2412;
}

// The high nibble counts tens: 59h gives 5 * 10 + 9 = 59.
int bcd_decode(uint8_t v)
{
    return (v >> 4) * 10 + (v & 0x0f);
}

int decode(const uint8_t *regs, uint8_t v)
{
    return binary_mode(regs) ? v : bcd_decode(v);
}

uint8_t encode(const uint8_t *regs, int v)
{
    if (binary_mode(regs))
        return uint8_t(v);
    return uint8_t(((v / 10) << 4) | (v % 10));
}

// In 12-hour mode bit 7 marks PM, and the remainder turns 12 into 0 before 12 is added. In BCD,
// 12h is hour 0, 92h is 12 and 81h is 13.
int decode_hour(const uint8_t *regs, uint8_t v)
{
    if (mode_24h(regs))
        return decode(regs, v);
    int h = decode(regs, v & 0x7f) % 12;
    return (v & 0x80) ? h + 12 : h;
}

int decode_year(const uint8_t *regs)
{
    int y = decode(regs, regs[9]);
    if (binary_mode(regs))
        return y + 1900;
    // The century in register 32h is read as BCD: 19h with year 97h gives 1997.
    return y + bcd_decode(regs[0x32]) * 100;
}

}  // namespace

int rtc_is_leap(int year)
{
    return (year % 400 == 0) || (year % 4 == 0 && year % 100 != 0);
}

int rtc_days_in_month(int mon, int year)
{
    // Guards the table index, since the month may come straight from a guest register.
    if (mon < 1 || mon > 12)
        return 31;
    if (mon == 2 && rtc_is_leap(year))
        return 29;
    return rtc_month_days[mon - 1];
}

// Days from 1 March of year 0 arithmetic, valid for any month number.
int rtc_day_of_week(int mday, int mon, int year)
{
    // Years start in March here, which puts the leap day last. For 1 March 2000, era is 5 and doe
    // 0, so days is 11017 and the result 3, a Wednesday.
    long y = year - (mon <= 2 ? 1 : 0);
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    long mp = (mon + 9) % 12;
    if (mp < 0)
        mp += 12;
    long doy = (153 * mp + 2) / 5 + mday - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    long days = era * 146097 + doe - 719468;  // days since 1 January 1970, a Thursday
    long wd = (days + 4) % 7;
    return int(wd < 0 ? wd + 7 : wd);
}

void rtc_tick()
{
    internal_clock_t &c = internal_clock;
    if (++c.sec < 60)
        return;
    c.sec = 0;
    if (++c.min < 60)
        return;
    c.min = 0;
    if (++c.hour < 24)
        return;
    c.hour = 0;
    // The month length is looked up before month and year advance, so 29 February is judged by the
    // year that is ending.
    if (++c.mday <= rtc_days_in_month(c.mon, c.year))
        return;
    c.mday = 1;
    if (++c.mon < 13)
        return;
    c.mon = 1;
    c.year++;
}

// The new byte must already be in regs, because the value is decoded from there. Weekday writes
// are ignored; time_get works the weekday out from the date.
void time_update(uint8_t *regs, int index)
{
    switch (index) {
    case 0:
        internal_clock.sec = decode(regs, regs[0]);
        break;
    case 2:
        internal_clock.min = decode(regs, regs[2]);
        break;
    case 4:
        internal_clock.hour = decode_hour(regs, regs[4]);
        break;
    case 7:
        internal_clock.mday = decode(regs, regs[7]);
        break;
    case 8:
        internal_clock.mon = decode(regs, regs[8]);
        break;
    case 9:
        internal_clock.year = decode_year(regs);
        break;
    case 0x32:
        if (!binary_mode(regs))
            internal_clock.year = bcd_decode(regs[0x32]) * 100 + internal_clock.year % 100;
        break;
    default:
        break;
    }
}

void time_internal_set_nvrram(uint8_t *regs)
{
    internal_clock.sec = decode(regs, regs[0]);
    internal_clock.min = decode(regs, regs[2]);
    internal_clock.hour = decode_hour(regs, regs[4]);
    internal_clock.mday = decode(regs, regs[7]);
    internal_clock.mon = decode(regs, regs[8]);
    internal_clock.year = decode_year(regs);
}

void time_set_nvrram(uint8_t *regs, const rtc_tm_t &tm)
{
    regs[0] = encode(regs, tm.sec);
    regs[2] = encode(regs, tm.min);
    regs[6] = encode(regs, tm.wday + 1);
    regs[7] = encode(regs, tm.mday);
    regs[8] = encode(regs, tm.mon + 1);
    // The second remainder keeps years before 1900 positive: -1 becomes 99, and 124 becomes 24.
    regs[9] = encode(regs, ((tm.year % 100) + 100) % 100);
    if (mode_24h(regs)) {
        regs[4] = encode(regs, tm.hour);
    } else {
        int h = tm.hour % 12;
        // Hours 0 and 12 are both written as 12, told apart by bit 7: in BCD 12h and 92h.
        regs[4] = uint8_t(encode(regs, h ? h : 12) | (tm.hour >= 12 ? 0x80 : 0));
    }
}

rtc_tm_t rtc_host_localtime()
{
    time_t now = time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    return rtc_tm_t{t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon, t.tm_year, t.tm_wday};
}

void time_internal_sync(uint8_t *regs)
{
    // One host reading feeds both clock and registers, so they cannot straddle a second.
    rtc_tm_t tm = rtc_host_localtime();
    internal_clock = {tm.sec, tm.min, tm.hour, tm.mday, tm.mon + 1, tm.year + 1900};
    time_set_nvrram(regs, tm);
}

void time_get(uint8_t *regs)
{
    const internal_clock_t &c = internal_clock;
    rtc_tm_t tm{c.sec,      c.min,       c.hour, c.mday, c.mon - 1, c.year - 1900,
                rtc_day_of_week(c.mday, c.mon, c.year)};
    time_set_nvrram(regs, tm);
}
