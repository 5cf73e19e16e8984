#pragma once
// Voodoo Graphics / Obsidian / Voodoo 2 add-on card: device, card set-up and tear-down, PCI
// configuration space, aperture decode, direct registers and register reads.
#include <cstdint>

#include "video/vid_voodoo_common.h"
#include "video/voodoo.h"

struct ss_dev_t;

extern const device_config_t voodoo_config[];

void *voodoo_init(const device_t *info);
voodoo_t *voodoo_card_init(const device_t *info);
// The 3D core of a Banshee (type 3) or Voodoo 3 (type 4); the caller points its memories at
// the card's video memory.
voodoo_t *voodoo_2d3d_card_init(const device_t *info, int type);
void voodoo_close(void *p);
void voodoo_card_close(voodoo_t *voodoo);
void voodoo_speed_changed(void *p);
void voodoo_add_status_info(char *s, int max_len, void *p);
// The statistics text of one 3D core (Banshee / Voodoo 3); its counters restart.
void voodoo_core_add_status_info(char *s, int max_len, voodoo_t *voodoo);

// Save state of one 3D core: its record with the keep list, the wait for an idle core before a
// save, and the repairs after a load (caches invalidated, loaded indices brought in range).
void voodoo_core_state(voodoo_t *voodoo, ss_dev_t *d);
void voodoo_core_state_idle(voodoo_t *voodoo);
void voodoo_core_state_loaded(voodoo_t *voodoo);

// Fills the eight colour tables (once per process).
void voodoo_make_colour_tables();

uint8_t voodoo_pci_read(int func, int addr, void *p);
void voodoo_pci_write(int func, int addr, uint8_t val, void *p);
void voodoo_recalcmapping(voodoo_set_t *set);

// Aperture handlers (private pointer the card); addr is the full physical address.
uint16_t voodoo_readw(uint32_t addr, void *p);
uint32_t voodoo_readl(uint32_t addr, void *p);
void voodoo_writew(uint32_t addr, uint16_t val, void *p);
void voodoo_writel(uint32_t addr, uint32_t val, void *p);
// Shared SLI aperture handlers (private pointer the instance).
uint16_t voodoo_snoop_readw(uint32_t addr, void *p);
uint32_t voodoo_snoop_readl(uint32_t addr, void *p);
void voodoo_snoop_writew(uint32_t addr, uint16_t val, void *p);
void voodoo_snoop_writel(uint32_t addr, uint32_t val, void *p);

// Recomputes the buffer layout from the init registers, lfbMode and fbzMode (types 0-2).
void voodoo_recalc(voodoo_t *voodoo);
// Recomputes read_time, write_time and burst_time from the PCI bus timings.
void voodoo_update_pci_costs(voodoo_t *voodoo);
