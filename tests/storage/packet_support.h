// Shared pieces of the CD-ROM, ZIP and packet bridge tests: an initiator that runs one
// command across a SCSI bus with emulated time running while the target waits (seeks take
// a tenth of a second), and the sense answer of a REQUEST SENSE.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "core/io.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/timer.h"
#include "storage/scsi.h"
#include "support/fixture.h"

namespace packet_test {

using Bytes = std::vector<uint8_t>;

struct Result {
    bool selected = false;
    bool completed = false; // bus free after the message byte
    int status = -1;
    Bytes data;                   // data-in bytes
    size_t out_taken = 0;         // data-out bytes the target asked for
    uint64_t usec_to_data = 0;    // emulated time from the last command byte to the first data byte
    uint64_t usec_to_status = 0;  // ... and to the status byte
};

inline void ack(scsi_bus_t *bus, uint8_t byte)
{
    scsi_bus_update(bus, SCSI_SET_DATA(byte) | SCSI_ACK);
    scsi_bus_update(bus, SCSI_SET_DATA(byte));
}

// Polls until REQ or bus free, running emulated time in 100 us steps for at most max_usec.
inline uint32_t wait_req(scsi_bus_t *bus, uint64_t max_usec)
{
    for (uint64_t waited = 0;; waited += 100) {
        for (int i = 0; i < 16; i++) {
            uint32_t s = scsi_bus_read(bus);
            if ((s & SCSI_REQ) || !(s & SCSI_BSY))
                return s;
        }
        if (waited >= max_usec)
            return scsi_bus_read(bus);
        tavo_test::fixture_run_usec(100);
    }
}

inline Result exec(scsi_bus_t *bus, int id, const Bytes &cdb, const Bytes &out = {}, uint64_t max_usec = 2000000)
{
    Result r;
    scsi_bus_update(bus, SCSI_SEL | SCSI_SET_DATA(1u << id));
    if (!(scsi_bus_read(bus) & SCSI_BSY)) {
        scsi_bus_update(bus, 0);
        return r;
    }
    scsi_bus_update(bus, 0);
    r.selected = true;
    size_t cmd_pos = 0;
    uint64_t sent_at = 0;
    bool got_data = false;
    for (int steps = 0; steps < 4000000; steps++) {
        uint32_t s = wait_req(bus, max_usec);
        if (!(s & SCSI_BSY)) {
            r.completed = r.status >= 0;
            return r;
        }
        if (!(s & SCSI_REQ))
            return r;
        s = scsi_bus_read(bus);
        switch (s & SCSI_PHASE_MASK) {
        case SCSI_PHASE_COMMAND:
            ack(bus, cmd_pos < cdb.size() ? cdb[cmd_pos] : 0);
            cmd_pos++;
            sent_at = tsc;
            break;
        case SCSI_PHASE_DATA_IN:
            if (!got_data) {
                got_data = true;
                r.usec_to_data = uint64_t(double(tsc - sent_at) * 4294967296.0 / double(TIMER_USEC));
            }
            r.data.push_back(SCSI_GET_DATA(s));
            ack(bus, 0);
            break;
        case SCSI_PHASE_DATA_OUT:
            ack(bus, r.out_taken < out.size() ? out[r.out_taken] : 0);
            r.out_taken++;
            break;
        case SCSI_PHASE_STATUS:
            r.status = SCSI_GET_DATA(s);
            r.usec_to_status = uint64_t(double(tsc - sent_at) * 4294967296.0 / double(TIMER_USEC));
            ack(bus, 0);
            break;
        case SCSI_PHASE_MESSAGE_IN: ack(bus, 0); break;
        default: return r;
        }
    }
    return r;
}

struct Sense {
    int key, asc, ascq;
    bool operator==(const Sense &o) const { return key == o.key && asc == o.asc && ascq == o.ascq; }
};
inline std::ostream &operator<<(std::ostream &os, const Sense &s)
{
    return os << std::hex << s.key << "/" << s.asc << "/" << s.ascq;
}

// REQUEST SENSE of 18 bytes; key FF when it did not answer.
inline Sense request_sense(scsi_bus_t *bus, int id)
{
    Result r = exec(bus, id, {0x03, 0, 0, 0, 18, 0});
    if (r.data.size() < 14)
        return {0xFF, 0, 0};
    return {r.data[2] & 0x0F, r.data[12], r.data[13]};
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes v;
    for (const Bytes &p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

// A packet command through the task file of the secondary IDE channel's selected unit, as a
// PIO driver runs it: PACKET, the 12 bytes on DRQ, then each block on its interrupt, moving
// as many bytes as the byte-count register says.
struct PacketRun {
    std::vector<Bytes> blocks; // data-in blocks
    std::vector<int> counts;   // byte count of each data block, in and out
    bool asked_packet = false; // DRQ with interrupt reason 1 after PACKET
    int irqs = 0;
    uint8_t status = 0, error = 0, iir = 0;
    bool done = false;
    Bytes data() const
    {
        Bytes v;
        for (const Bytes &b : blocks)
            v.insert(v.end(), b.begin(), b.end());
        return v;
    }
};

constexpr uint16_t SEC_BASE = 0x170, SEC_ALT = 0x376;

inline bool irq15_pending() { return (pic2.irr & 0x80) != 0; }

inline bool wait_not_busy(int max_usec = 100000)
{
    for (int t = 0; t < max_usec; t += 10) {
        if (!(inb(SEC_ALT) & 0x80))
            return true;
        tavo_test::fixture_run_usec(10);
    }
    return false;
}

// PACKET with the byte-count limit; returns whether the unit asked for the packet.
inline bool packet_start(uint16_t limit, bool dma = false)
{
    outb(SEC_BASE + 1, dma ? 1 : 0);
    outb(SEC_BASE + 4, uint8_t(limit));
    outb(SEC_BASE + 5, uint8_t(limit >> 8));
    outb(SEC_BASE + 7, 0xA0);
    if (!wait_not_busy())
        return false;
    return (inb(SEC_ALT) & 0x08) && inb(SEC_BASE + 2) == 1;
}

inline void packet_send(const Bytes &pkt)
{
    Bytes p = pkt;
    p.resize(12);
    for (int i = 0; i < 6; i++)
        outw(SEC_BASE, uint16_t(p[2 * i] | p[2 * i + 1] << 8));
}

inline PacketRun packet_finish(PacketRun r, const Bytes &out = {}, int max_usec = 2000000)
{
    size_t out_pos = 0;
    for (int t = 0; t < max_usec; t += 50) {
        uint8_t s = inb(SEC_ALT);
        if (s & 0x80) {
            tavo_test::fixture_run_usec(50);
            continue;
        }
        if (irq15_pending()) {
            r.irqs++;
            s = inb(SEC_BASE + 7); // clears the request
        }
        uint8_t iir = inb(SEC_BASE + 2);
        if (!(s & 0x08)) {
            r.status = s;
            r.error = inb(SEC_BASE + 1);
            r.iir = iir;
            r.done = true;
            return r;
        }
        int count = inb(SEC_BASE + 4) | inb(SEC_BASE + 5) << 8;
        r.counts.push_back(count);
        if (iir == 2) {
            Bytes b;
            for (int i = 0; i < (count + 1) / 2; i++) {
                uint16_t w = inw(SEC_BASE);
                b.push_back(uint8_t(w));
                if (int(b.size()) < count)
                    b.push_back(uint8_t(w >> 8));
            }
            r.blocks.push_back(b);
        } else if (iir == 0) {
            for (int i = 0; i < (count + 1) / 2; i++) {
                uint8_t lo = out_pos < out.size() ? out[out_pos] : 0;
                uint8_t hi = out_pos + 1 < out.size() ? out[out_pos + 1] : 0;
                out_pos += 2;
                outw(SEC_BASE, uint16_t(lo | hi << 8));
            }
        } else {
            return r; // DRQ with a reason that has no data
        }
    }
    return r;
}

inline PacketRun packet(const Bytes &pkt, uint16_t limit = 0xFFFE, const Bytes &out = {}, bool dma = false)
{
    PacketRun r;
    r.asked_packet = packet_start(limit, dma);
    if (!r.asked_packet)
        return r;
    packet_send(pkt);
    return packet_finish(r, out);
}

} // namespace packet_test
