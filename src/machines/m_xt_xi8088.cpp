// The Xi8088 machine device: turbo behaviour, BIOS size and upper memory blocks.
#include "machines/m_xt_xi8088.h"

#include "core/mem.h"
#include "cpu/cpu.h"

namespace {

struct xi8088_t {
    int turbo;         // state last set by the keyboard controller (1 after init)
    int turbo_setting; // 1: the BIOS and hotkeys switch the speed
};

xi8088_t xi8088;

const device_config_t xi8088_config[] = {
    {"turbo_setting", "Turbo", CONFIG_SELECTION, "", 0,
     {{"Always at selected speed", 0}, {"BIOS setting + Hotkeys (off during POST)", 1}, {""}}},
    {"bios_128kb", "BIOS size", CONFIG_SELECTION, "", 1,
     {{"64KB starting from 0xF0000", 0},
      {"128KB starting from 0xE0000 (address MSB inverted, last 64KB first)", 1},
      {""}}},
    {"umb_c0000h_c7fff", "Map 0xc0000-0xc7fff as UMB", CONFIG_BINARY, "", 0},
    {"umb_c8000h_cffff", "Map 0xc8000-0xcffff as UMB", CONFIG_BINARY, "", 0},
    {"umb_d0000h_d7fff", "Map 0xd0000-0xd7fff as UMB", CONFIG_BINARY, "", 0},
    {"umb_d8000h_dffff", "Map 0xd8000-0xdffff as UMB", CONFIG_BINARY, "", 0},
    {"umb_e0000h_e7fff", "Map 0xe0000-0xe7fff as UMB", CONFIG_BINARY, "", 0},
    {"umb_e8000h_effff", "Map 0xe8000-0xeffff as UMB", CONFIG_BINARY, "", 0},
    {"", "", CONFIG_END},
};

} // namespace

void *xi8088_init(const device_t *info)
{
    xi8088.turbo = 1;
    xi8088.turbo_setting = device_get_config_int(info, "turbo_setting");
    return &xi8088;
}

const device_t xi8088_device = {"Xi8088", 0, xi8088_init, nullptr, nullptr, nullptr, nullptr, nullptr,
                                xi8088_config};

int xi8088_turbo_get()
{
    return xi8088.turbo;
}

void xi8088_turbo_set(int value)
{
    if (xi8088.turbo_setting != 1)
        return;
    xi8088.turbo = value;
    cpu_set_turbo(value != 0);
}

// The blocks of C0000h-EFFFFh chosen as upper memory take the board RAM instead of the bus.
// Read from the machine configuration: the board build asks before the device exists.
void xi8088_map_umbs()
{
    static const char *const umb[6] = {"umb_c0000h_c7fff", "umb_c8000h_cffff", "umb_d0000h_d7fff",
                                       "umb_d8000h_dffff", "umb_e0000h_e7fff", "umb_e8000h_effff"};
    for (int i = 0; i < 6; i++)
        if (model_get_config_int(umb[i]))
            mem_set_mem_state(0xC0000 + i * 0x8000, 0x8000,
                              MEM_STATE_READ_INTERNAL | MEM_STATE_WRITE_INTERNAL);
}

// Read from the machine configuration directly: the BIOS loader asks before the device exists.
int xi8088_bios_128kb()
{
    return tavo_device_get_config_int(&xi8088_device, "bios_128kb");
}
