// Matrox Millennium and Mystique: VGA and CRTC extension ports, display timing, the Mystique
// cursor, the memory apertures and PCI space, the control aperture with its status, interrupt
// and DAC registers, and the write ring and DMA lists served by the worker thread.
#include "video/vid_mga.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/config.h"
#include "core/io.h"
#include "core/log.h"
#include "core/pci.h"
#include "core/pit.h"
#include "cpu/cpu.h"
#include "video/vid_mga_engine.h"
#include "video/vid_svga_render.h"
#include "video/vid_table.h"
#include "video/video.h"

// Presents two related cards to the guest through one shared mystique_t and hands their drawing
// work to a worker thread. Drawing-register and host-data writes enter a ring that fifo_thread
// drains into the engine. For DMA lists the emulation thread copies guest words into two streams,
// which the worker walks under dma_lock. The worker reports completion through pending flags,
// which a periodic timer turns into status bits and interrupts. Display registers bypass the ring
// and take effect at once, by way of svga_recalctimings and mystique_recalc_mapping, while image
// reads first wait for the ring to drain.
uint8_t dither5[256][4];
uint8_t dither6[256][4];

namespace {

constexpr const char *ROM_MILLENNIUM = "matroxisstormr2.BIN";
constexpr const char *ROM_MYSTIQUE = "MYSTIQUE.VBI";

// The Matrox ring counts as full one entry early.
constexpr uint32_t MGA_FIFO_FULL = 0xFFFF;
// Ring entries carried out, and list steps taken, before the worker looks at the other source.
constexpr int MGA_FIFO_BATCH = 100;
constexpr int MGA_DMA_BATCH = 256;

constexpr uint32_t CTRL_SIZE = 0x4000;
constexpr uint32_t APERTURE_SIZE = 0x800000;

inline mystique_t *card(void *p) { return static_cast<mystique_t *>(p); }
inline bool is_mystique(const mystique_t *m) { return m->card_kind == MGA_MYSTIQUE; }
inline uint32_t vram_size(const mystique_t *m) { return (uint32_t)m->vram_size_mb << 20; }

inline void charge_read(int cost, int n)
{
    egareads += n;
    cpu_state.cycles -= cost;
    cycles_lost += cost;
}
inline void charge_write(int cost, int n)
{
    egawrites += n;
    cpu_state.cycles -= cost;
    cycles_lost += cost;
}

// Both positions run freely and are masked only when indexing the ring, so unsigned subtraction
// stays right across the wrap: write 2 and read FFFFFFFEh give 4 entries.
inline uint32_t pending(const mystique_t *m)
{
    return m->fifo_write_pos.load(std::memory_order_acquire) - m->fifo_read_pos.load(std::memory_order_acquire);
}

// Both ranges are removed before any are installed, so repeated calls never stack handlers. The
// range at 3A0h is added only while misc_out bit 0 is clear, the setting in which the CRTC answers
// at 3Bxh.
void port_handlers(mystique_t *m, bool install)
{
    io_removehandler(0x3C0, 0x20, mystique_in, nullptr, nullptr, mystique_out, nullptr, nullptr, m);
    io_removehandler(0x3A0, 0x20, mystique_in, nullptr, nullptr, mystique_out, nullptr, nullptr, m);
    if (!install)
        return;
    io_sethandler(0x3C0, 0x20, mystique_in, nullptr, nullptr, mystique_out, nullptr, nullptr, m);
    if (!(m->svga.misc_out & 1))
        io_sethandler(0x3A0, 0x20, mystique_in, nullptr, nullptr, mystique_out, nullptr, nullptr, m);
}

// CRTCEXT4 selects the 64 KB bank; in the 128 KB window the bank is taken in 128 KB steps.
void set_banks(mystique_t *m)
{
    // Graphics register 6 bits 2-3 equal to zero mean the 128 KB window, where bank bit 0 is
    // dropped. With CRTCEXT4 = 5 the bank base is 50000h for a 64 KB window but 40000h for the 128
    // KB one.
    const uint32_t mask = (m->svga.gc_regs[6] & 0x0C) ? 0x7F0000 : 0x7E0000;
    m->svga.read_bank = m->svga.write_bank = ((uint32_t)m->crtcext[4] << 16) & mask;
}

void update_cursor(mystique_t *m)
{
    svga_t *svga = &m->svga;
    const int x = (int)m->cursor_x - 64, y = (int)m->cursor_y - 64;
    svga->hwcursor.x = x;
    svga->hwcursor.xoff = 0;
    svga->hwcursor.y = std::max(y, 0);
    svga->hwcursor.yoff = y < 0 ? -y : 0;
    // Lines cut off at the top are skipped in the cursor image too (16 bytes per line).
    svga->hwcursor.addr = ((int)m->xcuradd << 10) + svga->hwcursor.yoff * 16;
}

// --------------------------------------------------------------------------------------------
// CRTC and CRTCEXT

void crtc_write(mystique_t *m, uint8_t val)
{
    svga_t *svga = &m->svga;
    const int i = svga->crtc_index & 0x3F;
    if (!svga_crtc_writable(svga, i, val))
        return;
    const uint8_t old = svga->crtc_regs[i];
    svga->crtc_regs[i] = val;
    if (old == val)
        return;
    if (i != 0x0E && i != 0x0F && i != 0x10) {
        svga->redraw_count = changeframecount;
        svga_recalctimings(svga);
    }
    // Clearing bit 4 acknowledges the vertical interrupt. The interrupt line is re-evaluated on
    // other changes too, because bit 5 masks the same source in mystique_update_irq.
    if (i == 0x11) {
        if (!(val & 0x10))
            m->status &= ~MGA_STATUS_VSYNCPEN;
        mystique_update_irq(m);
    }
}

uint8_t crtc_read(const mystique_t *m)
{
    const int i = m->svga.crtc_index & 0x3F;
    // Only the standard registers 00h-18h and three extended ones read back; the other indices
    // give 0.
    if (i <= 0x18 || i == 0x22 || i == 0x24 || i == 0x26)
        return m->svga.crtc_regs[i];
    return 0;
}

void crtcext_write(mystique_t *m, uint8_t val)
{
    svga_t *svga = &m->svga;
    // crtcext_idx holds whatever byte the guest wrote, so it must be checked before it indexes the
    // six-entry register set.
    const int i = m->crtcext_idx;
    if (i < 0 || i > 5)
        return;
    m->crtcext[i] = val;
    if (i < 4) {
        svga->redraw_count = changeframecount;
        svga_recalctimings(svga);
    }
    // The call above ran with the old chain4_packed, so the timings are worked out again once the
    // flag is updated.
    if (i == 3) {
        svga->chain4_packed = (val & 0x80) ? 1 : 0;
        svga_recalctimings(svga);
    }
    if (i == 4)
        set_banks(m);
}

uint8_t crtcext_read(const mystique_t *m)
{
    return (m->crtcext_idx >= 0 && m->crtcext_idx <= 5) ? m->crtcext[m->crtcext_idx] : 0xFF;
}

// Register 6 needs its own path because bits 2-3 move the VGA window, which is this card's mapping
// to maintain, and bit 0 switches between text and graphics, which changes the timings. An
// unchanged value returns early and avoids rebuilding the mappings.
void gr06_write(mystique_t *m, uint8_t val)
{
    svga_t *svga = &m->svga;
    const uint8_t old = svga->gc_regs[6];
    if (old == val)
        return;
    svga->gc_regs[6] = val;
    mystique_recalc_mapping(m);
    if ((old ^ val) & 1)
        svga_recalctimings(svga);
}

// --------------------------------------------------------------------------------------------
// Mystique DAC registers

uint8_t xreg_read(mystique_t *m)
{
    // The index was latched by an earlier write to port 3C8h or aperture register 3C00h, which the
    // palette address shares.
    const int idx = m->xreg_idx;
    switch (idx) {
    case 0x00:
    case 0x20:
    case 0x3F: return 0xFF;
    case 0x04: return (uint8_t)m->xcuradd;
    case 0x05: return (uint8_t)(m->xcuradd >> 8);
    case 0x06: return m->xcurctrl;
    // Each cursor colour is one word read a byte at a time: index 09h shifts by 8 and returns the
    // second byte.
    case 0x08:
    case 0x09:
    case 0x0A: return (uint8_t)(m->cursor_colour[0] >> (8 * (idx - 0x08)));
    case 0x0C:
    case 0x0D:
    case 0x0E: return (uint8_t)(m->cursor_colour[1] >> (8 * (idx - 0x0C)));
    case 0x10:
    case 0x11:
    case 0x12: return (uint8_t)(m->cursor_colour[2] >> (8 * (idx - 0x10)));
    case 0x18: return m->xvrefctrl;
    case 0x19: return m->xmulctrl;
    case 0x1A: return m->xpixclkctrl;
    case 0x1D: return m->xgenctrl;
    case 0x1E: return m->xmiscctrl;
    case 0x2A: return m->xgenioctrl;
    case 0x2B: return m->xgeniodata;
    case 0x2C: return m->xsyspllm;
    case 0x2D: return m->xsysplln;
    case 0x2E: return m->xsyspllp;
    case 0x2F:
    case 0x4F: return 0x40; // PLLs locked
    case 0x38: return (uint8_t)m->xzoomctrl;
    // Returns one bit per colour channel, set when palette entry 0 is below 80h in that channel.
    // An entry with blue 0, green FFh and red 0 gives 1 + 4 = 5.
    case 0x3A: {
        const svga_dac_entry_t &e = m->svga.dac_palette[0];
        return (uint8_t)((e.b < 0x80 ? 1 : 0) | (e.g < 0x80 ? 2 : 0) | (e.r < 0x80 ? 4 : 0));
    }
    case 0x3C:
    case 0x3D: return 0;
    case 0x3E: return m->xcrcbitsel;
    case 0x40: return m->xcolkeymskl;
    case 0x41: return m->xcolkeymskh;
    case 0x42: return m->xcolkeyl;
    case 0x43: return m->xcolkeyh;
    case 0x4C: return (uint8_t)m->xpixpll_m;
    case 0x4D: return (uint8_t)m->xpixpll_n;
    // Rebuilds the byte that xreg_write splits into p (bits 0-2) and s (bits 3-4): s = 2 and p = 3
    // read back as 13h.
    case 0x4E: return (uint8_t)((m->xpixpll_s << 3) | m->xpixpll_p);
    default:
        if (idx > 0x4F)
            return 0xFF;
        pclog_limited("Read XREG %02x\n", idx);
        return 0xFF;
    }
}

void xreg_write(mystique_t *m, uint8_t val)
{
    const int idx = m->xreg_idx;
    svga_t *svga = &m->svga;
    auto set_byte = [](uint32_t &w, int byte, uint8_t v) {
        w = (w & ~(0xFFu << (8 * byte))) | ((uint32_t)v << (8 * byte));
    };
    switch (idx) {
    case 0x04:
        // The cursor address has 13 bits, 8 here and 5 in the next register. Each half is replaced
        // separately and update_cursor runs after both, so an intermediate address can be in
        // effect between the two writes.
        m->xcuradd = (uint16_t)((m->xcuradd & 0x1F00) | val);
        update_cursor(m);
        break;
    case 0x05:
        m->xcuradd = (uint16_t)((m->xcuradd & 0xFF) | ((val & 0x1F) << 8));
        update_cursor(m);
        break;
    case 0x06:
        m->xcurctrl = val;
        // Any non-zero mode enables the cursor, but mystique_hwcursor_draw puts pixels on the
        // screen only for mode 2.
        svga->hwcursor.ena = (val & 3) != 0;
        break;
    case 0x08:
    case 0x09:
    case 0x0A: set_byte(m->cursor_colour[0], idx - 0x08, val); break;
    case 0x0C:
    case 0x0D:
    case 0x0E: set_byte(m->cursor_colour[1], idx - 0x0C, val); break;
    case 0x10:
    case 0x11:
    case 0x12: set_byte(m->cursor_colour[2], idx - 0x10, val); break;
    case 0x18: m->xvrefctrl = val; break;
    case 0x19:
        m->xmulctrl = val;
        svga_recalctimings(svga);
        break;
    case 0x1A: m->xpixclkctrl = val; break;
    case 0x1D: m->xgenctrl = val; break;
    case 0x1E:
        m->xmiscctrl = val;
        svga_set_ramdac_type(svga, (val & 8) ? 1 : 0);
        break;
    case 0x2A: m->xgenioctrl = val; break;
    case 0x2B: m->xgeniodata = val; break;
    case 0x2C: m->xsyspllm = val; break;
    case 0x2D: m->xsysplln = val; break;
    case 0x2E: m->xsyspllp = val; break;
    case 0x38: m->xzoomctrl = val & 3; break;
    case 0x3E: m->xcrcbitsel = val & 0x1F; break;
    case 0x40: m->xcolkeymskl = val; break;
    case 0x41: m->xcolkeymskh = val; break;
    case 0x42: m->xcolkeyl = val; break;
    case 0x43: m->xcolkeyh = val; break;
    case 0x4C:
        // The m, n and p values feed the pixel clock in mystique_recalctimings, so the timings are
        // redone after each PLL register write.
        m->xpixpll_m = val;
        svga_recalctimings(svga);
        break;
    case 0x4D:
        m->xpixpll_n = val;
        svga_recalctimings(svga);
        break;
    case 0x4E:
        m->xpixpll_p = val & 7;
        m->xpixpll_s = (val >> 3) & 3;
        svga_recalctimings(svga);
        break;
    case 0x1F:
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x25:
    case 0x26:
    case 0x27:
    case 0x28:
    case 0x29:
    case 0x30:
    case 0x31:
    case 0x32:
    case 0x33:
    case 0x34:
    case 0x35:
    case 0x36:
    case 0x37:
    case 0x44:
    case 0x45:
    case 0x46:
    case 0x48:
    case 0x49:
    case 0x4A: pclog_limited("Write XREG %02x %02x\n", idx, val); break;
    default: break; // read-only, reserved or beyond the file: ignored
    }
}

// --------------------------------------------------------------------------------------------
// DMA lists: the emulation thread copies the words, the worker walks them

// How often the emulation thread copies list words while a list runs.
constexpr uint64_t MGA_FETCH_USEC = 10;

// One 32-bit word of guest RAM; outside RAM reads all ones. Emulation thread only: the CPU's
// stores into RAM are plain, so no other thread may read RAM while the guest runs.
uint32_t dma_read_word(uint32_t addr)
{
    // The limit is the smaller of the configured memory and the allocated buffer. The sum is done
    // in 64 bits so that address FFFFFFFCh + 4 does not wrap to 0 and pass the test.
    addr &= ~3u;
    uint64_t limit = (uint64_t)mem_size * 1024;
    if (limit > ram_size)
        limit = ram_size;
    if (!ram || (uint64_t)addr + 4 > limit)
        return 0xFFFFFFFF;
    uint32_t v;
    memcpy(&v, ram + addr, 4);
    return v;
}

// Emulation thread: copies words from fetch up to the list end, as far as the ring has room.
void stream_fill(mga_list_stream_t &s, uint32_t end)
{
    // This thread is the stream's only producer, so its own head needs no ordering; the acquire on
    // tail ensures the worker has finished reading a slot before it is reused.
    const uint32_t h = s.head.load(std::memory_order_relaxed);
    const uint32_t room = MGA_LIST_WORDS - (h - s.tail.load(std::memory_order_acquire));
    uint32_t n = 0;
    // An XOR below 4 means both addresses lie in the same dword, so mode bits in the end pointer
    // are ignored: 1001h ^ 1000h = 1 stops the copy. The test is for equality, not order, so an
    // end below fetch lets copying run on until the ring is full.
    for (; n < room && ((end ^ s.fetch) >= 4); n++, s.fetch += 4)
        s.words[(h + n) & (MGA_LIST_WORDS - 1)] = dma_read_word(s.fetch);
    // Head is published after the words are stored; the release keeps the worker from seeing the
    // count before the data.
    if (n)
        s.head.store(h + n, std::memory_order_release);
}

// Emulation thread, under dma_lock: the primary words follow PRIMADDRESS from here on.
void prim_restart(mystique_t *m)
{
    // Setting tail to head discards words copied for the old address. Tail normally belongs to the
    // worker, so this is valid only under dma_lock, which the worker holds while taking primary
    // words.
    mga_list_stream_t &s = m->prim_stream;
    s.tail.store(s.head.load(std::memory_order_relaxed), std::memory_order_relaxed);
    s.fetch = m->primaddress & ~3u;
}

// Worker: the words of a stream it may take now.
inline uint32_t stream_ready(const mga_list_stream_t &s)
{
    return s.head.load(std::memory_order_acquire) - s.tail.load(std::memory_order_relaxed);
}

// The caller must have checked stream_ready first, as nothing here stops tail from passing head.
// The word is read before tail is released, since the slot may be refilled from then on; next
// follows the guest address of the coming word.
inline uint32_t stream_take(mga_list_stream_t &s)
{
    const uint32_t t = s.tail.load(std::memory_order_relaxed);
    const uint32_t v = s.words[t & (MGA_LIST_WORDS - 1)];
    s.tail.store(t + 1, std::memory_order_release);
    s.next += 4;
    return v;
}

// Worker: the secondary words ready at addr for a list ending at end; when the ring holds
// other words it asks the emulation thread for these and has none until the answer.
uint32_t sec_ready(mystique_t *m, uint32_t addr, uint32_t end)
{
    // The handshake uses two counters: the worker raises asked, and the emulation thread copies
    // that value into answered once the stream is repositioned. While they differ the request
    // fields belong to the other thread, so nothing is touched.
    mga_list_stream_t &s = m->sec_stream;
    const uint32_t asked = s.asked.load(std::memory_order_relaxed);
    if (s.answered.load(std::memory_order_acquire) != asked)
        return 0;
    // First call after the answer: jumping tail to answer_start drops the words left over from the
    // previous list, and next now matches the requested address.
    if (s.asking) {
        s.asking = false;
        s.tail.store(s.answer_start, std::memory_order_release);
        s.next = s.ask_addr;
    }
    // A request goes out for the first list, for a moved address or for a changed end. Its fields
    // are written before the release store of asked, so the other thread reads a complete request.
    if (!s.placed || s.next != addr || s.ask_end != end) {
        s.ask_addr = addr;
        s.ask_end = end;
        s.asking = s.placed = true;
        s.asked.store(asked + 1, std::memory_order_release);
        return 0;
    }
    return stream_ready(s);
}

// An index byte names a drawing register: bits 6-0 the dword within 1C00h-1DFCh, bit 7 the
// 2C00h bank; bit 6 set is a GO copy.
inline uint32_t index_reg(uint8_t index)
{
    // Index 15h gives 1C00h + 54h = 1C54h; 90h gives 1C00h + 40h + 1000h = 2C40h; 40h gives 1D00h,
    // the first GO address.
    return 0x1C00u + (uint32_t)(index & 0x7F) * 4 + ((index & 0x80) ? 0x1000u : 0u);
}

// The operation is counted before the write is carried out, so engine_busy reports it until
// done_count catches up. The CPU path counts its own GO writes in cpu_go_count when it queues
// them.
void dma_reg_write(mystique_t *m, uint8_t index, uint32_t val)
{
    if (index & 0x40)
        m->dma_go_count++;
    mystique_accel_ctrl_write_l(index_reg(index), val, m);
}

// The worker raises a flag instead of changing m->status itself; mystique_softrap_pending_timer
// later turns it into the status bit. Callers hold dma_lock.
void prim_done(mystique_t *m)
{
    m->endprdma_pending = 1;
    m->dma_state = MGA_DMA_IDLE;
}

// Each step returns false, having changed nothing, while its words are not copied yet. A list
// ends where its end pointer is reached, also between an index word and its data.
bool dma_primary_step(mystique_t *m)
{
    // The low two address bits carry the transfer mode, and this walker takes only mode 0, index
    // words each followed by four data words. Another mode stops the list without raising
    // endprdma_pending.
    if (m->primaddress & 3) {
        pclog_limited("DMA_STATE_PRI: mode %i\n", (int)(m->primaddress & 3));
        m->dma_state = MGA_DMA_IDLE;
        return true;
    }
    if ((m->primend ^ m->primaddress) < 4) {
        prim_done(m); // PRIMEND was moved onto the running list's address
        return true;
    }
    mga_list_stream_t &s = m->prim_stream;
    // True when the next word is an index word and also the list's last: with PRIMADDRESS 1000h
    // and PRIMEND 1004h one word suffices. Otherwise an index word is taken together with its
    // first data word, so two must be ready; this keeps a refused step free of side effects.
    const bool index_last = m->prim_phase == 0 && ((m->primend ^ (m->primaddress + 4)) < 4);
    if (stream_ready(s) < (m->prim_phase == 0 && !index_last ? 2u : 1u))
        return false;
    if (m->prim_phase == 0) {
        m->prim_index = stream_take(s);
        m->primaddress += 4;
        if (index_last) {
            prim_done(m);
            return true;
        }
    }
    const uint32_t data = stream_take(s);
    m->primaddress += 4;
    const uint8_t index = (uint8_t)m->prim_index;
    // Index bytes are used from the low end up: index word 13121110h sends the next four data
    // words to 1C40h, 1C44h, 1C48h and 1C4Ch. After the fourth, prim_phase returns to 0 and a new
    // index word is due.
    m->prim_index >>= 8;
    m->prim_phase = (m->prim_phase + 1) & 3;
    dma_reg_write(m, index, data);
    // The register write just made may have started a secondary list. The primary list is then
    // suspended, and the rest of its index word is dropped: it resumes with a fresh one.
    if (m->dma_state == MGA_DMA_SECONDARY)
        m->prim_phase = 0;
    else if ((m->primend ^ m->primaddress) < 4)
        prim_done(m);
    return true;
}

// The primary list may have ended with the very write that started this secondary list.
// PRIMADDRESS then already equals PRIMEND, and completion must be reported here, as no further
// primary step would run.
void sec_done(mystique_t *m)
{
    if ((m->primend ^ m->primaddress) < 4)
        prim_done(m);
    else
        m->dma_state = MGA_DMA_PRIMARY;
}

bool dma_secondary_step(mystique_t *m)
{
    // secaddress is atomic because the CPU reads it without dma_lock. Mode 0 is an indexed list
    // like the primary one; mode 1 is plain host data for the current blit.
    uint32_t sec = m->secaddress.load(std::memory_order_relaxed);
    const int mode = (int)(sec & 3);
    if (mode > 1) {
        pclog_limited("DMA_STATE_SEC: mode %i\n", mode);
        m->dma_state = MGA_DMA_IDLE;
        return true;
    }
    if ((m->secend ^ sec) < 4) {
        sec_done(m); // SECADDRESS was moved onto the list's end
        return true;
    }
    mga_list_stream_t &s = m->sec_stream;
    const bool index_first = mode == 0 && m->sec_phase == 0;
    const bool index_last = index_first && ((m->secend ^ (sec + 4)) < 4);
    // The mode bits are stripped so that the address compares equal to the stream's dword-aligned
    // position.
    if (sec_ready(m, sec & ~3u, m->secend) < (index_first && !index_last ? 2u : 1u))
        return false;
    if (mode == 1) {
        const uint32_t data = stream_take(s);
        sec += 4;
        m->secaddress.store(sec, std::memory_order_relaxed);
        // Words that arrive with no operation running are consumed and dropped, so the list still
        // advances to its end.
        if (m->busy)
            blit_iload_write(m, data);
    } else {
        if (index_first) {
            m->sec_index = stream_take(s);
            sec += 4;
            if (index_last) {
                m->secaddress.store(sec, std::memory_order_relaxed);
                sec_done(m);
                return true;
            }
        }
        const uint32_t data = stream_take(s);
        sec += 4;
        // The new address is stored before the register write, because that write may itself load
        // SECADDRESS; storing afterwards would overwrite it. For the same reason sec is read back
        // below before the end test.
        m->secaddress.store(sec, std::memory_order_relaxed);
        const uint8_t index = (uint8_t)m->sec_index;
        m->sec_index >>= 8;
        m->sec_phase = (m->sec_phase + 1) & 3;
        dma_reg_write(m, index, data);
        sec = m->secaddress.load(std::memory_order_relaxed);
    }
    if (m->dma_state != MGA_DMA_SECONDARY)
        return true; // the register write ended the lists (SOFTRAP)
    if ((m->secend ^ sec) < 4)
        sec_done(m);
    return true;
}

bool dma_step(mystique_t *m)
{
    const int state = m->dma_state;
    if (state == MGA_DMA_PRIMARY)
        return dma_primary_step(m);
    if (state == MGA_DMA_SECONDARY)
        return dma_secondary_step(m);
    return true;
}

// Up to one batch of list steps; false when the worker must sleep until words are copied.
bool dma_steps(mystique_t *m)
{
    // The lock is held for the whole batch, so a CPU access to PRIMADDRESS or PRIMEND waits for at
    // most 256 steps.
    bool fed = true;
    thread_lock_mutex(m->dma_lock);
    for (int i = 0; i < MGA_DMA_BATCH && m->dma_state != MGA_DMA_IDLE; i++) {
        if (dma_step(m))
            continue;
        // Say so, then look once more: a copy that came before the flag is seen here, one that
        // comes after it sees the flag and wakes the worker.
        m->dma_starved.store(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        // If this second look fails, dma_starved stays set and the caller goes to sleep;
        // mystique_dma_fetch clears it and sets the wake event. If it succeeds, the flag is
        // withdrawn and the walk goes on.
        if (!dma_step(m)) {
            fed = false;
            break;
        }
        m->dma_starved.store(0, std::memory_order_relaxed);
    }
    thread_unlock_mutex(m->dma_lock);
    return fed;
}

// An already running timer is left alone; setting the delay again on every call would keep pushing
// the next copy back.
void arm_fetch_timer(mystique_t *m)
{
    if (!m->fetch_timer.enabled)
        timer_set_delay_enable(&m->fetch_timer, TIMER_USEC * MGA_FETCH_USEC);
}

// Re-arms itself only while a list is active, so the 10 microsecond polling stops by itself once
// the worker goes idle.
void fetch_timer_entry(void *p)
{
    mystique_t *m = card(p);
    mystique_dma_fetch(m);
    if (m->dma_state != MGA_DMA_IDLE)
        timer_advance_enable(&m->fetch_timer, TIMER_USEC * MGA_FETCH_USEC);
}

// Delaying the wake by 100 microseconds lets a burst of register writes gather in the ring, so the
// worker is not signalled for each one.
void arm_wake_timer(mystique_t *m)
{
    if (!m->wake_timer.enabled)
        timer_set_delay_enable(&m->wake_timer, TIMER_USEC * 100);
}

void fifo_thread_entry(void *p) { fifo_thread(card(p)); }

// The next image-dump word for a CPU read of the ILOAD aperture or the DMA window.
uint32_t idump_read(mystique_t *m)
{
    // Queued writes may include the one that starts the image dump, so they must run before busy
    // means anything. Without an active operation the read gives all ones.
    mystique_wait_fifo_idle(m);
    if (!m->busy)
        return 0xFFFFFFFF;
    return blit_idump_read(m);
}

// The three tests cover different moments: an operation in progress, a GO write counted but not
// completed, and entries still queued. Counting GO writes as they are queued means a status read
// straight after one already shows the engine busy.
bool engine_busy(const mystique_t *m)
{
    return m->busy || (m->cpu_go_count + m->dma_go_count) != m->done_count || pending(m) != 0;
}

void queue_reg_l(mystique_t *m, uint32_t addr, uint32_t val)
{
    // The GO copies of the drawing registers have address bits 8-9 equal to 01: 1D14h & 300h =
    // 100h counts, 1C14h & 300h = 0 does not.
    if ((addr & 0x300) == 0x100)
        m->cpu_go_count++;
    mystique_queue(m, addr, val, MGA_FIFO_WRITE_CTRL_LONG);
}

inline bool is_drawing_reg(uint32_t addr)
{
    return (addr >= 0x1C00 && addr <= 0x1DFF) || (addr >= 0x2C00 && addr <= 0x2DFF);
}

void vga_reg_write(mystique_t *m, uint32_t addr, uint8_t val)
{
    switch (addr) {
    case 0x1FC0:
    case 0x1FC1:
    case 0x1FC2:
    case 0x1FC4:
    case 0x1FC5:
    // The low five bits give the VGA port, so 1FC5h becomes 3C5h.
    case 0x1FCE: svga_out((uint16_t)(0x3C0 + (addr & 0x1F)), val, &m->svga); break;
    case 0x1FCF:
        // Graphics register 6 also moves the memory window, so it takes the same route as a write
        // to port 3CFh; the other indices need only the generic handler.
        if ((m->svga.gc_index & 15) == 6)
            gr06_write(m, val);
        else
            svga_out(0x3CF, val, &m->svga);
        break;
    case 0x1FD4: m->svga.crtc_index = val & 0x3F; break;
    case 0x1FD5: crtc_write(m, val); break;
    case 0x1FDE: m->crtcext_idx = val; break;
    case 0x1FDF: crtcext_write(m, val); break;
    default: pclog_limited("Write MGA control %08x %02x\n", addr, val); break;
    }
}

uint8_t vga_reg_read(mystique_t *m, uint32_t addr)
{
    switch (addr) {
    case 0x1FC0:
    case 0x1FC1:
    case 0x1FC2:
    case 0x1FC4:
    case 0x1FC5:
    case 0x1FCC:
    case 0x1FCE:
    case 0x1FCF: return svga_in((uint16_t)(0x3C0 + (addr & 0x1F)), &m->svga);
    case 0x1FD4: return mystique_in(0x3D4, m);
    case 0x1FD5: return mystique_in(0x3D5, m);
    case 0x1FDA: return mystique_in(0x3DA, m);
    case 0x1FDE: return (uint8_t)m->crtcext_idx;
    case 0x1FDF: return crtcext_read(m);
    default: pclog_limited("Read MGA control %08x\n", addr); return 0xFF;
    }
}

} // namespace

// --------------------------------------------------------------------------------------------
// Devices

const device_config_t millennium_config[] = {
    {"memory", "Memory size", CONFIG_SELECTION, "", 4, {{"2 MB", 2}, {"4 MB", 4}, {"8 MB", 8}, {""}}},
    {"", "", CONFIG_END},
};
const device_config_t mystique_config[] = {
    {"memory", "Memory size", CONFIG_SELECTION, "", 4, {{"2 MB", 2}, {"4 MB", 4}, {""}}},
    {"", "", CONFIG_END},
};

const device_t millennium_device = {
    "Matrox Millennium",   DEVICE_PCI, millennium_init,  mystique_close, millennium_available, mystique_speed_changed,
    mystique_force_redraw, mystique_add_status_info, millennium_config,
};
const device_t mystique_device = {
    "Matrox Mystique",     DEVICE_PCI, mystique_init,    mystique_close, mystique_available, mystique_speed_changed,
    mystique_force_redraw, mystique_add_status_info, mystique_config,
};

void *mga_init_common(const device_t *info, const char *rom_name, int card_kind)
{
    auto *m = static_cast<mystique_t *>(calloc(1, sizeof(mystique_t)));
    if (!m)
        return nullptr;
    // calloc gives zeroed storage but starts no object lifetimes, so each atomic is constructed in
    // place. This must come before the first use of these fields and before the worker starts.
    new (&m->secaddress) std::atomic<uint32_t>(0);
    new (&m->dma_state) std::atomic<int>(0);
    new (&m->busy) std::atomic<int>(0);
    new (&m->cpu_go_count) std::atomic<int>(0);
    new (&m->dma_go_count) std::atomic<int>(0);
    new (&m->done_count) std::atomic<int>(0);
    new (&m->endprdma_pending) std::atomic<int>(0);
    new (&m->softrap_pending) std::atomic<int>(0);
    new (&m->softrap_addr) std::atomic<uint32_t>(0);
    new (&m->fifo_busy_time) std::atomic<uint64_t>(0);
    new (&m->pixel_count) std::atomic<int>(0);
    new (&m->trap_count) std::atomic<int>(0);
    new (&m->fifo_read_pos) std::atomic<uint32_t>(0);
    new (&m->fifo_write_pos) std::atomic<uint32_t>(0);
    new (&m->fifo_stop) std::atomic<int>(0);
    for (mga_list_stream_t *st : {&m->prim_stream, &m->sec_stream}) {
        new (&st->head) std::atomic<uint32_t>(0);
        new (&st->tail) std::atomic<uint32_t>(0);
        new (&st->asked) std::atomic<uint32_t>(0);
        new (&st->answered) std::atomic<uint32_t>(0);
    }
    new (&m->dma_starved) std::atomic<int>(0);
    // Marks the card as not yet on the PCI bus, so mystique_update_irq leaves the interrupt line
    // alone if it runs before pci_add returns.
    m->card = -1;

    rom_init(&m->bios_rom, rom_name, 0xC0000, 0x8000, 0x7FFF, 0, MEM_MAPPING_EXTERNAL);
    m->card_kind = card_kind;

    int mb = device_get_config_int(info, "memory");
    // Only the Millennium accepts 8 MB; an unsupported setting falls back to 4 MB. The sizes are
    // powers of two, which the masks below rely on: 4 MB gives 3FFFFFh for bytes and 1FFFFFh for
    // words.
    if (mb != 2 && mb != 4 && !(mb == 8 && card_kind == MGA_MILLENNIUM))
        mb = 4;
    m->vram_size_mb = mb;
    m->vram_mask = ((uint32_t)mb << 20) - 1;
    m->vram_mask_w = m->vram_mask >> 1;
    m->vram_mask_l = m->vram_mask >> 2;

    svga_t *svga = &m->svga;
    svga_init(svga, m, mb << 20, mystique_recalctimings, mystique_in, mystique_out, mystique_hwcursor_draw, nullptr);
    io_sethandler(0x3C0, 0x20, mystique_in, nullptr, nullptr, mystique_out, nullptr, nullptr, m);

    mem_mapping_add(&m->ctrl_mapping, 0, 0, mystique_ctrl_read_b, nullptr, mystique_ctrl_read_l, mystique_ctrl_write_b,
                    nullptr, mystique_ctrl_write_l, nullptr, MEM_MAPPING_EXTERNAL, m);
    // The apertures start disabled and without an address; mystique_recalc_mapping places them
    // once the guest has programmed the PCI base registers.
    mem_mapping_disable(&m->ctrl_mapping);
    mem_mapping_add(&m->lfb_mapping, 0, 0, mystique_readb_linear, mystique_readw_linear, mystique_readl_linear,
                    mystique_writeb_linear, mystique_writew_linear, mystique_writel_linear, nullptr,
                    MEM_MAPPING_EXTERNAL, m);
    mem_mapping_disable(&m->lfb_mapping);
    mem_mapping_add(&m->iload_mapping, 0, 0, mystique_iload_read_b, nullptr, mystique_iload_read_l,
                    mystique_iload_write_b, nullptr, mystique_iload_write_l, nullptr, MEM_MAPPING_EXTERNAL, m);
    mem_mapping_disable(&m->iload_mapping);

    m->card = pci_add(mystique_pci_read, mystique_pci_write, m);

    svga->misc_out = 1;
    m->pci_regs[0x41] = 1; // VGA I/O enabled

    // Each column adds a different offset before the low bits are cut, and column 0 simply
    // truncates. In dither5, input 5 gives 0, 1, 1, 0. The clamp matters near white: (255 + 6) >>
    // 3 is 32, one more than 5 bits hold.
    for (int i = 0; i < 256; i++) {
        dither5[i][0] = (uint8_t)(i >> 3);
        dither5[i][1] = (uint8_t)std::min((i + 6) >> 3, 31);
        dither5[i][2] = (uint8_t)std::min((i + 4) >> 3, 31);
        dither5[i][3] = (uint8_t)std::min((i + 2) >> 3, 31);
        dither6[i][0] = (uint8_t)(i >> 2);
        dither6[i][1] = (uint8_t)std::min((i + 3) >> 2, 63);
        dither6[i][2] = (uint8_t)std::min((i + 2) >> 2, 63);
        dither6[i][3] = (uint8_t)std::min((i + 1) >> 2, 63);
    }

    // The mutex and events must exist before the thread is created, because fifo_thread signals
    // fifo_not_full_event as its first action.
    m->dma_lock = thread_create_mutex();
    m->fifo_wake_event = thread_create_event();
    m->fifo_not_full_event = thread_create_event();
    m->fifo_thread_handle = thread_create(fifo_thread_entry, m);
    if (!m->fifo_thread_handle)
        pclog("Matrox: the drawing engine thread could not be started\n");
    timer_add(&m->wake_timer, mystique_wake_timer, m, 0);
    // The wake and fetch timers are armed on demand, but this one has to run from the start:
    // nothing but its own callback re-arms it.
    timer_add(&m->softrap_timer, mystique_softrap_pending_timer, m, 1);
    timer_add(&m->fetch_timer, fetch_timer_entry, m, 0);

    // With no list started yet the card reports the primary DMA as finished, so a guest that waits
    // for completion before its first list gets through.
    m->status = MGA_STATUS_ENDPRDMASTS;
    svga->vsync_callback = mystique_vsync_callback;
    svga->hwcursor.xsize = svga->hwcursor.ysize = 64;
    return m;
}

void *millennium_init(const device_t *info)
{
    auto *m = static_cast<mystique_t *>(mga_init_common(info, ROM_MILLENNIUM, MGA_MILLENNIUM));
    if (!m)
        return nullptr;
    // The Millennium's palette, pixel clock and cursor come from the separate TVP3026, while the
    // Mystique uses the built-in DAC registers.
    tvp3026_init(&m->tvp3026);
    tvp3026_set_cursor_enable(&m->tvp3026, &m->svga, 1);
    return m;
}

void *mystique_init(const device_t *info) { return mga_init_common(info, ROM_MYSTIQUE, MGA_MYSTIQUE); }

int millennium_available() { return rom_present(ROM_MILLENNIUM); }
int mystique_available() { return rom_present(ROM_MYSTIQUE); }

void mystique_close(void *p)
{
    mystique_t *m = card(p);
    // Teardown order matters: the timers go first because their callbacks use this record and
    // signal the worker. The stop flag is set before the wake event so the worker sees it on
    // waking, and the thread is joined before its events, lock and video memory are released.
    timer_disable(&m->wake_timer);
    timer_disable(&m->softrap_timer);
    timer_disable(&m->fetch_timer);
    if (m->fifo_thread_handle) {
        m->fifo_stop.store(1, std::memory_order_release);
        thread_set_event(m->fifo_wake_event);
        thread_wait(m->fifo_thread_handle);
        m->fifo_thread_handle = nullptr;
    }
    if (m->fifo_wake_event)
        thread_destroy_event(m->fifo_wake_event);
    if (m->fifo_not_full_event)
        thread_destroy_event(m->fifo_not_full_event);
    if (m->dma_lock)
        thread_destroy_mutex(m->dma_lock);
    port_handlers(m, false);
    mem_mapping_remove(&m->ctrl_mapping);
    mem_mapping_remove(&m->lfb_mapping);
    mem_mapping_remove(&m->iload_mapping);
    if (m->bios_rom.rom)
        rom_deinit(&m->bios_rom);
    svga_close(&m->svga);
    free(m);
}

void mystique_speed_changed(void *p) { svga_recalctimings(&card(p)->svga); }

void mystique_force_redraw(void *p) { card(p)->svga.redraw_count = changeframecount; }

void mystique_add_status_info(char *s, int max_len, void *p)
{
    mystique_t *m = card(p);
    if (max_len <= 0)
        return;
    const uint64_t now = timer_read();
    uint64_t elapsed = now - m->last_status_time;
    // Two calls at the same timer value would otherwise divide by zero below.
    if (!elapsed)
        elapsed = 1;
    m->last_status_time = now;
    svga_add_status_info(s, max_len, &m->svga);
    // exchange reads and clears the counter in one step, so time the worker adds meanwhile goes
    // into the next report. The pixel and trapezoid counters are handled alike.
    const uint64_t busy = m->fifo_busy_time.exchange(0);
    char temp[256];
    snprintf(temp, sizeof(temp), "In %s mode\n%f Mpixels/sec\n%f ktraps/sec\n%f%% CPU\n%f%% CPU (real)\n\n",
             (m->crtcext[3] & 0x80) ? "MGA" : "SVGA", (double)m->pixel_count.exchange(0) / 1000000.0,
             (double)m->trap_count.exchange(0) / 1000.0, timer_freq ? (double)busy * 100.0 / (double)timer_freq : 0.0,
             (double)busy * 100.0 / (double)elapsed);
    const size_t have = strlen(s);
    if (have < (size_t)max_len - 1)
        strncat(s, temp, (size_t)max_len - 1 - have);
}

// --------------------------------------------------------------------------------------------
// VGA ports

void mystique_out(uint16_t addr, uint8_t val, void *p)
{
    mystique_t *m = card(p);
    svga_t *svga = &m->svga;
    // With misc_out bit 0 clear the CRTC ports answer at 3Bxh: 3B4h ^ 60h = 3D4h, so the switch
    // needs one set of cases, while a real 3D4h access becomes 3B4h and misses them. 3DEh and 3DFh
    // lie outside the swapped range and always reach CRTCEXT.
    if (!(svga->misc_out & 1) && ((addr >= 0x3B0 && addr <= 0x3BF) || (addr >= 0x3D0 && addr <= 0x3DD)))
        addr ^= 0x60;
    switch (addr) {
    case 0x3C8:
        // Port 3C8h sets the palette address and also the index used by the Mystique's extended
        // DAC registers, hence the fall through to the DAC write.
        m->xreg_idx = val;
        [[fallthrough]];
    case 0x3C6:
    case 0x3C7:
    case 0x3C9:
        if (is_mystique(m))
            svga_out(addr, val, svga);
        else
            tvp3026_ramdac_out(addr & 3, val, &m->tvp3026, svga);
        break;
    case 0x3CF:
        if ((svga->gc_index & 15) == 6) {
            if (val != svga->gc_regs[6])
                gr06_write(m, val);
            break;
        }
        svga_out(addr, val, svga);
        break;
    case 0x3D4: svga->crtc_index = val & 0x3F; break;
    case 0x3D5: crtc_write(m, val); break;
    case 0x3DE: m->crtcext_idx = val; break;
    case 0x3DF: crtcext_write(m, val); break;
    default: svga_out(addr, val, svga); break;
    }
}

uint8_t mystique_in(uint16_t addr, void *p)
{
    mystique_t *m = card(p);
    svga_t *svga = &m->svga;
    if (!(svga->misc_out & 1) && ((addr >= 0x3B0 && addr <= 0x3BF) || (addr >= 0x3D0 && addr <= 0x3DD)))
        addr ^= 0x60;
    switch (addr) {
    // Attribute registers end at 14h; the five-bit index can reach 1Fh, and the remainder reads 0.
    case 0x3C1: return (svga->attr_index & 0x1F) <= 0x14 ? svga->attr_regs[svga->attr_index & 0x1F] : 0;
    case 0x3C6:
    case 0x3C7:
    case 0x3C8:
    case 0x3C9:
        if (is_mystique(m))
            return svga_in(addr, svga);
        return tvp3026_ramdac_in(addr & 3, &m->tvp3026, svga);
    case 0x3D4: return svga->crtc_index;
    case 0x3D5: return crtc_read(m);
    case 0x3DE: return (uint8_t)m->crtcext_idx;
    case 0x3DF: return crtcext_read(m);
    default: return svga_in(addr, svga);
    }
}

void mystique_recalctimings(svga_t *svga)
{
    mystique_t *m = card(svga->priv);
    const uint8_t *cr = svga->crtc_regs;

    if (svga->misc_out & 8) {
        double f;
        // The PLL multiplies the 14.318 MHz reference: m = 1, n = 6, p = 0 gives 14.318 x 7 / 2,
        // about 50.1 MHz. The registers hold each factor less one, so no divisor can be zero.
        if (is_mystique(m))
            f = 14318181.0 * (m->xpixpll_n + 1) / (m->xpixpll_m + 1) / (m->xpixpll_p + 1);
        else
            f = tvp3026_getclock(&m->tvp3026);
        // dot_clock is the number of CPU cycles per pixel in 32.32 fixed point. A clock of zero or
        // a non-finite one from the DAC leaves the earlier value in place.
        if (std::isfinite(f) && f > 0.0)
            svga->dot_clock = (double)cpuclock * 4294967296.0 / f;
    }

    // These additions extend the standard VGA values with high bits, so they depend on the base
    // values having been set afresh before this callback; otherwise they would pile up. CRTCEXT2 =
    // 03h, for example, adds 400h + 800h = 3,072 total lines.
    if (m->crtcext[1] & 1)
        svga->char_total += 256;
    const uint8_t e2 = m->crtcext[2];
    if (e2 & 0x01)
        svga->total_lines += 0x400;
    if (e2 & 0x02)
        svga->total_lines += 0x800;
    if (e2 & 0x04)
        svga->display_end_line += 0x400;
    if (e2 & 0x08)
        svga->blank_start_line += 0x400;
    if (e2 & 0x10)
        svga->blank_start_line += 0x800;
    if (e2 & 0x20)
        svga->vsync_line += 0x400;
    if (e2 & 0x40)
        svga->vsync_line += 0x800;
    if (e2 & 0x80)
        svga->split_line += 0x400;

    if (m->crtcext[3] & 0x80) {
        svga->plain_fb = 1;
        svga->pixel_double = 0;
        svga->char_width = 8;
        svga->display_width = svga->display_width_base = (cr[1] + 1) * 8;
        svga->display_chars = cr[1] + 1;
        // CRTCEXT0 bits 4-5 become offset bits 8-9 (10h adds 100h), and its bits 0-3 become start
        // address bits 16-19.
        svga->row_offset = cr[0x13] | ((m->crtcext[0] & 0x30) << 4);
        svga->start_address = cr[0x0D] | (cr[0x0C] << 8) | ((m->crtcext[0] & 0x0F) << 16);
        if (m->pci_regs[0x41] & 0x10) {
            svga->row_offset <<= 1;
            svga->start_address <<= 1;
        }
        if (is_mystique(m)) {
            // Applies a new start address to the frame already being drawn by shifting the running
            // addresses by the difference. The factor 4 converts to bytes, and unsigned
            // wrap-around makes a move to a lower address work too.
            if (svga->start_address != m->prev_display_start) {
                const uint32_t delta = 4u * (uint32_t)(svga->start_address - m->prev_display_start);
                svga->mem_addr += delta;
                svga->row_addr += delta;
                m->prev_display_start = svga->start_address;
            }
        }
        int depth = 0;
        if (is_mystique(m)) {
            // The low three bits of the multiplexer register choose the depth: 1 gives 15 bits per
            // pixel, and both 4 and 7 give 32.
            static constexpr int depths[8] = {8, 15, 16, 24, 32, 8, 15, 32};
            depth = depths[m->xmulctrl & 7];
            svga->bpp = depth;
        } else {
            depth = svga->bpp;
        }
        void (*render)(svga_t *) = nullptr;
        switch (depth) {
        case 8: render = svga_render_8bpp_highres; break;
        case 15: render = svga_render_15bpp_highres; break;
        case 16: render = svga_render_16bpp_highres; break;
        case 24: render = svga_render_24bpp_highres; break;
        case 32: render = svga_render_32bpp_highres; break;
        default: break;
        }
        // In MGA mode the picture bypasses the sequencer's screen-off bit and the attribute
        // controller (X leaves SR1 bit 5 set while it runs); a sync switched off through
        // CRTCEXT1 bits 4-5 (the power-saving states) leaves the monitor dark.
        if (render)
            svga->render = (m->crtcext[1] & 0x30) ? svga_render_blank : render;
        svga->line_compare = mystique_line_compare;
    } else {
        // Leaving MGA mode must undo what the branch above set, or the line callback and the flat
        // framebuffer flag would carry over into VGA modes.
        svga->plain_fb = 0;
        svga->line_compare = nullptr;
        if (is_mystique(m))
            svga->bpp = 8;
    }
}

void mystique_hwcursor_draw(svga_t *svga, int displine)
{
    mystique_t *m = card(svga->priv);
    if (!is_mystique(m)) {
        tvp3026_hwcursor_draw(&m->tvp3026, svga, displine);
        return;
    }
    uint8_t line[16];
    // The line is fetched and the address advanced before any early return, so lines that are not
    // drawn still keep the image in step with the picture.
    const uint32_t base = (uint32_t)svga->hwcursor_latch.addr;
    for (int i = 0; i < 16; i++)
        line[i] = vram_load8(&svga->vram[(base + (uint32_t)i) & m->vram_mask]);
    svga->hwcursor_latch.addr += 16;
    if ((m->xcurctrl & 3) != 2 || displine < 0 || displine >= 2048 || !buffer32)
        return;
    uint64_t a, b;
    memcpy(&a, line, 8);
    memcpy(&b, line + 8, 8);
    uint32_t *row = buffer32->line[displine];
    // The added 32 is the border to the left of the picture in the bitmap; positions outside the
    // 2,048-pixel row are skipped one by one, which clips the cursor at either side.
    const int x0 = svga->hwcursor_latch.x - svga->hwcursor_latch.xoff + 32;
    for (int i = 0; i < 64; i++) {
        const int x = x0 + i;
        if (x < 0 || x >= 2048)
            continue;
        // Bit 63 is the leftmost pixel. With pb clear, pa picks cursor colour 0 or 1; with pb set,
        // pa = 1 inverts the pixel underneath and pa = 0 leaves it as it is.
        const bool pa = (a >> (63 - i)) & 1, pb = (b >> (63 - i)) & 1;
        if (!pb)
            row[x] = m->cursor_colour[pa ? 1 : 0];
        else if (pa)
            row[x] ^= 0xFFFFFF;
    }
}

void mystique_recalc_mapping(mystique_t *m)
{
    svga_t *svga = &m->svga;
    // The VGA ports need both the PCI command register's I/O bit and the card's own VGA enable in
    // byte 41h.
    port_handlers(m, (m->pci_regs[0x04] & 1) && (m->pci_regs[0x41] & 1));
    if (!(m->pci_regs[0x04] & 2)) {
        mem_mapping_disable(&svga->window_mapping);
        mem_mapping_disable(&m->ctrl_mapping);
        mem_mapping_disable(&m->lfb_mapping);
        mem_mapping_disable(&m->iload_mapping);
        return;
    }
    // A base of zero means the guest has not assigned the aperture, which must then stay off
    // instead of covering low memory.
    auto place = [](mem_mapping_t *map, uint32_t base, uint32_t size) {
        if (base)
            mem_mapping_set_addr(map, base, size);
        else
            mem_mapping_disable(map);
    };
    place(&m->ctrl_mapping, m->ctrl_base, CTRL_SIZE);
    place(&m->lfb_mapping, m->lfb_base, APERTURE_SIZE);
    place(&m->iload_mapping, m->iload_base, APERTURE_SIZE);

    // Turning VGA off hides only the legacy window; the control, framebuffer and ILOAD apertures
    // placed above stay usable.
    if (!(m->pci_regs[0x41] & 1)) {
        mem_mapping_disable(&svga->window_mapping);
        return;
    }
    static constexpr struct {
        uint32_t base, size, mask;
    } windows[4] = {{0xA0000, 0x20000, 0x1FFFF}, {0xA0000, 0x10000, 0xFFFF}, {0xB0000, 0x8000, 0x7FFF}, {0xB8000, 0x8000, 0x7FFF}};
    // Bits 2-3 of graphics register 6 pick the window: 05h gives entry 1, 64 KB at A0000h. The
    // banks are set again afterwards because their mask depends on the same bits.
    const auto &w = windows[(svga->gc_regs[6] >> 2) & 3];
    mem_mapping_set_addr(&svga->window_mapping, w.base, w.size);
    svga->window_mask = w.mask;
    set_banks(m);
}

// --------------------------------------------------------------------------------------------
// Linear aperture

namespace {

template <typename T> T linear_read(uint32_t addr, mystique_t *m, int cost)
{
    charge_read(cost, (int)sizeof(T));
    addr &= APERTURE_SIZE - 1;
    // The aperture is 8 MB whatever the card holds, so on a 2 MB card offset 300000h has no memory
    // behind it: reads give ones and writes are dropped, though the bus time is charged in both
    // cases.
    if (addr >= vram_size(m))
        return (T)~(T)0;
    if (addr + sizeof(T) <= vram_size(m)) {
        return vram_load<T>(m->svga.vram + addr);
    }
    // An access that crosses the end of video memory is put together byte by byte and wraps: on a
    // 4 MB card a long at 3FFFFEh uses bytes 3FFFFEh, 3FFFFFh, 0 and 1.
    T v = 0;
    for (size_t i = 0; i < sizeof(T); i++)
        v |= (T)((T)vram_load8(&m->svga.vram[(addr + i) & m->vram_mask]) << (8 * i));
    return v;
}

template <typename T> void linear_write(uint32_t addr, T val, mystique_t *m, int cost)
{
    charge_write(cost, (int)sizeof(T));
    addr &= APERTURE_SIZE - 1;
    if (addr >= vram_size(m))
        return;
    svga_t *svga = &m->svga;
    if (addr + sizeof(T) <= vram_size(m)) {
        vram_store<T>(svga->vram + addr, val);
    } else {
        for (size_t i = 0; i < sizeof(T); i++)
            vram_store8(&svga->vram[(addr + i) & m->vram_mask], (uint8_t)(val >> (8 * i)));
    }
    svga_mark_page(svga->changed_pages, addr);
}

} // namespace

uint8_t mystique_readb_linear(uint32_t addr, void *p) { return linear_read<uint8_t>(addr, card(p), video_timing_read_b); }
uint16_t mystique_readw_linear(uint32_t addr, void *p) { return linear_read<uint16_t>(addr, card(p), video_timing_read_w); }
uint32_t mystique_readl_linear(uint32_t addr, void *p) { return linear_read<uint32_t>(addr, card(p), video_timing_read_l); }
void mystique_writeb_linear(uint32_t addr, uint8_t val, void *p)
{
    linear_write<uint8_t>(addr, val, card(p), video_timing_write_b);
}
void mystique_writew_linear(uint32_t addr, uint16_t val, void *p)
{
    linear_write<uint16_t>(addr, val, card(p), video_timing_write_w);
}
void mystique_writel_linear(uint32_t addr, uint32_t val, void *p)
{
    linear_write<uint32_t>(addr, val, card(p), video_timing_write_l);
}

// --------------------------------------------------------------------------------------------
// ILOAD aperture

uint8_t mystique_iload_read_b(uint32_t, void *p) { return (uint8_t)idump_read(card(p)); }
// The address is ignored: the aperture acts as a port, and each read takes the next word of the
// dump.
uint32_t mystique_iload_read_l(uint32_t, void *p) { return idump_read(card(p)); }
void mystique_iload_write_b(uint32_t addr, uint8_t val, void *)
{
    pclog_limited("Write MGA ILOAD %08x %02x\n", addr, val);
}
void mystique_iload_write_l(uint32_t, uint32_t val, void *p)
{
    // Host data shares the ring with register writes, so it reaches the engine after the writes
    // that set up its blit.
    mystique_queue(card(p), 0, val, MGA_FIFO_WRITE_ILOAD_LONG);
}

// --------------------------------------------------------------------------------------------
// PCI configuration space

uint8_t mystique_pci_read(int, int addr, void *p)
{
    mystique_t *m = card(p);
    addr &= 0xFF;
    switch (addr) {
    case 0x00: return 0x2B;
    case 0x01: return 0x10;
    case 0x02: return is_mystique(m) ? 0x1A : 0x19;
    case 0x03: return 0x05;
    case 0x04: return m->pci_regs[0x04];
    case 0x0B: return 0x03;
    // Only the writable base bits read back: bits 14 and up here, for a 16 KB aperture, and bits
    // 23 and up for the two 8 MB apertures. A guest that writes all ones can tell the sizes from
    // that.
    case 0x11: return (uint8_t)((m->ctrl_base >> 8) & 0xC0);
    case 0x12: return (uint8_t)(m->ctrl_base >> 16);
    case 0x13: return (uint8_t)(m->ctrl_base >> 24);
    case 0x16: return (uint8_t)((m->lfb_base >> 16) & 0x80);
    case 0x17: return (uint8_t)(m->lfb_base >> 24);
    case 0x1A: return (uint8_t)((m->iload_base >> 16) & 0x80);
    case 0x1B: return (uint8_t)(m->iload_base >> 24);
    case 0x30: return m->pci_regs[0x30] & 1;
    case 0x32:
    case 0x33: return m->pci_regs[addr];
    case 0x3C: return m->int_line;
    case 0x3D: return 0x01;
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
    case 0x44:
    case 0x45: return m->pci_regs[addr];
    case 0x48:
    case 0x49:
    case 0x4A:
    case 0x4B:
        // Bytes 48h-4Bh are a window onto the control aperture at the offset held in bytes
        // 44h-45h. With 44h = 14h and 45h = 1Eh, a read of 4Ah reaches register 1E16h.
        return mystique_ctrl_read_b((m->pci_regs[0x44] & 0xFC) | (addr & 3) | ((m->pci_regs[0x45] & 0x3F) << 8), m);
    default: return 0;
    }
}

void mystique_pci_write(int, int addr, uint8_t val, void *p)
{
    mystique_t *m = card(p);
    addr &= 0xFF;
    auto set_byte = [](uint32_t &w, int byte, uint32_t v) {
        w = (w & ~(0xFFu << (8 * byte))) | (v << (8 * byte));
    };
    switch (addr) {
    case 0x04:
        // Only command bits 0, 1 and 5 can be set; bits 0 and 1 switch the I/O ports and the
        // memory apertures, so the mappings are rebuilt at once.
        m->pci_regs[0x04] = val & 0x23;
        mystique_recalc_mapping(m);
        break;
    case 0x11:
        // Base registers arrive a byte at a time and the mapping is redone after each, so an
        // aperture may sit briefly at a half-written address.
        set_byte(m->ctrl_base, 1, val & 0xC0);
        mystique_recalc_mapping(m);
        break;
    case 0x12:
    case 0x13:
        set_byte(m->ctrl_base, addr - 0x10, val);
        mystique_recalc_mapping(m);
        break;
    case 0x16:
        set_byte(m->lfb_base, 2, val & 0x80);
        mystique_recalc_mapping(m);
        break;
    case 0x17:
        set_byte(m->lfb_base, 3, val);
        mystique_recalc_mapping(m);
        break;
    case 0x1A:
        set_byte(m->iload_base, 2, val & 0x80);
        mystique_recalc_mapping(m);
        break;
    case 0x1B:
        set_byte(m->iload_base, 3, val);
        mystique_recalc_mapping(m);
        break;
    case 0x30:
    case 0x32:
    case 0x33:
        m->pci_regs[addr] = val;
        if (!m->bios_rom.rom)
            break;
        if (m->pci_regs[0x30] & 1)
            mem_mapping_set_addr(&m->bios_rom.mapping,
                                 ((uint32_t)m->pci_regs[0x33] << 24) | ((uint32_t)m->pci_regs[0x32] << 16), 0x8000);
        else
            mem_mapping_disable(&m->bios_rom.mapping);
        break;
    case 0x3C: m->int_line = val; break;
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
    case 0x44:
    case 0x45: m->pci_regs[addr] = val; break;
    case 0x48:
    case 0x49:
    case 0x4A:
    case 0x4B:
        mystique_ctrl_write_b((m->pci_regs[0x44] & 0xFC) | (addr & 3) | ((m->pci_regs[0x45] & 0x3F) << 8), val, m);
        break;
    default: break;
    }
}

// --------------------------------------------------------------------------------------------
// Control aperture

uint8_t mystique_ctrl_read_b(uint32_t addr, void *p)
{
    mystique_t *m = card(p);
    svga_t *svga = &m->svga;
    addr &= CTRL_SIZE - 1;
    if (!is_mystique(m) && addr >= 0x3C00 && addr <= 0x3DFF)
        return tvp3026_ramdac_in((int)(addr & 0xF), &m->tvp3026, svga);
    // These addresses are not readable and give ones; returning here also keeps them from being
    // logged as unknown.
    if ((addr >= 0x1C40 && addr <= 0x1C43) || (addr >= 0x1D44 && addr <= 0x1D47) || (addr >= 0x2C00 && addr <= 0x2C3F))
        return 0xFF;
    // A guest waiting for its lists polls the status and pointers: copy what they need next.
    if ((addr >= 0x1E14 && addr <= 0x1E17) || (addr >= 0x1E58 && addr <= 0x1E5F) || (addr >= 0x2C40 && addr <= 0x2C43))
        mystique_dma_fetch(m);
    if (addr >= 0x2C40 && addr <= 0x2C43)
        return (uint8_t)(m->secaddress.load() >> (8 * (addr & 3)));
    if (addr >= 0x1FC0 && addr <= 0x1FDF)
        return vga_reg_read(m, addr);
    if (addr >= 0x1E58 && addr <= 0x1E5F) {
        // The worker advances PRIMADDRESS under the lock while it walks the list.
        thread_lock_mutex(m->dma_lock);
        const uint32_t v = addr < 0x1E5C ? m->primaddress : m->primend;
        thread_unlock_mutex(m->dma_lock);
        return (uint8_t)(v >> (8 * (addr & 3)));
    }
    if (addr >= 0x3E00)
        return 0xFF;
    switch (addr) {
    case 0x1E10: {
        // Free slots are capped at 64, so the guest sees a 64-entry FIFO while the ring behind it
        // is far longer. At FFFFh pending entries the count is 0.
        const uint32_t n = pending(m);
        const uint32_t free_slots = n >= MGA_FIFO_FULL ? 0 : MGA_FIFO_FULL - n;
        return (uint8_t)std::min<uint32_t>(free_slots, 64);
    }
    case 0x1E11: return 0xFF;
    case 0x1E12:
    case 0x1E13: return 0;
    // The vertical sync bit is not stored: bit 3 is taken live from the VGA input status and
    // replaces whatever m->status holds there.
    case 0x1E14: return (uint8_t)((m->status & ~MGA_STATUS_VSYNCSTS & 0xFF) | (svga->input_status & 8));
    case 0x1E15: return (uint8_t)(m->status >> 8);
    // Bit 16, engine busy, is likewise worked out at each read.
    case 0x1E16: return (uint8_t)((m->status >> 16) | (engine_busy(m) ? 1 : 0));
    case 0x1E17: return (uint8_t)(m->status >> 24);
    case 0x1E18:
    case 0x1E19:
    case 0x1E1A:
    case 0x1E1B: return 0xFF;
    case 0x1E1C: return m->ien & 0x64;
    case 0x1E1D:
    case 0x1E1E:
    case 0x1E1F: return 0;
    case 0x1E20:
    case 0x1E21:
    case 0x1E22:
    case 0x1E23: return (uint8_t)((uint32_t)svga->vcount >> (8 * (addr & 3)));
    case 0x1E50:
    case 0x1E51:
    case 0x1E52:
    case 0x1E53: return 0xFF;
    case 0x1E54: return (uint8_t)(m->dmamod << 2);
    case 0x1E55: return m->dmadatasiz;
    case 0x1E56: return m->dirdatasiz;
    case 0x1E57: return 0;
    case 0x3C00: return svga_in(0x3C8, svga);
    case 0x3C01: return svga_in(0x3C9, svga);
    case 0x3C02: return svga_in(0x3C6, svga);
    case 0x3C03: return svga_in(0x3C7, svga);
    case 0x3C08:
    case 0x3C09:
    case 0x3C0B: return 0xFF;
    case 0x3C0A: return xreg_read(m);
    default: pclog_limited("Read MGA control %08x\n", addr); return 0xFF;
    }
}

uint32_t mystique_ctrl_read_l(uint32_t addr, void *p)
{
    mystique_t *m = card(p);
    addr &= CTRL_SIZE - 1;
    // Below 1C00h lies the DMA window, which on reads delivers image-dump words just as the ILOAD
    // aperture does.
    if (addr < 0x1C00)
        return idump_read(m);
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; i++)
        v |= (uint32_t)mystique_ctrl_read_b(addr + i, m) << (8 * i);
    return v;
}

void mystique_ctrl_write_b(uint32_t addr, uint8_t val, void *p)
{
    mystique_t *m = card(p);
    svga_t *svga = &m->svga;
    addr &= CTRL_SIZE - 1;
    if (!is_mystique(m) && addr >= 0x3C00 && addr <= 0x3DFF) {
        tvp3026_ramdac_out((int)(addr & 0xF), val, &m->tvp3026, svga);
        return;
    }
    if (addr < 0x1C00) {
        pclog_limited("Write MGA ILOAD %08x %02x\n", addr, val);
        return;
    }
    // Drawing registers belong to the worker, so they are queued rather than set here, which keeps
    // them in order with host data and earlier commands.
    if (is_drawing_reg(addr)) {
        if ((addr & 0x300) == 0x100)
            m->cpu_go_count++;
        mystique_queue(m, addr, val, MGA_FIFO_WRITE_CTRL_BYTE);
        return;
    }
    // Sixteen index bytes, one for each dword of 1E80h-1EBFh; mystique_ctrl_write_l uses them to
    // redirect long writes.
    if (addr >= 0x1E30 && addr <= 0x1E3F) {
        m->dmamap[addr & 0xF] = val;
        return;
    }
    if (addr >= 0x1E40 && addr <= 0x1E43) {
        // The ring is drained first so that no queued operation changes busy or the counters after
        // they are cleared. All the GO and done counters are zeroed together, since engine_busy
        // compares them.
        mystique_wait_fifo_idle(m);
        m->busy = 0;
        m->cpu_go_count = 0;
        m->dma_go_count = 0;
        m->done_count = 0;
        m->bit_count = 0;
        m->status = MGA_STATUS_ENDPRDMASTS;
        return;
    }
    // Any byte written to PRIMADDRESS restarts the index phase and the copied stream. The lock
    // keeps the worker from taking a step between the pointer change and the restart.
    if (addr >= 0x1E58 && addr <= 0x1E5B) {
        thread_lock_mutex(m->dma_lock);
        const int sh = 8 * (int)(addr & 3);
        m->primaddress = (m->primaddress & ~(0xFFu << sh)) | ((uint32_t)val << sh);
        m->prim_phase = 0;
        prim_restart(m);
        thread_unlock_mutex(m->dma_lock);
        mystique_dma_fetch(m);
        return;
    }
    if (addr >= 0x1FC0 && addr <= 0x1FDF) {
        vga_reg_write(m, addr, val);
        return;
    }
    if (addr >= 0x3E00)
        return;
    switch (addr) {
    case 0x1E18:
        if (val & 0x01) {
            m->status &= ~MGA_STATUS_SOFTRAPEN;
            mystique_update_irq(m);
        }
        if (val & 0x20) {
            m->status &= ~MGA_STATUS_VLINEPEN;
            mystique_update_irq(m);
        }
        break;
    case 0x1E19:
    case 0x1E1A:
    case 0x1E1B: break;
    // Bit 0 is kept because it enables the soft trap interrupt, although reads of this register
    // mask it out.
    case 0x1E1C: m->ien = val & 0x65; break;
    case 0x1E1D:
    case 0x1E1E:
    case 0x1E1F: break;
    case 0x1E50:
    case 0x1E51:
    case 0x1E52:
    case 0x1E53: break;
    case 0x1E54:
        // The mode is kept twice: this copy answers reads at once, while the queued write changes
        // the worker's copy in order with the host data around it.
        m->dmamod = (val >> 2) & 3;
        mystique_queue(m, 0x1E54, val, MGA_FIFO_WRITE_CTRL_BYTE);
        break;
    case 0x1E55: m->dmadatasiz = val & 3; break;
    case 0x1E56: m->dirdatasiz = val & 3; break;
    case 0x1E57: break;
    case 0x1FFF: break;
    case 0x3C00:
        // The index is also kept here because the extended registers behind 3C0Ah use it, as they
        // do after a write to port 3C8h.
        svga_out(0x3C8, val, svga);
        m->xreg_idx = val;
        break;
    case 0x3C01: svga_out(0x3C9, val, svga); break;
    case 0x3C02: svga_out(0x3C6, val, svga); break;
    case 0x3C03: svga_out(0x3C7, val, svga); break;
    case 0x3C0A: xreg_write(m, val); break;
    case 0x3C0B: break;
    case 0x3C0C:
        m->cursor_x = (uint16_t)((m->cursor_x & 0xFF00) | val);
        update_cursor(m);
        break;
    case 0x3C0D:
        m->cursor_x = (uint16_t)((m->cursor_x & 0x00FF) | (val << 8));
        update_cursor(m);
        break;
    case 0x3C0E:
        m->cursor_y = (uint16_t)((m->cursor_y & 0xFF00) | val);
        update_cursor(m);
        break;
    case 0x3C0F:
        m->cursor_y = (uint16_t)((m->cursor_y & 0x00FF) | (val << 8));
        update_cursor(m);
        break;
    default: pclog_limited("Write MGA control %08x %02x\n", addr, val); break;
    }
}

void mystique_ctrl_write_l(uint32_t addr, uint32_t val, void *p)
{
    mystique_t *m = card(p);
    addr &= CTRL_SIZE - 1;
    if (addr < 0x1C00) {
        mystique_queue(m, 0, val, MGA_FIFO_WRITE_ILOAD_LONG);
        return;
    }
    if (is_drawing_reg(addr)) {
        queue_reg_l(m, addr & ~3u, val);
        return;
    }
    if (addr == 0x1E5C) {
        thread_lock_mutex(m->dma_lock);
        m->primend = val;
        // A write while a list is running only moves its end, so a guest can append to it. A new
        // list starts only from idle, and only when the end differs from PRIMADDRESS, so an empty
        // list leaves the status alone.
        if (m->dma_state == MGA_DMA_IDLE && (m->primend ^ m->primaddress) >= 4) {
            // The pending flag is cleared along with the status bit; a completion left over from
            // the previous list would otherwise mark the new one as finished.
            m->endprdma_pending = 0;
            m->status &= ~MGA_STATUS_ENDPRDMASTS;
            m->dma_state = MGA_DMA_PRIMARY;
            m->prim_phase = 0;
            prim_restart(m);
            arm_wake_timer(m);
            arm_fetch_timer(m);
        }
        thread_unlock_mutex(m->dma_lock);
        mystique_dma_fetch(m); // the words up to the new end, before the CPU goes on
        return;
    }
    if (addr >= 0x1E80 && addr <= 0x1EBF) {
        // A write to 1E88h uses dmamap[2]; if that holds 15h, the value goes to register 1C54h.
        const uint8_t index = m->dmamap[(addr - 0x1E80) >> 2];
        queue_reg_l(m, index_reg(index), val);
        return;
    }
    // The remaining registers are handled as four byte writes, lowest first, so each byte has its
    // effect before the next one arrives.
    for (uint32_t i = 0; i < 4; i++)
        mystique_ctrl_write_b(addr + i, (uint8_t)(val >> (8 * i)), m);
}

// --------------------------------------------------------------------------------------------
// Interrupts

void mystique_update_irq(mystique_t *m)
{
    const uint8_t cr11 = m->svga.crtc_regs[0x11];
    // The line is worked out from all sources together, so acknowledging one does not drop it
    // while another is pending. Vertical sync needs CRTC register 11h bit 4 set and bit 5 clear;
    // the soft trap needs enable bit 0.
    const bool raise = ((m->status & MGA_STATUS_VSYNCPEN) && (cr11 & 0x30) == 0x10) ||
                       ((m->status & MGA_STATUS_SOFTRAPEN) && (m->ien & 1));
    m->irq_raised = raise;
    if (m->card < 0)
        return;
    if (raise)
        pci_set_irq(m->card, 1);
    else
        pci_clear_irq(m->card, 1);
}

void mystique_vsync_callback(svga_t *svga)
{
    mystique_t *m = card(svga->priv);
    if (svga->crtc_regs[0x11] & 0x10) {
        m->status |= MGA_STATUS_VSYNCPEN;
        mystique_update_irq(m);
    }
}

int mystique_line_compare(svga_t *svga)
{
    mystique_t *m = card(svga->priv);
    m->status |= MGA_STATUS_VLINEPEN;
    mystique_update_irq(m);
    return 0;
}

void mystique_softrap_pending_timer(void *p)
{
    mystique_t *m = card(p);
    // Runs every 100 microseconds and is where the worker's results become visible to the guest,
    // on the thread that owns status and interrupts.
    timer_advance_enable(&m->softrap_timer, TIMER_USEC * 100);
    mystique_dma_fetch(m);
    if (m->dma_state != MGA_DMA_IDLE)
        arm_fetch_timer(m); // a list the CPU started with a queued SECEND write
    if (m->endprdma_pending.exchange(0))
        m->status |= MGA_STATUS_ENDPRDMASTS;
    // exchange takes the flag exactly once. The trap value goes into secaddress before the
    // interrupt is raised, so the guest's handler can read it there.
    if (m->softrap_pending.exchange(0)) {
        m->secaddress = m->softrap_addr.load();
        m->status |= MGA_STATUS_SOFTRAPEN;
        mystique_update_irq(m);
    }
}

// --------------------------------------------------------------------------------------------
// Write ring and worker

void mystique_queue(mystique_t *m, uint32_t addr, uint32_t val, uint32_t type)
{
    // The level is tested again after the event is reset: if the worker freed a slot between the
    // first test and the reset, its signal would be lost and the wait could hang.
    if (pending(m) >= MGA_FIFO_FULL) {
        thread_reset_event(m->fifo_not_full_event);
        if (pending(m) >= MGA_FIFO_FULL) {
            // The deferred wake would run on this (blocked) thread: wake the worker now.
            thread_set_event(m->fifo_wake_event);
            while (pending(m) >= MGA_FIFO_FULL)
                thread_wait_event(m->fifo_not_full_event, -1);
        }
    }
    const uint32_t w = m->fifo_write_pos.load(std::memory_order_relaxed);
    fifo_entry_t &e = m->fifo_ring[w & ACCEL_FIFO_MASK];
    e.value = val;
    // The type goes into the top 8 bits and the offset into the lower 24, which fifo_thread takes
    // apart again. The release store that follows hands over the finished entry.
    e.addr_type = (type << 24) | (addr & 0xFFFFFF);
    m->fifo_write_pos.store(w + 1, std::memory_order_release);
    // The timer is armed while the ring is nearly empty or filling up; in between, earlier writes
    // have already armed it, so the call is saved.
    const uint32_t n = pending(m);
    if (n > ACCEL_FIFO_HIGH || n <= ACCEL_FIFO_LOW)
        arm_wake_timer(m);
}

void mystique_wait_fifo_idle(mystique_t *m) { accel_fifo_wait_drained(m); }

void mystique_wait_dma_idle(mystique_t *m)
{
    // The waiting thread must go on copying words, since the worker may be starved of list data
    // that no other thread supplies. The short timeout lets the loop do so even without a signal.
    while (pending(m) != 0 || m->dma_state != MGA_DMA_IDLE) {
        mystique_dma_fetch(m);
        thread_set_event(m->fifo_wake_event);
        thread_wait_event(m->fifo_not_full_event, 1);
    }
}

void mystique_wake_timer(void *p)
{
    mystique_dma_fetch(card(p));
    thread_set_event(card(p)->fifo_wake_event);
}

void mystique_dma_fetch(mystique_t *m)
{
    // Called from many places, so the idle case must be cheap. A set dma_starved flag still gets
    // through, because the worker may be asleep waiting for this call.
    if (m->dma_state == MGA_DMA_IDLE && !m->dma_starved.load(std::memory_order_relaxed))
        return;
    stream_fill(m->prim_stream, m->primend);
    mga_list_stream_t &s = m->sec_stream;
    const uint32_t asked = s.asked.load(std::memory_order_acquire);
    if (asked != s.answered.load(std::memory_order_relaxed)) {
        // The worker placed the secondary list elsewhere: the words from here on are its.
        s.fetch = s.ask_addr & ~3u;
        s.end = s.ask_end;
        // New words start at the current head. The old ones before it keep their slots until
        // sec_ready moves tail here, so the first fill may find less room than a whole ring.
        s.answer_start = s.head.load(std::memory_order_relaxed);
        s.answered.store(asked, std::memory_order_release);
    }
    stream_fill(s, s.end);
    // Pairs with the worker's fence before it looks again (dma_steps).
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (m->dma_starved.load(std::memory_order_relaxed) && m->dma_starved.exchange(0))
        thread_set_event(m->fifo_wake_event);
}

void fifo_thread(mystique_t *m)
{
    for (;;) {
        // Signals waiters that the worker has run out of work before it sleeps. The wake event is
        // reset before the sources are examined, so a signal that comes during the work is kept
        // and causes another pass.
        thread_set_event(m->fifo_not_full_event);
        thread_wait_event(m->fifo_wake_event, -1);
        thread_reset_event(m->fifo_wake_event);
        for (;;) {
            if (m->fifo_stop.load(std::memory_order_acquire))
                return;
            uint32_t r = m->fifo_read_pos.load(std::memory_order_relaxed);
            if (r != m->fifo_write_pos.load(std::memory_order_acquire)) {
                // After a batch the outer loop checks the stop flag and then the ring again; lists
                // advance only when the ring is found empty, so queued CPU writes go first.
                for (int i = 0; i < MGA_FIFO_BATCH; i++) {
                    if (r == m->fifo_write_pos.load(std::memory_order_acquire))
                        break;
                    fifo_entry_t &e = m->fifo_ring[r & ACCEL_FIFO_MASK];
                    const uint32_t addr = e.addr_type & 0xFFFFFF;
                    switch (e.addr_type >> 24) {
                    case MGA_FIFO_WRITE_CTRL_BYTE: mystique_accel_ctrl_write_b(addr, (uint8_t)e.value, m); break;
                    case MGA_FIFO_WRITE_CTRL_LONG: mystique_accel_ctrl_write_l(addr, e.value, m); break;
                    case MGA_FIFO_WRITE_ILOAD_LONG: mystique_dma_window_write(m, e.value); break;
                    default: break;
                    }
                    // The entry is cleared before the read position is released, since from then
                    // on the slot belongs to the producer.
                    e.addr_type = 0;
                    m->fifo_read_pos.store(++r, std::memory_order_release);
                    // A producer blocks only on a full ring, which is above this mark, so the
                    // first entry finished after that already wakes it; below the mark no signals
                    // are spent.
                    if (pending(m) > ACCEL_FIFO_HIGH)
                        thread_set_event(m->fifo_not_full_event);
                }
                continue;
            }
            if (m->dma_state == MGA_DMA_IDLE || !dma_steps(m))
                break; // idle, or waiting for list words from the emulation thread
        }
    }
}

// --------------------------------------------------------------------------------------------
// DMA register hooks (worker thread)

void mystique_dma_secaddress_write_b(mystique_t *m, uint32_t addr, uint8_t val)
{
    // Replaces a single byte and restarts the index phase, so the list at the new address begins
    // with an index word.
    const int sh = 8 * (int)(addr & 3);
    const uint32_t v = m->secaddress.load(std::memory_order_relaxed);
    m->secaddress.store((v & ~(0xFFu << sh)) | ((uint32_t)val << sh), std::memory_order_relaxed);
    m->sec_phase = 0;
}

void mystique_dma_secend_write(mystique_t *m, uint32_t val)
{
    m->secend = val;
    // Writing the end is what starts a secondary list, provided it is not empty. Within a running
    // one only the end moves, and sec_ready notices the change and asks for the words again.
    if (m->dma_state != MGA_DMA_SECONDARY && (m->secend ^ m->secaddress.load(std::memory_order_relaxed)) >= 4)
        m->dma_state = MGA_DMA_SECONDARY;
}

void mystique_dma_softrap_write(mystique_t *m, uint32_t val)
{
    // A soft trap ends the primary and secondary lists together. The value is stored before
    // softrap_pending is raised, so the timer that sees the flag also reads the matching value.
    m->dma_state = MGA_DMA_IDLE;
    m->endprdma_pending = 1;
    m->softrap_addr = val;
    m->softrap_pending = 1;
}

void mystique_dma_opmode_write(mystique_t *m, uint8_t val)
{
    // A mode write also abandons a half-used index word, so the next window write in mode 0 is
    // taken as an index.
    m->worker_dmamod = (val >> 2) & 3;
    m->win_phase = 0;
}

void mystique_dma_window_write(mystique_t *m, uint32_t val)
{
    switch (m->worker_dmamod) {
    case 0:
        // win_phase runs through 0 to 4: one index word, then four data words whose registers come
        // from its bytes, lowest first. After the fourth, (4 + 1) % 5 = 0 expects an index again.
        if (m->win_phase == 0) {
            m->win_index = val;
            m->win_phase = 1;
        } else {
            const uint8_t index = (uint8_t)m->win_index;
            m->win_index >>= 8;
            m->win_phase = (m->win_phase + 1) % 5;
            dma_reg_write(m, index, val);
        }
        break;
    case 1:
        // Mode 1 words are pixels for the running blit; with none active they are dropped.
        if (m->busy)
            blit_iload_write(m, val);
        break;
    default: pclog_limited("ILOAD write DMAMOD %i\n", (int)m->worker_dmamod); break;
    }
}
