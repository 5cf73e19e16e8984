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

// How save states treat a board (model_t::state_kind); the kinds from SS_BOARD_ALI1429 on
// select fix-ups around a load.
enum : uint8_t {
    SS_BOARD_NONE,            // cannot be saved
    SS_BOARD_XT,              // XT-class boards of the core's own chips
    SS_BOARD_AT,              // plain AT boards
    SS_BOARD_NEAT,
    SS_BOARD_OPTI495,
    SS_BOARD_ALI1429,
    SS_BOARD_430FX_PC87306,
    SS_BOARD_430HX_W83877F,
    SS_BOARD_430VX_FDC37C93X,
    SS_BOARD_430VX_UM8669F,
    SS_BOARD_440FX_PC87307,
    SS_BOARD_440BX_W83977TF,
};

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
    int state_kind;                   // SS_BOARD_*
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


// Chipset reset at every hard and soft reset.
void ali1429_reset();

// PS/2 memory cache model, cleaned after an extended DMA transfer from I/O to memory.
void ps2_cache_clean();

// Save-state views of board chips.
struct ss_dev_t;
struct ss_keep_t;
void ali1429_state(uint8_t **regs, int **index);
void ali1429_state_loaded();
uint8_t *i430fx_state();
uint8_t *i430hx_state();
uint8_t *i430vx_state();
uint8_t *i430lx_state();
uint8_t *i440fx_state();
uint8_t *i440bx_state();
void neat_state(ss_dev_t *d);
void opti495_state(ss_dev_t *d);
void pc87306_state(ss_dev_t *d);
void pc87307_state(ss_dev_t *d);
void um8669f_state(ss_dev_t *d);
void w83977tf_state(ss_dev_t *d);
void fdc37c93x_state(ss_dev_t *d);
void piix_state(void **rec, uint8_t **func0, uint8_t **func1, void **busmaster, uint8_t **reset_ctrl,
                size_t *rec_size, ss_keep_t **keep);
void piix_state_preload();
void piix_state_loaded();
void *w83877tf_state(size_t *size);
void w83877tf_state_loaded();

// Appends a machine record to models (core/device.h).
void tavo_add_model(const model_t *m);
