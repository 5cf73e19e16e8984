/*
 * Keeps two configuration trees in memory and moves them to and from text files, with some path
 * string helpers beside them. Loading empties a tree and feeds the file line by line to
 * parse_line, which appends sections and entries in file order. The getters walk the linked lists
 * and convert the stored text when asked; the setters add a section or key they do not find. A
 * change lives in memory until config_save writes the tree out.
 */
#include "core/config.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/paths.h"

config_section_t *global_config_head;
config_section_t *machine_config_head;
config_callback_t config_callbacks[CONFIG_CALLBACK_MAX];
int num_config_callbacks;

char config_file_default[256];
char config_file[256];
char config_name[256];

int model;
int mem_size = 4096;
int enable_sync = 1;

namespace {

// Copies at most dest_size - 1 characters and always terminates.
void copy_bounded(char *dest, size_t dest_size, const char *src, size_t len = SIZE_MAX)
{
    if (!dest_size)
        return;
    // A null src counts as empty. strnlen stops at len or dest_size - 1, so src needs no
    // terminator within its first len characters: parse_line passes pieces of its line buffer this
    // way.
    size_t n = src ? strnlen(src, len < dest_size - 1 ? len : dest_size - 1) : 0;
    if (n)
        memcpy(dest, src, n);
    dest[n] = 0;
}

config_section_t *&head(int is_global)
{
    return is_global ? global_config_head : machine_config_head;
}

config_section_t *new_section(const char *name, size_t len = SIZE_MAX)
{
    auto *s = new config_section_t{};
    copy_bounded(s->name, sizeof(s->name), name, len);
    return s;
}

void free_tree(config_section_t *s)
{
    while (s) {
        config_entry_t *e = s->entries;
        while (e) {
            config_entry_t *next = e->next;
            delete e;
            e = next;
        }
        config_section_t *next = s->next;
        delete s;
        s = next;
    }
}

// Every tree begins with the unnamed section.
config_section_t *tree(int is_global)
{
    config_section_t *&h = head(is_global);
    if (!h)
        h = new_section("");
    return h;
}

config_section_t *find_section(int is_global, const char *name)
{
    config_section_t *s = tree(is_global);
    if (!name)
        return s;
    for (; s; s = s->next)
        if (!strncmp(s->name, name, CONFIG_NAME_MAX))
            return s;
    return nullptr;
}

// Returns null for a null section, so the getters can pass on the result of find_section untested.
// The first entry with the key wins; parse_line appends a duplicate behind it.
config_entry_t *find_entry(config_section_t *s, const char *key)
{
    if (!s || !key)
        return nullptr;
    for (config_entry_t *e = s->entries; e; e = e->next)
        if (!strncmp(e->name, key, CONFIG_NAME_MAX))
            return e;
    return nullptr;
}

config_section_t *append_section(int is_global, const char *name, size_t len = SIZE_MAX)
{
    config_section_t *s = tree(is_global);
    while (s->next)
        s = s->next;
    s->next = new_section(name, len);
    return s->next;
}

config_entry_t *append_entry(config_section_t *s, const char *key, size_t len = SIZE_MAX)
{
    auto *e = new config_entry_t{};
    copy_bounded(e->name, sizeof(e->name), key, len);
    config_entry_t **link = &s->entries;
    while (*link)
        link = &(*link)->next;
    *link = e;
    return e;
}

// Appends whatever is missing, so the result is not null. The setters reject a null key first,
// because find_entry would find nothing for it and an entry with an empty name would be added.
config_entry_t *find_or_add(int is_global, const char *section, const char *key)
{
    config_section_t *s = find_section(is_global, section);
    if (!s)
        s = append_section(is_global, section);
    config_entry_t *e = find_entry(s, key);
    return e ? e : append_entry(s, key);
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

// One line (or one 254-character piece of a longer line) of a configuration file.
void parse_line(int is_global, config_section_t *&cur, const char *p)
{
    while (is_space(*p))
        p++;
    if (!*p || *p == '\r' || *p == '\n' || *p == '#')
        return;
    if (*p == '[') {
        p++;
        const char *end = strchr(p, ']');
        if (!end)
            return;
        // cur is a reference, so the new section stays current for the lines that follow; keys
        // before the first header land in the unnamed section.
        cur = append_section(is_global, p, size_t(end - p));
        return;
    }
    // Example: "mem = 640 " gives the key "mem" with klen 3 and the value "640 ". Blanks around
    // the separator are skipped, those at the end of the value are kept.
    const char *k = p;
    while (*p && !is_space(*p) && *p != '=' && *p != '\r' && *p != '\n')
        p++;
    size_t klen = size_t(p - k);
    if (!klen || (!is_space(*p) && *p != '='))
        return; // no key, or no separator
    while (is_space(*p) || *p == '=')
        p++;
    const char *v = p;
    while (*p && *p != '\r' && *p != '\n')
        p++;
    // A key without a value makes no entry, so the getters return the caller's default for it.
    if (p == v)
        return; // nothing after the separator
    config_entry_t *e = append_entry(cur, k, klen);
    copy_bounded(e->value, sizeof(e->value), v, size_t(p - v));
}

} // namespace

int add_config_callback(void (*load)(), void (*save)(), void (*onloaded)())
{
    if (num_config_callbacks >= CONFIG_CALLBACK_MAX) {
        error("add_config_callback : too many entries\n");
        return num_config_callbacks;
    }
    config_callbacks[num_config_callbacks] = {load, save, onloaded};
    return ++num_config_callbacks;
}

void config_load(int is_global, const char *path)
{
    // The old tree goes before the file is opened: if the open fails, just the empty unnamed
    // section remains and the getters return defaults. Pointers that config_get_string gave into
    // the old tree are dead from here on.
    config_free(is_global);
    config_section_t *cur = tree(is_global);
    FILE *f = path ? fopen(path, "rt") : nullptr;
    if (!f)
        return;
    char buf[255];
    // fgets hands over at most 254 characters: the rest of a longer line comes as a line of
    // its own.
    while (fgets(buf, sizeof(buf), f))
        parse_line(is_global, cur, buf);
    fclose(f);
}

void config_save(int is_global, const char *path)
{
    FILE *f = path ? fopen(path, "wt") : nullptr;
    if (!f)
        return;
    for (config_section_t *s = tree(is_global); s; s = s->next) {
        if (s->name[0])
            fprintf(f, "\n[%s]\n", s->name);
        for (config_entry_t *e = s->entries; e; e = e->next)
            fprintf(f, "%s = %s\n", e->name, e->value);
    }
    fclose(f);
}

void config_dump(int is_global)
{
    pclog("Config data :\n");
    for (config_section_t *s = tree(is_global); s; s = s->next) {
        pclog("[%s]\n", s->name);
        for (config_entry_t *e = s->entries; e; e = e->next)
            pclog("%s = %s\n", e->name, e->value);
    }
}

void config_free(int is_global)
{
    free_tree(head(is_global));
    head(is_global) = nullptr;
}

int config_free_section(int is_global, const char *name)
{
    if (!name)
        return 0;
    // link is the address of the pointer that leads to the section, so unlinking the first one
    // updates the head too. Below, next is cut because free_tree would otherwise free the sections
    // behind it.
    for (config_section_t **link = &head(is_global); *link; link = &(*link)->next) {
        if (strncmp((*link)->name, name, CONFIG_NAME_MAX))
            continue;
        config_section_t *s = *link;
        *link = s->next;
        s->next = nullptr;
        free_tree(s);
        return 1;
    }
    return 0;
}

void config_new()
{
    if (FILE *f = fopen(config_file, "wt"))
        fclose(f);
}

int config_get_int(int is_global, const char *section, const char *key, int def)
{
    config_entry_t *e = find_entry(find_section(is_global, section), key);
    if (!e)
        return def;
    char *end;
    errno = 0;
    // Base 0 goes by the prefix: "0x10" gives 16, "010" gives 8 and "12ab" gives 12. Text without
    // a leading number gives 0, not def, which stands for a missing key.
    long v = strtol(e->value, &end, 0);
    if (end == e->value)
        return 0;
    // A long can be wider than an int, so 3000000000 is held at 2147483647 instead of being cut by
    // the cast.
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return int(v);
}

float config_get_float(int is_global, const char *section, const char *key, float def)
{
    config_entry_t *e = find_entry(find_section(is_global, section), key);
    if (!e)
        return def;
    char *end;
    float v = strtof(e->value, &end);
    return end == e->value ? 0.0f : v;
}

const char *config_get_string(int is_global, const char *section, const char *key, const char *def)
{
    config_entry_t *e = find_entry(find_section(is_global, section), key);
    // The result points into the entry: setting the same key again rewrites the text, and
    // config_free or config_load releases it.
    return e ? e->value : def;
}

void config_set_int(int is_global, const char *section, const char *key, int value)
{
    if (!key)
        return;
    snprintf(find_or_add(is_global, section, key)->value, CONFIG_NAME_MAX, "%i", value);
}

void config_set_float(int is_global, const char *section, const char *key, float value)
{
    if (!key)
        return;
    // %f keeps six decimals: 0.1234567 is stored as "0.123457".
    snprintf(find_or_add(is_global, section, key)->value, CONFIG_NAME_MAX, "%f", double(value));
}

void config_set_string(int is_global, const char *section, const char *key, const char *value)
{
    if (!key)
        return;
    config_entry_t *e = find_or_add(is_global, section, key);
    copy_bounded(e->value, sizeof(e->value), value ? value : "");
}

void config_global_path(char *dest, size_t size)
{
    // No separator is added, so tavo_path has to end with one.
    snprintf(dest, size, "%stavo.cfg", tavo_path);
}

void saveconfig_global_only()
{
    char global[600];
    config_global_path(global, sizeof(global));
    config_save(1, global);
}

const char *get_filename(const char *s)
{
    int c = int(strlen(s)) - 1;
    while (c > 0) {
        if (s[c] == '/' || s[c] == '\\')
            return &s[c + 1];
        c--;
    }
    return s;
}

char *get_filename(char *s)
{
    return const_cast<char *>(get_filename(static_cast<const char *>(s)));
}

const char *get_extension(const char *s)
{
    int len = int(strlen(s));
    if (len < 2)
        return s;
    // The last dot counts: "disk.v2.img" gives "img". Index 0 is left out, so a leading dot starts
    // no extension; without a dot the result is the empty string at the end of s.
    for (int c = len - 1; c > 0; c--)
        if (s[c] == '.')
            return &s[c + 1];
    return &s[len];
}

char *get_extension(char *s)
{
    return const_cast<char *>(get_extension(static_cast<const char *>(s)));
}

void append_filename(char *dest, const char *a, const char *b, int size)
{
    if (size <= 0)
        return;
    snprintf(dest, size_t(size), "%s%s", a ? a : "", b ? b : "");
}

void append_slash(char *s, int size)
{
    int c = int(strlen(s));
    if (c > 0 && (s[c - 1] == '/' || s[c - 1] == '\\'))
        return;
    if (c < size - 2) {
        s[c] = '/';
        s[c + 1] = 0;
    } else if (c > 0) {
        s[c - 1] = '/';
    }
}

// The character added is a forward slash, though a backslash at the end is accepted too. No size
// is passed: s needs room for one more character.
void put_backslash(char *s)
{
    int c = int(strlen(s));
    if (c > 0 && (s[c - 1] == '/' || s[c - 1] == '\\'))
        return;
    s[c] = '/';
    s[c + 1] = 0;
}
