// IDE channels and drives: the ATA task file of two channels with two units each, PIO and
// bus-master transfers against hard-disk images, and the seam to ATAPI packet devices.
#include "storage/ide.h"

#include <cstring>
#include <initializer_list>

#include "core/config.h"
#include "core/io.h"
#include "core/log.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/savestate_types.h"
#include "storage/atapi_bridge.h"
#include "storage/cdrom.h"

// Emulates the register and data side of two ATA channels for a guest. A port access goes to the
// channel's selected unit. Writing a command normally marks the unit busy and either arms the
// channel's timer or calls callbackide at once, which does the work, sets the final status and
// raises the interrupt. PIO data then moves a word at a time through the unit's buffer, and
// reaching the end of a 512-byte sector is what starts the next step. The two units of a channel
// share one timer and receive the same task-file writes, so just one command per channel can be in
// flight.
char ide_fn[HDC_NUM][IDE_FN_MAX];
int cdrom_channel = 2;
int zip_channel = -1;

ide_t ide_drives[IDE_NUM];
// Holds unit numbers, not 0 or 1: the primary channel has 0 or 1 here and the secondary 2 or 3.
// Readers use just the low bit to tell master from slave.
int cur_ide[2];
// One timer per channel, not per unit. Arming it again replaces the delay that was pending, and
// the callback serves whichever unit is selected when it fires.
timer_entry_t ide_timer[2];

// The two data hooks return nonzero when the sector was not transferred; the DMA steps then try
// the same sector again later.
ide_bus_master_data_t ide_bus_master_read_data;
ide_bus_master_data_t ide_bus_master_write_data;
ide_bus_master_irq_t ide_bus_master_set_irq;
void *ide_bus_master_p;

namespace {

constexpr uint8_t STAT_ERR = 0x01, STAT_DRQ = 0x08, STAT_DSC = 0x10;
constexpr uint8_t ERR_ABRT = 0x04, ERR_IDNF = 0x10, ERR_UNC = 0x40;
constexpr int SIG_HDD = 0x0000, SIG_ATAPI = 0xEB14, SIG_NONE = 0xFFFF;

// The drives the board's firmware knows by name (none unless the board build hands them over).
const ide_named_drive_t *named_drives;
size_t named_drive_count;

int channel_of(const ide_t *ide) { return ide->board & 1; }
// The primary channel uses IRQ 14 and the secondary IRQ 15, as bits of a 16-bit mask over both
// interrupt controllers.
uint16_t irq_mask(int channel) { return channel ? 1 << 15 : 1 << 14; }

// The selected unit of a channel (kept inside the channel whatever cur_ide holds).
ide_t *selected(int channel)
{
    channel &= 1;
    return &ide_drives[(channel << 1) | (cur_ide[channel] & 1)];
}
ide_t *other_unit(int channel)
{
    channel &= 1;
    return &ide_drives[(channel << 1) | ((cur_ide[channel] & 1) ^ 1)];
}

bool is_atapi(const ide_t *ide) { return ide->type == IDE_ATAPI && ide->bridge; }

void arm(int channel, uint64_t usec) { timer_set_delay_enable(&ide_timer[channel & 1], TIMER_USEC * usec); }

// The byte position in buffer, kept inside it.
int buffer_index(int pos) { return (pos >> 1) & (IDE_BUFFER_WORDS - 1); }

// Ends the current command with an error and an interrupt. Clearing command matters: readidew does
// its end-of-sector work only while a command is set, so a guest that keeps reading data after a
// failure cannot start another sector.
void fail(ide_t *ide, uint8_t err)
{
    ide->command = 0;
    ide->atastat = 0x50 | STAT_ERR;
    ide->error = err;
    ide->pos = 0;
    ide_irq_raise(ide);
}
void abort_command(ide_t *ide) { fail(ide, ERR_ABRT); }

// The linear sector the task file addresses; -1 for sector 0 in CHS addressing.
int64_t get_sector(const ide_t *ide)
{
    if (ide->lba)
        return ide->lba_addr & 0x0FFFFFFF;
    // CHS sectors count from 1, so 0 names no sector. Callers must test for -1 before they touch
    // the image; they report it as "ID not found".
    if ((ide->sector & 0xFF) == 0)
        return -1;
    int64_t spt = ide->hdd_file.spt, hpc = ide->hdd_file.hpc;
    // With 17 sectors per track and 4 heads, cylinder 2, head 1, sector 5 gives (2 * 4 + 1) * 17 +
    // 5 - 1 = 157. The 64-bit cast keeps the product from overflowing.
    return (int64_t(ide->cylinder & 0xFFFF) * hpc + (ide->head & 0x0F)) * spt + (ide->sector & 0xFF) - 1;
}

void next_sector(ide_t *ide)
{
    if (ide->lba) {
        ide->lba_addr = (ide->lba_addr + 1) & 0x0FFFFFFF;
        return;
    }
    // Carries from sector to head to cylinder. With 17 sectors and 4 heads, cylinder 2, head 3,
    // sector 17 is followed by cylinder 3, head 0, sector 1.
    if (ide->sector == ide->hdd_file.spt) {
        ide->sector = 1;
        ide->head++;
        if (ide->head == ide->hdd_file.hpc) {
            ide->head = 0;
            ide->cylinder = (ide->cylinder + 1) & 0xFFFF;
        }
    } else {
        ide->sector = (ide->sector + 1) & 0xFF;
    }
}

// The error a failed image transfer gives the guest.
uint8_t transfer_error(const ide_t *ide, int result, bool write)
{
    // An I/O error wins over the other causes: a read reports uncorrectable data, a write is
    // aborted. Otherwise a write to a read-only image is aborted, and what remains is taken as an
    // address outside the image.
    if (result == HDD_ERR_IO)
        return write ? ERR_ABRT : ERR_UNC;
    if (write && ide->hdd_file.read_only)
        return ERR_ABRT;
    return ERR_IDNF;
}

// Reads the whole request (0 = 256 sectors) into sector_buffer; sector_valid says how many
// of them came from the image.
void read_ahead(ide_t *ide)
{
    // Cleared first so that later callbacks of the same command go on through sector_buffer
    // instead of loading it again and starting over at its first sector.
    ide->do_initial_read = 0;
    ide->sector_pos = 0;
    int count = ide->secount & 0xFF ? ide->secount & 0xFF : IDE_MAX_SECTORS;
    int64_t first = get_sector(ide);
    // Both fields are set before the early return below, so a bad start address leaves no valid
    // sectors and the first fetch fails with "ID not found".
    ide->sector_valid = 0;
    ide->read_fault = ERR_IDNF;
    if (first < 0)
        return;
    int r = hdd_read_sectors(&ide->hdd_file, first, count, ide->sector_buffer);
    if (r == HDD_ERR_IO) {
        ide->read_fault = ERR_UNC;
        return;
    }
    // A request may run past the end of the image. If 8 sectors are asked for and 3 remain,
    // sector_valid is 3: the guest receives three good sectors and the fourth fails with
    // read_fault.
    ide->sector_valid = int32_t(hdd_sectors_inside(&ide->hdd_file, first, count));
}

// The next read-ahead sector into buffer; false (and the command failed) when it is missing.
bool next_read_sector(ide_t *ide)
{
    // Tested for each sector, so the error appears at the sector that is missing and not at the
    // start of the command. The last test keeps the copy inside sector_buffer.
    if (ide->sector_pos < 0 || ide->sector_pos >= ide->sector_valid || ide->sector_pos >= IDE_MAX_SECTORS) {
        fail(ide, ide->read_fault ? uint8_t(ide->read_fault) : ERR_IDNF);
        return false;
    }
    memcpy(ide->buffer, ide->sector_buffer + ide->sector_pos * HDD_SECTOR_SIZE, HDD_SECTOR_SIZE);
    ide->sector_pos++;
    ide->pos = 0;
    ide->atastat = 0x58;
    return true;
}

// Writes buffer as the addressed sector; false (and the command failed) when it did not land.
bool write_one(ide_t *ide)
{
    int64_t addr = get_sector(ide);
    if (addr < 0) {
        fail(ide, ERR_IDNF);
        return false;
    }
    int r = hdd_write_sectors(&ide->hdd_file, addr, 1, ide->buffer);
    if (r != HDD_OK) {
        fail(ide, transfer_error(ide, r, true));
        return false;
    }
    return true;
}

// After a written sector: the next one is awaited (DRQ) or the command is done.
void count_written_sector(ide_t *ide)
{
    // The 8-bit wrap makes a count of 0 mean 256: the first sector turns 0 into 255, and 255 more
    // bring it back to 0. The read and DMA paths count the same way.
    ide->secount = (ide->secount - 1) & 0xFF;
    if (ide->secount) {
        ide->atastat = 0x58;
        ide->pos = 0;
        // The address moves on only when another sector is due, so after the last one the
        // registers still name the sector just written.
        next_sector(ide);
    } else {
        ide->atastat = 0x50;
    }
}

void identify(ide_t *ide)
{
    memset(ide->buffer, 0, 512);
    int unit = ide->channel >= 0 && ide->channel < HDC_NUM ? ide->channel : 0;
    // The geometry comes from the configuration and not from hdd_file, so a guest that sets
    // another translation with command 0x91 still gets the configured values here.
    uint64_t c = hdc[unit].tracks, h = hdc[unit].hpc, s = hdc[unit].spt;
    uint64_t total = c * h * s;
    uint16_t *b = ide->buffer;
    b[0] = 0x0040;
    // The limit is one less than 16383 * 16 * 63 = 16514064. From that size on the cylinder word
    // is fixed at 16383 (0x3FFF), and the guest has to take the capacity from words 60 and 61.
    b[1] = total > 16514063 ? 0x3FFF : uint16_t(c);
    b[3] = uint16_t(h);
    b[6] = uint16_t(s);
    ide_padstr(reinterpret_cast<char *>(b + 10), "", 20);
    b[20] = 3;
    b[21] = 512;
    ide_padstr(reinterpret_cast<char *>(b + 23), "v1.0", 8);
    const char *model_text = "TavoHD";
    // The loop does not stop at a match, so when two entries share a geometry the later one gives
    // the name. All three values must be equal.
    for (size_t i = 0; i < named_drive_count; i++) {
        const ide_named_drive_t &e = named_drives[i];
        if (c == uint64_t(e.tracks) && h == uint64_t(e.hpc) && s == uint64_t(e.spt))
            model_text = e.model;
    }
    ide_padstr(reinterpret_cast<char *>(b + 27), model_text, 40);
    b[47] = 0x0010;
    b[48] = 1;
    b[49] = 0x0300;
    b[50] = 0x4000;
    b[51] = 0x0200;
    b[52] = 0x0200;
    // Bit 8 marks the block size in the low byte as valid: a size of 16 reads as 0x0110, and 0
    // means no multiple mode is set.
    b[59] = ide->blocksize ? uint16_t(ide->blocksize | 0x0100) : 0;
    // The sector total is split low word first. 615 cylinders, 4 heads and 17 sectors make 41820,
    // so word 60 is 0xA35C and word 61 is 0.
    b[60] = uint16_t(total);
    b[61] = uint16_t(total >> 16);
    b[63] = 7;
    b[80] = 0x000E;
}

void atapi_stop()
{
    if (atapi && atapi->stop)
        atapi->stop();
}

// Gives both units of the channel the register values of a finished reset. Cylinder 0 is the
// hard-disk signature, so callers must write the signature of other unit types after this call,
// not before it.
void finish_soft_reset(int channel)
{
    for (int i = 0; i < 2; i++) {
        ide_t *ide = &ide_drives[(channel << 1) | i];
        ide->atastat = 0x50;
        ide->error = 1;
        ide->secount = 1;
        ide->secount_latched = 1;
        ide->sector = 1;
        ide->cylinder = 0;
        ide->head = 0;
        ide->reset = 0;
    }
}

// Moves one sector per timer tick from sector_buffer to guest memory and arms the timer for the
// next. The interrupt comes once, after the last sector or on a failure.
void read_dma_step(ide_t *ide, int channel)
{
    if (ide->do_initial_read)
        read_ahead(ide);
    ide->pos = 0;
    if (!ide_bus_master_read_data)
        return;
    if (ide->sector_pos < 0 || ide->sector_pos >= ide->sector_valid || ide->sector_pos >= IDE_MAX_SECTORS) {
        fail(ide, ide->read_fault ? uint8_t(ide->read_fault) : ERR_IDNF);
        return;
    }
    // When the hook refuses the sector, nothing has advanced yet: sector_pos, the count and the
    // address still stand, so the tick 60 microseconds later repeats exactly this sector.
    if (ide_bus_master_read_data(channel, ide->sector_buffer + ide->sector_pos * HDD_SECTOR_SIZE,
                                 HDD_SECTOR_SIZE, ide_bus_master_p)) {
        arm(channel, 60);
        return;
    }
    ide->sector_pos++;
    ide->atastat = 0x58;
    ide->secount = (ide->secount - 1) & 0xFF;
    if (!ide->secount) {
        ide->atastat = 0x50; // done: no data request left (drivers check DRQ after a DMA command)
        ide_irq_raise(ide);
        return;
    }
    next_sector(ide);
    ide->atastat = 0x80;
    arm(channel, 60);
}

// The reverse of read_dma_step: the hook fills buffer from guest memory, then write_one puts it at
// the current address. A refused transfer is retried before anything reaches the image, and
// write_one has already reported the error if it returns false.
void write_dma_step(ide_t *ide, int channel)
{
    if (!ide_bus_master_write_data)
        return;
    if (ide_bus_master_write_data(channel, reinterpret_cast<uint8_t *>(ide->buffer), HDD_SECTOR_SIZE,
                                  ide_bus_master_p)) {
        arm(channel, 60);
        return;
    }
    if (!write_one(ide))
        return;
    ide->atastat = 0x58;
    ide->secount = (ide->secount - 1) & 0xFF;
    if (!ide->secount) {
        ide->atastat = 0x50;
        ide_irq_raise(ide);
        return;
    }
    next_sector(ide);
    ide->atastat = 0x80;
    arm(channel, 60);
}

void callback_atapi(ide_t *ide)
{
    switch (ide->command) {
    case 0x08:
        ide_set_signature(ide);
        ide->atastat = 0x00;
        ide->error = 1;
        ide_irq_raise(ide);
        ide->service = 0;
        return;
    case 0x10:
    case 0x70:
        pclog("WIN_RESTORE callback on CD-ROM\n");
        abort_command(ide);
        return;
    // These hard-disk commands are refused, but the signature is loaded first. A guest probing
    // with IDENTIFY DEVICE sees the abort together with 0xEB14 in the cylinder registers and knows
    // to use the packet commands.
    case 0x20:
    case 0x21:
    case 0xEC:
        ide_set_signature(ide);
        abort_command(ide);
        return;
    case 0x90:
        ide_set_signature(ide);
        ide->error = 1;
        ide->atastat = 0x00;
        return;
    case 0x91:
    case 0xC6:
        pclog("IS CDROM - ABORT\n");
        abort_command(ide);
        return;
    // The bridge runs the packet from here on; while command stays 0xA0, data-port words and the
    // DRQ status bit come from it and not from buffer.
    case 0xA0:
        atapi_process_packet(ide->bridge);
        return;
    case 0xA1:
        atapi_bridge_identify(ide->bridge, ide->buffer);
        ide->pos = 0;
        ide->atastat = 0x58;
        ide->error = 0;
        ide_irq_raise(ide);
        return;
    case 0xE5:
        ide->secount = 0xFF;
        ide->atastat = 0x50;
        ide_irq_raise(ide);
        return;
    case 0xEF:
        if (atapi_bridge_set_feature(ide->bridge, uint8_t(ide->cylprecomp), uint8_t(ide->secount))) {
            ide->atastat = 0x50;
            ide_irq_raise(ide);
        } else {
            abort_command(ide);
        }
        return;
    default:
        abort_command(ide);
        return;
    }
}

// Does the work of the command that command_write stored. For PIO transfers it runs once per
// sector: reads enter it to present a sector, writes enter it after the guest has filled buffer.
void callback_hdd(ide_t *ide, int channel)
{
    switch (ide->command) {
    case 0x08:
        ide_set_signature(ide);
        ide->atastat = 0x50;
        ide->error = 1;
        ide_irq_raise(ide);
        return;
    case 0x10:
    case 0x70:
        ide->atastat = 0x50;
        ide_irq_raise(ide);
        return;
    case 0x20:
    case 0x21:
        if (ide->do_initial_read)
            read_ahead(ide);
        if (next_read_sector(ide))
            ide_irq_raise(ide);
        return;
    case 0x30:
    case 0x31:
        if (!write_one(ide))
            return;
        ide_irq_raise(ide);
        count_written_sector(ide);
        return;
    case 0x40:
    case 0x41:
        ide->pos = 0;
        ide->atastat = 0x50;
        ide_irq_raise(ide);
        return;
    // Reached after the guest has written a full 512-byte buffer, because command_write only
    // requests the data. The buffer itself is not passed on; the format uses the address and the
    // sector count.
    case 0x50: {
        int64_t addr = get_sector(ide);
        if (addr < 0) {
            fail(ide, ERR_IDNF);
            return;
        }
        int r = hdd_format_sectors(&ide->hdd_file, addr, ide->secount & 0xFF);
        if (r != HDD_OK) {
            fail(ide, transfer_error(ide, r, true));
            return;
        }
        ide->atastat = 0x50;
        ide_irq_raise(ide);
        return;
    }
    case 0x90:
        ide_set_signature(ide);
        ide->error = 1;
        ide->atastat = 0x50;
        ide_irq_raise(ide);
        return;
    case 0x91:
        // Changes the translation that get_sector and next_sector use from now on. The head
        // register holds the highest head number, so 3 there means 4 heads.
        ide->hdd_file.spt = ide->secount & 0xFF;
        ide->hdd_file.hpc = (ide->head & 0x0F) + 1;
        ide->atastat = 0x50;
        ide_irq_raise(ide);
        return;
    case 0xC4:
        if (ide->do_initial_read)
            read_ahead(ide);
        if (!next_read_sector(ide))
            return;
        // One interrupt per block, on its first sector. With a block size of 4 and 8 sectors
        // requested, the guest is interrupted at sectors 1 and 5 and reads the others without
        // waiting.
        if (!ide->blockcount)
            ide_irq_raise(ide);
        ide->blockcount++;
        if (ide->blockcount >= ide->blocksize)
            ide->blockcount = 0;
        return;
    case 0xC5:
        if (!write_one(ide))
            return;
        ide->blockcount++;
        // A write block is interrupted at its end, or early when the request runs out: a block
        // size of 4 and 6 sectors give interrupts after sectors 4 and 6. The test for 1 must come
        // before count_written_sector lowers the count.
        if (ide->blockcount >= ide->blocksize || (ide->secount & 0xFF) == 1) {
            ide->blockcount = 0;
            ide_irq_raise(ide);
        }
        count_written_sector(ide);
        return;
    case 0xC6:
        // A count of 0 switches multiple mode off, after which command_write aborts 0xC4 and 0xC5
        // on a hard disk.
        ide->blocksize = ide->secount & 0xFF;
        ide->atastat = 0x50;
        pclog("Set multiple mode - %i\n", ide->blocksize);
        ide_irq_raise(ide);
        return;
    case 0xC8:
        read_dma_step(ide, channel);
        return;
    case 0xCA:
        write_dma_step(ide, channel);
        return;
    case 0xE5:
        ide->secount = 0xFF;
        ide->atastat = 0x50;
        ide_irq_raise(ide);
        return;
    case 0xEC:
        identify(ide);
        ide->pos = 0;
        ide->atastat = 0x58;
        ide_irq_raise(ide);
        return;
    default: // including SET FEATURES, IDLE and the packet commands
        abort_command(ide);
        return;
    }
}

// Accepts a command: it drops the pending interrupt and old error, then sets the status the guest
// sees while waiting. The delays are in microseconds; the result is produced in callbackide.
void command_write(ide_t *ide, int channel, uint8_t val)
{
    picintc(irq_mask(channel));
    ide->irqstat = 0;
    ide->command = val;
    ide->secount_latched = 0;
    ide->error = 0;
    bool atapi_unit = is_atapi(ide);
    switch (val) {
    case 0x08:
        ide->atastat = atapi_unit ? 0x80 : 0x40;
        arm(channel, 1000);
        return;
    case 0x10:
    case 0x70:
        ide->atastat = 0xC0;
        arm(channel, 1000);
        return;
    case 0x20:
    case 0x21:
    case 0xC8:
        ide->atastat = 0x80;
        ide->do_initial_read = 1;
        arm(channel, 2000);
        return;
    // No timer is armed, since the drive needs data first. DRQ is up at once, and writeidew starts
    // the write when the 512th byte has arrived.
    case 0x30:
    case 0x31:
        ide->atastat = 0x58;
        ide->pos = 0;
        return;
    case 0x40:
    case 0x41:
    case 0x90:
    case 0xCA:
    case 0xEC:
    case 0xEF:
        ide->atastat = 0x80;
        arm(channel, 2000);
        return;
    case 0x50:
        ide->atastat = 0x08;
        ide->pos = 0;
        return;
    case 0x91:
        ide->atastat = 0x80;
        arm(channel, 300);
        return;
    // A unit without a packet device takes the same path, and callback_hdd then aborts the command
    // as one it does not know.
    case 0xA0:
        if (atapi_unit)
            atapi_command_start(ide->bridge, uint8_t(ide->cylprecomp));
        ide->atastat = 0x80;
        arm(channel, 10);
        return;
    // These finish inside the port write, so the guest finds the result on its next status read.
    // Status is set to busy before the call because the callback puts the final value over it.
    case 0xA1:
    case 0xC6:
    case 0xE3:
    case 0xE5:
        ide->atastat = 0x80;
        callbackide(channel);
        return;
    case 0xC4:
    case 0xC5:
        // Multiple transfers need a block size from SET MULTIPLE MODE first.
        if (!atapi_unit && ide->blocksize <= 0) {
            abort_command(ide);
            return;
        }
        ide->blockcount = 0;
        if (val == 0xC4) {
            ide->atastat = 0x80;
            ide->do_initial_read = 1;
            arm(channel, 2000);
        } else {
            ide->atastat = 0x58;
            ide->pos = 0;
        }
        return;
    default:
        ide->atastat = 0x50 | STAT_ERR;
        ide->error = ERR_ABRT;
        ide_irq_raise(ide);
        return;
    }
}

uint8_t status_of(ide_t *ide)
{
    if (!is_atapi(ide))
        return ide->atastat;
    // On a packet unit this status bit shows the service flag instead of "seek complete". During a
    // packet command the stored DRQ bit is replaced as well, because only the bridge knows whether
    // data is waiting.
    uint8_t s = uint8_t((ide->atastat & ~STAT_DSC) | (ide->service ? STAT_DSC : 0));
    if (ide->command == 0xA0)
        s = uint8_t((s & ~STAT_DRQ) | (atapi_read_drq(ide->bridge) ? STAT_DRQ : 0));
    return s;
}

void ide_callback_pri(void *) { callbackide(0); }
void ide_callback_sec(void *) { callbackide(1); }

// ide_init returns its address as the device instance. The real state is in the global arrays, and
// ide_close ignores the pointer it receives.
int ide_dummy_instance;

} // namespace

void ide_set_signature(ide_t *ide)
{
    ide->secount = 1;
    ide->sector = 1;
    ide->head = 0;
    ide->cylinder = ide->type == IDE_ATAPI ? SIG_ATAPI : ide->type == IDE_HDD ? SIG_HDD : SIG_NONE;
}

void ide_padstr(char *str, const char *src, int len)
{
    size_t n = src ? strlen(src) : 0;
    // Index i ^ 1 swaps the characters of each pair: "v1.0" in a field of 8 is stored as "1v0."
    // and four spaces. The length must be even, or the last character would land one byte past the
    // field. Longer text is cut, and a null source gives blanks.
    for (int i = 0; i < len; i++)
        str[i ^ 1] = size_t(i) < n ? src[i] : ' ';
}

uint8_t getstat(ide_t *ide) { return ide->atastat; }

// With nIEN set the interrupt controller and the bus master are not told, but irqstat is still
// recorded, so ide_irq_update can deliver the interrupt once the guest enables it.
void ide_irq_raise(ide_t *ide)
{
    int channel = channel_of(ide);
    if (!(ide->fdisk & 2)) {
        picint(irq_mask(channel));
        if (ide_bus_master_set_irq)
            ide_bus_master_set_irq(channel, ide_bus_master_p);
    }
    ide->irqstat = 1;
    ide->service = 1;
}

void ide_irq_update(ide_t *ide)
{
    int channel = channel_of(ide);
    // IRQ 14 and 15 are inputs 6 and 7 of the second controller, hence 0x40 and 0x80. A line that
    // is already requested or in service is not raised a second time.
    uint8_t bit = channel ? 0x80 : 0x40;
    bool active = ((pic2.isr | pic2.irr) & bit) != 0;
    if (ide->irqstat && !active && !(ide->fdisk & 2))
        picint(irq_mask(channel));
    else if (active)
        picintc(irq_mask(channel));
}

uint8_t readide(int channel, uint16_t port)
{
    channel &= 1;
    // Maps the secondary ports onto the primary numbers, so one switch serves both channels: 0x170
    // becomes 0x1F0 and 0x376 becomes 0x3F6, while primary ports stay as they are.
    port |= 0x80;
    ide_t *ide = selected(channel);
    bool present = ide->type != IDE_NONE;
    switch (port) {
    case 0x1F0:
        return present ? uint8_t(readidew(channel)) : 0;
    case 0x1F1:
        return ide->error;
    case 0x1F2:
        // The interrupt reason shares the register with the sector count: a value the host
        // writes there (drive probes write and read it back) or the signature stays readable.
        if (is_atapi(ide) && ide->command == 0xA0 && !ide->secount_latched)
            return atapi_read_iir(ide->bridge);
        return uint8_t(ide->secount);
    case 0x1F3:
        return uint8_t(ide->sector);
    case 0x1F4:
        return uint8_t(ide->cylinder);
    case 0x1F5:
        return uint8_t(ide->cylinder >> 8);
    case 0x1F6:
        // Bits 7 and 5 read as ones. With LBA on, the slave selected and head 3, the result is
        // 0xA0 + 0x40 + 0x10 + 3 = 0xF3.
        return uint8_t(0xA0 | (ide->lba ? 0x40 : 0) | ((cur_ide[channel] & 1) ? 0x10 : 0) | (ide->head & 0x0F));
    case 0x1F7:
        if (!present)
            return 0;
        // Reading the status here acknowledges the interrupt. The alternate status at 0x3F6
        // returns the same value but leaves the interrupt pending.
        picintc(irq_mask(channel));
        ide->irqstat = 0;
        return status_of(ide);
    case 0x3F6:
        return present ? status_of(ide) : 0;
    default:
        return 0xFF;
    }
}

void writeide(int channel, uint16_t port, uint8_t val)
{
    channel &= 1;
    port |= 0x80;
    ide_t *ide = selected(channel);
    ide_t *ide_other = other_unit(channel);
    bool present = ide->type != IDE_NONE;
    switch (port) {
    case 0x1F0:
        if (present)
            writeidew(channel, uint16_t(val * 0x101));
        return;
    case 0x1F1:
        // Both units take the value, as drives on one cable do, so parameters written before a
        // drive change still hold for the unit selected next. Only the command register goes to
        // the selected unit alone.
        ide->cylprecomp = ide_other->cylprecomp = val;
        return;
    case 0x1F2:
        ide->secount = ide_other->secount = val;
        ide->secount_latched = ide_other->secount_latched = 1;
        return;
    case 0x1F3:
        ide->sector = ide_other->sector = val;
        // Each address register also updates its part of lba_addr, so the LBA is ready whichever
        // mode is chosen later. Writing 0x40, 0x42, 0x0F and then 0xE0 to ports 0x1F3 to 0x1F6
        // gives 0x0F4240, which is sector 1000000.
        ide->lba_addr = (ide->lba_addr & 0x0FFFFF00) | val;
        ide_other->lba_addr = (ide_other->lba_addr & 0x0FFFFF00) | val;
        return;
    case 0x1F4:
        ide->cylinder = (ide->cylinder & 0xFF00) | val;
        ide_other->cylinder = (ide_other->cylinder & 0xFF00) | val;
        ide->lba_addr = (ide->lba_addr & 0x0FFF00FF) | (val << 8);
        ide_other->lba_addr = (ide_other->lba_addr & 0x0FFF00FF) | (val << 8);
        return;
    case 0x1F5:
        ide->cylinder = (ide->cylinder & 0x00FF) | (val << 8);
        ide_other->cylinder = (ide_other->cylinder & 0x00FF) | (val << 8);
        ide->lba_addr = (ide->lba_addr & 0x0F00FFFF) | (val << 16);
        ide_other->lba_addr = (ide_other->lba_addr & 0x0F00FFFF) | (val << 16);
        return;
    case 0x1F6: {
        int unit = (channel << 1) | ((val >> 4) & 1);
        if (unit != ((channel << 1) | (cur_ide[channel] & 1))) {
            cur_ide[channel] = unit;
            // Selecting the other unit during a reset completes it at once for both units, and the
            // timer is stopped so that it does not complete again. The early return leaves head
            // and LBA mode as the reset set them.
            if (ide->reset || ide_other->reset) {
                finish_soft_reset(channel);
                for (ide_t *u : {ide, ide_other})
                    if (u->type == IDE_ATAPI)
                        u->cylinder = SIG_ATAPI;
                timer_disable(&ide_timer[channel]);
                return;
            }
        }
        for (ide_t *u : {ide, ide_other}) {
            u->head = val & 0x0F;
            u->lba = val & 0x40;
            u->lba_addr = (u->lba_addr & 0x00FFFFFF) | ((val & 0x0F) << 24);
        }
        // The unit is looked up again because cur_ide may have changed above, and ide still points
        // to the one selected before.
        ide_irq_update(selected(channel));
        return;
    }
    case 0x1F7:
        if (present)
            command_write(ide, channel, val);
        return;
    case 0x3F6: {
        uint8_t old = ide->fdisk;
        // The reset starts when SRST falls from 1 to 0. Both units stay busy for 5000
        // microseconds, then callbackide sees the reset flag and finishes the job. An empty
        // channel has nothing to reset.
        if ((old & 4) && !(val & 4) && (ide->type != IDE_NONE || ide_other->type != IDE_NONE)) {
            ide->reset = ide_other->reset = 1;
            ide->atastat = ide_other->atastat = 0x80;
            arm(channel, 5000);
        }
        // While SRST is held the units stay busy, and stopping the timer drops any command that
        // was still waiting for its callback.
        if (val & 4) {
            timer_disable(&ide_timer[channel]);
            ide->atastat = ide_other->atastat = 0x80;
        }
        ide->fdisk = ide_other->fdisk = val;
        ide_irq_update(ide);
        return;
    }
    default:
        return;
    }
}

uint16_t readidew(int channel)
{
    channel &= 1;
    ide_t *ide = selected(channel);
    if (is_atapi(ide) && ide->command == 0xA0)
        return atapi_data_read(ide->bridge);
    int old = ide->pos;
    uint16_t v = ide->buffer[buffer_index(old)];
    ide->pos = (old + 2) & (IDE_BUFFER_WORDS * 2 - 1);
    // The word at byte 510 completes a sector. pos returns to 0 and DRQ falls; for the three PIO
    // read commands the count also drops and the next sector is scheduled. Other commands, such as
    // IDENTIFY, simply end here.
    if (ide->command && old >= 510 && old < 512) {
        ide->pos = 0;
        ide->atastat = 0x50;
        if (ide->command == 0x20 || ide->command == 0x21 || ide->command == 0xC4) {
            ide->secount = (ide->secount - 1) & 0xFF;
            if (ide->secount) {
                next_sector(ide);
                ide->atastat = 0xD0;
                // Inside a multiple-mode block the guest does not wait between sectors, so the
                // next one must be in buffer before this read returns. Single-sector reads go
                // through the timer, and each gets its own interrupt.
                if (ide->command == 0xC4)
                    callbackide(channel);
                else
                    arm(channel, 60);
            }
        }
    }
    return v;
}

void writeidew(int channel, uint16_t val)
{
    channel &= 1;
    ide_t *ide = selected(channel);
    if (is_atapi(ide) && ide->command == 0xA0) {
        atapi_data_write(ide->bridge, val);
        return;
    }
    int old = ide->pos;
    ide->buffer[buffer_index(old)] = val;
    ide->pos = (old + 2) & (IDE_BUFFER_WORDS * 2 - 1);
    // The sector is complete: the unit turns busy and the callback consumes buffer. Multiple
    // writes do this at once, so the guest can continue with the next sector of the block without
    // polling.
    if (old >= 510 && old < 512) {
        ide->pos = 0;
        ide->atastat = 0x80;
        if (ide->command == 0xC5)
            callbackide(channel);
        else
            arm(channel, 60);
    }
}

uint32_t readidel(int channel)
{
    // The low word is read first, in a statement of its own, because each call moves pos and the
    // order decides which half is which.
    uint32_t lo = readidew(channel);
    return lo | uint32_t(readidew(channel)) << 16;
}

void writeidel(int channel, uint32_t val)
{
    writeidew(channel, uint16_t(val));
    writeidew(channel, uint16_t(val >> 16));
}

void callbackide(int channel)
{
    channel &= 1;
    ide_t *ide = selected(channel);
    ide_t *ide_other = other_unit(channel);
    // A pending reset takes precedence over a stored command, which is not run. The flag on the
    // selected unit is enough, since resets set and clear it on both.
    if (ide->reset) {
        finish_soft_reset(channel);
        for (ide_t *u : {ide, ide_other}) {
            if (u->type == IDE_ATAPI) {
                u->cylinder = SIG_ATAPI;
                atapi_stop();
                if (u->bridge)
                    atapi_reset(u->bridge);
            } else if (u->type == IDE_NONE) {
                // An absent unit answers with 0xFFFF in the cylinder registers, which matches
                // neither the hard-disk nor the packet signature.
                u->cylinder = SIG_NONE;
                u->error = 0xFF;
                atapi_stop();
            }
        }
        return;
    }
    if (is_atapi(ide))
        callback_atapi(ide);
    else
        callback_hdd(ide, channel);
}

uint8_t ide_read_pri(uint16_t port, void *) { return readide(0, port); }
uint8_t ide_read_sec(uint16_t port, void *) { return readide(1, port); }
uint16_t ide_read_pri_w(uint16_t, void *) { return readidew(0); }
uint16_t ide_read_sec_w(uint16_t, void *) { return readidew(1); }
uint32_t ide_read_pri_l(uint16_t, void *) { return readidel(0); }
uint32_t ide_read_sec_l(uint16_t, void *) { return readidel(1); }
void ide_write_pri(uint16_t port, uint8_t val, void *) { writeide(0, port, val); }
void ide_write_sec(uint16_t port, uint8_t val, void *) { writeide(1, port, val); }
void ide_write_pri_w(uint16_t, uint16_t val, void *) { writeidew(0, val); }
void ide_write_sec_w(uint16_t, uint16_t val, void *) { writeidew(1, val); }
void ide_write_pri_l(uint16_t, uint32_t val, void *) { writeidel(0, val); }
void ide_write_sec_l(uint16_t, uint32_t val, void *) { writeidel(1, val); }

namespace {

// A channel's eight command-block ports and its control port.
struct channel_ports_t {
    uint16_t base, ctl;
    io_inb_t inb;
    io_inw_t inw;
    io_inl_t inl;
    io_outb_t outb;
    io_outw_t outw;
    io_outl_t outl;
};
const channel_ports_t channel_ports[2] = {
    {0x1F0, 0x3F6, ide_read_pri, ide_read_pri_w, ide_read_pri_l, ide_write_pri, ide_write_pri_w,
     ide_write_pri_l},
    {0x170, 0x376, ide_read_sec, ide_read_sec_w, ide_read_sec_l, ide_write_sec, ide_write_sec_w,
     ide_write_sec_l},
};

// Installing and removing go through the same table and calls, so a removal names exactly the
// handlers that were installed. The control port gets byte handlers only.
void set_channel_ports(int ch, bool install)
{
    const channel_ports_t &c = channel_ports[ch];
    auto set = io_set_or_remove(install);
    set(c.base, 8, c.inb, c.inw, c.inl, c.outb, c.outw, c.outl, nullptr);
    set(c.ctl, 1, c.inb, nullptr, nullptr, c.outb, nullptr, nullptr, nullptr);
}

} // namespace

void ide_pri_enable() { set_channel_ports(0, true); }
void ide_pri_disable() { set_channel_ports(0, false); }
void ide_sec_enable() { set_channel_ports(1, true); }
void ide_sec_disable() { set_channel_ports(1, false); }

void ide_set_named_drives(const ide_named_drive_t *drives, size_t count)
{
    // A null table and a zero count both end as "no drives", so identify can loop on the count
    // without testing the pointer. Only the pointer is kept, not a copy of the entries.
    named_drives = count ? drives : nullptr;
    named_drive_count = drives ? count : 0;
}

void ide_set_bus_master(ide_bus_master_data_t read_data, ide_bus_master_data_t write_data,
                        ide_bus_master_irq_t set_irq, void *p)
{
    ide_bus_master_read_data = read_data;
    ide_bus_master_write_data = write_data;
    ide_bus_master_set_irq = set_irq;
    ide_bus_master_p = p;
}

// Puts each populated channel into the state that a falling SRST bit leaves; the timer callback
// completes it. Channels without drives are skipped and keep their selection.
void ide_reset_devices()
{
    for (int channel = 0; channel < 2; channel++) {
        ide_t *master = &ide_drives[channel << 1], *slave = &ide_drives[(channel << 1) | 1];
        if (master->type == IDE_NONE && slave->type == IDE_NONE)
            continue;
        master->reset = slave->reset = 1;
        master->atastat = slave->atastat = 0x80;
        arm(channel, 5000);
        // Selects the master, or the slave if there is no master. A secondary channel with only a
        // slave gets 2 | 1 = unit 3.
        cur_ide[channel] = (channel << 1) | (master->type == IDE_NONE ? 1 : 0);
    }
}

void *ide_init(const device_t *info)
{
    ide_pri_enable();
    ide_sec_enable();
    timer_add(&ide_timer[0], ide_callback_pri, nullptr, 0);
    timer_add(&ide_timer[1], ide_callback_sec, nullptr, 0);
    return &ide_dummy_instance;
}

namespace {
// A unit that is no longer a packet device gives its bridge back.
void close_bridge(ide_t *ide)
{
    if (ide->bridge)
        atapi_bridge_close(ide->bridge);
    ide->bridge = nullptr;
}
} // namespace

void ide_close(void *)
{
    // The timers stop first, so no callback can run on a unit whose image or bridge has been
    // closed.
    timer_disable(&ide_timer[0]);
    timer_disable(&ide_timer[1]);
    for (int u = 0; u < IDE_UNITS; u++) {
        ide_drives[u].type = IDE_NONE;
        hdd_close(&ide_drives[u].hdd_file);
        close_bridge(&ide_drives[u]);
    }
}

const device_t ide_device = {
    "Standard IDE", DEVICE_AT | DEVICE_STATE_ELSEWHERE, ide_init, ide_close, nullptr, nullptr, nullptr, nullptr,
    nullptr,
};

int (*ide_controller_chosen)() = nullptr;

void resetide()
{
    for (int u = 0; u < IDE_UNITS; u++) {
        ide_t *ide = &ide_drives[u];
        // The image must be closed before the record is zeroed, or its open file would be lost.
        // The bridge pointer is carried across the memset for the same reason.
        hdd_close(&ide->hdd_file);
        atapi_bridge_t *bridge = ide->bridge;
        memset(ide, 0, sizeof(*ide));
        ide->bridge = bridge; // the packet layer reuses or replaces it on attach
        ide->type = IDE_NONE;
        ide->atastat = 0x50;
        ide->service = 0;
        ide->board = u / 2;
        ide->channel = u;
    }
    if (ide_controller_chosen && ide_controller_chosen()) {
        for (int u = 0; u < IDE_UNITS; u++) {
            ide_t *ide = &ide_drives[u];
            ide->channel = u;
            // A packet device takes the unit even if an image name is set for it. If both settings
            // name the same unit, the CD-ROM wins, because the attach call tests it first.
            if (u == cdrom_channel || u == zip_channel) {
                atapi_bridge_t *b = atapi_bridge_attach(ide, u, u == cdrom_channel ? 0 : 1);
                ide->bridge = b;
                ide->type = b ? IDE_ATAPI : IDE_NONE;
            } else {
                close_bridge(ide);
                hdd_load(&ide->hdd_file, u, ide_fn[u]);
                // The type follows from what opened: a unit whose image did not load counts as
                // absent. The signature is set afterwards because it depends on the type.
                ide->type = ide->hdd_file.file ? IDE_HDD : IDE_NONE;
            }
            ide_set_signature(ide);
        }
    }
    cur_ide[0] = 0;
    cur_ide[1] = 2;
}

void *ide_state(size_t *size, int *count, ss_keep_t **keep, void **cur)
{
    // These two members refer to resources of the running process, an open image and a bridge
    // object, so they are listed apart from the plain register data. The list is static because
    // its address is handed to the caller.
    static ss_keep_t keep_list[] = {
        SS_KEEP(ide_t, hdd_file),
        SS_KEEP(ide_t, bridge),
        SS_KEEP_END,
    };
    if (size)
        *size = sizeof(ide_t);
    if (count)
        *count = IDE_NUM;
    if (keep)
        *keep = keep_list;
    if (cur)
        *cur = cur_ide;
    return ide_drives;
}
