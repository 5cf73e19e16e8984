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

constexpr int RECEIVE_DELAY_US = 1000;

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

void serial_init(serial_t *s, int base, int irq, int has_fifo)
{
    out2_gates_irq = 1;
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
    uninstall(s);
    s->addr = (uint16_t)base;
    s->irq = irq;
    install(s);
}

// A received byte, from a device or from loopback.
void receive(serial_t *s, uint8_t val)
{
    s->fifo[s->fifo_write & 0xFF] = val;
    s->fifo_write = (s->fifo_write + 1) & 0xFF;
    if (!(s->lsr & 1)) {
        s->lsr |= 1;
        s->int_status |= 2;
        serial_update_ints(s);
    }
}

inline bool ring_empty(const serial_t *s)
{
    return (s->fifo_read & 0xFF) == (s->fifo_write & 0xFF);
}

} // namespace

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

void serial_reset()
{
    for (serial_t *s : {&serial1, &serial2}) {
        s->lcr = 0;
        s->iir = 0;
        s->ier = 0;
        s->fifo_read = s->fifo_write = 0;
    }
}

void serial_update_ints(serial_t *s)
{
    s->iir = 1;
    if ((s->ier & 4) && (s->int_status & 1))
        s->iir = 6;
    else if ((s->ier & 1) && (s->int_status & 2))
        s->iir = 4;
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
    receive(s, val);
}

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
    if (ring_empty(s))
        return;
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
        s->ier = val & 0x0F;
        serial_update_ints(s);
        break;
    case 2:
        if (s->has_fifo)
            s->fifo_ctrl = val;
        break;
    case 3:
        s->lcr = val;
        break;
    case 4: {
        if ((val & 2) && !(s->mctrl & 2) && s->rcr_callback)
            s->rcr_callback(s, s->rcr_callback_p);
        s->mctrl = val;
        if (val & 0x10) {
            // Loopback: CTS = RTS, DSR = DTR, RI = OUT1, DCD = OUT2.
            uint8_t ms = ((val & 2) ? 0x10 : 0) | ((val & 1) ? 0x20 : 0) |
                         ((val & 4) ? 0x40 : 0) | ((val & 8) ? 0x80 : 0);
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
