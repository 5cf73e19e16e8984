// UMC UM8669F super I/O chip.
#include "machines/um8669f.h"

#include <cstring>
#include <type_traits>

#include "core/io.h"
#include "core/savestate_types.h"
#include "core/serial.h"
#include "machines/superio.h"
#include "storage/fdc.h"

um8669f_t um8669f_global;

static_assert(std::is_standard_layout_v<um8669f_t>);

namespace {

um8669f_t &dev = um8669f_global;
constexpr int LDS = 8;

void pnp_ports(bool install)
{
    auto set = install ? io_sethandler : io_removehandler;
    set(0x279, 1, nullptr, nullptr, nullptr, um8669f_pnp_write, nullptr, nullptr, &dev);
    set(0xa79, 1, nullptr, nullptr, nullptr, um8669f_pnp_write, nullptr, nullptr, &dev);
    set(0x3e3, 1, um8669f_pnp_read, nullptr, nullptr, nullptr, nullptr, nullptr, &dev);
}

void ld_apply(int ldn)
{
    const um8669f_ld_t &ld = dev.ld[ldn & 7];
    const bool on = ld.activate & 1;
    switch (ldn & 7) {
    case 0:
        fdc_remove();
        if (on)
            fdc_add();
        break;
    case 1:
        serial1_remove();
        if (on)
            serial1_set(ld.base, ld.irq);
        break;
    case 2:
        serial2_remove();
        if (on)
            serial2_set(ld.base, ld.irq);
        break;
    case 3:
        superio_lpt_remove();
        if (on)
            superio_lpt1_init(ld.base);
        break;
    default:
        break;
    }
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
    um8669f_ld_t &ld = dev.ld[dev.ldn & 7];
    switch (idx) {
    case 0x30: ld.activate = val; break;
    case 0x60: ld.base = uint16_t((ld.base & 0x00ff) | (val << 8)); break;
    case 0x61: ld.base = uint16_t((ld.base & 0xff00) | val); break;
    case 0x70: ld.irq = val; break;
    case 0x74: ld.dma_channel = val; break;
    default: break;
    }
    ld_apply(dev.ldn);
}

uint8_t um8669f_pnp_read(uint16_t, void *)
{
    const um8669f_ld_t &ld = dev.ld[dev.ldn & 7];
    switch (dev.pnp_index & 0xff) {
    case 0x07: return uint8_t(dev.ldn);
    case 0x30: return uint8_t(ld.activate);
    case 0x60: return uint8_t(ld.base >> 8);
    case 0x61: return uint8_t(ld.base);
    case 0x70: return uint8_t(ld.irq);
    case 0x74: return uint8_t(ld.dma_channel);
    }
    return 0xff;
}

void um8669f_write(uint16_t port, uint8_t val, void *)
{
    if (dev.locked) {
        if (port == 0x108 && val == 0xaa)
            dev.locked = 0;
        return;
    }
    if (port == 0x108) {
        if (val == 0x55)
            dev.locked = 1;
        else
            dev.index = val;
        return;
    }
    dev.regs[dev.index & 0xff] = val;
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
    dev.locked = 0;
    um8669f_write(0x109, dev.regs[dev.index & 0xff], nullptr);
    dev.locked = locked;
    const int pnp_index = dev.pnp_index, ldn = dev.ldn;
    for (int l = 0; l < 4; l++) {
        dev.ldn = l;
        dev.pnp_index = 0x30;
        um8669f_pnp_write(0xa79, uint8_t(dev.ld[l].activate), nullptr);
    }
    dev.pnp_index = pnp_index;
    dev.ldn = ldn;
}
