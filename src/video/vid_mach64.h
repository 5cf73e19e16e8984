#pragma once
// ATI Mach64 GX and VT2: the VGA core with the ATI extended registers, the Mach64 register file
// (block 0: display controller, cursor, clock, DAC, configuration and drawing engine; block 1 on
// the VT2: the overlay scaler) reached through memory windows, sparse ports or the VT2's
// relocatable I/O block, the banked window and linear aperture, the native CRTC, the serial
// EEPROM and PCI space. Drawing-engine writes go through a write queue to a worker thread
// (video/vid_mach64_engine.h).
#include <atomic>
#include <cstdint>

#include "core/device.h"
#include "core/mem.h"
#include "core/rom.h"
#include "core/thread.h"
#include "video/vid_accel_fifo.h"
#include "video/vid_ati68860_ramdac.h"
#include "video/vid_ati_eeprom.h"
#include "video/vid_ics2595.h"
#include "video/vid_svga.h"

enum : uint32_t {
    MACH64_FIFO_WRITE_BYTE = 1,
    MACH64_FIFO_WRITE_WORD = 2,
    MACH64_FIFO_WRITE_DWORD = 3,
};

enum { MACH64_GX = 0, MACH64_VT2 = 1 };

// Working state of the drawing engine, latched by a start operation.
struct mach64_accel_t {
    int eng_line; // 0 fill, 1 line
    int eng_busy;
    int dst_x, dst_y, dst_x_start, dst_y_start;
    int src_x, src_y, src_x_start, src_y_start;
    int xinc, yinc;
    int x_count, y_count;     // remaining destination width (of the row) and height
    int width;                // destination width of the operation
    int height;
    int src_x_count, src_y_count;
    int src_width1, src_height1, src_width2, src_height2;
    uint32_t src_offset, src_pitch, dst_offset, dst_pitch;
    int mix_bg, mix_fg;
    int source_bg, source_fg, source_mix;
    int dst_pix_width, src_pix_width, host_pix_width;
    int dst_size, src_size, host_size; // shifts: bytes per pixel = 1 << size; -1 for 1 bit
    uint8_t pattern[8][8];
    int sc_left, sc_right, sc_top, sc_bottom;
    uint32_t dp_bkgd_clr, dp_frgd_clr;
    uint32_t clr_cmp_clr, clr_cmp_mask;
    int clr_cmp_fn, clr_cmp_src;
    int poly_draw;
    int err;
    int len; // line pixels left
    int host_data_colour;
    int host_mono;  // monochrome source takes host data
    int host_lsb;   // DP_PIX_WIDTH bit 24
    int src_linear; // SRC_CNTL bit 2
    int src_wrap2;  // SRC_CNTL bits 0-1 both set
};

struct mach64_t {
    mem_mapping_t linear_mapping;
    mem_mapping_t mmio_vga_mapping;
    mem_mapping_t mmio_linear_mapping;
    mem_mapping_t mmio_linear_mapping_2;

    ati68860_ramdac_t ramdac;
    ati_eeprom_t eeprom;
    ics2595_t ics;
    svga_t svga;
    rom_t bios_rom;

    uint8_t ati_regs[64];
    uint8_t ati_index;
    int type;

    uint8_t pci_regs[256];
    uint8_t pci_int_line;
    int pci_slot;

    uint32_t bank_r[2], bank_w[2];
    int memory;
    uint32_t vram_mask;

    // Register file
    uint32_t config_cntl;
    uint32_t context_load_cntl, context_mask;
    uint32_t crtc_gen_cntl, crtc_int_cntl;
    uint32_t crtc_h_total_disp, crtc_v_sync_strt_wid, crtc_v_total_disp, crtc_off_pitch;
    uint32_t clock_cntl;
    uint32_t clr_cmp_clr, clr_cmp_mask, clr_cmp_cntl;
    uint32_t cur_horz_vert_off, cur_horz_vert_posn, cur_offset;
    uint32_t dac_cntl;
    uint32_t dp_bkgd_clr, dp_frgd_clr, dp_mix, dp_pix_width, dp_src;
    uint32_t dst_bres_lnth, dst_bres_err, dst_bres_inc, dst_bres_dec, dst_cntl;
    uint32_t dst_height_width, dst_off_pitch, dst_y_x;
    uint32_t gen_test_cntl, gui_traj_cntl, host_cntl, mem_cntl;
    uint32_t ovr_clr, ovr_wid_left_right, ovr_wid_top_bottom;
    uint32_t pat_cntl, pat_reg0, pat_reg1;
    uint32_t sc_left_right, sc_top_bottom;
    uint32_t scratch_reg0, scratch_reg1;
    uint32_t src_cntl, src_off_pitch, src_y_x, src_y_x_start, src_height1_width1, src_height2_width2;

    uint32_t linear_base;

    mach64_accel_t accel;

    // Write queue of the drawing engine
    fifo_entry_t fifo_ring[ACCEL_FIFO_SIZE];
    std::atomic<uint32_t> fifo_read_pos, fifo_write_pos;
    thread_handle_t *fifo_thread_handle;
    thread_event_t *fifo_wake_event;
    thread_event_t *fifo_not_full_event;
    std::atomic<int> fifo_busy;
    std::atomic<uint64_t> fifo_busy_time;
    uint64_t last_status_time;
    std::atomic<int> fifo_stop; // close: the worker returns at its next wake-up

    uint16_t pci_device_id;
    uint32_t config_chip_id;
    uint32_t block_io_base;
    uint32_t block_io_enable;
    uint32_t block_io_installed; // base the I/O block's handlers sit at (0: none)
    int pll_index;
    uint8_t pll_regs[16];
    double pll_freq[4];
    uint32_t config_stat0;
    uint32_t cursor_clr0, cursor_clr1;
    uint32_t cursor_rgb0, cursor_rgb1;
    int ddc_clk_low, ddc_data_low; // lines the card drives low

    // Overlay (register block 1)
    uint32_t overlay_y_x_start, overlay_y_x_end;
    uint32_t overlay_video_key_clr, overlay_video_key_msk;
    uint32_t overlay_graphics_key_clr, overlay_graphics_key_msk;
    uint32_t overlay_key_cntl;
    uint32_t overlay_scale_inc, overlay_scale_cntl;
    uint32_t scaler_height_width;
    uint32_t scaler_format;
    uint32_t scaler_buf0_offset, scaler_buf0_pitch, scaler_buf1_offset, scaler_buf1_pitch;
    uint32_t overlay_line[1024];
    uint32_t overlay_v_acc;
    int overlay_lines_advanced;
};

extern const device_t mach64gx_device;
extern const device_t mach64vt2_device;
extern const device_config_t mach64gx_config[];
extern const device_config_t mach64vt2_config[];

void *mach64gx_init(const device_t *info);
void *mach64vt2_init(const device_t *info);
int mach64gx_available();
int mach64vt2_available();
void mach64_close(void *p);
void mach64_speed_changed(void *p);
void mach64_force_redraw(void *p);
void mach64_add_status_info(char *s, int max_len, void *p);

void mach64_out(uint16_t addr, uint8_t val, void *p);
uint8_t mach64_in(uint16_t addr, void *p);
void mach64_recalctimings(svga_t *svga);
void mach64_hwcursor_draw(svga_t *svga, int displine);
void mach64_overlay_draw(svga_t *svga, int displine);
void mach64_vblank_start(svga_t *svga);

// Register blocks through memory (address bit 10 set: block 0, clear: block 1).
uint8_t mach64_ext_readb(uint32_t addr, void *p);
uint16_t mach64_ext_readw(uint32_t addr, void *p);
uint32_t mach64_ext_readl(uint32_t addr, void *p);
void mach64_ext_writeb(uint32_t addr, uint8_t val, void *p);
void mach64_ext_writew(uint32_t addr, uint16_t val, void *p);
void mach64_ext_writel(uint32_t addr, uint32_t val, void *p);
// Sparse ports 02ECh + n * 400h.
uint8_t mach64_ext_inb(uint16_t port, void *p);
uint16_t mach64_ext_inw(uint16_t port, void *p);
uint32_t mach64_ext_inl(uint16_t port, void *p);
void mach64_ext_outb(uint16_t port, uint8_t val, void *p);
void mach64_ext_outw(uint16_t port, uint16_t val, void *p);
void mach64_ext_outl(uint16_t port, uint32_t val, void *p);
// The VT2's 1 KB I/O block (block 0 at port & 3FFh).
uint8_t mach64_block_inb(uint16_t port, void *p);
uint16_t mach64_block_inw(uint16_t port, void *p);
uint32_t mach64_block_inl(uint16_t port, void *p);
void mach64_block_outb(uint16_t port, uint8_t val, void *p);
void mach64_block_outw(uint16_t port, uint16_t val, void *p);
void mach64_block_outl(uint16_t port, uint32_t val, void *p);

// Banked window (private pointer: the VGA core).
uint8_t mach64_read(uint32_t addr, void *p);
uint16_t mach64_readw(uint32_t addr, void *p);
uint32_t mach64_readl(uint32_t addr, void *p);
void mach64_write(uint32_t addr, uint8_t val, void *p);
void mach64_writew(uint32_t addr, uint16_t val, void *p);
void mach64_writel(uint32_t addr, uint32_t val, void *p);
// Linear aperture (private pointer: the VGA core).
uint8_t mach64_read_linear(uint32_t addr, void *p);
uint16_t mach64_readw_linear(uint32_t addr, void *p);
uint32_t mach64_readl_linear(uint32_t addr, void *p);
void mach64_write_linear(uint32_t addr, uint8_t val, void *p);
void mach64_writew_linear(uint32_t addr, uint16_t val, void *p);
void mach64_writel_linear(uint32_t addr, uint32_t val, void *p);

uint8_t mach64_pci_read(int func, int addr, void *p);
void mach64_pci_write(int func, int addr, uint8_t val, void *p);
void mach64_io_set(mach64_t *mach64);
void mach64_io_remove(mach64_t *mach64);
void mach64_updatemapping(mach64_t *mach64);
