#pragma once
// Matrox Millennium (TVP3026 RAMDAC) and Mystique (own DAC, pixel PLL and cursor): the VGA core
// with the CRTC extension registers, the 16 KB control aperture, the 8 MB linear and ILOAD
// apertures, PCI space, the pseudo-DMA lists and the write queue to the drawing engine's worker
// thread. The drawing engine itself is in video/vid_mga_engine.h.
#include <atomic>
#include <cstdint>

#include "core/device.h"
#include "core/mem.h"
#include "core/rom.h"
#include "core/thread.h"
#include "core/timer.h"
#include "video/vid_accel_fifo.h"
#include "video/vid_svga.h"
#include "video/vid_tvp3026_ramdac.h"

enum { MGA_MILLENNIUM = 0, MGA_MYSTIQUE = 1 };

// Queued entry types of the Matrox write ring.
enum : uint32_t {
    MGA_FIFO_WRITE_CTRL_BYTE = 1, // drawing register byte (address: control offset)
    MGA_FIFO_WRITE_CTRL_LONG = 2, // drawing register dword
    MGA_FIFO_WRITE_ILOAD_LONG = 3 // DMA-window / ILOAD data dword
};

// STATUS bits.
constexpr uint32_t MGA_STATUS_SOFTRAPEN = 1u << 0;
constexpr uint32_t MGA_STATUS_VSYNCSTS = 1u << 3;
constexpr uint32_t MGA_STATUS_VSYNCPEN = 1u << 4;
constexpr uint32_t MGA_STATUS_VLINEPEN = 1u << 5;
constexpr uint32_t MGA_STATUS_DWGENGSTS = 1u << 16;
constexpr uint32_t MGA_STATUS_ENDPRDMASTS = 1u << 17;

// dma_state values.
enum { MGA_DMA_IDLE = 0, MGA_DMA_PRIMARY = 1, MGA_DMA_SECONDARY = 2 };

// Words of one DMA list on their way from guest RAM to the worker. The emulation thread copies
// them (it also runs the CPU's stores, so no copy meets a store), the worker takes them in list
// order: one producer, one consumer, the counts published after the words.
constexpr uint32_t MGA_LIST_WORDS = 16384; // a power of two
struct mga_list_stream_t {
    uint32_t words[MGA_LIST_WORDS];
    std::atomic<uint32_t> head; // words stored (emulation thread)
    std::atomic<uint32_t> tail; // words taken (worker)
    uint32_t fetch, end;        // emulation thread: guest address of the next word to copy, list end
    // The secondary list is placed by the worker, which asks for the words from an address up to
    // an end; the emulation thread answers with the ring position where those words start.
    uint32_t next;                    // worker: guest address of the word at tail
    uint32_t ask_addr, ask_end;       // worker, published by asked
    uint32_t answer_start;            // emulation thread, published by answered
    std::atomic<uint32_t> asked, answered;
    bool asking, placed;              // worker: an ask is out; next and ask_end describe the ring
};

struct mystique_t {
    svga_t svga; // first member: the record is also the svga_t handed to the core
    rom_t bios_rom;
    int card_kind; // MGA_MILLENNIUM or MGA_MYSTIQUE
    tvp3026_ramdac_t tvp3026;
    mem_mapping_t lfb_mapping, ctrl_mapping, iload_mapping;

    uint8_t pci_regs[256];
    uint8_t int_line;
    int card; // PCI slot

    int vram_size_mb;
    uint32_t vram_mask, vram_mask_w, vram_mask_l;
    uint32_t lfb_base, ctrl_base, iload_base;

    uint8_t crtcext[6];
    int crtcext_idx;
    int xreg_idx;
    int prev_display_start;

    uint32_t maccess, mctlwtst, maccess_run;
    uint32_t status; // emulation thread only

    // Mystique DAC (XREG file)
    uint8_t xcurctrl;
    uint8_t xsyspllm, xsysplln, xsyspllp;
    int xpixpll_m, xpixpll_n, xpixpll_p, xpixpll_s; // pixel PLL set C
    uint8_t xgenioctrl, xgeniodata;
    uint8_t xmulctrl, xgenctrl, xmiscctrl, xpixclkctrl, xvrefctrl;
    uint8_t xcolkeymskl, xcolkeymskh, xcolkeyl, xcolkeyh;
    int xzoomctrl;
    uint8_t xcrcbitsel;

    uint8_t ien; // IEN & 0x65

    // Drawing engine registers (worker thread)
    uint8_t funcnt, stylelen;
    int x_off, y_off;
    uint16_t cxleft, cxright;
    uint16_t fxleft, fxright;
    uint16_t len;
    uint32_t dwgctl, dwgctl_run;
    uint32_t bcol, fcol;
    uint32_t pitch;
    uint32_t plnwt;
    uint32_t ybot, ydstorg, ytop;
    int sellin;
    uint32_t src[4];
    int32_t ar[7];
    int32_t dr[16];
    int pattern[8][8];
    int sdydxl, scanleft, sdxl, sdy, sdxr;
    int32_t tmr[9];
    uint32_t texorg, texwidth, texheight, texctl, textrans;
    uint32_t zorg;
    uint32_t ydst;
    uint32_t ydst_lin;
    // image load / dump transfer state
    int iload_lines;
    int xdst;
    uint32_t idump_addr;
    int bit_count;
    uint32_t bit_carry;
    int carry_pending;
    int tex_akey, tex_amask;
    uint32_t hv_prev[3]; // previous source pixel: red, green, blue
    int hv_pair_flag;
    uint32_t hv_pair_word;
    int len_beta;
    int dither_mode;
    uint8_t worker_dmamod;
    uint8_t tlut[256][3]; // texture palette: red, green, blue

    uint16_t cursor_x, cursor_y;
    uint16_t xcuradd;
    uint32_t cursor_colour[3];

    // Pseudo-DMA
    uint8_t dmamod;     // OPMODE DMAMOD as written by the CPU
    uint8_t dmadatasiz; // OPMODE byte 1 & 3
    uint8_t dirdatasiz; // OPMODE byte 2 & 3
    uint32_t primaddress, primend; // emulation thread writes under dma_lock
    std::atomic<uint32_t> secaddress; // worker, and the soft-trap timer
    uint32_t secend;
    uint32_t prim_index, sec_index, win_index;
    int prim_phase, sec_phase, win_phase;
    std::atomic<int> dma_state;
    thread_mutex_t *dma_lock;
    mga_list_stream_t prim_stream, sec_stream;
    std::atomic<int> dma_starved; // the worker sleeps until list words arrive
    timer_entry_t fetch_timer;    // copies list words while a list runs
    uint8_t dmamap[16];

    // Engine status, written by the worker and read by STATUS
    std::atomic<int> busy;         // a transfer waits for data
    std::atomic<int> cpu_go_count; // GO writes queued by the CPU
    std::atomic<int> dma_go_count; // GO writes issued from DMA data
    std::atomic<int> done_count;   // commands completed

    std::atomic<int> endprdma_pending, softrap_pending;
    std::atomic<uint32_t> softrap_addr;
    timer_entry_t softrap_timer;

    std::atomic<uint64_t> fifo_busy_time; // microseconds inside drawing-command starts
    uint64_t last_status_time;
    std::atomic<int> pixel_count, trap_count;

    // Write ring to the worker
    fifo_entry_t fifo_ring[ACCEL_FIFO_SIZE];
    std::atomic<uint32_t> fifo_read_pos, fifo_write_pos;
    thread_handle_t *fifo_thread_handle;
    thread_event_t *fifo_wake_event;
    thread_event_t *fifo_not_full_event;
    timer_entry_t wake_timer;
    std::atomic<int> fifo_stop; // close: the worker returns at its next wake-up
    int irq_raised;
};

// Dither tables of the 16-bit colour encodings, 256 component values x 4 positions.
extern uint8_t dither5[256][4];
extern uint8_t dither6[256][4];

extern const device_t millennium_device;
extern const device_t mystique_device;
extern const device_config_t millennium_config[];
extern const device_config_t mystique_config[];

void *millennium_init(const device_t *info);
void *mystique_init(const device_t *info);
void *mga_init_common(const device_t *info, const char *rom_name, int card_kind);
int millennium_available();
int mystique_available();
void mystique_close(void *p);
void mystique_speed_changed(void *p);
void mystique_force_redraw(void *p);
void mystique_add_status_info(char *s, int max_len, void *p);

// VGA ports 3C0h-3DFh (moved by the core to 3A0h-3BFh with misc output bit 0 clear).
void mystique_out(uint16_t addr, uint8_t val, void *p);
uint8_t mystique_in(uint16_t addr, void *p);
void mystique_recalctimings(svga_t *svga);
void mystique_hwcursor_draw(svga_t *svga, int displine);
void mystique_recalc_mapping(mystique_t *mystique);

// Control aperture (16 KB).
uint8_t mystique_ctrl_read_b(uint32_t addr, void *p);
uint32_t mystique_ctrl_read_l(uint32_t addr, void *p);
void mystique_ctrl_write_b(uint32_t addr, uint8_t val, void *p);
void mystique_ctrl_write_l(uint32_t addr, uint32_t val, void *p);
// Linear aperture (8 MB).
uint8_t mystique_readb_linear(uint32_t addr, void *p);
uint16_t mystique_readw_linear(uint32_t addr, void *p);
uint32_t mystique_readl_linear(uint32_t addr, void *p);
void mystique_writeb_linear(uint32_t addr, uint8_t val, void *p);
void mystique_writew_linear(uint32_t addr, uint16_t val, void *p);
void mystique_writel_linear(uint32_t addr, uint32_t val, void *p);
// ILOAD aperture (8 MB).
uint8_t mystique_iload_read_b(uint32_t addr, void *p);
uint32_t mystique_iload_read_l(uint32_t addr, void *p);
void mystique_iload_write_b(uint32_t addr, uint8_t val, void *p);
void mystique_iload_write_l(uint32_t addr, uint32_t val, void *p);

uint8_t mystique_pci_read(int func, int addr, void *p);
void mystique_pci_write(int func, int addr, uint8_t val, void *p);

// Interrupts and the soft-trap timer.
void mystique_update_irq(mystique_t *mystique);
void mystique_vsync_callback(svga_t *svga);
int mystique_line_compare(svga_t *svga);
void mystique_softrap_pending_timer(void *p);

// Worker thread and the write ring.
void fifo_thread(mystique_t *mystique);
void mystique_queue(mystique_t *mystique, uint32_t addr, uint32_t val, uint32_t type);
void mystique_wait_fifo_idle(mystique_t *mystique); // drains the ring (emulation thread)
// Emulation thread: returns once the ring is empty and no DMA list is being walked.
void mystique_wait_dma_idle(mystique_t *mystique);
void mystique_wake_timer(void *p);
// Emulation thread: copies the words the running lists need next from guest RAM for the worker.
void mystique_dma_fetch(mystique_t *mystique);

// DMA register hooks the engine's register writes call on the worker thread:
// SECADDRESS byte (offset 0x2C40-0x2C43), SECEND (0x2C44), SOFTRAP (0x2C48), OPMODE byte 0 (0x1E54).
void mystique_dma_secaddress_write_b(mystique_t *mystique, uint32_t addr, uint8_t val);
void mystique_dma_secend_write(mystique_t *mystique, uint32_t val);
void mystique_dma_softrap_write(mystique_t *mystique, uint32_t val);
void mystique_dma_opmode_write(mystique_t *mystique, uint8_t val);
// One DMA-window data word (queued type 3), decoded by worker_dmamod (worker thread).
void mystique_dma_window_write(mystique_t *mystique, uint32_t val);
