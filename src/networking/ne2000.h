#pragma once
// The DP8390-based network cards: Novell NE2000 (16-bit ISA) and Realtek RTL8029AS (PCI).
#include <cstdint>

#include "core/device.h"

constexpr int NE2000_MEM_SIZE = 0x8000;   // buffer memory, pages 0x40-0xBF
constexpr uint16_t NE2000_MEM_START = 0x4000;
constexpr uint16_t NE2000_MEM_END = 0xC000; // first address past the buffer memory
constexpr int NE2000_PROM_SIZE = 32;

// Registers are kept decoded, one field per bit group (flags hold 0 or 1), and assembled on
// every read.
struct ne2000_t {
    struct {
        int32_t stop, start;
        int32_t tx_packet; // never set: CR bit 2 reads 0
        uint8_t rdma_cmd;  // CR bits 3-5
        uint8_t pgsel;     // CR bits 6-7
    } CR;
    struct {
        int32_t pkt_rx, pkt_tx, rx_err, tx_err, overwrite, cnt_oflow, rdma_done, reset;
    } ISR;
    struct {
        int32_t rx_inte, tx_inte, rxerr_inte, txerr_inte, overw_inte, cofl_inte, rdma_inte;
        uint8_t reserved;
    } IMR;
    struct {
        int32_t wdsize, endian, longaddr, loop, auto_rx;
        uint8_t fifo_size;
    } DCR;
    struct {
        int32_t crc_disable;
        uint8_t loop_cntl;
        int32_t ext_stoptx, coll_prio;
        uint8_t reserved;
    } TCR;
    struct {
        int32_t tx_ok, reserved, collided, aborted, no_carrier, fifo_ur, cd_hbeat, ow_coll;
    } TSR;
    struct {
        int32_t errors_ok, runts_ok, broadcast, multicast, promisc, monitor;
        uint8_t reserved;
    } RCR;
    struct {
        int32_t rx_ok, bad_crc, bad_falign, fifo_or, rx_missed, rx_mbit, rx_disabled, deferred;
    } RSR;

    uint16_t local_dma;  // CLDA0/CLDA1
    uint8_t page_start;  // PSTART
    uint8_t page_stop;   // PSTOP
    uint8_t bound_ptr;   // BNRY
    uint8_t tx_page_start; // TPSR
    uint8_t num_coll;    // NCR
    uint16_t tx_bytes;   // TBCR0/TBCR1
    uint8_t fifo;        // FIFO
    uint16_t remote_dma; // CRDA0/CRDA1
    uint16_t remote_start; // RSAR0/RSAR1
    uint16_t remote_bytes; // RBCR0/RBCR1
    uint8_t tallycnt_0, tallycnt_1, tallycnt_2; // CNTR0-CNTR2
    uint8_t physaddr[6];  // PAR0-PAR5, the station address the receive filter matches
    uint8_t curr_page;    // CURR
    uint8_t mchash[8];    // MAR0-MAR7, the multicast hash filter
    uint8_t rempkt_ptr;   // RNPP
    uint8_t localpkt_ptr; // LNPP
    uint16_t address_cnt; // address counter

    uint8_t prom[NE2000_PROM_SIZE]; // station-address PROM
    uint8_t mem[NE2000_MEM_SIZE];   // buffer memory

    int32_t irq; // ISA line; -1 on the RTL8029AS
    int32_t is_rtl8029;
    int32_t is_pci;
    int32_t pci_card;
    uint32_t pci_bar0;
    uint8_t pci_command;
    uint8_t pci_int_line;
    uint8_t CONFIG2;
    uint8_t CONFIG3;
    uint8_t _9346CR;
    uint16_t base_address; // where the port groups are installed (while they are)
};

extern const device_t ne2000_device;
extern const device_t rtl8029as_device;
extern const device_config_t ne2000_config[];

// The station address of the last card init.
extern uint8_t maclocal[6];

void *ne2000_init(const device_t *info);
void *rtl8029_init(const device_t *info);
void ne2000_close(void *p);
void ne2000_reset(ne2000_t *ne2000);

// Register window (port & 0x0F), data port, reset port.
uint8_t ne2000_read(uint16_t port, void *p);
void ne2000_write(uint16_t port, uint8_t val, void *p);
uint8_t ne2000_asic_read_b(uint16_t port, void *p);
uint16_t ne2000_asic_read_w(uint16_t port, void *p);
void ne2000_asic_write_b(uint16_t port, uint8_t val, void *p);
void ne2000_asic_write_w(uint16_t port, uint16_t val, void *p);
uint8_t ne2000_reset_read(uint16_t port, void *p);
void ne2000_reset_write(uint16_t port, uint8_t val, void *p);

uint8_t rtl8029_pci_read(int func, int addr, void *p);
void rtl8029_pci_write(int func, int addr, uint8_t val, void *p);

// Stores one received frame in the receive ring, or drops it (filter, stopped, no room).
void ne2000_rx_frame(ne2000_t *ne2000, const uint8_t *frame, int length);
// The card's network poll: queued frames into the ring, and every 1,201st call a stack poll.
void ne2000_poller(void *p);

void ne2000_dma_read(int count, ne2000_t *ne2000);
void ne2000_dma_write(int count, ne2000_t *ne2000);
void ne2000_tx_timer(void *p);

// The multicast hash index (0-63) of a destination address.
int ne2000_mcast_index(const uint8_t *dst);
