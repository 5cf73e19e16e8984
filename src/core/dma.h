#pragma once
// The 8237 DMA controllers, their page registers and the PS/2 extended DMA functions.
#include <cstdint>
#include <type_traits>

// One channel (0-3 on the first controller, 4-7 on the second); saved raw.
struct dma_channel_t {
    uint32_t ab;  // base address, page in bits 16-23 (17-23 for 16-bit channels)
    uint32_t ac;  // current address
    uint16_t cb;  // base count
    int32_t cc;   // current count; terminal count on the transfer made while it is 0
    uint8_t mode; // bits 2-3 transfer (01b write, 10b read), bit 4 auto-init, bit 5 decrement
    uint8_t page;
    int32_t size; // nonzero: 16-bit words
    uint8_t ps2_mode;  // bit 2 transfer, bit 3 write, bit 4 decrement, bit 6 16-bit
    uint8_t arb_level;
    uint16_t io_addr;  // port of the transfer-now command
};
static_assert(std::is_trivially_copyable_v<dma_channel_t>, "dma_channel_t is saved raw");

struct dma_ps2_t {
    int xfr_command;
    int xfr_channel;
    int byte_ptr;
    uint8_t is_ps2;
};

extern dma_channel_t dma[8];
extern uint8_t dma_m;       // bit n = channel n masked
extern uint8_t dma_stat;    // terminal-count bits
extern uint8_t dma_stat_rq; // request bits
extern uint8_t dma_command;
extern int dma_wp, dma16_wp;
extern uint8_t dmaregs[16], dma16regs[16], dmapages[16];
extern dma_ps2_t dma_ps2;
// The refresh cycle an XT-class board's DMA steals from the CPU before each transfer: the CPU
// installs it (nothing by default).
extern void (*dma_refresh_hook)();
// Called after a PS/2 DMA transfer wrote memory, for a board cache over RAM: the board build
// installs it after ps2_dma_init (which clears it).
extern void (*dma_cache_clean_hook)();

void dma_init();     // 00h-0Fh and pages 80h-87h
void dma16_init();   // C0h-DFh and pages 88h-8Fh
void ps2_dma_init(); // 18h and 1Ah
void dma_reset();

// One memory-to-device transfer: the data, OR 10000h on terminal count; -1 when no transfer.
int dma_channel_read(int channel);
// One device-to-memory transfer: 0, or 10000h when terminal count masked the channel;
// -1 when no transfer.
int dma_channel_write(int channel, uint16_t val);

uint8_t _dma_read(uint32_t addr);
void _dma_write(uint32_t addr, uint8_t val);

// Save state: dmaregs, dma16regs, dmapages, dma_m, dma_stat, dma_stat_rq.
void dma_state_regs(uint8_t **regs, uint8_t **regs16, uint8_t **pages, uint8_t **m,
                    uint8_t **stat, uint8_t **stat_rq);

uint8_t dma_read(uint16_t port, void *p);
void dma_write(uint16_t port, uint8_t val, void *p);
uint8_t dma16_read(uint16_t port, void *p);
void dma16_write(uint16_t port, uint8_t val, void *p);
uint8_t dma_page_read(uint16_t port, void *p);
void dma_page_write(uint16_t port, uint8_t val, void *p);
uint8_t dma_ps2_read(uint16_t port, void *p);
void dma_ps2_write(uint16_t port, uint8_t val, void *p);
