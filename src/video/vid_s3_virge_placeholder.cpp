// Stand-ins for the ViRGE 3D engine until it is built: 3D register writes are dropped (logged
// once).
#include <cstdint>

#include "core/log.h"
#include "video/vid_s3_virge.h"

void s3_virge_3d_init(virge_t *virge) { virge->render_busy.store(0); }
void s3_virge_3d_close(virge_t *virge) { (void)virge; }

void s3_virge_3d_write(virge_t *virge, uint32_t addr, uint32_t val)
{
    static bool logged = false;
    const uint32_t i = (addr - 0xB4D4) / 4;
    if (i < (uint32_t)S3D_TRI_REGS)
        virge->tri_regs.regs[i] = val;
    if (!logged) {
        logged = true;
        pclog("S3 ViRGE: 3D engine not available, 3D commands are ignored\n");
    }
}

int s3_virge_3d_busy(const virge_t *virge) { return virge->render_busy.load(); }
