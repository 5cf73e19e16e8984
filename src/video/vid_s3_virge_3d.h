#pragma once
// ViRGE 3D triangle engine: the register set at B4D4h-B57Ch of the register space and the
// triangle worker that rasterises from it. The card hands it register writes from its FIFO
// dispatch and asks it whether it is still drawing.
#include <cstdint>

struct virge_t;

// Raw 3D register file (B4D4h-B57Ch, one dword each).
constexpr int S3D_TRI_REGS = (0xB57C - 0xB4D4) / 4 + 1;
struct s3d_tri_t {
    uint32_t regs[S3D_TRI_REGS];
};

// Starts and stops the triangle worker (init, close).
void s3_virge_3d_init(virge_t *virge);
void s3_virge_3d_close(virge_t *virge);
// A dword written to the 3D register set (offset & FFFCh).
void s3_virge_3d_write(virge_t *virge, uint32_t addr, uint32_t val);
// 1 while triangles are queued or being drawn.
int s3_virge_3d_busy(const virge_t *virge);
