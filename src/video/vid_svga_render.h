/*
 * Declares two families of interchangeable VGA functions and the data that goes with them. The
 * line renderers share one signature, so a single function pointer can stand for any of them, and
 * the svga_t they are given is their only argument. The address remappings take the same record
 * plus a display address and return the address to use in its place; they can be called by name or
 * through a table of pointers.
 */
#pragma once
// Renderers of the VGA core: each draws line display_line of buffer32 from mem_addr on, and
// the display address remappings of the CRTC's byte, word and doubleword modes.
#include <cstdint>

#include "video/vid_svga.h"

void svga_render_null(svga_t *svga);
void svga_render_blank(svga_t *svga);
void svga_render_text_40(svga_t *svga);
void svga_render_text_80(svga_t *svga);
void svga_render_text_80_ksc5601(svga_t *svga);
void svga_render_2bpp_lowres(svga_t *svga);
void svga_render_2bpp_highres(svga_t *svga);
void svga_render_4bpp_lowres(svga_t *svga);
void svga_render_4bpp_highres(svga_t *svga);
void svga_render_8bpp_lowres(svga_t *svga);
void svga_render_8bpp_highres(svga_t *svga);
void svga_render_15bpp_lowres(svga_t *svga);
void svga_render_15bpp_highres(svga_t *svga);
void svga_render_16bpp_lowres(svga_t *svga);
void svga_render_16bpp_highres(svga_t *svga);
void svga_render_24bpp_lowres(svga_t *svga);
void svga_render_24bpp_highres(svga_t *svga);
void svga_render_32bpp_lowres(svga_t *svga);
void svga_render_32bpp_highres(svga_t *svga);
void svga_render_ABGR8888_highres(svga_t *svga);
void svga_render_RGBA8888_highres(svga_t *svga);

using svga_remap_func_t = uint32_t (*)(svga_t *svga, uint32_t addr);
// The table has 16 slots, so an index must stay within 0 to 15; a larger one would read past the
// end and call through whatever lies there.
extern const svga_remap_func_t address_remap_funcs[16];
uint32_t address_remap_func_0(svga_t *svga, uint32_t addr);
uint32_t address_remap_func_1(svga_t *svga, uint32_t addr);
uint32_t address_remap_func_2(svga_t *svga, uint32_t addr);
uint32_t address_remap_func_3(svga_t *svga, uint32_t addr);
uint32_t address_remap_func_4(svga_t *svga, uint32_t addr);
uint32_t address_remap_func_5(svga_t *svga, uint32_t addr);
uint32_t address_remap_func_6(svga_t *svga, uint32_t addr);
uint32_t address_remap_func_7(svga_t *svga, uint32_t addr);
uint32_t address_remap_func_8(svga_t *svga, uint32_t addr);
uint32_t address_remap_func_9(svga_t *svga, uint32_t addr);
uint32_t address_remap_func_10(svga_t *svga, uint32_t addr);
uint32_t address_remap_func_11(svga_t *svga, uint32_t addr);
uint32_t address_remap_func_12(svga_t *svga, uint32_t addr);
uint32_t address_remap_func_13(svga_t *svga, uint32_t addr);
uint32_t address_remap_func_14(svga_t *svga, uint32_t addr);
uint32_t address_remap_func_15(svga_t *svga, uint32_t addr);

// User-defined KS C 5601 glyphs of the Korean cards: two areas of 96 glyphs of 32 bytes.
constexpr int KSC5601_USER_SIZE = 6144;
// 2 areas x 96 glyphs x 32 bytes = 6144, so one area takes 3072 bytes and byte indexes run from 0
// to 6143.
extern uint8_t fontdatksc5601_user[KSC5601_USER_SIZE];
