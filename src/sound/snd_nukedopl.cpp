// The YMF262 kit of the "NukedOPL" choice, backed by a DBOPL chip in stereo mode.
#include "sound/snd_nukedopl.h"

#include <algorithm>

// Each call is forwarded to the wrapped chip, with ports and register numbers masked on the way
// and samples narrowed to 16 bits.
void OPL3_Reset(opl3_chip *chip, uint32_t samplerate)
{
    DBOPL::InitTables();
    chip->chip.Setup(samplerate, 1);
}

uint16_t OPL3_WriteAddr(opl3_chip *chip, uint16_t port, uint8_t val)
{
    return (uint16_t)chip->chip.WriteAddr(port & 2, val);
}

void OPL3_WriteReg(opl3_chip *chip, uint16_t reg, uint8_t val)
{
    chip->chip.WriteReg(reg & 0x1ff, val);
}

void OPL3_GenerateStream(opl3_chip *chip, int16_t *out, uint32_t n)
{
    int32_t tmp[1024 * 2];
    while (n) {
        // Blocks are capped at what the stack buffer holds: 2500 frames run as 1024, 1024 and 452.
        uint32_t todo = std::min<uint32_t>(n, 1024);
        chip->chip.GenerateBlock3(todo, tmp);
        for (uint32_t i = 0; i < todo * 2; i++)
            out[i] = (int16_t)std::clamp<int32_t>(tmp[i], -32768, 32767);
        out += todo * 2;
        n -= todo;
    }
}
