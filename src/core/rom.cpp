// ROM file search under the ROM paths and read-only option ROM claims.
#include "core/rom.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/log.h"
#include "core/paths.h"

namespace {

std::vector<std::string> *survey_names; // the survey's record, null while no survey runs
std::vector<std::string> survey_absent; // the files the survey finds missing

// Returns a real stream, so a loader can seek in it, read it and close it as usual; tmpfile
// removes the file on close.
FILE *survey_stand_in()
{
    FILE *f = tmpfile();
    if (!f)
        return nullptr;
    static const std::vector<char> ff(1 << 20, char(0xFF));
    fwrite(ff.data(), 1, ff.size(), f);
    // Writing left the position at the end, where the loader's first read would find nothing.
    rewind(f);
    return f;
}


constexpr size_t ROM_PATH_MAX = 512;     // one ROM folder and the direct pass
constexpr size_t ROM_SEARCH_MAX = 1024;  // the case-insensitive pass
constexpr size_t ROM_COMPONENT_MAX = 255;

// Adds a '/' unless the path is empty, already ends in a separator or has no room for one.
void put_backslash(char *s, size_t size)
{
    size_t n = strlen(s);
    if (n && s[n - 1] != '/' && s[n - 1] != '\\' && n + 1 < size) {
        s[n] = '/';
        s[n + 1] = 0;
    }
}

// Appends src to dest (capacity size); false, with dest unchanged, when it does not fit.
bool append(char *dest, size_t size, std::string_view src)
{
    // The extra 1 is the terminator: with 500 characters in a buffer of 512, at most 11 more fit.
    size_t n = strlen(dest);
    if (n + src.size() + 1 > size)
        return false;
    memcpy(dest + n, src.data(), src.size());
    dest[n + src.size()] = 0;
    return true;
}

// Compares whole components between slashes, so "a..b" passes and "x/../y" is caught.
bool has_dotdot(std::string_view name)
{
    size_t pos = 0;
    while (pos <= name.size()) {
        size_t end = name.find('/', pos);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(pos, end - pos) == "..")
            return true;
        pos = end + 1;
    }
    return false;
}

// Turns name into a path relative to the ROM folders: an absolute name is accepted only
// inside one of them (the folder part is dropped); ".." is never accepted. Null when refused.
const char *relative_rom_name(const char *name)
{
    // Checked before the absolute case, so a name that begins with a ROM folder cannot climb out
    // of it either.
    if (has_dotdot(name)) {
        pclog_limited("ROM name '%s' leaves the ROM folders, refused\n", name);
        return nullptr;
    }
    if (name[0] != '/')
        return name;
    char folder[ROM_PATH_MAX];
    for (int n = 0; get_roms_path(n, folder, sizeof(folder)); n++) {
        // The closing slash makes the prefix test stop at a component boundary: "/roms/" does not
        // match "/roms2/x.bin".
        put_backslash(folder, sizeof(folder));
        size_t len = strlen(folder);
        // The result points into the caller's string and lives only as long as that does.
        if (len && strncmp(name, folder, len) == 0)
            return name + len;
    }
    pclog_limited("ROM name '%s' is outside the ROM folders, refused\n", name);
    return nullptr;
}

// The case-insensitive walk of name below folder; the opened path is left in work.
FILE *search_folder_nocase(const char *folder, const char *name, const char *mode, char *work)
{
    work[0] = 0;
    if (!append(work, ROM_SEARCH_MAX, folder))
        return nullptr;
    const char *s = name;
    // Each round matches one component against the directory reached so far and appends the
    // spelling found on disk: below "/roms/", "IBM/Bios.bin" may grow to "/roms/ibm" and then
    // "/roms/ibm/bios.bin".
    while (*s) {
        const char *end = strchr(s, '/');
        size_t len = end ? size_t(end - s) : strlen(s);
        if (len > ROM_COMPONENT_MAX)
            return nullptr;
        char component[ROM_COMPONENT_MAX + 1];
        memcpy(component, s, len);
        component[len] = 0;

        DIR *dir = opendir(work);
        if (!dir)
            return nullptr;
        bool found = false;
        while (dirent *entry = readdir(dir)) {
            // The first match in directory order is taken and never revisited, so of two entries
            // that differ only in case, readdir's order decides.
            if (strcasecmp(entry->d_name, component) != 0)
                continue;
            size_t wl = strlen(work);
            if (wl && work[wl - 1] != '/' && !append(work, ROM_SEARCH_MAX, "/"))
                break;
            found = append(work, ROM_SEARCH_MAX, entry->d_name);
            break;
        }
        closedir(dir);
        if (!found)
            return nullptr;
        s += len;
        while (*s == '/')
            s++;
    }
    return fopen(work, mode);
}

// Both passes; the path that opened is copied to found (size bytes) when given.
FILE *rom_search(const char *name, const char *mode, char *found, size_t size)
{
    if (!name || !mode)
        return nullptr;
    // Comes before the path checks, so the name is recorded exactly as the loader gave it, even
    // when it is then reported absent. Searches for writing are not diverted.
    if (survey_names && mode[0] == 'r') {
        survey_names->push_back(name);
        for (const std::string &a : survey_absent)
            if (a == name)
                return nullptr;
        if (found && size)
            found[0] = 0;
        return survey_stand_in();
    }
    name = relative_rom_name(name);
    if (!name)
        return nullptr;

    char folder[ROM_PATH_MAX];
    char path[ROM_PATH_MAX];
    // All folders are tried with the exact name before any directory is scanned, so an exact match
    // in a later folder wins over a different spelling in an earlier one.
    for (int n = 0; get_roms_path(n, folder, sizeof(folder)); n++) {
        path[0] = 0;
        append(path, sizeof(path), folder);
        put_backslash(path, sizeof(path));
        if (!append(path, sizeof(path), name))
            continue;  // too long for the direct pass
        if (FILE *f = fopen(path, mode)) {
            if (found)
                snprintf(found, size, "%s", path);
            return f;
        }
    }

    char work[ROM_SEARCH_MAX];
    for (int n = 0; get_roms_path(n, folder, sizeof(folder)); n++) {
        if (FILE *f = search_folder_nocase(folder, name, mode, work)) {
            if (found)
                snprintf(found, size, "%s", work);
            return f;
        }
    }
    return nullptr;
}

// Reads up to size bytes from file_offset; the rest of buf becomes FFh.
size_t read_image(FILE *f, uint8_t *buf, size_t size, long file_offset)
{
    size_t got = 0;
    // After a failed seek got stays 0 and the whole buffer becomes FFh. An offset past the end of
    // the file has the same result, through an empty read.
    if (fseek(f, file_offset, SEEK_SET) == 0)
        got = fread(buf, 1, size, f);
    if (got < size)
        memset(buf + got, 0xff, size - got);
    return got;
}

}  // namespace

void rom_survey_start(std::vector<std::string> *names, const char *absent)
{
    // The vector stays the caller's and must live until rom_survey_stop, since every read search
    // appends to it.
    survey_names = names;
    survey_absent.clear();
    if (absent)
        survey_absent.push_back(absent);
}
void rom_survey_start(std::vector<std::string> *names, const std::vector<std::string> &absent)
{
    survey_names = names;
    survey_absent = absent;
}
// The absent list can stay filled, because it is consulted only while survey_names is set.
void rom_survey_stop() { survey_names = nullptr; }

bool rom_surveying;

FILE *romfopen(const char *name, const char *mode)
{
    return rom_search(name, mode, nullptr, 0);
}

bool rom_getfile(const char *name, char *dest, size_t size)
{
    FILE *f = rom_search(name, "rb", dest, size);
    if (!f)
        return false;
    fclose(f);
    return true;
}

int rom_present(const char *name)
{
    FILE *f = romfopen(name, "rb");
    if (!f)
        return 0;
    fclose(f);
    return 1;
}

int rom_load_image(const char *name, uint8_t *buf, size_t size, long file_offset)
{
    FILE *f = romfopen(name, "rb");
    if (!f) {
        pclog("ROM image not found : %s\n", name);
        return -1;
    }
    size_t got = read_image(f, buf, size, file_offset);
    fclose(f);
    // A short file still counts as loaded: it is logged and 0 is returned.
    if (got < size)
        pclog("ROM image %s holds %zu of %zu bytes, the rest reads FFh\n", name, got, size);
    return 0;
}

int rom_load_interleaved(const char *name_even, const char *name_odd, uint8_t *buf, size_t size,
                         long file_offset)
{
    // Both files are opened before either is checked, so one call reports every missing half.
    FILE *fe = romfopen(name_even, "rb");
    FILE *fo = romfopen(name_odd, "rb");
    if (!fe || !fo) {
        if (fe)
            fclose(fe);
        if (fo)
            fclose(fo);
        if (!fe)
            pclog("ROM image not found : %s\n", name_even);
        if (!fo)
            pclog("ROM image not found : %s\n", name_odd);
        return -1;
    }
    // The offset applies to each file, so an offset of 8 skips 16 bytes of the combined image.
    bool even_ok = fseek(fe, file_offset, SEEK_SET) == 0;
    bool odd_ok = fseek(fo, file_offset, SEEK_SET) == 0;
    bool shortfile = false;
    for (size_t c = 0; c < size; c += 2) {
        int e = even_ok ? fgetc(fe) : EOF;
        int o = odd_ok ? fgetc(fo) : EOF;
        if (e == EOF || o == EOF)
            shortfile = true;
        buf[c] = e == EOF ? 0xff : uint8_t(e);
        // With an odd size the last pair has no room for its second byte: size 3 takes two even
        // bytes and stores one odd byte.
        if (c + 1 < size)
            buf[c + 1] = o == EOF ? 0xff : uint8_t(o);
    }
    fclose(fe);
    fclose(fo);
    if (shortfile)
        pclog("ROM images %s and %s are short, the rest reads FFh\n", name_even, name_odd);
    return 0;
}

namespace {

// The image buffer covers the claim and every masked offset, so no read leaves it.
uint8_t *rom_alloc(int size, int mask)
{
    // Size 2000h with mask 7FFFh allocates 8000h bytes. The mask is widened before 1 is added, so
    // 7FFFFFFFh does not overflow.
    size_t len = std::max<size_t>(size_t(size), size_t(uint32_t(mask)) + 1);
    return static_cast<uint8_t *>(malloc(len));
}

bool rom_args_ok(const char *name, int size, int mask)
{
    // A negative mask would turn into a huge unsigned offset in the read handlers.
    if (size <= 0 || mask < 0) {
        pclog("ROM image %s: bad size %i or mask %x\n", name, size, mask);
        return false;
    }
    return true;
}

void rom_map(rom_t *rom, uint32_t address, int size, int mask, uint32_t flags)
{
    rom->mask = mask;
    // The handlers get rom as their argument, so the record must keep its address while the claim
    // exists, and its image and mask must be set before this call.
    mem_mapping_add(&rom->mapping, address, uint32_t(size), rom_read, rom_readw, rom_readl,
                    mem_write_null, mem_write_nullw, mem_write_nulll, rom->rom,
                    flags | MEM_MAPPING_ROM, rom);
}

}  // namespace

int rom_init(rom_t *rom, const char *name, uint32_t address, int size, int mask, int file_offset,
             uint32_t flags)
{
    if (!rom_args_ok(name, size, mask))
        return -1;
    FILE *f = romfopen(name, "rb");
    if (!f) {
        pclog("ROM image not found : %s\n", name);
        return -1;
    }
    rom->rom = rom_alloc(size, mask);
    if (!rom->rom) {
        fclose(f);
        pclog("ROM image %s: out of memory\n", name);
        return -1;
    }
    // read_image fills only size bytes; this covers the rest of the buffer up to the mask, which
    // reads can reach when the mask is larger than the claim.
    memset(rom->rom, 0xff, std::max<size_t>(size_t(size), size_t(mask) + 1));
    size_t got = read_image(f, rom->rom, size_t(size), file_offset);
    fclose(f);
    if (got < size_t(size))
        pclog("ROM image %s holds %zu of %i bytes, the rest reads FFh\n", name, got, size);
    rom_map(rom, address, size, mask, flags);
    return 0;
}

int rom_init_interleaved(rom_t *rom, const char *name_even, const char *name_odd, uint32_t address,
                         int size, int mask, int file_offset, uint32_t flags)
{
    if (!rom_args_ok(name_even, size, mask))
        return -1;
    uint8_t *buf = rom_alloc(size, mask);
    if (!buf)
        return -1;
    memset(buf, 0xff, std::max<size_t>(size_t(size), size_t(mask) + 1));
    // The buffer is handed to rom only after both halves have loaded, so a failure leaves the
    // record unchanged.
    if (rom_load_interleaved(name_even, name_odd, buf, size_t(size), file_offset) != 0) {
        free(buf);
        return -1;
    }
    rom->rom = buf;
    rom_map(rom, address, size, mask, flags);
    return 0;
}

uint8_t rom_read(uint32_t addr, void *p)
{
    const rom_t *rom = static_cast<const rom_t *>(p);
    // With mask 7FFFh, address C8010h reads byte 10h. The claim begins with the first byte of the
    // image only when its address is a multiple of mask + 1.
    return rom->rom[addr & uint32_t(rom->mask)];
}

// A word or dword that runs past the mask wraps to the start of the image, byte by byte.
uint16_t rom_readw(uint32_t addr, void *p)
{
    const rom_t *rom = static_cast<const rom_t *>(p);
    uint32_t mask = uint32_t(rom->mask);
    uint32_t off = addr & mask;
    // Below the mask the second byte is in range as well. The copy handles odd offsets and matches
    // the byte-wise path on a little-endian host.
    if (off < mask) [[likely]] {
        uint16_t v;
        memcpy(&v, rom->rom + off, 2);
        return v;
    }
    return uint16_t(rom->rom[off] | (rom->rom[(addr + 1) & mask] << 8));
}

uint32_t rom_readl(uint32_t addr, void *p)
{
    const rom_t *rom = static_cast<const rom_t *>(p);
    uint32_t mask = uint32_t(rom->mask);
    uint32_t off = addr & mask;
    // Testing the mask first keeps mask - 3 from wrapping below zero. With mask 7FFFh, offsets up
    // to 7FFCh are copied whole, while 7FFEh takes bytes 7FFEh, 7FFFh, 0 and 1.
    if (mask >= 3 && off <= mask - 3) [[likely]] {
        uint32_t v;
        memcpy(&v, rom->rom + off, 4);
        return v;
    }
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; i++)
        v |= uint32_t(rom->rom[(addr + i) & mask]) << (8 * i);
    return v;
}

void rom_deinit(rom_t *rom)
{
    // The claim goes first, since its handlers read through the image that is freed next.
    mem_mapping_remove(&rom->mapping);
    free(rom->rom);
    rom->rom = nullptr;
}
