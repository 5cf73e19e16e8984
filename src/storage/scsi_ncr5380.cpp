// The NCR 5380 SCSI chip, driven signal by signal by the guest, and the 53C400 block engine
// that moves 128-byte blocks between the bus and its buffer, on the LCS-6821N, RT1000B and
// T130B cards.
#include "storage/scsi_ncr5380.h"

#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/log.h"
#include "core/pit.h"

// Guest accesses arrive through the memory window or the I/O ports and are sorted into chip
// registers, 53C400 registers, the block buffer or plain RAM. Chip writes end by driving the SCSI
// bus, so programmed transfers need nothing more. For block transfers a timer callback moves bytes
// between the bus and the buffer while the guest works the other side; the buffer-ready bit in
// ctrl says whose turn it is. The engine runs only once a start register has been written with DMA
// mode on and a block count has been loaded, in either order.
#define LCS6821N_ROM "Longshine LCS-6821N - BIOS version 1.04.bin"
#define RT1000B_ROM "Rancho_RT1000_RTBios_version_8.10R.bin"
#define T130B_ROM "trantor_t130b_bios_v2.14.bin"

// The handlers take offsets with a 3FFFh mask and the ROM mask is the size minus one, so the base
// must stay 16 KB aligned and the size a power of two.
#define NCR_WINDOW_BASE 0xDC000
#define NCR_WINDOW_SIZE 0x4000
#define T130B_PORT 0x350

// The chip's signals onto the bus.
static uint32_t ncr5380_signals(const ncr5380_t *chip)
{
    uint32_t s = SCSI_SET_DATA(chip->output_data);
    if (chip->icr & NCR_ICR_DBP)
        s |= SCSI_DBP;
    if (chip->icr & NCR_ICR_SEL)
        s |= SCSI_SEL;
    if (chip->tcr & NCR_TCR_IO)
        s |= SCSI_IO;
    if (chip->tcr & NCR_TCR_CD)
        s |= SCSI_CD;
    if (chip->tcr & NCR_TCR_MSG)
        s |= SCSI_MSG;
    if (chip->tcr & NCR_TCR_REQ)
        s |= SCSI_REQ;
    if (chip->icr & NCR_ICR_BSY)
        s |= SCSI_BSY;
    if (chip->icr & (NCR_ICR_ACK | NCR_ICR_ATN))
        s |= SCSI_ACK;
    if (chip->mode & NCR_MODE_ARBITRATE)
        s |= SCSI_ARB;
    return s;
}

// Clears the registers only: the bus, priv and dma_changed are left alone, and dma_changed is not
// called, so a running block timer is not stopped from here.
void ncr5380_reset(ncr5380_t *chip)
{
    chip->output_data = chip->icr = chip->mode = chip->tcr = 0;
    chip->select_enable = chip->bus_status = 0;
    chip->dma_mode = NCR_DMA_NONE;
}

// Only the low three address bits select a register, so callers may pass a window offset or a port
// number. The dma_changed hook is called without a null check and must be set before the first
// write.
void ncr5380_write(uint32_t addr, uint8_t val, ncr5380_t *chip)
{
    switch (addr & 7) {
    case 0: chip->output_data = val; break;
    case 1: chip->icr = val; break;
    case 2:
        // Arbitration always wins at once.
        if ((val & NCR_MODE_ARBITRATE) && !(chip->mode & NCR_MODE_ARBITRATE)) {
            // Set only when the arbitrate bit goes from 0 to 1; the next write to register 1
            // replaces the whole of icr, this bit included.
            chip->icr |= NCR_ICR_ARB_IN_PROGRESS;
            chip->icr &= ~NCR_ICR_LOST_ARB;
        }
        chip->mode = val;
        // Called before dma_mode is cleared below, but the enable argument is already the new one,
        // so dropping the DMA bit stops the timer here. Setting the bit alone starts nothing while
        // dma_mode is still none; the write to register 5 or 7 does that.
        chip->dma_changed(chip, chip->dma_mode, val & NCR_MODE_DMA);
        if (!(val & NCR_MODE_DMA)) {
            chip->tcr &= ~NCR_TCR_LAST_BYTE_SENT;
            chip->bus_status &= ~NCR_STATUS_END_OF_DMA;
            chip->dma_mode = NCR_DMA_NONE;
        }
        break;
    case 3: chip->tcr = val; break;
    case 4: chip->select_enable = val; break;
    case 5:
        chip->dma_mode = NCR_DMA_SEND;
        chip->dma_changed(chip, chip->dma_mode, chip->mode & NCR_MODE_DMA);
        break;
    case 6: pclog_limited("Bad NCR5380 write %06x %02x\n", addr, val); break;
    case 7:
        chip->dma_mode = NCR_DMA_INITIATOR_RECEIVE;
        chip->dma_changed(chip, chip->dma_mode, chip->mode & NCR_MODE_DMA);
        break;
    }
    // Reached from every case, so a change in any register shows on the bus at once.
    scsi_bus_update(&chip->bus, ncr5380_signals(chip));
}

uint8_t ncr5380_read(uint32_t addr, ncr5380_t *chip)
{
    switch (addr & 7) {
    case 0:
        // While the chip drives the data bus the guest reads back its own latch instead of
        // sampling the bus.
        if (chip->icr & NCR_ICR_DBP)
            return chip->output_data;
        return SCSI_GET_DATA(scsi_bus_read(&chip->bus));
    case 1: return chip->icr;
    case 2: return chip->mode;
    case 3: return chip->tcr;
    case 4: return uint8_t(scsi_bus_read(&chip->bus) & 0x7F);
    case 5: {
        // Moves the I/O, C/D and MSG bits of tcr to the places they have in the bus word: tcr 03h
        // becomes 0Ch, which can be compared directly with the masked bus phase.
        uint32_t tcr_phase = uint32_t(chip->tcr & 7) << 2;
        uint8_t v = 0;
        if (scsi_bus_match(&chip->bus, tcr_phase))
            v |= NCR_STATUS_PHASE_MATCH;
        uint32_t bus = scsi_bus_read(&chip->bus);
        if (bus & SCSI_REQ) {
            if (chip->mode & NCR_MODE_DMA) {
                v |= NCR_STATUS_DMA_REQ;
                // The phase mismatch interrupt is noticed only when this register is read in DMA
                // mode with REQ up. It is latched before bus_status is merged below, so the same
                // read already reports it.
                if ((bus & SCSI_PHASE_MASK) != tcr_phase)
                    chip->bus_status |= NCR_STATUS_INT;
            }
        }
        if (!(bus & SCSI_BSY) && (chip->mode & NCR_MODE_MONITOR_BUSY))
            v |= NCR_STATUS_BUSY_ERROR;
        v |= chip->bus_status & (NCR_STATUS_END_OF_DMA | NCR_STATUS_INT);
        return v;
    }
    case 6: pclog_limited("Bad NCR5380 read %06x\n", addr); return 0xFF;
    // Reading register 7 acknowledges the interrupt; the value carries nothing.
    default: chip->bus_status &= ~NCR_STATUS_INT; return 0xFF;
    }
}

// --- 53C400 block engine -------------------------------------------------------------------

static void dma_timer_start(ncr53c400_t *card)
{
    // A timer already running keeps its deadline, so repeated register writes cannot keep pushing
    // the next callback away.
    if (!card->dma_timer.enabled)
        timer_set_delay_enable(&card->dma_timer, TIMER_USEC);
}

void ncr53c400_dma_changed(ncr5380_t *chip, int dma_mode, int dma_enabled)
{
    auto *card = static_cast<ncr53c400_t *>(chip->priv);
    // Needs both a chosen transfer mode and the DMA bit: mode register 02h followed by a write to
    // register 7 gives 3 and 2, hence enabled.
    card->dma_enabled = dma_mode && dma_enabled;
    if (card->dma_enabled && card->count_loaded)
        dma_timer_start(card);
    else
        timer_disable(&card->dma_timer);
}

// Looks at the bus at most ten times. On failure the callers leave their loop before touching
// engine_pos, so the same byte is tried again on the next tick.
static bool wait_req(scsi_bus_t *bus)
{
    for (int i = 0; i < 10; i++)
        if (scsi_bus_read(bus) & SCSI_REQ)
            return true;
    return false;
}

// Raises and then drops ACK around one byte, with the other signals held steady through both
// updates.
static void ack_pulse(ncr5380_t *chip, uint32_t signals)
{
    scsi_bus_update(&chip->bus, signals | SCSI_ACK);
    scsi_bus_update(&chip->bus, signals);
}

// A block has crossed: the buffer goes back to the guest; after the last block, end of DMA.
static void block_done(ncr53c400_t *card, bool send)
{
    ncr5380_t *chip = &card->chip;
    card->engine_pos = 0;
    card->buf_pos = 0;
    card->ctrl &= ~NCR53C400_CTRL_BUF_READY;
    // An 8-bit count that is decremented before it is tested: a loaded 1 ends after one block,
    // while a loaded 0 wraps to 255 and runs for 256 blocks, 32768 bytes.
    card->block_count--;
    if (send)
        card->busy = 0;
    if (!card->block_count) {
        // Ends the callback's loop and keeps dma_changed from restarting the timer until the guest
        // loads a new count.
        card->count_loaded = 0;
        timer_disable(&card->dma_timer);
        if (send)
            chip->tcr |= NCR_TCR_LAST_BYTE_SENT;
        // Stays set until the guest writes the mode register without the DMA bit, or the chip is
        // reset.
        chip->bus_status |= NCR_STATUS_END_OF_DMA;
        if (chip->mode & NCR_MODE_ENA_EOP_INT)
            chip->bus_status |= NCR_STATUS_INT;
    }
}

void ncr53c400_dma_callback(void *p)
{
    auto *card = static_cast<ncr53c400_t *>(p);
    ncr5380_t *chip = &card->chip;
    // Rearmed before any work, so that block_done or dma_changed can still switch the timer off
    // during this call; rearming at the end would undo that.
    timer_advance_enable(&card->dma_timer, TIMER_USEC);

    switch (chip->dma_mode) {
    case NCR_DMA_INITIATOR_RECEIVE:
        if (!(card->ctrl & NCR53C400_CTRL_DIR_READ)) {
            pclog_limited("DMA_INITIATOR_RECEIVE with DMA direction set wrong\n");
            break;
        }
        // At most 50 bytes move per tick, and block_done clears the ready bit, which stops the
        // loop at a block boundary. A full block therefore takes at least three ticks: 50, 50 and
        // 28 bytes.
        for (int n = 0; n < 50 && (card->ctrl & NCR53C400_CTRL_BUF_READY) && card->count_loaded; n++) {
            if (!wait_req(&chip->bus))
                break;
            // The byte is sampled before the ACK pulse, since the acknowledge lets the target go
            // on to the next one.
            uint8_t v = SCSI_GET_DATA(scsi_bus_read(&chip->bus));
            ack_pulse(chip, ncr5380_signals(chip));
            card->buffer[card->engine_pos++ & (NCR53C400_BUFFER_SIZE - 1)] = v;
            if (card->engine_pos >= NCR53C400_BUFFER_SIZE)
                block_done(card, false);
        }
        break;
    case NCR_DMA_SEND:
        if (card->ctrl & NCR53C400_CTRL_DIR_READ) {
            pclog_limited("DMA_SEND with DMA direction set wrong\n");
            break;
        }
        for (int n = 0; n < 50 && (card->ctrl & NCR53C400_CTRL_BUF_READY) && card->count_loaded; n++) {
            if (!wait_req(&chip->bus))
                break;
            uint8_t v = card->buffer[card->engine_pos++ & (NCR53C400_BUFFER_SIZE - 1)];
            // The buffered byte takes the place of the output latch in the bus word; the latch
            // itself is not changed.
            ack_pulse(chip, (ncr5380_signals(chip) & ~SCSI_DATA_MASK) | SCSI_SET_DATA(v));
            if (card->engine_pos >= NCR53C400_BUFFER_SIZE)
                block_done(card, true);
        }
        break;
    default: pclog_limited("DMA callback bad mode %i\n", chip->dma_mode); break;
    }

    // Bus free under monitor busy ends DMA mode.
    if (!(scsi_bus_read(&chip->bus) & SCSI_BSY) && (chip->mode & NCR_MODE_MONITOR_BUSY)) {
        // Unlike a mode write by the guest, this leaves the end-of-DMA and last-byte-sent bits as
        // they are, so they can still be read afterwards.
        chip->mode &= ~NCR_MODE_DMA;
        chip->dma_mode = NCR_DMA_NONE;
        chip->dma_changed(chip, 0, 0);
    }
}

// --- 53C400 registers -----------------------------------------------------------------------

static uint8_t buffer_read(ncr53c400_t *card)
{
    // With the wrong direction or a drained buffer the guest gets FFh and its position does not
    // move.
    if (!(card->ctrl & NCR53C400_CTRL_DIR_READ) || card->buf_pos >= NCR53C400_BUFFER_SIZE)
        return 0xFF;
    uint8_t v = card->buffer[card->buf_pos++];
    if (card->buf_pos == NCR53C400_BUFFER_SIZE)
        card->ctrl |= NCR53C400_CTRL_BUF_READY; // emptied: the engine may fill it again
    return v;
}

static void buffer_write(ncr53c400_t *card, uint8_t val)
{
    // Bytes beyond the 128th are dropped until the engine has sent the block and block_done has
    // set the position back to 0.
    if ((card->ctrl & NCR53C400_CTRL_DIR_READ) || card->buf_pos >= NCR53C400_BUFFER_SIZE)
        return;
    card->buffer[card->buf_pos++] = val;
    if (card->buf_pos == NCR53C400_BUFFER_SIZE) {
        card->ctrl |= NCR53C400_CTRL_BUF_READY; // filled: the engine may send it
        card->busy = 1;
    }
}

// The 53C400's own registers: offset 0 control/status, 1 block counter, 2-3 nothing.
static uint8_t ncr53c400_reg_read(ncr53c400_t *card, int reg)
{
    switch (reg) {
    // Not-busy is computed on each read and never stored in ctrl. After card_init ctrl is 04h and
    // busy is 0, so the guest reads 84h.
    case 0: return card->ctrl | (card->busy ? 0 : NCR53C400_STATUS_NOT_BUSY);
    case 1: return card->block_count;
    default: return 0xFF;
    }
}

static void ncr53c400_reg_write(ncr53c400_t *card, int reg, uint8_t val)
{
    if (reg == 0) {
        uint8_t old = card->ctrl;
        // Only a change of direction resets the buffer; writing the same direction again leaves a
        // partly moved block intact. For reading, the guest's position goes to the end, nothing
        // being there to read yet, and the engine may fill; for writing, the guest starts at 0 and
        // the engine waits.
        if ((val & NCR53C400_CTRL_DIR_READ) && !(old & NCR53C400_CTRL_DIR_READ)) {
            card->buf_pos = NCR53C400_BUFFER_SIZE;
            card->ctrl |= NCR53C400_CTRL_BUF_READY;
        } else if (!(val & NCR53C400_CTRL_DIR_READ) && (old & NCR53C400_CTRL_DIR_READ)) {
            card->buf_pos = 0;
            card->ctrl &= ~NCR53C400_CTRL_BUF_READY;
        }
        // The guest sets bits 3 to 6 only; the ready bit belongs to the buffer logic and survives
        // the write. From 04h, writing 40h gives 44h.
        card->ctrl = (card->ctrl & 0x87) | (val & 0x78);
    } else if (reg == 1) {
        card->block_count = val;
        card->count_loaded = 1;
        card->engine_pos = 0; // a new transfer starts at a block boundary
        // The counterpart of dma_changed: whichever of the count and the DMA enable comes second
        // starts the timer.
        if (!card->dma_enabled)
            timer_disable(&card->dma_timer);
        else
            dma_timer_start(card);
        if (card->ctrl & NCR53C400_CTRL_DIR_READ) {
            card->buf_pos = NCR53C400_BUFFER_SIZE;
            card->ctrl |= NCR53C400_CTRL_BUF_READY;
        } else {
            card->buf_pos = 0;
            card->ctrl &= ~NCR53C400_CTRL_BUF_READY;
        }
    }
}

// --- LCS-6821N and RT1000B window -----------------------------------------------------------

uint8_t lcs6821n_read(uint32_t addr, void *p)
{
    auto *card = static_cast<ncr53c400_t *>(p);
    uint32_t off = addr & 0x3FFF;
    if (off < 0x2000)
        return card->rom.rom[off];
    if (off < 0x3800)
        return 0xFF;
    // The 64 scratch bytes appear twice in this 128-byte range.
    if (off < 0x3880)
        return card->scratch[off & 0x3F];
    if (off < 0x3900)
        return ncr5380_read(off, &card->chip);
    // Any address in this range reads the next buffer byte; the offset is ignored, so a block copy
    // over 128 addresses drains exactly one block.
    if (off < 0x3980)
        return buffer_read(card);
    if (off < 0x3A00)
        return off < 0x3984 ? ncr53c400_reg_read(card, off & 3) : 0xFF;
    // The RAM fills the rest of the window: 4000h less 3A00h is 600h, the 1536 bytes of the array.
    return card->ram[off - 0x3A00];
}

void lcs6821n_write(uint32_t addr, uint8_t val, void *p)
{
    auto *card = static_cast<ncr53c400_t *>(p);
    uint32_t off = addr & 0x3FFF;
    if (off < 0x3800)
        return;
    if (off < 0x3880)
        card->scratch[off & 0x3F] = val;
    else if (off < 0x3900)
        ncr5380_write(off, val, &card->chip);
    else if (off < 0x3980)
        buffer_write(card, val);
    else if (off < 0x3A00) {
        if (off < 0x3984)
            ncr53c400_reg_write(card, off & 3, val);
    } else
        card->ram[off - 0x3A00] = val;
}

// --- T130B window and ports -----------------------------------------------------------------

uint8_t t130b_read(uint32_t addr, void *p)
{
    auto *card = static_cast<ncr53c400_t *>(p);
    uint32_t off = addr & 0x3FFF;
    if (off < 0x1800)
        return card->rom.rom[off];
    // This card uses only the first 128 bytes of the RAM array.
    if (off < 0x1880)
        return card->ram[off & 0x7F];
    return 0xFF;
}

void t130b_write(uint32_t addr, uint8_t val, void *p)
{
    auto *card = static_cast<ncr53c400_t *>(p);
    uint32_t off = addr & 0x3FFF;
    if (off >= 0x1800 && off < 0x1880)
        card->ram[off & 0x7F] = val;
}

uint8_t t130b_in(uint16_t port, void *p)
{
    auto *card = static_cast<ncr53c400_t *>(p);
    int reg = port & 0x0F;
    if (reg < 4)
        return ncr53c400_reg_read(card, reg);
    if (reg < 6)
        return buffer_read(card);
    if (reg < 8)
        return 0xFF;
    // Ports 358h to 35Fh are chip registers 0 to 7; the chip drops bit 3 itself, so 35Dh reaches
    // register 5.
    return ncr5380_read(reg, &card->chip);
}

void t130b_out(uint16_t port, uint8_t val, void *p)
{
    auto *card = static_cast<ncr53c400_t *>(p);
    int reg = port & 0x0F;
    if (reg < 4)
        ncr53c400_reg_write(card, reg, val);
    else if (reg < 6)
        buffer_write(card, val);
    else if (reg >= 8)
        ncr5380_write(reg, val, &card->chip);
}

// --- Cards ------------------------------------------------------------------------------------

static ncr53c400_t *card_init(const char *rom_name, bool t130b)
{
    auto *card = static_cast<ncr53c400_t *>(calloc(1, sizeof(ncr53c400_t)));
    if (!card)
        return nullptr;
    // A nonzero result means failure; nothing else has been registered by then, so freeing the
    // card is enough.
    if (rom_init(&card->rom, rom_name, NCR_WINDOW_BASE, NCR_WINDOW_SIZE, NCR_WINDOW_SIZE - 1, 0,
                 MEM_MAPPING_EXTERNAL)) {
        pclog("NCR 5380 card: BIOS image '%s' not found\n", rom_name);
        free(card);
        return nullptr;
    }
    // The card's own mapping covers the same addresses and serves the image from its read handler,
    // so the ROM's mapping must not answer there.
    mem_mapping_disable(&card->rom.mapping);
    if (t130b)
        mem_mapping_add(&card->mapping, NCR_WINDOW_BASE, NCR_WINDOW_SIZE, t130b_read, nullptr, nullptr, t130b_write,
                        nullptr, nullptr, card->rom.rom, MEM_MAPPING_EXTERNAL, card);
    else
        mem_mapping_add(&card->mapping, NCR_WINDOW_BASE, NCR_WINDOW_SIZE, lcs6821n_read, nullptr, nullptr,
                        lcs6821n_write, nullptr, nullptr, card->rom.rom, MEM_MAPPING_EXTERNAL, card);
    ncr5380_reset(&card->chip);
    card->chip.dma_changed = ncr53c400_dma_changed;
    card->chip.priv = card;
    // Direction is write but the guest's position is at the end, so buffer writes are ignored
    // until a block count is loaded or the direction is switched to read and back.
    card->ctrl = NCR53C400_CTRL_BUF_READY;
    card->buf_pos = NCR53C400_BUFFER_SIZE;
    scsi_bus_init(&card->chip.bus);
    timer_add(&card->dma_timer, ncr53c400_dma_callback, card, 0);
    if (t130b)
        io_sethandler(T130B_PORT, 16, t130b_in, nullptr, nullptr, t130b_out, nullptr, nullptr, card);
    return card;
}

// These two cards differ only in their BIOS image; the flag selects the other window layout and
// the I/O ports.
void *scsi_lcs6821n_init(const device_t *info) { return card_init(LCS6821N_ROM, false); }
void *scsi_rt1000b_init(const device_t *info) { return card_init(RT1000B_ROM, false); }
void *scsi_t130b_init(const device_t *info) { return card_init(T130B_ROM, true); }

void scsi_53c400_close(void *p)
{
    auto *card = static_cast<ncr53c400_t *>(p);
    // The timer, ports and mapping all hold the card pointer, so they must be released before the
    // free below.
    timer_disable(&card->dma_timer);
    scsi_bus_close(&card->chip.bus);
    // The read handler tells which card this is, as no type field is kept. Only the T130B claimed
    // ports, and they are removed with the same arguments they were added with.
    if (card->mapping.read_b == t130b_read)
        io_removehandler(T130B_PORT, 16, t130b_in, nullptr, nullptr, t130b_out, nullptr, nullptr, card);
    mem_mapping_remove(&card->mapping);
    rom_deinit(&card->rom);
    free(card);
}

// Tests for the image by opening it and closing it again, without creating a card.
static int rom_openable(const char *name)
{
    FILE *f = romfopen(name, "rb");
    if (!f)
        return 0;
    fclose(f);
    return 1;
}

int scsi_lcs6821n_available() { return rom_openable(LCS6821N_ROM); }
int scsi_rt1000b_available() { return rom_openable(RT1000B_ROM); }
int scsi_t130b_available() { return rom_present(T130B_ROM); }

const device_t scsi_lcs6821n_device = {
    "Longshine LCS-6821N (SCSI)", 0, scsi_lcs6821n_init, scsi_53c400_close, scsi_lcs6821n_available,
    nullptr, nullptr, nullptr, nullptr,
};

const device_t scsi_rt1000b_device = {
    "Ranco RT1000B (SCSI)", 0, scsi_rt1000b_init, scsi_53c400_close, scsi_rt1000b_available,
    nullptr, nullptr, nullptr, nullptr,
};

const device_t scsi_t130b_device = {
    "Trantor T130B (SCSI)", 0, scsi_t130b_init, scsi_53c400_close, scsi_t130b_available,
    nullptr, nullptr, nullptr, nullptr,
};
