// The Sound Blaster cards: each model's chips and ports, the Micro Channel POS registers, the
// mixing functions with their output filters, and the save-state description of a card.
#include "sound/snd_sb.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/io.h"
#include "core/log.h"
#include "core/mca.h"
#include "core/rom.h"
#include "core/savestate_types.h"
#include "sound/sound.h"

// Builds a card as one sb_t record, connects its FM, DSP and mixer handlers to I/O ports, and
// registers a callback that adds its sound to a stereo block. ISA models install their ports at
// init from the configured address, while Micro Channel models wait for a POS write that enables
// them. A mixing callback first brings the chip buffers up to date, then scales and filters frame
// by frame, and last rewinds the fill positions. Filter histories are file-level variables, so
// init clears them. For save states, sb_state describes the record, and its two callbacks test
// ranges and recompute mixer gains.
const uint16_t sb_mcv_addr[8] = {0x200, 0x210, 0x220, 0x230, 0x240, 0x250, 0x260, 0x270};
// Indexed by bits 4-5 of POS register 5 in sb_pro_mcv_write; the last two codes both select IRQ 3.
const int sb_pro_mcv_irqs[4] = {7, 5, 3, 3};

namespace {

// ---------------------------------------------------------------------------------------------
// Output filters shared by the cards (one card exists at a time)

struct sb_iir_state_t {
    // The last two inputs and outputs of one channel, the whole memory of the second-order filter
    // in sb_iir.
    float x1, x2, y1, y2;
};
// Index 0 is left and also serves the mono cards; index 1 is used only for the right channel of
// the Pro.
sb_iir_state_t sb_iir_state[2];

// One ring per channel with a common write position, so both channels must be filtered for a frame
// before low_fir_sb16_advance moves it.
float low_fir_sb16_ring[2][52];
int low_fir_sb16_pos;

// These histories outlive a card record, so without this call in each init a new card would start
// with the tail of the previous one's sound.
void sb_filters_reset()
{
    sb_iir_state[0] = sb_iir_state[1] = {};
    memset(low_fir_sb16_ring, 0, sizeof(low_fir_sb16_ring));
    low_fir_sb16_pos = 0;
    sb_ct1745_tone_reset();
}

// ---------------------------------------------------------------------------------------------
// Building the models

sb_t *sb_alloc()
{
    // calloc matters here: fields that an init does not set, such as opl_emu on the OPL2 cards or
    // the emu8k part on cards without one, must read as zero later in fm_gain_g, sb_state_check
    // and sb_state.
    sb_t *sb = static_cast<sb_t *>(calloc(1, sizeof(sb_t)));
    if (!sb)
        pclog("Sound Blaster: no memory for the card record\n");
    return sb;
}

// The install flag picks the function that adds or removes handlers, and both get the same
// argument list, so a removal names exactly the handlers and chip pointer of the installation. The
// caller must repeat the same base and count.
void opl2_ports(sb_t *sb, uint16_t base, int count, bool install)
{
    io_set_or_remove(install)(base, count, opl2_read, nullptr, nullptr, opl2_write, nullptr, nullptr, &sb->opl);
}

void opl3_ports(sb_t *sb, uint16_t base, int count, bool install)
{
    io_set_or_remove(install)(base, count, opl3_read, nullptr, nullptr, opl3_write, nullptr, nullptr, &sb->opl);
}

// The context is the whole card rather than a chip, since the mixer registers live in sb_t. Two
// ports are claimed, which callers place at base + 4.
void ct1345_ports(sb_t *sb, uint16_t base, bool install)
{
    io_set_or_remove(install)(base, 2, sb_ct1345_mixer_read, nullptr, nullptr, sb_ct1345_mixer_write, nullptr,
                              nullptr, sb);
}

void ct1745_ports(sb_t *sb, uint16_t base)
{
    io_sethandler(base, 2, sb_ct1745_mixer_read, nullptr, nullptr, sb_ct1745_mixer_write, nullptr,
                  nullptr, sb);
}

// v1.0 and v1.5: DSP, two OPL2 chips at base + 8 and 388h, no mixer.
void *sb_1x_init(const device_t *info, int type)
{
    sb_t *sb = sb_alloc();
    if (!sb)
        return nullptr;
    // The name must match an entry in the card's config table; with the default 220h the chips
    // answer at 228h-229h and 388h-389h.
    const uint16_t addr = uint16_t(device_get_config_int(info, "addr"));
    sb_filters_reset();
    opl2_init(&sb->opl);
    // The DSP is initialised before its address, IRQ and DMA are set, an order every init here
    // follows. The type number (2 for v1.0, 3 for v1.5) is stored and later steers the mixer
    // choice in sb_state_loaded.
    sb_dsp_init(&sb->dsp, type, 0, sb);
    sb_dsp_setaddr(&sb->dsp, addr);
    sb_dsp_setirq(&sb->dsp, device_get_config_int(info, "irq"));
    sb_dsp_setdma8(&sb->dsp, device_get_config_int(info, "dma"));
    opl2_ports(sb, uint16_t(addr + 8), 2, true);
    opl2_ports(sb, 0x388, 2, true);
    sound_add_handler(sb_get_buffer_sb2, sb);
    return sb;
}

// Pro v2 and the 16/AWE32 share the OPL3 at base .. + 3, base + 8 .. + 9 and 388h .. 38Bh.
void opl3_card_ports(sb_t *sb, uint16_t addr, bool install)
{
    // For address 220h this covers 220h-223h, 228h-229h and 388h-38Bh. The Pro MCV calls it with
    // install false before its address changes, so the three ranges must stay the same in both
    // directions.
    opl3_ports(sb, addr, 4, install);
    opl3_ports(sb, uint16_t(addr + 8), 2, install);
    opl3_ports(sb, 0x388, 4, install);
}

// Does the work common to types 7 and 8 but registers no sound handler: the caller adds the one
// that suits its card. IRQ and DMA are not set here either, and the config tables of these two
// cards offer no choice for them.
sb_t *sb_16_build(const device_t *info, int type)
{
    sb_t *sb = sb_alloc();
    if (!sb)
        return nullptr;
    const uint16_t addr = uint16_t(device_get_config_int(info, "addr"));
    // Must be read before opl3_init, which takes it, and it is kept in the record because
    // fm_gain_g looks at it for every block.
    sb->opl_emu = device_get_config_int(info, "opl_emu");
    sb_filters_reset();
    opl3_init(&sb->opl, sb->opl_emu);
    sb_dsp_init(&sb->dsp, type, 0, sb);
    sb_dsp_setaddr(&sb->dsp, addr);
    opl3_card_ports(sb, addr, true);
    sb_ct1745_mixer_reset(sb);
    ct1745_ports(sb, uint16_t(addr + 4));
    // The MPU-401 sits at 330h whatever address the card itself is given.
    mpu401_uart_init(&sb->mpu, 0x330, -1, 0);
    return sb;
}

// The two OPL emulators get different gains: value 1 (NukedOPL in the config table) uses 47000,
// the other 51000. Cards without the setting hold zero and so take 51000.
int fm_gain_g(const sb_t *sb)
{
    return sb->opl_emu == 1 ? 47000 : 51000;
}

// Bounds the frame count before it indexes the chip buffers: a negative length mixes nothing, and
// one above SOUNDBUFLEN is cut to it.
int frames_of(int len)
{
    return len < 0 ? 0 : len > SOUNDBUFLEN ? SOUNDBUFLEN : len;
}

// Run after mixing, so that the chips fill their buffers from the start for the next block. The
// wavetable position is not touched here; sb_get_buffer_emu8k resets it itself.
void sb_blocks_done(sb_t *sb)
{
    sb->opl.pos = 0;
    sb->dsp.pos = 0;
}

// After each SB16/AWE32 block the recording write position moves on by the frames at the rate.
void sb16_record_advance(sb_t *sb, int len)
{
    // Two entries per frame, with the fraction dropped before doubling so that the step stays even
    // and left and right keep their places. For 480 frames at 22050 Hz, 480 * 22050 / 48000 gives
    // 220, hence a step of 440.
    int64_t step = 2 * (int64_t(len) * sb->dsp.rate_hz / 48000);
    // The mask wraps the position within 65536 entries.
    sb->dsp.rec_write_pos = int((sb->dsp.rec_write_pos + step) & 0xFFFF);
}

// The SB16 and AWE32 mix after the FM/wavetable term: FIR on the DSP, master, tone, shift.
void sb16_mix_frame(sb_t *sb, int32_t *buffer, int i, int o_l, int o_r)
{
    const sb_ct1745_mixer_t &m = sb->mixer_sb16;
    // The FIR must see every frame in order, as its output depends on the samples stored by
    // earlier calls.
    float f = low_fir_sb16(0, float(sb->dsp.buffer[i * 2]));
    // Voice volume is a fraction of 32768, so the shift by 15 removes its scale; the division by 3
    // lowers the DSP level against the FM term, which arrives already scaled.
    int l = ((int(float(m.voice_l) * f) / 3) >> 15) + o_l;
    float fr = low_fir_sb16(1, float(sb->dsp.buffer[i * 2 + 1]));
    int r = ((int(float(m.voice_r) * fr) / 3) >> 15) + o_r;
    // Only now, with both channels stored at the current position, may the shared position move.
    low_fir_sb16_advance();
    l = (l * m.master_l) >> 15;
    r = (r * m.master_r) >> 15;
    l = sb_ct1745_tone(0, l, m.bass_l, m.treble_l);
    r = sb_ct1745_tone(1, r, m.bass_r, m.treble_r);
    // The output gain is a power of two: codes 0 to 3 multiply by 1, 2, 4 and 8. The result is
    // added, not stored, because other sound sources share this buffer.
    buffer[i * 2] += l << (m.output_gain_l & 3);
    buffer[i * 2 + 1] += r << (m.output_gain_r & 3);
}

// Save-state glue.
int sb_state_check(void *p)
{
    // Tests a restored record and returns 1 only if every position and code lies within its range,
    // since these values are used later as buffer positions and table-like codes without another
    // test.
    const sb_t *sb = static_cast<const sb_t *>(p);
    auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    bool ok = sb_dsp_state_fits(&sb->dsp) && in(sb->opl.pos, 0, SOUNDBUFLEN) &&
              in(sb->mpu.rx_read, 0, 255) && in(sb->mpu.rx_write, 0, 255) &&
              in(sb->emu8k.pos, 0, SOUNDBUFLEN);
    // Types 7 and 8 are the ones that use mixer_sb16, so its tone and gain codes are tested for
    // them alone.
    if (sb->dsp.type >= 7) {
        const sb_ct1745_mixer_t &m = sb->mixer_sb16;
        ok = ok && in(m.bass_l, 0, 15) && in(m.bass_r, 0, 15) && in(m.treble_l, 0, 15) &&
             in(m.treble_r, 0, 15) && in(m.output_gain_l, 0, 3) && in(m.output_gain_r, 0, 3);
    }
    return ok ? 1 : 0;
}

// Derived mixer values are worked out again from the restored registers. Type 4 has the CT1335, 5
// and 6 the CT1345, 7 and up the CT1745; types 2 and 3 have no mixer and need nothing.
void sb_state_loaded(void *p)
{
    sb_t *sb = static_cast<sb_t *>(p);
    if (sb->dsp.type == 4)
        sb_ct1335_mixer_recalc(sb);
    else if (sb->dsp.type == 5 || sb->dsp.type == 6)
        sb_ct1345_mixer_recalc(sb);
    else if (sb->dsp.type >= 7)
        sb_ct1745_mixer_recalc(sb);
}

} // namespace

// A second-order recursive low-pass: each output mixes the last three inputs with the last two
// outputs. The coefficients give a gain of almost exactly 1 for a steady input, so it does not
// change the level. Call it once per frame and channel, in order.
float sb_iir(int c, float x)
{
    constexpr float b0 = 0.0335683710873127f, b1 = 0.0671367421746254f, b2 = b0;
    constexpr float c1 = 1.4189826250076294f, c2 = -0.5532698631286621f;
    sb_iir_state_t &s = sb_iir_state[c & 1];
    float y = b0 * x + b1 * s.x1 + b2 * s.x2 + c1 * s.y1 + c2 * s.y2;
    // The older value is moved first; the other way round x1 would be lost before it reached x2.
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

// Stores the sample at the shared position and returns a 51-coefficient weighted sum over the
// channel's ring. It does not move the position, so a second call for the same channel before the
// advance overwrites the sample.
float low_fir_sb16(int c, float x)
{
    float *ring = low_fir_sb16_ring[c & 1];
    const int p = low_fir_sb16_pos;
    ring[p] = x;
    float out = 0.0f;
    for (int n = 0; n < 51; n++)
        out += low_fir_sb16_coef[n] * ring[(p + n) % 52];
    return out;
}

// Steps through 0 to 51 and wraps to 0, matching the 52 entries of each ring.
void low_fir_sb16_advance()
{
    low_fir_sb16_pos = low_fir_sb16_pos >= 51 ? 0 : low_fir_sb16_pos + 1;
}

void *sb_1_init(const device_t *info)
{
    return sb_1x_init(info, 2);
}

void *sb_15_init(const device_t *info)
{
    return sb_1x_init(info, 3);
}

// No ports are claimed and no DSP address is set here: the card has no address until sb_mcv_write
// sees the enable bit. IRQ and DMA still come from the configuration.
void *sb_mcv_init(const device_t *info)
{
    sb_t *sb = sb_alloc();
    if (!sb)
        return nullptr;
    sb_filters_reset();
    opl2_init(&sb->opl);
    sb_dsp_init(&sb->dsp, 3, 0, sb);
    sb_dsp_setirq(&sb->dsp, device_get_config_int(info, "irq"));
    sb_dsp_setdma8(&sb->dsp, device_get_config_int(info, "dma"));
    sound_add_handler(sb_get_buffer_sb2, sb);
    mca_add(sb_mcv_read, sb_mcv_write, nullptr, sb);
    // POS registers 0 and 1 hold the adapter ID, low byte first, here 5084h. sb_mcv_write ignores
    // ports below 102h, so the ID cannot be overwritten.
    sb->pos_regs[0] = 0x84;
    sb->pos_regs[1] = 0x50;
    return sb;
}

void *sb_2_init(const device_t *info)
{
    sb_t *sb = sb_alloc();
    if (!sb)
        return nullptr;
    const uint16_t addr = uint16_t(device_get_config_int(info, "addr"));
    const int mixaddr = device_get_config_int(info, "mixaddr");
    sb_filters_reset();
    opl2_init(&sb->opl);
    sb_dsp_init(&sb->dsp, 4, 0, sb);
    sb_dsp_setaddr(&sb->dsp, addr);
    sb_dsp_setirq(&sb->dsp, device_get_config_int(info, "irq"));
    sb_dsp_setdma8(&sb->dsp, device_get_config_int(info, "dma"));
    // With a Game Blaster configured, the FM chip leaves the two ports at the base address alone
    // and is reached at base + 8 and 388h only.
    if (!GAMEBLASTER)
        opl2_ports(sb, addr, 2, true);
    opl2_ports(sb, uint16_t(addr + 8), 2, true);
    opl2_ports(sb, 0x388, 2, true);
    sb_ct1335_mixer_reset(sb);
    // Zero means "No mixer" in the config table. The choice also decides the callback: without
    // mixer ports the plain one runs, which applies no mixer gains. An address of 250h puts the
    // mixer at 254h-255h.
    if (mixaddr > 0) {
        io_sethandler(uint16_t(mixaddr + 4), 2, sb_ct1335_mixer_read, nullptr, nullptr,
                      sb_ct1335_mixer_write, nullptr, nullptr, sb);
        sound_add_handler(sb_get_buffer_sb2_mixer, sb);
    } else {
        sound_add_handler(sb_get_buffer_sb2, sb);
    }
    return sb;
}

void *sb_pro_v1_init(const device_t *info)
{
    sb_t *sb = sb_alloc();
    if (!sb)
        return nullptr;
    const uint16_t addr = uint16_t(device_get_config_int(info, "addr"));
    sb_filters_reset();
    opl2_init(&sb->opl);
    sb_dsp_init(&sb->dsp, 5, 0, sb);
    sb_dsp_setaddr(&sb->dsp, addr);
    sb_dsp_setirq(&sb->dsp, device_get_config_int(info, "irq"));
    sb_dsp_setdma8(&sb->dsp, device_get_config_int(info, "dma"));
    // The Pro v1 reaches its left FM chip at base and base + 1 and the right one at base + 2 and
    // base + 3, while base + 8 and 388h go through the common OPL2 handlers.
    io_sethandler(addr, 2, opl2_l_read, nullptr, nullptr, opl2_l_write, nullptr, nullptr, &sb->opl);
    io_sethandler(uint16_t(addr + 2), 2, opl2_r_read, nullptr, nullptr, opl2_r_write, nullptr,
                  nullptr, &sb->opl);
    opl2_ports(sb, uint16_t(addr + 8), 2, true);
    opl2_ports(sb, 0x388, 2, true);
    sb_ct1345_mixer_reset(sb);
    ct1345_ports(sb, uint16_t(addr + 4), true);
    sound_add_handler(sb_get_buffer_sbpro, sb);
    return sb;
}

void *sb_pro_v2_init(const device_t *info)
{
    sb_t *sb = sb_alloc();
    if (!sb)
        return nullptr;
    const uint16_t addr = uint16_t(device_get_config_int(info, "addr"));
    sb->opl_emu = device_get_config_int(info, "opl_emu");
    sb_filters_reset();
    opl3_init(&sb->opl, sb->opl_emu);
    sb_dsp_init(&sb->dsp, 6, 0, sb);
    sb_dsp_setaddr(&sb->dsp, addr);
    sb_dsp_setirq(&sb->dsp, device_get_config_int(info, "irq"));
    sb_dsp_setdma8(&sb->dsp, device_get_config_int(info, "dma"));
    // Needs opl3_init done first, since from here on a port access can reach the chip.
    opl3_card_ports(sb, addr, true);
    sb_ct1345_mixer_reset(sb);
    ct1345_ports(sb, uint16_t(addr + 4), true);
    sound_add_handler(sb_get_buffer_sbpro, sb);
    return sb;
}

// Neither address, IRQ nor DMA is set here; all three are decoded from the POS registers in
// sb_pro_mcv_write.
void *sb_pro_mcv_init(const device_t *info)
{
    sb_t *sb = sb_alloc();
    if (!sb)
        return nullptr;
    sb->opl_emu = device_get_config_int(info, "opl_emu");
    sb_filters_reset();
    opl3_init(&sb->opl, sb->opl_emu);
    sb_dsp_init(&sb->dsp, 6, 0, sb);
    sb_ct1345_mixer_reset(sb);
    sound_add_handler(sb_get_buffer_sbpro, sb);
    mca_add(sb_pro_mcv_read, sb_pro_mcv_write, nullptr, sb);
    // Adapter ID 5103h, low byte first, write-protected by the port test in sb_pro_mcv_write.
    sb->pos_regs[0] = 0x03;
    sb->pos_regs[1] = 0x51;
    return sb;
}

void *sb_16_init(const device_t *info)
{
    sb_t *sb = sb_16_build(info, 7);
    if (sb)
        sound_add_handler(sb_get_buffer_sb16, sb);
    return sb;
}

void *sb_awe32_init(const device_t *info)
{
    sb_t *sb = sb_16_build(info, 8);
    if (!sb)
        return nullptr;
    // This callback replaces sb_get_buffer_sb16 rather than joining it: it mixes FM and DSP as
    // well as the wavetable, so registering both would play the card twice.
    sound_add_handler(sb_get_buffer_emu8k, sb);
    emu8k_init(&sb->emu8k, uint16_t(device_get_config_int(info, "emu_addr")),
               device_get_config_int(info, "onboard_ram"));
    return sb;
}

void sb_close(void *p)
{
    sb_t *sb = static_cast<sb_t *>(p);
    // The DSP part is closed while its memory still exists, because it lies inside the record that
    // free releases.
    sb_dsp_close(&sb->dsp);
    free(sb);
}

void sb_awe32_close(void *p)
{
    sb_t *sb = static_cast<sb_t *>(p);
    // Like sb_close, with the wavetable part closed first; only the AWE32 init calls emu8k_init,
    // so only this card needs it.
    emu8k_close(&sb->emu8k);
    sb_dsp_close(&sb->dsp);
    free(sb);
}

// Makes the card depend on the sample ROM file being present.
int sb_awe32_available()
{
    return rom_present("awe32.raw");
}

void sb_speed_changed(void *p)
{
    sb_dsp_speed_changed(&static_cast<sb_t *>(p)->dsp);
}

void sb_add_status_info(char *s, int max_len, void *p)
{
    sb_dsp_add_status_info(s, max_len, &static_cast<sb_t *>(p)->dsp);
}

// ---------------------------------------------------------------------------------------------
// Micro Channel POS registers

uint8_t sb_mcv_read(int port, void *p)
{
    sb_t *sb = static_cast<sb_t *>(p);
    pclog_limited("sb_mcv_read: port=%04x\n", port);
    return sb->pos_regs[port & 7];
}

void sb_mcv_write(int port, uint8_t val, void *p)
{
    sb_t *sb = static_cast<sb_t *>(p);
    if (port < 0x102)
        return;
    pclog_limited("sb_mcv_write: port=%04x val=%02x\n", port, val);
    // The old address must be worked out before the register is stored: a write to POS register 4
    // would otherwise make the removal aim at the new ports and leave the old ones active. A value
    // of 2 in its low three bits selects 220h, with FM at 228h.
    uint16_t addr = sb_mcv_addr[sb->pos_regs[4] & 7];
    opl2_ports(sb, uint16_t(addr + 8), 2, false);
    opl2_ports(sb, 0x388, 2, false);
    sb_dsp_setaddr(&sb->dsp, 0);
    sb->pos_regs[port & 7] = val;
    // Bit 0 of POS register 2 is the card enable. While it is clear the ports stay removed and the
    // DSP address stays 0.
    if (sb->pos_regs[2] & 1) {
        addr = sb_mcv_addr[sb->pos_regs[4] & 7];
        opl2_ports(sb, uint16_t(addr + 8), 2, true);
        opl2_ports(sb, 0x388, 2, true);
        sb_dsp_setaddr(&sb->dsp, addr);
    }
}

uint8_t sb_pro_mcv_read(int port, void *p)
{
    sb_t *sb = static_cast<sb_t *>(p);
    pclog_limited("sb_pro_mcv_read: port=%04x\n", port);
    return sb->pos_regs[port & 7];
}

void sb_pro_mcv_write(int port, uint8_t val, void *p)
{
    sb_t *sb = static_cast<sb_t *>(p);
    if (port < 0x102)
        return;
    pclog_limited("sb_pro_mcv_write: port=%04x val=%02x\n", port, val);
    // Bit 5 of POS register 2 selects 220h, or 240h when clear. As in sb_mcv_write, this reads the
    // old value so that the right ports are removed before the new byte is stored.
    uint16_t addr = (sb->pos_regs[2] & 0x20) ? 0x220 : 0x240;
    opl3_card_ports(sb, addr, false);
    ct1345_ports(sb, uint16_t(addr + 4), false);
    sb_dsp_setaddr(&sb->dsp, 0);
    sb->pos_regs[port & 7] = val;
    if (sb->pos_regs[2] & 1) {
        addr = (sb->pos_regs[2] & 0x20) ? 0x220 : 0x240;
        opl3_card_ports(sb, addr, true);
        ct1345_ports(sb, uint16_t(addr + 4), true);
        sb_dsp_setaddr(&sb->dsp, addr);
    }
    // Done for every accepted write, whether or not the card is enabled. A value of 10h in POS
    // register 5 gives index 1 and so IRQ 5.
    sb_dsp_setirq(&sb->dsp, sb_pro_mcv_irqs[(sb->pos_regs[5] >> 4) & 3]);
    sb_dsp_setdma8(&sb->dsp, sb->pos_regs[4] & 3);
}

// ---------------------------------------------------------------------------------------------
// Mixing

void sb_get_buffer_sb2(int32_t *buffer, int len, void *p)
{
    sb_t *sb = static_cast<sb_t *>(p);
    // Both chips must be brought up to the end of the block before the loop reads their buffers;
    // the same holds for the other callbacks.
    opl2_update2(&sb->opl);
    sb_dsp_update(&sb->dsp);
    const int n = frames_of(len);
    for (int i = 0; i < n; i++) {
        float y = sb_iir(0, float(sb->dsp.buffer[i * 2]));
        // The DSP sample ends up divided by 3.9, by way of a 16-bit fixed-point value.
        int d = int(double(y) / 1.3 * 65536.0 / 3.0) >> 16;
        // 51000 / 65536 is a gain of about 0.78: an FM sample of 10000 becomes 7781. Only the left
        // entry is read, as the same mono sum goes to both sides.
        int o = (sb->opl.buffer[i * 2] * 51000) >> 16;
        buffer[i * 2] += d + o;
        buffer[i * 2 + 1] += d + o;
    }
    sb_blocks_done(sb);
}

void sb_get_buffer_sb2_mixer(int32_t *buffer, int len, void *p)
{
    sb_t *sb = static_cast<sb_t *>(p);
    const sb_ct1335_mixer_t &m = sb->mixer_sb2;
    opl2_update2(&sb->opl);
    sb_dsp_update(&sb->dsp);
    const int n = frames_of(len);
    for (int i = 0; i < n; i++) {
        float y = sb_iir(0, float(sb->dsp.buffer[i * 2]));
        int d = int(m.voice * (double(y) / 1.3) / 3.0) >> 15;
        // Shifting by 16 after the volume and by 15 after the gain keeps the products within int.
        // With a volume of 32768, a sample of 10000 becomes 5000 and then 7781, the same as in
        // sb_get_buffer_sb2.
        int o = (((sb->opl.buffer[i * 2] * m.fm) >> 16) * 51000) >> 15;
        int v = ((d + o) * m.master) >> 15;
        buffer[i * 2] += v;
        buffer[i * 2 + 1] += v;
    }
    sb_blocks_done(sb);
}

void sb_get_buffer_sbpro(int32_t *buffer, int len, void *p)
{
    sb_t *sb = static_cast<sb_t *>(p);
    const sb_ct1345_mixer_t &m = sb->mixer_sbpro;
    // Type 5 is the Pro v1 with OPL2 chips; type 6, which both the Pro v2 and the Pro MCV use, has
    // an OPL3.
    if (sb->dsp.type == 5)
        opl2_update2(&sb->opl);
    else
        opl3_update2(&sb->opl);
    sb_dsp_update(&sb->dsp);
    const int g = fm_gain_g(sb);
    const int n = frames_of(len);
    for (int i = 0; i < n; i++) {
        int o_l = (((sb->opl.buffer[i * 2] * m.fm_l) >> 16) * g) >> 15;
        int o_r = (((sb->opl.buffer[i * 2 + 1] * m.fm_r) >> 16) * g) >> 15;
        int d_l, d_r;
        // The filter can be switched by the mixer. The filtered path has an extra division by 1.3
        // that the direct one lacks: a steady sample of 3900 at full volume gives about 1000
        // filtered and 1300 direct.
        if (m.output_filter) {
            float y_l = sb_iir(0, float(sb->dsp.buffer[i * 2]));
            float y_r = sb_iir(1, float(sb->dsp.buffer[i * 2 + 1]));
            d_l = int(m.voice_l * (double(y_l) / 1.3) / 3.0);
            d_r = int(m.voice_r * (double(y_r) / 1.3) / 3.0);
        } else {
            d_l = (sb->dsp.buffer[i * 2] * m.voice_l) / 3;
            d_r = (sb->dsp.buffer[i * 2 + 1] * m.voice_r) / 3;
        }
        // The shift by 15 takes out the voice volume's scale, and must come before the FM term is
        // added, which is already at sample scale.
        buffer[i * 2] += (((d_l >> 15) + o_l) * m.master_l) >> 15;
        buffer[i * 2 + 1] += (((d_r >> 15) + o_r) * m.master_r) >> 15;
    }
    sb_blocks_done(sb);
}

void sb_get_buffer_sb16(int32_t *buffer, int len, void *p)
{
    sb_t *sb = static_cast<sb_t *>(p);
    const sb_ct1745_mixer_t &m = sb->mixer_sb16;
    opl3_update2(&sb->opl);
    sb_dsp_update(&sb->dsp);
    const int g = fm_gain_g(sb);
    const int n = frames_of(len);
    for (int i = 0; i < n; i++) {
        int o_l = (((sb->opl.buffer[i * 2] * m.fm_l) >> 16) * g) >> 15;
        int o_r = (((sb->opl.buffer[i * 2 + 1] * m.fm_r) >> 16) * g) >> 15;
        sb16_mix_frame(sb, buffer, i, o_l, o_r);
    }
    // Uses the clamped count, so that recording moves by the frames really mixed.
    sb16_record_advance(sb, n);
    sb_blocks_done(sb);
}

void sb_get_buffer_emu8k(int32_t *buffer, int len, void *p)
{
    sb_t *sb = static_cast<sb_t *>(p);
    const sb_ct1745_mixer_t &m = sb->mixer_sb16;
    opl3_update2(&sb->opl);
    emu8k_update(&sb->emu8k);
    sb_dsp_update(&sb->dsp);
    const int g = fm_gain_g(sb);
    const int n = frames_of(len);
    for (int i = 0; i < n; i++) {
        // The wavetable runs at 44100 Hz, so each output frame takes the source frame at or just
        // before its time, without interpolation. Frame 10 maps to 9 (9.19 rounded down), entries
        // 18 and 19.
        const int e = 2 * int(int64_t(i) * 44100 / 48000);
        // The wavetable follows the FM volume of the mixer. The product is formed in 64 bits, as
        // the buffer values may be wider than 16 bits.
        const int64_t w_l = (int64_t(m.fm_l) * sb->emu8k.buffer[e]) >> 15;
        const int64_t w_r = (int64_t(m.fm_r) * sb->emu8k.buffer[e + 1]) >> 15;
        int o_l = int(((((sb->opl.buffer[i * 2] * m.fm_l) >> 15) * g) >> 16) + w_l);
        int o_r = int(((((sb->opl.buffer[i * 2 + 1] * m.fm_r) >> 15) * g) >> 16) + w_r);
        sb16_mix_frame(sb, buffer, i, o_l, o_r);
    }
    sb16_record_advance(sb, n);
    sb_blocks_done(sb);
    sb->emu8k.pos = 0;
}

// ---------------------------------------------------------------------------------------------
// Save states

sb_t *sb_state_find()
{
    // Lists the cards whose descriptors say DEVICE_STATE_ELSEWHERE; the two Micro Channel models
    // are left out. A new card with that flag must be added here to be found.
    static const device_t *const saved[] = {&sb_1_device,      &sb_15_device,     &sb_2_device,
                                            &sb_pro_v1_device, &sb_pro_v2_device, &sb_16_device,
                                            &sb_awe32_device};
    for (const device_t *d : saved)
        for (int i = 0; i < DEVICE_MAX; i++)
            if (devices[i] == d && device_priv[i])
                return static_cast<sb_t *>(device_priv[i]);
    return nullptr;
}

void sb_state(void *p, ss_dev_t *d)
{
    // Byte ranges of the record that hold live timers and pointers, valid only in the running
    // process, and the wavetable RAM fields. The table is static because the description keeps a
    // pointer to it after the return.
    static const ss_keep_t keep[] = {
        ss_keep_t{offsetof(sb_t, opl) + offsetof(opl_t, timers), sizeof(opl_t::timers)},
        ss_keep_t{offsetof(sb_t, dsp) + offsetof(sb_dsp_t, parent), sizeof(void *)},
        ss_keep_t{offsetof(sb_t, dsp) + offsetof(sb_dsp_t, out_timer), 2 * sizeof(timer_entry_t)},
        ss_keep_t{offsetof(sb_t, dsp) + offsetof(sb_dsp_t, wb_timer), sizeof(timer_entry_t)},
        ss_keep_t{offsetof(sb_t, emu8k) + offsetof(emu8k_t, ram),
                  offsetof(emu8k_t, ram_end_addr) + sizeof(uint32_t) - offsetof(emu8k_t, ram)},
        SS_KEEP_END};
    static_assert(offsetof(sb_dsp_t, in_timer) == offsetof(sb_dsp_t, out_timer) + sizeof(timer_entry_t),
                  "the DSP's two sample timers are kept as one range");
    sb_t *sb = static_cast<sb_t *>(p);
    d->state = sb;
    d->size = sizeof(sb_t);
    d->keep = keep;
    // Wavetable RAM lies outside the record and is described separately, when there is any.
    // Addresses count 16-bit words from 200000h, so an end of 240000h gives 40000h words, or
    // 80000h bytes.
    if (sb->emu8k.ram && sb->emu8k.ram_end_addr > 0x200000u) {
        d->extra[0] = sb->emu8k.ram;
        d->extra_len[0] = size_t(sb->emu8k.ram_end_addr - 0x200000u) * 2;
    }
    d->opl_count = 2;
    d->opl[0] = 0;
    d->opl[1] = 1;
    d->check = sb_state_check;
    d->loaded = sb_state_loaded;
}

// ---------------------------------------------------------------------------------------------
// Descriptors

namespace {

// Ends every config table below and must stay the last entry.
constexpr device_config_t cfg_end = {"", "", CONFIG_END, "", 0, {}};

constexpr device_config_t opl_emu_cfg = {
    "opl_emu", "OPL emulator", CONFIG_SELECTION, "", 0, {{"DBOPL", 0}, {"NukedOPL", 1}, {""}}};
constexpr device_config_t dma_13_cfg = {
    "dma", "DMA", CONFIG_SELECTION, "", 1, {{"DMA 1", 1}, {"DMA 3", 3}, {""}}};
constexpr device_config_t midi_cfg = {"midi", "MIDI out device", CONFIG_MIDI, "", 0, {}};
constexpr device_config_t addr_16_cfg = {
    "addr", "Address", CONFIG_SELECTION, "", 0x220,
    {{"0x220", 0x220}, {"0x240", 0x240}, {"0x260", 0x260}, {"0x280", 0x280}, {""}}};
constexpr device_config_t addr_2240_cfg = {
    "addr", "Address", CONFIG_SELECTION, "", 0x220, {{"0x220", 0x220}, {"0x240", 0x240}, {""}}};

const device_config_t sb_config[] = {
    {"addr", "Address", CONFIG_SELECTION, "", 0x220,
     {{"0x210", 0x210}, {"0x220", 0x220}, {"0x230", 0x230}, {"0x240", 0x240}, {"0x250", 0x250},
      {"0x260", 0x260}, {""}}},
    {"irq", "IRQ", CONFIG_SELECTION, "", 7,
     {{"IRQ 2", 2}, {"IRQ 3", 3}, {"IRQ 5", 5}, {"IRQ 7", 7}, {""}}},
    dma_13_cfg,
    cfg_end};

// Offers no address, since sb_mcv_write takes it from POS register 4.
const device_config_t sb_mcv_config[] = {
    {"irq", "IRQ", CONFIG_SELECTION, "", 7, {{"IRQ 3", 3}, {"IRQ 5", 5}, {"IRQ 7", 7}, {""}}},
    dma_13_cfg,
    cfg_end};

const device_config_t sb2_config[] = {
    addr_2240_cfg,
    {"mixaddr", "Mixer Address", CONFIG_SELECTION, "", 0,
     {{"No mixer", 0}, {"0x250", 0x250}, {"0x260", 0x260}, {""}}},
    {"irq", "IRQ", CONFIG_SELECTION, "", 7,
     {{"IRQ 2", 2}, {"IRQ 3", 3}, {"IRQ 5", 5}, {"IRQ 7", 7}, {""}}},
    dma_13_cfg,
    cfg_end};

constexpr device_config_t pro_irq_cfg = {
    "irq", "IRQ", CONFIG_SELECTION, "", 7,
    {{"IRQ 2", 2}, {"IRQ 5", 5}, {"IRQ 7", 7}, {"IRQ 10", 10}, {""}}};

const device_config_t sb_pro_v1_config[] = {addr_2240_cfg, pro_irq_cfg, dma_13_cfg, cfg_end};

const device_config_t sb_pro_v2_config[] = {addr_2240_cfg, pro_irq_cfg, dma_13_cfg, opl_emu_cfg,
                                            cfg_end};

// Only the emulator is a user choice; address, IRQ and DMA come from the POS registers.
const device_config_t sb_pro_mcv_config[] = {opl_emu_cfg, cfg_end};

const device_config_t sb_16_config[] = {addr_16_cfg, midi_cfg, opl_emu_cfg, cfg_end};

// The RAM sizes are in kilobytes and go to emu8k_init as they stand.
const device_config_t sb_awe32_config[] = {
    addr_16_cfg,
    {"emu_addr", "EMU8000 Address", CONFIG_SELECTION, "", 0x620,
     {{"0x620", 0x620}, {"0x640", 0x640}, {"0x660", 0x660}, {"0x680", 0x680}, {""}}},
    midi_cfg,
    {"onboard_ram", "Onboard RAM", CONFIG_SELECTION, "", 512,
     {{"None", 0}, {"512 KB", 512}, {"2 MB", 2048}, {"8 MB", 8192}, {"28 MB", 28672}, {""}}},
    opl_emu_cfg,
    cfg_end};

} // namespace

// The ISA cards are saved in the SND section.
const device_t sb_1_device = {"Sound Blaster v1.0", DEVICE_STATE_ELSEWHERE, sb_1_init, sb_close, nullptr,
                              sb_speed_changed, nullptr, sb_add_status_info, sb_config};
const device_t sb_15_device = {"Sound Blaster v1.5", DEVICE_STATE_ELSEWHERE, sb_15_init, sb_close, nullptr,
                               sb_speed_changed, nullptr, sb_add_status_info, sb_config};
const device_t sb_mcv_device = {"Sound Blaster MCV", DEVICE_MCA, sb_mcv_init, sb_close, nullptr,
                                sb_speed_changed, nullptr, sb_add_status_info, sb_mcv_config};
const device_t sb_2_device = {"Sound Blaster v2.0", DEVICE_STATE_ELSEWHERE, sb_2_init, sb_close, nullptr,
                              sb_speed_changed, nullptr, sb_add_status_info, sb2_config};
const device_t sb_pro_v1_device = {"Sound Blaster Pro v1", DEVICE_STATE_ELSEWHERE, sb_pro_v1_init, sb_close, nullptr,
                                   sb_speed_changed, nullptr, sb_add_status_info, sb_pro_v1_config};
const device_t sb_pro_v2_device = {"Sound Blaster Pro v2", DEVICE_STATE_ELSEWHERE, sb_pro_v2_init, sb_close, nullptr,
                                   sb_speed_changed, nullptr, sb_add_status_info, sb_pro_v2_config};
const device_t sb_pro_mcv_device = {"Sound Blaster Pro MCV", DEVICE_MCA, sb_pro_mcv_init, sb_close,
                                    nullptr, sb_speed_changed, nullptr, sb_add_status_info,
                                    sb_pro_mcv_config};
const device_t sb_16_device = {"Sound Blaster 16", DEVICE_STATE_ELSEWHERE, sb_16_init, sb_close, nullptr,
                               sb_speed_changed, nullptr, sb_add_status_info, sb_16_config};
// Has its own close function for the wavetable part and is the one card here with an availability
// test.
const device_t sb_awe32_device = {"Sound Blaster AWE32", DEVICE_STATE_ELSEWHERE, sb_awe32_init, sb_awe32_close,
                                  sb_awe32_available, sb_speed_changed, nullptr,
                                  sb_add_status_info, sb_awe32_config};
