#pragma once
// VIA VT82C586B south bridge: ISA bridge, IDE with bus mastering, USB (answers only) and
// power management with its PM block and SMI command port; port 92h.
#include <cstdint>

#include "storage/ide_sff8038i.h"

struct vt82c586b_t {
    uint8_t pci_conf[4][256];
    uint8_t sysctrl;
    sff_bus_master_t busmaster[2];
    uint16_t usb_base;
    uint16_t pm_base;
    uint16_t pm_sts, pm_en, pm_cntrl, gp_sts, gp_en, glb_ctl;
    uint8_t smi_cmd;
};
extern vt82c586b_t vt82c586b;

void vt82c586b_init(int card, int slot1, int slot2, int slot3, int slot4);
uint8_t vt82c586b_read(int func, int addr, void *priv);
void vt82c586b_write(int func, int addr, uint8_t val, void *priv);
uint8_t vt82c586b_read_sysctrl(uint16_t port, void *p);
void vt82c586b_write_sysctrl(uint16_t port, uint8_t val, void *p);
uint8_t vt82c586b_pm_read(uint16_t port, void *p);
void vt82c586b_pm_write(uint16_t port, uint8_t val, void *p);
uint8_t vt82c586b_usb_read(uint16_t port, void *p);
void vt82c586b_usb_write(uint16_t port, uint8_t val, void *p);
