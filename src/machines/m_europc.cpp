// The Schneider EuroPC board and its JIM register block with the clock and configuration memory.
#include "machines/m_europc.h"

#include <cstring>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/log.h"
#include "core/mem.h"
#include "core/pic.h"
#include "machines/gameport.h"
#include "machines/keyboard_xt.h"
#include "machines/m_xt.h"
#include "video/video.h"

uint8_t europcdat[16];
uint8_t europc_rtc[16];

namespace {

int rtc_addr;  // 0-15
int rtc_phase; // 0 address, 1 high nibble, 2 low nibble

// The configuration memory's display code for the configured card: 03h monochrome,
// 12h CGA-class colour, 10h otherwise. The EuroPC has no display of its own, so "builtin"
// falls back to the first card of the table.
uint8_t display_code()
{
    int index = 0;
    if (gfxcard == -1)
        pclog("jim_init : no built-in display on this machine, using the first video card\n");
    else
        index = video_old_to_new(gfxcard);
    if (index < 0 || index >= video_count() || !video_cards[index])
        return 0x10;
    const char *n = video_cards[index]->internal_name;
    if (!strcmp(n, "mda") || !strcmp(n, "hercules") || !strcmp(n, "incolor"))
        return 0x03;
    if (!strcmp(n, "cga") || !strcmp(n, "plantronics"))
        return 0x12;
    return 0x10;
}

} // namespace

void writejim(uint16_t port, uint8_t val, void *)
{
    europcdat[port & 0x0f] = val;
    if (port != 0x25a)
        return;
    switch (rtc_phase) {
    case 0:
        rtc_addr = val & 0x0f;
        rtc_phase = 1;
        break;
    case 1:
        europc_rtc[rtc_addr] = uint8_t((europc_rtc[rtc_addr] & 0x0f) | (val << 4));
        rtc_phase = 2;
        break;
    default:
        europc_rtc[rtc_addr] = uint8_t((europc_rtc[rtc_addr] & 0xf0) | (val & 0x0f));
        rtc_phase = 0;
        break;
    }
}

uint8_t readjim(uint16_t port, void *)
{
    switch (port) {
    case 0x254:
    case 0x255:
    case 0x256:
    case 0x257:
        return europcdat[port & 0x0f];
    case 0x25a:
        if (rtc_phase == 1) {
            rtc_phase = 2;
            return europc_rtc[rtc_addr] >> 4;
        }
        if (rtc_phase == 2) {
            rtc_phase = 0;
            return europc_rtc[rtc_addr] & 0x0f;
        }
        return 0;
    }
    return 0;
}

void jim_init()
{
    memset(europc_rtc, 0, sizeof(europc_rtc));
    europc_rtc[3] = 0x01;
    europc_rtc[4] = 0x01;
    europc_rtc[5] = 0x88;
    europc_rtc[15] = 0x01;
    europc_rtc[11] = europc_rtc[13] = display_code();
    rtc_addr = rtc_phase = 0;
    io_sethandler(0x250, 16, readjim, nullptr, nullptr, writejim, nullptr, nullptr, nullptr);
}

void europc_init()
{
    common_init();
    mem_add_bios();
    jim_init();
    keyboard_xt_init();
    nmi_init();
    device_add(&gameport_device);
}
