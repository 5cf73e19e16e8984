// Core options: value lists built once from the registration lists and the ROM probe, and the
// machine configuration "configs/libretro.cfg" written from the chosen values.
#include "frontend/options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "core/device.h"
#include "cpu/cpu.h"
#include "frontend/content.h"
#include "frontend/libretro.h"
#include "machines/joystick.h"
#include "machines/model.h"
#include "sound/sound.h"
#include "storage/cdrom.h"
#include "video/video.h"

namespace {

// Text for one option value. The option definitions keep only pointers to these strings, so they
// live in static arrays and must not change once set. Longer text is cut to 63 characters.
struct name_slot_t {
    char value[64];
    char label[64];
};

// These arrays are sized to the loop limits in lr_options_build: at most 127 models, 127 video
// cards, 63 sound cards and 15 host drives. In lr_manu_names entry 0 stays unused, because value 0
// of that option is "default" and makers are stored from index 1.
name_slot_t lr_model_names[256];
name_slot_t lr_gfx_names[256];
name_slot_t lr_snd_names[64];
name_slot_t lr_host_cdroms[16];
char lr_manu_names[16][8];
char lr_speed_values[128][16];
char lr_speed_labels[128][24];
bool lr_options_built;

// Indexes into lr_option_defs. The order must match the rows of that table exactly, since
// set_value writes through these numbers; a new option needs its row and its enumerator in the
// same position.
enum {
    OPT_MODEL,
    OPT_GFXCARD,
    OPT_SNDCARD,
    OPT_CPU_MANU,
    OPT_CPU_SPEED,
    OPT_FPU,
    OPT_GUS,
    OPT_VOODOO,
    OPT_GAMEBLASTER,
    OPT_SSI2001,
    OPT_JOYSTICK,
    OPT_MEM,
    OPT_NETCARD,
    OPT_HOST_CDROM,
    OPT_DYNAREC,
};

// The option lists are the same for every machine: a sound card whose bus the chosen machine
// lacks (a 16-bit ISA card in an XT, a Micro Channel card outside a PS/2) is left out with a
// message rather than built into a machine that cannot hold it.
bool sound_card_fits(const char *card, const char *model_name)
{
    const int c = sound_card_get_from_internal_name(card);
    const device_t *d = c > 0 ? sound_card_getdevice(c) : nullptr;
    const int m = model_name ? model_get_model_from_internal_name(model_name) : -1;
    // Only a known card on a known model can be judged. Anything else, card index 0 included,
    // counts as fitting and its name goes into the configuration unchanged. The name comparison
    // makes sure that the index found really belongs to the requested model.
    if (!d || m < 0 || m >= model_count() || strcmp(models[m]->internal_name, model_name))
        return true;
    const int flags = models[m]->flags;
    // Micro Channel is tested first, so a card with both bus flags on a machine with neither gets
    // the Micro Channel message. A null result means that no requirement is missed.
    const char *needs = (d->flags & DEVICE_MCA) && !(flags & MODEL_MCA) ? "a Micro Channel machine"
                        : (d->flags & DEVICE_AT) && !(flags & MODEL_AT) ? "an AT-class machine"
                                                                           : nullptr;
    if (!needs)
        return true;
    char text[200];
    snprintf(text, sizeof(text), "Tavo: the %s needs %s; the machine gets no sound card", sound_card_getname(c), needs);
    lr_message(text, 400);
    return false;
}

// Labels made distinct by their value; kept for the lifetime of the option lists.
std::deque<std::string> distinct_labels;

// Sets value n of an option (the caller keeps n below 127 so that the list stays terminated).
// A label that an earlier value of the option already shows gets its value appended, so that
// the frontend's menu never offers two entries that read the same.
void set_value(int opt, int n, const char *value, const char *label)
{
    // A null label skips the search, and the value is then set without a label. Otherwise the
    // first equal label is enough to force the longer form: clocks of 4770 and 4772 kHz both read
    // "4.77 MHz", so the second becomes "4.77 MHz (4772)".
    for (int i = 0; label && i < n; i++) {
        const char *other = lr_option_defs[opt].values[i].label;
        if (other && !strcmp(other, label)) {
            // A deque does not move its existing strings when it grows at the end, so the c_str
            // pointers already held by the option definitions stay valid. A vector could relocate
            // them.
            distinct_labels.push_back(std::string(label) + " (" + value + ")");
            label = distinct_labels.back().c_str();
            break;
        }
    }
    lr_option_defs[opt].values[n].value = value;
    lr_option_defs[opt].values[n].label = label;
    // Each call ends the list right after the value it sets. Values must therefore be set in
    // ascending order from 0, as setting a lower one again would cut off those behind it.
    lr_option_defs[opt].values[n + 1].value = nullptr;
    lr_option_defs[opt].values[n + 1].label = nullptr;
}

bool has_value(int opt, const char *value)
{
    for (int i = 0; i < RETRO_NUM_CORE_OPTION_VALUES_MAX && lr_option_defs[opt].values[i].value; i++)
        if (!strcmp(lr_option_defs[opt].values[i].value, value))
            return true;
    return false;
}

// Rounds to the nearest kHz: 4772728 Hz gives 4773. The menu values and lr_pick_cpu both use this,
// so a clock chosen in the menu compares equal to the table row it came from.
int cpu_khz(const cpu_t &c) { return (c.clock_hz + 500) / 1000; }

// True when the model's ROM set was found by the probe. romspresent must be filled before the
// lists are built, or no machine qualifies; a ROM set number outside 0-255 is rejected before it
// is used as an index.
bool machine_qualifies(const model_t *m)
{
    return m && m->romset >= 0 && m->romset < 256 && romspresent[m->romset];
}

} // namespace

// The value list starts with only its terminator and is filled by lr_options_build. The category
// is "system", which has to equal the key in lr_option_cats.
#define OPT(key, desc, info, def)                                                              \
    {key, desc, nullptr, info, nullptr, "system", {{nullptr, nullptr}}, def}

// Rows with a null default get theirs in lr_options_build, once it is known what is available. The
// closing row of nulls ends the table for the frontend.
struct retro_core_option_v2_definition lr_option_defs[LR_NUM_OPTIONS + 1] = {
    OPT("tavo_model", "Model",
        "The machine, from those whose ROMs are in system/tavo/roms. Used when the content is not a Tavo configuration (.cfg).",
        nullptr),
    OPT("tavo_gfxcard", "Graphics Card", "The graphics card, for a model without its own graphics.", nullptr),
    OPT("tavo_sndcard", "Sound Card", "The sound card.", nullptr),
    OPT("tavo_cpu_manu", "CPU Manufacturer",
        "The CPU's maker, among those the model takes (Intel, AMD, Cyrix, ...). Default: the model's first.",
        "default"),
    OPT("tavo_cpu_speed", "CPU Speed",
        "The CPU's clock: the model's CPU of that maker that is the fastest at most this fast, else its slowest. Default: the model's first CPU.",
        "default"),
    OPT("tavo_fpu", "FPU",
        "A math coprocessor in its socket, the model's first one for that CPU (8087, 287, 387). CPUs with one built in (486DX and later) always have it.",
        "none"),
    OPT("tavo_gus", "Gravis UltraSound", "A Gravis UltraSound besides the sound card.", "disabled"),
    OPT("tavo_voodoo", "3dfx Voodoo Graphics", "A 3dfx Voodoo beside the graphics card. Needs a PCI model.", "disabled"),
    OPT("tavo_gameblaster", "Game Blaster", "A Creative Game Blaster (CMS) besides the sound card.", "disabled"),
    OPT("tavo_ssi2001", "Innovation SSI-2001", "An Innovation SSI-2001 (SID) besides the sound card.", "disabled"),
    OPT("tavo_joystick", "Joystick",
        "The joysticks on the machine's gameport, from RetroPads 1 to 4: D-pad or left stick for X and Y, right stick for the third and fourth axes, B, A, Y, X, L, R, L2, R2, Select, Start for buttons 1 to 10, D-pad for a hat. Default: two 2-button joysticks.",
        "none"),
    OPT("tavo_mem", "Memory", "The memory, within what the model takes.", "16"),
    OPT("tavo_netcard", "Network Card",
        "A network card on the host's network through the core's own NAT: the guest gets 10.2.0.15 by DHCP, with 10.2.0.2 as its gateway and 10.2.0.3 as its DNS server. The NE2000 is at I/O 0x300, IRQ 10; the RTL8029AS needs a PCI model.",
        "none"),
    OPT("tavo_host_cdrom", "Host CD-ROM Drive",
        "A CD-ROM drive of the host as the machine's CD-ROM drive (on the secondary IDE channel), when the content is no CD image. On macOS only drives with a disc in them are listed.",
        "none"),
    OPT("tavo_dynarec", "CPU Recompiler",
        "Runs 486 and later CPUs through the recompiler instead of the interpreter, with the same results.",
        "enabled"),
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {{nullptr, nullptr}}, nullptr},
};

struct retro_core_option_v2_category lr_option_cats[2] = {
    {"system", "System",
     "The machine the core makes when no Tavo configuration is loaded. Changes take effect at Restart."},
    {nullptr, nullptr, nullptr},
};

// Must run after the ROM probe and before lr_options_declare. It works only once, because the
// frontend may hold pointers into these lists, so ROMs added later do not show up.
void lr_options_build()
{
    if (lr_options_built)
        return;
    lr_options_built = true;

    // Fixed lists.
    set_value(OPT_FPU, 0, "none", "None");
    set_value(OPT_FPU, 1, "installed", "Installed");
    for (int opt : {OPT_GUS, OPT_VOODOO, OPT_GAMEBLASTER, OPT_SSI2001}) {
        set_value(opt, 0, "disabled", nullptr);
        set_value(opt, 1, "enabled", nullptr);
    }
    static const char *const mem[][2] = {{"1", "1 MB"},   {"2", "2 MB"},     {"4", "4 MB"},
                                         {"8", "8 MB"},   {"16", "16 MB"},   {"32", "32 MB"},
                                         {"64", "64 MB"}, {"128", "128 MB"}, {"256", "256 MB"}};
    for (int i = 0; i < 9; i++)
        set_value(OPT_MEM, i, mem[i][0], mem[i][1]);
    set_value(OPT_NETCARD, 0, "none", "None");
    set_value(OPT_NETCARD, 1, "ne2000", "Novell NE2000 (ISA)");
    set_value(OPT_NETCARD, 2, "rtl8029as", "Realtek RTL8029AS (PCI)");
    set_value(OPT_DYNAREC, 0, "enabled", nullptr);
    set_value(OPT_DYNAREC, 1, "disabled", nullptr);

    // Machines whose ROM set is present.
    int n = 0;
    // The limit of 127 keeps the last value at index 126 and its terminator at index 127, the
    // final element of the values array.
    for (int i = 0; i < model_count() && n < 127; i++) {
        const model_t *m = models[i];
        if (!machine_qualifies(m))
            continue;
        snprintf(lr_model_names[n].value, 64, "%s", m->internal_name);
        snprintf(lr_model_names[n].label, 64, "%s", m->name);
        set_value(OPT_MODEL, n, lr_model_names[n].value, lr_model_names[n].label);
        n++;
    }
    if (n == 0)
        set_value(OPT_MODEL, 0, "none", "No ROMs in system/tavo/roms");
    // The default is the first qualifying machine in table order, or "none" when there is none.
    lr_option_defs[OPT_MODEL].default_value = lr_option_defs[OPT_MODEL].values[0].value;

    // Video cards. With no machine's ROMs at all the card ROMs are not known either: every card
    // is offered, so that the default the frontend keeps from such a start is the VGA and not
    // the first card that needs no ROM.
    const bool no_machine = n == 0;
    n = 0;
    for (int i = 0; n < 127; i++) {
        // The card table has no count here; a null or empty name marks its end. The index i walks
        // the table while n counts the cards offered, so skipped cards leave no gap in the list.
        const char *name = video_card_getname(i);
        if (!name || !*name)
            break;
        if (!no_machine && !video_card_available(i))
            continue;
        snprintf(lr_gfx_names[n].value, 64, "%s", video_get_internal_name(i));
        snprintf(lr_gfx_names[n].label, 64, "%s", name);
        set_value(OPT_GFXCARD, n, lr_gfx_names[n].value, lr_gfx_names[n].label);
        n++;
    }
    if (n == 0)
        set_value(OPT_GFXCARD, 0, "none", "None");
    // The default has to be one of the listed values, so "vga" is used only after has_value finds
    // it.
    lr_option_defs[OPT_GFXCARD].default_value =
        has_value(OPT_GFXCARD, "vga") ? "vga" : lr_option_defs[OPT_GFXCARD].values[0].value;

    // Sound cards.
    n = 0;
    for (int i = 0; n < 63; i++) {
        const char *iname = sound_card_get_internal_name(i);
        if (!iname || !*iname)
            break;
        if (!sound_card_available(i))
            continue;
        const char *name = sound_card_getname(i);
        snprintf(lr_snd_names[n].value, 64, "%s", iname);
        snprintf(lr_snd_names[n].label, 64, "%s", name ? name : iname);
        set_value(OPT_SNDCARD, n, lr_snd_names[n].value, lr_snd_names[n].label);
        n++;
    }
    // The Sound Blaster 2.0 when offered.
    lr_option_defs[OPT_SNDCARD].default_value =
        n == 0 ? nullptr : has_value(OPT_SNDCARD, "sb2.0") ? "sb2.0" : lr_option_defs[OPT_SNDCARD].values[0].value;

    // CPU makers and clocks of the qualifying machines.
    set_value(OPT_CPU_MANU, 0, "default", "Default");
    int makers = 1;
    int khz[126];
    int speeds = 0;
    // Makers and clocks are gathered over all qualifying machines, not just the selected one. A
    // combination the chosen model lacks is resolved later, in lr_write_options_to.
    for (int i = 0; i < model_count(); i++) {
        const model_t *m = models[i];
        if (!machine_qualifies(m))
            continue;
        // A model has up to five CPU slots, one for each maker, and the first slot without a table
        // ends them.
        for (int s = 0; s < 5 && m->cpu[s].cpus; s++) {
            const char *maker = m->cpu[s].name;
            // A slot with an empty maker name adds no maker, but its clocks are still collected
            // below.
            if (maker[0] && makers < 15) {
                char name[8];
                snprintf(name, sizeof(name), "%.7s", maker);
                bool known = false;
                for (int k = 1; k < makers; k++)
                    known |= !strcmp(lr_manu_names[k], name);
                if (!known) {
                    strcpy(lr_manu_names[makers], name);
                    set_value(OPT_CPU_MANU, makers, lr_manu_names[makers], lr_manu_names[makers]);
                    makers++;
                }
            }
            // At most 126 different clocks are kept. They take values 1 to 126 behind "default",
            // which leaves index 127 for the terminator.
            for (const cpu_t *c = m->cpu[s].cpus; c->cpu_type != -1 && speeds < 126; c++) {
                int k = cpu_khz(*c);
                if (std::find(khz, khz + speeds, k) == khz + speeds)
                    khz[speeds++] = k;
            }
        }
    }
    // Clocks arrive in machine order, and sorting the numbers before they become text puts 8000
    // ahead of 16000, which a string sort would not.
    std::sort(khz, khz + speeds);
    set_value(OPT_CPU_SPEED, 0, "default", "Default");
    for (int i = 0; i < speeds; i++) {
        snprintf(lr_speed_values[i], 16, "%d", khz[i]);
        // Whole megahertz are shown without decimals, so 25000 reads "25 MHz". Others get two
        // decimals, cut and not rounded: 66667 gives 667 / 10 = 66 and reads "66.66 MHz". The %02d
        // keeps the zero in a clock such as 16050, "16.05 MHz".
        if (khz[i] % 1000 == 0)
            snprintf(lr_speed_labels[i], sizeof(lr_speed_labels[i]), "%d MHz", khz[i] / 1000);
        else
            snprintf(lr_speed_labels[i], sizeof(lr_speed_labels[i]), "%d.%02d MHz", khz[i] / 1000, (khz[i] % 1000) / 10);
        set_value(OPT_CPU_SPEED, i + 1, lr_speed_values[i], lr_speed_labels[i]);
    }

    // Joystick types, by name (the machine configuration's value too).
    set_value(OPT_JOYSTICK, 0, "none", "None");
    n = 0;
    for (; n < 64; n++) {
        const char *name = joystick_get_name(n);
        if (!name)
            break;
        // Value 0 is "none", so joystick type n sits at n + 1. The name pointer is stored without
        // a copy and has to outlive the option lists.
        set_value(OPT_JOYSTICK, n + 1, name, name);
    }
    // Replaces the "none" of the table with the first joystick type whenever one exists.
    lr_option_defs[OPT_JOYSTICK].default_value = n > 0 ? lr_option_defs[OPT_JOYSTICK].values[1].value : "none";

    // Host CD-ROM drives.
    static lr_host_cdrom_t raw[15];
    int drives = lr_list_host_cdroms(raw, 15);
    // A count of zero still offers "none", whereas a negative result leaves the option with no
    // values and no default.
    if (drives >= 0) {
        set_value(OPT_HOST_CDROM, 0, "none", "None");
        for (int i = 0; i < drives && i < 15; i++) {
            // The drive identifier becomes the value and the path only the label.
            // lr_write_options_to later turns the value into a number with atoi.
            snprintf(lr_host_cdroms[i].value, 64, "%.63s", raw[i].drive);
            snprintf(lr_host_cdroms[i].label, 64, "%.63s", raw[i].path);
            set_value(OPT_HOST_CDROM, i + 1, lr_host_cdroms[i].value, lr_host_cdroms[i].label);
        }
    } else {
        lr_option_defs[OPT_HOST_CDROM].default_value = nullptr;
    }
}

// Hands the lists to the frontend, which must report version 2 or later of the core options
// interface; otherwise nothing is declared. The lists have to be built first, as opts only points
// to them.
void lr_options_declare()
{
    unsigned version = 0;
    if (!environ_cb || !environ_cb(RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION, &version) || version < 2)
        return;
    static struct retro_core_options_v2 opts = {lr_option_cats, lr_option_defs};
    environ_cb(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2, &opts);
}

// Returns the row of the fastest CPU whose clock is at most v kHz, or the slowest row if all are
// faster. With clocks of 16000, 20000 and 25000, v = 22000 gives row 1 and v = 8000 gives row 0. A
// null or empty table gives 0.
int lr_pick_cpu(const cpu_t *table, int v)
{
    if (!table || table[0].cpu_type == -1)
        return 0;
    int best = -1, best_khz = -1;
    int slowest = 0;
    for (int i = 0; table[i].cpu_type != -1; i++) {
        int k = cpu_khz(table[i]);
        // The >= lets the later of two rows with equal clocks win.
        if (k <= v && k >= best_khz) {
            best = i;
            best_khz = k;
        }
        if (table[i].clock_hz < table[slowest].clock_hz)
            slowest = i;
    }
    return best >= 0 ? best : slowest;
}

// Writes the configuration as "key = value" lines. Values come through get and not straight from
// the frontend, so a caller can supply them from another source. floppy and cd may be null, which
// leaves out their lines.
void lr_write_options_to(FILE *f, lr_option_get_t get, const char *floppy, const char *cd)
{
    auto is = [&](const char *key, const char *value) {
        const char *v = get(key);
        return v && !strcmp(v, value);
    };

    // Without a model, or with one not in the table, no CPU, FPU or hard disk lines are written,
    // because those choices need the model's tables. The settings after this block are written
    // regardless.
    if (const char *model_name = get("tavo_model")) {
        fprintf(f, "model = %s\n", model_name);
        int idx = model_get_model_from_internal_name(model_name);
        const model_t *m = (idx >= 0 && idx < model_count()) ? models[idx] : nullptr;
        if (m && !strcmp(m->internal_name, model_name)) {
            int slot = 0;
            const char *manu = get("tavo_cpu_manu");
            // A maker is looked up only if the model has at least two. Slot 0 is the starting
            // point, so a maker this model does not offer falls back to its first one.
            if (manu && strcmp(manu, "default") && m->cpu[0].cpus && m->cpu[1].cpus) {
                for (int s = 1; s < 5 && m->cpu[s].cpus; s++)
                    if (!strcmp(m->cpu[s].name, manu))
                        slot = s;
            }
            int row = 0;
            const char *speed = get("tavo_cpu_speed");
            // "default" keeps row 0. Text that is not a number becomes 0 in atoi, and lr_pick_cpu
            // then returns the slowest CPU.
            if (speed && strcmp(speed, "default"))
                row = lr_pick_cpu(m->cpu[slot].cpus, atoi(speed));
            fprintf(f, "cpu_manufacturer = %d\ncpu = %d\n", slot, row);

            const char *fpu = "none";
            const cpu_t *c = m->cpu[slot].cpus ? &m->cpu[slot].cpus[row] : nullptr;
            if (is("tavo_fpu", "installed") && c && c->fpus && c->fpus[0].name) {
                // Entries of type 0 are passed over, and the first other one is taken. If the list
                // has no such entry, "none" is written even though the option says "installed".
                for (const fpu_t *p = c->fpus; p->name; p++)
                    if (p->type != 0) {
                        fpu = p->internal_name;
                        break;
                    }
            }
            fprintf(f, "fpu = %s\n", fpu);

            // An empty lr_hdd means the content brought no hard disk. Its geometry is written
            // along with the path, and the controller follows from bit 0 of the model's flags.
            if (lr_hdd[0]) {
                fprintf(f, "hdd_controller = %s\n", (m->flags & 1) ? "ide" : "xtide");
                fprintf(f, "hdc_fn = %s\nhdc_sectors = %d\nhdc_heads = %d\nhdc_cylinders = %d\n", lr_hdd,
                        lr_hdd_spt, lr_hdd_hpc, lr_hdd_cyl);
            } else if (m->flags & 1) {
                // The CD-ROM drive hangs on the IDE channels: an AT-class machine given a CD
                // needs them even without a hard disk.
                const char *host = get("tavo_host_cdrom");
                if (cd || (host && strcmp(host, "none")))
                    fprintf(f, "hdd_controller = ide\n");
            }
        }
    }
    fprintf(f, "gus = %d\n", is("tavo_gus", "enabled") ? 1 : 0);
    fprintf(f, "voodoo = %d\n", is("tavo_voodoo", "enabled") ? 1 : 0);
    fprintf(f, "gameblaster = %d\n", is("tavo_gameblaster", "enabled") ? 1 : 0);
    fprintf(f, "ssi2001 = %d\n", is("tavo_ssi2001", "enabled") ? 1 : 0);
    if (const char *v = get("tavo_gfxcard"))
        fprintf(f, "gfxcard = %s\n", v);
    if (const char *v = get("tavo_sndcard"))
        fprintf(f, "sndcard = %s\n", sound_card_fits(v, get("tavo_model")) ? v : "none");
    // The option's "none" becomes an empty value in the file.
    if (const char *v = get("tavo_netcard"))
        fprintf(f, "netcard = %s\n", strcmp(v, "none") ? v : "");

    // Memory in MB; values outside 1-256 MB (hand-edited frontend files) fall back to 16 MB.
    int mem_mb = 16;
    if (const char *v = get("tavo_mem")) {
        // strtol gives 0 for text without leading digits, so such a value also ends in the 16 MB
        // fallback.
        long mb = strtol(v, nullptr, 10);
        if (mb >= 1 && mb <= 256)
            mem_mb = (int)mb;
        else
            lr_log(1, "tavo_mem = %s is out of range, using 16 MB\n", v);
    }
    // The file takes kilobytes: 16 MB is written as 16384.
    fprintf(f, "mem_size = %d\n", mem_mb * 1024);
    const char *dyn = get("tavo_dynarec");
    // An unset option counts as enabled, matching the default in the table.
    fprintf(f, "cpu_use_dynarec = %d\n", (!dyn || !strcmp(dyn, "enabled")) ? 1 : 0);
    if (floppy)
        fprintf(f, "disc_a = %s\n", floppy);
    if (cd) {
        // A CD image takes precedence: the host drive option is read only when cd is null.
        fprintf(f, "cdrom_drive = %d\ncdrom_path = %s\n", 200, cd);
    } else if (const char *v = get("tavo_host_cdrom")) {
        if (strcmp(v, "none"))
            fprintf(f, "cdrom_drive = %d\n", atoi(v));
    }

    const char *js = get("tavo_joystick");
    // This block has to stay last, because it opens the [Joysticks] section and any general
    // setting written after it would fall into that section.
    if (js && strcmp(js, "none")) {
        // A type's name; option files of earlier versions hold its index in the list.
        int t = joystick_get_from_name(js);
        // The name lookup comes first, so a type whose name begins with a digit is not mistaken
        // for an index. As an index the whole text must be numeric: "4" selects type 4, while "4x"
        // selects none.
        if (t < 0 && *js >= '0' && *js <= '9') {
            char *end;
            long type = strtol(js, &end, 10);
            t = (*end == 0 && type < 64) ? (int)type : -1;
        }
        const char *name = t >= 0 ? joystick_get_name(t) : nullptr;
        if (name) {
            fprintf(f, "joystick = %s\n\n[Joysticks]\n", name);
            // There are four RetroPads to map, so a type that allows more joysticks gets only four
            // sections of settings.
            int count = std::min(joystick_get_max_joysticks(t), 4);
            for (int j = 0; j < count; j++) {
                // Keys count joysticks from 0 but the number written counts from 1, so
                // joystick_0_nr is 1.
                fprintf(f, "joystick_%d_nr = %d\n", j, j + 1);
                // Axes past the fourth are mapped to 0, so a type with six gets 0, 1, 2, 3, 0, 0.
                // Buttons past the tenth are treated the same way below.
                for (int i = 0; i < joystick_get_axis_count(t); i++)
                    fprintf(f, "joystick_%d_axis_%d = %d\n", j, i, i < 4 ? i : 0);
                for (int i = 0; i < joystick_get_button_count(t); i++)
                    fprintf(f, "joystick_%d_button_%d = %d\n", j, i, i < 10 ? i : 0);
                for (int i = 0; i < joystick_get_pov_count(t); i++) {
                    fprintf(f, "joystick_%d_pov_%d_x = %d\n", j, i, INT32_MIN);
                    fprintf(f, "joystick_%d_pov_%d_y = %d\n", j, i, 1073741824);
                }
            }
        }
    }
}

namespace {
std::string options_in_use; // the option values the running machine was built from
}

// Joins all options into one text of "key=value" lines in table order, so that a single string
// comparison finds any change. An unset option and an empty one look the same.
std::string lr_options_snapshot()
{
    std::string s;
    for (int i = 0; i < LR_NUM_OPTIONS; i++) {
        const char *v = lr_get_variable(lr_option_defs[i].key);
        s += lr_option_defs[i].key;
        s += '=';
        s += v ? v : "";
        s += '\n';
    }
    return s;
}

bool lr_options_changed_since_start()
{
    // A snapshot holds every key and is never empty, so an empty options_in_use can only mean that
    // no configuration has been written from the options yet. No change is reported then.
    return !options_in_use.empty() && lr_options_snapshot() != options_in_use;
}

void lr_write_options_config(const char *floppy, const char *cd)
{
    // Taken before the file is opened, so later comparisons use these values even when the write
    // fails. lr_cfg_path must already hold the target path.
    options_in_use = lr_options_snapshot();
    FILE *f = fopen(lr_cfg_path, "w");
    if (!f) {
        lr_log(1, "cannot write the machine configuration %s\n", lr_cfg_path);
        return;
    }
    lr_write_options_to(f, lr_get_variable, floppy, cd);
    fclose(f);
}
