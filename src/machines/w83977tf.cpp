// Winbond W83977TF super I/O chip.
#include "machines/w83977tf.h"

#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "core/device.h"
#include "core/io.h"
#include "core/savestate_types.h"
#include "machines/superio.h"

// Emulates an index port and a data port over one global register block. Even-port writes go to
// superio_winbond_index_write; odd-port writes reach reg_write only in configuration mode, and a
// logical device is applied when superio_ld_write returns true. The save state uses the same block
// directly, and w83977tf_state_loaded then replays the activate registers.
w83977tf_t winbond_global;

static_assert(std::is_standard_layout_v<w83977tf_t>);

namespace {

w83977tf_t &dev = winbond_global;
constexpr int LDS = 11;

// What each logical device number is.
constexpr superio_fn ld_fn[LDS] = {superio_fn::fdc, superio_fn::lpt1, superio_fn::serial1,
                                   superio_fn::serial2};

void ld_apply(int ldn)
{
    if (ldn >= 0 && ldn < LDS)
        superio_ld_apply(ld_fn[ldn], dev.ld[ldn]);
}

void reg_write(uint8_t val)
{
    const int idx = dev.index & 0xff;
    if (idx == 0x07) {
        dev.ldn = val & 0x0f;
        return;
    }
    // The guest can select 0-15 but only 0-10 exist, so data writes to 11-15 are dropped.
    if (dev.ldn < 0 || dev.ldn >= LDS)
        return;
    if (superio_ld_write(dev.ld[dev.ldn], idx, val))
        ld_apply(dev.ldn);
}

uint8_t reg_read()
{
    const int idx = dev.index & 0xff;
    switch (idx) {
    case 0x07: return uint8_t(dev.ldn);
    case 0x20: return 0x97;
    case 0x21: return 0x73;
    }
    // A negative result means there is nothing to read, and the guest then gets FFh.
    const int v = dev.ldn >= 0 && dev.ldn < LDS ? superio_ld_read(dev.ld[dev.ldn], idx) : -1;
    return v >= 0 ? uint8_t(v) : 0xff;
}

} // namespace

void winbond_write_3fx(uint16_t port, uint8_t val, void *)
{
    if ((port & 1) == 0) {
        superio_winbond_index_write(dev, val);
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
    // Stored after the clear, which would erase it.
    dev.key = key;
    io_sethandler(port, 2, winbond_read_3fx, nullptr, nullptr, winbond_write_3fx, nullptr, nullptr,
                  &dev);
    device_add(&w83977tf_device);
}

void w83977tf_state(ss_dev_t *d)
{
    // Address and size cover the whole struct, so changing a field changes the saved layout.
    d->state = &winbond_global;
    d->size = sizeof(winbond_global);
    d->version = 1;
    d->preload = superio_state_preload;
    d->loaded = w83977tf_state_loaded;
}

namespace {
void *w83977tf_device_init(const device_t *) { return &winbond_global; }
void w83977tf_device_state(void *, ss_dev_t *d) { w83977tf_state(d); }
} // namespace

const device_t w83977tf_device = {.name = "Winbond W83977TF", .init = w83977tf_device_init, .state = w83977tf_device_state};

void w83977tf_state_loaded(void *)
{
    // reg_write works on the selected device and index, so the guest's own selection is kept here
    // and put back after the replay.
    const int ldn = dev.ldn, index = dev.index;
    for (int l : {0, 2, 3, 1}) {
        dev.ldn = l;
        dev.index = 0x30;
        reg_write(uint8_t(dev.ld[l].activate));
    }
    dev.ldn = ldn;
    dev.index = index;
}
