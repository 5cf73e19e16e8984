// SST 39SF010: JEDEC unlock sequences for byte program, chip and sector erase and identify,
// working on the system BIOS image itself.
#include "core/sst_flash.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/config.h"
#include "core/log.h"
#include "core/mem.h"
#include "core/rom.h"

namespace {

constexpr uint8_t SST_MANUFACTURER = 0xbf;
constexpr uint8_t SST_39SF010_ID = 0xb5;
constexpr uint32_t SST_SIZE = 0x20000;

enum : uint8_t {
    SST_CMD_ERASE = 0x80,
    SST_CMD_CHIP_ERASE = 0x10,
    SST_CMD_SECTOR_ERASE = 0x30,
    SST_CMD_ID_ENTER = 0x90,
    SST_CMD_ID_EXIT = 0xf0,
    SST_CMD_PROGRAM = 0xa0,
};

// The board's wiring, from sst_39sf010_set_board.
const char *board_folder;
bool board_64k;         // only 64 KB decoded
bool board_high_first;  // the file keeps the upper 64 KB first

bool sst_64k()
{
    return board_64k;
}

// Folds a bus address onto the chip: 0xF1234 becomes 0x11234 with 128 KB decoded and 0x1234 with
// 64 KB.
uint32_t sst_offset(uint32_t addr)
{
    return addr & (sst_64k() ? 0xffff : 0x1ffff);
}

size_t sst_file_size()
{
    return sst_64k() ? 0x10000 : SST_SIZE;
}

// Switches all BIOS mappings, low and high, between identification and normal reads. Writes go to
// sst_write in both modes, otherwise the command that leaves identification would never arrive.
void sst_set_handlers(sst_t *s, bool id_mode)
{
    for (int i = 0; i < 8; i++) {
        for (mem_mapping_t *m : {&bios_mapping[i], &bios_high_mapping[i]}) {
            if (id_mode)
                mem_mapping_set_handler(m, sst_read_id, nullptr, nullptr, sst_write, nullptr,
                                        nullptr);
            else
                mem_mapping_set_handler(m, mem_read_bios, mem_read_biosw, mem_read_biosl,
                                        sst_write, nullptr, nullptr);
            mem_mapping_set_p(m, s);
        }
    }
}

// The id_mode test here and in sst_id_exit keeps a repeated command from setting the mappings
// again.
void sst_id_enter(sst_t *s)
{
    if (!s->id_mode) {
        s->id_mode = 1;
        sst_set_handlers(s, true);
    }
}

void sst_id_exit(sst_t *s)
{
    if (s->id_mode) {
        s->id_mode = 0;
        sst_set_handlers(s, false);
    }
}

// The guest reads rom, while array is what sst_39sf010_close writes to the file, so every change
// goes to both. The range must lie within the 128 KB array.
void sst_fill(sst_t *s, uint32_t start, uint32_t len)
{
    memset(rom + start, 0xff, len);
    memset(s->array + start, 0xff, len);
    s->dirty = 1;
}

}  // namespace

// Expects the BIOS image in rom already: a flash file of exactly the decoded size replaces it, and
// a missing file or one of another size leaves it as it is.
void *sst_39sf010_init(const device_t *info)
{
    const char *folder = board_folder;
    if (!folder) {
        fatal("sst_39sf010_init on a board that wired no flash chip\n");
        return nullptr;
    }
    sst_t *s = static_cast<sst_t *>(calloc(1, sizeof(sst_t)));
    if (!s)
        return nullptr;
    snprintf(s->path, sizeof(s->path), "%sflash.bin", folder);

    if (FILE *f = romfopen(s->path, "rb")) {
        long size = -1;
        if (fseek(f, 0, SEEK_END) == 0)
            size = ftell(f);
        rewind(f);
        if (size != long(sst_file_size())) {
            pclog("Flash file %s holds %ld bytes instead of %zu, the BIOS image is kept\n",
                  s->path, size, sst_file_size());
        } else {
            size_t got;
            if (board_high_first) {
                // The file's first half belongs at 0x10000 and its second at 0; sst_39sf010_close
                // writes the halves in the same order.
                got = fread(rom + 0x10000, 1, 0x10000, f);
                got += fread(rom, 1, 0x10000, f);
            } else {
                got = fread(rom, 1, sst_file_size(), f);
            }
            if (got != sst_file_size())
                pclog("Flash file %s could not be read whole\n", s->path);
        }
        fclose(f);
    }
    // Taken after the file has been read, so array starts out equal to what the guest sees.
    memcpy(s->array, rom, SST_SIZE);
    sst_set_handlers(s, false);
    s->id_mode = 0;
    return s;
}

// Has to be called before sst_39sf010_init, which stops with a fatal error while the folder is
// null. The pointer is kept, not the text, so the string must outlive its use.
void sst_39sf010_set_board(const char *folder, bool decode_64k, bool high_half_first)
{
    board_folder = folder;
    board_64k = decode_64k;
    board_high_first = high_half_first;
}

void sst_39sf010_close(void *p)
{
    sst_t *s = static_cast<sst_t *>(p);
    // An image the guest never programmed or erased is not written back.
    if (s->dirty) {
        if (FILE *f = romfopen(s->path, "wb")) {
            if (board_high_first) {
                fwrite(s->array + 0x10000, 1, 0x10000, f);
                fwrite(s->array, 1, 0x10000, f);
            } else {
                fwrite(s->array, 1, sst_file_size(), f);
            }
            fclose(f);
        } else {
            pclog("Flash file %s could not be written\n", s->path);
        }
    }
    free(s);
}

// Follows the unlock cycles 0xAA at 5555h and 0x55 at 2AAAh, compared on the low 16 address bits;
// a wrong second cycle returns to idle. Programming then takes 0xA0 at 5555h and the data byte.
// Erasing takes 0x80 at 5555h, a second unlock, and 0x10 at 5555h or 0x30 within the sector.
void sst_write(uint32_t addr, uint8_t val, void *p)
{
    sst_t *s = static_cast<sst_t *>(p);
    uint32_t low = addr & 0xffff;
    switch (s->command_state) {
    case 0:
        // Leaving identification needs no unlock: 0xF0 at any address will do while idle.
        if (val == SST_CMD_ID_EXIT)
            sst_id_exit(s);
        else if (val == 0xaa && low == 0x5555)
            s->command_state = 1;
        break;
    case 1:
        s->command_state = (val == 0x55 && low == 0x2aaa) ? 2 : 0;
        break;
    case 2:
        s->command_state = 0;
        if (low == 0x5555) {
            switch (val) {
            case SST_CMD_ERASE:
                // Stays set through the second unlock, so the erase command that follows is
                // accepted; without it 0x10 and 0x30 do nothing.
                s->erase = 1;
                break;
            case SST_CMD_ID_ENTER:
                sst_id_enter(s);
                s->erase = 0;
                break;
            case SST_CMD_PROGRAM:
                s->command_state = 3;
                s->erase = 0;
                break;
            case SST_CMD_ID_EXIT:
                sst_id_exit(s);
                s->erase = 0;
                break;
            case SST_CMD_CHIP_ERASE:
                if (s->erase)
                    sst_fill(s, 0, SST_SIZE);
                s->erase = 0;
                break;
            default:
                s->erase = 0;
                break;
            }
        } else if (val == SST_CMD_SECTOR_ERASE && s->erase) {
            // Rounds down to a 4 KB sector: offset 0x12345 erases 0x12000 to 0x12FFF.
            sst_fill(s, sst_offset(addr) & 0x1f000, 0x1000);
        }
        break;
    case 3: {
        uint32_t off = sst_offset(addr);
        rom[off] = val;
        s->array[off] = val;
        s->dirty = 1;
        // One unlock programs one byte; the next byte needs the whole sequence again.
        s->command_state = 0;
        break;
    }
    default:
        s->command_state = 0;
        break;
    }
}

uint8_t sst_read_id(uint32_t addr, void *p)
{
    // Only the low 16 bits count, so the two identification bytes repeat in every 64 KB.
    switch (addr & 0xffff) {
    case 0:
        return SST_MANUFACTURER;
    case 1:
        return SST_39SF010_ID;
    default:
        return 0xff;
    }
}

const device_t sst_39sf010_device = {
    "SST 39SF010 Flash BIOS", 0, sst_39sf010_init, sst_39sf010_close, nullptr, nullptr, nullptr,
    nullptr, nullptr,
};
