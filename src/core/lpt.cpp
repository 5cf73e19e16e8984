/*
 * Answers the data, status and control registers of two parallel ports. Both ports latch what is
 * written to data and control and read it back; on LPT1 the writes also go to the plugged-in
 * device, which supplies the status. The install and remove calls pass the same handlers to the
 * I/O port space, since a claim is found again by comparing them. lpt1_device_init looks up
 * lpt1_device_name in the device registry and starts that device, which stays attached until
 * lpt1_device_close.
 */
#include "core/lpt.h"

#include "core/io.h"
#include "core/log.h"

#include <cstring>
#include <initializer_list>

const lpt_device_t *lpt1_device;
void *lpt1_device_p;
char lpt1_device_name[16];
int lpt1_current;
uint8_t lpt1_dat, lpt1_ctrl, lpt2_dat, lpt2_ctrl;

namespace {

// An id out of range and an empty registry slot both give null, so callers have one case to test.
const lpt_device_entry_t *entry(int id)
{
    if (id < 0 || id >= REGISTRY_MAX)
        return nullptr;
    return lpt_devices[id];
}

void lpt1_install(uint16_t base)
{
    // Only byte handlers are given, so word accesses arrive split. p is null because the state is
    // global, and lpt1_remove must repeat these arguments exactly.
    io_sethandler(base, 3, lpt1_read, nullptr, nullptr, lpt1_write, nullptr, nullptr, nullptr);
}

void lpt2_install(uint16_t base)
{
    io_sethandler(base, 3, lpt2_read, nullptr, nullptr, lpt2_write, nullptr, nullptr, nullptr);
}

} // namespace

void lpt1_write(uint16_t port, uint8_t val, void *)
{
    // The bases in use are multiples of four, so the low two bits select the register: 37Ah gives
    // 2, control. Writes to status are ignored.
    switch (port & 3) {
    case 0:
        // The device is called before the latch changes, so lpt1_dat still holds the previous byte
        // while write_data runs.
        if (lpt1_device && lpt1_device->write_data)
            lpt1_device->write_data(val, lpt1_device_p);
        lpt1_dat = val;
        break;
    case 2:
        if (lpt1_device && lpt1_device->write_ctrl)
            lpt1_device->write_ctrl(val, lpt1_device_p);
        lpt1_ctrl = val;
        break;
    }
}

uint8_t lpt1_read(uint16_t port, void *)
{
    switch (port & 3) {
    case 0:
        return lpt1_dat;
    case 1:
        if (lpt1_device && lpt1_device->read_status)
            return lpt1_device->read_status(lpt1_device_p);
        return 0;
    case 2:
        return lpt1_ctrl;
    }
    return 0xFF;
}

void lpt2_write(uint16_t port, uint8_t val, void *)
{
    switch (port & 3) {
    case 0:
        lpt2_dat = val;
        break;
    case 2:
        lpt2_ctrl = val;
        break;
    }
}

uint8_t lpt2_read(uint16_t port, void *)
{
    switch (port & 3) {
    case 0:
        return lpt2_dat;
    case 1:
        return 0;
    case 2:
        return lpt2_ctrl;
    }
    return 0xFF;
}

void lpt_init()
{
    lpt1_install(0x378);
    lpt2_install(0x278);
}

// A base of 0 means the port is switched off and claims nothing.
void lpt1_init(uint16_t base)
{
    if (base)
        lpt1_install(base);
}

void lpt2_init(uint16_t base)
{
    if (base)
        lpt2_install(base);
}

void lpt1_remove()
{
    // The base in use is not remembered, so each of these three is tried; those without the claim
    // are left as they are.
    for (uint16_t base : {0x278, 0x378, 0x3BC})
        io_removehandler(base, 3, lpt1_read, nullptr, nullptr, lpt1_write, nullptr, nullptr,
                         nullptr);
}

void lpt2_remove()
{
    for (uint16_t base : {0x278, 0x378, 0x3BC})
        io_removehandler(base, 3, lpt2_read, nullptr, nullptr, lpt2_write, nullptr, nullptr,
                         nullptr);
}

void lpt2_remove_ams()
{
    // Covers 379h and 37Ah alone; a claim of LPT2 on 378h stays.
    io_removehandler(0x379, 2, lpt2_read, nullptr, nullptr, lpt2_write, nullptr, nullptr,
                     nullptr);
}

void lpt1_device_init()
{
    if (lpt1_device) // never leak the previous instance
        lpt1_device_close();
    // The configured name may fill its 16 bytes without a terminator, so the copy has one byte
    // more for it.
    char name[sizeof(lpt1_device_name) + 1];
    memcpy(name, lpt1_device_name, sizeof(lpt1_device_name));
    name[sizeof(lpt1_device_name)] = 0;
    lpt1_current = 0;
    for (int c = 0; c < REGISTRY_MAX; c++) {
        const lpt_device_entry_t *e = lpt_devices[c];
        // The first gap or unnamed entry ends the registry.
        if (!e || !e->internal_name[0])
            break;
        if (strcmp(e->internal_name, name))
            continue;
        // Set before the device starts, so the choice is kept even when the entry has no device or
        // its init fails.
        lpt1_current = c;
        if (!e->device)
            return;
        void *p = e->device->device.init ? e->device->device.init(&e->device->device) : nullptr;
        if (!p) {
            pclog("lpt1_device_init: %s failed to start\n", e->name);
            return;
        }
        // Attached only after init succeeded: until then the port behaves as if nothing were
        // plugged in.
        lpt1_device = e->device;
        lpt1_device_p = p;
        return;
    }
}

void lpt1_device_close()
{
    if (lpt1_device && lpt1_device->device.close && lpt1_device_p)
        lpt1_device->device.close(lpt1_device_p);
    lpt1_device = nullptr;
    lpt1_device_p = nullptr;
}

// An unknown or null name gives 0, the same as a match on the first entry.
int lpt_device_get_from_internal_name(const char *s)
{
    if (!s)
        return 0;
    for (int c = 0; c < REGISTRY_MAX; c++) {
        const lpt_device_entry_t *e = lpt_devices[c];
        if (!e || !e->internal_name[0])
            break;
        if (!strcmp(e->internal_name, s))
            return c;
    }
    return 0;
}

const char *lpt_device_get_name(int id)
{
    const lpt_device_entry_t *e = entry(id);
    return (e && e->name[0]) ? e->name : nullptr;
}

const char *lpt_device_get_internal_name(int id)
{
    const lpt_device_entry_t *e = entry(id);
    return (e && e->internal_name[0]) ? e->internal_name : nullptr;
}

int lpt_device_has_config(int id)
{
    const lpt_device_entry_t *e = entry(id);
    return (e && e->device && e->device->device.config) ? 1 : 0;
}

const lpt_device_t *lpt_get_device(int id)
{
    const lpt_device_entry_t *e = entry(id);
    return e ? e->device : nullptr;
}
