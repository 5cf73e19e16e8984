// Chips and Technologies F82C710 UPC.
#include "machines/f82c710_upc.h"

#include <cstring>

#include "core/config.h"
#include "core/io.h"
#include "core/log.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/serial.h"
#include "machines/keyboard_at.h"
#include "machines/superio.h"
#include "storage/fdc.h"
#include "storage/ide.h"

// Runs the chip from one shared state block, upc. Bytes written to 2FAh and 3FAh walk through an
// entry sequence that ends by opening an index/data port pair at an address the program chose.
// Register writes through that pair take effect through cr_apply, which drives the serial,
// parallel, floppy, IDE and mouse port code. Selecting index 15 and writing data closes the pair
// again. Separately, a timer moves bytes from the shared mouse queue into the mouse data register,
// where a port read collects them.
upc_t upc;

namespace {

// One poll delivers at most one byte, so this also caps the mouse at about 1000 bytes a second.
constexpr double MOUSE_POLL_US = 1000.0;

const device_config_t upc_config[] = {
    {"serial_irq", "Serial Port IRQ", CONFIG_SELECTION, "", 4,
     {{"IRQ 4 (for address 0x3F8/COM1)", 4}, {"IRQ 3 (for address 0x2F8/COM2)", 3}, {"Disabled", 0}, {""}}},
    {"parallel_irq", "Parallel Port IRQ", CONFIG_SELECTION, "", 7,
     {{"IRQ 7 (for address 0x378/LPTB)", 7}, {"IRQ 5 (for address 0x278/LPTC)", 5}, {"Disabled", 0}, {""}}},
    {"", "", CONFIG_END},
};

// The status port can be read without side effects. The data port hands out a byte only while
// status bit 1 is set, and FFh otherwise.
uint8_t upc_mouse_read(uint16_t port, void *p)
{
    upc_t *d = static_cast<upc_t *>(p);
    if (port == d->mouse_status_port)
        return d->mouse_status;
    if (d->mouse_status & 0x02) {
        uint8_t v = d->mouse_data;
        d->mouse_data = 0xff;
        // Bit 1 gives way to bit 0, so status 82h becomes 81h. Until bit 1 clears, upc_mouse_poll
        // holds back the next queued byte.
        d->mouse_status = (d->mouse_status & 0xfc) | 0x01;
        return v;
    }
    return 0xff;
}

void upc_mouse_write(uint16_t port, uint8_t val, void *p)
{
    upc_t *d = static_cast<upc_t *>(p);
    if (port == d->mouse_status_port) {
        // The program owns bits 7, 6, 4 and 3; bits 5, 2, 1 and 0 keep the chip's own state.
        d->mouse_status = (val & 0xd8) | (d->mouse_status & 0x27);
        mouse_scan = (val >> 7) & 1;
        // Bit 6 or bit 3 drops all queued bytes and any waiting one, and stops scanning even if
        // bit 7 is set. Writing 88h over status 07h gives 8Fh, then 8Dh.
        if (val & 0x48) {
            mouse_queue_start = mouse_queue_end;
            d->mouse_status = (d->mouse_status & 0xf8) | 0x05;
            mouse_scan = 0;
        }
        return;
    }
    // Data goes to the mouse only with bits 7 and 2 both set; otherwise the byte is ignored.
    if ((d->mouse_status & 0x84) == 0x84) {
        d->mouse_data = val;
        if (d->mouse_write)
            d->mouse_write(val, d->mouse_instance);
    }
}

// Removal names the port now in config_index_port, so it has to run before that field changes.
void config_ports(bool install)
{
    if (install)
        io_sethandler(upc.config_index_port, 2, upc_config_read, nullptr, nullptr, upc_config_write,
                      nullptr, nullptr, &upc);
    else
        io_removehandler(upc.config_index_port, 2, upc_config_read, nullptr, nullptr,
                         upc_config_write, nullptr, nullptr, &upc);
}

// A disabled IRQ option means the port raises none.
int irq_or_none(int irq)
{
    return irq > 0 ? irq : -1;
}

// Puts one configuration register into effect. Address registers hold the port divided by four, so
// FEh stands for 3F8h. Registers 4 and 6 have no case of their own: their addresses are picked up
// when register 0 is applied.
void cr_apply(int n)
{
    const uint8_t v = upc.cr[n];
    switch (n) {
    case 0:
        if (v & 0x04) {
            serial1_set(upc.cr[4] * 4, irq_or_none(upc.serial_irq));
            pclog_limited("UPC: UART at %04X, irq %d\n", upc.cr[4] * 4, upc.serial_irq);
        } else {
            serial1_remove();
            pclog_limited("UPC: UART disabled\n");
        }
        // The parallel port is taken out first, so a clear bit 3 leaves it absent and a set one
        // installs it at the current address.
        superio_lpt_remove();
        if (v & 0x08) {
            superio_lpt1_init(uint16_t(upc.cr[6] * 4));
            pclog_limited("UPC: PARALLEL at %04X, irq %d\n", upc.cr[6] * 4, upc.parallel_irq);
        } else {
            pclog_limited("UPC: PARALLEL disabled\n");
        }
        if (v & 0x60)
            pclog_limited("UPC: Oscillator control not implemented!\n");
        break;
    case 1:
        if (v & 0x80)
            pclog_limited("UPC: Restricted serial reset not implemented!\n");
        if (v & 0x40)
            pclog_limited("UPC: Bidirectional parallel port support not implemented!\n");
        if (v & 0x38)
            pclog_limited("UPC: UART force CTS, DSR, DCD not implemented!\n");
        break;
    case 2:
        if (v & 0x70)
            pclog_limited("UPC: UART clock control not implemented!\n");
        break;
    case 9:
        if (v == 0xb0)
            pclog_limited("UPC: GPCS not implemented! (at default address: %04X)\n", v * 4);
        else if (v)
            pclog_limited("UPC: GPCS not implemented! (at address: %04X)\n", v * 4);
        break;
    case 12:
        // Floppy and IDE start from off on each write, then the bits bring them back. Bit 6
        // outranks bit 7 and leaves IDE off; the reset value A0h turns on both AT IDE and the
        // floppy controller.
        fdc_remove();
        ide_pri_disable();
        if (v & 0x40) {
            pclog_limited("UPC: IDE XT mode not implemented!\n");
        } else if (v & 0x80) {
            ide_pri_enable();
            pclog_limited("UPC: AT IDE enabled\n");
        } else {
            pclog_limited("UPC: AT IDE disabled\n");
        }
        if (v & 0x20) {
            fdc_add();
            pclog_limited("UPC: FDC enabled\n");
        } else {
            pclog_limited("UPC: FDC disabled\n");
        }
        if (v & 0x10)
            pclog_limited("UPC: FDC power down mode not implemented!\n");
        if (v & 0x0c)
            pclog_limited("UPC: RTCCS not implemented!\n");
        if (v & 0x01)
            pclog_limited("UPC: PS/2 mouse port power down not implemented!\n");
        break;
    case 13:
        // The old handlers must go while the port fields still hold their address. Zero then means
        // no mouse port; C4h would place data at 310h and status at 311h.
        upc_mouse_disable();
        if (!v) {
            upc.mouse_data_port = upc.mouse_status_port = 0;
            pclog_limited("UPC: PS/2 mouse port disabled\n");
        } else {
            upc.mouse_data_port = uint16_t(v * 4);
            upc.mouse_status_port = uint16_t(v * 4 + 1);
            pclog_limited("UPC: PS/2 mouse port at %04X, irq %d\n", upc.mouse_data_port, upc.mouse_irq);
            upc_mouse_enable();
        }
        if (upc.cr[14])
            pclog_limited("UPC: Test mode not implemented!\n");
        break;
    case 14:
        if (v)
            pclog_limited("UPC: Test mode not implemented!\n");
        break;
    default:
        break;
    }
}

// One byte of the entry sequence on 2FAh/3FAh.
void sequence_write(uint16_t port, uint8_t val)
{
    // A full entry runs, for example: 55h to 2FAh, its complement AAh to 3FAh, 36h to 3FAh, E4h to
    // 3FAh, 1Bh to 2FAh. That opens the pair at 390h, since E4h * 4 = 390h.
    switch (upc.step) {
    case 0:
        if (port == 0x2fa) {
            upc.check = uint8_t(~val);
            upc.step = 1;
            return;
        }
        break;
    case 1:
        if (port == 0x3fa && val == upc.check) {
            upc.step = 2;
            return;
        }
        break;
    case 2:
        if (port == 0x3fa && val == 0x36) {
            upc.step = 3;
            return;
        }
        break;
    case 3:
        if (port == 0x3fa) {
            // A pair that is still open is removed at its old address before the new one is
            // stored.
            if (upc.config_mode)
                config_ports(false);
            upc.config_mode = 0;
            upc.config_index_port = uint16_t(val * 4);
            upc.config_data_port = uint16_t(val * 4 + 1);
            upc.step = 4;
            return;
        }
        break;
    case 4:
        if (port == 0x2fa) {
            // The last byte must be the complement of the address byte: E4h + 1Bh = FFh. Any other
            // sum leaves configuration mode off.
            uint8_t sum = uint8_t(upc.config_index_port / 4 + val);
            if (sum == 0xff) {
                upc.config_mode = 1;
                config_ports(true);
                pclog_limited("UPC: in configuration mode at %04X\n", upc.config_index_port);
            } else {
                upc.config_mode = 0;
                pclog_limited("UPC: configuration mode failed (sum = %02X)\n", sum);
            }
        }
        break;
    }
    // Reached after the last step and on any byte out of order. The offending byte is dropped, not
    // taken as the start of a new sequence.
    upc.step = 0;
}

} // namespace

const device_t f82c710_upc_device = {"F82C710 UPC", 0, upc_init, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, upc_config};

// Serves both the fixed ports 2FAh/3FAh and the movable pair. While configuration mode is on, the
// pair's ports reach the registers; anything else feeds the entry sequence.
void upc_config_write(uint16_t port, uint8_t val, void *)
{
    if (upc.config_mode && (port == upc.config_index_port || port == upc.config_data_port)) {
        // A register access abandons an entry sequence that is half done.
        upc.step = 0;
        if (port == upc.config_index_port) {
            upc.index = val & 0x0f;
        } else if (upc.index == 15) {
            pclog_limited("UPC: exiting configuration mode\n");
            upc.config_mode = 0;
            config_ports(false);
        } else {
            upc.cr[upc.index] = val;
            cr_apply(upc.index);
        }
        return;
    }
    sequence_write(port, val);
}

uint8_t upc_config_read(uint16_t port, void *)
{
    if (!upc.config_mode)
        return 0xff;
    if (port == upc.config_index_port)
        return upc.index;
    // Index 15 reads back the pair's address divided by four, so a pair at 390h returns E4h.
    if (port == upc.config_data_port)
        return upc.index == 15 ? uint8_t(upc.config_index_port / 4) : upc.cr[upc.index % 15];
    return 0xff;
}

void upc_mouse_enable()
{
    // A data port of zero marks a disabled mouse port, for which nothing is installed.
    if (upc.mouse_data_port)
        io_sethandler(upc.mouse_data_port, 2, upc_mouse_read, nullptr, nullptr, upc_mouse_write,
                      nullptr, nullptr, &upc);
}

void upc_mouse_disable()
{
    if (upc.mouse_data_port)
        io_removehandler(upc.mouse_data_port, 2, upc_mouse_read, nullptr, nullptr, upc_mouse_write,
                         nullptr, nullptr, &upc);
}

// Has to be called after upc_init, which clears the whole state block including this callback.
void upc_set_mouse(void (*mouse_write)(uint8_t val, void *p), void *p)
{
    upc.mouse_write = mouse_write;
    upc.mouse_instance = p;
}

void upc_mouse_poll(void *p)
{
    upc_t *d = static_cast<upc_t *>(p);
    // Rearmed before anything else, so polling goes on even when no byte can be delivered.
    timer_advance_enable(&d->mouse_timer, uint64_t(TIMER_USEC * MOUSE_POLL_US));
    // Masking wraps the index correctly only while KEY_QUEUE_SIZE is a power of two.
    const int start = mouse_queue_start & (KEY_QUEUE_SIZE - 1);
    const int end = mouse_queue_end & (KEY_QUEUE_SIZE - 1);
    // A byte moves only if one is queued, bit 7 is set and the previous byte has been read.
    if (start != end && (d->mouse_status & 0x80) && !(d->mouse_status & 0x02)) {
        d->mouse_data = mouse_queue[start];
        mouse_queue_start = (start + 1) % KEY_QUEUE_SIZE;
        d->mouse_status = (d->mouse_status & 0xfc) | 0x02;
        // Bit 4 enables the interrupt; the range check keeps the shift within the 16-bit IRQ mask.
        if ((d->mouse_status & 0x10) && d->mouse_irq >= 0 && d->mouse_irq < 16)
            picint(uint16_t(1 << d->mouse_irq));
    }
}

namespace {
// Lives outside upc because upc_init clears that block before it reads the wiring.
int board_mouse_irq = 12;
}

void upc_set_mouse_irq(int irq) { board_mouse_irq = irq; }

bool upc_running()
{
    for (const device_t *d : devices)
        if (d == &f82c710_upc_device)
            return true;
    return false;
}

void *upc_init(const device_t *info)
{
    pclog("UPC INIT\n");
    serial1_remove();
    serial2_remove();
    superio_lpt_remove();
    fdc_remove();
    ide_pri_disable();
    ide_sec_disable();
    serial1_set_has_fifo(0);
    // Also zeroes the mouse ports, so the first pass through register 13 has no handlers to
    // remove.
    memset(&upc, 0, sizeof(upc));
    upc.serial_irq = device_get_config_int(info, "serial_irq");
    upc.parallel_irq = device_get_config_int(info, "parallel_irq");
    io_sethandler(0x2fa, 1, nullptr, nullptr, nullptr, upc_config_write, nullptr, nullptr, &upc);
    io_sethandler(0x3fa, 1, nullptr, nullptr, nullptr, upc_config_write, nullptr, nullptr, &upc);
    static const uint8_t reset[15] = {0x0c, 0x00, 0x00, 0x00, 0xfe, 0x00, 0x9e, 0x00,
                                      0x00, 0xb0, 0x00, 0x00, 0xa0, 0x00, 0x00};
    // All registers are loaded before the loop applies them, because register 0 needs the
    // addresses in 4 and 6: FEh gives 3F8h for the UART and 9Eh gives 278h for the parallel port.
    memcpy(upc.cr, reset, sizeof(reset));
    upc.mouse_irq = board_mouse_irq;
    // The board's choice holds for one start only; the next one falls back to IRQ 12.
    board_mouse_irq = 12;
    for (int n = 0; n < 15; n++)
        cr_apply(n);
    upc.index = 0;
    upc.mouse_status = 0x05;
    upc.mouse_data = 0xff;
    timer_add(&upc.mouse_timer, upc_mouse_poll, &upc, 1);
    return &upc;
}
