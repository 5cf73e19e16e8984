/*
 * Declares the state of a Micro Channel board and the port handlers that work on it. The init
 * function of a model sets planar_read and planar_write; after that ps2_mca_read and ps2_mca_write
 * pass an access to them, to the on-board video or to a slot, as setup and adapter_setup direct.
 */
#pragma once
// IBM PS/2 Micro Channel system boards: the setup ports, the planar POS registers, the memory
// encoding and the Model 70 cache controller. ps2_cache_clean is declared in machines/model.h.
#include <cstdint>

#include "core/mem.h"

struct ps2_t {
    uint8_t adapter_setup;
    uint8_t option_102, option_103, option_104, option_105;
    uint8_t video_pos_102;
    uint8_t setup;
    uint8_t port_92;
    uint8_t option_106, option_107;
    uint8_t mem_banks[8];
    uint8_t pos_100;
    mem_mapping_t shadow_mapping, split_mapping, expansion_mapping, cache_mapping;
    uint8_t (*planar_read)(uint16_t port);
    void (*planar_write)(uint16_t port, uint8_t val);
    uint8_t mem_regs[3];
    uint32_t split_addr;
    uint8_t expansion_pos[8];
    // Raised when the cache is switched on; cleared by a repeated line read or when sampled
    // through port E2h.
    int cache_flag;
};

extern ps2_t ps2;
extern uint8_t ps2_cache[65536];
extern int ps2_cache_valid[65536 / 8];

void ps2_mca_board_common_init();
void ps2_mca_board_model_50_init();
void ps2_mca_board_model_55sx_init();
void ps2_mca_board_model_70_type34_init(int is_type4);
void ps2_mca_board_model_80_type2_init();

uint8_t ps2_mca_read(uint16_t port, void *p);
void ps2_mca_write(uint16_t port, uint8_t val, void *p);
uint8_t mem_encoding_read(uint16_t port, void *p);
void mem_encoding_write(uint16_t port, uint8_t val, void *p);
uint8_t mem_encoding_read_cached(uint16_t port, void *p);
void mem_encoding_write_cached(uint16_t port, uint8_t val, void *p);
uint8_t ps2_mem_expansion_read(int port, void *p);
void ps2_mem_expansion_write(int port, uint8_t val, void *p);
