// Voodoo pixel-pipeline code generator: one x86-64 span routine per combination of pipeline
// modes, computing exactly what the software pipeline computes for those modes.
#include "video/vid_voodoo_codegen.h"

#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstring>

#include "core/log.h"
#include "video/vid_voodoo_codegen_x64.h"
#include "video/vid_voodoo_dither.h"
#include "video/vid_voodoo_texture.h"

using namespace vcg;

namespace {

// Replacement position per render-thread number (all cards).
std::atomic<int> next_block_to_write[4];

// Key words stored after each routine.
struct block_key_t {
    // The generator fixes the step direction in the code, so it belongs to the key. Any further
    // mode that the generator comes to branch on must be added here too, or a lookup could return
    // a routine built for another value.
    int32_t xdir;
    uint32_t alphaMode, fbzMode, fogMode, fbzColorPath;
    uint32_t textureMode[2], tLOD[2];
    uint32_t trexInit1;
    uint32_t tiling;
};
// Keys are compared with memcmp, so padding would bring indeterminate bytes into the comparison.
// Eleven packed words rule that out.
static_assert(sizeof(block_key_t) == 11 * 4);

// tLOD is cut to its two mirror bits and trexInit1 to bit 18, the bits the generator tests, so
// changes elsewhere in those registers reuse the same routine. The tiling flags come from the
// caller because they depend on the buffers being drawn.
block_key_t make_key(const voodoo_t *v, const voodoo_params_t *p, const voodoo_state_t *st, bool col_tiled, bool aux_tiled)
{
    return block_key_t{st->xdir,
                 p->alphaMode,
                 p->fbzMode,
                 p->fogMode,
                 p->fbzColorPath,
                 {p->textureMode[0], p->textureMode[1]},
                 {p->tLOD[0] & 0x30000000, p->tLOD[1] & 0x30000000},
                 v->trexInit1[0] & 0x40000,
                 (col_tiled ? 1u : 0u) | (aux_tiled ? 2u : 0u)};
}

// These operands rely on the base registers that voodoo_generate loads on entry. Code emitted
// between the stages must leave RBP, R12, RBX, R13 and R14 alone.
#define ST(f) at(RBP, (int32_t)offsetof(voodoo_state_t, f))
#define PR(f) at(R12, (int32_t)offsetof(voodoo_params_t, f))
#define SP(f) at(RBX, (int32_t)offsetof(voodoo_span_t, f))

// Registers the routine keeps across the span: RBP state, R12 record, RBX span, R13 fb_mem,
// R14 the column. R8-R10 hold red, green, blue and R15 the alpha from the combine on.
constexpr int COL[3] = {R8, R9, R10};
constexpr int32_t ITER_OFF[3] = {offsetof(voodoo_state_t, ir), offsetof(voodoo_state_t, ig), offsetof(voodoo_state_t, ib)};
constexpr int32_t TEX_OFF[3] = {offsetof(voodoo_state_t, tex_r), offsetof(voodoo_state_t, tex_g),
                                offsetof(voodoo_state_t, tex_b)};
constexpr int COLOUR_SHIFT[3] = {16, 8, 0};

// Emits the stages of one pixel. The C++ conditions on the mode words are settled while
// generating, so a routine holds just the instructions its modes need; tests on pixel values
// become emitted compares and jumps. RAX, RCX, RDX, RSI, RDI and R11 are scratch between stages,
// and longer-lived intermediates go to the state or span record.
struct Gen {
    Asm &a;
    const voodoo_t *v;
    const voodoo_params_t *p;
    uint32_t fbz, fcp, am, fm;
    // Target of every rejected pixel. It stays unbound while the stages are emitted and is bound
    // in front of the iterator stepping, so a rejected pixel skips its writes but still advances.
    Label step;

    // r = clamp(r, 0, hi)
    void clamp_to(int r, int tmp, uint32_t hi)
    {
        // The zero is loaded before the test so that the load cannot disturb the sign flag the
        // conditional move reads. Both comparisons are signed, which is what lets a negative r
        // become 0 and not hi.
        a.movi(tmp, 0);
        a.test(r, r);
        a.cmov(CS, r, tmp);
        a.movi_keep(tmp, hi);
        a.alu(CMP, r, tmp);
        a.cmov(CG, r, tmp);
    }
    void clamp255(int r, int tmp) { clamp_to(r, tmp, 255); }
    // r = iz >> shift; 0 for a negative iz, the top value for one above 0x0fffffff (iz left in src).
    void iz_clamped(int r, int src, int tmp, int shift)
    {
        a.mov(src, ST(iz));
        a.mov(r, src);
        a.shift(SAR, r, shift);
        // The limit is tested on the unshifted value. With a shift of 12, 0x01234567 gives 0x1234,
        // while 0x12345678 is over the limit and gives 0xffff.
        a.movi(tmp, 0x0fffffffu >> shift);
        a.alui(CMP, src, 0x0fffffff);
        a.cmov(CG, r, tmp);
        a.movi(tmp, 0);
        a.test(src, src);
        a.cmov(CS, r, tmp);
    }
    // An iterated value >> 12, clamped to 0-255.
    void iter12(int r, const Mem &m, int tmp)
    {
        a.mov(r, m);
        a.shift(SAR, r, 12);
        clamp255(r, tmp);
    }
    // Extracts one byte of a packed colour register in the parameter record. A shift of 24 needs
    // no mask because the logical shift already leaves just the top byte.
    void colour_byte(int r, uint32_t off, int shift)
    {
        a.mov(r, at(R12, (int32_t)off));
        if (shift)
            a.shift(SHR, r, shift);
        if (shift != 24)
            a.alui(AND, r, 0xff);
    }
    void iter_colour(int r, int i, int tmp) { iter12(r, at(RBP, ITER_OFF[i]), tmp); }
    // Local colour channel i (t1, t2 scratch).
    void clocal(int r, int i, int t1, int t2)
    {
        // Bit 7 takes precedence over bit 4 and decides per pixel: a texture alpha of 128 or more
        // selects color0, a lower one the iterated colour. The test must come after both values
        // are loaded, since their shifts and masks change the flags.
        if (fcp & (1 << 7)) {
            iter_colour(r, i, t1);
            colour_byte(t2, offsetof(voodoo_params_t, color0), COLOUR_SHIFT[i]);
            a.testi(ST(tex_a), 0x80);
            a.cmov(CNE, r, t2);
        } else if (fcp & (1 << 4)) {
            colour_byte(r, offsetof(voodoo_params_t, color0), COLOUR_SHIFT[i]);
        } else {
            iter_colour(r, i, t1);
        }
    }
    // Other colour channel i.
    void cother(int r, int i, int tmp)
    {
        switch (fcp & 3) {
        case 0: iter_colour(r, i, tmp); break;
        // No clamp is applied here. The blue slot may hold the full configuration word that
        // texture() puts there, and combine() takes account of that.
        case 1: a.mov(r, at(RBP, TEX_OFF[i])); break;
        case 2: colour_byte(r, offsetof(voodoo_params_t, color1), COLOUR_SHIFT[i]); break;
        default: a.movi(r, 0); break;
        }
    }
    // Selector 2 uses depth as alpha. The shift of 20 turns the iz limit 0x0fffffff into 255, so
    // the result is already in the 0-255 range that combine() assumes.
    void alocal(int r, int t1, int t2)
    {
        switch ((fcp >> 5) & 3) {
        case 0: iter12(r, ST(ia), t1); break;
        case 1: colour_byte(r, offsetof(voodoo_params_t, color0), 24); break;
        case 2: iz_clamped(r, t1, t2, 20); break; // bits 20-27 of iz
        default: a.movi(r, 0); break;
        }
    }
    void aother(int r, int tmp)
    {
        switch ((fcp >> 2) & 3) {
        case 0: iter12(r, ST(ia), tmp); break;
        case 1: a.mov(r, ST(tex_a)); break;
        case 2: colour_byte(r, offsetof(voodoo_params_t, color1), 24); break;
        default: a.movi(r, 0); break;
        }
    }
    // c = (c * f') >> 8 with the factor in f (0-255 or any value the inputs give); f' = f + 1
    // when reversed, else 256 - f. The factor register is changed.
    void factor_mul(int c, int f, bool reverse)
    {
        // Adding one makes a full factor exact: reversed, 200 with factor 255 gives 200 * 256 >> 8
        // = 200. Not reversed, 256 - 255 = 1 gives 0, and a factor of 0 gives 256 and leaves c
        // unchanged. The arithmetic shift rounds a negative difference downwards.
        if (reverse)
            a.alui(ADD, f, 1);
        else {
            a.neg(f);
            a.alui(ADD, f, 256);
        }
        a.imul(c, f);
        a.shift(SAR, c, 8);
    }
    // A constant-zero factor: the multiply by 256 folds away, by 1 it is a shift.
    void zero_factor(int c, bool reverse)
    {
        if (reverse)
            a.shift(SAR, c, 8);
    }

    // For each channel computes (other - local) * factor + local, with each term optional, then
    // clamps and optionally inverts. Alpha follows the same pattern into R15, but just when the
    // alpha test or blending is on, as those stages are its readers.
    void combine()
    {
        const int cc_mselect = (fcp >> 10) & 7, cc_add = (fcp >> 14) & 3, cca_mselect = (fcp >> 19) & 7;
        const bool need_alpha = (am & 1) || (am & 0x10);
        // The colour channels can use the alphas as factor or addend even when no output alpha is
        // needed. step_iterators() repeats this condition to decide whether alpha is stepped, so
        // the two must change together.
        const bool need_ao_al = need_alpha || cc_mselect == 2 || cc_mselect == 3 || cc_add == 2;
        // ESI = other alpha, R11 = local alpha.
        if (need_ao_al) {
            aother(RSI, RAX);
            alocal(R11, RAX, RCX);
        }
        // The texture blue may be the TMU configuration word; everything else is 0-255, and a
        // value that stays in range needs no clamp.
        const bool tex_wide = v->trexInit1[0] & (1 << 18);
        for (int i = 0; i < 3; i++) {
            const int c = COL[i];
            bool in_range = true;
            if (fcp & (1 << 8))
                a.movi(c, 0);
            else {
                cother(c, i, RDX);
                in_range = !((fcp & 3) == 1 || (fcp & 3) == 3) || !tex_wide || i != 2;
            }
            if (fcp & (1 << 9)) {
                // RDX and RDI serve as scratch because RSI and R11 hold the two alphas through all
                // three channels.
                clocal(RAX, i, RDX, RDI);
                a.alu(SUB, c, RAX);
                // The difference can be negative: 10 - 200 = -190 must end up as 0 unless a later
                // addition brings it back up.
                in_range = false;
            }
            // Here the configuration word would be the multiplier itself, so the product can leave
            // the byte range even if c started inside it.
            if (cc_mselect == 5 && tex_wide && i == 2)
                in_range = false;
            const bool rev = fcp & (1 << 13);
            switch (cc_mselect) {
            case 1: clocal(RCX, i, RDX, RDI); factor_mul(c, RCX, rev); break;
            case 2: a.mov(RCX, RSI); factor_mul(c, RCX, rev); break;
            case 3: a.mov(RCX, R11); factor_mul(c, RCX, rev); break;
            case 4: a.mov(RCX, ST(tex_a)); factor_mul(c, RCX, rev); break;
            case 5: a.mov(RCX, at(RBP, TEX_OFF[i])); factor_mul(c, RCX, rev); break;
            default: zero_factor(c, rev); break;
            }
            if (cc_add == 1) {
                clocal(RAX, i, RDX, RDI);
                a.alu(ADD, c, RAX);
                in_range = false;
            } else if (cc_add == 2) {
                a.alu(ADD, c, R11);
                in_range = false;
            }
            if (!in_range)
                clamp255(c, RAX);
            // Exclusive-or with 0xff equals 255 - c only for 0-255, so inversion has to come after
            // the clamp.
            if (fcp & (1 << 16))
                a.alui(XOR, c, 0xff);
        }
        if (!need_alpha)
            return;
        if (fcp & (1 << 17))
            a.movi(R15, 0);
        else
            a.mov(R15, RSI);
        if (fcp & (1 << 18))
            a.alu(SUB, R15, R11);
        const bool rev = fcp & (1 << 22);
        switch (cca_mselect) {
        // In the alpha unit the local colour and local alpha selections mean the same value, so 1
        // and 3 share a case.
        case 1: case 3: a.mov(RCX, R11); factor_mul(R15, RCX, rev); break;
        case 2: a.mov(RCX, RSI); factor_mul(R15, RCX, rev); break;
        case 4: a.mov(RCX, ST(tex_a)); factor_mul(R15, RCX, rev); break;
        default: zero_factor(R15, rev); break;
        }
        // Either bit adds the local alpha, and setting both still adds it just once.
        if ((fcp >> 23) & 3)
            a.alu(ADD, R15, R11);
        // Without a subtraction or addition the result is a byte scaled by at most 256/256, so it
        // needs no clamp.
        if ((fcp & (1 << 18)) || ((fcp >> 23) & 3))
            clamp255(R15, RAX);
        if (fcp & (1 << 25))
            a.alui(XOR, R15, 0xff);
    }

    // Jumps to the step after counting a failure unless the condition holds.
    void fail_unless(Cond pass, uint32_t counter)
    {
        // The counter increment changes the flags, but it lies on the failing path after the jump
        // has been decided. The jump to step bypasses the remaining stages of this pixel.
        Label ok;
        a.jcc(pass, ok);
        a.inc(at(RBX, (int32_t)counter));
        a.jmp(step);
        a.bind(ok);
    }
    void fail_always(uint32_t counter)
    {
        a.inc(at(RBX, (int32_t)counter));
        a.jmp(step);
    }
    // Jumps for a comparison function 0-7 (1 <, 2 =, 3 <=, 4 >, 5 !=, 6 >=) after a cmp.
    void compare_fn(int fn, uint32_t counter)
    {
        // The conditions are the unsigned ones, as both operands are zero-extended depths or
        // alphas in 0-65535. Entries 0 and 7 are placeholders: 0 is emitted as an unconditional
        // failure and 7 emits nothing at all.
        static constexpr Cond pass[8] = {CE, CB, CE, CBE, CA, CNE, CAE, CE};
        if (fn == 0)
            fail_always(counter);
        else if (fn != 7)
            fail_unless(pass[fn], counter);
    }

    // The pixel's byte offset in the row at span field row into the span field out.
    void address(uint32_t row, uint32_t out, bool tiled)
    {
        // A tile is 64 pixels wide and takes 2048 pixels of storage, so tiled column 70 becomes
        // 2048 + 6 = 2054, or byte 4108 of the row. The mask wraps the sum into the frame buffer.
        // The result goes to the span because depth, blend and writes each need it after the
        // registers have been reused.
        a.mov(RAX, R14);
        if (tiled) {
            a.mov(RCX, RAX);
            a.shift(SHR, RCX, 6);
            a.shift(SHL, RCX, 11);
            a.alui(AND, RAX, 63);
            a.alu(OR, RAX, RCX);
        }
        a.alu(ADD, RAX, RAX);
        a.alu(ADD, RAX, at(RBX, (int32_t)row));
        a.alu(AND, RAX, SP(fb_mask));
        a.mov(at(RBX, (int32_t)out), RAX);
    }

    // W as a 16-bit floating depth into st.w_depth.
    void w_depth()
    {
        // Larger w gives a smaller depth. Any bit in 32-47 gives 0, and an empty field in bits
        // 16-31 gives 0xf001. Otherwise the exponent is 15 - h, followed by the 12 inverted bits
        // below the leading one, plus 1. For 0x80000000, h is 15 and the bits are 0xfff, giving
        // 0x1000.
        Label zero, small, done;
        a.mov64(RAX, ST(w));
        a.mov64(RCX, RAX);
        a.shift(SHR, RCX, 32, true);
        a.testi(RCX, 0xffff);
        a.jcc(CNE, zero);
        a.mov(RCX, RAX);
        a.shift(SHR, RCX, 16);
        a.jcc(CE, small); // shr sets ZF from the result
        a.bsr(RDX, RCX);  // h = highest bit, e = 15 - h
        a.notr(RAX);
        // The leading one sits at bit 16 + h, so a shift of h + 4 brings the 12 bits below it to
        // the bottom.
        a.lea(RCX, at(RDX, 4));
        a.shift_cl(SHR, RAX);
        a.alui(AND, RAX, 0xfff);
        a.movi(RCX, 15);
        a.alu(SUB, RCX, RDX);
        a.shift(SHL, RCX, 12);
        a.alu(OR, RAX, RCX);
        a.alui(ADD, RAX, 1);
        // The final increment can carry out of 16 bits: 0x00010000 gives exponent 15 and mantissa
        // 0xfff, so 0xffff + 1 is held at 0xffff.
        a.movi(RCX, 0xffff);
        a.alu(CMP, RAX, RCX);
        a.cmov(CG, RAX, RCX);
        a.jmp(done);
        a.bind(zero);
        a.movi(RAX, 0);
        a.jmp(done);
        a.bind(small);
        a.movi(RAX, 0xf001);
        a.bind(done);
        a.mov(ST(w_depth), RAX);
    }

    void depth(int depth_op)
    {
        // Table fog indexes with w_depth, so the value must be computed here even when the depth
        // test is off or uses iz. The condition mirrors the case in fog() that reads it.
        const bool table_fog = (fm & 1) && !(fm & 0x20) && ((fm >> 3) & 3) == 0;
        const bool depth = fbz & (1 << 4); // without the test there is no depth write either
        if ((depth && (fbz & (1 << 3))) || table_fog)
            w_depth();
        if (!depth)
            return;
        if (fbz & (1 << 3))
            a.mov(RAX, ST(w_depth));
        else
            iz_clamped(RAX, RCX, RDX, 12);
        if (fbz & (1 << 16)) {
            // The bias is the low half of zaColor taken as signed, so 0xfffe moves the depth by
            // -2. The clamp prevents a small depth from wrapping to a large one.
            a.movsx16(RCX, PR(zaColor));
            a.alu(ADD, RAX, RCX);
            clamp_to(RAX, RDX, 0xffff);
        }
        a.mov(ST(new_depth), RAX);
        {
            // Bit 20 compares the constant from zaColor in place of the pixel's depth. new_depth
            // is stored before this choice, so writes() still stores the computed depth.
            if (fbz & (1 << 20))
                a.movzx16(RCX, PR(zaColor));
            else
                a.mov(RCX, RAX);
            a.mov(RDX, SP(aux_a));
            a.movzx16(RDX, at(R13, RDX, 1, 0));
            a.alu(CMP, RCX, RDX);
            compare_fn(depth_op, offsetof(voodoo_span_t, n_zfail));
        }
    }

    // c = c when no bit outside the mask m is set, else the clamp (0 below, m above) or the wrap.
    void tex_fix(int c, int m, bool clamp, int tmp)
    {
        // m is a register holding the size minus one. With 255, wrapping turns 300 into 300 & 255
        // = 44. Clamping turns 300 into 255 and -3 into 0, because the inverted sign mask is all
        // ones for a positive value and zero for a negative one.
        if (!clamp) {
            a.alu(AND, c, m);
            return;
        }
        Label keep;
        a.mov(tmp, m);
        a.notr(tmp);
        a.test(c, tmp);
        a.jcc(CE, keep);
        a.mov(tmp, c);
        a.shift(SAR, tmp, 31);
        a.notr(tmp);
        a.alu(AND, tmp, m);
        a.mov(c, tmp);
        a.bind(keep);
    }
    // One texel lookup of TMU n as the software lookup makes it: tex_r/g/b/a[n], lod, lod_frac[n].
    void codegen_texture_fetch(int n)
    {
        const uint32_t mode = p->textureMode[n];
        const Mem tmu_s = at(RBP, (int32_t)(offsetof(voodoo_state_t, tmu_s) + 8 * n));
        const Mem tmu_t = at(RBP, (int32_t)(offsetof(voodoo_state_t, tmu_t) + 8 * n));
        const Mem tmu_w = at(RBP, (int32_t)(offsetof(voodoo_state_t, tmu_w) + 8 * n));
        const Mem tmu_lod = at(RBP, (int32_t)(offsetof(voodoo_state_t, tmu_lod) + 4 * n));
        // ESI = tex_s, EDI = tex_t, EAX = L.
        if (mode & 1) {
            Label nodiv, divided, log_done, small, log_f;
            a.mov64(RCX, tmu_w);
            // The reciprocal is 2^48 / w. It is preset to 0 and the division skipped for w = 0,
            // which would fault. RDX is cleared because the divide takes RDX:RAX as its dividend.
            a.movi(R8, 0);
            a.test(RCX, RCX);
            a.jcc(CE, nodiv);
            a.movi64(RAX, 1ull << 48);
            a.movi(RDX, 0);
            a.div64(RCX);
            a.mov64(R8, RAX);
            a.bind(nodiv);
            const Mem *coords[2] = {&tmu_s, &tmu_t};
            const int out[2] = {RSI, RDI};
            for (int i = 0; i < 2; i++) {
                // Both shifts round by first adding half their unit. The result has four fraction
                // bits: with s = 5 * 2^32 and w = 2^32 the reciprocal is 65536 and the coordinate
                // comes out as 80, or 5.0 texels. The path without perspective reaches the same
                // scale with its shift by 28.
                a.mov64(RAX, *coords[i]);
                a.alui(ADD, RAX, 0x2000, true);
                a.shift(SAR, RAX, 14, true);
                a.imul(RAX, R8, true);
                a.alui(ADD, RAX, 0x20000000, true);
                a.shift(SHR, RAX, 30, true);
                a.mov(out[i], RAX);
            }
            // fastlog(oow)
            a.movi(RAX, 0x80000000u);
            a.test(R8, R8);
            a.jcc(CE, log_done);
            // The logarithm has eight fraction bits: the highest set bit is the whole part and the
            // eight bits below it index logtable. For 0x18000 the highest bit is 16 and the index
            // 0x80. Zero was dealt with before this, since bsr gives no defined result for it.
            a.bsr(RDX, R8, true);
            a.mov64(RAX, R8);
            a.lea(RCX, at(RDX, -8));
            a.alui(CMP, RDX, 8);
            // Reciprocals below 256 have fewer than eight bits under the leading one, so they are
            // shifted left by 8 - h to line up the table index.
            a.jcc(CL, small);
            a.shift_cl(SHR, RAX, true);
            a.jmp(log_f);
            a.bind(small);
            a.neg(RCX);
            a.shift_cl(SHL, RAX, true);
            a.bind(log_f);
            a.alui(AND, RAX, 0xff);
            a.movi64(RCX, (uint64_t)(uintptr_t)logtable);
            a.movzx8(RAX, at(RCX, RAX, 1, 0));
            a.shift(SHL, RDX, 8);
            a.alu(OR, RAX, RDX);
            a.bind(log_done);
            a.alu(ADD, RAX, tmu_lod);
            // With eight fraction bits the constant removes 19 whole levels.
            a.alui(SUB, RAX, 0x1300);
        } else {
            a.mov64(RSI, tmu_s);
            a.shift(SAR, RSI, 28, true);
            a.mov64(RDI, tmu_t);
            a.shift(SAR, RDI, 28, true);
            a.mov(RAX, tmu_lod);
        }
        // LOD limits: below the minimum gives the minimum, else above the maximum the maximum.
        a.mov(RDX, at(RBP, (int32_t)(offsetof(voodoo_state_t, lod_max) + 4 * n)));
        a.mov(RCX, RAX);
        a.alu(CMP, RCX, RDX);
        a.cmov(CG, RCX, RDX);
        a.mov(RDX, at(RBP, (int32_t)(offsetof(voodoo_state_t, lod_min) + 4 * n)));
        a.alu(CMP, RAX, RDX);
        a.cmov(CL, RCX, RDX);
        a.mov(RAX, RCX);
        a.alui(AND, RAX, 0xff);
        // The fraction feeds factor selection 5 and the whole level feeds selection 4 and the
        // trilinear test, all in tmu_factor().
        a.mov(at(RBP, (int32_t)(offsetof(voodoo_state_t, lod_frac) + 4 * n)), RAX);
        a.shift(SAR, RCX, 8);
        a.mov(ST(lod), RCX);
        // Slot 0-8 in EDX.
        a.mov(RDX, RCX);
        // ST(lod) keeps the unclamped level; just the table slot is held to 0-8, as each TMU has
        // nine texture pointers (72 bytes).
        clamp_to(RDX, RAX, 8);
        if (!(fcp & (1 << 27)))
            return;
        // R8 = level g, R10 = width mask, R11 = height mask, RDX = the slot's texels.
        a.mov(R8, at(R12, RDX, 4, (int32_t)(offsetof(voodoo_params_t, tex_lod_index) + 40 * n)));
        a.mov(R10, at(R12, RDX, 4, (int32_t)(offsetof(voodoo_params_t, tex_s_mask) + 40 * n)));
        a.mov(R11, at(R12, RDX, 4, (int32_t)(offsetof(voodoo_params_t, tex_t_mask) + 40 * n)));
        // This load overwrites the slot number, so it has to come after the three table reads that
        // index with it.
        a.mov64(RDX, at(RBP, RDX, 8, (int32_t)(offsetof(voodoo_state_t, tex) + 72 * n)));
        const uint32_t tLOD = p->tLOD[n];
        const int mirror[2] = {RSI, RDI};
        for (int i = 0; i < 2; i++)
            if (tLOD & (1u << (28 + i))) {
                a.mov(RAX, mirror[i]);
                a.notr(RAX);
                // Bit 12 is set in every second span of 256 texels, at 16 steps per texel.
                // Complementing the coordinate there runs it backwards: 0x1003 becomes ...effc,
                // whose low 12 bits, 0xffc, lie just before the end of the texture.
                a.testi(mirror[i], 0x1000);
                a.cmov(CNE, mirror[i], RAX);
            }
        const bool cs = (mode >> 6) & 1, ct = (mode >> 7) & 1;
        const int32_t out_off[4] = {(int32_t)offsetof(voodoo_state_t, tex_b) + 4 * n, (int32_t)offsetof(voodoo_state_t, tex_g) + 4 * n,
                                    (int32_t)offsetof(voodoo_state_t, tex_r) + 4 * n, (int32_t)offsetof(voodoo_state_t, tex_a) + 4 * n};
        if (v->bilinear_enabled && (mode & 6)) {
            // A texel of level g spans 16 << g steps, so 1 << (g + 3) is half a texel and moves
            // the sample point to texel centres. At level 0, 80 becomes 72: texel 4 with fraction
            // 8, an equal mix of texels 4 and 5.
            a.lea(RCX, at(R8, 3));
            a.movi(RAX, 1);
            a.shift_cl(SHL, RAX);
            a.alu(SUB, RSI, RAX);
            a.alu(SUB, RDI, RAX);
            a.mov(RCX, R8);
            a.shift_cl(SAR, RSI);
            a.shift_cl(SAR, RDI);
            a.mov(R9, RSI);
            a.alui(AND, R9, 15);
            a.mov(R15, RDI);
            a.alui(AND, R15, 15);
            a.shift(SAR, RSI, 4);
            a.shift(SAR, RDI, 4);
            // x1 before x0 (both need the width mask), then y1 and y0.
            a.lea(RAX, at(RSI, 1));
            tex_fix(RAX, R10, cs, RCX);
            tex_fix(RSI, R10, cs, RCX);
            a.mov(R10, RAX);
            a.lea(RAX, at(RDI, 1));
            tex_fix(RAX, R11, ct, RCX);
            tex_fix(RDI, R11, ct, RCX);
            a.mov(R11, RAX);
            row_shift();
            a.shift_cl(SHL, RDI);
            a.shift_cl(SHL, R11);
            // The four texels go to R8 (x0,y0), RCX (x1,y0), RSI (x0,y1) and RDI (x1,y1). RSI and
            // RDI hold x0 and the y0 row until then, so each is overwritten only after its last
            // use as a coordinate.
            a.lea(RAX, at(RSI, RDI, 1, 0));
            a.mov(R8, at(RDX, RAX, 4, 0));
            a.lea(RAX, at(R10, RDI, 1, 0));
            a.mov(RCX, at(RDX, RAX, 4, 0));
            a.lea(RAX, at(RSI, R11, 1, 0));
            a.mov(RSI, at(RDX, RAX, 4, 0));
            a.lea(RAX, at(R10, R11, 1, 0));
            a.mov(RDI, at(RDX, RAX, 4, 0));
            // Weights: R10 = 16 - fs, R11 = 16 - ft; two channels per 32-bit product.
            a.movi(R10, 16);
            a.alu(SUB, R10, R9);
            a.movi(R11, 16);
            a.alu(SUB, R11, R15);
            a.mov(RAX, R10);
            a.imul(RAX, R11);
            a.mov(RDX, R8);
            a.alui(AND, RDX, 0xff00ff);
            a.imul(RDX, RAX);
            a.shift(SHR, R8, 8);
            a.alui(AND, R8, 0xff00ff);
            a.imul(R8, RAX);
            auto acc = [&](int texel, int wa, int wb, int tmp) {
                a.mov(RAX, wa);
                a.imul(RAX, wb);
                a.mov(tmp, texel);
                a.alui(AND, tmp, 0xff00ff);
                a.imul(tmp, RAX);
                a.alu(ADD, RDX, tmp);
                a.shift(SHR, texel, 8);
                a.alui(AND, texel, 0xff00ff);
                a.imul(texel, RAX);
                a.alu(ADD, R8, texel);
            };
            // R11 can be the temporary here because acc() forms the weight product first and the
            // two later texels use R15 instead. After this call RCX is free for them.
            acc(RCX, R9, R11, R11);
            acc(RSI, R10, R15, RCX);
            acc(RDI, R9, R15, RCX);
            // Bytes 0 and 2 of each texel were gathered in RDX, bytes 1 and 3 in R8. The order
            // matches out_off: blue, green, red, alpha. The shifts by 8 also divide by the weight
            // total of 256.
            const int src[4] = {RDX, R8, RDX, R8};
            const int sh[4] = {8, 8, 24, 24};
            for (int i = 0; i < 4; i++) {
                a.mov(RAX, src[i]);
                a.shift(SHR, RAX, sh[i]);
                if (i < 2)
                    a.alui(AND, RAX, 0xff);
                a.mov(at(RBP, out_off[i]), RAX);
            }
        } else {
            // One shift by g + 4 drops the level scale and the four fraction bits together, which
            // leaves the nearest lower texel.
            a.lea(RCX, at(R8, 4));
            a.shift_cl(SAR, RSI);
            a.shift_cl(SAR, RDI);
            tex_fix(RSI, R10, cs, RAX);
            tex_fix(RDI, R11, ct, RAX);
            row_shift();
            a.shift_cl(SHL, RDI);
            a.alu(ADD, RSI, RDI);
            a.mov(RAX, at(RDX, RSI, 4, 0));
            for (int i = 0; i < 4; i++) {
                a.mov(RCX, RAX);
                if (i)
                    a.shift(SHR, RCX, 8 * i);
                if (i < 3)
                    a.alui(AND, RCX, 0xff);
                a.mov(at(RBP, out_off[i]), RCX);
            }
        }
    }
    // ECX = the row shift of level g (R8): 8 - g, 0 from level 8 on.
    void row_shift()
    {
        // Rows of level g hold 256 >> g texels, so level 3 gives a shift of 5 for 32 texels. RAX
        // and RCX are both overwritten, so callers must have moved their coordinates elsewhere.
        a.movi(RCX, 8);
        a.alu(SUB, RCX, R8);
        a.movi(RAX, 0);
        a.test(RCX, RCX);
        a.cmov(CS, RCX, RAX);
    }

    // ECX = the TMU combine factor (selected by sel, for channel ch) + 1, inverted unless
    // the reverse bit is set, and flipped on odd LODs with trilinear.
    void tmu_factor(int n, int sel, int ch, bool alpha)
    {
        const uint32_t tm = p->textureMode[n];
        const Mem L3 = at(RBP, (int32_t)offsetof(voodoo_state_t, tex_a) + 4 * n);
        switch (sel) {
        case 1: a.mov(RCX, alpha ? L3 : at(RBP, TEX_OFF[ch] + 4 * n)); break;
        case 2:
            // For TMU 0 the other alpha is what TMU 1 left in span.up. TMU 1 has nothing before it
            // and uses 0.
            if (n == 0)
                a.mov(RCX, at(RBX, (int32_t)offsetof(voodoo_span_t, up) + 12));
            else
                a.movi(RCX, 0);
            break;
        case 3: a.mov(RCX, L3); break;
        case 4:
            // The detail factor is (bias - lod) << scale, capped at the maximum. ST(lod) is shared
            // by both TMUs, so this combine must be emitted after its own fetch and before the
            // other one's.
            a.mov(RAX, at(R12, (int32_t)offsetof(voodoo_params_t, tex_detail_bias) + 4 * n));
            a.alu(SUB, RAX, ST(lod));
            a.mov(RCX, at(R12, (int32_t)offsetof(voodoo_params_t, tex_detail_scale) + 4 * n));
            a.shift_cl(SHL, RAX);
            a.mov(RDX, at(R12, (int32_t)offsetof(voodoo_params_t, tex_detail_max) + 4 * n));
            a.alu(CMP, RAX, RDX);
            a.cmov(CG, RAX, RDX);
            a.mov(RCX, RAX);
            break;
        case 5: a.mov(RCX, at(RBP, (int32_t)offsetof(voodoo_state_t, lod_frac) + 4 * n)); break;
        default: a.movi(RCX, 0); break;
        }
        const bool invert = !(tm & (alpha ? (1u << 26) : (1u << 17)));
        if (tm & (1u << 30)) {
            // Both factor forms are prepared and the level's lowest bit picks one. With a factor
            // of 64 and the reverse bit clear, an even level uses 191 + 1 = 192 and an odd one 64
            // + 1 = 65, so the blend runs in opposite directions on neighbouring levels.
            a.movi(RDX, 255);
            a.alu(SUB, RDX, RCX);
            a.testi(ST(lod), 1);
            a.cmov(invert ? CE : CNE, RCX, RDX);
        } else if (invert) {
            a.neg(RCX);
            a.alui(ADD, RCX, 255);
        }
        a.alui(ADD, RCX, 1);
    }
    // TMU n's combine: TMU 1 alone (its result to span.up) or TMU 0 with TMU 1's result (to the
    // texture colour, tex_r/g/b/a[0]).
    void tmu_combine(int n)
    {
        const uint32_t tm = p->textureMode[n];
        const bool up = n == 0;
        const int tc_sel = (tm >> 14) & 7, tca_sel = (tm >> 23) & 7;
        const Mem L3 = at(RBP, (int32_t)offsetof(voodoo_state_t, tex_a) + 4 * n);
        const int out[4] = {R8, R9, R10, R15};
        auto add_local = [&](int c, const Mem &Li) {
            // Adding the local colour takes precedence over adding the local alpha when both bits
            // are set.
            if (tm & (1 << 18))
                a.alu(ADD, c, Li);
            else if (tm & (1 << 19))
                a.alu(ADD, c, L3);
        };
        for (int i = 0; i < 3; i++) {
            const int c = out[i];
            const Mem Li = at(RBP, TEX_OFF[i] + 4 * n);
            if (up) {
                // TMU 0 starts from TMU 1's result, or from zero, and subtracts its own texel
                // before scaling. The clamp comes after the addition so that a negative product
                // can still be brought back into range.
                if (tm & (1 << 12))
                    a.movi(c, 0);
                else
                    a.mov(c, at(RBX, (int32_t)offsetof(voodoo_span_t, up) + 4 * i));
                if (tm & (1 << 13))
                    a.alu(SUB, c, Li);
                tmu_factor(n, tc_sel, i, false);
                a.imul(c, RCX);
                a.shift(SAR, c, 8);
                add_local(c, Li);
                clamp255(c, RAX);
                if (tm & (1 << 20))
                    a.alui(XOR, c, 0xff);
            } else if (tm & (1 << 13)) {
                tmu_factor(n, tc_sel, i, false);
                a.mov(c, Li);
                a.imul(c, RCX);
                // With no input before TMU 1 the difference is 0 - local. Negating ahead of the
                // shift keeps the downward rounding: local 3 with factor 129 gives -387 >> 8 = -2,
                // where shifting first would give -1.
                a.neg(c);
                a.shift(SAR, c, 8);
                add_local(c, Li);
                clamp255(c, RAX);
            } else {
                // Without the subtraction TMU 1 passes its texel on as it is, already within
                // 0-255.
                a.mov(c, Li);
            }
        }
        const int c = out[3];
        if (up) {
            if (tm & (1 << 21))
                a.movi(c, 0);
            else
                a.mov(c, at(RBX, (int32_t)offsetof(voodoo_span_t, up) + 12));
            if (tm & (1 << 22))
                a.alu(SUB, c, L3);
            tmu_factor(n, tca_sel, 3, true);
            a.imul(c, RCX);
            a.shift(SAR, c, 8);
        } else if (tm & (1 << 22)) {
            tmu_factor(n, tca_sel, 3, true);
            a.mov(c, L3);
            a.imul(c, RCX);
            a.neg(c);
            a.shift(SAR, c, 8);
        } else {
            a.mov(c, L3);
        }
        if (up || (tm & (1 << 22))) {
            // Either of the two bits adds the local alpha, as the alpha unit has just one local
            // value.
            if (tm & (3 << 27))
                a.alu(ADD, c, L3);
            clamp255(c, RAX);
            if (up && (tm & (1 << 29)))
                a.alui(XOR, c, 0xff);
        }
        // Results are stored after all four channels are done. For TMU 0 the destination is also
        // the source of its local colour and alpha, so an earlier store would change the factors
        // of the channels still to come.
        for (int i = 0; i < 4; i++)
            a.mov(up ? at(RBP, (i < 3 ? TEX_OFF[i] : (int32_t)offsetof(voodoo_state_t, tex_a)))
                     : at(RBX, (int32_t)offsetof(voodoo_span_t, up) + 4 * i),
                  out[i]);
    }

    void texture()
    {
        const uint32_t tm0 = p->textureMode[0];
        // This pattern zeroes the upstream colour and alpha, subtracts nothing and adds the local
        // colour, so TMU 1 cannot affect the result and its fetch is left out. step_iterators()
        // uses the same test to leave TMU 1's coordinates unstepped.
        const bool one_tmu = !v->dual_tmus || (tm0 & 0x643000) == 0x241000;
        if ((fcp & (1 << 27)) && one_tmu) {
            codegen_texture_fetch(0);
        } else if (fcp & (1 << 27)) {
            // TMU 1 is fetched and combined first because TMU 0 needs its result, and because the
            // second fetch overwrites ST(lod).
            codegen_texture_fetch(1);
            tmu_combine(1);
            // With bits 12-29 clear the combine is treated as a pass-through, since factor 0
            // inverts to 256 and nothing is subtracted or added. TMU 1's result is copied and TMU
            // 0's texel is not looked up.
            if (!(tm0 & 0x3ffff000)) {
                for (int i = 0; i < 4; i++) {
                    a.mov(RAX, at(RBX, (int32_t)offsetof(voodoo_span_t, up) + 4 * i));
                    a.mov(at(RBP, i < 3 ? TEX_OFF[i] : (int32_t)offsetof(voodoo_state_t, tex_a)), RAX);
                }
            } else {
                codegen_texture_fetch(0);
                tmu_combine(0);
            }
        }
        if (fcp & (1 << 27)) {
            // The key is compared with the combined texture colour and must match in all three
            // channels to reject the pixel. It precedes the configuration override below, which
            // would otherwise replace the colour being tested.
            if (fbz & 2) {
                Label pass;
                a.mov(RAX, ST(tex_r));
                a.alu(CMP, RAX, PR(chromaKey_r));
                a.jcc(CNE, pass);
                a.mov(RAX, ST(tex_g));
                a.alu(CMP, RAX, PR(chromaKey_g));
                a.jcc(CNE, pass);
                a.mov(RAX, ST(tex_b));
                a.alu(CMP, RAX, PR(chromaKey_b));
                a.jcc(CNE, pass);
                fail_always(offsetof(voodoo_span_t, n_chroma));
                a.bind(pass);
            }
        }
        // Replaces the texture colour with the configuration word in blue, even when texturing is
        // off. The word is not limited to a byte, hence the wider-range handling in combine().
        // Texture alpha is left alone.
        if (v->trexInit1[0] & (1 << 18)) {
            a.movi(ST(tex_r), 0);
            a.movi(ST(tex_g), 0);
            a.mov(RAX, SP(tmu_config));
            a.mov(ST(tex_b), RAX);
        }
    }

    void fog()
    {
        if (!(fm & 1))
            return;
        static constexpr uint32_t FOG_OFF[3] = {offsetof(voodoo_params_t, fogColor.r), offsetof(voodoo_params_t, fogColor.g),
                                                offsetof(voodoo_params_t, fogColor.b)};
        // Constant fog adds the fog colour without any factor, so the source selector and the two
        // zeroing bits have no effect here.
        if (fm & 0x20) {
            for (int i = 0; i < 3; i++) {
                a.movzx8(RAX, at(R12, (int32_t)FOG_OFF[i]));
                a.alu(ADD, COL[i], RAX);
                clamp255(COL[i], RAX);
            }
            return;
        }
        // Factor into ECX.
        switch ((fm >> 3) & 3) {
        case 0:
            // Depth bits 10-15 choose a pair of bytes, a base and a slope, and bits 2-9
            // interpolate. Depth 0x1234 uses entry 4 with fraction 141, so a slope of 40 adds 40 *
            // 141 >> 10 = 5 to the base.
            a.mov(RAX, ST(w_depth));
            a.mov(RDX, RAX);
            a.shift(SHR, RDX, 10);
            a.alui(AND, RDX, 63);
            a.movzx8(RCX, at(R12, RDX, 2, (int32_t)offsetof(voodoo_params_t, fogTable)));
            a.movzx8(RDI, at(R12, RDX, 2, (int32_t)offsetof(voodoo_params_t, fogTable) + 1));
            a.shift(SHR, RAX, 2);
            a.alui(AND, RAX, 0xff);
            a.imul(RAX, RDI);
            a.shift(SAR, RAX, 10);
            a.alu(ADD, RCX, RAX);
            break;
        case 1: iter12(RCX, ST(ia), RAX); break;
        case 2:
            a.mov(RCX, ST(iz));
            a.shift(SAR, RCX, 20);
            a.alui(AND, RCX, 0xff);
            break;
        default:
            a.mov64(RCX, ST(w));
            a.shift(SHR, RCX, 32, true);
            a.alui(AND, RCX, 0xff);
            break;
        }
        a.alui(ADD, RCX, 1);
        // Computes c + ((fog - c) * factor >> 8). Bit 1 replaces the fog colour with 0, and bit 2
        // replaces c with 0 in both places, leaving just the scaled fog. With c 100, fog 200 and
        // factor 128 the result is 150.
        for (int i = 0; i < 3; i++) {
            if (fm & 2)
                a.movi(RAX, 0);
            else
                a.movzx8(RAX, at(R12, (int32_t)FOG_OFF[i]));
            if (fm & 4)
                a.movi(RDX, 0);
            else
                a.mov(RDX, COL[i]);
            a.alu(SUB, RAX, RDX);
            a.imul(RAX, RCX);
            a.shift(SAR, RAX, 8);
            a.alu(ADD, RAX, RDX);
            a.mov(COL[i], RAX);
            clamp255(COL[i], RDX);
        }
    }

    void alpha_test()
    {
        if (!(am & 1))
            return;
        // The reference is the top byte of alphaMode, read from the record while running. R15 is
        // valid here because combine() computes alpha whenever am bit 0 is set.
        a.movzx8(RAX, PR(alphaMode) + 3);
        a.alu(CMP, R15, RAX);
        compare_fn((am >> 1) & 7, offsetof(voodoo_span_t, n_afail));
    }

    // x / 255 for 0 <= x <= 65535.
    void div255(int r)
    {
        // 0x8081 / 2^23 is just above 1/255, and the products stay below 2^32. They can exceed
        // 2^31, so the shift must be logical. For 255 * 255 = 65025 the result is 255.
        a.imuli(r, r, 0x8081);
        a.shift(SHR, r, 23);
    }
    // r = the blend term of channel i: the source (dest false) or destination colour times
    // the 4-bit blend factor, divided by 255.
    void blend_term(int r, int factor_kind, int i, bool dest)
    {
        // RDI is the scratch register here; RSI must survive, as it holds the saturate factor
        // across the channels in blend().
        const Mem dst_i = at(RBX, (int32_t)(offsetof(voodoo_span_t, dst) + 4 * i));
        const Mem pre_i = at(RBX, (int32_t)(offsetof(voodoo_span_t, pre_fog) + 4 * i));
        const int c = COL[i];
        auto base = [&]() {
            if (dest)
                a.mov(r, dst_i);
            else
                a.mov(r, c);
        };
        auto other = [&](int t) {
            if (dest)
                a.mov(t, c);
            else
                a.mov(t, dst_i);
        };
        switch (factor_kind) {
        case 0: a.movi(r, 0); return;
        case 1: base(); a.imul(r, R15); break;
        case 2: base(); other(RDI); a.imul(r, RDI); break;
        case 3: base(); a.imul(r, SP(dst_a)); break;
        case 5: base(); a.movi(RDI, 255); a.alu(SUB, RDI, R15); a.imul(r, RDI); break;
        case 6: base(); other(RDI); a.neg(RDI); a.alui(ADD, RDI, 255); a.imul(r, RDI); break;
        case 7: base(); a.movi(RDI, 255); a.alu(SUB, RDI, SP(dst_a)); a.imul(r, RDI); break;
        // As a destination factor 15 multiplies by the source colour from before fog, which
        // voodoo_generate() saves for this case. As a source factor it leaves the colour unscaled,
        // and blend() limits the destination instead.
        case 15:
            if (dest) {
                base();
                a.imul(r, pre_i);
                break;
            }
            base();
            return;
        default:
            // An unlisted destination factor removes the destination, while an unlisted source
            // factor leaves the source whole. Factor 4 means one on both sides.
            if (dest && factor_kind != 4) {
                a.movi(r, 0);
                return;
            }
            base();
            return;
        }
        div255(r);
    }

    void blend()
    {
        if (!(am & (1 << 4)))
            return;
        const int src_f = (am >> 8) & 15, dst_f = (am >> 12) & 15;
        // Destination colour through rgb565, optionally with the dither undone.
        a.mov(RAX, SP(col_a));
        a.movzx16(RAX, at(R13, RAX, 1, 0));
        a.movi64(RDX, (uint64_t)(uintptr_t)rgb565);
        a.mov(RAX, at(RDX, RAX, 4, 0));
        const bool sub = (fbz & (1 << 19)) && v->dithersub_enabled;
        const bool two = fbz & (1 << 11);
        if (sub) {
            dither_index(RDI, two);
            a.movi64(RSI, (uint64_t)(uintptr_t)(two ? &dithersub_rb2x2[0][0][0] : &dithersub_rb[0][0][0]));
            a.movi64(R11, (uint64_t)(uintptr_t)(two ? &dithersub_g2x2[0][0][0] : &dithersub_g[0][0][0]));
        }
        for (int i = 0; i < 3; i++) {
            a.mov(RCX, RAX);
            if (COLOUR_SHIFT[i])
                a.shift(SHR, RCX, COLOUR_SHIFT[i]);
            a.alui(AND, RCX, 0xff);
            if (sub) {
                a.shift(SHL, RCX, two ? 2 : 4);
                a.alu(ADD, RCX, RDI);
                a.movzx8(RCX, at(i == 1 ? R11 : RSI, RCX, 1, 0));
            }
            a.mov(at(RBX, (int32_t)(offsetof(voodoo_span_t, dst) + 4 * i)), RCX);
        }
        // With bit 18 the auxiliary buffer holds alpha and its low byte is the destination alpha;
        // otherwise the destination counts as opaque.
        if (fbz & (1 << 18)) {
            a.mov(RAX, SP(aux_a));
            a.movzx8(RAX, at(R13, RAX, 1, 0));
        } else {
            a.movi(RAX, 0xff);
        }
        a.mov(SP(dst_a), RAX);
        if (src_f == 15) {
            // Alpha saturate: the destination is scaled by min(As, 1 - Ad).
            a.movi(RSI, 255);
            a.alu(SUB, RSI, SP(dst_a));
            a.alu(CMP, RSI, R15);
            a.cmov(CG, RSI, R15);
        }
        // Both terms read the unblended COL[i], so it is replaced after they are added. Source 200
        // over 100 with alpha 128 and factors 1 and 5 gives 25600 / 255 + 12700 / 255 = 100 + 49 =
        // 149.
        for (int i = 0; i < 3; i++) {
            if (src_f == 15) {
                a.mov(RAX, at(RBX, (int32_t)(offsetof(voodoo_span_t, dst) + 4 * i)));
                a.imul(RAX, RSI);
                div255(RAX);
            } else {
                blend_term(RAX, dst_f, i, true);
            }
            blend_term(RCX, src_f, i, false);
            a.alu(ADD, RAX, RCX);
            a.mov(COL[i], RAX);
            clamp255(COL[i], RAX);
        }
        if (fbz & (1 << 18)) {
            const int src_af = (am >> 16) & 15, dst_af = (am >> 20) & 15;
            // For alpha just factor 4 (one) has an effect and other factors count as zero. This
            // follows the colour loop because the colour factors still need the unblended R15.
            if (src_af != 4)
                a.movi(R15, 0);
            if (dst_af == 4)
                a.alu(ADD, R15, SP(dst_a));
            a.movi(RAX, 255);
            a.alu(CMP, R15, RAX);
            a.cmov(CG, R15, RAX);
        }
    }

    // r = (line & 3) * 4 + (x & 3), or the 2x2 form (line & 1) * 2 + (x & 1).
    void dither_index(int r, bool two)
    {
        a.mov(r, SP(line));
        a.alui(AND, r, two ? 1 : 3);
        a.shift(SHL, r, two ? 1 : 2);
        a.mov(RCX, R14);
        a.alui(AND, RCX, two ? 1 : 3);
        a.alu(OR, r, RCX);
    }

    void writes()
    {
        if (fbz & (1 << 9)) {
            if (fbz & (1 << 8)) {
                const bool two = fbz & (1 << 11);
                dither_index(RDI, two);
                a.movi64(RSI, (uint64_t)(uintptr_t)(two ? &dither_rb2x2[0][0][0] : &dither_rb[0][0][0]));
                a.movi64(R11, (uint64_t)(uintptr_t)(two ? &dither_g2x2[0][0][0] : &dither_g[0][0][0]));
                for (int i = 0; i < 3; i++) {
                    // The tables take the colour and the cell within the pattern and give a value
                    // already reduced to 5 or 6 bits, so the packing below serves both paths.
                    a.shift(SHL, COL[i], two ? 2 : 4);
                    a.alu(ADD, COL[i], RDI);
                    a.movzx8(COL[i], at(i == 1 ? R11 : RSI, COL[i], 1, 0));
                }
            } else {
                // Without dithering the low bits are dropped: 200, 100, 50 become 25, 25, 6 and
                // pack to 0xcb26.
                a.shift(SHR, COL[0], 3);
                a.shift(SHR, COL[1], 2);
                a.shift(SHR, COL[2], 3);
            }
            a.mov(RAX, COL[0]);
            a.shift(SHL, RAX, 11);
            a.shift(SHL, COL[1], 5);
            a.alu(OR, RAX, COL[1]);
            a.alu(OR, RAX, COL[2]);
            a.mov(RCX, SP(col_a));
            a.mov16(at(R13, RCX, 1, 0), RAX);
        }
        // A depth write needs bit 10 and also the test enable in bit 4, as depth() sets new_depth
        // only with the latter.
        if ((fbz & (1 << 4)) && (fbz & (1 << 10))) {
            a.mov(RAX, ST(new_depth));
            a.mov(RCX, SP(aux_a));
            a.mov16(at(R13, RCX, 1, 0), RAX);
        }
        // Alpha shares the auxiliary address with depth and is written second, so it replaces a
        // depth stored just above. Without blending the stored alpha is 255.
        if (fbz & (1 << 18)) {
            if (am & (1 << 4))
                a.mov(RAX, R15);
            else
                a.movi(RAX, 0xff);
            a.mov(RCX, SP(aux_a));
            a.mov16(at(R13, RCX, 1, 0), RAX);
        }
    }

    // Only the iterators that some stage of these modes reads are stepped (the caller loads
    // them all at the span start).
    void step_iterators(int xdir)
    {
        // These conditions must cover each read in depth(), texture(), combine() and fog(). An
        // iterator missing here would keep its span start value for the whole span, while an extra
        // one just costs time.
        const int cc_mselect = (fcp >> 10) & 7, cc_add = (fcp >> 14) & 3;
        const bool need_ao_al = (am & 0x11) || cc_mselect == 2 || cc_mselect == 3 || cc_add == 2;
        const bool clocal_used = (fcp & (1 << 9)) || cc_mselect == 1 || cc_add == 1;
        const bool fog_var = (fm & 1) && !(fm & 0x20);
        const int fog_src = (fm >> 3) & 3;
        const bool depth = fbz & (1 << 4), wbuf = fbz & (1 << 3);
        // Iterated colour is needed as the other colour, or as the local one when bit 7 can choose
        // it per pixel or bit 4 does not select color0.
        const bool rgb = (!(fcp & (1 << 8)) && (fcp & 3) == 0) || (clocal_used && ((fcp & 0x80) || !(fcp & 0x10)));
        const bool ia = (need_ao_al && (((fcp >> 2) & 3) == 0 || ((fcp >> 5) & 3) == 0)) || (fog_var && fog_src == 1);
        const bool iz = (depth && !wbuf) || (need_ao_al && ((fcp >> 5) & 3) == 2) || (fog_var && fog_src == 2);
        const bool w = (depth && wbuf) || (fog_var && (fog_src == 0 || fog_src == 3));
        const bool tex = fcp & (1 << 27);
        const bool tmu1 = tex && v->dual_tmus && (p->textureMode[0] & 0x643000) != 0x241000;

        // The gradients are per step to the right, so a leftward span subtracts them.
        const Alu op = xdir > 0 ? ADD : SUB;
        auto step32 = [&](uint32_t st, uint32_t pr) {
            a.mov(RAX, at(R12, (int32_t)pr));
            a.alu(op, at(RBP, (int32_t)st), RAX);
        };
        auto step64 = [&](uint32_t st, uint32_t pr) {
            a.mov64(RAX, at(R12, (int32_t)pr));
            a.alu(op, at(RBP, (int32_t)st), RAX, true);
        };
        if (rgb) {
            step32(offsetof(voodoo_state_t, ir), offsetof(voodoo_params_t, dRdX));
            step32(offsetof(voodoo_state_t, ig), offsetof(voodoo_params_t, dGdX));
            step32(offsetof(voodoo_state_t, ib), offsetof(voodoo_params_t, dBdX));
        }
        if (ia)
            step32(offsetof(voodoo_state_t, ia), offsetof(voodoo_params_t, dAdX));
        if (iz)
            step32(offsetof(voodoo_state_t, iz), offsetof(voodoo_params_t, dZdX));
        for (int t = 0; t < 2; t++) {
            if (!tex || (t == 1 && !tmu1))
                continue;
            const uint32_t tp = offsetof(voodoo_params_t, tmu) + t * sizeof(voodoo_tmu_params_t);
            step64(offsetof(voodoo_state_t, tmu_s) + 8 * t, tp + offsetof(voodoo_tmu_params_t, dSdX));
            step64(offsetof(voodoo_state_t, tmu_t) + 8 * t, tp + offsetof(voodoo_tmu_params_t, dTdX));
            step64(offsetof(voodoo_state_t, tmu_w) + 8 * t, tp + offsetof(voodoo_tmu_params_t, dWdX));
        }
        if (w)
            step64(offsetof(voodoo_state_t, w), offsetof(voodoo_params_t, dWdX));
    }
};

// These are the registers the System V ABI requires a function to preserve. The pops at the end
// run through the list backwards.
constexpr int SAVED[] = {RBX, RBP, R12, R13, R14, R15};

} // namespace

// Emits a routine that draws the columns from span x to x2 inclusive. State, parameter record and
// span arrive in RDI, RSI and RDX. If the code does not fit, the block is reduced to a single
// return and the result is false.
bool voodoo_generate(uint8_t *block, voodoo_t *voodoo, const voodoo_params_t *params, const voodoo_state_t *state,
                     int depth_op, bool col_tiled, bool aux_tiled)
{
    Asm a(block, BLOCK_SIZE - 1);
    Gen g{a, voodoo, params, params->fbzMode, params->fbzColorPath, params->alphaMode, params->fogMode, {}};

    for (int r : SAVED)
        a.push(r);
    // The return address and six pushes take 56 bytes, so 8 more restore 16-byte alignment.
    a.alui(SUB, RSP, 8, true); // the ABI stack alignment
    a.mov64(RBP, RDI);
    a.mov64(R12, RSI);
    a.mov64(RBX, RDX);
    a.mov64(R13, SP(fb_mem));
    a.mov(R14, SP(x));

    Label loop, done;
    a.bind(loop);
    // Addresses come first because the depth test, blending and writes load them from the span.
    // The depth test precedes texturing so that hidden pixels avoid the costly lookup.
    g.address(offsetof(voodoo_span_t, col_row), offsetof(voodoo_span_t, col_a), col_tiled);
    g.address(offsetof(voodoo_span_t, aux_row), offsetof(voodoo_span_t, aux_a), aux_tiled);
    g.depth(depth_op);
    g.texture();
    g.combine();
    // Only destination factor 15 reads this copy. It must be taken between combine and fog, as fog
    // changes the colour registers in place.
    if ((g.am & (1 << 4)) && ((g.am >> 12) & 15) == 15)
        for (int i = 0; i < 3; i++)
            a.mov(at(RBX, (int32_t)(offsetof(voodoo_span_t, pre_fog) + 4 * i)), COL[i]);
    g.fog();
    g.alpha_test();
    g.blend();
    g.writes();

    a.bind(g.step);
    g.step_iterators(state->xdir);
    // The end test is for equality after the pixel is drawn, so at least one pixel is processed
    // and x2 is included: 10 to 13 gives four. x2 must lie in the direction of xdir from x, or the
    // loop would run past it.
    a.alu(CMP, R14, SP(x2));
    a.jcc(CE, done);
    a.alui(state->xdir > 0 ? ADD : SUB, R14, 1);
    a.jmp(loop);
    a.bind(done);
    a.alui(ADD, RSP, 8, true);
    for (int i = 5; i >= 0; i--)
        a.pop(SAVED[i]);
    a.ret();

    if (a.over()) {
        pclog("Voodoo: generated span routine too long (%d bytes); the software pipeline draws these modes\n", a.pos);
        // 0xc3 is the x86 return opcode. A complete routine starts with a push, so the lookup can
        // tell the two apart by the first byte.
        block[0] = 0xc3;
        return false;
    }
    return true;
}

// Maps one area for the routines of all render threads. If the mapping is refused, the null
// pointer makes each lookup return null and drawing falls back to the software pipeline.
void voodoo_codegen_init(voodoo_t *voodoo)
{
    void *area = mmap(nullptr, VOODOO_CODE_AREA, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
        pclog("Voodoo: the host refused executable memory; the software pipeline draws\n");
        voodoo->codegen_data = nullptr;
        return;
    }
    voodoo->codegen_data = area;
}

// The pointer is cleared after unmapping, so a second close does nothing and later lookups return
// null.
void voodoo_codegen_close(voodoo_t *voodoo)
{
    if (voodoo->codegen_data)
        munmap(voodoo->codegen_data, VOODOO_CODE_AREA);
    voodoo->codegen_data = nullptr;
}

// Finds or builds the routine for the current modes, or returns null when the software pipeline
// must draw. The pointer is valid until later misses by the same thread number on this card
// overwrite its block.
voodoo_span_fn voodoo_codegen_lookup(voodoo_t *voodoo, const voodoo_params_t *params, const voodoo_state_t *state,
                                     int t, bool col_tiled, bool aux_tiled)
{
    auto *area = (uint8_t *)voodoo->codegen_data;
    if (!area)
        return nullptr;
    t &= 3;
    const block_key_t key = make_key(voodoo, params, state, col_tiled, aux_tiled);
    uint8_t *block = nullptr;
    for (int k = 0; k < BLOCK_NUM && !block; k++) {
        // Blocks of the four thread numbers are interleaved, so thread 1 owns blocks 1, 5, 9 and
        // so on. Threads with different numbers never write each other's code, and so the search
        // takes no lock.
        uint8_t *b = area + (t + 4 * k) * VOODOO_CODE_BLOCK;
        if (!memcmp(b + BLOCK_SIZE, &key, sizeof key))
            block = b;
    }
    if (!block) {
        voodoo_recomp.fetch_add(1, std::memory_order_relaxed);
        // Replacement goes round eight blocks in turn, without regard to how recently each was
        // used.
        const int victim = next_block_to_write[t] & 7;
        block = area + (t + 4 * victim) * VOODOO_CODE_BLOCK;
        voodoo_generate(block, voodoo, params, state, (params->fbzMode >> 5) & 7, col_tiled, aux_tiled);
        // The key is stored even when generation failed. The next lookup then finds the lone
        // return at once instead of generating the oversized routine again.
        memcpy(block + BLOCK_SIZE, &key, sizeof key);
        next_block_to_write[t] = (victim + 1) & 7;
    }
    // A block that holds a lone return stands for modes the software pipeline draws.
    return block[0] == 0xc3 ? nullptr : (voodoo_span_fn)(void *)block;
}
