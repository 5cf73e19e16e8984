// Mindscape Music Board: two AY-3-8910 register files, port decoding and the stereo mix.
#include "sound/snd_mmb.h"

#include "core/io.h"
#include "core/log.h"

namespace {

// Register writes first bring the output buffer up to the current sound position and only then
// change the chip, so a change is heard from the sample at which the guest made it. Even ports
// latch a register number; odd ports pass data to the decoder, which keeps the readable copy and
// hands combined values to the sound generator. The mixer callback completes the buffer, adds it
// to the shared stream and rewinds the position.
void mmb_register_write(mmb_chip_t *chip, uint8_t val)
{
    const int r = chip->addr;
    uint8_t *regs = chip->regs;
    ay8910_t *psg = &chip->psg;
    switch (r) {
    case 0:
    case 2:
    case 4:
        regs[r] = val;
        // The period is rebuilt from both halves on a write to either: FEh here with 01h in the
        // high register gives 1FEh.
        ay8910_set_tone(psg, r / 2, (regs[r + 1] << 8) | val);
        break;
    case 1:
    case 3:
    case 5:
        regs[r] = val & 0x0F;
        ay8910_set_tone(psg, (r - 1) / 2, ((val & 0x0F) << 8) | regs[r - 1]);
        break;
    case 6:
        regs[r] = val & 0x1F;
        ay8910_set_noise(psg, val & 0x1F);
        break;
    case 7:
        regs[r] = val;
        // The mixer call takes tone bit, noise bit and envelope bit together, so the envelope bit
        // is fetched from the volume register. Writing 38h passes 0 for tone and 1 for noise on
        // all three channels.
        for (int c = 0; c < 3; c++)
            ay8910_set_mixer(psg, c, (val >> c) & 1, (val >> (c + 3)) & 1, (regs[8 + c] >> 4) & 1);
        break;
    case 8:
    case 9:
    case 10: {
        const int c = r - 8;
        regs[r] = val;
        ay8910_set_volume(psg, c, val & 0x0F);
        ay8910_set_mixer(psg, c, (regs[7] >> c) & 1, (regs[7] >> (c + 3)) & 1, (val >> 4) & 1);
        break;
    }
    case 11:
    case 12:
        regs[r] = val;
        ay8910_set_envelope(psg, (regs[12] << 8) | regs[11]);
        break;
    case 13:
        regs[r] = val;
        ay8910_set_envelope_shape(psg, val & 0x0F);
        break;
    case 14:
    case 15:
        regs[r] = val;
        break;
    // The latch accepts any byte, so numbers above 15 end here and never index past the 16
    // registers.
    default:
        break;
    }
}

} // namespace

void mmb_update(mmb_t *mmb)
{
    // The buffer holds SOUNDBUFLEN frames, so a later sound position must not carry the loop
    // beyond it.
    const int end = sound_pos_global > SOUNDBUFLEN ? SOUNDBUFLEN : sound_pos_global;
    // The position persists between calls, so a repeated call renders just the frames still due.
    for (; mmb->pos < end; mmb->pos++) {
        ay8910_process(&mmb->chip[0].psg);
        ay8910_process(&mmb->chip[1].psg);
        ay8910_remove_dc(&mmb->chip[0].psg);
        ay8910_remove_dc(&mmb->chip[1].psg);
        // Six channels at full volume go past the 16-bit range: saturate rather than wrap.
        mmb->buffer[mmb->pos * 2] = sound_sat16((mmb->chip[0].psg.left + mmb->chip[1].psg.left) * 16000);
        mmb->buffer[mmb->pos * 2 + 1] = sound_sat16((mmb->chip[0].psg.right + mmb->chip[1].psg.right) * 16000);
    }
}

void mmb_write(uint16_t port, uint8_t val, void *p)
{
    mmb_t *mmb = static_cast<mmb_t *>(p);
    mmb_update(mmb);
    switch (port & 3) {
    case 0:
        mmb->chip[0].addr = val;
        break;
    case 1:
        mmb_register_write(&mmb->chip[0], val);
        break;
    case 2:
        mmb->chip[1].addr = val;
        break;
    default:
        mmb_register_write(&mmb->chip[1], val);
        break;
    }
}

uint8_t mmb_read(uint16_t port, void *p)
{
    mmb_t *mmb = static_cast<mmb_t *>(p);
    // Port bit 1 alone picks the chip, so both ports of a pair read the selected register.
    const mmb_chip_t &chip = mmb->chip[(port & 2) ? 1 : 0];
    if (chip.addr <= 13)
        return chip.regs[chip.addr];
    // Register 14 reads back its written value only while bit 6 of register 7 is set, and 0
    // otherwise; register 15 depends on bit 7 in the same way.
    if (chip.addr == 14)
        return (chip.regs[7] & 0x40) ? chip.regs[14] : 0;
    if (chip.addr == 15)
        return (chip.regs[7] & 0x80) ? chip.regs[15] : 0;
    return 0;
}

void mmb_get_buffer(int32_t *buffer, int len, void *p)
{
    mmb_t *mmb = static_cast<mmb_t *>(p);
    mmb_update(mmb);
    if (len > SOUNDBUFLEN)
        len = SOUNDBUFLEN;
    // Samples are added, not stored, because other sources share this buffer; len counts stereo
    // frames, hence twice as many values.
    for (int c = 0; c < len * 2; c++)
        buffer[c] += mmb->buffer[c];
    mmb->pos = 0;
}

void mmb_init(mmb_t *mmb, uint16_t base, int ports, int clock)
{
    sound_add_handler(mmb_get_buffer, mmb);
    for (mmb_chip_t &chip : mmb->chip) {
        ay8910_configure(&chip.psg, 0, (double)clock, 48000);
        for (int c = 0; c < 3; c++)
            ay8910_set_pan(&chip.psg, c, 0.5, 1);
    }
    io_sethandler(base, ports, mmb_read, nullptr, nullptr, mmb_write, nullptr, nullptr, mmb);
}

void *mmb_device_init(const device_t *info)
{
    mmb_t *mmb = new mmb_t();
    const int a96 = device_get_config_int(info, "addr96") & 0x0F;
    const int a52 = device_get_config_int(info, "addr52") & 0x0F;
    // The two nibbles fill address bits 6-9 and 2-5: 12 and 0 give 300h. The base is thus a
    // multiple of four, which the port masks rely on.
    mmb_init(mmb, (uint16_t)((a96 << 6) | (a52 << 2)), 4, MMB_CLOCK);
    return mmb;
}

void mmb_device_close(void *p)
{
    delete static_cast<mmb_t *>(p);
}

namespace {

#define MMB_NIBBLES                                                                           \
    {                                                                                         \
        {"0000", 0}, {"0001", 1}, {"0010", 2}, {"0011", 3}, {"0100", 4}, {"0101", 5},         \
            {"0110", 6}, {"0111", 7}, {"1000", 8}, {"1001", 9}, {"1010", 10}, {"1011", 11},   \
            {"1100", 12}, {"1101", 13}, {"1110", 14}, {"1111", 15}, {"", 0}                   \
    }

const device_config_t mmb_config[] = {
    {"addr96", "Base address A9...A6", CONFIG_SELECTION, "", 12, MMB_NIBBLES},
    {"addr52", "Base address A5...A2", CONFIG_SELECTION, "", 0, MMB_NIBBLES},
    {"", "", CONFIG_END, "", 0, {{"", 0}}},
};

} // namespace

const device_t mmb_device = {"Mindscape Music Board", 0, mmb_device_init, mmb_device_close, nullptr,
                             nullptr, nullptr, nullptr, mmb_config};
