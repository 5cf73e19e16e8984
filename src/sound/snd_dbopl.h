#pragma once
// DBOPL: the OPL2 (YM3812) and OPL3 (YMF262) FM synthesiser, rendering at the output rate.
//
// Units: attenuation ("level") in steps of 3/16 dB, 0 loudest; envelope volume 0..511, a level of
// 384 or more is silence. Phase accumulators are 32 bits, their top 10 bits index a 1,024-step
// wave cycle. Every rate and frequency constant is scaled once in Chip::Setup.
#include <cstdint>

namespace DBOPL {

struct Chip;
struct Channel;
struct Operator;

// Synthesis modes of a channel (the template values of Channel::BlockTemplate).
enum SynthMode {
    sm2AM = 0,         // OPL2 style, additive
    sm2FM = 1,         // OPL2 style, A modulates B
    sm3AM = 2,         // OPL3 style with output masks, additive
    sm3FM = 3,         // OPL3 style, A modulates B
    sm4Start = 4,
    sm3FMFM = 5,       // 4-op A -> B -> C -> D
    sm3AMFM = 6,       // 4-op A; B -> C -> D
    sm3FMAM = 7,       // 4-op A -> B; C -> D
    sm3AMAM = 8,       // 4-op A; B -> C; D
    sm6Start = 9,
    sm2Percussion = 10, // rhythm, one output value
    sm3Percussion = 11, // rhythm, left and right
};

typedef int32_t (Operator::*VolumeHandler)();
typedef Channel *(Channel::*SynthHandler)(Chip *chip, uint32_t samples, int32_t *output);

// Shared tables, built once by InitTables.
extern bool doneTables;
extern uint16_t MulTable[384];
extern int16_t WaveTable[4096];
extern uint8_t KslTable[128];
extern uint8_t TremoloTable[52];
// Register number -> internal channel index (bank bit 4), or -1.
extern int8_t ChanOffsetTable[32];
// Operator register offset (bank bit 5) -> internal channel index * 2 + operator, or -1.
extern int8_t OpOffsetTable[64];

extern const uint8_t KslShiftTable[4];
extern const int16_t WaveBaseTable[8];
extern const uint16_t WaveStartTable[8];
extern const uint16_t WaveMaskTable[8];
extern const uint8_t EnvelopeIncreaseTable[13];
extern const uint8_t AttackSamplesTable[13];
extern const int8_t VibratoTable[8];

void InitTables();

struct Operator {
    enum State { OFF = 0, RELEASE = 1, SUSTAIN = 2, DECAY = 3, ATTACK = 4 };

    VolumeHandler volume_handler;
    const int16_t *wave_base;
    uint32_t wave_mask;
    uint32_t wave_start;
    uint32_t wave_index;
    uint32_t wave_add;
    uint32_t wave_current;
    uint32_t chan_data;
    uint32_t freq_mul;
    uint32_t vibrato;
    int32_t sustain_level;
    int32_t total_level;
    uint32_t current_level;
    int32_t volume;
    uint32_t attack_add;
    uint32_t decay_add;
    uint32_t release_add;
    uint32_t rate_index;
    uint8_t rate_zero;
    uint8_t key_on;
    uint8_t reg20, reg40, reg60, reg80, regE0;
    uint8_t state;
    uint8_t tremolo_mask;
    uint8_t vib_strength;
    uint8_t ksr;

    Operator();

    void Write20(const Chip *chip, uint8_t val);
    void Write40(const Chip *chip, uint8_t val);
    void Write60(const Chip *chip, uint8_t val);
    void Write80(const Chip *chip, uint8_t val);
    void WriteE0(const Chip *chip, uint8_t val);
    void KeyOn(uint8_t mask);
    void KeyOff(uint8_t mask);
    void UpdateFrequency();
    void UpdateRates(const Chip *chip);
    void UpdateAttenuation();
    void UpdateAttack(const Chip *chip);
    void UpdateDecay(const Chip *chip);
    void UpdateRelease(const Chip *chip);
    void SetState(uint8_t s);
    bool Silent() const;
    void Prepare(const Chip *chip);

    template <State S> int32_t TemplateVolume();
    uint32_t RateForward(uint32_t add);
    uint32_t ForwardVolume();
    uint32_t ForwardWave();
    int32_t GetWave(uint32_t index, uint32_t vol) const;
    int32_t GetSample(int32_t modulation);
};

struct Channel {
    Operator op[2];
    SynthHandler synth_handler;
    uint32_t chan_data;
    int32_t old[2];
    uint8_t feedback;
    uint8_t regB0;
    uint8_t regC0;
    uint8_t four_mask;
    int8_t mask_left;
    int8_t mask_right;

    Channel();

    // Operator i of this channel and the following ones (i / 2 channels further on).
    Operator *Op(unsigned index) { return &(this + (index >> 1))->op[index & 1]; }

    void SetChanData(const Chip *chip, uint32_t data);
    void UpdateFrequency(const Chip *chip, uint8_t four_op);
    void WriteA0(const Chip *chip, uint8_t val);
    void WriteB0(const Chip *chip, uint8_t val);
    void WriteC0(const Chip *chip, uint8_t val);
    void ResetC0(const Chip *chip);

    template <bool Stereo> void GeneratePercussion(Chip *chip, int32_t *output);
    template <SynthMode Mode> Channel *BlockTemplate(Chip *chip, uint32_t samples, int32_t *output);
};

struct Chip {
    uint32_t lfo_counter;
    uint32_t lfo_add;
    uint32_t noise_counter;
    uint32_t noise_add;
    uint32_t noise_value;
    uint32_t freq_mul[16];
    uint32_t linear_rates[76];
    uint32_t attack_rates[76];
    Channel chan[18];
    uint8_t reg104;
    uint8_t reg08;
    uint8_t regBD;
    uint8_t vibrato_index;
    uint8_t tremolo_index;
    int8_t vibrato_sign;
    uint8_t vibrato_shift;
    uint8_t tremolo_value;
    uint8_t vibrato_strength;
    uint8_t tremolo_strength;
    uint8_t wave_form_mask;
    uint8_t opl3_active;
    int stereo_output;

    Chip();

    // Rate-dependent constants and a full register reset (keys released, OPL3 mode off).
    void Setup(uint32_t rate, int stereo);
    // The register number an address-port write selects (0 on odd ports).
    uint32_t WriteAddr(uint32_t port, uint8_t val);
    // One register write; bit 8 of reg selects bank 1.
    void WriteReg(uint32_t reg, uint8_t val);
    void WriteBD(uint8_t val);
    // n mono samples from channels 0-8 (overwrites output).
    void GenerateBlock2(uint32_t samples, int32_t *output);
    // n interleaved stereo frames from all 18 channels (overwrites output).
    void GenerateBlock3(uint32_t samples, int32_t *output);

    uint32_t ForwardLFO(uint32_t samples);
    uint32_t ForwardNoise();
};

} // namespace DBOPL
