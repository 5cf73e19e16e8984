// SMC FDC37C932FR super I/O chip.
#include "machines/fdc37c93x.h"

#include <cstring>
#include <type_traits>

#include "core/device.h"
#include "core/io.h"
#include "core/savestate_types.h"
#include "core/serial.h"
#include "machines/superio.h"
#include "storage/fdc.h"
#include "storage/fdd.h"

// Holds the chip's global registers and ten banks of logical device registers, opened by writing
// 55h twice to 3F0h. Global register 07h picks the bank that indexes from 30h up refer to. Each
// accepted data write runs apply, which rebuilds the floppy, parallel and serial setup from the
// registers. Saved states store the raw struct, and loading one replays a write to bring the ports
// back in line.
fdc37c93x_t fdc37c93x_global;

// The state is saved as raw bytes of the struct, so its layout has to stay plain.
static_assert(std::is_standard_layout_v<fdc37c93x_t>);

namespace {

fdc37c93x_t &dev = fdc37c93x_global;

bool in_config()
{
    return dev.lock[0] == 0x55 && dev.lock[1] == 0x55;
}

bool active(int ld)
{
    return dev.ld_regs[ld][0x30] & 0x01;
}

// Joins two address bits from 60h with the masked low byte from 61h: 03h and F8h with mask F8h
// give 3F8h. The mask rounds the base down to a multiple of 4 or 8.
uint16_t ld_base(int ld, uint8_t low_mask)
{
    return uint16_t(((dev.ld_regs[ld][0x60] & 0x03) << 8) | (dev.ld_regs[ld][0x61] & low_mask));
}

// A function is present only when both its power bit in global register 22h and its own activate
// bit are set. Each is removed first, so clearing either bit takes it away.
void apply()
{
    const uint8_t power = dev.global_regs[0x22];
    fdc_remove();
    if ((power & 0x01) && active(0))
        fdc_add();
    superio_lpt_remove();
    if ((power & 0x08) && active(3))
        superio_lpt1_init(ld_base(3, 0xfc));
    serial1_remove();
    if ((power & 0x10) && active(4))
        serial1_set(ld_base(4, 0xf8), dev.ld_regs[4][0x70] & 0x0f);
    serial2_remove();
    if ((power & 0x20) && active(5))
        serial2_set(ld_base(5, 0xf8), dev.ld_regs[5][0x70] & 0x0f);
    fdc_update_enh_mode(dev.ld_regs[0][0xf0] & 0x01);
    fdc_update_densel_force((dev.ld_regs[0][0xf1] >> 2) & 3);
    fdd_swap = (dev.ld_regs[0][0xf0] >> 4) & 1;
}

void set_reset_values()
{
    // Leaves 22h at zero and the key closed, so a later apply keeps all four functions off until
    // software powers them up.
    memset(&dev, 0, sizeof(dev));
    uint8_t *g = dev.global_regs;
    g[0x03] = 0x03;
    g[0x20] = 0x03;
    g[0x21] = 0x01;
    g[0x24] = 0x04;
    g[0x26] = 0xf0;
    g[0x27] = 0x03;
    uint8_t *l = dev.ld_regs[0];
    l[0x60] = 0x03; l[0x61] = 0xf0; l[0x70] = 0x06; l[0x74] = 0x02; l[0xf0] = 0x0e; l[0xf2] = 0xff;
    l = dev.ld_regs[1];
    l[0x60] = 0x01; l[0x61] = 0xf0; l[0x62] = 0x03; l[0x63] = 0xf6; l[0x70] = 0x0e; l[0xf0] = 0x0c;
    l[0xf1] = 0x0d;
    l = dev.ld_regs[3];
    l[0x74] = 0x04; l[0xf0] = 0x3c;
    l = dev.ld_regs[5];
    l[0x74] = 0x04; l[0xf1] = 0x02; l[0xf2] = 0x03;
    l = dev.ld_regs[6];
    l[0x63] = 0x70; l[0xf4] = 0x03;
    l = dev.ld_regs[8];
    l[0xb1] = 0x80; l[0xc0] = 0x01; l[0xc1] = 0x01;
    for (int r = 0xc5; r <= 0xc8; r++)
        l[r] = 0x01;
    l[0xc9] = 0x80;
    for (int r = 0xcb; r <= 0xed; r++)
        l[r] = 0x01;
}

} // namespace

void fdc37c93x_write(uint16_t port, uint8_t val, void *)
{
    if (port == 0x3f0) {
        if (in_config()) {
            if (val == 0xaa) {
                dev.lock[0] = 0x55;
                dev.lock[1] = 0xaa;
                fdc_3f1_enable(1);
            } else {
                dev.index = val;
            }
            return;
        }
        dev.lock[0] = dev.lock[1];
        dev.lock[1] = val;
        if (in_config())
            fdc_3f1_enable(0);
        return;
    }
    if (!in_config())
        return;
    const int idx = dev.index & 0xff;
    if (idx <= 0x2f) {
        // Writes to 20h and 21h are dropped, so these two keep their reset values.
        if (idx != 0x20 && idx != 0x21)
            dev.global_regs[idx] = val;
    } else {
        int ld = dev.global_regs[0x07];
        // Only banks 0-9 exist; a larger number in 07h makes writes vanish and reads return FFh.
        if (ld <= 9)
            dev.ld_regs[ld][idx] = val;
    }
    apply();
}

uint8_t fdc37c93x_read(uint16_t port, void *)
{
    if (port != 0x3f1 || !in_config())
        return 0xff;
    const int idx = dev.index & 0xff;
    if (idx <= 0x2f)
        return dev.global_regs[idx];
    int ld = dev.global_regs[0x07];
    return ld <= 9 ? dev.ld_regs[ld][idx] : 0xff;
}

void fdc37c932fr_init()
{
    io_sethandler(0x3f0, 2, fdc37c93x_read, nullptr, nullptr, fdc37c93x_write, nullptr, nullptr,
                  &fdc37c93x_global);
    fdc_update_is_nsc(0);
    set_reset_values();
    fdc_update_densel_polarity(1);
    fdc_update_densel_force(0);
    fdd_swap = 0;
    device_add(&fdc37c93x_device);
}

void fdc37c93x_state(ss_dev_t *d)
{
    d->state = &fdc37c93x_global;
    d->size = sizeof(fdc37c93x_global);
    d->version = 1;
    d->preload = superio_state_preload;
    d->loaded = fdc37c93x_state_loaded;
}

namespace {
void *fdc37c93x_device_init(const device_t *) { return &fdc37c93x_global; }
void fdc37c93x_device_state(void *, ss_dev_t *d) { fdc37c93x_state(d); }
} // namespace

const device_t fdc37c93x_device = {.name = "SMC FDC37C932FR", .init = fdc37c93x_device_init, .state = fdc37c93x_device_state};

// Brings the ports in line with restored registers by writing 22h back with its own value, which
// changes no register but runs apply.
void fdc37c93x_state_loaded(void *)
{
    const int index = dev.index;
    const uint8_t lock0 = dev.lock[0], lock1 = dev.lock[1];
    // The key is forced open because fdc37c93x_write ignores data otherwise; the saved index and
    // key go back afterwards.
    dev.lock[0] = dev.lock[1] = 0x55;
    dev.index = 0x22;
    fdc37c93x_write(0x3f1, dev.global_regs[0x22], nullptr);
    dev.index = index;
    dev.lock[0] = lock0;
    dev.lock[1] = lock1;
    // Port 3F1h goes back to the floppy side unless the state was saved with the key open.
    fdc_3f1_enable((lock0 == 0x55 && lock1 == 0x55) ? 0 : 1);
}
