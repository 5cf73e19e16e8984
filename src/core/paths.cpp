#include "core/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "core/config.h"
#include "core/device.h"
#include "core/log.h"

char tavo_path[512];
char roms_paths[4096];
int num_roms_paths;
char nvr_path[512];
char configs_path[512];
char screenshots_path[512];
char logs_path[512];
char nvr_default_path[512];

char default_roms_paths[4096];
char default_nvr_path[512];
char default_configs_path[512];
char default_logs_path[512];
char default_screenshots_path[512];
char default_plugin_path[512];
int loaded_plugin_count;

namespace {

template <size_t N> void copy_text(char (&dst)[N], const char *src)
{
    snprintf(dst, N, "%s", src ? src : "");
}

// A folder with a trailing '/'; an empty text stays empty (no folder).
template <size_t N> void set_folder(char (&dst)[N], const char *src)
{
    if (!src || !*src) {
        dst[0] = 0;
        return;
    }
    size_t len = strnlen(src, N - 2);
    memcpy(dst, src, len);
    if (src[len - 1] != '/')
        dst[len++] = '/';
    dst[len] = 0;
}

template <size_t N> void join(char (&dst)[N], const char *a, const char *b)
{
    size_t la = strnlen(a, N - 1);
    size_t lb = strnlen(b, N - 1 - la);
    memmove(dst, a, la);
    memcpy(dst + la, b, lb);
    dst[la + lb] = 0;
}

struct PathKey {
    const char *key;
    char *configured;
    size_t size;
};

const PathKey path_keys[] = {
    {"roms_paths", default_roms_paths, sizeof(default_roms_paths)},
    {"nvr_path", default_nvr_path, sizeof(default_nvr_path)},
    {"configs_path", default_configs_path, sizeof(default_configs_path)},
    {"logs_path", default_logs_path, sizeof(default_logs_path)},
    {"screenshots_path", default_screenshots_path, sizeof(default_screenshots_path)},
};

} // namespace

char get_path_separator()
{
    return ':';
}

bool tavo_dir_exists(const char *path)
{
    struct stat st;
    return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool dir_exists(const char *path)
{
    return tavo_dir_exists(path);
}

bool tavo_create_directory(const char *path)
{
    if (!path || !*path)
        return false;
    if (mkdir(path, 0755) == 0)
        return true;
    return errno == EEXIST && tavo_dir_exists(path);
}

void tavo_get_home_directory(char *dest, int size)
{
    if (!dest || size <= 0)
        return;
    const char *home = getenv("HOME");
    if (!home || !*home) {
        snprintf(dest, size, "./");
        return;
    }
    size_t len = strlen(home);
    snprintf(dest, size, "%s%s", home, home[len - 1] == '/' ? "" : "/");
}

void get_tavo_path(char *dest, int size)
{
    if (dest && size > 0)
        snprintf(dest, size, "%s", tavo_path);
}

void set_roms_paths(const char *list)
{
    roms_paths[0] = 0;
    num_roms_paths = 0;
    if (!list)
        return;
    size_t used = 0;
    const char *p = list;
    for (;;) {
        const char *end = strchr(p, get_path_separator());
        size_t len = end ? (size_t)(end - p) : strlen(p);
        if (len > 0) {
            char piece[512];
            if (len > 510)
                len = 510;
            memcpy(piece, p, len);
            if (piece[len - 1] != '/')
                piece[len++] = '/';
            piece[len] = 0;
            if (tavo_dir_exists(piece)) {
                size_t need = len + (num_roms_paths ? 1 : 0);
                if (used + need < sizeof(roms_paths)) {
                    if (num_roms_paths)
                        roms_paths[used++] = get_path_separator();
                    memcpy(roms_paths + used, piece, len + 1);
                    used += len;
                    num_roms_paths++;
                } else {
                    pclog("set_roms_paths: ROM folder list full, leaving out %s\n", piece);
                }
            }
        }
        if (!end)
            break;
        p = end + 1;
    }
}

bool get_roms_path(int n, char *dest, int size)
{
    if (n < 0 || n >= num_roms_paths || !dest || size <= 0)
        return false;
    const char *p = roms_paths;
    for (int i = 0; i < n; i++) {
        p = strchr(p, get_path_separator());
        if (!p)
            return false;
        p++;
    }
    const char *end = strchr(p, get_path_separator());
    size_t len = end ? (size_t)(end - p) : strlen(p);
    if (len > (size_t)size - 1)
        len = (size_t)size - 1;
    memcpy(dest, p, len);
    dest[len] = 0;
    return true;
}

void set_nvr_path(const char *path) { set_folder(nvr_path, path); }
void set_logs_path(const char *path) { set_folder(logs_path, path); }
void set_configs_path(const char *path) { set_folder(configs_path, path); }
void set_screenshots_path(const char *path) { set_folder(screenshots_path, path); }

void set_default_roms_paths(const char *path)
{
    copy_text(default_roms_paths, path);
    set_roms_paths(default_roms_paths);
}
void set_default_nvr_path(const char *path)
{
    set_folder(default_nvr_path, path);
    set_nvr_path(path);
}
void set_default_nvr_default_path(const char *path) { set_folder(nvr_default_path, path); }
void set_default_logs_path(const char *path)
{
    set_folder(default_logs_path, path);
    set_logs_path(path);
}
void set_default_configs_path(const char *path)
{
    set_folder(default_configs_path, path);
    set_configs_path(path);
}
void set_default_screenshots_path(const char *path)
{
    set_folder(default_screenshots_path, path);
    set_screenshots_path(path);
}

bool get_logs_file_path(const char *name, char *dest, size_t size)
{
    if (!dest || size == 0)
        return false;
    dest[0] = 0;
    if (!logs_path[0] || !name)
        return false;
    size_t len = strlen(logs_path);
    const char *sep = logs_path[len - 1] == '/' ? "" : "/";
    int n = snprintf(dest, size, "%s%s%s", logs_path, sep, name);
    if (n < 0 || (size_t)n >= size) {
        dest[0] = 0;
        return false;
    }
    return true;
}

FILE *logs_fopen(const char *name, const char *mode)
{
    char path[1024];
    if (!get_logs_file_path(name, path, sizeof(path)))
        return nullptr;
    return fopen(path, mode);
}

FILE *debug_dump_fopen(const char *name)
{
    if (!config_get_int(1, nullptr, "debug_dumps", 0))
        return nullptr;
    return logs_fopen(name, "wb");
}

void paths_loadconfig()
{
    for (const PathKey &k : path_keys) {
        const char *value = config_get_string(1, "Paths", k.key, nullptr);
        if (value)
            snprintf(k.configured, k.size, "%s", value);
    }
}

void paths_onconfigloaded()
{
    if (default_roms_paths[0])
        set_roms_paths(default_roms_paths);
    if (default_nvr_path[0])
        set_nvr_path(default_nvr_path);
    if (default_configs_path[0])
        set_configs_path(default_configs_path);
    if (default_logs_path[0])
        set_logs_path(default_logs_path);
    if (default_screenshots_path[0])
        set_screenshots_path(default_screenshots_path);
    pclog("path = %s\n", tavo_path);
}

void paths_saveconfig()
{
    for (const PathKey &k : path_keys)
        config_set_string(1, "Paths", k.key, k.configured);
}

void paths_init(const char *data_folder)
{
    copy_text(tavo_path, data_folder);
    char *slash = strrchr(tavo_path, '/');
    if (slash)
        slash[1] = 0;
    else
        tavo_path[0] = 0;

    static bool hooks_registered;
    if (!hooks_registered) {
        hooks_registered = true;
        add_config_callback(paths_loadconfig, paths_saveconfig, paths_onconfigloaded);
    }
    // Without a data folder there are no folders at all (nothing relative to the working
    // directory).
    if (!tavo_path[0]) {
        default_roms_paths[0] = roms_paths[0] = 0;
        num_roms_paths = 0;
        default_nvr_path[0] = nvr_path[0] = default_configs_path[0] = configs_path[0] = 0;
        default_screenshots_path[0] = screenshots_path[0] = 0;
        default_logs_path[0] = logs_path[0] = nvr_default_path[0] = 0;
        return;
    }

    join(default_roms_paths, tavo_path, "roms/");
    set_roms_paths(default_roms_paths);
    join(default_nvr_path, tavo_path, "nvr/");
    set_nvr_path(default_nvr_path);
    join(default_configs_path, tavo_path, "configs/");
    set_configs_path(default_configs_path);
    join(default_screenshots_path, tavo_path, "screenshots/");
    set_screenshots_path(default_screenshots_path);
    join(default_logs_path, tavo_path, "logs/");
    set_logs_path(default_logs_path);
    join(nvr_default_path, tavo_path, "nvr/default/");
}

void init_plugin_engine()
{
    registration_lists_clear();
    loaded_plugin_count = 0;
    join(default_plugin_path, tavo_path, "plugins/");
}

void load_plugins()
{
}
