#pragma once
// A small machine for unit tests of chips and handlers: RAM, the port table, the interrupt
// controllers and the event timers, with emulated time advanced by hand.
#include <cstdint>

#include <gtest/gtest.h>

namespace tavo_test {

struct MachineOptions {
    bool at = true;      // AT-class: cascaded interrupt controllers, 16-bit DMA
    int romset = 0;
    int ram_kb = 1024;
    float clock = 14318184.0f; // setpitclock's argument
    bool xt_cascade = false; // an XT-class board whose second PIC is cascaded (Xi8088)
};

// Builds the machine: timers and ports cleared, RAM allocated, PICs installed and reset
// (vector bases 08h and 70h, all lines unmasked, nothing pending), tick constants set.
// Returns false when RAM could not be allocated.
bool fixture_build(const MachineOptions &opt = {});

// Advances tsc by ticks, firing every timer that falls due on the way, in order.
void fixture_run_ticks(uint64_t ticks);
// The same in input clocks of the 1.193 MHz interval timer and in microseconds.
void fixture_run_pit_clocks(uint64_t clocks);
void fixture_run_usec(uint64_t usec);

// Acknowledges the pending interrupt (as the CPU does) and sends a non-specific EOI to the
// controllers involved. Returns the vector, or -1 when nothing was pending.
int fixture_ack_eoi();

// Gtest base: builds the default machine in SetUp.
class MachineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fixture_build(options())); }
    virtual MachineOptions options() const { return {}; }
};

} // namespace tavo_test
