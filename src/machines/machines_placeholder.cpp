// Placeholder of the machines subsystem: one machine (the IBM PC, built from the board chips
// of the core only), its ROM set, the first joystick type, and the interfaces the core calls.
// The machines issue replaces this file.
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/dma.h"
#include "core/log.h"
#include "core/lpt.h"
#include "core/mca.h"
#include "core/mem.h"
#include "core/pci.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/rom.h"
#include "core/serial.h"
#include "machines/joystick.h"
#include "machines/keyboard.h"
#include "machines/model.h"
#include "machines/mouse.h"

int AT, AMSTRAD, TANDY;

static uint8_t rom_buffer[ROM_BUFFER_SIZE];
uint8_t *rom = rom_buffer;
uint32_t biosmask = 0xffff;
uint8_t romext[32768];

namespace {

// The XT board of the core's own chips: DMA, printer ports, PIC, PIT, serial ports, the BIOS
// windows, the refresh output and the NMI mask.
void xt_init()
{
    dma_init();
    lpt_init();
    pic_init();
    pit_init();
    serial1_init(0x3f8, 4, 1);
    serial2_init(0x2f8, 3, 1);
    mem_add_bios();
    pit_set_out_func(&pit, 1, pit_refresh_timer_xt);
    nmi_init();
}

const model_t ibmpc_model = {
    "[8088] IBM PC", 0, "ibmpc", {{"", cpus_8088}}, 0, 64, 640, 32, xt_init, nullptr,
};

const model_t *model_at(int m)
{
    return (m >= 0 && m < model_count()) ? models[m] : nullptr;
}

// One read of size bytes from the file's start into dest; false when the file is missing.
bool load_rom_file(const char *name, uint8_t *dest, size_t size)
{
    FILE *f = romfopen(name, "rb");
    if (!f)
        return false;
    size_t got = fread(dest, 1, size, f);
    if (got != size)
        pclog("ROM read failed: Expected %d, read %d\n", 1, 0);
    fclose(f);
    return true;
}

// Cassette BASIC of the IBM PC: 1 when complete or absent, 0 when incomplete.
int mem_load_basic(const char *dir)
{
    char name[64];
    snprintf(name, sizeof(name), "%s/ibm-basic-1.10.rom", dir);
    if (load_rom_file(name, rom + 0x6000, 0x8000))
        return 1;
    snprintf(name, sizeof(name), "%s/basicc11.f6", dir);
    if (!load_rom_file(name, rom + 0x6000, 0x2000))
        return 1;
    static const char *const parts[3] = {"f8", "fa", "fc"};
    for (int i = 0; i < 3; i++) {
        snprintf(name, sizeof(name), "%s/basicc11.%s", dir, parts[i]);
        if (!load_rom_file(name, rom + 0x8000 + i * 0x2000, 0x2000))
            return 0;
    }
    return 1;
}

} // namespace

void model_init_builtin()
{
    tavo_add_model(&ibmpc_model);
}

void model_init()
{
    AT = AMSTRAD = TANDY = 0;
    PCI = MCA = 0;
    const model_t *m = model_at(model);
    if (!m)
        return;
    if (m->init)
        m->init();
    if (m->device)
        device_add(m->device);
}

int model_get_model_from_internal_name(const char *s)
{
    for (int c = 0; s && c < model_count(); c++)
        if (!strcmp(models[c]->internal_name, s))
            return c;
    return 0;
}

int model_getmodel(int set)
{
    for (int c = 0; c < model_count(); c++)
        if (models[c]->romset == set)
            return c;
    return 0;
}

int model_getromset()
{
    const model_t *m = model_at(model);
    return m ? m->romset : 0;
}

const char *model_getname()
{
    const model_t *m = model_at(model);
    return m ? m->name : "";
}

const char *model_get_internal_name()
{
    return model_get_internal_name_ex(model);
}

const char *model_get_internal_name_ex(int m)
{
    const model_t *r = model_at(m);
    return r ? r->internal_name : "";
}

int loadbios()
{
    // Only the placeholder's own machine has a ROM set here.
    if (romset != 0)
        return 0;
    biosmask = 0xffff;
    memset(romext, 0x63, 0x4000);
    memset(rom, 0xff, 0x20000);
    pclog("Starting with romset %i\n", romset);
    if (!load_rom_file("ibmpc/pc102782.bin", rom + 0xe000, 0x2000) || !mem_load_basic("ibmpc")) {
        pclog("Failed to load ROM!\n");
        return 0;
    }
    return 1;
}

int xi8088_bios_128kb()
{
    return 0;
}

// No board of this placeholder has these chips or memories.
void ali1429_reset() {}
void t1000_configsys_loadnvr() {}
void t1200_state_loadnvr() {}
void t1000_emsboard_loadnvr() {}
void t1000_configsys_savenvr() {}
void t1200_state_savenvr() {}
void t1000_emsboard_savenvr() {}
void ps2_cache_clean() {}
