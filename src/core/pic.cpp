/*
 * Models the two interrupt controllers from request to vector. Requests are latched in irr,
 * pic_updatepending works out what may be delivered and publishes it in pic_intpending and the
 * pending-work word, and picinterrupt moves a request into isr and returns its vector. An EOI from
 * the guest then unblocks the lower priorities. Code that changes irr, imr or mask2 must refresh
 * the summary afterwards, or the CPU loop acts on a stale one. Worker threads use pic_post, whose
 * changes wait for pic_apply_posted.
 */
#include "core/pic.h"

#include "core/board.h"
#include "core/config.h"
#include "core/io.h"
#include "core/log.h"
#include "core/pending.h"

#include <atomic>

pic_t pic, pic2;
int pic_intpending;
// Indexed by IRQ after the IRQ 2 to 9 change.
int pic_current[16];
int nmi_mask;
int pic_xt_cascade;

namespace {

std::atomic<uint32_t> posted_level; // bit n: line n asserted
std::atomic<uint32_t> posted_dirty; // bit n: line n changed since the last apply

// The slave drives the master's IRQ 2 on AT-class machines and on the XT boards that say so.
inline bool pic_cascaded()
{
    return AT || pic_xt_cascade;
}

inline int lowest_bit(unsigned v)
{
    // Undefined for zero, so callers test their value first.
    return __builtin_ctz(v);
}

// Mask for picintlevel/picintc: IRQ 2 becomes IRQ 9 on cascaded machines. Returns the line.
inline int level_line(uint16_t &mask)
{
    if (pic_cascaded() && mask == 4) {
        mask = 0x200;
        return 9;
    }
    return lowest_bit(mask);
}

void pic_eoi(pic_t *p)
{
    if (!p->isr)
        return;
    // With levels 3 and 5 in service, isr 28h becomes 20h and the blocking mask goes from F8h to
    // E0h, letting levels 3 and 4 in again.
    p->isr &= p->isr - 1; // the lowest set bit is the highest level in service
    pic_update_mask(&p->mask2, p->isr);
    pic_updatepending();
}

void pic_write_common(pic_t *p, uint16_t port, uint8_t val)
{
    if (port & 1) {
        // The odd port's meaning depends on how far the initialisation started by ICW1 has come.
        switch (p->icw) {
        case 0: // OCW1
            p->imr = val;
            pic_updatepending();
            break;
        case 1: // ICW2
            // The low three bits are left free for the line number added at acknowledge.
            p->vector = val & 0xF8;
            // Single mode skips ICW3, and a clear bit 0 skips ICW4: ICW1 of 11h takes icw through
            // 1, 2, 3, 0, while 13h takes it through 1, 3, 0.
            if (!(p->icw1 & 2))
                p->icw = 2;
            else
                p->icw = (p->icw1 & 1) ? 3 : 0;
            break;
        case 2: // ICW3 (not stored)
            p->icw = (p->icw1 & 1) ? 3 : 0;
            break;
        case 3: // ICW4
            p->icw4 = val;
            p->icw = 0;
            break;
        }
        return;
    }
    // Restarts initialisation from any state. irr is kept, so with the mask cleared a latched
    // request can become pending at once.
    if (val & 0x10) { // ICW1
        p->imr = 0;
        p->isr = 0;
        p->mask2 = 0;
        p->icw1 = val;
        p->icw = 1;
        pic_updatepending();
    } else if (val & 0x08) { // OCW3: only the register select is modelled
        // 0Ah selects irr and 0Bh selects isr for later even-port reads; without bit 1 the
        // selection stays.
        if (val & 2)
            p->read = val & 1;
    } else if ((val & 0xE0) == 0x60) { // specific EOI
        // 62h, for example, ends level 2 whatever else is in service.
        p->isr &= ~(1 << (val & 7));
        pic_update_mask(&p->mask2, p->isr);
        pic_updatepending();
    } else { // every other OCW2 form ends the highest level in service
        pic_eoi(p);
    }
}

} // namespace

void pic_update_mask(uint8_t *mask2, uint8_t isr)
{
    *mask2 = isr ? (uint8_t)(0xFF << lowest_bit(isr)) : 0;
}

namespace {

// The request summary and its bit of the pending-work word, which linked blocks test.
void set_intpending(int v)
{
    pic_intpending = v;
    // Replaces just the request bit; the CPU and stop bits belong to other writers.
    cpu_pending_work = (cpu_pending_work & ~PENDING_IRQ) | (v ? PENDING_IRQ : 0u);
}

} // namespace

void pic_updatepending()
{
    if (!pic_cascaded()) {
        set_intpending(pic.irr & ~pic.imr & ~pic.mask2);
        return;
    }
    int s = pic2.irr & ~pic2.imr & ~pic2.mask2;
    if (s)
        pic.irr |= 4;
    else
        pic.irr &= ~4;
    int v = pic.irr & ~pic.imr & ~pic.mask2;
    if (!((pic.imr | pic.mask2) & 4))
        v |= s;
    set_intpending(v);
}

void pic_write(uint16_t port, uint8_t val, void *)
{
    pic_write_common(&pic, port, val);
}

void pic2_write(uint16_t port, uint8_t val, void *)
{
    pic_write_common(&pic2, port, val);
}

uint8_t pic_read(uint16_t port, void *)
{
    if (port & 1)
        return pic.imr;
    if (!pic.read)
        return pic.irr;
    return pic.isr | (pic2.isr ? 4 : 0);
}

uint8_t pic2_read(uint16_t port, void *)
{
    if (port & 1)
        return pic2.imr;
    return pic2.read ? pic2.isr : pic2.irr;
}

uint8_t pic_elcrx_read(uint16_t port, void *)
{
    return (port & 1) ? pic2.elcr : pic.elcr;
}

void pic_elcrx_write(uint16_t port, uint8_t val, void *)
{
    if (port & 1)
        pic2.elcr = val & 0xDE; // IRQ 8 and 13 are always edge
    else
        pic.elcr = val & 0xF8; // IRQ 0-2 are always edge
}

void pic_init()
{
    io_sethandler(0x20, 2, pic_read, nullptr, nullptr, pic_write, nullptr, nullptr, nullptr);
    // A board that needs the cascade flag has to set it after this call.
    pic_xt_cascade = 0;
}

void pic2_init()
{
    io_sethandler(0xA0, 2, pic2_read, nullptr, nullptr, pic2_write, nullptr, nullptr, nullptr);
}

void pic_init_elcrx()
{
    io_sethandler(0x4D0, 2, pic_elcrx_read, nullptr, nullptr, pic_elcrx_write, nullptr, nullptr,
                  nullptr);
}

void pic_reset()
{
    pic.icw = 0;
    // Everything stays masked until the guest programs the controllers.
    pic.imr = 0xFF;
    pic.isr = 0;
    pic.irr = 0;
    pic.mask2 = 0;
    pic.vector = 8;
    pic.read = 1;
    pic.elcr = 0;
    pic2.icw = 0;
    pic2.imr = 0xFF;
    pic2.isr = 0;
    pic2.irr = 0;
    pic2.elcr = 0;
    set_intpending(0);
}

void clearpic()
{
    pic.isr = 0;
    pic.irr = 0;
    pic_updatepending();
}

void picint(uint16_t mask)
{
    bool cascaded = pic_cascaded();
    if (cascaded && mask == 4)
        mask = 0x200;
    // One call serves one controller: on a cascaded machine 4010h latches just the slave half.
    // Without a cascade, masks above FFh are dropped.
    if (cascaded && mask >= 0x100)
        pic2.irr |= mask >> 8;
    else if (mask <= 0xFF)
        pic.irr |= mask;
    pic_updatepending();
}

void picintlevel(uint16_t mask)
{
    if (!mask)
        return;
    int line = level_line(mask);
    // Only the change to asserted latches a request. Repeating the call after an edge-triggered
    // line was acknowledged makes no new interrupt until picintc releases the line.
    if (!pic_current[line]) {
        pic_current[line] = 1;
        if (mask >= 0x100)
            pic2.irr |= mask >> 8;
        else
            pic.irr |= mask;
    }
    pic_updatepending();
}

void picintc(uint16_t mask)
{
    if (!mask)
        return;
    int line = level_line(mask);
    // Releasing also withdraws a latched request that was not acknowledged yet, including one made
    // by picint.
    pic_current[line] = 0;
    if (pic_cascaded() && mask >= 0x100)
        pic2.irr &= ~(mask >> 8);
    else if (mask <= 0xFF)
        pic.irr &= ~mask;
    pic_updatepending();
}

uint8_t picinterrupt()
{
    uint8_t m = pic.irr & ~pic.imr;
    if (pic_cascaded() && (m & 4)) {
        uint8_t s = pic2.irr & ~pic2.imr;
        if (!s)
            return 0xFF;
        int line = lowest_bit(s);
        // An edge request is used up here; a level-triggered one stays in irr until picintc, so it
        // interrupts again after the EOI if still asserted.
        if (!(pic2.elcr & (1 << line)))
            pic2.irr &= ~(1 << line);
        pic2.isr |= 1 << line;
        pic_update_mask(&pic2.mask2, pic2.isr);
        pic.isr |= 4;
        pic_update_mask(&pic.mask2, pic.isr);
        pic_updatepending();
        if (pic2.icw4 & 2)
            pic_eoi(&pic2);
        return (uint8_t)(pic2.vector + line);
    }
    if (!m)
        return 0xFF;
    // The lowest line number has the highest priority.
    int line = lowest_bit(m);
    if (!(pic.elcr & (1 << line)))
        pic.irr &= ~(1 << line);
    pic.isr |= 1 << line;
    pic_update_mask(&pic.mask2, pic.isr);
    pic_updatepending();
    // Automatic EOI ends the highest level in service at once, without a write from the guest.
    if (pic.icw4 & 2)
        pic_eoi(&pic);
    return (uint8_t)(pic.vector + line);
}

void dumppic()
{
    pclog("PIC1 : MASK %02X PEND %02X INS %02X VECTOR %02X\n", pic.imr, pic.irr, pic.isr,
          pic.vector);
    pclog("PIC2 : MASK %02X PEND %02X INS %02X VECTOR %02X\n", pic2.imr, pic2.irr, pic2.isr,
          pic2.vector);
}

void pic_post(uint16_t mask, int asserted)
{
    if (!mask)
        return;
    // Just the lowest bit of the mask is posted.
    uint32_t bit = 1u << __builtin_ctz(mask);
    if (asserted)
        posted_level.fetch_or(bit, std::memory_order_relaxed);
    else
        posted_level.fetch_and(~bit, std::memory_order_relaxed);
    // Set last, with release, so that the thread that sees the line as changed also reads its new
    // level. Several changes between two applies leave the latest one.
    posted_dirty.fetch_or(bit, std::memory_order_release);
}

int pic_apply_posted()
{
    uint32_t dirty = posted_dirty.exchange(0, std::memory_order_acquire);
    if (!dirty)
        return 0;
    uint32_t level = posted_level.load(std::memory_order_relaxed);
    for (int line = 0; line < 16; line++) {
        if (!(dirty & (1u << line)))
            continue;
        if (level & (1u << line))
            picintlevel((uint16_t)(1u << line));
        else
            picintc((uint16_t)(1u << line));
    }
    return 1;
}

void nmi_write(uint16_t, uint8_t val, void *)
{
    // Bit 7 set enables NMI. The note makes the CPU loop test its conditions again.
    nmi_mask = val & 0x80;
    cpu_pending_note();
}

void nmi_init()
{
    // Takes the port pic2_init uses for the slave's even register. NMI stays off until the guest
    // writes here.
    io_sethandler(0xA0, 1, nullptr, nullptr, nullptr, nmi_write, nullptr, nullptr, nullptr);
    nmi_mask = 0;
}
