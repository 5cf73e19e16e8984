// The Olivetti M24 board.
#include "machines/m_olivetti_m24.h"

#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/nvr.h"
#include "core/pic.h"
#include "machines/gameport.h"
#include "machines/keyboard_olim24.h"
#include "machines/m_xt.h"

// Board identification bytes.
uint8_t olivetti_m24_read(uint16_t port, void *)
{
    // The handler covers just two ports, so the second value is what 67h returns.
    return port == 0x66 ? 0x00 : 0x6c;
}

void olivetti_m24_init()
{
    // No write handler is given, as the identification bytes are read-only.
    io_sethandler(0x66, 2, olivetti_m24_read, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void olim24_init()
{
    common_init();
    mem_add_bios();
    keyboard_olim24_init();
    device_add(&nvr_device);
    // Registers the identification ports as part of the full board build.
    olivetti_m24_init();
    nmi_init();
    device_add(&gameport_device);
}
