// The FDI image decoder: header, track table, track loading, the MFM track and sector
// generators and the pulse-stream decoder. Every read of the track's data is bounded by the
// bytes the file really held; every write of cells is bounded by the output buffers.
#include "storage/fdi2raw.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/xorshift.h"

namespace {

// The 25 characters are compared without the terminating zero, so whatever byte follows the text
// in the file does not matter.
constexpr char SIGNATURE[] = "Formatted Disk Image file";
// Indexed by the low four bits of a track type of 0xE0 or above: type 0xE3 gives 300. Nibbles 6 to
// 15 give 0.
constexpr int bit_rate_table[16] = {125, 150, 250, 300, 500, 1000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr int CELL_BYTES = FDI_CELLS_MAX / 8;

// Feeds one byte, highest bit first, into a CRC-16 with polynomial 0x1021. The byte is folded into
// the top half, then each of the eight shifts applies the polynomial when a 1 falls out.
uint16_t crc_update(uint16_t crc, uint8_t b)
{
    crc ^= (uint16_t)(b << 8);
    for (int i = 0; i < 8; i++)
        crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
    return crc;
}

// Shared by all field writers. Each one loads its own start value before feeding bytes and reads
// the result straight from here, so two fields cannot be computed at the same time.
uint16_t crc_reg; // register of ibm_crc

uint16_t ibm_crc(uint8_t byte, bool reset)
{
    if (reset)
        crc_reg = 0xCDB4;
    crc_reg = crc_update(crc_reg, byte);
    return crc_reg;
}

// Track length in bytes from its descriptor.
int64_t track_length(uint8_t type, uint8_t size)
{
    // The low nibble counts 512-byte blocks: size 0x4B gives 11 * 512 = 5632 bytes. The high
    // nibble is left out because track_amiga_dd takes it as the first sector.
    if (type == 0x01)
        return (int64_t)(size & 0x0F) * 512;
    // Pulse tracks use the low six bits of the type as the high part of a 14-bit count of 256-byte
    // blocks: type 0x81 with size 0x02 gives 258 * 256 = 66048 bytes.
    if (type >= 0x80 && type <= 0xBF)
        return ((int64_t)(type & 0x3F) * 256 + size) * 256;
    return (int64_t)size * 256;
}

// ---- reading the track's data (zero past the bytes the file held) ----

uint8_t src_at(const fdi2raw_t *h, int64_t pos)
{
    // The buffer is larger than most tracks and keeps bytes of earlier loads, so the limit is
    // src_len and not the size of the buffer.
    return (pos >= 0 && pos < h->src_len) ? h->src_buffer[(size_t)pos] : 0;
}

uint8_t next_byte(fdi2raw_t *h)
{
    uint8_t b = src_at(h, h->src);
    // The position stops at src_len + 1. It can therefore not run away on a truncated track, and
    // decode_sectors_described still sees that the data have run out.
    if (h->src <= h->src_len)
        h->src++;
    return b;
}

// Sector data of len bytes must lie in the track's data; a longer field is an error.
bool data_fits(fdi2raw_t *h, uint32_t len)
{
    // The comparison is made in 64 bits because shifted_len can return 2^31 and src may already be
    // past src_len. The difference is then negative and even a field of 0 bytes is refused.
    if ((int64_t)len <= (int64_t)h->src_len - h->src)
        return true;
    pclog_limited("track %d: field of %u bytes runs past the track's data\n", h->track_no, len);
    h->error = 1;
    // Moving to the end keeps later reads at zero; the error flag makes the element loop stop
    // after the current element.
    h->src = h->src_len;
    return false;
}

// ---- cell writers ----

void cell_set(fdi2raw_t *h, int pos, int bit)
{
    // Cells are packed highest bit first: position 10 is mask 0x20 of byte 1. The position is not
    // checked here, so callers must pass one below FDI_CELLS_MAX.
    uint8_t mask = (uint8_t)(0x80 >> (pos & 7));
    if (bit)
        h->cells[pos >> 3] |= mask;
    else
        h->cells[pos >> 3] &= (uint8_t)~mask;
}

int cell_get(const fdi2raw_t *h, int pos)
{
    // Positions outside the buffer read as 0, which lets clock_pass ask for the neighbours of the
    // first and last cell.
    if (pos < 0 || pos >= FDI_CELLS_MAX)
        return 0;
    return (h->cells[pos >> 3] >> (7 - (pos & 7))) & 1;
}

void cell_advance(fdi2raw_t *h)
{
    if (h->cell_count >= FDI_CELLS_MAX - 1) {
        pclog_limited("destination buffer overflow\n");
        h->error = 1;
        // Wrapping keeps cell_count a valid write position, so a layout function that does not
        // look at the error flag can run to its end without leaving the buffer. fdi2raw_loadtrack
        // then rejects the track.
        h->cell_count = 1;
    } else {
        h->cell_count++;
    }
}

void bit_add(fdi2raw_t *h, int bit)
{
    // Any nonzero state swallows exactly one cell, whether it is a data cell here or a clock cell
    // in mfm_clock_add.
    if (h->drop_state) {
        h->drop_state = 0;
        return;
    }
    cell_set(h, h->cell_count, bit);
    cell_advance(h);
}

// Reserves a clock cell. Its value depends on the data cell after it, which is not written yet, so
// the position is noted, a 0 is stored, and clock_pass fills in the real value at the end.
void mfm_clock_add(fdi2raw_t *h)
{
    if (h->drop_state) {
        h->drop_state = 0;
        return;
    }
    int pos = h->cell_count;
    // A clock cell needs a data cell before it. A track must therefore start with a plain cell or
    // with bit_drop_next, which removes this first clock before the test is reached.
    if (pos == 0) {
        pclog_limited("illegal position for mfm sync bit, offset=%d\n", pos);
        h->error = 1;
    }
    h->clock_positions[h->clock_count++] = pos;
    if (h->clock_count >= FDI_CLOCKS_MAX) {
        pclog_limited("mfmsync buffer overflow\n");
        h->error = 1;
        h->clock_count = 0;
    }
    cell_set(h, pos, 0);
    cell_advance(h);
}

// Writes 16 cells exactly as given, without noting any clock position. Sync words such as 0x4489
// break the normal clock rule on purpose, and clock_pass must not touch them.
void word_add(fdi2raw_t *h, uint16_t w)
{
    for (int i = 15; i >= 0; i--)
        bit_add(h, (w >> i) & 1);
}

// One byte becomes 16 cells, a clock before each data bit, or 15 cells when a drop is pending.
void mfm_byte_add(fdi2raw_t *h, uint8_t b)
{
    for (int i = 7; i >= 0; i--) {
        mfm_clock_add(h);
        bit_add(h, (b >> i) & 1);
    }
}

void bytes_mfm_add(fdi2raw_t *h, uint8_t v, int count)
{
    for (int i = 0; i < count; i++)
        mfm_byte_add(h, v);
}

// Asks for the next cell to be left out. Called twice in a row it still drops one cell. After
// bit_dedrop the two cancel out and the next cell is kept.
void bit_drop_next(fdi2raw_t *h)
{
    if (h->drop_state > 0) {
        pclog_limited("multiple bit_drop_next() called");
        pclog_limited(":DN:");
    } else if (h->drop_state < 0) {
        h->drop_state = 0;
        pclog_limited(":DNN:");
    } else {
        pclog_limited(":DN:");
        h->drop_state = 1;
    }
}

void bit_dedrop(fdi2raw_t *h)
{
    if (h->drop_state)
        pclog_limited("bit_drop_next called before bit_dedrop");
    // The value -1 exists to be cancelled by the bit_drop_next that follows. Between the two no
    // cell may be written, since bit_add and mfm_clock_add treat -1 as a pending drop too.
    h->drop_state = -1;
    pclog_limited(":BDD:");
}

// ---- IBM fields ----

// id: four bytes (C, H, R, N) used when sector < 0; crc: two bytes replacing the computed CRC.
void ibm_sector_header(fdi2raw_t *h, const uint8_t *id, const uint8_t *crc, int sector, bool preamble)
{
    if (preamble)
        bytes_mfm_add(h, 0x00, 12);
    word_add(h, 0x4489);
    word_add(h, 0x4489);
    word_add(h, 0x4489);
    uint8_t chrn[4];
    // With a sector number the address comes from the track number: track 5 is cylinder 2, head 1.
    // The last byte, 2, is the size code for 512 bytes. With a negative sector, id must point to
    // four bytes.
    if (sector >= 0) {
        chrn[0] = (uint8_t)(h->track_no / 2);
        chrn[1] = (uint8_t)(h->track_no % 2);
        chrn[2] = (uint8_t)sector;
        chrn[3] = 2;
    } else {
        memcpy(chrn, id, 4);
    }
    // This is the CRC register after the three sync bytes 0xA1 and the mark 0xFE, so only the four
    // address bytes remain to be fed.
    crc_reg = 0xB230;
    for (uint8_t b : chrn)
        ibm_crc(b, false);
    uint8_t c1 = (uint8_t)(crc_reg >> 8), c2 = (uint8_t)crc_reg;
    // Bytes supplied by the image win over the computed ones, so a sector whose CRC does not match
    // can be reproduced.
    if (crc) {
        c1 = crc[0];
        c2 = crc[1];
    }
    mfm_byte_add(h, 0xFE);
    for (uint8_t b : chrn)
        mfm_byte_add(h, b);
    mfm_byte_add(h, c1);
    mfm_byte_add(h, c2);
}

// The data come from the track's data at pos (bounded reads).
void ibm_data(fdi2raw_t *h, int64_t pos, const uint8_t *crc, int64_t length)
{
    word_add(h, 0x4489);
    word_add(h, 0x4489);
    word_add(h, 0x4489);
    mfm_byte_add(h, 0xFB);
    // The register after three 0xA1 sync bytes and the data mark 0xFB.
    crc_reg = 0xE295;
    for (int64_t i = 0; i < length; i++) {
        uint8_t b = src_at(h, pos + i);
        mfm_byte_add(h, b);
        ibm_crc(b, false);
    }
    // An empty field gets a CRC of 0 instead of the start value left in the register.
    uint8_t c1 = length > 0 ? (uint8_t)(crc_reg >> 8) : 0, c2 = length > 0 ? (uint8_t)crc_reg : 0;
    if (crc) {
        c1 = crc[0];
        c2 = crc[1];
    }
    mfm_byte_add(h, c1);
    mfm_byte_add(h, c2);
}

// ---- Amiga fields ----

void odd_even_part(fdi2raw_t *h, uint32_t part)
{
    for (int bit = 30; bit >= 0; bit -= 2) {
        mfm_clock_add(h);
        bit_add(h, (part >> bit) & 1);
    }
}

// For 0xFF000000 both halves are 0x55000000: the odd bits are shifted down by one and then masked
// like the even ones.
uint32_t odd_of(uint32_t x) { return (x >> 1) & 0x55555555; }
uint32_t even_of(uint32_t x) { return x & 0x55555555; }

uint32_t be32_at(const fdi2raw_t *h, int64_t pos)
{
    return (uint32_t)src_at(h, pos) << 24 | (uint32_t)src_at(h, pos + 1) << 16 |
           (uint32_t)src_at(h, pos + 2) << 8 | src_at(h, pos + 3);
}

// header_pos / label_pos: positions in the track's data, or -1 for the built or zero value.
void amiga_sector_header(fdi2raw_t *h, int64_t header_pos, int64_t label_pos, int sector, int untilgap)
{
    bytes_mfm_add(h, 0x00, 2);
    word_add(h, 0x4489);
    word_add(h, 0x4489);
    // The built header is 0xFF, track, sector and sectors left until the gap: track 3, sector 5
    // and 6 sectors left give 0xFF030506.
    uint32_t hdr = header_pos >= 0 ? be32_at(h, header_pos)
                                   : (0xFFu << 24 | (uint32_t)(h->track_no & 0xFF) << 16 |
                                      (uint32_t)(sector & 0xFF) << 8 | (uint32_t)(untilgap & 0xFF));
    uint32_t label[4] = {};
    if (label_pos >= 0)
        for (int i = 0; i < 4; i++)
            label[i] = be32_at(h, label_pos + 4 * i);
    // The checksum is the exclusive or of the odd and even halves of the header and of the four
    // label words, the same values that are written below.
    uint32_t sum = odd_of(hdr) ^ even_of(hdr);
    for (uint32_t l : label)
        sum ^= odd_of(l) ^ even_of(l);
    sum &= 0x55555555;
    odd_even_part(h, odd_of(hdr));
    odd_even_part(h, even_of(hdr));
    // All four odd halves come before the four even halves, unlike the header word, whose two
    // halves stand side by side.
    for (uint32_t l : label)
        odd_even_part(h, odd_of(l));
    for (uint32_t l : label)
        odd_even_part(h, even_of(l));
    // The sum holds even bits only, so this odd half comes out as zeros and the even half carries
    // the checksum.
    odd_even_part(h, odd_of(sum));
    odd_even_part(h, even_of(sum));
}

void amiga_data(fdi2raw_t *h, int64_t pos)
{
    // The checksum is written ahead of the data, so all 128 words (512 bytes) are collected before
    // the first cell goes out.
    uint32_t v[128];
    uint32_t sum = 0;
    for (int i = 0; i < 128; i++) {
        v[i] = be32_at(h, pos + 4 * i);
        sum ^= odd_of(v[i]) ^ even_of(v[i]);
    }
    sum &= 0x55555555;
    odd_even_part(h, odd_of(sum));
    odd_even_part(h, even_of(sum));
    for (uint32_t x : v)
        odd_even_part(h, odd_of(x));
    for (uint32_t x : v)
        odd_even_part(h, even_of(x));
}

// ---- sector-described elements ----

void s00(fdi2raw_t *h) { bit_add(h, 0); }
void s01(fdi2raw_t *h) { bit_add(h, 1); }
void s02(fdi2raw_t *h) { word_add(h, 0x4489); }
void s03(fdi2raw_t *h) { word_add(h, 0x5224); }
void s04(fdi2raw_t *h) { mfm_clock_add(h); }

// A count byte of 0 stands for 256, so an element cannot have an empty run.
int count_of(uint8_t b) { return b ? b : 256; }

void s08(fdi2raw_t *h)
{
    int count = count_of(next_byte(h));
    uint8_t b = next_byte(h);
    pclog_limited("s08:len=%d,data=%02X", count, b);
    for (int i = 0; i < count; i++)
        for (int k = 7; k >= 0; k--)
            bit_add(h, (b >> k) & 1);
}

void s09(fdi2raw_t *h)
{
    int count = count_of(next_byte(h));
    uint8_t b = next_byte(h);
    pclog_limited("s09:len=%d,data=%02X", count, b);
    // The clock of the first bit is dropped, so the element starts with a data cell: 3 bytes make
    // 47 cells, not 48.
    bit_drop_next(h);
    bytes_mfm_add(h, b, count);
}

int bit_count_of(fdi2raw_t *h)
{
    // The high byte is read in its own statement because C++ does not fix the order of two calls
    // within one expression. Bytes 0x01 and 0x2C give 300.
    int hi = next_byte(h);
    return hi << 8 | next_byte(h);
}

// Takes a new byte for every eight bits, highest bit first. Unused low bits of the last byte are
// skipped: 12 bits consume two bytes. Running out of data yields zeros, and the element loop then
// ends the track.
void raw_bits(fdi2raw_t *h, int bits, bool mfm)
{
    uint8_t b = 0;
    for (int i = 0; i < bits; i++) {
        if (!(i & 7))
            b = next_byte(h);
        if (mfm)
            mfm_clock_add(h);
        bit_add(h, (b >> (7 - (i & 7))) & 1);
    }
}

void s0a(fdi2raw_t *h)
{
    int bits = bit_count_of(h);
    pclog_limited("s0a:bits=%d,data=%s", bits, "");
    raw_bits(h, bits, false);
}

void s0b(fdi2raw_t *h)
{
    // The two count bytes reach only 65535; this element covers 65536 to 131071 bits.
    int bits = bit_count_of(h) + 65536;
    pclog_limited("s0b:bits=%d,data=%s", bits, "");
    raw_bits(h, bits, false);
}

void s0c(fdi2raw_t *h)
{
    int bits = bit_count_of(h);
    pclog_limited("s0c:bits=%d,data=%s", bits, "");
    bit_drop_next(h);
    raw_bits(h, bits, true);
}

void s0d(fdi2raw_t *h)
{
    int bits = bit_count_of(h) + 65536;
    pclog_limited("s0d:bits=%d,data=%s", bits, "");
    bit_drop_next(h);
    raw_bits(h, bits, true);
}

void index_mark(fdi2raw_t *h)
{
    bit_drop_next(h);
    bytes_mfm_add(h, 0x00, 12);
    word_add(h, 0x5224);
    word_add(h, 0x5224);
    word_add(h, 0x5224);
    mfm_byte_add(h, 0xFC);
}

void s10(fdi2raw_t *h) { index_mark(h); }

void s11(fdi2raw_t *h)
{
    bit_drop_next(h);
    bytes_mfm_add(h, 0x4E, 78);
    // index_mark asks for a dropped cell itself. This call cancels that request, so the first
    // clock of its zero bytes is kept and the cell grid runs on unbroken after the gap.
    bit_dedrop(h);
    index_mark(h);
    bytes_mfm_add(h, 0x4E, 50);
}

void s12(fdi2raw_t *h)
{
    bit_drop_next(h);
    bytes_mfm_add(h, 0x4E, 78);
}

void take(fdi2raw_t *h, uint8_t *out, int n)
{
    for (int i = 0; i < n; i++)
        out[i] = next_byte(h);
}

void s13(fdi2raw_t *h)
{
    uint8_t id[4];
    take(h, id, 4);
    pclog_limited("s13:header=%s", "");
    bit_drop_next(h);
    ibm_sector_header(h, id, nullptr, -1, true);
}

void s14(fdi2raw_t *h)
{
    uint8_t id[4];
    take(h, id, 4);
    pclog_limited("s14:header=%s", "");
    ibm_sector_header(h, id, nullptr, -1, false);
}

void s15(fdi2raw_t *h)
{
    int sector = next_byte(h);
    pclog_limited("s15:sector=%d", sector);
    bit_drop_next(h);
    ibm_sector_header(h, nullptr, nullptr, sector, true);
}

void s16(fdi2raw_t *h)
{
    int sector = next_byte(h);
    pclog_limited("%d", sector);
    ibm_sector_header(h, nullptr, nullptr, sector, false);
}

void s17(fdi2raw_t *h)
{
    uint8_t id[6];
    // Six bytes are taken: four of address, then the two CRC bytes that are passed on as id + 4.
    take(h, id, 6);
    pclog_limited("s17:header=%s,crc=%s", "", "");
    ibm_sector_header(h, id, id + 4, -1, false);
}

void s18(fdi2raw_t *h)
{
    int sector = next_byte(h);
    uint8_t four[4];
    take(h, four, 4);
    pclog_limited("s18:sector=%d,header=%s", sector, "");
    ibm_sector_header(h, nullptr, four, sector, false);
}

void data_512(fdi2raw_t *h)
{
    if (!data_fits(h, 512))
        return;
    ibm_data(h, h->src, nullptr, 512);
    h->src += 512;
}

void s19(fdi2raw_t *h)
{
    pclog_limited("s19:data=%s", "");
    data_512(h);
}

// Size code 2 gives 512 bytes. Code 24 gives 2^31, which data_fits refuses; codes 25 to 31 push
// the bit out and give 0. The mask keeps the shift within the 32-bit type.
uint32_t shifted_len(int shift) { return 128u << (shift & 31); }

void s1a(fdi2raw_t *h)
{
    int shift = next_byte(h);
    pclog_limited("s1a:shift=%d,data=%s", shift, "");
    uint32_t len = shifted_len(shift);
    if (!data_fits(h, len))
        return;
    ibm_data(h, h->src, nullptr, len);
    h->src += (int)len;
}

void s1b(fdi2raw_t *h)
{
    int shift = next_byte(h);
    pclog_limited("s1b:shift=%d,crc=%s,data=%s", shift, "", "");
    uint32_t len = shifted_len(shift);
    // The two CRC bytes stand before the data in the log text but after them in the track, so the
    // check covers both before either is read.
    if (!data_fits(h, len + 2))
        return;
    uint8_t crc[2] = {src_at(h, h->src + len), src_at(h, h->src + len + 1)};
    ibm_data(h, h->src, crc, len);
    h->src += (int)len + 2;
}

void s1c(fdi2raw_t *h)
{
    uint8_t id[4];
    take(h, id, 4);
    pclog_limited("s13:header=%s", "");
    bit_drop_next(h);
    ibm_sector_header(h, id, nullptr, -1, true);
    bytes_mfm_add(h, 0x4E, 22);
    bytes_mfm_add(h, 0x00, 12);
    // The data length follows from the size code in the address just written, so the image stores
    // no separate length for this element.
    uint32_t len = shifted_len(id[3]);
    if (!data_fits(h, len))
        return;
    ibm_data(h, h->src, nullptr, len);
    h->src += (int)len;
}

void s1d(fdi2raw_t *h)
{
    s15(h);
    bytes_mfm_add(h, 0x4E, 22);
    bytes_mfm_add(h, 0x00, 12);
    s19(h);
}

void s20(fdi2raw_t *h)
{
    pclog_limited("s20:header=%s,data=%s", "", "");
    bit_drop_next(h);
    int64_t at = h->src;
    // Four header bytes and a 16-byte label. The step is not checked first: src_at returns zeros
    // past the end, and the loop in decode_sectors_described then sees src beyond src_len and
    // gives up.
    h->src += 20;
    amiga_sector_header(h, at, at + 4, 0, 0);
}

void s21(fdi2raw_t *h)
{
    pclog_limited("s21:header=%s", "");
    bit_drop_next(h);
    int64_t at = h->src;
    h->src += 4;
    amiga_sector_header(h, at, -1, 0, 0);
}

void s22(fdi2raw_t *h)
{
    int sector = next_byte(h);
    int untilgap = next_byte(h);
    pclog_limited("s22:sector=%d,untilgap=%d", sector, untilgap);
    bit_drop_next(h);
    amiga_sector_header(h, -1, -1, sector, untilgap);
}

void amiga_data_512(fdi2raw_t *h)
{
    if (!data_fits(h, 512))
        return;
    amiga_data(h, h->src);
    h->src += 512;
}

void s23(fdi2raw_t *h)
{
    pclog_limited("s23:data=%s", "");
    amiga_data_512(h);
}

void mfm_data_bytes(fdi2raw_t *h, uint32_t len)
{
    // Checked as a whole before the loop, so a field that does not fit writes no data cells.
    if (!data_fits(h, len))
        return;
    for (uint32_t i = 0; i < len; i++)
        mfm_byte_add(h, next_byte(h));
}

void s24(fdi2raw_t *h)
{
    int shift = next_byte(h);
    pclog_limited("s24:shift=%d,data=%s", shift, "");
    bytes_mfm_add(h, 0x00, 4);
    mfm_data_bytes(h, shifted_len(shift));
}

void s25(fdi2raw_t *h)
{
    int shift = next_byte(h);
    pclog_limited("s25:shift=%d,crc=%s,data=%s", shift, "", "");
    for (int i = 0; i < 4; i++)
        mfm_byte_add(h, next_byte(h));
    mfm_data_bytes(h, shifted_len(shift));
}

void s26(fdi2raw_t *h)
{
    s21(h);
    pclog_limited("s26:data=%s", "");
    amiga_data_512(h);
}

void s27(fdi2raw_t *h)
{
    s22(h);
    pclog_limited("s27:data=%s", "");
    amiga_data_512(h);
}

void sff(fdi2raw_t *) {}

void dxx(fdi2raw_t *h)
{
    pclog_limited("\ntrack %d: unknown sector described type 0x%02X\n", h->track_no, h->type_byte);
    h->error = 1;
}

using element_fn = void (*)(fdi2raw_t *);

// Built at compile time. Every entry starts as dxx, so any byte of the file can index the table
// without a null check, and an unlisted element type raises the error flag.
constexpr std::array<element_fn, 256> make_element_table()
{
    std::array<element_fn, 256> t{};
    for (element_fn &e : t)
        e = dxx;
    t[0x00] = s00, t[0x01] = s01, t[0x02] = s02, t[0x03] = s03, t[0x04] = s04;
    t[0x08] = s08, t[0x09] = s09, t[0x0A] = s0a, t[0x0B] = s0b, t[0x0C] = s0c, t[0x0D] = s0d;
    t[0x10] = s10, t[0x11] = s11, t[0x12] = s12, t[0x13] = s13, t[0x14] = s14, t[0x15] = s15;
    t[0x16] = s16, t[0x17] = s17, t[0x18] = s18, t[0x19] = s19, t[0x1A] = s1a, t[0x1B] = s1b;
    t[0x1C] = s1c, t[0x1D] = s1d;
    t[0x20] = s20, t[0x21] = s21, t[0x22] = s22, t[0x23] = s23, t[0x24] = s24, t[0x25] = s25;
    t[0x26] = s26, t[0x27] = s27;
    t[0xFF] = sff;
    return t;
}

constexpr std::array<element_fn, 256> decode_sectors_described_track = make_element_table();

// ---- fixed layouts ----

void track_amiga(fdi2raw_t *h, int first, int sectors)
{
    // The plain 0 takes the place of the first clock cell, which is then dropped. A clock at
    // position 0 would be an error.
    bit_add(h, 0);
    bit_drop_next(h);
    int64_t start = h->src;
    int cur = first;
    // Sectors are written in their order on the track, while the data stay in numerical order in
    // the image. With first 4 of 11 the order is 4 to 10, then 0 to 3, and the count until the gap
    // runs from 11 down to 1.
    for (int k = 0; k < sectors; k++) {
        amiga_sector_header(h, -1, -1, cur, sectors - k);
        amiga_data(h, start + (int64_t)cur * 512);
        if (++cur >= sectors)
            cur = 0;
    }
    bytes_mfm_add(h, 0x00, 260);
}

void track_pc(fdi2raw_t *h, int sectors, int gap)
{
    int64_t start = h->src;
    s11(h);
    for (int k = 0; k < sectors; k++) {
        bytes_mfm_add(h, 0x4E, 2);
        ibm_sector_header(h, nullptr, nullptr, k + 1, true);
        ibm_data(h, start + (int64_t)k * 512, nullptr, 512);
        bytes_mfm_add(h, 0x4E, gap);
    }
    // The last sector has already been followed by one gap, so together they give 600 bytes: for 9
    // sectors 54 + 546.
    bytes_mfm_add(h, 0x4E, 600 - gap);
    // ibm_data does not move the position, so it is set from the length in the descriptor, counted
    // from the start of the track.
    h->src = (int)(start + h->size_byte * 256);
}

void track_atari_st(fdi2raw_t *h, int sectors)
{
    // More sectors leave less room between them: 40 gap bytes for 9 sectors, 24 for 10. The
    // closing gap is shortened by the same amount that already follows the last sector.
    int gap = sectors == 9 ? 40 : sectors == 10 ? 24 : 0;
    int64_t start = h->src;
    s15(h);
    for (int k = 0; k < sectors; k++) {
        bytes_mfm_add(h, 0x4E, 2);
        ibm_sector_header(h, nullptr, nullptr, k + 1, true);
        ibm_data(h, start + (int64_t)k * 512, nullptr, 512);
        bytes_mfm_add(h, 0x4E, gap);
    }
    bytes_mfm_add(h, 0x4E, 660 - gap);
    h->src = (int)(start + h->size_byte * 256);
}

void track_empty(fdi2raw_t *) {}
void track_amiga_dd(fdi2raw_t *h)
{
    int64_t start = h->src;
    // The high nibble of the size byte is the sector that comes first after the start: 0x4B starts
    // with sector 4 and holds 11 blocks of 512 bytes.
    track_amiga(h, h->size_byte >> 4, 11);
    h->src = (int)(start + (h->size_byte & 0x0F) * 512);
}
void track_amiga_hd(fdi2raw_t *h)
{
    int64_t start = h->src;
    track_amiga(h, 0, 22);
    h->src = (int)(start + h->size_byte * 256);
}
void track_atari_st_9(fdi2raw_t *h) { track_atari_st(h, 9); }
void track_atari_st_10(fdi2raw_t *h) { track_atari_st(h, 10); }
void track_pc_8(fdi2raw_t *h) { track_pc(h, 8, 116); }
void track_pc_9(fdi2raw_t *h) { track_pc(h, 9, 54); }
void track_pc_15(fdi2raw_t *h) { track_pc(h, 15, 100); }
void track_pc_18(fdi2raw_t *h) { track_pc(h, 18, 100); }
void track_pc_36(fdi2raw_t *h) { track_pc(h, 36, 100); }
// Writes no cells and sets no error, so the load ends with a result of 0.
void zxx(fdi2raw_t *h)
{
    pclog_limited("track %d: unknown track type 0x%02X\n", h->track_no, h->type_byte);
}

constexpr element_fn decode_normal_track[16] = {
    track_empty, track_amiga_dd, track_amiga_hd, track_atari_st_9, track_atari_st_10,
    track_pc_8, track_pc_9, track_pc_15, track_pc_18, track_pc_36,
    zxx, zxx, zxx, zxx, zxx, zxx,
};

// Gives each reserved clock its value by the MFM rule: 1 only between two data cells that are 0.
// It must run once all cells are in place, because a clock needs the data cell after it.
void clock_pass(fdi2raw_t *h)
{
    for (int i = 0; i < h->clock_count; i++) {
        int p = h->clock_positions[i];
        cell_set(h, p, !cell_get(h, p - 1) && !cell_get(h, p + 1));
    }
}

int decode_sectors_described(fdi2raw_t *h)
{
    h->encoding = next_byte(h);
    // The three bytes are read in separate statements to fix their order. They form a signed
    // 24-bit number: 0xFFFFFE becomes -2.
    int v = next_byte(h) << 16;
    v |= next_byte(h) << 8;
    v |= next_byte(h);
    h->index_offset = (v & 0x800000) ? v - 0x1000000 : v;
    pclog_limited("sectors_described, index offset: %d\n", h->index_offset);
    for (;;) {
        h->type_byte = next_byte(h);
        pclog_limited("%06X %06X %02X:", h->src + 512, h->cell_count / 8, h->type_byte);
        int before = h->cell_count;
        decode_sectors_described_track[h->type_byte](h);
        pclog_limited(" %d\n", h->cell_count - before);
        // An element error and an overrun both return -1 here, but fdi2raw_loadtrack tests the
        // error flag first and turns the former into 0.
        if (h->cell_count < 0 || h->error) {
            pclog_limited("\nin %d bytes, out %d bits\n", h->src, h->cell_count);
            return -1;
        }
        // Tested before the end mark, so the 0xFF element must leave at least one byte of the
        // track unread.
        if (h->src >= h->src_len) {
            pclog_limited("source buffer overrun, previous type: %02X\n", h->type_byte);
            return -1;
        }
        if (h->type_byte == 0xFF)
            break;
    }
    pclog_limited("\n");
    clock_pass(h);
    return h->cell_count;
}

// ---- pulse streams ----

// Huffman bit reader over one stream's bytes; reading past the stream fails it.
struct bit_reader_t {
    const uint8_t *data;
    int64_t len, pos;
    uint8_t temp;  // current byte
    uint8_t temp2; // mask of the current bit, 0: fetch a byte
    bool failed;

    // Bits come highest first. Setting temp2 to 0 from outside throws away the rest of the current
    // byte, which is how the callers align to the next one. bit and byte share pos, and failed
    // stays set once raised.
    int bit()
    {
        if (!temp2) {
            if (pos >= len) {
                failed = true;
                return 0;
            }
            temp = data[pos++];
            temp2 = 0x80;
        }
        int b = (temp & temp2) ? 1 : 0;
        temp2 >>= 1;
        return b;
    }
    int byte()
    {
        if (pos >= len) {
            failed = true;
            return 0;
        }
        return data[pos++];
    }
};

struct huffman_node_t {
    uint16_t value;
    int left, right; // child indexes, -1 none (a node without a left child is a leaf)
};

// A tree with 65536 leaves, one for each 16-bit value, needs 131071 nodes. The limit stops a long
// run of 0 bits from growing the tree without bound.
constexpr size_t HUFFMAN_NODES_MAX = 2 * 65536 + 1;

// Reads one sub-stream's tree (preorder, iteratively) and its leaf values.
bool read_tree(bit_reader_t &br, std::vector<huffman_node_t> &nodes, bool wide)
{
    nodes.clear();
    nodes.push_back({0, -1, -1});
    std::vector<int> pending{0}; // nodes whose subtree is still to be read, in preorder
    std::vector<int> leaves;
    while (!pending.empty()) {
        int n = pending.back();
        pending.pop_back();
        // A 1 marks a leaf and a 0 a node with two children. Bits 0, 1, 1 describe a root with two
        // leaves; following bytes 5 and 9 become the left and the right value.
        int b = br.bit();
        if (br.failed)
            return false;
        if (b) {
            leaves.push_back(n);
            continue;
        }
        if (nodes.size() + 2 > HUFFMAN_NODES_MAX)
            return false;
        int l = (int)nodes.size();
        nodes.push_back({0, -1, -1});
        nodes.push_back({0, -1, -1});
        // Set by index after both insertions, since push_back may move the nodes and would break a
        // reference taken earlier.
        nodes[n].left = l;
        nodes[n].right = l + 1;
        // The right child goes on the stack first, so the left subtree is read first. The leaf
        // values are stored in that same order.
        pending.push_back(l + 1);
        pending.push_back(l);
    }
    br.temp2 = 0; // leaf values start with the next byte
    for (int n : leaves) {
        int v = br.byte();
        if (wide)
            v = v << 8 | br.byte();
        nodes[n].value = (uint16_t)v;
    }
    return !br.failed;
}

// Unpacks one stream of pulses 32-bit values; false when it cannot be unpacked.
bool fdi_decompress(uint32_t pulses, uint32_t sizefield, const uint8_t *data, int64_t avail,
                    std::vector<uint32_t> &out)
{
    // The top two bits of the 24-bit size field select the packing and the low 22 give the length:
    // 0x400200 is mode 1 with 512 bytes. Modes 2 and 3 are refused.
    int mode = (int)(sizefield >> 22) & 3;
    int64_t len = sizefield & 0x3FFFFF;
    if (mode >= 2)
        return false;
    if (len > avail)
        return false;
    out.assign(pulses, 0);
    // Mode 0 counts as raw from two bytes a pulse upward, which suits the index stream with its
    // pair of bytes for each pulse. Shorter streams are read as Huffman data. decode_pulse_track
    // repeats this test and must stay in step with it.
    if (mode == 0 && len >= 2 * (int64_t)pulses) {
        // Raw big-endian values; those past the stream's bytes in the track read as zero.
        for (uint32_t i = 0; i < pulses; i++) {
            uint32_t v = 0;
            for (int k = 0; k < 4; k++) {
                int64_t p = 4 * (int64_t)i + k;
                v = v << 8 | (p < avail ? data[p] : 0);
            }
            out[i] = v;
        }
        return true;
    }
    bit_reader_t br{data, len, 0, 0, 0, false};
    std::vector<huffman_node_t> nodes;
    // Each sub-stream supplies some of the bits of every value, and the one with shift 0 is the
    // last. A part of 1 at shift 16 and a part of 0x2345 at shift 0 combine to 0x00012345. Every
    // round consumes at least two bytes, so a stream without a final part ends in failure.
    for (;;) {
        int b0 = br.byte(), b1 = br.byte();
        if (br.failed)
            return false;
        bool sign = b0 & 0x80;
        int shift = b0 & 0x7F;
        bool wide = b1 & 0x80;
        if (!read_tree(br, nodes, wide))
            return false;
        br.temp2 = 0;
        for (uint32_t i = 0; i < pulses; i++) {
            int n = 0;
            // When the root itself is a leaf, no bits are read and every pulse gets the same part.
            while (nodes[n].left >= 0) {
                n = br.bit() ? nodes[n].right : nodes[n].left;
                if (br.failed)
                    return false;
            }
            uint32_t v = nodes[n].value;
            // Sign extension fills the high bits before the shift: the byte 0xFF at shift 8
            // becomes 0xFFFFFF00.
            if (sign)
                v = wide ? (uint32_t)(int32_t)(int16_t)v : (uint32_t)(int32_t)(int8_t)v;
            out[i] |= v << (shift & 31);
        }
        br.temp2 = 0; // the next sub-stream starts with a fresh byte
        if (!shift)
            break;
    }
    return true;
}

uint32_t be24(const uint8_t *p) { return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]; }

int decode_pulse_track(fdi2raw_t *h)
{
    // The fixed table is a four-byte pulse count and four three-byte size fields. Below this check
    // it is read straight from the buffer.
    if (h->src_len < 16) {
        pclog_limited("FDI: track %d: pulse-stream track of %d bytes has no stream table\n",
                      h->track_no, h->src_len);
        return -1;
    }
    const uint8_t *d = h->src_buffer.data();
    uint32_t pulses = (uint32_t)d[0] << 24 | (uint32_t)d[1] << 16 | (uint32_t)d[2] << 8 | d[3];
    uint32_t size_avg = be24(d + 4), size_min = be24(d + 7), size_max = be24(d + 10),
             size_idx = be24(d + 13);
    if (!pulses)
        return -1;
    // Bounds the memory taken by the vectors below, which all have one entry for each pulse.
    if (pulses > FDI_PULSES_MAX) {
        pclog_limited("FDI: track %d: %u pulses are more than a track holds\n", h->track_no, pulses);
        return -1;
    }
    int64_t lens = (int64_t)(size_avg & 0x3FFFFF) + (size_min & 0x3FFFFF) + (size_max & 0x3FFFFF) +
                   (size_idx & 0x3FFFFF);
    if (16 + lens > h->src_len) {
        pclog_limited("FDI: track %d: pulse streams of %lld bytes run past the track's %d bytes\n",
                      h->track_no, (long long)lens, h->src_len - 16);
        return -1;
    }
    int64_t pos = 16;
    // Unpacks the stream at pos and steps over it, so the calls must follow the order in the
    // track: average, minimum, maximum, index.
    auto stream_at = [&](uint32_t size, std::vector<uint32_t> &out) {
        bool ok = fdi_decompress(pulses, size, d + pos, h->src_len - pos, out);
        pos += size & 0x3FFFFF;
        return ok;
    };
    fdi_pulse_cache_t &pc = h->pulse_cache[h->track_no];
    std::vector<uint32_t> avg, mn, mx, ix;
    bool ok = stream_at(size_avg, avg);
    if (ok && size_min && size_max) {
        ok = stream_at(size_min, mn) && stream_at(size_max, mx);
        if (ok)
            for (uint32_t i = 0; i < pulses; i++) {
                // The streams hold distances, not limits. Average 1000 with stored values 50 and
                // 20 gives a minimum of 950 and a maximum of 1030. The maximum has to be computed
                // first, because the next line overwrites the stored minimum.
                mx[i] = avg[i] + mn[i] - mx[i];
                mn[i] = avg[i] - mn[i];
            }
    } else if (ok) {
        // Without both limit streams the pulses have no spread. One that is present is still
        // stepped over, so the index stream is found at its place.
        pos += (size_min & 0x3FFFFF) + (size_max & 0x3FFFFF);
        mn = avg;
        mx = avg;
    }
    if (!ok) {
        pclog_limited("FDI: track %d: a pulse stream cannot be unpacked\n", h->track_no);
        return -1;
    }
    std::vector<uint8_t> a(pulses), b(pulses);
    std::vector<uint8_t> idx(pulses);
    int max_idx = 0;
    uint32_t total_avg = 0;
    int weak = 0, index_pulse = 0;
    if (!size_idx) {
        // Without an index stream every pulse is stable.
        max_idx = 2;
        for (uint32_t i = 0; i < pulses; i++) {
            // Both values reach max_idx, so each pulse counts as stable.
            idx[i] = i ? 4 : 2;
            total_avg += avg[i];
        }
    } else {
        int mode = (int)(size_idx >> 22) & 3;
        int64_t len = size_idx & 0x3FFFFF;
        if (!stream_at(size_idx, ix)) {
            pclog_limited("FDI: track %d: the index stream cannot be unpacked\n", h->track_no);
            return -1;
        }
        if (mode == 0 && len >= 2 * (int64_t)pulses) {
            // Pairs of bytes as the raw values leave them in memory (little-endian words).
            for (uint32_t i = 0; i < pulses; i++) {
                // File bytes 11 22 33 44 were unpacked as 0x11223344, so pulse 0 gets a = 0x44 and
                // b = 0x33, and pulse 1 gets a = 0x22 and b = 0x11.
                uint32_t k = 2 * i;
                a[i] = (uint8_t)(ix[k / 4] >> (8 * (k % 4)));
                b[i] = (uint8_t)(ix[(k + 1) / 4] >> (8 * ((k + 1) % 4)));
            }
        } else {
            // The first value decides for the whole stream which half holds the two counts. With
            // 0x00000200 or with 0x00020000 the result is a = 2 and b = 0.
            bool low = ix[0] & 0xFFFF;
            for (uint32_t i = 0; i < pulses; i++) {
                a[i] = (uint8_t)(low ? ix[i] >> 8 : ix[i] >> 16);
                b[i] = (uint8_t)(low ? ix[i] : ix[i] >> 24);
            }
        }
        for (uint32_t i = 0; i < pulses; i++)
            max_idx = std::max(max_idx, a[i] + b[i]);
        // Looks for the index position: find a pulse with b = 0, go on to the end of that run,
        // then on to the first pulse where a is no longer greater than b. With a = 4, 4, 3, 1 and
        // b = 0, 0, 1, 3 this is pulse 3. If the search comes full circle the result is 0.
        int first = -1;
        for (uint32_t i = 0; i < pulses && first < 0; i++)
            if (!b[i])
                first = (int)i;
        if (first >= 0) {
            int i = first;
            do {
                i = (i + 1) % (int)pulses;
            } while (i != first && !b[i]);
            while (i != first && a[i] > b[i])
                i = (i + 1) % (int)pulses;
            index_pulse = i == first ? 0 : i;
        }
        for (uint32_t i = 0; i < pulses; i++) {
            int s = a[i] + b[i];
            // A pulse with the highest sum is stable. Only stable pulses add to the length of the
            // turn; a weak one lies inside the interval of the next stable pulse and would be
            // counted twice.
            if (s >= max_idx)
                total_avg += avg[i];
            else
                weak++;
            idx[i] = (uint8_t)s;
        }
    }
    pclog_limited("FDI: pulse track: total_avg=%u index_pulse=%d max_idx=%d weak=%d (%u per cell)\n",
                  total_avg, index_pulse, max_idx, weak, total_avg / 100000);
    // The unpacked streams are kept with the track, so later loads skip the file and only decode a
    // new revolution.
    pc.avg = std::move(avg);
    pc.min = std::move(mn);
    pc.max = std::move(mx);
    pc.idx = std::move(idx);
    pc.total_avg = total_avg;
    pc.pulses = (int)pulses;
    pc.max_idx = max_idx;
    pc.index_pulse = index_pulse;
    pc.weak_count = weak;
    pc.loaded = 1;
    return 1;
}

// ---- pulse decoder state ----

struct pulse_sample_t {
    uint32_t length;
    int count;
};

// Working state of the decoder: the cells written so far and a ring of the last ten groups with
// their summed length and cell count. It is shared by all images and set up again for each
// revolution, so two decodes must not overlap.
int bitoffset;
pulse_sample_t psarray[10];
int array_index;
uint64_t total;
int totaldiv;

constexpr uint32_t RAND_TOP = 0x7FFFFFFF;

// The weak bits' randomness: a xorshift started from the track's number at every decode of a
// revolution, so that a track decodes the same on every run and after a state is loaded.
constexpr uint32_t RANDOM_SEED = 0x6D2B79F5;
uint32_t random_state = RANDOM_SEED;

void random_start(int track)
{
    const uint32_t s = RANDOM_SEED ^ ((uint32_t)track * 0x9E3779B9u);
    random_state = s ? s : RANDOM_SEED; // xorshift never leaves 0
}

uint32_t rand31() { return xorshift32(random_state) & RAND_TOP; }

// Favours small deviations: the lower half of the inputs maps to the lowest quarter of the range,
// and the slope then rises to 2 and 4. The pieces meet with steps of at most 2, and the top input
// reaches about RAND_TOP.
uint32_t skew(uint32_t x)
{
    if (x <= 0x1FFFFFFF)
        return x;
    if (x <= 0x2FFFFFFF)
        return 2 * x - 0x1FFFFFFF;
    return 4 * x - 0x7FFFFFFF;
}

void copy_words(const fdi2raw_t *h, uint16_t *words)
{
    // Rounds up to whole words, so the caller needs room for the last partial one. The two spare
    // bytes of the cell buffer cover its second half.
    int n = (h->cell_count + 15) / 16;
    for (int i = 0; i < n; i++)
        words[i] = (uint16_t)(h->cells[2 * i] << 8 | h->cells[2 * i + 1]);
}

} // namespace

fdi2raw_t *fdi2raw_header(FILE *f)
{
    pclog("ALLOC: memory allocated %d\n", 0);
    if (!f)
        return nullptr;
    uint8_t header[2048] = {};
    // The caller's file position is put back after the header and the file size have been read.
    long here = ftell(f);
    fseek(f, 0, SEEK_SET);
    size_t got = fread(header, 1, sizeof(header), f);
    fseek(f, 0, SEEK_END);
    int64_t file_size = ftell(f);
    fseek(f, here < 0 ? 0 : here, SEEK_SET);
    if (got < 25 || memcmp(header, SIGNATURE, 25))
        return nullptr;
    int major = header[140], minor = header[141];
    // Accepts versions 1.0, 2.0 and 2.1.
    if (!((major == 1 || major == 2) && minor == 0) && !(major == 2 && minor == 1))
        return nullptr;
    if (header[144] > 1) {
        pclog("FDI: last head %d in the header: only one or two sides exist\n", header[144]);
        return nullptr;
    }
    if (got < 512) {
        pclog("FDI: the file ends inside its header (%zu bytes)\n", got);
        return nullptr;
    }
    fdi2raw_t *h = new fdi2raw_t();
    h->src_buffer.assign(FDI_SRC_MAX, 0);
    h->cells.assign(CELL_BYTES + 2, 0);
    h->cell_timing.assign(FDI_CELLS_MAX, 0);
    h->clock_positions.assign(FDI_CLOCKS_MAX, 0);
    memcpy(h->header, header, sizeof(header));
    // The file is kept for later track loads, so it must stay open as long as the handle is used.
    // fdi2raw_header_free does not close it.
    h->file = f;
    h->file_size = file_size;
    h->last_head = header[144];
    // The header holds the last cylinder and the last head, both counted from 0: 79 and 1 give 80
    // * 2 = 160 tracks.
    int tracks = ((header[142] << 8 | header[143]) + 1) * (h->last_head + 1);
    h->track_count = tracks > FDI_MAX_TRACKS ? FDI_MAX_TRACKS : tracks;
    h->disk_type = header[145];
    // Stored with an offset of 128, so a byte of 172 means 300 turns a minute.
    h->rpm = header[146] + 128;
    h->write_protect = header[147] & 1;
    pclog("FDI version %d.%d\n", major, minor);
    pclog("last_track=%d rotation_speed=%d\n", h->track_count, h->rpm);
    // Track data start after the 512-byte header and follow each other without gaps, so each
    // offset is the sum of the lengths before it. The unused entries repeat the end and give a
    // length of 0.
    h->track_offset[0] = 512;
    for (int t = 0; t < h->track_count; t++)
        h->track_offset[t + 1] =
            h->track_offset[t] + track_length(header[152 + 2 * t], header[153 + 2 * t]);
    for (int t = h->track_count; t < FDI_MAX_TRACKS; t++)
        h->track_offset[t + 1] = h->track_offset[t];
    return h;
}

int fdi2raw_header_free(fdi2raw_t *h)
{
    delete h;
    pclog("FREE: memory allocated %d\n", 0);
    return 0;
}

// Returns the number of cells for an ordinary track, 1 for a pulse track, 0 when there are no data
// or an error was flagged, and -1 when the track cannot be decoded. Only pulse tracks write to
// timing, index and multirev.
int fdi2raw_loadtrack(fdi2raw_t *h, uint16_t *cell_words, uint16_t *timing, int track, int *length,
                      int *index, int *multirev, int density)
{
    if (!h || track < 0 || track >= h->track_count)
        return 0; // beyond the track table: no data
    if (h->pulse_cache[track].loaded)
        return fdi2raw_loadrevolution_2(h, cell_words, timing, track, length, index, multirev, density);
    h->error = 0;
    int64_t off = h->track_offset[track];
    h->src_len = (int)(h->track_offset[track + 1] - off);
    h->track_no = track;
    h->type_byte = h->header[152 + 2 * track];
    h->size_byte = h->header[153 + 2 * track];
    if (off + h->src_len > h->file_size) {
        pclog_limited("FDI: track %d: its %d bytes at offset %lld are past the end of the file\n",
                      track, h->src_len, (long long)off);
        return 0;
    }
    size_t got = 0;
    if (!fseek(h->file, (long)off, SEEK_SET))
        got = fread(h->src_buffer.data(), 1, (size_t)h->src_len, h->file);
    if (got < (size_t)h->src_len) {
        pclog_limited("FDI: track %d: reading its %d bytes failed\n", track, h->src_len);
        // Clears the end-of-file or error state so that it does not linger into the next load.
        clearerr(h->file);
        return 0;
    }
    // Cells must start as zeros: pulse decoding writes only the ones, and clock_pass may look one
    // cell past the last one written.
    std::fill(h->cells.begin(), h->cells.end(), 0);
    h->cell_timing[0] = 0;
    h->src = 0;
    uint8_t type = h->type_byte;
    h->bit_rate = type >= 0xE0 ? bit_rate_table[type & 0x0F] : 250;
    h->cell_count = h->clock_count = 0;
    pclog_limited("track %d: srclen: %d track_type: %02X, bitrate: %d\n", track, h->src_len, type,
                  h->bit_rate);

    int result;
    if (type >= 0x80 && type <= 0xBF) {
        result = decode_pulse_track(h);
    } else if (type >= 0xE0 && type <= 0xEF) {
        result = decode_sectors_described(h);
    } else if (type <= 0x0F) {
        decode_normal_track[type](h);
        // The fixed layouts leave their clocks open; decode_sectors_described has resolved its own
        // before returning.
        clock_pass(h);
        result = h->cell_count;
    } else if (type >= 0xF0) {
        uint32_t count = h->src_len >= 4 ? be32_at(h, 0) : 0;
        // A count above FDI_CELLS_MAX is caught first, so the rounding in the next test cannot
        // wrap around and the copy fits both buffers.
        if (h->src_len < 4 || count > (uint32_t)FDI_CELLS_MAX ||
            (count + 7) / 8 > (uint32_t)(h->src_len - 4)) {
            pclog_limited("FDI: track %d: raw track of %u cells does not fit its %d bytes\n", track,
                          count, h->src_len);
            return -1;
        }
        memcpy(h->cells.data(), h->src_buffer.data() + 4, (count + 7) / 8);
        h->cell_count = (int)count;
        result = (int)count;
    } else {
        pclog_limited("track %d: unknown track type 0x%02X\n", track, type);
        result = -1;
    }
    if (h->error)
        return 0;
    if (result <= 0)
        return result;
    // decode_pulse_track only fills the cache; the cells come from decoding one revolution out of
    // it.
    if (h->pulse_cache[track].loaded)
        return fdi2raw_loadrevolution_2(h, cell_words, timing, track, length, index, multirev, density);
    if (length)
        *length = h->cell_count;
    if (cell_words)
        copy_words(h, cell_words);
    return result;
}

int fdi2raw_loadrevolution(fdi2raw_t *h, uint16_t *cell_words, uint16_t *timing, int track,
                           int *length, int density)
{
    return fdi2raw_loadrevolution_2(h, cell_words, timing, track, length, nullptr, nullptr, density);
}

int fdi2raw_loadrevolution_2(fdi2raw_t *h, uint16_t *cell_words, uint16_t *timing, int track,
                             int *length, int *index, int *multirev, int density)
{
    // Works from the cache alone, so fdi2raw_loadtrack must have loaded this track before.
    if (!h || track < 0 || track >= FDI_MAX_TRACKS || !h->pulse_cache[track].loaded)
        return 0;
    random_start(track);
    const fdi_pulse_cache_t &pc = h->pulse_cache[track];
    const int d = density & 3;
    const int pulses = pc.pulses;
    const uint32_t *avg = pc.avg.data(), *mn = pc.min.data(), *mx = pc.max.data();
    const uint8_t *idx = pc.idx.data();
    const uint32_t max_idx = (uint32_t)pc.max_idx;
    std::fill(h->cells.begin(), h->cells.end(), 0);

    // Nominal lengths of short and long spans, as fractions of the turn. A turn of 8000000 gives
    // 160 and 640, and the running estimate may move between 544 and 736.
    uint32_t std2 = pc.total_avg / 50000, std8 = pc.total_avg / 12500;
    uint32_t lo_win = std8 - std8 * 15 / 100, hi_win = std8 + std8 * 15 / 100;
    int index_result = pc.index_pulse;

    int s = -1;
    // The start must be a stable pulse after another stable one and at least three quarters of
    // std2 long: 120 in the example of 160.
    for (int k = 1; k < pulses && s < 0; k++)
        if (idx[k] >= max_idx && idx[k - 1] >= max_idx && mn[k] >= std2 - pc.total_avg / 200000)
            s = k;
    // The lower limit on std8 keeps a8, by which lengths are divided below, well away from 0.
    if (s < 0 || std8 < 16) {
        if (s < 0)
            pclog_limited("FDI: No stable and long-enough pulse in track.\n");
        else
            pclog_limited("FDI: track %d: pulses too short to decode (turn of %u)\n", track,
                          pc.total_avg);
    } else {
        // Fills the ring with ten nominal samples, so the first estimate is usable before any real
        // group has been measured.
        for (pulse_sample_t &p : psarray)
            p = {std2, d + 1};
        total = 10ull * std2;
        totaldiv = 10 * (d + 1);
        array_index = 0;
        bitoffset = 0;
        // lap rises each time pulse s is taken. It goes to 0 at the start, the first full turn
        // only trains the estimate and the jitter, cells are stored while it is 1, and reaching 2
        // ends the decode.
        int i = s - 1, n = s, lap = -1;
        uint32_t ref = 0, adjust = 0;
        int64_t jitter = 0;
        bool cut = false;
        h->cell_count = 0;
        while (lap < 2) {
            uint32_t a8 = (uint32_t)((total << (d + 2)) / (uint64_t)(totaldiv ? totaldiv : 1));
            if (a8 < lo_win || a8 > hi_win)
                a8 = std8;
            // Pulses are gathered until they span three sixteenths of a8, 120 for an a8 of 640.
            // Shorter ones are merged with what follows.
            uint32_t target = a8 / 4 - a8 / 16;
            uint32_t acc = 0;
            while (acc < target && lap < 2) {
                if (++i >= pulses)
                    i = 0;
                if (i == n) {
                    int guard = 0;
                    // n is the next stable pulse after i. The guard ends the search after one
                    // turn.
                    do {
                        if (++n >= pulses)
                            n = 0;
                    } while (idx[n] < max_idx && ++guard < pulses);
                }
                if (idx[i] >= max_idx) {
                    // A shift of the previous edge is taken back here, so the random shifts do not
                    // add up over the turn.
                    uint32_t a = (uint32_t)(avg[i] - jitter);
                    uint32_t lo = mn[i], hi = mx[i];
                    if (jitter >= 0)
                        hi = (uint32_t)(hi - jitter);
                    else
                        lo = (uint32_t)(lo - jitter);
                    // Moving this edge early makes the next stable interval longer, and moving it
                    // late makes it shorter, so the spread allowed for pulse n limits the shift as
                    // well.
                    if (mx[n] - avg[n] < a - lo)
                        lo = a - (mx[n] - avg[n]);
                    if (avg[n] - mn[n] < hi - a)
                        hi = a + (avg[n] - mn[n]);
                    if (lo < ref)
                        lo = ref;
                    uint32_t r = rand31();
                    if (r >= 0x3FFFFFFF)
                        jitter = (int64_t)((uint64_t)skew(r - 0x3FFFFFFF) * (uint32_t)(hi - a) / RAND_TOP);
                    else
                        jitter = -(int64_t)((uint64_t)skew(r) * (uint32_t)(a - lo) / RAND_TOP);
                    a = (uint32_t)(a + jitter);
                    if (a < lo || a > hi) {
                        pclog_limited("FDI: avg_pulse outside bounds! avg=%u min=%u max=%u\n", a, lo, hi);
                        pclog_limited("FDI: avgp=%u (%u) minp=%u (%u) maxp=%u (%u) jitter=%d i=%d ni=%d\n",
                                      avg[i], avg[n], mn[i], mn[n], mx[i], mx[n], (int)jitter, i, n);
                    }
                    if (a < ref)
                        pclog_limited("FDI: avg_pulse < ref_pulse! (%u < %u)\n", a, ref);
                    // ref is where the last accepted weak pulse split this interval. With a length
                    // of 640 and a weak pulse at 300, the first part has added 300 and this line
                    // adds the remaining 340.
                    acc = acc + a - ref;
                    ref = 0;
                    if (i == s)
                        lap++;
                } else {
                    uint32_t r = rand31();
                    // A weak pulse appears with a probability of about idx / max_idx: 1 of 4 shows
                    // up in roughly a quarter of the turns, and 0 never does.
                    if (idx[i] && r <= (uint64_t)idx[i] * RAND_TOP / (max_idx ? max_idx : 1)) {
                        uint32_t a = avg[i];
                        r = rand31();
                        if (r >= 0x3FFFFFFF)
                            a = (uint32_t)(a + (uint64_t)(mx[i] - a) * skew(r - 0x3FFFFFFF) / RAND_TOP);
                        else
                            a = (uint32_t)(a - (uint64_t)(a - mn[i]) * skew(r) / RAND_TOP);
                        // The weak edge must fall after the previous one and before the next
                        // stable edge, or the differences above would go negative.
                        if (a > ref && (int64_t)a < (int64_t)avg[n] - jitter) {
                            acc = acc + a - ref;
                            ref = a;
                        }
                    }
                }
                if (i == pc.index_pulse && lap == 1)
                    index_result = bitoffset;
            }
            // Cells of the group.
            uint32_t c = 0, q = a8 / 4, p = acc;
            if (d) {
                uint32_t step = a8 / 2;
                // Takes out long spans in steps of four cells, so the product below stays small.
                // With density 1, a8 640 and a span of 1600, k is 4, leaving 320 and 16 cells; the
                // rest adds 4, giving 20.
                if (p >= a8) {
                    uint32_t k = (p - a8) / step + 1;
                    p -= k * step;
                    c += 4 * k;
                }
                // After this scaling one cell is a8 long. Spans within a quarter cell of a whole
                // number are rounded to it; those in between also weigh in adjust, the error of
                // the previous group. With a8 640 a span of 205 gives 3 cells, but 2 if the group
                // before was 11 too short.
                p *= 8;
                while (p >= 4 * a8 + q) {
                    p -= 2 * a8;
                    c += 2;
                }
                if (p >= 3 * a8 + q) {
                    if (p > 4 * a8 - q)
                        c += 4;
                    else
                        c += ((p / 4 - adjust) * 2 > 2 * a8 - q) ? 4 : 3;
                } else if (p > 3 * a8 - q) {
                    c += 3;
                } else if (p >= 2 * a8 + q) {
                    c += ((p / 4 - adjust) * 2 < a8 + q) ? 2 : 3;
                } else {
                    c += 2;
                }
            } else {
                // The same scheme for density 0, where a8 covers four cells and a group may be a
                // single cell. Both branches yield at least one cell, so the division by c below
                // is defined.
                if (p >= 2 * a8) {
                    uint32_t k = (p - 2 * a8) / a8 + 1;
                    p -= k * a8;
                    c += 4 * k;
                }
                p *= 4;
                while (p >= 3 * a8 + q) {
                    p -= 2 * a8;
                    c += 2;
                }
                if (p >= 2 * a8 + q) {
                    if (p > 3 * a8 - q)
                        c += 3;
                    else
                        c += (p / 2 - adjust >= a8 + q) ? 3 : 2;
                } else if (p > 2 * a8 - q) {
                    c += 2;
                } else if (p >= a8 + q) {
                    c += (p / 2 - adjust <= a8 - q) ? 1 : 2;
                } else {
                    c += 1;
                }
            }
            // No turn holds more cells than the buffer; longer groups only train the average.
            if (c > (uint32_t)FDI_CELLS_MAX)
                c = FDI_CELLS_MAX;
            if (lap == 1 && !cut) {
                // The turn is cut at the first group that does not fit, and later groups are not
                // stored even if they would fit. The loop still runs on to its normal end.
                if ((uint64_t)bitoffset + c > (uint64_t)FDI_CELLS_MAX - 1) {
                    pclog_limited("FDI: track %d: turn longer than %d cells, cut there\n", track,
                                  FDI_CELLS_MAX);
                    cut = true;
                } else {
                    uint16_t t = (uint16_t)(acc / c);
                    for (uint32_t k = 0; k < c; k++)
                        h->cell_timing[bitoffset + k] = t;
                    bitoffset += (int)c;
                    // A group is c - 1 zeros and a final one, the flux change: 4 cells become
                    // 0001. The zeros are there already because the buffer was cleared.
                    cell_set(h, bitoffset - 1, 1);
                }
            }
            // Expected minus measured length of this group, kept for the borderline cases of the
            // next one. The unsigned wrap for a negative difference cancels out when it is
            // subtracted.
            adjust = ((a8 * c) >> (d + 2)) - acc;
            // The oldest sample leaves the sums before its slot is overwritten, so total and
            // totaldiv match the ring at all times.
            total -= psarray[array_index].length;
            totaldiv -= psarray[array_index].count;
            psarray[array_index] = {acc, (int)c};
            total += acc;
            totaldiv += (int)c;
            if (++array_index > 9)
                array_index = 0;
        }
        h->cell_count = bitoffset;
    }

    pclog_limited("track %d: nbits=%d avg len=%.2f weakbits=%d idx=%d\n", track, bitoffset,
                  bitoffset ? (double)pc.total_avg / bitoffset : 0.0, pc.weak_count, pc.index_pulse);
    // Set only for tracks with ten or more weak pulses and otherwise left alone, so the caller
    // must clear it beforehand.
    if (multirev && pc.weak_count >= 10)
        *multirev = 1;
    if (length)
        *length = h->cell_count;
    int written = 0;
    if (h->cell_count > 0 && cell_words)
        copy_words(h, cell_words);
    if (h->cell_count >= 8 && timing) {
        double per_cell = (double)pc.total_avg / h->cell_count;
        for (int k = 0; k < h->cell_count / 8; k++) {
            double sum = 0;
            for (int j = 0; j < 8; j++)
                sum += h->cell_timing[8 * k + j];
            // One entry for eight cells, with 1000 as the average of the turn: cells of 84 where
            // the average is 80 give 1050. Cells left over after the last full eight get no entry.
            timing[k] = (uint16_t)(int)(sum * 0.125 * 1000 / per_cell);
        }
        written = h->cell_count / 8;
    }
    if (timing) {
        // The first entry is repeated twice after the last, so the array needs room for cell_count
        // / 8 + 2 entries.
        timing[written] = timing[0];
        timing[written + 1] = timing[0];
    }
    if (index)
        *index = index_result;
    return 1;
}

// Returns the number of tracks over all sides, one more than the highest index fdi2raw_loadtrack
// accepts.
int fdi2raw_get_last_track(fdi2raw_t *h) { return h->track_count; }
int fdi2raw_get_last_head(fdi2raw_t *h) { return h->last_head; }
int fdi2raw_get_rotation(fdi2raw_t *h) { return h->rpm; }
// The rate belongs to the last track that was read from the file; a track served from the pulse
// cache does not change it.
int fdi2raw_get_bit_rate(fdi2raw_t *h) { return h->bit_rate; }
int fdi2raw_get_type(fdi2raw_t *h) { return h->disk_type; }
int fdi2raw_get_write_protect(fdi2raw_t *h) { return h->write_protect; }
// Judged by the type of the first track alone: 22 for type 0x02, the layout written by
// track_amiga_hd, and 11 for anything else.
int fdi2raw_get_num_sector(fdi2raw_t *h) { return h->header[152] == 0x02 ? 22 : 11; }
