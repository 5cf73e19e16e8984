// PCI configuration space (mechanisms 1 and 2) and PCI interrupt routing.
#pragma once

#include <cstdint>

constexpr int PCI_CARDS = 32;

using pci_read_t = uint8_t (*)(int func, int addr, void *priv);
using pci_write_t = void (*)(int func, int addr, uint8_t val, void *priv);

// The 32 card slots, as parallel arrays indexed by card number.
extern pci_read_t pci_card_read[PCI_CARDS];
extern pci_write_t pci_card_write[PCI_CARDS];
extern void *pci_priv[PCI_CARDS];
extern int pci_card_valid[PCI_CARDS];
extern int pci_irq_routing[PCI_CARDS];  // line of pin A: 1-4 (A-D), 0 = no interrupts
extern int pci_irq_active[PCI_CARDS];

extern int PCI;
extern int pci_irqs[4];  // ISA IRQ of lines A-D, -1 = not routed
extern int pci_index, pci_func, pci_card, pci_bus, pci_enable;
extern int pci_key;

// type 1: mechanism 1 (CF8h, CFCh-CFFh); any other: mechanism 2 (CF8h, CFAh, C000h-CFFFh).
void pci_init(int type);
void pci_slot(int card);
void pci_add_specific(int card, pci_read_t read, pci_write_t write, void *priv);
int pci_add(pci_read_t read, pci_write_t write, void *priv);
void pci_set_irq_routing(int line, int irq);
void pci_set_card_routing(int card, int line);
// May be called from worker threads: their changes are posted to the emulation thread.
void pci_set_irq(int card, int pin);
void pci_clear_irq(int card, int pin);
// Applies interrupt changes posted by worker threads (emulation thread).
void pci_apply_posted_irqs();

// Mechanism 1 and 2 port handlers.
uint32_t pci_cf8_read(uint16_t port, void *p);
void pci_cf8_write(uint16_t port, uint32_t val, void *p);
uint8_t pci_read(uint16_t port, void *p);
void pci_write(uint16_t port, uint8_t val, void *p);
uint8_t pci_type2_read(uint16_t port, void *p);
void pci_type2_write(uint16_t port, uint8_t val, void *p);

// What the save state keeps of the bus, in the order it saves them.
struct pci_state_items_t {
    int *irq_routing;  // PCI_CARDS ints
    int *irq_active;   // PCI_CARDS ints
    int *irqs;         // 4 ints
    int *addr[6];      // pci_index, pci_func, pci_card, pci_bus, pci_enable, pci_key
};
void pci_state(pci_state_items_t *out);

// The bus's device: it saves the routing, the raised lines and the configuration address;
// pci_init adds it.
struct device_t;
extern const device_t pci_bus_device;
