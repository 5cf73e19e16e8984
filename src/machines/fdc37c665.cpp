// SMC FDC37C665 super I/O chip.
#include "machines/fdc37c665.h"

#include <cstring>

#include "core/io.h"
#include "core/serial.h"
#include "machines/superio.h"
#include "storage/fdc.h"
#include "storage/fdd.h"

// Guards a 16-register file with a two-byte key on 3F0h. Once the key is in, 3F0h selects a
// register and 3F1h reads or writes it, and each data write reprograms the serial, parallel and
// floppy settings through apply. Writing AAh to 3F0h closes the file.
uint8_t fdc37c665_regs[16];
int fdc37c665_curreg;
uint8_t fdc37c665_lock[2];

namespace {

bool in_config()
{
    return fdc37c665_lock[0] == 0x55 && fdc37c665_lock[1] == 0x55;
}

void apply()
{
    const uint8_t *r = fdc37c665_regs;
    static const uint16_t com34[4][2] = {{0x338, 0x238}, {0x3e8, 0x2e8}, {0x3e8, 0x2e0}, {0x220, 0x228}};
    // Bits 6-5 choose the address pair for COM3 and COM4. The reset value 9Fh gives row 0: 338h
    // and 238h.
    const uint16_t *c34 = com34[(r[0x01] >> 5) & 3];
    const uint16_t bases[4] = {0x3f8, 0x2f8, c34[0], c34[1]};
    // With DCh, bit 2 enables the first UART at entry 0 (3F8h) and bit 6 the second at entry 1
    // (2F8h).
    if (r[0x02] & 0x04)
        serial1_set(bases[r[0x02] & 3], 4);
    else
        serial1_remove();
    if (r[0x02] & 0x40)
        serial2_set(bases[(r[0x02] >> 4) & 3], 3);
    else
        serial2_remove();
    superio_lpt_remove();
    static const uint16_t lpt[4] = {0, 0x3bc, 0x378, 0x278};
    superio_lpt1_init(lpt[r[0x01] & 3]);
    fdc_update_enh_mode((r[0x03] >> 1) & 1);
    fdc_update_densel_force((r[0x05] >> 3) & 3);
    fdd_swap = (r[0x05] >> 5) & 1;
}

} // namespace

void fdc37c665_write(uint16_t port, uint8_t val, void *)
{
    if (port == 0x3f0) {
        if (in_config()) {
            if (val == 0xaa) {
                // 55h, AAh fails the key test, so two fresh 55h bytes are needed to return.
                fdc37c665_lock[0] = 0x55;
                fdc37c665_lock[1] = 0xaa;
                fdc_3f1_enable(1);
            } else {
                fdc37c665_curreg = val & 0x0f;
            }
            return;
        }
        // The lock keeps the last two bytes written, so the 55h bytes must be consecutive.
        fdc37c665_lock[0] = fdc37c665_lock[1];
        fdc37c665_lock[1] = val;
        if (in_config())
            fdc_3f1_enable(0);
        return;
    }
    if (in_config()) {
        fdc37c665_regs[fdc37c665_curreg & 0x0f] = val;
        apply();
    }
}

uint8_t fdc37c665_read(uint16_t port, void *)
{
    if (port == 0x3f1 && in_config())
        return fdc37c665_regs[fdc37c665_curreg & 0x0f];
    return 0xff;
}

void fdc37c665_init()
{
    io_sethandler(0x3f0, 2, fdc37c665_read, nullptr, nullptr, fdc37c665_write, nullptr, nullptr,
                  nullptr);
    fdc_update_is_nsc(0);
    fdc37c665_lock[0] = fdc37c665_lock[1] = 0;
    fdc37c665_curreg = 0;
    static const uint8_t reset[16] = {0x3b, 0x9f, 0xdc, 0x78, 0x00, 0x00, 0xff, 0x00,
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x65, 0x01, 0x00};
    memcpy(fdc37c665_regs, reset, sizeof(reset));
    fdc_update_densel_polarity(1);
    fdc_update_densel_force(0);
    fdd_swap = 0;
}
