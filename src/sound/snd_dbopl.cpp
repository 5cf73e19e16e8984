// DBOPL: the OPL2/OPL3 FM synthesiser. Tables, chip set-up and register decoding, operators
// (phase and envelope), channels with their block functions per synthesis mode, and the block
// generators.
#include "sound/snd_dbopl.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace DBOPL {

namespace {
constexpr double OPLRATE = 14318180.0 / 288.0; // native sample rate of the chip
constexpr int32_t ENV_MAX = 511;
constexpr uint32_t ENV_LIMIT = 384; // levels at or above are silent
constexpr int RATE_SH = 24;
constexpr uint32_t RATE_MASK = (1u << RATE_SH) - 1;
constexpr int WAVE_SH = 22;
constexpr uint32_t WAVE_MASK = (1u << WAVE_SH) - 1;
constexpr int LFO_SH = WAVE_SH - 10;
constexpr uint32_t LFO_MAX = 1u << 20;
constexpr int MUL_SH = 16;

constexpr uint8_t MASK_KSR = 0x10;
constexpr uint8_t MASK_SUSTAIN = 0x20;
constexpr uint8_t MASK_VIBRATO = 0x40;

constexpr int SHIFT_KSLBASE = 16;
constexpr int SHIFT_KEYCODE = 24;

inline bool env_silent(uint32_t level)
{
    return level >= ENV_LIMIT;
}
} // namespace

bool doneTables = false;
uint16_t MulTable[384];
int16_t WaveTable[4096];
uint8_t KslTable[128];
uint8_t TremoloTable[52];
int8_t ChanOffsetTable[32];
int8_t OpOffsetTable[64];

const uint8_t KslShiftTable[4] = {31, 1, 2, 0};
const int16_t WaveBaseTable[8] = {0x000, 0x200, 0x200, 0x800, 0xa00, 0xc00, 0x100, 0x400};
const uint16_t WaveStartTable[8] = {512, 0, 0, 0, 0, 512, 512, 256};
const uint16_t WaveMaskTable[8] = {1023, 1023, 511, 511, 1023, 1023, 512, 1023};
const uint8_t EnvelopeIncreaseTable[13] = {4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 32};
const uint8_t AttackSamplesTable[13] = {69, 55, 46, 40, 35, 29, 23, 20, 19, 15, 11, 10, 9};
const int8_t VibratoTable[8] = {1, 0, 1, 30, -127, -128, -127, -98};

void InitTables()
{
    if (doneTables)
        return;
    doneTables = true;
    for (int i = 0; i < 384; i++)
        MulTable[i] = (uint16_t)(0.5 + std::pow(2.0, -1.0 + (255 - i * 8) * (1.0 / 256)) * (1 << MUL_SH));

    for (int i = 0; i < 512; i++) {
        WaveTable[0x200 + i] = (int16_t)(std::sin((i + 0.5) * (M_PI / 512.0)) * 4084);
        WaveTable[0x000 + i] = (int16_t)-WaveTable[0x200 + i];
    }
    for (int i = 0; i < 256; i++) {
        WaveTable[0x700 + i] = (int16_t)(0.5 + std::pow(2.0, -1.0 + (255 - i * 8) * (1.0 / 256)) * 4085);
        WaveTable[0x6ff - i] = (int16_t)-WaveTable[0x700 + i];
    }
    for (int i = 0; i < 256; i++) {
        WaveTable[0x400 + i] = WaveTable[0];
        WaveTable[0x500 + i] = WaveTable[0];
        WaveTable[0x900 + i] = WaveTable[0];
        WaveTable[0xc00 + i] = WaveTable[0];
        WaveTable[0xd00 + i] = WaveTable[0];
        WaveTable[0x800 + i] = WaveTable[0x200 + i];
        WaveTable[0xa00 + i] = WaveTable[0x200 + i * 2];
        WaveTable[0xb00 + i] = WaveTable[0x000 + i * 2];
        WaveTable[0xe00 + i] = WaveTable[0x200 + i * 2];
        WaveTable[0xf00 + i] = WaveTable[0x200 + i * 2];
    }

    // Key-scale attenuation by block and the top four F-number bits.
    static const uint16_t ksl_drop[16] = {256, 128, 96, 76, 64, 48, 44, 40, 32, 24, 20, 16, 12, 8, 4, 0};
    for (int block = 0; block < 8; block++)
        for (int i = 0; i < 16; i++) {
            int val = 32 * block - ksl_drop[i];
            KslTable[block * 16 + i] = (uint8_t)(val < 0 ? 0 : val);
        }

    for (int i = 0; i < 26; i++) {
        TremoloTable[i] = (uint8_t)i;
        TremoloTable[51 - i] = (uint8_t)i;
    }

    for (int i = 0; i < 32; i++) {
        int c = i & 0xf, bank = i >> 4;
        int index;
        if (c >= 9)
            index = -1;
        else if (c < 6)
            index = 9 * bank + (c % 3) * 2 + c / 3;
        else
            index = 9 * bank + c;
        ChanOffsetTable[i] = (int8_t)index;
    }
    for (int i = 0; i < 64; i++) {
        int o = i & 0x1f, bank = i >> 5;
        if ((o & 7) >= 6 || (o & 0x18) == 0x18) {
            OpOffsetTable[i] = -1;
            continue;
        }
        int regchan = (o >> 3) * 3 + (o & 7) % 3;
        int opnum = (o & 7) / 3;
        int chan = ChanOffsetTable[regchan + 16 * bank];
        OpOffsetTable[i] = (int8_t)(chan * 2 + opnum);
    }
}

// ---------------------------------------------------------------------------------------------
// Operator

Operator::Operator()
{
    wave_base = WaveTable;
    wave_mask = WaveMaskTable[0];
    wave_start = (uint32_t)WaveStartTable[0] << WAVE_SH;
    wave_index = wave_add = wave_current = 0;
    chan_data = 0;
    freq_mul = 0;
    vibrato = 0;
    sustain_level = ENV_MAX;
    total_level = ENV_MAX;
    current_level = ENV_MAX;
    volume = ENV_MAX;
    attack_add = decay_add = release_add = 0;
    rate_index = 0;
    key_on = 0;
    reg20 = reg40 = reg60 = reg80 = regE0 = 0;
    tremolo_mask = 0;
    vib_strength = 0;
    ksr = 0;
    state = OFF;
    volume_handler = &Operator::TemplateVolume<OFF>;
    SetState(OFF);
    rate_zero = 1 << OFF;
}

void Operator::SetState(uint8_t s)
{
    state = s;
    switch (s) {
    case OFF: volume_handler = &Operator::TemplateVolume<OFF>; break;
    case RELEASE: volume_handler = &Operator::TemplateVolume<RELEASE>; break;
    case SUSTAIN: volume_handler = &Operator::TemplateVolume<SUSTAIN>; break;
    case DECAY: volume_handler = &Operator::TemplateVolume<DECAY>; break;
    default: volume_handler = &Operator::TemplateVolume<ATTACK>; break;
    }
}

bool Operator::Silent() const
{
    if (!env_silent((uint32_t)(total_level + volume)))
        return false;
    return (rate_zero & (1 << state)) != 0;
}

void Operator::Prepare(const Chip *chip)
{
    current_level = (uint32_t)total_level + (chip->tremolo_value & tremolo_mask);
    wave_current = wave_add;
    if (vib_strength >> chip->vibrato_shift) {
        int32_t add = (int32_t)(vibrato >> chip->vibrato_shift);
        int32_t neg = chip->vibrato_sign;
        add = (add ^ neg) - neg;
        wave_current += (uint32_t)add;
    }
}

void Operator::UpdateAttack(const Chip *chip)
{
    uint8_t rate = reg60 >> 4;
    if (rate) {
        uint8_t val = (uint8_t)((rate << 2) + ksr);
        attack_add = chip->attack_rates[val];
        rate_zero &= ~(1 << ATTACK);
    } else {
        attack_add = 0;
        rate_zero |= 1 << ATTACK;
    }
}

void Operator::UpdateDecay(const Chip *chip)
{
    uint8_t rate = reg60 & 0xf;
    if (rate) {
        uint8_t val = (uint8_t)((rate << 2) + ksr);
        decay_add = chip->linear_rates[val];
        rate_zero &= ~(1 << DECAY);
    } else {
        decay_add = 0;
        rate_zero |= 1 << DECAY;
    }
}

void Operator::UpdateRelease(const Chip *chip)
{
    uint8_t rate = reg80 & 0xf;
    if (rate) {
        uint8_t val = (uint8_t)((rate << 2) + ksr);
        release_add = chip->linear_rates[val];
        rate_zero &= ~(1 << RELEASE);
        if (!(reg20 & MASK_SUSTAIN))
            rate_zero &= ~(1 << SUSTAIN);
    } else {
        release_add = 0;
        rate_zero |= 1 << RELEASE;
        if (!(reg20 & MASK_SUSTAIN))
            rate_zero |= 1 << SUSTAIN;
    }
}

void Operator::UpdateAttenuation()
{
    uint8_t ksl_base = (uint8_t)((chan_data >> SHIFT_KSLBASE) & 0xff);
    uint32_t tl = reg40 & 0x3f;
    uint8_t ksl_shift = KslShiftTable[reg40 >> 6];
    total_level = (int32_t)((tl << 2) + (ksl_base >> ksl_shift));
}

void Operator::UpdateFrequency()
{
    uint32_t freq = chan_data & ((1 << 10) - 1);
    uint32_t block = (chan_data >> 10) & 7;
    wave_add = (freq << block) * freq_mul;
    if (reg20 & MASK_VIBRATO) {
        vib_strength = (uint8_t)(freq >> 7);
        vibrato = ((uint32_t)vib_strength << block) * freq_mul;
    } else {
        vib_strength = 0;
        vibrato = 0;
    }
}

void Operator::UpdateRates(const Chip *chip)
{
    uint8_t new_ksr = (uint8_t)((chan_data >> SHIFT_KEYCODE) & 0xff);
    if (!(reg20 & MASK_KSR))
        new_ksr >>= 2;
    if (ksr == new_ksr)
        return;
    ksr = new_ksr;
    UpdateAttack(chip);
    UpdateDecay(chip);
    UpdateRelease(chip);
}

uint32_t Operator::RateForward(uint32_t add)
{
    rate_index += add;
    uint32_t ret = rate_index >> RATE_SH;
    rate_index &= RATE_MASK;
    return ret;
}

template <Operator::State S> int32_t Operator::TemplateVolume()
{
    int32_t vol = volume;
    switch (S) {
    case OFF:
        return ENV_MAX;
    case ATTACK: {
        int32_t change = (int32_t)RateForward(attack_add);
        if (!change)
            return vol;
        vol += (int32_t)(((uint32_t)~vol * (uint32_t)change)) >> 3;
        if (vol < 0) {
            volume = 0;
            rate_index = 0;
            SetState(DECAY);
            return 0;
        }
        break;
    }
    case DECAY:
        vol += (int32_t)RateForward(decay_add);
        if (vol >= sustain_level) {
            if (vol >= ENV_MAX) {
                volume = ENV_MAX;
                SetState(OFF);
                return ENV_MAX;
            }
            rate_index = 0;
            SetState(SUSTAIN);
        }
        break;
    case SUSTAIN:
        if (reg20 & MASK_SUSTAIN)
            return vol;
        [[fallthrough]];
    case RELEASE:
        vol += (int32_t)RateForward(release_add);
        if (vol >= ENV_MAX) {
            volume = ENV_MAX;
            SetState(OFF);
            return ENV_MAX;
        }
        break;
    }
    volume = vol;
    return vol;
}

uint32_t Operator::ForwardVolume()
{
    return current_level + (uint32_t)(this->*volume_handler)();
}

uint32_t Operator::ForwardWave()
{
    wave_index += wave_current;
    return wave_index >> WAVE_SH;
}

int32_t Operator::GetWave(uint32_t index, uint32_t vol) const
{
    return (wave_base[index & wave_mask] * (int32_t)MulTable[vol]) >> MUL_SH;
}

int32_t Operator::GetSample(int32_t modulation)
{
    uint32_t vol = ForwardVolume();
    if (env_silent(vol)) {
        wave_index += wave_current;
        return 0;
    }
    uint32_t index = ForwardWave();
    index += (uint32_t)modulation;
    return GetWave(index, vol);
}

void Operator::Write20(const Chip *chip, uint8_t val)
{
    uint8_t change = reg20 ^ val;
    if (!change)
        return;
    reg20 = val;
    tremolo_mask = (val & 0x80) ? 0xff : 0;
    if (change & MASK_KSR)
        UpdateRates(chip);
    if ((reg20 & MASK_SUSTAIN) || !release_add)
        rate_zero |= 1 << SUSTAIN;
    else
        rate_zero &= ~(1 << SUSTAIN);
    if (change & (0xf | MASK_VIBRATO)) {
        freq_mul = chip->freq_mul[val & 0xf];
        UpdateFrequency();
    }
}

void Operator::Write40(const Chip *, uint8_t val)
{
    if (!(reg40 ^ val))
        return;
    reg40 = val;
    UpdateAttenuation();
}

void Operator::Write60(const Chip *chip, uint8_t val)
{
    uint8_t change = reg60 ^ val;
    reg60 = val;
    if (change & 0x0f)
        UpdateDecay(chip);
    if (change & 0xf0)
        UpdateAttack(chip);
}

void Operator::Write80(const Chip *chip, uint8_t val)
{
    uint8_t change = reg80 ^ val;
    if (!change)
        return;
    reg80 = val;
    uint8_t sustain = val >> 4;
    sustain |= (sustain + 1) & 0x10; // 15 becomes 31
    sustain_level = sustain << 4;
    if (change & 0x0f)
        UpdateRelease(chip);
}

void Operator::WriteE0(const Chip *chip, uint8_t val)
{
    if (!(regE0 ^ val))
        return;
    uint8_t wave_form = val & ((0x3 & chip->wave_form_mask) | (0x7 & chip->opl3_active));
    regE0 = val;
    wave_base = WaveTable + WaveBaseTable[wave_form];
    wave_start = (uint32_t)WaveStartTable[wave_form] << WAVE_SH;
    wave_mask = WaveMaskTable[wave_form];
}

void Operator::KeyOn(uint8_t mask)
{
    if (!key_on) {
        wave_index = wave_start;
        rate_index = 0;
        SetState(ATTACK);
    }
    key_on |= mask;
}

void Operator::KeyOff(uint8_t mask)
{
    key_on &= ~mask;
    if (!key_on && state != OFF)
        SetState(RELEASE);
}

// ---------------------------------------------------------------------------------------------
// Channel

Channel::Channel()
{
    chan_data = 0;
    old[0] = old[1] = 0;
    feedback = 31;
    regB0 = regC0 = 0;
    four_mask = 0;
    mask_left = mask_right = -1;
    synth_handler = &Channel::BlockTemplate<sm2FM>;
}

void Channel::SetChanData(const Chip *chip, uint32_t data)
{
    uint32_t change = chan_data ^ data;
    chan_data = data;
    Op(0)->chan_data = data;
    Op(1)->chan_data = data;
    Op(0)->UpdateFrequency();
    Op(1)->UpdateFrequency();
    if (change & (0xffu << SHIFT_KSLBASE)) {
        Op(0)->UpdateAttenuation();
        Op(1)->UpdateAttenuation();
    }
    if (change & (0xffu << SHIFT_KEYCODE)) {
        Op(0)->UpdateRates(chip);
        Op(1)->UpdateRates(chip);
    }
}

void Channel::UpdateFrequency(const Chip *chip, uint8_t four_op)
{
    uint32_t data = chan_data & 0xffff;
    uint32_t ksl_base = KslTable[data >> 6];
    uint32_t key_code = (data & 0x1c00) >> 9;
    if (chip->reg08 & 0x40)
        key_code |= (data & 0x100) >> 8;
    else
        key_code |= (data & 0x200) >> 9;
    data |= (key_code << SHIFT_KEYCODE) | (ksl_base << SHIFT_KSLBASE);
    SetChanData(chip, data);
    if (four_op & 0x3f)
        (this + 1)->SetChanData(chip, data);
}

void Channel::WriteA0(const Chip *chip, uint8_t val)
{
    uint8_t four_op = chip->reg104 & chip->opl3_active & four_mask;
    if (four_op > 0x80)
        return;
    uint32_t change = (chan_data ^ val) & 0xff;
    if (change) {
        chan_data ^= change;
        UpdateFrequency(chip, four_op);
    }
}

void Channel::WriteB0(const Chip *chip, uint8_t val)
{
    uint8_t four_op = chip->reg104 & chip->opl3_active & four_mask;
    if (four_op > 0x80)
        return;
    uint32_t change = (chan_data ^ ((uint32_t)val << 8)) & 0x1f00;
    if (change) {
        chan_data ^= change;
        UpdateFrequency(chip, four_op);
    }
    if (!((val ^ regB0) & 0x20))
        return;
    regB0 = val;
    if (val & 0x20) {
        Op(0)->KeyOn(1);
        Op(1)->KeyOn(1);
        if (four_op & 0x3f) {
            (this + 1)->Op(0)->KeyOn(1);
            (this + 1)->Op(1)->KeyOn(1);
        }
    } else {
        Op(0)->KeyOff(1);
        Op(1)->KeyOff(1);
        if (four_op & 0x3f) {
            (this + 1)->Op(0)->KeyOff(1);
            (this + 1)->Op(1)->KeyOff(1);
        }
    }
}

void Channel::WriteC0(const Chip *chip, uint8_t val)
{
    uint8_t change = val ^ regC0;
    if (!change)
        return;
    regC0 = val;
    feedback = (regC0 >> 1) & 7;
    feedback = feedback ? (uint8_t)(9 - feedback) : 31;

    bool rhythm_hold = (four_mask & 0x40) && (chip->regBD & 0x20);
    if (chip->opl3_active) {
        if ((chip->reg104 & four_mask) & 0x3f) {
            Channel *chan0 = (four_mask & 0x80) ? this - 1 : this;
            Channel *chan1 = chan0 + 1;
            uint8_t synth = (uint8_t)(((chan0->regC0 & 1) << 0) | ((chan1->regC0 & 1) << 1));
            switch (synth) {
            case 0: chan0->synth_handler = &Channel::BlockTemplate<sm3FMFM>; break;
            case 1: chan0->synth_handler = &Channel::BlockTemplate<sm3AMFM>; break;
            case 2: chan0->synth_handler = &Channel::BlockTemplate<sm3FMAM>; break;
            default: chan0->synth_handler = &Channel::BlockTemplate<sm3AMAM>; break;
            }
        } else if (rhythm_hold) {
            // channel 6's rhythm function renders it
        } else if (regC0 & 1) {
            synth_handler = &Channel::BlockTemplate<sm3AM>;
        } else {
            synth_handler = &Channel::BlockTemplate<sm3FM>;
        }
        mask_left = (regC0 & 0x10) ? -1 : 0;
        mask_right = (regC0 & 0x20) ? -1 : 0;
    } else {
        if (rhythm_hold) {
        } else if (regC0 & 1) {
            synth_handler = &Channel::BlockTemplate<sm2AM>;
        } else {
            synth_handler = &Channel::BlockTemplate<sm2FM>;
        }
    }
}

void Channel::ResetC0(const Chip *chip)
{
    uint8_t val = regC0;
    regC0 ^= 0xff;
    WriteC0(chip, val);
}

template <bool Stereo> void Channel::GeneratePercussion(Chip *chip, int32_t *output)
{
    // Bass drum
    int32_t mod = (int32_t)((uint32_t)(old[0] + old[1]) >> feedback);
    old[0] = old[1];
    old[1] = Op(0)->GetSample(mod);
    mod = (regC0 & 1) ? 0 : old[0];
    int32_t sample = Op(1)->GetSample(mod);

    uint32_t noise_bit = chip->ForwardNoise() & 1;
    uint32_t c1 = Op(2)->ForwardWave();
    uint32_t c5 = Op(5)->ForwardWave();
    uint32_t phase_bit = (((c1 & 0x88) ^ ((c1 << 5) & 0x80)) | ((c5 ^ (c5 << 2)) & 0x20)) ? 0x02 : 0x00;

    // Hi-hat
    uint32_t hh_vol = Op(2)->ForwardVolume();
    if (!env_silent(hh_vol)) {
        uint32_t hh_index = (phase_bit << 8) | (0x34u << (phase_bit ^ (noise_bit << 1)));
        sample += Op(2)->GetWave(hh_index, hh_vol);
    }
    // Snare drum
    uint32_t sd_vol = Op(3)->ForwardVolume();
    if (!env_silent(sd_vol)) {
        uint32_t sd_index = (0x100 + (c1 & 0x100)) ^ (noise_bit << 8);
        sample += Op(3)->GetWave(sd_index, sd_vol);
    }
    // Tom-tom
    sample += Op(4)->GetSample(0);
    // Top cymbal
    uint32_t tc_vol = Op(5)->ForwardVolume();
    if (!env_silent(tc_vol)) {
        uint32_t tc_index = (1 + phase_bit) << 8;
        sample += Op(5)->GetWave(tc_index, tc_vol);
    }
    sample *= 2;
    output[0] += sample;
    if (Stereo)
        output[1] += sample;
}

template <SynthMode Mode> Channel *Channel::BlockTemplate(Chip *chip, uint32_t samples, int32_t *output)
{
    switch (Mode) {
    case sm2AM:
    case sm3AM:
        if (Op(0)->Silent() && Op(1)->Silent()) {
            old[0] = old[1] = 0;
            return this + 1;
        }
        break;
    case sm2FM:
    case sm3FM:
        if (Op(1)->Silent()) {
            old[0] = old[1] = 0;
            return this + 1;
        }
        break;
    case sm3FMFM:
        if (Op(3)->Silent()) {
            old[0] = old[1] = 0;
            return this + 2;
        }
        break;
    case sm3AMFM:
        if (Op(0)->Silent() && Op(3)->Silent()) {
            old[0] = old[1] = 0;
            return this + 2;
        }
        break;
    case sm3FMAM:
        if (Op(1)->Silent() && Op(3)->Silent()) {
            old[0] = old[1] = 0;
            return this + 2;
        }
        break;
    case sm3AMAM:
        if (Op(0)->Silent() && Op(2)->Silent() && Op(3)->Silent()) {
            old[0] = old[1] = 0;
            return this + 2;
        }
        break;
    default:
        break;
    }
    Op(0)->Prepare(chip);
    Op(1)->Prepare(chip);
    if (Mode > sm4Start) {
        Op(2)->Prepare(chip);
        Op(3)->Prepare(chip);
    }
    if (Mode > sm6Start) {
        Op(4)->Prepare(chip);
        Op(5)->Prepare(chip);
    }
    const bool stereo = chip->stereo_output != 0;
    for (uint32_t i = 0; i < samples; i++) {
        if (Mode == sm2Percussion) {
            GeneratePercussion<false>(chip, output + i);
            continue;
        } else if (Mode == sm3Percussion) {
            GeneratePercussion<true>(chip, output + i * 2);
            continue;
        }
        int32_t mod = (int32_t)((uint32_t)(old[0] + old[1]) >> feedback);
        old[0] = old[1];
        old[1] = Op(0)->GetSample(mod);
        int32_t sample = 0;
        int32_t out0 = old[0];
        if (Mode == sm2AM || Mode == sm3AM) {
            sample = out0 + Op(1)->GetSample(0);
        } else if (Mode == sm2FM || Mode == sm3FM) {
            sample = Op(1)->GetSample(out0);
        } else if (Mode == sm3FMFM) {
            int32_t next = Op(1)->GetSample(out0);
            next = Op(2)->GetSample(next);
            sample = Op(3)->GetSample(next);
        } else if (Mode == sm3AMFM) {
            sample = out0;
            int32_t next = Op(1)->GetSample(0);
            next = Op(2)->GetSample(next);
            sample += Op(3)->GetSample(next);
        } else if (Mode == sm3FMAM) {
            sample = Op(1)->GetSample(out0);
            int32_t next = Op(2)->GetSample(0);
            sample += Op(3)->GetSample(next);
        } else if (Mode == sm3AMAM) {
            sample = out0;
            int32_t next = Op(1)->GetSample(0);
            sample += Op(2)->GetSample(next);
            sample += Op(3)->GetSample(0);
        }
        if (Mode == sm2AM || Mode == sm2FM) {
            if (stereo) {
                output[i * 2 + 0] += sample;
                output[i * 2 + 1] += sample;
            } else {
                output[i] += sample;
            }
        } else {
            output[i * 2 + 0] += sample & mask_left;
            output[i * 2 + 1] += sample & mask_right;
        }
    }
    switch (Mode) {
    case sm2AM:
    case sm2FM:
    case sm3AM:
    case sm3FM:
        return this + 1;
    case sm3FMFM:
    case sm3AMFM:
    case sm3FMAM:
    case sm3AMAM:
        return this + 2;
    default:
        return this + 3;
    }
}

// ---------------------------------------------------------------------------------------------
// Chip

Chip::Chip()
{
    lfo_counter = lfo_add = 0;
    noise_counter = noise_add = 0;
    noise_value = 1;
    std::memset(freq_mul, 0, sizeof(freq_mul));
    std::memset(linear_rates, 0, sizeof(linear_rates));
    std::memset(attack_rates, 0, sizeof(attack_rates));
    reg104 = reg08 = regBD = 0;
    vibrato_index = tremolo_index = 0;
    vibrato_sign = 0;
    vibrato_shift = 0;
    tremolo_value = 0;
    vibrato_strength = 0;
    tremolo_strength = 0;
    wave_form_mask = 0;
    opl3_active = 0;
    stereo_output = 0;
}

uint32_t Chip::ForwardNoise()
{
    noise_counter += noise_add;
    uint32_t count = noise_counter >> LFO_SH;
    noise_counter &= WAVE_MASK;
    for (; count > 0; --count) {
        noise_value ^= 0x800302u & (0u - (noise_value & 1));
        noise_value >>= 1;
    }
    return noise_value;
}

uint32_t Chip::ForwardLFO(uint32_t samples)
{
    vibrato_sign = (int8_t)(VibratoTable[vibrato_index >> 2] >> 7);
    vibrato_shift = (uint8_t)((VibratoTable[vibrato_index >> 2] & 7) + vibrato_strength);
    tremolo_value = (uint8_t)(TremoloTable[tremolo_index] >> tremolo_strength);

    uint32_t todo = LFO_MAX - lfo_counter;
    uint32_t count = (todo + lfo_add - 1) / lfo_add;
    if (count > samples) {
        count = samples;
        lfo_counter += count * lfo_add;
    } else {
        lfo_counter += count * lfo_add;
        lfo_counter &= LFO_MAX - 1;
        vibrato_index = (vibrato_index + 1) & 31;
        if (tremolo_index + 1 < 52)
            ++tremolo_index;
        else
            tremolo_index = 0;
    }
    return count;
}

void Chip::WriteBD(uint8_t val)
{
    uint8_t change = regBD ^ val;
    if (!change)
        return;
    regBD = val;
    vibrato_strength = (val & 0x40) ? 0x00 : 0x01;
    tremolo_strength = (val & 0x80) ? 0x00 : 0x02;
    if (val & 0x20) {
        if (change & 0x20) {
            if (stereo_output)
                chan[6].synth_handler = &Channel::BlockTemplate<sm3Percussion>;
            else
                chan[6].synth_handler = &Channel::BlockTemplate<sm2Percussion>;
        }
        auto key = [](Operator &op, bool on) {
            if (on)
                op.KeyOn(2);
            else
                op.KeyOff(2);
        };
        key(chan[6].op[0], val & 0x10);
        key(chan[6].op[1], val & 0x10);
        key(chan[7].op[0], val & 0x01);
        key(chan[7].op[1], val & 0x08);
        key(chan[8].op[0], val & 0x04);
        key(chan[8].op[1], val & 0x02);
    } else if (change & 0x20) {
        chan[6].ResetC0(this);
        chan[6].op[0].KeyOff(2);
        chan[6].op[1].KeyOff(2);
        chan[7].op[0].KeyOff(2);
        chan[7].op[1].KeyOff(2);
        chan[8].op[0].KeyOff(2);
        chan[8].op[1].KeyOff(2);
    }
}

namespace {
// The operator or channel a register addresses, or null.
Operator *reg_operator(Chip *chip, uint32_t reg)
{
    int index = OpOffsetTable[((reg >> 3) & 0x20) | (reg & 0x1f)];
    return index >= 0 ? &chip->chan[index >> 1].op[index & 1] : nullptr;
}

Channel *reg_channel(Chip *chip, uint32_t reg)
{
    int index = ChanOffsetTable[((reg >> 4) & 0x10) | (reg & 0xf)];
    return index >= 0 ? &chip->chan[index] : nullptr;
}
} // namespace

void Chip::WriteReg(uint32_t reg, uint8_t val)
{
    reg &= 0x1ff;
    switch ((reg & 0xf0) >> 4) {
    case 0x0:
        if (reg == 0x01) {
            wave_form_mask = (val & 0x20) ? 0x7 : 0x0;
        } else if (reg == 0x08) {
            reg08 = val;
        } else if (reg == 0x104) {
            if (!((reg104 ^ val) & 0x3f))
                return;
            reg104 = 0x80 | (val & 0x3f);
        } else if (reg == 0x105) {
            if (!((opl3_active ^ val) & 1))
                return;
            opl3_active = (val & 1) ? 0xff : 0;
            for (Channel &c : chan)
                c.ResetC0(this);
        }
        break;
    case 0x2:
    case 0x3:
        if (Operator *op = reg_operator(this, reg))
            op->Write20(this, val);
        break;
    case 0x4:
    case 0x5:
        if (Operator *op = reg_operator(this, reg))
            op->Write40(this, val);
        break;
    case 0x6:
    case 0x7:
        if (Operator *op = reg_operator(this, reg))
            op->Write60(this, val);
        break;
    case 0x8:
    case 0x9:
        if (Operator *op = reg_operator(this, reg))
            op->Write80(this, val);
        break;
    case 0xa:
        if (Channel *ch = reg_channel(this, reg))
            ch->WriteA0(this, val);
        break;
    case 0xb:
        if (reg == 0xbd)
            WriteBD(val);
        else if (reg == 0x1bd)
            break;
        else if (Channel *ch = reg_channel(this, reg))
            ch->WriteB0(this, val);
        break;
    case 0xc:
        if (Channel *ch = reg_channel(this, reg))
            ch->WriteC0(this, val);
        break;
    case 0xe:
    case 0xf:
        if (Operator *op = reg_operator(this, reg))
            op->WriteE0(this, val);
        break;
    default:
        break;
    }
}

uint32_t Chip::WriteAddr(uint32_t port, uint8_t val)
{
    switch (port & 3) {
    case 0:
        return val;
    case 2:
        if (opl3_active || val == 0x05)
            return 0x100 | val;
        return val;
    default:
        return 0;
    }
}

void Chip::GenerateBlock2(uint32_t total, int32_t *output)
{
    while (total > 0) {
        uint32_t samples = ForwardLFO(total);
        std::memset(output, 0, sizeof(int32_t) * samples);
        for (Channel *ch = chan; ch < chan + 9;)
            ch = (ch->*(ch->synth_handler))(this, samples, output);
        total -= samples;
        output += samples;
    }
}

void Chip::GenerateBlock3(uint32_t total, int32_t *output)
{
    while (total > 0) {
        uint32_t samples = ForwardLFO(total);
        std::memset(output, 0, sizeof(int32_t) * samples * 2);
        for (Channel *ch = chan; ch < chan + 18;)
            ch = (ch->*(ch->synth_handler))(this, samples, output);
        total -= samples;
        output += samples * 2;
    }
}

namespace {
// (increase table index, shift) of a rate index.
void envelope_select(int val, int &index, int &shift)
{
    if (val < 13 * 4) {
        shift = 12 - (val >> 2);
        index = val & 3;
    } else if (val < 15 * 4) {
        shift = 0;
        index = val - 12 * 4;
    } else {
        shift = 0;
        index = 12;
    }
}
// The attack increments for a rate (scale: chip rate / output rate), entries 62-75 included.
void attack_search(double scale, uint32_t *attack_rates)
{
    for (int i = 0; i < 62; i++) {
        int index, shift;
        envelope_select(i, index, shift);
        int32_t original = (int32_t)(uint32_t)((double)(AttackSamplesTable[index] << shift) / scale);
        int32_t guess_add = (int32_t)(uint32_t)(scale * (double)(EnvelopeIncreaseTable[index] << (RATE_SH - shift - 3)));
        int32_t best_add = guess_add;
        uint32_t best_diff = 1u << 30;
        for (int passes = 0; passes < 16; passes++) {
            int32_t volume = ENV_MAX;
            int32_t samples = 0;
            uint32_t count = 0;
            if (original >= 1) {
                for (;;) {
                    count += (uint32_t)guess_add;
                    int32_t change = (int32_t)(count >> RATE_SH);
                    if (change)
                        volume += (int32_t)((uint32_t)~volume * (uint32_t)change) >> 3;
                    samples++;
                    if (volume <= 0)
                        break;
                    count &= RATE_MASK;
                    if (samples >= original * 2)
                        break;
                }
            }
            int32_t diff = original - samples;
            uint32_t ldiff = (uint32_t)std::abs(diff);
            if (ldiff < best_diff) {
                best_diff = ldiff;
                best_add = guess_add;
                if (!best_diff)
                    break;
            }
            // Linear correction in 32-bit integers; the product wraps for large guesses.
            int32_t correct = (int32_t)(((uint32_t)samples << 12) / (uint32_t)original);
            guess_add = (int32_t)((uint32_t)guess_add * (uint32_t)correct) >> 12;
            if (diff < 0)
                guess_add++;
            else
                guess_add--;
        }
        attack_rates[i] = (uint32_t)best_add;
    }
    for (int i = 62; i < 76; i++)
        attack_rates[i] = 8u << RATE_SH;
}
} // namespace

void Chip::Setup(uint32_t rate, int stereo)
{
    stereo_output = stereo;
    double scale = OPLRATE / (double)rate;

    lfo_add = (uint32_t)(0.5 + scale * (1 << LFO_SH));
    noise_add = lfo_add;
    lfo_counter = 0;
    noise_counter = 0;
    noise_value = 1;
    vibrato_index = 0;
    tremolo_index = 0;

    uint32_t freq_scale = (uint32_t)(0.5 + scale * 2048);
    static const uint8_t freq_create[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};
    for (int i = 0; i < 16; i++)
        freq_mul[i] = freq_scale * freq_create[i];

    for (int i = 0; i < 76; i++) {
        int index, shift;
        envelope_select(i, index, shift);
        linear_rates[i] = (uint32_t)(scale * (double)(EnvelopeIncreaseTable[index] << (RATE_SH - shift - 3)));
    }

    // Attack increments that make an attack last as many samples as on the chip. The search
    // depends on the rate alone and is slow: a state load sets the chip up again each time.
    static uint32_t attack_rate_done, attack_cache[76];
    if (attack_rate_done != rate) {
        attack_rate_done = 0;
        attack_search(scale, attack_cache);
        attack_rate_done = rate;
    }
    std::memcpy(attack_rates, attack_cache, sizeof(attack_rates));

    // Four-operator roles: the first channel of a pair holds its 104h bit, the second also bit 7.
    static const uint8_t four_masks[18] = {0x01, 0x81, 0x02, 0x82, 0x04, 0x84, 0x40, 0x40, 0x40,
                                           0x08, 0x88, 0x10, 0x90, 0x20, 0xa0, 0x00, 0x00, 0x00};
    for (int i = 0; i < 18; i++)
        chan[i].four_mask = four_masks[i];

    // Register reset: each register sees a change in OPL3 mode, then bank 0 again in OPL2 mode.
    if (!(opl3_active & 1)) {
        opl3_active = 0xff;
        for (Channel &c : chan)
            c.ResetC0(this);
    }
    for (uint32_t i = 0; i < 512; i++) {
        if (i == 0x105)
            continue;
        WriteReg(i, 0xff);
        WriteReg(i, 0x00);
    }
    if (opl3_active & 1) {
        opl3_active = 0;
        for (Channel &c : chan)
            c.ResetC0(this);
    }
    for (uint32_t i = 0; i < 255; i++) {
        WriteReg(i, 0xff);
        WriteReg(i, 0x00);
    }
}

} // namespace DBOPL
