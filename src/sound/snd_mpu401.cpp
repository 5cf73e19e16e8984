// MPU-401 UART mode: reset and enter-UART commands with their FEh acknowledge, MIDI output of
// data bytes, MIDI input into a receive ring.
#include "sound/snd_mpu401.h"

#include "core/io.h"
#include "core/pic.h"

// Each UART holds one readable byte in its data latch and queues later ones in a ring, with status
// bit 7 telling whether the latch is empty. MIDI input fills a free latch and raises the
// interrupt, or else joins the ring; a data read returns the latch and refills it from the ring.
// Mode commands place their acknowledge in the same latch. The table lets one input byte reach all
// registered UARTs.
mpu401_uart_t *mpu401_uarts[MPU401_UARTS_MAX];
int mpu401_uart_count;

namespace {

void mpu401_uart_raise(mpu401_uart_t *uart)
{
    if (uart->irq >= 0 && uart->irq < 16)
        picint(uint16_t(1u << uart->irq));
}

void mpu401_uart_install(mpu401_uart_t *uart)
{
    io_sethandler(uart->addr, 2, mpu401_uart_read, nullptr, nullptr, mpu401_uart_write, nullptr,
                  nullptr, uart);
}

} // namespace

void mpu401_uart_init(mpu401_uart_t *uart, uint16_t addr, int irq, int flag)
{
    uart->status = 0x80;
    uart->uart_mode = 0;
    uart->addr = addr;
    uart->irq = irq;
    uart->flag = flag;
    uart->rx_write = uart->rx_read = 0;
    if (mpu401_uart_count < MPU401_UARTS_MAX)
        mpu401_uarts[mpu401_uart_count++] = uart;
    mpu401_uart_install(uart);
}

void mpu401_uart_update_addr(mpu401_uart_t *uart, int addr)
{
    // Removal must come before the address changes, since it has to name the ports that were
    // installed.
    io_removehandler(uart->addr, 2, mpu401_uart_read, nullptr, nullptr, mpu401_uart_write, nullptr,
                     nullptr, uart);
    uart->addr = uint16_t(addr);
    if (uart->addr)
        mpu401_uart_install(uart);
}

void mpu401_uart_update_irq(mpu401_uart_t *uart, int irq)
{
    uart->irq = irq;
}

uint8_t mpu401_uart_read(uint16_t port, void *p)
{
    mpu401_uart_t *uart = static_cast<mpu401_uart_t *>(p);
    if (port & 1)
        return uart->status;
    uint8_t val = uart->data;
    // Each refill raises the interrupt again, so a guest reading one byte per interrupt still
    // drains the ring.
    if (uart->rx_read != uart->rx_write) {
        uart->data = uart->rx_buffer[uart->rx_read & 0xFF];
        uart->rx_read = (uart->rx_read + 1) & 0xFF;
        uart->status &= ~0x80;
        mpu401_uart_raise(uart);
    } else {
        uart->status = 0x80;
    }
    return val;
}

namespace {
void (*midi_out)(uint8_t val);
} // namespace

void mpu401_set_midi_out(void (*write)(uint8_t val))
{
    midi_out = write;
}

void mpu401_uart_write(uint16_t port, uint8_t val, void *p)
{
    mpu401_uart_t *uart = static_cast<mpu401_uart_t *>(p);
    if (!(port & 1)) {
        if (uart->uart_mode && midi_out)
            midi_out(val);
        return;
    }
    if (val != 0x3F && val != 0xFF)
        return;
    uart->data = 0xFE;
    uart->uart_mode = val == 0x3F;
    // Clearing bit 7 makes the acknowledge readable. With flag set, bit 6 stays on until a read
    // finds the ring empty.
    uart->status = uart->flag ? 0x40 : 0x00;
    // The Aztech variant interrupts on entering UART mode, the Creative one on reset.
    if ((val == 0x3F) == (uart->flag != 0))
        mpu401_uart_raise(uart);
}

void mpu401_uart_receive(uint8_t val)
{
    for (int i = 0; i < mpu401_uart_count; i++) {
        mpu401_uart_t *uart = mpu401_uarts[i];
        if (!uart->uart_mode)
            continue;
        // The latch is marked empty only once the ring is empty too, so bypassing the ring keeps
        // bytes in order.
        if (uart->status & 0x80) {
            uart->data = val;
            uart->status &= ~0x80;
            mpu401_uart_raise(uart);
            continue;
        }
        // One slot stays unused so that full differs from empty: with write at 255 and read at 0,
        // next wraps to 0 and the byte is dropped.
        int next = (uart->rx_write + 1) & 0xFF;
        if (next == (uart->rx_read & 0xFF))
            continue; // ring full: the byte is dropped
        uart->rx_buffer[uart->rx_write & 0xFF] = val;
        uart->rx_write = next;
    }
}

void mpu401_uart_forget_all()
{
    for (mpu401_uart_t *&u : mpu401_uarts)
        u = nullptr;
    mpu401_uart_count = 0;
}
