#pragma once
// The Aztech Sound Galaxy cards AZT2316A (Pro 16 AB) and AZT1605 (Nova 16 Extra): a Sound
// Blaster Pro compatible part (DSP with the Aztech commands, CT1345 mixer, OPL3), a Windows
// Sound System part (codec behind a configuration port) and an MPU-401 UART. Their resources
// come from a configuration word kept in a 16-byte EEPROM image (file "azt2316a.nvr" or
// "azt1605.nvr": the 16 bytes and a checksum byte), reprogrammable through configuration ports
// at the Sound Blaster base + 400h.
#include <cstdint>

#include "core/device.h"
#include "sound/snd_ad1848.h"
#include "sound/snd_sb.h"

#define AZT_TYPE_AZT2316A 1
#define AZT_TYPE_AZT1605 2
#define AZT_EEPROM_SIZE 16
#define AZT_NVR_SIZE 17 // the image and its checksum byte

struct azt2316a_t {
    int32_t type;          // AZT_TYPE_*
    int32_t irq_on_config; // option "wss_interrupt_after_config"
    uint8_t wss_config_reg;
    uint16_t sb_addr;      // 220h or 240h
    uint16_t wss_addr;     // 530h, 604h, E80h or F40h
    uint16_t mpu_addr;     // 300h or 330h
    uint8_t sb_irq_num;
    uint8_t sb_dma;
    uint8_t opl_emu;
    uint8_t wss_enabled;   // kept in the configuration word only
    uint8_t codec_irq;
    uint8_t codec_dma;
    uint8_t mpu_irq;
    uint32_t config_word;  // its four bytes are the four configuration registers
    int32_t config_unlocked;
    uint8_t wss_mode;      // 1 WSS mode, 0 Sound Blaster mode (DSP command 09h)
    ad1848_t ad1848;
    sb_t *sb;              // the Sound Blaster Pro part, allocated separately
};

extern const int azt2316a_wss_dma[4];
extern const int azt2316a_wss_irq[8];

void *azt2316a_init(const device_t *info);
void *azt1605_init(const device_t *info);
void *azt_common_init(const device_t *info, int type, const char *nvr_name);
void azt2316a_close(void *p);
void azt1605_close(void *p);
void azt_common_close(void *p, const char *nvr_name);

// Rebuild config_word from the current settings (false, after fatal, when a setting has no
// code in the word).
bool azt2316a_create_config_word(azt2316a_t *azt);
bool azt1605_create_config_word(azt2316a_t *azt);
// Checksum byte of an EEPROM image as the file stores it.
uint8_t azt_eeprom_checksum(const uint8_t *image);

// Configuration ports (sb_addr + 400h .. + 43Fh at start), priv = the card.
uint8_t azt2316a_config_read(uint16_t port, void *p);
void azt2316a_config_write(uint16_t port, uint8_t val, void *p);
void azt1605_config_write(uint16_t port, uint8_t val, void *p);
// The WSS configuration port (wss_addr .. + 3), priv = the card.
uint8_t azt2316a_wss_read(uint16_t port, void *p);
void azt2316a_wss_write(uint16_t port, uint8_t val, void *p);

// Declared with the DSP (sound/snd_sb_dsp.h): void azt2316a_enable_wss(uint8_t enable, void *p).
void azt2316a_get_buffer(int32_t *buffer, int len, void *p);
void azt2316a_speed_changed(void *p);
void azt2316a_add_status_info(char *s, int max_len, void *p);

extern const device_config_t azt2316a_config[];
extern const device_t azt2316a_device;
extern const device_t azt1605_device;
