// The floppy disc controller.
#include "storage/fdc.h"

#include <cstring>

#include "core/board.h"
#include "core/config.h"
#include "core/dma.h"
#include "core/io.h"
#include "core/log.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/savestate_types.h"
#include "cpu/cpu.h"
#include "storage/disc.h"
#include "storage/disc_sector.h"
#include "storage/fdd.h"

// Emulates the controller as a state machine driven by port accesses, one command timer and
// reports from the image code. Bytes written to the data port collect in fdc.params until the
// count from classify is reached; start_command then sets discint and either leaves the timer
// armed or hands the work to the disc functions. When the timer fires, fdc_callback runs the step
// that discint names, while sector bytes pass through fdc_data and fdc_getdata. Results sit at the
// end of fdc.result and are counted out by paramstogo. These variables are shared throughout, so a
// step must leave discint naming the next one before the timer fires again.
fdc_t fdc;
int discint;
// The next result byte is result[10 - paramstogo]: with 7 left a read takes result[3], and the
// last read takes result[9].
int paramstogo;
int fdc_reset_stat;
int bit_rate = 250;
int readflash;

namespace {

constexpr int FDC_IRQ = 1 << 6;

// The board wires the data-rate register (3F7h writes) although it has no AT flag.
bool rate_register;
constexpr int FDC_DMA = 2;

// Operation codes of fdc_callback besides the command numbers.
enum {
    // start_command masks command numbers to 0-1Fh, so negative codes and codes above 1Fh cannot
    // collide with them.
    OP_SEEK_IRQ = -3,
    OP_IDLE = -2,
    OP_RESET = -1,
    OP_INVALID = 0xFC,
    // Equals the raw command byte, because commands without parameters enter discint unmasked.
    // That keeps LOCK (94h) apart from UNLOCK (14h, case 20).
    OP_LOCK = 0x94,
};

// Does nothing on the PCjr, where command ends show only in the status register and the interrupt
// line serves the watchdog.
void raise_irq()
{
    if (!fdc.pcjr)
        picint(FDC_IRQ);
}

// The cast widens usec before the multiplication, so the product is formed in 64 bits.
void arm(int usec) { timer_set_delay_enable(&fdc.timer, (uint64_t)usec * TIMER_USEC); }
void stop_timer() { timer_disable(&fdc.timer); }

// Drives 2 and 3 have no per-drive rate entries: they read as 0.
int rwc_of(int drive) { return (drive >= 0 && drive < 2) ? fdc.rwc[drive] : 0; }
int drvrate_of(int drive) { return (drive >= 0 && drive < 2) ? fdc.drvrate[drive] : 0; }

// Drive meant by the port registers, with the swap applied here. The result is 0 or 1, so it can
// index the two-entry rwc array without a check.
int selected_drive() { return (fdc.dor & 1) ^ (fdd_swap ? 1 : 0); }

// Places the head number at bit 2, where ST0 carries it: head 1 gives 04h.
int head_bits() { return (fdc.head & 1) << 2; }

// Result phase with the last n bytes of result.
void result_phase(int n, uint8_t msr = 0xD0)
{
    fdc.msr = msr;
    paramstogo = n;
    // fdc_callback has no case for 0, so a timer that still fires during the result phase changes
    // nothing.
    discint = 0;
}

// Fills result[3] to result[9], the last seven places, as reading counts from the end of the
// array.
void result7(uint8_t st0, uint8_t st1, uint8_t st2, uint8_t c, uint8_t h, uint8_t r, uint8_t n)
{
    const uint8_t bytes[7] = {st0, st1, st2, c, h, r, n};
    memcpy(fdc.result + 3, bytes, 7);
    result_phase(7);
}

// Ends a command abnormally, with 40h in ST0 and the position where the transfer stood. Drive 1
// with head 1 gives 45h. The timer stops first, so no pending step of the command runs after its
// result is set up.
void error_result(uint8_t st1, uint8_t st2)
{
    stop_timer();
    raise_irq();
    result7(0x40 | fdc.drive | head_bits(), st1, st2, fdc.rw_cylinder, fdc.head, fdc.sector,
            fdc.size_code);
}

void compute_bit_rate(int drive)
{
    // A nonzero rwc setting overrides the rate select: 1 and 2 force 500 kbit/s, 3 forces 250.
    // With 0 the rate select decides, and only rate 1 also depends on the drive's drvrate entry.
    int rwc = rwc_of(drive);
    if (rwc == 1 || rwc == 2)
        bit_rate = 500;
    else if (rwc == 3)
        bit_rate = 250;
    else
        switch (fdc.rate) {
        case 0:
            bit_rate = 500;
            break;
        case 1:
            switch (drvrate_of(drive)) {
            case 0:
                bit_rate = 300;
                break;
            case 1:
                bit_rate = 500;
                break;
            case 2:
                bit_rate = 2000;
                break;
            // An unlisted drvrate value keeps the bit rate of the previous call.
            default:
                break;
            }
            break;
        case 2:
            bit_rate = 250;
            break;
        case 3:
            bit_rate = 1000;
            break;
        }
    // Twice the nanoseconds of one bit, with the division truncated first: 500 kbit/s gives 4000,
    // 300 gives 3333 * 2 = 6666.
    fdc.bitcell_period = (1000000 / bit_rate) * 2;
}

// Passes the rate settings to the image code and sets the density line of both drives. Transfer,
// READ ID and FORMAT commands call it before touching the medium, so a rate written earlier takes
// effect there.
void fdc_rate(int drive)
{
    compute_bit_rate(drive);
    disc_set_rate(drive, drvrate_of(drive), fdc.rate);
    int rwc = rwc_of(drive);
    // Precedence is rwc, then a forced level, then the rate. densel_force is read in two ways:
    // with is_nsc, 0 and 1 are the level itself; without it, 2 means high and 3 low. Other values
    // fall through, so polarity 1 with rate 2 gives 0 and with rate 0 gives 1.
    int densel;
    if (rwc >= 1 && rwc <= 3)
        densel = rwc == 2;
    else if (fdc.is_nsc && (fdc.densel_force == 0 || fdc.densel_force == 1))
        densel = fdc.densel_force;
    else if (!fdc.is_nsc && (fdc.densel_force == 2 || fdc.densel_force == 3))
        densel = fdc.densel_force == 2;
    else if (fdc.rate == 0 || fdc.rate == 3)
        densel = fdc.densel_polarity != 0;
    else
        densel = fdc.densel_polarity == 0;
    fdd_set_densel(densel);
}

// CONFIGURE's settings after a reset: no implied seek, FIFO off, threshold 1, no precompensation.
void configure_defaults()
{
    // Bit 5 is the FIFO-disable bit that CONFIGURE decodes, so this value must agree with fifo = 0
    // below.
    fdc.config = 0x20;
    fdc.pretrk = 0;
    fdc.fifo = 0;
    fdc.fifo_threshold = 1;
}

void soft_reset()
{
    // The interrupt comes 8 us later from fdc_callback, which then also makes the four SENSE
    // INTERRUPT STATUS replies available.
    discint = OP_RESET;
    arm(8);
    // A reset abandons the image's operation, so no stale result follows.
    disc_sector_stop();
    disc_notfound = 0;
    // LOCK keeps itself and CONFIGURE's FIFO and precompensation settings through a software
    // reset; only the reset line clears it.
    const int lock = fdc.lock;
    // Clears fdc.lock as well, hence the copy taken before and put back after.
    fdc_reset();
    fdc.lock = lock;
    if (!lock)
        configure_defaults();
}

// Resets and the watchdog react to edges between the old fdc.dor and val, so fdc.dor must be
// stored last.
void dor_write(uint8_t val)
{
    if (fdc.pcjr) {
        // Bit 6 going from 1 to 0 starts the watchdog: 1000 polls of 1 ms, about one second. It
        // also lowers an interrupt left from an earlier run.
        if ((fdc.dor & 0x40) && !(val & 0x40)) {
            timer_set_delay_enable(&fdc.watchdog_timer, 1000 * TIMER_USEC);
            fdc.watchdog_count = 1000;
            picintc(FDC_IRQ);
        }
        if (!(fdc.dor & 0x80) && (val & 0x80))
            soft_reset();
        disc_set_motor_enable(val & 1);
        fdc.drive = 0;
    } else {
        // Only the 0 to 1 change of bit 2 resets. Writing 08h and then 0Ch resets once; a
        // following 1Ch just turns on a motor.
        if (!(fdc.dor & 4) && (val & 4))
            soft_reset();
        // The image code has a single motor flag, so one motor bit of the four is enough to set
        // it.
        disc_set_motor_enable((val & 0xF0) ? 1 : 0);
        fdc.drive = val & 3;
    }
    fdc.dor = val;
}

// Filled by classify for an accepted byte. A command marked nsc_only is still refused by
// data_write unless fdc.is_nsc is set.
struct command_info_t {
    int params;   // parameter bytes; -1 runs at once
    bool nsc_only;
};

// Parameter counts of the accepted command bytes; invalid bytes return false.
bool classify(uint8_t cmd, command_info_t &info)
{
    // The whole byte is matched, modifier bits included: E6h is accepted as a form of 06h, while
    // 25h is not listed and is refused.
    switch (cmd) {
    case 0x02: case 0x42:
    case 0x05: case 0x45: case 0x85: case 0xC5:
    case 0x06: case 0x26: case 0x46: case 0x66: case 0x86: case 0xA6: case 0xC6: case 0xE6:
        info = {8, false};
        return true;
    case 0x03:
        info = {2, false};
        return true;
    case 0x04: case 0x07: case 0x0A: case 0x4A: case 0x12:
        info = {1, false};
        return true;
    case 0x0D: case 0x4D: case 0x8D: case 0xCD:
        info = {5, false};
        return true;
    case 0x0F:
        info = {2, false};
        return true;
    case 0x13:
        info = {3, false};
        return true;
    case 0x08: case 0x0E: case 0x10: case 0x14: case 0x94:
        info = {-1, false};
        return true;
    case 0x01:
        info = {4, true};
        return true;
    case 0x18:
        info = {-1, true};
        return true;
    default:
        return false;
    }
}

void invalid_command()
{
    // Busy without the ready bit for 100 us; then fdc_callback offers the single result byte 80h.
    // param_count still equals param_total, so the byte written after that result starts a new
    // command.
    fdc.msr = 0x10;
    discint = OP_INVALID;
    arm(100);
}

// Loads the sector address from the parameter bytes (1 cylinder, 2 head, 3 sector, 4 size, 5 last
// sector) and starts the image code on the first sector. Later sectors are requested from
// fdc_callback.
void start_transfer()
{
    fdc_rate(fdc.drive);
    fdc.head = fdc.params[2];
    fdc.sector = fdc.params[3];
    fdc.size_code = fdc.params[4];
    fdc.eot[fdc.drive] = fdc.params[5];
    if (discint != 2)
        fdc.rw_cylinder = fdc.params[1];
    // Implied seek, bit 6 of the CONFIGURE byte. The step count is relative: with pcn 10 and
    // cylinder 12 the head moves by +2, and pcn then follows.
    if (fdc.config & 0x40) {
        fdd_seek(fdc.drive, fdc.params[1] - fdc.pcn[fdc.drive]);
        fdc.pcn[fdc.drive] = fdc.params[1];
    }
    // Cancels the 256 us armed by start_command. Otherwise fdc_callback would run the
    // end-of-sector step while the sector was still being transferred. fdc_finishread arms the
    // timer again.
    stop_timer();
    readflash |= 1 << fdc.drive;
    switch (discint) {
    case 2: // READ TRACK
        fdc.pcn[fdc.drive] = fdc.params[1];
        // Sector -2 begins the track; fdc_callback requests each following sector with -1.
        disc_readsector(fdc.drive, -2, fdc.pcn[fdc.drive], fdc.head, fdc.rate, fdc.size_code);
        break;
    case 5:
        fdc.data_pos = 0;
        if (fdc.pcjr)
            fdc.msr = 0xB0;
        disc_writesector(fdc.drive, fdc.sector, fdc.rw_cylinder, fdc.head, fdc.rate,
                         fdc.size_code);
        break;
    case 6:
        disc_readsector(fdc.drive, fdc.sector, fdc.rw_cylinder, fdc.head, fdc.rate,
                        fdc.size_code);
        break;
    }
}

void start_seek()
{
    // Sets the seeking bit of this drive and leaves the ready bit clear until the seek step in
    // fdc_callback.
    fdc.msr = 1 << fdc.drive;
    // SEEK carries a head bit, which ST0 reports; RECALIBRATE reports head 0.
    fdc.head = discint == 15 ? (fdc.params[0] >> 2) & 1 : 0;
    stop_timer();
    // -999 exceeds the track count of every drive type, and fdd_seek clamps the result to track 0.
    int delta = discint == 15 ? fdc.params[1] - fdc.pcn[fdc.drive] : -999;
    // fdd_seek moves the head immediately and returns the delay; pcn changes only when the timer
    // fires.
    timer_set_delay_enable(&fdc.timer, fdd_seek(fdc.drive, delta));
}

// The last parameter byte has arrived.
void start_command()
{
    fdc.msr = 0x30;
    // Default delay for every command. Those that finish through the image code or at once stop
    // it, a seek replaces it, and FORMAT TRACK keeps it as the delay before its first step.
    arm(256);
    disc_set_drivesel(fdc.drive & 1);
    // A command with parameters discards the reset replies that were not fetched.
    fdc_reset_stat = 0;
    // The mask strips the modifier bits, so C6h runs as 6; end_transfer_step reads the multitrack
    // bit from fdc.command.
    discint = fdc.command & 0x1F;
    switch (discint) {
    case 2:
    case 5:
    case 6:
        start_transfer();
        break;
    case 3: // SPECIFY
        fdc.specify[0] = fdc.params[0];
        fdc.specify[1] = fdc.params[1];
        // Bit 0 of the second SPECIFY byte selects non-DMA mode, so 1 there turns DMA off.
        fdc.dma = !(fdc.params[1] & 1);
        stop_timer();
        fdc.msr = 0x80;
        break;
    case 7:
    case 15:
        start_seek();
        break;
    case 10: // READ ID
        fdc_rate(fdc.drive);
        stop_timer();
        fdc.head = (fdc.params[0] >> 2) & 1;
        readflash |= 1 << fdc.drive;
        // The answer arrives through fdc_sectorid or one of the error reports, not through the
        // timer.
        disc_readaddress(fdc.drive, fdc.pcn[fdc.drive], fdc.head, fdc.rate);
        break;
    case 13: // FORMAT TRACK
        fdc_rate(fdc.drive);
        fdc.head = (fdc.params[0] >> 2) & 1;
        fdc.format_state = 1;
        fdc.data_pos = 0;
        fdc.msr = 0x30;
        break;
    default: // SENSE DRIVE STATUS, PERPENDICULAR MODE, CONFIGURE, mode: after the 256 us
        break;
    }
}

void data_write(uint8_t val)
{
    // Ready, non-DMA and busy with the direction bit clear: the controller is asking for sector
    // data, so the byte is neither a command nor a parameter.
    if ((fdc.msr & 0xF0) == 0xB0) {
        if (!fdc.fifo || fdc.pcjr) {
            fdc.data_latch = val;
            fdc.msr &= ~0x80;
        } else {
            fdc_fifo_buf_write(val);
            // The position wraps to 0 once the threshold is reached, and only then is the ready
            // bit dropped. With threshold 4 the guest may write four bytes in a row.
            if (!fdc.fifo_pos)
                fdc.msr &= ~0x80;
        }
        return;
    }
    // Equal counts mean that no parameters are outstanding, so the byte is a new command. This
    // holds after a reset and after the last parameter of a command.
    if (fdc.param_count == fdc.param_total) {
        fdc.tc = 0;
        fdc.data_ready = 0;
        fdc.command = val;
        command_info_t info;
        // SENSE INTERRUPT STATUS counts as invalid when neither a reset nor a seek has left
        // anything to report.
        if (!classify(val, info) || (info.nsc_only && !fdc.is_nsc) ||
            (val == 0x08 && !fdc_reset_stat && !fdc.int_pending)) {
            invalid_command();
            return;
        }
        if (info.params < 0) {
            // Stored unmasked and run within the port write, so the result is ready without a
            // delay.
            discint = val;
            fdc_callback(nullptr);
            return;
        }
        fdc.param_count = 0;
        fdc.param_total = info.params;
        fdc.msr = 0x90;
        if (val == 0x01 || (val & 0x1F) == 0x0D)
            fdc.format_state = 0;
        return;
    }
    if (fdc.param_count < (int)sizeof(fdc.params))
        fdc.params[fdc.param_count] = val;
    if (++fdc.param_count == fdc.param_total)
        start_command();
}

// Runs 200 us after a finished sector. With command C6h and last sector 9, sector 9 on head 0
// leads to sector 1 on head 1; sector 9 on head 1 returns to head 0, adds a cylinder and ends the
// transfer. Without the multitrack bit the first side already ends it.
void end_transfer_step()
{
    // Sector sequencing of READ DATA and WRITE DATA.
    if (fdc.sector == fdc.eot[fdc.drive]) {
        fdc.sector = 1;
        if ((fdc.command & 0x80) && fdc.head == 0)
            fdc.head = 1;
        else {
            if (fdc.command & 0x80)
                fdc.head = 0;
            fdc.rw_cylinder++;
            fdc.tc = 1;
        }
    } else
        fdc.sector++;
    // tc comes from the DMA channel or from the end of the cylinder above. The address has already
    // advanced, so terminal count in sector 3 of 9 reports sector 4.
    if (fdc.tc) {
        raise_irq();
        result7(fdc.drive | head_bits(), 0, 0, fdc.rw_cylinder, fdc.head, fdc.sector,
                fdc.size_code);
        discint = OP_IDLE;
        return;
    }
    if (discint == 6)
        disc_readsector(fdc.drive, fdc.sector, fdc.rw_cylinder, fdc.head, fdc.rate,
                        fdc.size_code);
    else
        disc_writesector(fdc.drive, fdc.sector, fdc.rw_cylinder, fdc.head, fdc.rate,
                         fdc.size_code);
}

// Takes FORMAT TRACK through four states: a short wait, collecting the ID bytes, writing the
// track, and the result. The timer drives the first three; the fourth is entered through
// fdc_finishread.
void format_step()
{
    // Sectors per track; each needs four ID bytes, so 9 sectors mean 36. The largest count, 255,
    // needs 1020, exactly the size of format_data.
    int sc = fdc.params[2];
    switch (fdc.format_state) {
    case 1:
        fdc.format_state = 2;
        arm(8);
        break;
    case 2:
        if (fdc.data_pos < sc * 4 && fdc.data_pos < (int)sizeof(fdc.format_data)) {
            // -1 means that no byte was available; data_pos then stays put and the fetch is
            // repeated 8 us later. The argument marks the final byte, after which no further one
            // is requested.
            int val = fdc_getdata(fdc.data_pos == sc * 4 - 1);
            if (val != -1)
                fdc.format_data[fdc.data_pos++] = (uint8_t)val;
        }
        if (fdc.data_pos >= sc * 4)
            fdc.format_state = 3;
        arm(8);
        break;
    case 3:
        // The image code now sets the pace, so the timer must rest until the track is written.
        stop_timer();
        fdc.format_state = 4;
        readflash |= 1 << fdc.drive;
        disc_format(fdc.drive, fdc.pcn[fdc.drive], fdc.head, fdc.rate, fdc.params[4]);
        break;
    case 4: {
        raise_irq();
        fdc.format_state = 0;
        // Sector number in the last ID quadruple: with 9 sectors this is format_data[34]. The
        // result reports one more than it, and 1 when no sectors were given.
        uint8_t last_r = sc ? fdc.format_data[(sc - 1) * 4 + 2] : 0;
        result7(fdc.drive | head_bits(), 0, 0, fdc.pcn[fdc.drive], fdc.head, last_r + 1,
                fdc.params[4]);
        break;
    }
    default:
        break;
    }
}

} // namespace

// Restores the defaults that the fdc_set and fdc_update functions change, such as the rate
// register flag and the density settings, so a board must call those afterwards.
void fdc_init()
{
    // A step clears the disc-change line; a poll that ran out ends the command as not found.
    fdd_seek_hook = fdc_discchange_clear;
    disc_notfound_hook = fdc_notfound;
    timer_add(&fdc.timer, fdc_callback, nullptr, 0);
    rate_register = false;
    fdc.dskchg_activelow = 0;
    fdc.enable_3f1 = 1;
    fdc.enh_mode = 0;
    fdc.densel_polarity = 1;
    fdc.densel_force = 0;
    fdc.rwc[0] = fdc.rwc[1] = 0;
    fdc.fifo = 0;
    fdc.fifo_threshold = 0;
    // The controller powers up in DMA mode; SPECIFY can choose programmed I/O.
    fdc.dma = 1;
}

// Returns the command interface to idle without arming the timer or raising an interrupt;
// soft_reset adds both. Equal parameter counts make the next data byte a command.
void fdc_reset()
{
    fdc.msr = 0x80;
    fdc.param_count = fdc.param_total = 0;
    fdc.st0 = 0;
    fdc.lock = 0;
    fdc.head = 0;
    if (!AT && !rate_register)
        fdc.rate = 2;
}

void fdc_add()
{
    // Claims 3F0h-3F5h here and 3F7h below, leaving 3F6h alone.
    io_sethandler(0x3F0, 6, fdc_read, nullptr, nullptr, fdc_write, nullptr, nullptr, nullptr);
    io_sethandler(0x3F7, 1, fdc_read, nullptr, nullptr, fdc_write, nullptr, nullptr, nullptr);
    fdc.pcjr = 0;
    fdc.ps1 = 0;
}

void fdc_add_pcjr()
{
    // The handlers look only at port & 7, so F0h-F5h reach the same registers as 3F0h-3F5h.
    io_sethandler(0xF0, 6, fdc_read, nullptr, nullptr, fdc_write, nullptr, nullptr, nullptr);
    timer_add(&fdc.watchdog_timer, fdc_watchdog_poll, &fdc, 0);
    fdc.pcjr = 1;
    fdc.ps1 = 0;
}

void fdc_remove()
{
    io_removehandler(0x3F0, 6, fdc_read, nullptr, nullptr, fdc_write, nullptr, nullptr, nullptr);
    io_removehandler(0x3F7, 1, fdc_read, nullptr, nullptr, fdc_write, nullptr, nullptr, nullptr);
}

void fdc_set_ps1() { fdc.ps1 = 1; }
void fdc_set_rate_register() { rate_register = true; }
void fdc_set_dskchg_activelow() { fdc.dskchg_activelow = 1; }
void fdc_3f1_enable(int flag) { fdc.enable_3f1 = flag; }
void fdc_update_is_nsc(int flag) { fdc.is_nsc = flag; }
void fdc_update_enh_mode(int flag) { fdc.enh_mode = flag; }
void fdc_update_densel_polarity(int flag) { fdc.densel_polarity = flag; }
void fdc_update_densel_force(int mode) { fdc.densel_force = mode; }

void fdc_update_rwc(int drive, int value)
{
    if (drive >= 0 && drive < 2)
        fdc.rwc[drive] = value;
}

int fdc_get_rwc(int drive) { return rwc_of(drive); }
void fdc_update_boot_drive(int value) { fdc.boot_drive = value; }
int fdc_get_boot_drive() { return fdc.boot_drive; }

void fdc_update_drvrate(int drive, int value)
{
    if (drive >= 0 && drive < 2)
        fdc.drvrate[drive] = value;
}

void fdc_update_rate(int drive) { compute_bit_rate(drive); }
int fdc_get_bitcell_period() { return fdc.bitcell_period; }

// Reached through fdd_seek_hook, so the drive number already has the swap applied.
void fdc_discchange_clear(int drive)
{
    if (drive >= 0 && drive < 2)
        disc_changed[drive] = 0;
}

int fdc_discchange_read()
{
    int d = fdc.drive;
    // An empty drive reads as changed even after a step has cleared the flag.
    return (d >= 0 && d < 2 && (disc_changed[d] || drive_empty[d])) ? 1 : 0;
}

void *fdc_state(size_t *size, ss_keep_t **keep)
{
    // The registers only: the timers stay those of the running machine.
    if (size)
        *size = sizeof(fdc_regs_t);
    if (keep)
        *keep = nullptr;
    return static_cast<fdc_regs_t *>(&fdc);
}

void fdc_reset_fifo_buf()
{
    fdc.fifo_pos = 0;
    memset(fdc.fifo_buf, 0, sizeof(fdc.fifo_buf));
}

// fifo_threshold is at most 16, the size of fifo_buf.
void fdc_fifo_buf_write(int val)
{
    // The position returns to 0 after a full batch, and callers take 0 as the sign of that: with
    // threshold 4 it runs 1, 2, 3, 0. The test also keeps the modulo from dividing by zero while
    // the threshold is 0, as after fdc_init.
    if (fdc.fifo_pos < fdc.fifo_threshold) {
        fdc.fifo_buf[fdc.fifo_pos] = (uint8_t)val;
        fdc.fifo_pos = (fdc.fifo_pos + 1) % fdc.fifo_threshold;
    }
}

int fdc_fifo_buf_read()
{
    // Covers threshold 0 too. Reads and writes share fifo_pos, so a batch has to be complete
    // before the direction changes.
    if (fdc.fifo_pos >= fdc.fifo_threshold)
        return 0;
    int val = fdc.fifo_buf[fdc.fifo_pos];
    fdc.fifo_pos = (fdc.fifo_pos + 1) % fdc.fifo_threshold;
    return val;
}

// In DMA mode the bytes bypass fifo_buf; only the position moves, so that the batch boundaries
// still show.
void fdc_fifo_buf_dummy()
{
    if (fdc.fifo_pos < fdc.fifo_threshold)
        fdc.fifo_pos = (fdc.fifo_pos + 1) % fdc.fifo_threshold;
}

uint8_t fdc_read(uint16_t port, void *)
{
    cpu_state.cycles -= 8 * isa_cycles;
    int sel = selected_drive();
    switch (port & 7) {
    case 1:
        if (!fdc.enable_3f1)
            return 0xFF;
        return (((fdc.dor >> 4) & 3) | (sel == 0 ? 0x20 : 0)) + 0x30;
    case 3:
        if (fdc.ps1)
            return fdd_is_525(sel) ? 0x20 : fdd_is_ed(sel) ? 0x10 : 0x00;
        if (fdc.enh_mode)
            return (uint8_t)(fdc.rwc[sel] << 4);
        return 0x20;
    case 4:
        return fdc.msr;
    case 5:
        if (paramstogo) {
            uint8_t val = fdc.result[10 - paramstogo];
            paramstogo--;
            // While bytes remain, ready, direction and busy stay set; after the last one 80h
            // announces that a command can be written.
            fdc.msr = paramstogo ? ((fdc.msr | 0xC0) & 0xF0) : 0x80;
            return val;
        }
        // Frees the latch, so the next fdc_data call does not count as an overrun. The mask drops
        // the ready bit until that byte arrives.
        fdc.data_ready = 0;
        fdc.msr &= 0x70;
        return fdc.data_latch;
    case 7: {
        // The change line is reported only while the motor bit of the selected drive is on: 10h
        // for drive 0, 20h for drive 1.
        uint8_t val = ((fdc.dor & (0x10 << sel)) && (disc_changed[sel] || drive_empty[sel])) ? 0x80 : 0;
        if (fdc.dskchg_activelow)
            val ^= 0x80;
        return val | 0x01;
    }
    default:
        return 0xFF;
    }
}

void fdc_write(uint16_t port, uint8_t val, void *)
{
    cpu_state.cycles -= 8 * isa_cycles;
    switch (port & 7) {
    case 2:
        dor_write(val);
        break;
    case 3:
        if (fdc.enh_mode)
            fdc.rwc[selected_drive()] = (val >> 4) & 3;
        break;
    case 4:
        // Bit 7 resets on every write that has it set; unlike the output register, no edge is
        // needed.
        if (val & 0x80)
            soft_reset();
        break;
    case 5:
        data_write(val);
        break;
    case 7:
        if (AT || rate_register)
            fdc.rate = val & 3;
        break;
    default:
        break;
    }
}

// Runs the step named by discint, called by the timer or directly by data_write for commands
// without parameters. Steps with a result end in result_phase; those without one set the status to
// 80h and discint to 0.
void fdc_callback(void *)
{
    switch (discint) {
    case OP_SEEK_IRQ:
        raise_irq();
        // Ready again, with the seeking bits in the low half kept.
        fdc.msr = (fdc.msr & 0x0F) | 0x80;
        discint = OP_IDLE;
        break;
    case OP_IDLE:
        fdc.msr = (fdc.msr & 0x0F) | 0x80;
        break;
    case OP_RESET:
        raise_irq();
        // One SENSE INTERRUPT STATUS reply for each of the four drive numbers.
        fdc_reset_stat = 4;
        discint = OP_IDLE;
        break;
    case 1: // mode (National Semiconductor)
        fdc.densel_force = fdc.params[2] >> 6;
        fdc.msr = 0x80;
        discint = 0;
        break;
    case 2: // READ TRACK next step
        // eot serves as a countdown. With 9, start_transfer requests the first sector and this
        // step eight more; the ninth call reaches 0 and ends the command.
        fdc.eot[fdc.drive]--;
        if (fdc.eot[fdc.drive] <= 0 || fdc.tc) {
            raise_irq();
            result7(fdc.drive | head_bits(), 0, 0, fdc.pcn[fdc.drive], fdc.head, fdc.sector,
                    fdc.size_code);
        } else
            disc_readsector(fdc.drive, -1, fdc.pcn[fdc.drive], fdc.head, fdc.rate, fdc.size_code);
        break;
    case 4: { // SENSE DRIVE STATUS
        int u = fdc.params[0] & 1;
        uint8_t st3;
        if (fdd_get_type(u)) {
            // 20h is drive ready and 08h two-sided. Without a drive the answer holds only the
            // drive bits and the fault bit 80h.
            st3 = (fdc.params[0] & 7) | 0x28;
            if (fdd_track0(u))
                st3 |= 0x10;
            if (writeprot[u])
                st3 |= 0x40;
        } else
            st3 = (fdc.params[0] & 3) | 0x80;
        fdc.result[9] = st3;
        result_phase(1, (fdc.msr & 0x0F) | 0xD0);
        break;
    }
    case 5:
    case 6:
        end_transfer_step();
        break;
    case 7:
    case 15: {
        // The present cylinder changes only now, when the seek time has passed. The interrupt
        // follows after a second delay through OP_SEEK_IRQ.
        fdc.pcn[fdc.drive] = discint == 15 ? fdc.params[1] : 0;
        bool ok = fdc.drive <= 1 && fdd_get_type(fdc.params[0] & 1);
        // 20h is seek end; 68h adds abnormal termination (40h) and not ready (08h), for drives 2
        // and 3 or an absent drive.
        fdc.st0 = (ok ? 0x20 : 0x68) | (fdc.params[0] & 3) | head_bits();
        fdc.int_pending = 1;
        fdc.msr = 0x80 | (1 << fdc.drive);
        arm(discint == 15 ? 1024 : 2048);
        discint = OP_SEEK_IRQ;
        break;
    }
    case 8: // SENSE INTERRUPT STATUS
        // After a reset the count runs 4, 3, 2, 1 and the replies are C0h, C1h, C2h, C3h, plus the
        // head bit. Only the last one clears int_pending.
        if (fdc_reset_stat) {
            fdc.result[8] = 0xC0 | (4 - fdc_reset_stat) | head_bits();
            if (!--fdc_reset_stat)
                fdc.int_pending = 0;
        } else {
            fdc.result[8] = fdc.st0;
            fdc.int_pending = 0;
        }
        fdc.result[9] = (uint8_t)fdc.pcn[fdc.drive];
        result_phase(2, (fdc.msr & 0x0F) | 0xD0);
        break;
    case 13:
        format_step();
        break;
    case 14: { // DUMPREG
        // Ten bytes fill the whole result array. Drives 2 and 3 report cylinder 0.
        const uint8_t regs[10] = {(uint8_t)fdc.pcn[0], (uint8_t)fdc.pcn[1], 0, 0,
                                  fdc.specify[0], fdc.specify[1], (uint8_t)fdc.eot[fdc.drive],
                                  (uint8_t)((fdc.lock ? 0x80 : 0) | (fdc.perpendicular & 0x7F)),
                                  fdc.config, fdc.pretrk};
        memcpy(fdc.result, regs, 10);
        result_phase(10, (fdc.msr & 0x0F) | 0xD0);
        break;
    }
    case 16: // VERSION
        // 90h is the answer of an enhanced controller; a plain uPD765 answers 80h, as to an
        // invalid command.
        fdc.result[9] = 0x90;
        result_phase(1, (fdc.msr & 0x0F) | 0xD0);
        break;
    case 18: // PERPENDICULAR MODE
        fdc.perpendicular = fdc.params[0];
        fdc.msr = 0x80;
        discint = 0;
        break;
    case 19: // CONFIGURE
        fdc.config = fdc.params[1];
        fdc.pretrk = fdc.params[2];
        // Bit 5 disables the FIFO, and the low four bits hold the threshold less one. 57h turns
        // the FIFO on with threshold 8; the highest value, 16, still fits fifo_buf.
        fdc.fifo = !(fdc.config & 0x20);
        fdc.fifo_threshold = (fdc.config & 0x0F) + 1;
        pclog("FIFO is now %02X, threshold is %02X\n", fdc.fifo, fdc.fifo_threshold);
        fdc.msr = 0x80;
        discint = 0;
        break;
    case 20: // UNLOCK
        fdc.lock = 0;
        fdc.result[9] = 0x00;
        result_phase(1, (fdc.msr & 0x0F) | 0xD0);
        break;
    case 24: // part identification (National Semiconductor)
        fdc.result[9] = 0x73;
        result_phase(1, (fdc.msr & 0x0F) | 0xD0);
        break;
    case OP_LOCK:
        fdc.lock = 1;
        // The reply carries the lock state in bit 4: 10h here, 00h after UNLOCK.
        fdc.result[9] = 0x10;
        result_phase(1, (fdc.msr & 0x0F) | 0xD0);
        break;
    case OP_INVALID:
        fdc.data_latch = 0x80;
        fdc.st0 = 0x80;
        fdc.result[9] = 0x80;
        result_phase(1, (fdc.msr & 0x0F) | 0xD0);
        break;
    default:
        break;
    }
}

// Re-arms itself every millisecond until the count runs out, then interrupts if bit 5 of the
// output register allows it. It calls picint directly because raise_irq is silent on the PCjr.
void fdc_watchdog_poll(void *)
{
    if (--fdc.watchdog_count > 0)
        timer_advance_enable(&fdc.watchdog_timer, 1000 * TIMER_USEC);
    else if (fdc.dor & 0x20)
        picint(FDC_IRQ);
}

int fdc_data(uint8_t val)
{
    // After terminal count the rest of the sector still passes under the head, but its bytes are
    // dropped without an error.
    if (fdc.tc)
        return 0;
    if (fdc.dma && !fdc.pcjr) {
        int r = dma_channel_write(FDC_DMA, val);
        // Bit 16 of the DMA result is terminal count. -1 has that bit set too, so it must be
        // excluded first.
        if (r != -1 && (r & 0x10000))
            fdc.tc = 1;
        if (fdc.fifo)
            fdc_fifo_buf_dummy();
        if (!fdc.fifo || !fdc.fifo_pos) {
            fdc.data_ready = 1;
            fdc.msr = 0xD0;
        }
        return 0;
    }
    // The guest has not yet fetched the previous byte or batch, so the new one has no place to go.
    if (fdc.data_ready) {
        fdc_overrun();
        return -1;
    }
    if (fdc.fifo && !fdc.pcjr) {
        fdc_fifo_buf_write(val);
        // The batch is not full yet; the guest is signalled only when the position wraps to 0.
        if (fdc.fifo_pos)
            return 0;
    } else
        fdc.data_latch = val;
    fdc.data_ready = 1;
    fdc.msr = 0xF0;
    return 0;
}

int fdc_getdata(int last)
{
    // After terminal count the rest of the sector is written with zeros.
    if (fdc.tc)
        return 0;
    // The PCjr uses the single latch even if CONFIGURE has turned the FIFO on.
    bool fifo = fdc.fifo && !fdc.pcjr;
    int val;
    if (fdc.dma && !fdc.pcjr) {
        int r = dma_channel_read(FDC_DMA);
        if (r == -1)
            return -1;
        // The byte that brings terminal count is still returned; only later calls yield zeros.
        if (r & 0x10000)
            fdc.tc = 1;
        val = r & 0xFF;
        if (fdc.fifo)
            fdc_fifo_buf_dummy();
        if (!last && (!fdc.fifo || !fdc.fifo_pos))
            fdc.msr = 0x90;
        return val;
    }
    val = fifo ? fdc_fifo_buf_read() : fdc.data_latch;
    // Asks the guest for more when the latch or the batch is used up, but not after the last byte,
    // which would request data that nobody takes.
    if (!last && (!fifo || !fdc.fifo_pos))
        fdc.msr = 0xB0;
    return val;
}

// discint still names the running command, so after 200 us fdc_callback goes on with its next
// sector or with the format result.
void fdc_finishread() { arm(200); }

void fdc_sectorid(uint8_t c, uint8_t h, uint8_t r, uint8_t n, uint8_t, uint8_t)
{
    stop_timer();
    raise_irq();
    result7(fdc.drive | head_bits(), 0, 0, c, h, r, n);
}

// Each pair is ST1 and ST2. Reason 2, for example, gives 04h (no data) and 10h (wrong cylinder);
// an unknown reason is reported as 0.
void fdc_notfound(int reason)
{
    static const uint8_t st[4][2] = {{0x05, 0x00}, {0x04, 0x00}, {0x04, 0x10}, {0x04, 0x12}};
    if (reason < 0 || reason > 3)
        reason = 0;
    error_result(st[reason][0], st[reason][1]);
}

// 20h in ST1 is a CRC error; the same bit in ST2 places it in the data field, so a header error
// leaves ST2 at 0.
void fdc_datacrcerror() { error_result(0x20, 0x20); }
void fdc_headercrcerror() { error_result(0x20, 0x00); }
void fdc_writeprotect() { error_result(0x02, 0x00); }
// A write the image file did not take reads to the guest as a data error.
void fdc_writeerror() { error_result(0x20, 0x20); }
void fdc_indexpulse() {}

void fdc_overrun()
{
    // Stops the image code first, so it delivers no more bytes into the result phase. ST1 then
    // reports 10h, overrun, with a zero sector address.
    disc_sector_stop();
    stop_timer();
    raise_irq();
    result7(0x40 | fdc.drive | head_bits(), 0x10, 0, 0, 0, 0, 0);
}
