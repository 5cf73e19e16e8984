// The WD1007V-SE1 ESDI controller: the AT task file over two drive images. A geometry set by
// SET PARAMETERS that differs from the image's is translated the way the firmware does it:
// each image track carries one guest sector fewer, its last sector kept as a spare.
#include "storage/esdi_at.h"

#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/log.h"
#include "core/pic.h"
#include "core/pit.h"
#include "storage/fdc.h"
#include "storage/ide.h"

namespace {

// The host loads an address through the task file ports, and command_write only records a command,
// sets the status and, for commands that need no data first, starts one timer. When the timer
// fires, esdi_callback does the disk work and posts status and interrupt. Sector data passes
// through a single 256-word buffer with pos as its cursor. The access that reaches the last word
// starts the timer again, so a multi-sector transfer alternates between the data port and the
// callback. The task file registers double as the running disk address and are advanced as sectors
// complete.
constexpr uint16_t IRQ14 = 1 << 14;
constexpr uint8_t ERR_ABRT = 0x04, ERR_IDNF = 0x10;
constexpr const char *BIOS = "62-000279-061.bin";

void arm(esdi_at_t *esdi, uint64_t usec) { timer_set_delay_enable(&esdi->callback_timer, TIMER_USEC * usec); }

esdi_at_drive_t *drive(esdi_at_t *esdi) { return &esdi->drives[esdi->drive & 1]; }

void irq_raise(esdi_at_t *esdi)
{
    if (!(esdi->fdisk & 2))
        picint(IRQ14);
    // Set even while nIEN masks the line, so that a later write to 3F6h can still deliver the
    // waiting interrupt.
    esdi->irqstat = 1;
}

void fail(esdi_at_t *esdi, uint8_t err)
{
    // DRDY, DSC and ERR with BSY and DRQ clear: the command is over and no data follows.
    esdi->status = 0x51;
    esdi->error = err;
    irq_raise(esdi);
}

// Steps in the guest's configured geometry, not the image's. With 17 sectors and 4 heads, cylinder
// 5, head 3, sector 17 becomes cylinder 6, head 0, sector 1. The cylinder wraps at 16 bits, the
// width of its two registers.
void next_sector(esdi_at_t *esdi)
{
    esdi_at_drive_t *d = drive(esdi);
    if (esdi->sector == d->cfg_spt) {
        esdi->sector = 1;
        esdi->head++;
        if (esdi->head == d->cfg_hpc) {
            esdi->head = 0;
            esdi->cylinder = (esdi->cylinder + 1) & 0xFFFF;
        }
    } else {
        esdi->sector++;
    }
}

void activity(esdi_at_t *esdi) { readflash |= 1 << (4 + (esdi->drive & 1)); }

// Reads the addressed sector into the buffer: false (with the error posted) when it cannot.
bool read_addressed(esdi_at_t *esdi)
{
    int64_t addr;
    // The order matters: addr is only set when esdi_get_sector returns 0, and the short circuit
    // keeps an unset address from reaching the image.
    if (esdi_get_sector(esdi, &addr) || hdd_read_sectors(&drive(esdi)->hdd, addr, 1, esdi->buffer) != HDD_OK) {
        fail(esdi, ERR_IDNF);
        return false;
    }
    activity(esdi);
    return true;
}

uint16_t esdi_readw(uint16_t, void *p)
{
    auto *esdi = static_cast<esdi_at_t *>(p);
    // The mask bounds the index to the buffer's 256 words, however often the host reads without a
    // transfer pending.
    int old = esdi->pos & 0x1FF;
    uint16_t v = esdi->buffer[old >> 1];
    esdi->pos = old + 2;
    if (old >= 510) {
        esdi->pos = 0;
        esdi->status = 0x50;
        if (esdi->command == 0x20 || esdi->command == 0xA0) {
            // The count is decremented before it is tested, so a programmed 0 means 256 sectors:
            // the first sector turns 0 into 255 and the transfer goes on.
            esdi->secount = (esdi->secount - 1) & 0xFF;
            if (esdi->secount) {
                // The address moves on only once the host has emptied the buffer and more sectors
                // remain. After the last one the registers still name the sector just read.
                next_sector(esdi);
                // BSY holds the host off until the callback has refilled the buffer. The command
                // code is unchanged, so the callback runs the same case again.
                esdi->status = 0x80;
                arm(esdi, 60);
            }
        }
    }
    return v;
}

void esdi_writew(uint16_t, uint16_t val, void *p)
{
    auto *esdi = static_cast<esdi_at_t *>(p);
    int old = esdi->pos & 0x1FF;
    esdi->buffer[old >> 1] = val;
    esdi->pos = old + 2;
    // The last word hands the full buffer to esdi_callback. The command code stored earlier
    // decides whether it is written to the image or starts a format.
    if (old >= 510) {
        esdi->pos = 0;
        esdi->status = 0x80;
        arm(esdi, 60);
    }
}

uint8_t esdi_read(uint16_t port, void *p)
{
    auto *esdi = static_cast<esdi_at_t *>(p);
    switch (port) {
    case 0x1F0: return uint8_t(esdi_readw(port, p));
    case 0x1F1: return esdi->error;
    case 0x1F2: return uint8_t(esdi->secount);
    case 0x1F3: return uint8_t(esdi->sector);
    case 0x1F4: return uint8_t(esdi->cylinder);
    case 0x1F5: return uint8_t(esdi->cylinder >> 8);
    case 0x1F6: return uint8_t(0xA0 | (esdi->head & 0x0F) | ((esdi->drive & 1) << 4));
    case 0x1F7:
        // Reading the status acknowledges the interrupt: it is not raised again later.
        picintc(IRQ14);
        esdi->irqstat = 0;
        return esdi->status;
    default: return 0xFF;
    }
}

// Folds the variants of a command into one code, so that esdi_callback needs a single case for
// each. Writes (30h) and format (50h) return without starting the timer: they raise DRQ, and the
// callback waits until esdi_writew has taken a full sector.
void command_write(esdi_at_t *esdi, uint8_t val)
{
    picintc(IRQ14);
    esdi->irqstat = 0;
    esdi->command = val;
    esdi->error = 0;
    switch (val) {
    case 0x10 ... 0x1F: esdi->command = 0x10; break;
    case 0x20:
    case 0x21: esdi->command = 0x20; break;
    case 0x30:
    case 0x31:
        esdi->command = 0x30;
        esdi->status = 0x18;
        esdi->pos = 0;
        return;
    case 0x40:
    case 0x41: esdi->command = 0x40; break;
    case 0x50:
        esdi->status = 0x08;
        esdi->pos = 0;
        return;
    case 0x70 ... 0x7F: esdi->command = 0x70; break;
    case 0x91:
        esdi->status = 0x80;
        arm(esdi, 300);
        return;
    case 0x00:
    case 0x90:
    case 0xA0:
    case 0xE0:
    case 0xE8:
    case 0xEC: break;
    default:
        // Among them the long read and write forms (22h-23h, 32h-33h): no ECC bytes here.
        pclog_limited("Bad esdi command %02X\n", val);
        break;
    }
    // Unknown codes take this path too, so the host sees BSY first and then the abort from the
    // callback's default case.
    esdi->status = 0x80;
    arm(esdi, 2000);
}

void esdi_write(uint16_t port, uint8_t val, void *p)
{
    auto *esdi = static_cast<esdi_at_t *>(p);
    switch (port) {
    case 0x1F0: esdi_writew(port, uint16_t(val * 0x101), p); return;
    case 0x1F1: esdi->cylprecomp = val; return;
    case 0x1F2: esdi->secount = val; return;
    case 0x1F3: esdi->sector = val; return;
    case 0x1F4: esdi->cylinder = (esdi->cylinder & 0xFF00) | val; return;
    case 0x1F5: esdi->cylinder = (esdi->cylinder & 0x00FF) | (val << 8); return;
    case 0x1F6:
        esdi->head = val & 0x0F;
        esdi->drive = (val >> 4) & 1;
        // Selecting a drive without an image shows status 0, so the host finds it not ready before
        // it sends a command.
        esdi->status = drive(esdi)->hdd.file ? 0x50 : 0x00;
        return;
    case 0x1F7: command_write(esdi, val); return;
    case 0x3F6:
        // Reset begins when SRST falls, which takes both the old value in fdisk and the new one.
        // The store to fdisk therefore has to come after this test.
        if ((esdi->fdisk & 4) && !(val & 4)) {
            esdi->reset = 1;
            esdi->status = 0x80;
            arm(esdi, 5000);
        }
        // While SRST is held the pending step is cancelled and the controller stays busy.
        if (val & 4) {
            timer_disable(&esdi->callback_timer);
            esdi->status = 0x80;
        }
        esdi->fdisk = val;
        // Clearing nIEN delivers an interrupt that was posted while masked. Bit 6 of the second
        // PIC is IRQ 14, and the test avoids a second request when one is already pending or in
        // service.
        if (esdi->irqstat && !(esdi->fdisk & 2) && !((pic2.isr | pic2.irr) & 0x40))
            picint(IRQ14);
        return;
    default: return;
    }
}

// Reports the image's own geometry, so the answer stays the same after SET PARAMETERS. The name
// goes in at byte 54, which is word 27.
void identify(esdi_at_t *esdi)
{
    const hdd_file_t &h = drive(esdi)->hdd;
    memset(esdi->buffer, 0, sizeof(esdi->buffer));
    esdi->buffer[0] = 0x0044;
    esdi->buffer[1] = uint16_t(h.tracks);
    esdi->buffer[3] = uint16_t(h.hpc);
    esdi->buffer[4] = 600;
    esdi->buffer[5] = uint16_t(600 * h.spt);
    esdi->buffer[6] = uint16_t(h.spt);
    esdi->buffer[20] = 2;
    esdi->buffer[21] = 1;
    memcpy(reinterpret_cast<uint8_t *>(esdi->buffer) + 54, "WD1007V-SE1", 11);
}

void esdi_callback(void *p)
{
    auto *esdi = static_cast<esdi_at_t *>(p);
    // A reset takes priority over whatever is in the command register, loads the task file with
    // its start values and raises no interrupt.
    if (esdi->reset) {
        esdi->status = 0x50;
        esdi->error = 1;
        esdi->secount = 1;
        esdi->sector = 1;
        esdi->cylinder = 0;
        esdi->head = 0;
        esdi->reset = 0;
        return;
    }
    esdi_at_drive_t *d = drive(esdi);
    // Past this point the cases can rely on an open image.
    if (!d->hdd.file) {
        fail(esdi, ERR_ABRT);
        return;
    }
    int64_t addr;
    switch (esdi->command) {
    case 0x10:
    case 0x70:
        esdi->status = 0x50;
        irq_raise(esdi);
        return;
    case 0x20:
        if (!read_addressed(esdi))
            return;
        esdi->pos = 0;
        esdi->status = 0x58;
        irq_raise(esdi);
        return;
    // Runs after the host has filled the buffer. Each sector written raises an interrupt, and DRQ
    // comes back on while the count has sectors left.
    case 0x30:
        if (esdi_get_sector(esdi, &addr) || hdd_write_sectors(&d->hdd, addr, 1, esdi->buffer) != HDD_OK) {
            fail(esdi, ERR_IDNF);
            return;
        }
        activity(esdi);
        irq_raise(esdi);
        esdi->secount = (esdi->secount - 1) & 0xFF;
        if (esdi->secount) {
            esdi->status = 0x58;
            esdi->pos = 0;
            next_sector(esdi);
        } else {
            esdi->status = 0x50;
        }
        return;
    // Verify reads into the buffer but never raises DRQ. It rearms itself for each further sector
    // and interrupts once, at the end or on an error.
    case 0x40:
        if (!read_addressed(esdi))
            return;
        next_sector(esdi);
        esdi->secount = (esdi->secount - 1) & 0xFF;
        if (esdi->secount) {
            arm(esdi, 60);
            return;
        }
        esdi->pos = 0;
        esdi->status = 0x50;
        irq_raise(esdi);
        return;
    case 0x50:
        if (esdi_get_sector(esdi, &addr) || hdd_format_sectors(&d->hdd, addr, esdi->secount & 0xFF) != HDD_OK) {
            fail(esdi, ERR_IDNF);
            return;
        }
        activity(esdi);
        esdi->status = 0x50;
        irq_raise(esdi);
        return;
    case 0x90:
        esdi->status = 0x50;
        esdi->error = 1;
        irq_raise(esdi);
        return;
    case 0x91:
        // A sector count of 0 would leave no addressable sector: refused, geometry kept.
        if (!(esdi->secount & 0xFF)) {
            fail(esdi, ERR_ABRT);
            return;
        }
        // The head register holds the highest head number, not a count: sector count 17 with head
        // 3 gives 17 sectors and 4 heads.
        d->cfg_spt = esdi->secount & 0xFF;
        d->cfg_hpc = esdi->head + 1;
        pclog_limited("Parameters: spt=%i hpc=%i\n", d->cfg_spt, d->cfg_hpc);
        esdi->status = 0x50;
        irq_raise(esdi);
        return;
    case 0xA0:
        memset(esdi->buffer, 0, 6);
        memset(reinterpret_cast<uint8_t *>(esdi->buffer) + 6, 0xFF, 512 - 6);
        esdi->pos = 0;
        esdi->status = 0x58;
        irq_raise(esdi);
        return;
    // The high cylinder byte selects a value, and the answer replaces the cylinder registers. With
    // 36h in 1F5h and 17 sectors per track, 1F4h then reads 11h and 1F5h reads 0. An unknown
    // selector leaves them as they were.
    case 0xE0:
        switch ((esdi->cylinder >> 8) & 0xFF) {
        case 0x31: esdi->cylinder = d->hdd.tracks; break;
        case 0x33: esdi->cylinder = d->hdd.hpc; break;
        case 0x35: esdi->cylinder = 0x200; break;
        case 0x36: esdi->cylinder = d->hdd.spt; break;
        default: pclog_limited("EDSI Bad read config %02x\n", (esdi->cylinder >> 8) & 0xFF); break;
        }
        esdi->status = 0x50;
        irq_raise(esdi);
        return;
    case 0xEC:
        identify(esdi);
        esdi->pos = 0;
        esdi->status = 0x58;
        irq_raise(esdi);
        return;
    case 0x00:
    case 0xE8: fail(esdi, ERR_ABRT); return;
    default:
        pclog_limited("ESDI Callback on unknown command %02x\n", esdi->command);
        fail(esdi, ERR_ABRT);
        return;
    }
}

} // namespace

int esdi_get_sector(esdi_at_t *esdi, int64_t *addr)
{
    const esdi_at_drive_t *d = drive(esdi);
    if (esdi->head >= d->cfg_hpc) {
        pclog_limited("esdi_get_sector: past end of configured heads\n");
        return 1;
    }
    if (esdi->sector > d->cfg_spt) {
        pclog_limited("esdi_get_sector: past end of configured sectors\n");
        return 1;
    }
    // Sectors count from 1: sector 0 would address the previous track's last sector.
    if (esdi->sector < 1) {
        pclog_limited("esdi_get_sector: sector 0\n");
        return 1;
    }
    // Widened to 64 bits before multiplying, so large geometries cannot overflow. The result is
    // the guest's linear block number, counted from 0.
    int64_t l = (int64_t(esdi->cylinder) * d->cfg_hpc + esdi->head) * d->cfg_spt + esdi->sector - 1;
    int64_t s = d->hdd.spt;
    if (d->cfg_spt == d->hdd.spt && d->cfg_hpc == d->hdd.hpc) {
        *addr = l;
        return 0;
    }
    // A track of one sector would make the divisor s - 1 below zero. For 17-sector image tracks
    // the divisor is 16: guest block 20 lands on track 1, offset 4, which is image sector 21, and
    // the 17th sector of a track is never addressed.
    if (s < 2) { // no track of the image can hold a translated one
        pclog_limited("esdi_get_sector: image tracks too short to translate\n");
        return 1;
    }
    *addr = (l / (s - 1)) * s + l % (s - 1);
    return 0;
}

void esdi_rom_write(uint32_t addr, uint8_t val, void *p)
{
    auto *rom = static_cast<rom_t *>(p);
    uint32_t off = addr & 0x3FFF;
    if (off >= 0x1F00 && off <= 0x1FFF)
        rom->rom[off] = val;
}

void *wd1007vse1_init(const device_t *info)
{
    auto *esdi = static_cast<esdi_at_t *>(calloc(1, sizeof(esdi_at_t)));
    if (!esdi)
        return nullptr;
    // The configured geometry starts out equal to the image's, so esdi_get_sector translates
    // nothing until SET PARAMETERS changes it. A drive without an image keeps zeros, and every
    // head is then out of range.
    for (int u = 0; u < 2; u++) {
        esdi_at_drive_t *d = &esdi->drives[u];
        if (ide_fn[u][0])
            hdd_load(&d->hdd, u, ide_fn[u]);
        d->cfg_spt = d->hdd.spt;
        d->cfg_hpc = d->hdd.hpc;
    }
    esdi->status = 0x50;
    esdi->error = 1;
    if (rom_init(&esdi->bios_rom, BIOS, 0xC8000, 0x4000, 0x3FFF, 0, MEM_MAPPING_EXTERNAL) == 0)
        mem_mapping_set_handler(&esdi->bios_rom.mapping, rom_read, rom_readw, rom_readl, esdi_rom_write, nullptr,
                                nullptr);
    // Only the data port takes word accesses. The other task file registers are byte-wide, and
    // 3F6h is registered for writes alone.
    io_sethandler(0x1F0, 1, esdi_read, esdi_readw, nullptr, esdi_write, esdi_writew, nullptr, esdi);
    io_sethandler(0x1F1, 7, esdi_read, nullptr, nullptr, esdi_write, nullptr, nullptr, esdi);
    io_sethandler(0x3F6, 1, nullptr, nullptr, nullptr, esdi_write, nullptr, nullptr, esdi);
    timer_add(&esdi->callback_timer, esdi_callback, esdi, 0);
    return esdi;
}

void wd1007vse1_close(void *p)
{
    auto *esdi = static_cast<esdi_at_t *>(p);
    if (!esdi)
        return;
    // The timer and the port handlers hold a pointer to this block, so they have to go before it
    // is freed.
    timer_disable(&esdi->callback_timer);
    io_removehandler(0x1F0, 1, esdi_read, esdi_readw, nullptr, esdi_write, esdi_writew, nullptr, esdi);
    io_removehandler(0x1F1, 7, esdi_read, nullptr, nullptr, esdi_write, nullptr, nullptr, esdi);
    io_removehandler(0x3F6, 1, nullptr, nullptr, nullptr, esdi_write, nullptr, nullptr, esdi);
    if (esdi->bios_rom.rom)
        rom_deinit(&esdi->bios_rom);
    hdd_close(&esdi->drives[0].hdd);
    hdd_close(&esdi->drives[1].hdd);
    free(esdi);
}

int wd1007vse1_available() { return rom_present(BIOS); }

const device_t wd1007vse1_device = {
    "Western Digital WD1007V-SE1 (ESDI)", DEVICE_AT, wd1007vse1_init, wd1007vse1_close, wd1007vse1_available,
    nullptr, nullptr, nullptr, nullptr,
};
