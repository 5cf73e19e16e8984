/*
 * Emulates two UARTs behind eight consecutive I/O ports each, with serial_read and serial_write as
 * the guest's side and serial_write_fifo as the device's. Received bytes wait in a 256-slot ring,
 * and one timer per port either paces queued bytes or measures the FIFO's character timeout.
 * Events set bits in int_status; the guest sees them only once serial_update_ints has turned the
 * pending and enabled ones into iir and the state of the IRQ line. Initialising either port puts
 * the shared OUT2 gating back to its default, so a board changes the gating after both.
 */
#include "core/serial.h"

#include "core/io.h"
#include "core/pic.h"
#include "core/pit.h"

#include <cstring>
#include <initializer_list>

serial_t serial1, serial2;

namespace {

// 1 when OUT2 gates the IRQ line (every board but the PCjr).
int out2_gates_irq = 1;

// Pause between a guest read and the next queued byte becoming ready when the FIFO is off.
constexpr int RECEIVE_DELAY_US = 1000;

// An irq outside 0-15 gives an empty mask, so such a port drives no line; irq 4 gives 0x10.
inline uint16_t irq_mask(const serial_t *s)
{
    return (s->irq >= 0 && s->irq < 16) ? (uint16_t)(1u << s->irq) : 0;
}

void install(serial_t *s)
{
    io_sethandler(s->addr, 8, serial_read, nullptr, nullptr, serial_write, nullptr, nullptr, s);
}

void uninstall(serial_t *s)
{
    io_removehandler(s->addr, 8, serial_read, nullptr, nullptr, serial_write, nullptr, nullptr,
                     s);
}

// Wipes the whole record, including the RTS callback, so a device registers its callback after
// this call.
void serial_init(serial_t *s, int base, int irq, int has_fifo)
{
    out2_gates_irq = 1;
    // Has to come before the memset, which clears the timer's own record along with the rest.
    timer_disable(&s->timer);
    memset(s, 0, sizeof(*s));
    s->addr = (uint16_t)base;
    s->irq = irq;
    s->rcr_callback = nullptr;
    install(s);
    timer_add(&s->timer, serial_receive_callback, s, 0);
    s->has_fifo = has_fifo;
}

void serial_set(serial_t *s, int base, int irq)
{
    // The handler is removed by the address stored in s->addr, so this must run before addr
    // changes.
    uninstall(s);
    s->addr = (uint16_t)base;
    s->irq = irq;
    install(s);
}

inline bool ring_empty(const serial_t *s)
{
    return (s->fifo_read & 0xFF) == (s->fifo_write & 0xFF);
}

// Between 0 and 255. The mask handles a write index that has wrapped: write 2 and read 254 give 4
// bytes.
inline int ring_count(const serial_t *s)
{
    return (s->fifo_write - s->fifo_read) & 0xFF;
}

// A 16550 with FCR bit 0 set: the receiver keeps data ready while bytes remain and interrupts
// at the trigger level or, below it, after four character times without traffic.
inline bool fifo_mode(const serial_t *s)
{
    return s->has_fifo && (s->fifo_ctrl & 1);
}

// The two top bits of fifo_ctrl pick the level: 0x81 >> 6 is 2, which gives 8 bytes.
inline int trigger_level(const serial_t *s)
{
    static const int levels[4] = {1, 4, 8, 14};
    return levels[s->fifo_ctrl >> 6];
}

// Four character times at the divisor and frame the guest set (start, data, parity, stop bits).
uint64_t char_timeout(const serial_t *s)
{
    const unsigned div = unsigned(s->dlab1 | s->dlab2 << 8);
    const unsigned bits = 1 + 5 + (s->lcr & 3) + ((s->lcr & 8) ? 1 : 0) + ((s->lcr & 4) ? 2 : 1);
    // A divisor of 0 counts as 65536. With divisor 12 and lcr 3 a frame is 10 bits, so the result
    // is 4 * 10 * 1000000 * 12 / 115200 = 4166 microseconds.
    const uint64_t usec = 4ull * bits * 1000000ull * (div ? div : 0x10000) / 115200;
    return (usec ? usec : 1) * TIMER_USEC;
}

// Drops unread bytes by moving the read index up to the write index. The caller runs
// serial_update_ints afterwards to bring the IRQ line in step.
void clear_receiver(serial_t *s)
{
    s->fifo_read = s->fifo_write;
    s->lsr &= ~1;
    s->int_status &= ~(SERIAL_INT_RECEIVE | SERIAL_INT_TIMEOUT);
    timer_disable(&s->timer);
}

// A received byte, from a device or from loopback; a full ring drops it as an overrun.
void receive(serial_t *s, uint8_t val)
{
    // One slot stays unused: a 256th byte would make both indexes equal, which means empty.
    if (ring_count(s) == 0xFF) {
        s->lsr |= 2;
        s->int_status |= SERIAL_INT_LSR;
        serial_update_ints(s);
        return;
    }
    s->fifo[s->fifo_write & 0xFF] = val;
    s->fifo_write = (s->fifo_write + 1) & 0xFF;
    if (fifo_mode(s)) {
        s->lsr |= 1;
        if (ring_count(s) >= trigger_level(s))
            s->int_status |= SERIAL_INT_RECEIVE;
        // Each arriving byte restarts the timeout, so it fires only after the line has gone quiet.
        timer_set_delay_enable(&s->timer, char_timeout(s));
        serial_update_ints(s);
    } else if (!(s->lsr & 1)) {
        // Only a byte that finds no data ready is announced at once. Later ones wait in the ring
        // until serial_read starts the timer for them.
        s->lsr |= 1;
        s->int_status |= SERIAL_INT_RECEIVE;
        serial_update_ints(s);
    }
}

} // namespace

// Takes effect at the next serial_update_ints; the lines are not re-evaluated here.
void serial_set_out2_gate(int gates)
{
    out2_gates_irq = gates ? 1 : 0;
}

void serial1_init(int base, int irq, int has_fifo)
{
    serial_init(&serial1, base, irq, has_fifo);
}

void serial2_init(int base, int irq, int has_fifo)
{
    serial_init(&serial2, base, irq, has_fifo);
}

void serial1_set(int base, int irq)
{
    serial_set(&serial1, base, irq);
}

void serial2_set(int base, int irq)
{
    serial_set(&serial2, base, irq);
}

void serial1_remove()
{
    uninstall(&serial1);
}

void serial2_remove()
{
    uninstall(&serial2);
}

void serial1_set_has_fifo(int has_fifo)
{
    serial1.has_fifo = has_fifo;
}

void serial2_set_has_fifo(int has_fifo)
{
    serial2.has_fifo = has_fifo;
}

// Clears the registers and empties the ring, but leaves the I/O handlers, addr, irq and the RTS
// callback in place.
void serial_reset()
{
    for (serial_t *s : {&serial1, &serial2}) {
        s->lcr = 0;
        s->iir = 0;
        s->ier = 0;
        s->fifo_ctrl = 0;
        s->int_status = 0;
        s->fifo_read = s->fifo_write = 0;
    }
}

// Reports a single source in iir, the highest in priority that is both pending and enabled: line
// status, received data, character timeout, THR empty, modem status. With none left it sets iir to
// 1 and drops the line.
void serial_update_ints(serial_t *s)
{
    s->iir = 1;
    if ((s->ier & 4) && (s->int_status & 1))
        s->iir = 6;
    else if ((s->ier & 1) && (s->int_status & 2))
        s->iir = 4;
    else if ((s->ier & 1) && (s->int_status & SERIAL_INT_TIMEOUT))
        s->iir = 0x0C;
    else if ((s->ier & 2) && (s->int_status & 4))
        s->iir = 2;
    else if ((s->ier & 8) && (s->int_status & 8))
        s->iir = 0;
    else {
        picintc(irq_mask(s));
        return;
    }
    // OUT2 gates the IRQ line unless the board wires the line to the UART alone.
    if ((s->mctrl & 8) || !out2_gates_irq)
        picintlevel(irq_mask(s));
    else
        picintc(irq_mask(s));
}

void serial_write_fifo(serial_t *s, uint8_t val)
{
    // Loopback disconnects the receiver from the line.
    if (!(s->mctrl & 0x10))
        receive(s, val);
}

// Takes a byte without touching lsr, int_status or the timer; an empty ring returns the last byte
// again.
uint8_t serial_read_fifo(serial_t *s)
{
    if (ring_empty(s))
        return s->dat;
    s->dat = s->fifo[s->fifo_read & 0xFF];
    s->fifo_read = (s->fifo_read + 1) & 0xFF;
    return s->dat;
}

void serial_receive_callback(void *p)
{
    auto *s = static_cast<serial_t *>(p);
    // The ring may have been emptied since the timer was started, and then there is nothing to
    // announce.
    if (ring_empty(s))
        return;
    if (fifo_mode(s)) {
        s->int_status |= SERIAL_INT_TIMEOUT;
        serial_update_ints(s);
        return;
    }
    s->lsr |= 1;
    s->int_status |= 2;
    serial_update_ints(s);
}

void serial_write(uint16_t port, uint8_t val, void *p)
{
    auto *s = static_cast<serial_t *>(p);
    switch (port & 7) {
    case 0:
        if (s->lcr & 0x80) {
            s->dlab1 = val;
            return;
        }
        // Transmission takes no time: the THR is empty again at once and its interrupt source is
        // pending after every write.
        s->thr = val;
        s->lsr |= 0x20;
        s->int_status |= 4;
        serial_update_ints(s);
        if (s->mctrl & 0x10)
            receive(s, val);
        break;
    case 1:
        if (s->lcr & 0x80) {
            s->dlab2 = val;
            return;
        }
        // A source that is already pending interrupts as soon as its enable bit is set, hence the
        // update.
        s->ier = val & 0x0F;
        serial_update_ints(s);
        break;
    case 2:
        if (!s->has_fifo)
            break;
        // Turning the FIFOs on or off empties them, as does bit 1; bits 1 and 2 clear themselves.
        if (((val ^ s->fifo_ctrl) & 1) || (val & 2))
            clear_receiver(s);
        // Bits 1 and 2 are not stored: 0x87 is kept as 0x81. With bit 0 clear the whole register
        // becomes 0.
        s->fifo_ctrl = (val & 1) ? (val & 0xC9) : 0;
        serial_update_ints(s);
        break;
    case 3:
        s->lcr = val;
        break;
    case 4: {
        // Loopback holds the RTS pin inactive: a device sees it rise when the bit or the pin does.
        const bool rts_pin = (s->mctrl & 0x12) == 0x02;
        // Going from 0x12 to 0x02 counts as a rise because loopback was hiding the pin; going from
        // 0 to 0x12 does not. The callback runs while mctrl still holds the old value.
        if ((val & 0x12) == 0x02 && !rts_pin && s->rcr_callback)
            s->rcr_callback(s, s->rcr_callback_p);
        s->mctrl = val;
        if (val & 0x10) {
            // Loopback: CTS = RTS, DSR = DTR, RI = OUT1, DCD = OUT2.
            uint8_t ms = ((val & 2) ? 0x10 : 0) | ((val & 1) ? 0x20 : 0) |
                         ((val & 4) ? 0x40 : 0) | ((val & 8) ? 0x80 : 0);
            // Change bits not yet read are kept and new ones added. RI is recorded only when it
            // falls, the others on either edge. From status 0, writing 0x13 gives ms 0x30, delta 3
            // and a new status of 0x33.
            uint8_t delta = s->modem_status & 0x0F;
            uint8_t changed = ms ^ (s->modem_status & 0xF0);
            if (changed & 0x10)
                delta |= 0x01;
            if (changed & 0x20)
                delta |= 0x02;
            if ((s->modem_status & 0x40) && !(ms & 0x40))
                delta |= 0x04;
            if (changed & 0x80)
                delta |= 0x08;
            s->modem_status = ms | delta;
        }
        break;
    }
    case 5:
        s->lsr = val;
        if (val & 0x01)
            s->int_status |= 2;
        if (val & 0x1E)
            s->int_status |= 1;
        if (val & 0x20)
            s->int_status |= 4;
        serial_update_ints(s);
        break;
    case 6:
        s->modem_status = val;
        if (val & 0x0F)
            s->int_status |= 8;
        serial_update_ints(s);
        break;
    case 7:
        s->scratch = val;
        break;
    }
}

uint8_t serial_read(uint16_t port, void *p)
{
    auto *s = static_cast<serial_t *>(p);
    uint8_t ret = 0;
    switch (port & 7) {
    case 0:
        if (s->lcr & 0x80)
            return s->dlab1;
        if (fifo_mode(s)) {
            if (!ring_empty(s)) {
                s->dat = s->fifo[s->fifo_read & 0xFF];
                s->fifo_read = (s->fifo_read + 1) & 0xFF;
            }
            // A read ends the timeout condition, while the received-data source stays until the
            // count falls below the trigger level. Bytes still waiting start the timeout afresh.
            s->int_status &= ~SERIAL_INT_TIMEOUT;
            if (ring_count(s) < trigger_level(s))
                s->int_status &= ~SERIAL_INT_RECEIVE;
            if (ring_empty(s)) {
                s->lsr &= ~1;
                timer_disable(&s->timer);
            } else
                timer_set_delay_enable(&s->timer, char_timeout(s));
            serial_update_ints(s);
            return s->dat;
        }
        // Data ready drops even if more bytes are queued; the timer raises it again for the next
        // one, so the guest gets an interrupt per byte.
        s->lsr &= ~1;
        s->int_status &= ~2;
        serial_update_ints(s);
        if (ring_empty(s))
            return s->dat;
        s->dat = s->fifo[s->fifo_read & 0xFF];
        s->fifo_read = (s->fifo_read + 1) & 0xFF;
        if (!ring_empty(s))
            timer_set_delay_enable(&s->timer, TIMER_USEC * RECEIVE_DELAY_US);
        return s->dat;
    case 1:
        return (s->lcr & 0x80) ? s->dlab2 : s->ier;
    case 2:
        // Copied before the update below, since reading a THR-empty report acknowledges it and
        // changes iir.
        ret = s->iir;
        if (s->fifo_ctrl & 1)
            ret |= 0xC0;
        if ((s->iir & 0x0F) == 2) {
            s->int_status &= ~4;
            serial_update_ints(s);
        }
        return ret;
    case 3:
        return s->lcr;
    case 4:
        return s->mctrl;
    case 5:
        if (s->lsr & 0x20)
            s->lsr |= 0x40;
        s->lsr |= 0x20; // the transmitter is always ready
        // The guest gets the error bits once: they are copied here, then cleared together with the
        // line-status source. Data ready survives the read.
        ret = s->lsr;
        if (s->lsr & 0x1F)
            s->lsr &= ~0x1E;
        s->int_status &= ~1;
        serial_update_ints(s);
        return ret;
    case 6:
        ret = s->modem_status;
        s->modem_status &= ~0x0F;
        s->int_status &= ~8;
        serial_update_ints(s);
        return ret;
    case 7:
        return s->scratch;
    }
    return ret;
}
