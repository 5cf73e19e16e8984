// Intel PIIX and PIIX4 south bridges.
#include "machines/piix.h"

#include <algorithm>
#include <cstring>

#include "core/device.h"
#include "core/io.h"
#include "core/log.h"
#include "core/mem.h"
#include "core/pci.h"
#include "core/pic.h"
#include "core/plat.h"
#include "core/savestate_types.h"
#include "core/timer.h"
#include "cpu/cpu.h"
#include "cpu/x86_smm.h"
#include "machines/keyboard_at.h"
#include "storage/ide.h"

// Emulates the south bridge: PCI configuration writes land in the arrays below and, where a
// register controls decoding, install or remove I/O port handlers to match. Function 0 steers
// interrupts, function 1 places the IDE channels and the bus master, and function 3, present when
// piix.type is 2, places the PM and SMBus blocks and the device-13 trap. Moving a PM or SMBus
// block means removing it at the old base, changing the base, then installing it again. Port
// handlers share the piix record, and several of them raise an SMI. A load follows the same
// pattern: preload removes handlers, loaded derives them again.
piix_t piix;
uint8_t card_piix[256];
uint8_t card_piix_ide[256];
sff_bus_master_t piix_busmaster[2];
uint8_t piix_rc;
void (*piix_nb_reset)();

static_assert(sizeof(piix_busmaster) == 48, "the bus-master state is saved as 48 bytes");

namespace {

constexpr int PM_PORTS = 64;
constexpr int SMBUS_PORTS = 16;

// Replaces byte i and leaves the other one alone: 1234h with i = 1 and v = 05h becomes 0534h.
// Callers mask v first, so bits outside their mask end up zero.
void set_byte16(uint16_t &r, int i, uint8_t v)
{
    r = uint16_t((r & ~(0xff << (i * 8))) | (v << (i * 8)));
}

void set_byte32(uint32_t &r, int i, uint8_t v)
{
    r = (r & ~(0xffu << (i * 8))) | (uint32_t(v) << (i * 8));
}

uint8_t get_byte(uint32_t r, int i)
{
    return uint8_t(r >> (i * 8));
}

void bm_apply()
{
    // Removal covers the whole port space, so the old base need not be known and the configuration
    // bytes may already hold the new one.
    io_removehandler(0, IO_PORTS, sff_bus_master_read, nullptr, nullptr, sff_bus_master_write,
                     nullptr, nullptr, piix_busmaster);
    if (card_piix_ide[0x04] & 0x01) {
        // The low four bits are dropped, among them the I/O marker in bit 0: bytes F0h and 01h
        // give base F000h.
        uint16_t base = uint16_t(((card_piix_ide[0x21] << 8) | card_piix_ide[0x20]) & 0xfff0);
        io_sethandler(base, 16, sff_bus_master_read, nullptr, nullptr, sff_bus_master_write,
                      nullptr, nullptr, piix_busmaster);
    }
}

void ide_decode_apply()
{
    // Both channels go off first, then come back if I/O decoding is on in register 04h and the
    // channel's own bit 7 is set in 41h or 43h.
    ide_pri_disable();
    ide_sec_disable();
    if (card_piix_ide[0x04] & 0x01) {
        if (card_piix_ide[0x41] & 0x80)
            ide_pri_enable();
        if (card_piix_ide[0x43] & 0x80)
            ide_sec_enable();
    }
}

void pm_block(bool install)
{
    // A base of zero means the block has not been placed, so there is nothing to install or
    // remove.
    if (!piix.pm_base)
        return;
    if (install)
        io_sethandler(piix.pm_base, PM_PORTS, piix_pm_read, nullptr, piix_pm_readl, piix_pm_write,
                      nullptr, nullptr, &piix);
    else
        io_removehandler(piix.pm_base, PM_PORTS, piix_pm_read, nullptr, piix_pm_readl,
                         piix_pm_write, nullptr, nullptr, &piix);
}

void smbus_block(bool install)
{
    if (!piix.smbus_base)
        return;
    if (install)
        io_sethandler(piix.smbus_base, SMBUS_PORTS, piix_smbus_read, nullptr, nullptr,
                      piix_smbus_write, nullptr, nullptr, &piix);
    else
        io_removehandler(piix.smbus_base, SMBUS_PORTS, piix_smbus_read, nullptr, nullptr,
                         piix_smbus_write, nullptr, nullptr, &piix);
}

void blocks_remove()
{
    // Works from the current bases, so it has to run before pm_base or smbus_base changes.
    pm_block(false);
    smbus_block(false);
}

void blocks_install()
{
    if (piix.pm_conf[0x04] & 0x01) {
        pm_block(true);
        smbus_block(true);
    }
}

void dev13_remove()
{
    // Uses the recorded base and size rather than the configuration bytes, which may already have
    // been rewritten. Clearing the flag makes a second call do nothing.
    if (piix.dev13_enable)
        io_removehandler(piix.dev13_base, piix.dev13_size, dev13_read, nullptr, nullptr,
                         dev13_write, nullptr, nullptr, &piix);
    piix.dev13_enable = 0;
}

// The trap range from 70h-72h; a range that would run past port FFFFh ends there.
void dev13_apply()
{
    dev13_remove();
    piix.dev13_base = uint16_t(piix.pm_conf[0x70] | (piix.pm_conf[0x71] << 8));
    // The low nibble is the length less one, so the range is 1 to 16 ports. With base FFF8h and
    // nibble Fh, 16 is cut to the 8 ports that remain.
    int size = (piix.pm_conf[0x72] & 0x0f) + 1;
    piix.dev13_size = uint16_t(std::min(size, IO_PORTS - int(piix.dev13_base)));
    if (piix.pm_conf[0x72] & 0x10) {
        piix.dev13_enable = 1;
        io_sethandler(piix.dev13_base, piix.dev13_size, dev13_read, nullptr, nullptr, dev13_write,
                      nullptr, nullptr, &piix);
    }
}

uint32_t pm_timer_count()
{
    int speed = cpu_get_speed();
    // Guards the division below against a zero speed.
    if (speed <= 0)
        return 0;
    // A 32-bit read of the timer is four byte reads at one instant: the division once.
    static uint64_t last_tsc = ~uint64_t(0), last_start;
    static int last_speed;
    static uint32_t last_count;
    // The cached count holds only while the cycle counter, the timer's start and the speed are all
    // unchanged; a reset moves the start and so forces a new division.
    if (tsc == last_tsc && piix.pm_timer_start == last_start && speed == last_speed)
        return last_count;
    // The product fits 64 bits for the first 5.1e12 cycles (hours at any clock): one 64-bit
    // division then, the same quotient as the 128-bit one after.
    const uint64_t elapsed = tsc - piix.pm_timer_start;
    uint64_t q;
    if (elapsed <= UINT64_MAX / 3579545u)
        q = elapsed * 3579545u / unsigned(speed);
    else
        q = uint64_t((unsigned __int128)elapsed * 3579545u / unsigned(speed));
    last_tsc = tsc;
    last_start = piix.pm_timer_start;
    last_speed = speed;
    // The count is elapsed cycles scaled to 3579545 ticks a second: at speed 100000000, 200000000
    // cycles give 7159090. It wraps at 32 bits.
    last_count = uint32_t(q);
    return last_count;
}

void func0_write(int addr, uint8_t val)
{
    // Writes to these ranges, which include the identity and class bytes, are ignored.
    if (addr <= 0x03 || (addr >= 0x08 && addr <= 0x0b) || (addr >= 0x0e && addr <= 0x4b))
        return;
    switch (addr) {
    case 0x60: case 0x61: case 0x62: case 0x63:
        pci_set_irq_routing(addr - 0x5f, (val & 0x80) ? -1 : (val & 0x0f));
        card_piix[addr] = val;
        break;
    case 0xaa: case 0xab:
        // On type 1 a write can clear bits but not set them: 7Fh clears bit 7, which the APM port
        // sets. Type 2 stores the value as it is.
        if (piix.type == 1)
            card_piix[addr] &= val;
        else
            card_piix[addr] = val;
        break;
    default:
        card_piix[addr] = val;
        break;
    }
}

void func1_write(int addr, uint8_t val)
{
    uint8_t *c = card_piix_ide;
    switch (addr) {
    case 0x04:
        // Bits 0 and 2 are writable and the rest keep their value. Bit 0 gates the bus master and
        // the IDE channels, so both are derived again.
        c[0x04] = (c[0x04] & 0xfa) | (val & 0x05);
        bm_apply();
        ide_decode_apply();
        break;
    case 0x07:
        c[0x07] = (c[0x07] & 0xc7) | (val & 0x38);
        break;
    case 0x0d: case 0x40: case 0x42:
        c[addr] = val;
        break;
    case 0x20:
        // Bit 0 stays set to mark an I/O base address, whatever is written.
        c[0x20] = (val & 0xf0) | 0x01;
        bm_apply();
        break;
    case 0x21:
        c[0x21] = val;
        bm_apply();
        break;
    case 0x22: case 0x23:
        bm_apply();
        break;
    case 0x41: case 0x43:
        c[addr] = val;
        ide_decode_apply();
        break;
    default:
        break;
    }
}

void piix_pm_init()
{
    uint8_t *c = piix.pm_conf;
    memset(c, 0, 256);
    // The identity is stored low byte first: vendor 8086h, device 7113h.
    c[0x00] = 0x86;
    c[0x01] = 0x80;
    c[0x02] = 0x13;
    c[0x03] = 0x71;
    c[0x06] = 0x80;
    c[0x07] = 0x02;
    c[0x0a] = 0x80;
    c[0x0b] = 0x06;
    c[0x3d] = 0x01;
    c[0x40] = 0x01;
    c[0x90] = 0x01;
    piix.gp_out = 0x7fffbfff;
    io_sethandler(0xb2, 2, piix4_apm_read, nullptr, nullptr, piix4_apm_write, nullptr, nullptr,
                  &piix);
    // The trap range as the registers give it, so that a loaded state derives the same one.
    dev13_apply();
}

// The list holds just its end marker, so it names no field of the record.
const ss_keep_t piix_keep[] = {SS_KEEP_END};

} // namespace

void piix_init(int card, int slot_a, int slot_b, int slot_c, int slot_d, void (*nb_reset)())
{
    // Clears the whole record, type and bases included, so later setup has to follow this call.
    memset(&piix, 0, sizeof(piix));
    pci_add_specific(card, piix_read, piix_write, nullptr);

    uint8_t *c = card_piix;
    memset(c, 0, 256);
    c[0x00] = 0x86; c[0x01] = 0x80; c[0x02] = 0x2e; c[0x03] = 0x12;
    c[0x04] = 0x07; c[0x06] = 0x80; c[0x07] = 0x02;
    c[0x0a] = 0x01; c[0x0b] = 0x06;
    c[0x0e] = 0x80;
    c[0x4c] = 0x4d; c[0x4e] = 0x03;
    // Bit 7 is set in the four routing registers, the value func0_write treats as no IRQ.
    c[0x60] = c[0x61] = c[0x62] = c[0x63] = 0x80;
    c[0x69] = 0x02;
    c[0x70] = c[0x71] = 0x80;
    c[0x76] = c[0x77] = 0x0c; c[0x78] = 0x02;
    c[0xa0] = 0x08; c[0xa8] = 0x0f;

    c = card_piix_ide;
    memset(c, 0, 256);
    c[0x00] = 0x86; c[0x01] = 0x80; c[0x02] = 0x30; c[0x03] = 0x12;
    c[0x04] = 0x02; c[0x06] = 0x80; c[0x07] = 0x02;
    c[0x09] = 0x80; c[0x0a] = 0x01; c[0x0b] = 0x01;
    c[0x20] = 0x01;

    sff_bus_master_init(piix_busmaster);
    const int slots[4] = {slot_a, slot_b, slot_c, slot_d};
    for (int i = 0; i < 4; i++)
        if (slots[i])
            pci_set_card_routing(slots[i], i + 1);
    ide_pri_disable();
    ide_sec_disable();
    pic_init_elcrx();
    io_sethandler(0x0cf9, 1, piix_rc_read, nullptr, nullptr, piix_rc_write, nullptr, nullptr,
                  nullptr);
    piix_nb_reset = nb_reset;
    piix.type = 1;
    io_sethandler(0xb2, 2, piix_apm_read, nullptr, nullptr, piix_apm_write, nullptr, nullptr, &piix);
    device_add(&piix_device);
}

void piix4_init(int card, int slot_a, int slot_b, int slot_c, int slot_d, void (*nb_reset)())
{
    // The common setup must come first: it clears the record, sets type 1 and writes the identity
    // bytes that the lines below replace.
    piix_init(card, slot_a, slot_b, slot_c, slot_d, nb_reset);
    piix.type = 2;
    card_piix[0x02] = 0x10;
    card_piix[0x03] = 0x71;
    card_piix_ide[0x02] = 0x11;
    card_piix_ide[0x03] = 0x71;
    io_sethandler(0x92, 1, piix_92_read, nullptr, nullptr, piix_92_write, nullptr, nullptr, nullptr);
    piix_pm_init();
}

uint8_t piix_read(int func, int addr, void *)
{
    addr &= 0xff;
    switch (func) {
    case 0: return card_piix[addr];
    case 1: return card_piix_ide[addr];
    // Function 3 answers FFh on type 1, the same as a function that does not exist.
    case 3: return piix.type == 2 ? piix_pm_pci_read(addr) : 0xff;
    }
    return 0xff;
}

void piix_write(int func, int addr, uint8_t val, void *)
{
    addr &= 0xff;
    switch (func) {
    case 0: func0_write(addr, val); break;
    case 1: func1_write(addr, val); break;
    case 3:
        if (piix.type == 2)
            piix_pm_pci_write(addr, val);
        break;
    }
}

uint8_t piix_pm_pci_read(int addr)
{
    return piix.pm_conf[addr & 0xff];
}

void piix_pm_pci_write(int addr, uint8_t val)
{
    uint8_t *c = piix.pm_conf;
    switch (addr & 0xff) {
    case 0x04:
        // The cases that touch a base or the enable bit share this order: remove with the old
        // values, change them, install with the new ones. Changing a base first would leave
        // handlers behind at the old ports.
        blocks_remove();
        c[0x04] = val & 0x01;
        blocks_install();
        break;
    case 0x40:
        blocks_remove();
        // Only bits 6-7 of the low byte count, so the block is aligned to its 64 ports. The
        // handlers rely on that when they take the offset from the low six bits of the port. The
        // configuration byte keeps bit 0 set, but pm_base does not.
        piix.pm_base = uint16_t((piix.pm_base & 0xff00) | (val & 0xc0));
        c[0x40] = (val & 0xc0) | 0x01;
        blocks_install();
        break;
    case 0x41:
        blocks_remove();
        piix.pm_base = uint16_t((piix.pm_base & 0x00ff) | (val << 8));
        c[0x41] = val;
        blocks_install();
        break;
    case 0x90:
        blocks_remove();
        // Aligned to 16 ports here, which lets the SMBus handlers use the low four bits of the
        // port as the offset.
        piix.smbus_base = uint16_t((piix.smbus_base & 0xff00) | (val & 0xf0));
        c[0x90] = (val & 0xf0) | 0x01;
        blocks_install();
        break;
    case 0x91:
        blocks_remove();
        piix.smbus_base = uint16_t((piix.smbus_base & 0x00ff) | (val << 8));
        c[0x91] = val;
        blocks_install();
        break;
    case 0x58: case 0x59: case 0x5b: case 0x5c:
        c[addr & 0xff] = val;
        break;
    case 0x70: case 0x71: case 0x72:
        c[addr & 0xff] = val;
        dev13_apply();
        break;
    default:
        break;
    }
}

uint8_t piix_rc_read(uint16_t, void *)
{
    return piix_rc;
}

void piix_rc_write(uint16_t, uint8_t val, void *)
{
    // Bit 2 triggers the reset and bit 1 chooses the kind: 06h resets the north bridge, keyboard
    // controller, IDE devices and CPU, while 04h does a soft CPU reset.
    if (val & 0x04) {
        if (val & 0x02) {
            if (piix_nb_reset)
                piix_nb_reset();
            keyboard_at_reset();
            ide_reset_devices();
            // The PM timer counts from this cycle, so it restarts at zero.
            piix.pm_timer_start = tsc;
            resetx86();
            piix.apm_cnt = piix.apm_sts = 0;
        } else {
            softresetx86();
        }
    }
    // The trigger bit is not kept: after a write of 06h the register reads 02h.
    piix_rc = val & 0xfb;
}

uint8_t piix_apm_read(uint16_t port, void *p)
{
    piix_t *dev = static_cast<piix_t *>(p);
    return (port & 1) ? dev->apm_sts : dev->apm_cnt;
}

void piix_apm_write(uint16_t port, uint8_t val, void *p)
{
    piix_t *dev = static_cast<piix_t *>(p);
    if (port & 1) {
        dev->apm_sts = val;
        return;
    }
    dev->apm_cnt = val;
    // Bit 7 of A2h lets the write be recorded in bit 7 of AAh; the SMI also needs bit 0 of A0h.
    // The command byte is stored first, so a handler can read it.
    if (card_piix[0xa2] & 0x80) {
        card_piix[0xaa] |= 0x80;
        if (card_piix[0xa0] & 0x01)
            x86_smi_trigger();
    }
}

uint8_t piix4_apm_read(uint16_t port, void *p)
{
    return piix_apm_read(port, p);
}

void piix4_apm_write(uint16_t port, uint8_t val, void *p)
{
    piix_t *dev = static_cast<piix_t *>(p);
    if (port & 1) {
        dev->apm_sts = val;
        return;
    }
    dev->apm_cnt = val;
    // The PIIX4 takes its enable from bit 1 of function 3 register 5Bh instead, and records the
    // event in bit 5 of the global status.
    if (dev->pm_conf[0x5b] & 0x02) {
        dev->glb_sts |= 0x20;
        x86_smi_trigger();
    }
}

uint8_t piix_92_read(uint16_t, void *)
{
    return piix.port_92;
}

void piix_92_write(uint16_t, uint8_t val, void *)
{
    // The A20 mapping is worked out again just when bit 1 differs from the current state.
    if ((val & 0x02) != (mem_a20_alt & 0x02)) {
        mem_a20_alt = val & 0x02;
        mem_a20_recalc();
    }
    // The reset fires as bit 0 goes from 0 to 1, so writing 01h twice resets once. The comparison
    // needs the previous value, which is why port_92 is stored last.
    if ((val & 0x01) && !(piix.port_92 & 0x01)) {
        softresetx86();
        cpu_set_edx();
    }
    piix.port_92 = val;
}

uint8_t piix_pm_read(uint16_t port, void *p)
{
    piix_t *d = static_cast<piix_t *>(p);
    int off = port & 0x3f;
    switch (off) {
    case 0x00: case 0x01: return get_byte(d->pm_sts, off & 1);
    case 0x02: case 0x03: return get_byte(d->pm_en, off & 1);
    case 0x04: case 0x05: return get_byte(d->pm_cntrl, off & 1);
    // Each byte is cut from a freshly requested count; reads at the same cycle get the same one,
    // so the bytes fit together.
    case 0x08: case 0x09: case 0x0a: case 0x0b: return get_byte(pm_timer_count(), off & 3);
    case 0x0c: case 0x0d: return get_byte(d->gp_sts, off & 1);
    case 0x0e: case 0x0f: return get_byte(d->gp_en, off & 1);
    case 0x10: case 0x11: case 0x12: case 0x13: return get_byte(d->proc_cntrl, off & 3);
    case 0x14: case 0x15: return 0x00;
    case 0x18: case 0x19: return get_byte(d->glb_sts, off & 1);
    case 0x1c: case 0x1d: case 0x1e: case 0x1f: return get_byte(d->dev_sts, off & 3);
    case 0x20: case 0x21: return get_byte(d->glb_en, off & 1);
    case 0x28: case 0x29: case 0x2a: case 0x2b: return get_byte(d->glb_ctl, off & 3);
    case 0x2c: case 0x2d: case 0x2e: case 0x2f: return get_byte(d->dev_ctl, off & 3);
    case 0x30: case 0x31: case 0x32: return 0x00;
    case 0x34: case 0x35: case 0x36: case 0x37: return get_byte(d->gp_out, off & 3);
    }
    return 0xff;
}

// A dword read of the block, as the bus would split it when no dword handler answered: two
// word reads. The timer's aligned dword, while its four byte reads would come from this block
// alone, is the count at once.
uint32_t piix_pm_readl(uint16_t port, void *p)
{
    // The shortcut is taken for offset 08h alone and requires that no other handler would answer
    // these four ports.
    if ((port & 0x3f) == 0x08 && io_bytes_read_only_by(port, 4, piix_pm_read, p))
        return pm_timer_count();
    // Going back through inw lets other handlers on these ports take part as they would in
    // separate reads.
    return uint32_t(inw(port)) | (uint32_t(inw(uint16_t(port + 2))) << 16);
}

void piix_pm_write(uint16_t port, uint8_t val, void *p)
{
    piix_t *d = static_cast<piix_t *>(p);
    int off = port & 0x3f;
    switch (off) {
    // Status bits are cleared by writing ones: with 0021h stored, writing 01h leaves 0020h. The
    // mask limits which bits can be cleared, while the enable and control registers below take the
    // written value.
    case 0x00: d->pm_sts &= uint16_t(~(val & 0x31)); break;
    case 0x01: d->pm_sts &= uint16_t(~((val & 0x8d) << 8)); break;
    case 0x02: set_byte16(d->pm_en, 0, val & 0x21); break;
    case 0x03: set_byte16(d->pm_en, 1, val & 0x05); break;
    case 0x04: set_byte16(d->pm_cntrl, 0, val & 0x03); break;
    case 0x05:
        pclog_limited("PM reg 5 write %02x\n", val);
        // Bit 5 requests the transition and bits 2-4 give the state. 20h asks for state 0 and
        // stops the emulation; 24h asks for state 1, which is logged and stored. Bit 5 itself is
        // not kept.
        if (val & 0x20) {
            pclog_limited("PIIX transition to power state %i\n", (val >> 2) & 7);
            if (val == 0x20) {
                pclog_limited("Power off\n");
                stop_emulation_now();
            }
        }
        set_byte16(d->pm_cntrl, 1, val & 0x1c);
        break;
    case 0x0c: d->gp_sts &= uint16_t(~val); break;
    case 0x0d: d->gp_sts &= uint16_t(~(val << 8)); break;
    case 0x0e: set_byte16(d->gp_en, 0, val & 0x01); break;
    case 0x0f: set_byte16(d->gp_en, 1, val & 0x0f); break;
    case 0x10: set_byte32(d->proc_cntrl, 0, val & 0x1e); break;
    case 0x11: set_byte32(d->proc_cntrl, 1, val & 0x3e); break;
    case 0x18: d->glb_sts &= uint16_t(~(val & 0x25)); break;
    case 0x19: d->glb_sts &= uint16_t(~((val & 0x0d) << 8)); break;
    case 0x1c: case 0x1d: case 0x1e: case 0x1f:
        // The written byte is shifted to its place in the dword, so the other three bytes are not
        // affected.
        d->dev_sts &= ~(uint32_t(val) << ((off & 3) * 8));
        break;
    case 0x20: set_byte16(d->glb_en, 0, val & 0x01); break;
    case 0x21: set_byte16(d->glb_en, 1, val & 0x0f); break;
    case 0x28: set_byte32(d->glb_ctl, 0, val & 0x05); break;
    case 0x29: set_byte32(d->glb_ctl, 1, val); break;
    case 0x2a: set_byte32(d->glb_ctl, 2, val & 0x01); break;
    case 0x2b: set_byte32(d->glb_ctl, 3, val & 0x07); break;
    case 0x2c: case 0x2d: case 0x2e: set_byte32(d->dev_ctl, off & 3, val); break;
    case 0x2f: set_byte32(d->dev_ctl, 3, val & 0x0f); break;
    case 0x34: case 0x35: case 0x36: case 0x37: set_byte32(d->gp_out, off & 3, val); break;
    default: break;
    }
}

uint8_t piix_smbus_read(uint16_t port, void *p)
{
    piix_t *d = static_cast<piix_t *>(p);
    switch (port & 0x0f) {
    case 0x00: case 0x05: return 0x00;
    case 0x02: return d->smbus_ctl;
    }
    return 0xff;
}

void piix_smbus_write(uint16_t port, uint8_t val, void *p)
{
    piix_t *d = static_cast<piix_t *>(p);
    // Bit 6 stays set once written, and bits 5 and 7 are not stored: 40h followed by 08h reads
    // back as 48h.
    if ((port & 0x0f) == 0x02)
        d->smbus_ctl = (d->smbus_ctl & 0x40) | (val & 0x5f);
}

static void dev13_trap(piix_t *d)
{
    // This is bit 1 of the byte at PM offset 2Fh. Without it an access to the trapped range has no
    // effect; with it, bit 29 of the device status is set before the SMI, so the handler can see
    // the cause.
    if (d->dev_ctl & (0x02u << 24)) {
        d->dev_sts |= 1u << 29;
        x86_smi_trigger();
    }
}

uint8_t dev13_read(uint16_t, void *p)
{
    dev13_trap(static_cast<piix_t *>(p));
    return 0xff;
}

void dev13_write(uint16_t, uint8_t, void *p)
{
    dev13_trap(static_cast<piix_t *>(p));
}

void piix_state(void **rec, uint8_t **func0, uint8_t **func1, void **busmaster, uint8_t **reset_ctrl,
                size_t *rec_size, ss_keep_t **keep)
{
    *rec = &piix;
    *func0 = card_piix;
    *func1 = card_piix_ide;
    *busmaster = piix_busmaster;
    *reset_ctrl = &piix_rc;
    *rec_size = sizeof(piix);
    *keep = const_cast<ss_keep_t *>(piix_keep);
}

void piix_pm_state_preload()
{
    // Must run before the record is overwritten, since the bases in it are what locate the
    // installed handlers.
    blocks_remove();
    dev13_remove();
}

void piix_state_preload()
{
    if (piix.type == 2)
        piix_pm_state_preload();
}

void piix_state_loaded()
{
    // Writing the loaded value back changes nothing in the register but sets up the bus master and
    // the IDE channels again. No preload step is needed for the bus master, because bm_apply
    // clears its handlers from the whole port space.
    func1_write(0x04, card_piix_ide[0x04]);
    for (int r = 0x60; r <= 0x63; r++)
        func0_write(r, card_piix[r]);
    if (piix.type == 2) {
        // Nothing is removed here, as the preload has already done so at the old bases.
        blocks_install();
        piix.dev13_enable = 0; // the loaded record's flag describes the old machine's ports
        dev13_apply();
    }
}

namespace {
void *piix_device_init(const device_t *) { return &piix; }
void piix_preload(void *) { piix_state_preload(); }
void piix_loaded(void *) { piix_state_loaded(); }
void piix_device_state(void *, ss_dev_t *d)
{
    void *rec = nullptr, *busmaster = nullptr;
    uint8_t *func0 = nullptr, *func1 = nullptr, *reset_ctrl = nullptr;
    size_t rec_size = 0;
    ss_keep_t *keep = nullptr;
    // The pointers refer to the live globals, so the saved blocks are the bridge's own storage.
    // The lengths below must match those arrays.
    piix_state(&rec, &func0, &func1, &busmaster, &reset_ctrl, &rec_size, &keep);
    d->state = rec;
    d->size = rec_size;
    d->keep = keep;
    d->version = 1;
    d->extra[0] = func0;
    d->extra_len[0] = 256;
    d->extra[1] = func1;
    d->extra_len[1] = 256;
    d->extra[2] = busmaster;
    d->extra_len[2] = 2 * sizeof(sff_bus_master_t);
    d->extra[3] = reset_ctrl;
    d->extra_len[3] = 1;
    d->preload = piix_preload;
    d->loaded = piix_loaded;
}
} // namespace

const device_t piix_device = {.name = "Intel PIIX", .init = piix_device_init, .state = piix_device_state};
