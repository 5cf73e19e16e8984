// The sound card list: the built-in records in list order and the lookups by list index.
#include <cstring>

#include "core/device.h"
#include "core/log.h"
#include "sound/sound.h"

namespace {

const sound_card_t sc_none = {"None", "none", nullptr};
const sound_card_t sc_adlib = {"Adlib", "adlib", &adlib_device};
// Shares its display name with the record above; internal_name tells the two apart.
const sound_card_t sc_adlib_mca = {"Adlib", "adlib_mca", &adlib_mca_device};
const sound_card_t sc_sb = {"Sound Blaster 1.0", "sb", &sb_1_device};
const sound_card_t sc_sb1_5 = {"Sound Blaster 1.5", "sb1.5", &sb_15_device};
const sound_card_t sc_sbmcv = {"Sound Blaster MCV", "sbmcv", &sb_mcv_device};
const sound_card_t sc_sb2_0 = {"Sound Blaster 2.0", "sb2.0", &sb_2_device};
const sound_card_t sc_sbprov1 = {"Sound Blaster Pro v1", "sbprov1", &sb_pro_v1_device};
const sound_card_t sc_sbprov2 = {"Sound Blaster Pro v2", "sbprov2", &sb_pro_v2_device};
const sound_card_t sc_sbpromcv = {"Sound Blaster Pro MCV", "sbpromcv", &sb_pro_mcv_device};
const sound_card_t sc_sb16 = {"Sound Blaster 16", "sb16", &sb_16_device};
const sound_card_t sc_sbawe32 = {"Sound Blaster AWE32", "sbawe32", &sb_awe32_device};
const sound_card_t sc_adlibgold = {"Adlib Gold", "adlibgold", &adgold_device};
const sound_card_t sc_wss = {"Windows Sound System", "wss", &wss_device};
const sound_card_t sc_azt2316a = {"Aztech Sound Galaxy Pro 16 AB (Washington)", "azt2316a",
                                  &azt2316a_device};
const sound_card_t sc_azt1605 = {"Aztech Sound Galaxy Nova 16 Extra (Clinton)", "azt1605",
                                 &azt1605_device};
const sound_card_t sc_pas16 = {"Pro Audio Spectrum 16", "pas16", &pas16_device};
const sound_card_t sc_es1371 = {"Ensoniq AudioPCI (ES1371)", "es1371", &es1371_device};
// The same device as the ES1371 entry, listed under a second name.
const sound_card_t sc_sbpci128 = {"Sound Blaster PCI 128", "sbpci128", &es1371_device};
const sound_card_t sc_mmb = {"Mindscape Music Board", "mmb", &mmb_device};

// The order here is the order of registration. None leads so that index 0, the fallback of
// sound_card_get_from_internal_name, means no card as long as these are registered first.
const sound_card_t *const builtin_cards[] = {
    &sc_none,     &sc_adlib,   &sc_adlib_mca, &sc_sb,        &sc_sb1_5,  &sc_sbmcv,  &sc_sb2_0,
    &sc_sbprov1,  &sc_sbprov2, &sc_sbpromcv,  &sc_sb16,      &sc_sbawe32, &sc_adlibgold, &sc_wss,
    &sc_azt2316a, &sc_azt1605, &sc_pas16,     &sc_es1371,    &sc_sbpci128, &sc_mmb,
};

// Bounds check shared by the lookups: null for a negative index or one at or past sound_count(),
// so that each caller picks its own default.
const sound_card_t *card_at(int card)
{
    return (card >= 0 && card < sound_count()) ? sound_cards[card] : nullptr;
}

} // namespace

// Hands over pointers to static records, which live as long as the program, so the list may keep
// them.
void sound_init_builtin()
{
    for (const sound_card_t *c : builtin_cards)
        tavo_add_sound(c);
}

// An index outside the list gives an empty string rather than null, so the result can be printed
// or compared directly.
const char *sound_card_getname(int card)
{
    const sound_card_t *s = card_at(card);
    return s ? s->name : "";
}

const char *sound_card_get_internal_name(int card)
{
    const sound_card_t *s = card_at(card);
    return s ? s->internal_name : "";
}

// Null means either an index outside the list or an entry without a device, such as None.
const device_t *sound_card_getdevice(int card)
{
    const sound_card_t *s = card_at(card);
    return s ? s->device : nullptr;
}

int sound_card_has_config(int card)
{
    const device_t *d = sound_card_getdevice(card);
    return d && d->config;
}

int sound_card_available(int card)
{
    const sound_card_t *s = card_at(card);
    // With no device there is nothing to be missing: None counts as available, and so does an
    // index outside the list.
    if (!s || !s->device)
        return 1;
    return device_available(s->device);
}

int sound_card_get_from_internal_name(const char *s)
{
    // Exact, case-sensitive match, and the first hit wins. A null or unknown name gives 0, the
    // same answer as a match on the first entry.
    for (int c = 0; s && c < sound_count(); c++)
        if (!strcmp(sound_cards[c]->internal_name, s))
            return c;
    return 0;
}

void sound_card_init()
{
    const device_t *d = sound_card_getdevice(sound_card_current);
    // None, or a current index outside the list, adds no device.
    if (!d)
        return;
    // A card the build cannot offer (its ROM is missing, or it is not built) is left out.
    if (!device_available(d)) {
        pclog("sound_card_init : %s is not available\n", d->name);
        return;
    }
    device_add(d);
}
