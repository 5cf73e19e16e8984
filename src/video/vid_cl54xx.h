#pragma once
// Cirrus Logic GD54xx adapters (GD5402/AVGA2, GD5426, GD5428, GD5429, GD5430, GD5434): the VGA
// core with the chips' extended sequencer, graphics and CRTC registers, the hidden DAC, two
// banks in the CPU window, the linear aperture, the extended write modes, the PCI configuration
// space of the GD5430/5434 and the POS registers of the IBM Micro Channel card. The BitBLT
// engine, the register page and the hardware cursor are in video/vid_cl54xx_blit.h.
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/mem.h"
#include "core/rom.h"
#include "video/vid_svga.h"

// Chip generations, the value of gd5429_t::type.
constexpr int CL_TYPE_GD5402 = 0;
constexpr int CL_TYPE_GD5426 = 1;
constexpr int CL_TYPE_GD5428 = 2;
constexpr int CL_TYPE_GD5429 = 3;
constexpr int CL_TYPE_GD5430 = 4;
constexpr int CL_TYPE_GD5434 = 5;

// Registers and working state of the BitBLT engine.
struct gd5429_blt_t {
    uint32_t bg_col, fg_col; // colour-expansion background and foreground
    uint16_t trans_col, trans_mask;
    uint16_t width, height; // bytes per line - 1, lines - 1
    uint16_t dst_pitch, src_pitch;
    uint32_t dst_addr, src_addr;
    uint8_t mask, mode, rop;

    uint32_t dst_addr_backup, src_addr_backup; // start of the current line
    uint16_t width_backup;                      // width as started
    uint16_t height_internal;                   // lines still to do; FFFFh: idle
    int x_count, y_count;
    int depth; // 0: 8, 1: 16, 2: 24, 3: 32 bits per pixel
    int half_word;
    uint16_t saved_word;
};
static_assert(std::is_standard_layout_v<gd5429_blt_t>);

struct gd5429_t {
    mem_mapping_t mmio_mapping;   // the 256-byte register page at B8000h
    mem_mapping_t linear_mapping; // the linear aperture
    svga_t svga;
    rom_t bios_rom;

    uint32_t bank[2]; // added to the lower and upper 32 KB of the CPU window
    uint32_t vram_mask;
    int type;

    gd5429_blt_t blt;

    uint8_t hidden_dac;
    int hidden_count; // consecutive reads of 3C6h

    uint8_t pci_regs[256];
    uint8_t int_line;
    int pci_slot_number;

    uint8_t pos_regs[8];

    uint32_t lfb_base;
    int window_at_b8000;
    uint8_t sr10_index_bits, sr11_index_bits;
    uint8_t latch_ext[4]; // latches 4-7
    int mca_vga_enable;
};
static_assert(std::is_standard_layout_v<gd5429_t>); // saved raw, keep list by offset

extern const device_t avga2_device;
extern const device_t avga2_cbm_sl386sx_device;
extern const device_t gd5426_ps1_device;
extern const device_t gd5428_device;
extern const device_t ibm_gd5428_device;
extern const device_t gd5429_device;
extern const device_t gd5430_device;
extern const device_t gd5430_pb570_device;
extern const device_t gd5434_device;
extern const device_t gd5434_pb520r_device;

extern const device_config_t avga2_config[];
extern const device_config_t gd5429_config[];
extern const device_config_t gd5434_config[];

// Builds a card: type, BIOS file (null: none), PCI slot (-1: any free) and memory in MB (0: the
// device's "memory" option, MB below 256 and KB from 256 on). Null when out of host memory.
gd5429_t *cl_init(const device_t *info, int type, const char *bios_fn, int pci_slot, int memory);

void *avga2_init(const device_t *info);
void *avga2_cbm_sl386sx_init(const device_t *info);
void *gd5426_ps1_init(const device_t *info);
void *gd5428_init(const device_t *info);
void *ibm_gd5428_init(const device_t *info);
void *gd5429_init(const device_t *info);
void *gd5430_init(const device_t *info);
void *gd5430_pb570_init(const device_t *info);
void *gd5434_init(const device_t *info);
void *gd5434_pb520r_init(const device_t *info);

int avga2_available();
int gd5428_available();
int ibm_gd5428_available();
int gd5429_available();
int gd5430_available();
int gd5434_available();

void gd5429_close(void *p);
void gd5429_speed_changed(void *p);
void gd5429_force_redraw(void *p);
void gd5429_add_status_info(char *s, int max_len, void *p);
void gd5429_state_loaded(void *p);
// gd5429_state is declared in video/video.h.

void gd5429_out(uint16_t port, uint8_t val, void *p);
uint8_t gd5429_in(uint16_t port, void *p);
void gd5429_recalctimings(svga_t *svga);
void gd5429_recalc_mapping(gd5429_t *gd5429);

// CPU window (banked; physical addresses).
uint8_t gd5429_read(uint32_t addr, void *p);
uint16_t gd5429_readw(uint32_t addr, void *p);
uint32_t gd5429_readl(uint32_t addr, void *p);
void gd5429_write(uint32_t addr, uint8_t val, void *p);
void gd5429_writew(uint32_t addr, uint16_t val, void *p);
void gd5429_writel(uint32_t addr, uint32_t val, void *p);
// Linear aperture (physical addresses; the offset into the aperture is decoded).
uint8_t gd5429_readb_linear(uint32_t addr, void *p);
uint16_t gd5429_readw_linear(uint32_t addr, void *p);
uint32_t gd5429_readl_linear(uint32_t addr, void *p);
void gd5429_writeb_linear(uint32_t addr, uint8_t val, void *p);
void gd5429_writew_linear(uint32_t addr, uint16_t val, void *p);
void gd5429_writel_linear(uint32_t addr, uint32_t val, void *p);
// The card's byte paths at a video memory offset (before the plane addressing).
uint8_t gd5429_read_linear(uint32_t addr, gd5429_t *gd5429);
void gd5429_write_linear(uint32_t addr, uint8_t val, gd5429_t *gd5429);
// Puts the normal handlers back on the CPU window and the linear aperture.
void gd5429_set_normal_handlers(gd5429_t *gd5429);

uint8_t cl_pci_read(int func, int addr, void *p);
void cl_pci_write(int func, int addr, uint8_t val, void *p);

uint8_t ibm_gd5428_mca_read(int port, void *p);
void ibm_gd5428_mca_write(int port, uint8_t val, void *p);
void ibm_gd5428_mca_reset(void *p);
void ibm_gd5428_mapping_update(gd5429_t *gd5429);
