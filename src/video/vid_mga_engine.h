#pragma once
// The Matrox drawing engine: register file, command start (lines, trapezoids, copies, shaded,
// depth-tested and textured drawing) and the image load / dump data paths. Everything here runs
// on the card's worker thread, except blit_idump_read (emulation thread, after the ring drained).
#include <cstdint>

struct mystique_t;

// Carry out one queued drawing-register write at control-aperture offset addr. A write to the
// GO copy of a register (offset bits 9-8 = 01) ends in mystique_start_blit.
void mystique_accel_ctrl_write_b(uint32_t addr, uint8_t val, mystique_t *mystique);
void mystique_accel_ctrl_write_l(uint32_t addr, uint32_t val, mystique_t *mystique);
// Executes the command in dwgctl.
void mystique_start_blit(mystique_t *mystique);
// One data word of a running image load (ILOAD, ILOAD_HIGH, ILOAD_SCALE, ILOAD_HIGHV).
void blit_iload_write(mystique_t *mystique, uint32_t data);
// The next word of a running image dump.
uint32_t blit_idump_read(mystique_t *mystique);
