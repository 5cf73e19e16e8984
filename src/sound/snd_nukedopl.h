#pragma once
// The YMF262 kit behind the "NukedOPL" choice of a card's "opl_emu" option: reset at an output
// rate, address and register writes, and 16-bit stereo stream generation. This build backs the
// kit with a DBOPL chip in stereo mode.
#include <cstdint>

#include "sound/snd_dbopl.h"

struct opl3_chip {
    DBOPL::Chip chip;
};

// Power-on state, output at samplerate frames per second.
void OPL3_Reset(opl3_chip *chip, uint32_t samplerate);
// The register an address write selects: val, plus 100h when port bit 1 is set and either
// val is 05h or OPL3 mode is on.
uint16_t OPL3_WriteAddr(opl3_chip *chip, uint16_t port, uint8_t val);
void OPL3_WriteReg(opl3_chip *chip, uint16_t reg, uint8_t val);
// n interleaved stereo frames of signed 16-bit samples (saturated).
void OPL3_GenerateStream(opl3_chip *chip, int16_t *out, uint32_t n);
