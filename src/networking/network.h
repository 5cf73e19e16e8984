#pragma once
// Network cards and the network poll.
#include "core/device.h"

struct network_card_t {
    const char *name;          // display name
    const char *internal_name; // the configuration value of "netcard"
    const device_t *device;    // null for "None"
};

// Registers "None", the NE2000 and the RTL8029AS.
void network_card_init_builtin();
// device_add of the configured card (network_card_current); nothing for "None".
void network_card_init();
// Empties the network handler table and starts the network poll timer.
void vlan_reset();
// 0 ("None") when no card has that name.
int network_card_get_from_internal_name(const char *s);
// "" for an empty slot.
const char *network_card_get_internal_name(int card);
const char *network_card_getname(int card);
int network_card_available(int card);

extern int network_card_current;
