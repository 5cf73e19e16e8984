// PCI configuration mechanisms 1 and 2 and the routing of PCI interrupt lines to ISA IRQs.
#include "core/pci.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "core/device.h"
#include "core/io.h"
#include "core/log.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/savestate_types.h"
#include "core/timer.h"

// Gives the guest access to the configuration registers of up to 32 cards and turns card interrupt
// pins into ISA IRQ requests. The port handlers decode an address into pci_bus, pci_card, pci_func
// and pci_index, then reach the card's callbacks through pci_config_read and pci_config_write.
// Interrupts go from card and pin through pci_irq_routing and pci_irqs to picint or picintc;
// requests from other threads are parked in atomics until the emulation thread applies them.
// pci_init has to run first, because it clears the slots, callbacks and routing that the other
// functions fill in.
pci_read_t pci_card_read[PCI_CARDS];
pci_write_t pci_card_write[PCI_CARDS];
void *pci_priv[PCI_CARDS];
// Marks slots that pci_add may hand out; pci_add_specific does not look at it.
int pci_card_valid[PCI_CARDS];
int pci_irq_routing[PCI_CARDS];
int pci_irq_active[PCI_CARDS];

int PCI;
int pci_irqs[4] = {-1, -1, -1, -1};
int pci_index, pci_func, pci_card, pci_bus, pci_enable;
// High nibble of the last mechanism 2 write to CF8h, kept in place; nonzero while the C000h window
// is installed.
int pci_key;

namespace {

constexpr uint16_t PCI_TYPE2_WINDOW = 0xc000;
// 16 cards of 256 registers each.
constexpr int PCI_TYPE2_WINDOW_PORTS = 0x1000;

// Interrupt changes from worker threads wait here for the emulation thread: per card the
// latest request (bit 0 asserted, bits 1-3 the pin), and a mask of cards with one pending.
std::thread::id pci_emu_thread;
// One bit per card, so PCI_CARDS cannot grow past 32 without a wider type.
std::atomic<uint32_t> pci_posted_mask;
std::atomic<uint8_t> pci_posted_req[PCI_CARDS];
timer_entry_t pci_post_timer;
constexpr double PCI_POST_POLL_US = 100.0;

// The ISA IRQ that the card's pin reaches, or -1.
int pci_pin_irq(int card, int pin)
{
    // Lines rotate with the pin: routing 1 with pin 1 gives (1+1+2)&3 = 0, line A; routing 4 with
    // pin 2 gives 8&3 = 0, line A as well.
    int line = (pci_irq_routing[card] + pin + 2) & 3;
    int irq = pci_irqs[line];
    return (irq >= 0 && irq < 16) ? irq : -1;
}

void pci_do_set_irq(int card, int pin)
{
    if (!pci_irq_routing[card])
        return;
    int irq = pci_pin_irq(card, pin);
    // A card that is already active makes no second request, so repeated calls are harmless.
    if (irq >= 0 && !pci_irq_active[card])
        picint(uint16_t(1 << irq));
    pci_irq_active[card] = 1;
}

// Another asserted card drives the same IRQ: PCI interrupt lines are wired-OR, so the line
// stays up until the last card sharing it lets go. The cards all interrupt on INTA.
bool pci_irq_shared_active(int card, int irq)
{
    for (int c = 0; c < PCI_CARDS; c++)
        if (c != card && pci_irq_active[c] && pci_irq_routing[c] && pci_pin_irq(c, 1) == irq)
            return true;
    return false;
}

void pci_do_clear_irq(int card, int pin)
{
    if (!pci_irq_routing[card])
        return;
    int irq = pci_pin_irq(card, pin);
    // A card that was not asserting must not drop a line, hence the old flag is read before it is
    // cleared.
    const bool was_active = pci_irq_active[card];
    pci_irq_active[card] = 0;
    if (irq >= 0 && was_active && !pci_irq_shared_active(card, irq))
        picintc(uint16_t(1 << irq));
}

bool pci_on_worker()
{
    return std::this_thread::get_id() != pci_emu_thread;
}

void pci_post(int card, int pin, bool assert)
{
    // Pin 1 asserted is stored as 3. A newer request overwrites an older one, so a set followed by
    // a clear before the next poll arrives as a clear alone.
    pci_posted_req[card].store(uint8_t(((pin & 7) << 1) | (assert ? 1 : 0)),
                               std::memory_order_relaxed);
    // The release pairs with the acquire in pci_apply_posted_irqs: whoever sees the bit also sees
    // the request stored before it.
    pci_posted_mask.fetch_or(1u << card, std::memory_order_release);
}

void pci_post_poll(void *p)
{
    pci_apply_posted_irqs();
    // Rearms itself, so posted changes get applied even when the emulation thread makes no
    // interrupt call of its own.
    timer_advance_enable(&pci_post_timer, uint64_t(TIMER_USEC * PCI_POST_POLL_US));
}

uint8_t pci_config_read(int card, int func, int reg)
{
    // Cards exist on bus 0 alone. Other buses and empty slots read as FFh, which a probing guest
    // takes as no device. The card number is not checked here; callers pass 0-31.
    if (pci_bus == 0 && pci_card_read[card])
        return pci_card_read[card](func, reg, pci_priv[card]);
    return 0xff;
}

void pci_config_write(int card, int func, int reg, uint8_t val)
{
    if (pci_bus == 0 && pci_card_write[card])
        pci_card_write[card](func, reg, val, pci_priv[card]);
}

}  // namespace

uint32_t pci_cf8_read(uint16_t port, void *p)
{
    // Rebuilds the dword from its parts; bits 24-30 are not kept and read as zero.
    return uint32_t(pci_index & 0xff) | (uint32_t(pci_func & 7) << 8) |
           (uint32_t(pci_card & 0x1f) << 11) | (uint32_t(pci_bus & 0xff) << 16) |
           (pci_enable ? 0x80000000u : 0);
}

void pci_cf8_write(uint16_t port, uint32_t val, void *p)
{
    // For example 80005008h selects bus 0, card 10, function 0, register 8, with the enable bit
    // set.
    pci_index = int(val & 0xff);
    pci_func = int((val >> 8) & 7);
    pci_card = int((val >> 11) & 0x1f);
    pci_bus = int((val >> 16) & 0xff);
    pci_enable = (val >> 31) & 1;
}

uint8_t pci_read(uint16_t port, void *p)
{
    if (!pci_enable)
        return 0xff;
    // The low port bits pick the byte within the dword: index 08h read through port CFEh gives
    // register 0Ah.
    return pci_config_read(pci_card & 0x1f, pci_func, (port & 3) | pci_index);
}

void pci_write(uint16_t port, uint8_t val, void *p)
{
    if (pci_enable)
        pci_config_write(pci_card & 0x1f, pci_func, (port & 3) | pci_index, val);
}

uint8_t pci_type2_read(uint16_t port, void *p)
{
    // Puts function and key back where the write took them from: F6h written reads back as (3 <<
    // 1) | F0h = F6h.
    if (port == 0xcf8)
        return uint8_t((pci_func << 1) | pci_key);
    if (port == 0xcfa)
        return uint8_t(pci_bus);
    if ((port & 0xf000) != PCI_TYPE2_WINDOW)
        return 0xff;
    // The port itself carries the address: C508h is card 5, register 8. Four bits of card number
    // limit this mechanism to cards 0-15.
    pci_card = (port >> 8) & 0x0f;
    pci_index = port & 0xff;
    return pci_config_read(pci_card, pci_func, port & 0xff);
}

void pci_type2_write(uint16_t port, uint8_t val, void *p)
{
    if (port == 0xcf8) {
        int key = val & 0xf0;
        pci_func = (val >> 1) & 7;
        // The window is installed or removed only when the key changes between zero and nonzero,
        // so changing one nonzero key for another does not register the handlers twice. pci_key
        // must therefore be updated after these tests.
        if (key && !pci_key)
            io_sethandler(PCI_TYPE2_WINDOW, PCI_TYPE2_WINDOW_PORTS, pci_type2_read, nullptr,
                          nullptr, pci_type2_write, nullptr, nullptr, nullptr);
        else if (!key && pci_key)
            io_removehandler(PCI_TYPE2_WINDOW, PCI_TYPE2_WINDOW_PORTS, pci_type2_read, nullptr,
                             nullptr, pci_type2_write, nullptr, nullptr, nullptr);
        pci_key = key;
        return;
    }
    if (port == 0xcfa) {
        pci_bus = val;
        return;
    }
    if ((port & 0xf000) != PCI_TYPE2_WINDOW)
        return;
    pci_card = (port >> 8) & 0x0f;
    pci_index = port & 0xff;
    pci_config_write(pci_card, pci_func, port & 0xff, val);
}

void pci_init(int type)
{
    PCI = 1;
    // The calling thread becomes the emulation thread: interrupt calls from any other thread are
    // posted instead of applied.
    pci_emu_thread = std::this_thread::get_id();
    if (type == 1) {
        io_sethandler(0x0cf8, 1, nullptr, nullptr, pci_cf8_read, nullptr, nullptr, pci_cf8_write,
                      nullptr);
        io_sethandler(0x0cfc, 4, pci_read, nullptr, nullptr, pci_write, nullptr, nullptr, nullptr);
    } else {
        io_sethandler(0x0cf8, 1, pci_type2_read, nullptr, nullptr, pci_type2_write, nullptr,
                      nullptr, nullptr);
        io_sethandler(0x0cfa, 1, pci_type2_read, nullptr, nullptr, pci_type2_write, nullptr,
                      nullptr, nullptr);
    }
    // Slots start out invalid, so pci_slot and the routing calls belong after pci_init.
    for (int c = 0; c < PCI_CARDS; c++) {
        pci_card_read[c] = nullptr;
        pci_card_write[c] = nullptr;
        pci_priv[c] = nullptr;
        pci_card_valid[c] = 0;
        pci_irq_routing[c] = 0;
        pci_irq_active[c] = 0;
        pci_posted_req[c].store(0, std::memory_order_relaxed);
    }
    pci_posted_mask.store(0, std::memory_order_relaxed);
    for (int &irq : pci_irqs)
        irq = -1;
    pci_index = pci_func = pci_card = pci_bus = pci_enable = 0;
    pci_key = 0;
    timer_add(&pci_post_timer, pci_post_poll, nullptr, 1);
    device_add(&pci_bus_device);
}

void pci_slot(int card)
{
    if (card >= 0 && card < PCI_CARDS)
        pci_card_valid[card] = 1;
}

void pci_add_specific(int card, pci_read_t read, pci_write_t write, void *priv)
{
    // Out-of-range cards are ignored; an occupied slot is simply overwritten.
    if (card < 0 || card >= PCI_CARDS)
        return;
    pci_card_read[card] = read;
    pci_card_write[card] = write;
    pci_priv[card] = priv;
}

int pci_add(pci_read_t read, pci_write_t write, void *priv)
{
    // Returns the card number given, or -1 when there is no PCI bus or no free slot.
    if (!PCI)
        return -1;
    for (int c = 0; c < PCI_CARDS; c++) {
        // The lowest slot declared by pci_slot with neither callback set is taken.
        if (pci_card_valid[c] && !pci_card_read[c] && !pci_card_write[c]) {
            pci_add_specific(c, read, write, priv);
            return c;
        }
    }
    if (current_device_name)
        warning("Failed to initialise PCI device '%s' due to insufficient available slots",
                current_device_name->name);
    else
        warning("Failed to initialise PCI device due to insufficient available slots");
    return -1;
}

void pci_set_irq_routing(int line, int irq)
{
    // Lines count from 1 here and from 0 in pci_irqs. The IRQ is stored unchecked, as pci_pin_irq
    // treats values outside 0-15 as not routed.
    if (line >= 1 && line <= 4)
        pci_irqs[line - 1] = irq;
}

void pci_set_card_routing(int card, int line)
{
    if (card >= 0 && card < PCI_CARDS)
        pci_irq_routing[card] = line;
}

void pci_set_irq(int card, int pin)
{
    if (card < 0 || card >= PCI_CARDS)
        return;
    if (pci_on_worker()) {
        pci_post(card, pin, true);
        return;
    }
    // Older posted requests go first; applied later, they would overwrite the newer state set
    // here.
    pci_apply_posted_irqs();
    pci_do_set_irq(card, pin);
}

void pci_clear_irq(int card, int pin)
{
    if (card < 0 || card >= PCI_CARDS)
        return;
    if (pci_on_worker()) {
        pci_post(card, pin, false);
        return;
    }
    pci_apply_posted_irqs();
    pci_do_clear_irq(card, pin);
}

void pci_apply_posted_irqs()
{
    // Takes all pending bits at once; bits set after this wait for the next call.
    uint32_t mask = pci_posted_mask.exchange(0, std::memory_order_acquire);
    while (mask) {
        int card = __builtin_ctz(mask);
        // Clears the lowest set bit, the card just picked.
        mask &= mask - 1;
        // A worker may store a newer request between the exchange and this load. It is then
        // applied now and again when its bit is seen, which changes nothing the second time, as
        // set and clear both test pci_irq_active.
        uint8_t req = pci_posted_req[card].load(std::memory_order_relaxed);
        if (req & 1)
            pci_do_set_irq(card, req >> 1);
        else
            pci_do_clear_irq(card, req >> 1);
    }
}

void pci_state(pci_state_items_t *out)
{
    // Hands out pointers to the live variables, not copies.
    out->irq_routing = pci_irq_routing;
    out->irq_active = pci_irq_active;
    out->irqs = pci_irqs;
    out->addr[0] = &pci_index;
    out->addr[1] = &pci_func;
    out->addr[2] = &pci_card;
    out->addr[3] = &pci_bus;
    out->addr[4] = &pci_enable;
    out->addr[5] = &pci_key;
}

namespace {

// The state functions ignore this pointer and use the module's variables directly.
void *pci_bus_init(const device_t *) { return pci_irq_routing; }

// The configuration address as the guest can set it goes to the bus's cards as it stands.
int pci_bus_check(void *)
{
    // Nonzero when the address parts lie in the ranges the port handlers can produce; the function
    // number, for one, reaches card callbacks without further masking.
    return pci_index >= 0 && pci_index < 256 && pci_func >= 0 && pci_func < 8 && pci_card >= 0 &&
           pci_card < 32 && pci_bus >= 0 && pci_bus < 256;
}

void pci_bus_state(void *, ss_dev_t *d)
{
    // The bus's registers are separate module values: three descriptors of four blocks.
    static ss_dev_t more[2];
    // Static because d keeps pointers to them after the return; cleared on every call so that no
    // old entries remain.
    more[0] = more[1] = ss_dev_t{};
    // Order and lengths must match between the two arrays, and the order is that of
    // pci_state_items_t.
    int *const blocks[] = {pci_irq_routing, pci_irq_active, pci_irqs, &pci_index, &pci_func,
                           &pci_card, &pci_bus, &pci_enable, &pci_key};
    const size_t lens[] = {sizeof(pci_irq_routing), sizeof(pci_irq_active), sizeof(pci_irqs),
                           sizeof(int), sizeof(int), sizeof(int), sizeof(int), sizeof(int),
                           sizeof(int)};
    ss_dev_t *parts[] = {d, &more[0], &more[1]};
    for (size_t i = 0; i < sizeof(blocks) / sizeof(blocks[0]); i++) {
        // With four blocks per descriptor, block 5 (pci_card) lands in the second descriptor's
        // entry 1 and block 8 (pci_key) in the third's entry 0.
        parts[i / SS_EXTRA_MAX]->extra[i % SS_EXTRA_MAX] = blocks[i];
        parts[i / SS_EXTRA_MAX]->extra_len[i % SS_EXTRA_MAX] = lens[i];
    }
    d->version = 1;
    d->next = &more[0];
    more[0].next = &more[1];
    d->check = pci_bus_check;
}

} // namespace

const device_t pci_bus_device = {.name = "PCI bus", .init = pci_bus_init, .state = pci_bus_state};
