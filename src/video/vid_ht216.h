#pragma once
// Headland HT216-32: the VGA core with 1 MB of video memory, extended sequencer registers
// 80h-FFh behind an unlock value, two read and two write banks, a 1 MB linear aperture, a
// 32 x 32 hardware cursor and its own write path (plane sources, eight-pixel expansion and a
// two-function ALU).
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/mem.h"
#include "video/vid_svga.h"

struct ht216_t {
    svga_t svga;
    mem_mapping_t linear_mapping;
    uint32_t vram_mask;
    int ext_enable;      // 1 after SR6 = EAh, 0 after AEh
    int clk_sel;
    uint8_t bank_reg[4]; // read bank 0, read bank 1, write bank 0, write bank 1
    uint32_t read_bank[2], write_bank[2]; // offsets of the lower and upper 32 KB of the window
    uint8_t misc;
    uint8_t latch8[8];
    uint8_t ext_regs[256]; // by register number, 80h-FFh in use
};
static_assert(std::is_standard_layout_v<ht216_t>);

extern const device_t ht216_32_pb410a_device;

void *ht216_init();
void *ht216_pb410a_init(const device_t *info);
void ht216_close(void *p);
void ht216_speed_changed(void *p);
void ht216_force_redraw(void *p);
void ht216_add_status_info(char *s, int max_len, void *p);

void ht216_out(uint16_t port, uint8_t val, void *p);
uint8_t ht216_in(uint16_t port, void *p);
void ht216_remap(ht216_t *ht216);
void ht216_recalctimings(svga_t *svga);
void ht216_hwcursor_draw(svga_t *svga, int displine);

uint8_t ht216_read(uint32_t addr, void *p);
void ht216_write(uint32_t addr, uint8_t val, void *p);
void ht216_writew(uint32_t addr, uint16_t val, void *p);
void ht216_writel(uint32_t addr, uint32_t val, void *p);
uint8_t ht216_read_linear(uint32_t addr, void *p);
void ht216_write_linear(uint32_t addr, uint8_t val, void *p);
void ht216_writew_linear(uint32_t addr, uint16_t val, void *p);
void ht216_writel_linear(uint32_t addr, uint32_t val, void *p);
