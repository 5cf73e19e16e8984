// SFF-8038i bus-master IDE: the channel registers and the walk along the PRD table, copying
// straight between the drive's buffer and guest RAM (never beyond installed RAM).
#include "storage/ide_sff8038i.h"

#include <cstring>

#include "core/config.h"
#include "core/mem.h"
#include "storage/ide.h"

namespace {

// Register writes and drive transfers meet in a per-channel record. Setting the start bit latches
// the table address, loads the first entry and marks the channel active; the data functions then
// use up regions until the request is filled or the last region ends. They return 1 without moving
// anything while the channel is inactive, and 0 otherwise, so the table address has to be written
// before the start bit.
uint64_t ram_bytes() { return ram ? uint64_t(mem_size) * 1024 : 0; }

// A dword of guest RAM; all ones outside it.
uint32_t ram_readl(uint32_t addr)
{
    uint64_t end = ram_bytes();
    // The sum is taken in 64 bits, so an address near 4 GB cannot wrap round and pass the check.
    if (uint64_t(addr) + 4 > end)
        return 0xFFFFFFFFu;
    uint32_t v;
    memcpy(&v, ram + addr, 4);
    return v;
}

void load_prd(sff_bus_master_t *bm)
{
    uint32_t base = ram_readl(bm->ptr_cur);
    uint32_t ctl = ram_readl(bm->ptr_cur + 4);
    bm->addr = base & 0xFFFFFFFEu;
    bm->count = int32_t(ctl & 0xFFFE);
    // A count field of zero stands for a full 64 KB, so a loaded region is never empty.
    if (!bm->count)
        bm->count = 65536;
    bm->eot = (ctl >> 31) & 1;
    bm->ptr_cur += 8;
}

// Copies len bytes between the drive and guest RAM at addr; what lies beyond RAM is skipped.
void copy(uint32_t addr, uint8_t *data, int len, bool to_guest)
{
    uint64_t end = ram_bytes();
    if (uint64_t(addr) >= end)
        return;
    uint64_t n = uint64_t(len);
    // The tail past the end of RAM is cut off, while the caller still advances by the full length.
    if (addr + n > end)
        n = end - addr;
    if (to_guest) {
        mem_invalidate_range(addr, uint32_t(addr + n - 1));
        memcpy(ram + addr, data, n);
    } else {
        memcpy(data, ram + addr, n);
    }
}

int transfer(int channel, uint8_t *data, int size, void *p, bool to_guest)
{
    auto *bm = static_cast<sff_bus_master_t *>(p) + (channel & 1);
    if (!(bm->status & 1))
        return 1;
    if (size <= 0)
        return 0;
    int done = 0;
    while (done < size) {
        if (!(bm->status & 1)) // the table ran out: the rest of the request is dropped
            return 0;
        int remaining = size - done;
        // With 512 bytes left and 1024 wanted, the first pass copies 512 and loads the next entry,
        // and the second pass copies the rest.
        if (bm->count < remaining) {
            int n = bm->count > 0 ? bm->count : 0;
            copy(bm->addr, data + done, n, to_guest);
            bm->addr += uint32_t(n);
            done += n;
            bm->count = 0;
        } else {
            copy(bm->addr, data + done, remaining, to_guest);
            bm->addr += uint32_t(remaining);
            bm->count -= remaining;
            done = size;
            // A partly used region keeps its address and count, so the next request carries on
            // from there.
            if (bm->count)
                return 0;
        }
        if (bm->eot) {
            bm->status &= ~1;
            bm->count = 0;
        } else {
            load_prd(bm);
        }
    }
    return 0;
}

} // namespace

uint8_t sff_bus_master_read(uint16_t port, void *p)
{
    auto *bm = static_cast<sff_bus_master_t *>(p) + ((port & 8) ? 1 : 0);
    switch (port & 7) {
    case 0: return bm->command;
    case 2: return bm->status & 0x67;
    case 4: case 5: case 6: case 7: return uint8_t(bm->ptr >> ((port & 3) * 8));
    default: return 0xFF;
    }
}

void sff_bus_master_write(uint16_t port, uint8_t val, void *p)
{
    auto *bm = static_cast<sff_bus_master_t *>(p) + ((port & 8) ? 1 : 0);
    switch (port & 7) {
    case 0:
        // Only a 0 to 1 change of the start bit restarts the walk; writing 1 again leaves it where
        // it is.
        if ((val & 1) && !(bm->command & 1)) {
            bm->ptr_cur = bm->ptr;
            load_prd(bm);
            bm->status |= 1;
        }
        if (!(val & 1) && (bm->command & 1))
            bm->status &= ~1;
        bm->command = val;
        return;
    case 2:
        // Bit 0 is kept, bits 1 and 2 are cleared by writing ones, and bits 5 and 6 are stored:
        // 0x07 written with 0x04 becomes 0x03.
        bm->status = uint8_t((bm->status & 0x01) | (bm->status & ~val & 0x06) | (val & 0x60));
        return;
    case 4: case 5: case 6: case 7: {
        int shift = (port & 3) * 8;
        bm->ptr = (bm->ptr & ~(0xFFu << shift)) | (uint32_t(val) << shift);
        return;
    }
    default:
        return;
    }
}

int sff_bus_master_data_read(int channel, uint8_t *data, int size, void *p)
{
    return transfer(channel, data, size, p, true);
}

int sff_bus_master_data_write(int channel, uint8_t *data, int size, void *p)
{
    return transfer(channel, data, size, p, false);
}

void sff_bus_master_set_irq(int channel, void *p)
{
    auto *bm = static_cast<sff_bus_master_t *>(p) + (channel & 1);
    bm->status |= 4;
}

void sff_bus_master_init(sff_bus_master_t *p)
{
    ide_set_bus_master(sff_bus_master_data_read, sff_bus_master_data_write, sff_bus_master_set_irq, p);
}
