#pragma once
// The machine table: machine records, the current machine's board build and its BIOS image.
#include <cstdint>

#include "core/device.h"
#include "cpu/cpu.h"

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

#define MODEL_MAKER_SLOTS 5

struct model_t {
    char name[64];          // display name, the CPU class in brackets first
    int romset;             // ROM set
    char internal_name[28]; // the configuration value of "model"
    cpu_manufacturer_t cpu[MODEL_MAKER_SLOTS];
    int flags;
    int min_ram, max_ram; // KB (the minimum in MB on AT-class boards with ram_granularity < 128)
    int ram_granularity;  // KB
    void (*init)();       // board build
    const device_t *device; // the machine's own device, or null
};

// models[model] is the configured machine (registration list in core/device.h).

void model_init_builtin();
// Builds the current machine: clears the machine-class flags, runs its board build and adds
// its own device.
void model_init();
int model_get_model_from_internal_name(const char *s);
int model_getmodel(int romset);
int model_getromset();
const char *model_getname();
const char *model_get_internal_name();
const char *model_get_internal_name_ex(int m);

// Board-kind flags: model_init clears them, the board builds set them (PCI and MCA live with
// their buses in core/pci.h and core/mca.h).
extern int AT;
extern int AMSTRAD;
extern int TANDY;

// The system BIOS image as loadbios leaves it.
#define ROM_BUFFER_SIZE 0x40000
extern uint8_t *rom;        // ROM_BUFFER_SIZE bytes
extern uint32_t biosmask;   // image size - 1
extern uint8_t romext[32768];
// Loads the images of ROM set romset into rom (and romext); 1 when they were found and read.
int loadbios();
int xi8088_bios_128kb();

// Chipset resets and the Toshiba board memories.
void ali1429_reset();
void t1000_configsys_loadnvr();
void t1200_state_loadnvr();
void t1000_emsboard_loadnvr();
void t1000_configsys_savenvr();
void t1200_state_savenvr();
void t1000_emsboard_savenvr();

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
