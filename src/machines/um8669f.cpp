// UMC UM8669F super I/O chip.
#include "machines/um8669f.h"

#include <cstring>
#include <type_traits>

#include "core/io.h"
#include "core/serial.h"
#include "core/savestate_types.h"
#include "machines/superio.h"

// Emulates the chip's two register interfaces on one global state. Ports 108h-109h reach the
// general registers once AAh has unlocked them, and bit 7 of register C1h there decides whether
// the plug and play ports are installed. Those ports select a logical device and change its
// settings, which are passed on at once to the floppy, parallel or serial code. After a state
// load, the handlers and devices are rebuilt by replaying writes through the same functions.
um8669f_t um8669f_global;

static_assert(std::is_standard_layout_v<um8669f_t>);

namespace {

um8669f_t &dev = um8669f_global;
constexpr int LDS = 8;

void pnp_ports(bool install)
{
    auto set = io_set_or_remove(install);
    set(0x279, 1, nullptr, nullptr, nullptr, um8669f_pnp_write, nullptr, nullptr, &dev);
    set(0xa79, 1, nullptr, nullptr, nullptr, um8669f_pnp_write, nullptr, nullptr, &dev);
    set(0x3e3, 1, um8669f_pnp_read, nullptr, nullptr, nullptr, nullptr, nullptr, &dev);
}

// What each logical device number is.
constexpr superio_fn ld_fn[LDS] = {superio_fn::fdc, superio_fn::serial1, superio_fn::serial2,
                                   superio_fn::lpt1};

void ld_apply(int ldn)
{
    // Remembered so that a state load reapplies the devices the guest has set up and not the
    // board's own.
    dev.applied |= uint8_t(1 << (ldn & 7));
    superio_ld_apply(ld_fn[ldn & 7], dev.ld[ldn & 7]);
}

} // namespace

void um8669f_pnp_write(uint16_t port, uint8_t val, void *)
{
    if (port == 0x279) {
        dev.pnp_index = val;
        return;
    }
    const int idx = dev.pnp_index & 0xff;
    if (idx == 0x07) {
        dev.ldn = val & 0x07;
        return;
    }
    superio_ld_write(dev.ld[dev.ldn & 7], idx, val);
    ld_apply(dev.ldn);
}

uint8_t um8669f_pnp_read(uint16_t, void *)
{
    const int idx = dev.pnp_index & 0xff;
    if (idx == 0x07)
        return uint8_t(dev.ldn);
    const int v = superio_ld_read(dev.ld[dev.ldn & 7], idx);
    return v >= 0 ? uint8_t(v) : 0xff;
}

void um8669f_write(uint16_t port, uint8_t val, void *)
{
    if (dev.locked) {
        if (port == 0x108 && val == 0xaa)
            dev.locked = 0;
        return;
    }
    if (port == 0x108) {
        // 55h locks the chip here, so it can't be used as a register index.
        if (val == 0x55)
            dev.locked = 1;
        else
            dev.index = val;
        return;
    }
    dev.regs[dev.index & 0xff] = val;
    // Taken off first, so repeated writes with C1h bit 7 set don't install the handlers twice.
    pnp_ports(false);
    if (dev.regs[0xc1] & 0x80)
        pnp_ports(true);
}

uint8_t um8669f_read(uint16_t port, void *)
{
    if (dev.locked)
        return 0xff;
    return port == 0x108 ? uint8_t(dev.index) : dev.regs[dev.index & 0xff];
}

void um8669f_init()
{
    memset(&dev, 0, sizeof(dev));
    dev.locked = 1;
    io_sethandler(0x108, 2, um8669f_read, nullptr, nullptr, um8669f_write, nullptr, nullptr, &dev);
}

void um8669f_state(ss_dev_t *d)
{
    d->state = &um8669f_global;
    d->size = sizeof(um8669f_global);
    d->loaded = um8669f_state_loaded;
}

void um8669f_state_loaded(void *)
{
    const int locked = dev.locked;
    // Unlocked for the moment, since um8669f_write would otherwise drop the replayed byte. The
    // selected register gets its own value back; the point is to set the plug and play ports by
    // C1h.
    dev.locked = 0;
    um8669f_write(0x109, dev.regs[dev.index & 0xff], nullptr);
    dev.locked = locked;
    const int pnp_index = dev.pnp_index, ldn = dev.ldn;
    // Numbers 4 to 7 have no function in ld_fn.
    for (int l = 0; l < 4; l++) {
        if (dev.applied & (1 << l)) {
            dev.ldn = l;
            // Writing the activate value back leaves the loaded settings as they are and makes
            // ld_apply install the device.
            dev.pnp_index = 0x30;
            um8669f_pnp_write(0xa79, uint8_t(dev.ld[l].activate), nullptr);
        } else if (ld_fn[l] == superio_fn::serial1 && serial1.addr) {
            // Taken off before the load; the board's port goes back where the state has it.
            serial1_set(serial1.addr, serial1.irq);
        } else if (ld_fn[l] == superio_fn::serial2 && serial2.addr) {
            serial2_set(serial2.addr, serial2.irq);
        }
    }
    dev.pnp_index = pnp_index;
    dev.ldn = ldn;
}
