/*
 * Keeps the table of running devices and the lists of registered hardware records. device_add runs
 * a descriptor's init and stores descriptor and instance under the same index of devices and
 * device_priv; the speed, reset, redraw and status calls walk that table and skip empty slots and
 * null hooks. device_close_all empties it again. Option lookups take the default from the
 * descriptor's own table and the value from the machine configuration, and model lookups also need
 * the function set through device_set_model_lookup.
 */
#include "core/device.h"

#include <cstring>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/lpt.h"
#include "core/timer.h"

const device_t *devices[DEVICE_MAX];
void *device_priv[DEVICE_MAX];
const device_t *current_device_name;

const model_t *models[REGISTRY_MAX];
const video_card_t *video_cards[REGISTRY_MAX];
const lpt_device_entry_t *lpt_devices[REGISTRY_MAX];
const sound_card_t *sound_cards[REGISTRY_MAX];
const hdd_controller_t *hdd_controllers[REGISTRY_MAX];
const network_card_t *network_cards[REGISTRY_MAX];
const mouse_t *mouse_list[REGISTRY_SMALL_MAX];
const joystick_t *joystick_list[REGISTRY_SMALL_MAX];

namespace {

void (*speed_changed_hook)();
const device_t *(*model_device_of)(const model_t *m);

// Instances that found the table full after their init had already run (nested adds took
// the last slots). They stay alive, since their handlers and timers are installed, and are
// closed with the rest.
struct Orphan {
    const device_t *d;
    void *priv;
};
std::vector<Orphan> orphans;

int free_slot()
{
    for (int c = 0; c < DEVICE_MAX; c++)
        if (!devices[c])
            return c;
    return -1;
}

// Walks the table to its CONFIG_END entry and passes over entries without a name; a descriptor
// without a table has no options.
const device_config_t *find_option(const device_t *d, const char *name)
{
    if (!d || !d->config || !name)
        return nullptr;
    for (const device_config_t *c = d->config; c->type != CONFIG_END; c++)
        if (c->name && !strcmp(c->name, name))
            return c;
    return nullptr;
}

// Counts up to the first null, or to N if there is none, so a null slot hides the records behind
// it.
template <typename T, size_t N> int count_records(const T *(&list)[N])
{
    size_t c = 0;
    while (c < N && list[c])
        c++;
    return (int)c;
}

} // namespace

void device_init()
{
    memset(devices, 0, sizeof(devices));
    memset(device_priv, 0, sizeof(device_priv));
}

void *device_add(const device_t *d)
{
    if (!d)
        return nullptr;
    // Checked before init, so that a full table is reported while there is no instance to close
    // yet.
    if (free_slot() < 0) {
        fatal("device_add : too many devices\n");
        return nullptr;
    }
    // Non-null when this add comes from another device's init: it is the adding one again after.
    const device_t *outer = current_device_name;
    current_device_name = d;
    void *priv = d->init ? d->init(d) : nullptr;
    current_device_name = outer;
    // A device without init is valid and has a null instance; with an init, null means failure and
    // no slot is taken.
    if (d->init && !priv) {
        fatal("device_add : device init failed\n");
        return nullptr;
    }
    // The slot is chosen after init: devices that init added hold the slots before it.
    int c = free_slot();
    // With one slot free the first check passes; if init then adds a device, that one takes the
    // slot and c is -1 here.
    if (c < 0) {
        orphans.push_back({d, priv});
        fatal("device_add : too many devices\n");
        return nullptr;
    }
    devices[c] = d;
    device_priv[c] = priv;
    return priv;
}

void tavo_add_device(const device_t *d)
{
    device_add(d);
}

void device_close_all()
{
    // No timer list or registry entry may point into a closed device's record.
    timer_invalidate_all();
    for (int c = 0; c < DEVICE_MAX; c++) {
        if (!devices[c])
            continue;
        // Descriptor and instance are copied and the slot is cleared before close runs, so a walk
        // of the table from inside close no longer meets this device.
        const device_t *d = devices[c];
        void *priv = device_priv[c];
        devices[c] = nullptr;
        device_priv[c] = nullptr;
        if (d->close)
            d->close(priv);
    }
    // The list is moved aside first, so orphans is already empty while the close functions run.
    std::vector<Orphan> left;
    left.swap(orphans);
    for (const Orphan &o : left)
        if (o.d->close)
            o.d->close(o.priv);
}

// A null descriptor, or one without the hook, counts as available.
int device_available(const device_t *d)
{
    if (d && d->available)
        return d->available();
    return 1;
}

void device_speed_changed()
{
    for (int c = 0; c < DEVICE_MAX; c++)
        if (devices[c] && devices[c]->speed_changed)
            devices[c]->speed_changed(device_priv[c]);
    if (speed_changed_hook)
        speed_changed_hook();
}

void device_reset_all()
{
    for (int c = 0; c < DEVICE_MAX; c++)
        if (devices[c] && devices[c]->reset)
            devices[c]->reset(device_priv[c]);
}

void device_set_speed_changed_hook(void (*hook)())
{
    speed_changed_hook = hook;
}

void device_force_redraw()
{
    for (int c = 0; c < DEVICE_MAX; c++)
        if (devices[c] && devices[c]->force_redraw)
            devices[c]->force_redraw(device_priv[c]);
}

void registry_full(const char *fn, const char *name, const void *rec)
{
    if (name)
        error("%s : too many entries, ignoring %s\n", fn, name);
    else
        error("%s : too many entries, ignoring %p\n", fn, rec);
}

void device_add_status_info(char *s, int max_len)
{
    for (int c = 0; c < DEVICE_MAX; c++)
        if (devices[c] && devices[c]->add_status_info)
            devices[c]->add_status_info(s, max_len, device_priv[c]);
}

int tavo_device_get_config_int(const device_t *d, const char *name)
{
    const device_config_t *c = find_option(d, name);
    if (!c)
        return 0;
    // The device's name is the section and the option's name the key, in the machine configuration
    // (0). Renaming a device therefore leaves its saved options unread.
    return config_get_int(0, d->name, name, c->default_int);
}

const char *tavo_device_get_config_string(const device_t *d, const char *name)
{
    const device_config_t *c = find_option(d, name);
    if (!c)
        return nullptr;
    // The text may belong to the configuration tree: use or copy it before the key is set again or
    // the tree is freed.
    return config_get_string(0, d->name, name, c->default_string);
}

int device_get_config_int(const device_t *info, const char *name)
{
    return tavo_device_get_config_int(info, name);
}

const char *device_get_config_string(const device_t *info, const char *name)
{
    return tavo_device_get_config_string(info, name);
}

void device_set_model_lookup(const device_t *(*device_of)(const model_t *m))
{
    model_device_of = device_of;
}

const device_t *tavo_model_getdevice(int index)
{
    // Covers an index outside the list, an unused slot and a lookup function not set yet; for a
    // null device the option getters return 0 or null.
    if (index < 0 || index >= REGISTRY_MAX || !models[index] || !model_device_of)
        return nullptr;
    return model_device_of(models[index]);
}

const device_t *model_getdevice(int index)
{
    return tavo_model_getdevice(index);
}

int tavo_model_get_config_int(const device_t *d, const char *name)
{
    return d ? tavo_device_get_config_int(d, name) : 0;
}

const char *tavo_model_get_config_string(const device_t *d, const char *name)
{
    return d ? tavo_device_get_config_string(d, name) : nullptr;
}

int model_get_config_int(const char *name)
{
    return tavo_model_get_config_int(model_getdevice(model), name);
}

const char *model_get_config_string(const char *name)
{
    return tavo_model_get_config_string(model_getdevice(model), name);
}

void tavo_add_lpt(const lpt_device_entry_t *l) { registry_add(lpt_devices, l, "tavo_add_lpt"); }

int model_count() { return count_records(models); }
int video_count() { return count_records(video_cards); }
int lpt_count() { return count_records(lpt_devices); }
int sound_count() { return count_records(sound_cards); }
int hdd_controller_count() { return count_records(hdd_controllers); }
int network_card_count() { return count_records(network_cards); }
int mouse_count() { return count_records(mouse_list); }
int joystick_count() { return count_records(joystick_list); }

void registration_lists_clear()
{
    // The records themselves are not freed. Whole arrays are zeroed because registry_add and the
    // counts stop at the first null.
    memset(models, 0, sizeof(models));
    memset(video_cards, 0, sizeof(video_cards));
    memset(lpt_devices, 0, sizeof(lpt_devices));
    memset(sound_cards, 0, sizeof(sound_cards));
    memset(hdd_controllers, 0, sizeof(hdd_controllers));
    memset(network_cards, 0, sizeof(network_cards));
    memset(mouse_list, 0, sizeof(mouse_list));
    memset(joystick_list, 0, sizeof(joystick_list));
}
