// The mouse type list and the current mouse.
#include "machines/mouse.h"

#include <cstring>

#include "core/config.h"
#include "core/device.h"
#include "core/log.h"
#include "machines/keyboard_olim24.h"
#include "machines/m_amstrad.h"

// Holds the list of mouse types and passes host motion to the one that runs. The list must be
// filled before mouse_emu_init, which picks a record by mouse_type and keeps it in cur_mouse, with
// its instance in mouse_p. mouse_poll and mouse_emu_close work on that pair, not on mouse_type.
int mouse_buttons;
int mouse_type;

const mouse_t mouse_amstrad = {"Amstrad mouse", mouse_amstrad_init, mouse_amstrad_close, mouse_amstrad_poll,
                               MOUSE_TYPE_AMSTRAD};
const mouse_t mouse_olim24 = {"Olivetti M24 mouse", mouse_olim24_init, mouse_olim24_close, mouse_olim24_poll,
                              MOUSE_TYPE_OLIM24};

const mouse_t *cur_mouse;
void *mouse_p;

namespace {

// The bound is the array's capacity, not the count, so an index past the last record reads an
// empty slot.
const mouse_t *mouse_at(int m)
{
    return (m >= 0 && m < REGISTRY_SMALL_MAX) ? mouse_list[m] : nullptr;
}

} // namespace

// The order matters: mouse_type is an index into this list, and entry 0 is the fallback.
void mouse_init_builtin()
{
    tavo_add_mouse(&mouse_serial_microsoft);
    tavo_add_mouse(&mouse_serial_msystems);
    tavo_add_mouse(&mouse_ps2_2_button);
    tavo_add_mouse(&mouse_intellimouse);
    tavo_add_mouse(&mouse_amstrad);
    tavo_add_mouse(&mouse_olim24);
}

void mouse_emu_init()
{
    const mouse_t *m = mouse_at(mouse_type);
    if (!m) {
        pclog("Mouse type %i does not exist, using the first type\n", mouse_type);
        m = mouse_list[0];
    }
    cur_mouse = m;
    mouse_p = m && m->init ? m->init() : nullptr;
}

// Clearing both pointers makes a second close or a late poll do nothing.
void mouse_emu_close()
{
    if (cur_mouse && cur_mouse->close)
        cur_mouse->close(mouse_p);
    cur_mouse = nullptr;
    mouse_p = nullptr;
}

void mouse_poll(int x, int y, int z, int b)
{
    if (cur_mouse && cur_mouse->poll)
        cur_mouse->poll(x, y, z, b, mouse_p);
}

int mouse_get_from_name(const char *s)
{
    for (int c = 0; s && c < mouse_count(); c++)
        if (!strcmp(mouse_list[c]->name, s))
            return c;
    return -1;
}

const char *mouse_get_name(int m)
{
    const mouse_t *r = mouse_at(m);
    return r ? r->name : nullptr;
}

// The value carries the third-button flag in bit 31, so test bits rather than compare it with a
// MOUSE_TYPE_* number.
int mouse_get_type(int m)
{
    const mouse_t *r = mouse_at(m);
    if (!r)
        r = mouse_list[0];
    return r ? r->type : 0;
}

void *mouse_state(void *(**init_fn)())
{
    if (init_fn)
        *init_fn = cur_mouse ? cur_mouse->init : nullptr;
    return mouse_p;
}

void tavo_add_mouse(const mouse_t *m) { registry_add(mouse_list, m, "tavo_add_mouse"); }
