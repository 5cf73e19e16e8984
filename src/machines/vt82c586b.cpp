// VIA VT82C586B south bridge.
#include "machines/vt82c586b.h"

#include <cstring>

#include "core/io.h"
#include "core/log.h"
#include "core/mem.h"
#include "core/pci.h"
#include "core/plat.h"
#include "core/timer.h"
#include "cpu/cpu.h"
#include "cpu/x86_smm.h"
#include "storage/ide.h"

// Emulates four PCI functions, ISA bridge, IDE, USB and power management, together with port 92h.
// Configuration writes go to one function per PCI function, which filters the registers and moves
// the I/O handlers or IRQ routing that depend on them. The bus master, USB and power management
// blocks are each removed from their old ports before being installed at the new base. The power
// management block holds its own status and enable registers, and its command port can raise an
// SMI.
vt82c586b_t vt82c586b;

namespace {

constexpr int PM_PORTS = 256;
constexpr int USB_PORTS = 32;

uint8_t *f0() { return vt82c586b.pci_conf[0]; }
uint8_t *f1() { return vt82c586b.pci_conf[1]; }
uint8_t *f2() { return vt82c586b.pci_conf[2]; }
uint8_t *f3() { return vt82c586b.pci_conf[3]; }

// The PM registers are 16 bits wide but written a byte at a time, so each helper keeps the other
// half.
void set_lo(uint16_t &r, uint8_t v) { r = uint16_t((r & 0xff00) | v); }
void set_hi(uint16_t &r, uint8_t v) { r = uint16_t((r & 0x00ff) | (v << 8)); }

void bm_apply()
{
    // The previous base isn't stored, so the handler is removed from the whole port range.
    io_removehandler(0, IO_PORTS, sff_bus_master_read, nullptr, nullptr, sff_bus_master_write,
                     nullptr, nullptr, vt82c586b.busmaster);
    if (f1()[0x04] & 0x01) {
        // The low four bits are not part of the address: the initial CCh and 01h give CC00h.
        uint16_t base = uint16_t(((f1()[0x21] << 8) | f1()[0x20]) & 0xfff0);
        io_sethandler(base, 16, sff_bus_master_read, nullptr, nullptr, sff_bus_master_write,
                      nullptr, nullptr, vt82c586b.busmaster);
    }
}

void ide_decode_apply()
{
    ide_pri_disable();
    ide_sec_disable();
    // Both channels need the I/O enable bit of the command register as well as their own bit in
    // 40h, so a write to either register has to come through here.
    if (f1()[0x04] & 0x01) {
        if (f1()[0x40] & 0x02)
            ide_pri_enable();
        if (f1()[0x40] & 0x01)
            ide_sec_enable();
    }
}

void usb_remap()
{
    // Must run while usb_base still holds the old base, or the old handler would stay behind.
    io_removehandler(vt82c586b.usb_base, USB_PORTS, vt82c586b_usb_read, nullptr, nullptr,
                     vt82c586b_usb_write, nullptr, nullptr, &vt82c586b);
    // Masking with E0h aligns the block to 32 ports, which lets vt82c586b_usb_read find the offset
    // from the port alone.
    vt82c586b.usb_base = uint16_t((f2()[0x21] << 8) | (f2()[0x20] & 0xe0));
    if (f2()[0x04] & 0x01)
        io_sethandler(vt82c586b.usb_base, USB_PORTS, vt82c586b_usb_read, nullptr, nullptr,
                      vt82c586b_usb_write, nullptr, nullptr, &vt82c586b);
}

void pm_remap()
{
    // Only the high byte of the base can be set, so the block starts on a multiple of 256 and the
    // low byte of a port is its offset.
    vt82c586b.pm_base = uint16_t(f3()[0x49] << 8);
    if (f3()[0x41] & 0x80)
        io_sethandler(vt82c586b.pm_base, PM_PORTS, vt82c586b_pm_read, nullptr, nullptr,
                      vt82c586b_pm_write, nullptr, nullptr, &vt82c586b);
}

void pm_unmap()
{
    io_removehandler(vt82c586b.pm_base, PM_PORTS, vt82c586b_pm_read, nullptr, nullptr,
                     vt82c586b_pm_write, nullptr, nullptr, &vt82c586b);
}

// Derives the 3.579545 MHz ACPI timer from the CPU cycle count instead of keeping a counter. At a
// speed of 100,000,000, a tsc of 200,000,000 gives 7,159,090.
uint32_t pm_timer()
{
    int speed = cpu_get_speed();
    if (speed <= 0)
        return 0;
    // The product passes 64 bits after about 5.15 million million cycles, hence the wider type.
    unsigned __int128 t = (unsigned __int128)tsc * 3579545u;
    uint32_t v = uint32_t(uint64_t(t / unsigned(speed)));
    // Bit 3 of 41h selects a 32-bit timer; otherwise it wraps at 24 bits, after about 4.7 seconds.
    return (f3()[0x41] & 0x08) ? v : (v & 0xffffff);
}

// Zero in a routing nibble is passed on as -1 rather than as IRQ 0.
int steer(int nibble)
{
    return nibble ? nibble : -1;
}

void func0_write(int a, uint8_t val)
{
    bool ok = a == 0x04 || a == 0x07 || (a >= 0x40 && a <= 0x48) || a == 0x4a || (a >= 0x4c && a <= 0x50) ||
              (a >= 0x54 && a <= 0x5c) || (a >= 0x60 && a <= 0x67) || (a >= 0x6a && a <= 0x70);
    if (!ok)
        return;
    uint8_t *c = f0();
    switch (a) {
    // Bits 0 to 2 always read as set; only bit 3 follows the guest.
    case 0x04: c[a] = (val & 0x08) | 0x07; break;
    case 0x47:
        // A reset takes bits 7 and 0 together. Bit 0 is never stored, so 81h resets and then reads
        // back as 80h.
        if ((val & 0x81) == 0x81)
            resetx86();
        c[a] = val & 0xfe;
        break;
    case 0x55:
        pci_set_irq_routing(4, steer(val >> 4));
        c[a] = val;
        break;
    case 0x56:
        pci_set_irq_routing(1, steer(val >> 4));
        pci_set_irq_routing(2, steer(val & 0x0f));
        c[a] = val;
        break;
    case 0x57:
        pci_set_irq_routing(3, steer(val >> 4));
        c[a] = val;
        break;
    default: c[a] = val; break;
    }
}

void func1_write(int a, uint8_t val)
{
    bool ok = a == 0x04 || a == 0x06 || a == 0x07 || a == 0x09 || a == 0x0d || a == 0x20 || a == 0x21 ||
              a == 0x3c || (a >= 0x40 && a <= 0x51);
    if (!ok)
        return;
    uint8_t *c = f1();
    switch (a) {
    case 0x04:
        c[a] = val & 0x85;
        bm_apply();
        ide_decode_apply();
        break;
    case 0x06: c[a] &= uint8_t(~val | 0x4f); break;
    case 0x09: c[a] = 0x8a; break;
    case 0x20:
        // Bit 0 stays set, marking the base as an I/O address to PCI software.
        c[a] = (val & 0xf0) | 0x01;
        bm_apply();
        break;
    case 0x21:
        c[a] = val;
        bm_apply();
        break;
    case 0x40:
        c[a] = val;
        ide_decode_apply();
        break;
    default: c[a] = val; break;
    }
}

void func2_write(int a, uint8_t val)
{
    uint8_t *c = f2();
    // The command register and both base bytes decide where the USB ports sit, so each of the
    // three ends in usb_remap.
    switch (a) {
    case 0x04: c[a] = val & 0x97; usb_remap(); break;
    case 0x07: c[a] = val & 0x7f; break;
    case 0x20: c[a] = (val & 0xe0) | 0x01; usb_remap(); break;
    case 0x21: c[a] = val; usb_remap(); break;
    case 0x0d: case 0x3c: case 0x3d: case 0x40: case 0x41: case 0x44: case 0x45: case 0xc0: case 0xc1:
        c[a] = val;
        break;
    default: break;
    }
}

void func3_write(int a, uint8_t val)
{
    bool ok = a == 0x0d || (a >= 0x40 && a <= 0x42) || (a >= 0x44 && a <= 0x47) || a == 0x49 ||
              (a >= 0x50 && a <= 0x53);
    if (!ok)
        return;
    if (a == 0x41 || a == 0x49) {
        // Has to come before pm_remap, which replaces pm_base and with it the only record of where
        // the handler is.
        pm_unmap();
        f3()[a] = val;
        pm_remap();
        return;
    }
    f3()[a] = val;
}

} // namespace

void vt82c586b_init(int card, int slot1, int slot2, int slot3, int slot4)
{
    pci_add_specific(card, vt82c586b_read, vt82c586b_write, nullptr);
    io_sethandler(0x92, 1, vt82c586b_read_sysctrl, nullptr, nullptr, vt82c586b_write_sysctrl,
                  nullptr, nullptr, nullptr);
    // Clears the bases and PM registers too; the values below are the ones that don't start at
    // zero.
    memset(&vt82c586b, 0, sizeof(vt82c586b));

    uint8_t *c = f0();
    c[0x00] = 0x06; c[0x01] = 0x11; c[0x02] = 0x86; c[0x03] = 0x05;
    c[0x04] = 0x0f; c[0x07] = 0x02;
    c[0x0a] = 0x01; c[0x0b] = 0x06; c[0x0e] = 0x80;
    c[0x48] = 0x01; c[0x4a] = 0x04; c[0x4f] = 0x03; c[0x50] = 0x24; c[0x59] = 0x04;

    c = f1();
    c[0x00] = 0x06; c[0x01] = 0x11; c[0x02] = 0x71; c[0x03] = 0x05;
    c[0x04] = 0x80; c[0x06] = 0x80; c[0x07] = 0x02;
    c[0x09] = 0x85; c[0x0a] = 0x01; c[0x0b] = 0x01;
    c[0x10] = 0xf1; c[0x11] = 0x01; c[0x14] = 0xf5; c[0x15] = 0x03;
    c[0x18] = 0x71; c[0x19] = 0x01; c[0x1c] = 0x75; c[0x1d] = 0x03;
    c[0x20] = 0x01; c[0x21] = 0xcc;
    c[0x3c] = 0x0e;
    c[0x40] = 0x08; c[0x41] = 0x02; c[0x42] = 0x09; c[0x43] = 0x3a; c[0x44] = 0x68; c[0x46] = 0xc0;
    c[0x48] = c[0x49] = c[0x4a] = c[0x4b] = 0xa8;
    c[0x4c] = 0xff; c[0x4e] = 0xff; c[0x4f] = 0xff;
    c[0x50] = c[0x51] = c[0x52] = c[0x53] = 0x03;
    c[0x61] = 0x02; c[0x68] = 0x02;

    c = f2();
    c[0x00] = 0x06; c[0x01] = 0x11; c[0x02] = 0x38; c[0x03] = 0x30;
    c[0x07] = 0x02;
    c[0x0a] = 0x03; c[0x0b] = 0x0c; c[0x0d] = 0x16;
    c[0x20] = 0x01; c[0x21] = 0x03;
    c[0x3d] = 0x04; c[0x60] = 0x10; c[0xc1] = 0x20;

    c = f3();
    c[0x00] = 0x06; c[0x01] = 0x11; c[0x02] = 0x40; c[0x03] = 0x30;
    c[0x06] = 0x80; c[0x07] = 0x02; c[0x08] = 0x10; c[0x48] = 0x01;

    const int slots[4] = {slot1, slot2, slot3, slot4};
    // A slot of 0 means the board has none there. The position in the list, counted from 1, is the
    // routing number passed on.
    for (int i = 0; i < 4; i++)
        if (slots[i])
            pci_set_card_routing(slots[i], i + 1);
    sff_bus_master_init(vt82c586b.busmaster);
    // Matches the initial command register, whose I/O bit is clear, until the guest enables the
    // channels.
    ide_pri_disable();
    ide_sec_disable();
}

uint8_t vt82c586b_read(int func, int addr, void *)
{
    if (func < 0 || func > 3)
        return 0xff;
    return vt82c586b.pci_conf[func][addr & 0xff];
}

void vt82c586b_write(int func, int addr, uint8_t val, void *)
{
    addr &= 0xff;
    switch (func) {
    case 0: func0_write(addr, val); break;
    case 1: func1_write(addr, val); break;
    case 2: func2_write(addr, val); break;
    case 3: func3_write(addr, val); break;
    }
}

uint8_t vt82c586b_read_sysctrl(uint16_t, void *)
{
    return vt82c586b.sysctrl;
}

void vt82c586b_write_sysctrl(uint16_t, uint8_t val, void *)
{
    if ((val & 0x02) != (mem_a20_alt & 0x02)) {
        mem_a20_alt = val & 0x02;
        mem_a20_recalc();
    }
    // Bit 0 resets on a change from 0 to 1 only; a guest that leaves it set can write the port
    // again without another reset.
    if ((val & 0x01) && !(vt82c586b.sysctrl & 0x01)) {
        softresetx86();
        cpu_set_edx();
    }
    vt82c586b.sysctrl = val;
}

uint8_t vt82c586b_usb_read(uint16_t port, void *)
{
    // Offsets 10h-13h are the UHCI port status registers, where zero means nothing is attached.
    return ((port & 0x1c) == 0x10) ? 0x00 : 0xff;
}

void vt82c586b_usb_write(uint16_t, uint8_t, void *) {}

uint8_t vt82c586b_pm_read(uint16_t port, void *p)
{
    vt82c586b_t *d = static_cast<vt82c586b_t *>(p);
    int off = port & 0xff;
    switch (off) {
    // An odd offset shifts by eight to give the high byte.
    case 0x00: case 0x01: return uint8_t(d->pm_sts >> ((off & 1) * 8));
    case 0x02: case 0x03: return uint8_t(d->pm_en >> ((off & 1) * 8));
    case 0x04: case 0x05: return uint8_t(d->pm_cntrl >> ((off & 1) * 8));
    case 0x08: case 0x09: case 0x0a: case 0x0b: return uint8_t(pm_timer() >> ((off & 3) * 8));
    case 0x28: case 0x29: return uint8_t(d->gp_sts >> ((off & 1) * 8));
    case 0x2a: case 0x2b: return uint8_t(d->gp_en >> ((off & 1) * 8));
    case 0x2c: case 0x2d: return uint8_t(d->glb_ctl >> ((off & 1) * 8));
    case 0x2f: return d->smi_cmd;
    }
    return 0xff;
}

void vt82c586b_pm_write(uint16_t port, uint8_t val, void *p)
{
    vt82c586b_t *d = static_cast<vt82c586b_t *>(p);
    switch (port & 0xff) {
    // Status bits are cleared by writing 1 to them: 01h clears bit 0 and leaves the others
    // pending. Bits outside the mask are ignored.
    case 0x00: d->pm_sts &= uint16_t(~(val & 0x31)); break;
    case 0x01: d->pm_sts &= uint16_t(~((val & 0x8d) << 8)); break;
    case 0x02: set_lo(d->pm_en, val & 0x21); break;
    case 0x03: set_hi(d->pm_en, val & 0x05); break;
    case 0x04:
        set_lo(d->pm_cntrl, val & 0x07);
        if (val & 0x04)
            pclog_limited("VT82C586B set GBL_RLS\n");
        break;
    case 0x05:
        set_hi(d->pm_cntrl, val & 0x1c);
        // Bit 5 starts the transition and isn't stored. The state is in bits 2 to 4: 20h selects
        // state 0 and stops the emulation, 24h selects state 1 and is only logged.
        if (val & 0x20) {
            pclog_limited("VT82C586B transition to power state %i\n", (val >> 2) & 7);
            if (!(val & 0x1c)) {
                pclog_limited("Power off\n");
                stop_emulation_now();
            }
        }
        break;
    case 0x28: d->gp_sts &= uint16_t(~(val & 0x7f)); break;
    case 0x2a: set_lo(d->gp_en, val & 0x7f); break;
    case 0x2c:
        set_lo(d->glb_ctl, val & 0x17);
        if (val & 0x02)
            pclog_limited("VT82C586B set BIOS_RLS\n");
        break;
    case 0x2d:
        // Writing 1 clears bit 8 of glb_ctl; this write can't set it.
        if (val & 0x01)
            d->glb_ctl &= uint16_t(~0x100);
        break;
    case 0x2f:
        d->smi_cmd = val;
        d->pci_conf[3][0x47] = val;
        // The status bit is set before the SMI is raised, so the handler can find the cause. It
        // stays set until 1 is written to bit 6 at offset 28h.
        if (d->gp_en & 0x40) {
            d->gp_sts |= 0x40;
            x86_smi_trigger();
        }
        pclog_limited("SMI_CMD write %02x\n", val);
        break;
    default: break;
    }
}
