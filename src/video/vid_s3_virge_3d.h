#pragma once
// ViRGE 3D triangle engine: the register set at B4D4h-B57Ch of the register space and the
// render thread that rasterises queued triangles from a 256-entry ring. The card hands it
// register writes from its FIFO dispatch and asks it whether it is still drawing.
#include <cstdint>
#include <type_traits>

struct virge_t;

// One triangle: the decoded 3D register set (also the layout of every ring slot).
struct s3d_tri_t {
    uint32_t cmd_set;
    int32_t clip_l, clip_r, clip_t, clip_b;
    uint32_t dest_base, dest_str;
    uint32_t z_base, z_str;
    uint32_t tex_base, tex_bdr_clr;
    uint32_t tbv, tbu;
    int32_t TdVdX, TdUdX, TdVdY, TdUdY;
    int32_t tus, tvs;
    int32_t TdZdX, TdZdY, tzs;
    int32_t TdWdX, TdWdY, tws;
    int32_t TdDdX, TdDdY, tds;
    int16_t TdGdX, TdBdX, TdRdX, TdAdX;
    int16_t TdGdY, TdBdY, TdRdY, TdAdY;
    uint32_t tgs, tbs, trs, tas;
    int32_t TdXdY12, txend12;
    int32_t TdXdY01, txend01;
    int32_t TdXdY02, txs;
    int32_t tys;
    int32_t ty01, ty12;
    int32_t tlr;
};
static_assert(sizeof(s3d_tri_t) == 184 && std::is_standard_layout_v<s3d_tri_t>);

// Starts and stops the render thread (card init, close). Close draws what is queued first.
void s3_virge_3d_init(virge_t *virge);
void s3_virge_3d_close(virge_t *virge);
// A dword written to the 3D register set (offset & FFFCh); FIFO worker only. Queues the
// triangle on CMD_SET (autoexecute off) or TY01_Y12 (autoexecute on).
void s3_virge_3d_write(virge_t *virge, uint32_t addr, uint32_t val);
// 1 while triangles are queued or being drawn.
int s3_virge_3d_busy(const virge_t *virge);
// Blocks until every queued triangle is drawn and the render thread is idle.
void s3_virge_3d_wait_idle(virge_t *virge);
