// The Sound Blaster DSP: ports, command interpreter, DMA playback and recording ticks, ADPCM
// decoding, interrupts and the 48 kHz sample-and-hold output buffer.
#include "sound/snd_sb_dsp.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/dma.h"
#include "core/io.h"
#include "core/log.h"
#include "core/pic.h"
#include "core/pit.h"
#include "sound/sound.h"

// Guest writes to the DSP ports collect a command and its parameter bytes, and a table indexed by
// the command's high nibble runs them. Playback and recording commands record a transfer's state
// and start one of two timers. Each timer tick then moves samples between DMA and the held output
// levels or the record buffer, and raises an interrupt at the end of a block. Held levels are
// copied into the output buffer before they change, so timing survives. The parameter-count table
// and the filter taps are globals shared by all DSP instances. sb_dsp_init comes first, then
// sb_dsp_setaddr makes the ports reachable.
const uint16_t sb_dsp_versions[SB_DSP_TYPE_MAX + 1] = {0,     0,     0x0105, 0x0200, 0x0201,
                                                       0x0300, 0x0302, 0x0405, 0x040D};

namespace {

// A count of 0 makes sb_write run the command as soon as its own byte arrives, so an unknown
// command consumes nothing after it. B0h to CFh take three bytes: a format byte and a 16-bit
// length, low byte first.
constexpr int sb_commands_initial(int c)
{
    switch (c) {
    case 0x04: case 0x08: case 0x0F: case 0x10: case 0x40: case 0xE0: case 0xE2: case 0xE4:
    case 0xF9:
        return 1;
    case 0x01: case 0x05: case 0x0E: case 0x14: case 0x16: case 0x17: case 0x24: case 0x41:
    case 0x42: case 0x48: case 0x74: case 0x75: case 0x76: case 0x77: case 0x80: case 0x81:
    case 0x88: case 0x89: case 0xFA:
        return 2;
    // With -1, sb_write runs the command on its command byte without comparing the parameter
    // index.
    case 0x09:
        return -1;
    default:
        return c >= 0xB0 && c <= 0xCF ? 3 : 0;
    }
}

} // namespace

// Parameter bytes per command; 08h and 09h are set for the model by sb_doreset.
int sb_commands[256];

namespace {
// The lambda fills the table during static initialisation, before a card is set up at run time.
// The bool exists only to make that happen, hence maybe_unused.
[[maybe_unused]] const bool sb_commands_filled = [] {
    for (int c = 0; c < 256; c++)
        sb_commands[c] = sb_commands_initial(c);
    return true;
}();
} // namespace

const char sb16_copyright[] = "COPYRIGHT (C) CREATIVE TECHNOLOGY LTD, 1992.";

// Steps of the E2h check. The row is e2_count modulo 4; columns 0 to 7 are added for the set bits
// of the parameter, and column 8 is added every time.
const int sbe2dat[4][9] = {
    {0x01, -0x02, -0x04, 0x08, -0x10, 0x20, 0x40, -0x80, -106},
    {-0x01, 0x02, -0x04, 0x08, 0x10, -0x20, 0x40, -0x80, 165},
    {-0x01, 0x02, 0x04, -0x08, 0x10, -0x20, -0x40, 0x80, -151},
    {0x01, -0x02, 0x04, -0x08, -0x10, 0x20, -0x40, 0x80, 90},
};

// Four rows of 16 deltas, one row per step size, indexed by adpcm_step (0, 16, 32 or 48) plus the
// 4-bit field. Fields 8 to 15 give the negative deltas.
const int8_t scaleMap4[64] = {
    0, 1,  2,   3,   4,   5,   6,   7,   0,  -1,  -2,  -3,  -4,  -5,  -6,  -7,
    1, 3,  5,   7,   9,   11,  13,  15,  -1, -3,  -5,  -7,  -9,  -11, -13, -15,
    2, 6,  10,  14,  18,  22,  26,  30,  -2, -6,  -10, -14, -18, -22, -26, -30,
    4, 12, 20,  28,  36,  44,  52,  60,  -4, -12, -20, -28, -36, -44, -52, -60};
// Change of adpcm_step for the same index. The first row has no -16 and the last no +16, so a step
// that starts at 0 stays within 0 to 48.
const int8_t adjustMap4[64] = {
    0,   0, 0, 0, 0, 16, 16, 16, 0,   0, 0, 0, 0, 16, 16, 16,
    -16, 0, 0, 0, 0, 16, 16, 16, -16, 0, 0, 0, 0, 16, 16, 16,
    -16, 0, 0, 0, 0, 16, 16, 16, -16, 0, 0, 0, 0, 16, 16, 16,
    -16, 0, 0, 0, 0, 0,  0,  0,  -16, 0, 0, 0, 0, 0,  0,  0};

// Five rows of 8 deltas for 3-bit fields; adpcm_step moves in eights from 0 to 32.
const int8_t scaleMap26[40] = {0, 1,  2,  3,  0,  -1,  -2,  -3,  1, 3,  5,  7,  -1, -3,
                               -5, -7, 2,  6,  10, 14,  -2,  -6,  -10, -14, 4, 12, 20, 28,
                               -4, -12, -20, -28, 5, 15, 25, 35, -5, -15, -25, -35};
const int8_t adjustMap26[40] = {0,  0, 0, 8, 0,  0, 0, 8, -8, 0, 0, 8, -8, 0,
                                0,  8, -8, 0, 0, 8, -8, 0, 0, 8, -8, 0, 0, 8,
                                -8, 0, 0, 8, -8, 0, 0, 0, -8, 0, 0, 0};

// Six rows of 4 deltas for 2-bit fields; adpcm_step moves in fours from 0 to 20.
const int8_t scaleMap2[24] = {0, 1, 0, -1, 1, 3, -1, -3, 2,  6,  -2, -6,
                              4, 12, -4, -12, 8, 24, -8, -24, 16, 48, -16, -48};
const int8_t adjustMap2[24] = {0,  4, 0,  4, -4, 4, -4, 4, -4, 4, -4, 4,
                               -4, 4, -4, 4, -4, 4, -4, 4, -4, 0, -4, 0};

// Taps of the SB16 output low-pass, rewritten as a whole by sb_dsp_filter_rebuild when the sample
// rate changes.
float low_fir_sb16_coef[51];

namespace {

// These two subtypes differ in the lengths of commands 08h and 09h, in their version replies and
// in the idle bits of the status ports.
bool is_aztech(const sb_dsp_t *dsp)
{
    return dsp->subtype == SB_SUBTYPE_CLONE_AZT2316A || dsp->subtype == SB_SUBTYPE_CLONE_AZT1605;
}

// An IRQ outside 0 to 15 gives an empty mask, which callers take as "no line connected" and skip
// the PIC. It also keeps the shift count in range.
uint16_t irq_mask(int irq)
{
    return irq >= 0 && irq < 16 ? uint16_t(1u << irq) : 0;
}

// The timer period of a rate code: a time constant, or 256 + a rate in Hz (0 Hz: no period).
uint64_t sb_period_of(int code)
{
    // Both kinds of rate share one integer. Code 256 + 22050 means 22050 Hz, a period of about
    // 45.35 microseconds in timer units; code 166 is a time constant of 256 - 166 = 90
    // microseconds.
    if (code > 255) {
        int r = code - 256;
        if (r <= 0)
            return 0;
        float p = (1000000.0f / float(r)) * float(TIMER_USEC);
        return uint64_t(p);
    }
    // For codes 0 to 255 the factor lies between 1 and 256, so a time constant always yields a
    // period.
    return uint64_t(256 - code) * TIMER_USEC;
}

// Until a rate command or a speed change sets a period, the rate code gives it.
uint64_t out_step(const sb_dsp_t *dsp)
{
    return dsp->out_period ? dsp->out_period : sb_period_of(dsp->out_rate_code);
}

uint64_t in_step(const sb_dsp_t *dsp)
{
    return dsp->in_period ? dsp->in_period : sb_period_of(dsp->in_rate_code);
}

// A timer that already runs is left alone, so a new command does not disturb its phase. With a
// zero period (a rate of 0 Hz) it stays off, because a timer without a period would have no next
// tick.
void start_out_timer(sb_dsp_t *dsp)
{
    if (dsp->out_timer.enabled)
        return;
    uint64_t p = out_step(dsp);
    if (p)
        timer_set_delay_enable(&dsp->out_timer, p);
}

void start_in_timer(sb_dsp_t *dsp)
{
    if (dsp->in_timer.enabled)
        return;
    uint64_t p = in_step(dsp);
    if (p)
        timer_set_delay_enable(&dsp->in_timer, p);
}

// On types 5 and 6 a stereo stream arrives as single bytes for alternating channels. sb_start_dma
// clears stereo_phase, so the first sample goes to out_r and the second to out_l; the channel not
// written keeps its old level.
void place8(sb_dsp_t *dsp, int16_t s)
{
    if ((dsp->type == 5 || dsp->type == 6) && dsp->stereo) {
        if (dsp->stereo_phase)
            dsp->out_l = s;
        else
            dsp->out_r = s;
        dsp->stereo_phase ^= 1;
    } else {
        dsp->out_l = dsp->out_r = s;
    }
}

// Decodes one sample: a field of the held byte plus the step selects a delta for the 8-bit
// reference and a change of step. In 4-bit format with reference 128 and step 0, byte 75h gives
// field 7, delta 7, reference 135 and step 16. Field 5 then reads index 21, delta 11, giving
// reference 146, step 32 and an output of 1200h.
void adpcm_step(sb_dsp_t *dsp)
{
    int field, i, last;
    const int8_t *scale, *adjust;
    switch (dsp->dma8_format) {
    case 1:
        field = dsp->adpcm_phase ? dsp->adpcm_byte & 0x0F : (dsp->adpcm_byte >> 4) & 0x0F;
        i = field + dsp->adpcm_step;
        i = i < 0 ? 0 : i > 63 ? 63 : i;
        scale = scaleMap4;
        adjust = adjustMap4;
        last = 1;
        break;
    case 2:
        // A byte holds three samples: bits 7-5, bits 4-2, and bits 1-0 shifted up to form a 3-bit
        // field whose low bit is 0.
        if (dsp->adpcm_phase == 0)
            field = (dsp->adpcm_byte >> 5) & 7;
        else if (dsp->adpcm_phase == 1)
            field = (dsp->adpcm_byte >> 2) & 7;
        else
            field = (dsp->adpcm_byte & 3) << 1;
        i = field + dsp->adpcm_step;
        // start_adpcm clears the step only when a reference byte is given, so a step from another
        // format may still be here. A step of 48 left by the 4-bit format plus field 7 would be
        // index 55, past this 40-entry table; it becomes 39.
        i = i < 0 ? 0 : i > 39 ? 39 : i;
        scale = scaleMap26;
        adjust = adjustMap26;
        last = 2;
        break;
    default:
        // Four samples per byte, highest bits first: the shift goes 6, 4, 2, 0.
        field = (dsp->adpcm_byte >> (6 - 2 * (dsp->adpcm_phase & 3))) & 3;
        i = field + dsp->adpcm_step;
        i = i < 0 ? 0 : i > 23 ? 23 : i;
        scale = scaleMap2;
        adjust = adjustMap2;
        last = 3;
        break;
    }
    int ref = dsp->adpcm_ref + scale[i];
    // The reference saturates at 0 and 255; wrapping would turn a loud peak into a jump to the
    // opposite extreme.
    dsp->adpcm_ref = uint8_t(ref < 0 ? 0 : ref > 255 ? 255 : ref);
    dsp->adpcm_step = int8_t(dsp->adpcm_step + adjust[i]);
    // Flipping the top bit turns the unsigned reference into a signed sample in the high byte, so
    // 80h becomes 0.
    dsp->dac_sample = int16_t(uint16_t((dsp->adpcm_ref ^ 0x80) << 8));
    // The next byte is fetched once the last field has been used, and the count falls per byte
    // rather than per sample. The mask turns a read of -1 into FFh.
    if (++dsp->adpcm_phase > last) {
        dsp->adpcm_phase = 0;
        dsp->adpcm_byte = sb_8_read_dma(dsp) & 0xFF;
        dsp->dma8_count--;
    }
}

// ADPCM playback: the reference variants take the reference byte first.
void start_adpcm(sb_dsp_t *dsp, int format, int autoinit, int len, bool ref)
{
    // The reference byte comes ahead of the data in the DMA stream, so it must be read before the
    // first data byte below.
    if (ref) {
        dsp->adpcm_ref = uint8_t(sb_8_read_dma(dsp));
        dsp->adpcm_step = 0;
    }
    sb_start_dma(dsp, 1, autoinit, uint8_t(format), len);
    // adpcm_step decodes from the held byte and refills it only after use, so the first data byte
    // must be in place before the first tick. The bytes already read are taken off after
    // sb_start_dma has set the count: length 9 with a reference leaves 7.
    dsp->adpcm_byte = sb_8_read_dma(dsp) & 0xFF;
    dsp->dma8_count--;
    if (ref)
        dsp->dma8_count--;
}

// Sets both directions to the same rate. A constant of 211 gives 256 - 211 = 45 microseconds and
// 1000000 / 45 = 22222 Hz. Running timers pick up the new period at their next tick. The filter is
// rebuilt only when the rate really changes, and only for types 7 and 8.
void set_time_constant(sb_dsp_t *dsp, int t)
{
    dsp->out_rate_code = dsp->in_rate_code = t;
    dsp->out_period = dsp->in_period = uint64_t(256 - t) * TIMER_USEC;
    int r = 1000000 / (256 - t);
    if (r != dsp->rate_hz && dsp->type >= 7)
        sb_dsp_filter_rebuild(r);
    dsp->rate_hz = r;
}

// Has no type test of its own; commands 41h and 42h check for type 7 or above before calling. The
// offset of 256 marks the code as a rate in Hz for sb_period_of.
void set_rate(sb_dsp_t *dsp, int r)
{
    dsp->out_period = dsp->in_period = sb_period_of(r + 256);
    dsp->out_rate_code = dsp->in_rate_code = r + 256;
    if (r != dsp->rate_hz)
        sb_dsp_filter_rebuild(r);
    dsp->rate_hz = r;
}

// Appends within a buffer of max_len bytes, terminator included. Text that does not fit is cut
// off, and a full or unterminated buffer is left as it is.
void append(char *s, int max_len, const char *text)
{
    if (!s || max_len <= 0)
        return;
    size_t have = strnlen(s, size_t(max_len));
    if (have + 1 >= size_t(max_len))
        return;
    snprintf(s + have, size_t(max_len) - have, "%s", text);
}

} // namespace

// Builds a 51-tap windowed-sinc low-pass that cuts off at half the sample rate f, for filtering at
// 48 kHz. With f = 24000, c is 0.5 and the cutoff 12 kHz, so the taps beside the centre have x =
// pi/2 and a sinc value of about 0.637 before the window.
void sb_dsp_filter_rebuild(int f)
{
    double c = 2.0 * double(float(f * 0.5 / 48000.0));
    for (int n = 0; n < 51; n++) {
        // At the centre sin(x)/x would be 0/0. Its limit is 1 and the window there is 0.42 + 0.5 +
        // 0.08 = 1, so the tap is set directly.
        if (n == 25) {
            low_fir_sb16_coef[n] = 1.0f;
            continue;
        }
        double x = (n - 25) * c * M_PI;
        double w = 0.42 - 0.5 * cos(2.0 * M_PI * n / 50.0) + 0.08 * cos(4.0 * M_PI * n / 50.0);
        // At 0 Hz every tap is the window alone (the limit of sin(x)/x).
        double sinc = x != 0.0 ? sin(x) / x : 1.0;
        low_fir_sb16_coef[n] = float(sinc * w);
    }
    // Dividing by the sum makes the taps add up to 1, so a constant level passes with its size
    // unchanged.
    float sum = 0.0f;
    for (int n = 0; n < 51; n++)
        sum += low_fir_sb16_coef[n];
    for (int n = 0; n < 51; n++)
        low_fir_sb16_coef[n] /= sum;
}

// Both widths share one interrupt line; the pending flags let port reads tell them apart. The flag
// is set even when no valid IRQ is configured.
void sb_irq(sb_dsp_t *dsp, int is8)
{
    if (is8)
        dsp->irq8_pending = 1;
    else
        dsp->irq16_pending = 1;
    if (uint16_t m = irq_mask(dsp->irq))
        picint(m);
}

void sb_irqc(sb_dsp_t *dsp, int is8)
{
    if (is8)
        dsp->irq8_pending = 0;
    else
        dsp->irq16_pending = 0;
    if (uint16_t m = irq_mask(dsp->irq))
        picintc(m);
}

void sb_add_data(sb_dsp_t *dsp, uint8_t v)
{
    dsp->read_fifo[dsp->read_wr & 0xFF] = v;
    dsp->read_wr = (dsp->read_wr + 1) & 0xFF;
}

// This is the reset a guest triggers through the reset port. Sample rates, the ASP registers and
// the E4h test register survive it.
void sb_dsp_reset(sb_dsp_t *dsp)
{
    timer_disable(&dsp->out_timer);
    timer_disable(&dsp->in_timer);
    dsp->command = 0;
    dsp->dma8_count = dsp->dma8_block = 0xFFFF;
    sb_irqc(dsp, 0);
    sb_irqc(dsp, 1);
    dsp->dma16_paused = 0;
    dsp->read_wr = dsp->read_rd = 0;
    // -1 means that the next byte written is a command; 0 and above count the parameters received.
    dsp->param_index = -1;
    dsp->speaker = 0;
    // A negative count means that no silence is running; the ticks move DMA data only in that
    // state.
    dsp->pause_count = -1;
    dsp->e2_value = 0xAA;
    dsp->e2_count = 0;
    dsp->reset_latch = 0;
    dsp->rec_pos = 0;
    // The write position starts 4096 entries ahead of the read position, which is 2048 steps of
    // the recording tick, since each step moves by two entries.
    dsp->rec_write_pos = 4096;
    if (uint16_t m = irq_mask(dsp->irq))
        picintc(m);
    dsp->asp_skip = 0;
}

// The reset for card set-up: besides sb_dsp_reset it sets the model's parameter counts and the ASP
// registers. type and subtype must be set before the call.
void sb_doreset(sb_dsp_t *dsp)
{
    sb_dsp_reset(dsp);
    if (is_aztech(dsp)) {
        // One byte is enough to learn the 08h subcommand; sb_write raises the count when that
        // subcommand needs more.
        sb_commands[8] = 1;
        sb_commands[9] = 1;
    } else {
        // 08h answers on types 7 and 8 alike and takes its parameter on both.
        sb_commands[8] = dsp->type >= 7 ? 1 : 0;
        sb_commands[9] = -1;
    }
    memset(dsp->asp_regs, 0, sizeof(dsp->asp_regs));
    dsp->asp_regs[5] = 0x01;
    dsp->asp_regs[9] = 0xF8;
}

// Starts playback. len is the number of transfer units minus one, because the tick ends a block
// when the count drops below 0. Commands that carry their own block size store it after this call,
// for later auto-init reloads.
void sb_start_dma(sb_dsp_t *dsp, int is8, int autoinit, uint8_t format, int len)
{
    dsp->pause_count = -1;
    if (is8) {
        dsp->dma8_count = len;
        dsp->dma8_format = format;
        dsp->dma8_autoinit = autoinit;
        dsp->dma8_paused = 0;
        dsp->dma8_active = 1;
        // Playback of the two widths shares one timer and one pair of output levels, so only one
        // may run. A 16-bit recording is left active, which allows playing in one width while
        // recording in the other.
        if (dsp->dma16_active && dsp->dma16_is_output)
            dsp->dma16_active = 0;
        dsp->dma8_is_output = 1;
        start_out_timer(dsp);
        // start_adpcm relies on this: its first data byte is then decoded from its first field.
        dsp->adpcm_phase = 0;
        dsp->stereo_phase = 0;
    } else {
        dsp->dma16_count = len;
        dsp->dma16_format = format;
        dsp->dma16_autoinit = autoinit;
        dsp->dma16_paused = 0;
        dsp->dma16_active = 1;
        if (dsp->dma8_active && dsp->dma8_is_output)
            dsp->dma8_active = 0;
        dsp->dma16_is_output = 1;
        start_out_timer(dsp);
    }
}

// Starts recording, the mirror of sb_start_dma: it replaces a recording of the other width and
// leaves a playback of that width running.
void sb_start_dma_i(sb_dsp_t *dsp, int is8, int autoinit, uint8_t format, int len)
{
    if (is8) {
        dsp->dma8_count = len;
        dsp->dma8_format = format;
        dsp->dma8_autoinit = autoinit;
        dsp->dma8_paused = 0;
        dsp->dma8_active = 1;
        if (dsp->dma16_active && !dsp->dma16_is_output)
            dsp->dma16_active = 0;
        dsp->dma8_is_output = 0;
    } else {
        dsp->dma16_count = len;
        dsp->dma16_format = format;
        dsp->dma16_autoinit = autoinit;
        dsp->dma16_paused = 0;
        dsp->dma16_active = 1;
        if (dsp->dma8_active && !dsp->dma8_is_output)
            dsp->dma8_active = 0;
        dsp->dma16_is_output = 0;
    }
    start_in_timer(dsp);
    // Old input is wiped so that the recording begins with silence; a zero entry reaches the guest
    // as 80h in the unsigned 8-bit formats.
    memset(dsp->rec_buffer, 0, sizeof(dsp->rec_buffer));
}

// Callers must expect -1 when the channel delivers nothing; pollsb then keeps the old level and
// count.
int sb_8_read_dma(sb_dsp_t *dsp)
{
    return dma_channel_read(dsp->dma8);
}

int sb_16_read_dma(sb_dsp_t *dsp)
{
    return dma_channel_read(dsp->dma16);
}

int sb_8_write_dma(sb_dsp_t *dsp, uint8_t val)
{
    return dma_channel_write(dsp->dma8, val);
}

// Returns 1 when the channel refused the word and 0 on success, unlike the 8-bit version, which
// passes on the raw DMA result.
int sb_16_write_dma(sb_dsp_t *dsp, uint16_t val)
{
    return dma_channel_write(dsp->dma16, val) == -1 ? 1 : 0;
}

namespace {

// The command groups, by the command's high nibble; the parameter bytes are in params.
using dsp_command_t = void (*)(sb_dsp_t *dsp, uint8_t cmd);

// ASP registers and the clones' own commands.
void cmd_clone_and_asp(sb_dsp_t *dsp, uint8_t cmd)
{
    const uint8_t *p = dsp->params;
    const int w = p[0] + 256 * p[1];
    const int type = dsp->type;
    switch (cmd) {
    case 0x01:
        // The length is given minus one. Parameters FFh 01h mean 255 + 256 = 511, so sb_write
        // swallows the next 512 bytes instead of taking them as commands.
        if (type >= 7)
            dsp->asp_skip = w + 1;
        break;
    case 0x03:
        sb_add_data(dsp, 0x00);
        break;
    case 0x08:
        if (is_aztech(dsp)) {
            switch (p[0]) {
            case 0x05:
            case 0x55:
                sb_add_data(dsp, dsp->subtype == SB_SUBTYPE_CLONE_AZT2316A ? 0x11 : 0x0C);
                break;
            case 0x07: // EEPROM read; past its 16 bytes the guest gets FFh
                if (p[1] >= sizeof(dsp->eeprom))
                    pclog_limited("AZT EEPROM: read of %02X, past its end\n", p[1]);
                sb_add_data(dsp, p[1] < sizeof(dsp->eeprom) ? dsp->eeprom[p[1]] : 0xFF);
                break;
            case 0x08: // EEPROM write; past its end nothing is written
                if (p[1] < sizeof(dsp->eeprom))
                    dsp->eeprom[p[1]] = p[2];
                else
                    pclog_limited("AZT EEPROM: write of %02X, past its end\n", p[1]);
                break;
            default:
                pclog_limited("AZT2316A: UNKNOWN 0x08 COMMAND: %02X\n", p[0]);
                break;
            }
        } else if (type >= 7) {
            sb_add_data(dsp, 0x18);
        }
        break;
    case 0x09:
        if (is_aztech(dsp)) {
            if (p[0] == 0x00) {
                pclog_limited("AZT2316A: WSS MODE!\n");
                azt2316a_enable_wss(1, dsp->parent);
            } else if (p[0] == 0x01) {
                pclog_limited("AZT2316A: SB8PROV2 MODE!\n");
                azt2316a_enable_wss(0, dsp->parent);
            } else {
                pclog_limited("AZT2316A: UNKNOWN MODE!\n");
            }
        }
        break;
    case 0x0E:
        if (type >= 7)
            dsp->asp_regs[p[0]] = p[1];
        break;
    case 0x0F:
        if (type >= 7)
            sb_add_data(dsp, dsp->asp_regs[p[0]]);
        break;
    default:
        break;
    }
}

// 8-bit output: the direct DAC, single-cycle and auto-initialised DMA, 2-bit ADPCM.
void cmd_output_8bit(sb_dsp_t *dsp, uint8_t cmd)
{
    const uint8_t *p = dsp->params;
    const int w = p[0] + 256 * p[1];
    const int type = dsp->type;
    switch (cmd) {
    case 0x10:
        // The buffer must be filled with the old level up to the present before the new one is
        // stored, or the change would appear too early. A parameter of C0h becomes 4000h.
        sb_dsp_update(dsp);
        dsp->dac_sample = dsp->out_l = dsp->out_r = int16_t(uint16_t((p[0] ^ 0x80) << 8));
        break;
    case 0x14:
        sb_start_dma(dsp, 1, 0, 0x00, w);
        break;
    case 0x16:
    // The low bit of the command selects the variant with a reference byte, so 17h has one and 16h
    // does not.
    case 0x17:
        start_adpcm(dsp, 3, 0, w, cmd & 1);
        break;
    // The auto-init forms carry no length of their own and use the block size set before, usually
    // by 48h.
    case 0x1C:
        if (type >= 3)
            sb_start_dma(dsp, 1, 1, 0x00, dsp->dma8_block);
        break;
    case 0x1F:
        if (type >= 3)
            start_adpcm(dsp, 3, 1, dsp->dma8_block, false);
        break;
    default:
        break;
    }
}

// 8-bit input: the direct ADC and DMA.
void cmd_input_8bit(sb_dsp_t *dsp, uint8_t cmd)
{
    const uint8_t *p = dsp->params;
    const int w = p[0] + 256 * p[1];
    const int type = dsp->type;
    switch (cmd) {
    case 0x20:
        // The high byte of the current input sample is returned as unsigned 8-bit.
        sb_add_data(dsp, uint8_t((uint16_t(dsp->rec_buffer[dsp->rec_pos & 0xFFFF]) >> 8) ^ 0x80));
        // Without DMA, the input timer is what moves rec_pos on, so repeated reads see new input.
        // It runs at 22 microseconds, matching code 256 - 22 = 234 and 1000000 / 22 = 45454 Hz.
        if (!dsp->in_timer.enabled) {
            dsp->in_rate_code = 234;
            dsp->in_period = 22 * TIMER_USEC;
            dsp->rate_hz = 45454;
            timer_set_delay_enable(&dsp->in_timer, dsp->in_period);
        }
        break;
    case 0x24:
        sb_start_dma_i(dsp, 1, 0, 0x00, w);
        break;
    case 0x2C:
        if (type >= 3)
            sb_start_dma_i(dsp, 1, 1, 0x00, dsp->dma8_block);
        break;
    default:
        break;
    }
}

// Sample rates and the 8-bit block size.
void cmd_rates(sb_dsp_t *dsp, uint8_t cmd)
{
    const uint8_t *p = dsp->params;
    const int w = p[0] + 256 * p[1];
    const int type = dsp->type;
    switch (cmd) {
    case 0x40:
        set_time_constant(dsp, p[0]);
        break;
    case 0x41:
    case 0x42:
        // The rate comes high byte first, unlike the lengths: ACh 44h is 44100 Hz.
        if (type >= 7)
            set_rate(dsp, 256 * p[0] + p[1]);
        break;
    case 0x48:
        // A running transfer keeps its current count; the new size applies from the next auto-init
        // reload or the next command that uses it.
        dsp->dma8_block = w;
        break;
    default:
        break;
    }
}

// 4-bit and 2.6-bit ADPCM output.
void cmd_adpcm(sb_dsp_t *dsp, uint8_t cmd)
{
    const uint8_t *p = dsp->params;
    const int w = p[0] + 256 * p[1];
    const int type = dsp->type;
    switch (cmd) {
    case 0x74:
    case 0x75:
        start_adpcm(dsp, 1, 0, w, cmd & 1);
        break;
    case 0x76:
    case 0x77:
        start_adpcm(dsp, 2, 0, w, cmd & 1);
        break;
    case 0x7D:
        if (type >= 3)
            start_adpcm(dsp, 1, 1, dsp->dma8_block, false);
        break;
    case 0x7F:
        if (type >= 3)
            start_adpcm(dsp, 2, 1, dsp->dma8_block, false);
        break;
    default:
        break;
    }
}

// Silence for a number of samples.
void cmd_silence(sb_dsp_t *dsp, uint8_t cmd)
{
    const uint8_t *p = dsp->params;
    const int w = p[0] + 256 * p[1];
    switch (cmd) {
    case 0x80:
        // Playback ticks count this down and hold any DMA meanwhile. The interrupt comes after w +
        // 1 ticks, so 0 still lasts one tick.
        dsp->pause_count = w;
        start_out_timer(dsp);
        break;
    default:
        break;
    }
}

// High-speed 8-bit DMA.
void cmd_high_speed(sb_dsp_t *dsp, uint8_t cmd)
{
    const int type = dsp->type;
    switch (cmd) {
    case 0x90:
        // The high-speed commands take no parameters: the length comes from dma8_block, and the
        // transfer runs like an ordinary one.
        if (type >= 4)
            sb_start_dma(dsp, 1, 1, 0x00, dsp->dma8_block);
        break;
    case 0x91:
        if (type >= 4)
            sb_start_dma(dsp, 1, 0, 0x00, dsp->dma8_block);
        break;
    case 0x98:
        if (type >= 4)
            sb_start_dma_i(dsp, 1, 1, 0x00, dsp->dma8_block);
        break;
    case 0x99:
        if (type >= 4)
            sb_start_dma_i(dsp, 1, 0, 0x00, dsp->dma8_block);
        break;
    default:
        break;
    }
}

// 16-bit DMA of the generic form (the SB16).
void cmd_dma_16bit(sb_dsp_t *dsp, uint8_t cmd)
{
    const uint8_t *p = dsp->params;
    // The first parameter is the format, so the length sits in the second and third. In the
    // format, 10h marks signed samples and 20h stereo.
    const int w2 = p[1] + 256 * p[2];
    const int type = dsp->type;
    switch (cmd) {
    case 0xB0: case 0xB1: case 0xB2: case 0xB3: case 0xB4: case 0xB5: case 0xB6: case 0xB7:
        if (type >= 7) {
            // Bit 2 of the command selects auto-init. The 16-bit length counts words, not bytes,
            // and a stereo frame uses two.
            sb_start_dma(dsp, 0, (cmd & 4) ? 1 : 0, p[0], w2);
            dsp->dma16_block = w2;
        }
        break;
    case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF:
        if (type >= 7) {
            sb_start_dma_i(dsp, 0, (cmd & 4) ? 1 : 0, p[0], w2);
            dsp->dma16_block = w2;
        }
        break;
    default:
        break;
    }
}

// 8-bit DMA of the generic form (the SB16).
void cmd_dma_8bit_generic(sb_dsp_t *dsp, uint8_t cmd)
{
    const uint8_t *p = dsp->params;
    const int w2 = p[1] + 256 * p[2];
    const int type = dsp->type;
    switch (cmd) {
    case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC4: case 0xC5: case 0xC6: case 0xC7:
        if (type >= 7) {
            sb_start_dma(dsp, 1, (cmd & 4) ? 1 : 0, p[0], w2);
            dsp->dma8_block = w2;
        }
        break;
    case 0xC8: case 0xC9: case 0xCA: case 0xCB: case 0xCC: case 0xCD: case 0xCE: case 0xCF:
        if (type >= 7) {
            sb_start_dma_i(dsp, 1, (cmd & 4) ? 1 : 0, p[0], w2);
            dsp->dma8_block = w2;
        }
        break;
    default:
        break;
    }
}

// The speaker, pause and continue, leaving auto-initialised DMA.
void cmd_speaker_and_pause(sb_dsp_t *dsp, uint8_t cmd)
{
    const int type = dsp->type;
    switch (cmd) {
    case 0xD0:
        dsp->dma8_paused = 1;
        break;
    case 0xD1:
        dsp->speaker = 1;
        // The speaker commands act by model: types up to 2 pause 8-bit DMA, types 3 to 6 switch
        // muting, and types 7 and 8 only keep the flag that D8h reports.
        if (type <= 2)
            dsp->dma8_paused = 1;
        else if (type <= 6)
            dsp->muted = 0;
        break;
    case 0xD3:
        dsp->speaker = 0;
        if (type <= 2)
            dsp->dma8_paused = 1;
        else if (type <= 6)
            dsp->muted = 1;
        break;
    case 0xD4:
        dsp->dma8_paused = 0;
        break;
    case 0xD5:
        if (type >= 7)
            dsp->dma16_paused = 1;
        break;
    case 0xD6:
        if (type >= 7)
            dsp->dma16_paused = 0;
        break;
    case 0xD8:
        sb_add_data(dsp, dsp->speaker ? 0xFF : 0x00);
        break;
    case 0xD9:
        // Playing goes on to the end of the current block, where the tick finds auto-init off and
        // stops.
        if (type >= 7)
            dsp->dma16_autoinit = 0;
        break;
    case 0xDA:
        dsp->dma8_autoinit = 0;
        break;
    default:
        break;
    }
}

// Identification, the copyright string, the test register and the E2h check.
void cmd_identification(sb_dsp_t *dsp, uint8_t cmd)
{
    const uint8_t *p = dsp->params;
    const int type = dsp->type;
    switch (cmd) {
    case 0xE0:
        sb_add_data(dsp, uint8_t(~p[0]));
        break;
    case 0xE1:
        if (dsp->subtype == SB_SUBTYPE_CLONE_AZT2316A) {
            sb_add_data(dsp, 0x03);
            sb_add_data(dsp, 0x01);
        } else if (dsp->subtype == SB_SUBTYPE_CLONE_AZT1605) {
            sb_add_data(dsp, 0x02);
            sb_add_data(dsp, 0x01);
        } else {
            // The high byte is sent first: type 7 holds 0405h and answers 04h, then 05h. A type
            // outside the table answers 0.
            uint16_t v = type >= 0 && type <= SB_DSP_TYPE_MAX ? sb_dsp_versions[type] : 0;
            sb_add_data(dsp, uint8_t(v >> 8));
            sb_add_data(dsp, uint8_t(v));
        }
        break;
    // The result goes to guest memory through the 8-bit DMA channel, not to the reply ring. After
    // a reset the value is AAh (170); a parameter of 01h adds 1 and -106 from row 0, giving 65, or
    // 41h. Each call moves on one row, and sums wrap at 8 bits.
    case 0xE2: {
        const int row = dsp->e2_count & 3;
        for (int k = 0; k < 8; k++)
            if (p[0] & (1 << k))
                dsp->e2_value = uint8_t(dsp->e2_value + sbe2dat[row][k]);
        dsp->e2_value = uint8_t(dsp->e2_value + sbe2dat[row][8]);
        dsp->e2_count++;
        dma_channel_write(dsp->dma8, dsp->e2_value);
        break;
    }
    case 0xE3:
        if (type >= 7) {
            for (const char *c = sb16_copyright; *c; c++)
                sb_add_data(dsp, uint8_t(*c));
            sb_add_data(dsp, 0x00);
        }
        break;
    case 0xE4:
        dsp->test_reg = p[0];
        break;
    case 0xE8:
        sb_add_data(dsp, dsp->test_reg);
        break;
    default:
        break;
    }
}

// Forced interrupts and the clones' test commands.
void cmd_interrupts_and_tests(sb_dsp_t *dsp, uint8_t cmd)
{
    const uint8_t *p = dsp->params;
    const int type = dsp->type;
    switch (cmd) {
    case 0xF2:
        // Raises the interrupt without a transfer, which lets a guest find out which line the card
        // uses.
        sb_irq(dsp, 1);
        break;
    case 0xF3:
        sb_irq(dsp, 0);
        break;
    case 0xF8:
        if (type <= 6)
            sb_add_data(dsp, 0x00);
        break;
    case 0xF9:
        if (type >= 7)
            sb_add_data(dsp, p[0] == 0x37 ? 0x38 : p[0] == 0x0F ? 0x07 : p[0] == 0x0E ? 0xFF : 0x00);
        break;
    default:
        break;
    }
}

// A null entry means that the whole group of 16 commands does nothing; sb_exec_command tests for
// it.
constexpr dsp_command_t dsp_commands[16] = {
    cmd_clone_and_asp, cmd_output_8bit, cmd_input_8bit, nullptr,                        // 0x-3x
    cmd_rates,         nullptr,         nullptr,        cmd_adpcm,                      // 4x-7x
    cmd_silence,       cmd_high_speed,  nullptr,        cmd_dma_16bit,                  // 8x-Bx
    cmd_dma_8bit_generic, cmd_speaker_and_pause, cmd_identification, cmd_interrupts_and_tests, // Cx-Fx
};

} // namespace

void sb_exec_command(sb_dsp_t *dsp)
{
    if (dsp_command_t run = dsp_commands[dsp->command >> 4])
        run(dsp, dsp->command);
}

void sb_write(uint16_t port, uint8_t val, void *priv)
{
    sb_dsp_t *dsp = static_cast<sb_dsp_t *>(priv);
    switch ((port - dsp->addr) & 0x0F) {
    case 0x06:
        // The reset happens when bit 0 goes from 1 to 0. AAh must be queued after sb_dsp_reset,
        // which empties the ring; the guest reads it as the sign that the DSP is there.
        if (!(val & 1) && (dsp->reset_latch & 1)) {
            sb_dsp_reset(dsp);
            sb_add_data(dsp, 0xAA);
        }
        dsp->reset_latch = val;
        break;
    case 0x0C: {
        // Each write restarts a one microsecond window that the status read below consults through
        // the timer's enabled flag.
        timer_set_delay_enable(&dsp->wb_timer, TIMER_USEC);
        // Bytes of a 01h block are dropped here, ahead of the command logic, and 00h is queued
        // when the last one has arrived.
        if (dsp->asp_skip) {
            if (--dsp->asp_skip == 0)
                sb_add_data(dsp, 0x00);
            return;
        }
        if (dsp->param_index < 0) {
            dsp->command = val;
            dsp->param_index = 0;
            if (val == 0x01)
                sb_add_data(dsp, 0x00);
        } else {
            // Bytes beyond the parameter array are counted but not stored.
            if (dsp->param_index < int(sizeof(dsp->params)))
                dsp->params[dsp->param_index] = val;
            dsp->param_index++;
            // The count must change before it is read below. For 08h, 08h, address, value, the
            // first parameter raises it to 3 and the command runs on the third; subcommand 07h
            // needs 2 in all.
            if (is_aztech(dsp) && dsp->command == 0x08 && dsp->param_index == 1)
                sb_commands[8] = val == 0x07 ? 2 : val == 0x08 ? 3 : sb_commands[8];
        }
        const int n = sb_commands[dsp->command];
        if (dsp->param_index == n || n == -1) {
            sb_exec_command(dsp);
            dsp->param_index = -1;
            // The next 08h has to start again with its subcommand alone.
            if (is_aztech(dsp) && dsp->command == 0x08)
                sb_commands[8] = 1;
        }
        break;
    }
    default:
        break;
    }
}

uint8_t sb_read(uint16_t port, void *priv)
{
    sb_dsp_t *dsp = static_cast<sb_dsp_t *>(priv);
    const bool azt = is_aztech(dsp);
    switch ((port - dsp->addr) & 0x0F) {
    case 0x0A:
        // An empty ring repeats the last byte read.
        if (dsp->read_rd == dsp->read_wr)
            return dsp->last_read;
        dsp->last_read = dsp->read_fifo[dsp->read_rd & 0xFF];
        dsp->read_rd = (dsp->read_rd + 1) & 0xFF;
        return dsp->last_read;
    case 0x0C: {
        // Bit 7 set means busy. The other bits read as 1 on the Creative types and 0 on the two
        // Aztech subtypes.
        const uint8_t ready = azt ? 0x00 : 0x7F, busy = azt ? 0x80 : 0xFF;
        bool cycle_busy = false;
        // The phase cycles through four reads: ready, busy, busy, ready. Software that waits for
        // the busy bit to change thus sees both states even when nothing was written.
        if (dsp->dma8_active || dsp->type >= 7) {
            int k = dsp->busy_phase + 1;
            dsp->busy_phase = k & 3;
            cycle_busy = (k & 2) != 0;
        } else {
            dsp->busy_phase = 0;
        }
        if (!dsp->wb_busy && !cycle_busy)
            return ready;
        dsp->wb_busy = dsp->wb_timer.enabled ? 1 : 0;
        return busy;
    }
    // Reading this port acknowledges both kinds of interrupt and reports in bit 7 whether a reply
    // byte is waiting.
    case 0x0E:
        if (uint16_t m = irq_mask(dsp->irq))
            picintc(m);
        dsp->irq8_pending = dsp->irq16_pending = 0;
        if (dsp->read_rd != dsp->read_wr)
            return azt ? 0x80 : 0xFF;
        return azt ? 0x00 : 0x7F;
    // Acknowledges the 16-bit interrupt only. The shared line stays raised while an 8-bit
    // interrupt is still pending.
    case 0x0F:
        dsp->irq16_pending = 0;
        if (!dsp->irq8_pending)
            if (uint16_t m = irq_mask(dsp->irq))
                picintc(m);
        return 0xFF;
    default:
        return 0x00;
    }
}

// One playback tick: it moves one sample or stereo frame from DMA to the held levels, or counts
// down silence. The timer is advanced first, so that a timer_disable further down, at the end of a
// transfer, has the last word.
void pollsb(void *priv)
{
    sb_dsp_t *dsp = static_cast<sb_dsp_t *>(priv);
    if (uint64_t p = out_step(dsp))
        timer_advance_enable(&dsp->out_timer, p);

    if (dsp->dma8_active && !dsp->dma8_paused && dsp->pause_count < 0 && dsp->dma8_is_output) {
        sb_dsp_update(dsp);
        switch (dsp->dma8_format) {
        case 0x00:
        case 0x10: {
            int v = sb_8_read_dma(dsp);
            // With no data, the level and the count stay as they are and the next tick tries
            // again.
            if (v == -1)
                break;
            int16_t s = int16_t(uint16_t(v << 8));
            // Unsigned samples have their midpoint at 80h; flipping the top bit makes 8000h into
            // 0.
            if (dsp->dma8_format == 0x00)
                s = int16_t(uint16_t(s) ^ 0x8000);
            dsp->dac_sample = s;
            place8(dsp, s);
            dsp->dma8_count--;
            break;
        }
        case 0x20:
        case 0x30: {
            int a = sb_8_read_dma(dsp);
            int b = sb_8_read_dma(dsp);
            if (a == -1 || b == -1)
                break;
            uint16_t x = dsp->dma8_format == 0x20 ? 0x8000 : 0;
            dsp->out_l = int16_t(uint16_t(a << 8) ^ x);
            dsp->out_r = int16_t(uint16_t(b << 8) ^ x);
            // The count is in bytes, so a stereo frame takes two: a count of 3 goes to 1, then -1,
            // which is two frames.
            dsp->dma8_count -= 2;
            break;
        }
        case 1:
        case 2:
        case 3:
            adpcm_step(dsp);
            place8(dsp, dsp->dac_sample);
            break;
        default:
            break;
        }
        // The block ends below 0, not at 0: a block value of 255 lasts for 256 bytes. The
        // interrupt is raised in both cases, after an auto-init reload or after the stop.
        if (dsp->dma8_count < 0) {
            if (dsp->dma8_autoinit) {
                dsp->dma8_count = dsp->dma8_block;
            } else {
                dsp->dma8_active = 0;
                timer_disable(&dsp->out_timer);
            }
            sb_irq(dsp, 1);
        }
    }

    if (dsp->dma16_active && !dsp->dma16_paused && dsp->pause_count < 0 && dsp->dma16_is_output) {
        sb_dsp_update(dsp);
        // Without the signed bit in the format, flipping the top bit converts the unsigned word.
        const uint16_t x = (dsp->dma16_format & 0x10) ? 0 : 0x8000;
        switch (dsp->dma16_format) {
        case 0x00:
        case 0x10: {
            int v = sb_16_read_dma(dsp);
            if (v == -1)
                break;
            dsp->out_l = dsp->out_r = int16_t(uint16_t(v) ^ x);
            dsp->dma16_count--;
            break;
        }
        case 0x20:
        case 0x30: {
            int a = sb_16_read_dma(dsp);
            int b = sb_16_read_dma(dsp);
            if (a == -1 || b == -1)
                break;
            dsp->out_l = int16_t(uint16_t(a) ^ x);
            dsp->out_r = int16_t(uint16_t(b) ^ x);
            dsp->dma16_count -= 2;
            break;
        }
        default:
            break;
        }
        if (dsp->dma16_count < 0) {
            if (dsp->dma16_autoinit) {
                dsp->dma16_count = dsp->dma16_block;
            } else {
                dsp->dma16_active = 0;
                timer_disable(&dsp->out_timer);
            }
            sb_irq(dsp, 0);
        }
    }

    // DMA was tested above with the count still at 0 or more, so a held playback resumes on the
    // tick after the silence ends.
    if (dsp->pause_count >= 0) {
        dsp->pause_count--;
        if (dsp->pause_count < 0) {
            sb_irq(dsp, 1);
            // A playback of either width that the pause held goes on.
            bool playing = (dsp->dma8_active && dsp->dma8_is_output) ||
                           (dsp->dma16_active && dsp->dma16_is_output);
            // The timer may stop only if nothing else needs it; a paused but active playback still
            // counts as playing.
            if (!playing)
                timer_disable(&dsp->out_timer);
        }
    }
}

// One recording tick: it sends the entries at rec_pos to DMA in the format asked for. Mono takes
// the first entry of the pair and stereo both, while the position moves by a whole pair either
// way.
void sb_poll_i(void *priv)
{
    sb_dsp_t *dsp = static_cast<sb_dsp_t *>(priv);
    if (uint64_t p = in_step(dsp))
        timer_advance_enable(&dsp->in_timer, p);

    bool ran = false;
    const int rp = dsp->rec_pos & 0xFFFF;
    const uint16_t s0 = uint16_t(dsp->rec_buffer[rp]);
    const uint16_t s1 = uint16_t(dsp->rec_buffer[(rp + 1) & 0xFFFF]);

    if (dsp->dma8_active && !dsp->dma8_paused && dsp->pause_count < 0 && !dsp->dma8_is_output) {
        ran = true;
        switch (dsp->dma8_format) {
        case 0x00:
            sb_8_write_dma(dsp, uint8_t((s0 >> 8) ^ 0x80));
            dsp->dma8_count--;
            break;
        case 0x10:
            sb_8_write_dma(dsp, uint8_t(s0 >> 8));
            dsp->dma8_count--;
            break;
        case 0x20:
            sb_8_write_dma(dsp, uint8_t((s0 >> 8) ^ 0x80));
            sb_8_write_dma(dsp, uint8_t((s1 >> 8) ^ 0x80));
            dsp->dma8_count -= 2;
            break;
        case 0x30:
            sb_8_write_dma(dsp, uint8_t(s0 >> 8));
            sb_8_write_dma(dsp, uint8_t(s1 >> 8));
            dsp->dma8_count -= 2;
            break;
        default:
            break;
        }
        // A format that is not plain PCM transfers nothing here, so neither the count nor the
        // position moves.
        if (dsp->dma8_format == 0x00 || dsp->dma8_format == 0x10 || dsp->dma8_format == 0x20 ||
            dsp->dma8_format == 0x30)
            dsp->rec_pos = (dsp->rec_pos + 2) & 0xFFFF;
        if (dsp->dma8_count < 0) {
            if (dsp->dma8_autoinit) {
                dsp->dma8_count = dsp->dma8_block;
            } else {
                dsp->dma8_active = 0;
                timer_disable(&dsp->in_timer);
            }
            sb_irq(dsp, 1);
        }
    }

    if (dsp->dma16_active && !dsp->dma16_paused && dsp->pause_count < 0 && !dsp->dma16_is_output) {
        ran = true;
        const uint16_t x = (dsp->dma16_format & 0x10) ? 0 : 0x8000;
        bool counted = false;
        switch (dsp->dma16_format) {
        case 0x00:
        case 0x10:
            // A refused word leaves the count and position alone, so the same sample is offered on
            // the next tick, and the skipped end test cannot raise an interrupt for it.
            if (sb_16_write_dma(dsp, s0 ^ x))
                break;
            dsp->dma16_count--;
            counted = true;
            break;
        case 0x20:
        case 0x30:
            if (sb_16_write_dma(dsp, s0 ^ x))
                break;
            sb_16_write_dma(dsp, s1 ^ x);
            dsp->dma16_count -= 2;
            counted = true;
            break;
        default:
            break;
        }
        if (counted) {
            dsp->rec_pos = (dsp->rec_pos + 2) & 0xFFFF;
            if (dsp->dma16_count < 0) {
                if (dsp->dma16_autoinit) {
                    dsp->dma16_count = dsp->dma16_block;
                } else {
                    dsp->dma16_active = 0;
                    timer_disable(&dsp->in_timer);
                }
                sb_irq(dsp, 0);
            }
        }
    }

    // While no DMA takes samples, the position still moves on, so the direct read of 20h follows
    // the input.
    if (!ran)
        dsp->rec_pos = (dsp->rec_pos + 2) & 0xFFFF;
}

// Nothing to do on expiry: sb_read looks only at whether the timer is still enabled.
void sb_wb_clear(void *)
{
}

void sb_dsp_init(sb_dsp_t *dsp, int type, int subtype, void *parent)
{
    dsp->type = type;
    dsp->subtype = subtype;
    dsp->parent = parent;
    dsp->irq = 7;
    dsp->dma8 = 1;
    dsp->dma16 = 5;
    // Must follow the assignments above: the reset takes the command lengths from type and
    // subtype, and lowers the interrupt line given by irq.
    sb_doreset(dsp);
    timer_add(&dsp->out_timer, pollsb, dsp, 0);
    timer_add(&dsp->in_timer, sb_poll_i, dsp, 0);
    timer_add(&dsp->wb_timer, sb_wb_clear, dsp, 0);
    sb_dsp_filter_rebuild(6400);
}

// Moves the ports in two windows that leave out offsets 8 and 9: base 220h covers 226h-227h and
// 22Ah-22Fh. The old handlers must go while dsp->addr still holds the old base. Address 0 leaves
// the DSP unmapped.
void sb_dsp_setaddr(sb_dsp_t *dsp, uint16_t addr)
{
    io_removehandler(uint16_t(dsp->addr + 6), 2, sb_read, nullptr, nullptr, sb_write, nullptr,
                     nullptr, dsp);
    io_removehandler(uint16_t(dsp->addr + 0x0A), 6, sb_read, nullptr, nullptr, sb_write, nullptr,
                     nullptr, dsp);
    dsp->addr = addr;
    if (addr) {
        io_sethandler(uint16_t(addr + 6), 2, sb_read, nullptr, nullptr, sb_write, nullptr, nullptr,
                      dsp);
        io_sethandler(uint16_t(addr + 0x0A), 6, sb_read, nullptr, nullptr, sb_write, nullptr,
                      nullptr, dsp);
    }
}

void sb_dsp_setirq(sb_dsp_t *dsp, int irq)
{
    dsp->irq = irq;
}

void sb_dsp_setdma8(sb_dsp_t *dsp, int dma)
{
    dsp->dma8 = dma;
}

void sb_dsp_setdma16(sb_dsp_t *dsp, int dma)
{
    dsp->dma16 = dma;
}

// Matters only for types 5 and 6, where place8 then splits the byte stream; other types take
// stereo from the transfer format.
void sb_dsp_set_stereo(sb_dsp_t *dsp, int stereo)
{
    dsp->stereo = stereo;
}

// Brings the buffer up to the present by repeating the held levels: with pos 10 and a global
// position of 25, frames 10 to 24 are filled. Callers run it before they change out_l or out_r.
// Calling it twice at the same position adds nothing.
void sb_dsp_update(sb_dsp_t *dsp)
{
    // Muting overwrites the held levels themselves, so after unmuting the output stays at 0 until
    // the next sample arrives.
    if (dsp->muted)
        dsp->out_l = dsp->out_r = 0;
    int end = sound_pos_global < SOUNDBUFLEN ? sound_pos_global : SOUNDBUFLEN;
    if (dsp->pos < 0)
        dsp->pos = 0;
    for (; dsp->pos < end; dsp->pos++) {
        dsp->buffer[dsp->pos * 2] = dsp->out_l;
        dsp->buffer[dsp->pos * 2 + 1] = dsp->out_r;
    }
}

// Periods are stored already multiplied by TIMER_USEC, so they are derived again from the rate
// codes, which do not depend on it.
void sb_dsp_speed_changed(sb_dsp_t *dsp)
{
    dsp->out_period = sb_period_of(dsp->out_rate_code);
    dsp->in_period = sb_period_of(dsp->in_rate_code);
}

void sb_dsp_add_status_info(char *s, int max_len, sb_dsp_t *dsp)
{
    // The mask keeps the divisor between 1 and 256, so the division cannot fail.
    int f = dsp->out_rate_code > 255 ? dsp->out_rate_code - 256
                                     : 1000000 / (256 - (dsp->out_rate_code & 0xFF));
    const bool play8 = dsp->dma8_active && dsp->dma8_is_output;
    const bool play16 = dsp->dma16_active && dsp->dma16_is_output;
    if (play8) {
        switch (dsp->dma8_format) {
        case 0x00:
        case 0x10:
            if ((dsp->type == 5 || dsp->type == 6) && dsp->stereo) {
                append(s, max_len, "SB playback format : 8-bit stereo\n");
                // Two bytes make one frame here, so the byte rate is halved: time constant 234
                // gives 45454 bytes and 22727 frames a second.
                f /= 2;
            } else {
                append(s, max_len, "SB playback format : 8-bit mono\n");
            }
            break;
        case 0x20:
        case 0x30:
            append(s, max_len, "SB playback format : 8-bit stereo\n");
            break;
        case 1:
            append(s, max_len, "SB playback format : 4-bit ADPCM\n");
            break;
        case 2:
            append(s, max_len, "SB playback format : 2.6-bit ADPCM\n");
            break;
        case 3:
            append(s, max_len, "SB playback format : 2-bit ADPCM\n");
            break;
        default:
            break;
        }
    } else if (play16) {
        switch (dsp->dma16_format) {
        case 0x20:
        case 0x30:
            append(s, max_len, "SB playback format : 16-bit stereo\n");
            break;
        case 0x00:
        case 0x10:
            append(s, max_len, "SB playback format : 16-bit mono\n");
            break;
        default:
            break;
        }
    } else {
        append(s, max_len, "SB playback stopped\n");
    }
    if (play8 || play16) {
        char line[64];
        snprintf(line, sizeof line, "SB playback frequency : %iHz\n", f);
        append(s, max_len, line);
    }
    append(s, max_len, "\n");
}

void sb_dsp_close(sb_dsp_t *)
{
}

// Checks the ranges of loaded fields, mostly those used as indices, and returns nonzero when all
// fit. param_index may equal the array size because sb_write tests before storing, and pos may
// equal SOUNDBUFLEN, the value left by a full buffer.
int sb_dsp_state_fits(const sb_dsp_t *dsp)
{
    auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    return in(dsp->read_wr, 0, 255) && in(dsp->read_rd, 0, 255) &&
           in(dsp->param_index, -1, int(sizeof(dsp->params))) && in(dsp->rec_pos, 0, 65535) &&
           in(dsp->rec_write_pos, 0, 65535) && in(dsp->pos, 0, SOUNDBUFLEN) &&
           in(dsp->adpcm_phase, 0, 3) && in(dsp->type, 0, SB_DSP_TYPE_MAX) &&
           in(dsp->busy_phase, 0, 3);
}
