#pragma once
// The machine table: machine records, the current machine's board build and its BIOS image.
#include <cstdint>

#include "core/device.h"
#include "cpu/cpu.h"

#define MODEL_AT 0x01             // AT-class board
#define MODEL_PS2 0x02
#define MODEL_AMSTRAD 0x04        // Amstrad PC family
#define MODEL_OLIM24 0x08
#define MODEL_HAS_IDE 0x10
#define MODEL_MCA 0x20            // Micro Channel
#define MODEL_PCI 0x40
#define MODEL_PS2_HDD 0x80
#define MODEL_BUILTIN_VIDEO 0x100  // the board's own display only
#define MODEL_OPTIONAL_VIDEO 0x200 // the board's own display or a card

#define MODEL_MAKER_SLOTS 5

struct model_t {
    char name[64];  // display name
    int id;         // ROM set
    const char *internal_name; // the configuration value of "model"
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

// Machine-class flags, set by the board builds.
extern int AT;
extern int AMSTRAD;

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
