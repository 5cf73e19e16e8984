/*
 * Builds a bare AT machine in global state and turns that state into bytes. SetUp() runs the base
 * fixture first, then clears the old configuration and selections before starting DMA, PIT and
 * serial ports. A test can then call save() as often as it likes, and TearDown() closes the
 * devices before freeing the configuration.
 */
#pragma once
// A plain AT board set up as the save-state walker sees a fresh machine, for tests of one
// card's saved state; save() takes a whole state.
#include <cstring>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/dma.h"
#include "core/nvr.h"
#include "core/pit.h"
#include "core/serial.h"
#include "core/timer.h"
#include "cpu/808x.h"
#include "cpu/cpu.h"
#include "frontend/savestate.h"
#include "machines/model.h"
#include "machines/pit_board.h"
#include "sound/sound.h"
#include "storage/hdd.h"
#include "support/fixture.h"
#include "video/vid_table.h"

namespace tavo_test {

class StateMachineTest : public MachineTest {
protected:
    MachineOptions options() const override
    {
        MachineOptions o;
        o.at = true;
        o.romset = 25; // a plain AT board
        o.ram_kb = 1024;
        return o;
    }

    void SetUp() override
    {
        MachineTest::SetUp();
        device_init();
        config_free(0);
        registration_lists_clear();
        model_init_builtin();
        // Same number as romset in options(); change both together.
        model = model_getmodel(25);
        // These globals outlive a test, so a previous test's choices are zeroed here.
        gfxcard = 0;
        sound_card_current = 0;
        cpu_manufacturer = 0;
        cpu = 0;
        fpu_type = 0;
        GAMEBLASTER = SSI2001 = 0;
        hdd_controller_name[0] = 0;
        dma_init();
        dma16_init();
        dma_reset();
        pit_board_init();
        serial1_init(0x3F8, 4, 1);
        serial2_init(0x2F8, 3, 1);
        // Also nulls the ea_seg pointer, so the next line must follow it.
        memset(&cpu_state, 0, sizeof(cpu_state));
        cpu_state.ea_seg = &cpu_state.seg_ds;
        prefetchw = 0;
        nvraddr = 0;
        sound_reset();
        // After sound_reset(), so the timer ends up disabled whatever the reset does.
        timer_disable(&sound_poll_timer);
    }
    void TearDown() override
    {
        device_close_all();
        config_free(0);
    }

    std::vector<uint8_t> save()
    {
        std::vector<uint8_t> v(lr_state_size());
        // ASSERT_EQ needs a void function; on failure the full-size vector is still returned.
        EXPECT_EQ(lr_state_save(v.data(), v.size()), 1);
        return v;
    }
};

} // namespace tavo_test
