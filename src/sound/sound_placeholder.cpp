// Placeholder of the sound subsystem: the "None" card, the output block length and the handler
// list, but no mixer, poll timer, speaker or card. The sound issue replaces this file.
#include <cstring>

#include "core/config.h"
#include "core/device.h"
#include "sound/snd_adlib.h"
#include "sound/snd_cms.h"
#include "sound/snd_gus.h"
#include "sound/snd_mpu401.h"
#include "sound/snd_opl.h"
#include "sound/snd_ps1.h"
#include "sound/snd_sn76489.h"
#include "sound/snd_speaker.h"
#include "sound/snd_ssi2001.h"
#include "sound/sound.h"

int sound_pos_global;
int sound_buf_len_al = 2400;
int sound_buf_len = SOUND_BUF_LEN_DEFAULT;
int sound_gain;

const device_t gus_device = {"Gravis UltraSound"};
const device_t cms_device = {"Creative Music System / Game Blaster"};
const device_t ssi2001_device = {"Innovation SSI-2001"};
// The boards' own sound chips: silent until the sound cards exist.
const device_t sn76489_device = {"TI SN74689 PSG"};
const device_t ncr8496_device = {"NCR8496 PSG"};
const device_t pssj_device = {"Tandy PSSJ"};
const device_t ps1_audio_device = {"PS/1 Audio Card"};

sound_handler_t sound_handlers[SOUND_HANDLERS_MAX];
int sound_handlers_num;

namespace {
const sound_card_t sound_none = {"None", "none", nullptr};


const sound_card_t *card_at(int card)
{
    return (card >= 0 && card < sound_count()) ? sound_cards[card] : nullptr;
}
} // namespace

void sound_init_builtin()
{
    tavo_add_sound(&sound_none);
}

const char *sound_card_getname(int card)
{
    const sound_card_t *s = card_at(card);
    return s ? s->name : nullptr;
}

const char *sound_card_get_internal_name(int card)
{
    const sound_card_t *s = card_at(card);
    return s ? s->internal_name : nullptr;
}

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
    if (!s)
        return 0;
    return s->device ? device_available(s->device) : 1;
}

int sound_card_get_from_internal_name(const char *s)
{
    for (int c = 0; s && c < sound_count(); c++)
        if (!strcmp(sound_cards[c]->internal_name, s))
            return c;
    return 0;
}

void sound_init() {}

void sound_reset()
{
    sound_handlers_num = 0;
}

void sound_card_init()
{
    if (const device_t *d = sound_card_getdevice(sound_card_current))
        device_add(d);
}

void sound_update_buf_length()
{
    int len = sound_buf_len;
    if (len < 1 || len > 1000)
        len = SOUND_BUF_LEN_DEFAULT;
    int al = 48000 / (1000 / len) / 4;
    sound_buf_len_al = al < SOUND_BUF_LEN_AL_MAX ? al : SOUND_BUF_LEN_AL_MAX;
}

void sound_speed_changed() {}

void sound_add_handler(sound_get_buffer_t get_buffer, void *p)
{
    if (sound_handlers_num < SOUND_HANDLERS_MAX)
        sound_handlers[sound_handlers_num++] = {get_buffer, p};
}

void speaker_init() {}
void speaker_update() {}

void mpu401_uart_receive(uint8_t) {}
void mpu401_uart_forget_all() {}

int speaker_enable;
int speaker_mute;
int sn76489_mute;
