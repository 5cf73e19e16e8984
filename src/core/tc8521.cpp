// Toshiba TC8521 clock chip: four banks of 16 four-bit registers in nvrram 0-63.
#include "core/tc8521.h"

#include <cstring>

#include "core/config.h"
#include "core/internal_clock.h"
#include "core/io.h"
#include "core/log.h"
#include "core/nvr.h"
#include "core/pit.h"

timer_entry_t nvr_onesec_timer;
// Counts 10 ms timer periods; tc8521_onesec moves the clock on when 100 of them make a second.
int nvr_onesec_cnt;

namespace {

constexpr long TC8521_SIZE = 64;

enum : int {
    TC_SEC1, TC_SEC10, TC_MIN1, TC_MIN10, TC_HOUR1, TC_HOUR10, TC_WDAY,
    TC_DAY1, TC_DAY10, TC_MON1, TC_MON10, TC_YEAR1, TC_YEAR10,
    TC_MODE = 0x0d, TC_TEST = 0x0e, TC_RESET = 0x0f,
};
// Being in bank 1, this flag makes the hour conversions need the whole 64-byte array, though the
// time digits are in bank 0.
constexpr int TC_24H = 0x1a;         // bank 1 register 0Ah, bit 0
constexpr uint8_t TC_HOUR_PM = 0x02;  // 12-hour mode: bit 1 of the hour tens digit

bool tc_24h(const uint8_t *regs)
{
    return regs[TC_24H] & 1;
}

// The tens digit sits one register above the units; tens_mask strips a flag bit that shares it.
int digits(const uint8_t *regs, int units, int tens_mask = 0x0f)
{
    return (regs[units] & 0x0f) + (regs[units + 1] & tens_mask) * 10;
}

// Writes a broken-down time (month 1-12, full year) into bank 0.
void put_clock(uint8_t *regs, const internal_clock_t &c, int wday)
{
    auto put = [regs](int reg, int v) {
        regs[reg] = uint8_t(v % 10);
        regs[reg + 1] = uint8_t((v / 10) % 10);
    };
    put(TC_SEC1, c.sec);
    put(TC_MIN1, c.min);
    if (tc_24h(regs)) {
        put(TC_HOUR1, c.hour);
    } else {
        // Hours 0 and 12 both show as 12, told apart by the PM bit: 0 gives tens 1, units 2, and
        // 12 gives tens 3, units 2. The bit is added after put, which overwrites the tens
        // register.
        int h = c.hour % 12;
        put(TC_HOUR1, h ? h : 12);
        if (c.hour >= 12)
            regs[TC_HOUR10] |= TC_HOUR_PM;
    }
    regs[TC_WDAY] = uint8_t(wday);
    put(TC_DAY1, c.mday);
    put(TC_MON1, c.mon);
    // Two digits counted from 1980; the second modulo keeps earlier years non-negative, so 1979
    // gives -1, then 99.
    put(TC_YEAR1, (((c.year - 1980) % 100) + 100) % 100);
}

}  // namespace

void tc8521_internal_set_nvrram(uint8_t *regs)
{
    internal_clock.sec = digits(regs, TC_SEC1);
    internal_clock.min = digits(regs, TC_MIN1);
    if (tc_24h(regs)) {
        internal_clock.hour = digits(regs, TC_HOUR1);
    } else {
        // Mask 0x01 drops the PM bit: 11 PM is held as tens 3, units 1, reads as 11 and becomes
        // 23, while 12 AM wraps to 0.
        int h = digits(regs, TC_HOUR1, 0x01) % 12;
        internal_clock.hour = (regs[TC_HOUR10] & TC_HOUR_PM) ? h + 12 : h;
    }
    internal_clock.mday = digits(regs, TC_DAY1);
    internal_clock.mon = digits(regs, TC_MON1);
    internal_clock.year = digits(regs, TC_YEAR1) + 1980;
}

void tc8521_internal_sync(uint8_t *regs)
{
    rtc_tm_t tm = rtc_host_localtime();
    internal_clock = {tm.sec, tm.min, tm.hour, tm.mday, tm.mon + 1, tm.year + 1900};
    put_clock(regs, internal_clock, tm.wday);
}

void tc8521_tick()
{
    rtc_tick();
    const internal_clock_t &c = internal_clock;
    put_clock(nvrram, c, rtc_day_of_week(c.mday, c.mon, c.year));
}

void tc8521_onesec(void *p)
{
    if (++nvr_onesec_cnt >= 100) {
        tc8521_tick();
        nvr_onesec_cnt = 0;
    }
    timer_advance_enable(&nvr_onesec_timer, uint64_t(TIMER_USEC * 10000.0));
}

uint8_t read_tc8521(uint16_t port, void *p)
{
    int reg = port & 0x0f;
    // Registers 0Dh-0Fh are shared by the four banks. For the rest the low two mode bits pick the
    // bank: mode 1 and port 2CAh reach 16 + 10 = 1Ah.
    if (reg >= TC_MODE)
        return nvrram[reg];
    return nvrram[(nvrram[TC_MODE] & 3) * 16 + reg];
}

void write_tc8521(uint16_t port, uint8_t val, void *p)
{
    int reg = port & 0x0f;
    if (reg >= TC_MODE) {
        nvrram[reg] = val;
        return;
    }
    int bank = nvrram[TC_MODE] & 3;
    int index = bank * 16 + reg;
    if (bank && nvrram[index] != val)
        nvr_dosave = 1;
    // Compared before the store, which would hide the difference. The weekday doesn't move the
    // clock, as internal_clock takes no weekday; the next tick rewrites it from the date.
    bool changed = nvrram[index] != val;
    nvrram[index] = val;
    // A new time digit moves the running clock unless the host clock drives it.
    if (!bank && changed && reg != TC_WDAY && !enable_sync)
        tc8521_internal_set_nvrram(nvrram);
}

void nvr_tc8521_init()
{
    io_sethandler(0x02c0, 16, read_tc8521, nullptr, nullptr, write_tc8521, nullptr, nullptr, nullptr);
    nvr_onesec_cnt = 0;
    timer_add(&nvr_onesec_timer, tc8521_onesec, nullptr, 1);
}

void tc8521_loadnvr(const char *name)
{
    nvrmask = 0x3f;
    if (!name)
        return;
    FILE *f = nvrfopen_sized(name, TC8521_SIZE);
    if (f) {
        if (fread(nvrram, 1, TC8521_SIZE, f) != size_t(TC8521_SIZE))
            pclog("NVR file %s could not be read whole\n", name);
        fclose(f);
        if (enable_sync)
            tc8521_internal_sync(nvrram);
        else
            tc8521_internal_set_nvrram(nvrram);
        return;
    }
    // The fill sets bit 0 of register 1Ah, so the clock starts in 24-hour mode. It must precede
    // the sync, whose put_clock reads that bit.
    memset(nvrram, 0xff, TC8521_SIZE);
    nvrram[TC_TEST] = 0;
    if (!enable_sync) {
        memset(nvrram, 0, 16);
        tc8521_internal_set_nvrram(nvrram);
    } else {
        tc8521_internal_sync(nvrram);
    }
}

void tc8521_savenvr(const char *name)
{
    if (!name)
        return;
    FILE *f = nvrfopen(name, "wb");
    if (!f)
        return;
    fwrite(nvrram, 1, TC8521_SIZE, f);
    fclose(f);
}
