// Image Manager 1024: the input FIFO, its command table in front of the core's, and the
// drawing commands that the core lacks.
#include "video/vid_im1024.h"

#include <new>
#include <vector>

#include "core/log.h"
#include "video/vid_pgc_cmd.h"
#include "video/video.h"

// Bytes written to the card's window go into a linked list of blocks, from which im1024_input_byte
// feeds the core's command interpreter; when that list is empty it falls back on the core's own
// input ring. The handlers in im1024_commands pull their parameters through the core and draw with
// its primitives. One side only appends to the list and the other only removes, so they share it
// through atomics instead of a lock. The card embeds the core's pgc_t, and one pointer serves as
// both.
const device_t im1024_device = {
    "Image Manager 1024", 0, im1024_init, im1024_close, nullptr, im1024_speed_changed, nullptr, nullptr, nullptr,
};

namespace {

constexpr size_t IM1024_POLY_MAX = 65536; // points of one polygon

// Valid only while the pgc_t sits at the very start of im1024_t; the device callbacks rely on the
// same layout when they cast p to either type.
inline im1024_t *card_of(pgc_t *pgc) { return reinterpret_cast<im1024_t *>(pgc); }

// Converts an integer to 16.16 fixed point, so -1 becomes -65536. The shift is done unsigned
// because the value may be negative.
inline int32_t whole(int16_t v) { return (int32_t)((uint32_t)(int32_t)v << 16); }

// For the reading side only, since it uses fifo_read and fifo_head. A successor matters only once
// the current block has been read to its end.
bool fifo_nonempty(const im1024_t *dev)
{
    const im1024_fifo_block_t *b = dev->fifo_head;
    if (dev->fifo_read < b->filled.load(std::memory_order_acquire))
        return true;
    // A linked block always holds a byte.
    return dev->fifo_read >= IM1024_FIFO_BLOCK && b->next.load(std::memory_order_acquire);
}

bool input_ready(pgc_t *pgc)
{
    return fifo_nonempty(card_of(pgc)) || pgc_comm(pgc, PGC_IN_WRITE) != pgc_comm(pgc, PGC_IN_READ);
}

// The viewport opened to the whole frame buffer for one command, restored on every way out.
struct whole_frame_t {
    pgc_t *pgc;
    uint16_t x1, x2, y1, y2;
    explicit whole_frame_t(pgc_t *p) : pgc(p), x1(p->vp_x1), x2(p->vp_x2), y1(p->vp_y1), y2(p->vp_y2)
    {
        p->vp_x1 = 0;
        p->vp_x2 = (uint16_t)(p->maxw - 1);
        p->vp_y1 = 0;
        p->vp_y2 = (uint16_t)(p->maxh - 1);
    }
    ~whole_frame_t()
    {
        pgc->vp_x1 = x1;
        pgc->vp_x2 = x2;
        pgc->vp_y1 = y1;
        pgc->vp_y2 = y2;
    }
};

// Stops at the first word that cannot be had. Handlers then return without drawing, as the values
// are incomplete.
bool words(pgc_t *pgc, int16_t *v, int n)
{
    for (int i = 0; i < n; i++)
        if (!pgc_param_word(pgc, &v[i]))
            return false;
    return true;
}

// Copies the rectangle x1,y1 to x2,y2, both corners included, so that its first corner lands on
// dx,dy. Source and destination rows are both read in full before any pixel is written, which
// keeps a sideways overlap within a row intact.
void hndl_blkmov(pgc_t *pgc)
{
    int16_t p[6];
    if (!words(pgc, p, 6))
        return;
    const int32_t x1 = p[0], y1 = p[1], x2 = p[2], y2 = p[3], dx = p[4], dy = p[5];
    whole_frame_t open(pgc);
    if (x2 < x1)
        return;
    std::vector<uint8_t> src((size_t)(x2 - x1 + 1)), dst(src.size());
    auto move_row = [&](int32_t y) {
        const int32_t ty = y + dy - y1;
        for (size_t i = 0; i < src.size(); i++) {
            src[i] = pgc_read_pixel(pgc, x1 + (int32_t)i, y);
            dst[i] = pgc_read_pixel(pgc, dx + (int32_t)i, ty);
        }
        for (size_t i = 0; i < src.size(); i++) {
            uint8_t v;
            // Mode 1 inverts the destination and ignores the source; modes 2 and 3 combine the
            // two, and any other mode copies.
            switch (pgc->draw_mode) {
            case 1: v = (uint8_t)~dst[i]; break;
            case 2: v = dst[i] ^ src[i]; break;
            case 3: v = dst[i] & src[i]; break;
            default: v = src[i]; break;
            }
            pgc_write_pixel(pgc, dx + (int32_t)i, ty, v);
        }
    };
    // Moving to higher y starts from the last row. With rows 0 to 9 moved to 4, an ascending loop
    // would overwrite row 4 before it had been read.
    if (y1 < dy) {
        for (int32_t y = y2; y >= y1; y--)
            move_row(y);
    } else {
        for (int32_t y = y1; y <= y2; y++)
            move_row(y);
    }
}

void hndl_draw(pgc_t *pgc)
{
    int16_t p[2];
    if (!words(pgc, p, 2))
        return;
    // The pattern returned by the line is not kept, so the next DRAW starts again from
    // line_pattern.
    pgc_draw_line(pgc, pgc->x, pgc->y, whole(p[0]), whole(p[1]), pgc->line_pattern);
    pgc->x = whole(p[0]);
    pgc->y = whole(p[1]);
}

void hndl_dot(pgc_t *pgc)
{
    int32_t x = pgc->x >> 16, y = pgc->y >> 16;
    pgc_ito_raster(pgc, &x, &y);
    pgc_plot(pgc, x, y);
}

void hndl_elipse(pgc_t *pgc)
{
    int16_t p[2];
    if (words(pgc, p, 2))
        pgc_draw_ellipse(pgc, whole(p[0]), whole(p[1]));
}

void hndl_imagew(pgc_t *pgc)
{
    whole_frame_t open(pgc);
    int16_t p[3];
    if (words(pgc, p, 3))
        pgc_image_row(pgc, p[0], p[1], p[2]);
}

void hndl_imagex(pgc_t *pgc)
{
    int16_t p[4];
    if (!words(pgc, p, 4))
        return;
    // Sends the pixels row by row with both ends included, and gives up as soon as the core cannot
    // take a result byte.
    for (int32_t y = p[1]; y <= p[3]; y++)
        for (int32_t x = p[0]; x <= p[2]; x++)
            if (!pgc_result_byte(pgc, pgc_read_pixel(pgc, x, y)))
                return;
}

// The characters of a text command, all fetched before anything is drawn.
bool text_chars(pgc_t *pgc, uint8_t *chars, int *count)
{
    // The count is one byte, so at most 255 characters arrive and the callers' 256-byte buffers
    // suffice.
    uint8_t n;
    if (!pgc_param_byte(pgc, &n))
        return false;
    for (int i = 0; i < n; i++)
        if (!pgc_param_byte(pgc, &chars[i]))
            return false;
    *count = n;
    return true;
}

// The raster start of text: the current position's integer parts.
void text_start(pgc_t *pgc, int32_t *x, int32_t *y)
{
    int16_t sx = (int16_t)(pgc->x >> 16), sy = (int16_t)(pgc->y >> 16);
    pgc_sto_raster(pgc, &sx, &sy);
    *x = sx;
    *y = sy;
}

void hndl_txt88(pgc_t *pgc)
{
    uint8_t chars[256];
    int n;
    if (!text_chars(pgc, chars, &n))
        return;
    int32_t x, y;
    text_start(pgc, &x, &y);
    for (int i = 0; i < n; i++, x += 12) {
        const uint8_t *glyph = fontdat12x18[chars[i]];
        for (int r = 0; r < 18; r++) {
            // Each glyph row is two bytes, high byte first, with the leftmost pixel in bit 15; the
            // low four bits are not drawn. Only set bits are plotted, so the background shows
            // through, and later rows go to smaller raster y.
            const uint16_t bits = (uint16_t)((glyph[2 * r] << 8) | glyph[2 * r + 1]);
            for (int c = 0; c < 12; c++)
                if (bits & (0x8000 >> c))
                    pgc_plot(pgc, x + c, y - r);
        }
    }
}

void hndl_twrite(pgc_t *pgc)
{
    im1024_t *dev = card_of(pgc);
    uint8_t chars[256];
    int n;
    if (!text_chars(pgc, chars, &n))
        return;
    int32_t x, y;
    text_start(pgc, &x, &y);
    for (int i = 0; i < n; i++) {
        const uint8_t ch = chars[i];
        // Rows are padded to whole bytes: for a glyph 12 wide, pixel 9 of row 3 is in byte 3 * 2 +
        // 1 = 7 under mask 40h. The limit of 128 below matches what hndl_tdefin stores.
        const int w = dev->fontx[ch], h = dev->fonty[ch], row_bytes = (w + 7) / 8;
        for (int r = 0; r < h; r++) {
            for (int c = 0; c < w; c++) {
                const int byte = r * row_bytes + c / 8;
                if (byte < 128 && (dev->font[ch][byte] & (0x80 >> (c & 7))))
                    pgc_plot(pgc, x + c, y - r);
            }
        }
        x += w;
    }
}

void hndl_tdefin(pgc_t *pgc)
{
    im1024_t *dev = card_of(pgc);
    uint8_t ch, w, h;
    if (!pgc_param_byte(pgc, &ch) || !pgc_param_byte(pgc, &w) || !pgc_param_byte(pgc, &h))
        return;
    dev->fontx[ch] = w;
    dev->fonty[ch] = h;
    // Can reach 32 * 255 = 8160 bytes. All of them are consumed to keep the command stream in
    // step, but only the first 128 are stored.
    const int len = ((w + 7) / 8) * h;
    for (int i = 0; i < len; i++) {
        uint8_t b;
        if (!pgc_param_byte(pgc, &b))
            return;
        if (i < 128)
            dev->font[ch][i] = b;
    }
}

void hndl_tsize(pgc_t *pgc)
{
    int16_t v;
    if (pgc_param_word(pgc, &v))
        pgc->tsize = whole(v);
}

// The parameter is fetched and discarded, as otherwise it would be taken for the next command.
void hndl_iprec(pgc_t *pgc)
{
    uint8_t v;
    pgc_param_byte(pgc, &v);
}

// Consumes two words and two bytes, six bytes in all, without using them.
void hndl_imgsiz(pgc_t *pgc)
{
    int16_t w;
    uint8_t b;
    if (pgc_param_word(pgc, &w) && pgc_param_word(pgc, &w) && pgc_param_byte(pgc, &b))
        pgc_param_byte(pgc, &b);
}

void hndl_pan(pgc_t *pgc)
{
    int16_t p[2];
    if (!words(pgc, p, 2))
        return;
    // The two stores are independent, so a reader on another thread may briefly see the new x with
    // the old y.
    pgc->pan_x.store(p[0], std::memory_order_relaxed);
    pgc->pan_y.store(p[1], std::memory_order_relaxed);
}

// Gathers all points before drawing, so a failed fetch leaves nothing drawn. A point equal to the
// one before it is skipped, also across continued commands.
void hndl_poly(pgc_t *pgc)
{
    std::vector<int32_t> xs, ys;
    xs.reserve(256);
    ys.reserve(256);
    auto add_points = [&](int n) {
        for (int i = 0; i < n; i++) {
            int16_t p[2];
            if (!words(pgc, p, 2))
                return false;
            const int32_t x = whole(p[0]), y = whole(p[1]);
            if (!xs.empty() && xs.back() == x && ys.back() == y)
                continue;
            // Surplus points are still read from the input, so the commands after them stay
            // aligned.
            if (xs.size() >= IM1024_POLY_MAX) {
                pclog_limited("IM1024: polygon of more than %zu points, point dropped\n", IM1024_POLY_MAX);
                continue;
            }
            xs.push_back(x);
            ys.push_back(y);
        }
        return true;
    };
    uint8_t n;
    if (!pgc_param_byte(pgc, &n) || !add_points(n))
        return;
    // A list may continue the polygon with further POLY commands.
    for (;;) {
        // Looks ahead only when running from a command list, and needs the opcode 30h plus at
        // least one byte for its count. The opcode is consumed only after this test.
        const pgc_cl_t *cl = pgc->clcur;
        if (!cl || cl->read_pos + 1 >= cl->length || cl->bytes[cl->read_pos] != 0x30)
            break;
        uint8_t code;
        pgc_clist_byte(pgc, &code);
        if (!pgc_param_byte(pgc, &n) || !add_points(n))
            return;
    }
    if (xs.empty())
        return;
    if (pgc->fill_mode)
        pgc_fill_polygon(pgc, (unsigned)xs.size(), xs.data(), ys.data());
    // Each edge continues the pattern where the previous one stopped. The modulo joins the last
    // point back to the first.
    uint16_t pattern = pgc->line_pattern;
    for (size_t i = 0; i < xs.size(); i++) {
        const size_t j = (i + 1) % xs.size();
        pattern = pgc_draw_line(pgc, xs[i], ys[i], xs[j], ys[j], pattern);
    }
}

void hndl_pline(pgc_t *pgc)
{
    uint8_t n;
    if (!pgc_param_byte(pgc, &n) || !n)
        return;
    // 255 entries cover the largest count a byte can hold.
    int32_t xs[255], ys[255];
    for (int i = 0; i < n; i++) {
        int16_t p[2];
        if (!words(pgc, p, 2))
            return;
        xs[i] = whole(p[0]);
        ys[i] = whole(p[1]);
    }
    uint16_t pattern = pgc->line_pattern;
    // The line stays open: n points give n - 1 segments, and a single point draws nothing.
    for (int i = 0; i + 1 < n; i++)
        pattern = pgc_draw_line(pgc, xs[i], ys[i], xs[i + 1], ys[i + 1], pattern);
}

void hndl_move(pgc_t *pgc)
{
    int16_t p[2];
    if (!words(pgc, p, 2))
        return;
    pgc->x = whole(p[0]);
    pgc->y = whole(p[1]);
}

void hndl_rect(pgc_t *pgc)
{
    int16_t p[2];
    if (!words(pgc, p, 2))
        return;
    int16_t ax = (int16_t)(pgc->x >> 16), ay = (int16_t)(pgc->y >> 16), bx = p[0], by = p[1];
    // Corners are converted before being sorted, because the order that counts is the one in
    // raster coordinates. The current position itself is left alone.
    pgc_sto_raster(pgc, &ax, &ay);
    pgc_sto_raster(pgc, &bx, &by);
    const int32_t x1 = ax < bx ? ax : bx, x2 = ax < bx ? bx : ax;
    const int32_t y1 = ay < by ? ay : by, y2 = ay < by ? by : ay;
    if (!pgc->fill_mode) {
        uint16_t pattern = pgc->line_pattern;
        pattern = pgc_draw_line_r(pgc, x1, y1, x2, y1, pattern);
        pattern = pgc_draw_line_r(pgc, x2, y1, x2, y2, pattern);
        pattern = pgc_draw_line_r(pgc, x2, y2, x1, y2, pattern);
        pgc_draw_line_r(pgc, x1, y2, x1, y1, pattern);
        return;
    }
    for (int32_t y = y1; y <= y2; y++)
        pgc_fill_line_r(pgc, x1, x2, y);
}

// Stores the count ahead of the coordinates, the layout hndl_poly reads back when the list runs. A
// count of 3 is followed by 6 words.
int im1024_parse_poly(pgc_t *pgc, pgc_cl_t *cl, int)
{
    uint8_t n;
    if (!pgc_param_byte(pgc, &n))
        return 0;
    if (!pgc_commandlist_append(cl, n)) {
        pgc_error(pgc, 4);
        return 0;
    }
    return pgc_parse_words(pgc, cl, 2 * n);
}

} // namespace

// Rows that share a handler are mostly long and short spellings of one command. The last column is
// the word count given to pgc_parse_words and has to agree with what the handler fetches, such as
// 6 for BLKMOV; POLY has its own parser because its length varies.
const pgc_cmd_t im1024_commands[] = {
    {"BLKMOV", 0xDF, hndl_blkmov, pgc_parse_words, 6},
    {"DRAW", 0x28, hndl_draw, pgc_parse_words, 2},
    {"D", 0x28, hndl_draw, pgc_parse_words, 2},
    {"DOT", 0x08, hndl_dot, nullptr, 0},
    {"ELIPSE", 0x39, hndl_elipse, pgc_parse_words, 2},
    {"EL", 0x39, hndl_elipse, pgc_parse_words, 2},
    {"IMAGEW", 0xD9, hndl_imagew, nullptr, 0},
    {"IW", 0xD9, hndl_imagew, nullptr, 0},
    {"IMAGEX", 0xDA, hndl_imagex, nullptr, 0},
    {"TXT88", 0x88, hndl_txt88, nullptr, 0},
    {"TWRITE", 0x8B, hndl_twrite, nullptr, 0},
    {"TDEFIN", 0x84, hndl_tdefin, nullptr, 0},
    {"TD", 0x84, hndl_tdefin, nullptr, 0},
    {"TSIZE", 0x81, hndl_tsize, nullptr, 0},
    {"TS", 0x81, hndl_tsize, nullptr, 0},
    {"IPREC", 0xE4, hndl_iprec, nullptr, 0},
    {"IMGSIZ", 0x4E, hndl_imgsiz, nullptr, 0},
    {"LUT8", 0xE6, pgc_hndl_lut8, nullptr, 0},
    {"L8", 0xE6, pgc_hndl_lut8, nullptr, 0},
    {"LUT8RD", 0x53, pgc_hndl_lut8rd, nullptr, 0},
    {"L8RD", 0x53, pgc_hndl_lut8rd, nullptr, 0},
    {"PAN", 0xB7, hndl_pan, nullptr, 0},
    {"POLY", 0x30, hndl_poly, im1024_parse_poly, 0},
    {"P", 0x30, hndl_poly, im1024_parse_poly, 0},
    {"PLINE", 0x36, hndl_pline, nullptr, 0},
    {"PL", 0x37, hndl_pline, nullptr, 0},
    {"MOVE", 0x10, hndl_move, pgc_parse_words, 2},
    {"M", 0x10, hndl_move, pgc_parse_words, 2},
    {"RECT", 0x34, hndl_rect, nullptr, 0},
    {"R", 0x34, hndl_rect, nullptr, 0},
    {"******", 0, nullptr, nullptr, 0},
};

// ---------------------------------------------------------------------------------------------
// Device, windows and input

void im1024_fifo_put(im1024_t *dev, uint8_t val)
{
    // Only the writing side touches fifo_tail, so it needs no atomic access.
    im1024_fifo_block_t *t = dev->fifo_tail;
    const uint32_t f = t->filled.load(std::memory_order_relaxed);
    if (f < IM1024_FIFO_BLOCK) {
        t->data[f] = val;
        // Published after the data byte, so a reader that sees the new count also sees the byte.
        t->filled.store(f + 1, std::memory_order_release);
        return;
    }
    // Caps the memory used when the reader falls behind; beyond it bytes are lost and counted in
    // fifo_dropped.
    if (dev->fifo_blocks.load(std::memory_order_relaxed) >= IM1024_FIFO_MAX_BLOCKS) {
        dev->fifo_dropped.fetch_add(1, std::memory_order_relaxed);
        pclog_limited("IM1024: input FIFO full, byte dropped\n");
        return;
    }
    im1024_fifo_block_t *n = new (std::nothrow) im1024_fifo_block_t();
    if (!n) {
        pclog_limited("IM1024: out of memory for the input FIFO, byte dropped\n");
        return;
    }
    // The block gets its first byte before it is linked, which is why fifo_nonempty can take a
    // linked block as proof of input.
    n->data[0] = val;
    n->filled.store(1, std::memory_order_relaxed);
    dev->fifo_blocks.fetch_add(1, std::memory_order_relaxed);
    // From here on the reader may free t at any moment, so nothing after this store may touch it.
    t->next.store(n, std::memory_order_release);
    dev->fifo_tail = n;
}

bool im1024_fifo_get(im1024_t *dev, uint8_t *val)
{
    for (;;) {
        im1024_fifo_block_t *b = dev->fifo_head;
        if (dev->fifo_read < b->filled.load(std::memory_order_acquire)) {
            *val = b->data[dev->fifo_read++];
            return true;
        }
        // The block still has room, so the writer will go on filling it: the queue is just empty
        // for now.
        if (dev->fifo_read < IM1024_FIFO_BLOCK)
            return false;
        im1024_fifo_block_t *n = b->next.load(std::memory_order_acquire);
        if (!n)
            return false;
        // The emulation thread has moved on to n: b is ours alone.
        dev->fifo_head = n;
        dev->fifo_read = 0;
        delete b;
        dev->fifo_blocks.fetch_sub(1, std::memory_order_relaxed);
    }
}

// Returns 1 with a byte, or 0 when the wait fails or a reset was carried out, in which case the
// command in progress has to be abandoned.
int im1024_input_byte(pgc_t *pgc, uint8_t *out)
{
    im1024_t *dev = card_of(pgc);
    if (!pgc_wait_until(pgc, &pgc->waiting_input_fifo, input_ready))
        return 0;
    if (pgc_comm(pgc, PGC_RESET_REQUEST)) {
        pgc_reset(pgc);
        return 0;
    }
    if (im1024_fifo_get(dev, out))
        return 1;
    // The list was empty, so the byte is in the ring. The read index moves on only after the byte
    // is taken, and as a uint8_t it wraps from 255 to 0.
    const uint8_t rp = pgc_comm(pgc, PGC_IN_READ);
    *out = pgc_comm(pgc, PGC_IN_RING + rp);
    pgc_comm_set(pgc, PGC_IN_READ, (uint8_t)(rp + 1));
    return 1;
}

uint8_t im1024_read(uint32_t addr, void *p)
{
    pgc_t *pgc = static_cast<pgc_t *>(p);
    if (addr == 0xC6331 && pgc_comm(pgc, PGC_FIFO_MODE) == 1)
        return 0x80;
    return pgc_read(addr, p);
}

void im1024_write(uint32_t addr, uint8_t val, void *p)
{
    pgc_t *pgc = static_cast<pgc_t *>(p);
    // In FIFO mode all 256 addresses from C6000h feed the same queue, so the offset within the
    // page makes no difference.
    if ((addr & ~0xFFu) == 0xC6000 && pgc_comm(pgc, PGC_FIFO_MODE) == 1) {
        im1024_fifo_put(card_of(pgc), val);
        // Keeps the flag test from being done before the byte is visible. Otherwise a reader just
        // going to sleep could miss the byte while this side misses the flag, and nobody would
        // wake it.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (pgc->waiting_input_fifo.load(std::memory_order_seq_cst)) {
            pgc->waiting_input_fifo.store(0, std::memory_order_seq_cst);
            pgc_wake(pgc);
        }
        return;
    }
    pgc_write(addr, val, p);
}

namespace {

void free_fifo(im1024_t *dev)
{
    for (im1024_fifo_block_t *b = dev->fifo_head; b;) {
        // The successor is fetched before the block that holds the link is deleted.
        im1024_fifo_block_t *n = b->next.load(std::memory_order_relaxed);
        delete b;
        b = n;
    }
    dev->fifo_head = dev->fifo_tail = nullptr;
}

} // namespace

void *im1024_init(const device_t *info)
{
    im1024_t *dev = new (std::nothrow) im1024_t();
    if (!dev)
        return nullptr;
    // The queue must exist before pgc_core_init, which is handed im1024_input_byte, and that
    // function dereferences fifo_head at once.
    dev->fifo_head = dev->fifo_tail = new (std::nothrow) im1024_fifo_block_t();
    if (!dev->fifo_head) {
        delete dev;
        return nullptr;
    }
    dev->fifo_blocks.store(1, std::memory_order_relaxed);
    if (!pgc_core_init(&dev->pgc, 1024, 1024, 1024, 800, im1024_input_byte, 65000000.0)) {
        free_fifo(dev);
        delete dev;
        return nullptr;
    }
    mem_mapping_set_handler(&dev->pgc.mapping, im1024_read, nullptr, nullptr, im1024_write, nullptr, nullptr);
    dev->pgc.commands = im1024_commands;
    return dev;
}

void im1024_close(void *p)
{
    im1024_t *dev = static_cast<im1024_t *>(p);
    // The core goes first because its input callback reads the queue that is freed next.
    pgc_core_close(&dev->pgc);
    free_fifo(dev);
    delete dev;
}

void im1024_speed_changed(void *p) { pgc_speed_changed(p); }
