#pragma once
// Device descriptors, the running-device table and the registration lists.
#include <cstddef>
#include <cstdint>

#define DEVICE_AT 0x02
#define DEVICE_MCA 0x20
#define DEVICE_PCI 0x40
#define DEVICE_PS1 0x80
// The device can be saved but has no state of its own in the DEV section: it is saved in a
// section of its own, or it has nothing to save. A running device with neither this flag nor
// a state function makes the configuration unsaveable.
#define DEVICE_STATE_ELSEWHERE 0x100

#define CONFIG_BINARY 2
#define CONFIG_SELECTION 3
#define CONFIG_MIDI 4
#define CONFIG_END (-1)

typedef struct device_config_selection_t {
    const char *description; // an empty or null description ends the list
    int value;
} device_config_selection_t;

// One option; a table ends at an entry of type CONFIG_END.
typedef struct device_config_t {
    const char *name; // configuration key
    const char *description;
    int type;
    const char *default_string;
    int default_int;
    device_config_selection_t selection[30];
} device_config_t;

struct ss_dev_t;

typedef struct device_t {
    const char *name; // display name and configuration section
    uint32_t flags;
    void *(*init)(const device_t *info); // info is the descriptor being added: options read through it
    void (*close)(void *p);
    int (*available)();
    void (*speed_changed)(void *p);
    void (*force_redraw)(void *p);
    void (*add_status_info)(char *s, int max_len, void *p);
    const device_config_t *config;
    void (*reset)(void *p);              // at every machine reset, in slot order; may be null
    void (*state)(void *p, ss_dev_t *d); // describes its saved state; may be null
} device_t;

#define DEVICE_MAX 256

extern const device_t *devices[DEVICE_MAX];
extern void *device_priv[DEVICE_MAX];
// The device whose init is running (null outside device_add), for log lines about claims.
extern const device_t *current_device_name;

void device_init();
// Calls the descriptor's init with the descriptor and takes a table slot once init has
// returned, so devices that init adds keep their own slots (and close before it). Returns the
// instance; null when init failed or the table is full (both raise fatal(), which stops the
// machine).
void *device_add(const device_t *d);
void tavo_add_device(const device_t *d);
void device_close_all();
int device_available(const device_t *d);
void device_speed_changed();
// Calls the reset of every running device that has one, in slot order (at every machine reset).
void device_reset_all();
void device_force_redraw();
void device_add_status_info(char *s, int max_len);
// Installed by the frontend: the sound core's clock hook, run last by device_speed_changed.
void device_set_speed_changed_hook(void (*hook)());

// An option of the device info describes: the configured value, else the table's default;
// 0 / null for a key the table does not have.
int device_get_config_int(const device_t *info, const char *name);
const char *device_get_config_string(const device_t *info, const char *name);
int tavo_device_get_config_int(const device_t *d, const char *name);
const char *tavo_device_get_config_string(const device_t *d, const char *name);

// Options of a machine's device (index into models; model_get_config_* read the configured
// machine's). The machine layer hands over how a record names its device.
struct model_t;
void device_set_model_lookup(const device_t *(*device_of)(const model_t *m));
int model_get_config_int(const char *name);
const char *model_get_config_string(const char *name);
int tavo_model_get_config_int(const device_t *d, const char *name);
const char *tavo_model_get_config_string(const device_t *d, const char *name);
const device_t *model_getdevice(int model);
const device_t *tavo_model_getdevice(int model);

// Registration lists: filled from slot 0, the first null ends a list, the last slot stays null.
struct model_t;
struct video_card_t;
struct lpt_device_entry_t;
struct sound_card_t;
struct hdd_controller_t;
struct network_card_t;
struct mouse_t;
struct joystick_t;

#define REGISTRY_MAX 256
#define REGISTRY_SMALL_MAX 64

extern const model_t *models[REGISTRY_MAX];
extern const video_card_t *video_cards[REGISTRY_MAX];
extern const lpt_device_entry_t *lpt_devices[REGISTRY_MAX];
extern const sound_card_t *sound_cards[REGISTRY_MAX];
extern const hdd_controller_t *hdd_controllers[REGISTRY_MAX];
extern const network_card_t *network_cards[REGISTRY_MAX];
extern const mouse_t *mouse_list[REGISTRY_SMALL_MAX];
extern const joystick_t *joystick_list[REGISTRY_SMALL_MAX];

// Each layer registers its own records (tavo_add_model in machines/model.h, tavo_add_video in
// video/vid_table.h and so on) through registry_add; the lists only hold pointers.
void tavo_add_lpt(const lpt_device_entry_t *l);

// Logs a record that found its list full (by name when it has one).
void registry_full(const char *fn, const char *name, const void *rec);
template <typename T, size_t N> void registry_add(const T *(&list)[N], const T *rec, const char *fn)
{
    if (!rec)
        return;
    size_t c = 0;
    while (c < N && list[c])
        c++;
    // The last slot stays null: it ends every walk of the list.
    if (c >= N - 1) {
        if constexpr (requires { rec->name; })
            registry_full(fn, rec->name, rec);
        else
            registry_full(fn, nullptr, rec);
        return;
    }
    list[c] = rec;
}

int model_count();
int video_count();
int lpt_count();
int sound_count();
int hdd_controller_count();
int network_card_count();
int mouse_count();
int joystick_count();

// Empties all eight lists.
void registration_lists_clear();
