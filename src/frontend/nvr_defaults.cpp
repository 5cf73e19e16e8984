// Default CMOS and card EEPROM images. AT-class boards share one MC146818 image: two 1.2 MB
// drives, 640 KB base memory, no hard disk, 24-hour BCD clock, valid RAM and time, checksum of
// 10h-2Dh at 2Eh-2Fh; the frontend fills in drives and memory on first use. The Amstrad
// XT-class boards get a clock-only image, the PS/2 secondary NVRAMs read as blank (FFh), the
// Tandy EEPROMs as blank (0), and the cards their factory settings.
#include "frontend/nvr_defaults.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

using cmos_t = std::array<uint8_t, 128>;

constexpr cmos_t make_at_cmos()
{
    cmos_t c{};
    c[0x00] = 0x08; // seconds
    c[0x02] = 0x30; // minutes
    c[0x04] = 0x15; // hours
    c[0x06] = 0x06; // day of week
    c[0x07] = 0x17; // day of month
    c[0x08] = 0x12; // month
    c[0x09] = 0x91; // year
    c[0x0a] = 0x26; // register A: 32.768 kHz time base, 1024 Hz periodic rate
    c[0x0b] = 0x42; // register B: periodic interrupt on, 24-hour BCD
    c[0x0d] = 0x80; // register D: valid RAM and time
    c[0x0e] = 0x30; // diagnostic status
    c[0x10] = 0x22; // two 1.2 MB drives
    c[0x14] = 0x41; // equipment
    c[0x15] = 0x80; // base memory 280h = 640 KB
    c[0x16] = 0x02;
    unsigned sum = 0;
    for (int i = 0x10; i <= 0x2d; i++)
        sum += c[i];
    c[0x2e] = (uint8_t)(sum >> 8);
    c[0x2f] = (uint8_t)sum;
    c[0x31] = 0x0c;
    c[0x32] = 0x19; // century
    c[0x33] = 0x80;
    c[0x37] = 0x0c;
    return c;
}

constexpr cmos_t make_clock_cmos()
{
    cmos_t c{};
    c[0x0a] = 0x26;
    c[0x0b] = 0x02;
    c[0x0d] = 0x80;
    return c;
}

constexpr cmos_t at_cmos = make_at_cmos();
constexpr cmos_t clock_cmos = make_clock_cmos();
static_assert(at_cmos[0x2f] == 0xe5 && at_cmos[0x2e] == 0x00, "AT image checksum");

// AdLib Gold control registers 0-23.
constexpr uint8_t adgold_eeprom[24] = {0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0x06, 0x06,
                                       0xce, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0x00, 0x13, 0x30, 0x71, 0x00, 0x00};

// AHA-1542C: SCSI id 7, DMA 5, IRQ 11.
constexpr std::array<uint8_t, 32> make_aha_eeprom()
{
    std::array<uint8_t, 32> e{};
    e[0] = 0x07;
    e[1] = (5 << 4) | (11 - 9);
    return e;
}
constexpr std::array<uint8_t, 32> aha_eeprom = make_aha_eeprom();

constexpr std::array<uint8_t, 16> europc_ram{};
constexpr std::array<uint8_t, 128> tandy_eeprom{};

constexpr std::array<uint8_t, 8192> make_blank_sec()
{
    std::array<uint8_t, 8192> s{};
    for (auto &b : s)
        b = 0xff;
    return s;
}
constexpr std::array<uint8_t, 8192> ps2_sec_blank = make_blank_sec();

#define AT_ROW(n) {n, at_cmos.data(), 128}
#define CLOCK_ROW(n) {n, clock_cmos.data(), 128}

} // namespace

const lr_nvr_default_t lr_nvr_defaults[LR_NVR_DEFAULT_COUNT] = {
    AT_ROW("430vx.nvr"),
    AT_ROW("acer386.nvr"),
    {"adgold.bin", adgold_eeprom, 24},
    {"aha1542c.nvr", aha_eeprom.data(), 32},
    AT_ROW("ami286.nvr"),
    AT_ROW("ami386.nvr"),
    AT_ROW("ami386dx_opti495.nvr"),
    AT_ROW("ami486.nvr"),
    AT_ROW("at.nvr"),
    AT_ROW("award286.nvr"),
    AT_ROW("cmdpc30.nvr"),
    AT_ROW("dell200.nvr"),
    AT_ROW("deskpro386.nvr"),
    AT_ROW("endeavor.nvr"),
    {"europc.nvr", europc_ram.data(), 16},
    AT_ROW("gw286ct.nvr"),
    AT_ROW("hot-433.nvr"),
    AT_ROW("ibmps1_2011.nvr"),
    AT_ROW("ibmps1_2121.nvr"),
    AT_ROW("ibmps2_m50.nvr"),
    AT_ROW("ibmps2_m55sx.nvr"),
    AT_ROW("ibmps2_m60.nvr"),
    AT_ROW("ibmps2_m65sx.nvr"),
    AT_ROW("ibmps2_m70.nvr"),
    {"ibmps2_m70_sec.nvr", ps2_sec_blank.data(), 8192},
    AT_ROW("ibmps2_m80.nvr"),
    {"ibmps2_m80_sec.nvr", ps2_sec_blank.data(), 8192},
    AT_ROW("ibmxt286.nvr"),
    AT_ROW("kmxc02.nvr"),
    AT_ROW("megapc.nvr"),
    AT_ROW("mr386dx_opti495.nvr"),
    AT_ROW("pb570.nvr"),
    CLOCK_ROW("pc1512.nvr"),
    CLOCK_ROW("pc1640.nvr"),
    CLOCK_ROW("pc200.nvr"),
    CLOCK_ROW("pc2086.nvr"),
    CLOCK_ROW("pc3086.nvr"),
    AT_ROW("revenge.nvr"),
    AT_ROW("sis496.nvr"),
    AT_ROW("spc4200p.nvr"),
    AT_ROW("spc4216p.nvr"),
    {"tandy1000hx.bin", tandy_eeprom.data(), 128},
    {"tandy1000sl2.bin", tandy_eeprom.data(), 128},
    AT_ROW("win486.nvr"),
};

void lr_write_nvr_defaults(const char *folder)
{
    for (const auto &row : lr_nvr_defaults) {
        char path[700];
        if (snprintf(path, sizeof(path), "%s%s", folder, row.name) >= (int)sizeof(path))
            continue;
        FILE *f = fopen(path, "rb");
        if (f) { // never overwrite a user's edited default
            fclose(f);
            continue;
        }
        f = fopen(path, "wb");
        if (!f)
            continue;
        fwrite(row.data, 1, row.size, f);
        fclose(f);
    }
}
