/*
 * Copies settings between the two configuration stores and the globals of the emulator's other
 * layers. loadconfig reads both files into the stores, fills the global keys and then the machine
 * keys, and finally runs the registered callbacks; saveconfig goes the opposite way and writes the
 * files last. Values are checked while loading, not while saving, so a corrected value replaces
 * the bad one at the next save. The machine keys depend on one another: the model decides which
 * processors and how much memory are valid, and the joystick type decides how many mapping keys
 * exist. Load and save must use the same key names and the same joystick limits for a setting to
 * survive a round trip.
 */
#include "system/machine_config.h"

#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/log.h"
#include "core/lpt.h"
#include "cpu/cpu.h"
#include "machines/joystick.h"
#include "machines/model.h"
#include "machines/model_cpu.h"
#include "machines/mouse.h"
#include "networking/network.h"
#include "sound/sound.h"
#include "storage/cdrom.h"
#include "storage/disc.h"
#include "storage/fdd.h"
#include "storage/hdd.h"
#include "storage/ide.h"
#include "video/vid_table.h"
#include "video/video.h"

char config_unknown_model[64];
int voodoo_enabled;
int gfxcard_configured = GFXCARD_AS_RUNNING;

namespace {

// Largest RAM a configuration may ask for (KB): keeps byte counts inside 32 bits.
constexpr int MEM_SIZE_MAX_KB = 1024 * 1024;
// In milliseconds. A longer buffer is cut to this, while one below 1 ms goes back to the default.
constexpr int SOUND_BUF_LEN_MAX = 1000;

// An out-of-range value becomes the fallback, not the nearest bound: cpu = 9 in a table of five
// rows (0-4, fallback 0) gives 0, not 4. The fallback itself is not checked, so callers must pass
// one that is valid.
int clamp_int(const char *key, int v, int lo, int hi, int fallback)
{
    if (v >= lo && v <= hi)
        return v;
    pclog("Config: %s = %i out of range (%i-%i), using %i\n", key, v, lo, hi, fallback);
    return fallback;
}

// Null when model is outside the table, which includes an empty table, so callers must test the
// result before using it.
const model_t *current_model()
{
    return (model >= 0 && model < model_count()) ? models[model] : nullptr;
}

// The key prefix of hard disk n. The index is not checked and must be below HDC_NUM. The names
// start at "hdc", so disk 0 is stored under hdc_sectors, hdc_heads and so on; raising HDC_NUM
// above seven needs more names here, or the extra entries are null.
const char *hd_prefix(int n)
{
    static const char *const prefixes[HDC_NUM] = {"hdc", "hdd", "hde", "hdf", "hdg", "hdh", "hdi"};
    return prefixes[n];
}

// Forces a count into 0 to max, so the loops over it stay within the limits: 40 buttons with a max
// of 32 give 32, and -1 gives 0.
int bounded_count(int n, int max)
{
    return n < 0 ? 0 : n > max ? max : n;
}

// How many joysticks the configured type has and what each carries, within the saved limits.
struct joystick_shape_t {
    // The order matters, because load and save unpack these fields by position with structured
    // bindings.
    int joys, axes, buttons, povs;
};

// Reads joystick_type, so that must be set first. Loading and saving both take their loop limits
// from here, which keeps the two sets of mapping keys identical.
joystick_shape_t joystick_shape()
{
    return {bounded_count(joystick_get_max_joysticks(joystick_type), MAX_JOYSTICKS),
            bounded_count(joystick_get_axis_count(joystick_type), 8),
            bounded_count(joystick_get_button_count(joystick_type), 32),
            bounded_count(joystick_get_pov_count(joystick_type), 4)};
}

// A mapping value of an axis or POV component: a host axis 0-7, or a host POV component
// (bit 31 X, bit 30 Y of POV value & 3).
int32_t check_axis_mapping(const char *key, int32_t v)
{
    // Either top bit marks a POV component, and such a value passes without further checks. Bit 31
    // is also the sign bit, so X of POV 1 (0x80000001) is the int -2147483647, and a plain 0-7
    // range test would reject it.
    if ((uint32_t)v & 0xc0000000u)
        return v;
    return clamp_int(key, v, 0, 7, 0);
}

// The order of the reads matters: the model comes before the processor, FPU and memory keys that
// are checked against it, and the joystick type before the mappings.
void load_machine_keys()
{
    GAMEBLASTER = config_get_int(0, nullptr, "gameblaster", 0);
    GUS = config_get_int(0, nullptr, "gus", 0);
    SSI2001 = config_get_int(0, nullptr, "ssi2001", 0);
    voodoo_enabled = config_get_int(0, nullptr, "voodoo", 0);

    int count = model_count();
    const char *model_name = config_get_string(0, nullptr, "model", "");
    model = model_get_model_from_internal_name(model_name);
    config_unknown_model[0] = 0;
    // The lookup's result is turned back into a name and compared with the one asked for; a
    // difference means that no machine has that name. This must happen before model is forced into
    // range below. An absent or empty name is not recorded, and a long one is cut to 63
    // characters.
    if (model_name && model_name[0] && strcmp(model_get_internal_name_ex(model), model_name))
        snprintf(config_unknown_model, sizeof(config_unknown_model), "%s", model_name);
    // The upper bound is applied before the lower one, so that an empty table ends at 0: count 0
    // gives -1 here, then 0 below. current_model then returns null and romset becomes 0.
    if (model >= count)
        model = count - 1;
    if (model < 0)
        model = 0;
    const model_t *m = current_model();
    romset = m ? m->romset : 0;

    cpu_manufacturer = config_get_int(0, nullptr, "cpu_manufacturer", 0);
    cpu = config_get_int(0, nullptr, "cpu", 0);
    if (m) {
        // The range test must come first, since it guards the array index in the second half. A
        // slot within range can still have no processor table.
        if (cpu_manufacturer < 0 || cpu_manufacturer >= MODEL_MAKER_SLOTS ||
            !m->cpu[cpu_manufacturer].cpus) {
            pclog("Config: cpu_manufacturer = %i is not a maker of this machine, using 0\n",
                  cpu_manufacturer);
            cpu_manufacturer = 0;
        }
        int rows = cpu_table_count(m->cpu[cpu_manufacturer].cpus);
        // With no rows the range would be 0 to -1, which nothing can satisfy, so cpu is then left
        // as read.
        if (rows > 0)
            cpu = clamp_int("cpu", cpu, 0, rows - 1, 0);
    }
    // The FPU name is resolved for one particular processor, so model, cpu_manufacturer and cpu
    // must already have their final values.
    fpu_type = fpu_get_type(model, cpu_manufacturer, cpu, config_get_string(0, nullptr, "fpu", "none"));
    cpu_use_dynarec = config_get_int(0, nullptr, "cpu_use_dynarec", 0);
    cpu_waitstates = config_get_int(0, nullptr, "cpu_waitstates", 0);

    gfxcard = video_get_video_from_internal_name(config_get_string(0, nullptr, "gfxcard", ""));
    gfxcard_configured = GFXCARD_AS_RUNNING;
    video_speed = config_get_int(0, nullptr, "video_speed", -1);
    sound_card_current = sound_card_get_from_internal_name(config_get_string(0, nullptr, "sndcard", ""));

    // snprintf cuts a path that is too long for its buffer and still terminates it.
    snprintf(discfns[0], sizeof(discfns[0]), "%s", config_get_string(0, nullptr, "disc_a", ""));
    snprintf(discfns[1], sizeof(discfns[1]), "%s", config_get_string(0, nullptr, "disc_b", ""));
    snprintf(hdd_controller_name, sizeof(hdd_controller_name), "%s",
             config_get_string(0, nullptr, "hdd_controller", ""));

    mem_size = config_get_int(0, nullptr, "mem_size", 4096);
    // The ceiling is applied before the machine's minimum, which may raise the value again.
    if (mem_size > MEM_SIZE_MAX_KB) {
        pclog("Config: mem_size = %i KB is too large, using %i\n", mem_size, MEM_SIZE_MAX_KB);
        mem_size = MEM_SIZE_MAX_KB;
    }
    if (m) {
        // min_ram is in megabytes on AT machines with a granularity below 128 and in kilobytes
        // otherwise, so a minimum of 2 on such an AT machine becomes 2048 KB. Without the
        // conversion, the comparison with mem_size would let far too little memory through.
        int min_kb = m->min_ram;
        if ((m->flags & MODEL_AT) && m->ram_granularity < 128)
            min_kb *= 1024;
        if (mem_size < min_kb)
            mem_size = min_kb;
    }
    // Catches what the machine's minimum did not raise, such as a zero or negative size when no
    // machine is registered.
    if (mem_size < 1) {
        pclog("Config: mem_size = %i KB, using 4096\n", mem_size);
        mem_size = 4096;
    }

    cdrom_drive = config_get_int(0, nullptr, "cdrom_drive", 0);
    cdrom_channel = config_get_int(0, nullptr, "cdrom_channel", 2);
    zip_channel = config_get_int(0, nullptr, "zip_channel", -1);
    snprintf(image_path, sizeof(image_path), "%s", config_get_string(0, nullptr, "cdrom_path", ""));
    snprintf(cdrom_device_path, sizeof(cdrom_device_path), "%s",
             config_get_string(0, nullptr, "cdrom_device_path", "/dev/cdrom"));

    for (int n = 0; n < HDC_NUM; n++) {
        char key[32];
        const char *pre = hd_prefix(n);
        snprintf(key, sizeof(key), "%s_sectors", pre);
        // Geometry is read as signed int and tested before the cast, because -1 converted to
        // uint64_t would become 18446744073709551615.
        int spt = config_get_int(0, nullptr, key, 0);
        snprintf(key, sizeof(key), "%s_heads", pre);
        int hpc = config_get_int(0, nullptr, key, 0);
        snprintf(key, sizeof(key), "%s_cylinders", pre);
        int cyl = config_get_int(0, nullptr, key, 0);
        // Negative geometry from a hand-edited file counts as none.
        hdc[n].spt = spt > 0 ? uint64_t(spt) : 0;
        hdc[n].hpc = hpc > 0 ? uint64_t(hpc) : 0;
        hdc[n].tracks = cyl > 0 ? uint64_t(cyl) : 0;
        snprintf(key, sizeof(key), "%s_fn", pre);
        snprintf(ide_fn[n], sizeof(ide_fn[n]), "%s", config_get_string(0, nullptr, key, ""));
    }

    fdd_set_type(0, config_get_int(0, nullptr, "drive_a_type", 7));
    fdd_set_type(1, config_get_int(0, nullptr, "drive_b_type", 7));
    bpb_disable = config_get_int(0, nullptr, "bpb_disable", 0);
    cd_speed = config_get_int(0, nullptr, "cd_speed", 24);
    // The first listed drive model is the default; the null test covers a list that gives none.
    const char *cd_def = cd_get_config_model(0);
    cd_model = cd_model_from_config(config_get_string(0, nullptr, "cd_model", cd_def ? cd_def : ""));

    const char *name = config_get_string(0, nullptr, "joystick", nullptr);
    // The name takes precedence, and the number in joystick_type is consulted when the name key is
    // absent. Saving writes the name. The mouse below follows the same scheme.
    joystick_type = name ? joystick_get_from_name(name) : config_get_int(0, nullptr, "joystick_type", 0);
    if (joystick_type < 0 || joystick_type >= REGISTRY_SMALL_MAX)
        joystick_type = 0;
    name = config_get_string(0, nullptr, "mouse", nullptr);
    mouse_type = name ? mouse_get_from_name(name) : config_get_int(0, nullptr, "mouse_type", 0);
    if (mouse_type < 0 || mouse_type >= REGISTRY_SMALL_MAX)
        mouse_type = 0;

    enable_sync = config_get_int(0, nullptr, "enable_sync", 1);
    // The text is kept beside the looked-up index and is what gets saved, so a device name the
    // lookup does not recognise still survives a save.
    snprintf(lpt1_device_name, sizeof(lpt1_device_name), "%s",
             config_get_string(0, nullptr, "lpt1_device", ""));
    lpt1_current = lpt_device_get_from_internal_name(lpt1_device_name);
    network_card_current = network_card_get_from_internal_name(config_get_string(0, nullptr, "netcard", ""));

    // Must follow the choice of joystick_type above, which determines these counts.
    auto [joys, axes, buttons, povs] = joystick_shape();
    for (int c = 0; c < joys; c++) {
        char key[64];
        joystick_state_t &j = joystick_state[c];
        snprintf(key, sizeof(key), "joystick_%i_nr", c);
        j.plat_joystick_nr = clamp_int(key, config_get_int(0, "Joysticks", key, 0), 0, 4, 0);
        // Zero means that no host joystick is assigned. The mapping keys are then skipped and the
        // mappings in memory stay as they were.
        if (!j.plat_joystick_nr)
            continue;
        for (int d = 0; d < axes; d++) {
            // The default is the axis's own number, so without keys the axes map one to one; the
            // buttons below do the same.
            snprintf(key, sizeof(key), "joystick_%i_axis_%i", c, d);
            j.axis_mapping[d] = check_axis_mapping(key, config_get_int(0, "Joysticks", key, d));
        }
        for (int d = 0; d < buttons; d++) {
            snprintf(key, sizeof(key), "joystick_%i_button_%i", c, d);
            j.button_mapping[d] = clamp_int(key, config_get_int(0, "Joysticks", key, d), 0, 31, 0);
        }
        for (int d = 0; d < povs; d++) {
            snprintf(key, sizeof(key), "joystick_%i_pov_%i_x", c, d);
            j.pov_mapping[d][0] = check_axis_mapping(key, config_get_int(0, "Joysticks", key, d));
            snprintf(key, sizeof(key), "joystick_%i_pov_%i_y", c, d);
            j.pov_mapping[d][1] = check_axis_mapping(key, config_get_int(0, "Joysticks", key, d));
        }
    }
}

// The first argument 1 selects the global store, where the machine keys use 0.
void load_global_keys()
{
    vid_resize = config_get_int(1, nullptr, "vid_resize", 0);
    video_force_aspect_ration = config_get_int(1, nullptr, "vid_force_aspect_ratio", 0);
    vid_disc_indicator = config_get_int(1, nullptr, "vid_disc_indicator", 1);
    vid_api = config_get_int(1, nullptr, "vid_api", 0);
    video_fullscreen_scale = config_get_int(1, nullptr, "video_fullscreen_scale", 0);
    video_fullscreen_first = config_get_int(1, nullptr, "video_fullscreen_first", 1);
    window_w = config_get_int(1, nullptr, "window_w", 0);
    window_h = config_get_int(1, nullptr, "window_h", 0);
    window_x = config_get_int(1, nullptr, "window_x", 0);
    window_y = config_get_int(1, nullptr, "window_y", 0);
    window_remember = config_get_int(1, nullptr, "window_remember", 0);

    sound_buf_len = config_get_int(1, nullptr, "sound_buf_len", SOUND_BUF_LEN_DEFAULT);
    // The two ends are treated differently: 0 ms goes to the default, while 5000 ms is cut to
    // 1000.
    if (sound_buf_len < 1) {
        pclog("Config: sound_buf_len = %i ms, using %i\n", sound_buf_len, SOUND_BUF_LEN_DEFAULT);
        sound_buf_len = SOUND_BUF_LEN_DEFAULT;
    } else if (sound_buf_len > SOUND_BUF_LEN_MAX) {
        pclog("Config: sound_buf_len = %i ms, using %i\n", sound_buf_len, SOUND_BUF_LEN_MAX);
        sound_buf_len = SOUND_BUF_LEN_MAX;
    }
    sound_gain = config_get_int(1, nullptr, "sound_gain", 0);

    // The cast keeps the low eight bits, so 256 becomes 0 and -1 becomes 255.
    ethif = (uint8_t)config_get_int(1, nullptr, "netinterface", 1);
    // Keeps inum above ethif: with ethif 3 and inum 2, inum becomes 4.
    if (inum <= ethif)
        inum = ethif + 1;
}

// Stores a null value as empty text, so name lookups that find nothing can be passed in directly.
void set_text(int is_global, const char *section, const char *key, const char *value)
{
    config_set_string(is_global, section, key, value ? value : "");
}

// Mirrors load_machine_keys and changes the store in memory; saveconfig writes the file
// afterwards. A key added to one of the two functions needs its counterpart in the other.
void save_machine_keys()
{
    config_set_int(0, nullptr, "gameblaster", GAMEBLASTER);
    config_set_int(0, nullptr, "gus", GUS);
    config_set_int(0, nullptr, "ssi2001", SSI2001);
    config_set_int(0, nullptr, "voodoo", voodoo_enabled);

    // Without a valid machine the stored model name is left alone instead of being overwritten.
    if (current_model())
        set_text(0, nullptr, "model", model_get_internal_name());
    config_set_int(0, nullptr, "cpu_manufacturer", cpu_manufacturer);
    config_set_int(0, nullptr, "cpu", cpu);
    // A null name is saved as "none", the same text that loading assumes when the key is absent.
    const char *fpu = fpu_get_internal_name(model, cpu_manufacturer, cpu, fpu_type);
    set_text(0, nullptr, "fpu", fpu ? fpu : "none");
    config_set_int(0, nullptr, "cpu_use_dynarec", cpu_use_dynarec);
    config_set_int(0, nullptr, "cpu_waitstates", cpu_waitstates);

    // Either number is a legacy one, so it is converted to the new numbering before the name
    // lookup.
    const int card = gfxcard_configured != GFXCARD_AS_RUNNING ? gfxcard_configured : gfxcard;
    set_text(0, nullptr, "gfxcard", video_get_internal_name(video_old_to_new(card)));
    config_set_int(0, nullptr, "video_speed", video_speed);
    set_text(0, nullptr, "sndcard", sound_card_get_internal_name(sound_card_current));
    config_set_int(0, nullptr, "cpu_speed", cpuspeed);

    set_text(0, nullptr, "disc_a", discfns[0]);
    set_text(0, nullptr, "disc_b", discfns[1]);
    set_text(0, nullptr, "hdd_controller", hdd_controller_name);
    config_set_int(0, nullptr, "mem_size", mem_size);

    config_set_int(0, nullptr, "cdrom_drive", cdrom_drive);
    config_set_int(0, nullptr, "cdrom_channel", cdrom_channel);
    config_set_int(0, nullptr, "zip_channel", zip_channel);
    set_text(0, nullptr, "cdrom_path", image_path);
    set_text(0, nullptr, "cdrom_device_path", cdrom_device_path);

    for (int n = 0; n < HDC_NUM; n++) {
        char key[32];
        const char *pre = hd_prefix(n);
        snprintf(key, sizeof(key), "%s_sectors", pre);
        // The geometry fields are 64-bit and the store takes int, hence the narrowing. A disk
        // without geometry is saved as zeros and loads as zeros.
        config_set_int(0, nullptr, key, int(hdc[n].spt));
        snprintf(key, sizeof(key), "%s_heads", pre);
        config_set_int(0, nullptr, key, int(hdc[n].hpc));
        snprintf(key, sizeof(key), "%s_cylinders", pre);
        config_set_int(0, nullptr, key, int(hdc[n].tracks));
        snprintf(key, sizeof(key), "%s_fn", pre);
        set_text(0, nullptr, key, ide_fn[n]);
    }

    config_set_int(0, nullptr, "drive_a_type", fdd_get_type(0));
    config_set_int(0, nullptr, "drive_b_type", fdd_get_type(1));
    config_set_int(0, nullptr, "bpb_disable", bpb_disable);
    config_set_int(0, nullptr, "cd_speed", cd_speed);
    set_text(0, nullptr, "cd_model", cd_model_to_config(cd_model));

    // With no name for the type, the key keeps its stored value; going through set_text would
    // replace it with empty text.
    if (const char *name = joystick_get_name(joystick_type))
        set_text(0, nullptr, "joystick", name);
    if (const char *name = mouse_get_name(mouse_type))
        set_text(0, nullptr, "mouse", name);
    config_set_int(0, nullptr, "enable_sync", enable_sync);
    set_text(0, nullptr, "lpt1_device", lpt1_device_name);
    set_text(0, nullptr, "netcard", network_card_get_internal_name(network_card_current));

    auto [joys, axes, buttons, povs] = joystick_shape();
    for (int c = 0; c < joys; c++) {
        char key[64];
        const joystick_state_t &j = joystick_state[c];
        snprintf(key, sizeof(key), "joystick_%i_nr", c);
        // Written even when zero, so that unassigning a joystick replaces the earlier number. Its
        // mapping keys are then skipped and keep their stored values.
        config_set_int(0, "Joysticks", key, j.plat_joystick_nr);
        if (!j.plat_joystick_nr)
            continue;
        for (int d = 0; d < axes; d++) {
            snprintf(key, sizeof(key), "joystick_%i_axis_%i", c, d);
            config_set_int(0, "Joysticks", key, j.axis_mapping[d]);
        }
        for (int d = 0; d < buttons; d++) {
            snprintf(key, sizeof(key), "joystick_%i_button_%i", c, d);
            config_set_int(0, "Joysticks", key, j.button_mapping[d]);
        }
        for (int d = 0; d < povs; d++) {
            snprintf(key, sizeof(key), "joystick_%i_pov_%i_x", c, d);
            config_set_int(0, "Joysticks", key, j.pov_mapping[d][0]);
            snprintf(key, sizeof(key), "joystick_%i_pov_%i_y", c, d);
            config_set_int(0, "Joysticks", key, j.pov_mapping[d][1]);
        }
    }
}

void save_global_keys()
{
    config_set_int(1, nullptr, "vid_resize", vid_resize);
    config_set_int(1, nullptr, "vid_force_aspect_ratio", video_force_aspect_ration);
    config_set_int(1, nullptr, "vid_disc_indicator", vid_disc_indicator);
    config_set_int(1, nullptr, "vid_api", vid_api);
    config_set_int(1, nullptr, "video_fullscreen_scale", video_fullscreen_scale);
    config_set_int(1, nullptr, "video_fullscreen_first", video_fullscreen_first);
    config_set_int(1, nullptr, "window_w", window_w);
    config_set_int(1, nullptr, "window_h", window_h);
    config_set_int(1, nullptr, "window_x", window_x);
    config_set_int(1, nullptr, "window_y", window_y);
    config_set_int(1, nullptr, "window_remember", window_remember);
    config_set_int(1, nullptr, "sound_buf_len", sound_buf_len);
    config_set_int(1, nullptr, "sound_gain", sound_gain);
    config_set_int(1, nullptr, "netinterface", ethif);
}

} // namespace

// Both files are loaded before any key is read, and the built-in keys are in place before the
// callbacks run, so a callback can rely on the globals set here.
void loadconfig(const char *path)
{
    char global[600];
    config_global_path(global, sizeof(global));
    config_load(1, global);
    config_load(0, path ? path : config_file_default);

    load_global_keys();
    load_machine_keys();

    for (int c = 0; c < num_config_callbacks; c++)
        if (config_callbacks[c].load)
            config_callbacks[c].load();
    // A separate pass, so that each onloaded callback runs after all the load callbacks have
    // finished and can use settings that another one loaded.
    for (int c = 0; c < num_config_callbacks; c++)
        if (config_callbacks[c].onloaded)
            config_callbacks[c].onloaded();

    config_dump(1);
    config_dump(0);
}

// Both key sets and the callbacks' own settings must be in the stores before the writes below, or
// they would miss this save.
void saveconfig(const char *path)
{
    save_global_keys();
    save_machine_keys();
    for (int c = 0; c < num_config_callbacks; c++)
        if (config_callbacks[c].save)
            config_callbacks[c].save();
    pclog("config_save(%s)\n", config_file_default);
    // An explicit path wins over the default. With neither, the machine configuration is not
    // written, but the global one below still is.
    if (path)
        config_save(0, path);
    else if (config_file_default[0])
        config_save(0, config_file_default);
    saveconfig_global_only();
}

