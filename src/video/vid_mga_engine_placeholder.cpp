// Stand-in for the drawing engine until it is built: register writes and data are dropped.
#include "video/vid_mga.h"
#include "video/vid_mga_engine.h"

// Forwards the DMA address bytes and the opmode byte. Wider writes arrive here split up by the
// function below.
void mystique_accel_ctrl_write_b(uint32_t addr, uint8_t val, mystique_t *mystique)
{
    if (addr >= 0x2C40 && addr <= 0x2C43)
        mystique_dma_secaddress_write_b(mystique, addr, val);
    else if (addr == 0x1E54)
        mystique_dma_opmode_write(mystique, val);
}
void mystique_accel_ctrl_write_l(uint32_t addr, uint32_t val, mystique_t *mystique)
{
    if (addr == 0x2C44)
        mystique_dma_secend_write(mystique, val);
    else if (addr == 0x2C48)
        mystique_dma_softrap_write(mystique, val);
    else if (addr == 0x1C00)
        mystique->dwgctl = val;
    else if (addr == 0x1C20)
        mystique->bcol = val;
    else if (addr == 0x1C24)
        mystique->fcol = val;
    else if ((addr & 0x300) == 0x100) {
        // Stores through the plain register first, then starts: 0x1D00 sets dwgctl by way of
        // 0x1C00. Subtracting 0x100 clears the GO bits, so the recursion ends after one level.
        mystique_accel_ctrl_write_l(addr - 0x100, val, mystique);
        mystique_start_blit(mystique);
    }
    else
        for (int i = 0; i < 4; i++)
            mystique_accel_ctrl_write_b(addr + i, (uint8_t)(val >> (8 * i)), mystique);
}
// Counts the command as done immediately, without drawing.
void mystique_start_blit(mystique_t *mystique) { mystique->done_count++; }
void blit_iload_write(mystique_t *, uint32_t) {}
uint32_t blit_idump_read(mystique_t *) { return 0xFFFFFFFF; }
