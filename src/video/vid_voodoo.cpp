// Voodoo Graphics / Obsidian / Voodoo 2 add-on card: device and card set-up, PCI
// configuration space, aperture decode with access costs, the registers that act on the
// CPU's own write, register reads and the buffer layout.
#include "video/vid_voodoo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/device.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/pci.h"
#include "core/rom.h"
#include "core/savestate_types.h"
#include "cpu/cpu.h"
#include "video/vid_svga.h"
#include "video/vid_voodoo_codegen.h"
#include "video/vid_voodoo_display.h"
#include "video/vid_voodoo_fb.h"
#include "video/vid_voodoo_fifo.h"
#include "video/vid_voodoo_regs.h"
#include "video/vid_voodoo_render.h"

// Builds one or two card records, places them on the PCI bus and sorts each CPU access to the 16
// MB aperture into texture, frame buffer or register space. Set-up, timing and DAC registers
// change at once on the CPU's thread, while drawing commands and the state they depend on travel
// through a ring, or in CMDFIFO mode through frame-buffer memory, to the FIFO thread. Reads of
// queued state flush first, so they see earlier writes. Paired cards share a set record, which
// decides their mappings and is the context of the snoop handlers. status_time holds the moment of
// the last statistics call.
static uint64_t status_time;

// ---------------------------------------------------------------------------------------
// Set-up and tear-down

static bool voodoo_start_workers(voodoo_t *voodoo)
{
    // The events and the mutex must exist before the first thread starts, because a thread gets
    // the whole record and may use them at once.
    voodoo->fifo_wake_event = thread_create_event();
    for (int i = 0; i < 4; i++)
        voodoo->wake_render_thread[i] = thread_create_event();
    voodoo->unused_event = thread_create_event();
    voodoo->fifo_not_full_event = thread_create_event();
    for (int i = 0; i < 4; i++)
        voodoo->render_not_full_event[i] = thread_create_event();
    voodoo->swap_mutex = thread_create_mutex();

    voodoo->fifo_thread_handle = thread_create(voodoo_fifo_thread, voodoo);
    static void (*const entries[4])(void *) = {voodoo_render_thread_1, voodoo_render_thread_2,
                                               voodoo_render_thread_3, voodoo_render_thread_4};
    // A failed thread does not end the loop. The caller learns of it from the result and leaves
    // the clean-up to voodoo_card_close, which looks at each render handle.
    bool ok = voodoo->fifo_thread_handle != nullptr;
    for (int i = 0; i < voodoo->render_threads; i++) {
        voodoo->render_thread_handle[i] = thread_create(entries[i], voodoo);
        ok = ok && voodoo->render_thread_handle[i];
    }
    return ok;
}

static void voodoo_alloc_tex_cache(voodoo_t *voodoo)
{
    for (int tmu = 0; tmu < (voodoo->dual_tmus ? 2 : 1); tmu++)
        for (int c = 0; c < TEX_CACHE_MAX; c++) {
            voodoo->texture_cache[tmu][c].data = (uint32_t *)calloc(1, TEX_CACHE_DATA_SIZE);
            // This base marks a slot as empty, and voodoo_core_state_loaded uses the same value to
            // empty the cache after a load.
            voodoo->texture_cache[tmu][c].base = 0xffffffff;
        }
}

static void voodoo_card_common(const device_t *info, voodoo_t *voodoo)
{
    voodoo->bilinear_enabled = device_get_config_int(info, "bilinear");
    voodoo->dithersub_enabled = device_get_config_int(info, "dithersub");
    voodoo->screen_filter = device_get_config_int(info, "dacfilter");
    voodoo->render_threads = device_get_config_int(info, "render_threads");
    // The count must be a power of two, because the line mask below is the count minus one: 4
    // threads give mask 3, 2 give 1 and 1 gives 0. Other settings fall back to 2.
    if (voodoo->render_threads != 1 && voodoo->render_threads != 2 && voodoo->render_threads != 4)
        voodoo->render_threads = 2;
    voodoo->thread_line_mask = voodoo->render_threads - 1;
    voodoo->use_recompiler = device_get_config_int(info, "recompiler");
}

voodoo_t *voodoo_card_init(const device_t *info)
{
    // Nothing outside sees the record until the end of this function. Memory and threads are
    // requested first and their success is tested in one place, so a failure has a single way out.
    voodoo_t *voodoo = new (std::nothrow) voodoo_t();
    if (!voodoo) {
        pclog("Voodoo: out of memory\n");
        return nullptr;
    }
    voodoo_card_common(info, voodoo);
    voodoo->texture_size = device_get_config_int(info, "texture_memory") == 4 ? 4 : 2;
    // The mask wraps an offset into the memory size: 2 MB gives 1FFFFFh and 4 MB gives 3FFFFFh.
    // The size was forced to 2 or 4 above, so the mask has no gaps.
    voodoo->texture_mask = voodoo->texture_size * 1048576 - 1;
    voodoo->fb_size = device_get_config_int(info, "framebuffer_memory") == 4 ? 4 : 2;
    voodoo->fb_mask = voodoo->fb_size * 1048576 - 1;
    voodoo->type = device_get_config_int(info, "type");
    if (voodoo->type < VOODOO_1 || voodoo->type > VOODOO_2)
        voodoo->type = VOODOO_1;
    // For the two older types the type number itself serves as the flag, so this line depends on
    // the numeric values of VOODOO_1 and VOODOO_SB50.
    voodoo->dual_tmus = voodoo->type == VOODOO_2 ? 1 : voodoo->type;

    if (voodoo->type == VOODOO_2)
        voodoo_generate_filter_v2(voodoo);
    else
        voodoo_generate_filter_v1(voodoo);

    voodoo_clut_reset(voodoo);

    // The allocation has a fixed size whatever fb_size says, and voodoo_state hands over the same
    // length. fb_mask is what reflects the configured size.
    voodoo->fb_mem = (uint8_t *)calloc(1, VOODOO_FB_ALLOC);
    voodoo->tex_mem[0] = (uint8_t *)calloc(1, voodoo->texture_size * 1048576);
    if (voodoo->dual_tmus)
        voodoo->tex_mem[1] = (uint8_t *)calloc(1, voodoo->texture_size * 1048576);
    // These are 16-bit views of the same memory, not blocks of their own, so voodoo_card_close
    // frees only tex_mem.
    voodoo->tex_mem_w[0] = (uint16_t *)voodoo->tex_mem[0];
    voodoo->tex_mem_w[1] = (uint16_t *)voodoo->tex_mem[1];
    voodoo_alloc_tex_cache(voodoo);

    timer_add(&voodoo->display_timer, voodoo_callback, voodoo, 1);
    voodoo->svga = svga_get_pri();
    voodoo->fbiInit0 = 0;

    // The result is only kept here and tested below together with the memory pointers.
    const bool workers = voodoo_start_workers(voodoo);
    timer_add(&voodoo->wake_timer, voodoo_wake_timer, voodoo, 0);

    voodoo_make_colour_tables();
    voodoo_codegen_init(voodoo);

    // Buffer 0 is shown and buffer 1 is drawn to, the same pair that a graphics reset through
    // fbiInit0 restores.
    voodoo->disp_buffer = 0;
    voodoo->draw_buffer = 1;

    if (!voodoo->fb_mem || !voodoo->tex_mem[0] || (voodoo->dual_tmus && !voodoo->tex_mem[1]) || !workers) {
        pclog("Voodoo: card set-up failed (memory or threads)\n");
        voodoo_card_close(voodoo);
        return nullptr;
    }
    // The bus sees the card only once it is complete, so a failed set-up leaves no slot or
    // mapping pointing at freed memory.
    pci_add(voodoo_pci_read, voodoo_pci_write, voodoo);
    // There are no byte handlers, only 16-bit and 32-bit ones. The mapping starts without an
    // address and disabled, and voodoo_recalcmapping places it when the guest programs the PCI
    // registers.
    mem_mapping_add(&voodoo->mapping, 0, 0, nullptr, voodoo_readw, voodoo_readl, nullptr, voodoo_writew,
                    voodoo_writel, nullptr, MEM_MAPPING_EXTERNAL, voodoo);
    mem_mapping_disable(&voodoo->mapping);
    return voodoo;
}

voodoo_t *voodoo_2d3d_card_init(const device_t *info, int type)
{
    // This builds the 3D core alone: it allocates no frame-buffer or texture memory, registers
    // nothing on the PCI bus and adds no mapping. voodoo_card_close matches this by freeing that
    // memory only for types up to VOODOO_2.
    voodoo_t *voodoo = new (std::nothrow) voodoo_t();
    if (!voodoo)
        return nullptr;
    voodoo_card_common(info, voodoo);
    voodoo->type = type;
    voodoo->dual_tmus = type == VOODOO_3;
    voodoo_generate_filter_v2(voodoo);
    voodoo_alloc_tex_cache(voodoo);
    timer_add(&voodoo->display_timer, voodoo_callback, voodoo, 1);
    voodoo->fbiInit0 = 0;
    const bool workers = voodoo_start_workers(voodoo);
    timer_add(&voodoo->wake_timer, voodoo_wake_timer, voodoo, 0);
    voodoo_make_colour_tables();
    voodoo_codegen_init(voodoo);
    voodoo->disp_buffer = 0;
    voodoo->draw_buffer = 1;
    if (!workers) {
        pclog("Voodoo: 3D core set-up failed (threads)\n");
        voodoo_card_close(voodoo);
        return nullptr;
    }
    return voodoo;
}

void voodoo_card_close(voodoo_t *voodoo)
{
    if (!voodoo)
        return;
    // The order of the tear-down matters: the texture dump needs the memory, the threads must end
    // before their events go, and the memory is freed last.
    if (voodoo->tex_mem[0]) {
        // For later types the length is 0, so their dump files stay empty; this record did not
        // allocate their texture memory.
        const size_t len = voodoo->type <= VOODOO_2 ? (size_t)voodoo->texture_size * 1048576 : 0;
        if (FILE *f = debug_dump_fopen("texram.dmp")) {
            fwrite(voodoo->tex_mem[0], len, 1, f);
            fclose(f);
        }
        if (voodoo->dual_tmus && voodoo->tex_mem[1])
            if (FILE *f = debug_dump_fopen("texram2.dmp")) {
                fwrite(voodoo->tex_mem[1], len, 1, f);
                fclose(f);
            }
    }

    // The flag is stored before the event is set, so a thread woken by the event finds the request
    // to stop.
    voodoo->fifo_stop.store(1, std::memory_order_release);
    if (voodoo->fifo_wake_event)
        thread_set_event(voodoo->fifo_wake_event);
    thread_wait(voodoo->fifo_thread_handle);
    // The render threads are told to stop only after the FIFO thread has ended, so it no longer
    // runs while they shut down.
    voodoo->render_stop.store(1, std::memory_order_release);
    for (int i = 0; i < 4; i++) {
        // Only the first render_threads handles were filled, and each thread is woken before it is
        // waited for, as it may be asleep on its event.
        if (voodoo->render_thread_handle[i]) {
            thread_set_event(voodoo->wake_render_thread[i]);
            thread_wait(voodoo->render_thread_handle[i]);
        }
    }
    thread_event_t **events[] = {&voodoo->fifo_wake_event, &voodoo->wake_render_thread[0],
                                 &voodoo->wake_render_thread[1], &voodoo->wake_render_thread[2],
                                 &voodoo->wake_render_thread[3], &voodoo->unused_event,
                                 &voodoo->fifo_not_full_event, &voodoo->render_not_full_event[0],
                                 &voodoo->render_not_full_event[1], &voodoo->render_not_full_event[2],
                                 &voodoo->render_not_full_event[3]};
    // All workers have been joined by now, so none can still be sleeping on an event that is
    // destroyed here.
    for (thread_event_t **e : events)
        if (*e)
            thread_destroy_event(*e);
    if (voodoo->swap_mutex)
        thread_destroy_mutex(voodoo->swap_mutex);

    // Both units are walked whatever dual_tmus says. Slots that were never allocated hold null,
    // which free accepts.
    for (int tmu = 0; tmu < 2; tmu++)
        for (int c = 0; c < TEX_CACHE_MAX; c++)
            free(voodoo->texture_cache[tmu][c].data);
    // This comes after the joins, so no render thread can still be using generated code.
    voodoo_codegen_close(voodoo);
    timer_disable(&voodoo->display_timer);
    timer_disable(&voodoo->wake_timer);
    mem_mapping_remove(&voodoo->mapping);

    // Later types get their memory from elsewhere, and freeing it here would release blocks this
    // record does not own.
    if (voodoo->type <= VOODOO_2) {
        free(voodoo->fb_mem);
        free(voodoo->tex_mem[1]);
        free(voodoo->tex_mem[0]);
    }
    delete voodoo;
}

void *voodoo_init(const device_t *info)
{
    // The set is what the device layer holds as its instance. The cards point back to it, so that
    // one card's register write can take the other card into account.
    voodoo_set_t *set = new (std::nothrow) voodoo_set_t();
    if (!set)
        return nullptr;
    const int type = device_get_config_int(info, "type");
    set->nr_cards = device_get_config_int(info, "sli") ? 2 : 1;

    set->cards[0] = voodoo_card_init(info);
    if (!set->cards[0]) {
        delete set;
        return nullptr;
    }
    set->cards[0]->set = set;
    if (set->nr_cards == 2) {
        set->cards[1] = voodoo_card_init(info);
        if (!set->cards[1]) {
            // Card 0 is already on the bus: go on with it alone.
            pclog("Voodoo: second SLI card could not be built, running one card\n");
            // Lowering the count is enough to retire the pair: later loops, the mapping code and
            // voodoo_close all go by nr_cards.
            set->nr_cards = 1;
        }
    }
    // The count is tested again because the second card may have failed just above. The bit
    // marking a pair is in fbiInit5 on Voodoo 2 and in fbiInit1 on the older types.
    if (set->nr_cards == 2) {
        set->cards[1]->set = set;
        for (int i = 0; i < 2; i++) {
            if (type == VOODOO_2)
                set->cards[i]->fbiInit5 |= FBIINIT5_MULTI_CVG;
            else
                set->cards[i]->fbiInit1 |= FBIINIT1_MULTI_SST;
        }
    }
    // The value depends on the final number of cards, so it is chosen only after the second card
    // has been tried.
    int config;
    switch (type) {
    case VOODOO_2: config = 0xc1; break;
    case VOODOO_SB50: config = set->nr_cards == 2 ? 0x4d9 : 0xc1; break;
    default: config = set->nr_cards == 2 ? 0x19 : 1; break;
    }
    for (int i = 0; i < set->nr_cards; i++)
        set->cards[i]->tmu_config = config;

    // The context is the set rather than a card, which lets one guest write reach both cards. With
    // a single card the mapping is added too but stays disabled.
    mem_mapping_add(&set->snoop_mapping, 0, 0, nullptr, voodoo_snoop_readw, voodoo_snoop_readl, nullptr,
                    voodoo_snoop_writew, voodoo_snoop_writel, nullptr, MEM_MAPPING_EXTERNAL, set);
    mem_mapping_disable(&set->snoop_mapping);
    return set;
}

void voodoo_close(void *p)
{
    voodoo_set_t *set = (voodoo_set_t *)p;
    if (!set)
        return;
    // The snoop mapping goes first, because its handlers reach the cards through the set.
    mem_mapping_remove(&set->snoop_mapping);
    if (set->nr_cards == 2)
        voodoo_card_close(set->cards[1]);
    voodoo_card_close(set->cards[0]);
    delete set;
}

void voodoo_update_pci_costs(voodoo_t *voodoo)
{
    // Bit 1 of fbiInit1 sets the write costs and bit 0 of fbiInit4 the read cost. With a non-burst
    // time of 8 and a burst time of 2, a read costs 10 or 12, a lone write 8 or 10 and a following
    // burst write 2 or 4. voodoo_direct_write repeats these formulas for the two registers, so
    // both places must change together.
    const int burst_mode = (voodoo->fbiInit1 >> 1) & 1;
    voodoo->read_time = pci_nonburst_time + pci_burst_time * (1 + (voodoo->fbiInit4 & 1));
    voodoo->write_time = pci_nonburst_time + (burst_mode ? pci_burst_time : 0);
    voodoo->burst_time = pci_burst_time * (burst_mode ? 2 : 1);
}

void voodoo_speed_changed(void *p)
{
    voodoo_set_t *set = (voodoo_set_t *)p;
    for (int i = 0; i < set->nr_cards; i++) {
        // The pixel clock and the access costs are computed from host or bus timing, so both are
        // worked out again for each card after a speed change.
        voodoo_pixelclock_update(set->cards[i]);
        voodoo_update_pci_costs(set->cards[i]);
    }
}

static void voodoo_thread_lines(char *buf, size_t len, voodoo_t *voodoo, int first, double elapsed)
{
    // The caller has already printed thread 0 of the first card and passes 1 for it, but 0 for the
    // second card. The strncat limit leaves room for the terminating zero, so a full buffer cuts
    // the text short.
    for (int i = first; i < voodoo->render_threads; i++) {
        char line[256];
        const double t = voodoo->render_time[i].load();
        snprintf(line, sizeof(line), "%f%% CPU (%f%% real)\n", t * 100.0 / timer_freq, t * 100.0 / elapsed);
        strncat(buf, line, len - strlen(buf) - 1);
    }
}

// The statistics text of one card, or of an SLI pair (v1 not null); the counters restart.
static void status_text(char *s, int max_len, voodoo_t *v0, voodoo_t *v1)
{
    const uint64_t now = timer_read();
    // Two calls at the same timer reading would give zero, and this value is a divisor below.
    double elapsed = (double)(now - status_time);
    if (elapsed == 0)
        elapsed = 1;
    status_time = now;

    int pixels = 0, texels = 0, last_p = 0, last_t = 0;
    // The current counts are summed over both cards, but the previous ones are read from v0 only,
    // because the loop at the end stores the combined total in each card. If the pair stood at
    // 5,000,000 pixels and now stands at 7,500,000, the result is 2.5 Mpixels; adding v1's copy
    // would subtract the 5,000,000 twice.
    for (int i = 0; i < 4; i++) {
        pixels += v0->pixel_count[i] + (v1 ? v1->pixel_count[i].load() : 0);
        texels += v0->texel_count[i] + (v1 ? v1->texel_count[i].load() : 0);
        last_p += v0->last_pixel_count[i];
        last_t += v0->last_texel_count[i];
    }
    const int busy = v1 ? (v0->render_time[0] + v1->render_time[0]) / 2 : v0->render_time[0].load();
    const double mpix = (double)(pixels - last_p) / 1000000.0;
    const double mtex = (double)(texels - last_t) / 1000000.0;
    // Dividing a rate by this fraction estimates the rate at full load: 10 Mpixels with the thread
    // busy a quarter of the time is shown as 40. A fraction of zero prints 0.0 instead of
    // dividing.
    const double busy_frac = busy / elapsed;

    char buf[512];
    snprintf(buf, sizeof(buf),
             "%f Mpixels/sec (%f)\n%f Mtexels/sec (%f)\n%f ktris/sec\n%f%% CPU (%f%% real)\n%d frames/sec (%i)\n"
             "%f%% CPU (%f%% real)\n",
             mpix, busy_frac ? mpix / busy_frac : 0.0, mtex, busy_frac ? mtex / busy_frac : 0.0,
             (double)v0->tri_count / 1000.0, (double)v0->fifo_busy_time * 100.0 / timer_freq,
             (double)v0->fifo_busy_time * 100.0 / elapsed, v0->frame_count.load(), voodoo_recomp.load(),
             v0->render_time[0] * 100.0 / timer_freq, v0->render_time[0] * 100.0 / elapsed);
    voodoo_thread_lines(buf, sizeof(buf), v0, 1, elapsed);
    if (v1)
        voodoo_thread_lines(buf, sizeof(buf), v1, 0, elapsed);
    // The text is appended to what s already holds, and max_len is the size of the whole buffer,
    // so only the remainder minus the terminator may be used.
    const size_t used = strlen(s);
    if (max_len > 0 && used < (size_t)max_len)
        strncat(s, buf, max_len - used - 1);

    for (voodoo_t *v : {v0, v1}) {
        if (!v)
            continue;
        // The total goes into element 0 and the others are cleared, so that summing the four
        // elements next time yields it once. The running pixel and texel counters themselves are
        // not reset, unlike the counters below.
        for (int i = 0; i < 4; i++) {
            v->last_pixel_count[i] = pixels;
            v->last_texel_count[i] = texels;
            if (i)
                v->last_pixel_count[i] = v->last_texel_count[i] = 0;
        }
        v->tri_count = 0;
        v->frame_count = 0;
        v->tex_count = v->wr_count = v->rd_count = 0;
        v->fifo_busy_time = 0;
        for (int i = 0; i < 4; i++)
            v->render_time[i] = 0;
    }
    voodoo_recomp = 0;
}

void voodoo_add_status_info(char *s, int max_len, void *p)
{
    voodoo_set_t *set = (voodoo_set_t *)p;
    // The second pointer is null for a single card, and status_text then leaves out that card's
    // figures.
    status_text(s, max_len, set->cards[0], set->nr_cards == 2 ? set->cards[1] : nullptr);
}

void voodoo_core_add_status_info(char *s, int max_len, voodoo_t *voodoo) { status_text(s, max_len, voodoo, nullptr); }

// The selection values are the numbers voodoo_card_init tests for: megabytes for the two memory
// sizes and powers of two for the threads.
const device_config_t voodoo_config[] = {
    {"type", "Voodoo type", CONFIG_SELECTION, "", 0,
     {{"Voodoo Graphics", VOODOO_1}, {"Obsidian SB50 + Amethyst (2 TMUs)", VOODOO_SB50}, {"Voodoo 2", VOODOO_2}, {""}}},
    {"framebuffer_memory", "Framebuffer memory size", CONFIG_SELECTION, "", 2, {{"2 MB", 2}, {"4 MB", 4}, {""}}},
    {"texture_memory", "Texture memory size", CONFIG_SELECTION, "", 2, {{"2 MB", 2}, {"4 MB", 4}, {""}}},
    {"bilinear", "Bilinear filtering", CONFIG_BINARY, "", 1, {}},
    {"dithersub", "Dither subtraction", CONFIG_BINARY, "", 1, {}},
    {"dacfilter", "Screen Filter", CONFIG_BINARY, "", 0, {}},
    {"render_threads", "Render threads", CONFIG_SELECTION, "", 2, {{"1", 1}, {"2", 2}, {"4", 4}, {""}}},
    {"sli", "SLI", CONFIG_BINARY, "", 0, {}},
    {"recompiler", "Recompiler", CONFIG_BINARY, "", 1, {}},
    {"", "", CONFIG_END, "", 0, {}},
};

const device_t voodoo_device = {
    "3DFX Voodoo Graphics", DEVICE_PCI, voodoo_init, voodoo_close, nullptr, voodoo_speed_changed, nullptr,
    voodoo_add_status_info, voodoo_config, nullptr, voodoo_state,
};

// ---------------------------------------------------------------------------------------
// Save state

// The callbacks receive card 0's record; the instance is reached through it.
void voodoo_core_state_idle(voodoo_t *v)
{
    // Queued work is drained first; the loop then deals with a FIFO thread that is still busy and
    // with CMDFIFO words not yet consumed.
    voodoo_flush(v);
    // A thread asleep for the guest (a packet's missing words, a swap not yet due) is idle: the
    // walk may run while it sleeps.
    while ((v->fifo_busy.load(std::memory_order_acquire) && !v->fifo_waiting.load(std::memory_order_acquire)) ||
           (v->cmdfifo_enabled && v->cmdfifo_depth_rd != v->cmdfifo_depth_wr)) {
        // Each round wakes the thread again and waits only briefly, so the conditions are checked
        // afresh even if the event never comes.
        thread_set_event(v->fifo_wake_event);
        thread_wait_event(v->fifo_not_full_event, 1);
        voodoo_wait_for_render_thread_idle(v);
    }
    // A wake-up still pending (the loop's own, a flush's) would start a drain during the walk,
    // reading the record as it is loaded: the walk begins once the thread sleeps with none.
    // Only this thread sets the event, so once it is seen clear, a thread seen asleep after
    // that stays asleep (its wake-up clears the event after leaving fifo_asleep).
    while (!thread_wait_event(v->fifo_wake_event, 0) || !v->fifo_asleep.load(std::memory_order_acquire))
        thread_wait_event(v->fifo_not_full_event, 1);
}

static void voodoo_state_idle(void *p)
{
    // Only the first descriptor carries this callback, so it has to bring both cards to rest.
    voodoo_set_t *set = ((voodoo_t *)p)->set;
    for (int i = 0; i < set->nr_cards; i++)
        voodoo_core_state_idle(set->cards[i]);
}

void voodoo_core_state_loaded(voodoo_t *v)
{
    // The decoded textures belong to the texture memory from before the load. Clearing both the
    // presence marks and the base of each slot makes them be decoded again from the loaded memory.
    memset(v->texture_present, 0, sizeof(v->texture_present));
    for (int tmu = 0; tmu < 2; tmu++)
        for (int c = 0; c < TEX_CACHE_MAX; c++)
            v->texture_cache[tmu][c].base = 0xffffffff;
    // The redraw marks, the NCC tables and the palette checksums are loaded as saved: the state
    // holds the frame bitmap they were kept for, and marking all dirty would change the machine.
    // Loaded guest values that index host memory are brought back in range.
    v->dac_reg &= 7;
    // For the older types the mask matches what the register can hold: ten bits shifted left by
    // 12, at most 3FF000h.
    const uint32_t cmdfifo_mask = v->type >= VOODOO_BANSHEE ? 0xfff000 : 0x3ff000;
    v->cmdfifo_base &= cmdfifo_mask;
    v->cmdfifo_end &= v->type >= VOODOO_BANSHEE ? 0x1fff000 : 0x3ff000;
    if (v->render_threads != 1 && v->render_threads != 2 && v->render_threads != 4)
        v->render_threads = 1;
    // The buffer offsets follow from the loaded registers and are computed again here.
    voodoo_recalc(v);
}

static void voodoo_state_loaded(void *p)
{
    voodoo_set_t *set = ((voodoo_t *)p)->set;
    for (int i = 0; i < set->nr_cards; i++)
        voodoo_core_state_loaded(set->cards[i]);
    // The override is on if either card asks for it, the same rule as in voodoo_apply_override.
    int override = set->cards[0]->fbiInit0 & 1;
    if (set->nr_cards == 2)
        override |= set->cards[1]->fbiInit0 & 1;
    if (set->cards[0]->svga)
        svga_set_override(set->cards[0]->svga, override);
    // The mappings themselves are kept, so their placement is worked out again from the loaded
    // enable bits and base addresses.
    voodoo_recalcmapping(set);
}

// The list names what belongs to the running process: host pointers, threads, timers, queues and
// the sizes the memory was allocated with. A range is given by two members, so moving or adding
// members in voodoo_t can change what it covers.
static const ss_keep_t voodoo_state_keep[] = {
    SS_KEEP(voodoo_t, mapping),
    SS_KEEP_RANGE(voodoo_t, fb_mem, tex_mem_w),
    SS_KEEP(voodoo_t, tmu_config),
    SS_KEEP(voodoo_t, swap_mutex),
    SS_KEEP(voodoo_t, display_timer),
    SS_KEEP(voodoo_t, svga),
    SS_KEEP_RANGE(voodoo_t, fifo_thread_handle, render_stop),
    SS_KEEP_RANGE(voodoo_t, fifo_ring, cmd_written_fifo),
    SS_KEEP_RANGE(voodoo_t, params_buffer, params_write_idx),
    SS_KEEP(voodoo_t, fb_size),
    SS_KEEP(voodoo_t, fb_mask),
    SS_KEEP(voodoo_t, texture_size),
    SS_KEEP(voodoo_t, texture_mask),
    SS_KEEP(voodoo_t, dual_tmus),
    SS_KEEP(voodoo_t, type),
    SS_KEEP(voodoo_t, wake_timer),
    SS_KEEP_RANGE(voodoo_t, texture_cache, texture_present),
    SS_KEEP(voodoo_t, fifo_busy_time),
    SS_KEEP_RANGE(voodoo_t, use_recompiler, viewer_active),
    SS_KEEP_END,
};

void voodoo_core_state(voodoo_t *voodoo, ss_dev_t *d)
{
    // Only the record itself is described. The owner of a 2D/3D core has to supply memory blocks
    // and callbacks.
    d->state = voodoo;
    d->size = sizeof(voodoo_t);
    d->keep = voodoo_state_keep;
}

void voodoo_state(void *p, ss_dev_t *d)
{
    // The descriptor must outlive this call, because d->next points to it. It is cleared on each
    // use so that no block from an earlier call, such as a second texture memory, lingers in it.
    static ss_dev_t second;
    voodoo_set_t *set = (voodoo_set_t *)p;
    for (int i = 0; i < set->nr_cards; i++) {
        voodoo_t *v = set->cards[i];
        ss_dev_t *dd = i ? &second : d;
        if (i)
            second = ss_dev_t{};
        dd->state = v;
        dd->size = sizeof(voodoo_t);
        dd->keep = voodoo_state_keep;
        dd->extra[0] = v->fb_mem;
        dd->extra_len[0] = VOODOO_FB_ALLOC;
        dd->extra[1] = v->tex_mem[0];
        dd->extra_len[1] = (size_t)v->texture_size * 1048576;
        // The third block exists only with a second texture unit; otherwise its entry is left as
        // it was handed in.
        if (v->dual_tmus) {
            dd->extra[2] = v->tex_mem[1];
            dd->extra_len[2] = (size_t)v->texture_size * 1048576;
        }
    }
    // The callbacks go on the first descriptor alone, since each of them already loops over the
    // whole set.
    d->prepare = voodoo_state_idle;
    d->loaded = voodoo_state_loaded;
    if (set->nr_cards == 2)
        d->next = &second;
}

// ---------------------------------------------------------------------------------------
// PCI configuration space and aperture placement

uint8_t voodoo_pci_read(int func, int addr, void *p)
{
    voodoo_t *voodoo = (voodoo_t *)p;
    // The card has a single function; others read as zero and ignore writes.
    if (func)
        return 0;
    // Multi-byte values are returned low byte first: 1Ah and 12h form vendor 121Ah, and the device
    // number is 0002h for Voodoo 2 and 0001h otherwise.
    switch (addr) {
    case 0x00: return 0x1a;
    case 0x01: return 0x12;
    case 0x02: return voodoo->type == VOODOO_2 ? 0x02 : 0x01;
    case 0x03: return 0x00;
    case 0x04: return voodoo->pci_enable ? 0x02 : 0x00;
    case 0x08: return 2;
    case 0x09: return 0;
    case 0x0a: return 0;
    case 0x0b: return 0x04;
    case 0x10: return 0x00;
    case 0x11:
    case 0x12: return 0x00;
    // Only the top byte of the base address exists. A guest that writes all ones reads back
    // FF000000h and concludes that the aperture is 16 MB, which is the size voodoo_recalcmapping
    // uses.
    case 0x13: return voodoo->memBaseAddr >> 24;
    case 0x40: return voodoo->initEnable & 0xff;
    case 0x41:
        // The upper four bits are not taken from initEnable: with 0A00h stored, Voodoo 2 returns
        // 5Ah and the other types 0Ah.
        return ((voodoo->initEnable >> 8) & 0x0f) | (voodoo->type == VOODOO_2 ? 0x50 : 0);
    case 0x42: return (voodoo->initEnable >> 16) & 0xff;
    case 0x43: return (voodoo->initEnable >> 24) & 0xff;
    default: return 0;
    }
}

void voodoo_pci_write(int func, int addr, uint8_t val, void *p)
{
    voodoo_t *voodoo = (voodoo_t *)p;
    if (func)
        return;
    switch (addr) {
    case 0x04:
        // Only the memory-enable bit of the command register is kept, and changing it can make the
        // aperture appear or vanish.
        voodoo->pci_enable = val & 2;
        voodoo_recalcmapping(voodoo->set);
        break;
    case 0x13:
        voodoo->memBaseAddr = (uint32_t)val << 24;
        voodoo_recalcmapping(voodoo->set);
        break;
    case 0x40: voodoo->initEnable = (voodoo->initEnable & ~0x000000ffu) | val; break;
    case 0x41: voodoo->initEnable = (voodoo->initEnable & ~0x0000ff00u) | ((uint32_t)val << 8); break;
    case 0x42:
        // This byte holds bit 23, which on the second card turns on snooping, so the mappings must
        // follow the write.
        voodoo->initEnable = (voodoo->initEnable & ~0x00ff0000u) | ((uint32_t)val << 16);
        voodoo_recalcmapping(voodoo->set);
        break;
    case 0x43:
        voodoo->initEnable = (voodoo->initEnable & ~0xff000000u) | ((uint32_t)val << 24);
        voodoo_recalcmapping(voodoo->set);
        break;
    }
}

// A base address of zero counts as not yet placed, so a card that is merely enabled does not claim
// the bottom of memory.
static inline bool voodoo_decodes(const voodoo_t *v) { return v->pci_enable && v->memBaseAddr; }

void voodoo_recalcmapping(voodoo_set_t *set)
{
    // A card is on the bus before voodoo_init has filled its set pointer, so null is accepted here
    // and does nothing.
    if (!set)
        return;
    voodoo_t *v0 = set->cards[0];
    if (set->nr_cards < 2) {
        if (voodoo_decodes(v0)) {
            pclog("voodoo_recalcmapping : memBaseAddr %08X\n", v0->memBaseAddr);
            mem_mapping_set_addr(&v0->mapping, v0->memBaseAddr, 0x01000000);
        } else {
            pclog("voodoo_recalcmapping : disabled\n");
            mem_mapping_disable(&v0->mapping);
        }
        return;
    }
    voodoo_t *v1 = set->cards[1];
    if (!voodoo_decodes(v0)) {
        pclog("voodoo_recalcmapping (pri) : disabled\n");
        mem_mapping_disable(&v0->mapping);
    } else if (v0->type == VOODOO_2 && (v1->initEnable & (1u << 23))) {
        // Bit 23 of the second card's initEnable makes it listen to the first card's address. The
        // first card's own mapping gives way to the snoop mapping at that address, and the second
        // card is still placed by its own base below.
        pclog("voodoo_recalcmapping (pri) with snoop : memBaseAddr %08X\n", v0->memBaseAddr);
        mem_mapping_disable(&v0->mapping);
        mem_mapping_set_addr(&set->snoop_mapping, v0->memBaseAddr, 0x01000000);
    } else if (voodoo_decodes(v1) && v1->memBaseAddr == v0->memBaseAddr) {
        // Both cards have been given one address, so a single snoop mapping replaces their two
        // mappings.
        pclog("voodoo_recalcmapping (pri) (sec) same addr : memBaseAddr %08X\n", v0->memBaseAddr);
        mem_mapping_disable(&v0->mapping);
        mem_mapping_disable(&v1->mapping);
        mem_mapping_set_addr(&set->snoop_mapping, v0->memBaseAddr, 0x01000000);
        // Going on would map the second card on its own at the address the snoop mapping has just
        // taken.
        return;
    } else {
        pclog("voodoo_recalcmapping (pri) : memBaseAddr %08X\n", v0->memBaseAddr);
        mem_mapping_disable(&set->snoop_mapping);
        mem_mapping_set_addr(&v0->mapping, v0->memBaseAddr, 0x01000000);
    }
    if (voodoo_decodes(v1)) {
        pclog("voodoo_recalcmapping (sec) : memBaseAddr %08X\n", v1->memBaseAddr);
        mem_mapping_set_addr(&v1->mapping, v1->memBaseAddr, 0x01000000);
    } else {
        pclog("voodoo_recalcmapping (sec) : disabled\n");
        mem_mapping_disable(&v1->mapping);
    }
}

// ---------------------------------------------------------------------------------------
// Buffer layout

// ---------------------------------------------------------------------------------------
// Direct registers

static void voodoo_apply_override(voodoo_t *voodoo)
{
    voodoo_set_t *set = voodoo->set;
    int on = voodoo->fbiInit0 & 1;
    // Either card of a pair can hold the override, so clearing the bit on one does not release the
    // display while the other still has it set.
    if (set && set->nr_cards == 2)
        on = (set->cards[0]->fbiInit0 | set->cards[1]->fbiInit0) & 1;
    if (voodoo->svga)
        svga_set_override(voodoo->svga, on);
}

static void voodoo_dac_write(voodoo_t *voodoo, uint32_t val)
{
    // Bits 8 to 10 select the DAC register, bit 11 asks for a read and the low byte is the data. A
    // read leaves its result in dac_readdata, which the guest fetches through fbiInit2 while bit 2
    // of initEnable is set.
    voodoo->dac_reg = (val >> 8) & 7;
    voodoo->dac_readdata = 0xff;
    if (val & 0x800) {
        // Register 5 answers only for three indexes held in dac_data[7], with fixed values; for
        // others the FFh set above stands.
        if (voodoo->dac_reg == 5) {
            switch (voodoo->dac_data[7]) {
            case 0x01: voodoo->dac_readdata = 0x55; break;
            case 0x07: voodoo->dac_readdata = 0x71; break;
            case 0x0b: voodoo->dac_readdata = 0x79; break;
            }
        } else {
            voodoo->dac_readdata = voodoo->dac_data[7];
        }
        return;
    }
    if (voodoo->dac_reg == 5) {
        // A PLL register is written as two bytes, low then high, and the index moves on after the
        // second. With index 4, writing 34h and then 12h stores 1234h in entry 4 and selects entry
        // 5. The mask keeps the index within 16 entries.
        uint16_t &pll = voodoo->dac_pll_regs[voodoo->dac_data[4] & 0xf];
        if (!voodoo->dac_pll_flipflop) {
            pll = (pll & 0xff00) | (val & 0xff);
            voodoo->dac_pll_flipflop = 1;
        } else {
            pll = (uint16_t)(((val & 0xff) << 8) | (pll & 0xff));
            voodoo->dac_pll_flipflop = 0;
            voodoo->dac_data[4]++;
        }
    } else {
        voodoo->dac_data[voodoo->dac_reg] = val & 0xff;
        // Writing another register restarts the pair, so the next PLL byte is taken as a low byte.
        voodoo->dac_pll_flipflop = 0;
    }
    voodoo_pixelclock_update(voodoo);
}

// Registers that act at once on the CPU's write; returns false for those that are queued.
static bool voodoo_direct_write(voodoo_t *voodoo, uint32_t addr, uint32_t val)
{
    // Bit 0 of initEnable unlocks the set-up registers. A write to a locked one is dropped, but
    // the result is still true, so that it does not end up in the queue.
    const bool init_ok = voodoo->initEnable & 1;
    switch (addr & 0x3fc) {
    case SST_intrCtrl:
        pclog_limited("Voodoo: intrCtrl write %08x ignored\n", val);
        return true;
    case SST_userIntrCMD:
        pclog_limited("Voodoo: userIntrCMD write %08x ignored\n", val);
        return true;
    case SST_cmdFifoBaseAddr:
        // Both fields count 4 KB pages: 00200010h gives base 10000h and end 20000h. The register
        // read packs them back the same way.
        voodoo->cmdfifo_base = (val & 0x3ff) << 12;
        voodoo->cmdfifo_end = ((val >> 16) & 0x3ff) << 12;
        return true;
    case SST_cmdFifoRdPtr: voodoo_set_cmdfifo_rp(voodoo, val); return true;
    case SST_cmdFifoAMin: voodoo->cmdfifo_amin = val; return true;
    case SST_cmdFifoAMax: voodoo->cmdfifo_amax = val; return true;
    case SST_cmdFifoDepth:
        // Both counters restart together, so the number of outstanding words becomes the low 16
        // bits of the value.
        voodoo->cmdfifo_depth_rd.store(0, std::memory_order_release);
        voodoo->cmdfifo_depth_wr.store(val & 0xffff, std::memory_order_release);
        return true;
    case SST_fbiInit4:
        if (init_ok) {
            voodoo->fbiInit4 = val;
            voodoo->read_time = pci_nonburst_time + pci_burst_time * ((voodoo->fbiInit4 & 1) ? 2 : 1);
        }
        return true;
    case SST_backPorch: voodoo->backPorch = val; return true;
    case SST_videoDimensions:
        voodoo->videoDimensions = val;
        // The width field holds one less than the width, but the height field holds the height
        // itself: 01E0027Fh means 640 by 480.
        voodoo->h_disp = (val & 0xfff) + 1;
        voodoo->v_disp = (val >> 16) & 0xfff;
        return true;
    case SST_fbiInit0:
        if (init_ok) {
            voodoo->fbiInit0 = val;
            voodoo_apply_override(voodoo);
            if (val & FBIINIT0_GRAPHICS_RESET) {
                voodoo->disp_buffer = 0;
                voodoo->draw_buffer = 1;
                // The layout must be computed before the next line, which copies the front
                // buffer's offset from it.
                voodoo_recalc(voodoo);
                voodoo->display_offset = voodoo->params.front_buffer_offset;
            }
        }
        return true;
    case SST_fbiInit1:
        if (init_ok) {
            // This acts on the step out of video reset, so it compares the old register with the
            // new value and has to run before the register is overwritten. The swap count is
            // cleared under its mutex because other code changes it under the same lock.
            if ((voodoo->fbiInit1 & FBIINIT1_VIDEO_RESET) && !(val & FBIINIT1_VIDEO_RESET)) {
                voodoo->line = 0;
                thread_lock_mutex(voodoo->swap_mutex);
                voodoo->swap_count = 0;
                thread_unlock_mutex(voodoo->swap_mutex);
                voodoo->retrace_count = 0;
            }
            // Bits 0 and 2 keep their old values whatever the guest writes: FFFFFFFFh written over
            // 0 leaves FFFFFFFAh.
            voodoo->fbiInit1 = (val & ~5u) | (voodoo->fbiInit1 & 5);
            const int burst = (val >> 1) & 1;
            voodoo->write_time = pci_nonburst_time + (burst ? pci_burst_time : 0);
            voodoo->burst_time = pci_burst_time * (burst ? 2 : 1);
        }
        return true;
    case SST_fbiInit2:
        if (init_ok) {
            voodoo->fbiInit2 = val;
            // The buffer layout depends on this register.
            voodoo_recalc(voodoo);
        }
        return true;
    case SST_fbiInit3:
        if (init_ok)
            voodoo->fbiInit3 = val;
        return true;
    case SST_hSync:
        voodoo->hSync = val;
        // The line total is the sum of the two halves of the register: 02A0005Fh gives 672 + 95 =
        // 767. The pixel clock code is then run again with the new total.
        voodoo->h_total = (val & 0xffff) + (val >> 16);
        voodoo_pixelclock_update(voodoo);
        return true;
    case SST_vSync:
        voodoo->vSync = val;
        voodoo->v_total = (val & 0xffff) + (val >> 16);
        return true;
    case SST_clutData: {
        // The table is used up to entry 32, and higher numbers are dropped. Bit 29 of the value is
        // also the top bit of this number, so among the accepted entries only number 32 has it
        // set, and that entry becomes white whatever its colour bytes say.
        const int entry = (val >> 24) & 0x3f;
        if (entry <= 32) {
            rgbvoodoo_t &c = voodoo->clutData[entry];
            c.b = val & 0xff;
            c.g = (val >> 8) & 0xff;
            c.r = (val >> 16) & 0xff;
            if (val & 0x20000000)
                c.b = c.g = c.r = 0xff;
            voodoo->clutData_dirty = 1;
        }
        return true;
    }
    case SST_dacData: voodoo_dac_write(voodoo, val); return true;
    case SST_maxRgbDelta:
        if (init_ok) {
            // A zero value switches the filter off, and other values both switch it on and serve
            // as its threshold.
            voodoo->screen_filter_enabled = val != 0;
            voodoo->screen_filter_threshold = val;
            voodoo_threshold_check(voodoo);
            pclog("Voodoo Filter: %06x\n", val);
        }
        return true;
    // Bits 1, 2, 5 to 8 and 14 keep their old values and cannot be changed by the guest.
    case SST_fbiInit5:
        if (init_ok)
            voodoo->fbiInit5 = (val & ~0x41e6u) | (voodoo->fbiInit5 & 0x41e6);
        return true;
    case SST_fbiInit6:
        if (init_ok)
            voodoo->fbiInit6 = val;
        return true;
    case SST_fbiInit7:
        if (init_ok) {
            voodoo->fbiInit7 = val;
            // This is an atomic copy of bit 8, which other threads can read without touching the
            // plain register.
            voodoo->cmdfifo_enabled.store((val >> 8) & 1, std::memory_order_release);
        }
        return true;
    }
    // The caller then queues the write, or in CMDFIFO mode logs and drops it.
    return false;
}

// ---------------------------------------------------------------------------------------
// Aperture handlers

static inline void voodoo_charge(int t) { cpu_state.cycles -= t; }

void voodoo_writew(uint32_t addr, uint16_t val, void *p)
{
    voodoo_t *voodoo = (voodoo_t *)p;
    addr &= 0xffffff;
    voodoo->wr_count++;
    voodoo_charge(voodoo->write_time);
    // The top two offset bits must select exactly the frame buffer. A 16-bit write anywhere else
    // costs its cycles but has no effect.
    if ((addr & 0xc00000) == VOODOO_LFB_BIT)
        voodoo_queue_command(voodoo, (addr & FIFO_ADDR) | FIFO_WRITEW_FB, val);
}

void voodoo_writel(uint32_t addr, uint32_t val, void *p)
{
    voodoo_t *voodoo = (voodoo_t *)p;
    addr &= 0xffffff;
    voodoo->wr_count++;
    // A write exactly four bytes after the previous one counts as part of a burst, so 1004h after
    // 1000h costs burst_time. The comparison needs the old address and therefore comes before the
    // update.
    voodoo_charge(addr == voodoo->last_write_addr + 4 ? voodoo->burst_time : voodoo->write_time);
    voodoo->last_write_addr = addr;

    // Texture space is tested first, because within it the frame-buffer bit is just part of the
    // address.
    if (addr & VOODOO_TEX_BIT) {
        voodoo->tex_count++;
        voodoo_queue_command(voodoo, addr | FIFO_WRITEL_TEX, val);
        return;
    }
    if (addr & VOODOO_LFB_BIT) {
        voodoo_queue_command(voodoo, addr | FIFO_WRITEL_FB, val);
        return;
    }
    const bool cmdfifo = voodoo->fbiInit7 & FBIINIT7_CMDFIFO_ENABLE;
    if ((addr & VOODOO_ALT_BIT) && cmdfifo) {
        // The window offset is added to the FIFO base and wrapped to the frame-buffer size: with
        // base 10000h, offset 104h lands at 10104h.
        const uint32_t a = ((addr & 0x3fffc) + voodoo->cmdfifo_base) & voodoo->fb_mask & ~3u;
        vram_store32(&voodoo->fb_mem[a], val);
        const int wr = voodoo->cmdfifo_depth_wr.load(std::memory_order_relaxed) + 1;
        // The word is in memory before the counter is released, so a FIFO thread that sees the new
        // depth also finds the data.
        voodoo->cmdfifo_depth_wr.store(wr, std::memory_order_release);
        // A wake-up is sent only while few words are outstanding, which spares an event call for
        // each word of a long stream.
        if (wr - voodoo->cmdfifo_depth_rd.load(std::memory_order_acquire) <= 19)
            voodoo_wake_fifo_thread(voodoo);
        return;
    }

    switch (addr & 0x3fc) {
    case SST_triangleCMD:
    case SST_ftriangleCMD:
    case SST_nopCMD:
    case SST_fastfillCMD:
        // In CMDFIFO mode these commands come from packets, and direct writes to them are dropped.
        if (cmdfifo)
            return;
        // The command is counted before it is queued, so the status register cannot report an idle
        // card between the two steps.
        voodoo->cmd_written.fetch_add(1, std::memory_order_release);
        voodoo_queue_command(voodoo, addr | FIFO_WRITEL_REG, val);
        if (!voodoo->fifo_busy.load(std::memory_order_acquire))
            voodoo_wake_fifo_threads(voodoo->set, voodoo);
        return;
    case SST_swapbufferCMD:
        // The swap counts as pending from the moment of the write, in CMDFIFO mode too, and the
        // status register shows it before the swap takes place.
        voodoo->cmd_written.fetch_add(1, std::memory_order_release);
        thread_lock_mutex(voodoo->swap_mutex);
        voodoo->swap_count++;
        thread_unlock_mutex(voodoo->swap_mutex);
        if (cmdfifo)
            return;
        voodoo_queue_command(voodoo, addr | FIFO_WRITEL_REG, val);
        if (!voodoo->fifo_busy.load(std::memory_order_acquire))
            voodoo_wake_fifo_threads(voodoo->set, voodoo);
        return;
    }
    if (voodoo_direct_write(voodoo, addr, val))
        return;
    if (cmdfifo) {
        pclog_limited("Unknown register write in CMDFIFO mode %08x %08x\n", addr, val);
        return;
    }
    // Other registers take the ring like the commands do, so a state change takes effect between
    // the triangles written before and after it.
    voodoo_queue_command(voodoo, addr | FIFO_WRITEL_REG, val);
}

// The card that answers a frame-buffer read: under SLI, the card of offset bit 11. The ring
// and the render threads are drained first so the read sees every earlier write.
static voodoo_t *voodoo_fb_read_card(voodoo_t *voodoo, uint32_t addr)
{
    // Offset 000h is answered by card 0 and offset 800h by card 1. The choice comes before the
    // flush, so it is the answering card that gets drained.
    if ((voodoo->fbiInit1 & FBIINIT1_SLI_ENABLE) && voodoo->set && voodoo->set->nr_cards == 2)
        voodoo = voodoo->set->cards[(addr >> 11) & 1];
    voodoo_flush(voodoo);
    // CMDFIFO packets do not pass through the ring, so they are waited for separately.
    voodoo_wait_for_cmdfifo_packet(voodoo);
    return voodoo;
}

uint16_t voodoo_readw(uint32_t addr, void *p)
{
    voodoo_t *voodoo = (voodoo_t *)p;
    addr &= 0xffffff;
    voodoo_charge(voodoo->read_time);
    // Registers and textures have no 16-bit reads, and the bus value is all ones.
    if ((addr & 0xc00000) != VOODOO_LFB_BIT)
        return 0xffff;
    voodoo = voodoo_fb_read_card(voodoo, addr);
    return voodoo_fb_readw(addr & 0x3fffff, voodoo);
}

static uint32_t voodoo_status(voodoo_t *voodoo)
{
    uint32_t pending = voodoo_fifo_pending(voodoo);
    int swaps = voodoo->swap_count;
    // A card is busy if commands have been issued but not yet executed, if CMDFIFO words are
    // outstanding, or if a packet is still being worked on after its words were read.
    auto busy_of = [](voodoo_t *v) {
        return v->cmd_written + v->cmd_written_fifo != v->cmd_read ||
               v->cmdfifo_depth_rd.load(std::memory_order_acquire) !=
                   v->cmdfifo_depth_wr.load(std::memory_order_acquire) ||
               voodoo_cmdfifo_packet_running(v);
    };
    bool busy = busy_of(voodoo);
    voodoo_set_t *set = voodoo->set;
    // The guest reads one card's status but must wait for both, so the fuller queue, the larger
    // swap count and either card's busy state are reported.
    if (voodoo->type <= VOODOO_SB50 && (voodoo->fbiInit1 & FBIINIT1_SLI_ENABLE) && set && set->nr_cards == 2) {
        voodoo_t *other = set->cards[0] == voodoo ? set->cards[1] : set->cards[0];
        const uint32_t other_pending = voodoo_fifo_pending(other);
        if (other_pending > pending)
            pending = other_pending;
        if (other->swap_count > swaps)
            swaps = other->swap_count;
        busy = busy || busy_of(other);
        if (!other->fifo_busy.load(std::memory_order_acquire))
            voodoo_wake_fifo_thread(other);
    }
    // Free space is counted from 65535 and stops at zero. With 10 entries pending, 65525 are free:
    // the low six bits show their maximum of 63 and bits 12 to 27 the full number.
    const uint32_t free_entries = pending >= 0xffff ? 0 : 0xffff - pending;
    uint32_t temp = free_entries > 0x3f ? 0x3f : free_entries;
    // Bit 6 is set outside vertical retrace, and the three busy bits, 7 to 9, change together.
    if (!voodoo->v_retrace)
        temp |= 0x40;
    if (busy)
        temp |= 0x380;
    temp |= free_entries << 12;
    // The swap field has three bits, so the count is held between 0 and 7 to keep it out of the
    // neighbouring bits.
    temp |= (uint32_t)(swaps > 7 ? 7 : (swaps < 0 ? 0 : swaps)) << 28;
    // A guest that polls for an idle card would wait for long if the FIFO thread slept with work
    // queued, so each status read gives it a push.
    if (!voodoo->fifo_busy.load(std::memory_order_acquire))
        voodoo_wake_fifo_thread(voodoo);
    return temp;
}

static uint32_t voodoo_hvretrace(voodoo_t *voodoo)
{
    uint32_t temp = voodoo->line & 0x1fff;
    const uint32_t line_ticks = (uint32_t)(voodoo->line_time >> 32);
    // The unsigned subtraction survives a wrap of the 32-bit time stamps. A timer that is already
    // overdue gives a negative result, which is treated as the end of the line.
    int32_t remaining = (int32_t)(voodoo->display_timer.ts_integer - (uint32_t)tsc);
    if (remaining < 0)
        remaining = 0;
    uint32_t pos = 0;
    if (line_ticks) {
        // The column is derived from the time left on the line: with 800 columns, 3200 ticks a
        // line and 800 ticks left, 200 columns remain and the position is 599. A line time of zero
        // skips the division, and more time left than a whole line gives column 0.
        const uint32_t left = (uint32_t)remaining * (uint32_t)voodoo->h_total / line_ticks;
        if (left < (uint32_t)voodoo->h_total)
            pos = voodoo->h_total - 1 - left;
    }
    return temp | (pos << 16);
}

static uint32_t voodoo_reg_readl(voodoo_t *voodoo, uint32_t addr)
{
    // This is a reference, not a copy, so the values returned below are read after the flush and
    // include writes that were still queued.
    const voodoo_params_t &params = voodoo->params;
    switch (addr & 0x3fc) {
    case SST_status: return voodoo_status(voodoo);
    case SST_fbzColorPath: voodoo_flush(voodoo); return params.fbzColorPath;
    case SST_fogMode: voodoo_flush(voodoo); return params.fogMode;
    case SST_alphaMode: voodoo_flush(voodoo); return params.alphaMode;
    case SST_fbzMode: voodoo_flush(voodoo); return params.fbzMode;
    case SST_lfbMode: voodoo_flush(voodoo); return voodoo->lfbMode;
    case SST_clipLeftRight:
        voodoo_flush(voodoo);
        return ((uint32_t)params.clipLeft << 16) | (uint32_t)params.clipRight;
    case SST_clipLowYHighY:
        voodoo_flush(voodoo);
        return ((uint32_t)params.clipLowY << 16) | (uint32_t)params.clipHighY;
    case SST_stipple: voodoo_flush(voodoo); return params.stipple;
    case SST_color0: voodoo_flush(voodoo); return params.color0;
    case SST_color1: voodoo_flush(voodoo); return params.color1;
    // The pixel counters wrap at 24 bits and are read without a flush, so pixels still in the
    // queue are not yet in them.
    case SST_fbiPixelsIn: return voodoo->fbiPixelsIn & 0xffffff;
    case SST_fbiChromaFail: return voodoo->fbiChromaFail & 0xffffff;
    case SST_fbiZfuncFail: return voodoo->fbiZfuncFail & 0xffffff;
    case SST_fbiAfuncFail: return voodoo->fbiAfuncFail & 0xffffff;
    case SST_fbiPixelsOut: return voodoo->fbiPixelsOut & 0xffffff;
    case SST_cmdFifoBaseAddr: return ((voodoo->cmdfifo_end >> 12) << 16) | (voodoo->cmdfifo_base >> 12);
    case SST_cmdFifoRdPtr: return voodoo_cmdfifo_rp(voodoo);
    case SST_cmdFifoAMin: return voodoo->cmdfifo_amin;
    case SST_cmdFifoAMax: return voodoo->cmdfifo_amax;
    case SST_cmdFifoDepth: return voodoo->cmdfifo_depth_wr - voodoo->cmdfifo_depth_rd;
    case SST_fbiInit4: return voodoo->fbiInit4;
    case SST_vRetrace: return voodoo->line & 0x1fff;
    case SST_fbiInit0: return voodoo->fbiInit0;
    case SST_fbiInit1: return voodoo->fbiInit1;
    // Bit 2 of initEnable replaces this register with the result of the last DAC read.
    case SST_fbiInit2: return (voodoo->initEnable & 4) ? voodoo->dac_readdata : voodoo->fbiInit2;
    // Bits 9 and 10 read as set whatever was written.
    case SST_fbiInit3: return voodoo->fbiInit3 | 0x600;
    case SST_hvRetrace: return voodoo_hvretrace(voodoo);
    case SST_fbiInit5: return voodoo->fbiInit5 & ~0x1ffu;
    case SST_fbiInit6: return voodoo->fbiInit6;
    case SST_fbiInit7: return voodoo->fbiInit7 & ~0xffu;
    }
    pclog_limited("voodoo_readl  : bad addr %08X\n", addr);
    return 0xffffffff;
}

uint32_t voodoo_readl(uint32_t addr, void *p)
{
    voodoo_t *voodoo = (voodoo_t *)p;
    addr &= 0xffffff;
    voodoo->rd_count++;
    voodoo_charge(voodoo->read_time);
    // Texture memory can only be written through the aperture, so reads there give zero without a
    // flush.
    if (addr & VOODOO_TEX_BIT)
        return 0;
    if (addr & VOODOO_LFB_BIT) {
        voodoo = voodoo_fb_read_card(voodoo, addr);
        return voodoo_fb_readl(addr & 0x3fffff, voodoo);
    }
    return voodoo_reg_readl(voodoo, addr);
}

uint16_t voodoo_snoop_readw(uint32_t addr, void *p)
{
    // A read can have only one answer. Card 0 takes it, and for the frame buffer
    // voodoo_fb_read_card may still pass it to the other card.
    return voodoo_readw(addr, ((voodoo_set_t *)p)->cards[0]);
}

uint32_t voodoo_snoop_readl(uint32_t addr, void *p)
{
    return voodoo_readl(addr, ((voodoo_set_t *)p)->cards[0]);
}

void voodoo_snoop_writew(uint32_t addr, uint16_t val, void *p)
{
    voodoo_set_t *set = (voodoo_set_t *)p;
    // Each card decodes the write for itself and queues it in its own ring.
    for (int i = 0; i < set->nr_cards; i++)
        voodoo_writew(addr, val, set->cards[i]);
}

void voodoo_snoop_writel(uint32_t addr, uint32_t val, void *p)
{
    // Each card also keeps its own last write address, so a burst through the shared mapping is
    // recognised on both.
    voodoo_set_t *set = (voodoo_set_t *)p;
    for (int i = 0; i < set->nr_cards; i++)
        voodoo_writel(addr, val, set->cards[i]);
}
