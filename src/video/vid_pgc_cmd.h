#pragma once
// Professional Graphics Controller command set: the core command table, command lists, the
// colour table with its built-in palettes, and the drawing primitives that the Image Manager
// 1024 shares. Everything here runs on the card's command thread.
#include <cstdint>

#include "video/vid_pgc.h"

extern const pgc_cmd_t pgc_core_commands[];
extern const uint32_t (&init_palette)[6][256]; // the six palettes of "LUTINT"; 0 at power-on

// User to raster coordinates: a translation by viewport - window (16-bit, 32-bit, double).
void pgc_sto_raster(const pgc_t *pgc, int16_t *x, int16_t *y);
void pgc_ito_raster(const pgc_t *pgc, int32_t *x, int32_t *y);
void pgc_dto_raster(const pgc_t *pgc, double *x, double *y);

// Raster (x, y) with y from the bottom; null outside the frame buffer.
uint8_t *pgc_vram_addr(pgc_t *pgc, int32_t x, int32_t y);
void pgc_plot(pgc_t *pgc, int32_t x, int32_t y);
void pgc_write_pixel(pgc_t *pgc, int32_t x, int32_t y, uint8_t val);
uint8_t pgc_read_pixel(pgc_t *pgc, int32_t x, int32_t y);

// Lines with a 16-bit dash pattern; the rotated pattern is returned so that connected
// segments continue it. pgc_draw_line takes 16.16 user coordinates.
uint16_t pgc_draw_line(pgc_t *pgc, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t pattern);
uint16_t pgc_draw_line_r(pgc_t *pgc, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t pattern);
void pgc_fill_line_r(pgc_t *pgc, int32_t x1, int32_t x2, int32_t y);
void pgc_fill_polygon(pgc_t *pgc, unsigned n, const int32_t *xs, const int32_t *ys);
void pgc_draw_ellipse(pgc_t *pgc, int32_t rx, int32_t ry);
int compare_double(const void *a, const void *b);

// The pixel data of an image row (one ASCII byte per pixel, or run-length coded bytes in hex
// mode) written from x1 to x2 of raster row 'row'.
void pgc_image_row(pgc_t *pgc, int32_t row, int32_t x1, int32_t x2);

int parse_poly(pgc_t *pgc, pgc_cl_t *cl, int count);
void pgc_hndl_lut8(pgc_t *pgc);
void pgc_hndl_lut8rd(pgc_t *pgc);
void hndl_c(pgc_t *pgc);
