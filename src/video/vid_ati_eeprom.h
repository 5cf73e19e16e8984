#pragma once
// The ATI cards' three-wire (enable, clock, data) configuration EEPROM of 64 or 256 16-bit
// words, kept in a file in the NVR folder.
#include <cstdint>
#include <type_traits>

// opcode value of the write-all operation (the received opcodes are 4 to 7).
constexpr int ATI_EEPROM_OP_WRALL = 0x10;

struct ati_eeprom_t {
    uint16_t data[256]; // only the first 64 belong to a 64-word part
    int old_clk;
    int old_ena; // enable at the previous rising clock edge
    int opcode;
    int state; // 0 idle, 1 waiting for the start bit, 2 opcode, 3 address and data, 4 sending
    int count; // bits still expected
    int out;   // data-out level
    int write_protect;
    uint32_t shift;
    int type; // 0: 64 words (128 bytes), 1: 256 words (512 bytes)
    char file_name[256];
};
static_assert(std::is_standard_layout_v<ati_eeprom_t>);

// Reads the file (128 or 512 bytes) into data; without a file the words read FFFFh.
void ati_eeprom_load(ati_eeprom_t *eeprom, const char *fn, int type);
void ati_eeprom_save(ati_eeprom_t *eeprom);
// One change of the three input lines (each zero or non-zero).
void ati_eeprom_write(ati_eeprom_t *eeprom, int ena, int clk, int dat);
int ati_eeprom_read(ati_eeprom_t *eeprom);
