/*
 * Joins an OPL3 synthesizer and an AD1848 codec into one card. Each chip answers on its own ports,
 * and a configuration port between them routes the codec's DMA and interrupt. For each sound block
 * both chips are brought up to date and summed into the mix, after which their buffer positions
 * return to zero for the next block.
 */
#include "sound/snd_wss.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/io.h"
#include "sound/sound.h"

// Indexed by bits 0-1 of the configuration byte, and wss_irq by bits 3-5: 53h gives DMA 3 and IRQ
// 9.
const int wss_dma[4] = {0, 0, 1, 3};
const int wss_irq[8] = {5, 7, 9, 10, 11, 12, 14, 15};

uint8_t wss_read(uint16_t, void *p)
{
    const wss_t *wss = static_cast<const wss_t *>(p);
    // Only bit 6 of the last write reads back, with bit 2 set: 53h returns 44h.
    return uint8_t((wss->config & 0x40) | 0x04);
}

void wss_write(uint16_t, uint8_t val, void *p)
{
    wss_t *wss = static_cast<wss_t *>(p);
    wss->config = val;
    ad1848_setdma(&wss->ad1848, wss_dma[val & 3]);
    ad1848_setirq(&wss->ad1848, wss_irq[(val >> 3) & 7]);
}

void wss_get_buffer(int32_t *buffer, int len, void *p)
{
    wss_t *wss = static_cast<wss_t *>(p);
    opl3_update2(&wss->opl);
    ad1848_update(&wss->ad1848);
    // The length is held to SOUNDBUFLEN frames, then doubled for left and right.
    const int n = std::clamp(len, 0, SOUNDBUFLEN) * 2;
    for (int c = 0; c < n; c++)
        buffer[c] += wss->opl.buffer[c] + wss->ad1848.buffer[c] / 2;
    wss->opl.pos = 0;
    wss->ad1848.pos = 0;
}

namespace {

// The card's port groups, four ports each: the OPL3, the configuration port, the codec.
struct port_group_t {
    uint16_t base;
    io_handler_t h;
};
// One list serves both init and close, so the removal passes exactly the handlers that were set.
std::array<port_group_t, 3> port_groups(wss_t *wss)
{
    return {{{0x0388, {opl3_read, nullptr, nullptr, opl3_write, nullptr, nullptr, &wss->opl}},
             {0x0530, {wss_read, nullptr, nullptr, wss_write, nullptr, nullptr, wss}},
             {0x0534, {ad1848_read, nullptr, nullptr, ad1848_write, nullptr, nullptr, &wss->ad1848}}}};
}

} // namespace

void *wss_init(const device_t *info)
{
    wss_t *wss = static_cast<wss_t *>(calloc(1, sizeof(wss_t)));
    if (!wss)
        return nullptr;
    opl3_init(&wss->opl, device_get_config_int(info, "opl_emu"));
    ad1848_init(&wss->ad1848, AD1848_TYPE_DEFAULT);
    // The same routing as a configuration write of 0Bh, in force until the first such write.
    ad1848_setirq(&wss->ad1848, 7);
    ad1848_setdma(&wss->ad1848, 3);

    for (const port_group_t &g : port_groups(wss))
        io_sethandler(g.base, 4, g.h);
    sound_add_handler(wss_get_buffer, wss);
    return wss;
}

void wss_close(void *p)
{
    wss_t *wss = static_cast<wss_t *>(p);
    for (const port_group_t &g : port_groups(wss))
        io_removehandler(g.base, 4, g.h);
    free(wss);
}

void wss_speed_changed(void *p)
{
    ad1848_speed_changed(&static_cast<wss_t *>(p)->ad1848);
}

const device_config_t wss_config[] = {
    {"opl_emu", "OPL emulator", CONFIG_SELECTION, "", 0, {{"DBOPL", 0}, {"NukedOPL", 1}, {""}}},
    {"", "", CONFIG_END, "", 0, {}}};

const device_t wss_device = {"Windows Sound System", 0, wss_init, wss_close, nullptr,
                             wss_speed_changed, nullptr, nullptr, wss_config};
