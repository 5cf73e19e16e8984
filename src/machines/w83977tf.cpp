// Winbond W83977TF super I/O chip.
#include "machines/w83977tf.h"

#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "core/io.h"
#include "core/savestate_types.h"
#include "core/serial.h"
#include "machines/superio.h"
#include "storage/fdc.h"

w83977tf_t winbond_global;

static_assert(std::is_standard_layout_v<w83977tf_t>);

namespace {

w83977tf_t &dev = winbond_global;
constexpr int LDS = 11;

void ld_apply(int ldn)
{
    if (ldn < 0 || ldn >= LDS)
        return;
    const w83977tf_ld_t &ld = dev.ld[ldn];
    switch (ldn) {
    case 0:
        fdc_remove();
        if (ld.activate & 1)
            fdc_add();
        break;
    case 1:
        superio_lpt_remove();
        if (ld.activate & 1)
            superio_lpt1_init(ld.base);
        break;
    case 2:
        serial1_remove();
        if (ld.activate & 1)
            serial1_set(ld.base, ld.irq);
        break;
    case 3:
        serial2_remove();
        if (ld.activate & 1)
            serial2_set(ld.base, ld.irq);
        break;
    default:
        break;
    }
}

void reg_write(uint8_t val)
{
    const int idx = dev.index & 0xff;
    if (idx == 0x07) {
        dev.ldn = val & 0x0f;
        return;
    }
    if (dev.ldn < 0 || dev.ldn >= LDS)
        return;
    w83977tf_ld_t &ld = dev.ld[dev.ldn];
    switch (idx) {
    case 0x30: ld.activate = val; break;
    case 0x60: ld.base = uint16_t((ld.base & 0x00ff) | (val << 8)); break;
    case 0x61: ld.base = uint16_t((ld.base & 0xff00) | val); break;
    case 0x70: ld.irq = val; break;
    case 0x74: ld.dma_channel = val; break;
    default: return;
    }
    ld_apply(dev.ldn);
}

uint8_t reg_read()
{
    const int idx = dev.index & 0xff;
    switch (idx) {
    case 0x07: return uint8_t(dev.ldn);
    case 0x20: return 0x97;
    case 0x21: return 0x73;
    case 0x30: case 0x60: case 0x61: case 0x70: case 0x74: {
        if (dev.ldn < 0 || dev.ldn >= LDS)
            return 0xff;
        const w83977tf_ld_t &ld = dev.ld[dev.ldn];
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

} // namespace

void winbond_write_3fx(uint16_t port, uint8_t val, void *)
{
    if ((port & 1) == 0) {
        if (val == 0xaa) {
            dev.config_mode = 0;
            fdc_3f1_enable(1);
            return;
        }
        if (dev.config_mode) {
            dev.index = val;
            return;
        }
        dev.prev_key = dev.last_key;
        dev.last_key = val;
        if (val == dev.key && dev.prev_key == dev.key) {
            dev.config_mode = 1;
            fdc_3f1_enable(0);
        } else {
            dev.config_mode = 0;
        }
        return;
    }
    if (dev.config_mode)
        reg_write(val);
}

uint8_t winbond_read_3fx(uint16_t port, void *)
{
    if (!dev.config_mode)
        return 0xff;
    return (port & 1) ? reg_read() : uint8_t(dev.index);
}

void w83977tf_init(uint16_t port, uint8_t key)
{
    memset(&dev, 0, sizeof(dev));
    dev.key = key;
    io_sethandler(port, 2, winbond_read_3fx, nullptr, nullptr, winbond_write_3fx, nullptr, nullptr,
                  &dev);
}

void w83977tf_state(ss_dev_t *d)
{
    d->state = &winbond_global;
    d->size = sizeof(winbond_global);
    d->loaded = w83977tf_state_loaded;
}

void w83977tf_state_loaded(void *)
{
    const int ldn = dev.ldn, index = dev.index;
    for (int l : {0, 2, 3, 1}) {
        dev.ldn = l;
        dev.index = 0x30;
        reg_write(uint8_t(dev.ld[l].activate));
    }
    dev.ldn = ldn;
    dev.index = index;
}
