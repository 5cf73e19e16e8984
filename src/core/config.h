#pragma once
// Configuration store: the global "tavo.cfg" and the machine configuration, each an in-memory
// tree of sections and keys, and the configuration globals that loadconfig fills.
#include <cstddef>

#define CONFIG_NAME_MAX 256 // names and values keep at most 255 characters

typedef struct config_entry_t {
    struct config_entry_t *next;
    char name[CONFIG_NAME_MAX];
    char value[CONFIG_NAME_MAX];
} config_entry_t;

typedef struct config_section_t {
    struct config_section_t *next;
    char name[CONFIG_NAME_MAX]; // empty for the unnamed first section
    config_entry_t *entries;
} config_section_t;

// is_global: 1 = global configuration, 0 = machine configuration.
extern config_section_t *global_config_head;
extern config_section_t *machine_config_head;

typedef struct config_callback_t {
    void (*load)();
    void (*save)();
    void (*onloaded)();
} config_callback_t;
#define CONFIG_CALLBACK_MAX 256
extern config_callback_t config_callbacks[CONFIG_CALLBACK_MAX];
extern int num_config_callbacks;
// Appends a hook set; returns the new count (the table stays as it is when full).
int add_config_callback(void (*load)(), void (*save)(), void (*onloaded)());

void config_load(int is_global, const char *path);
void config_save(int is_global, const char *path);
void config_dump(int is_global);
void config_free(int is_global);
int config_free_section(int is_global, const char *name);
void config_new();

// A null section means the unnamed first section.
int config_get_int(int is_global, const char *section, const char *key, int def);
float config_get_float(int is_global, const char *section, const char *key, float def);
const char *config_get_string(int is_global, const char *section, const char *key, const char *def);
void config_set_int(int is_global, const char *section, const char *key, int value);
void config_set_float(int is_global, const char *section, const char *key, float value);
void config_set_string(int is_global, const char *section, const char *key, const char *value);

// The global configuration's file, "tavo.cfg" in the Tavo folder.
void config_global_path(char *dest, size_t size);
void saveconfig_global_only();

char *get_filename(char *s);
const char *get_filename(const char *s);
char *get_extension(char *s);
const char *get_extension(const char *s);
void append_filename(char *dest, const char *a, const char *b, int size);
void append_slash(char *s, int size);
void put_backslash(char *s);

// The machine configuration file and its name (file name without folders and extension,
// which names the CMOS files).
extern char config_file_default[256];
extern char config_file[256];
extern char config_name[256];

// Machine configuration globals the lowest layer reads (the CPU choice lives in cpu/cpu.h, the
// media and drives in the storage headers, the cards and display settings in the headers of
// their layers; system/machine_config reads and writes them all).
extern int model;  // index into models
extern int mem_size; // KB
extern int enable_sync;
