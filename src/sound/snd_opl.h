#pragma once
// The OPL front end: what an OPL2 (YM3812) or OPL3 (YMF262) shows on the bus (address latch,
// status register, the two interval timers and their flags, a shadow of every register) in
// front of the FM emulator (DBOPL, or the NukedOPL kit on OPL3 cards that ask for it).
//
// How a card embeds an FM chip:
//  - put an `opl_t` in the card record and call opl2_init(&card->opl) (two OPL2 chips: slot 0
//    left, slot 1 right) or opl3_init(&card->opl, device_get_config_int(info, "opl_emu")) from init;
//    the chip timers are opl_t's own event timers, started by the guest through register 04h;
//  - route the chip's ports to opl2_read/opl2_write (both OPL2 chips), opl2_l_*/opl2_r_* (one
//    of them) or opl3_read/opl3_write with &card->opl as priv, directly through io_sethandler
//    or from the card's own port handlers; each renders the card's FM buffer up to
//    sound_pos_global first, so register changes land on the right frame;
//  - in the card's sound handler call opl2_update2 (or opl3_update2) on &card->opl, add
//    opl.buffer[0 .. 2 * len - 1] (interleaved left, right) into the mix and set opl.pos = 0.
//  The front end raises no interrupt: a card that wires the chip's IRQ reads opl_read's bit 7.
#include <cstdint>

#include "core/timer.h"
#include "sound/snd_dbopl.h"
#include "sound/snd_nukedopl.h"

#define OPL_STATE_SIZE 528

// Called by the front end to start (period in 20 us units) or stop (period 0) chip timer
// `timer` (0 = timer 1, 1 = timer 2).
typedef void (*opl_timer_set_t)(void *priv, int timer, uint64_t period);

// One front-end slot.
struct opl_chip_t {
    DBOPL::Chip chip;
    opl3_chip nuked;
    uint32_t addr;           // register latch (9 bits on an OPL3, 8 on an OPL2)
    int32_t timer_count[2];  // 256 - register 02h, 256 - register 03h
    uint8_t timer_ctrl;      // last register 04h value without bit 7
    uint8_t status_mask;     // (04h & 60h) ^ E0h
    uint8_t status;          // bit 6 timer 1, bit 5 timer 2, bit 7 request
    int is_opl3;
    int use_nuked;
    opl_timer_set_t timer_set;
    void *timer_priv;
    uint8_t regs[512];       // every value written to a data port, by latch
};

// The two slots: an OPL2 card uses 0 (left) and 1 (right), an OPL3 card uses 0.
extern opl_chip_t opl[2];

// The save record of one slot (little-endian raw bytes in the state stream).
struct opl_state_t {
    uint8_t regs[512];
    uint32_t addr;
    int32_t timer_count[2];
    uint8_t timer_ctrl;
    uint8_t status_mask;
    uint8_t status;
    uint8_t pad;
};
static_assert(sizeof(opl_state_t) == OPL_STATE_SIZE, "OPL save record is 528 bytes");

// Chip level (chip = slot 0 or 1).
void opl_init(opl_timer_set_t timer_set, void *priv, int chip, int is_opl3, int use_nuked);
void opl_write(int chip, int port, uint8_t val);
uint8_t opl_read(int chip, int port);
void opl_timer_over(int chip, int timer);
// Mono frames of an OPL2 slot into out[0], out[2], ... (every other value).
void opl2_update(int chip, int16_t *out, int frames);
// Interleaved stereo frames of an OPL3 slot.
void opl3_update(int chip, int16_t *out, int frames);
// Save and restore a slot through its OPL_STATE_SIZE-byte record (layout of opl_state_t).
void opl_state_save(int chip, uint8_t *block);
void opl_state_load(int chip, const uint8_t *block);

// The FM record a card embeds.
struct opl_t {
    int32_t chip_slot;          // the slot a card's save-state hook reports (0)
    timer_entry_t timers[4];    // OPL2: slot 0 timer 1, 2, slot 1 timer 1, 2; OPL3: [0], [1]
    int16_t buffer[4800 * 2];   // 48 kHz interleaved stereo of the current block
    int pos;                    // frames of buffer rendered
};

// Card level.
void opl2_init(opl_t *opl);
void opl3_init(opl_t *opl, int use_nuked);
void ym3812_timer_set_0(void *priv, int timer, uint64_t period);
void ym3812_timer_set_1(void *priv, int timer, uint64_t period);
void ymf262_timer_set(void *priv, int timer, uint64_t period);
void opl_timer_callback00(void *p);
void opl_timer_callback01(void *p);
void opl_timer_callback10(void *p);
void opl_timer_callback11(void *p);

// Port handlers, priv = the card's opl_t. Reads charge 8 ISA bus cycles.
uint8_t opl2_read(uint16_t port, void *priv);
void opl2_write(uint16_t port, uint8_t val, void *priv);
uint8_t opl2_l_read(uint16_t port, void *priv);
void opl2_l_write(uint16_t port, uint8_t val, void *priv);
uint8_t opl2_r_read(uint16_t port, void *priv);
void opl2_r_write(uint16_t port, uint8_t val, void *priv);
uint8_t opl3_read(uint16_t port, void *priv);
void opl3_write(uint16_t port, uint8_t val, void *priv);

// Render buffer from pos up to sound_pos_global (samples halved); pos = sound_pos_global.
void opl2_update2(opl_t *opl);
void opl3_update2(opl_t *opl);
