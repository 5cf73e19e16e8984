// The AT Fixed Disk Adapter: a task-file MFM controller with cylinder/head/sector addressing.
// Each drive's logical geometry comes from SET PARAMETERS; every transfer first moves the
// heads to the addressed cylinder (clamped to the image) and is refused when they could not
// get there.
#include "storage/mfm_at.h"

#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/log.h"
#include "core/pic.h"
#include "core/pit.h"
#include "storage/ide.h"

namespace {

// A command write marks the controller busy and arms a timer, and mfm_callback later does the work
// and raises the interrupt. Write and format commands instead ask for data first, and the timer
// starts once the guest has filled the 512-byte buffer. Reads and writes of several sectors
// alternate between the callback, which handles one sector, and the data port, whose last word
// arms the timer again. The task-file fields in mfm_t double as the running address, so they
// change as a transfer proceeds.
constexpr uint16_t IRQ14 = 1 << 14;
constexpr uint8_t ERR_ABRT = 0x04, ERR_IDNF = 0x10;

void arm(mfm_t *mfm, uint64_t usec) { timer_set_delay_enable(&mfm->callback_timer, TIMER_USEC * usec); }

mfm_drive_t *drive(mfm_t *mfm) { return &mfm->drives[mfm->drive_sel & 1]; }

// The request is recorded in irqstat even while bit 1 of fdisk masks it, which lets mfm_irq_update
// deliver it once the mask is lifted.
void irq_raise(mfm_t *mfm)
{
    if (!(mfm->fdisk & 2))
        picint(IRQ14);
    mfm->irqstat = 1;
}

void fail(mfm_t *mfm, uint8_t err)
{
    mfm->status = 0x51;
    mfm->error = err;
    irq_raise(mfm);
}

// Stops at the last cylinder when the address is too high. With 615 tracks and cylinder 700 the
// heads rest at 614, and the mismatch makes mfm_get_sector refuse the transfer.
void clamped_seek(mfm_t *mfm)
{
    mfm_drive_t *d = drive(mfm);
    int last = d->hdd_file.tracks - 1;
    d->current_cylinder = mfm->cylinder < d->hdd_file.tracks ? mfm->cylinder : last;
}

// Steps in sector, head, cylinder order using the configured geometry. With 17 sectors and 4
// heads, cylinder 10 head 3 sector 17 is followed by cylinder 11 head 0 sector 1.
void next_sector(mfm_t *mfm)
{
    mfm_drive_t *d = drive(mfm);
    if (mfm->sector == d->cfg_spt) {
        mfm->sector = 1;
        mfm->head++;
        if (mfm->head == d->cfg_hpc) {
            mfm->head = 0;
            mfm->cylinder++;
            if (d->current_cylinder < d->hdd_file.tracks)
                d->current_cylinder++;
        }
    } else {
        mfm->sector++;
    }
}

// An I/O failure or a read-only image aborts the command; other failures are reported as a sector
// that was not found.
uint8_t transfer_error(const mfm_drive_t *d, int result)
{
    return result == HDD_ERR_IO || d->hdd_file.read_only ? ERR_ABRT : ERR_IDNF;
}

} // namespace

// Turns the task-file address into a linear sector number, returning 1 and leaving addr unset when
// it is refused. With 4 heads and 17 sectors, cylinder 2 head 1 sector 5 gives (2 * 4 + 1) * 17 +
// 5 - 1 = 157.
int mfm_get_sector(mfm_t *mfm, int64_t *addr)
{
    mfm_drive_t *d = drive(mfm);
    if (d->current_cylinder != mfm->cylinder) {
        pclog("mfm_get_sector: wrong cylinder\n");
        return 1;
    }
    // Before SET PARAMETERS cfg_hpc is 0, so this test refuses any head.
    if (mfm->head >= d->cfg_hpc) {
        pclog("mfm_get_sector: past end of configured heads\n");
        return 1;
    }
    if (mfm->sector > d->cfg_spt) {
        pclog("mfm_get_sector: past end of configured sectors\n");
        return 1;
    }
    // The configured geometry may be larger than the image's, so the address has to fit both.
    if (mfm->head >= d->hdd_file.hpc) {
        pclog("mfm_get_sector: past end of heads\n");
        return 1;
    }
    if (mfm->sector > d->hdd_file.spt) {
        pclog("mfm_get_sector: past end of sectors\n");
        return 1;
    }
    if (mfm->sector == 0) { // sectors count from 1
        pclog("mfm_get_sector: sector 0\n");
        return 1;
    }
    *addr = (int64_t(mfm->cylinder) * d->cfg_hpc + mfm->head) * d->cfg_spt + mfm->sector - 1;
    return 0;
}

void mfm_irq_update(mfm_t *mfm)
{
    // IRQ 14 is input 6 of the second interrupt controller, hence 0x40; a request already pending
    // or in service there is not raised again.
    if (mfm->irqstat && !(mfm->fdisk & 2) && !((pic2.isr | pic2.irr) & 0x40))
        picint(IRQ14);
}

uint16_t mfm_readw(uint16_t, void *p)
{
    auto *mfm = static_cast<mfm_t *>(p);
    // The mask keeps the byte position within 0 to 511, so the word index stays inside the
    // 256-word buffer.
    int old = mfm->pos & 0x1FF;
    uint16_t v = mfm->buffer[old >> 1];
    mfm->pos = old + 2;
    // Offset 510 is the last word of the sector.
    if (old >= 510) {
        mfm->pos = 0;
        mfm->status = 0x50;
        if (mfm->command == 0x20) {
            // A count of 0 wraps to 255 here, so it transfers 256 sectors.
            mfm->secount = (mfm->secount - 1) & 0xFF;
            if (mfm->secount) {
                next_sector(mfm);
                // Busy is shown until the callback has fetched the next sector.
                mfm->status = 0xD0;
                arm(mfm, 980);
            }
        }
    }
    return v;
}

void mfm_writew(uint16_t, uint16_t val, void *p)
{
    auto *mfm = static_cast<mfm_t *>(p);
    int old = mfm->pos & 0x1FF;
    mfm->buffer[old >> 1] = val;
    mfm->pos = old + 2;
    // The last word hands the full buffer to mfm_callback, which writes or formats according to
    // the stored command.
    if (old >= 510) {
        mfm->pos = 0;
        mfm->status = 0x80;
        arm(mfm, 980);
    }
}

uint8_t mfm_read(uint16_t port, void *p)
{
    auto *mfm = static_cast<mfm_t *>(p);
    switch (port) {
    case 0x1F0: return uint8_t(mfm_readw(port, p));
    case 0x1F1: return mfm->error;
    case 0x1F2: return uint8_t(mfm->secount);
    case 0x1F3: return uint8_t(mfm->sector);
    case 0x1F4: return uint8_t(mfm->cylinder);
    case 0x1F5: return uint8_t(mfm->cylinder >> 8);
    case 0x1F6: return uint8_t(0xA0 | (mfm->drive_sel ? 0x10 : 0) | (mfm->head & 0x0F));
    case 0x1F7:
        // Reading the status acknowledges the interrupt, both at the controller chip and in
        // irqstat.
        picintc(IRQ14);
        mfm->irqstat = 0;
        return mfm->status;
    default: return 0xFF;
    }
}

static void command_write(mfm_t *mfm, uint8_t val)
{
    // A drive without an image ignores commands, as an absent IDE unit does.
    if (!drive(mfm)->hdd_file.file)
        return;
    picintc(IRQ14);
    mfm->irqstat = 0;
    mfm->error = 0;
    // For recalibrate and seek the low four bits are ignored, and the stored command is reduced to
    // the value mfm_callback switches on.
    switch (val & 0xF0) {
    case 0x10:
        mfm->command = 0x10;
        mfm->status = 0x80;
        arm(mfm, 2000);
        return;
    case 0x70:
        mfm->command = 0x70;
        mfm->status = 0x80;
        arm(mfm, 2000);
        return;
    case 0x20:
        if (val <= 0x21) {
            mfm->command = 0x20;
            mfm->status = 0x80;
            arm(mfm, 2000);
            return;
        }
        break; // the long (ECC) forms have no ECC bytes here: rejected as unknown
    case 0x30:
        if (val <= 0x31) {
            mfm->command = 0x30;
            // Data is requested at once, with no timer and no interrupt; the first sector's timer
            // starts in mfm_writew.
            mfm->status = 0x18;
            mfm->pos = 0;
            return;
        }
        break;
    case 0x40:
        if (val <= 0x41) {
            mfm->command = 0x40;
            mfm->status = 0x80;
            arm(mfm, 2000);
            return;
        }
        break;
    default:
        break;
    }
    mfm->command = val;
    switch (val) {
    case 0x50:
        // Format also waits for a full buffer, but its contents are not used: mfm_callback works
        // from the address and sector count alone.
        mfm->status = 0x88;
        mfm->pos = 0;
        return;
    case 0x90:
        mfm->status = 0x80;
        arm(mfm, 2000);
        return;
    case 0x91:
        mfm->status = 0x80;
        arm(mfm, 300);
        return;
    // An unknown command still goes through the timer, and the callback's default case then
    // reports the abort.
    default:
        pclog("Bad MFM command %02X\n", val);
        mfm->status = 0x80;
        arm(mfm, 2000);
        return;
    }
}

void mfm_write(uint16_t port, uint8_t val, void *p)
{
    auto *mfm = static_cast<mfm_t *>(p);
    switch (port) {
    // A byte is doubled into both halves of the word, 0x5A becoming 0x5A5A, and moves the buffer
    // position on by two.
    case 0x1F0: mfm_writew(port, uint16_t(val * 0x101), p); return;
    case 0x1F1: mfm->cylprecomp = val; return;
    case 0x1F2: mfm->secount = val; return;
    case 0x1F3: mfm->sector = val; return;
    case 0x1F4: mfm->cylinder = (mfm->cylinder & 0xFF00) | val; return;
    case 0x1F5: mfm->cylinder = (mfm->cylinder & 0x00FF) | (val << 8); return;
    case 0x1F6:
        mfm->head = val & 0x0F;
        mfm->drive_sel = (val >> 4) & 1;
        mfm->status = drive(mfm)->hdd_file.file ? 0x50 : 0x00;
        return;
    case 0x1F7: command_write(mfm, val); return;
    case 0x3F6:
        // Reset begins when bit 2 falls, so the guest writes it as 1 and then as 0. This needs the
        // old fdisk value, which is why the new one is stored afterwards.
        if ((mfm->fdisk & 4) && !(val & 4)) {
            mfm->reset = 1;
            mfm->status = 0x80;
            arm(mfm, 5000);
        }
        // While reset is held the timer is stopped, so a command in progress does not finish.
        if (val & 4) {
            timer_disable(&mfm->callback_timer);
            mfm->status = 0x80;
        }
        mfm->fdisk = val;
        mfm_irq_update(mfm);
        return;
    default: return;
    }
}

void mfm_callback(void *p)
{
    auto *mfm = static_cast<mfm_t *>(p);
    // A finished reset takes priority over the stored command, loads the start-up register values
    // and raises no interrupt.
    if (mfm->reset) {
        mfm->status = 0x50;
        mfm->error = 1;
        mfm->secount = 1;
        mfm->sector = 1;
        mfm->cylinder = 0;
        mfm->head = 0;
        mfm->reset = 0;
        return;
    }
    mfm_drive_t *d = drive(mfm);
    int64_t addr;
    switch (mfm->command) {
    case 0x10:
        d->current_cylinder = 0;
        mfm->status = 0x50;
        irq_raise(mfm);
        return;
    case 0x70:
        clamped_seek(mfm);
        mfm->status = 0x50;
        irq_raise(mfm);
        return;
    case 0x20: {
        clamped_seek(mfm);
        if (mfm_get_sector(mfm, &addr)) {
            fail(mfm, ERR_IDNF);
            return;
        }
        int r = hdd_read_sectors(&d->hdd_file, addr, 1, mfm->buffer);
        if (r != HDD_OK) {
            fail(mfm, r == HDD_ERR_IO ? ERR_ABRT : ERR_IDNF);
            return;
        }
        mfm->pos = 0;
        mfm->status = 0x58;
        irq_raise(mfm);
        return;
    }
    case 0x30: {
        clamped_seek(mfm);
        if (mfm_get_sector(mfm, &addr)) {
            fail(mfm, ERR_IDNF);
            return;
        }
        int r = hdd_write_sectors(&d->hdd_file, addr, 1, mfm->buffer);
        if (r != HDD_OK) {
            fail(mfm, transfer_error(d, r));
            return;
        }
        irq_raise(mfm);
        mfm->secount = (mfm->secount - 1) & 0xFF;
        // While sectors remain, the address moves on and data is requested again; mfm_writew arms
        // the next pass.
        if (mfm->secount) {
            mfm->status = 0x58;
            mfm->pos = 0;
            next_sector(mfm);
        } else {
            mfm->status = 0x50;
        }
        return;
    }
    case 0x40:
        clamped_seek(mfm);
        mfm->pos = 0;
        mfm->status = 0x50;
        irq_raise(mfm);
        return;
    case 0x50: {
        clamped_seek(mfm);
        if (mfm_get_sector(mfm, &addr)) {
            fail(mfm, ERR_IDNF);
            return;
        }
        int r = hdd_format_sectors(&d->hdd_file, addr, mfm->secount & 0xFF);
        if (r != HDD_OK) {
            fail(mfm, transfer_error(d, r));
            return;
        }
        mfm->status = 0x50;
        irq_raise(mfm);
        return;
    }
    case 0x90:
        mfm->status = 0x50;
        // Here 1 is the diagnostic code for no fault found, so the status carries no error bit.
        mfm->error = 1;
        irq_raise(mfm);
        return;
    case 0x91:
        d->cfg_spt = mfm->secount & 0xFF;
        // The head register holds the highest head number, so a value of 3 configures 4 heads.
        d->cfg_hpc = (mfm->head & 0x0F) + 1;
        pclog("Parameters: spt=%i hpc=%i\n", d->cfg_spt, d->cfg_hpc);
        mfm->status = 0x50;
        irq_raise(mfm);
        return;
    default:
        pclog("Callback on unknown command %02x\n", mfm->command);
        fail(mfm, ERR_ABRT);
        return;
    }
}

void *mfm_init(const device_t *info)
{
    // Zeroed memory leaves both drives with no configured geometry until the guest sets it.
    auto *mfm = static_cast<mfm_t *>(calloc(1, sizeof(mfm_t)));
    if (!mfm)
        return nullptr;
    hdd_load(&mfm->drives[0].hdd_file, 0, ide_fn[0]);
    hdd_load(&mfm->drives[1].hdd_file, 1, ide_fn[1]);
    mfm->status = 0x50;
    mfm->error = 1;
    // Only the data port accepts word access; the other task-file ports take bytes, and 3F6h is
    // write-only.
    io_sethandler(0x1F0, 1, mfm_read, mfm_readw, nullptr, mfm_write, mfm_writew, nullptr, mfm);
    io_sethandler(0x1F1, 7, mfm_read, nullptr, nullptr, mfm_write, nullptr, nullptr, mfm);
    io_sethandler(0x3F6, 1, nullptr, nullptr, nullptr, mfm_write, nullptr, nullptr, mfm);
    timer_add(&mfm->callback_timer, mfm_callback, mfm, 0);
    return mfm;
}

// The timer and the port handlers hold this pointer, so they are detached before the memory is
// freed. A null pointer is accepted.
void mfm_close(void *p)
{
    auto *mfm = static_cast<mfm_t *>(p);
    if (!mfm)
        return;
    timer_disable(&mfm->callback_timer);
    io_removehandler(0x1F0, 1, mfm_read, mfm_readw, nullptr, mfm_write, mfm_writew, nullptr, mfm);
    io_removehandler(0x1F1, 7, mfm_read, nullptr, nullptr, mfm_write, nullptr, nullptr, mfm);
    io_removehandler(0x3F6, 1, nullptr, nullptr, nullptr, mfm_write, nullptr, nullptr, mfm);
    hdd_close(&mfm->drives[0].hdd_file);
    hdd_close(&mfm->drives[1].hdd_file);
    free(mfm);
}

const device_t mfm_at_device = {
    "IBM PC AT Fixed Disk Adapter", DEVICE_AT, mfm_init, mfm_close, nullptr, nullptr, nullptr, nullptr, nullptr,
};
