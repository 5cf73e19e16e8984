#pragma once
// Intel PIIX and PIIX4 PCI-to-ISA south bridges: ISA bridge (PIRQ steering, SMI control, APM
// ports), IDE function with SFF-8038i bus mastering, and on the PIIX4 the power-management
// function with its PM and SMBus blocks, a device-13 trap and port 92h. Reset control at CF9h.
#include <cstddef>
#include <cstdint>

#include "storage/ide_sff8038i.h"

struct device_t;
// The chip's device: it saves the chip's registers; the chip's init adds it.
extern const device_t piix_device;

struct ss_keep_t;

struct piix_t {
    int type; // 1 PIIX, 2 PIIX4
    uint8_t pm_conf[256];
    uint16_t pm_base;
    uint8_t apm_cnt, apm_sts;
    uint64_t pm_timer_start;
    uint16_t pm_sts, pm_en, pm_cntrl, gp_en;
    uint32_t dev_ctl, dev_sts;
    uint16_t glb_sts, gp_sts;
    uint32_t proc_cntrl;
    uint16_t glb_en;
    uint32_t glb_ctl, gp_out;
    int dev13_enable;
    uint16_t dev13_base, dev13_size;
    uint16_t smbus_base;
    uint8_t smbus_ctl;
    uint8_t port_92;
};

extern piix_t piix;
extern uint8_t card_piix[256];
extern uint8_t card_piix_ide[256];
extern sff_bus_master_t piix_busmaster[2];
extern uint8_t piix_rc;
extern void (*piix_nb_reset)();

void piix_init(int card, int slot_a, int slot_b, int slot_c, int slot_d, void (*nb_reset)());
void piix4_init(int card, int slot_a, int slot_b, int slot_c, int slot_d, void (*nb_reset)());

uint8_t piix_read(int func, int addr, void *priv);
void piix_write(int func, int addr, uint8_t val, void *priv);
uint8_t piix_pm_pci_read(int addr);
void piix_pm_pci_write(int addr, uint8_t val);

uint8_t piix_rc_read(uint16_t port, void *p);
void piix_rc_write(uint16_t port, uint8_t val, void *p);
uint8_t piix_apm_read(uint16_t port, void *p);
void piix_apm_write(uint16_t port, uint8_t val, void *p);
uint8_t piix4_apm_read(uint16_t port, void *p);
void piix4_apm_write(uint16_t port, uint8_t val, void *p);
uint8_t piix_92_read(uint16_t port, void *p);
void piix_92_write(uint16_t port, uint8_t val, void *p);
uint8_t piix_pm_read(uint16_t port, void *p);
uint32_t piix_pm_readl(uint16_t port, void *p);
void piix_pm_write(uint16_t port, uint8_t val, void *p);
uint8_t piix_smbus_read(uint16_t port, void *p);
void piix_smbus_write(uint16_t port, uint8_t val, void *p);
uint8_t dev13_read(uint16_t port, void *p);
void dev13_write(uint16_t port, uint8_t val, void *p);

// Save state: the bridge record, both configuration spaces, the bus-master state (48 bytes)
// and the reset control register; the keep list of the record.
void piix_state(void **rec, uint8_t **func0, uint8_t **func1, void **busmaster, uint8_t **reset_ctrl,
                size_t *rec_size, ss_keep_t **keep);
void piix_state_preload();
void piix_state_loaded();
void piix_pm_state_preload();
