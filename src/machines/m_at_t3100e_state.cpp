// The Toshiba T3100e board registers the keyboard controller reads and writes (Fn notices,
// monochrome and turbo bits, configuration switches), with the board record they live in.
#include "machines/m_at_t3100e.h"

#include "cpu/cpu.h"
#include "storage/fdd.h"
#include "video/vid_t3100e.h"

t3100e_t t3100e_ems;

const uint16_t t3100e_ems_page_reg[16] = {
    0x208, 0x4208, 0x8208, 0xc208, 0x218, 0x4218, 0x8218, 0xc218,
    0x258, 0x4258, 0x8258, 0xc258, 0x268, 0x4268, 0x8268, 0xc268,
};

void t3100e_notify_set(uint8_t value)
{
    t3100e_ems.notify = value;
}

void t3100e_mono_set(uint8_t value)
{
    t3100e_ems.mono = value;
}

uint8_t t3100e_mono_get()
{
    return t3100e_ems.mono;
}

void t3100e_turbo_set(uint8_t value)
{
    t3100e_ems.turbo = value;
    cpu_set_turbo(value != 0);
}

// The configuration switches: display, turbo and the floppy drive types.
uint8_t t3100e_config_get()
{
    // Bit 7: the internal display is selected (also before any request).
    uint8_t b = t3100e_ems.turbo ? 0x28 : 0x68;
    if (t3100e_display_get())
        b |= 0x80;
    int t0 = fdd_get_type(0), t1 = fdd_get_type(1);
    switch (t0) {
    case 4:
        if (t1 == 4)
            return uint8_t(((b | 0x01) & 0xe1) | 0x04);
        b |= 0x01;
        break;
    case 5:
    case 7:
        if (t1 == t0)
            return uint8_t((b & 0xe0) | 0x04);
        break;
    case 6:
        if (t1 == 6)
            return uint8_t(((b | 0x10) & 0xf0) | 0x04);
        b |= 0x10;
        break;
    case 1:
    case 2:
    case 3:
        if (t1 == 1 || t1 == 4)
            return b | 0x03;
        if (t1 == 6)
            return b | 0x12;
        return b | 0x02;
    }
    return t1 ? (b | 0x06) : (b | 0x04);
}
