#pragma once
// Composite colour decoder of the CGA-class adapters: one line of 4-bit colour numbers to
// XRGB pixels as an NTSC monitor shows them. One module-wide set of tables.
#include <cstdint>

constexpr int COMPOSITE_MAX_BLOCKS = 512; // 2,048 pixels per line

extern uint8_t new_cga; // 0 "Old", 1 "New"
extern double brightness, contrast, saturation, sharpness, hue_offset;
extern int32_t CGA_Composite_Table[1024];
extern double video_ri, video_rq, video_gi, video_gq, video_bi, video_bq;
extern int32_t video_sharpness;

void cga_comp_init(int revision);
// Rebuilds the signal table and decoder coefficients for a mode register value.
void update_cga16_color(uint8_t cgamode);
// In place: the first 4 x blocks bytes of line (colour numbers) become as many XRGB words.
// Blocks beyond COMPOSITE_MAX_BLOCKS are not converted.
uint8_t *Composite_Process(uint8_t cgamode, uint8_t border, uint32_t blocks, uint8_t *line);

void IncreaseHue(uint8_t cgamode);
void DecreaseHue(uint8_t cgamode);
void IncreaseSaturation(uint8_t cgamode);
void DecreaseSaturation(uint8_t cgamode);
void IncreaseContrast(uint8_t cgamode);
void DecreaseContrast(uint8_t cgamode);
void IncreaseBrightness(uint8_t cgamode);
void DecreaseBrightness(uint8_t cgamode);
void IncreaseSharpness(uint8_t cgamode);
void DecreaseSharpness(uint8_t cgamode);
