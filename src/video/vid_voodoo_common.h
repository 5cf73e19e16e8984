#pragma once
// The Voodoo 3D core: the card record shared by the register file, the command FIFO, the
// render threads, the texture units and the display unit, the triangle parameter record and
// the render threads' working record.
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "core/mem.h"
#include "core/thread.h"
#include "core/timer.h"
#include "video/vid_accel_fifo.h" // fifo_entry_t
#include "video/vid_vram.h"

struct svga_t;

// Card types.
enum {
    VOODOO_1 = 0,        // Voodoo Graphics, one TMU
    VOODOO_SB50 = 1,     // Obsidian SB50 + Amethyst, two TMUs
    VOODOO_2 = 2,        // Voodoo 2: two TMUs, setup unit, blitter, CMDFIFO
    VOODOO_BANSHEE = 3,  // 3D core of a Banshee, one TMU
    VOODOO_3 = 4,        // 3D core of a Voodoo 3, two TMUs
};

constexpr uint32_t VOODOO_FIFO_SIZE = 65536;
constexpr uint32_t VOODOO_FIFO_MASK = VOODOO_FIFO_SIZE - 1;
// The producer blocks at this many pending entries (at most 0xFFFB wait).
constexpr uint32_t VOODOO_FIFO_FULL = 0xFFFC;
// Above this many pending entries the thread is woken early and releases a blocked producer.
constexpr uint32_t VOODOO_FIFO_HIGH = 0xE000;

constexpr int PARAM_SIZE = 1024;
constexpr int PARAM_MASK = PARAM_SIZE - 1;
constexpr int TEX_CACHE_MAX = 64;
constexpr int TEX_CACHE_DATA_SIZE = 611664; // bytes of converted texels per cache entry
constexpr int TEX_PRESENT_BLOCKS = 16384;   // 1 KB blocks of up to 16 MB texture memory
constexpr int VOODOO_MAX_RENDER_THREADS = 4;
constexpr int VOODOO_FB_ALLOC = 4 * 1024 * 1024;
constexpr int BLOCK_NUM = 8;                // code blocks per render thread
constexpr int BLOCK_SIZE = 8192;

// Ring entry types (bits 24-31 of addr_type).
enum {
    FIFO_INVALID = 0x00 << 24,
    FIFO_WRITEL_REG = 0x01 << 24,
    FIFO_WRITEW_FB = 0x02 << 24,
    FIFO_WRITEL_FB = 0x03 << 24,
    FIFO_WRITEL_TEX = 0x04 << 24,
    FIFO_WRITEL_2DREG = 0x05 << 24,
};
constexpr uint32_t FIFO_TYPE = 0xFF000000u;
constexpr uint32_t FIFO_ADDR = 0x00FFFFFFu;

// Chip-select bits of a register offset (0 = all chips).
enum {
    CHIP_FBI = 0x1,
    CHIP_TREX0 = 0x2,
    CHIP_TREX1 = 0x4,
    CHIP_TREX2 = 0x8,
};

// One byte triple of the gamma table and its expansions: blue, green, red.
struct rgbvoodoo_t {
    uint8_t b, g, r;
    uint8_t pad;
};

struct voodoo_fog_entry_t {
    uint8_t fog, dfog;
};

// One TMU's S, T and W iterators, 32.32.
struct voodoo_tmu_params_t {
    int64_t startS, startT, startW;
    int64_t dSdX, dTdX, dWdX;
    int64_t dSdY, dTdY, dWdY;
};

// One triangle's parameters: the live copy in the card that register writes fill, and the
// copies in the triangle ring. Plain data, copied by value.
struct voodoo_params_t {
    int32_t vertexAx, vertexAy, vertexBx, vertexBy, vertexCx, vertexCy;

    uint32_t startR, startG, startB, startZ, startA;
    int32_t dBdX, dGdX, dRdX, dAdX, dZdX;
    int32_t dBdY, dGdY, dRdY, dAdY, dZdY;

    int64_t startW, dWdX, dWdY;

    voodoo_tmu_params_t tmu[2];

    uint32_t color0, color1;

    uint32_t fbzMode;
    uint32_t fbzColorPath;

    uint32_t fogMode;
    rgbvoodoo_t fogColor;
    voodoo_fog_entry_t fogTable[64];

    uint32_t alphaMode;

    uint32_t zaColor;

    int32_t chromaKey_r, chromaKey_g, chromaKey_b;
    uint32_t chromaKey;

    uint32_t textureMode[2];
    uint32_t tLOD[2];

    uint32_t texBaseAddr[2], texBaseAddr1[2], texBaseAddr2[2], texBaseAddr38[2];

    int32_t tex_lod_base[2][10];
    int32_t tex_lod_end[2][10];
    int32_t tex_lod0_width[2];
    int32_t tex_s_mask[2][10];
    int32_t tex_s_neg_mask[2][10];
    int32_t tex_t_mask[2][10];
    int32_t tex_s_shift[2][10];
    int32_t tex_lod_index[2][10];
    int32_t tex_cache_entry[2];

    int32_t tex_detail_max[2], tex_detail_bias[2], tex_detail_scale[2];

    uint32_t draw_buffer_offset, aux_buffer_offset;

    int32_t tex_format[2];

    int32_t clipLeft, clipRight, clipLowY, clipHighY;
    int32_t clipLeft1, clipRight1, clipLowY1, clipHighY1;

    int32_t triangle_sign;

    uint32_t front_buffer_offset;

    uint32_t swapbufferCMD;

    uint32_t stipple;

    int32_t col_buffer_tiled, aux_buffer_tiled;
    int32_t col_buffer_stride, aux_buffer_stride;
};
static_assert(std::is_standard_layout_v<voodoo_params_t> && std::is_trivially_copyable_v<voodoo_params_t>);

// A render thread's working record for one triangle (the software pipeline, the texture fetch
// and the generated span routines share it; generated code reaches it through offsetof).
struct voodoo_state_t {
    int xdir;
    int32_t base_r, base_g, base_b, base_a, base_z;
    int64_t tmu_base_s[2], tmu_base_t[2], tmu_base_w[2];
    int32_t tmu_lod[2];
    int64_t base_w;
    int32_t lod;
    int32_t lod_min[2], lod_max[2];
    int32_t y;
    int32_t dxAB, dxAC, dxBC;
    int32_t tex_b[2], tex_g[2], tex_r[2], tex_a[2];
    int32_t tex_s, tex_t;
    int32_t clamp_s[2], clamp_t[2];

    int32_t vertexAx, vertexAy, vertexBx, vertexBy, vertexCx, vertexCy;

    uint32_t *tex[2][9];
    int32_t tformat;

    int32_t *s_mask_row[2], *t_mask_row[2], *s_shift_row[2], *lod_index_row[2];

    uint16_t *fb_line, *aux_line;

    int32_t ib, ig, ir, ia, iz;
    int32_t new_depth;

    int64_t tmu_s[2], tmu_t[2], tmu_w[2];
    int64_t w;

    int32_t span_pixels, span_texels;

    int32_t x, x2;
    int32_t x_tiled;
    int32_t w_depth;

    int32_t lod_frac[2];
};
static_assert(std::is_standard_layout_v<voodoo_state_t>);

// One texture cache entry of a TMU.
struct texture_t {
    uint32_t base; // 0xFFFFFFFF: empty
    uint32_t tLOD;
    std::atomic<int> refcount;
    std::atomic<int> refcount_r[4];
    int is16;
    uint32_t palette_checksum;
    uint32_t addr_start[4], addr_end[4];
    uint32_t *data;
};

// One vertex of the Voodoo 2 setup unit: x, y, red, green, blue, alpha, z, Wb, W0, S0, T0,
// W1, S1, T1 (colours 0-255, coordinates in pixels).
struct vert_t {
    float sVx, sVy, sRed, sGreen, sBlue, sAlpha, sVz, sWb;
    float sW0, sS0, sT0;
    float sW1, sS1, sT1;
};
static_assert(sizeof(vert_t) == 14 * 4);

struct voodoo_set_t;
struct voodoo_banshee_2d_t; // the Banshee / Voodoo 3 2D engine state, owned by that engine

// One card. Fields shared between the emulation thread and the workers are atomics (release
// on publish, acquire on read).
struct voodoo_t {
    // Bus.
    mem_mapping_t mapping;
    int pci_enable;

    // Video DAC.
    uint8_t dac_data[8];
    int dac_reg;
    int dac_pll_flipflop;
    uint8_t dac_readdata;
    uint16_t dac_pll_regs[16];

    float pixel_clock; // Hz
    uint64_t line_time; // one scan line, 32.32 timer ticks

    voodoo_params_t params; // live record that register writes fill

    uint32_t fbiInit0, fbiInit1, fbiInit2, fbiInit3, fbiInit4, fbiInit5, fbiInit6, fbiInit7;
    uint32_t initEnable; // PCI configuration bytes 0x40-0x43
    uint32_t lfbMode;
    uint32_t memBaseAddr;

    // Buffer layout (byte offsets in fb_mem, bytes per row).
    uint32_t display_offset, back_offset;
    uint32_t fb_read_offset, fb_write_offset;
    int row_width, aux_row_width;
    int col_tiled, aux_tiled;

    // Memories.
    uint8_t *fb_mem;       // VOODOO_FB_ALLOC bytes on types 0-2
    uint8_t *tex_mem[2];
    uint16_t *tex_mem_w[2];

    uint32_t trexInit1[2];
    int tmu_config;

    // Swaps.
    thread_mutex_t *swap_mutex;
    int swap_count;
    int disp_buffer, draw_buffer;

    // Display.
    timer_entry_t display_timer;
    int line;
    svga_t *svga;
    uint32_t backPorch, videoDimensions, hSync, vSync;
    int h_total, v_total, v_disp, h_disp;
    int v_retrace;

    // Texture tables.
    uint32_t nccTable[2][2][12]; // [TMU][table][Y0-Y3, I0-I3, Q0-Q3]
    uint32_t palette[2][256];    // ARGB8888, alpha forced to 0xFF
    uint32_t ncc_lookup[2][2][256];
    int ncc_dirty[2];

    // Threads and events.
    thread_handle_t *fifo_thread_handle;
    thread_handle_t *render_thread_handle[4];
    thread_event_t *fifo_wake_event;
    thread_event_t *unused_event; // created and destroyed, never waited on
    thread_event_t *fifo_not_full_event;
    thread_event_t *render_not_full_event[4];
    thread_event_t *wake_render_thread[4];
    std::atomic<int> fifo_busy;
    std::atomic<int> render_thread_busy[4];
    int render_threads;
    int thread_line_mask;
    // Stop requests at close: each thread returns at its next wake and is then joined. Render
    // threads test render_stop after every wait on wake_render_thread.
    std::atomic<int> fifo_stop;
    // The FIFO thread sleeps for the guest: inside a CMDFIFO packet for words not yet written,
    // or for a swap not yet due. It changes nothing of the record until it is woken.
    std::atomic<int> fifo_waiting;
    // Set while the FIFO thread is in its wait for fifo_wake_event (fifo_sleep).
    std::atomic<int> fifo_asleep;
    std::atomic<int> render_stop;

    // Statistics.
    std::atomic<int> pixel_count[4], texel_count[4];
    std::atomic<int> tri_count, frame_count;
    int last_pixel_count[4], last_texel_count[4];
    int wr_count, rd_count, tex_count;
    int retrace_count;
    int swap_interval;
    uint32_t swap_offset;
    std::atomic<int> swap_pending;

    // Options and sizes.
    int bilinear_enabled, dithersub_enabled;
    int fb_size;
    uint32_t fb_mask;
    int texture_size;
    uint32_t texture_mask;
    int dual_tmus;
    int type;

    // Command FIFO.
    fifo_entry_t fifo_ring[VOODOO_FIFO_SIZE];
    std::atomic<uint32_t> fifo_read_pos, fifo_write_pos;
    std::atomic<int> cmd_read, cmd_written, cmd_written_fifo;

    // Triangle ring.
    voodoo_params_t params_buffer[PARAM_SIZE];
    std::atomic<int> params_read_idx[4], params_write_idx;

    // CMDFIFO.
    uint32_t cmdfifo_base, cmdfifo_end;
    uint32_t cmdfifo_rp;
    uint32_t cmdfifo_ret_addr;
    int cmdfifo_in_sub;
    std::atomic<int> cmdfifo_depth_rd, cmdfifo_depth_wr;
    std::atomic<int> cmdfifo_enabled;
    // Odd while the FIFO thread executes a CMDFIFO packet (incremented at its start and end): the
    // status is busy and a frame-buffer read waits until the packet is over, unless the thread
    // sleeps inside it for words not yet written.
    std::atomic<uint32_t> cmdfifo_packets;
    uint32_t cmdfifo_amin, cmdfifo_amax;
    int cmdfifo_holecount;

    // Voodoo 2 setup unit.
    uint32_t sSetupMode;
    vert_t setup_verts[3];
    vert_t setup_cur_vert;
    int vertex_ages[3];
    int vertex_next_age;
    int num_vertices;
    int setup_cull_parity;
    int strip_open;

    std::atomic<int> flush;

    // Screen filter.
    int screen_filter;           // the "dacfilter" option
    int screen_filter_enabled;   // maxRgbDelta written nonzero
    int screen_filter_threshold; // last maxRgbDelta
    int screen_filter_threshold_old;

    uint32_t last_write_addr;

    std::atomic<uint32_t> fbiPixelsIn, fbiChromaFail, fbiZfuncFail, fbiAfuncFail, fbiPixelsOut;

    // Voodoo 2 blitter registers.
    uint32_t bltSrcBaseAddr, bltDstBaseAddr;
    int bltSrcXYStride, bltDstXYStride;
    uint32_t bltSrcChromaRange, bltDstChromaRange;
    int bltSrcChromaMinR, bltSrcChromaMinG, bltSrcChromaMinB;
    int bltSrcChromaMaxR, bltSrcChromaMaxG, bltSrcChromaMaxB;
    int bltDstChromaMinR, bltDstChromaMinG, bltDstChromaMinB;
    int bltDstChromaMaxR, bltDstChromaMaxG, bltDstChromaMaxB;
    int bltClipRight, bltClipLeft;   // x right (exclusive) bits 0-11, left bits 16-27
    int bltClipHighY, bltClipLowY;
    int bltSrcX, bltSrcY;
    int bltDstX, bltDstY;
    int bltSizeX, bltSizeY;          // sign-extended from 12 bits
    int bltRop[4];
    uint16_t bltColorFg, bltColorBg; // colour 0 = bits 0-15, colour 1 = bits 16-31 of bltColor
    uint32_t bltCommand;
    // Host-blit state.
    int blt_cur_x, blt_cur_y;
    int blt_x_count, blt_width, blt_rows_left;
    int blt_x_dir, blt_y_dir;
    int blt_dst_stride;

    uint32_t leftOverlayBuf;

    // Display tables.
    rgbvoodoo_t clutData[33];
    int clutData_dirty;
    rgbvoodoo_t clut_lookup[256];
    uint32_t clut_16to32[0x10000];
    uint8_t dirty_line[2048];
    int dirty_line_low, dirty_line_high;
    uint8_t filter_r[256][256], filter_g[256][256], filter_b[256][256];
    uint16_t odd_line_boost[256][3];

    // PCI costs in CPU cycles.
    int read_time, write_time, burst_time;

    timer_entry_t wake_timer;

    // Banshee / Voodoo 3 only.
    uint32_t tile_base, tile_stride;
    int tile_stride_shift, tile_x, tile_row_stride;
    int y_origin_swap;
    int overlay_start_x, overlay_start_y, overlay_end_x, overlay_end_y;
    int overlay_size_x, overlay_size_y;
    int overlay_src_width, overlay_src_y;
    uint32_t vidOverlayStartCoords, vidOverlayEndScreenCoord;
    uint32_t vidOverlayDudx, vidOverlayDudxOffsetSrcWidth, vidOverlayDvdy, vidOverlayDvdyOffset;
    // Overlay filter tables [row][column] and the even-line tint (blue, green, red).
    uint8_t vb_filter_v1_rb[256][256], vb_filter_v1_g[256][256];
    uint8_t vb_filter_bx_rb[256][256], vb_filter_bx_g[256][256];
    uint8_t even_line_tint[256][3];

    // Texture caches.
    texture_t texture_cache[2][TEX_CACHE_MAX];
    uint8_t texture_present[2][TEX_PRESENT_BLOCKS];
    int texture_last_removed;
    uint32_t palette_checksum[2];
    int palette_dirty[2];

    std::atomic<uint64_t> fifo_busy_time;
    std::atomic<int> render_time[4];

    int use_recompiler;
    void *codegen_data;

    voodoo_set_t *set;

    uint8_t *banshee_vram;
    uint8_t *banshee_changed_pages;
    void *banshee;                    // the Banshee / Voodoo 3 card that owns this core
    voodoo_banshee_2d_t *banshee_blt; // its 2D engine state

    int viewer_active;
};

// The device instance: one card, or two SLI cards.
struct voodoo_set_t {
    voodoo_t *cards[2];
    mem_mapping_t snoop_mapping;
    int nr_cards;
};

// Colour tables, ARGB8888 (alpha in bits 24-31), filled at card set-up.
extern uint32_t rgb332[0x100], rgb565[0x10000], bgr565[0x10000], argb1555[0x10000],
    abgr1555[0x10000], rgba1555[0x10000], bgra1555[0x10000], argb4444[0x10000];

// Triangles drawn by all cards and generated pipeline variants built (for the status text).
extern std::atomic<int> tris;
extern std::atomic<int> voodoo_recomp;
