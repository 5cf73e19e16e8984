/*
 * Builds one sound card out of a Sound Blaster part, a codec, an OPL3 and an MPU-401, with one
 * 32-bit word describing where most of them sit. At start the word comes from the saved image, is
 * decoded into separate settings, then rebuilt from them once the address option is applied. Guest
 * writes to the configuration ports change both the word and the settings, and push_settings hands
 * the result to the parts. The codec's DMA and IRQ take another path, through the port at the WSS
 * address. Closing saves the DSP's copy of the image, not the current word.
 */
#include "sound/snd_azt2316a.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/log.h"
#include "core/nvr.h"
#include "core/pic.h"
#include "sound/sound.h"

// Indexed by bits 0-1 of the WSS configuration port; codes 0 and 1 both give channel 0.
const int azt2316a_wss_dma[4] = {0, 0, 1, 3};
// Indexed by bits 3-5 of the same port, so the order of the entries is the encoding.
const int azt2316a_wss_irq[8] = {5, 7, 9, 10, 11, 12, 14, 15};

namespace {

// The position is the two-bit code both models keep in the configuration word, so reordering would
// change what saved images mean.
constexpr uint16_t kWssAddr[4] = {0x530, 0x604, 0xE80, 0xF40};

// Used whole when the saved file is absent, fails its checksum or holds a word that does not
// decode.
constexpr uint8_t kDefaultAzt2316a[AZT_EEPROM_SIZE] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                        0x88, 0xBC, 0x00, 0x01, 0x00};
constexpr uint8_t kDefaultAzt1605[AZT_EEPROM_SIZE] = {0x80, 0x80, 0x9F, 0x13, 0x16, 0x13,
                                                       0x00, 0x00, 0x16, 0x0B, 0x06, 0x01,
                                                       0x1C, 0x14, 0x04, 0x1C};

azt2316a_t *card(void *p)
{
    return static_cast<azt2316a_t *>(p);
}

// Assembles the word low byte first from the tail of the image: bytes 11 to 14 on the AZT2316A, 12
// to 14 on the AZT1605, whose top byte is therefore 0.
uint32_t word_of_image(int type, const uint8_t *e)
{
    if (type == AZT_TYPE_AZT2316A)
        return uint32_t(e[11]) | uint32_t(e[12]) << 8 | uint32_t(e[13]) << 16 |
               uint32_t(e[14]) << 24;
    return uint32_t(e[12]) | uint32_t(e[13]) << 8 | uint32_t(e[14]) << 16;
}

// The first set bit of the four from `first` picks the entry of irqs; -1 when none is set.
int first_irq(uint32_t word, int first, const uint8_t (&irqs)[4])
{
    // Scanning upwards lets the lowest bit win: with first = 2 and word 30h, bits 4 and 5 are set
    // and entry 2 is returned.
    for (int i = 0; i < 4; i++)
        if (word & (1u << (first + i)))
            return irqs[i];
    return -1;
}

// The index of value in table, or -1.
template <typename T, size_t N> int code_of(const T (&table)[N], int value)
{
    // The reverse of the table lookups in decode_config_word; callers take a negative result as a
    // setting the word cannot express.
    for (size_t i = 0; i < N; i++)
        if (table[i] == value)
            return int(i);
    return -1;
}

// Entry i belongs to bit i of a four-bit field. The models differ: the third bit means IRQ 7 on
// the AZT2316A but IRQ 5 on the AZT1605.
constexpr uint8_t kIrqs2316a[4] = {2, 5, 7, 10};
constexpr uint8_t kIrqs1605[4] = {2, 3, 5, 7};
constexpr uint16_t kSbAddr[2] = {0x220, 0x240};
constexpr uint16_t kMpuAddr[2] = {0x300, 0x330};
// Code 0 selects no channel. Its -1 keeps the real channels at codes 1 to 3 and can never equal a
// uint8_t setting in code_of.
constexpr int kSbDma[4] = {-1, 0, 1, 3};

// Decodes config_word into the settings. On a word that names an impossible setting, returns
// the message format (with one %08X) and leaves the settings partly written.
const char *decode_config_word(azt2316a_t *azt)
{
    const uint32_t w = azt->config_word;
    int irq;
    // Bits 0-1 SB address, 2-5 SB IRQ, 6-7 SB DMA, 8-9 WSS address, 10 WSS enable, 12 MPU address,
    // 24-27 MPU IRQ.
    if (azt->type == AZT_TYPE_AZT2316A) {
        // The field has four codes but kSbAddr only two entries, so this check must precede the
        // lookup.
        if ((w & 3) > 1)
            return "AZT2316A: invalid sb addr in config word %08X\n";
        azt->sb_addr = kSbAddr[w & 3];
        if ((irq = first_irq(w, 2, kIrqs2316a)) < 0)
            return "AZT2316A: invalid sb irq in config word %08X\n";
        azt->sb_irq_num = uint8_t(irq);
        if (!((w >> 6) & 3))
            return "AZT2316A: invalid sb dma in config word %08X\n";
        azt->sb_dma = uint8_t(kSbDma[(w >> 6) & 3]);
        azt->wss_addr = kWssAddr[(w >> 8) & 3];
        azt->wss_enabled = (w >> 10) & 1;
        azt->mpu_addr = kMpuAddr[(w >> 12) & 1];
        if ((irq = first_irq(w, 24, kIrqs2316a)) < 0)
            return "AZT2316A: invalid mpu401 irq in config word %08X\n";
        azt->mpu_irq = uint8_t(irq);
    } else {
        // Bits 0-1 SB address, 2 MPU address, 8-11 SB IRQ, 12-15 MPU IRQ, 16-17 WSS address, 18
        // WSS enable.
        if ((w & 3) > 1)
            return "AZT1605: invalid sb addr in config word %08X\n";
        azt->sb_addr = kSbAddr[w & 3];
        azt->mpu_addr = kMpuAddr[(w >> 2) & 1];
        if ((irq = first_irq(w, 8, kIrqs1605)) < 0)
            return "AZT1605: invalid sb irq in config word %08X\n";
        azt->sb_irq_num = uint8_t(irq);
        if ((irq = first_irq(w, 12, kIrqs1605)) < 0)
            return "AZT1605: invalid mpu401 irq in config word %08X\n";
        azt->mpu_irq = uint8_t(irq);
        azt->wss_addr = kWssAddr[(w >> 16) & 3];
        azt->wss_enabled = (w >> 18) & 1;
        // This model's word has no DMA field, so the channel is fixed.
        azt->sb_dma = 1;
    }
    return nullptr;
}

void wss_ports(azt2316a_t *azt, bool install)
{
    // One list serves both directions, so removal names the same ports, functions and private
    // pointers as installation. With base 530h the configuration port covers 530h-533h and the
    // codec 534h-537h.
    auto set = io_set_or_remove(install);
    set(azt->wss_addr, 4, azt2316a_wss_read, nullptr, nullptr, azt2316a_wss_write, nullptr,
        nullptr, azt);
    set(uint16_t(azt->wss_addr + 4), 4, ad1848_read, nullptr, nullptr, ad1848_write, nullptr,
        nullptr, &azt->ad1848);
}

void move_wss(azt2316a_t *azt, uint8_t v)
{
    // The old ports must go while wss_addr still names them; after the assignment their base would
    // be lost.
    wss_ports(azt, false);
    azt->wss_addr = kWssAddr[v & 3];
    wss_ports(azt, true);
}

void push_settings(azt2316a_t *azt)
{
    // Every setting is pushed whichever register was written, so callers need not track what
    // changed.
    sb_dsp_setaddr(&azt->sb->dsp, azt->sb_addr);
    sb_dsp_setirq(&azt->sb->dsp, azt->sb_irq_num);
    sb_dsp_setdma8(&azt->sb->dsp, azt->sb_dma);
    mpu401_uart_update_addr(&azt->sb->mpu, azt->mpu_addr);
    mpu401_uart_update_irq(&azt->sb->mpu, azt->mpu_irq);
}

void set_sb_addr(azt2316a_t *azt, uint8_t v)
{
    // Codes 2 and 3 would index past kSbAddr, so they leave the address alone.
    if ((v & 3) < 2)
        azt->sb_addr = kSbAddr[v & 3];
}

// The lowest set bit of v's four bits from `first` picks the IRQ; unchanged when none is set.
void set_irq(uint8_t &irq, uint8_t v, int first, const uint8_t (&irqs)[4])
{
    const int n = first_irq(v, first, irqs);
    if (n >= 0)
        irq = uint8_t(n);
}

// Takes the 16-byte image from the model's file when its size and checksum fit.
bool read_eeprom(const char *nvr_name, uint8_t *image)
{
    FILE *f = nvrfopen_sized(nvr_name, AZT_NVR_SIZE);
    if (!f)
        return false;
    uint8_t buf[AZT_NVR_SIZE];
    const bool full = fread(buf, 1, AZT_NVR_SIZE, f) == AZT_NVR_SIZE;
    fclose(f);
    // Nothing is copied to image until length and checksum both pass; on false the caller fills it
    // with the defaults.
    if (!full || azt_eeprom_checksum(buf) != buf[AZT_EEPROM_SIZE])
        return false;
    memcpy(image, buf, AZT_EEPROM_SIZE);
    return true;
}

} // namespace

uint8_t azt_eeprom_checksum(const uint8_t *image)
{
    // The seed makes a file of 17 zero bytes fail, since its image sums to 7Fh and not 0. Only the
    // low 8 bits of the sum are kept.
    unsigned sum = 127;
    for (int i = 0; i < AZT_EEPROM_SIZE; i++)
        sum += image[i];
    return uint8_t(sum);
}

bool azt1605_create_config_word(azt2316a_t *azt)
{
    // Example: SB at 220h on IRQ 5, WSS at 530h and disabled, MPU at 330h on IRQ 2 gives 18h +
    // 400h + 4 + 1000h = 141Ch. The word is stored only at the end, so a failure leaves the former
    // one.
    uint32_t w = 0x18; // bits 3 and 4
    const int addr = code_of(kSbAddr, azt->sb_addr);
    if (addr < 0) {
        fatal("Bad AZT1605 addr %04X\n", azt->sb_addr);
        return false;
    }
    w |= uint32_t(addr);
    const int irq = code_of(kIrqs1605, azt->sb_irq_num);
    if (irq < 0) {
        fatal("Bad AZT1605 irq %02X\n", azt->sb_irq_num);
        return false;
    }
    w |= 1u << (8 + irq);
    const int wss = code_of(kWssAddr, azt->wss_addr);
    if (wss < 0) {
        fatal("Bad AZT1605 WSS addr %04X\n", azt->wss_addr);
        return false;
    }
    w |= uint32_t(wss) << 16;
    if (azt->wss_enabled)
        w |= 1u << 18;
    const int mpu = code_of(kMpuAddr, azt->mpu_addr);
    if (mpu < 0) {
        fatal("Bad AZT1605 MPU401 addr %04X\n", azt->mpu_addr);
        return false;
    }
    w |= uint32_t(mpu) << 2;
    const int mpu_irq = code_of(kIrqs1605, azt->mpu_irq);
    if (mpu_irq < 0) {
        fatal("Bad AZT1605 mpu401 irq %02X\n", azt->mpu_irq);
        return false;
    }
    w |= 1u << (12 + mpu_irq);
    azt->config_word = w;
    return true;
}

bool azt2316a_create_config_word(azt2316a_t *azt)
{
    if (azt->type == AZT_TYPE_AZT1605)
        return azt1605_create_config_word(azt);
    // These three bits are set in every rebuilt word and ignored by the decoder. Example: SB at
    // 220h, IRQ 5, DMA 1, WSS at 530h and enabled, MPU at 330h on IRQ 2 gives 81003C88h.
    uint32_t w = (1u << 11) | (1u << 13) | (1u << 31);
    const int addr = code_of(kSbAddr, azt->sb_addr);
    if (addr < 0) {
        fatal("Bad AZT2316A addr %04X\n", azt->sb_addr);
        return false;
    }
    w |= uint32_t(addr);
    const int irq = code_of(kIrqs2316a, azt->sb_irq_num);
    if (irq < 0) {
        fatal("Bad AZT2316A irq %02X\n", azt->sb_irq_num);
        return false;
    }
    w |= 1u << (2 + irq);
    const int dma = code_of(kSbDma, azt->sb_dma);
    // Index 0 is the code for no channel, which the decoder rejects, hence <= 0 where the other
    // fields test < 0.
    if (dma <= 0) {
        fatal("Bad AZT2316A dma %02X\n", azt->sb_dma);
        return false;
    }
    w |= uint32_t(dma) << 6;
    const int wss = code_of(kWssAddr, azt->wss_addr);
    if (wss < 0) {
        fatal("Bad AZT2316A WSS addr %04X\n", azt->wss_addr);
        return false;
    }
    w |= uint32_t(wss) << 8;
    if (azt->wss_enabled)
        w |= 1u << 10;
    const int mpu = code_of(kMpuAddr, azt->mpu_addr);
    if (mpu < 0) {
        fatal("Bad AZT2316A MPU401 addr %04X\n", azt->mpu_addr);
        return false;
    }
    w |= uint32_t(mpu) << 12;
    const int mpu_irq = code_of(kIrqs2316a, azt->mpu_irq);
    if (mpu_irq < 0) {
        fatal("Bad AZT2316A mpu401 irq %02X\n", azt->mpu_irq);
        return false;
    }
    w |= 1u << (24 + mpu_irq);
    azt->config_word = w;
    return true;
}

uint8_t azt2316a_config_read(uint16_t port, void *p)
{
    const azt2316a_t *azt = card(p);
    // This port's low two bits are 0, so it would pass for register 0 if not tested first.
    // Unlocked in Sound Blaster mode it reads 8Fh, in WSS mode 87h.
    if (port == uint16_t(azt->sb_addr + 0x404))
        return uint8_t((azt->config_unlocked ? 0x80 : 0x00) | (azt->wss_mode ? 0x07 : 0x0F));
    // Only the low two port bits count, so the four bytes repeat through the range.
    return uint8_t(azt->config_word >> ((port & 3) * 8));
}

void azt2316a_config_write(uint16_t port, uint8_t val, void *p)
{
    azt2316a_t *azt = card(p);
    if (azt->type == AZT_TYPE_AZT1605) {
        azt1605_config_write(port, val, p);
        return;
    }
    // Tested before the lock, since otherwise a locked card could never be unlocked. Bit 7 set
    // unlocks, clear locks.
    if (port == uint16_t(azt->sb_addr + 0x404)) {
        azt->config_unlocked = val >> 7;
        return;
    }
    // While locked, or for the value FFh, neither the word nor any setting changes.
    if (!azt->config_unlocked || val == 0xFF)
        return;
    const int reg = port & 3;
    // The word takes the raw byte, while a field whose code selects nothing leaves its setting as
    // it was.
    azt->config_word = (azt->config_word & ~(0xFFu << (reg * 8))) | uint32_t(val) << (reg * 8);
    switch (reg) {
    case 0:
        // For example, 91h selects 240h, IRQ 7 (bit 4) and DMA 1 (top bits 10).
        set_sb_addr(azt, val);
        set_irq(azt->sb_irq_num, val, 2, kIrqs2316a);
        // The top two bits are the kSbDma code; below 40h that code is 0 and the channel stays.
        if (val >= 0xC0)
            azt->sb_dma = 3;
        else if (val >= 0x80)
            azt->sb_dma = 1;
        else if (val >= 0x40)
            azt->sb_dma = 0;
        break;
    case 1:
        move_wss(azt, val);
        azt->wss_enabled = (val >> 2) & 1;
        azt->mpu_addr = (val & 0x10) ? 0x330 : 0x300;
        break;
    case 3:
        // Register 3 holds bits 24-31 of the word, so the field at bit 24 starts at bit 0 here.
        set_irq(azt->mpu_irq, val, 0, kIrqs2316a);
        break;
    default:
        break;
    }
    push_settings(azt);
}

void azt1605_config_write(uint16_t port, uint8_t val, void *p)
{
    azt2316a_t *azt = card(p);
    if (port == uint16_t(azt->sb_addr + 0x404)) {
        azt->config_unlocked = val >> 7;
        return;
    }
    if (!azt->config_unlocked || val == 0xFF)
        return;
    const int reg = port & 3;
    // The word of this model uses three bytes, so a write to register 3 is not stored.
    if (reg != 3)
        azt->config_word = (azt->config_word & ~(0xFFu << (reg * 8))) | uint32_t(val) << (reg * 8);
    switch (reg) {
    case 0:
        set_sb_addr(azt, val);
        azt->mpu_addr = (val & 0x04) ? 0x330 : 0x300;
        break;
    case 1:
        // The SB IRQ is in the low nibble and the MPU IRQ in the high one: 24h gives IRQ 5 and IRQ
        // 3.
        set_irq(azt->sb_irq_num, val, 0, kIrqs1605);
        set_irq(azt->mpu_irq, val, 4, kIrqs1605);
        break;
    case 2:
        move_wss(azt, val);
        azt->wss_enabled = (val >> 2) & 1;
        break;
    default:
        break;
    }
    push_settings(azt);
}

uint8_t azt2316a_wss_read(uint16_t port, void *p)
{
    const azt2316a_t *azt = card(p);
    // Even ports return bits 6 and 7 of the last write, odd ports only bit 6; bit 2 reads as 1 on
    // all of them.
    const uint8_t mask = (port & 1) ? 0x40 : 0xC0;
    return uint8_t((azt->wss_config_reg & mask) | 0x04);
}

void azt2316a_wss_write(uint16_t, uint8_t val, void *p)
{
    azt2316a_t *azt = card(p);
    // Worked out before the register is overwritten, because it looks for bit 6 falling from 1 to
    // 0.
    const bool interrupt = azt->irq_on_config && (azt->wss_config_reg & 0x40) && !(val & 0x40);
    azt->wss_config_reg = val;
    // For example, 1Bh selects DMA 3 (low bits 11) and IRQ 10 (bits 3-5 hold 3).
    azt->codec_dma = uint8_t(azt2316a_wss_dma[val & 3]);
    azt->codec_irq = uint8_t(azt2316a_wss_irq[(val >> 3) & 7]);
    ad1848_setdma(&azt->ad1848, azt->codec_dma);
    ad1848_setirq(&azt->ad1848, azt->codec_irq);
    // Raised after codec_irq is updated, so it arrives on the newly chosen line. The argument is a
    // bit mask, 400h for IRQ 10.
    if (interrupt)
        picint(uint16_t(1u << azt->codec_irq));
}

void azt2316a_enable_wss(uint8_t enable, void *p)
{
    // No port handler moves on a mode switch; the guest sees the mode in the low bits read at base
    // + 404h.
    card(p)->wss_mode = enable != 0;
}

void azt2316a_get_buffer(int32_t *buffer, int len, void *p)
{
    azt2316a_t *azt = card(p);
    // The codec must catch up before its samples are mixed; clearing pos afterwards starts the
    // next block at the front of its buffer.
    ad1848_update(&azt->ad1848);
    // Limits the loop to SOUNDBUFLEN stereo pairs and makes a negative len add nothing.
    const int n = std::clamp(len, 0, SOUNDBUFLEN) * 2;
    for (int c = 0; c < n; c++)
        buffer[c] += azt->ad1848.buffer[c] / 2;
    azt->ad1848.pos = 0;
    sb_get_buffer_sbpro(buffer, len, azt->sb);
}

void *azt_common_init(const device_t *info, int type, const char *nvr_name)
{
    if (type != AZT_TYPE_AZT2316A && type != AZT_TYPE_AZT1605) {
        fatal("Aztech: unknown type %d\n", type);
        return nullptr;
    }
    azt2316a_t *azt = static_cast<azt2316a_t *>(calloc(1, sizeof(azt2316a_t)));
    sb_t *sb = static_cast<sb_t *>(calloc(1, sizeof(sb_t)));
    if (!azt || !sb) {
        // free accepts null, so whichever allocation succeeded is released.
        free(azt);
        free(sb);
        return nullptr;
    }
    azt->sb = sb;
    azt->type = type;
    const uint8_t *defaults = type == AZT_TYPE_AZT2316A ? kDefaultAzt2316a : kDefaultAzt1605;

    uint8_t image[AZT_EEPROM_SIZE];
    if (!read_eeprom(nvr_name, image))
        memcpy(image, defaults, AZT_EEPROM_SIZE);
    azt->config_word = word_of_image(type, image);
    if (const char *bad = decode_config_word(azt)) {
        // A stored image the card cannot decode (the guest may have written it through the
        // DSP) would keep the card from ever starting: start from the default image instead.
        pclog(bad, azt->config_word);
        pclog("%s: using the default EEPROM image\n", nvr_name);
        memcpy(image, defaults, AZT_EEPROM_SIZE);
        azt->config_word = word_of_image(type, image);
        // Overwrites what the failed attempt left half set.
        decode_config_word(azt);
    }
    // The codec's IRQ and DMA are not in the configuration word, so they hold these values until
    // the guest writes the WSS port.
    azt->codec_irq = 10;
    azt->codec_dma = 0;
    azt->wss_mode = 0;

    // Zero keeps the address from the image. An override enters the settings and the word but not
    // image, so by itself it does not alter the saved file.
    if (const int addr = device_get_config_int(info, "addr"))
        azt->sb_addr = uint16_t(addr);
    azt->opl_emu = uint8_t(device_get_config_int(info, "opl_emu"));
    azt->irq_on_config = device_get_config_int(info, "wss_interrupt_after_config");

    // Nothing is registered yet, so freeing both records is enough here; the handlers added below
    // hold pointers into them.
    if (!azt2316a_create_config_word(azt)) { // the word reflects the "addr" option
        free(sb);
        free(azt);
        return nullptr;
    }

    ad1848_init(&azt->ad1848, device_get_config_int(info, "codec"));
    ad1848_setirq(&azt->ad1848, azt->codec_irq);
    ad1848_setdma(&azt->ad1848, azt->codec_dma);

    io_sethandler(uint16_t(azt->sb_addr + 0x400), 0x40, azt2316a_config_read, nullptr, nullptr,
                  azt2316a_config_write, nullptr, nullptr, azt);
    wss_ports(azt, true);

    memcpy(sb->dsp.eeprom, image, AZT_EEPROM_SIZE);
    sb->opl_emu = azt->opl_emu;
    opl3_init(&sb->opl, azt->opl_emu);
    sb_dsp_init(&sb->dsp, 6, type, azt);
    sb_dsp_setaddr(&sb->dsp, azt->sb_addr);
    sb_dsp_setirq(&sb->dsp, azt->sb_irq_num);
    sb_dsp_setdma8(&sb->dsp, azt->sb_dma);
    sb_ct1345_mixer_reset(sb);
    // The OPL3 answers at the base, at base + 8 and at 388h, all on the same chip state.
    io_sethandler(azt->sb_addr, 4, opl3_read, nullptr, nullptr, opl3_write, nullptr, nullptr,
                  &sb->opl);
    io_sethandler(uint16_t(azt->sb_addr + 8), 2, opl3_read, nullptr, nullptr, opl3_write, nullptr,
                  nullptr, &sb->opl);
    io_sethandler(0x0388, 4, opl3_read, nullptr, nullptr, opl3_write, nullptr, nullptr, &sb->opl);
    io_sethandler(uint16_t(azt->sb_addr + 4), 2, sb_ct1345_mixer_read, nullptr, nullptr,
                  sb_ct1345_mixer_write, nullptr, nullptr, sb);
    mpu401_uart_init(&sb->mpu, azt->mpu_addr, azt->mpu_irq, 1);
    sound_add_handler(azt2316a_get_buffer, azt);
    return azt;
}

// The two models differ only in the type and file name passed on; close must use the same name for
// the image to be found again.
void *azt2316a_init(const device_t *info)
{
    return azt_common_init(info, AZT_TYPE_AZT2316A, "azt2316a.nvr");
}

void *azt1605_init(const device_t *info)
{
    return azt_common_init(info, AZT_TYPE_AZT1605, "azt1605.nvr");
}

void azt_common_close(void *p, const char *nvr_name)
{
    azt2316a_t *azt = card(p);
    if (FILE *f = nvrfopen(nvr_name, "wb")) {
        uint8_t buf[AZT_NVR_SIZE];
        memcpy(buf, azt->sb->dsp.eeprom, AZT_EEPROM_SIZE);
        // Computed over the 16 bytes just copied, so read_eeprom accepts the file at the next
        // start.
        buf[AZT_EEPROM_SIZE] = azt_eeprom_checksum(buf);
        fwrite(buf, 1, AZT_NVR_SIZE, f);
        fclose(f);
    }
    // Off the bus before the records go. The configuration, OPL3 and mixer ports stay at the
    // base the card started with, which was 220h or 240h.
    for (uint16_t base : kSbAddr) {
        io_removehandler(uint16_t(base + 0x400), 0x40, azt2316a_config_read, nullptr, nullptr,
                         azt2316a_config_write, nullptr, nullptr, azt);
        io_removehandler(base, 4, opl3_read, nullptr, nullptr, opl3_write, nullptr, nullptr,
                         &azt->sb->opl);
        io_removehandler(uint16_t(base + 8), 2, opl3_read, nullptr, nullptr, opl3_write, nullptr,
                         nullptr, &azt->sb->opl);
        io_removehandler(uint16_t(base + 4), 2, sb_ct1345_mixer_read, nullptr, nullptr,
                         sb_ct1345_mixer_write, nullptr, nullptr, azt->sb);
    }
    io_removehandler(0x0388, 4, opl3_read, nullptr, nullptr, opl3_write, nullptr, nullptr,
                     &azt->sb->opl);
    // These ports followed each move_wss, so the current wss_addr is the one to remove.
    wss_ports(azt, false);
    sb_dsp_setaddr(&azt->sb->dsp, 0);
    mpu401_uart_update_addr(&azt->sb->mpu, 0);
    sb_close(azt->sb);
    // Comes last because the codec is embedded in this record and the calls above still use it.
    free(azt);
}

void azt2316a_close(void *p)
{
    azt_common_close(p, "azt2316a.nvr");
}

void azt1605_close(void *p)
{
    azt_common_close(p, "azt1605.nvr");
}

void azt2316a_speed_changed(void *p)
{
    azt2316a_t *azt = card(p);
    ad1848_speed_changed(&azt->ad1848);
    sb_speed_changed(azt->sb);
}

void azt2316a_add_status_info(char *s, int max_len, void *p)
{
    sb_dsp_add_status_info(s, max_len, &card(p)->sb->dsp);
}

// Shared by both devices. The value 0 of "addr" is what azt_common_init takes as no override.
const device_config_t azt2316a_config[] = {
    {"codec", "CODEC", CONFIG_SELECTION, "", 1, {{"CS4248", 1}, {"CS4231", 2}, {""}}},
    {"wss_interrupt_after_config", "Raise CODEC interrupt on CODEC setup (needed by some drivers)",
     CONFIG_BINARY, "", 0, {}},
    {"addr", "SB Address", CONFIG_SELECTION, "", 0,
     {{"0x220", 0x220}, {"0x240", 0x240}, {"Use EEPROM setting", 0}, {""}}},
    {"midi", "MIDI out device", CONFIG_MIDI, "", 0, {}},
    {"opl_emu", "OPL emulator", CONFIG_SELECTION, "", 0, {{"DBOPL", 0}, {"NukedOPL", 1}, {""}}},
    {"", "", CONFIG_END, "", 0, {}}};

const device_t azt2316a_device = {"Aztech Sound Galaxy Pro 16 AB (Washington)", 0, azt2316a_init,
                                  azt2316a_close, nullptr, azt2316a_speed_changed, nullptr,
                                  azt2316a_add_status_info, azt2316a_config};
const device_t azt1605_device = {"Aztech Sound Galaxy Nova 16 Extra (Clinton)", 0x01,
                                 azt1605_init, azt1605_close, nullptr, azt2316a_speed_changed,
                                 nullptr, azt2316a_add_status_info, azt2316a_config};
