// Voodoo queued register writes, executed in order on the card's FIFO thread.
#include "video/vid_voodoo_reg.h"

#include <cstring>

#include "core/log.h"
#include "video/vid_voodoo.h"
#include "video/vid_voodoo_banshee.h"
#include "video/vid_voodoo_blitter.h"
#include "video/vid_voodoo_fifo.h"
#include "video/vid_voodoo_regs.h"
#include "video/vid_voodoo_render.h"
#include "video/vid_voodoo_setup.h"
#include "video/vid_voodoo_texture.h"

namespace {

// Copies the bits with memcpy because reading an integer through a float pointer breaks the
// aliasing rules. 0x3f800000 comes out as 1.0.
inline float as_float(uint32_t v)
{
    float f;
    memcpy(&f, &v, 4);
    return f;
}
// Keeps the low 16 bits without extending the sign, so a coordinate of -16 is held as 0xfff0.
// conv_fxy masks the same way, so both register layouts leave the same form in the vertex fields.
inline int32_t conv_xy(uint32_t v) { return (int32_t)(v & 0xffff); }
// Start colours are unsigned 24-bit values, while their gradients go through conv_d24 and keep a
// sign.
inline uint32_t conv_c12(uint32_t v) { return v & 0xffffff; }
// Moves bit 23 up to the sign bit and shifts back arithmetically: 0xffffff becomes 0xffffff00 and
// then -1.
inline int32_t conv_d24(uint32_t v) { return (int32_t)(v << 8) >> 8; }
// Brings S and T to the 32 fraction bits that conv_fstw produces: a raw 0x40000 (2^18) becomes
// 2^32, the same as a float 1.0. The multiplication avoids shifting a negative number left.
inline int64_t conv_stw_int(uint32_t v) { return (int64_t)(int32_t)v * (1 << 14); }
// W arrives with more fraction bits than S and T, so a factor of 4 is enough to reach the common
// scale: a raw 2^30 becomes 2^32, as a float 1.0 does in conv_fstw.
inline int64_t conv_w_int(uint32_t v) { return (int64_t)(int32_t)v * 4; }

// Float conversions saturate where the scaled value does not fit the stored integer.
inline int32_t sat32(double d)
{
    // Only a NaN differs from itself. It has to be caught here, since it would pass both range
    // checks and casting it to an integer is undefined.
    if (!(d == d))
        return 0;
    // The range checks must come before the cast, because converting a double outside the int32_t
    // range is undefined behaviour.
    if (d >= 2147483647.0)
        return INT32_MAX;
    if (d <= -2147483648.0)
        return INT32_MIN;
    // The cast truncates toward zero, so 1.9 gives 1 and -1.9 gives -1.
    return (int32_t)d;
}
inline int64_t sat64(double d)
{
    if (!(d == d))
        return 0;
    // A double cannot hold INT64_MAX exactly. This limit is the largest double below 2^63, so that
    // value and everything above it become INT64_MAX.
    if (d >= 9.2233720368547748e18)
        return INT64_MAX;
    // This limit is exactly -2^63, which a double can hold.
    if (d <= -9.2233720368547758e18)
        return INT64_MIN;
    return (int64_t)d;
}
// Four fraction bits: 1.5 is stored as 24, and -1.0 as -16 masked to 0xfff0.
inline int32_t conv_fxy(uint32_t v) { return sat32((double)as_float(v) * 16.0) & 0xffff; }
// Twelve fraction bits: 255.0 becomes 0xff000. The result keeps its sign and is not cut to 24
// bits, so the same conversion serves start values and gradients.
inline int32_t conv_fc(uint32_t v) { return sat32((double)as_float(v) * 4096.0); }
inline int64_t conv_fstw(uint32_t v) { return sat64((double)as_float(v) * 4294967296.0); }

// The alternate register layout (offset bit 21 with fbiInit3 bit 0): normal offset of each
// register below 0x100, 0 where the slot does nothing.
constexpr uint16_t alt_map[64] = {
    0, 0,                                                             // 0x000 0x004
    SST_vertexAx, SST_vertexAy, SST_vertexBx, SST_vertexBy, SST_vertexCx, SST_vertexCy,
    SST_startR, SST_dRdX, SST_dRdY, SST_startG, SST_dGdX, SST_dGdY, SST_startB, SST_dBdX, SST_dBdY,
    SST_startZ, SST_dZdX, SST_dZdY, SST_startA, SST_dAdX, SST_dAdY, SST_startS, SST_dSdX, SST_dSdY,
    SST_startT, SST_dTdX, SST_dTdY, SST_startW, SST_dWdX, SST_dWdY,  // 0x020-0x07c
    SST_triangleCMD, 0,                                               // 0x080 0x084
    SST_fvertexAx, SST_fvertexAy, SST_fvertexBx, SST_fvertexBy, SST_fvertexCx, SST_fvertexCy,
    SST_fstartR, SST_fdRdX, SST_fdRdY, SST_fstartG, SST_fdGdX, SST_fdGdY, SST_fstartB, SST_fdBdX,
    SST_fdBdY, SST_fstartZ, SST_fdZdX, SST_fdZdY, SST_fstartA, SST_fdAdX, SST_fdAdY, SST_fstartS,
    SST_fdSdX, SST_fdSdY, SST_fstartT, SST_fdTdX, SST_fdTdY, SST_fstartW, SST_fdWdX, SST_fdWdY,
};
// The table is positional, so one missing or extra entry would shift all registers after it. These
// two slots, at index 63 and index 32, stop the build if either half slips.
static_assert(alt_map[0x0fc / 4] == SST_fdWdY && alt_map[0x080 / 4] == SST_triangleCMD);

// Executes a swapbufferCMD. With bit 0 of val clear, the new front buffer is shown at once and the
// swap is counted off here. With bit 0 set, the interval and offset are left behind swap_pending
// and the swap completes later. Each path ends by adding one to cmd_read.
void voodoo_swap(voodoo_t *voodoo, uint32_t val)
{
    voodoo_params_t *params = &voodoo->params;
    // voodoo_recalc repeats this test to place the aux buffer after two or three colour buffers,
    // so the two expressions have to stay the same.
    const bool triple = (voodoo->fbiInit2 & 0x10) || ((voodoo->fbiInit5 >> 9) & 3) == 2;
    // Used by the immediate swaps only; a pending swap leaves swap_count alone here. The test for
    // zero keeps the count from going negative.
    auto drop_swap = [voodoo] {
        thread_lock_mutex(voodoo->swap_mutex);
        if (voodoo->swap_count > 0)
            voodoo->swap_count--;
        thread_unlock_mutex(voodoo->swap_mutex);
    };
    if (voodoo->type >= VOODOO_BANSHEE) {
        // Triangles queued before the swap must be finished before their buffer goes on screen.
        voodoo_wait_for_render_thread_idle(voodoo);
        if (!(val & 1)) {
            // On these chips the new front buffer is the address last written to leftOverlayBuf,
            // so that register has to be written before the swap command.
            voodoo->display_offset = voodoo->leftOverlayBuf;
            if (voodoo->banshee)
                banshee_set_overlay_addr(voodoo->banshee, voodoo->leftOverlayBuf);
            // A new display address changes the whole picture even though no pixel was written, so
            // all lines are marked for redrawing.
            memset(voodoo->dirty_line, 1, sizeof(voodoo->dirty_line));
            drop_swap();
            voodoo->frame_count++;
            voodoo->cmd_read.fetch_add(1, std::memory_order_release);
            return;
        }
        // There is room for one pending swap only. With triple buffering an earlier one may still
        // be waiting, and its interval and offset would be overwritten below.
        if (triple && voodoo->swap_pending)
            voodoo_wait_for_swap_complete(voodoo);
        // Bits 1-8 hold the interval: val 0x5 has bit 0 set and gives an interval of 2.
        voodoo->swap_interval = (val >> 1) & 0xff;
        voodoo->swap_offset = voodoo->leftOverlayBuf;
        // Stored last and with release order, so a thread that reads the flag with acquire order
        // also sees the interval and offset written above.
        voodoo->swap_pending.store(1, std::memory_order_release);
        // With two buffers the next drawing would land in the one still on screen, so the FIFO
        // thread stops here until the swap is done. A third buffer lets it go on.
        if (!triple)
            voodoo_wait_for_swap_complete(voodoo);
        voodoo->cmd_read.fetch_add(1, std::memory_order_release);
        return;
    }

    // Both indices step together and never meet if they start apart: displaying 0 and drawing 1
    // becomes 1 and 2, then 2 and 0.
    if (triple) {
        voodoo->disp_buffer = (voodoo->disp_buffer + 1) % 3;
        voodoo->draw_buffer = (voodoo->draw_buffer + 1) % 3;
    } else {
        voodoo->disp_buffer = !voodoo->disp_buffer;
        voodoo->draw_buffer = !voodoo->draw_buffer;
    }
    // Turns the new indices into byte offsets. It must follow the flip and precede the reads of
    // front_buffer_offset below, which would otherwise show the old buffer.
    voodoo_recalc(voodoo);
    params->swapbufferCMD = val;
    voodoo_wait_for_render_thread_idle(voodoo);

    if (!(val & 1)) {
        memset(voodoo->dirty_line, 1, sizeof(voodoo->dirty_line));
        voodoo->display_offset = params->front_buffer_offset;
        drop_swap();
        voodoo->cmd_read.fetch_add(1, std::memory_order_release);
        return;
    }
    // From here on the order is the same as on the later chips: wait for an older swap, fill in
    // interval and offset, and publish the flag last.
    if (triple && voodoo->swap_pending)
        voodoo_wait_for_swap_complete(voodoo);
    voodoo->swap_interval = (val >> 1) & 0xff;
    voodoo->swap_offset = params->front_buffer_offset;
    voodoo->swap_pending.store(1, std::memory_order_release);
    if (!triple)
        voodoo_wait_for_swap_complete(voodoo);
    voodoo->cmd_read.fetch_add(1, std::memory_order_release);
}

// Slot of the next vertex of a strip (oldest goes) or fan (first and newest stay).
int setup_slot(const voodoo_t *voodoo)
{
    // The ages count up from sBeginTriCMD, so the second and third vertices simply take slots 1
    // and 2. Ages are compared only once all three slots have one.
    if (voodoo->vertex_next_age <= 2)
        return voodoo->vertex_next_age;
    const int a0 = voodoo->vertex_ages[0], a1 = voodoo->vertex_ages[1], a2 = voodoo->vertex_ages[2];
    auto between = [](int a, int b, int c) { return (a > b && a < c) || (a < b && a > c); };
    // In a fan the slot with the middle age is replaced. Ages 0, 1, 2 give slot 1, which then gets
    // age 3; ages 0, 3, 2 give slot 2. The first vertex, age 0, is never the middle one and so
    // stays.
    if (voodoo->sSetupMode & (1u << 16)) {
        if (between(a0, a1, a2))
            return 0;
        if (between(a1, a0, a2))
            return 1;
        return 2;
    }
    // In a strip the smallest age is replaced. Ages 0, 1, 2 give slot 0, which then gets age 3;
    // ages 3, 1, 2 give slot 1.
    if (a0 < a1 && a0 < a2)
        return 0;
    if (a1 < a0 && a1 < a2)
        return 1;
    return 2;
}

// Queues the triangle described by the plain vertex and gradient registers, which must have been
// written before the command. Bit 31 of val is kept as the triangle's sign.
void queue_triangle_cmd(voodoo_t *voodoo, uint32_t val)
{
    voodoo->strip_open = 0;
    voodoo->params.triangle_sign = val & 0x80000000;
    // write_ncc only marks a unit's tables dirty, so a run of table writes costs one rebuild here.
    // It has to happen before the triangle is queued, or the triangle would use the old colours.
    for (int tmu = 0; tmu < 2; tmu++)
        if (voodoo->ncc_dirty[tmu])
            voodoo_update_ncc(voodoo, tmu);
    voodoo->ncc_dirty[0] = voodoo->ncc_dirty[1] = 0;
    voodoo_queue_triangle(voodoo, &voodoo->params);
    voodoo->cmd_read.fetch_add(1, std::memory_order_release);
}

// One queued write: the register (after the alternate-layout remap), its value and the
// chips the address selects.
struct reg_write {
    // Lives on the stack of voodoo_reg_writel for the length of one handler call; it owns neither
    // pointer.
    voodoo_t *voodoo;
    voodoo_params_t *params;
    uint32_t reg, val;
    // More than one of these can be set, since an address whose chip field is 0 selects all three.
    bool tmu0, tmu1, fbi;
};

// Calls f with the parameters and index of each selected texture unit, once, twice or not at all.
// S, T and W exist once per unit, and software may load both units with one write or each with its
// own values.
template <class F> inline void per_tmu(const reg_write &w, F &&f)
{
    if (w.tmu0)
        f(w.params->tmu[0], 0);
    if (w.tmu1)
        f(w.params->tmu[1], 1);
}

// The vertex and gradient registers in fixed point (0x008-0x07c).
inline void write_fixed_params(const reg_write &w)
{
    voodoo_params_t *params = w.params;
    const uint32_t val = w.val;
    switch (w.reg) {
    // Vertex positions, colours and depth are stored whatever chip the address selects; the
    // selection matters only for S, T and W.
    case SST_vertexAx: params->vertexAx = conv_xy(val); break;
    case SST_vertexAy: params->vertexAy = conv_xy(val); break;
    case SST_vertexBx: params->vertexBx = conv_xy(val); break;
    case SST_vertexBy: params->vertexBy = conv_xy(val); break;
    case SST_vertexCx: params->vertexCx = conv_xy(val); break;
    case SST_vertexCy: params->vertexCy = conv_xy(val); break;

    case SST_startR: params->startR = conv_c12(val); break;
    case SST_startG: params->startG = conv_c12(val); break;
    case SST_startB: params->startB = conv_c12(val); break;
    // Depth uses the full 32 bits, unlike the colours, which are cut to 24.
    case SST_startZ: params->startZ = val; break;
    case SST_startA: params->startA = conv_c12(val); break;
    case SST_startS: per_tmu(w, [&](voodoo_tmu_params_t &t, int) { t.startS = conv_stw_int(val); }); break;
    case SST_startT: per_tmu(w, [&](voodoo_tmu_params_t &t, int) { t.startT = conv_stw_int(val); }); break;
    case SST_startW:
        // W is kept once per texture unit and once more for the pixel unit, each copy guarded by
        // its own chip bit. S and T have no pixel unit copy.
        per_tmu(w, [&](voodoo_tmu_params_t &t, int) { t.startW = conv_w_int(val); });
        if (w.fbi)
            params->startW = conv_w_int(val);
        break;

    // Colour and alpha gradients can be negative, hence the sign extension that the start values
    // do not get.
    case SST_dRdX: params->dRdX = conv_d24(val); break;
    case SST_dGdX: params->dGdX = conv_d24(val); break;
    case SST_dBdX: params->dBdX = conv_d24(val); break;
    case SST_dZdX: params->dZdX = (int32_t)val; break;
    case SST_dAdX: params->dAdX = conv_d24(val); break;
    case SST_dSdX: per_tmu(w, [&](voodoo_tmu_params_t &t, int) { t.dSdX = conv_stw_int(val); }); break;
    case SST_dTdX: per_tmu(w, [&](voodoo_tmu_params_t &t, int) { t.dTdX = conv_stw_int(val); }); break;
    case SST_dWdX:
        per_tmu(w, [&](voodoo_tmu_params_t &t, int) { t.dWdX = conv_w_int(val); });
        if (w.fbi)
            params->dWdX = conv_w_int(val);
        break;

    case SST_dRdY: params->dRdY = conv_d24(val); break;
    case SST_dGdY: params->dGdY = conv_d24(val); break;
    case SST_dBdY: params->dBdY = conv_d24(val); break;
    case SST_dZdY: params->dZdY = (int32_t)val; break;
    case SST_dAdY: params->dAdY = conv_d24(val); break;
    case SST_dSdY: per_tmu(w, [&](voodoo_tmu_params_t &t, int) { t.dSdY = conv_stw_int(val); }); break;
    case SST_dTdY: per_tmu(w, [&](voodoo_tmu_params_t &t, int) { t.dTdY = conv_stw_int(val); }); break;
    case SST_dWdY:
        per_tmu(w, [&](voodoo_tmu_params_t &t, int) { t.dWdY = conv_w_int(val); });
        if (w.fbi)
            params->dWdY = conv_w_int(val);
        break;
    }
}

// The same registers in floating point (0x088-0x0fc).
inline void write_float_params(const reg_write &w)
{
    voodoo_params_t *params = w.params;
    const uint32_t val = w.val;
    switch (w.reg) {
    // Writes the same fields as the fixed-point registers, so the two kinds can be mixed within a
    // triangle and the later write wins.
    case SST_fvertexAx: params->vertexAx = conv_fxy(val); break;
    case SST_fvertexAy: params->vertexAy = conv_fxy(val); break;
    case SST_fvertexBx: params->vertexBx = conv_fxy(val); break;
    case SST_fvertexBy: params->vertexBy = conv_fxy(val); break;
    case SST_fvertexCx: params->vertexCx = conv_fxy(val); break;
    case SST_fvertexCy: params->vertexCy = conv_fxy(val); break;

    case SST_fstartR: params->startR = conv_fc(val); break;
    case SST_fstartG: params->startG = conv_fc(val); break;
    case SST_fstartB: params->startB = conv_fc(val); break;
    // Depth shares the colours' scale of 12 fraction bits, so 65535.0 becomes 0xffff000.
    case SST_fstartZ: params->startZ = conv_fc(val); break;
    case SST_fstartA: params->startA = conv_fc(val); break;
    case SST_fstartS: per_tmu(w, [&](voodoo_tmu_params_t &t, int) { t.startS = conv_fstw(val); }); break;
    case SST_fstartT: per_tmu(w, [&](voodoo_tmu_params_t &t, int) { t.startT = conv_fstw(val); }); break;
    case SST_fstartW:
        // The float form has the same three destinations for W as the fixed one, with conv_fstw
        // giving the 32 fraction bits directly.
        per_tmu(w, [&](voodoo_tmu_params_t &t, int) { t.startW = conv_fstw(val); });
        if (w.fbi)
            params->startW = conv_fstw(val);
        break;

    case SST_fdRdX: params->dRdX = conv_fc(val); break;
    case SST_fdGdX: params->dGdX = conv_fc(val); break;
    case SST_fdBdX: params->dBdX = conv_fc(val); break;
    case SST_fdZdX: params->dZdX = conv_fc(val); break;
    case SST_fdAdX: params->dAdX = conv_fc(val); break;
    case SST_fdSdX: per_tmu(w, [&](voodoo_tmu_params_t &t, int) { t.dSdX = conv_fstw(val); }); break;
    case SST_fdTdX: per_tmu(w, [&](voodoo_tmu_params_t &t, int) { t.dTdX = conv_fstw(val); }); break;
    case SST_fdWdX:
        per_tmu(w, [&](voodoo_tmu_params_t &t, int) { t.dWdX = conv_fstw(val); });
        if (w.fbi)
            params->dWdX = conv_fstw(val);
        break;

    case SST_fdRdY: params->dRdY = conv_fc(val); break;
    case SST_fdGdY: params->dGdY = conv_fc(val); break;
    case SST_fdBdY: params->dBdY = conv_fc(val); break;
    case SST_fdZdY: params->dZdY = conv_fc(val); break;
    case SST_fdAdY: params->dAdY = conv_fc(val); break;
    case SST_fdSdY: per_tmu(w, [&](voodoo_tmu_params_t &t, int) { t.dSdY = conv_fstw(val); }); break;
    case SST_fdTdY: per_tmu(w, [&](voodoo_tmu_params_t &t, int) { t.dTdY = conv_fstw(val); }); break;
    case SST_fdWdY:
        per_tmu(w, [&](voodoo_tmu_params_t &t, int) { t.dWdY = conv_fstw(val); });
        if (w.fbi)
            params->dWdY = conv_fstw(val);
        break;
    }
}

// The command registers: each completes one queued command.
void write_command(const reg_write &w)
{
    voodoo_t *voodoo = w.voodoo;
    switch (w.reg) {
    case SST_triangleCMD:
    // The fixed and float commands can share one path because both sets of registers were already
    // converted to the same fields. The count in cmd_read is raised inside the call, as it is for
    // voodoo_swap.
    case SST_ftriangleCMD: queue_triangle_cmd(voodoo, w.val); break;
    case SST_nopCMD:
        voodoo->cmd_read.fetch_add(1, std::memory_order_release);
        // A nopCMD also resets the pixel statistics, whatever its value.
        voodoo->fbiPixelsIn = 0;
        voodoo->fbiChromaFail = 0;
        voodoo->fbiZfuncFail = 0;
        voodoo->fbiAfuncFail = 0;
        voodoo->fbiPixelsOut = 0;
        break;
    case SST_fastfillCMD:
        // The fill runs on this thread, so the render threads must first finish the triangles
        // queued before it; otherwise they could still draw over the filled area.
        voodoo_wait_for_render_thread_idle(voodoo);
        voodoo_fastfill(voodoo, w.params);
        voodoo->cmd_read.fetch_add(1, std::memory_order_release);
        break;
    case SST_swapbufferCMD: voodoo_swap(voodoo, w.val); break;
    case SST_userIntrCMD: pclog_limited("Voodoo: userIntrCMD %08x ignored\n", w.val); break;
    }
}

// The pixel pipeline's modes, clip rectangle and constant colours.
void write_render_state(const reg_write &w)
{
    voodoo_t *voodoo = w.voodoo;
    voodoo_params_t *params = w.params;
    const uint32_t val = w.val;
    // Clip coordinates have 10 bits up to VOODOO_SB50 and 12 bits after it: 0x7ff is cut to 0x3ff
    // on the former and kept on the latter.
    const uint32_t clip_mask = voodoo->type <= VOODOO_SB50 ? 0x3ff : 0xfff;
    switch (w.reg) {
    case SST_fbzColorPath: params->fbzColorPath = val; break;
    case SST_fogMode: params->fogMode = val; break;
    case SST_alphaMode: params->alphaMode = val; break;
    case SST_fbzMode:
        params->fbzMode = val;
        // fbzMode chooses the buffer that triangles draw to, so draw_buffer_offset has to be
        // worked out again.
        voodoo_recalc(voodoo);
        break;
    case SST_lfbMode:
        voodoo->lfbMode = val;
        // lfbMode chooses the buffers for linear frame buffer reads and writes, so their offsets
        // have to follow it.
        voodoo_recalc(voodoo);
        break;
    case SST_clipLeftRight:
        // The right edge is in the low half and the left edge in the high half: 0x00100280 gives
        // left 16 and right 640.
        params->clipRight = val & clip_mask;
        params->clipLeft = (val >> 16) & clip_mask;
        break;
    case SST_clipLowYHighY:
        // Same packing as the horizontal clip, with the high Y in the low half.
        params->clipHighY = val & clip_mask;
        params->clipLowY = (val >> 16) & clip_mask;
        break;
    case SST_fogColor:
        params->fogColor.b = val & 0xff;
        params->fogColor.g = (val >> 8) & 0xff;
        params->fogColor.r = (val >> 16) & 0xff;
        break;
    case SST_zaColor: params->zaColor = val; break;
    case SST_chromaKey:
        // The key is kept both split into channels and packed, and both forms must change
        // together. The top byte is dropped.
        params->chromaKey_r = (val >> 16) & 0xff;
        params->chromaKey_g = (val >> 8) & 0xff;
        params->chromaKey_b = val & 0xff;
        params->chromaKey = val & 0xffffff;
        break;
    case SST_stipple: params->stipple = val; break;
    case SST_color0: params->color0 = val; break;
    case SST_color1: params->color1 = val; break;
    }
}

// Two 8-bit fog entries (fog and delta) per register.
void write_fog_table(const reg_write &w)
{
    // Each register fills entries 2k and 2k + 1, the even one from the low half. In the third
    // register k is 2, and 0x40301020 sets entry 4 to fog 0x10 and delta 0x20, and entry 5 to fog
    // 0x40 and delta 0x30.
    const int k = (w.reg - SST_fogTable00) >> 2;
    w.params->fogTable[2 * k].fog = (w.val >> 8) & 0xff;
    w.params->fogTable[2 * k].dfog = w.val & 0xff;
    w.params->fogTable[2 * k + 1].fog = (w.val >> 24) & 0xff;
    w.params->fogTable[2 * k + 1].dfog = (w.val >> 16) & 0xff;
}

// The buffer layout: the overlay start, and the colour and aux buffers and second clip
// rectangle of the later chips (on the earlier ones those offsets belong to the command
// FIFO and the init registers).
void write_buffers(const reg_write &w)
{
    voodoo_t *voodoo = w.voodoo;
    voodoo_params_t *params = w.params;
    const uint32_t val = w.val;
    // Handled ahead of the chip test below, so it is accepted on every type. The address is only
    // stored; a swap later puts it to use.
    if (w.reg == SST_leftOverlayBuf) {
        voodoo->leftOverlayBuf = val;
        return;
    }
    if (voodoo->type < VOODOO_BANSHEE)
        return;
    switch (w.reg) {
    case SST_colBufferAddr:
        // Keeps a 24-bit address in steps of 16 bytes. voodoo_recalc returns early on these chips,
        // so the linear frame buffer's write offset has to be set along with the draw offset here.
        params->draw_buffer_offset = val & 0xfffff0;
        voodoo->fb_write_offset = params->draw_buffer_offset;
        break;
    case SST_colBufferStride:
        // Bit 15 selects a tiled buffer and changes the unit of the stride: 0x8005 is tiled with 5
        // * 4096 = 20480 bytes per row of tiles, while 0x0a00 is linear with 2560 bytes per line.
        // Card and triangle parameters each hold a copy and must agree.
        voodoo->col_tiled = val & 0x8000;
        params->col_buffer_tiled = val & 0x8000;
        voodoo->row_width = (val & 0x8000) ? (val & 0x7f) * 4096 : (val & 0x3fff);
        params->col_buffer_stride = voodoo->row_width;
        break;
    case SST_auxBufferAddr: params->aux_buffer_offset = val & 0xfffff0; break;
    case SST_auxBufferStride:
        // Decoded like the colour stride, but kept apart, so the aux buffer can have its own
        // layout and width.
        voodoo->aux_tiled = val & 0x8000;
        params->aux_buffer_tiled = val & 0x8000;
        voodoo->aux_row_width = (val & 0x8000) ? (val & 0x7f) * 4096 : (val & 0x3fff);
        params->aux_buffer_stride = voodoo->aux_row_width;
        break;
    case SST_clipLeftRight1:
        params->clipRight1 = val & 0xfff;
        params->clipLeft1 = (val >> 16) & 0xfff;
        break;
    case SST_clipTopBottom1:
        params->clipHighY1 = val & 0xfff;
        params->clipLowY1 = (val >> 16) & 0xfff;
        break;
    }
}

// The triangle setup engine: per-vertex values, then the begin/draw commands.
void write_setup(const reg_write &w)
{
    voodoo_t *voodoo = w.voodoo;
    const uint32_t val = w.val;
    // Vertex values gather here and are not cleared when the vertex is used, so a value that is
    // not written again carries over to the next vertex.
    vert_t &cur = voodoo->setup_cur_vert;
    switch (w.reg) {
    case SST_sSetupMode: voodoo->sSetupMode = val; break;
    case SST_sVx: cur.sVx = as_float(val); break;
    case SST_sVy: cur.sVy = as_float(val); break;
    case SST_sARGB:
        // The packed form fills the same four fields as the separate float registers, with each
        // channel as 0.0 to 255.0.
        cur.sRed = (float)((val >> 16) & 0xff);
        cur.sGreen = (float)((val >> 8) & 0xff);
        cur.sBlue = (float)(val & 0xff);
        cur.sAlpha = (float)(val >> 24);
        break;
    case SST_sRed: cur.sRed = as_float(val); break;
    case SST_sGreen: cur.sGreen = as_float(val); break;
    case SST_sBlue: cur.sBlue = as_float(val); break;
    case SST_sAlpha: cur.sAlpha = as_float(val); break;
    case SST_sVz: cur.sVz = as_float(val); break;
    case SST_sWb: cur.sWb = as_float(val); break;
    case SST_sWtmu0: cur.sW0 = as_float(val); break;
    case SST_sS_W0: cur.sS0 = as_float(val); break;
    case SST_sT_W0: cur.sT0 = as_float(val); break;
    case SST_sWtmu1: cur.sW1 = as_float(val); break;
    case SST_sS_Wtmu1: cur.sS1 = as_float(val); break;
    case SST_sT_Wtmu1: cur.sT1 = as_float(val); break;
    case SST_sBeginTriCMD:
        // The first vertex goes into every slot, so nothing of an earlier strip is left behind.
        for (vert_t &v : voodoo->setup_verts)
            v = cur;
        // Slot 0 has age 0, so the next vertex gets age 1. The other two ages may stay stale
        // because setup_slot does not read them before they are assigned.
        voodoo->vertex_next_age = 1;
        voodoo->vertex_ages[0] = 0;
        voodoo->num_vertices = 1;
        voodoo->setup_cull_parity = 0;
        voodoo->strip_open = 1;
        break;
    case SST_sDrawTriCMD: {
        // The slot depends on the current ages and on vertex_next_age, so it has to be found
        // before both change below.
        const int slot = setup_slot(voodoo);
        voodoo->setup_verts[slot] = cur;
        voodoo->vertex_ages[slot] = voodoo->vertex_next_age++;
        // The count falls back to 2 after a triangle, so each further vertex completes another
        // one. After sBeginTriCMD it is 1, the first draw makes it 2, and the second makes it 3
        // and sets up a triangle.
        if (++voodoo->num_vertices == 3) {
            voodoo_triangle_setup(voodoo);
            // Flipped after the setup call, so the first triangle of a strip sees parity 0, the
            // second 1, and so on.
            voodoo->setup_cull_parity = !voodoo->setup_cull_parity;
            voodoo->num_vertices = 2;
        }
        break;
    }
    }
}

// Packed 5:6:5 chroma range: minimum in the low half, maximum in the high half.
struct chroma_range {
    int minR, minG, minB, maxR, maxG, maxB;
};
// 0xffff0000 gives minimums of 0 and maximums of 31, 63 and 31. The casts are needed because
// braces do not allow an unsigned value to narrow to int.
inline chroma_range unpack_chroma_range(uint32_t val)
{
    return {(int)((val >> 11) & 0x1f), (int)((val >> 5) & 0x3f), (int)(val & 0x1f),
            (int)((val >> 27) & 0x1f), (int)((val >> 21) & 0x3f), (int)((val >> 16) & 0x1f)};
}

// The 2D blitter; writes with bit 31 set on the XY, size and command registers start it.
void write_blitter(const reg_write &w)
{
    voodoo_t *voodoo = w.voodoo;
    const uint32_t val = w.val;
    switch (w.reg) {
    case SST_bltSrcBaseAddr: voodoo->bltSrcBaseAddr = val & 0x3fffff; break;
    case SST_bltDstBaseAddr: voodoo->bltDstBaseAddr = val & 0x3fffff; break;
    case SST_bltXYStrides:
        // The source stride is in the low half and the destination stride in the high half.
        voodoo->bltSrcXYStride = val & 0xfff;
        voodoo->bltDstXYStride = (val >> 16) & 0xfff;
        break;
    case SST_bltSrcChromaRange: {
        const chroma_range c = unpack_chroma_range(val);
        // The raw value is stored next to its unpacked channels, so both have to be updated
        // together.
        voodoo->bltSrcChromaRange = val;
        voodoo->bltSrcChromaMinB = c.minB;
        voodoo->bltSrcChromaMinG = c.minG;
        voodoo->bltSrcChromaMinR = c.minR;
        voodoo->bltSrcChromaMaxB = c.maxB;
        voodoo->bltSrcChromaMaxG = c.maxG;
        voodoo->bltSrcChromaMaxR = c.maxR;
        break;
    }
    case SST_bltDstChromaRange: {
        const chroma_range c = unpack_chroma_range(val);
        voodoo->bltDstChromaRange = val;
        voodoo->bltDstChromaMinB = c.minB;
        voodoo->bltDstChromaMinG = c.minG;
        voodoo->bltDstChromaMinR = c.minR;
        voodoo->bltDstChromaMaxB = c.maxB;
        voodoo->bltDstChromaMaxG = c.maxG;
        voodoo->bltDstChromaMaxR = c.maxR;
        break;
    }
    case SST_bltClipX:
        voodoo->bltClipRight = val & 0xfff;
        voodoo->bltClipLeft = (val >> 16) & 0xfff;
        break;
    case SST_bltClipY:
        voodoo->bltClipHighY = val & 0xfff;
        voodoo->bltClipLowY = (val >> 16) & 0xfff;
        break;
    case SST_bltSrcXY:
        voodoo->bltSrcX = val & 0x7ff;
        voodoo->bltSrcY = (val >> 16) & 0x7ff;
        break;
    case SST_bltDstXY:
        voodoo->bltDstX = val & 0x7ff;
        voodoo->bltDstY = (val >> 16) & 0x7ff;
        // Tested after the position is stored, so the blit starts with the new one. The source
        // position has no start bit and must be written earlier.
        if (val & 0x80000000)
            voodoo_v2_blit_start(voodoo);
        break;
    case SST_bltSize:
        // Both sizes are signed 12-bit numbers: 0xfff becomes -1. Shifting the high half left by
        // 20 also drops the start bit, so 0x8fff0010 means width 16, height -1 and start.
        voodoo->bltSizeX = (int32_t)(val << 20) >> 20;
        voodoo->bltSizeY = (int32_t)((val >> 16) << 20) >> 20;
        if (val & 0x80000000)
            voodoo_v2_blit_start(voodoo);
        break;
    case SST_bltRop:
        // Four 4-bit raster operations, lowest first: 0x3c5a gives 0xa, 0x5, 0xc and 0x3.
        for (int i = 0; i < 4; i++)
            voodoo->bltRop[i] = (val >> (4 * i)) & 0xf;
        break;
    case SST_bltColor:
        // Foreground and background are 16-bit pixels, the foreground in the low half.
        voodoo->bltColorFg = val & 0xffff;
        voodoo->bltColorBg = val >> 16;
        break;
    case SST_bltCommand:
        voodoo->bltCommand = val;
        if (val & 0x80000000)
            voodoo_v2_blit_start(voodoo);
        break;
    case SST_bltData: voodoo_v2_blit_data(voodoo, val); break;
    }
}

// The texture units' modes, LOD and base addresses, each to the units the address selects.
void write_tmu(const reg_write &w)
{
    voodoo_t *voodoo = w.voodoo;
    voodoo_params_t *params = w.params;
    const uint32_t val = w.val;
    // Indexed by unit, so the loops below can serve both units with the same code.
    const bool sel[2] = {w.tmu0, w.tmu1};
    switch (w.reg) {
    case SST_textureMode:
        for (int t = 0; t < 2; t++)
            if (sel[t]) {
                params->textureMode[t] = val;
                // The format is also kept on its own, taken from bits 8-11 of the mode.
                params->tex_format[t] = (val >> 8) & 0xf;
            }
        break;
    case SST_tLOD:
        for (int t = 0; t < 2; t++)
            if (sel[t]) {
                params->tLOD[t] = val;
                // Must follow the store, as it derives the unit's texture layout from the
                // registers. Only units that were written are worked out again.
                voodoo_recalc_tex(voodoo, t);
            }
        break;
    case SST_tDetail:
        for (int t = 0; t < 2; t++)
            if (sel[t]) {
                // Three fields share the register: the maximum in bits 0-7, the bias in bits 8-13
                // and the scale in bits 14-16.
                params->tex_detail_max[t] = val & 0xff;
                params->tex_detail_bias[t] = (val >> 8) & 0x3f;
                params->tex_detail_scale[t] = (val >> 14) & 7;
            }
        break;
    case SST_texBaseAddr:
    case SST_texBaseAddr1:
    case SST_texBaseAddr2:
    case SST_texBaseAddr38: {
        // The later chips take a byte address in steps of 16. The earlier ones take units of 8
        // bytes, so 0x100 is stored as 0x800. Either way the stored value is in bytes.
        const uint32_t stored = voodoo->type >= VOODOO_BANSHEE ? (val & 0xfffff0) : (val & 0x7ffff) << 3;
        // Picks the array for the register written; the loop below then treats all four base
        // addresses alike.
        uint32_t *dst = w.reg == SST_texBaseAddr    ? params->texBaseAddr
                        : w.reg == SST_texBaseAddr1 ? params->texBaseAddr1
                        : w.reg == SST_texBaseAddr2 ? params->texBaseAddr2
                                                    : params->texBaseAddr38;
        for (int t = 0; t < 2; t++)
            if (sel[t]) {
                dst[t] = stored;
                voodoo_recalc_tex(voodoo, t);
            }
        break;
    }
    case SST_trexInit1:
        for (int t = 0; t < 2; t++)
            if (sel[t])
                voodoo->trexInit1[t] = val;
        break;
    }
}

// The two NCC tables; I/Q writes to table 0 with bit 31 set load the palette instead.
void write_ncc(const reg_write &w)
{
    voodoo_t *voodoo = w.voodoo;
    const uint32_t val = w.val;
    const bool sel[2] = {w.tmu0, w.tmu1};
    const int table = w.reg >= SST_nccTable1_Y0;
    const int word = (w.reg - (table ? SST_nccTable1_Y0 : SST_nccTable0_Y0)) >> 2;
    if (!table && word >= 4 && (val & 0x80000000)) {
        const int odd = word & 1;
        // Bits 24-30 give the upper seven bits of the palette index and the register's parity
        // gives the lowest. 0x85112233 shifted by 23 is 0x10a, which makes entry 10 from an even
        // word and entry 11 from an odd one. The masks remove bit 31, which lands on bit 8.
        const int entry = odd ? (((val >> 23) | 1) & 0xff) : ((val >> 23) & 0xfe);
        for (int t = 0; t < 2; t++)
            if (sel[t]) {
                // The top byte carried the flag and the index, so it is replaced by 0xff and only
                // the low 24 bits count as colour.
                voodoo->palette[t][entry] = val | 0xff000000;
                voodoo->palette_dirty[t] = 1;
            }
        return;
    }
    for (int t = 0; t < 2; t++)
        if (sel[t]) {
            voodoo->nccTable[t][table][word] = val;
            // The tables are not rebuilt here; queue_triangle_cmd does that before its next
            // triangle.
            voodoo->ncc_dirty[t] = 1;
        }
}

// Register groups, one per handler above.
enum reg_group : uint8_t {
    // Must stay 0: make_group_table starts from a zeroed table, so registers outside the ranges
    // end up in this group and their writes are dropped.
    GRP_NONE,
    GRP_FIXED,
    GRP_FLOAT,
    GRP_COMMAND,
    GRP_RENDER,
    GRP_FOG,
    GRP_BUFFERS,
    GRP_SETUP,
    GRP_BLIT,
    GRP_TMU,
    GRP_NCC,
};

// Byte offsets of the first and last register of a run, both inclusive.
struct group_range {
    uint32_t first, last;
    reg_group group;
};
// A register needs an entry here as well as a case in its handler. Where ranges overlap, the later
// one wins.
constexpr group_range group_ranges[] = {
    {SST_vertexAx, SST_dWdY, GRP_FIXED},
    {SST_fvertexAx, SST_fdWdY, GRP_FLOAT},
    {SST_fbzColorPath, SST_clipLowYHighY, GRP_RENDER},
    {SST_fogColor, SST_chromaKey, GRP_RENDER},
    {SST_stipple, SST_color1, GRP_RENDER},
    {SST_fogTable00, SST_fogTable1f, GRP_FOG},
    {SST_colBufferAddr, SST_auxBufferStride, GRP_BUFFERS},
    {SST_clipLeftRight1, SST_clipTopBottom1, GRP_BUFFERS},
    {SST_leftOverlayBuf, SST_leftOverlayBuf, GRP_BUFFERS},
    {SST_sSetupMode, SST_sBeginTriCMD, GRP_SETUP},
    {SST_bltSrcBaseAddr, SST_bltData, GRP_BLIT},
    {SST_textureMode, SST_texBaseAddr38, GRP_TMU},
    {SST_trexInit1, SST_trexInit1, GRP_TMU},
    {SST_nccTable0_Y0, SST_nccTable1_Q3, GRP_NCC},
    {SST_triangleCMD, SST_triangleCMD, GRP_COMMAND},
    {SST_ftriangleCMD, SST_ftriangleCMD, GRP_COMMAND},
    {SST_nopCMD, SST_swapbufferCMD, GRP_COMMAND},
    {SST_userIntrCMD, SST_userIntrCMD, GRP_COMMAND},
};

// One entry for each 32-bit register in 0x400 bytes. The struct is needed because a function
// cannot return a bare array.
struct group_table {
    reg_group g[256];
};
// Runs at compile time, so dispatching a write costs a single table lookup. The step of 4 visits
// each register of a range once.
constexpr group_table make_group_table()
{
    group_table t{};
    for (const group_range &r : group_ranges)
        for (uint32_t reg = r.first; reg <= r.last; reg += 4)
            t.g[reg >> 2] = r.group;
    return t;
}
constexpr group_table reg_groups = make_group_table();
// Both registers must remain without a handler here; widening a range over either of them stops
// the build.
static_assert(reg_groups.g[SST_chromaRange >> 2] == GRP_NONE && reg_groups.g[SST_fbiInit0 >> 2] == GRP_NONE);

} // namespace

// Entry point for one queued write: splits the address into chip and register, applies the
// alternate layout and passes the result to the handler of the register's group.
void voodoo_reg_writel(uint32_t addr, uint32_t val, void *p)
{
    voodoo_t *voodoo = (voodoo_t *)p;
    // Bits 10-13 are a mask of chips. An empty mask addresses all of them.
    const int chip = (addr >> 10) & 0xf;
    const bool all = chip == 0;
    uint32_t reg = addr & 0x3fc;

    // Both the address bit and the fbiInit3 bit are needed. The limit of 0x100 also keeps the
    // index within the 64 entries of alt_map.
    if ((addr & VOODOO_ALT_BIT) && (voodoo->fbiInit3 & FBIINIT3_REMAP) && reg < 0x100) {
        reg = alt_map[reg >> 2];
        // Slots without a register are dropped before the dispatch.
        if (!reg)
            return;
    }

    const reg_write w = {voodoo,
                         &voodoo->params,
                         reg,
                         val,
                         all || (chip & CHIP_TREX0),
                         all || (chip & CHIP_TREX1),
                         all || (chip & CHIP_FBI)};
    // The mask 0x3fc limits the index to 255, so the lookup stays inside the table.
    switch (reg_groups.g[reg >> 2]) {
    case GRP_FIXED: write_fixed_params(w); break;
    case GRP_FLOAT: write_float_params(w); break;
    case GRP_COMMAND: write_command(w); break;
    case GRP_RENDER: write_render_state(w); break;
    case GRP_FOG: write_fog_table(w); break;
    case GRP_BUFFERS: write_buffers(w); break;
    case GRP_SETUP: write_setup(w); break;
    case GRP_BLIT: write_blitter(w); break;
    case GRP_TMU: write_tmu(w); break;
    case GRP_NCC: write_ncc(w); break;
    case GRP_NONE: break;
    }
}

// Works out the byte offsets of the front, back and aux buffers and the row width from the init
// registers, the buffer indices and the mode registers. It has to run again whenever one of these
// changes. The later chips get their offsets directly from write_buffers, so nothing is done for
// them.
void voodoo_recalc(voodoo_t *voodoo)
{
    if (voodoo->type >= VOODOO_BANSHEE)
        return;
    // The buffer size is a 9-bit count of 4096-byte pages: 150 gives 614400 bytes, which is 640 x
    // 480 at 16 bits per pixel.
    const uint32_t buffer_offset = ((voodoo->fbiInit2 >> 11) & 0x1ff) * 4096;
    const bool triple = (voodoo->fbiInit2 & 0x10) || ((voodoo->fbiInit5 >> 9) & 3) == 2;
    voodoo_params_t *params = &voodoo->params;

    params->front_buffer_offset = voodoo->disp_buffer * buffer_offset;
    voodoo->back_offset = voodoo->draw_buffer * buffer_offset;
    // The aux buffer follows the colour buffers: with 614400 bytes each it starts at 1228800, or
    // at 1843200 with triple buffering.
    params->aux_buffer_offset = buffer_offset * (triple ? 3 : 2);

    switch (voodoo->lfbMode & LFB_WRITE_MASK) {
    case LFB_WRITE_BACK: voodoo->fb_write_offset = voodoo->back_offset; break;
    // Any write selection other than the back buffer goes to the front buffer, without a log
    // message.
    default: voodoo->fb_write_offset = params->front_buffer_offset; break;
    }
    switch (voodoo->lfbMode & LFB_READ_MASK) {
    case LFB_READ_FRONT: voodoo->fb_read_offset = params->front_buffer_offset; break;
    case LFB_READ_BACK: voodoo->fb_read_offset = voodoo->back_offset; break;
    case LFB_READ_AUX: voodoo->fb_read_offset = params->aux_buffer_offset; break;
    // An unknown source keeps the previous read offset. An unknown draw buffer below is treated
    // the same way.
    default: pclog_limited("voodoo_recalc : unknown lfb source %08x\n", voodoo->lfbMode); break;
    }
    switch (params->fbzMode & FBZ_DRAW_MASK) {
    case FBZ_DRAW_FRONT: params->draw_buffer_offset = params->front_buffer_offset; break;
    case FBZ_DRAW_BACK: params->draw_buffer_offset = voodoo->back_offset; break;
    default: pclog_limited("voodoo_recalc : unknown draw buffer %08x\n", params->fbzMode); break;
    }

    // Row width in bytes, in steps of 64: a low field of 10 with both other bits clear gives 64 *
    // 20 = 1280, enough for 640 pixels of 16 bits.
    const int row = 64 * (2 * ((voodoo->fbiInit1 >> 4) & 0xf) + 32 * ((voodoo->fbiInit1 >> 24) & 1) +
                          ((voodoo->fbiInit6 >> 30) & 1));
    // Colour and aux rows are equally wide on these chips, and the triangle parameters get the
    // same value as the card.
    voodoo->row_width = voodoo->aux_row_width = row;
    params->col_buffer_stride = params->aux_buffer_stride = row;
}

// The address argument is ignored; the overlay start is read from leftOverlayBuf, so that field
// must be set before the call. p must point to a banshee_t.
void banshee_set_overlay_addr(void *p, uint32_t)
{
    banshee_t *b = static_cast<banshee_t *>(p);
    voodoo_t *v = b->voodoo;
    // The active and the latched address are set together, so both hold the new start, limited to
    // 28 bits.
    b->svga.overlay.addr = b->svga.overlay_latch.addr = (int)(v->leftOverlayBuf & 0x0FFFFFFF);
    memset(v->dirty_line, 1, sizeof(v->dirty_line));
}
