#pragma once
// Builds one machine's board as a hard reset does (CPU, RAM, ports, board build) for the
// chipset and board-port tests; the BIOS buffer is filled with a pattern instead of a ROM set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/log.h"
#include "core/mem.h"
#include "core/pit.h"
#include "core/timer.h"
#include "cpu/cpu.h"
#include "machines/bios.h"
#include "machines/model.h"
#include "machines/model_cpu.h"
#include "video/video.h"

namespace tavo_test {

class ChipsetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        registration_lists_clear();
        model_init_builtin();
        ASSERT_EQ(mem_init(), 0);
    }
    void TearDown() override
    {
        device_close_all();
        device_init();
    }

    // Runs the hard-reset steps up to the board build of the machine; the board build is
    // called directly so that machines still waiting for their display can be tested.
    void build(const char *internal, int kb, void (*board)() = nullptr, int manu = 0)
    {
        fatal_clear();
        device_close_all();
        device_init();
        timer_reset();
        io_init();
        model = model_get_model_from_internal_name(internal);
        ASSERT_STREQ(models[model]->internal_name, internal);
        romset = models[model]->romset;
        cpu_manufacturer = manu;
        cpu = 0;
        mem_size = kb;
        cpu_set(model_cpu_row());
        for (int i = 0; i < ROM_BUFFER_SIZE; i++)
            rom[i] = uint8_t(i >> 8);
        biosmask = 0xFFFF;
        ASSERT_EQ(mem_alloc(), 0);
        setpitclock(14318184.0f);
        AT = 0;
        if (board)
            board();
        else
            model_init();
        ASSERT_EQ(tavo_fatal_stopped, 0);
        flushmmucache();
    }

    static void reg(uint16_t index_port, uint8_t index, uint8_t val)
    {
        outb(index_port, index);
        outb(uint16_t(index_port + 1), val);
    }
    static uint8_t state(uint32_t addr) { return _mem_state[addr >> MEM_BLOCK_SHIFT]; }
    // Marks a RAM offset so that reads through a translation can be told apart.
    static void mark(uint32_t off, uint8_t v) { ram[off] = v; }
};

} // namespace tavo_test
