// The DP8390 network interface controller on two cards: the NE2000 (ISA, configurable port
// and IRQ) and the RTL8029AS (PCI, ports at BAR 0, INTA). Everything runs on the emulation
// thread: port accesses from the CPU and the network poll.
#include "networking/ne2000.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "core/config.h"
#include "core/io.h"
#include "core/log.h"
#include "core/pci.h"
#include "core/pic.h"
#include "networking/net_slirp.h"
#include "networking/network.h"

// Emulates the controller's registers and card memory and moves frames between the guest and the
// network. Register accesses are dispatched on CR.pgsel; a transmit command runs at once, and the
// data port steps remote_dma through the PROM and buffer memory. Incoming frames pass from slirpq
// through ne2000_poller to ne2000_rx_frame, which filters them and stores them in the page ring.
// ISR flags enabled in IMR drive the interrupt line. Both cards share ne2000_common_init and
// differ in how they get their ports and interrupt.
uint8_t maclocal[6] = {0xAC, 0xDE, 0x48, 0x88, 0xBB, 0xAA};

namespace {

constexpr uint8_t default_mac[6] = {0xAC, 0xDE, 0x48, 0x88, 0xBB, 0xAA};
constexpr int MIN_FRAME = 60; // shorter frames are stored padded to this
constexpr int RUNT_FRAME = 40; // shorter frames are dropped unless RCR AR
// The memory bounds as page numbers, the unit of PSTART, PSTOP, CURR and BNRY. PAGE_END is
// exclusive, so a PSTOP equal to it is valid.
constexpr uint8_t PAGE_FIRST = NE2000_MEM_START >> 8;
constexpr uint8_t PAGE_END = NE2000_MEM_END >> 8;

// Drives the line the card has: INTA on the PCI bus, or a PIC line passed as a one-bit mask, so
// IRQ 10 becomes 0400h. A number outside 0-15 raises nothing.
void ne2000_raise(ne2000_t *ne)
{
    if (ne->is_pci) {
        pci_set_irq(ne->pci_card, 1);
    } else if (ne->irq >= 0 && ne->irq < 16) {
        picint(uint16_t(1 << ne->irq));
    }
}

void ne2000_lower(ne2000_t *ne)
{
    if (ne->is_pci) {
        pci_clear_irq(ne->pci_card, 1);
    } else if (ne->irq >= 0 && ne->irq < 16) {
        picintc(uint16_t(1 << ne->irq));
    }
}

// Packs the flags in register bit order. Each field must hold just 0 or 1, or it would spill into
// its neighbours.
uint8_t isr_value(const ne2000_t *ne)
{
    const auto &r = ne->ISR;
    return uint8_t(r.pkt_rx | r.pkt_tx << 1 | r.rx_err << 2 | r.tx_err << 3 | r.overwrite << 4 |
                   r.cnt_oflow << 5 | r.rdma_done << 6 | r.reset << 7);
}

uint8_t imr_value(const ne2000_t *ne)
{
    const auto &r = ne->IMR;
    return uint8_t(r.rx_inte | r.tx_inte << 1 | r.rxerr_inte << 2 | r.txerr_inte << 3 |
                   r.overw_inte << 4 | r.cofl_inte << 5 | r.rdma_inte << 6);
}

uint8_t tsr_value(const ne2000_t *ne)
{
    const auto &r = ne->TSR;
    return uint8_t(r.tx_ok | r.reserved << 1 | r.collided << 2 | r.aborted << 3 |
                   r.no_carrier << 4 | r.fifo_ur << 5 | r.cd_hbeat << 6 | r.ow_coll << 7);
}

uint8_t rsr_value(const ne2000_t *ne)
{
    const auto &r = ne->RSR;
    return uint8_t(r.rx_ok | r.bad_crc << 1 | r.bad_falign << 2 | r.fifo_or << 3 |
                   r.rx_missed << 4 | r.rx_mbit << 5 | r.rx_disabled << 6 | r.deferred << 7);
}

uint8_t rcr_value(const ne2000_t *ne)
{
    const auto &r = ne->RCR;
    return uint8_t(r.errors_ok | r.runts_ok << 1 | r.broadcast << 2 | r.multicast << 3 |
                   r.promisc << 4 | r.monitor << 5);
}

uint8_t tcr_value(const ne2000_t *ne)
{
    const auto &r = ne->TCR;
    return uint8_t(r.crc_disable | r.loop_cntl << 1 | r.ext_stoptx << 3 | r.coll_prio << 4);
}

uint8_t dcr_value(const ne2000_t *ne)
{
    const auto &r = ne->DCR;
    return uint8_t(r.wdsize | r.endian << 1 | r.longaddr << 2 | r.loop << 3 | r.auto_rx << 4 |
                   r.fifo_size << 5);
}

// The remote DMA address space: PROM, then nothing, then the buffer memory, then nothing.
uint8_t space_read(const ne2000_t *ne, uint16_t addr)
{
    if (addr < NE2000_PROM_SIZE)
        return ne->prom[addr];
    if (addr >= NE2000_MEM_START && addr < NE2000_MEM_END)
        return ne->mem[addr - NE2000_MEM_START];
    return 0xFF;
}

// Writes outside the buffer memory are dropped, so the guest cannot change the PROM through the
// data port.
void space_write(ne2000_t *ne, uint16_t addr, uint8_t val)
{
    if (addr >= NE2000_MEM_START && addr < NE2000_MEM_END)
        ne->mem[addr - NE2000_MEM_START] = val;
}

// Remote DMA address step with the ring wrap, which happens only on exact equality.
void remote_advance(ne2000_t *ne, int step)
{
    // With PSTART 46h and PSTOP 80h, a word step from 7FFEh gives 8000h, which becomes 4600h.
    ne->remote_dma = uint16_t(ne->remote_dma + step);
    if (ne->remote_dma == uint16_t(ne->page_stop << 8))
        ne->remote_dma = uint16_t(ne->page_start << 8);
}

// Sets the flag even when its interrupt is masked, so a guest that polls ISR sees it too. Callers
// must update remote_bytes first.
void remote_done_check(ne2000_t *ne)
{
    if (ne->remote_bytes == 0) {
        ne->ISR.rdma_done = 1;
        if (ne->IMR.rdma_inte)
            ne2000_raise(ne);
    }
}

// The card's port groups from its base: the registers, the ASIC data port, the reset port.
struct port_group_t {
    uint16_t offset;
    int count;
    io_handler_t h;
};
// Installing and removing both use this table, so they pass the same ranges, handlers and card
// pointer. The groups take 16 + 15 + 1 = 32 ports.
std::array<port_group_t, 3> port_groups(ne2000_t *ne)
{
    return {{{0x00, 0x10, {ne2000_read, nullptr, nullptr, ne2000_write, nullptr, nullptr, ne}},
             {0x10, 0x0F,
              {ne2000_asic_read_b, ne2000_asic_read_w, nullptr, ne2000_asic_write_b, ne2000_asic_write_w, nullptr,
               ne}},
             {0x1F, 1, {ne2000_reset_read, nullptr, nullptr, ne2000_reset_write, nullptr, nullptr, ne}}}};
}

void ports_install(ne2000_t *ne, uint16_t base)
{
    // Kept for ports_remove, which must free the ports that were claimed even if BAR 0 has changed
    // since.
    ne->base_address = base;
    for (const port_group_t &g : port_groups(ne))
        io_sethandler(uint16_t(base + g.offset), g.count, g.h);
}

void ports_remove(ne2000_t *ne)
{
    for (const port_group_t &g : port_groups(ne))
        io_removehandler(uint16_t(ne->base_address + g.offset), g.count, g.h);
}

uint16_t pci_io_base(const ne2000_t *ne)
{
    return uint16_t(ne->pci_bar0 & 0xFFE0);
}

// Transmission of TBCR bytes from TPSR (TXP in the command register).
void transmit(ne2000_t *ne)
{
    uint32_t start = uint32_t(ne->tx_page_start) << 8;
    uint32_t len = ne->tx_bytes;
    // The sum is done in 32 bits so that it cannot wrap and pass the test: FF00h + 200h stays
    // 10100h and is rejected.
    bool inside = start >= NE2000_MEM_START && start + len <= NE2000_MEM_END;
    const uint8_t *frame = inside ? &ne->mem[start - NE2000_MEM_START] : nullptr;
    if (!inside)
        pclog_limited("ne2000: transmit buffer outside the card memory (TPSR %02x, %u bytes), "
                      "frame dropped\n",
                      ne->tx_page_start, len);

    switch (ne->TCR.loop_cntl) {
    case 0:
        if (frame)
            network_transmit(frame, int(len));
        // Completion is reported even for a dropped frame, so a driver waiting for it does not
        // hang. The interrupt test comes before pkt_tx is set, so the line is raised only when the
        // flag goes from 0 to 1.
        ne->TSR.tx_ok = 1;
        if (ne->IMR.tx_inte && !ne->ISR.pkt_tx)
            ne2000_raise(ne);
        ne->ISR.pkt_tx = 1;
        break;
    case 1:
        if (frame) {
            // The receive ring lives in the same memory: copy the frame out first.
            std::vector<uint8_t> copy(frame, frame + len);
            ne2000_rx_frame(ne, copy.data(), int(len));
        }
        if (ne->IMR.tx_inte && !ne->ISR.pkt_tx)
            ne2000_raise(ne);
        ne->ISR.pkt_tx = 1;
        break;
    default:
        break;
    }
}

void command_write(ne2000_t *ne, uint8_t val)
{
    // A command with bits 3-5 clear is taken as 20h, which makes rdma_cmd 4, the same value
    // ne2000_reset sets.
    if (!(val & 0x38))
        val |= 0x20;
    ne->CR.stop = val & 1;
    if (val & 1)
        ne->ISR.reset = 1;
    ne->CR.rdma_cmd = (val >> 3) & 7;
    // This tests the old CR.start, so it must come before the assignment below: ISR.reset clears
    // only when the chip goes from not started to started.
    if ((val & 2) && !ne->CR.start)
        ne->ISR.reset = 0;
    ne->CR.start = (val >> 1) & 1;
    ne->CR.pgsel = (val >> 6) & 3;

    if (ne->CR.rdma_cmd == 3) {
        // Send packet: read the frame at the boundary, header first.
        uint16_t at = uint16_t(ne->bound_ptr << 8);
        if (ne->bound_ptr < PAGE_FIRST || ne->bound_ptr >= PAGE_END)
            pclog_limited("ne2000: send-packet command with BNRY %02x outside the card memory\n",
                          ne->bound_ptr);
        ne->remote_start = ne->remote_dma = at;
        // The count comes from bytes 2 and 3 of the header that ne2000_rx_frame stored: 40h 00h
        // gives 64 bytes.
        ne->remote_bytes =
            uint16_t(space_read(ne, uint16_t(at + 2)) | space_read(ne, uint16_t(at + 3)) << 8);
    }

    // The transmission ends within this write, so TXP is not stored in CR.
    if (val & 4)
        transmit(ne);

    // A read of zero bytes needs no data port access that could finish it, so it completes here.
    if (ne->CR.rdma_cmd == 1 && ne->CR.start && ne->remote_bytes == 0) {
        ne->ISR.rdma_done = 1;
        if (ne->IMR.rdma_inte)
            ne2000_raise(ne);
    }
}

void page0_write(ne2000_t *ne, int off, uint8_t val)
{
    switch (off) {
    case 0x01: ne->page_start = val; break;
    case 0x02: ne->page_stop = val; break;
    case 0x03: ne->bound_ptr = val; break;
    case 0x04: ne->tx_page_start = val; break;
    case 0x05: ne->tx_bytes = uint16_t((ne->tx_bytes & 0xFF00) | val); break;
    case 0x06: ne->tx_bytes = uint16_t((ne->tx_bytes & 0x00FF) | val << 8); break;
    case 0x07: {
        auto &r = ne->ISR;
        // Writing 1 clears a flag, in the bit order of isr_value: 03h clears pkt_rx and pkt_tx.
        // ISR.reset is left out; the start command clears it.
        int32_t *flags[7] = {&r.pkt_rx, &r.pkt_tx,     &r.rx_err,   &r.tx_err,
                             &r.overwrite, &r.cnt_oflow, &r.rdma_done};
        for (int b = 0; b < 7; b++)
            if (val & (1 << b))
                *flags[b] = 0;
        // The line drops only when no enabled flag is left. The mask 7Fh leaves out the reset
        // flag, which has no enable bit in IMR.
        if (!(isr_value(ne) & imr_value(ne) & 0x7F))
            ne2000_lower(ne);
        break;
    }
    case 0x08:
        ne->remote_start = uint16_t((ne->remote_start & 0xFF00) | val);
        // Each half reloads the running address, so the guest may write the two bytes in either
        // order before a transfer.
        ne->remote_dma = ne->remote_start;
        break;
    case 0x09:
        ne->remote_start = uint16_t((ne->remote_start & 0x00FF) | val << 8);
        ne->remote_dma = ne->remote_start;
        break;
    case 0x0A: ne->remote_bytes = uint16_t((ne->remote_bytes & 0xFF00) | val); break;
    case 0x0B: ne->remote_bytes = uint16_t((ne->remote_bytes & 0x00FF) | val << 8); break;
    case 0x0C:
        ne->RCR.errors_ok = val & 1;
        ne->RCR.runts_ok = (val >> 1) & 1;
        ne->RCR.broadcast = (val >> 2) & 1;
        ne->RCR.multicast = (val >> 3) & 1;
        ne->RCR.promisc = (val >> 4) & 1;
        ne->RCR.monitor = (val >> 5) & 1;
        break;
    case 0x0D:
        ne->TCR.loop_cntl = (val >> 1) & 3;
        if (!(val & 1))
            ne->TCR.coll_prio = (val >> 4) & 1;
        break;
    case 0x0E:
        ne->DCR.wdsize = val & 1;
        ne->DCR.endian = (val >> 1) & 1;
        ne->DCR.longaddr = (val >> 2) & 1;
        ne->DCR.loop = (val >> 3) & 1;
        ne->DCR.auto_rx = (val >> 4) & 1;
        ne->DCR.fifo_size = (val >> 5) & 3;
        break;
    case 0x0F:
        ne->IMR.rx_inte = val & 1;
        ne->IMR.tx_inte = (val >> 1) & 1;
        ne->IMR.rxerr_inte = (val >> 2) & 1;
        ne->IMR.txerr_inte = (val >> 3) & 1;
        ne->IMR.overw_inte = (val >> 4) & 1;
        ne->IMR.cofl_inte = (val >> 5) & 1;
        ne->IMR.rdma_inte = (val >> 6) & 1;
        // A flag may have been set while masked, so the line must follow a new mask at once:
        // enabling tx_inte with pkt_tx pending raises it here.
        if (isr_value(ne) & imr_value(ne) & 0x7F)
            ne2000_raise(ne);
        else
            ne2000_lower(ne);
        break;
    default: break;
    }
}

void page1_write(ne2000_t *ne, int off, uint8_t val)
{
    // ne2000_write handles offset 0 itself, so off - 1 cannot go negative. Offsets 8-15 map to
    // mchash[0] to mchash[7].
    if (off >= 0x01 && off <= 0x06)
        ne->physaddr[off - 1] = val;
    else if (off == 0x07)
        ne->curr_page = val;
    else if (off >= 0x08)
        ne->mchash[off - 8] = val;
}

void page2_write(ne2000_t *ne, int off, uint8_t val)
{
    switch (off) {
    case 0x01: ne->local_dma = uint16_t((ne->local_dma & 0xFF00) | val); break;
    case 0x02: ne->local_dma = uint16_t((ne->local_dma & 0x00FF) | val << 8); break;
    case 0x03: ne->rempkt_ptr = val; break;
    case 0x05: ne->localpkt_ptr = val; break;
    // The high byte is at the lower offset, the reverse of local_dma above; page2_read keeps the
    // same order.
    case 0x06: ne->address_cnt = uint16_t((ne->address_cnt & 0x00FF) | val << 8); break;
    case 0x07: ne->address_cnt = uint16_t((ne->address_cnt & 0xFF00) | val); break;
    default: break;
    }
}

void page3_write(ne2000_t *ne, int off, uint8_t val)
{
    if (!ne->is_rtl8029) {
        pclog_limited("ne2000 unknown value of pgsel in write - %d\n", ne->CR.pgsel);
        return;
    }
    switch (off) {
    // Bits outside each mask are lost, so FFh written to CONFIG3 reads back as 46h.
    case 0x01: ne->_9346CR = val & 0xFE; break;
    case 0x05: ne->CONFIG2 = val & 0xE0; break;
    case 0x06: ne->CONFIG3 = val & 0x46; break;
    case 0x09: break; // HLTCLK
    default: pclog_limited("reserved write - page 3, 0x%02x\n", off); break;
    }
}

// Offsets often mean something else here than in page0_write. PSTART, RCR and IMR, for example,
// are read back through page 2, while their page 0 offsets give the local DMA address, the receive
// status and a tally counter.
uint8_t page0_read(const ne2000_t *ne, int off)
{
    switch (off) {
    case 0x01: return uint8_t(ne->local_dma);
    case 0x02: return uint8_t(ne->local_dma >> 8);
    case 0x03: return ne->bound_ptr;
    case 0x04: return tsr_value(ne);
    case 0x05: return ne->num_coll;
    case 0x06: return ne->fifo;
    case 0x07: return isr_value(ne);
    case 0x08: return uint8_t(ne->remote_dma);
    case 0x09: return uint8_t(ne->remote_dma >> 8);
    case 0x0A:
    case 0x0B: return 0xFF;
    case 0x0C: return rsr_value(ne);
    case 0x0D: return ne->tallycnt_0;
    case 0x0E: return ne->tallycnt_1;
    default: return ne->tallycnt_2;
    }
}

uint8_t page1_read(const ne2000_t *ne, int off)
{
    if (off <= 0x06)
        return ne->physaddr[off - 1];
    if (off == 0x07)
        return ne->curr_page;
    return ne->mchash[off - 8];
}

uint8_t page2_read(const ne2000_t *ne, int off)
{
    switch (off) {
    case 0x01: return ne->page_start;
    case 0x02: return ne->page_stop;
    case 0x03: return ne->rempkt_ptr;
    case 0x04: return ne->tx_page_start;
    case 0x05: return ne->localpkt_ptr;
    case 0x06: return uint8_t(ne->address_cnt >> 8);
    case 0x07: return uint8_t(ne->address_cnt);
    case 0x0C: return rcr_value(ne);
    case 0x0D: return tcr_value(ne);
    case 0x0E: return dcr_value(ne);
    case 0x0F: return imr_value(ne);
    default: return 0;
    }
}

uint8_t page3_read(const ne2000_t *ne, int off)
{
    if (!ne->is_rtl8029)
        return 0; // page 3 exists only on the RTL8029AS
    switch (off) {
    case 0x01: return ne->_9346CR;
    case 0x03: return 0; // CONFIG0
    case 0x05: return ne->CONFIG2 & 0xE0;
    case 0x06: return ne->CONFIG3 & 0x46;
    case 0x0E: return 0x29; // 8029ASID0
    case 0x0F: return 0x08; // 8029ASID1
    default: pclog_limited("reserved read - page 3, 0x%02x\n", off); return 0;
    }
}

// The station address: the machine configuration's "macaddr", else the default.
void choose_mac()
{
    const char *text = config_get_string(0, nullptr, "macaddr", nullptr);
    unsigned int b[6];
    // Scanning into b keeps a partly parsed address out of maclocal; fewer than six fields select
    // the default.
    if (text && sscanf(text, "%02x:%02x:%02x:%02x:%02x:%02x", &b[0], &b[1], &b[2], &b[3], &b[4],
                       &b[5]) == 6) {
        for (int c = 0; c < 6; c++)
            maclocal[c] = uint8_t(b[c]);
        pclog("ne2000: Using MAC address from tavo.cfg: %s\n", text);
    } else {
        // maclocal is global and may still hold the address of an earlier card, so the default has
        // to be copied in again.
        memcpy(maclocal, default_mac, 6);
        pclog("ne2000: Using default MAC address (AC:DE:48:88:BB:AA)\n");
    }
}

ne2000_t *ne2000_common_init()
{
    ne2000_t *ne = new (std::nothrow) ne2000_t();
    if (!ne)
        return nullptr;
    // The address must be in physaddr before ne2000_reset runs, because the reset builds the PROM
    // from it.
    choose_mac();
    memcpy(ne->physaddr, maclocal, 6);
    ne->pci_card = -1;
    ne2000_reset(ne);
    vlan_handler(ne2000_poller, ne);
    network_slirp_start();
    return ne;
}

} // namespace

const device_config_t ne2000_config[] = {
    {"addr", "Address", CONFIG_SELECTION, "", 0x300,
     {{"0x280", 0x280}, {"0x300", 0x300}, {"0x320", 0x320}, {"0x340", 0x340}, {"0x360", 0x360},
      {"0x380", 0x380}, {"", 0}}},
    {"irq", "IRQ", CONFIG_SELECTION, "", 10,
     {{"IRQ 3", 3}, {"IRQ 5", 5}, {"IRQ 7", 7}, {"IRQ 10", 10}, {"IRQ 11", 11}, {"IRQ 12", 12},
      {"", 0}}},
    {"", "", CONFIG_END, "", 0, {}},
};

const device_t ne2000_device = {
    "Novell NE2000", 0, ne2000_init, ne2000_close, nullptr, nullptr, nullptr, nullptr,
    ne2000_config,
};

const device_t rtl8029as_device = {
    "Realtek RTL8029AS", DEVICE_PCI, rtl8029_init, ne2000_close, nullptr, nullptr, nullptr,
    nullptr, nullptr,
};

void ne2000_reset(ne2000_t *ne)
{
    pclog("ne2000 reset\n");
    for (int c = 0; c < 6; c++) {
        // Each address byte is stored twice, so a word read has it in both halves: ACh at offsets
        // 0 and 1 reads as ACACh.
        ne->prom[c * 2] = ne->physaddr[c];
        ne->prom[c * 2 + 1] = ne->physaddr[c];
    }
    memset(ne->prom + 12, 0x57, NE2000_PROM_SIZE - 12);

    ne->CR = {};
    ne->ISR = {};
    ne->IMR = {};
    ne->DCR = {};
    ne->TCR = {};
    ne->TSR = {};
    ne->RSR = {};
    ne->local_dma = 0;
    ne->page_start = ne->page_stop = ne->bound_ptr = ne->tx_page_start = ne->num_coll = 0;
    ne->tx_bytes = 0;
    ne->fifo = 0;
    ne->remote_dma = ne->remote_start = ne->remote_bytes = 0;
    ne->tallycnt_0 = ne->tallycnt_1 = ne->tallycnt_2 = 0;
    ne->curr_page = 0;
    ne->rempkt_ptr = ne->localpkt_ptr = 0;
    ne->address_cnt = 0;
    memset(ne->mem, 0, sizeof(ne->mem));

    // The chip is left stopped. ne2000_rx_frame drops frames until the guest clears the stop bit
    // and sets up the ring.
    ne->CR.stop = 1;
    ne->CR.rdma_cmd = 4;
    ne->ISR.reset = 1;
    ne->DCR.longaddr = 1;
    ne2000_raise(ne);
    ne2000_lower(ne);
}

uint8_t ne2000_read(uint16_t port, void *p)
{
    auto *ne = static_cast<ne2000_t *>(p);
    // This gives the register offset only if the base is a multiple of 16. The listed ISA
    // addresses and the BAR 0 mask both give multiples of 32.
    int off = port & 0x0F;
    if (off == 0)
        return uint8_t(ne->CR.stop | ne->CR.start << 1 | ne->CR.tx_packet << 2 |
                       ne->CR.rdma_cmd << 3 | ne->CR.pgsel << 6);
    switch (ne->CR.pgsel) {
    case 0: return page0_read(ne, off);
    case 1: return page1_read(ne, off);
    case 2: return page2_read(ne, off);
    default: return page3_read(ne, off);
    }
}

void ne2000_write(uint16_t port, uint8_t val, void *p)
{
    auto *ne = static_cast<ne2000_t *>(p);
    int off = port & 0x0F;
    if (off == 0) {
        command_write(ne, val);
        return;
    }
    switch (ne->CR.pgsel) {
    case 0: page0_write(ne, off, val); break;
    case 1: page1_write(ne, off, val); break;
    case 2: page2_write(ne, off, val); break;
    default: page3_write(ne, off, val); break;
    }
}

uint16_t ne2000_asic_read_w(uint16_t port, void *p)
{
    (void)port;
    auto *ne = static_cast<ne2000_t *>(p);
    uint16_t val;
    int step;
    if (ne->DCR.wdsize) {
        val = uint16_t(space_read(ne, ne->remote_dma) |
                       space_read(ne, uint16_t(ne->remote_dma + 1)) << 8);
        step = 2;
    } else {
        val = space_read(ne, ne->remote_dma);
        step = 1;
    }
    remote_advance(ne, step);
    // A word read with one byte left ends at 0 instead of wrapping to FFFFh; remote_done_check
    // reports completion only at exactly 0.
    ne->remote_bytes = ne->remote_bytes < step ? 0 : uint16_t(ne->remote_bytes - step);
    remote_done_check(ne);
    return val;
}

void ne2000_asic_write_w(uint16_t port, uint16_t val, void *p)
{
    (void)port;
    auto *ne = static_cast<ne2000_t *>(p);
    // Once the count has run out, further writes are ignored, so they cannot run on into memory
    // beyond the announced block.
    if (ne->remote_bytes == 0)
        return;
    int step;
    if (ne->DCR.wdsize) {
        space_write(ne, ne->remote_dma, uint8_t(val));
        space_write(ne, uint16_t(ne->remote_dma + 1), uint8_t(val >> 8));
        step = 2;
    } else {
        space_write(ne, ne->remote_dma, uint8_t(val));
        step = 1;
    }
    remote_advance(ne, step);
    uint16_t left = uint16_t(ne->remote_bytes - step);
    // A word write with one byte left gives 1 - 2 = FFFFh, which is taken as an underflow and
    // becomes 0.
    ne->remote_bytes = left > 0x8000 ? 0 : left;
    remote_done_check(ne);
}

uint8_t ne2000_asic_read_b(uint16_t port, void *p)
{
    // Going through the word handler keeps the address step and the completion check in one place.
    uint16_t val = ne2000_asic_read_w(port, p);
    return (port & 1) ? uint8_t(val >> 8) : uint8_t(val);
}

void ne2000_asic_write_b(uint16_t port, uint8_t val, void *p)
{
    ne2000_asic_write_w(port, (port & 1) ? uint16_t(val << 8) : uint16_t(val), p);
}

uint8_t ne2000_reset_read(uint16_t port, void *p)
{
    (void)port;
    // The read itself resets the card; writes to this port do nothing.
    ne2000_reset(static_cast<ne2000_t *>(p));
    return 0;
}

void ne2000_reset_write(uint16_t port, uint8_t val, void *p)
{
    (void)port;
    (void)val;
    (void)p;
}

// Runs the Ethernet CRC-32 over the six address bytes, low bit first, and keeps the top six bits,
// giving 0-63. In ne2000_rx_frame, index 41 then selects bit 1 of mchash[5].
int ne2000_mcast_index(const uint8_t *dst)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < 6; i++) {
        uint8_t b = dst[i];
        for (int bit = 0; bit < 8; bit++) {
            uint32_t carry = ((crc >> 31) ^ (b >> bit)) & 1;
            crc <<= 1;
            if (carry)
                crc ^= 0x04C11DB7u;
        }
    }
    return int(crc >> 26);
}

// Checks the ring and the free space, applies the address filter, then stores header and data and
// moves CURR. A frame that fails a test is dropped before any register or memory changes. The
// frame must not lie in ne->mem, because memcpy does not allow overlap.
void ne2000_rx_frame(ne2000_t *ne, const uint8_t *frame, int length)
{
    static const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

    // PSTART 0 is the reset value, so a ring that is not set up yet is skipped without a log
    // message.
    if (ne->CR.stop || ne->page_start == 0 || length < 0)
        return;
    uint8_t pstart = ne->page_start, pstop = ne->page_stop, curr = ne->curr_page;
    // The guest sets all of these pages, and they index ne->mem below, so the ring must lie wholly
    // inside the memory.
    if (pstart < PAGE_FIRST || pstop > PAGE_END || pstart >= pstop || curr < pstart ||
        curr >= pstop) {
        pclog_limited("ne2000: receive ring outside the card memory (PSTART %02x PSTOP %02x "
                      "CURR %02x), frame dropped\n",
                      pstart, pstop, curr);
        return;
    }
    int ring_pages = pstop - pstart;
    // Rounds the length plus 8 bytes up to whole pages: 248 bytes take 1 page and 249 take 2.
    int pages = (length + 263) / 256;
    // CURR equal to BNRY counts as an empty ring. With PSTART 46h, PSTOP 80h, BNRY 50h and CURR
    // 7Eh, 58 - 46 = 12 pages are free.
    int avail = curr < ne->bound_ptr ? ne->bound_ptr - curr : ring_pages - (curr - ne->bound_ptr);
    // An exact fit is refused too: it would bring CURR up to BNRY, and the full ring would then
    // look empty.
    if (avail <= pages || pages >= ring_pages)
        return;
    if (length < RUNT_FRAME && !ne->RCR.runts_ok)
        return;

    // Frames shorter than the minimum are stored padded with zeros.
    uint8_t padded[MIN_FRAME] = {};
    int stored = length;
    const uint8_t *data = frame;
    // The runt test above used the real length, so a 42-byte ARP frame passes it and is stored as
    // 60 bytes.
    if (length < MIN_FRAME) {
        if (length > 0)
            memcpy(padded, frame, size_t(length));
        data = padded;
        stored = MIN_FRAME;
    }

    const uint8_t *dst = data;
    bool group = dst[0] & 1;
    if (!ne->RCR.promisc) {
        // Broadcast is tested first because its address also has the group bit set; otherwise the
        // multicast setting and hash would decide for it.
        if (!memcmp(dst, broadcast, 6)) {
            if (!ne->RCR.broadcast)
                return;
        } else if (group) {
            if (!ne->RCR.multicast)
                return;
            int idx = ne2000_mcast_index(dst);
            if (!(ne->mchash[idx >> 3] & (1 << (idx & 7))))
                return;
        } else if (memcmp(dst, ne->physaddr, 6)) {
            return;
        }
    }

    // In the same ring, CURR 7Eh plus 4 pages is 82h, and 82h less 58 pages is 48h. Reaching PSTOP
    // exactly gives PSTART.
    int next = curr + pages;
    if (next >= pstop)
        next -= ring_pages;

    uint32_t start = uint32_t(curr) << 8;
    uint8_t *hdr = &ne->mem[start - NE2000_MEM_START];
    // The header holds status, next page and a count, low byte first. The count is 4 more than the
    // stored length, so 60 bytes give 64. Status bit 5 marks group addresses, broadcast included.
    hdr[0] = uint8_t(0x01 | (group ? 0x20 : 0));
    hdr[1] = uint8_t(next);
    hdr[2] = uint8_t((stored + 4) & 0xFF);
    hdr[3] = uint8_t((stored + 4) >> 8);

    uint8_t *body = hdr + 4;
    // One copy is enough if the frame stops short of PSTOP or its last page ends there, in which
    // case next is already PSTART.
    if (curr + pages == pstop || next > curr) {
        memcpy(body, data, size_t(stored));
    } else {
        // From page 7Eh to 80h there are 512 - 4 = 508 bytes after the header, so a 1000-byte
        // frame puts its last 492 at PSTART.
        int first = ((pstop - curr) << 8) - 4;
        // A 250-byte frame takes 2 pages but fits in the 252 bytes left in the last one. Without
        // this limit, stored - first would go negative and become a huge size.
        if (first > stored)
            first = stored;
        memcpy(body, data, size_t(first));
        memcpy(&ne->mem[(uint32_t(pstart) << 8) - NE2000_MEM_START], data + first,
               size_t(stored - first));
    }

    ne->curr_page = uint8_t(next);
    ne->RSR.rx_ok = 1;
    if (group)
        ne->RSR.rx_mbit = 1;
    ne->ISR.pkt_rx = 1;
    if (ne->IMR.rx_inte)
        ne2000_raise(ne);
}

void ne2000_poller(void *p)
{
    auto *ne = static_cast<ne2000_t *>(p);
    if (!net_is_slirp)
        return;
    // Empties the queue in one poll. A packet taken from it belongs to this loop, which deletes it
    // on both paths.
    while (slirpq && QueuePeek(slirpq) > 0) {
        slirp_packet_t *frame = QueueDelete(slirpq);
        if (!frame)
            break;
        // Reception needs DCR.loop set and loop_cntl 0. Otherwise one frame is thrown away and the
        // poll ends before the counter below.
        if (!ne->DCR.loop || ne->TCR.loop_cntl) {
            delete frame;
            return;
        }
        ne2000_rx_frame(ne, frame->data, frame->length);
        delete frame;
    }
    // Counting from 0, 1200 polls return here and the next one calls slirp_tic.
    if (fizz++ < 1200)
        return;
    fizz = 0;
    slirp_tic();
}

void ne2000_dma_read(int count, ne2000_t *ne)
{
    remote_advance(ne, count);
    if (ne->remote_bytes <= 1)
        ne->remote_bytes = 0;
    else
        ne->remote_bytes = uint16_t(ne->remote_bytes - count);
    remote_done_check(ne);
}

void ne2000_dma_write(int count, ne2000_t *ne)
{
    remote_advance(ne, count);
    uint16_t left = uint16_t(ne->remote_bytes - count);
    ne->remote_bytes = left > 0x8000 ? 0 : left;
    remote_done_check(ne);
}

void ne2000_tx_timer(void *p)
{
    auto *ne = static_cast<ne2000_t *>(p);
    ne->TSR.tx_ok = 1;
    if (ne->IMR.tx_inte && !ne->ISR.pkt_tx)
        ne2000_raise(ne);
    ne->ISR.pkt_tx = 1;
}

void *ne2000_init(const device_t *info)
{
    ne2000_t *ne = ne2000_common_init();
    if (!ne)
        return nullptr;
    ne->is_rtl8029 = 0;
    int irq = device_get_config_int(info, "irq");
    if (irq < 0 || irq > 15) {
        pclog("ne2000: IRQ %d in the configuration is not a valid line, using IRQ 10\n", irq);
        irq = 10;
    }
    ne->irq = irq;
    int addr = device_get_config_int(info, "addr");
    // FFE0h is the highest base whose 32 ports still end at FFFFh.
    if (addr <= 0 || addr > 0xFFE0) {
        pclog("ne2000: address %#x in the configuration is not valid, using 0x300\n", addr);
        addr = 0x300;
    }
    ports_install(ne, uint16_t(addr));
    return ne;
}

void *rtl8029_init(const device_t *info)
{
    ne2000_t *ne = ne2000_common_init();
    if (!ne)
        return nullptr;
    ne->is_rtl8029 = 1;
    ne->is_pci = 1;
    ne->pci_card = pci_add(rtl8029_pci_read, rtl8029_pci_write, ne);
    ne->irq = -1;
    return ne;
}

void ne2000_close(void *p)
{
    auto *ne = static_cast<ne2000_t *>(p);
    if (ne) {
        // A PCI card holds ports only while command bit 0 is set, an ISA card from init on. They
        // must go before the delete, because the handlers carry this pointer.
        if (ne->is_pci ? (ne->pci_command & 1) : 1)
            ports_remove(ne);
        delete ne;
    }
    network_slirp_close();
    pclog("ne2000 close\n");
}

uint8_t rtl8029_pci_read(int func, int addr, void *p)
{
    auto *ne = static_cast<const ne2000_t *>(p);
    if (func != 0)
        return 0;
    switch (addr) {
    // Vendor 10ECh and device 8029h, low byte first; 2Ch-2Fh repeat them as the subsystem IDs.
    case 0x00: return 0xEC;
    case 0x01: return 0x10;
    case 0x02: return 0x29;
    case 0x03: return 0x80;
    case 0x04: return ne->pci_command;
    case 0x07: return 0x02;
    case 0x0B: return 0x02;
    // Bit 0 marks I/O space and bits 1-4 read as 0, so a guest that writes FFFFFFFFh reads
    // FFFFFFE1h and works out a size of 32 ports.
    case 0x10: return uint8_t((ne->pci_bar0 & 0xE0) | 0x01);
    case 0x11: return uint8_t(ne->pci_bar0 >> 8);
    case 0x12: return uint8_t(ne->pci_bar0 >> 16);
    case 0x13: return uint8_t(ne->pci_bar0 >> 24);
    case 0x2C: return 0xEC;
    case 0x2D: return 0x10;
    case 0x2E: return 0x29;
    case 0x2F: return 0x80;
    case 0x3C: return ne->pci_int_line;
    case 0x3D: return 0x01;
    default: return 0;
    }
}

void rtl8029_pci_write(int func, int addr, uint8_t val, void *p)
{
    auto *ne = static_cast<ne2000_t *>(p);
    if (func != 0)
        return;
    switch (addr) {
    case 0x04:
        // Freeing the ports before claiming them again keeps a repeated enable from installing the
        // handlers twice.
        if (ne->pci_command & 1)
            ports_remove(ne);
        ne->pci_command = val & 3;
        if (val & 1)
            ports_install(ne, pci_io_base(ne));
        break;
    case 0x10:
    case 0x11: {
        // The guest writes the base one byte at a time, so with decoding on the ports move after
        // each byte, passing through a half-updated address.
        bool decoding = ne->pci_command & 1;
        if (decoding)
            ports_remove(ne);
        if (addr == 0x10)
            ne->pci_bar0 = (ne->pci_bar0 & ~0xE0u) | (val & 0xE0u);
        else
            ne->pci_bar0 = (ne->pci_bar0 & ~0xFF00u) | uint32_t(val) << 8;
        ne->pci_bar0 = (ne->pci_bar0 & ~0x1Fu) | 0x01;
        if (decoding)
            ports_install(ne, pci_io_base(ne));
        break;
    }
    // pci_io_base uses only the low 16 bits, so the upper bytes move no ports.
    case 0x12: ne->pci_bar0 = (ne->pci_bar0 & ~0xFF0000u) | uint32_t(val) << 16; break;
    case 0x13: ne->pci_bar0 = (ne->pci_bar0 & ~0xFF000000u) | uint32_t(val) << 24; break;
    // Kept for the guest to read back; ne2000_raise does not use it.
    case 0x3C: ne->pci_int_line = val; break;
    default: break;
    }
}
