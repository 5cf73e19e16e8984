// Intel 430LX, 430FX, 430HX, 430VX, 440FX and 440BX host bridges.
#include "machines/intel_4x0.h"

#include <cstring>

#include "core/device.h"
#include "core/io.h"
#include "core/log.h"
#include "core/mem.h"
#include "core/pci.h"
#include "core/savestate_types.h"
#include "cpu/cpu.h"
#include "machines/keyboard_at.h"
#include "storage/ide.h"

// Emulates the configuration space of six host bridges with one set of shared functions.
// INTEL_BRIDGE gives each chip its own entry points, which pass a row of bridges[] to
// bridge_read(), bridge_write() and bridge_init(). Many registers are plain bytes in the card
// array, while the PAM registers and 72h also switch memory between RAM and the bus, comparing
// with the stored byte to skip needless remaps. A chip's init must run before its other functions,
// as it fills the array and hooks the PCI and SMM callbacks.
uint8_t card_i430lx[256];
uint8_t card_i430fx[256];
uint8_t card_i430hx[256];
uint8_t card_i430vx[256];
uint8_t card_i440fx[256];
uint8_t card_i440bx[256];
// Last value written to port CF9h, kept so that a reset fires on the rising edge of bit 2.
uint8_t trc;

// Indexed by the two low bits of a PAM nibble: bit 0 sends reads to RAM, bit 1 sends writes there.
// Value 1 thus shows a write-protected RAM copy.
const int intel_pam_states[4] = {
    MEM_STATE_READ_EXTERNAL | MEM_STATE_WRITE_EXTERNAL,
    MEM_STATE_READ_INTERNAL | MEM_STATE_WRITE_EXTERNAL,
    MEM_STATE_READ_EXTERNAL | MEM_STATE_WRITE_INTERNAL,
    MEM_STATE_READ_INTERNAL | MEM_STATE_WRITE_INTERNAL,
};

namespace {

constexpr int STATE_SMRAM_ON = MEM_STATE_READ_INTERNAL | MEM_STATE_WRITE_INTERNAL;
constexpr int STATE_BUS = MEM_STATE_READ_EXTERNAL | MEM_STATE_WRITE_EXTERNAL;

// The order matters: the value indexes device_ids in bridge_init().
enum bridge_kind { LX, FX, HX, VX, I440FX, I440BX };

struct bridge_t {
    uint8_t *card;
    const char *name; // prefix of the PAM log lines
    bridge_kind kind;
};

const bridge_t bridges[] = {
    {card_i430lx, "i430lx_write", LX},   {card_i430fx, "i430fx_write", FX},
    {card_i430hx, "i430hx_write", HX},   {card_i430vx, "i430vx_write", VX},
    {card_i440fx, "i440fx_write", I440FX}, {card_i440bx, "i440bx_write", I440BX},
};

// Ranges of the PAM registers 5Ah-5Fh (low and high nibble); PAM0 governs only F0000h.
constexpr uint32_t pam_low_base[7] = {0, 0xc0000, 0xc8000, 0xd0000, 0xd8000, 0xe0000, 0xe8000};

// The nibbles are handled apart, and an unchanged one causes no remap. Writing 31h to 5Ah over 00h
// gives n = 1: C0000h-C3FFFh reads RAM but writes to the bus, and C4000h-C7FFFh uses RAM for both.
void pam_write(const bridge_t &b, int addr, uint8_t val)
{
    uint8_t old = b.card[addr];
    int n = addr - 0x59;
    if (n > 0 && ((val ^ old) & 0x0f)) {
        mem_set_mem_state(pam_low_base[n], 0x4000, intel_pam_states[val & 3]);
        flushmmucache_nopc();
    }
    if ((val ^ old) >= 0x10) {
        if (n == 0)
            mem_set_mem_state(0xf0000, 0x10000, intel_pam_states[(val >> 4) & 3]);
        else
            mem_set_mem_state(pam_low_base[n] + 0x4000, 0x4000, intel_pam_states[(val >> 4) & 3]);
        flushmmucache_nopc();
    }
    if (n == 0 || n == 5 || n == 6)
        pclog_limited("%s : PAM%i write %02X\n", b.name, n, val);
    b.card[addr] = val;
}

// The lock bit (3 on the 430LX, 4 on the others) sticks once set and forces the open bit (5 or 6)
// to 0, so later writes can't open SMRAM again. Bit 1 is stored as 1 whatever is written.
void smram_write(const bridge_t &b, uint8_t val)
{
    uint8_t old = b.card[0x72];
    uint8_t nv;
    int open_bit;
    if (b.kind == LX) {
        pclog_limited("Write SMRAM %02x\n", val);
        uint8_t a = (val & 0x38) | (old & 0x08);
        nv = (a & 0x08) ? ((a & 0x18) | 0x02) : (a | 0x02);
        open_bit = 0x20;
    } else {
        if (b.kind != I440BX)
            pclog_limited("Write SMRAM %02x\n", val);
        uint8_t a = (val & 0x78) | (old & 0x10);
        // Once locked, bit 3 also keeps its old value, on which smm_enter() depends: 50h written
        // over 0Ah gives 10h | 02h | 08h = 1Ah.
        nv = (a & 0x10) ? ((a & 0x30) | 0x02 | (old & 0x08)) : (a | 0x02);
        open_bit = 0x40;
    }
    if ((old ^ nv) & open_bit) {
        if (nv & open_bit) {
            pclog_limited("Enable SMRAM\n");
            mem_set_mem_state(0xa0000, 0x20000, STATE_SMRAM_ON);
        } else {
            pclog_limited("Disable SMRAM\n");
            mem_set_mem_state(0xa0000, 0x20000, STATE_BUS);
        }
    }
    b.card[0x72] = nv;
}

uint8_t bridge_read(const bridge_t &b, int func, int addr)
{
    // Functions other than 0 read all ones, as PCI does for an absent function.
    if (func)
        return 0xff;
    return b.card[addr & 0xff];
}

void bridge_write(const bridge_t &b, int func, int addr, uint8_t val)
{
    if (func)
        return;
    addr &= 0xff;
    const bool lx = b.kind == LX;
    // Identification and other read-only bytes drop writes here; 04h-07h, 0Dh, 0Fh and those from
    // 4Fh on still reach the switch.
    if (addr <= 0x03 || (addr >= 0x08 && addr <= 0x0c) || addr == 0x0e ||
        (addr >= 0x10 && addr <= 0x4e))
        return;
    switch (addr) {
    case 0x04:
        b.card[addr] = lx ? ((val & 0x42) | 0x04) : ((val & 0x02) | 0x04);
        break;
    case 0x05:
        b.card[addr] = lx ? (val & 0x01) : 0;
        break;
    case 0x06:
        b.card[addr] = 0;
        break;
    case 0x07:
        b.card[addr] = (b.kind == HX || b.kind == VX) ? ((val & 0x80) | 0x02) : 0x02;
        break;
    case 0x59: case 0x5a: case 0x5b: case 0x5c: case 0x5d: case 0x5e: case 0x5f:
        pam_write(b, addr, val);
        break;
    case 0x72:
        smram_write(b, val);
        break;
    default:
        b.card[addr] = val;
        break;
    }
}

// The bytes are stored directly, not through the write handlers, so the presets change no memory
// state; a later pam_write() compares against them.
void bridge_init(const bridge_t &b, pci_read_t rd, pci_write_t wr, void (*smm_on)(), void (*smm_off)())
{
    uint8_t *c = b.card;
    memset(c, 0, 256);
    // In bridge_kind order and stored low byte first: 04A3h becomes A3h at 02h and 04h at 03h.
    static const uint16_t device_ids[] = {0x04a3, 0x122d, 0x1250, 0x7030, 0x1237, 0x7192};
    c[0x00] = 0x86;
    c[0x01] = 0x80;
    c[0x02] = uint8_t(device_ids[b.kind]);
    c[0x03] = uint8_t(device_ids[b.kind] >> 8);
    c[0x04] = 0x06;
    c[0x07] = 0x02;
    c[0x0b] = 0x06;
    int rows_end = 0x64;
    switch (b.kind) {
    case LX:
        c[0x08] = 0x03;
        c[0x50] = 0x80;
        c[0x52] = 0x40;
        c[0x57] = 0x31;
        break;
    case FX:
        c[0x06] = 0x00;
        c[0x07] = 0x82;
        c[0x52] = 0x40;
        c[0x57] = 0x01;
        c[0x72] = 0x02;
        break;
    case HX:
        c[0x51] = 0x20;
        c[0x52] = 0xb5;
        c[0x56] = 0x52;
        c[0x68] = 0x11;
        c[0x59] = 0x40;
        for (int r = 0x5a; r <= 0x5e; r++)
            c[r] = 0x44;
        c[0x5f] = 0x02;
        c[0x72] = 0x02;
        rows_end = 0x67;
        break;
    case VX:
        c[0x52] = 0x42;
        c[0x53] = 0x14;
        c[0x56] = 0x52;
        c[0x57] = 0x01;
        c[0x67] = 0x11;
        c[0x69] = 0x03;
        c[0x70] = 0x20;
        c[0x74] = 0x0e;
        c[0x78] = 0x23;
        c[0x72] = 0x02;
        break;
    case I440FX:
        c[0x06] = 0x80;
        c[0x51] = 0x84;
        c[0x53] = 0x80;
        c[0x57] = 0x01;
        c[0x58] = 0x10;
        c[0x71] = 0x10;
        c[0x72] = 0x02;
        break;
    case I440BX:
        c[0x08] = 0x02;
        c[0x51] = 0x20;
        c[0x73] = 0x38;
        c[0x7a] = 0x02;
        c[0x72] = 0x02;
        rows_end = 0x67;
        break;
    }
    const uint8_t row = (b.kind == I440FX || b.kind == I440BX) ? 0x01 : 0x02;
    // Runs after the switch and overwrites 60h up to rows_end. For the 430VX that ends at 64h,
    // which keeps its own value at 67h.
    for (int r = 0x60; r <= rows_end; r++)
        c[r] = row;
    pci_add_specific(0, rd, wr, nullptr);
    if (b.kind == LX)
        io_sethandler(0x0cf9, 1, i430lx_trc_read, nullptr, nullptr, i430lx_trc_write, nullptr,
                      nullptr, nullptr);
    // These hooks are global, so the bridge set up last is the one they reach.
    smram_enable = smm_on;
    smram_disable = smm_off;
}

// PAM0 back to 0Fh: the BIOS range returns to ROM when it was shadowed.
void pam0_reset(const bridge_t &b)
{
    // A high nibble of 0 means the range is already on the bus and needs no switching.
    if (b.card[0x59] >= 0x10) {
        mem_set_mem_state(0xf0000, 0x10000, STATE_BUS);
        flushmmucache();
    }
    pclog_limited("%s : PAM%i write %02X\n", b.name, 0, 0x0f);
    b.card[0x59] = 0x0f;
}

void smm_enter(const bridge_t &b)
{
    // Except on the 430LX, bit 3 of 72h must be set before SMM entry maps SMRAM.
    if (b.kind == LX || (b.card[0x72] & 0x08))
        mem_set_mem_state(0xa0000, 0x20000, STATE_SMRAM_ON);
}

void smm_leave(const bridge_t &b)
{
    if (b.kind == LX || (b.card[0x72] & 0x08))
        mem_set_mem_state(0xa0000, 0x20000, STATE_BUS);
}

} // namespace

namespace {

// A bridge's device saves its configuration space.
template <int Idx> void *bridge_device_init(const device_t *)
{
    return bridges[Idx].card;
}
// The bridge index is a template argument because the device callbacks receive no bridge. The
// state is the live array itself, not a copy.
template <int Idx> void bridge_device_state(void *, ss_dev_t *d)
{
    d->state = bridges[Idx].card;
    d->size = 256;
    d->version = 1;
}

} // namespace

// idx must be the chip's row in bridges[]. chip##_init() uses chip##_device ahead of its
// definition, so an earlier declaration is required.
#define INTEL_BRIDGE(chip, idx, name_)                                                                     \
    uint8_t chip##_read(int func, int addr, void *) { return bridge_read(bridges[idx], func, addr); } \
    void chip##_write(int func, int addr, uint8_t val, void *)                                      \
    {                                                                                               \
        bridge_write(bridges[idx], func, addr, val);                                                \
    }                                                                                               \
    void chip##_smram_enable() { smm_enter(bridges[idx]); }                                         \
    void chip##_smram_disable() { smm_leave(bridges[idx]); }                                        \
    void chip##_init()                                                                              \
    {                                                                                               \
        bridge_init(bridges[idx], chip##_read, chip##_write, chip##_smram_enable,                   \
                    chip##_smram_disable);                                                          \
        device_add(&chip##_device);                                                                 \
    }                                                                                               \
    uint8_t *chip##_state() { return bridges[idx].card; }                                           \
    const device_t chip##_device = {.name = name_, .init = bridge_device_init<idx>,                 \
                                    .state = bridge_device_state<idx>};

INTEL_BRIDGE(i430lx, 0, "Intel 430LX")
INTEL_BRIDGE(i430fx, 1, "Intel 430FX")
INTEL_BRIDGE(i430hx, 2, "Intel 430HX")
INTEL_BRIDGE(i430vx, 3, "Intel 430VX")
INTEL_BRIDGE(i440fx, 4, "Intel 440FX")
INTEL_BRIDGE(i440bx, 5, "Intel 440BX")

void i430fx_reset() { pam0_reset(bridges[1]); }
void i430hx_reset() { pam0_reset(bridges[2]); }
void i430vx_reset() { pam0_reset(bridges[3]); }
void i440fx_reset() { pam0_reset(bridges[4]); }

// Besides PAM0, this writes 00h to 5Ah-5Fh through pam_write(), which returns shadowed ranges
// between C0000h and EFFFFh to the bus.
void i440bx_reset()
{
    pam0_reset(bridges[5]);
    for (int r = 0x5a; r <= 0x5f; r++)
        pam_write(bridges[5], r, 0x00);
}

uint8_t i430lx_trc_read(uint16_t, void *)
{
    return trc;
}

// Bit 2 going from 0 to 1 triggers the reset and bit 1 chooses its kind: 02h then 06h is a hard
// reset, 00h then 04h a soft one, and a repeated 06h does nothing.
void i430lx_trc_write(uint16_t, uint8_t val, void *)
{
    if ((val & 0x04) && !(trc & 0x04)) {
        if (val & 0x02) {
            // The BIOS range goes back to ROM before the CPU restarts, so that it doesn't run from
            // a shadow copy.
            pam0_reset(bridges[0]);
            card_i430lx[0x72] = 0;
            keyboard_at_reset();
            ide_reset_devices();
            resetx86();
        } else {
            softresetx86();
        }
    }
    // Stored after the test, which needs the old bit 2.
    trc = val;
}

