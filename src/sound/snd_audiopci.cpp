// AudioPCI (ES1371): PCI configuration, the 64 I/O registers, bus-master fetches of the two
// playback DACs, the 16-fold interpolating rate converter, the codec registers, the sample
// counters on the PCI interrupt and the legacy-port capture.
#include "sound/snd_audiopci.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/log.h"
#include "core/mem.h"
#include "core/pci.h"
#include "core/pit.h"
#include "cpu/cpu.h"
#include "sound/sound.h"

// Emulates the card as a chain driven by one 48 kHz timer. Port writes set buffer addresses,
// rates, volumes and enables. On each tick es1371_poll has es1371_update fill the mix buffer up to
// the present with the old output levels, then steps the position of each running DAC. When half
// of a DAC's interpolated ring is used up, es1371_next_sample_filtered refills it from one source
// sample, taken from guest RAM in bursts by es1371_fetch, and that sample counts towards the DAC's
// interrupt. Port handlers are removed by the base or capture bits they were installed with, so
// removal comes before either changes.
float low_fir_es1371_coef[91];
// The histories live outside the card record, so the calloc in es1371_init does not clear them and
// it does so separately.
es1371_fir_t low_fir_es1371;

// Gains in steps of about 2 dB (a factor of 1.26), quietest first. Codec registers hold
// attenuations, so they are looked up as 31 - value: 0 gives 32767, 31 gives 25.
const int32_t codec_attn[32] = {25,   32,   41,   51,   65,   82,    103,   130,
                                164,  206,  260,  327,  412,  519,   653,   822,
                                1036, 1304, 1641, 2067, 2602, 3276,  4125,  5192,
                                6537, 8230, 10362, 13044, 16422, 20674, 26027, 32767};

namespace {

constexpr int PCI_INTA = 1;

// Builds a sinc with a Blackman window, 91 taps centred on tap 45. It is symmetric, so
// es1371_fir_out may run through the history in either direction.
void es1371_build_fir()
{
    for (int n = 0; n < 91; n++) {
        if (n == 45) {
            // sin(x) / x would be 0 / 0 at the centre tap; its limit is 1.
            low_fir_es1371_coef[n] = 1.0f;
            continue;
        }
        // Zero crossings fall 16 taps apart, the spacing of real samples in the zero-stuffed
        // history, so neighbouring samples cancel where one of them peaks.
        const double x = double(n - 45) * M_PI / 16.0;
        const double w =
            0.42 - 0.5 * cos(2.0 * M_PI * n / 90.0) + 0.08 * cos(4.0 * M_PI * n / 90.0);
        low_fir_es1371_coef[n] = float(sin(x) / x * w);
    }
    float s = 0.0f;
    for (float c : low_fir_es1371_coef)
        s += c * 0.0625f;
    // Each output uses one tap in 16, so a sixteenth of the tap sum is the mean gain. Dividing by
    // s / 0.65 makes that gain 0.65: a steady input of 10000 comes out near 6500.
    const float g = float(s / 0.65);
    for (float &c : low_fir_es1371_coef)
        c /= g;
}

// Removal passes the same base, size and handlers as installation, so callers must take the ports
// out before they change bar or the command bit.
void es1371_ports(es1371_t *es, uint16_t base, bool install)
{
    if (install)
        io_sethandler(base, 0x40, es1371_inb, es1371_inw, es1371_inl, es1371_outb, es1371_outw,
                      es1371_outl, es);
    else
        io_removehandler(base, 0x40, es1371_inb, es1371_inw, es1371_inl, es1371_outb,
                         es1371_outw, es1371_outl, es);
}

uint16_t es1371_io_base(const es1371_t *es)
{
    // The window is 64 ports, so the low six bits drop out, and x86 port numbers have 16 bits, so
    // the upper half of bar plays no part.
    return uint16_t(es->bar & 0xFFC0);
}

// Raises or lowers the PCI line from the two DACs' pending and enable bits.
void es1371_update_irqs(es1371_t *es)
{
    bool cond = ((es->int_status & 0x04) && (es->si_ctrl & 0x100)) ||
                ((es->int_status & 0x02) && (es->si_ctrl & 0x200));
    if (cond)
        es->int_status |= 0x80000000u;
    else
        es->int_status &= ~0x80000000u;
    // Bit 24 of legacy_ctrl forces the line on by itself; bit 31 of int_status shows the DAC
    // condition alone.
    if (cond || (es->legacy_ctrl & (1u << 24)))
        pci_set_irq(es->card, PCI_INTA);
    else
        pci_clear_irq(es->card, PCI_INTA);
}

// Legacy capture ranges of one legacy_ctrl value.
struct capture_range_t {
    uint16_t base;
    int count;
    int type;
};

// Turns enable bits 16-23 into port ranges and returns how many there are. Each bit adds at most
// one, so an array of eight holds them. The result depends on bits 16-29 alone, which capture
// events leave untouched.
int capture_ranges(uint32_t ctrl, capture_range_t *out)
{
    int n = 0;
    if (ctrl & (1u << 16))
        out[n++] = {uint16_t(0x320 + 16 * ((ctrl >> 27) & 3)), 8, 0};
    if (ctrl & (1u << 17)) {
        // Selection 1 has no base, so bit 17 then adds no range.
        static const uint16_t codec_bases[4] = {0x5300, 0, 0xE800, 0xF400};
        const uint16_t b = codec_bases[(ctrl >> 25) & 3];
        if (b)
            out[n++] = {b, 128, 1};
    }
    if (ctrl & (1u << 18))
        out[n++] = {uint16_t((ctrl & (1u << 29)) ? 0x240 : 0x220), 16, 2};
    if (ctrl & (1u << 19))
        out[n++] = {0x388, 4, 3};
    if (ctrl & (1u << 20))
        out[n++] = {0x20, 2, 4};
    if (ctrl & (1u << 21))
        out[n++] = {0x00, 16, 5};
    if (ctrl & (1u << 22))
        out[n++] = {0xA0, 2, 6};
    if (ctrl & (1u << 23))
        out[n++] = {0xC0, 32, 7};
    return n;
}

// Records a trapped access in legacy_ctrl and raises the NMI. A write to 388h stores 8 << 3 = 40h
// for the port, 4 for the direction and 300h for type 3, together 344h.
void es1371_capture_event(es1371_t *es, uint16_t port, bool write)
{
    capture_range_t r[8];
    const int n = capture_ranges(es->legacy_ctrl, r);
    for (int i = 0; i < n; i++) {
        if (port >= r[i].base && port < r[i].base + r[i].count) {
            // The mask clears bit 0 as well, which marks the event as outstanding until a write to
            // port 18h sets it again.
            es->legacy_ctrl = (es->legacy_ctrl & ~0x7FDu) | (uint32_t(port & 0x1F) << 3) |
                              (write ? 4u : 0u) | (uint32_t(r[i].type) << 8);
            nmi = 1;
            return;
        }
    }
}

uint8_t es1371_capture_read(uint16_t port, void *p)
{
    es1371_capture_event(static_cast<es1371_t *>(p), port, false);
    return 0xFF;
}

void es1371_capture_write(uint16_t port, uint8_t, void *p)
{
    es1371_capture_event(static_cast<es1371_t *>(p), port, true);
}

// Recomputes the ranges from the current legacy_ctrl, so the old ones must be removed while the
// register still holds the value that installed them.
void es1371_captures(es1371_t *es, bool install)
{
    capture_range_t r[8];
    const int n = capture_ranges(es->legacy_ctrl, r);
    for (int i = 0; i < n; i++) {
        if (install)
            io_sethandler(r[i].base, r[i].count, es1371_capture_read, nullptr, nullptr,
                          es1371_capture_write, nullptr, nullptr, es);
        else
            io_removehandler(r[i].base, r[i].count, es1371_capture_read, nullptr, nullptr,
                             es1371_capture_write, nullptr, nullptr, es);
    }
}

// Rewinds to the start of the buffer and drops samples left from an earlier run. frame_count keeps
// its value, and the interpolated ring and rate position carry on as they were.
void es1371_dac_start(es1371_t *es, int d)
{
    es1371_dac_t &dac = es->dac[d];
    dac.curr_addr = dac.frame_addr;
    dac.buffer_pos = dac.buffer_end = 0;
    es1371_fetch(es, d);
}

// The dword carries the RAM address in bits 25-31, a write enable in bit 24 and the data in bits
// 0-15. The top addresses also feed the live rate, position and volume fields.
void es1371_write_src(es1371_t *es, uint32_t val)
{
    es->sr_cir = val;
    // Without the write enable the access just selects the word that a read of port 10h returns.
    if (!(val & (1u << 24)))
        return;
    const int addr = int(val >> 25);
    const uint16_t w = uint16_t(val);
    es->sr_ram[addr] = w;
    if (addr < 0x71)
        return;
    es1371_dac_t &d = es->dac[addr >= 0x75 && addr <= 0x77 ? 1 : 0];
    switch (addr) {
    case 0x71: case 0x75:
        // The whole part of the rate goes to bits 15-20 and register 73h or 77h supplies the
        // 15-bit fraction. For 48 kHz the whole part is 16, giving vf = 80000h.
        d.vf = (d.vf & ~(0x3Fu << 15)) | (uint32_t((w >> 10) & 0x3F) << 15);
        // Eight bits land in bits 15-22, more than the 20-bit position holds; es1371_poll masks
        // the ring index, and its next step drops the excess.
        d.acc = (d.acc & ~(0xFFu << 15)) | (uint32_t(w & 0xFF) << 15);
        d.f_pos = 0;
        break;
    case 0x72: case 0x76:
        d.acc = (d.acc & ~0x7FFFu) | (w & 0x7FFFu);
        break;
    case 0x73: case 0x77:
        d.vf = (d.vf & ~0x7FFFu) | (w & 0x7FFFu);
        break;
    case 0x7C: es->dac[0].vol_l = int16_t(w); break;
    case 0x7D: es->dac[0].vol_r = int16_t(w); break;
    case 0x7E: es->dac[1].vol_l = int16_t(w); break;
    case 0x7F: es->dac[1].vol_r = int16_t(w); break;
    default: break;
    }
}

void es1371_write_codec(es1371_t *es, uint32_t val)
{
    // The request is kept even when nothing is written, because es1371_codec_read takes the
    // register address from it. Bit 23 marks a read, and bit 22 is the top address bit, set for
    // 40h and above.
    es->codec_ctrl = val;
    // Addresses 40h-7Eh are the codec's vendor registers: read-only here, never folded onto the
    // mixer registers below them.
    if ((val & (1u << 23)) || (val & 0x00400000u))
        return;
    const int reg = int((val >> 16) & 0x3F);
    es->codec_regs[reg] = uint16_t(val);
    if (reg == 0x02) {
        if (val & 0x8000) {
            es->master_l = es->master_r = 0;
        } else {
            // Bit 13 (bit 5 on the right) is the sixth attenuation bit. The table ends at 31, so
            // larger values stay at its quietest entry, 25.
            es->master_l = (val & 0x2000) ? 25 : codec_attn[31 - ((val >> 8) & 0x1F)];
            es->master_r = (val & 0x0020) ? 25 : codec_attn[31 - (val & 0x1F)];
        }
    } else if (reg == 0x12) {
        if (val & 0x8000)
            sound_set_cd_volume(0, 0);
        else
            sound_set_cd_volume(unsigned(2 * codec_attn[31 - ((val >> 8) & 0x1F)]),
                                unsigned(2 * codec_attn[31 - (val & 0x1F)]));
    }
}

// The codec register the last request addressed. The codec names itself at 7Ch/7Eh (an AK4540,
// "AKM" and 00h) and its power-down register 26h shows the ADC, DAC, analog mixer and reference
// ready in bits 0-3; drivers wait for both before they use it. The other vendor registers read 0.
uint16_t es1371_codec_read(const es1371_t *es)
{
    const int addr = int((es->codec_ctrl >> 16) & 0x7F);
    switch (addr) {
    case 0x26: return uint16_t(es->codec_regs[0x26] | 0x000F);
    case 0x7C: return 0x414B;
    case 0x7E: return 0x4D00;
    default: return addr < 0x40 ? es->codec_regs[addr] : 0;
    }
}

// Output of the interpolator at history position p (zero-stuffed input).
float es1371_fir_out(const float *x, int p)
{
    // Source samples sit at multiples of 16 and the rest are zeros, so just those positions are
    // multiplied: r is the first one at or after p, n its distance. For p = 5, n = 11 and r = 16,
    // and taps 11, 27, 43, 59 and 75 meet positions 16 to 80. Positions ahead of p hold the
    // previous lap of the 128-entry ring, so they are the older samples.
    const int n = (16 - p) & 15;
    const int r = (p + 15) & 0x70;
    float out = 0.0f;
    // Phases 0 to 10 have six taps and phases 11 to 15 have five; the second test stops before tap
    // 91.
    for (int k = 0; k < 6 && n + 16 * k <= 90; k++)
        out += low_fir_es1371_coef[n + 16 * k] * x[(r + 16 * k) & 0x70];
    return out;
}

// Takes a sample multiplied by a 15-bit gain and drops those 15 bits. The limits are the largest
// products that still fit: 3FFFFFFFh >> 15 is 32767.
int16_t es1371_clip(int64_t v)
{
    if (v > 0x3FFFFFFF)
        return 32767;
    if (v < -0x40000000)
        return -32768;
    return int16_t(v >> 15);
}

} // namespace

// Reads one burst of dwords at curr_addr and appends the decoded samples to the ring. The format
// is taken from si_ctrl each time, so a change applies from the next burst.
void es1371_fetch(es1371_t *es, int d)
{
    es1371_dac_t &dac = es->dac[d];
    const int format = int((es->si_ctrl >> (d * 2)) & 3);
    // A burst yields 32, 16, 16 or 4 samples for formats 0 to 3, which fits the 64-entry ring
    // since it starts empty.
    static const int dwords[4] = {8, 8, 8, 4};
    // The ring is empty whenever a fetch is made: rebase its counters so they never overflow.
    if (dac.buffer_pos >= dac.buffer_end)
        dac.buffer_pos = dac.buffer_end = 0;
    auto put = [&dac](int16_t l, int16_t r) {
        dac.buffer_l[dac.buffer_end & 63] = l;
        dac.buffer_r[dac.buffer_end & 63] = r;
        dac.buffer_end++;
    };
    // 8-bit samples are unsigned around 80h: 00h becomes -32768, 80h becomes 0 and FFh becomes
    // 32512.
    auto u8 = [](uint8_t b) { return int16_t(int(b) * 256 - 0x8000); };
    for (int i = 0; i < dwords[format]; i++) {
        const uint32_t a = dac.curr_addr;
        switch (format) {
        case 0:
            for (int b = 0; b < 4; b++) {
                const int16_t s = u8(mem_readb_phys(a + uint32_t(b)));
                put(s, s);
            }
            break;
        case 1:
            put(u8(mem_readb_phys(a)), u8(mem_readb_phys(a + 1)));
            put(u8(mem_readb_phys(a + 2)), u8(mem_readb_phys(a + 3)));
            break;
        case 2:
            for (int w = 0; w < 2; w++) {
                const int16_t s = int16_t(mem_readw_phys(a + uint32_t(2 * w)));
                put(s, s);
            }
            break;
        default:
            put(int16_t(mem_readw_phys(a)), int16_t(mem_readw_phys(a + 2)));
            break;
        }
        dac.curr_addr += 4;
        dac.frame_count++;
        // frame_size is the last index, not the length: with 3, the fourth dword raises the count
        // to 4 and the buffer starts over. Leaving early shortens the burst, but at least one
        // dword has been decoded, so the caller finds a sample.
        if (dac.frame_count > dac.frame_size) {
            dac.frame_count = 0;
            dac.curr_addr = dac.frame_addr;
            break;
        }
    }
}

// Takes one source sample and produces the 16 interpolated values of one ring half, beginning at
// start (0 or 16).
void es1371_next_sample_filtered(es1371_t *es, int d, int start)
{
    es1371_dac_t &dac = es->dac[d];
    if (dac.buffer_pos >= dac.buffer_end)
        es1371_fetch(es, d);
    const int idx = dac.buffer_pos & 63;
    const int16_t in[2] = {dac.buffer_l[idx], dac.buffer_r[idx]};
    int32_t *out[2] = {dac.filtered_l, dac.filtered_r};
    int p0 = low_fir_es1371.x_pos[d] & 127;
    int p = p0;
    for (int side = 0; side < 2; side++) {
        float *x = low_fir_es1371.x[d][side];
        // Both sides begin at the same history position, and x_pos moves on by 16 once both are
        // done. It therefore stays a multiple of 16, as es1371_fir_out requires.
        p = p0;
        x[p] = float(in[side]);
        out[side][start & 31] = int32_t(es1371_fir_out(x, p));
        for (int j = 1; j < 16; j++) {
            p = (p + 1) & 127;
            // The zeros overwrite what the previous lap left between the real samples.
            x[p] = 0.0f;
            out[side][(start + j) & 31] = int32_t(es1371_fir_out(x, p));
        }
        p = (p + 1) & 127;
    }
    low_fir_es1371.x_pos[d] = p;
    dac.buffer_pos++;
}

// Holds the current output level from pos up to the mixer's present position. Calling it again at
// the same position adds nothing.
void es1371_update(es1371_t *es)
{
    // The position is clamped so that the loop stays within one mix block.
    const int end = sound_pos_global < 0 ? 0 : sound_pos_global > SOUNDBUFLEN ? SOUNDBUFLEN
                                                                                : sound_pos_global;
    const es1371_dac_t &a = es->dac[0], &b = es->dac[1];
    // Volume 4096 is unity, hence the shift by 12, and the sum is halved to make room for two
    // DACs. One DAC at 10000 with unity volume gives 5000, and full master gain then leaves 4999.
    const int64_t l = (((int64_t(a.out_l) * a.vol_l) >> 12) + ((int64_t(b.out_l) * b.vol_l) >> 12)) >> 1;
    const int64_t r = (((int64_t(a.out_r) * a.vol_r) >> 12) + ((int64_t(b.out_r) * b.vol_r) >> 12)) >> 1;
    const int16_t sl = es1371_clip(l * es->master_l);
    const int16_t sr = es1371_clip(r * es->master_r);
    for (; es->pos < end; es->pos++) {
        es->buffer[es->pos * 2] = sl;
        es->buffer[es->pos * 2 + 1] = sr;
    }
}

void es1371_poll(void *p)
{
    auto *es = static_cast<es1371_t *>(p);
    timer_advance_enable(&es->dac[1].timer, es->dac[1].latch);
    // The time up to now belongs to the old levels, so it must be filled before out_l and out_r
    // change.
    es1371_update(es);
    for (int d = 0; d < 2; d++) {
        if (!(es->int_ctrl & (d == 0 ? 0x40u : 0x20u)))
            continue;
        es1371_dac_t &dac = es->dac[d];
        // acc may hold bits above 19 straight after a converter write: index within the ring.
        const int i = int(dac.acc >> 15) & 31;
        const int32_t f = int32_t(dac.acc & 0x7FFF);
        // Linear interpolation between two neighbouring ring entries, weighted by the 15-bit
        // fraction; entry 31 is followed by entry 0.
        dac.out_l = int16_t((int64_t(dac.filtered_l[i]) * (0x8000 - f) +
                             int64_t(dac.filtered_l[(i + 1) & 31]) * f) >> 15);
        dac.out_r = int16_t((int64_t(dac.filtered_r[i]) * (0x8000 - f) +
                             int64_t(dac.filtered_r[(i + 1) & 31]) * f) >> 15);
        // The position wraps at 20 bits, which is 32 entries of 8000h each.
        dac.acc = (dac.acc + dac.vf) & 0xFFFFF;
        // Bit 19 tells which half is playing. When it changes, the half just left is refilled
        // while the other one plays. At vf = 80000h this happens on every poll, at 40000h on every
        // second one.
        if (int((dac.acc >> 19) & 1) != dac.f_pos) {
            es1371_next_sample_filtered(es, d, dac.f_pos ? 16 : 0);
            dac.f_pos ^= 1;
            // The test uses the value before the decrement, so a reload of 3 interrupts after four
            // source samples (3, 2, 1, 0).
            const int32_t before = dac.curr_samp_ct--;
            if (before <= 0) {
                const uint32_t own = d == 0 ? 0x04 : 0x02;
                const uint32_t own_en = d == 0 ? 0x100 : 0x200;
                const uint32_t other = d == 0 ? 0x02 : 0x04;
                const uint32_t other_en = d == 0 ? 0x200 : 0x100;
                // The pending bit is set even when the interrupt is disabled; the enable bits
                // decide only about bit 31 and the PCI line.
                es->int_status |= own;
                const bool cond = (es->si_ctrl & own_en) ||
                                  ((es->int_status & other) && (es->si_ctrl & other_en));
                if (cond)
                    es->int_status |= 0x80000000u;
                else
                    es->int_status &= ~0x80000000u;
                if (cond || (es->legacy_ctrl & (1u << 24)))
                    pci_set_irq(es->card, PCI_INTA);
                else
                    pci_clear_irq(es->card, PCI_INTA);
                // samp_ct is picked up here, so a new value written to port 24h or 28h counts from
                // the next expiry.
                dac.curr_samp_ct = dac.samp_ct;
            }
        }
    }
}

// Returns null before anything is registered if memory runs out. The zeroed record leaves both
// DACs stopped, the volumes at 0 and the I/O ports unmapped until the guest sets them.
void *es1371_init(const device_t *info)
{
    auto *es = static_cast<es1371_t *>(calloc(1, sizeof(es1371_t)));
    if (!es) {
        pclog("es1371_init : no memory for the card record\n");
        return nullptr;
    }
    sound_add_handler(es1371_get_buffer, es);
    es->card = pci_add(es1371_pci_read, es1371_pci_write, es);
    memset(&low_fir_es1371, 0, sizeof(low_fir_es1371));
    es1371_build_fir();
    // The period is set before the first poll (the clock hook sets it again on every change).
    es1371_speed_changed(es);
    timer_add(&es->dac[1].timer, es1371_poll, es, 1);
    return es;
}

void es1371_close(void *p)
{
    auto *es = static_cast<es1371_t *>(p);
    // No port may keep pointing at the freed record (the captures sit on system ports).
    es1371_captures(es, false);
    // The ports are installed only while command bit 0 is set, so that is the one case with
    // something to remove.
    if (es->pci_command & 1)
        es1371_ports(es, es1371_io_base(es), false);
    free(es);
}

void es1371_speed_changed(void *p)
{
    auto *es = static_cast<es1371_t *>(p);
    // 20.8333 microseconds is one period at 48 kHz.
    es->dac[1].latch = uint64_t(double(TIMER_USEC) * 20.833333333333332);
}

void es1371_get_buffer(int32_t *buffer, int frames, void *p)
{
    auto *es = static_cast<es1371_t *>(p);
    if (frames > SOUNDBUFLEN)
        frames = SOUNDBUFLEN;
    es1371_update(es);
    // Adds to the buffer instead of overwriting it, so what is already mixed there survives; the
    // card goes in at half level.
    for (int i = 0; i < frames * 2; i++)
        buffer[i] += es->buffer[i] / 2;
    // The next block is filled from its start again.
    es->pos = 0;
}

void es1371_add_status_info(char *text, int max_len, void *p)
{
    auto *es = static_cast<es1371_t *>(p);
    if (!text || max_len <= 0)
        return;
    static const char *const names[2] = {"DAC1 (MIDI)", "DAC2 (Wave)"};
    static const char *const formats[4] = {"8-bit mono", "8-bit stereo", "16-bit mono",
                                           "16-bit stereo"};
    // Appends after the text already present and cuts the line to the space left, keeping the
    // terminator; a full buffer is left as it is.
    auto append = [&](const char *line) {
        const size_t used = strnlen(text, size_t(max_len));
        if (used + 1 >= size_t(max_len))
            return;
        snprintf(text + used, size_t(max_len) - used, "%s", line);
    };
    char line[96];
    for (int d = 0; d < 2; d++) {
        if (!(es->int_ctrl & (d == 0 ? 0x40u : 0x20u))) {
            snprintf(line, sizeof(line), "%s stopped\n", names[d]);
            append(line);
            continue;
        }
        snprintf(line, sizeof(line), "%s format : %s\n", names[d],
                 formats[(es->si_ctrl >> (d * 2)) & 3]);
        append(line);
        // A vf of 80000h (524288) is one source sample per 48 kHz tick, so 40000h prints 24000 Hz.
        snprintf(line, sizeof(line), "Playback frequency : %i Hz\n",
                 int(double(es->dac[d].vf) / 524288.0 * 48000.0));
        append(line);
    }
}

uint8_t es1371_inb(uint16_t port, void *p)
{
    auto *es = static_cast<es1371_t *>(p);
    const int off = port & 0x3F;
    switch (off) {
    case 0x00: case 0x01: case 0x02: case 0x03:
        return uint8_t(es->int_ctrl >> (8 * off));
    case 0x04: case 0x05: case 0x06: case 0x07:
        return uint8_t(es->int_status >> (8 * (off & 3)));
    case 0x09: return es->uart_status;
    case 0x0C: return uint8_t(es->mem_page);
    case 0x1A: return uint8_t(es->legacy_ctrl >> 16);
    case 0x1B: return uint8_t(es->legacy_ctrl >> 24);
    case 0x20: return uint8_t(es->si_ctrl);
    case 0x21: return uint8_t(es->si_ctrl >> 8);
    case 0x22: return uint8_t((es->si_ctrl >> 16) | 0x80);
    case 0x23: return 0xFF;
    default:
        pclog_limited("Bad es1371_inb: port=%04x\n", port);
        return 0;
    }
}

uint16_t es1371_inw(uint16_t port, void *p)
{
    auto *es = static_cast<es1371_t *>(p);
    switch (port & 0x3F) {
    case 0x00: return uint16_t(es->int_ctrl);
    case 0x02: return uint16_t(es->int_ctrl >> 16);
    case 0x18: return uint16_t(es->legacy_ctrl);
    // The running count is the upper word of the dword whose lower word is the reload value.
    case 0x26: return uint16_t(es->dac[0].curr_samp_ct);
    case 0x2A: return uint16_t(es->dac[1].curr_samp_ct);
    case 0x36:
        // Ports 30h-3Fh are a window selected by mem_page; any other page falls through to the log
        // message and reads 0.
        if (es->mem_page == 0x0C)
            return es->dac[0].frame_count;
        break;
    case 0x3E:
        if (es->mem_page == 0x0C)
            return es->dac[1].frame_count;
        break;
    default:
        pclog_limited("Bad es1371_inw: port=%04x\n", port);
        return 0;
    }
    pclog_limited("Bad es1371_inw: mem_page=%x port=%04x\n", es->mem_page, port);
    return 0;
}

uint32_t es1371_inl(uint16_t port, void *p)
{
    auto *es = static_cast<es1371_t *>(p);
    switch (port & 0x3F) {
    case 0x00: return es->int_ctrl;
    case 0x04: return es->int_status;
    // The upper half echoes the last request and the lower half is the RAM word it addressed;
    // seven address bits cannot exceed the 128 entries.
    case 0x10: return (es->sr_cir & 0xFFFF0000u) | es->sr_ram[es->sr_cir >> 25];
    case 0x14:
        // Bit 31 reports the data as ready at once, so a driver polling for it goes on at the
        // first read.
        return (es->codec_ctrl & 0x00FF0000u) | 0x80000000u | es1371_codec_read(es);
    case 0x34:
        if (es->mem_page == 0x0C)
            return (uint32_t(es->dac[0].frame_count) << 16) | es->dac[0].frame_size;
        if (es->mem_page == 0x0D)
            return (uint32_t(es->adc_frame_count) << 16) | es->adc_frame_size;
        break;
    case 0x3C:
        if (es->mem_page == 0x0C)
            return (uint32_t(es->dac[1].frame_count) << 16) | es->dac[1].frame_size;
        break;
    default:
        pclog_limited("Bad es1371_inl: port=%04x\n", port);
        return 0;
    }
    pclog_limited("Bad es1371_inl: mem_page=%x port=%04x\n", es->mem_page, port);
    return 0;
}

void es1371_outb(uint16_t port, uint8_t val, void *p)
{
    auto *es = static_cast<es1371_t *>(p);
    const int off = port & 0x3F;
    switch (off) {
    case 0x00: {
        const uint32_t old = es->int_ctrl;
        es->int_ctrl = (es->int_ctrl & ~0xFFu) | val;
        // Only a 0 to 1 change starts a DAC. Rewriting the register with the bit already set must
        // not rewind a buffer that is playing.
        if ((val & 0x40) && !(old & 0x40))
            es1371_dac_start(es, 0);
        if ((val & 0x20) && !(old & 0x20))
            es1371_dac_start(es, 1);
        break;
    }
    case 0x01: case 0x02: case 0x03:
        es->int_ctrl = (es->int_ctrl & ~(0xFFu << (8 * off))) | (uint32_t(val) << (8 * off));
        break;
    case 0x09: es->uart_ctrl = val; break;
    case 0x0C: es->mem_page = val & 0x0F; break;
    case 0x18:
        // A write of any value ends the capture event: it sets bit 0 again and withdraws the NMI.
        es->legacy_ctrl |= 1;
        nmi = 0;
        break;
    case 0x1A: case 0x1B: {
        const int sh = 8 * (off - 0x18);
        // The old ranges go while legacy_ctrl still describes them, and the new ones are installed
        // after the change.
        es1371_captures(es, false);
        es->legacy_ctrl = (es->legacy_ctrl & ~(0xFFu << sh)) | (uint32_t(val) << sh);
        es1371_captures(es, true);
        // Byte 1Bh holds bit 24, which forces the interrupt line, so the line is worked out again.
        if (off == 0x1B)
            es1371_update_irqs(es);
        break;
    }
    case 0x20:
        es->si_ctrl = (es->si_ctrl & 0x00FFFF00u) | val;
        break;
    case 0x21:
        es->si_ctrl = (es->si_ctrl & 0x00FF00FFu) | (uint32_t(val) << 8);
        // Clearing an enable bit also acknowledges that DAC's interrupt; a driver does so by
        // writing the bit as 0 and then as 1.
        if (!(val & 1))
            es->int_status &= ~0x04u;
        if (!(val & 2))
            es->int_status &= ~0x02u;
        es1371_update_irqs(es);
        break;
    case 0x22:
        es->si_ctrl = (es->si_ctrl & 0x0000FFFFu) | (uint32_t(val) << 16);
        break;
    default:
        pclog_limited("Bad es1371_outb: port=%04x val=%02x\n", port, val);
        break;
    }
}

// Word and dword writes to the control, legacy and serial interface registers take effect byte by
// byte, low byte first, as drivers write them whole; 19h and 23h hold nothing to write.
void es1371_out_bytes(uint16_t port, uint32_t val, int n, void *p)
{
    for (int i = 0; i < n; i++) {
        const int off = (port + i) & 0x3F;
        if (off != 0x19 && off != 0x23)
            es1371_outb(uint16_t(port + i), uint8_t(val >> (8 * i)), p);
    }
}

void es1371_outw(uint16_t port, uint16_t val, void *p)
{
    auto *es = static_cast<es1371_t *>(p);
    switch (port & 0x3F) {
    // These go through es1371_outb, so that starting a DAC, moving captures and acknowledging
    // interrupts behave the same at each width.
    case 0x00: case 0x02: case 0x18: case 0x1A: case 0x20: case 0x22: es1371_out_bytes(port, val, 2, p); break;
    case 0x0C: es->mem_page = val & 0x0F; break;
    case 0x24: es->dac[0].samp_ct = val; break;
    case 0x28: es->dac[1].samp_ct = val; break;
    default:
        pclog_limited("Bad es1371_outw: port=%04x val=%04x\n", port, val);
        break;
    }
}

void es1371_outl(uint16_t port, uint32_t val, void *p)
{
    auto *es = static_cast<es1371_t *>(p);
    const int off = port & 0x3F;
    // Window writes under pages below 0Ch are dropped without a message.
    if (off >= 0x30 && es->mem_page < 0x0C)
        return;
    switch (off) {
    case 0x00: case 0x18: case 0x20: es1371_out_bytes(port, val, 4, p); break;
    // The status register is read-only: pending bits are cleared through port 21h, not here.
    case 0x04: break;
    case 0x0C: es->mem_page = val & 0x0F; break;
    case 0x10: es1371_write_src(es, val); break;
    case 0x14: es1371_write_codec(es, val); break;
    case 0x24: es->dac[0].samp_ct = uint16_t(val); break;
    case 0x28: es->dac[1].samp_ct = uint16_t(val); break;
    case 0x30:
        if (es->mem_page == 0x0C) {
            es->dac[0].frame_addr = val;
            return;
        }
        goto bad_page;
    case 0x34:
        if (es->mem_page == 0x0C) {
            // One dword sets both the last index and the running count, so a driver can also
            // restart the count here.
            es->dac[0].frame_size = uint16_t(val);
            es->dac[0].frame_count = uint16_t(val >> 16);
            return;
        }
        if (es->mem_page == 0x0D) {
            es->adc_frame_size = uint16_t(val);
            es->adc_frame_count = uint16_t(val >> 16);
            return;
        }
        goto bad_page;
    case 0x38:
        if (es->mem_page == 0x0C) {
            es->dac[1].frame_addr = val;
            return;
        }
        if (es->mem_page == 0x0D)
            return;
        goto bad_page;
    case 0x3C:
        if (es->mem_page == 0x0C) {
            es->dac[1].frame_size = uint16_t(val);
            es->dac[1].frame_count = uint16_t(val >> 16);
            return;
        }
        goto bad_page;
    default:
        pclog_limited("Bad es1371_outl: port=%04x val=%08x\n", port, val);
        return;
    }
    return;
bad_page:
    pclog_limited("Bad es1371_outl: mem_page=%x port=%04x val=%08x\n", es->mem_page, port, val);
}

// Configuration space of function 0: vendor 1274h, device 1371h, an audio device of the multimedia
// class with its interrupt on INTA. Other functions read 0.
uint8_t es1371_pci_read(int func, int addr, void *p)
{
    auto *es = static_cast<es1371_t *>(p);
    if (func)
        return 0;
    switch (addr) {
    case 0x00: case 0x2C: return 0x74;
    case 0x01: case 0x2D: return 0x12;
    case 0x02: case 0x2E: return 0x71;
    case 0x03: case 0x2F: return 0x13;
    case 0x04: return es->pci_command;
    case 0x05: return es->pci_command_hi;
    case 0x06: return 0x10;
    case 0x08: return 0x02;
    case 0x0A: return 0x01;
    case 0x0B: return 0x04;
    // Bit 0 marks an I/O range and bits 1-5 read 0. After writing all ones the guest reads
    // FFFFFFC1h, which tells it the size is 64 ports.
    case 0x10: return uint8_t((es->bar & 0xC0) | 1);
    case 0x11: return uint8_t(es->bar >> 8);
    case 0x12: return uint8_t(es->bar >> 16);
    case 0x13: return uint8_t(es->bar >> 24);
    // The capability list, announced by bit 4 of the status register, starts at DCh with a single
    // power management entry.
    case 0x34: return 0xDC;
    case 0x3C: return es->int_line;
    case 0x3D: return 0x01;
    case 0x3E: return 0x0C;
    case 0x3F: return 0x80;
    case 0xDC: return 0x01;
    case 0xDD: return 0x00;
    case 0xDE: return 0x31;
    case 0xDF: return 0x6C;
    case 0xE0: return es->pmcsr[0];
    case 0xE1: return es->pmcsr[1];
    default: return 0;
    }
}

void es1371_pci_write(int func, int addr, uint8_t val, void *p)
{
    auto *es = static_cast<es1371_t *>(p);
    if (func)
        return;
    switch (addr) {
    case 0x04:
        if (es->pci_command & 1)
            es1371_ports(es, es1371_io_base(es), false);
        // I/O enable (bit 0) and bus master enable (bit 2) are kept. The ports come out before
        // this and go back in after it, so repeated writes do not install them twice.
        es->pci_command = val & 5;
        if (es->pci_command & 1)
            es1371_ports(es, es1371_io_base(es), true);
        break;
    case 0x05: es->pci_command_hi = val & 1; break;
    case 0x10: case 0x11: {
        // A base change while the ports are live moves them: out at the old base, in at the new
        // one.
        const bool io = es->pci_command & 1;
        if (io)
            es1371_ports(es, es1371_io_base(es), false);
        if (addr == 0x10)
            es->bar = (es->bar & ~0xC0u) | (val & 0xC0u);
        else
            es->bar = (es->bar & ~0xFF00u) | (uint32_t(val) << 8);
        if (io)
            es1371_ports(es, es1371_io_base(es), true);
        break;
    }
    // The upper half of bar is stored for reading back; it does not enter the port base, so the
    // handlers stay where they are.
    case 0x12: es->bar = (es->bar & ~0xFF0000u) | (uint32_t(val) << 16); break;
    case 0x13: es->bar = (es->bar & ~0xFF000000u) | (uint32_t(val) << 24); break;
    case 0x3C: es->int_line = val; break;
    case 0xE0: es->pmcsr[0] = val & 3; break;
    case 0xE1: es->pmcsr[1] = val & 1; break;
    default: break;
    }
}

const device_t es1371_device = {"Ensoniq AudioPCI (ES1371)", DEVICE_PCI, es1371_init,
                                es1371_close, nullptr, es1371_speed_changed, nullptr,
                                es1371_add_status_info, nullptr};
