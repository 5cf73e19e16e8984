// The DDC monitor: an I2C slave at 50h that sends its EDID block.
#include "video/vid_ddc.h"

namespace ddc {
i2c_t i2c;
prom_t prom;
} // namespace ddc

using ddc::i2c;
using ddc::prom;

namespace {

// Maker code: three 5-bit letters, 'A' = 1, high byte first.
constexpr uint16_t maker = ((('T' - '@') << 10) | (('A' - '@') << 5) | ('V' - '@'));

// Just the first 37 bytes are spelled out; the rest are zero by the language's rules, including
// the last one, which ddc_init replaces with the checksum. The maker constant works out to 0x5036,
// stored as 50 36.
constexpr uint8_t edid_init[128] = {
    0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, // header
    (uint8_t)(maker >> 8), (uint8_t)maker,           // maker
    0x00, 0x00,                                     // product
    0x12, 0x34, 0x56, 0x78,                         // serial number
    0x01, 0x09,                                     // week 1 of 1999
    0x01, 0x03,                                     // version 1.3
    0x08,                                           // video input
    0x22, 0x00,                                     // image size in cm
    0x00,                                           // gamma
    0x08,                                           // RGB colour display
    0x81, 0xF1, 0xA3, 0x57, 0x53, 0x9F, 0x27, 0x0A, 0x50, // colour characteristics
    0xFF, 0xFF, 0xFF,
};

constexpr int ST_IDLE = 0, ST_RECEIVE = 1, ST_ACK_HELD = 2, ST_BYTE_READY = 3, ST_SEND = 4, ST_ACK_PENDING = 5,
              ST_WAIT_ACK = 6;

// The address moves on as soon as a byte is fetched, so prom.addr names the byte to send next. The
// mask wraps 127 to 0, and a word address of 0x85 reads byte 5.
void load_next_byte()
{
    i2c.shift = edid_data[prom.addr & 127];
    prom.addr = (prom.addr + 1) & 127;
}

void byte_received(uint8_t b)
{
    switch (prom.phase) {
    case 0:
        // The seven address bits sit above the read/write bit, so address 50h arrives as 0xA0 for
        // a write and 0xA1 for a read.
        if ((b & 0xFE) == 0xA0) {
            prom.rw = b & 1;
            if (prom.rw) {
                prom.phase = 3;
                i2c.direction = 1;
                load_next_byte();
            } else {
                prom.phase = 1;
                i2c.direction = -1;
            }
        } else
            prom.phase = 4;
        break;
    case 1:
        prom.addr = b;
        prom.phase = 2;
        break;
    default: // data to the monitor is ignored
        break;
    }
}

void receive_bit(int data)
{
    i2c.shift = (uint8_t)((i2c.shift << 1) | data);
    // byte_received runs on the eighth bit, so the direction it sets is already in place when the
    // ninth clock leaves ST_ACK_PENDING.
    if (++i2c.bit == 8) {
        byte_received(i2c.shift);
        i2c.state = ST_ACK_PENDING;
    }
}

void stop()
{
    // prom.addr is left alone, so a later read carries on from where the last transfer ended.
    i2c.state = ST_IDLE;
    prom.phase = 0;
    i2c.direction = -1;
}

} // namespace

uint8_t edid_data[128];

void ddc_init()
{
    uint8_t sum = 0;
    for (int i = 0; i < 127; i++) {
        edid_data[i] = edid_init[i];
        sum = (uint8_t)(sum + edid_init[i]);
    }
    // The first 127 bytes add up to 0xB0 modulo 256, so this stores 0x50 and the whole block sums
    // to zero.
    edid_data[127] = (uint8_t)(0x100 - sum);
    i2c.scl = 1;
    i2c.sda_out = 1;
}

void ddc_i2c_change(int new_clock, int new_data)
{
    new_clock = new_clock ? 1 : 0;
    new_data = new_data ? 1 : 0;
    const bool rising = !i2c.scl && new_clock;
    const bool falling = i2c.scl && !new_clock;
    const bool high = i2c.scl && new_clock;
    // A data change while the clock stays high is a signal, not a bit: falling is a start, rising
    // a stop.
    const bool start = high && i2c.sda && !new_data;
    const bool stop_cond = high && !i2c.sda && new_data;
    int sda = new_data;

    switch (i2c.state) {
    case ST_IDLE:
        if (start) {
            i2c.state = ST_RECEIVE;
            i2c.bit = 0;
        } else if (rising)
            i2c.sda_out = new_data;
        break;
    case ST_ACK_HELD:
    case ST_RECEIVE:
        if (rising) {
            i2c.state = ST_RECEIVE;
            i2c.sda_out = new_data;
            receive_bit(new_data);
        } else if (stop_cond)
            stop();
        else if (start) {
            i2c.state = ST_RECEIVE;
            i2c.bit = 0;
            // A repeated start expects a device address again but keeps prom.addr. That lets the
            // adapter write a word address and then read from it with no stop between.
            prom.phase = 0;
        }
        break;
    case ST_BYTE_READY:
    case ST_SEND:
        if (rising) {
            i2c.state = ST_SEND;
            i2c.sda_out = (i2c.shift >> 7) & 1;
            i2c.shift <<= 1;
            i2c.bit++;
            sda = i2c.sda;
        } else if (falling && i2c.state == ST_SEND && i2c.bit >= 8)
            i2c.state = ST_WAIT_ACK;
        else if (stop_cond && i2c.state == ST_BYTE_READY)
            stop();
        break;
    case ST_ACK_PENDING:
        if (rising) {
            i2c.bit = 0;
            i2c.state = i2c.direction == -1 ? ST_ACK_HELD : ST_SEND;
            i2c.sda_out = 0;
            sda = 0;
        }
        break;
    case ST_WAIT_ACK:
        if (rising) {
            // High on the ninth clock means the adapter wants no more bytes; low asks for the next
            // one.
            if (new_data) {
                stop();
                i2c.sda_out = new_data;
            } else {
                load_next_byte();
                i2c.bit = 0;
                i2c.state = ST_BYTE_READY;
                i2c.sda_out = 0;
                sda = 0;
            }
        }
        break;
    default:
        break;
    }
    i2c.sda = sda;
    i2c.scl = new_clock;
}

int ddc_read_clock() { return i2c.scl; }

int ddc_read_data()
{
    switch (i2c.state) {
    case ST_SEND:
    case ST_ACK_PENDING: return i2c.sda_out;
    case ST_ACK_HELD: return 0;
    default: return 1;
    }
}
