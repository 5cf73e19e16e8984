// The network card list and the network poll.
#include "networking/network.h"
#include "core/device.h"

#include <cstring>

#include "core/log.h"
#include "core/pit.h"
#include "networking/ne2000.h"

int network_card_current;
int ethif = 1, inum;

// The first vlan_handlers_num slots are in use, in the order of registration.
vlan_handler_t vlan_handlers[VLAN_HANDLERS_MAX];
int vlan_handlers_num;
timer_entry_t vlan_poller_timer;

namespace {

const network_card_t n_none = {"None", "", nullptr};
const network_card_t n_ne2000 = {"Novell NE2000", "ne2000", &ne2000_device};
const network_card_t n_rtl8029as = {"Realtek RTL8029AS", "rtl8029as", &rtl8029as_device};

// Turns an index outside the list into null, so the getters below can treat a bad configured
// number as an empty slot.
const network_card_t *card_at(int card)
{
    return (card >= 0 && card < network_card_count()) ? network_cards[card] : nullptr;
}

// 12,000 polls per emulated second.
uint64_t vlan_period()
{
    // 1,000,000 / 12,000 = 83.33 microseconds; the product is cut to whole timer ticks.
    return (uint64_t)((double)TIMER_USEC * 83.33333333333333);
}

} // namespace

void network_card_init_builtin()
{
    tavo_add_networkcard(&n_none);
    tavo_add_networkcard(&n_ne2000);
    tavo_add_networkcard(&n_rtl8029as);
}

void *network_card_init()
{
    const network_card_t *n = card_at(network_card_current);
    if (!n)
        return nullptr;
    // "None" has no device to add. Its list entry is returned so that the result differs from the
    // null of an empty slot; it is constant data and must not be written through.
    if (!n->device)
        return const_cast<network_card_t *>(n);
    return device_add(n->device);
}

int network_card_get_from_internal_name(const char *s)
{
    // A null name skips the loop and ends as "None", like an unknown one.
    for (int c = 0; s && c < network_card_count(); c++)
        if (!strcmp(network_cards[c]->internal_name, s))
            return c;
    return 0;
}

const char *network_card_get_internal_name(int card)
{
    const network_card_t *n = card_at(card);
    return n ? n->internal_name : "";
}

const char *network_card_getname(int card)
{
    const network_card_t *n = card_at(card);
    return n ? n->name : "";
}

int network_card_available(int card)
{
    const network_card_t *n = card_at(card);
    if (!n || !n->device)
        return 1;
    return device_available(n->device);
}

const device_t *network_card_getdevice(int card)
{
    const network_card_t *n = card_at(card);
    return n ? n->device : nullptr;
}

int network_card_has_config(int card)
{
    const device_t *d = network_card_getdevice(card);
    return (d && d->config) ? 1 : 0;
}

void vlan_reset()
{
    timer_add(&vlan_poller_timer, vlan_poller, nullptr, 1);
    // Earlier registrations are forgotten here, so a card has to register its poll function again
    // after each reset.
    vlan_handlers_num = 0;
    memset(vlan_handlers, 0, sizeof(vlan_handlers));
}

void vlan_handler(void (*fn)(void *priv), void *priv)
{
    if (vlan_handlers_num >= VLAN_HANDLERS_MAX) {
        pclog("vlan_handler : too many network poll functions, ignoring one\n");
        return;
    }
    vlan_handlers[vlan_handlers_num].fn = fn;
    vlan_handlers[vlan_handlers_num].priv = priv;
    vlan_handlers_num++;
}

void vlan_poller(void *p)
{
    (void)p;
    // Sets up the next poll before the handlers run, 83.33 microseconds on, whatever they do.
    timer_advance_enable(&vlan_poller_timer, vlan_period());
    for (int c = 0; c < vlan_handlers_num; c++)
        if (vlan_handlers[c].fn)
            vlan_handlers[c].fn(vlan_handlers[c].priv);
}

void tavo_add_networkcard(const network_card_t *n)
{
    registry_add(network_cards, n, "tavo_add_networkcard");
}
