// ALi 1429 chipset: registers 13h and 14h choose which 32 KB blocks of C0000h-FFFFFh are
// shadow RAM and how.
#include "machines/ali1429.h"

#include <cstring>

#include "core/device.h"
#include "core/io.h"
#include "core/savestate_types.h"
#include "core/mem.h"
#include "cpu/cpu.h"
#include "machines/model.h"

int ali1429_index;
uint8_t ali1429_regs[256];

namespace {
// Register 14h bits 0-1 in the ROM-first order.
constexpr int shadow_states[4] = {0x22, 0x12, 0x21, 0x11};
} // namespace

void ali1429_recalc()
{
    for (int c = 0; c < 8; c++) {
        const uint32_t base = 0xC0000 + c * 0x8000;
        if (ali1429_regs[0x13] & (1 << c))
            mem_set_mem_state(base, 0x8000, shadow_states[ali1429_regs[0x14] & 3]);
        else
            mem_set_mem_state(base, 0x8000, 0x22);
    }
    flushmmucache();
}

void ali1429_write(uint16_t port, uint8_t val, void *)
{
    if (!(port & 1)) {
        ali1429_index = val;
        return;
    }
    ali1429_regs[ali1429_index] = val;
    if (ali1429_index == 0x13 || ali1429_index == 0x14)
        ali1429_recalc();
}

uint8_t ali1429_read(uint16_t port, void *)
{
    if (!(port & 1))
        return uint8_t(ali1429_index);
    // The Cyrix CPU's own configuration registers answer at these indexes.
    if (cpu_iscyrix && (ali1429_index == 0x20 || ali1429_index > 0xBF))
        return 0xFF;
    return ali1429_regs[ali1429_index];
}

void ali1429_reset()
{
    memset(ali1429_regs, 0xFF, sizeof(ali1429_regs));
}

void ali1429_init()
{
    io_sethandler(0x22, 2, ali1429_read, nullptr, nullptr, ali1429_write, nullptr, nullptr, nullptr);
    device_add(&ali1429_device);
}

void ali1429_state(uint8_t **regs, int **index)
{
    *regs = ali1429_regs;
    *index = &ali1429_index;
}

// The memory map itself comes back with the state's shadow map: recomputing it from the
// registers would turn the never-written reset value FFh into shadow RAM over the BIOS.
void ali1429_state_loaded()
{
    ali1429_index &= 0xFF;
}

namespace {
void *ali1429_device_init(const device_t *) { return ali1429_regs; }
// The guest sets the index unmasked; the register file is indexed with it.
int ali1429_check(void *) { return ali1429_index >= 0 && ali1429_index < 256; }
void ali1429_loaded(void *) { ali1429_state_loaded(); }
void ali1429_device_reset(void *) { ali1429_reset(); }
void ali1429_device_state(void *, ss_dev_t *d)
{
    d->state = ali1429_regs;
    d->size = sizeof(ali1429_regs);
    d->version = 1;
    d->extra[0] = &ali1429_index;
    d->extra_len[0] = sizeof(ali1429_index);
    d->check = ali1429_check;
    d->loaded = ali1429_loaded;
}
} // namespace

const device_t ali1429_device = {.name = "ALi 1429",
                                 .init = ali1429_device_init,
                                 .reset = ali1429_device_reset,
                                 .state = ali1429_device_state};
