// Placeholder of the network subsystem: the "None" card only. The network issue replaces this
// file.
#include <cstring>

#include "core/device.h"
#include "networking/network.h"

int network_card_current;

namespace {
const network_card_t network_none = {"None", "none", nullptr};

// Null for an index outside the list; the callers below check for it before they use the entry.
const network_card_t *card_at(int card)
{
    return (card >= 0 && card < network_card_count()) ? network_cards[card] : nullptr;
}
} // namespace

void network_card_init_builtin()
{
    tavo_add_networkcard(&network_none);
}

void network_card_init()
{
    const network_card_t *n = card_at(network_card_current);
    // "None" carries no device, so with the list registered here nothing is added; a device is
    // added just for an entry that has one.
    if (n && n->device)
        device_add(n->device);
}

// There is no poll timer or handler table here, so a reset has nothing to do.
void vlan_reset() {}

int network_card_get_from_internal_name(const char *s)
{
    // A null or unknown name falls through to 0, the position of "None" when it is registered
    // first.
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
    if (!n)
        return 0;
    return n->device ? device_available(n->device) : 1;
}
