// National PC87307 super I/O chip.
#include "machines/pc87307.h"

#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "core/io.h"
#include "core/savestate_types.h"
#include "core/serial.h"
#include "machines/superio.h"
#include "storage/fdc.h"

pc87307_t pc87307_global;

static_assert(std::is_standard_layout_v<pc87307_t>);

namespace {

pc87307_t &dev = pc87307_global;
constexpr int LDS = 9;
uint16_t pc87307_port;

void ld_apply(int ldn)
{
    if (ldn < 0 || ldn >= LDS)
        return;
    const pc87307_ld_t &ld = dev.ld[ldn];
    switch (ldn) {
    case 3:
        fdc_remove();
        if (ld.activate & 1)
            fdc_add();
        break;
    case 4:
        superio_lpt_remove();
        if (ld.activate & 1)
            superio_lpt1_init(ld.base);
        break;
    case 5:
        serial2_remove();
        if (ld.activate & 1)
            serial2_set(ld.base, ld.irq);
        break;
    case 6:
        serial1_remove();
        if (ld.activate & 1)
            serial1_set(ld.base, ld.irq);
        break;
    default:
        break;
    }
}

} // namespace

void pc87307_write(uint16_t port, uint8_t val, void *)
{
    if (port == pc87307_port) {
        dev.index = val;
        return;
    }
    const int idx = dev.index & 0xff;
    if (idx == 0x07) {
        dev.ldn = val & 0x0f;
        return;
    }
    if (dev.ldn >= 0 && dev.ldn < LDS) {
        pc87307_ld_t &ld = dev.ld[dev.ldn];
        switch (idx) {
        case 0x30: ld.activate = val; break;
        case 0x60: ld.base = uint16_t((ld.base & 0x00ff) | (val << 8)); break;
        case 0x61: ld.base = uint16_t((ld.base & 0xff00) | val); break;
        case 0x70: ld.irq = val; break;
        case 0x74: ld.dma_channel = val; break;
        default: break;
        }
    }
    ld_apply(dev.ldn);
}

uint8_t pc87307_read(uint16_t, void *)
{
    const int idx = dev.index & 0xff;
    switch (idx) {
    case 0x07: return uint8_t(dev.ldn);
    case 0x20: return 0x20;
    case 0x21: return dev.sid_21;
    case 0x22: return dev.sid_22;
    case 0x30: case 0x60: case 0x61: case 0x70: case 0x74: {
        if (dev.ldn < 0 || dev.ldn >= LDS)
            return 0xff;
        const pc87307_ld_t &ld = dev.ld[dev.ldn];
        switch (idx) {
        case 0x30: return uint8_t(ld.activate);
        case 0x60: return uint8_t(ld.base >> 8);
        case 0x61: return uint8_t(ld.base);
        case 0x70: return uint8_t(ld.irq);
        default: return uint8_t(ld.dma_channel);
        }
    }
    }
    return 0xff;
}

void pc87307_init(uint16_t port)
{
    memset(&dev, 0, sizeof(dev));
    dev.sid_21 = 0x04;
    dev.sid_22 = 0x03;
    pc87307_port = port;
    io_sethandler(port, 2, pc87307_read, nullptr, nullptr, pc87307_write, nullptr, nullptr, &dev);
}

void pc87307_state(ss_dev_t *d)
{
    d->state = &pc87307_global;
    d->size = sizeof(pc87307_global);
    d->loaded = pc87307_state_loaded;
}

void pc87307_state_loaded(void *)
{
    const int index = dev.index, ldn = dev.ldn;
    for (int l : {3, 6, 5, 4}) {
        dev.ldn = l;
        dev.index = 0x30;
        pc87307_write(uint16_t(pc87307_port + 1), uint8_t(dev.ld[l].activate), nullptr);
    }
    dev.index = index;
    dev.ldn = ldn;
}
