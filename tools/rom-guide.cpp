// rom-guide markdown|info [FILE]
//
// Lists the ROM files every machine and card asks for, found by running the loaders themselves
// with a survey of the ROM search (so the list cannot drift from the code): "markdown" prints
// the ROM guide (docs/roms.md), "info" the libretro core info file (tavo_libretro.info) with one
// firmware entry per file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/rom.h"
#include "frontend/libretro.h"
#include "machines/bios.h"
#include "machines/model.h"
#include "networking/network.h"
#include "sound/sound.h"
#include "storage/hdd.h"
#include "video/vid_table.h"

namespace {

// As survey() fills it, instead is non-empty only when optional is true, and group_optional is
// true only when instead is non-empty. So optional alone does not mean that the file can simply be
// left out: with alternatives listed and group_optional false, the loader still needs either this
// file or those.
struct File {
    std::string name;
    bool optional;                    // the loader succeeds without it ...
    std::vector<std::string> instead; // ... when these files are there instead
    bool group_optional = false;      // ... or without it and all of those
};

// For a card, what also carries the kind in brackets. A machine may have an empty files list, a
// card here never has.
struct Entry {
    std::string what; // machine or card name
    std::string key;  // its configuration value
    std::vector<File> files;
};

// The files a loader (true when it succeeded) asks for, in order, each once, each marked
// optional when the loader also succeeds without it.
std::vector<File> survey(const std::function<bool()> &load)
{
    // First pass: only the names asked for matter, so the result of load() is dropped. The loader
    // runs once here and once or twice more for each distinct name, so it must bear being called
    // repeatedly.
    std::vector<std::string> names;
    rom_survey_start(&names);
    load();
    rom_survey_stop();
    std::vector<File> files;
    for (const std::string &n : names) {
        // A loader may ask for the same file more than once; a repeat would cost further runs and
        // be listed twice.
        if (std::any_of(files.begin(), files.end(), [&](const File &f) { return f.name == n; }))
            continue;
        // Second pass, with n reported absent: a loader that falls back on another file now asks
        // for names that the first pass did not see.
        std::vector<std::string> again;
        rom_survey_start(&again, n.c_str());
        const bool without = load();
        rom_survey_stop();
        std::vector<std::string> instead;
        // Names from a failed run are ignored, as they did not replace n. Names already in the
        // first pass get an entry of their own and are no alternatives.
        if (without)
            for (const std::string &a : again)
                if (std::find(names.begin(), names.end(), a) == names.end() &&
                    std::find(instead.begin(), instead.end(), a) == instead.end())
                    instead.push_back(a);
        // Alternatives that the loader can also do without (a ROM BASIC) are optional as a whole.
        bool group_optional = false;
        if (without && !instead.empty()) {
            std::vector<std::string> absent = instead;
            absent.push_back(n);
            std::vector<std::string> none;
            rom_survey_start(&none, absent);
            group_optional = load();
            rom_survey_stop();
        }
        // Example: a loader asks for a.rom and, when that is absent, for b.rom. The first pass
        // gives {a.rom}, the second adds b.rom and succeeds, so instead is {b.rom}. With both
        // absent it fails, so group_optional stays false.
        files.push_back({n, without, instead, group_optional});
    }
    return files;
}

bool has(const std::vector<File> &v, const std::string &name)
{
    return std::any_of(v.begin(), v.end(), [&](const File &f) { return f.name == name; });
}

// The character ROMs that every machine's loader reads first.
std::vector<File> font_files;

// Appends to both lists. The character ROMs must be surveyed first, because the machine loop
// filters against font_files.
void collect(std::vector<Entry> &machines, std::vector<Entry> &cards)
{
    rom_surveying = true; // the guide lists the files; the loads need not say so too
    font_files = survey([] {
        loadbios_files(-1);
        return true;
    });
    // The survey above reports success every time, so its optional flags say nothing and are
    // replaced here: mda.rom is required, the others are not.
    for (File &f : font_files)
        f.optional = f.name != "mda.rom";
    for (int m = 0; m < MODEL_TABLE_SIZE; m++) {
        const model_t *md = model_table[m];
        if (!md || !md->init)
            continue;
        std::vector<File> files = survey([&] { return loadbios_files(md->romset) != 0; });
        // The character ROMs have their own section, so they are taken out of each machine's list.
        // This runs before the built-in video's files are added, so one that the video asks for
        // stays in.
        std::erase_if(files, [](const File &f) { return has(font_files, f.name); });
        if (model_has_fixed_gfx(m) || model_has_optional_gfx(m))
            for (const File &f : survey([&] { return video_builtin_available(md->display) != 0; }))
                if (!has(files, f.name))
                    files.push_back(f);
        // Added even when no files are left, unlike the cards below.
        machines.push_back({md->name, md->internal_name, files});
    }
    // Shared walk over the card tables: indexes run from 0 up to the first empty name, and a
    // non-zero probe result counts as success.
    auto add_cards = [&](const char *kind, const std::function<const char *(int)> &name,
                         const std::function<const char *(int)> &key, const std::function<int(int)> &probe) {
        for (int c = 0; *name(c); c++) {
            std::vector<File> files = survey([&] { return probe(c) != 0; });
            if (!files.empty())
                cards.push_back({std::string(name(c)) + " (" + kind + ")", key(c), files});
        }
    };
    add_cards("graphics card", video_card_getname, video_get_internal_name, video_card_available);
    add_cards("sound card", sound_card_getname, sound_card_get_internal_name, sound_card_available);
    add_cards("hard-disk controller", hdd_controller_get_name, hdd_controller_get_internal_name,
              hdd_controller_available);
    add_cards("network card", network_card_getname, network_card_get_internal_name, network_card_available);
}

// Alternatives are tested before optional, since a file that has them is marked optional too.
// Examples: "`a.rom`, `b.rom` (optional)", or "`a.rom` (or `b.rom` and `c.rom`)" when the group is
// needed.
std::string files_text(const std::vector<File> &v)
{
    std::string s;
    for (size_t i = 0; i < v.size(); i++) {
        s += (i ? ", `" : "`") + v[i].name + "`";
        if (!v[i].instead.empty()) {
            s += v[i].group_optional ? " (optional; or" : " (or";
            for (size_t k = 0; k < v[i].instead.size(); k++)
                s += (k ? " and `" : " `") + v[i].instead[k] + "`";
            s += ")";
        } else if (v[i].optional) {
            s += " (optional)";
        }
    }
    return s;
}

void print_markdown(const std::vector<Entry> &machines, const std::vector<Entry> &cards)
{
    // The first character ROM is skipped by position because the sentence names mda.rom itself, so
    // that file has to be the first one asked for. The test for an empty list keeps the range
    // valid.
    printf("# ROM files\n\n"
           "Made by `rom-guide markdown` (tools/rom-guide.cpp) from the loaders themselves. Every file\n"
           "goes under `system/tavo/roms/` of the frontend's system directory, with the folder shown;\n"
           "names are matched case-insensitively. A machine is offered once the files it needs are\n"
           "there; a card once its own are.\n\n"
           "## Character ROMs\n\n"
           "`mda.rom` holds the MDA and CGA character set: without it the text modes of those cards\n"
           "stay blank. The others serve single cards: %s.\n\n",
           files_text(std::vector<File>(font_files.begin() + (font_files.empty() ? 0 : 1), font_files.end())).c_str());
    printf("## Machines\n\n| machine | `tavo_model` | files |\n|---|---|---|\n");
    for (const Entry &e : machines)
        printf("| %s | `%s` | %s |\n", e.what.c_str(), e.key.c_str(), files_text(e.files).c_str());
    printf("\n## Cards\n\n| card | configuration value | files |\n|---|---|---|\n");
    for (const Entry &e : cards)
        printf("| %s | `%s` | %s |\n", e.what.c_str(), e.key.c_str(), files_text(e.files).c_str());
}

void print_info(const std::vector<Entry> &machines, const std::vector<Entry> &cards)
{
    // This text is itself the printf format, so a percent sign added to it must be doubled.
    printf("# The libretro core info file of Tavo, made by `rom-guide info` (tools/rom-guide.cpp).\n"
           "display_name = \"Tavo (PC)\"\n"
           "authors = \"Tavo developers\"\n"
           "supported_extensions = \"cfg|img|ima|vfd|flp|360|720|1200|1440|2880|fdi|iso|cue|m3u|vhd|hdd\"\n"
           "corename = \"Tavo\"\n"
           "categories = \"Emulator\"\n"
           "manufacturer = \"IBM and compatibles\"\n"
           "systemname = \"PC\"\n"
           "systemid = \"pc\"\n"
           "database = \"DOS\"\n"
           "supports_no_game = \"true\"\n"
           "savestate = \"true\"\n"
           "savestate_features = \"deterministic\"\n"
           "cheats = \"false\"\n"
           "input_descriptors = \"true\"\n"
           "memory_descriptors = \"false\"\n"
           "libretro_saves = \"false\"\n"
           "core_options = \"true\"\n"
           "core_options_version = \"2.0\"\n"
           "load_subsystem = \"false\"\n"
           "hw_render = \"false\"\n"
           "needs_fullpath = \"true\"\n"
           "disk_control = \"true\"\n"
           "is_experimental = \"false\"\n"
           "description = \"A PC emulator: it boots the machines' own BIOS ROMs, then DOS, Windows and their "
           "programs, on machines from the 4.77 MHz IBM PC to Pentium II boards. Put the ROM files into "
           "system/tavo/roms (the firmware list names them; each machine needs only its own). Keyboard: turn "
           "Game Focus on (Scroll Lock) so that typing does not reach RetroArch's hotkeys.\"\n"
           "notes = \"(!) Every file goes under system/tavo/roms; a machine is offered once its files are there.|"
           "(!) An XT-class machine boots 360 KB and 720 KB floppies; its controller cannot read 1.44 MB media.|"
           "(!) Save states need every running device to support them.|"
           "(!) RetroArch 1.14 shows only the first 100 firmware files here; docs/roms.md lists every file.\"\n");
    std::vector<std::pair<std::string, std::string>> firmware; // path, description
    std::set<std::string> seen;
    // The first caller decides the description: a file shared by several machines names only the
    // first of them. The vector keeps that order, the set only spots repeats.
    auto add = [&](const std::string &file, const std::string &what) {
        if (seen.insert(file).second)
            firmware.push_back({file, what});
    };
    for (const File &f : font_files)
        add(f.name, "character ROM");
    for (const std::vector<Entry> *list : {&machines, &cards})
        for (const Entry &e : *list)
            for (const File &f : e.files) {
                // A file with alternatives counts as optional only when the whole group can be
                // missing; its own flag just says that something else can replace it.
                const bool optional = f.group_optional || (f.optional && f.instead.empty());
                const std::string what = optional ? e.what + ", optional" : e.what;
                add(f.name, what);
                // Alternatives get entries of their own, with the same description as the file
                // they replace.
                for (const std::string &alt : f.instead)
                    add(alt, what);
            }
    printf("firmware_count = %zu\n", firmware.size());
    for (size_t i = 0; i < firmware.size(); i++) {
        std::string desc = firmware[i].second;
        // A double quote in a name would end the quoted value early.
        std::replace(desc.begin(), desc.end(), '"', '\'');
        printf("firmware%zu_desc = \"tavo/roms/%s (%s)\"\n", i, firmware[i].first.c_str(), desc.c_str());
        printf("firmware%zu_path = \"tavo/roms/%s\"\n", i, firmware[i].first.c_str());
        // Marked optional for the frontend without exception, since a file matters only to the
        // machines or cards that ask for it. The description alone tells which ones their owner
        // can do without.
        printf("firmware%zu_opt = \"true\"\n", i);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // The argc test comes first, so argv[1] is read only when it exists.
    const bool markdown = (argc == 2 || argc == 3) && !strcmp(argv[1], "markdown");
    const bool info = (argc == 2 || argc == 3) && !strcmp(argv[1], "info");
    if (!markdown && !info) {
        fprintf(stderr, "usage: rom-guide markdown|info [FILE]\n");
        return 1;
    }
    // Opened before the survey, so a bad path fails at once; an existing file is emptied here.
    FILE *out = argc == 3 ? fopen(argv[2], "w") : stdout;
    if (!out) {
        fprintf(stderr, "rom-guide: cannot write %s\n", argv[2]);
        return 1;
    }
    // The loaders log as they go: keep the output for the guide.
    FILE *console = stdout;
    // Assigning to stdout needs a C library where it is a variable, as in glibc. It happens before
    // the registration and the survey so that their printf output goes to standard error.
    stdout = stderr;
    lr_register_builtins();
    std::vector<Entry> machines, cards;
    collect(machines, cards);
    // The print functions use plain printf, so stdout must point at the guide's destination by
    // now.
    stdout = out;
    if (markdown)
        print_markdown(machines, cards);
    else
        print_info(machines, cards);
    // Restored before the close, so that stdout does not refer to a closed stream.
    stdout = console;
    // Closing flushes the buffer, so a full disk may show up only here. The real standard output
    // is left open.
    if (out != console && fclose(out) != 0) {
        fprintf(stderr, "rom-guide: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
