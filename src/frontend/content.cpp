// Content loading, reset and unload: a .cfg content is the machine configuration itself; media
// (or no content) become drives of a machine that the core options describe.
#include "frontend/content.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <strings.h>
#include <vector>

#include "codegen/codegen.h"
#include "core/config.h"
#include "core/device.h"
#include "core/internal_clock.h"
#include "core/log.h"
#include "core/lpt.h"
#include "core/mem.h"
#include "core/nvr.h"
#include "core/paths.h"
#include "core/rom.h"
#include "core/timer.h"
#include "frontend/disk_control.h"
#include "frontend/input.h"
#include "frontend/libretro.h"
#include "frontend/options.h"
#include "frontend/savestate.h"
#include "machines/bios.h"
#include "machines/model.h"
#include "machines/mouse.h"
#include "sound/snd_mpu401.h"
#include "sound/sound.h"
#include "storage/cdrom.h"
#include "storage/disc.h"
#include "storage/fdd.h"
#include "storage/ide.h"
#include "storage/zip.h"
#include "system/machine_config.h"
#include "system/pc.h"
#include "video/vid_table.h"
#include "video/video.h"

// The machine configuration file name that the configuration store keeps (config_file_default).
static constexpr size_t CFG_PATH_KEPT = sizeof(config_file_default) - 1;
// This is 80 tracks of 2 sides of 36 sectors of 512 bytes. load_game takes an .img or .ima file
// for a hard disk when it is larger than this, so a file of exactly this size is still a floppy.
static constexpr long long FLOPPY_MAX_BYTES = 2949120; // a 2.88 MB floppy

// ---------------------------------------------------------------------------------------------
// Names and media

const char *lr_path_extension(const char *path)
{
    // A null path gives an empty extension, which lets lr_ext_is compare the result without a
    // check of its own.
    if (!path)
        return "";
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    // The dot is looked for in the file name alone: for "/games.old/disk" a search of the whole
    // path would give "old/disk", while this gives "".
    const char *dot = strrchr(name, '.');
    return dot ? dot + 1 : "";
}

// The extension is passed without its dot: "iso" matches DISC.ISO, whereas ".iso" would match
// nothing.
bool lr_ext_is(const char *path, const char *ext) { return !strcasecmp(lr_path_extension(path), ext); }

// Measures by seeking to the end, then puts the file back at its start for the reads that follow.
// Returns -1 when the seek to the end fails.
static long long file_size(FILE *f)
{
    if (fseeko(f, 0, SEEK_END) != 0)
        return -1;
    long long size = ftello(f);
    fseeko(f, 0, SEEK_SET);
    return size;
}

// Relative entries are resolved against the playlist's own folder and handed to lr_images_append
// in file order, so the list's indexes follow the playlist. A bad line is logged and skipped
// without ending the parse.
int lr_parse_m3u(const char *path)
{
    FILE *f = fopen(path, "r");
    if (!f) {
        lr_log(1, "playlist %s does not open\n", path);
        return 0;
    }
    char base[LR_PATH_MAX] = "";
    // The folder keeps its trailing slash: "/games/set.m3u" gives "/games/", 7 characters. Without
    // a slash, or with a folder too long for the buffer, base stays empty and entries are opened
    // as written.
    if (const char *slash = strrchr(path, '/')) {
        size_t n = (size_t)(slash - path) + 1;
        if (n < sizeof(base)) {
            memcpy(base, path, n);
            base[n] = 0;
        }
    }
    int added = 0, dropped = 0;
    // The two extra bytes hold the newline and the terminator, so a line of exactly LR_PATH_MAX
    // characters is still read whole.
    char line[LR_PATH_MAX + 2];
    while (fgets(line, sizeof(line), f)) {
        size_t len = strlen(line);
        // A last line without a newline is still a whole line; the end-of-file test below tells it
        // from one that the buffer cut off.
        bool complete = len > 0 && line[len - 1] == '\n';
        if (!complete && !feof(f)) {
            // Longer than any path we keep: skip the rest of it.
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
            lr_log(1, "playlist %s: a line of more than %d characters is ignored\n", path, LR_PATH_MAX);
            continue;
        }
        // Cutting at the first CR or LF also handles playlists with CRLF line ends, where a CR
        // left behind would become part of the file name.
        line[strcspn(line, "\r\n")] = 0;
        if (!line[0] || line[0] == '#')
            continue;
        // Reading goes on when the list is full, so that the closing message can give the full
        // number of entries left out.
        if (lr_num_images >= LR_MAX_IMAGES) {
            dropped++;
            continue;
        }
        char full[LR_PATH_MAX];
        // The blank-line test above has made sure that line[0] is a character, so line[1] is at
        // worst the terminator. A drive letter such as "C:" counts as absolute.
        bool absolute = line[0] == '/' || line[0] == '\\' || line[1] == ':';
        // snprintf returns the length the whole path would have had, so a result that reaches the
        // buffer size means the path was cut.
        if (snprintf(full, sizeof(full), "%s%s", absolute ? "" : base, line) >= (int)sizeof(full)) {
            lr_log(1, "playlist %s: path too long, ignored: %s\n", path, line);
            continue;
        }
        // This is a probe for the log: an image that does not open is still appended, which keeps
        // its place in the list.
        if (FILE *img = fopen(full, "rb"))
            fclose(img);
        else
            lr_log(1, "playlist %s: %s does not open\n", path, full);
        if (lr_images_append(full))
            added++;
    }
    fclose(f);
    if (dropped)
        lr_log(1, "playlist %s: only the first %u images are used, %d more are ignored\n", path,
               LR_MAX_IMAGES, dropped);
    return added;
}

// Tries the VHD footer, then the partition table, and otherwise keeps 63 sectors and 16 heads with
// cylinders worked out from the file size. A file that does not open leaves cyl at 0, which
// fill_disk takes as no disk.
void lr_hdd_geometry(const char *path, int *spt, int *hpc, int *cyl)
{
    *spt = 63;
    *hpc = 16;
    *cyl = 0;
    FILE *f = fopen(path, "rb");
    if (!f)
        return;
    long long size = file_size(f);
    uint8_t b[512];
    // A VHD footer fills the last 512 bytes of the file and starts with "conectix". Its geometry
    // is cylinders as a big-endian word at 56, heads at 58 and sectors at 59: bytes 03h FFh 10h
    // 3Fh mean 1023 cylinders, 16 heads, 63 sectors.
    if (size >= 512 && fseeko(f, size - 512, SEEK_SET) == 0 && fread(b, 1, 512, f) == 512 &&
        !memcmp(b, "conectix", 8)) {
        *cyl = (b[56] << 8) | b[57];
        *hpc = b[58];
        *spt = b[59];
        // The footer's geometry is used as it stands; the head limit and the size calculation
        // below apply to raw images.
        fclose(f);
        return;
    }
    fseeko(f, 0, SEEK_SET);
    // 55h AAh at the end of the first sector marks a boot record; without it the bytes at 1BEh are
    // not read as partition entries.
    if (fread(b, 1, 512, f) == 512 && b[510] == 0x55 && b[511] == 0xaa) {
        for (int p = 0; p < 4; p++) {
            const uint8_t *e = b + 0x1be + p * 16;
            // A partition normally ends on a cylinder's last sector, so its ending head and sector
            // reveal the geometry: head 15 and sector byte 3Fh give 16 heads of 63 sectors. Heads
            // count from 0, hence the +1; the sector's top two bits belong to the cylinder and are
            // masked off. Type 0 is an unused entry.
            if (e[4] != 0 && e[5] != 0 && e[5] != 0xff && (e[6] & 0x3f) != 0) {
                *hpc = e[5] + 1;
                *spt = e[6] & 0x3f;
                break;
            }
        }
    }
    fclose(f);
    // A partition table written under a translating BIOS gives its logical heads (up to 255);
    // an IDE drive has at most 16: such a disk gets the usual 16 heads of 63 sectors.
    if (*hpc > 16) {
        char text[LR_PATH_MAX + 128];
        snprintf(text, sizeof(text), "Tavo: %s's partition table gives %d heads; the drive gets 16 heads of 63 sectors",
                 path, *hpc);
        lr_log(1, "%s\n", text);
        lr_message(text, 300);
        *hpc = 16;
        *spt = 63;
    }
    if (size > 0) {
        // With 16 heads of 63 sectors a cylinder is 516096 bytes, so an image of 528482304 bytes
        // gets 1024 cylinders. A tail shorter than a cylinder is not counted, and the result stops
        // at 16383, the usual ATA limit for this kind of addressing.
        long long c = size / ((long long)*spt * *hpc * 512);
        *cyl = (int)(c > 16383 ? 16383 : c);
    }
}

// ---------------------------------------------------------------------------------------------
// CMOS of a fresh AT-class machine

void lr_cmos_checksum(uint8_t *cmos)
{
    // Call this after the last change to bytes 10h-2Dh, since any later write there makes the
    // stored sum stale. Bytes from 30h up lie outside the sum. A sum of 0312h is stored as 03h at
    // 2Eh and 12h at 2Fh.
    unsigned sum = 0;
    for (int i = 0x10; i <= 0x2d; i++)
        sum += cmos[i];
    cmos[0x2e] = (uint8_t)(sum >> 8);
    cmos[0x2f] = (uint8_t)sum;
}

// Writes the nine-byte user-defined drive record at base and returns true, or leaves the CMOS
// untouched and returns false when there is no controller, image or usable geometry. The caller
// sets the type bytes by that result.
static bool fill_disk(uint8_t *cmos, int base, const char *controller, const char *fn, int spt, int hpc,
                      int cyl)
{
    if (!strcmp(controller, "none") || !fn || !fn[0] || spt <= 0 || hpc <= 0 || cyl <= 0)
        return false;
    cmos[base + 0] = (uint8_t)cyl;
    cmos[base + 1] = (uint8_t)(cyl >> 8);
    cmos[base + 2] = (uint8_t)hpc;
    cmos[base + 3] = 0xff; // no write precompensation
    cmos[base + 4] = 0xff;
    // Bit 3 of the control byte marks a drive with more than eight heads.
    cmos[base + 5] = hpc > 8 ? 0x08 : 0x00;
    cmos[base + 6] = (uint8_t)cyl; // landing zone
    cmos[base + 7] = (uint8_t)(cyl >> 8);
    cmos[base + 8] = (uint8_t)spt;
    return true;
}

// The checksum is left to the caller, because lr_fill_cmos still changes bytes inside the summed
// range afterwards. The two drive records sit at 1Bh-23h and 24h-2Ch.
void lr_fill_cmos_image(uint8_t *cmos, uint32_t mem_kb, const char *controller, const char *hd0_fn,
                        int hd0_spt, int hd0_hpc, int hd0_cyl, const char *hd1_fn, int hd1_spt,
                        int hd1_hpc, int hd1_cyl)
{
    // The high nibble of 12h is the first disk's type and the low nibble the second's; Fh refers
    // to the extended type at 19h or 1Ah. The first disk assigns the byte and the second ORs into
    // it, so their order matters.
    cmos[0x12] = 0x00;
    if (fill_disk(cmos, 0x1b, controller, hd0_fn, hd0_spt, hd0_hpc, hd0_cyl)) {
        cmos[0x19] = 0x2f; // type 47, user defined
        cmos[0x12] = 0xf0;
    } else {
        cmos[0x19] = 0x00;
    }
    if (fill_disk(cmos, 0x24, controller, hd1_fn, hd1_spt, hd1_hpc, hd1_cyl)) {
        cmos[0x1a] = 0x2f;
        cmos[0x12] |= 0x0f;
    } else {
        cmos[0x1a] = 0x00;
    }
    // The clamp keeps the extended size within 16 bits: 65536 KB gives 64512, or FC00h. For 16384
    // KB the size is 15360, 3C00h, stored as 00h at 17h and 3Ch at 18h, with the same pair again
    // at 30h and 31h.
    uint32_t m = mem_kb < 1024 ? 1024 : mem_kb > 65536 ? 65536 : mem_kb;
    uint32_t ext = m - 1024;
    cmos[0x15] = 0x80; // 640 KB base memory
    cmos[0x16] = 0x02;
    cmos[0x17] = cmos[0x30] = (uint8_t)ext;
    cmos[0x18] = cmos[0x31] = (uint8_t)(ext >> 8);
    // Memory above 16 MB in 64 KB blocks, which BIOSes that size RAM from the CMOS read first:
    // a blank image's FFh there would claim a wrapped size, so it is always written.
    uint32_t above16 = mem_kb > 16384 ? (mem_kb - 16384) / 64 : 0;
    // The count uses the unclamped memory size: 32768 KB leaves 16384 KB above 16 MB, which is 256
    // blocks, stored as 00h at 34h and 01h at 35h.
    if (above16 > 0xffff)
        above16 = 0xffff;
    cmos[0x34] = (uint8_t)above16;
    cmos[0x35] = (uint8_t)(above16 >> 8);
    // The mask clears bits 1 and 2 and the OR sets bit 1 again; the other bits of the status
    // register keep their values.
    cmos[0x0b] = (cmos[0x0b] & 0xf9) | 0x02; // 24-hour, BCD
}

void lr_fill_cmos_equipment(uint8_t *cmos, int type_a, int type_b, bool fpu, int display)
{
    // Drive type rows (none, 360 KB, 1.2 MB, 1.2 MB dual-speed, 720 KB, 1.44 MB, 1.44 MB
    // three-mode, 2.88 MB) as CMOS drive types.
    static const uint8_t cmos_type[FDD_NUM_TYPES] = {0, 1, 2, 2, 3, 4, 4, 5};
    // A row outside the table counts as no drive, so a bad drive type cannot index past the eight
    // entries.
    auto type = [](int t) { return t > 0 && t < FDD_NUM_TYPES ? cmos_type[t] : uint8_t(0); };
    // Drive A takes the high nibble: row 5 (1.44 MB) in A and nothing in B gives 40h.
    cmos[0x10] = (uint8_t)(type(type_a) << 4 | type(type_b));
    const int drives = (type(type_a) ? 1 : 0) + (type(type_b) ? 1 : 0);
    uint8_t e = (uint8_t)((display & 3) << 4 | (fpu ? 0x02 : 0x00));
    // Bit 0 says that there are floppy drives and bits 6-7 hold their number less one. Two drives,
    // a coprocessor and a VGA give 01h + 40h + 02h = 43h; with no drive both fields stay 0.
    if (drives)
        e |= (uint8_t)(0x01 | (drives - 1) << 6);
    cmos[0x14] = e;
}

// Does nothing unless nvr_not_own is set and the model index is valid, and passes over machines
// without the AT flag, those with the MCA flag and those whose internal name starts with "ibmps".
// It works on nvram in place, so it comes after resetpchard in both load and reset.
void lr_fill_cmos()
{
    if (!nvr_not_own || model < 0 || model >= model_count() || !models[model])
        return;
    const model_t *m = models[model];
    if ((m->flags & (MODEL_AT | MODEL_MCA)) != MODEL_AT || !strncmp(m->internal_name, "ibmps", 5))
        return;
    lr_fill_cmos_image(nvrram, (uint32_t)mem_size, hdd_controller_name, ide_fn[0], (int)hdc[0].spt,
                       (int)hdc[0].hpc, (int)hdc[0].tracks, ide_fn[1], (int)hdc[1].spt, (int)hdc[1].hpc,
                       (int)hdc[1].tracks);
    if (enable_sync)
        time_internal_sync(nvrram);
    nvrram[0x0d] = 0x80; // valid RAM and time
    nvrram[0x0e] = 0x00;
    // The drives, coprocessor and display as configured: BIOSes copy the equipment byte, and a
    // blank image would claim drives of type 15 under a valid checksum.
    lr_fill_cmos_equipment(nvrram, fdd_get_type(0), fdd_get_type(1), hasfpu != 0,
                           video_is_mda() ? 3 : video_is_cga() ? 2 : 0);
    // The sum comes last because the drive types at 10h and the equipment byte at 14h, just
    // written, are part of it.
    lr_cmos_checksum(nvrram);
}

// ---------------------------------------------------------------------------------------------
// Load, reset, unload

static bool rom_set_loads()
{
    return loadbios() != 0;
}

static bool video_card_ok(int legacy)
{
    return video_card_available(video_old_to_new(legacy)) != 0;
}

// The ROM files that a card's availability check asks for and that are not in the ROM folders.
static std::string missing_card_roms(int legacy)
{
    std::vector<std::string> asked;
    // The survey records into a local vector, so it has to be stopped before this function
    // returns. The availability check between the two calls is made for the names it asks for; its
    // result is not needed.
    rom_survey_start(&asked);
    video_card_available(video_old_to_new(legacy));
    rom_survey_stop();
    std::string missing;
    for (const std::string &name : asked)
        if (!rom_present(name.c_str()) && missing.find(name) == std::string::npos)
            missing += (missing.empty() ? "" : ", ") + name;
    return missing.empty() ? std::string("its ROM") : missing;
}

// A configured card whose ROM is missing does not run: the machine's own display does, else the
// VGA, else the CGA (which needs no ROM of its own). The configuration keeps the user's card.
static void stand_in_for_missing_card()
{
    const model_t *m = model_current();
    if ((m && m->display && m->display->use == display_use_t::Always) || video_card_ok(gfxcard))
        return; // the configured card is never fitted, or it is there
    // The old card number is kept before gfxcard changes: the message names it, and
    // gfxcard_configured stores it as the user's choice.
    const int configured = gfxcard;
    const int vga = video_get_video_from_internal_name("vga");
    // -1 selects the machine's own display. A machine without one gets the VGA if its ROM is
    // there, else the CGA.
    const int stand_in = m && m->display ? -1 : video_card_ok(vga) ? vga : v_cga.legacy_id;
    char text[512];
    snprintf(text, sizeof(text), "Tavo: the graphics card %s needs %s, not found in system/tavo/roms; %s runs instead",
             video_card_getname(video_old_to_new(configured)), missing_card_roms(configured).c_str(),
             stand_in == -1 ? "the machine's own display" : video_card_getname(video_old_to_new(stand_in)));
    lr_message(text, 600);
    gfxcard = stand_in;
    gfxcard_configured = configured;
}

// Gives null for a drive with no marked image. The pointers lead into lr_images, so they are good
// until the list changes.
static void inserted_paths(const char **floppy, const char **cd)
{
    *floppy = lr_inserted[LR_MARK_FLOPPY] >= 0 ? lr_images[lr_inserted[LR_MARK_FLOPPY]] : nullptr;
    *cd = lr_inserted[LR_MARK_CD] >= 0 ? lr_images[lr_inserted[LR_MARK_CD]] : nullptr;
}

// Tears the machine down (unload, and a load that failed after the machine was started).
// Messages for what a machine configuration names but cannot be used as it is. A .cfg with an
// unknown machine is not written back at unload: the user's file keeps its own text.
static bool keep_user_config;

// An empty path means that no image is configured and is passed over in silence, as is a file that
// exists and has content.
static void report_image(const char *kind, const char *path)
{
    if (!path || !path[0])
        return;
    struct stat st;
    const char *what = stat(path, &st) != 0 ? "does not exist" : st.st_size == 0 ? "is empty" : nullptr;
    if (!what)
        return;
    char text[LR_PATH_MAX + 64];
    snprintf(text, sizeof(text), "Tavo: the %s image %s: %s", kind, what, path);
    lr_log(1, "%s\n", text);
    lr_message(text, 400);
}

static void report_bad_configuration(bool is_cfg)
{
    // The flag is reset on each load, so an unknown machine in one .cfg does not stop the next
    // configuration from being saved.
    keep_user_config = false;
    if (is_cfg && config_unknown_model[0]) {
        char text[160];
        snprintf(text, sizeof(text), "Tavo: no machine is named \"%s\"; the configuration is not written back",
                 config_unknown_model);
        lr_log(1, "%s\n", text);
        lr_message(text, 600);
        keep_user_config = true;
    }
    if (bios_short_file[0]) {
        char text[400];
        snprintf(text, sizeof(text), "Tavo: the ROM file %s is shorter than the machine's BIOS: the machine may not start",
                 bios_short_file);
        lr_log(1, "%s\n", text);
        lr_message(text, 600);
    }
    if (paths_missing_folder[0]) {
        char text[700];
        snprintf(text, sizeof(text), "Tavo: the folder %s that %s in system/tavo/tavo.cfg names does not exist",
                 paths_missing_folder, paths_missing_key);
        lr_message(text, 600);
    }
    // Without the character ROM every MDA and CGA text screen stays black.
    if (!rom_present("mda.rom")) {
        const char *text = "Tavo: the character ROM mda.rom is not in system/tavo/roms: MDA and CGA text stays blank";
        lr_log(1, "%s\n", text);
        lr_message(text, 600);
    }
    for (int i = 0; i < HDC_NUM; i++)
        report_image("hard-disk", ide_fn[i]);
    for (int i = 0; i < 2; i++)
        report_image("floppy", discfns[i]);
}

// Saves nothing: NVRAM and configuration have to be written before the call, as retro_unload_game
// does, because the drives are emptied here. Clearing lr_started and lr_machine_ok makes reset,
// unload and the state calls do nothing until the next load. The image list itself stays.
static void teardown()
{
    running = 0;
    mpu401_uart_forget_all();
    device_close_all();
    mem_mapping_clear();
    lr_midi_flush();
    codegen_close();
    if (atapi)
        atapi->exit();
    disc_close(0);
    disc_close(1);
    closevideo();
    sound_close();
    lpt1_device_close();
    mouse_emu_close();
    mpu401_uart_forget_all();
    device_close_all();
    zip_eject();
    lr_inserted[0] = lr_inserted[1] = -1;
    lr_machine_ok = 0;
    pc_machine_ready = 0;
    lr_started = 0;
    fatal_clear();
}

// Matches the list against the paths that the loaded configuration put into drive A and the CD
// drive, so it runs after loadconfig. The tests for a negative mark make the first of two equal
// entries win.
static void mark_inserted()
{
    for (unsigned i = 0; i < lr_num_images; i++) {
        const char *p = lr_images[i];
        if (lr_image_is_cd(p)) {
            if (lr_inserted[LR_MARK_CD] < 0 && cdrom_drive == CDROM_IMAGE && !strcmp(p, image_path))
                lr_inserted[LR_MARK_CD] = (int)i;
        } else if (lr_inserted[LR_MARK_FLOPPY] < 0 && discfns[0][0] && !strcmp(p, discfns[0])) {
            lr_inserted[LR_MARK_FLOPPY] = (int)i;
        }
    }
}

static bool any_rom_set()
{
    for (int present : romspresent)
        if (present)
            return true;
    return false;
}

// Runs in a fixed order: settle lr_cfg_path and the media, start the emulator on that
// configuration, make sure of a ROM set and a graphics card, reset the machine, then mark the
// inserted images. Failures before initpc just return false; a later one has to go through
// teardown.
static bool load_game(const struct retro_game_info *game)
{
    if (!lr_initialised) {
        lr_message("Tavo: no system directory from the frontend", 600);
        return false;
    }
    if (lr_started) // a second load without an unload: drop the old machine first
        teardown();
    fatal_clear();
    lr_set_input_descriptors();

    // Nothing can be built without a ROM set (look again: ROMs may have been added since start).
    if (!any_rom_set()) {
        lr_probe_roms();
        if (!any_rom_set()) {
            lr_message("Tavo: no ROMs. Put the machines' ROM files into system/tavo/roms (docs/roms.md names them).", 900);
            lr_log(1, "the files each machine needs are in the core's firmware list (Core Information) and in docs/roms.md\n");
            return false;
        }
    }

    const char *path = (game && game->path && game->path[0]) ? game->path : nullptr;
    if (path) {
        // An unreadable content file is reported but does not end the load; the machine can still
        // start without it.
        if (FILE *f = fopen(path, "rb")) {
            fclose(f);
        } else {
            char text[LR_PATH_MAX + 64];
            snprintf(text, sizeof(text), "Tavo: the content does not open: %s", path);
            lr_message(text, 300);
        }
    }
    bool is_cfg = path && lr_ext_is(path, "cfg");
    bool floppy_reported = false;
    // retro_reset reads this later: a machine from the options gets its configuration written anew
    // at each reset, while a .cfg machine keeps its own.
    lr_from_options = !is_cfg;
    lr_images_clear();

    if (is_cfg) {
        // The configuration store keeps CFG_PATH_KEPT characters of the name, so a longer path
        // would be cut there and name another file.
        if (strlen(path) > CFG_PATH_KEPT) {
            lr_message("Tavo: the configuration file's path is too long", 300);
            return false;
        }
        strcpy(lr_cfg_path, path);
    } else {
        // Cleared first, so that a hard disk from an earlier load does not carry over to content
        // without one.
        lr_hdd[0] = 0;
        if (path) {
            bool hdd = false;
            if (lr_ext_is(path, "m3u")) {
                lr_parse_m3u(path);
            } else if (lr_ext_is(path, "vhd") || lr_ext_is(path, "hdd")) {
                hdd = true;
            } else if (lr_ext_is(path, "img") || lr_ext_is(path, "ima")) {
                // These extensions are used for both kinds of image, so the size decides: 1474560
                // bytes is a floppy, 10485760 a hard disk. A file that does not open goes into the
                // list as a floppy.
                FILE *f = fopen(path, "rb");
                if (f) {
                    hdd = file_size(f) > FLOPPY_MAX_BYTES;
                    fclose(f);
                }
                if (!hdd)
                    lr_images_append(path);
            } else {
                lr_images_append(path);
            }
            if (hdd) {
                if (strlen(path) >= IDE_FN_MAX) {
                    lr_message("Tavo: the hard-disk image's path is too long", 300);
                } else {
                    strcpy(lr_hdd, path);
                    lr_hdd_geometry(path, &lr_hdd_spt, &lr_hdd_hpc, &lr_hdd_cyl);
                }
            }
        }
        if (snprintf(lr_cfg_path, sizeof(lr_cfg_path), "%sconfigs/libretro.cfg", libretro_tavo_path) >
            (int)CFG_PATH_KEPT) {
            lr_message("Tavo: the system directory's path is too long", 600);
            return false;
        }
        const char *floppy = nullptr, *cd = nullptr;
        // The image the frontend remembers from the last run starts in its drive.
        const int initial = lr_take_initial_image();
        // The list has to be complete by now, since lr_take_initial_image checks the remembered
        // path against it. The loop below then fills whichever drive is still empty with the first
        // image of its kind.
        if (initial >= 0) {
            (lr_image_is_cd(lr_images[initial]) ? cd : floppy) = lr_images[initial];
            lr_image_index = (unsigned)initial;
        }
        for (unsigned i = 0; i < lr_num_images; i++) {
            if (lr_image_is_cd(lr_images[i])) {
                if (!cd)
                    cd = lr_images[i];
            } else if (!floppy) {
                floppy = lr_images[i];
            }
        }
        // The floppy is dropped rather than cut to another name; floppy_reported keeps the check
        // near the end of the load from announcing the same image again.
        if (floppy && strlen(floppy) >= DISC_PATH_MAX) {
            lr_message("Tavo: the floppy image's path is too long", 300);
            floppy = nullptr;
            floppy_reported = true;
        }
        if (cd && strlen(cd) >= CDROM_PATH_MAX)
            cd = nullptr;
        lr_write_options_config(floppy, cd);
    }

    // lr_argv passes lr_cfg_path as the --config argument, so the path must be settled, and an
    // options configuration written, before this call.
    initpc(3, lr_argv);
    mpu401_uart_forget_all();
    resetpchard();
    sound_init();
    joystick_init();
    loadconfig(nullptr);

    // When the configured machine's ROMs are missing, the lowest-numbered ROM set present takes
    // over together with its model, and the loadbios call below loads it.
    if (!rom_set_loads()) {
        int found = -1;
        for (int i = 0; i < 256 && found < 0; i++)
            if (romspresent[i])
                found = i;
        if (found < 0) {
            lr_message("Tavo: no ROMs. Put the machines' ROM files into system/tavo/roms (docs/roms.md names them).", 900);
            lr_log(1, "the files each machine needs are in the core's firmware list (Core Information) and in docs/roms.md\n");
            teardown();
            return false;
        }
        romset = found;
        model = model_getmodel(found);
    }
    stand_in_for_missing_card();
    loadbios();
    mpu401_uart_forget_all();
    resetpchard();
    lr_fill_cmos();
    midi_init();

    // A .cfg names its own media, known only after loadconfig. They join the list here so that the
    // frontend can eject and change them, and before mark_inserted, which looks for them there.
    if (is_cfg) {
        if (discfns[0][0])
            lr_images_append(discfns[0]);
        if (image_path[0])
            lr_images_append(image_path);
    }
    if (lr_num_images)
        mark_inserted();
    report_bad_configuration(is_cfg);
    lr_report_floppy_fit();
    // If mark_inserted left the floppy mark negative although the list holds a floppy, drive A did
    // not take it; the first floppy in the list is named and the load still succeeds.
    if (lr_from_options && lr_num_images && lr_inserted[LR_MARK_FLOPPY] < 0 && !floppy_reported) {
        for (unsigned i = 0; i < lr_num_images; i++)
            if (!lr_image_is_cd(lr_images[i])) {
                char text[LR_PATH_MAX + 64];
                snprintf(text, sizeof(text), "Tavo: the floppy image could not be loaded: %s", lr_images[i]);
                lr_message(text, 300);
                break;
            }
    }

    if (lr_sound_mutex)
        lr_audio_clear();
    video_blit_memtoscreen_func = lr_blit_memtoscreen;
    lr_install_hooks();
    timer_freq = 1000000;
    running = 1;
    lr_started = 1;
    // The load returns true even when the machine did not become ready; saving and loading states
    // then refuse until a reset makes it ready.
    lr_machine_ok = pc_machine_ready;
    lr_ms_acc = 0;
    lr_runs = 0;
    // A state is an image of this build's records: it loads on the same build and machine only.
    if (environ_cb) {
        uint64_t quirks = RETRO_SERIALIZATION_QUIRK_PLATFORM_DEPENDENT | RETRO_SERIALIZATION_QUIRK_ENDIAN_DEPENDENT;
        environ_cb(RETRO_ENVIRONMENT_SET_SERIALIZATION_QUIRKS, &quirks);
    }
    lr_log(1, "%s, %s\n", model_getname(), lr_cfg_path);
    return true;
}

RETRO_API bool retro_load_game(const struct retro_game_info *game) { return load_game(game); }

RETRO_API bool retro_load_game_special(unsigned, const struct retro_game_info *, size_t) { return false; }

// A .cfg machine is just reset in place. A machine from the options is rebuilt from a freshly
// written configuration, so that changed options and the images now in the drives take effect.
RETRO_API void retro_reset(void)
{
    if (!lr_started)
        return;
    fatal_clear();
    if (lr_from_options) {
        // The NVRAM is saved first, while model still names the old machine; loadconfig below may
        // select another.
        savenvr();
        const char *floppy, *cd;
        inserted_paths(&floppy, &cd);
        if (floppy && strlen(floppy) >= DISC_PATH_MAX)
            floppy = nullptr;
        if (cd && strlen(cd) >= CDROM_PATH_MAX)
            cd = nullptr;
        lr_write_options_config(floppy, cd);
        mpu401_uart_forget_all();
        device_close_all();
        mem_mapping_clear();
        lr_machine_ok = 0;
        pc_machine_ready = 0;
        loadconfig(lr_cfg_path);
        // Returning here leaves lr_started set and lr_machine_ok 0, so a later reset can try again
        // with other options.
        if (!rom_set_loads()) {
            // Nothing runs until a reset or load finds the ROMs.
            lr_message("Tavo: that model's ROMs are not in system/tavo/roms", 600);
            return;
        }
        stand_in_for_missing_card();
    }
    mpu401_uart_forget_all();
    resetpchard();
    lr_fill_cmos();
    lr_machine_ok = pc_machine_ready;
}

RETRO_API void retro_unload_game(void)
{
    if (!lr_started)
        return;
    // What the recompiler did in this session, for the log readers and tavo-headless.
    codegen_stats_fold();
    if (codegen_stats.recompile_passes)
        lr_log(RETRO_LOG_INFO, "recompiler: %llu blocks compiled, %llu block runs\n",
               (unsigned long long)codegen_stats.blocks_compiled, (unsigned long long)codegen_stats.block_runs);
    // The test also keeps the division below from dividing by zero.
    if (codegen_stats.ins_run)
        lr_log(RETRO_LOG_INFO, "recompiler: %.1f%% of the instructions of compiled block runs were handler calls\n",
               100.0 * double(codegen_stats.calls_run) / double(codegen_stats.ins_run));
    running = 0;
    // The NVRAM of a machine that did not become ready is not written. Both saves come before
    // teardown, which empties the drives that the configuration names.
    if (lr_machine_ok)
        savenvr();
    if (!keep_user_config)
        saveconfig(nullptr);
    teardown();
}

RETRO_API void *retro_get_memory_data(unsigned id)
{
    return (id == RETRO_MEMORY_SYSTEM_RAM && lr_started) ? ram : nullptr;
}

RETRO_API size_t retro_get_memory_size(unsigned id)
{
    if (id != RETRO_MEMORY_SYSTEM_RAM || !lr_started || !ram)
        return 0;
    // mem_size is in KB: 640 gives 655360 bytes. The smaller of this and the allocated size is
    // reported, so the frontend does not read past the end of ram.
    size_t size = (size_t)mem_size * 1024;
    return size < ram_size ? size : ram_size;
}

RETRO_API size_t retro_serialize_size(void) { return lr_started ? lr_state_size_room() : 0; }

RETRO_API bool retro_serialize(void *data, size_t size)
{
    if (!lr_started || !lr_machine_ok)
        return false;
    // A blit still under way is waited for, so that the state is not taken in the middle of a
    // frame's transfer; loading a state does the same.
    video_wait_for_blit();
    return lr_state_save((uint8_t *)data, size) != 0;
}

RETRO_API bool retro_unserialize(const void *data, size_t size)
{
    if (!lr_started || !lr_machine_ok)
        return false;
    video_wait_for_blit();
    return lr_state_load((const uint8_t *)data, size) != 0;
}

RETRO_API void retro_cheat_reset(void) {}
RETRO_API void retro_cheat_set(unsigned, bool, const char *) {}
RETRO_API unsigned retro_get_region(void) { return RETRO_REGION_NTSC; }
