#pragma once
// Data folder layout: ROM search folders, CMOS, configuration, screenshot and log folders.
#include <cstddef>
#include <cstdio>

extern char tavo_path[512];
extern char roms_paths[4096];
extern int num_roms_paths;
extern char nvr_path[512];
extern char configs_path[512];
extern char screenshots_path[512];
extern char logs_path[512];
extern char nvr_default_path[512];

extern char default_roms_paths[4096];
extern char default_nvr_path[512];
extern char default_configs_path[512];
extern char default_logs_path[512];
extern char default_screenshots_path[512];

char get_path_separator();

// Sets the default folders under data_folder (the frontend's "%s/tavo/") and registers the
// "Paths" configuration hooks. Runs once, before any configuration is read.
void paths_init(const char *data_folder);

bool get_roms_path(int n, char *dest, int size);
void set_roms_paths(const char *list);

void set_nvr_path(const char *path);
void set_logs_path(const char *path);
void set_configs_path(const char *path);
void set_screenshots_path(const char *path);
void set_default_roms_paths(const char *path);
void set_default_nvr_path(const char *path);
void set_default_nvr_default_path(const char *path);
void set_default_logs_path(const char *path);
void set_default_configs_path(const char *path);
void set_default_screenshots_path(const char *path);

// Forms logs_path + name in dest (log file, debug dumps). False when no logs folder is
// set or the result does not fit: nothing is ever written to the working directory.
bool get_logs_file_path(const char *name, char *dest, size_t size);
// Opens a file in the logs folder; null (no file) when there is no logs folder.
FILE *logs_fopen(const char *name, const char *mode);
// Opens a debug dump for writing in the logs folder, only when the global configuration's
// "debug_dumps" is set; null otherwise.
FILE *debug_dump_fopen(const char *name);

bool tavo_dir_exists(const char *path);
bool dir_exists(const char *path);
bool tavo_create_directory(const char *path);
void tavo_get_home_directory(char *dest, int size);
void get_tavo_path(char *dest, int size);

// The first configured folder of the last configuration load that does not exist (its key and
// the folder): the data folder's own is used instead. Empty when all exist.
extern char paths_missing_key[32];
extern char paths_missing_folder[512];

// The "Paths" section hooks (registered by paths_init). A folder inside the data folder is
// stored relative to it and resolved against the data folder of the current start.
void paths_loadconfig();
void paths_saveconfig();
void paths_onconfigloaded();

