// Innovation SSI-2001: the card's ports and mix, and the SID chip wrapper around the reSID builder.
#include "sound/snd_ssi2001.h"

#include <cmath>
#include <cstring>

#include <sidplay/builders/resid.h>

#include "core/io.h"
#include "core/log.h"
#include "sound/snd_resample.h"

// The builder's emulator catches up to its environment's clock on every access. Ours is the
// chip cycle count that sid_fillbuf advances: no 6510 machine around it, so its interrupt, bus
// and memory lines go nowhere.
class sid_time_t final : public EventContext {
public:
    event_clock_t now = 0;
    void cancel(Event *) override {}
    void schedule(Event *, event_clock_t, event_phase_t) override {}
    event_clock_t getTime(event_phase_t) const override { return now; }
    event_clock_t getTime(event_clock_t clock, event_phase_t) const override { return now - clock; }
    event_phase_t phase() const override { return EVENT_CLOCK_PHI1; }
};

class sid_env_t final : public c64env {
public:
    explicit sid_env_t(EventContext *time) : c64env(time) {}
    void interruptIRQ(bool) override {}
    void interruptNMI() override {}
    void interruptRST() override {}
    void signalAEC(bool) override {}
    uint8_t readMemRamByte(uint_least16_t) override { return 0; }
    void sid2crc(uint8_t) override {}
    void lightpen() override {}
};

// The chip is sampled every kSubCycles cycles; the converter takes that rate to 48 kHz.
constexpr int kSubCycles = 2;

struct sid_chip_t {
    sid_time_t time;
    sid_env_t env{&time};
    ReSIDBuilder builder{"Tavo SID"};
    sidemu *emu = nullptr; // null when the builder could not make a chip: the card is silent
    snd_resampler_t rs;
};

sid_wrapper_t *psid = nullptr;

double sid_filter_cutoff(int fc)
{
    // The 6581's type-3 filter: FC's DAC drives a FET whose resistance falls exponentially with
    // FC above its floor, in parallel with the base resistor, against the 470 pF capacitors.
    constexpr double base = 1330000.0, offset = 2.2e9, steepness = 1.0056, fet_min = 7000.0;
    constexpr double capacitance = 470e-12;
    fc = fc < 0 ? 0 : fc > 2047 ? 2047 : fc;
    const double fet = fet_min + offset / std::pow(steepness, fc);
    const double r = base * fet / (base + fet);
    return 1.0 / (2.0 * M_PI * capacitance * r);
}

namespace {

// The cutoff curve handed to the emulator, which interpolates between its points.
sid_filter_t sid_filter_curve()
{
    sid_filter_t curve{};
    int n = 0;
    for (int fc = 0; fc < 2048; fc += 32) {
        curve.cutoff[n][0] = fc;
        curve.cutoff[n++][1] = (int)std::lround(sid_filter_cutoff(fc));
    }
    curve.cutoff[n][0] = 2047;
    curve.cutoff[n++][1] = (int)std::lround(sid_filter_cutoff(2047));
    curve.points = (uint_least16_t)n;
    return curve;
}

void ssi2001_update(ssi2001_t *ssi)
{
    const int end = sound_pos_global > SOUNDBUFLEN ? SOUNDBUFLEN : sound_pos_global;
    if (ssi->pos < end) {
        sid_fillbuf(ssi->buffer + ssi->pos, end - ssi->pos, ssi->psid);
        ssi->pos = end;
    }
}

} // namespace

sid_wrapper_t *sid_init()
{
    psid = new sid_wrapper_t();
    sid_chip_t *chip = psid->sid = new sid_chip_t();
    if (chip->builder && chip->builder.create(1) == 1) {
        const sid_filter_t curve = sid_filter_curve();
        chip->builder.filter(&curve);
        if (!chip->builder)
            pclog("SSI-2001: the SID emulation refused the filter curve (%s)\n", chip->builder.error());
        chip->builder.filter(true);
        chip->emu = chip->builder.lock(&chip->env, SID2_MOS6581);
    }
    if (!chip->emu)
        pclog("SSI-2001: no SID emulation (%s), the card is silent\n", chip->builder.error());
    resampler_init(&chip->rs, 1, SID_CLOCK / kSubCycles, 48000);
    return psid;
}

void sid_reset(sid_wrapper_t *)
{
    if (!psid || !psid->sid)
        return;
    sid_chip_t *chip = psid->sid;
    chip->time.now = 0; // the emulator's own access clock restarts at 0 with its reset
    resampler_init(&chip->rs, 1, SID_CLOCK / kSubCycles, 48000);
    psid->last_sample = 0;
    if (!chip->emu)
        return;
    chip->emu->reset(0);
    for (int r = 0; r < 32; r++)
        chip->emu->write((uint_least8_t)r, 0);
}

uint8_t sid_read(uint16_t port, sid_wrapper_t *)
{
    if (!psid || !psid->sid || !psid->sid->emu)
        return 0xFF;
    return psid->sid->emu->read((uint_least8_t)(port & 0x1F));
}

void sid_write(uint16_t port, uint8_t val, sid_wrapper_t *)
{
    if (psid && psid->sid && psid->sid->emu)
        psid->sid->emu->write((uint_least8_t)(port & 0x1F), val);
}

void sid_fillbuf(int16_t *out, int n, sid_wrapper_t *)
{
    if (!psid || !psid->sid || n <= 0)
        return;
    sid_chip_t *chip = psid->sid;
    if (!chip->emu) {
        memset(out, 0, sizeof(int16_t) * (size_t)n);
        return;
    }
    for (int i = 0; i < n; i++) {
        for (int need = resampler_need(&chip->rs); need > 0; need--) {
            chip->time.now += kSubCycles;
            resampler_push(&chip->rs, (float)chip->emu->output(16));
        }
        float v;
        resampler_pull(&chip->rs, &v);
        out[i] = sound_sat16(v);
    }
    psid->last_sample = out[n - 1];
}

uint64_t sid_cycles_run(const sid_wrapper_t *)
{
    return psid && psid->sid ? psid->sid->time.now : 0;
}

void sid_close(sid_wrapper_t *)
{
    if (!psid)
        return;
    sid_chip_t *chip = psid->sid;
    if (chip && chip->emu)
        chip->builder.unlock(chip->emu);
    delete chip;
    delete psid;
    psid = nullptr;
}

void *ssi2001_init(const device_t *info)
{
    ssi2001_t *ssi = new ssi2001_t();
    pclog("ssi2001_init\n");
    ssi->psid = sid_init();
    sid_reset(ssi->psid);
    io_sethandler(0x0280, 32, ssi2001_read, nullptr, nullptr, ssi2001_write, nullptr, nullptr, ssi);
    sound_add_handler(ssi2001_get_buffer, ssi);
    return ssi;
}

void ssi2001_close(void *p)
{
    ssi2001_t *ssi = static_cast<ssi2001_t *>(p);
    sid_close(ssi->psid);
    delete ssi;
}

uint8_t ssi2001_read(uint16_t port, void *p)
{
    ssi2001_t *ssi = static_cast<ssi2001_t *>(p);
    ssi2001_update(ssi);
    return sid_read(port, ssi->psid);
}

void ssi2001_write(uint16_t port, uint8_t val, void *p)
{
    ssi2001_t *ssi = static_cast<ssi2001_t *>(p);
    ssi2001_update(ssi);
    sid_write(port, val, ssi->psid);
}

void ssi2001_get_buffer(int32_t *buffer, int len, void *p)
{
    ssi2001_t *ssi = static_cast<ssi2001_t *>(p);
    ssi2001_update(ssi);
    if (len > SOUNDBUFLEN)
        len = SOUNDBUFLEN;
    for (int c = 0; c < len; c++) {
        buffer[c * 2] += ssi->buffer[c] / 2;
        buffer[c * 2 + 1] += ssi->buffer[c] / 2;
    }
    ssi->pos = 0;
}

const device_t ssi2001_device = {"Innovation SSI-2001", 0, ssi2001_init, ssi2001_close, nullptr,
                                 nullptr, nullptr, nullptr, nullptr};
