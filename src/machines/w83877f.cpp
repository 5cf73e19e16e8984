// Winbond W83877F and W83877TF super I/O chips.
#include "machines/w83877f.h"

#include <cstring>

#include "core/device.h"
#include "core/io.h"
#include "core/savestate_types.h"
#include "core/serial.h"
#include "machines/superio.h"
#include "storage/fdc.h"

// Emulates both chips on one global state, with the chip field telling them apart. The guest
// enters configuration mode with a key, through 3F0h-3F1h or 250h-252h, then selects and writes
// registers. Every register write that is accepted removes the floppy, parallel and serial devices
// and installs them again from the registers. A state load uses this too: it writes one register
// back to itself to rebuild ports, key and devices.
w83877f_t w83877tf_global;

namespace {

w83877f_t &dev = w83877tf_global;

void ports_3fx(bool install)
{
    auto set = io_set_or_remove(install);
    set(0x3f0, 2, w83877tf_read_3fx, nullptr, nullptr, w83877tf_write_3fx, nullptr, nullptr, &dev);
}

void ports_25x(bool install)
{
    auto set = io_set_or_remove(install);
    set(0x250, 3, w83877tf_read_25x, nullptr, nullptr, w83877tf_write_25x, nullptr, nullptr, &dev);
}

// Base registers hold the port divided by four, and a value below 40h, meaning a port under 100h,
// leaves the device off. DEh in 23h puts LPT1 at 378h.
void devices_apply()
{
    const uint8_t *r = dev.regs;
    fdc_remove();
    if (r[0x20] >= 0x40)
        fdc_add();
    superio_lpt_remove();
    if (r[0x23] >= 0x40)
        superio_lpt1_init(uint16_t(r[0x23] * 4));
    serial1_remove();
    // Bit 0 is not part of the address: FEh and FFh both give 3F8h. Register 28h holds both IRQs,
    // so 43h means IRQ 4 for the first port and 3 for the second.
    if (r[0x24] >= 0x40)
        serial1_set((r[0x24] & 0xfe) * 4, r[0x28] >> 4);
    serial2_remove();
    if (r[0x25] >= 0x40)
        serial2_set((r[0x25] & 0xfe) * 4, r[0x28] & 0x0f);
}

void reg_write(uint8_t val)
{
    const int idx = dev.index & 0xff;
    uint8_t *r = dev.regs;
    if (idx == 0x16) {
        if (val == 0x02)
            return;
        // Both sets come off before one is installed, as bit 0 may have moved the chip to the
        // other ports.
        ports_3fx(false);
        ports_25x(false);
        const bool key_minus = !(r[0x0c] & 0x20);
        if (val & 0x01) {
            ports_3fx(true);
            // The key depends on two bits: bit 0 of 16h chooses 86h/87h or 88h/89h, and bit 5 of
            // 0Ch the higher of the pair. Writes to either register must keep it current.
            dev.key = key_minus ? 0x86 : 0x87;
        } else {
            ports_25x(true);
            dev.key = key_minus ? 0x88 : 0x89;
        }
        // Bit 2 going from 1 to 0 zeroes the device settings, so devices_apply below leaves
        // everything off. This needs the old 16h, which is stored over only afterwards.
        if ((r[0x16] & 0x04) && !(val & 0x04)) {
            r[0x20] = 0;
            for (int i = 0x23; i <= 0x29; i++)
                r[i] = 0;
        }
    } else if (idx == 0x0c) {
        if (r[0x16] & 0x01)
            dev.key = (val & 0x20) ? 0x87 : 0x86;
        else
            dev.key = (val & 0x20) ? 0x89 : 0x88;
    }
    r[idx] = val;
    devices_apply();
}

uint8_t reg_read()
{
    const int idx = dev.index & 0xff;
    if (idx == 0x09)
        return dev.chip ? 0x0c : 0x0a;
    return dev.regs[idx];
}

} // namespace

void w83877tf_write_3fx(uint16_t port, uint8_t val, void *)
{
    if (port == 0x3f0) {
        superio_winbond_index_write(dev, val);
        return;
    }
    if (dev.config_mode)
        reg_write(val);
}

uint8_t w83877tf_read_3fx(uint16_t port, void *)
{
    if (!dev.config_mode)
        return 0xff;
    return port == 0x3f0 ? uint8_t(dev.index) : reg_read();
}

void w83877tf_write_25x(uint16_t port, uint8_t val, void *)
{
    switch (port) {
    case 0x250:
        // One matching byte is enough here, unlike at 3F0h, and any other byte leaves
        // configuration mode.
        dev.config_mode = (val == dev.key);
        break;
    case 0x251:
        if (dev.config_mode)
            dev.index = val;
        break;
    case 0x252:
        if (dev.config_mode)
            reg_write(val);
        break;
    }
}

uint8_t w83877tf_read_25x(uint16_t port, void *)
{
    if (!dev.config_mode)
        return 0xff;
    switch (port) {
    case 0x251: return uint8_t(dev.index);
    case 0x252: return reg_read();
    }
    return 0xff;
}

void w83877_common_init(int chip, uint16_t port, uint8_t key)
{
    memset(&dev, 0, sizeof(dev));
    const bool at_25x = port == 0x250;
    if (at_25x)
        ports_25x(true);
    else
        ports_3fx(true);
    uint8_t *r = dev.regs;
    r[0x03] = 0x30;
    r[0x09] = 0x0c;
    r[0x0b] = 0x0c;
    // Bit 5 has to agree with the key passed in, since reg_write derives the key from it later.
    r[0x0c] = (key == 0x86 || key == 0x88) ? 0x08 : 0x28;
    r[0x0d] = 0xa3;
    // Bit 0 records which ports were installed above.
    r[0x16] = at_25x ? 0x04 : 0x05;
    fdc_remove();
    superio_lpt_remove();
    serial1_remove();
    serial2_remove();
    dev.chip = chip;
    dev.key = key;
    device_add(&w83877f_device);
}

void w83877f_init(uint16_t port, uint8_t key)
{
    w83877_common_init(0, port, key);
}

void w83877tf_init(uint16_t port, uint8_t key)
{
    w83877_common_init(1, port, key);
}

void *w83877tf_state(size_t *size)
{
    *size = sizeof(w83877tf_global);
    return &w83877tf_global;
}

void w83877tf_state_loaded()
{
    const int index = dev.index;
    const int mode = dev.config_mode;
    // Rewriting 16h restores the ports and the key. reg_write ignores 02h for that register, so in
    // that case 20h is written instead, which still applies the devices.
    dev.index = (dev.regs[0x16] == 0x02) ? 0x20 : 0x16;
    reg_write(dev.regs[dev.index]);
    dev.index = index;
    dev.config_mode = mode;
}

namespace {
void *w83877f_device_init(const device_t *) { return &w83877tf_global; }
void w83877f_loaded(void *) { w83877tf_state_loaded(); }
void w83877f_device_state(void *, ss_dev_t *d)
{
    d->state = &w83877tf_global;
    d->size = sizeof(w83877tf_global);
    d->version = 1;
    // The serial ports come off before the load, and w83877f_loaded installs them again from the
    // loaded registers.
    d->preload = superio_state_preload;
    d->loaded = w83877f_loaded;
}
} // namespace

const device_t w83877f_device = {.name = "Winbond W83877F", .init = w83877f_device_init, .state = w83877f_device_state};
