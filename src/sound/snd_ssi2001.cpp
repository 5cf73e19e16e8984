// Innovation SSI-2001: the card's ports and mix, and the SID chip wrapper (register file, silent
// output: no SID emulator kit is part of this build).
#include "sound/snd_ssi2001.h"

#include <cstring>

#include "core/io.h"
#include "core/log.h"

sid_wrapper_t *psid = nullptr;

namespace {

// The stand-in for the chip emulator's clock call: n samples for the given cycles, all silent.
int sid_chip_clock(sid_chip_t *, int cycles, int16_t *out, int n)
{
    if (cycles <= 0 || n <= 0)
        return 0;
    memset(out, 0, sizeof(int16_t) * (size_t)n);
    return n;
}

void ssi2001_update(ssi2001_t *ssi)
{
    const int end = sound_pos_global > SOUNDBUFLEN ? SOUNDBUFLEN : sound_pos_global;
    if (ssi->pos < end) {
        sid_fillbuf(ssi->buffer + ssi->pos, end - ssi->pos, ssi->psid);
        ssi->pos = end;
    }
}

} // namespace

sid_wrapper_t *sid_init()
{
    psid = new sid_wrapper_t();
    psid->sid = new sid_chip_t();
    for (int r = 0; r < 32; r++)
        psid->sid->regs[r] = 0;
    return psid;
}

void sid_reset(sid_wrapper_t *)
{
    if (!psid || !psid->sid)
        return;
    for (int r = 0; r < 32; r++)
        psid->sid->regs[r] = 0;
}

uint8_t sid_read(uint16_t port, sid_wrapper_t *)
{
    if (!psid || !psid->sid)
        return 0xFF;
    return psid->sid->regs[port & 0x1F];
}

void sid_write(uint16_t port, uint8_t val, sid_wrapper_t *)
{
    if (psid && psid->sid)
        psid->sid->regs[port & 0x1F] = val;
}

void sid_fillbuf(int16_t *out, int n, sid_wrapper_t *)
{
    if (!psid || n <= 0)
        return;
    if (!sid_chip_clock(psid->sid, sid_cycles_for(n), out, n))
        out[0] = psid->last_sample;
    psid->last_sample = out[0];
}

void sid_close(sid_wrapper_t *)
{
    if (!psid)
        return;
    delete psid->sid;
    delete psid;
    psid = nullptr;
}

void *ssi2001_init()
{
    ssi2001_t *ssi = new ssi2001_t();
    pclog("ssi2001_init\n");
    ssi->psid = sid_init();
    sid_reset(ssi->psid);
    io_sethandler(0x0280, 32, ssi2001_read, nullptr, nullptr, ssi2001_write, nullptr, nullptr, ssi);
    sound_add_handler(ssi2001_get_buffer, ssi);
    return ssi;
}

void ssi2001_close(void *p)
{
    ssi2001_t *ssi = static_cast<ssi2001_t *>(p);
    sid_close(ssi->psid);
    delete ssi;
}

uint8_t ssi2001_read(uint16_t port, void *p)
{
    ssi2001_t *ssi = static_cast<ssi2001_t *>(p);
    ssi2001_update(ssi);
    return sid_read(port, ssi->psid);
}

void ssi2001_write(uint16_t port, uint8_t val, void *p)
{
    ssi2001_t *ssi = static_cast<ssi2001_t *>(p);
    ssi2001_update(ssi);
    sid_write(port, val, ssi->psid);
}

void ssi2001_get_buffer(int32_t *buffer, int len, void *p)
{
    ssi2001_t *ssi = static_cast<ssi2001_t *>(p);
    ssi2001_update(ssi);
    if (len > SOUNDBUFLEN)
        len = SOUNDBUFLEN;
    for (int c = 0; c < len; c++) {
        buffer[c * 2] += ssi->buffer[c] / 2;
        buffer[c * 2 + 1] += ssi->buffer[c] / 2;
    }
    ssi->pos = 0;
}

const device_t ssi2001_device = {"Innovation SSI-2001", 0, ssi2001_init, ssi2001_close, nullptr,
                                 nullptr, nullptr, nullptr, nullptr};
