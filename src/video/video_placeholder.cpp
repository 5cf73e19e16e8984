// Placeholder of the display subsystem: the frame bitmap and an empty video card table; no
// card draws, so no blit thread runs. The display issue replaces this file.
#include <cstring>

#include "core/device.h"
#include "core/plat.h"
#include "video/video.h"
#include "video/voodoo.h"

bitmap_t *buffer32;
void (*video_blit_memtoscreen_func)(int x, int y, int y1, int y2, int w, int h);
int video_frames, video_refresh_rate;
int video_speed = -1;
int changeframecount = 2;

const device_t voodoo_device = {"3dfx Voodoo Graphics"};

namespace {
const video_card_t *card_at(int card)
{
    return (card >= 0 && card < video_count()) ? video_cards[card] : nullptr;
}
} // namespace

void video_init_builtin() {}

const char *video_card_getname(int card)
{
    const video_card_t *v = card_at(card);
    return v ? v->name : nullptr;
}

const device_t *video_card_getdevice(int card)
{
    const video_card_t *v = card_at(card);
    return v ? v->device : nullptr;
}

int video_card_has_config(int card)
{
    const device_t *d = video_card_getdevice(card);
    return d && d->config;
}

int video_card_getid(const char *) { return -1; }

int video_card_available(int card)
{
    if (card == -1)
        return 1;
    const video_card_t *v = card_at(card);
    if (!v)
        return 0;
    return v->device ? device_available(v->device) : 1;
}

const char *video_get_internal_name(int card)
{
    if (card == -1)
        return "builtin";
    const video_card_t *v = card_at(card);
    return v ? v->internal_name : nullptr;
}

int video_old_to_new(int card)
{
    if (card == -1)
        return -1;
    for (int c = 0; c < video_count(); c++)
        if (video_cards[c]->legacy_id == card)
            return c;
    return 0;
}

int video_new_to_old(int card)
{
    if (card == -1)
        return -1;
    const video_card_t *v = card_at(card);
    return v ? v->legacy_id : 0;
}

int video_get_video_from_internal_name(const char *s)
{
    if (!s)
        return 0;
    if (!strcmp(s, "builtin"))
        return -1;
    for (int c = 0; c < video_count(); c++)
        if (!strcmp(video_cards[c]->internal_name, s))
            return video_cards[c]->legacy_id;
    return 0;
}

int video_is_ega_vga() { return 0; }

void initvideo()
{
    if (!buffer32)
        buffer32 = create_bitmap(2048, 2048);
}

void video_init() {}

void closevideo()
{
    destroy_bitmap(buffer32);
    buffer32 = nullptr;
}

void video_updatetiming() {}

void video_blit_memtoscreen(int x, int y, int y1, int y2, int w, int h)
{
    if (video_blit_memtoscreen_func)
        video_blit_memtoscreen_func(x, y, y1, y2, w, h);
}

void video_wait_for_blit() {}
void video_blit_complete() {}
