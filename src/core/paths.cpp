#include "core/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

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
    const char *sub;                 // the data folder's own folder of this kind
    void (*use)(const char *folder); // sets the folder in use (the ROM list: null)
};

const PathKey path_keys[] = {
    {"roms_paths", default_roms_paths, sizeof(default_roms_paths), "roms/", nullptr},
    {"nvr_path", default_nvr_path, sizeof(default_nvr_path), "nvr/", set_nvr_path},
    {"configs_path", default_configs_path, sizeof(default_configs_path), "configs/", set_configs_path},
    {"logs_path", default_logs_path, sizeof(default_logs_path), "logs/", set_logs_path},
    {"screenshots_path", default_screenshots_path, sizeof(default_screenshots_path), "screenshots/",
     set_screenshots_path},
};

std::string with_slash(std::string s)
{
    if (!s.empty() && s.back() != '/')
        s += '/';
    return s;
}

// The ':'-separated pieces of a configured value, empty ones left out.
std::vector<std::string> pieces(const char *list)
{
    std::vector<std::string> out;
    for (const char *p = list; p && *p;) {
        const char *end = strchr(p, get_path_separator());
        size_t len = end ? size_t(end - p) : strlen(p);
        if (len)
            out.emplace_back(p, len);
        p = end ? end + 1 : p + len;
    }
    return out;
}

// A folder inside the data folder is stored relative to it, so that the data folder can move.
std::string stored_form(const std::string &piece)
{
    const std::string data = tavo_path;
    const std::string folder = with_slash(piece);
    if (data.empty() || folder.compare(0, data.size(), data) != 0)
        return piece;
    return folder.size() == data.size() ? std::string("./") : folder.substr(data.size());
}

// The last name of a folder path, without slashes.
std::string last_name(std::string folder)
{
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    size_t slash = folder.rfind('/');
    return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

struct Resolved {
    std::string folder; // the folder to use, with a trailing '/'; empty: none
    std::string stored; // the configured text from now on
    bool missing;       // the configured folder does not exist: folder is the stand-in
};

// The parent folder of a folder path, with a trailing '/'.
std::string parent_of(std::string folder)
{
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    size_t slash = folder.rfind('/');
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

// A configured folder as used. A relative one lies in the data folder. An absolute one that is
// another data folder's own folder of this kind (older files stored the full path: the system
// folder was moved or copied since), or that does not exist but ends in this kind's folder
// name, gives way to the current data folder's own, which is stored from then on. Any other
// that does not exist is reported; the data folder's own is used and the configured text stays
// for the next start.
Resolved resolve_folder(const PathKey &k, const std::string &piece)
{
    const std::string data = tavo_path;
    const std::string own = data.empty() ? std::string() : data + k.sub;
    if (piece[0] != '/' && data.empty())
        return {std::string(), piece, false};
    const std::string folder = with_slash(piece[0] == '/' ? piece : data + piece);
    const bool own_kind = !own.empty() && last_name(folder) == last_name(k.sub);
    const bool exists = tavo_dir_exists(folder.c_str());
    const bool other_data_folder =
        own_kind && folder != own && last_name(parent_of(folder)) == last_name(data);
    if (exists && !other_data_folder)
        return {folder, piece, false};
    if (own_kind && folder != own) {
        pclog("Paths: %s = %s is %s; the system folder was moved: using %s\n", k.key,
              piece.c_str(), exists ? "another system folder's" : "not there", own.c_str());
        return {own, k.sub, false};
    }
    pclog("Paths: %s = %s does not exist; using %s\n", k.key, piece.c_str(),
          own.empty() ? "no folder" : own.c_str());
    if (!paths_missing_folder[0]) {
        snprintf(paths_missing_key, sizeof(paths_missing_key), "%s", k.key);
        snprintf(paths_missing_folder, sizeof(paths_missing_folder), "%s", folder.c_str());
    }
    return {own, piece, true};
}

} // namespace

char paths_missing_key[32];
char paths_missing_folder[512];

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
    paths_missing_key[0] = paths_missing_folder[0] = 0;
    for (const PathKey &k : path_keys) {
        if (!k.configured[0])
            continue; // the default folder stays
        if (k.use) {
            Resolved r = resolve_folder(k, k.configured);
            snprintf(k.configured, k.size, "%s", r.stored.c_str());
            if (!r.folder.empty())
                k.use(r.folder.c_str());
            continue;
        }
        // The ROM list keeps the folders that exist; only when none is left does the data
        // folder's own stand in.
        std::string list, stored, stand_in;
        for (const std::string &piece : pieces(k.configured)) {
            Resolved r = resolve_folder(k, piece);
            stored += (stored.empty() ? "" : ":") + r.stored;
            if (r.missing)
                stand_in = r.folder;
            else if (!r.folder.empty())
                list += (list.empty() ? "" : ":") + r.folder;
        }
        snprintf(k.configured, k.size, "%s", stored.c_str());
        set_roms_paths(list.empty() ? stand_in.c_str() : list.c_str());
    }
    pclog("path = %s\n", tavo_path);
}

void paths_saveconfig()
{
    for (const PathKey &k : path_keys) {
        std::string stored;
        for (const std::string &piece : pieces(k.configured))
            stored += (stored.empty() ? "" : ":") + stored_form(piece);
        config_set_string(1, "Paths", k.key, stored.c_str());
    }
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

    // The configured values name the data folder's own folders relative to it; the folders in
    // use are full paths.
    for (const PathKey &k : path_keys) {
        snprintf(k.configured, k.size, "%s", k.sub);
        char folder[512];
        join(folder, tavo_path, k.sub);
        if (k.use)
            k.use(folder);
        else
            set_roms_paths(folder);
    }
    join(nvr_default_path, tavo_path, "nvr/default/");
}

