// The IBM ESDI Fixed Disk Adapter (Micro Channel). The host asks for a command with the
// attention register, writes its block of two or four words, and reads back a status block;
// data moves by 16-bit DMA on channel 5 in timer steps of 500 us.
#include "storage/esdi_mca.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/dma.h"
#include "core/io.h"
#include "core/log.h"
#include "core/mca.h"
#include "core/pic.h"
#include "core/pit.h"
#include "storage/fdc.h"
#include "storage/ide.h"

namespace {

// A command starts in attention, which names the device, and command_word collects its words until
// the block is complete. The timer then calls esdi_callback, which checks command, device and
// drive and runs the command. Reads and writes go through several timer steps, with cmd_state
// holding the step and sector_pos and data_pos the place within the data. Results are left in
// status_data for the host to fetch word by word. The POS registers decide whether the I/O ports
// and the BIOS ROM are visible at all.
constexpr uint16_t IRQ14 = 1 << 14;
constexpr int DEV_ADAPTER = 0xE0;
constexpr int DMA_CHANNEL = 5;
constexpr uint16_t PORT_BASE = 0x3510;
constexpr const char *BIOS_EVEN = "90x8970.bin";
constexpr const char *BIOS_ODD = "90x8969.bin";

// Completion codes fill the low bits of irq_status and the device fills the top three: a failure
// on device 20h reads as 2Ch.
enum : uint8_t {
    CODE_SUCCESS = 0x01,
    CODE_RESET = 0x0A,
    CODE_TRANSFER_READY = 0x0B,
    CODE_FAILURE = 0x0C,
};

enum {
    CMD_READ = 0x01,
    CMD_WRITE = 0x02,
    CMD_READ_VERIFY = 0x03,
    CMD_WRITE_VERIFY = 0x04,
    CMD_SEEK = 0x05,
    CMD_GET_DEV_STATUS = 0x08,
    CMD_GET_DEV_CONFIG = 0x09,
    CMD_GET_POS_INFO = 0x0A,
    CMD_WRITE_SECTOR_BUFFER = 0x10,
    CMD_READ_SECTOR_BUFFER = 0x11,
    CMD_ADAPTER_12 = 0x12,
};

void arm(esdi_mca_t *esdi, uint64_t usec) { timer_set_delay_enable(&esdi->timer, TIMER_USEC * usec); }

// With control bit 0 clear no interrupt is requested, but callers have already set the status and
// irq_status, so the host can still poll for the result.
void irq_raise(esdi_mca_t *esdi)
{
    if (esdi->basic_ctrl & 1)
        picint(IRQ14);
}

// Shared by power-up, the control register and the attention request. in_reset makes the next
// callback finish the reset instead of running a command step.
void start_reset(esdi_mca_t *esdi)
{
    esdi->in_reset = 1;
    esdi->status = 0x10;
    arm(esdi, 25000);
}

// Ends the command with a status block of len words and completion code `code`.
void status_block(esdi_mca_t *esdi, std::initializer_list<uint16_t> words, uint8_t code)
{
    int n = 0;
    for (uint16_t w : words)
        if (n < ESDI_STATUS_MAX)
            esdi->status_data[n++] = w;
    esdi->status_len = n;
    esdi->status_pos = 0;
    // Bit 3 says status words are waiting and is cleared by status_word after the last one. Bit 0
    // marks the interrupt and is cleared when the host reads irq_status or acknowledges. The busy
    // bit 10h goes off with this assignment.
    esdi->status = 0x09;
    esdi->irq_status = uint8_t(esdi->cmd_dev | code);
    esdi->irq_in_progress = 1;
    irq_raise(esdi);
}

void error_block(esdi_mca_t *esdi, uint16_t w1, uint16_t w2)
{
    // The high byte of the first word is the block's length in words, here nine. The low byte
    // joins device and command: a failed read (01h) on device 20h starts with 0921h.
    status_block(esdi, {uint16_t(0x0900 | esdi->cmd_dev | esdi->command), w1, w2, 0, 0, 0, 0, 0, 0},
                 CODE_FAILURE);
}

void completion_block(esdi_mca_t *esdi)
{
    // The last block done, low word then high word of the 28-bit RBA.
    uint32_t last = uint32_t(esdi->rba - 1);
    status_block(esdi,
                 {uint16_t(0x0701 | esdi->cmd_dev), 0, 0x1900, 0, uint16_t(last & 0xFFFF),
                  uint16_t((last >> 16) & 0xFFFF), 0},
                 CODE_SUCCESS);
}

// Every device other than 20h maps to the first drive, the adapter's E0h included, so the result
// only has meaning for device commands.
hdd_file_t *device_drive(esdi_mca_t *esdi) { return &esdi->drives[esdi->cmd_dev == 0x20 ? 1 : 0]; }

// The block range of a read, write or verify: false (error block sent) when it does not fit.
bool range_ok(esdi_mca_t *esdi, int64_t rba, int64_t count)
{
    // The end is exclusive: on a drive of 1000 sectors, block 998 with count 2 fits and count 3
    // does not. The 64-bit sum cannot wrap.
    if (rba + count > device_drive(esdi)->sectors) {
        error_block(esdi, 0x0E01, 0x0007);
        return false;
    }
    return true;
}

// Only 28 bits count: a low word of 5678h and a high word of 1234h give 02345678h.
int64_t block_rba(const esdi_mca_t *esdi) { return (esdi->cmd_data[2] | (uint32_t(esdi->cmd_data[3]) << 16)) & 0x0FFFFFFF; }

// Moves the rest of the current sector between data and DMA channel 5: false when the
// channel refused a word (data_pos keeps the place).
bool dma_to_host(esdi_mca_t *esdi)
{
    for (; esdi->data_pos < 256; esdi->data_pos++)
        if (dma_channel_write(DMA_CHANNEL, esdi->data[esdi->data_pos]) == -1)
            return false;
    return true;
}

bool dma_from_host(esdi_mca_t *esdi)
{
    for (; esdi->data_pos < 256; esdi->data_pos++) {
        int v = dma_channel_read(DMA_CHANNEL);
        // Tested as an int before narrowing, because FFFFh is a valid data word and would look
        // like -1 in 16 bits.
        if (v == -1)
            return false;
        esdi->data[esdi->data_pos] = uint16_t(v);
    }
    return true;
}

// Runs once for each timer step. State 0 checks the range and announces the transfer, state 1
// moves the data and may be entered many times, and the last state posts the completion. Write
// with verify takes the same path as a plain write.
void transfer(esdi_mca_t *esdi)
{
    hdd_file_t *drive = device_drive(esdi);
    bool to_host = esdi->command == CMD_READ;
    switch (esdi->cmd_state) {
    case 0: {
        int64_t rba = block_rba(esdi);
        esdi->sector_count = esdi->cmd_data[1];
        esdi->sector_pos = 0;
        if (!range_ok(esdi, rba, esdi->sector_count))
            return;
        esdi->rba = int32_t(rba);
        esdi->status = 0x23;
        esdi->irq_status = uint8_t(esdi->cmd_dev | CODE_TRANSFER_READY);
        esdi->irq_in_progress = 1;
        irq_raise(esdi);
        esdi->cmd_state = 1;
        arm(esdi, 500);
        return;
    }
    case 1:
        // No data moves until the host sets control bit 1, so this step looks again every 500 us.
        if (!(esdi->basic_ctrl & 2)) {
            arm(esdi, 500);
            return;
        }
        while (esdi->sector_pos < esdi->sector_count) {
            if (to_host) {
                // The sector is fetched only at its start. When the DMA channel stalls in the
                // middle, say at word 100, the next step goes on from the words already in data.
                if (esdi->data_pos == 0 && hdd_read_sectors(drive, esdi->rba, 1, esdi->data) != HDD_OK) {
                    pclog_limited("ESDI: read of block %d failed\n", esdi->rba);
                    error_block(esdi, 0x0E0A, 0x0000);
                    return;
                }
                if (!dma_to_host(esdi)) {
                    arm(esdi, 500);
                    return;
                }
            } else {
                // The image is written only when all 256 words have arrived, so a stalled channel
                // never leaves a partly updated sector.
                if (!dma_from_host(esdi)) {
                    arm(esdi, 500);
                    return;
                }
                // A refused write (a read-only image) is reported, not passed off as done.
                if (hdd_write_sectors(drive, esdi->rba, 1, esdi->data) != HDD_OK) {
                    pclog_limited("ESDI: write of block %d failed\n", esdi->rba);
                    error_block(esdi, 0x0E0A, 0x0000);
                    return;
                }
            }
            // Rewinding here makes the next pass start a fresh sector. The three positions move
            // together, only after the sector is done, so a retry neither skips nor repeats one.
            esdi->data_pos = 0;
            esdi->rba++;
            esdi->sector_pos++;
            readflash |= 1 << (4 + (esdi->cmd_dev == 0x20 ? 1 : 0));
        }
        esdi->status = 0x20;
        esdi->cmd_state = 2;
        arm(esdi, 500);
        return;
    default: completion_block(esdi); return;
    }
}

// Takes the same three steps as transfer, but between DMA and the adapter's own memory, so no
// drive or block range is involved.
void sector_buffer_transfer(esdi_mca_t *esdi)
{
    bool to_host = esdi->command == CMD_READ_SECTOR_BUFFER;
    switch (esdi->cmd_state) {
    case 0:
        esdi->sector_count = esdi->cmd_data[1];
        // The count comes from the host and indexes sector_buffer, so it is cut to the array's
        // size.
        if (esdi->sector_count > ESDI_SECTOR_BUFFER) {
            pclog_limited("ESDI: sector buffer count %d cut to %d\n", esdi->sector_count, ESDI_SECTOR_BUFFER);
            esdi->sector_count = ESDI_SECTOR_BUFFER;
        }
        esdi->sector_pos = 0;
        esdi->status = 0x23;
        esdi->irq_status = DEV_ADAPTER | CODE_TRANSFER_READY;
        esdi->irq_in_progress = 1;
        irq_raise(esdi);
        esdi->cmd_state = 1;
        arm(esdi, 500);
        return;
    case 1:
        if (!(esdi->basic_ctrl & 2)) {
            arm(esdi, 500);
            return;
        }
        while (esdi->sector_pos < esdi->sector_count) {
            uint8_t *sector = esdi->sector_buffer[esdi->sector_pos];
            if (to_host) {
                if (esdi->data_pos == 0)
                    memcpy(esdi->data, sector, 512);
                if (!dma_to_host(esdi)) {
                    arm(esdi, 500);
                    return;
                }
            } else {
                if (!dma_from_host(esdi)) {
                    arm(esdi, 500);
                    return;
                }
                memcpy(sector, esdi->data, 512);
            }
            esdi->data_pos = 0;
            esdi->sector_pos++;
        }
        esdi->status = 0x20;
        esdi->cmd_state = 2;
        arm(esdi, 500);
        return;
    default:
        // This ends with an interrupt code alone: bit 3 stays clear because there is no status
        // block to fetch.
        esdi->status = 0x01;
        esdi->irq_status = DEV_ADAPTER | CODE_SUCCESS;
        esdi->irq_in_progress = 1;
        irq_raise(esdi);
        return;
    }
}

void esdi_callback(void *p)
{
    auto *esdi = static_cast<esdi_mca_t *>(p);
    // Checked before the command, which may be left over from before the reset. No interrupt is
    // requested here: the host finds the reset code by reading the ports.
    if (esdi->in_reset) {
        esdi->in_reset = 0;
        esdi->status = 0x01;
        esdi->irq_status = DEV_ADAPTER | CODE_RESET;
        return;
    }
    bool device_cmd = false, adapter_cmd = false;
    switch (esdi->command) {
    case CMD_READ:
    case CMD_WRITE:
    case CMD_READ_VERIFY:
    case CMD_WRITE_VERIFY:
    case CMD_SEEK:
    case CMD_GET_DEV_STATUS:
    case CMD_GET_DEV_CONFIG: device_cmd = true; break;
    case CMD_GET_POS_INFO:
    case CMD_WRITE_SECTOR_BUFFER:
    case CMD_READ_SECTOR_BUFFER:
    case CMD_ADAPTER_12: adapter_cmd = true; break;
    default:
        // No answer of the adapter's own is known: the command is rejected.
        pclog_limited("ESDI: unknown command %02X\n", esdi->command);
        error_block(esdi, 0x0F01, 0x0000);
        return;
    }
    // Drive commands must be addressed to 00h or 20h and adapter commands to E0h. This check also
    // makes the choice in device_drive valid for the cases below.
    if ((device_cmd && esdi->cmd_dev != 0x00 && esdi->cmd_dev != 0x20) ||
        (adapter_cmd && esdi->cmd_dev != DEV_ADAPTER)) {
        error_block(esdi, 0x0F03, 0x0002);
        return;
    }
    hdd_file_t *drive = device_drive(esdi);
    if (device_cmd && !drive->file) {
        error_block(esdi, 0x0C11, 0x000B);
        return;
    }
    switch (esdi->command) {
    case CMD_READ:
    case CMD_WRITE:
    case CMD_WRITE_VERIFY: transfer(esdi); return;
    case CMD_READ_VERIFY: {
        int64_t rba = block_rba(esdi);
        if (!range_ok(esdi, rba, esdi->cmd_data[1]))
            return;
        // Moved past the range for completion_block: block 100 with count 8 gives 108, and 107 is
        // reported as the last block.
        esdi->rba = int32_t(rba + esdi->cmd_data[1]);
        completion_block(esdi);
        return;
    }
    case CMD_SEEK: completion_block(esdi); return;
    case CMD_GET_DEV_STATUS: status_block(esdi, {0x09E8, 0x0000, 0x1900, 0, 0, 0, 0, 0, 0}, CODE_SUCCESS); return;
    case CMD_GET_DEV_CONFIG:
        status_block(esdi,
                     {0x06E9, 0x0010, uint16_t(drive->sectors & 0xFFFF), uint16_t((drive->sectors >> 16) & 0xFFFF),
                      uint16_t(drive->tracks), uint16_t(drive->hpc)},
                     CODE_SUCCESS);
        return;
    case CMD_GET_POS_INFO:
        status_block(esdi,
                     {0x05EA, 0xFFDD, uint16_t((esdi->pos_regs[2] << 8) | esdi->pos_regs[3]), 0x00FF, 0x00FF},
                     CODE_SUCCESS);
        return;
    case CMD_WRITE_SECTOR_BUFFER:
    case CMD_READ_SECTOR_BUFFER: sector_buffer_transfer(esdi); return;
    case CMD_ADAPTER_12: status_block(esdi, {0x05F2, 0x0000}, CODE_SUCCESS); return;
    default: return;
    }
}

uint16_t status_word(esdi_mca_t *esdi)
{
    if (esdi->status_pos >= esdi->status_len)
        return 0;
    uint16_t v = esdi->status_data[esdi->status_pos++];
    // Taking the last word clears bit 3 and empties the block, so further reads return 0.
    if (esdi->status_pos >= esdi->status_len) {
        esdi->status &= ~0x08;
        esdi->status_pos = esdi->status_len = 0;
    }
    return v;
}

void command_word(esdi_mca_t *esdi, uint16_t val)
{
    // Words count only after an attention request has opened a command, and the position check
    // keeps them within the four-word block.
    if (!esdi->cmd_req_in_progress || esdi->cmd_pos >= 4) {
        pclog_limited("ESDI: command word %04X outside a command request\n", val);
        return;
    }
    esdi->cmd_data[esdi->cmd_pos++] = val;
    // Bit 14 of the first word selects the long form: 4001h announces four words, 0001h two. The
    // first word is already stored when this is evaluated.
    int len = (esdi->cmd_data[0] & 0x4000) ? 4 : 2;
    if (esdi->cmd_pos < len)
        return;
    esdi->cmd_req_in_progress = 0;
    esdi->cmd_pos = 0;
    // Step and data position start from zero for each command, since one that ended in an error
    // leaves its old values behind.
    esdi->cmd_state = 0;
    esdi->command = esdi->cmd_data[0] & 0x1F;
    esdi->data_pos = 0;
    esdi->status = 0x10;
    arm(esdi, 500);
}

void attention(esdi_mca_t *esdi, uint8_t val)
{
    // The top three bits name the device and the low four the request: 21h opens a command for
    // device 20h.
    int dev = val & 0xE0;
    if (dev != 0x00 && dev != 0x20 && dev != DEV_ADAPTER) {
        pclog_limited("ESDI: attention %02X to an unknown device\n", val);
        return;
    }
    switch (val & 0x0F) {
    case 1:
        esdi->cmd_req_in_progress = 1;
        esdi->cmd_pos = 0;
        esdi->cmd_dev = dev;
        esdi->status_pos = 0;
        esdi->status |= 0x10;
        return;
    // Acknowledges the interrupt: this lowers IRQ 14, which reading irq_status does not do.
    case 2:
        esdi->irq_in_progress = 0;
        esdi->status &= ~0x01;
        picintc(IRQ14);
        return;
    // Only the adapter can be reset this way. The same request to a drive falls through and is
    // logged.
    case 4:
        if (dev == DEV_ADAPTER) {
            start_reset(esdi);
            return;
        }
        [[fallthrough]];
    default: pclog_limited("ESDI: attention request %02X ignored\n", val); return;
    }
}

uint8_t esdi_read(uint16_t port, void *p)
{
    auto *esdi = static_cast<esdi_mca_t *>(p);
    switch (port) {
    case PORT_BASE + 2: return esdi->status;
    case PORT_BASE + 3: esdi->status &= ~0x01; return esdi->irq_status;
    default: return 0xFF;
    }
}

uint16_t esdi_readw(uint16_t port, void *p)
{
    auto *esdi = static_cast<esdi_mca_t *>(p);
    return port == PORT_BASE ? status_word(esdi) : 0xFFFF;
}

void esdi_write(uint16_t port, uint8_t val, void *p)
{
    auto *esdi = static_cast<esdi_mca_t *>(p);
    switch (port) {
    case PORT_BASE + 2:
        // Reset starts when bit 7 goes from 1 to 0, so the old value must be compared before it is
        // overwritten.
        if ((esdi->basic_ctrl & 0x80) && !(val & 0x80))
            start_reset(esdi);
        esdi->basic_ctrl = val;
        if (!(val & 1))
            picintc(IRQ14);
        return;
    case PORT_BASE + 3: attention(esdi, val); return;
    default: return;
    }
}

void esdi_writew(uint16_t port, uint16_t val, void *p)
{
    auto *esdi = static_cast<esdi_mca_t *>(p);
    if (port == PORT_BASE)
        command_word(esdi, val);
}

// Removal passes the same arguments as registration, so the two calls have to be changed together.
void ports(esdi_mca_t *esdi, bool on)
{
    if (on)
        io_sethandler(PORT_BASE, 8, esdi_read, esdi_readw, nullptr, esdi_write, esdi_writew, nullptr, esdi);
    else
        io_removehandler(PORT_BASE, 8, esdi_read, esdi_readw, nullptr, esdi_write, esdi_writew, nullptr, esdi);
}

} // namespace

uint8_t esdi_mca_read(int port, void *p) { return static_cast<esdi_mca_t *>(p)->pos_regs[port & 7]; }

void esdi_mca_write(int port, uint8_t val, void *p)
{
    auto *esdi = static_cast<esdi_mca_t *>(p);
    // The two ID registers at 100h and 101h are read-only to the host.
    if (port < 0x102)
        return;
    esdi->pos_regs[port & 7] = val;
    // Everything is taken down first and rebuilt from the new values, so repeated writes do not
    // register the ports twice or leave the ROM at an old address.
    ports(esdi, false);
    if (esdi->bios_rom.rom)
        mem_mapping_disable(&esdi->bios_rom.mapping);
    // Bit 0 of POS register 2 enables the card. With it clear, neither ports nor ROM respond.
    if (!(esdi->pos_regs[2] & 1))
        return;
    ports(esdi, true);
    // Bit 3 set hides the ROM. Otherwise the low three bits choose a 16 KB slot from C0000h up: 2
    // gives C8000h.
    if (!(esdi->pos_regs[3] & 0x08) && esdi->bios_rom.rom) {
        mem_mapping_set_addr(&esdi->bios_rom.mapping, 0xC0000 + (esdi->pos_regs[3] & 7) * 0x4000, 0x4000);
        mem_mapping_enable(&esdi->bios_rom.mapping);
    }
}

void *esdi_init(const device_t *info)
{
    auto *esdi = static_cast<esdi_mca_t *>(calloc(1, sizeof(esdi_mca_t)));
    if (!esdi)
        return nullptr;
    // The ROM stays unmapped until esdi_mca_write enables it, and the I/O ports are likewise
    // registered only there.
    if (rom_init_interleaved(&esdi->bios_rom, BIOS_EVEN, BIOS_ODD, 0xC8000, 0x4000, 0x3FFF, 0,
                             MEM_MAPPING_EXTERNAL) == 0)
        mem_mapping_disable(&esdi->bios_rom.mapping);
    for (int u = 0; u < 2; u++)
        if (ide_fn[u][0])
            hdd_load(&esdi->drives[u], u, ide_fn[u]);
    timer_add(&esdi->timer, esdi_callback, esdi, 0);
    mca_add(esdi_mca_read, esdi_mca_write, nullptr, esdi);
    esdi->pos_regs[0] = 0xFF;
    esdi->pos_regs[1] = 0xDD;
    start_reset(esdi);
    return esdi;
}

void esdi_close(void *p)
{
    auto *esdi = static_cast<esdi_mca_t *>(p);
    if (!esdi)
        return;
    // Timer and ports are detached first because their callbacks use the adapter and its drives,
    // which are released below.
    timer_disable(&esdi->timer);
    ports(esdi, false);
    if (esdi->bios_rom.rom)
        rom_deinit(&esdi->bios_rom);
    for (hdd_file_t &d : esdi->drives)
        hdd_close(&d);
    // The slot must not keep pointing at the freed adapter.
    for (int c = 0; c < MCA_CARDS; c++)
        if (mca_priv[c] == esdi) {
            mca_card_read[c] = nullptr;
            mca_card_write[c] = nullptr;
            mca_card_reset[c] = nullptr;
            mca_priv[c] = nullptr;
        }
    free(esdi);
}

int esdi_available() { return rom_present(BIOS_EVEN) && rom_present(BIOS_ODD); }

const device_t hdd_esdi_device = {
    "IBM ESDI Fixed Disk Adapter (MCA)", DEVICE_MCA, esdi_init, esdi_close, esdi_available,
    nullptr, nullptr, nullptr, nullptr,
};
