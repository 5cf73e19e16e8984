#pragma once
// SFF-8038i bus-master IDE: per channel a command and a status register and a PRD table
// address; the PRD walk moves IDE data straight between the drive and guest RAM.
#include <cstdint>

struct sff_bus_master_t {
    uint8_t command; // bit 0 start
    uint8_t status;  // bit 0 active, 1 error, 2 interrupt, 5-6 drive capability
    uint32_t ptr;     // PRD table address as written
    uint32_t ptr_cur; // next PRD entry
    int32_t count;    // bytes left in the current region
    uint32_t addr;    // next byte of the current region
    int32_t eot;      // the current region is the last
};

// The chipset keeps two records (channel 0, channel 1) and passes the first as p.
uint8_t sff_bus_master_read(uint16_t port, void *p);
void sff_bus_master_write(uint16_t port, uint8_t val, void *p);
void sff_bus_master_init(sff_bus_master_t *p);
int sff_bus_master_data_read(int channel, uint8_t *data, int size, void *p);
int sff_bus_master_data_write(int channel, uint8_t *data, int size, void *p);
void sff_bus_master_set_irq(int channel, void *p);
