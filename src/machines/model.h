#pragma once
// The machine table: machine records, the current machine's board build and the lookups
// that the frontend and the configuration use.
#include <cstddef>
#include <cstdint>

#include "core/board.h"
#include "core/device.h"
#include "core/nvr.h"
#include "cpu/cpu.h"
#include "machines/bios.h"
#include "machines/m_xt_t1000.h"
#include "machines/m_xt_xi8088.h"

// Machine properties (model_t::flags).
#define MODEL_FLAG_AT 0x01              // AT-class board
#define MODEL_FLAG_AMSTRAD 0x04         // Amstrad PC family
#define MODEL_FLAG_MCA 0x20             // Micro Channel
#define MODEL_FLAG_VIDEO 0x100          // built-in video
#define MODEL_FLAG_VIDEO_OPTIONAL 0x200 // the built-in video may be replaced by a card
// Short forms of the same bits.
#define MODEL_AT MODEL_FLAG_AT
#define MODEL_AMSTRAD MODEL_FLAG_AMSTRAD
#define MODEL_MCA MODEL_FLAG_MCA
#define MODEL_VIDEO MODEL_FLAG_VIDEO
#define MODEL_VIDEO_OPTIONAL MODEL_FLAG_VIDEO_OPTIONAL

struct builtin_display_t;

#define MODEL_MAKER_SLOTS 5

struct model_t {
    char name[64];          // display name, the CPU class in brackets first
    char internal_name[28]; // the configuration value of "model"
    int romset;             // ROM set number, kept in save states; nothing branches on it
    bool (*rom)();          // lays the machine's ROM files into the BIOS buffer
    cpu_manufacturer_t cpu[MODEL_MAKER_SLOTS];
    int flags;
    // KB; in MB on AT-class boards whose ram_granularity is below 128.
    int min_ram, max_ram;
    int ram_granularity;
    void (*init)();         // board build; null while the board's chips are not built
    int board;              // a small parameter of the board build (model_board)
    const device_t *device; // the machine's own device, or null
    nvr_layout_t nvr;       // the CMOS file and its index mask, the PS/2 secondary NVRAM file
    const builtin_display_t *display; // the built-in display, or null
    // A chip of this board keeps no save state (or the board's chips are not built): the
    // machine cannot be saved. The chips that do are devices and save themselves.
    bool chip_without_state;
};

// ROM set of the configured machine (config model); chips never read it, board builds and
// ROM loaders do.
extern int romset;

#define MODEL_TABLE_SIZE 97
// The built-in records in machine-number order.
extern const model_t *const model_table[MODEL_TABLE_SIZE];

// models[model] is the configured machine (registration list in core/device.h).

// Registers the built-in records, so that list index = machine number.
void model_init_builtin();
// The configured machine's record, or null.
const model_t *model_current();
// The configured machine's board parameter (0 when none), as its build reads it:
//   xt_init: the keyboard interface's quirks (KBD_XT_*)
//   ibm_at_init, at_cs8230_init: the keyboard controller's quirks (KBC_*)
//   at_scat_init: 1 for the later SCAT revision
//   at_headland_init: the chip's CR4 identification | its ports (HEADLAND_*) << 8
//   ps2_model_70_init: 1 for the type 4 board
//   ams_init: the model (AMS_BOARD_*)
//   tandy1k_init: 1 for the 1000 HX (sound chip, keyboard, EEPROM)
//   xt_laserxt_init: 1 for the Laser Turbo XT's EMS window
int model_board();
// Builds the current machine: clears the board-kind flags, hands its NVR layout and built-in
// display over, runs its board build and adds its own device.
void model_init();
int model_get_model_from_internal_name(const char *s); // exact; 0 when none
int model_getmodel(int romset);                        // lowest machine of the set; 0 when none
int model_getromset();
int model_getromset_from_model(int m);
const char *model_getname();
const char *model_get_internal_name();
const char *model_get_internal_name_ex(int m);
int model_has_fixed_gfx(int m);    // built-in video that no card replaces
int model_has_optional_gfx(int m); // built-in video that a card may replace
// 1 when a built-in machine of this ROM set has a board build, or no machine uses the set.
int model_romset_has_board(int set);


// PS/2 memory cache model, cleaned after an extended DMA transfer from I/O to memory.
void ps2_cache_clean();

// Appends a machine record to models (core/device.h).
void tavo_add_model(const model_t *m);
