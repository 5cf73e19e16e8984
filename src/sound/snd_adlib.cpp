// AdLib and AdLib for Micro Channel: the two OPL2 chips of the front end at 388h-389h.
#include "sound/snd_adlib.h"

#include <cstddef>

#include "core/device.h"
#include "core/io.h"
#include "core/log.h"
#include "core/mca.h"
#include "core/savestate_types.h"
#include "sound/sound.h"

namespace {

// Runs an OPL2 emulation behind two I/O ports and adds its output to the mix. Both variants share
// adlib_start, which creates the zeroed record, starts the chip, connects the ports and registers
// the sound callback. The Micro Channel variant then takes the ports away again until bit 0 of POS
// register 2 is set through the bus.
void adlib_connect(adlib_t *adlib)
{
    io_sethandler(0x0388, 2, opl2_read, nullptr, nullptr, opl2_write, nullptr, nullptr, &adlib->opl);
}

// Passes the same range, handlers and pointer as adlib_connect; a change to one belongs in the
// other.
void adlib_disconnect(adlib_t *adlib)
{
    io_removehandler(0x0388, 2, opl2_read, nullptr, nullptr, opl2_write, nullptr, nullptr, &adlib->opl);
}

adlib_t *adlib_start()
{
    adlib_t *adlib = new adlib_t();
    pclog("adlib_init\n");
    opl2_init(&adlib->opl);
    adlib_connect(adlib);
    sound_add_handler(adlib_get_buffer, adlib);
    return adlib;
}

} // namespace

void *adlib_init(const device_t *info)
{
    return adlib_start();
}

void *adlib_mca_init(const device_t *info)
{
    adlib_t *adlib = adlib_start();
    // Keeps the rule that the ports are connected exactly while bit 0 of pos_regs[2] is set; the
    // zeroed record starts with it clear.
    adlib_disconnect(adlib);
    mca_add(adlib_mca_read, adlib_mca_write, nullptr, adlib);
    // On Micro Channel, POS registers 0 and 1 identify the adapter, low byte first. Writes below
    // 102h are ignored, so these stay fixed.
    adlib->pos_regs[0] = 0xd7;
    adlib->pos_regs[1] = 0x70;
    return adlib;
}

uint8_t adlib_mca_read(int port, void *p)
{
    adlib_t *adlib = static_cast<adlib_t *>(p);
    pclog("adlib_mca_read: port=%04x\n", port);
    return adlib->pos_regs[port & 7];
}

void adlib_mca_write(int port, uint8_t val, void *p)
{
    adlib_t *adlib = static_cast<adlib_t *>(p);
    if (port < 0x102)
        return;
    pclog("adlib_mca_write: port=%04x val=%02x\n", port, val);
    if (port == 0x102) {
        // Acts only when the bit changes, so writing 01h twice connects the ports once.
        if ((adlib->pos_regs[2] & 1) && !(val & 1))
            adlib_disconnect(adlib);
        if (!(adlib->pos_regs[2] & 1) && (val & 1))
            adlib_connect(adlib);
    }
    // Stored last, because the tests above compare with the old value.
    adlib->pos_regs[port & 7] = val;
}

void adlib_get_buffer(int32_t *buffer, int len, void *p)
{
    adlib_t *adlib = static_cast<adlib_t *>(p);
    opl2_update2(&adlib->opl);
    // Adds to the buffer, which may already hold other sources; two values per frame.
    for (int c = 0; c < len * 2; c++)
        buffer[c] += adlib->opl.buffer[c];
    adlib->opl.pos = 0;
}

void adlib_close(void *p)
{
    delete static_cast<adlib_t *>(p);
}

void adlib_state(void *p, ss_dev_t *d)
{
    // Static because the descriptor keeps a pointer to it after the return. The offset is that of
    // the timers within the embedded opl, counted from the start of the record.
    static const ss_keep_t keep[] = {
        ss_keep_t{offsetof(adlib_t, opl) + offsetof(opl_t, timers), sizeof(opl_t::timers)},
        SS_KEEP_END};
    adlib_t *adlib = static_cast<adlib_t *>(p);
    d->state = adlib;
    d->size = sizeof(adlib_t);
    d->keep = keep;
    d->opl_count = 1;
    d->opl[0] = adlib->opl.chip_slot;
}

const device_t adlib_device = {"AdLib",  0,       adlib_init, adlib_close, nullptr, nullptr,
                               nullptr,  nullptr, nullptr,    nullptr,     adlib_state};
const device_t adlib_mca_device = {"AdLib (MCA)", DEVICE_MCA, adlib_mca_init, adlib_close, nullptr,
                                   nullptr, nullptr, nullptr, nullptr};
