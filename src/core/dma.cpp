/*
 * Emulates two 8237-style DMA controllers with their page registers, plus the extended PS/2
 * register set over the same eight channels. The port handlers put addresses and counts together
 * byte by byte in dma[]; devices then move one unit at a time through dma_channel_read and
 * dma_channel_write, which ask transfer_allowed first and step the channel with advance. PS/2
 * command 0Bh runs a whole block at once in ps2_transfer_now. Masks, terminal counts and requests
 * are shared by both register sets, one bit per channel. ps2_dma_init has to come after dma_init,
 * which clears is_ps2.
 */
#include "core/dma.h"

#include "core/board.h"
#include "core/io.h"
#include "core/log.h"
#include "core/mem.h"

#include <cstring>

dma_channel_t dma[8];
// Bit n set masks channel n; the low four bits belong to the first controller, the high four to
// the second.
uint8_t dma_m;
uint8_t dma_stat;
uint8_t dma_stat_rq;
uint8_t dma_command;
// Byte pointers of the two controllers: 0 when the next access is to a low byte, 1 for a high
// byte. The channels of a controller share one, so a single access changes the meaning of the
// next, whichever channel it goes to.
int dma_wp, dma16_wp;
uint8_t dmaregs[16], dma16regs[16], dmapages[16];
dma_ps2_t dma_ps2;

namespace {
void dma_hook_none() {}
} // namespace

void (*dma_refresh_hook)() = dma_hook_none;
void (*dma_cache_clean_hook)() = dma_hook_none;

namespace {

// The 8237 mode's transfer bits mirrored into the PS/2 extended mode byte.
void mirror_ps2_mode(dma_channel_t *ch)
{
    uint8_t xfer = 0;
    if ((ch->mode & 0x0C) == 0x04)
        xfer = 0x0C;
    else if ((ch->mode & 0x0C) == 0x08)
        xfer = 0x04;
    // Bit 5 of the mode, address decrement, becomes bit 4 here. Mode 26h has transfer bits 04h and
    // bit 5 set, which gives 1Ch; command 7 in dma_ps2_write does the reverse.
    ch->ps2_mode = (ch->ps2_mode & ~0x1C) | ((ch->mode & 0x20) ? 0x10 : 0) | xfer;
}

void write_mode(int c, uint8_t val)
{
    dma[c].mode = val;
    if (dma_ps2.is_ps2)
        mirror_ps2_mode(&dma[c]);
}

// Sets both the reload value cb and the running count cc; count_read returns the running one. With
// wp at 0, writing FFh and then 01h gives 01FFh.
void count_write(dma_channel_t *ch, int &wp, uint8_t val)
{
    if (!wp)
        ch->cb = (ch->cb & 0xFF00) | val;
    else
        ch->cb = (ch->cb & 0x00FF) | (val << 8);
    ch->cc = ch->cb;
    wp ^= 1;
}

uint8_t count_read(const dma_channel_t *ch, int &wp)
{
    uint8_t ret = wp ? (ch->cc >> 8) & 0xFF : ch->cc & 0xFF;
    wp ^= 1;
    return ret;
}

// Byte-address register of the first controller (and of the second on PS/2 machines).
void byte_addr_write(dma_channel_t *ch, int &wp, uint8_t val)
{
    if (!wp)
        ch->ab = (ch->ab & 0xFFFF00) | val;
    else
        ch->ab = (ch->ab & 0xFF00FF) | (val << 8);
    ch->ac = ch->ab;
    wp ^= 1;
}

uint8_t byte_addr_read(const dma_channel_t *ch, int &wp)
{
    uint8_t ret = wp ? (ch->ac >> 8) & 0xFF : ch->ac & 0xFF;
    wp ^= 1;
    return ret;
}

uint32_t step_address(const dma_channel_t *ch, uint32_t ac, int step)
{
    if (dma_ps2.is_ps2)
        return ac + step;
    if (ch->size) // a 16-bit channel wraps within its 128 KB page
        return (ac & 0xFE0000) | ((ac + step) & 0x1FFFF);
    // The page stays put while the offset wraps: 2FFFFh plus 1 gives 20000h, and 30000h minus 1
    // gives 3FFFFh.
    return (ac & 0xFF0000) | ((ac + step) & 0xFFFF);
}

// 1 when the channel may transfer in the given 8237 direction (04h write, 08h read).
bool transfer_allowed(int c, uint8_t dir)
{
    if (c < 4 && (dma_command & 4))
        return false;
    // The hook comes before the mask and mode tests, so without the AT flag it runs even when one
    // of them then refuses the transfer.
    if (!AT)
        dma_refresh_hook();
    if (dma_m & (1 << c))
        return false;
    return (dma[c].mode & 0x0C) == dir;
}

// Address step, request bit and count; returns true on terminal count.
bool advance(int c)
{
    dma_channel_t *ch = &dma[c];
    int step = ch->size ? 2 : 1;
    ch->ac = step_address(ch, ch->ac, (ch->mode & 0x20) ? -step : step);
    dma_stat_rq |= 1 << c;
    // The test sees the count before the decrement, so a count of n gives n + 1 transfers: with cb
    // at 2, cc goes 2, 1, 0 and the third transfer is the terminal one.
    if (ch->cc-- > 0)
        return false;
    // With auto-init set the channel reloads and stays open; otherwise it masks itself and must be
    // unmasked to run again.
    if (ch->mode & 0x10) {
        ch->cc = ch->cb;
        ch->ac = ch->ab;
    } else {
        dma_m |= 1 << c;
    }
    dma_stat |= 1 << c;
    return true;
}

// Moves the block inside the port write that started it, between memory and the I/O port in
// io_addr. In ps2_mode, 0Ch reads the port into memory and 04h sends memory to the port; with
// other transfer bits the address and count move but no data does.
void ps2_transfer_now(int c)
{
    dma_channel_t *ch = &dma[c];
    int step = ch->size ? 2 : 1;
    if (ch->ps2_mode & 0x10)
        step = -step;
    uint32_t ac = ch->ac;
    int cc = ch->cc;
    uint8_t xfer = ch->ps2_mode & 0x0C;
    // The count register is 16 bits: never more than 65,536 transfers, whatever cc holds.
    for (int n = 0; n <= 0x10000; n++) {
        if (xfer == 0x0C) {
            uint16_t v = ch->size ? inw(ch->io_addr) : inb(ch->io_addr);
            mem_writeb_phys(ac, v & 0xFF);
            // Memory writes here are paired with mem_invalidate_range for the same address; a new
            // write path needs both.
            mem_invalidate_range(ac, ac);
            if (ch->size) {
                mem_writeb_phys(ac + 1, v >> 8);
                mem_invalidate_range(ac + 1, ac + 1);
            }
        } else if (xfer == 0x04) {
            uint16_t v = mem_readb_phys(ac);
            if (ch->size) {
                v |= mem_readb_phys(ac + 1) << 8;
                outw(ch->io_addr, v);
            } else {
                outb(ch->io_addr, (uint8_t)v);
            }
        }
        ac += step;
        dma_stat_rq |= 1 << c;
        if (cc-- <= 1)
            break;
    }
    ch->ac = ac;
    ch->cc = cc;
    if (xfer == 0x0C)
        dma_cache_clean_hook();
    dma_stat |= 1 << c;
}

} // namespace

void dma_write(uint16_t port, uint8_t val, void *)
{
    int r = port & 0x0F;
    // Even ports hold addresses and odd ones counts: port 5 gives r = 5 and c = 2, the count of
    // channel 2.
    int c = (port >> 1) & 3;
    dmaregs[r] = val;
    if (r < 8) {
        if (r & 1)
            count_write(&dma[c], dma_wp, val);
        else
            byte_addr_write(&dma[c], dma_wp, val);
        return;
    }
    switch (r) {
    case 8:
        dma_command = val;
        break;
    case 10:
        if (val & 4)
            dma_m |= 1 << (val & 3);
        else
            dma_m &= ~(1 << (val & 3));
        break;
    case 11:
        write_mode(val & 3, val);
        break;
    case 12:
        dma_wp = 0;
        break;
    case 13: // master clear; a terminal count from before it is no longer reported
        dma_wp = 0;
        dma_m |= 0x0F;
        dma_stat &= 0xF0;
        dma_stat_rq &= 0xF0;
        break;
    case 15:
        dma_m = (dma_m & 0xF0) | (val & 0x0F);
        break;
    }
}

uint8_t dma_read(uint16_t port, void *)
{
    int r = port & 0x0F;
    int c = (port >> 1) & 3;
    if (r < 8)
        return (r & 1) ? count_read(&dma[c], dma_wp) : byte_addr_read(&dma[c], dma_wp);
    if (r == 8) {
        // Reading takes the terminal-count bits away, so the next read shows 0 until another
        // terminal count; the second controller's bits are kept.
        uint8_t ret = dma_stat & 0x0F;
        dma_stat &= 0xF0;
        return ret;
    }
    if (r == 13)
        return 0;
    return dmaregs[r];
}

void dma16_write(uint16_t port, uint8_t val, void *)
{
    // Registers lie two ports apart: port C6h gives r = 3 and c = 5, the count of channel 5.
    int r = (port >> 1) & 0x0F;
    int c = ((port >> 2) & 3) + 4;
    dma16regs[r] = val;
    if (r < 8) {
        dma_channel_t *ch = &dma[c];
        if (r & 1) {
            count_write(ch, dma16_wp, val);
        } else if (dma_ps2.is_ps2) {
            byte_addr_write(ch, dma16_wp, val);
        } else {
            // Word addresses: the low byte is bits 1-8, the high byte bits 9-16.
            if (!dma16_wp)
                ch->ab = (ch->ab & 0xFFFE01) | (val << 1);
            else
                ch->ab = (ch->ab & 0xFE01FF) | (val << 9);
            // Example: 34h and then 12h give 68h + 2400h = 2468h, the byte address of word 1234h.
            ch->ac = ch->ab;
            dma16_wp ^= 1;
        }
        return;
    }
    switch (r) {
    case 10:
        if (val & 4)
            dma_m |= 1 << ((val & 3) + 4);
        else
            dma_m &= ~(1 << ((val & 3) + 4));
        break;
    case 11:
        write_mode((val & 3) + 4, val);
        break;
    case 12:
        dma16_wp = 0;
        break;
    case 13:
        dma16_wp = 0;
        dma_m |= 0xF0;
        dma_stat &= 0x0F;
        dma_stat_rq &= 0x0F;
        break;
    case 15:
        dma_m = (dma_m & 0x0F) | (val << 4);
        break;
    }
}

uint8_t dma16_read(uint16_t port, void *)
{
    int r = (port >> 1) & 0x0F;
    int c = ((port >> 2) & 3) + 4;
    if (r < 8) {
        dma_channel_t *ch = &dma[c];
        if (r & 1)
            return count_read(ch, dma16_wp);
        if (dma_ps2.is_ps2)
            return byte_addr_read(ch, dma16_wp);
        uint8_t ret = dma16_wp ? (ch->ac >> 9) & 0xFF : (ch->ac >> 1) & 0xFF;
        dma16_wp ^= 1;
        return ret;
    }
    if (r == 8) {
        uint8_t ret = dma_stat >> 4;
        dma_stat &= 0x0F;
        return ret;
    }
    return dma16regs[r];
}

void dma_page_write(uint16_t port, uint8_t val, void *)
{
    int p = port & 0x0F;
    dmapages[p] = val;
    // Page ports do not follow channel order: port 81h belongs to channel 2 and 87h to channel 0.
    // Ports marked -1 just keep the byte for dma_page_read.
    static constexpr int8_t channel_of[16] = {-1, 2, 3, 1, -1, -1, -1, 0,
                                              -1, 6, 7, 5, -1, -1, -1, -1};
    int c = channel_of[p];
    if (c < 0)
        return;
    dma_channel_t *ch = &dma[c];
    if (c < 4) {
        ch->page = AT ? val : (val & 0x0F);
        ch->ab = (ch->ab & 0xFFFF) | (ch->page << 16);
        ch->ac = (ch->ac & 0xFFFF) | (ch->page << 16);
    } else {
        // Bit 0 of the page is dropped because the offset of a 16-bit channel spans 17 bits and
        // supplies address bit 16 itself.
        ch->page = val & 0xFE;
        ch->ab = (ch->ab & 0x1FFFF) | (ch->page << 16);
        ch->ac = (ch->ac & 0x1FFFF) | (ch->page << 16);
    }
}

uint8_t dma_page_read(uint16_t port, void *)
{
    return dmapages[port & 0x0F];
}

void dma_ps2_write(uint16_t port, uint8_t val, void *)
{
    if (port == 0x18) {
        // One byte carries channel and command and restarts the byte sequence: A2h is command 0Ah
        // on channel 2. Commands 9, 0Ah and 0Bh act at once; the register commands wait for
        // accesses to the data port.
        dma_ps2.xfr_channel = val & 7;
        dma_ps2.xfr_command = val >> 4;
        dma_ps2.byte_ptr = 0;
        int c = dma_ps2.xfr_channel;
        switch (dma_ps2.xfr_command) {
        case 9:
            dma_m |= 1 << c;
            break;
        case 0xA:
            dma_m &= ~(1 << c);
            break;
        case 0xB:
            if (!(dma_m & (1 << c)))
                ps2_transfer_now(c);
            break;
        }
        return;
    }
    int c = dma_ps2.xfr_channel & 7;
    dma_channel_t *ch = &dma[c];
    switch (dma_ps2.xfr_command) {
    case 0:
        if (!dma_ps2.byte_ptr)
            ch->io_addr = (ch->io_addr & 0xFF00) | val;
        else
            ch->io_addr = (ch->io_addr & 0x00FF) | (val << 8);
        dma_ps2.byte_ptr ^= 1;
        break;
    case 2:
        switch (dma_ps2.byte_ptr) {
        case 0:
            ch->ac = (ch->ac & 0xFFFF00) | val;
            break;
        case 1:
            ch->ac = (ch->ac & 0xFF00FF) | (val << 8);
            break;
        default:
            ch->ac = (ch->ac & 0x00FFFF) | (val << 16);
            break;
        }
        ch->ab = ch->ac;
        dma_ps2.byte_ptr = (dma_ps2.byte_ptr + 1) % 3;
        break;
    case 4:
        if (!dma_ps2.byte_ptr)
            ch->cc = (ch->cc & 0xFF00) | val;
        else
            ch->cc = (ch->cc & 0x00FF) | (val << 8);
        ch->cb = ch->cc & 0xFFFF;
        dma_ps2.byte_ptr ^= 1;
        break;
    case 7: {
        ch->ps2_mode = val;
        uint8_t xfer = 0;
        if ((val & 0x0C) == 0x0C)
            xfer = 0x04;
        else if ((val & 0x0C) == 0x04)
            xfer = 0x08;
        ch->mode = (ch->mode & ~0x2C) | ((val & 0x10) ? 0x20 : 0) | xfer;
        ch->size = val & 0x40;
        break;
    }
    case 8:
        ch->arb_level = val;
        break;
    default:
        pclog_limited("Bad XFR command %i channel %i val %02x\n", dma_ps2.xfr_command, c, val);
        break;
    }
}

uint8_t dma_ps2_read(uint16_t port, void *)
{
    if (port == 0x18)
        return 0xFF;
    int c = dma_ps2.xfr_channel & 7;
    dma_channel_t *ch = &dma[c];
    uint8_t ret = 0xFF;
    switch (dma_ps2.xfr_command) {
    case 2:
    case 3:
        ret = (ch->ac >> (8 * dma_ps2.byte_ptr)) & 0xFF;
        dma_ps2.byte_ptr = (dma_ps2.byte_ptr + 1) % 3;
        break;
    case 4:
    case 5:
        ret = dma_ps2.byte_ptr ? (ch->cc >> 8) & 0xFF : ch->cc & 0xFF;
        dma_ps2.byte_ptr ^= 1;
        break;
    case 6:
        // The first byte covers channels 0-3 and the second 4-7, with terminal counts in the high
        // half and requests in the low one. With dma_stat at 24h and dma_stat_rq at 35h the bytes
        // are 45h and 23h; reading clears the bits returned.
        if (!dma_ps2.byte_ptr) {
            ret = ((dma_stat & 0x0F) << 4) | (dma_stat_rq & 0x0F);
            dma_stat &= 0xF0;
            dma_stat_rq &= 0xF0;
        } else {
            ret = (dma_stat & 0xF0) | (dma_stat_rq >> 4);
            dma_stat &= 0x0F;
            dma_stat_rq &= 0x0F;
        }
        dma_ps2.byte_ptr ^= 1;
        break;
    case 7:
        ret = ch->ps2_mode;
        break;
    case 8:
        ret = ch->arb_level;
        break;
    default:
        pclog_limited("Bad XFR Read command %i channel %i\n", dma_ps2.xfr_command, c);
        break;
    }
    return ret;
}

void dma_init()
{
    io_sethandler(0x0000, 16, dma_read, nullptr, nullptr, dma_write, nullptr, nullptr, nullptr);
    io_sethandler(0x0080, 8, dma_page_read, nullptr, nullptr, dma_page_write, nullptr, nullptr,
                  nullptr);
    dma_ps2.is_ps2 = 0;
}

void dma16_init()
{
    io_sethandler(0x00C0, 32, dma16_read, nullptr, nullptr, dma16_write, nullptr, nullptr,
                  nullptr);
    io_sethandler(0x0088, 8, dma_page_read, nullptr, nullptr, dma_page_write, nullptr, nullptr,
                  nullptr);
}

void ps2_dma_init()
{
    io_sethandler(0x0018, 1, dma_ps2_read, nullptr, nullptr, dma_ps2_write, nullptr, nullptr,
                  nullptr);
    io_sethandler(0x001A, 1, dma_ps2_read, nullptr, nullptr, dma_ps2_write, nullptr, nullptr,
                  nullptr);
    dma_ps2.is_ps2 = 1;
    // Drops whatever hook was set before, so one that is wanted has to be installed after this
    // call.
    dma_cache_clean_hook = dma_hook_none;
}

void dma_reset()
{
    dma_wp = dma16_wp = 0;
    dma_m = 0;
    // The reset line clears the status: no terminal count survives into the next POST.
    dma_stat = dma_stat_rq = 0;
    memset(dmaregs, 0, sizeof(dmaregs));
    for (int c = 0; c < 8; c++) {
        dma[c].mode = 0;
        dma[c].ab = dma[c].ac = 0;
        dma[c].cb = 0;
        dma[c].cc = 0;
        // Channels 4-7 go back to 16-bit units, since PS/2 command 7 may have changed size.
        dma[c].size = c >= 4;
    }
}

int dma_channel_read(int c)
{
    // A refused transfer gives -1; otherwise bit 16 of the result marks terminal count, so a last
    // byte of 5Ah comes back as 1005Ah. Callers have to test for -1 before they mask the value.
    if (c < 0 || c > 7 || !transfer_allowed(c, 0x08))
        return -1;
    dma_channel_t *ch = &dma[c];
    int data = mem_readb_phys(ch->ac);
    if (ch->size)
        data |= mem_readb_phys(ch->ac + 1) << 8;
    if (advance(c))
        data |= 0x10000;
    return data;
}

int dma_channel_write(int c, uint16_t val)
{
    if (c < 0 || c > 7 || !transfer_allowed(c, 0x04))
        return -1;
    dma_channel_t *ch = &dma[c];
    mem_writeb_phys(ch->ac, val & 0xFF);
    mem_invalidate_range(ch->ac, ch->ac);
    if (ch->size) {
        mem_writeb_phys(ch->ac + 1, val >> 8);
        mem_invalidate_range(ch->ac + 1, ch->ac + 1);
    }
    advance(c);
    return (dma_m & (1 << c)) ? 0x10000 : 0;
}

uint8_t _dma_read(uint32_t addr)
{
    return mem_readb_phys(addr);
}

void _dma_write(uint32_t addr, uint8_t val)
{
    mem_writeb_phys(addr, val);
    mem_invalidate_range(addr, addr);
}

// Hands out pointers to the live registers, not copies: writing through them changes the
// controllers at once, without the side effects of a port write.
void dma_state_regs(uint8_t **regs, uint8_t **regs16, uint8_t **pages, uint8_t **m,
                    uint8_t **stat, uint8_t **stat_rq)
{
    *regs = dmaregs;
    *regs16 = dma16regs;
    *pages = dmapages;
    *m = &dma_m;
    *stat = &dma_stat;
    *stat_rq = &dma_stat_rq;
}
