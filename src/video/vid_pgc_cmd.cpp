// Professional Graphics Controller commands and drawing: the core command table, command
// lists, the colour table and the primitives (transform, clipping, pixels, dashed lines,
// pattern spans, polygon fill, ellipse).
#include "video/vid_pgc_cmd.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Wraps the six tables in a struct because a function cannot return an array by value; the first
// index picks the table, the second the colour number.
struct palettes_t {
    uint32_t p[6][256];
};

// Sixteen ramps of sixteen steps: the high four bits of a colour number pick the ramp, the low
// four the step, and step 0 of each ramp is black. Colour 24 is ramp 1, step 8: 0x00FF00.
constexpr uint32_t palette_ramps[256] = {
    0x000000, 0x111111, 0x222222, 0x333333, 0x444444, 0x555555, 0x666666, 0x777777,
    0x888888, 0x999999, 0xAAAAAA, 0xBBBBBB, 0xCCCCCC, 0xDDDDDD, 0xEEEEEE, 0xFFFFFF,
    0x000000, 0x002200, 0x004400, 0x006600, 0x008800, 0x00AA00, 0x00CC00, 0x00EE00,
    0x00FF00, 0x22FF22, 0x44FF44, 0x66FF66, 0x88FF88, 0xAAFFAA, 0xCCFFCC, 0xEEFFEE,
    0x000000, 0x002211, 0x004422, 0x006633, 0x008844, 0x00AA55, 0x00CC66, 0x00EE77,
    0x00FF88, 0x22FF99, 0x44FFAA, 0x66FFBB, 0x88FFCC, 0xAAFFDD, 0xCCFFEE, 0xEEFFFF,
    0x000000, 0x002222, 0x004444, 0x006666, 0x008888, 0x00AAAA, 0x00CCCC, 0x00EEEE,
    0x00FFFF, 0x22FFFF, 0x44FFFF, 0x66FFFF, 0x88FFFF, 0xAAFFFF, 0xCCFFFF, 0xEEFFFF,
    0x000000, 0x001122, 0x002244, 0x003366, 0x004488, 0x0055AA, 0x0066CC, 0x0077EE,
    0x0088FF, 0x2299FF, 0x44AAFF, 0x66BBFF, 0x88CCFF, 0xAADDFF, 0xCCEEFF, 0xEEFFFF,
    0x000000, 0x000022, 0x000044, 0x000066, 0x000088, 0x0000AA, 0x0000CC, 0x0000EE,
    0x0000FF, 0x2222FF, 0x4444FF, 0x6666FF, 0x8888FF, 0xAAAAFF, 0xCCCCFF, 0xEEEEFF,
    0x000000, 0x110022, 0x220044, 0x330066, 0x440088, 0x5500AA, 0x6600CC, 0x7700EE,
    0x8800FF, 0x9922FF, 0xAA44FF, 0xBB66FF, 0xCC88FF, 0xDDAAFF, 0xEECCFF, 0xFFEEFF,
    0x000000, 0x220022, 0x440044, 0x660066, 0x880088, 0xAA00AA, 0xCC00CC, 0xEE00EE,
    0xFF00FF, 0xFF22FF, 0xFF44FF, 0xFF66FF, 0xFF88FF, 0xFFAAFF, 0xFFCCFF, 0xFFEEFF,
    0x000000, 0x220011, 0x440022, 0x660033, 0x880044, 0xAA0055, 0xCC0066, 0xEE0077,
    0xFF0088, 0xFF2299, 0xFF44AA, 0xFF66BB, 0xFF88CC, 0xFFAADD, 0xFFCCEE, 0xFFEEFF,
    0x000000, 0x220000, 0x440000, 0x660000, 0x880000, 0xAA0000, 0xCC0000, 0xEE0000,
    0xFF0000, 0xFF2222, 0xFF4444, 0xFF6666, 0xFF8888, 0xFFAAAA, 0xFFCCCC, 0xFFEEEE,
    0x000000, 0x221100, 0x442200, 0x663300, 0x884400, 0xAA5500, 0xCC6600, 0xEE7700,
    0xFF8800, 0xFF9922, 0xFFAA44, 0xFFBB66, 0xFFCC88, 0xFFDDAA, 0xFFEECC, 0xFFFFEE,
    0x000000, 0x222200, 0x444400, 0x666600, 0x888800, 0xAAAA00, 0xCCCC00, 0xEEEE00,
    0xFFFF00, 0xFFFF22, 0xFFFF44, 0xFFFF66, 0xFFFF88, 0xFFFFAA, 0xFFFFCC, 0xFFFFEE,
    0x000000, 0x112200, 0x224400, 0x336600, 0x448800, 0x55AA00, 0x66CC00, 0x77EE00,
    0x88FF00, 0x99FF22, 0xAAFF44, 0xBBFF66, 0xCCFF88, 0xDDFFAA, 0xEEFFCC, 0xFFFFEE,
    0x000000, 0x001100, 0x113311, 0x114411, 0x226622, 0x227722, 0x339933, 0x33AA33,
    0x44CC44, 0x55CC55, 0x77DD77, 0x88DD88, 0xAAEEAA, 0xBBEEBB, 0xDDFFDD, 0xEEFFEE,
    0x000000, 0x110000, 0x331111, 0x441111, 0x662222, 0x772222, 0x993333, 0xAA3333,
    0xCC4444, 0xCC5555, 0xDD7777, 0xDD8888, 0xEEAAAA, 0xEEBBBB, 0xFFDDDD, 0xFFEEEE,
    0x000000, 0x000011, 0x111133, 0x111144, 0x222266, 0x222277, 0x333399, 0x3333AA,
    0x4444CC, 0x5555CC, 0x7777DD, 0x8888DD, 0xAAAAEE, 0xBBBBEE, 0xDDDDFF, 0xEEEEFF,
};

constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }

// Evaluated at compile time, so the tables are constants that exist before either thread starts.
// Tables 2 to 5 cut the colour number into fields and look each field up as an intensity.
constexpr palettes_t make_palettes()
{
    palettes_t t{};
    constexpr uint32_t l8[8] = {0x00, 0x33, 0x55, 0x77, 0x99, 0xBB, 0xDD, 0xFF};
    constexpr uint32_t l4[4] = {0x00, 0x55, 0xAA, 0xFF};
    constexpr uint32_t l6[6] = {0x00, 0x33, 0x66, 0x99, 0xCC, 0xFF};
    constexpr uint32_t p1[16] = {0x8866DD, 0x000000, 0x447722, 0x77AA44, 0x007700, 0x00FF00, 0x77FF00, 0xFFFF00,
                                 0xFFAA00, 0xFF0000, 0x770000, 0x770077, 0x000077, 0x99EE66, 0x777777, 0xFFFFFF};
    for (int i = 0; i < 256; i++) {
        t.p[0][i] = palette_ramps[i];
        // The first sixteen entries are the base colours; above them the high four bits alone
        // choose, so 5 and 0x50 to 0x5F all give 0x00FF00.
        t.p[1][i] = i < 16 ? p1[i] : p1[i >> 4];
        // Green takes bits 6-7, red bits 3-5, blue bits 0-2. For 0x4A the fields are 1, 1 and 2,
        // which gives 0x335555.
        t.p[2][i] = rgb(l8[(i >> 3) & 7], l4[i >> 6], l8[i & 7]);
        // Here green has the three top bits, red only bits 3-4 and blue bits 0-2.
        t.p[3][i] = rgb(l4[(i >> 3) & 3], l8[i >> 5], l8[i & 7]);
        // Red has bits 5-7, green bits 2-4 and blue the two lowest bits.
        t.p[4][i] = rgb(l8[i >> 5], l8[(i >> 2) & 7], l4[i & 3]);
        // A 6 x 6 x 6 cube with green changing slowest and blue fastest; the 40 entries above it
        // are black. Entry 100 splits into green 2, red 4, blue 4: 0xCC66CC.
        t.p[5][i] = i < 216 ? rgb(l6[(i / 6) % 6], l6[i / 36], l6[i % 6]) : 0;
    }
    // The one entry that departs from the formula, which would give 0xFFAAFF; it has to be set
    // after the loop or the loop would overwrite it.
    t.p[2][191] = 0xFFAAEE;
    return t;
}

constexpr palettes_t palettes = make_palettes();

// Rotates the dash pattern left by one; true when the bit that went round was set.
inline bool pattern_step(uint16_t &pattern)
{
    const bool bit = pattern & 0x8000;
    // The cast drops the bit shifted out of the 16-bit word. 0x8001 becomes 0x0003, and sixteen
    // steps bring the pattern back to where it began.
    pattern = (uint16_t)((pattern << 1) | (bit ? 1 : 0));
    return bit;
}

} // namespace

// A reference to the constant tables, not a copy; the dimensions stay in its type, so
// init_palette[v][i] indexes them directly.
const uint32_t (&init_palette)[6][256] = palettes.p;

// ---------------------------------------------------------------------------------------------
// Coordinates and pixels

void pgc_sto_raster(const pgc_t *pgc, int16_t *x, int16_t *y)
{
    *x = (int16_t)(*x + pgc->vp_x1 - pgc->win_x1);
    *y = (int16_t)(*y + pgc->vp_y1 - pgc->win_y1);
}

// Moves window coordinates to raster coordinates by the distance between the lower corners: with
// vp_x1 = 100 and win_x1 = -50, x grows by 150. There is no scaling and no clipping here; pgc_plot
// clips later.
void pgc_ito_raster(const pgc_t *pgc, int32_t *x, int32_t *y)
{
    *x += (int32_t)pgc->vp_x1 - pgc->win_x1;
    *y += (int32_t)pgc->vp_y1 - pgc->win_y1;
}

// Same shift in floating point, so that the fraction of an ellipse centre survives until its
// points are rounded.
void pgc_dto_raster(const pgc_t *pgc, double *x, double *y)
{
    *x += (double)((int32_t)pgc->vp_x1 - pgc->win_x1);
    *y += (double)((int32_t)pgc->vp_y1 - pgc->win_y1);
}

// Raster y counts upwards from the bottom while the buffer starts with the top row, hence the
// flip. With a 640 x 480 buffer, (10, 0) lands at 10 + 640 * 479 = 306570. Returns null outside
// the buffer, so callers must test the result.
uint8_t *pgc_vram_addr(pgc_t *pgc, int32_t x, int32_t y)
{
    // The sign tests come first because the casts would turn a negative value into a large
    // unsigned one.
    if (x < 0 || y < 0 || (uint32_t)x >= pgc->maxw || (uint32_t)y >= pgc->maxh)
        return nullptr;
    return pgc->vram + (size_t)x + (size_t)pgc->maxw * (pgc->maxh - 1 - (uint32_t)y);
}

namespace {

// Both edges belong to the viewport. A viewport whose first edge lies above its second contains no
// pixel.
inline bool in_viewport(const pgc_t *pgc, int32_t x, int32_t y)
{
    // Cutting to 16 bits matches the unsigned viewport fields: -1 becomes 65535 and falls outside
    // unless the edge reaches that far. The full-width check against the buffer is left to
    // pgc_vram_addr.
    const uint16_t ux = (uint16_t)x, uy = (uint16_t)y;
    return ux >= pgc->vp_x1 && ux <= pgc->vp_x2 && uy >= pgc->vp_y1 && uy <= pgc->vp_y2;
}

} // namespace

void pgc_plot(pgc_t *pgc, int32_t x, int32_t y)
{
    if (!in_viewport(pgc, x, y))
        return;
    // The viewport test is not enough on its own: hndl_vwport stores the guest's edges unchecked,
    // so they may reach past the frame buffer.
    uint8_t *p = pgc_vram_addr(pgc, x, y);
    if (!p)
        return;
    // Mode 1 ignores the colour; modes 2 and 3 combine it with the old pixel. Any other value
    // replaces, which is why hndl_linfun can store whatever it is given.
    switch (pgc->draw_mode) {
    case 1:
        pgc_vram_put(p, (uint8_t)~pgc_vram_get(p));
        break;
    case 2:
        pgc_vram_put(p, pgc_vram_get(p) ^ pgc->colour);
        break;
    case 3:
        pgc_vram_put(p, pgc_vram_get(p) & pgc->colour);
        break;
    default:
        pgc_vram_put(p, pgc->colour);
        break;
    }
}

// Stores the value as it is, without colour or line function, but still clipped to the viewport;
// image rows are written this way.
void pgc_write_pixel(pgc_t *pgc, int32_t x, int32_t y, uint8_t val)
{
    if (!in_viewport(pgc, x, y))
        return;
    if (uint8_t *p = pgc_vram_addr(pgc, x, y))
        pgc_vram_put(p, val);
}

// Not limited to the viewport. Outside the frame buffer it returns 0, which a caller cannot tell
// from a pixel of colour 0.
uint8_t pgc_read_pixel(pgc_t *pgc, int32_t x, int32_t y)
{
    const uint8_t *p = pgc_vram_addr(pgc, x, y);
    return p ? pgc_vram_get(p) : 0;
}

// ---------------------------------------------------------------------------------------------
// Lines, spans, polygons, ellipses

uint16_t pgc_draw_line_r(pgc_t *pgc, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t pattern)
{
    // Bresenham's algorithm for all directions: the absolute distances drive the error term and
    // sx, sy carry the direction. From (0,0) to (3,1) the error starts at 1 and the points are
    // (0,0), (1,0), (2,1), (3,1).
    const int32_t dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int32_t err = (dy < dx) ? dx / 2 : -dy / 2;
    for (;;) {
        // The pattern advances for clipped pixels too, so the dashes that remain visible keep
        // their place along the line.
        if (pattern_step(pattern))
            pgc_plot(pgc, x0, y0);
        // Tested after plotting, so both end points belong to the line and a line of length zero
        // covers one pixel. The rotated pattern is returned so that a caller can continue the
        // dashes on a following line.
        if (x0 == x1 && y0 == y1)
            return pattern;
        // Both decisions must use the error from before this step; the x step changes err, and
        // testing the new value for y would bend the line.
        const int32_t e = err;
        if (e > -dx) {
            err -= dy;
            x0 += sx;
        }
        if (e < dy) {
            err += dx;
            y0 += sy;
        }
    }
}

uint16_t pgc_draw_line(pgc_t *pgc, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t pattern)
{
    // Dropping the 16 fraction bits rounds downwards, also for negative values: -0.5 becomes -1,
    // not 0.
    x0 >>= 16;
    y0 >>= 16;
    x1 >>= 16;
    y1 >>= 16;
    pgc_ito_raster(pgc, &x0, &y0);
    pgc_ito_raster(pgc, &x1, &y1);
    return pgc_draw_line_r(pgc, x0, y0, x1, y1, pattern);
}

// Draws a horizontal span through the fill pattern, both ends included and given in either order.
// Pixels go through pgc_plot, so the viewport and the line function apply to fills as well.
void pgc_fill_line_r(pgc_t *pgc, int32_t x1, int32_t x2, int32_t y)
{
    if (y < 0 || (uint32_t)y >= pgc->maxh)
        return;
    // The pattern row depends on the raster row, not on the shape, so neighbouring spans and
    // shapes join without a seam.
    const uint16_t row = pgc->fill_pattern[y & 15];
    const int32_t lo = x1 < x2 ? x1 : x2, hi = x1 < x2 ? x2 : x1;
    // Pixels outside the frame buffer are never drawn: start and stop inside it, keeping the
    // mask where the whole span would have it.
    const int32_t start = lo > 0 ? lo : 0;
    // Limiting the loop here keeps a span with far-off ends from running over thousands of pixels
    // that pgc_plot would reject one by one.
    const int32_t end = hi < (int32_t)pgc->maxw - 1 ? hi : (int32_t)pgc->maxw - 1;
    for (int32_t x = start; x <= end; x++) {
        // Counts from lo rather than start, so clipping does not shift the mask. For x1 = 18 and x
        // = 20 the shift is 2 + 2 = 4, which tests bit 0x0800; bit 15 is the leftmost pixel.
        const int shift = (int)(((x1 & 15) + (x - lo)) & 15);
        if (row & (0x8000 >> shift))
            pgc_plot(pgc, x, y);
    }
}

// Order for qsort. It compares instead of subtracting because a difference such as 0.25 would
// become 0 when turned into an int.
int compare_double(const void *a, const void *b)
{
    const double da = *static_cast<const double *>(a), db = *static_cast<const double *>(b);
    return da > db ? 1 : (da < db ? -1 : 0);
}

// Even-odd scan fill: for each line it collects the crossings with the edges, sorts them and fills
// between pairs. Vertices are 16.16 window coordinates, and the outline closes itself from the
// last vertex to the first.
void pgc_fill_polygon(pgc_t *pgc, unsigned n, const int32_t *xs, const int32_t *ys)
{
    if (n < 2)
        return;
    std::vector<double> px(n), py(n), cross;
    cross.reserve(n);
    double ymin = ys[0] / 65536.0, ymax = ymin;
    for (unsigned i = 0; i < n; i++) {
        px[i] = xs[i] / 65536.0;
        py[i] = ys[i] / 65536.0;
        if (py[i] < ymin)
            ymin = py[i];
        if (py[i] > ymax)
            ymax = py[i];
    }
    const int32_t offx = (int32_t)pgc->vp_x1 - pgc->win_x1, offy = (int32_t)pgc->vp_y1 - pgc->win_y1;
    // The scan starts at the lowest vertex and keeps its fraction, so a polygon beginning at 0.5
    // is sampled at 0.5, 1.5 and so on.
    for (double y = ymin; y <= ymax; y += 1.0) {
        const int32_t row = (int32_t)y + offy;
        // Must be skipped, not ended: the scan moves upwards, and rows below the buffer may be
        // followed by visible ones.
        if (row < 0 || (uint32_t)row >= pgc->maxh)
            continue; // nothing of this row can be drawn
        cross.clear();
        for (unsigned j = 0; j < n; j++) {
            // Each vertex pairs with the one before it, and vertex 0 with the last.
            const unsigned k = j ? j - 1 : n - 1;
            const double yj = py[j], yk = py[k];
            if ((yj < y && yk >= y) || (yj >= y && y > yk))
                cross.push_back(px[j] + (px[k] - px[j]) * (y - yj) / (yk - yj));
        }
        qsort(cross.data(), cross.size(), sizeof(double), compare_double);
        // The crossings of a closed outline come in pairs once sorted; the bound c + 1 keeps the
        // access inside the vector. A self-overlapping outline leaves holes where it covers an
        // area twice.
        for (size_t c = 0; c + 1 < cross.size(); c += 2)
            pgc_fill_line_r(pgc, (int32_t)cross[c] + offx, (int32_t)cross[c + 1] + offx, row);
    }
}

// Draws around the current position, which stays unchanged. It walks the rows outwards from the
// centre and mirrors each computed point into the four quadrants. With ry = 0 the loop does not
// run, so nothing is divided by zero and just the centre row is drawn.
void pgc_draw_ellipse(pgc_t *pgc, int32_t rx16, int32_t ry16)
{
    const double rx = rx16 / 65536.0, ry = ry16 / 65536.0;
    if (ry < 0)
        return;
    double cx = pgc->x / 65536.0, cy = pgc->y / 65536.0;
    pgc_dto_raster(pgc, &cx, &cy);
    // A local copy: the dashes rotate here without disturbing the pattern set by hndl_linpat.
    uint16_t pattern = pgc->line_pattern;

    // Any nonzero fill mode fills. Within each row the span goes first, so the outline ends up on
    // top of it.
    if (pgc->fill_mode)
        pgc_fill_line_r(pgc, (int32_t)(cx - rx), (int32_t)(cx + rx), (int32_t)cy);
    if (pattern_step(pattern)) {
        pgc_plot(pgc, (int32_t)(cx + rx), (int32_t)cy);
        pgc_plot(pgc, (int32_t)(cx - rx), (int32_t)cy);
    }
    double m = rx;
    for (int32_t k = 1; k <= ry; k++) {
        // Half-width of the row at distance k from the centre: for rx = 10, ry = 5 and k = 3 it is
        // sqrt(25 - 9) * 10 / 5 = 8.
        const double a = std::sqrt(ry * ry - (double)k * k) * rx / ry;
        if (pgc->fill_mode) {
            pgc_fill_line_r(pgc, (int32_t)(cx - a), (int32_t)(cx + a), (int32_t)(cy + k));
            pgc_fill_line_r(pgc, (int32_t)(cx - a), (int32_t)(cx + a), (int32_t)(cy - k));
        }
        // Runs from the previous row's half-width down to this one's, so flat parts of the outline
        // have no gaps. In the 10 x 5 example row 3 begins at 9.17 and plots at 9.17 and 8.17. The
        // do loop guarantees at least one step per row, which covers the steep parts.
        double d = m;
        do {
            // One pattern step serves all four mirrored points, so the dashes are symmetrical
            // about both axes.
            if (pattern_step(pattern)) {
                pgc_plot(pgc, (int32_t)(cx + d), (int32_t)(cy + k));
                pgc_plot(pgc, (int32_t)(cx - d), (int32_t)(cy + k));
                pgc_plot(pgc, (int32_t)(cx + d), (int32_t)(cy - k));
                pgc_plot(pgc, (int32_t)(cx - d), (int32_t)(cy - k));
            }
            d -= 1.0;
        } while (d >= a);
        m = a;
    }
}

// Reads one row of pixels from the command input, x1 to x2 inclusive. ASCII mode takes one number
// per pixel, binary mode a run-length code. When input fails the row ends there and the pixels
// already written stay.
void pgc_image_row(pgc_t *pgc, int32_t row, int32_t x1, int32_t x2)
{
    if (x2 < x1)
        return;
    uint8_t b, v;
    if (pgc->ascii_mode) {
        for (int32_t x = x1; x <= x2; x++) {
            if (!pgc_param_byte(pgc, &b))
                return;
            pgc_write_pixel(pgc, x, row, b);
        }
        return;
    }
    int32_t x = x1;
    while (x <= x2) {
        if (!pgc_param_byte(pgc, &b))
            return;
        // With the top bit set, b - 127 separate pixel values follow: 0x80 means 1, 0xFF means
        // 128. Otherwise a single value follows and is repeated b + 1 times, so 0 means 1 and 127
        // means 128. Either kind of run is cut off at x2.
        if (b & 0x80) {
            for (int i = 0; i < b - 127 && x <= x2; i++, x++) {
                if (!pgc_param_byte(pgc, &v))
                    return;
                pgc_write_pixel(pgc, x, row, v);
            }
        } else {
            if (!pgc_param_byte(pgc, &v))
                return;
            for (int i = 0; i <= b && x <= x2; i++, x++)
                pgc_write_pixel(pgc, x, row, v);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Command lists

namespace {

// Starts list n with a repeat count; a list that already runs (or waits in the chain of
// running lists) restarts where it stands, so the chain never loops back on itself.
void start_list(pgc_t *pgc, uint8_t n, int32_t repeat)
{
    // The table holds 256 lists, so an 8-bit number needs no range check.
    pgc_cl_t *cl = &pgc->clist[n];
    bool in_chain = false;
    for (pgc_cl_t *c = pgc->clcur; c; c = c->link)
        if (c == cl) {
            in_chain = true;
            break;
        }
    cl->read_pos = 0;
    cl->repeat = repeat;
    // Linking a list that is already in the chain would close a loop. If list 5 runs with link 3
    // and starts 3 again, 3 keeps its own link and 5 leaves the chain; relinking would give 3, 5,
    // 3 and so on.
    if (!in_chain)
        cl->link = pgc->clcur;
    pgc->clcur = cl;
}

// Records commands without executing them. The list grows in a local record and replaces list n
// only when the end command arrives, so a failed definition leaves the old list as it was.
void hndl_clbeg(pgc_t *pgc)
{
    uint8_t n;
    if (!pgc_param_byte(pgc, &n))
        return;
    pgc_cl_t cl{};
    for (;;) {
        const pgc_cmd_t *cmd;
        if (!pgc_parse_command(pgc, &cmd))
            break;
        if (!cmd) {
            pgc_error(pgc, 6);
            break;
        }
        // Code 0x71 ends the definition. The old bytes are freed and the table takes over the new
        // buffer, so the return must bypass the free at the end.
        if (cmd->code == 0x71) {
            free(pgc->clist[n].bytes);
            pgc->clist[n] = cl;
            return;
        }
        // The code goes in ahead of its parameters, which the command's parser then reads and
        // appends.
        if (!pgc_commandlist_append(&cl, cmd->code)) {
            pgc_error(pgc, 4);
            break;
        }
        // A command without a parser leaves just its code in the list. A parser returning 0
        // abandons the whole definition.
        if (cmd->parser && !cmd->parser(pgc, &cl, cmd->count))
            break;
    }
    free(cl.bytes);
}

// Leaves the entry empty but usable: a null buffer with zero capacity and length. Deleting an
// empty list does no harm, since free accepts null.
void hndl_cldel(pgc_t *pgc)
{
    uint8_t n;
    if (!pgc_param_byte(pgc, &n))
        return;
    free(pgc->clist[n].bytes);
    pgc->clist[n].bytes = nullptr;
    pgc->clist[n].capacity = pgc->clist[n].length = pgc->clist[n].read_pos = 0;
    pgc->clist[n].repeat = 0;
    pgc->clist[n].link = nullptr;
}

// Does nothing when executed. Its table entry lets the parser recognise code 0x71, which
// hndl_clbeg uses to end a definition.
void hndl_clend(pgc_t *) {}

void hndl_clrun(pgc_t *pgc)
{
    uint8_t n;
    if (pgc_param_byte(pgc, &n))
        start_list(pgc, n, 1);
}

// Like hndl_clrun with a repeat count from the guest, a signed word passed on unchanged. Nothing
// starts unless both parameters arrive.
void hndl_cloop(pgc_t *pgc)
{
    uint8_t n;
    int16_t count;
    if (pgc_param_byte(pgc, &n) && pgc_param_word(pgc, &count))
        start_list(pgc, n, count);
}

// Sends the recorded codes and parameters back one result byte at a time and stops at the first
// that cannot be delivered; an empty list sends nothing.
void hndl_clrd(pgc_t *pgc)
{
    uint8_t n;
    if (!pgc_param_byte(pgc, &n))
        return;
    const pgc_cl_t &cl = pgc->clist[n];
    for (uint32_t i = 0; i < cl.length; i++)
        if (!pgc_result_byte(pgc, cl.bytes[i]))
            return;
}

// ---------------------------------------------------------------------------------------------
// Modes, state, colour table

void hndl_ca(pgc_t *pgc) { pgc->ascii_mode = 1; }
void hndl_cx(pgc_t *pgc) { pgc->ascii_mode = 0; }

// Collects all sixteen rows before storing any, so an interrupted command cannot leave a mixed
// pattern.
void hndl_areapt(pgc_t *pgc)
{
    int16_t rows[16];
    for (int16_t &r : rows)
        if (!pgc_param_word(pgc, &r))
            return;
    for (int i = 0; i < 16; i++)
        pgc->fill_pattern[i] = (uint16_t)rows[i];
}

// Fills the shown area directly in the buffer, from its top row down, regardless of viewport, line
// function and fill pattern.
void hndl_clears(pgc_t *pgc)
{
    uint8_t c;
    if (!pgc_param_byte(pgc, &c))
        return;
    // Read once, so a size change cannot move the limits during the fill; the clamps keep the
    // loops inside the buffer when the shown picture is larger.
    uint32_t w = pgc->screenw.load(std::memory_order_relaxed), h = pgc->screenh.load(std::memory_order_relaxed);
    if (w > pgc->maxw)
        w = pgc->maxw;
    if (h > pgc->maxh)
        h = pgc->maxh;
    for (uint32_t y = 0; y < h; y++) {
        uint8_t *row = pgc->vram + (size_t)y * pgc->maxw;
        for (uint32_t x = 0; x < w; x++)
            pgc_vram_put(row + x, c);
    }
}

void hndl_color(pgc_t *pgc)
{
    uint8_t c;
    if (pgc_param_byte(pgc, &c))
        pgc->colour = c;
}

void hndl_displa(pgc_t *pgc)
{
    uint8_t v;
    if (!pgc_param_byte(pgc, &v))
        return;
    if (v > 1) {
        pgc_error(pgc, 1);
        return;
    }
    // This runs on the command thread, which must not change mappings or timings itself; the call
    // posts the change for the emulation thread.
    pgc_thread_setdisplay(pgc, v);
}

void hndl_elipse(pgc_t *pgc)
{
    int32_t rx, ry;
    if (pgc_param_coord(pgc, &rx) && pgc_param_coord(pgc, &ry))
        pgc_draw_ellipse(pgc, rx, ry);
}

// Takes raster coordinates: the window offset is not applied. The pixel data is read by
// pgc_image_row after the three parameters, and x2 below x1 reads and draws nothing.
void hndl_imagew(pgc_t *pgc)
{
    int16_t row, x1, x2;
    if (!pgc_param_word(pgc, &row) || !pgc_param_word(pgc, &x1) || !pgc_param_word(pgc, &x2))
        return;
    if (row < 0 || (uint32_t)row >= pgc->screenh.load(std::memory_order_relaxed) || x1 < 0 ||
        (uint32_t)x1 >= pgc->maxw || x2 < 0 || (uint32_t)x2 >= pgc->maxw) {
        pgc_error(pgc, 1);
        return;
    }
    pgc_image_row(pgc, row, x1, x2);
}

void hndl_linfun(pgc_t *pgc)
{
    uint8_t v;
    if (pgc_param_byte(pgc, &v))
        pgc->draw_mode = v;
}

void hndl_linpat(pgc_t *pgc)
{
    int16_t v;
    if (pgc_param_word(pgc, &v))
        pgc->line_pattern = (uint16_t)v;
}

// Loads a whole table: 0 to 5 are the built-in ones, 255 the one saved by hndl_lutsav. Other
// numbers report error 1 and leave the colours alone.
void hndl_lutint(pgc_t *pgc)
{
    uint8_t v;
    if (!pgc_param_byte(pgc, &v))
        return;
    if (v == 255) {
        for (int i = 0; i < 256; i++)
            pgc_lut_set(pgc, i, pgc->userpal[i]);
    } else if (v < 6) {
        for (int i = 0; i < 256; i++)
            pgc_lut_set(pgc, i, init_palette[v][i]);
    } else {
        pgc_error(pgc, 1);
    }
}

// Returns red, green and blue as the upper four bits of each component, so 0x8866DD reads back as
// 8, 6, 13. pgc_hndl_lut8rd gives the full eight bits.
void hndl_lutrd(pgc_t *pgc)
{
    uint8_t i;
    if (!pgc_param_byte(pgc, &i))
        return;
    const uint32_t e = pgc_lut(pgc, i);
    if (pgc_result_byte(pgc, (e >> 20) & 0xF) && pgc_result_byte(pgc, (e >> 12) & 0xF))
        pgc_result_byte(pgc, (e >> 4) & 0xF);
}

void hndl_lutsav(pgc_t *pgc)
{
    for (int i = 0; i < 256; i++)
        pgc->userpal[i] = pgc_lut(pgc, i);
}

void hndl_lut(pgc_t *pgc)
{
    uint8_t v[4];
    for (uint8_t &b : v)
        if (!pgc_param_byte(pgc, &b))
            return;
    // A component above 15 reports the error but does not stop the command: its low four bits are
    // used, so 18 counts as 2.
    for (int c = 1; c < 4; c++) {
        if (v[c] > 15) {
            pgc_error(pgc, 1);
            v[c] &= 0xF;
        }
    }
    // Multiplying by 0x11 repeats the four bits, which spreads 0..15 evenly over 0..255.
    // Components 10, 0, 15 give 0xAA00FF.
    pgc_lut_set(pgc, v[0], v[1] * 0x110000u + v[2] * 0x1100u + v[3] * 0x11u);
}

// Reads both coordinates into locals first, so the position never moves in one axis alone; the
// other move commands do the same.
void hndl_move(pgc_t *pgc)
{
    int32_t x, y;
    if (!pgc_param_coord(pgc, &x) || !pgc_param_coord(pgc, &y))
        return;
    pgc->x = x;
    pgc->y = y;
}

void hndl_move3(pgc_t *pgc)
{
    int32_t x, y, z;
    if (!pgc_param_coord(pgc, &x) || !pgc_param_coord(pgc, &y) || !pgc_param_coord(pgc, &z))
        return;
    pgc->x = x;
    pgc->y = y;
    pgc->z = z;
}

void hndl_mover(pgc_t *pgc)
{
    int32_t x, y;
    if (!pgc_param_coord(pgc, &x) || !pgc_param_coord(pgc, &y))
        return;
    // Added as unsigned so that a sum beyond the 16.16 range wraps round; signed overflow would be
    // undefined.
    pgc->x = (int32_t)((uint32_t)pgc->x + (uint32_t)x);
    pgc->y = (int32_t)((uint32_t)pgc->y + (uint32_t)y);
}

void hndl_mover3(pgc_t *pgc)
{
    int32_t x, y, z;
    if (!pgc_param_coord(pgc, &x) || !pgc_param_coord(pgc, &y) || !pgc_param_coord(pgc, &z))
        return;
    pgc->x = (int32_t)((uint32_t)pgc->x + (uint32_t)x);
    pgc->y = (int32_t)((uint32_t)pgc->y + (uint32_t)y);
    pgc->z = (int32_t)((uint32_t)pgc->z + (uint32_t)z);
}

void hndl_prmfil(pgc_t *pgc)
{
    uint8_t v;
    if (!pgc_param_byte(pgc, &v))
        return;
    if (v > 2) {
        pgc_error(pgc, 1);
        return;
    }
    pgc->fill_mode = v;
}

void hndl_poly(pgc_t *pgc)
{
    uint8_t n;
    if (!pgc_param_byte(pgc, &n))
        return;
    for (int i = 0; i < 2 * n; i++) {
        int32_t v;
        if (!pgc_param_coord(pgc, &v))
            return;
    }
}

void hndl_resetf(pgc_t *pgc) { pgc_reset(pgc); }

// Both values are read before either is checked, and an invalid one leaves both settings
// unchanged.
void hndl_tjust(pgc_t *pgc)
{
    uint8_t h, v;
    if (!pgc_param_byte(pgc, &h) || !pgc_param_byte(pgc, &v))
        return;
    if (h < 1 || h > 3 || v < 1 || v > 3) {
        pgc_error(pgc, 1);
        return;
    }
    pgc->tjust_h = h;
    pgc->tjust_v = v;
}

void hndl_tsize(pgc_t *pgc)
{
    int32_t v;
    if (pgc_param_coord(pgc, &v))
        pgc->tsize = v;
}

// The order is x1, x2, y1, y2, not corner by corner. The edges are stored unchecked as unsigned
// words, so -1 becomes 65535.
void hndl_vwport(pgc_t *pgc)
{
    int16_t v[4];
    for (int16_t &w : v)
        if (!pgc_param_word(pgc, &w))
            return;
    pgc->vp_x1 = (uint16_t)v[0];
    pgc->vp_x2 = (uint16_t)v[1];
    pgc->vp_y1 = (uint16_t)v[2];
    pgc->vp_y2 = (uint16_t)v[3];
}

// Same order as the viewport, but signed. The lower corner sets the shift that the raster
// conversions apply.
void hndl_window(pgc_t *pgc)
{
    int16_t v[4];
    for (int16_t &w : v)
        if (!pgc_param_word(pgc, &w))
            return;
    pgc->win_x1 = v[0];
    pgc->win_x2 = v[1];
    pgc->win_y1 = v[2];
    pgc->win_y2 = v[3];
}

} // namespace

// Lets the text forms CA and CX work in binary mode: code 0x43 is the letter C, and the next byte
// decides. It is read raw because it is a character, not a parameter; any other letter is consumed
// without effect.
void hndl_c(pgc_t *pgc)
{
    uint8_t c;
    if (!pgc->inputbyte(pgc, &c))
        return;
    if (c == 'X')
        pgc->ascii_mode = 0;
    else if (c == 'A')
        pgc->ascii_mode = 1;
}

// Unlike hndl_lut this takes full eight-bit components, so no range check is needed.
void pgc_hndl_lut8(pgc_t *pgc)
{
    uint8_t v[4];
    for (uint8_t &b : v)
        if (!pgc_param_byte(pgc, &b))
            return;
    pgc_lut_set(pgc, v[0], ((uint32_t)v[1] << 16) | ((uint32_t)v[2] << 8) | v[3]);
}

void pgc_hndl_lut8rd(pgc_t *pgc)
{
    uint8_t i;
    if (!pgc_param_byte(pgc, &i))
        return;
    const uint32_t e = pgc_lut(pgc, i);
    if (pgc_result_byte(pgc, (uint8_t)(e >> 16)) && pgc_result_byte(pgc, (uint8_t)(e >> 8)))
        pgc_result_byte(pgc, (uint8_t)e);
}

// The number of parameters depends on the first one, so the table cannot give it: n = 3 records
// the byte 3 and then six coordinates. Returning 0 makes hndl_clbeg drop the list.
int parse_poly(pgc_t *pgc, pgc_cl_t *cl, int)
{
    uint8_t n;
    if (!pgc_param_byte(pgc, &n))
        return 0;
    if (!pgc_commandlist_append(cl, n)) {
        pgc_error(pgc, 4);
        return 0;
    }
    return pgc_parse_coords(pgc, cl, 2 * n);
}

// Long and short names are separate rows that must agree in code, handler, parser and count. The
// count must match what the handler reads, or a recorded list loses step: LUT has 4, the index and
// three components. The '@' row has to stay last, since it ends the walk.
const pgc_cmd_t pgc_core_commands[] = {
    {"AREAPT", 0xE7, hndl_areapt, pgc_parse_words, 16},
    {"AP", 0xE7, hndl_areapt, pgc_parse_words, 16},
    {"~~~~~~", 0x43, hndl_c, nullptr, 0},
    {"CA", 0xD2, hndl_ca, nullptr, 0},
    {"CLBEG", 0x70, hndl_clbeg, nullptr, 0},
    {"CB", 0x70, hndl_clbeg, nullptr, 0},
    {"CLDEL", 0x74, hndl_cldel, pgc_parse_bytes, 1},
    {"CD", 0x74, hndl_cldel, pgc_parse_bytes, 1},
    {"CLEND", 0x71, hndl_clend, nullptr, 0},
    {"CLRUN", 0x72, hndl_clrun, pgc_parse_bytes, 1},
    {"CR", 0x72, hndl_clrun, pgc_parse_bytes, 1},
    {"CLRD", 0x75, hndl_clrd, pgc_parse_bytes, 1},
    {"CRD", 0x75, hndl_clrd, pgc_parse_bytes, 1},
    {"CLOOP", 0x73, hndl_cloop, nullptr, 0},
    {"CL", 0x73, hndl_cloop, nullptr, 0},
    {"CLEARS", 0x0F, hndl_clears, pgc_parse_bytes, 1},
    {"CLS", 0x0F, hndl_clears, pgc_parse_bytes, 1},
    {"COLOR", 0x06, hndl_color, pgc_parse_bytes, 1},
    {"C", 0x06, hndl_color, pgc_parse_bytes, 1},
    {"CX", 0xD1, hndl_cx, nullptr, 0},
    {"DISPLA", 0xD0, hndl_displa, pgc_parse_bytes, 1},
    {"DI", 0xD0, hndl_displa, pgc_parse_bytes, 1},
    {"ELIPSE", 0x39, hndl_elipse, pgc_parse_coords, 2},
    {"EL", 0x39, hndl_elipse, pgc_parse_coords, 2},
    {"IMAGEW", 0xD9, hndl_imagew, nullptr, 0},
    {"IW", 0xD9, hndl_imagew, nullptr, 0},
    {"LINFUN", 0xEB, hndl_linfun, pgc_parse_bytes, 1},
    {"LF", 0xEB, hndl_linfun, pgc_parse_bytes, 1},
    {"LINPAT", 0xEA, hndl_linpat, pgc_parse_words, 1},
    {"LP", 0xEA, hndl_linpat, pgc_parse_words, 1},
    {"LUTINT", 0xEC, hndl_lutint, pgc_parse_bytes, 1},
    {"LI", 0xEC, hndl_lutint, pgc_parse_bytes, 1},
    {"LUTRD", 0x50, hndl_lutrd, pgc_parse_bytes, 1},
    {"LUTSAV", 0xED, hndl_lutsav, nullptr, 0},
    {"LUT", 0xEE, hndl_lut, pgc_parse_bytes, 4},
    {"MOVE", 0x10, hndl_move, pgc_parse_coords, 2},
    {"M", 0x10, hndl_move, pgc_parse_coords, 2},
    {"MOVE3", 0x12, hndl_move3, pgc_parse_coords, 3},
    {"M3", 0x12, hndl_move3, pgc_parse_coords, 3},
    {"MOVER", 0x11, hndl_mover, pgc_parse_coords, 2},
    {"MR", 0x11, hndl_mover, pgc_parse_coords, 2},
    {"MOVER3", 0x13, hndl_mover3, pgc_parse_coords, 3},
    {"MR3", 0x13, hndl_mover3, pgc_parse_coords, 3},
    {"PRMFIL", 0xE9, hndl_prmfil, pgc_parse_bytes, 1},
    {"PF", 0xE9, hndl_prmfil, pgc_parse_bytes, 1},
    {"POLY", 0x30, hndl_poly, parse_poly, 0},
    {"P", 0x30, hndl_poly, parse_poly, 0},
    {"RESETF", 0x04, hndl_resetf, nullptr, 0},
    {"RF", 0x04, hndl_resetf, nullptr, 0},
    {"TJUST", 0x85, hndl_tjust, pgc_parse_bytes, 2},
    {"TJ", 0x85, hndl_tjust, pgc_parse_bytes, 2},
    {"TSIZE", 0x81, hndl_tsize, pgc_parse_coords, 1},
    {"TS", 0x81, hndl_tsize, pgc_parse_coords, 1},
    {"VWPORT", 0xB2, hndl_vwport, pgc_parse_words, 4},
    {"VWP", 0xB2, hndl_vwport, pgc_parse_words, 4},
    {"WINDOW", 0xB3, hndl_window, pgc_parse_words, 4},
    {"WI", 0xB3, hndl_window, pgc_parse_words, 4},
    {"@@@@@@", 0, nullptr, nullptr, 0},
};
