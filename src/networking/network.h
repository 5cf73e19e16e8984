#pragma once
// Network cards: the card list the configuration chooses from and the 12 kHz network poll.
#include "core/device.h"
#include "core/timer.h"

struct network_card_t {
    const char *name;          // display name
    const char *internal_name; // the configuration value of "netcard" ("" for "None")
    const device_t *device;    // null for "None"
};

// Registers "None", the NE2000 and the RTL8029AS, in this order (once at start-up).
void network_card_init_builtin();
// Fits the configured card (network_card_current): null for an empty slot, the list entry for
// "None", else the card's instance from device_add.
void *network_card_init();
// 0 ("None") when no entry has that name.
int network_card_get_from_internal_name(const char *s);
// "" for an empty slot.
const char *network_card_get_internal_name(int card);
const char *network_card_getname(int card);
// 1 for an empty slot or "None", else the device's own answer.
int network_card_available(int card);
const device_t *network_card_getdevice(int card);
int network_card_has_config(int card);

extern int network_card_current;
extern int ethif; // host network interface (global configuration)
extern int inum;  // host network interfaces known

// The network poll: a 12 kHz event timer calling every registered poll function in order.
struct vlan_handler_t {
    void (*fn)(void *priv);
    void *priv;
};
constexpr int VLAN_HANDLERS_MAX = 8;
extern vlan_handler_t vlan_handlers[VLAN_HANDLERS_MAX];
extern int vlan_handlers_num;
extern timer_entry_t vlan_poller_timer;

// Starts the poll timer and empties the handler table (before network_card_init).
void vlan_reset();
// Appends a poll function; a ninth one is refused with a log line.
void vlan_handler(void (*fn)(void *priv), void *priv);
void vlan_poller(void *p);

// Appends a record to its registration list (core/device.h).
void tavo_add_networkcard(const network_card_t *n);
