// Shared pieces of the SCSI tests: an initiator that runs one command across a bus by polling
// it the way host adapters do, advancing emulated time while a target waits.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/scsi.h"
#include "support/fixture.h"

namespace scsi_test {

struct Transfer {
    bool selected = false;
    bool completed = false; // reached bus free after the message byte
    std::vector<uint32_t> phases; // each phase as first seen with REQ
    std::vector<uint8_t> data_in;
    int status = -1;
    int message = -1;
};

// Polls until REQ or bus free; emulated time runs on (usec_step) while the target is silent.
inline uint32_t wait_req(scsi_bus_t *bus, int usec_step = 50, int max_rounds = 400)
{
    for (int round = 0; round < max_rounds; round++) {
        for (int i = 0; i < 16; i++) {
            uint32_t s = scsi_bus_read(bus);
            if ((s & SCSI_REQ) || !(s & SCSI_BSY))
                return s;
        }
        tavo_test::fixture_run_usec(usec_step);
    }
    return scsi_bus_read(bus);
}

inline void ack(scsi_bus_t *bus, uint8_t byte)
{
    scsi_bus_update(bus, SCSI_SET_DATA(byte) | SCSI_ACK);
    scsi_bus_update(bus, SCSI_SET_DATA(byte));
}

// Selects id, sends cdb, gives data_out when asked, and collects everything up to bus free.
inline Transfer run_command(scsi_bus_t *bus, int id, const std::vector<uint8_t> &cdb,
                            const std::vector<uint8_t> &data_out = {}, size_t max_in = 1 << 24)
{
    Transfer t;
    scsi_bus_update(bus, SCSI_SEL | SCSI_SET_DATA(1u << id));
    if (!(scsi_bus_read(bus) & SCSI_BSY)) {
        scsi_bus_update(bus, 0);
        return t;
    }
    scsi_bus_update(bus, 0);
    t.selected = true;
    size_t cmd_pos = 0, out_pos = 0;
    for (int steps = 0; steps < 40000000; steps++) {
        uint32_t s = wait_req(bus);
        if (!(s & SCSI_BSY)) {
            t.completed = t.message >= 0;
            return t;
        }
        if (!(s & SCSI_REQ))
            return t; // timed out
        s = scsi_bus_read(bus); // the phase's first byte is on the lines one read after REQ
        uint32_t phase = s & SCSI_PHASE_MASK;
        if (t.phases.empty() || t.phases.back() != phase)
            t.phases.push_back(phase);
        switch (phase) {
        case SCSI_PHASE_COMMAND: ack(bus, cmd_pos < cdb.size() ? cdb[cmd_pos++] : 0); break;
        case SCSI_PHASE_DATA_IN:
            if (t.data_in.size() >= max_in)
                return t;
            t.data_in.push_back(SCSI_GET_DATA(s));
            ack(bus, 0);
            break;
        case SCSI_PHASE_DATA_OUT: ack(bus, out_pos < data_out.size() ? data_out[out_pos++] : 0); break;
        case SCSI_PHASE_STATUS:
            t.status = SCSI_GET_DATA(s);
            ack(bus, 0);
            break;
        case SCSI_PHASE_MESSAGE_IN:
            t.message = SCSI_GET_DATA(s);
            ack(bus, 0);
            break;
        default: return t;
        }
    }
    return t;
}

} // namespace scsi_test
