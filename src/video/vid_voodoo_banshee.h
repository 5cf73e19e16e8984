#pragma once
// Voodoo Banshee and Voodoo 3: a VGA core with the video processor (desktop formats, overlay,
// hardware cursor), the 2D engine and the Voodoo 3D core on one video memory.
#include <cstdint>

#include "core/device.h"
#include "core/mem.h"
#include "core/rom.h"
#include "video/vid_svga.h"
#include "video/vid_voodoo_common.h"

struct banshee_t {
    svga_t svga; // first: the VGA core's private pointer is the card
    rom_t bios_rom;
    uint8_t pci_regs[256];
    uint32_t memBaseAddr0, memBaseAddr1, ioBaseAddr;

    uint32_t agpInit, dramInit0, dramInit1, lfbMemoryConfig, miscInit0, miscInit1, pciInit0, vgaInit0, vgaInit1;
    uint32_t dramCommand, dramData, pllCtrl0, pllCtrl1, pllCtrl2, dacMode, dacAddr;
    uint32_t vidDesktopOverlayStride, vidDesktopStartAddr, vidProcCfg, vidScreenSize, vidSerialParallelPort;
    uint32_t overlay_pix_fmt, hwCurPatAddr, hwCurLoc, hwCurC0, hwCurC1, intrCtrl;

    uint32_t overlay_buffer[2][4096];

    mem_mapping_t linear_mapping, reg_mapping_low, reg_mapping_high;

    voodoo_t *voodoo;

    uint32_t desktop_addr;
    int desktop_y;
    uint32_t desktop_stride_tiled;
    int board_type;

    int io_block_installed; // I/O block handlers are on at io_block_base
    uint32_t io_block_base;
    int ports_installed;
    int vram_size;
    uint32_t cmdBaseSize0;
    uint32_t palette_hi[256]; // palette entries 256-511 (dacAddr)
};

extern const device_t voodoo_banshee_device;
extern const device_t creative_voodoo_banshee_device;
extern const device_t voodoo_3_2000_device;
extern const device_t voodoo_3_3000_device;

struct ss_dev_t;
void banshee_state(void *p, ss_dev_t *d);

// A swap that shows a buffer at once: the overlay address becomes leftOverlayBuf. FIFO thread.
void banshee_set_overlay_addr(void *p, uint32_t addr);
// The overlay filter tables for red/blue threshold fr and green threshold fg.
void voodoo_generate_vb_filters(voodoo_t *voodoo, int fr, int fg);

// Handlers, reachable for tests.
uint8_t banshee_pci_read(int func, int addr, void *p);
void banshee_pci_write(int func, int addr, uint8_t val, void *p);
uint8_t banshee_ext_in(uint16_t addr, void *p);
void banshee_ext_out(uint16_t addr, uint8_t val, void *p);
uint32_t banshee_ext_inl(uint16_t addr, void *p);
void banshee_ext_outl(uint16_t addr, uint32_t val, void *p);
void banshee_recalctimings(svga_t *svga);
void banshee_vsync_callback(svga_t *svga);
void banshee_hwcursor_draw(svga_t *svga, int displine);
void banshee_overlay_draw(svga_t *svga, int displine);
void banshee_render_16bpp_tiled(svga_t *svga);
