#pragma once
// Tseng Labs ET4000AX cards: the plain card and the two Korean cards (Trigem Korean VGA,
// Kasan Hangulmadang-16) with their KS C 5601 font ports.
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/rom.h"
#include "video/vid_svga.h"
#include "video/vid_unk_ramdac.h"

struct et4000_t {
    svga_t svga;
    unk_ramdac_t ramdac;
    rom_t bios_rom;
    uint8_t bank_select; // last write of 3CDh

    // Trigem
    uint8_t font_mode_reg; // 22CBh
    uint8_t hangul_ctrl;   // 32CBh
    int font_mode;
    int font_index;
    uint16_t font_code; // bits 0-6 trail byte, 7-13 lead byte

    // Kasan
    uint8_t kasan_index;
    uint8_t kasan_regs[16]; // extended registers F0h-FFh
    uint16_t kasan_base;    // the port block currently decoded
    uint8_t kasan_block[4];
};
static_assert(std::is_standard_layout_v<et4000_t>); // saved raw

extern const device_t et4000_device;
extern const device_t et4000k_device;
extern const device_t et4000_kasan_device;

void *et4000_init(const device_t *info);
void *et4000k_init(const device_t *info);
void *et4000_kasan_init(const device_t *info);
void et4000_close(void *p);
void et4000_speed_changed(void *p);
void et4000_force_redraw(void *p);
void et4000_add_status_info(char *s, int max_len, void *p);
int et4000_available();
int et4000k_available();
int et4000_kasan_available();
void et4000_state_loaded(void *p);
// et4000_state is declared in video/video.h.

void et4000_out(uint16_t addr, uint8_t val, void *p);
uint8_t et4000_in(uint16_t addr, void *p);
void et4000k_out(uint16_t addr, uint8_t val, void *p);
uint8_t et4000k_in(uint16_t addr, void *p);
void et4000_kasan_out(uint16_t addr, uint8_t val, void *p);
uint8_t et4000_kasan_in(uint16_t addr, void *p);

void et4000_recalctimings(svga_t *svga);
void et4000k_recalctimings(svga_t *svga);
void et4000_kasan_recalctimings(svga_t *svga);
