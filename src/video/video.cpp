// Display core: the frame bitmap, the blit thread that hands finished frames to the frontend
// layer, the shared colour tables and the character fonts.
#include "video/video.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/mem.h"
#include "core/pit.h"
#include "core/rom.h"
#include "core/timer.h"
#include "cpu/cpu.h"

bitmap_t *buffer32;
video_handoff_t video_handoff;
blit_data_t blit_data;
void (*video_blit_memtoscreen_func)(int x, int y, int y1, int y2, int w, int h);

int vid_resize, video_force_aspect_ration, vid_disc_indicator = 1, vid_api;
int video_fullscreen_scale, video_fullscreen_first = 1;
int window_w, window_h, window_x, window_y, window_remember;

int video_frames, video_refresh_rate;
int frames;
int xsize = 1, ysize = 1;
int video_res_x, video_res_y, video_bpp;
int fullchange, changeframecount = 2;
int egareads, egawrites, cycles_lost;

uint32_t *video_15to32;
uint32_t *video_16to32;
uint8_t edatlookup[4][4];
uint32_t cgapal[16];

uint8_t fontdat[2048][8];
uint8_t fontdatm[2048][16];
uint8_t fontdatw[512][32];
uint8_t fontdat8x12[256][16];
uint8_t fontdatksc5601[16384][32];
uint8_t fontdat12x18[256][36];

namespace {

constexpr uint32_t standard_pal[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// Monochrome tints: [display type - 3][contrast clear = 0, set = 1].
constexpr uint32_t mono_pal[3][2][16] = {
    {   // green
        {0x000000, 0x00340C, 0x045514, 0x045D14, 0x048620, 0x049220, 0x08BA2C, 0x08C72C,
         0x048A20, 0x08A224, 0x08C32C, 0x08CB30, 0x0CE734, 0x0CEF38, 0x24FF51, 0x34FF5D},
        {0x000000, 0x00340C, 0x045D14, 0x046918, 0x08A224, 0x08B228, 0x0CE734, 0x0CF338,
         0x001C04, 0x044D10, 0x047D1C, 0x048E20, 0x08C72C, 0x08D730, 0x14FF45, 0x34FF5D},
    },
    {   // amber
        {0x000000, 0x551400, 0x792400, 0x862C00, 0xAE4900, 0xBE5500, 0xE37100, 0xEF7900,
         0xB24D00, 0xCB5D00, 0xEB7900, 0xF37D00, 0xFF9E04, 0xFFAA10, 0xFFDB30, 0xFFE334},
        {0x000000, 0x551400, 0x822C00, 0x923400, 0xCF6100, 0xDF6D00, 0xFF9A04, 0xFFAE18,
         0x2C0800, 0x6D2000, 0xA64500, 0xBA5100, 0xEF7900, 0xFB8600, 0xFFCB28, 0xFFE334},
    },
    {   // white
        {0x000000, 0x373D40, 0x4A5054, 0x555C5F, 0x787E80, 0x818787, 0xA3A7A6, 0xAFB3B0,
         0x7A8183, 0x8C9292, 0xACB0AD, 0xB3B7B4, 0xD1D3CB, 0xD9DBD2, 0xF7F5E7, 0xFFFDED},
        {0x000000, 0x373D40, 0x555C5F, 0x61676B, 0x8F9595, 0x9BA09F, 0xCCCFC8, 0xDFDED4,
         0x242729, 0x42484C, 0x707678, 0x818787, 0xAFB3B0, 0xBBBFBA, 0xEFEDDF, 0xFFFDED},
    },
};

bool video_running; // initvideo done, closevideo not yet

// Rows of buffer32 drawn since the last hand-over that the frontend frame has not received (a
// dropped hand-over's, or every row after a state load): the next hand-over copies them too.
// Empty when owed_y2 <= owed_y1.
int owed_y1, owed_y2;
int last_w, last_h; // size of the last hand-over, 0 before the first

void owe_rows(int y1, int y2)
{
    if (y2 <= y1)
        return;
    if (owed_y2 <= owed_y1) {
        owed_y1 = y1;
        owed_y2 = y2;
        return;
    }
    owed_y1 = std::min(owed_y1, y1);
    owed_y2 = std::max(owed_y2, y2);
}

void copy_frame()
{
    if (video_blit_memtoscreen_func)
        video_blit_memtoscreen_func(blit_data.x, blit_data.y, blit_data.y1, blit_data.y2, blit_data.w,
                                    blit_data.h);
    else
        video_blit_complete(); // nobody copies: the bitmap is free at once
}

void blit_thread(void *)
{
    for (;;) {
        thread_wait_event(blit_data.wake_event, -1);
        thread_reset_event(blit_data.wake_event);
        if (blit_data.stop.load(std::memory_order_acquire))
            break;
        uint8_t pending = BLIT_PENDING;
        if (!blit_data.busy.compare_exchange_strong(pending, BLIT_COPYING, std::memory_order_acq_rel))
            continue; // nothing handed over, or the emulation thread took it
        copy_frame();
        // Event first, flag second: a waiter that sees busy clear and resets the event never
        // leaves it set behind for the next wait.
        thread_set_event(blit_data.done_event);
        blit_data.busy.store(BLIT_IDLE, std::memory_order_release);
    }
}

// True when it copied a frame that the blit thread had not taken yet.
bool claim_pending_blit()
{
    uint8_t pending = BLIT_PENDING;
    if (!blit_data.busy.compare_exchange_strong(pending, BLIT_COPYING, std::memory_order_acq_rel))
        return false;
    copy_frame();
    blit_data.busy.store(BLIT_IDLE, std::memory_order_release);
    return true;
}

// Before the emulation thread touches the hand-off record: a frame not yet taken by the blit
// thread is copied here at once; one being copied is waited for.
void finish_blit()
{
    if (claim_pending_blit())
        return;
    while (blit_data.busy.load(std::memory_order_acquire))
        thread_wait_event(blit_data.done_event, 1);
    thread_reset_event(blit_data.done_event);
}

// Glyph g of a table of glyph size n as one flat byte run.
template <size_t G, size_t N> uint8_t *glyph(uint8_t (&table)[G][N], size_t g) { return table[g % G]; }

// Byte-wise reading: past the end of the file every byte reads FFh.
int next_byte(FILE *f)
{
    int c = fgetc(f);
    return c == EOF ? 0xFF : c;
}

// Block reading: past the end of the file the bytes keep their contents.
void read_block(FILE *f, uint8_t *dest, size_t n)
{
    if (fread(dest, 1, n, f) < n)
        clearerr(f);
}

} // namespace

int video_timing_write_b, video_timing_write_w, video_timing_write_l;
int video_timing_read_b, video_timing_read_w, video_timing_read_l;

void video_set_bus_costs(const video_timings_t &t)
{
    auto cost = [&t](int v) {
        return t.bus_type == VIDEO_BUS ? (int)((float)v * bus_timing) : v * isa_cycles;
    };
    video_timing_write_b = cost(t.write_b);
    video_timing_write_w = cost(t.write_w);
    video_timing_write_l = cost(t.write_l);
    video_timing_read_b = cost(t.read_b);
    video_timing_read_w = cost(t.read_w);
    video_timing_read_l = cost(t.read_l);
    pclog("Video timing %i %i %i\n", video_timing_write_b, video_timing_write_w, video_timing_write_l);

    if (cpu_16bitbus) {
        video_timing_read_l = video_timing_read_w * 2;
        video_timing_write_l = video_timing_write_w * 2;
    }
}

void initvideo()
{
    if (video_running)
        return;
    if (!buffer32)
        buffer32 = create_bitmap(2048, 2048);

    for (int a = 0; a < 4; a++)
        for (int b = 0; b < 4; b++)
            edatlookup[a][b] = (uint8_t)((a & 1) | ((b & 1) << 1) | ((a & 2) << 3) | ((b & 2) << 4));

    if (!video_15to32)
        video_15to32 = static_cast<uint32_t *>(malloc(65536 * sizeof(uint32_t)));
    if (!video_16to32)
        video_16to32 = static_cast<uint32_t *>(malloc(65536 * sizeof(uint32_t)));
    for (uint32_t n = 0; n < 65536; n++) {
        if (video_15to32)
            video_15to32[n] = ((n & 0x1F) << 3) | (((n >> 5) & 0x1F) << 11) | (((n >> 10) & 0x1F) << 19);
        if (video_16to32)
            video_16to32[n] = ((n & 0x1F) << 3) | (((n >> 5) & 0x3F) << 10) | (((n >> 11) & 0x1F) << 19);
    }

    memcpy(cgapal, standard_pal, sizeof(cgapal));

    owed_y1 = owed_y2 = 0;
    last_w = last_h = 0;
    blit_data.busy.store(0);
    blit_data.buffer_in_use.store(0);
    blit_data.stop.store(0);
    blit_data.wake_event = thread_create_event();
    blit_data.done_event = thread_create_event();
    blit_data.buffer_free_event = thread_create_event();
    blit_data.thread = thread_create(blit_thread, nullptr);
    if (!blit_data.thread)
        error("initvideo: the blit thread could not be started\n");
    video_running = true;
}

void closevideo()
{
    if (video_running) {
        video_wait_for_blit();
        blit_data.stop.store(1, std::memory_order_release);
        thread_set_event(blit_data.wake_event);
        thread_wait(blit_data.thread);
        blit_data.thread = nullptr;
        thread_destroy_event(blit_data.buffer_free_event);
        thread_destroy_event(blit_data.done_event);
        thread_destroy_event(blit_data.wake_event);
        blit_data.buffer_free_event = blit_data.done_event = blit_data.wake_event = nullptr;
        blit_data.busy.store(0);
        blit_data.buffer_in_use.store(0);
        video_running = false;
    }
    free(video_15to32);
    free(video_16to32);
    video_15to32 = video_16to32 = nullptr;
    destroy_bitmap(buffer32);
    buffer32 = nullptr;
}

void video_blit_memtoscreen(int x, int y, int y1, int y2, int w, int h)
{
    video_frames++;
    if (h <= 0)
        return;
    if (!video_running || !blit_data.thread || !buffer32)
        return;

    // Clip to the frontend frame and to buffer32: no row or column outside either is read.
    if (w > VIDEO_FRAME_MAX_W)
        w = VIDEO_FRAME_MAX_W;
    if (h > VIDEO_FRAME_MAX_H)
        h = VIDEO_FRAME_MAX_H;
    if (x < 0)
        x = 0;
    if (x > buffer32->w - 1)
        x = buffer32->w - 1;
    if (w > buffer32->w - x)
        w = buffer32->w - x;
    if (y1 < 0)
        y1 = 0;
    if (y1 < -y)
        y1 = -y; // a display starting near the top: the rows above the bitmap are not read
    if (y2 > h)
        y2 = h;
    if (y2 > buffer32->h - y)
        y2 = buffer32->h - y;
    if (y2 < y1)
        y2 = y1;
    if (w <= 0) {
        owe_rows(y + y1, y + y2);
        return;
    }

    // A guest can program frames of one or two lines (CRTC totals of 0), thousands per emulated
    // second: a frame that the running guest ends less than 2 ms of emulated time after the last
    // one handed to the copier is dropped (real display rates never are), so that the guest
    // cannot flood the copier. Hand-overs without emulated time between them (forced redraws)
    // all go through. The rows a dropped frame drew go with the next hand-over.
    const uint64_t since = tsc - video_handoff.tsc;
    if (since && since < ((TIMER_USEC * 2000) >> 32)) {
        owe_rows(y + y1, y + y2);
        return;
    }
    // Cards hand over only the rows they drew; the frontend frame's other rows are those of
    // earlier frames. A new size gives them another layout: then every row is copied.
    if (w != last_w || h != last_h) {
        y1 = std::max(0, -y);
        y2 = std::max(y1, std::min(h, buffer32->h - y));
    }
    if (owed_y2 > owed_y1) {
        owe_rows(y + y1, y + y2);
        y1 = std::max(owed_y1 - y, std::max(0, -y));
        y2 = std::max(y1, std::min(owed_y2 - y, std::min(h, buffer32->h - y)));
        owed_y1 = owed_y2 = 0;
    }
    last_w = w;
    last_h = h;
    finish_blit();
    video_handoff = {x, y, y1, y2, w, h, tsc};

    blit_data.x = x;
    blit_data.y = y;
    blit_data.y1 = y1;
    blit_data.y2 = y2;
    blit_data.w = w;
    blit_data.h = h;
    blit_data.buffer_in_use.store(1, std::memory_order_release);
    blit_data.busy.store(BLIT_PENDING, std::memory_order_release);
    // A frame without rows to copy (a text screen that did not change) is finished here: waking
    // the blit thread would cost more than the hand-over itself.
    if (y2 <= y1) {
        claim_pending_blit();
        return;
    }
    thread_set_event(blit_data.wake_event);
}

void video_owe_whole_frame()
{
    last_w = last_h = 0;
}

void video_blit_complete()
{
    if (blit_data.buffer_free_event)
        thread_set_event(blit_data.buffer_free_event);
    blit_data.buffer_in_use.store(0, std::memory_order_release);
}

void video_wait_for_blit()
{
    if (!video_running)
        return;
    finish_blit();
}

void video_wait_for_buffer()
{
    if (!video_running)
        return;
    claim_pending_blit();
    while (blit_data.buffer_in_use.load(std::memory_order_acquire))
        thread_wait_event(blit_data.buffer_free_event, 1);
    thread_reset_event(blit_data.buffer_free_event);
}

void cgapal_rebuild(int display_type, int contrast)
{
    if (display_type >= 3 && display_type <= 5) {
        memcpy(cgapal, mono_pal[display_type - 3][contrast ? 1 : 0], sizeof(cgapal));
        return;
    }
    memcpy(cgapal, standard_pal, sizeof(cgapal));
    if (display_type == 2)
        cgapal[6] = 0xAAAA00;
}

void loadfont(const char *s, int format)
{
    FILE *f = romfopen(s, "rb");
    if (!rom_surveying)
        pclog("loadfont %i %s %s\n", format, s, f ? "found" : "missing");
    if (!f)
        return;

    switch (format) {
    case 0: // MDA/CGA ROM: 9x14 rows 0-7, rows 8-15, alternate 8x8 set, 8x8 set
        for (int d = 0; d < 256; d++)
            for (int c = 0; c < 8; c++)
                fontdatm[d][c] = (uint8_t)next_byte(f);
        for (int d = 0; d < 256; d++)
            for (int c = 0; c < 8; c++)
                fontdatm[d][c + 8] = (uint8_t)next_byte(f);
        for (int d = 0; d < 256; d++)
            for (int c = 0; c < 8; c++)
                fontdat[256 + d][c] = (uint8_t)next_byte(f);
        for (int d = 0; d < 256; d++)
            for (int c = 0; c < 8; c++)
                fontdat[d][c] = (uint8_t)next_byte(f);
        break;
    case 1: // four 8x14/8x16 fonts, each followed by its 8x8 font in 16-byte records
        for (int k = 0; k < 4; k++) {
            for (int d = 0; d < 256; d++)
                read_block(f, glyph(fontdatm, 256 * k + d), 16);
            for (int d = 0; d < 256; d++) {
                uint8_t rec[16];
                memcpy(rec, glyph(fontdat, 256 * k + d), 8);
                read_block(f, rec, 16);
                memcpy(glyph(fontdat, 256 * k + d), rec, 8);
            }
        }
        break;
    case 3:
        for (int d = 0; d < 512; d++)
            for (int c = 0; c < 32; c++)
                fontdatw[d][c] = (uint8_t)next_byte(f);
        break;
    case 4:
        for (int d = 0; d < 256; d++)
            for (int c = 0; c < 16; c++)
                fontdat8x12[d][c] = (uint8_t)next_byte(f);
        break;
    case 5: // four banks of the Toshiba plasma font
        for (int k = 0; k < 4; k++) {
            for (int d = 0; d < 256; d++)
                read_block(f, glyph(fontdatm, 512 * k + d) + 8, 8);
            for (int d = 0; d < 256; d++)
                read_block(f, glyph(fontdatm, 512 * k + 256 + d) + 8, 8);
            for (int d = 0; d < 256; d++)
                read_block(f, glyph(fontdatm, 512 * k + d), 8);
            for (int d = 0; d < 256; d++)
                read_block(f, glyph(fontdatm, 512 * k + 256 + d), 8);
            fseek(f, 4096, SEEK_CUR);
            for (int d = 0; d < 256; d++)
                read_block(f, glyph(fontdat, 512 * k + d), 8);
            for (int d = 0; d < 256; d++)
                read_block(f, glyph(fontdat, 512 * k + 256 + d), 8);
        }
        break;
    case 6:
        for (int d = 0; d < 16384; d++)
            for (int c = 0; c < 32; c++)
                fontdatksc5601[d][c] = (uint8_t)next_byte(f);
        break;
    case 7: // Sigma Color 400: 8x8 glyphs in 16-byte records, then 8x16 glyphs
        for (int d = 0; d < 256; d++) {
            uint8_t rec[16];
            memcpy(rec, fontdat[d], 8);
            read_block(f, rec, 16);
            memcpy(fontdat[d], rec, 8);
        }
        for (int d = 0; d < 256; d++)
            read_block(f, fontdatm[d], 16);
        break;
    case 8:
        for (int d = 0; d < 256; d++)
            read_block(f, fontdat12x18[d], 36);
        break;
    case 2:
    default:
        for (int d = 0; d < 2048; d++)
            for (int c = 0; c < 8; c++)
                fontdat[d][c] = (uint8_t)next_byte(f);
        break;
    }
    fclose(f);
}
