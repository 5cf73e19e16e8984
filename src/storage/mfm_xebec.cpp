// The IBM PC Fixed Disk Adapter (Xebec) and the DTC 5150X: a six-byte command block through
// port 320h, data byte by byte or by DMA channel 3, a completion byte, optionally IRQ 5.
// Tracks have 17 sectors, counted from 0.
#include "storage/mfm_xebec.h"

#include <cstdlib>
#include <cstring>

#include "core/dma.h"
#include "core/io.h"
#include "core/log.h"
#include "core/pic.h"
#include "core/pit.h"
#include "storage/ide.h"

namespace {

// The guest selects the controller, sends six command bytes, and from then on a timer drives
// xebec_callback. The callback runs once or several times for the same command, and the state
// field tells it whether to start, move data or finish. Sector data travels either through the
// data port, where the last byte arms the timer, or by DMA inside the callback. Commands end in
// complete, directly or by way of fail, and reading the completion byte returns the controller to
// idle.
constexpr int SPT = 17;
constexpr uint8_t SENSE_NOT_READY = 0x04, SENSE_WRITE_FAULT = 0x03, SENSE_DATA_ERROR = 0x11,
                  SENSE_SEEK = 0x15, SENSE_BAD_COMMAND = 0x20, SENSE_BAD_ADDRESS = 0x21;

void arm(xebec_t *x, uint64_t usec) { timer_set_delay_enable(&x->callback_timer, TIMER_USEC * usec); }

xebec_drive_t *drive(xebec_t *x) { return &x->drives[x->drive_sel & 1]; }
bool has_image(xebec_t *x) { return drive(x)->hdd_file.file != nullptr; }
bool dma_on(const xebec_t *x) { return x->irq_dma_mask & 1; }

// Offers the completion byte; with bit 1 of the mask register set, the status also shows 0x20 and
// IRQ 5 is raised.
void complete(xebec_t *x)
{
    x->status = 0x0F;
    x->state = XEBEC_STATE_COMPLETION_BYTE;
    if (x->irq_dma_mask & 2) {
        x->status = 0x2F;
        picint(1 << 5);
    }
}

// The error code stays in the record until REQUEST SENSE collects it, while the completion byte
// only says that something failed.
void fail(xebec_t *x, uint8_t e)
{
    x->completion = 0x02;
    x->error = e;
    pclog("xebec_error - %02x\n", e);
    complete(x);
}

// Sets up a transfer to the guest through the data port; the callers have already put the n bytes
// into data.
void send(xebec_t *x, int n)
{
    x->state = XEBEC_STATE_SEND_DATA;
    x->data_pos = 0;
    x->data_len = n;
    x->status = 0x0B;
}

void receive(xebec_t *x, int n)
{
    x->state = XEBEC_STATE_RECEIVE_DATA;
    x->data_pos = 0;
    x->data_len = n;
    x->status = 0x09;
}

// The cylinder has ten bits, the upper two taken from the top of command[2]. With command[2] 0x45
// and command[3] 0x10 the result is 0x110, or 272. The heads stop at the last configured cylinder,
// so a higher address leaves current_cylinder different from cylinder, which later checks detect.
// With no cylinders configured they stand at -1, which matches no command.
void seek_to_command_cylinder(xebec_t *x)
{
    xebec_drive_t *d = drive(x);
    x->cylinder = x->command[3] | ((x->command[2] & 0xC0) << 2);
    d->current_cylinder = x->cylinder < d->cfg_cylinders ? x->cylinder : d->cfg_cylinders - 1;
}

void decode(xebec_t *x)
{
    seek_to_command_cylinder(x);
    x->head = x->command[1] & 0x1F;
    x->sector = x->command[2] & 0x1F;
    x->count = x->command[4];
}

// Sector 16 is followed by sector 0 of the next head, and after the last configured head comes the
// next cylinder.
void next_sector(xebec_t *x)
{
    xebec_drive_t *d = drive(x);
    int old = x->sector++;
    if (old >= SPT - 1) {
        x->sector = 0;
        x->head++;
        if (x->head == d->cfg_heads) {
            x->head = 0;
            x->cylinder++;
            d->current_cylinder++;
            // Past the last cylinder the heads stay put while the address moves on, so the next
            // xebec_get_sector refuses it.
            if (d->current_cylinder >= d->cfg_cylinders)
                d->current_cylinder = d->cfg_cylinders - 1;
        }
    }
}

// Moves past the sector just transferred; false when it was the last (the command completes).
bool advance_sector(xebec_t *x)
{
    next_sector(x);
    x->data_pos = 0;
    // A count of 0 wraps to 255 and is not yet finished, so it means 256 sectors.
    x->count = (x->count - 1) & 0xFF;
    if (!x->count) {
        complete(x);
        return false;
    }
    return true;
}

// Looks up the current address and reads it into sector_buf; false when the command failed.
bool read_current(xebec_t *x)
{
    int64_t addr;
    if (xebec_get_sector(x, &addr)) {
        // The error was set by xebec_get_sector; passing it on adds the completion code and ends
        // the command.
        fail(x, x->error);
        return false;
    }
    int r = hdd_read_sectors(&drive(x)->hdd_file, addr, 1, x->sector_buf);
    if (r != HDD_OK) {
        fail(x, r == HDD_ERR_IO ? SENSE_DATA_ERROR : SENSE_BAD_ADDRESS);
        return false;
    }
    return true;
}

// The sector read for the guest: by DMA from the callback, or through the data port.
void offer_sector(xebec_t *x)
{
    x->state = XEBEC_STATE_SEND_DATA;
    x->data_pos = 0;
    x->data_len = 512;
    // With DMA the timer brings the callback back in the send state, and it takes the bytes from
    // sector_buf. Otherwise the guest reads data, and xebec_read arms the timer after the last
    // byte.
    if (dma_on(x)) {
        arm(x, 2000);
    } else {
        x->status = 0x0B;
        memcpy(x->data, x->sector_buf, 512);
    }
}

// The counterpart of offer_sector: with DMA the callback fetches the bytes, otherwise xebec_write
// collects them in data.
void want_sector(xebec_t *x)
{
    x->state = XEBEC_STATE_RECEIVE_DATA;
    x->data_pos = 0;
    x->data_len = 512;
    if (dma_on(x))
        arm(x, 2000);
    else
        x->status = 0x09;
}

// Moves bytes from DMA channel 3 into buf until 512 arrived; false when the channel refused.
bool dma_fill(xebec_t *x, uint8_t *buf, const char *refusal)
{
    x->status = 0x08;
    while (x->data_pos < 512) {
        int v = dma_channel_read(3);
        // On a refusal the state and data_pos stay as they are, so the next callback resumes with
        // the byte that was not delivered.
        if (v == -1) {
            pclog("%s", refusal);
            x->status = 0x0F;
            arm(x, 2000);
            return false;
        }
        buf[x->data_pos++] = uint8_t(v);
    }
    x->state = XEBEC_STATE_RECEIVED_DATA;
    arm(x, 2000);
    return true;
}

// Passes through three states for a sector: looked up and read, sent, then advanced to the next
// one. The middle case runs only for DMA, since the data port reaches the sent state by itself.
void cmd_read(xebec_t *x)
{
    switch (x->state) {
    case XEBEC_STATE_RECEIVED_COMMAND:
        decode(x);
        if (read_current(x))
            offer_sector(x);
        return;
    case XEBEC_STATE_SEND_DATA:
        x->status = 0x08;
        while (x->data_pos < 512) {
            // The position advances only after the channel took the byte, so a retry repeats the
            // same one.
            if (dma_channel_write(3, x->sector_buf[x->data_pos]) == -1) {
                pclog("CMD_READ_SECTORS out of data!\n");
                x->status = 0x0F;
                arm(x, 2000);
                return;
            }
            x->data_pos++;
        }
        x->state = XEBEC_STATE_SENT_DATA;
        arm(x, 2000);
        return;
    case XEBEC_STATE_SENT_DATA:
        if (!advance_sector(x))
            return;
        if (read_current(x))
            offer_sector(x);
        return;
    default:
        return;
    }
}

// A sector is collected first and its address checked afterwards, so a bad address is reported
// only once the guest has delivered the data.
void cmd_write(xebec_t *x)
{
    switch (x->state) {
    case XEBEC_STATE_RECEIVED_COMMAND:
        decode(x);
        want_sector(x);
        return;
    case XEBEC_STATE_RECEIVE_DATA:
        dma_fill(x, x->sector_buf, "CMD_WRITE_SECTORS out of data!\n");
        return;
    case XEBEC_STATE_RECEIVED_DATA: {
        // Bytes from the data port are gathered in data, while dma_fill has already put them in
        // sector_buf.
        if (!dma_on(x))
            memcpy(x->sector_buf, x->data, 512);
        int64_t addr;
        if (xebec_get_sector(x, &addr)) {
            fail(x, x->error);
            return;
        }
        int r = hdd_write_sectors(&drive(x)->hdd_file, addr, 1, x->sector_buf);
        if (r != HDD_OK) {
            // A refusal on a writable image means the address was out of range; a read-only image
            // or another failure counts as a write fault.
            fail(x, r == HDD_ERR_REFUSED && !drive(x)->hdd_file.read_only ? SENSE_BAD_ADDRESS : SENSE_WRITE_FAULT);
            return;
        }
        if (advance_sector(x))
            want_sector(x);
        return;
    }
    default:
        return;
    }
}

// The position in the table is the two-bit switch setting; -1 means that no entry has the same
// tracks, heads and 17 sectors.
int switch_type(const hdd_file_t *f)
{
    static const struct {
        int tracks, hpc;
    } types[] = {{306, 4}, {612, 4}, {615, 4}, {306, 8}};
    for (int t = 0; t < 4; t++)
        if (f->tracks == types[t].tracks && f->hpc == types[t].hpc && f->spt == SPT)
            return t;
    return -1;
}

// Does the setup common to both adapters. The record is zeroed, so the drives have no configured
// geometry and the state machine starts from zero.
xebec_t *new_xebec(const char *rom_name)
{
    auto *x = static_cast<xebec_t *>(calloc(1, sizeof(xebec_t)));
    if (!x)
        return nullptr;
    hdd_load(&x->drives[0].hdd_file, 0, ide_fn[0]);
    hdd_load(&x->drives[1].hdd_file, 1, ide_fn[1]);
    rom_init(&x->bios_rom, rom_name, 0xC8000, 0x4000, 0x3FFF, 0, MEM_MAPPING_EXTERNAL);
    io_sethandler(0x320, 4, xebec_read, nullptr, nullptr, xebec_write, nullptr, nullptr, x);
    timer_add(&x->callback_timer, xebec_callback, x, 0);
    return x;
}

void *xebec_init(const device_t *info)
{
    xebec_t *x = new_xebec("ibm_xebec_62x0822_1985.bin");
    if (!x)
        return nullptr;
    for (int i = 0; i < 2; i++) {
        const hdd_file_t *f = &x->drives[i].hdd_file;
        if (!f->file)
            continue;
        // Drive 0 uses switch bits 2 and 3, drive 1 bits 0 and 1. A 615 by 4 first drive (type 2)
        // and a 306 by 8 second (type 3) give 0x0B. An unsupported format only warns and leaves
        // its bits at 0.
        int t = switch_type(f);
        if (t < 0)
            warning("Drive %c: has format not supported by Fixed Disk Adapter", i ? 'D' : 'C');
        else
            x->switches |= uint8_t(t << (i ? 0 : 2));
    }
    return x;
}

void *dtc_5150x_init(const device_t *info)
{
    xebec_t *x = new_xebec("dtc_cxd21a.bin");
    if (!x)
        return nullptr;
    // The geometry is taken from the images here, so this adapter can address its drives before
    // command 0x0C has been sent.
    for (xebec_drive_t &d : x->drives) {
        d.cfg_heads = d.hdd_file.hpc;
        d.cfg_cylinders = d.hdd_file.tracks;
    }
    x->switches = 0xFF;
    return x;
}

void xebec_close(void *p)
{
    auto *x = static_cast<xebec_t *>(p);
    if (!x)
        return;
    // The timer and port handlers carry this pointer, so they go before the images are closed and
    // the record is freed.
    timer_disable(&x->callback_timer);
    io_removehandler(0x320, 4, xebec_read, nullptr, nullptr, xebec_write, nullptr, nullptr, x);
    rom_deinit(&x->bios_rom);
    hdd_close(&x->drives[0].hdd_file);
    hdd_close(&x->drives[1].hdd_file);
    free(x);
}

int xebec_available() { return rom_present("ibm_xebec_62x0822_1985.bin"); }
int dtc_5150x_available() { return rom_present("dtc_cxd21a.bin"); }

} // namespace

// Checks the current address against the configured and the image geometry and converts it,
// storing the error for the caller on refusal. Sectors count from 0, so with 4 heads cylinder 2
// head 1 sector 5 is (2 * 4 + 1) * 17 + 5 = 158.
int xebec_get_sector(xebec_t *x, int64_t *addr)
{
    xebec_drive_t *d = drive(x);
    const char *why = nullptr;
    if (d->current_cylinder != x->cylinder)
        why = "mfm_get_sector: wrong cylinder\n";
    else if (x->head >= d->cfg_heads)
        why = "mfm_get_sector: past end of configured heads\n";
    else if (x->head >= d->hdd_file.hpc)
        why = "mfm_get_sector: past end of heads\n";
    else if (x->sector >= SPT)
        why = "mfm_get_sector: past end of sectors\n";
    if (why) {
        pclog("%s", why);
        x->error = SENSE_BAD_ADDRESS;
        return 1;
    }
    *addr = (int64_t(x->cylinder) * d->cfg_heads + x->head) * SPT + x->sector;
    return 0;
}

uint8_t xebec_read(uint16_t port, void *p)
{
    auto *x = static_cast<xebec_t *>(p);
    switch (port & 3) {
    case 0:
        // Any read of the data port drops the interrupt flag from the status.
        x->status &= ~0x20;
        if (x->state == XEBEC_STATE_SEND_DATA) {
            if (x->data_pos < 0 || x->data_pos >= x->data_len || x->data_pos >= int(sizeof(x->data)))
                return 0xFF;
            uint8_t v = x->data[x->data_pos++];
            // The last byte hands control back to the callback, which sends another sector or
            // completes.
            if (x->data_pos >= x->data_len) {
                x->status = 0x08;
                x->state = XEBEC_STATE_SENT_DATA;
                arm(x, 2000);
            }
            return v;
        }
        // The completion byte can be read once; the state then becomes idle and further reads give
        // 0xFF.
        if (x->state == XEBEC_STATE_COMPLETION_BYTE) {
            x->status = 0x00;
            x->state = XEBEC_STATE_IDLE;
            return x->completion;
        }
        return 0xFF;
    case 1: return x->status;
    case 2: return x->switches;
    default: return 0xFF;
    }
}

void xebec_write(uint16_t port, uint8_t val, void *p)
{
    auto *x = static_cast<xebec_t *>(p);
    switch (port & 3) {
    case 0:
        if (x->state == XEBEC_STATE_START_COMMAND) {
            if (x->command_pos < 0 || x->command_pos >= 6)
                return;
            x->command[x->command_pos++] = val;
            // The sixth byte closes the command block, and the timer starts its first pass.
            if (x->command_pos == 6) {
                x->status = 0x08;
                x->state = XEBEC_STATE_RECEIVED_COMMAND;
                arm(x, 2000);
            }
        } else if (x->state == XEBEC_STATE_RECEIVE_DATA) {
            if (x->data_pos < 0 || x->data_pos >= x->data_len || x->data_pos >= int(sizeof(x->data)))
                return;
            x->data[x->data_pos++] = val;
            if (x->data_pos >= x->data_len) {
                x->status = 0x08;
                x->state = XEBEC_STATE_RECEIVED_DATA;
                arm(x, 2000);
            }
        }
        return;
    case 1:
        x->status = 0x00;
        return;
    // Selecting the controller restarts the command block from its first byte, whatever state it
    // was in.
    case 2:
        x->status = 0x0D;
        x->command_pos = 0;
        x->state = XEBEC_STATE_START_COMMAND;
        return;
    default:
        x->irq_dma_mask = val;
        return;
    }
}

void xebec_callback(void *p)
{
    auto *x = static_cast<xebec_t *>(p);
    // The drive comes from bit 5 of the second command byte and has to be set before drive() is
    // used below.
    x->drive_sel = (x->command[1] >> 5) & 1;
    // Cleared on each pass, so the completion byte reports an error only if this pass ends in
    // fail.
    x->completion = 0;
    xebec_drive_t *d = drive(x);
    // True on the first pass of a command. Single-step commands ignore later passes, and the
    // others use the state to see which transfer has ended.
    const bool fresh = x->state == XEBEC_STATE_RECEIVED_COMMAND;
    switch (x->command[0]) {
    case 0x00: // TEST DRIVE READY
        if (!fresh)
            return;
        if (!has_image(x))
            fail(x, SENSE_NOT_READY);
        else
            complete(x);
        return;
    case 0x01: // RECALIBRATE
        if (!fresh)
            return;
        if (!has_image(x)) {
            fail(x, SENSE_NOT_READY);
            return;
        }
        x->cylinder = 0;
        d->current_cylinder = 0;
        complete(x);
        return;
    case 0x03: // REQUEST SENSE
        if (fresh) {
            memset(x->data, 0, 4);
            // A successful command does not clear the error, so it can be collected late; reading
            // it here resets it.
            x->data[0] = x->error;
            x->data[1] = uint8_t(x->drive_sel * 0x20);
            x->error = 0;
            send(x, 4);
        } else if (x->state == XEBEC_STATE_SENT_DATA) {
            complete(x);
        }
        return;
    case 0x05: { // VERIFY
        if (!fresh)
            return;
        decode(x);
        int n = x->count ? x->count : 256;
        // Only the addresses are checked, one sector at a time; the image is not read.
        for (int i = 0; i < n; i++) {
            int64_t addr;
            if (xebec_get_sector(x, &addr)) {
                pclog("xebec_get_sector failed\n");
                fail(x, x->error);
                return;
            }
            next_sector(x);
        }
        complete(x);
        return;
    }
    case 0x06: { // FORMAT TRACK
        if (!fresh)
            return;
        seek_to_command_cylinder(x);
        x->head = x->command[1] & 0x1F;
        // Formatting starts at sector 0 whatever the command block says, and covers the 17 sectors
        // of the track.
        x->sector = 0;
        int64_t addr;
        if (xebec_get_sector(x, &addr)) {
            pclog("xebec_get_sector failed\n");
            fail(x, x->error);
            return;
        }
        int r = hdd_format_sectors(&d->hdd_file, addr, SPT);
        if (r != HDD_OK) {
            fail(x, r == HDD_ERR_REFUSED && !d->hdd_file.read_only ? SENSE_BAD_ADDRESS : SENSE_WRITE_FAULT);
            return;
        }
        complete(x);
        return;
    }
    case 0x08: cmd_read(x); return;
    case 0x0A: cmd_write(x); return;
    case 0x0B: // SEEK
        if (!fresh)
            return;
        if (!has_image(x)) {
            fail(x, SENSE_NOT_READY);
            return;
        }
        seek_to_command_cylinder(x);
        // A clamped seek ends on a different cylinder than the one asked for, and that is how the
        // error is found.
        if (d->current_cylinder == x->cylinder)
            complete(x);
        else
            fail(x, SENSE_SEEK);
        return;
    case 0x0C: // INITIALIZE DRIVE CHARACTERISTICS
        if (fresh) {
            receive(x, 8);
        } else if (x->state == XEBEC_STATE_RECEIVED_DATA) {
            // The cylinder count arrives high byte first: 0x01 and 0x32 give 306. It replaces the
            // limit that seeks are clamped to.
            d->cfg_cylinders = (x->data[0] << 8) | x->data[1];
            d->cfg_heads = x->data[2];
            pclog("Drive %i: cylinders=%i, heads=%i\n", x->drive_sel, d->cfg_cylinders, d->cfg_heads);
            complete(x);
        }
        return;
    case 0x0F: // WRITE SECTOR BUFFER
        if (fresh) {
            want_sector(x);
        } else if (x->state == XEBEC_STATE_RECEIVE_DATA) {
            // Unlike in cmd_write, DMA fills data here, so both ways of transfer end in the same
            // copy to sector_buf.
            dma_fill(x, x->data, "CMD_WRITE_SECTOR_BUFFER out of data!\n");
        } else if (x->state == XEBEC_STATE_RECEIVED_DATA) {
            memcpy(x->sector_buf, x->data, 512);
            complete(x);
        }
        return;
    case 0xE0:
    case 0xE4:
    case 0xFA:
    case 0xFC: // diagnostics
        complete(x);
        return;
    case 0xFB: // read drive parameters
        if (fresh) {
            int tracks = d->hdd_file.tracks;
            x->data[0] = uint8_t(tracks);
            // Packs the upper two track bits above the sector count of 17, in the layout the
            // command block uses: 615 tracks give 0x67 and 0x91.
            x->data[1] = uint8_t(((tracks >> 2) & 0xC0) | 0x11);
            // The highest head number is reported, one less than the number of heads.
            x->data[2] = uint8_t(d->hdd_file.hpc - 1);
            x->data[3] = 0;
            pclog("Get drive params %02x %02x %02x %i\n", x->data[0], x->data[1], x->data[2], tracks);
            send(x, 4);
        } else if (x->state == XEBEC_STATE_SENT_DATA) {
            complete(x);
        }
        return;
    case 0xFE:
        // Sixteen bytes are taken from the guest and not used.
        if (fresh)
            receive(x, 16);
        else if (x->state == XEBEC_STATE_RECEIVED_DATA)
            complete(x);
        return;
    case 0xFF:
        if (fresh) {
            memset(x->data, 0, 16);
            // The track count goes out low byte first here, the reverse of the order command 0x0C
            // expects.
            x->data[4] = uint8_t(d->hdd_file.tracks);
            x->data[5] = uint8_t(d->hdd_file.tracks >> 8);
            x->data[10] = uint8_t(d->hdd_file.hpc);
            send(x, 16);
        } else if (x->state == XEBEC_STATE_SENT_DATA) {
            complete(x);
        }
        return;
    default:
        if (fresh)
            fail(x, SENSE_BAD_COMMAND);
        return;
    }
}

const device_t mfm_xebec_device = {
    "IBM PC Fixed Disk Adapter", 0, xebec_init, xebec_close, xebec_available, nullptr, nullptr, nullptr, nullptr,
};
const device_t dtc_5150x_device = {
    "DTC 5150X", 0, dtc_5150x_init, xebec_close, dtc_5150x_available, nullptr, nullptr, nullptr, nullptr,
};
