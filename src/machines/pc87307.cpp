// National PC87307 super I/O chip.
#include "machines/pc87307.h"

#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "core/device.h"
#include "core/io.h"
#include "core/savestate_types.h"
#include "machines/superio.h"

// Emulates a super I/O chip made of nine logical devices behind an index and a data port. Index
// 07h selects the logical device, and other data writes go to that device's registers and are then
// applied to the function ld_fn gives it. Handlers are not in the saved record, so a load ends by
// replaying the activate registers.
pc87307_t pc87307_global;

static_assert(std::is_standard_layout_v<pc87307_t>);

namespace {

pc87307_t &dev = pc87307_global;
constexpr int LDS = 9;
uint16_t pc87307_port;

// What each logical device number is.
constexpr superio_fn ld_fn[LDS] = {superio_fn::none,    superio_fn::none,    superio_fn::none,
                                   superio_fn::fdc,     superio_fn::lpt1,    superio_fn::serial2,
                                   superio_fn::serial1, superio_fn::none,    superio_fn::none};

void ld_apply(int ldn)
{
    // The selector keeps four bits, so it can be 9-15, past the end of both arrays.
    if (ldn >= 0 && ldn < LDS)
        superio_ld_apply(ld_fn[ldn], dev.ld[ldn]);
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
    if (dev.ldn >= 0 && dev.ldn < LDS)
        superio_ld_write(dev.ld[dev.ldn], idx, val);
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
    }
    // A negative result stands for a register with no value, and so does a selector past the last
    // device; both read as FFh.
    const int v = dev.ldn >= 0 && dev.ldn < LDS ? superio_ld_read(dev.ld[dev.ldn], idx) : -1;
    return v >= 0 ? uint8_t(v) : 0xff;
}

void pc87307_init(uint16_t port)
{
    memset(&dev, 0, sizeof(dev));
    dev.sid_21 = 0x04;
    dev.sid_22 = 0x03;
    pc87307_port = port;
    io_sethandler(port, 2, pc87307_read, nullptr, nullptr, pc87307_write, nullptr, nullptr, &dev);
    device_add(&pc87307_device);
}

void pc87307_state(ss_dev_t *d)
{
    d->state = &pc87307_global;
    d->size = sizeof(pc87307_global);
    d->version = 1;
    d->preload = superio_state_preload;
    d->loaded = pc87307_state_loaded;
}

namespace {
void *pc87307_device_init(const device_t *) { return &pc87307_global; }
void pc87307_device_state(void *, ss_dev_t *d) { pc87307_state(d); }
} // namespace

const device_t pc87307_device = {.name = "National PC87307", .init = pc87307_device_init, .state = pc87307_device_state};

void pc87307_state_loaded(void *)
{
    // The replay below goes through the normal write path, which uses the index and the selected
    // device, so the loaded values are kept here and put back afterwards.
    const int index = dev.index, ldn = dev.ldn;
    for (int l : {3, 6, 5, 4}) {
        dev.ldn = l;
        dev.index = 0x30;
        // The port after the index port makes this a data write; writing the activate value back
        // leaves it as loaded but applies the device's settings.
        pc87307_write(uint16_t(pc87307_port + 1), uint8_t(dev.ld[l].activate), nullptr);
    }
    dev.index = index;
    dev.ldn = ldn;
}
