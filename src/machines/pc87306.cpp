// National PC87306 super I/O chip.
#include "machines/pc87306.h"

#include <cstring>
#include <type_traits>

#include "core/device.h"
#include "core/io.h"
#include "core/savestate_types.h"
#include "core/serial.h"
#include "machines/superio.h"
#include "storage/fdc.h"

// Emulates a super I/O chip whose registers sit behind an index port and the data port after it. A
// data write stores the byte and then runs apply, which takes down the floppy, serial, parallel
// and general-purpose ports and sets them up again from the registers, whichever register was
// written. The saved state is the whole pc87306_t record, so the handlers, which are not part of
// it, are removed before a load and rebuilt after it.
pc87306_t pc87306_global;

static_assert(std::is_standard_layout_v<pc87306_t>);

namespace {

pc87306_t &dev = pc87306_global;
uint16_t pc87306_port;

void gpio_ports(uint8_t reg0f, bool install)
{
    // The register holds the port base divided by four: the initial 1Eh gives ports 78h and 79h.
    uint16_t base = uint16_t(reg0f * 4);
    if (install)
        io_sethandler(base, 2, pc87306_gpio_read, nullptr, nullptr, pc87306_gpio_write, nullptr,
                      nullptr, &dev);
    else
        io_removehandler(base, 2, pc87306_gpio_read, nullptr, nullptr, pc87306_gpio_write, nullptr,
                         nullptr, &dev);
}

void serial_apply(int which, int sel)
{
    static const uint16_t com34[4][2] = {{0x3e8, 0x2e8}, {0x338, 0x238}, {0x2e8, 0x2e0}, {0x220, 0x228}};
    // Bits 6-7 of register 01h choose the addresses behind selections 2 and 3 for both serial
    // ports. With 40h there, selection 2 means 338h and selection 3 means 238h.
    const uint16_t *c34 = com34[(dev.regs[0x01] >> 6) & 3];
    const uint16_t bases[4] = {0x3f8, 0x2f8, c34[0], c34[1]};
    static const int irqs[4] = {4, 3, 4, 3};
    if (which == 1)
        serial1_set(bases[sel & 3], irqs[sel & 3]);
    else
        serial2_set(bases[sel & 3], irqs[sel & 3]);
}

void apply(uint8_t old_0f)
{
    const uint8_t *r = dev.regs;
    fdc_remove();
    if (r[0x00] & 0x08)
        fdc_add();
    serial1_remove();
    if (r[0x00] & 0x02)
        serial_apply(1, (r[0x01] >> 2) & 3);
    serial2_remove();
    if (r[0x00] & 0x04)
        serial_apply(2, (r[0x01] >> 4) & 3);
    superio_lpt_remove();
    if (r[0x00] & 0x01) {
        // 0, 4-8: 378h; 1, 9: 3BCh; 2, 10, 12-15: 278h; 3, 11: none.
        static const uint16_t lpt[16] = {0x378, 0x3bc, 0x278, 0,     0x378, 0x378, 0x378, 0x378,
                                         0x378, 0x3bc, 0x278, 0,     0x278, 0x278, 0x278, 0x278};
        // Bits 4-5 of register 1Bh pick a group of four and bits 0-1 of register 01h the entry in
        // it: 30h and 01h give 3 * 4 + 1 = 13, which is 278h.
        superio_lpt1_init(lpt[(((r[0x1b] >> 4) & 3) * 4 + (r[0x01] & 3)) & 15]);
    }
    gpio_ports(old_0f, false);
    gpio_ports(r[0x0f], true);
}

} // namespace

uint8_t pc87306_read(uint16_t port, void *)
{
    if (port == pc87306_port) {
        // The first index read after init answers 88h once; later ones return the index.
        if (dev.first_read) {
            dev.first_read = 0;
            return 0x88;
        }
        return uint8_t(dev.index);
    }
    dev.regs[0x08] = 0x70;
    return dev.regs[dev.index & 0x1f];
}

void pc87306_write(uint16_t port, uint8_t val, void *)
{
    if (port == pc87306_port) {
        dev.index = val & 0x1f;
        return;
    }
    const int idx = dev.index & 0x1f;
    // Taken before the store, because apply needs the old base to find the general-purpose
    // handlers it must remove.
    const uint8_t old_0f = dev.regs[0x0f];
    dev.regs[idx] = val;
    apply(old_0f);
}

uint8_t pc87306_gpio_read(uint16_t port, void *)
{
    return dev.gpio[port & 1];
}

void pc87306_gpio_write(uint16_t port, uint8_t val, void *)
{
    if (!(port & 1))
        dev.gpio[0] = val;
}

void pc87306_init(uint16_t port)
{
    memset(&dev, 0, sizeof(dev));
    dev.first_read = 1;
    pc87306_port = port;
    io_sethandler(port, 2, pc87306_read, nullptr, nullptr, pc87306_write, nullptr, nullptr, &dev);
    dev.regs[0x01] = 0x10;
    dev.regs[0x0f] = 0x1e;
    dev.regs[0x12] = 0x30;
    dev.gpio[0] = 0x00;
    dev.gpio[1] = 0xff;
    gpio_ports(dev.regs[0x0f], true);
    device_add(&pc87306_device);
}

void pc87306_state(ss_dev_t *d)
{
    d->state = &pc87306_global;
    d->size = sizeof(pc87306_global);
    d->version = 1;
    d->preload = pc87306_state_preload;
    d->loaded = pc87306_state_loaded;
}

namespace {
void *pc87306_device_init(const device_t *) { return &pc87306_global; }
void pc87306_device_state(void *, ss_dev_t *d) { pc87306_state(d); }
} // namespace

const device_t pc87306_device = {.name = "National PC87306", .init = pc87306_device_init, .state = pc87306_device_state};

void pc87306_state_preload(void *)
{
    superio_state_preload(nullptr);
    // This must run while the register still holds the running machine's base; after the load that
    // base is gone and its handlers could no longer be found.
    gpio_ports(dev.regs[0x0f], false);
}

void pc87306_state_loaded(void *)
{
    // The general-purpose ports were removed before the load; install them at the loaded base.
    const int idx = dev.index & 0x1f;
    const uint8_t loaded_0f = dev.regs[0x0f];
    dev.regs[idx] = dev.regs[idx];
    apply(loaded_0f);
}
