// Intel boot-block flash: identify, program, block erase and status over the BIOS windows.
#include "core/intel_flash.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/config.h"
#include "core/log.h"
#include "core/rom.h"
#include "core/savestate_types.h"

// Emulates a flash chip that replaces the BIOS mappings with its own and answers guest reads
// according to the last command byte written. Creation copies the ROM image into the array, lays
// the contents of flash.bin over it and leaves the chip in read-array mode; closing writes the
// file back. Byte writes drive a small state machine: a program or erase setup takes the next
// write as its second half, then reads return status. Guest accesses turn an address into an array
// offset through one shared helper, and the pointers given to the mappings must follow the same
// arithmetic.
char flash_path[1024];

namespace {

// The two setup commands change what the next write means, while only the identifier and status
// commands change what byte and word reads return.
enum : uint8_t {
    CMD_READ_ARRAY = 0xff,
    CMD_IID = 0x90,
    CMD_READ_STATUS = 0x70,
    CMD_CLEAR_STATUS = 0x50,
    CMD_ERASE_SETUP = 0x20,
    CMD_ERASE_CONFIRM = 0xd0,
    CMD_PROGRAM_SETUP = 0x40,
};

constexpr uint8_t INTEL_MANUFACTURER = 0x89;

// The folder the board build handed over (intel_flash_set_folder).
const char *board_folder;

// main 1, data 1, data 2, boot, main 2: start and length per layout.
struct block_layout_t {
    // A zero length marks a block the layout lacks, so code walking the blocks has to test the
    // length before using the start.
    uint32_t start[BLOCKS_NUM];
    uint32_t len[BLOCKS_NUM];
};

// The lengths add up to the chip: 1c000h + 1000h + 1000h + 2000h = 20000h, with the boot block in
// the last 8 KB.
constexpr block_layout_t layout_128k_top = {
    {0x00000, 0x1c000, 0x1d000, 0x1e000, 0}, {0x1c000, 0x1000, 0x1000, 0x2000, 0}};
constexpr block_layout_t layout_128k_bottom = {
    {0x04000, 0x03000, 0x04000, 0x00000, 0}, {0x1c000, 0x1000, 0x1000, 0x2000, 0}};
constexpr block_layout_t layout_256k_top = {
    {0x00000, 0x38000, 0x3a000, 0x3c000, 0x20000}, {0x20000, 0x2000, 0x2000, 0x4000, 0x18000}};
constexpr block_layout_t layout_256k_bottom = {
    {0x20000, 0x04000, 0x06000, 0x00000, 0x08000}, {0x20000, 0x2000, 0x2000, 0x4000, 0x18000}};

// The blocks the flash file holds, in file order.
constexpr int file_blocks[] = {BLOCK_MAIN1, BLOCK_MAIN2, BLOCK_DATA1, BLOCK_DATA2};

// The mask drops the window's base address, so the low and high windows reach the same bytes. On
// an inverted 128 KB chip F0000h becomes E0000h and then offset 0, while E0000h becomes offset
// 10000h.
uint32_t flash_offset(const flash_t *f, uint32_t addr)
{
    if (f->invert_high_pin)
        addr ^= 0x10000;
    return addr & f->flash_mask;
}

// The boot block is not counted because the file does not hold it: a 128 KB chip gives 1c000h +
// 1000h + 1000h = 1e000h bytes.
size_t flash_file_size(const flash_t *f)
{
    size_t n = 0;
    for (int b : file_blocks)
        n += f->block_len[b];
    return n;
}

// No separator is inserted, so the folder has to end in one. False means the name was cut off and
// must not be opened.
bool flash_file_name(char *dest, size_t size)
{
    int r = snprintf(dest, size, "%sflash.bin", flash_path);
    return r >= 0 && size_t(r) < size;
}

// Runs after the BIOS image is in the array, so a missing or unusable file simply leaves that
// image in place.
void flash_load(flash_t *f)
{
    char name[1024 + 16];
    if (!flash_file_name(name, sizeof(name)))
        return;
    FILE *fp = romfopen(name, "rb");
    if (!fp)
        return;
    long size = -1;
    if (fseek(fp, 0, SEEK_END) == 0)
        size = ftell(fp);
    rewind(fp);
    // The file has no header, so its length is the only check that it fits this layout. A failed
    // seek or tell leaves -1, which is rejected here as well.
    if (size != long(flash_file_size(f))) {
        pclog("Flash file %s holds %ld bytes instead of %zu, the BIOS image is kept\n", name,
              size, flash_file_size(f));
        fclose(fp);
        return;
    }
    for (int b : file_blocks) {
        if (!f->block_len[b])
            continue;
        if (fread(f->array + f->block_start[b], 1, f->block_len[b], fp) != f->block_len[b])
            pclog("Flash file %s could not be read whole\n", name);
    }
    fclose(fp);
}

// Called only on close, so what the guest programs or erases stays in memory until then. The block
// order must match flash_load, since nothing in the file marks the blocks.
void flash_save(flash_t *f)
{
    char name[1024 + 16];
    if (!flash_file_name(name, sizeof(name)))
        return;
    FILE *fp = romfopen(name, "wb");
    if (!fp) {
        pclog("Flash file %s could not be written\n", name);
        return;
    }
    for (int b : file_blocks)
        if (f->block_len[b])
            fwrite(f->array + f->block_start[b], 1, f->block_len[b], fp);
    fclose(fp);
}

}  // namespace

void intel_flash_set_folder(const char *folder)
{
    // Only the pointer is kept, so the string must stay alive until intel_flash_init copies it
    // into flash_path.
    board_folder = folder;
}

void *intel_flash_init(int bits, uint8_t identifier)
{
    const char *folder = board_folder;
    if (!folder) {
        fatal("intel_flash_init on a board that wired no flash chip\n");
        return nullptr;
    }
    flash_t *f = static_cast<flash_t *>(calloc(1, sizeof(flash_t)));
    if (!f)
        return nullptr;
    snprintf(flash_path, sizeof(flash_path), "%s", folder);

    bool big = bits & FLASH_256K;
    f->flash_id = identifier;
    f->flags = uint8_t(bits);
    f->flash_mask = big ? 0x3ffff : 0x1ffff;
    f->invert_high_pin = (bits & FLASH_INVERT) ? 1 : 0;
    const block_layout_t &l = big ? ((bits & FLASH_BOTTOM) ? layout_256k_bottom : layout_256k_top)
                                  : ((bits & FLASH_BOTTOM) ? layout_128k_bottom : layout_128k_top);
    for (int b = 0; b < BLOCKS_NUM; b++) {
        f->block_start[b] = l.start[b];
        f->block_len[b] = l.len[b];
        // The end is inclusive: start 1c000h with length 1000h ends at 1cfffh.
        f->block_end[b] = l.len[b] ? l.start[b] + l.len[b] - 1 : 0;
    }

    for (int i = 0; i < 8; i++) {
        mem_mapping_disable(&bios_mapping[i]);
        mem_mapping_disable(&bios_high_mapping[i]);
    }

    size_t chip = big ? 0x40000 : 0x20000;
    // The halves are swapped while copying because flash_offset swaps them again on access. The
    // guest at F0000h reads array offset 0, which was filled from rom + 10000h, so it sees the
    // image in its normal order.
    if (f->invert_high_pin) {
        for (size_t base = 0; base < chip; base += 0x20000) {
            memcpy(f->array + base, rom + base + 0x10000, 0x10000);
            memcpy(f->array + base + 0x10000, rom + base, 0x10000);
        }
    } else {
        memcpy(f->array, rom, chip);
    }

    uint32_t inv = f->invert_high_pin ? 0x10000 : 0;
    for (int k = 0; k < 8; k++) {
        uint32_t o = uint32_t(k) << 14;
        // Gives the same result as flash_offset for the start of each 16 KB window. Adding 20000h
        // selects the upper half of a 256 KB chip, the part seen at E0000h; on a 128 KB chip the
        // mask removes it.
        uint8_t *exec = f->array + (((o ^ inv) + 0x20000) & f->flash_mask);
        mem_mapping_add(&f->mapping[k], 0xe0000 + o, 0x4000, flash_read, flash_readw, flash_readl,
                        flash_write, mem_write_nullw, mem_write_nulll, exec, MEM_MAPPING_EXTERNAL,
                        f);
        mem_mapping_add(&f->mapping_h[k], 0xfffe0000 + o, 0x4000, flash_read, flash_readw,
                        flash_readl, flash_write, mem_write_nullw, mem_write_nulll, exec, 0, f);
    }
    // The loop above covers only the top 128 KB, so a larger chip needs its lower half mapped
    // below that. Each mapping has one linear pointer, which is why swapped halves take two
    // mappings of 64 KB.
    if (big) {
        if (!f->invert_high_pin) {
            mem_mapping_add(&f->mapping_h[8], 0xfffc0000, 0x20000, flash_read, flash_readw,
                            flash_readl, flash_write, mem_write_nullw, mem_write_nulll, f->array,
                            0, f);
        } else {
            mem_mapping_add(&f->mapping_h[8], 0xfffc0000, 0x10000, flash_read, flash_readw,
                            flash_readl, flash_write, mem_write_nullw, mem_write_nulll,
                            f->array + 0x10000, 0, f);
            mem_mapping_add(&f->mapping_h[9], 0xfffd0000, 0x10000, flash_read, flash_readw,
                            flash_readl, flash_write, mem_write_nullw, mem_write_nulll, f->array,
                            0, f);
        }
    }

    f->command = CMD_READ_ARRAY;
    f->status = 0;
    // Must follow the layout setup and the ROM copy: it reads the block table and overwrites part
    // of the array.
    flash_load(f);
    return f;
}

void *intel_flash_bxt_ami_init(const device_t *info)
{
    return intel_flash_init(FLASH_INVERT, 0x94);
}

void *intel_flash_bxt_init(const device_t *info)
{
    return intel_flash_init(0, 0x94);
}

void *intel_flash_bxb_init(const device_t *info)
{
    return intel_flash_init(FLASH_BOTTOM, 0x95);
}

void *intel_flash_28fb200bxt_init(const device_t *info)
{
    return intel_flash_init(FLASH_INVERT | FLASH_256K, 0x74);
}

void *intel_flash_28f002bc_init(const device_t *info)
{
    return intel_flash_init(FLASH_INVERT | FLASH_256K, 0x7c);
}

// Saving comes first because it needs the array, and the mappings are removed before the memory
// that holds them is freed.
void intel_flash_close(void *p)
{
    flash_t *f = static_cast<flash_t *>(p);
    flash_save(f);
    for (auto &m : f->mapping)
        mem_mapping_remove(&m);
    for (auto &m : f->mapping_h)
        mem_mapping_remove(&m);
    free(f);
}

uint8_t flash_read(uint32_t addr, void *p)
{
    const flash_t *f = static_cast<const flash_t *>(p);
    uint32_t off = flash_offset(f, addr);
    switch (f->command) {
    case CMD_IID:
        return (off & 1) ? f->flash_id : INTEL_MANUFACTURER;
    case CMD_READ_STATUS:
        return f->status;
    // Any other command value reads as array data, including a setup command still waiting for its
    // second write.
    default:
        return f->array[off];
    }
}

uint16_t flash_readw(uint32_t addr, void *p)
{
    const flash_t *f = static_cast<const flash_t *>(p);
    switch (f->command) {
    case CMD_IID:
        // Both identifier bytes come at once, manufacturer in the low byte: id 94h gives 9489h.
        return uint16_t((f->flash_id << 8) | INTEL_MANUFACTURER);
    case CMD_READ_STATUS:
        return f->status;
    default:
        break;
    }
    uint32_t off = flash_offset(f, addr);
    // The second byte gets its own offset because neighbours may not be adjacent in the array: on
    // an inverted 128 KB chip FFFFh maps to 1FFFFh, but 10000h maps to 0.
    return uint16_t(f->array[off] | (f->array[flash_offset(f, addr + 1)] << 8));
}

uint32_t flash_readl(uint32_t addr, void *p)
{
    const flash_t *f = static_cast<const flash_t *>(p);
    uint32_t off = flash_offset(f, addr);
    // Keeps the four-byte copy inside the chip. With mask 1FFFFh, offset 1FFFCh still passes,
    // while 1FFFDh goes to the loop, which works out each byte's offset separately.
    if (off + 3 <= f->flash_mask) [[likely]] {
        uint32_t v;
        memcpy(&v, f->array + off, 4);
        return v;
    }
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; i++)
        v |= uint32_t(f->array[flash_offset(f, addr + i)]) << (8 * i);
    return v;
}

void flash_write(uint32_t addr, uint8_t val, void *p)
{
    flash_t *f = static_cast<flash_t *>(p);
    uint32_t off = flash_offset(f, addr);
    switch (f->command) {
    case CMD_PROGRAM_SETUP:
        // Drops bytes aimed at the 8 KB window where the boot block starts. With boot at 1E000h,
        // offset 1E123h leaves 0 under the mask and is skipped; 1D000h leaves 2000h and is stored.
        // Status becomes 80h in both cases.
        if ((off ^ f->block_start[BLOCK_BOOT]) & 0x3e000)
            f->array[off] = val;
        f->command = CMD_READ_STATUS;
        f->status = 0x80;
        break;
    case CMD_ERASE_SETUP:
        // The address of the confirming write picks the block. The boot block is not in the list,
        // so an erase never reaches it. Any other second byte cancels the erase and leaves the
        // status value as it was, but reads still switch to status.
        if (val == CMD_ERASE_CONFIRM) {
            for (int b : {BLOCK_MAIN1, BLOCK_DATA1, BLOCK_DATA2}) {
                if (f->block_len[b] && off >= f->block_start[b] && off <= f->block_end[b]) {
                    memset(f->array + f->block_start[b], 0xff, f->block_len[b]);
                    f->status = 0x80;
                }
            }
        }
        f->command = CMD_READ_STATUS;
        break;
    default:
        // Unknown values are stored too and behave like read array.
        f->command = val;
        if (val == CMD_CLEAR_STATUS)
            f->status = 0;
        break;
    }
}

// The device entries differ in name and init function only; that function fixes the layout,
// inversion and identifier, while close and save state are shared.
const device_t intel_flash_bxt_ami_device = {
    "Intel 28F001BXT Flash BIOS", 0, intel_flash_bxt_ami_init, intel_flash_close, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, intel_flash_state,
};
const device_t intel_flash_bxt_device = {
    "Intel 28F001BXT Flash BIOS", 0, intel_flash_bxt_init, intel_flash_close, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, intel_flash_state,
};
const device_t intel_flash_bxb_device = {
    "Intel 28F001BXB Flash BIOS", 0, intel_flash_bxb_init, intel_flash_close, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, intel_flash_state,
};
const device_t intel_flash_28fb200bxt_device = {
    "Intel 28FB200BX-T Flash BIOS", 0, intel_flash_28fb200bxt_init, intel_flash_close, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, intel_flash_state,
};
const device_t intel_flash_28f002bc_device = {
    "Intel 28F002BC Flash BIOS", 0, intel_flash_28f002bc_init, intel_flash_close, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, intel_flash_state,
};

// ---------------------------------------------------------------------------------------------
// Save state

void intel_flash_state(void *p, ss_dev_t *d)
{
    // The range follows declaration order, so it also takes in flags, invert_high_pin and both
    // mapping arrays. flash_mask lies behind the array and needs its own entry; a field added to
    // flash_t is kept or restored depending on where it is placed.
    static const ss_keep_t keep[] = {SS_KEEP_RANGE(flash_t, flash_id, block_len),
                                     SS_KEEP(flash_t, flash_mask), SS_KEEP_END};
    d->state = p;
    d->size = sizeof(flash_t);
    d->keep = keep;
}
