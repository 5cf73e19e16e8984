// The ATI cards' three-wire configuration EEPROM.
#include "video/vid_ati_eeprom.h"

#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/nvr.h"

namespace {

inline int eeprom_bytes(const ati_eeprom_t *eeprom) { return eeprom->type ? 512 : 128; }
inline int addr_mask(const ati_eeprom_t *eeprom) { return eeprom->type ? 255 : 63; }

// Runs once the last expected bit of a command is in. The state goes to idle first, so only the
// commands that go on, write-all and read, set another one.
void execute(ati_eeprom_t *eeprom)
{
    eeprom->state = 0;
    eeprom->out = 1;
    switch (eeprom->opcode) {
    case 4: // extended commands
        switch (eeprom->shift & 3) {
        case 0:
            eeprom->write_protect = 1;
            break;
        case 1:
            // The replaced opcode brings the second call here to the write-all case, after 20 more
            // bits. shift is not cleared in between, but the cast to 16 bits there keeps just the
            // last 16 received.
            eeprom->opcode = ATI_EEPROM_OP_WRALL;
            eeprom->count = 20;
            eeprom->state = 3;
            break;
        case 2:
            if (!eeprom->write_protect) {
                for (int i = 0; i < 64; i++)
                    eeprom->data[i] = 0xFFFF;
                ati_eeprom_save(eeprom);
            }
            break;
        default:
            eeprom->write_protect = 0;
            break;
        }
        break;
    case ATI_EEPROM_OP_WRALL:
        if (!eeprom->write_protect) {
            for (uint16_t &w : eeprom->data)
                w = (uint16_t)eeprom->shift;
            ati_eeprom_save(eeprom);
        }
        break;
    case 5: // write
        if (!eeprom->write_protect) {
            // The address came in ahead of the 16 data bits: shift 51234h stores 1234h in word 5.
            eeprom->data[(eeprom->shift >> 16) & addr_mask(eeprom)] = (uint16_t)eeprom->shift;
            ati_eeprom_save(eeprom);
        }
        break;
    case 6: // read: a dummy 0, then the word
        eeprom->state = 4;
        eeprom->count = 17;
        // shift held the address and now holds the outgoing word. Bits leave from bit 16, which a
        // 16-bit word leaves at 0, hence 17 clocks.
        eeprom->shift = eeprom->data[eeprom->shift & addr_mask(eeprom)];
        break;
    case 7: // erase
        if (!eeprom->write_protect) {
            eeprom->data[eeprom->shift & addr_mask(eeprom)] = 0xFFFF;
            ati_eeprom_save(eeprom);
        }
        break;
    default:
        break;
    }
}

} // namespace

void ati_eeprom_load(ati_eeprom_t *eeprom, const char *fn, int type)
{
    eeprom->type = type ? 1 : 0;
    snprintf(eeprom->file_name, sizeof(eeprom->file_name), "%s", fn ? fn : "");
    // Filled before the open, so a failed open leaves every word erased.
    memset(eeprom->data, 0xFF, sizeof(eeprom->data));
    FILE *f = nvrfopen_sized(eeprom->file_name, eeprom_bytes(eeprom));
    if (!f)
        return;
    if (fread(eeprom->data, 1, (size_t)eeprom_bytes(eeprom), f) != (size_t)eeprom_bytes(eeprom)) {
        pclog("ATI EEPROM: %s could not be read whole, erased words take its place\n", eeprom->file_name);
        memset(eeprom->data, 0xFF, sizeof(eeprom->data));
    }
    fclose(f);
}

// Rewrites the whole file after each change; if it cannot be opened, the change stays in memory
// only.
void ati_eeprom_save(ati_eeprom_t *eeprom)
{
    FILE *f = nvrfopen(eeprom->file_name, "wb");
    if (!f)
        return;
    fwrite(eeprom->data, 1, (size_t)eeprom_bytes(eeprom), f);
    fclose(f);
}

// Input bits are taken on the rising clock edge and output bits change on the falling one. The
// first rising edge with enable newly high just restarts the command; its data bit is ignored.
void ati_eeprom_write(ati_eeprom_t *eeprom, int ena, int clk, int dat)
{
    ena = ena ? 1 : 0;
    clk = clk ? 1 : 0;
    dat = dat ? 1 : 0;
    if (!ena)
        eeprom->out = 1;
    if (clk && !eeprom->old_clk) {
        if (ena) {
            if (!eeprom->old_ena) {
                eeprom->opcode = 0;
                eeprom->state = 1;
                eeprom->count = 3;
                eeprom->out = 1;
            } else {
                switch (eeprom->state) {
                case 1:
                    // Zeros ahead of the start bit are skipped. The start bit itself falls through
                    // as the first of the three opcode bits, so 1, 1, 0 gives 6, a read.
                    if (!dat)
                        break;
                    eeprom->state = 2;
                    [[fallthrough]];
                case 2:
                    eeprom->opcode = eeprom->opcode * 2 + dat;
                    if (--eeprom->count == 0) {
                        eeprom->state = 3;
                        switch (eeprom->opcode) {
                        case 4: eeprom->count = 2; break;
                        // Address bits plus 16 data bits: 8 + 16 or 6 + 16.
                        case 5: eeprom->count = eeprom->type ? 24 : 22; break;
                        default: eeprom->count = eeprom->type ? 8 : 6; break;
                        }
                        eeprom->shift = 0;
                    }
                    break;
                case 3:
                    eeprom->shift = eeprom->shift * 2 + (uint32_t)dat;
                    if (--eeprom->count == 0)
                        execute(eeprom);
                    break;
                default:
                    break;
                }
            }
        }
        eeprom->old_ena = ena;
    } else if (!clk && eeprom->old_clk && ena && eeprom->state == 4) {
        // After the 17th bit the state is idle, and the last level stays on the output until
        // enable drops or a new command starts.
        eeprom->out = (int)((eeprom->shift >> 16) & 1);
        eeprom->shift <<= 1;
        if (--eeprom->count == 0)
            eeprom->state = 0;
    }
    // Stored last, since both edge tests above need the previous level.
    eeprom->old_clk = clk;
}

int ati_eeprom_read(ati_eeprom_t *eeprom) { return eeprom->out; }
