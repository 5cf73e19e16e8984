// The Amstrad PC family boards: system ports, BIOS language option and the Amstrad mouse.
#include "machines/m_amstrad.h"

#include <cstdlib>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/log.h"
#include "core/lpt.h"
#include "core/mem.h"
#include "core/nvr.h"
#include "core/pic.h"
#include "cpu/cpu.h"
#include "machines/gameport.h"
#include "machines/keyboard.h"
#include "machines/keyboard_amstrad.h"
#include "machines/m_xt.h"
#include "machines/model.h"
#include "storage/fdc.h"
#include "video/vid_table.h"

// Sets up the Amstrad boards and answers their own ports: the mouse counters, the reset port and
// the printer ports, whose spare bits report the BIOS language and the display type. ams_init
// builds the whole board and calls amstrad_init to claim the ports. The language device fills
// amstrad_language, which the guest sees at port 379h. The mouse poll adds movement to mousex and
// mousey for the guest to read and zero, while buttons travel as key codes through keyboard_send.
uint8_t amstrad_language;
uint8_t amstrad_dead;
uint8_t mousex, mousey;
int amstrad_latch;

namespace {

// The PC1640 latches address lines of the last byte read on the bus and shows them at 37Ah
// bit 5: 0 when port bit 7 was set, else 2 when bit 14 was set, else 1.
void amstrad_latch_read(uint16_t port)
{
    // A read of 3DAh gives 0, 278h gives 1 and 4278h gives 2; bit 7 is tested first and wins over
    // bit 14.
    amstrad_latch = (port & 0x80) ? 0 : (port & 0x4000) ? 2 : 1;
}

// Port 3DEh on the PC200 and PPC512 with a card instead of the built-in display.
uint8_t amstrad_3de_read(uint16_t, void *)
{
    return 0x20;
}

// The model of the board built last (AMS_BOARD_*).
int ams_board;

uint8_t read_37a()
{
    // Only the five control bits are kept, so the additions below cannot carry: 1Fh + 20h + C0h is
    // FFh.
    uint8_t b = lpt1_ctrl & 0x1f;
    switch (ams_board) {
    case AMS_BOARD_PC1512:
        return b | 0x20;
    case AMS_BOARD_PC200:
        if (fdc_discchange_read())
            b += 0x20;
        // Bits 6-7 tell the display: 80h for CGA, C0h for MDA, 0 for anything else.
        if (video_is_cga())
            b |= 0x80;
        else if (video_is_mda())
            b += 0xc0;
        return b;
    case AMS_BOARD_PC1640:
        if (video_is_cga())
            b |= 0x80;
        else if (video_is_mda())
            b += 0xc0;
        // Only latch value 2 shows as a set bit; 0 and 1 both read as clear.
        if (amstrad_latch == 2)
            b |= 0x20;
        else
            b &= ~0x20;
        return b;
    default:
        return b;
    }
}

} // namespace

uint8_t amstrad_read(uint16_t port, void *)
{
    pclog_limited("amstrad_read : %04X\n", port);
    switch (port) {
    case 0x378:
        return lpt1_read(port, nullptr);
    case 0x379:
        // The language is merged into bits 0-2 of the printer status, so English (7) sets all
        // three.
        return lpt1_read(port, nullptr) | (amstrad_language & 7);
    case 0x37a:
        return read_37a();
    case 0xdead:
        return amstrad_dead;
    }
    return 0xff;
}

void amstrad_write(uint16_t port, uint8_t val, void *)
{
    switch (port) {
    case 0x66:
        // Any value written resets the CPU.
        softresetx86();
        break;
    case 0x378:
    case 0x379:
    case 0x37a:
        lpt1_write(port, val, nullptr);
        break;
    case 0xdead:
        amstrad_dead = val;
        break;
    }
}

uint8_t amstrad_mouse_read(uint16_t port, void *)
{
    pclog_limited("amstrad_read : %04X\n", port);
    return port == 0x78 ? mousex : mousey;
}

void amstrad_mouse_write(uint16_t port, uint8_t, void *)
{
    // The value written is ignored; any write zeroes the counter, so a later read gives the
    // movement since then.
    if (port == 0x78)
        mousex = 0;
    else
        mousey = 0;
}

void amstrad_init()
{
    lpt2_remove_ams();
    io_sethandler(0x78, 1, amstrad_mouse_read, nullptr, nullptr, amstrad_mouse_write, nullptr, nullptr,
                  nullptr);
    io_sethandler(0x7a, 1, amstrad_mouse_read, nullptr, nullptr, amstrad_mouse_write, nullptr, nullptr,
                  nullptr);
    io_sethandler(0x66, 1, nullptr, nullptr, nullptr, amstrad_write, nullptr, nullptr, nullptr);
    io_sethandler(0x378, 3, amstrad_read, nullptr, nullptr, amstrad_write, nullptr, nullptr, nullptr);
    io_sethandler(0xdead, 1, amstrad_read, nullptr, nullptr, amstrad_write, nullptr, nullptr, nullptr);
    // This must be known before the board tests below and before read_37a runs.
    ams_board = model_board();
    if (ams_board == AMS_BOARD_PC1640)
        io_read_hook = amstrad_latch_read;
    if (ams_board == AMS_BOARD_PC200 && gfxcard != -1)
        io_sethandler(0x3de, 1, amstrad_3de_read, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void ams_init()
{
    AMSTRAD = 1;
    common_init();
    mem_add_bios();
    // The standard printer port goes first, because amstrad_init claims 378h to 37Ah for its own
    // handlers, which pass accesses on to lpt1_read and lpt1_write.
    lpt1_remove();
    amstrad_init();
    keyboard_amstrad_init();
    device_add(&nvr_device);
    nmi_init();
    fdc_set_dskchg_activelow();
    device_add(&gameport_device);
}

void *ams1512_init(const device_t *info)
{
    // All three BIOS devices share this init. The instance is a global's address, so it must not
    // be freed.
    amstrad_language = uint8_t(device_get_config_int(info, "language"));
    return &amstrad_language;
}

namespace {

const device_config_t ams1512_config[] = {
    {"language", "BIOS language", CONFIG_SELECTION, "", 7,
     {{"English", 7}, {"German", 6}, {"French", 5}, {"Spanish", 4}, {"Danish", 3}, {"Swedish", 2},
      {"Italian", 1}, {"Diagnostic mode", 0}, {""}}},
    {"", "", CONFIG_END},
};

const device_config_t ams2086_config[] = {
    {"language", "BIOS language", CONFIG_SELECTION, "", 7, {{"English", 7}, {"Diagnostic mode", 0}, {""}}},
    {"", "", CONFIG_END},
};

// Diagnostic mode is 3 here, where the other two lists use 0.
const device_config_t ams3086_config[] = {
    {"language", "BIOS language", CONFIG_SELECTION, "", 7, {{"English", 7}, {"Diagnostic mode", 3}, {""}}},
    {"", "", CONFIG_END},
};

} // namespace

const device_t ams1512_device = {"Amstrad PC1512 (BIOS)", 0, ams1512_init, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, ams1512_config};
const device_t ams2086_device = {"Amstrad PC2086 (BIOS)", 0, ams1512_init, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, ams2086_config};
const device_t ams3086_device = {"Amstrad PC3086 (BIOS)", 0, ams1512_init, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, ams3086_config};

void *mouse_amstrad_init()
{
    // Only the first byte is used, for the buttons of the last poll; zero means none was held.
    return calloc(1, 4);
}

void mouse_amstrad_close(void *p)
{
    free(p);
}

// Buttons reach the guest as key codes: 7Eh/FEh left press/release, 7Dh/FDh right.
uint8_t mouse_amstrad_poll(int x, int y, int, int b, void *p)
{
    uint8_t &old = *static_cast<uint8_t *>(p);
    // The counters wrap at 256: 250 plus 10 reads as 4. The vertical one counts against y.
    mousex = uint8_t(mousex + x);
    mousey = uint8_t(mousey - y);
    // Only changes are sent, so holding a button gives one press code. Both buttons going down in
    // one poll send 7Eh, then 7Dh.
    if (keyboard_send) {
        if ((b & 1) && !(old & 1))
            keyboard_send(0x7e);
        if ((b & 2) && !(old & 2))
            keyboard_send(0x7d);
        if (!(b & 1) && (old & 1))
            keyboard_send(0xfe);
        if (!(b & 2) && (old & 2))
            keyboard_send(0xfd);
    }
    // Stored even when keyboard_send is null, so a change seen at that time is not sent later.
    old = uint8_t(b);
    return 0;
}
