// The OPL front end: address latch, status and timers of the two chip slots, register shadow
// and save records, and the card-level port handlers and renderers.
#include "sound/snd_opl.h"

#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "core/pit.h"
#include "cpu/cpu.h"
#include "sound/sound.h"

// Presents one or two FM chips to a card's ports and renders their sound into its buffer. A port
// write latches a register number or stores a value, which goes to the shadow, to the chosen
// emulator and, for registers 02h to 04h, to the timer logic. Timer starts leave through the
// slot's callback to the card's event timers, and their expiry returns through opl_timer_over,
// which sets flags and rearms. Card handlers render up to the current sound position before they
// touch a slot. The slots are global, and opl_init must set one up before it is used.
opl_chip_t opl[2];

namespace {

constexpr int OPL_RATE = 48000;
constexpr int CHUNK = 1024;

bool slot_ok(int chip)
{
    return chip == 0 || chip == 1;
}

// The Nuked core is used only on an OPL3 slot; with use_nuked set on an OPL2 slot, DBOPL still
// runs.
bool uses_nuked(const opl_chip_t &c)
{
    return c.is_opl3 && c.use_nuked;
}

// A register write straight to the slot's emulator.
void emu_write(opl_chip_t &c, uint32_t reg, uint8_t val)
{
    if (uses_nuked(c))
        OPL3_WriteReg(&c.nuked, (uint16_t)reg, val);
    else
        c.chip.WriteReg(reg, val);
}

// Resets just the emulator that is_opl3 and use_nuked select, so both must be set first. The
// latch, shadow, timer fields and status are left alone.
void emu_reset(opl_chip_t &c)
{
    if (uses_nuked(c)) {
        OPL3_Reset(&c.nuked, OPL_RATE);
    } else {
        DBOPL::InitTables();
        c.chip.Setup(OPL_RATE, c.is_opl3);
    }
}

void timer_start(opl_chip_t &c, int timer, uint64_t period)
{
    if (c.timer_set)
        c.timer_set(c.timer_priv, timer, period);
}

// Arms or stops one of the card's event timers; one period unit is 20 us.
void card_timer_set(timer_entry_t *t, uint64_t period)
{
    if (!period) {
        timer_disable(t);
        return;
    }
    // Timer 1 with register 02h at FFh has a count of 1 and asks for 4 units, so 80 us; timer 2
    // with the same value asks for 16 units, or 320 us.
    uint64_t a = period * TIMER_USEC * 20;
    timer_set_delay(t, a);
    timer_enable(t);
}

int render_end()
{
    return std::clamp(sound_pos_global, 0, SOUNDBUFLEN);
}

void charge_read()
{
    cpu_state.cycles -= (int)(isa_timing * 8.0);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Chip level

void opl_init(opl_timer_set_t timer_set, void *priv, int chip, int is_opl3, int use_nuked)
{
    if (!slot_ok(chip))
        return;
    opl_chip_t &c = opl[chip];
    c.is_opl3 = is_opl3;
    c.use_nuked = use_nuked;
    emu_reset(c);
    c.timer_set = timer_set;
    c.timer_priv = priv;
}

// Even ports take the register number, odd ports the value. The slot number is masked to 0 or 1
// here, while opl_init ignores a bad one.
void opl_write(int chip, int port, uint8_t val)
{
    opl_chip_t &c = opl[chip & 1];
    if (!(port & 1)) {
        if (uses_nuked(c))
            c.addr = OPL3_WriteAddr(&c.nuked, (uint16_t)port, val) & 0x1ff;
        else
            c.addr = c.chip.WriteAddr((uint32_t)port, val) & (c.is_opl3 ? 0x1ff : 0xff);
        return;
    }
    // The shadow takes every data write, including a 04h reset command, because opl_state_load
    // rebuilds the emulator from it.
    c.regs[c.addr & 0x1ff] = val;
    emu_write(c, c.addr, val);
    // The whole latch is compared, so 102h to 104h on an OPL3 do not reach the timers.
    switch (c.addr) {
    case 0x02:
        c.timer_count[0] = 256 - val;
        break;
    case 0x03:
        c.timer_count[1] = 256 - val;
        break;
    case 0x04:
        // With bit 7 set the write only clears the three flags. It returns before timer_ctrl is
        // stored, so start bits, masks and running timers keep their state.
        if (val & 0x80) {
            c.status &= 0x1f;
            break;
        }
        // Only a change of a start bit acts: writing 01h twice does not restart timer 1. The
        // comparison needs the old timer_ctrl, which is why that is stored last.
        if ((val ^ c.timer_ctrl) & 1)
            timer_start(c, 0, (val & 1) ? (uint64_t)c.timer_count[0] * 4 : 0);
        if ((val ^ c.timer_ctrl) & 2)
            timer_start(c, 1, (val & 2) ? (uint64_t)c.timer_count[1] * 16 : 0);
        // A set mask bit hides its flag while bit 7 stays visible: 00h gives E0h, 40h gives A0h,
        // 60h gives 80h.
        c.status_mask = (val & 0x60) ^ 0xe0;
        c.timer_ctrl = val;
        break;
    default:
        break;
    }
}

uint8_t opl_read(int chip, int port)
{
    const opl_chip_t &c = opl[chip & 1];
    // Bits 1 and 2 read as set on an OPL2 and clear on an OPL3, which is how software commonly
    // tells the two apart.
    if (!(port & 1))
        return (uint8_t)((c.status & c.status_mask) | (c.is_opl3 ? 0x00 : 0x06));
    return c.is_opl3 ? 0x00 : 0xff;
}

// Sets the timer's flag and rearms it from the current count, so a new value in register 02h or
// 03h takes effect at the next expiry.
void opl_timer_over(int chip, int timer)
{
    opl_chip_t &c = opl[chip & 1];
    if (!timer) {
        c.status |= 0x40;
        timer_start(c, 0, (uint64_t)c.timer_count[0] * 4);
    } else {
        c.status |= 0x20;
        timer_start(c, 1, (uint64_t)c.timer_count[1] * 16);
    }
    // The request bit follows the unmasked flags. With mask E0h, timer 1 turns status 00h into
    // C0h; with mask A0h it becomes 40h, and opl_read shows no flag.
    if (c.status & c.status_mask & 0x60)
        c.status |= 0x80;
    else
        c.status &= 0x7f;
}

// Works in pieces of at most CHUNK frames to bound the stack buffer: 2500 frames run as 1024, 1024
// and 452.
void opl2_update(int chip, int16_t *out, int frames)
{
    opl_chip_t &c = opl[chip & 1];
    int32_t tmp[CHUNK];
    while (frames > 0) {
        int n = std::min(frames, CHUNK);
        c.chip.GenerateBlock2((uint32_t)n, tmp);
        for (int i = 0; i < n; i++)
            out[i * 2] = (int16_t)tmp[i];
        out += n * 2;
        frames -= n;
    }
}

void opl3_update(int chip, int16_t *out, int frames)
{
    opl_chip_t &c = opl[chip & 1];
    if (uses_nuked(c)) {
        if (frames > 0)
            OPL3_GenerateStream(&c.nuked, out, (uint32_t)frames);
        return;
    }
    int32_t tmp[CHUNK * 2];
    while (frames > 0) {
        int n = std::min(frames, CHUNK);
        c.chip.GenerateBlock3((uint32_t)n, tmp);
        for (int i = 0; i < n * 2; i++)
            out[i] = (int16_t)tmp[i];
        out += n * 2;
        frames -= n;
    }
}

void opl_state_save(int chip, uint8_t *block)
{
    // The record starts zeroed, so the pad byte is defined and a bad slot number still yields a
    // full record.
    opl_state_t st{};
    if (slot_ok(chip)) {
        const opl_chip_t &c = opl[chip];
        memcpy(st.regs, c.regs, sizeof(st.regs));
        st.addr = c.addr;
        st.timer_count[0] = c.timer_count[0];
        st.timer_count[1] = c.timer_count[1];
        st.timer_ctrl = c.timer_ctrl;
        st.status_mask = c.status_mask;
        st.status = c.status;
    } else {
        pclog("OPL: no chip slot %i to save\n", chip);
    }
    memcpy(block, &st, sizeof(st));
}

// Rebuilds the emulator by reset and replay of the shadow, then restores the front-end fields
// directly. No timer is started here, so the card has to restore its event timers itself.
void opl_state_load(int chip, const uint8_t *block)
{
    if (!slot_ok(chip)) {
        pclog("OPL: no chip slot %i to load\n", chip);
        return;
    }
    opl_state_t st;
    memcpy(&st, block, sizeof(st));
    opl_chip_t &c = opl[chip];

    emu_reset(c);
    memcpy(c.regs, st.regs, sizeof(c.regs));
    int banks = c.is_opl3 ? 2 : 1;
    // 105h holds the OPL3 mode switch and 104h the four-operator pairing, so both go in before the
    // channel registers that depend on them.
    if (c.is_opl3) {
        emu_write(c, 0x105, c.regs[0x105]);
        emu_write(c, 0x104, c.regs[0x104]);
    }
    for (int b = 0; b < banks; b++)
        for (uint32_t r = 0x01; r <= 0xff; r++) {
            // The timer registers come back through the record's own fields. B0h to B8h carry the
            // key-on bits and wait for the last loop, so that no note starts before its operators
            // and levels are set.
            if ((r >= 0x02 && r <= 0x04) || (r >= 0xb0 && r <= 0xb8))
                continue;
            if (b && (r == 0x04 || r == 0x05))
                continue;
            uint32_t reg = (uint32_t)b << 8 | r;
            emu_write(c, reg, c.regs[reg]);
        }
    for (int b = 0; b < banks; b++)
        for (uint32_t r = 0xb0; r <= 0xb8; r++) {
            uint32_t reg = (uint32_t)b << 8 | r;
            emu_write(c, reg, c.regs[reg]);
        }
    c.addr = st.addr & (c.is_opl3 ? 0x1ff : 0xff);
    c.timer_count[0] = st.timer_count[0];
    c.timer_count[1] = st.timer_count[1];
    c.timer_ctrl = st.timer_ctrl;
    c.status_mask = st.status_mask;
    c.status = st.status;
}

// ---------------------------------------------------------------------------------------------
// Card level

void ym3812_timer_set_0(void *priv, int timer, uint64_t period)
{
    card_timer_set(&static_cast<opl_t *>(priv)->timers[timer & 1], period);
}

void ym3812_timer_set_1(void *priv, int timer, uint64_t period)
{
    // Slot 1 uses entries 2 and 3 of the card's timers, matching the callbacks that opl2_init
    // attaches to them.
    card_timer_set(&static_cast<opl_t *>(priv)->timers[2 + (timer & 1)], period);
}

void ymf262_timer_set(void *priv, int timer, uint64_t period)
{
    card_timer_set(&static_cast<opl_t *>(priv)->timers[timer & 1], period);
}

void opl_timer_callback00(void *)
{
    // The callback fixes slot and timer itself, which is why its argument goes unused.
    opl_timer_over(0, 0);
}
void opl_timer_callback01(void *)
{
    opl_timer_over(0, 1);
}
void opl_timer_callback10(void *)
{
    opl_timer_over(1, 0);
}
void opl_timer_callback11(void *)
{
    opl_timer_over(1, 1);
}

void opl2_init(opl_t *o)
{
    opl_init(ym3812_timer_set_0, o, 0, 0, 0);
    opl_init(ym3812_timer_set_1, o, 1, 0, 0);
    timer_add(&o->timers[0], opl_timer_callback00, o, 0);
    timer_add(&o->timers[1], opl_timer_callback01, o, 0);
    timer_add(&o->timers[2], opl_timer_callback10, o, 0);
    timer_add(&o->timers[3], opl_timer_callback11, o, 0);
}

void opl3_init(opl_t *o, int use_nuked)
{
    opl_init(ymf262_timer_set, o, 0, 1, use_nuked);
    timer_add(&o->timers[0], opl_timer_callback00, o, 0);
    timer_add(&o->timers[1], opl_timer_callback01, o, 0);
}

void opl2_update2(opl_t *o)
{
    int end = render_end();
    if (o->pos >= end)
        return;
    int n = end - o->pos;
    // The slots fill alternate values of the same range: from pos 100 to end 160, slot 0 writes
    // 200, 202 to 318 and slot 1 writes 201 to 319.
    opl2_update(0, &o->buffer[o->pos * 2], n);
    opl2_update(1, &o->buffer[o->pos * 2 + 1], n);
    // Halving covers only the frames just added, since earlier ones in the block were halved when
    // they were rendered.
    for (int i = o->pos * 2; i < end * 2; i++)
        o->buffer[i] = (int16_t)(o->buffer[i] / 2);
    o->pos = end;
}

void opl3_update2(opl_t *o)
{
    int end = render_end();
    if (o->pos >= end)
        return;
    opl3_update(0, &o->buffer[o->pos * 2], end - o->pos);
    for (int i = o->pos * 2; i < end * 2; i++)
        o->buffer[i] = (int16_t)(o->buffer[i] / 2);
    o->pos = end;
}

uint8_t opl2_read(uint16_t port, void *priv)
{
    opl2_update2(static_cast<opl_t *>(priv));
    charge_read();
    // Both chips receive the same writes through opl2_write, and slot 0 alone answers the read.
    return opl_read(0, port);
}

void opl2_write(uint16_t port, uint8_t val, void *priv)
{
    opl2_update2(static_cast<opl_t *>(priv));
    opl_write(0, port, val);
    opl_write(1, port, val);
}

uint8_t opl2_l_read(uint16_t port, void *priv)
{
    opl2_update2(static_cast<opl_t *>(priv));
    charge_read();
    return opl_read(0, port);
}

void opl2_l_write(uint16_t port, uint8_t val, void *priv)
{
    opl2_update2(static_cast<opl_t *>(priv));
    opl_write(0, port, val);
}

uint8_t opl2_r_read(uint16_t port, void *priv)
{
    opl2_update2(static_cast<opl_t *>(priv));
    charge_read();
    return opl_read(1, port);
}

void opl2_r_write(uint16_t port, uint8_t val, void *priv)
{
    opl2_update2(static_cast<opl_t *>(priv));
    opl_write(1, port, val);
}

uint8_t opl3_read(uint16_t port, void *priv)
{
    opl3_update2(static_cast<opl_t *>(priv));
    charge_read();
    return opl_read(0, port);
}

void opl3_write(uint16_t port, uint8_t val, void *priv)
{
    opl3_update2(static_cast<opl_t *>(priv));
    opl_write(0, port, val);
}
