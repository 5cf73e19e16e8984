// Tandy serial EEPROM: 64 words clocked bit by bit through port 37Ch.
#include "core/tandy_eeprom.h"

#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/log.h"
#include "core/nvr.h"

// Shared by all instances and kept between reads of the port: it holds the last bit shifted out.
int eeprom_data_out;

namespace {

enum { EEPROM_IDLE, EEPROM_GET_OPERATION, EEPROM_READ, EEPROM_WRITE };

const char *board_file; // the file the board build named for the next instance

}  // namespace

// Stores the pointer alone, and tandy_eeprom_init copies that pointer, so the name must stay valid
// until the instance is closed.
void tandy_eeprom_set_file(const char *name)
{
    board_file = name;
}

void *tandy_eeprom_init(const device_t *info)
{
    tandy_eeprom_t *e = static_cast<tandy_eeprom_t *>(calloc(1, sizeof(tandy_eeprom_t)));
    if (!e)
        return nullptr;
    e->file = board_file;
    if (const char *name = e->file) {
        if (FILE *f = nvrfopen_sized(name, sizeof(e->store))) {
            // A short read clears the whole store instead of leaving it half filled.
            if (fread(e->store, 1, sizeof(e->store), f) != sizeof(e->store))
                memset(e->store, 0, sizeof(e->store));
            fclose(f);
        }
    }
    io_sethandler(0x037c, 1, nullptr, nullptr, nullptr, tandy_eeprom_write, nullptr, nullptr, e);
    return e;
}

// Writes the store back whether or not the guest changed it.
void tandy_eeprom_close(void *p)
{
    tandy_eeprom_t *e = static_cast<tandy_eeprom_t *>(p);
    if (const char *name = e->file) {
        if (FILE *f = nvrfopen(name, "wb")) {
            fwrite(e->store, 1, sizeof(e->store), f);
            fclose(f);
        }
    }
    free(e);
}

void tandy_eeprom_write(uint16_t port, uint8_t val, void *p)
{
    tandy_eeprom_t *e = static_cast<tandy_eeprom_t *>(p);
    // Work is done on the rising edge of bit 2 alone. Bit 0 carries data, and bits 0 and 1
    // together form the start pattern.
    if ((val & 4) && !e->clock) {
        switch (e->state) {
        case EEPROM_IDLE:
            // A start is the values 0, 2 and 3 on three successive edges; any other value begins
            // the search again.
            switch (e->count) {
            case 0:
                e->count = (val & 3) == 0 ? 1 : 0;
                break;
            case 1:
                e->count = (val & 3) == 2 ? 2 : 0;
                break;
            case 2:
                if ((val & 3) == 3)
                    e->state = EEPROM_GET_OPERATION;
                // The counter is shared by all states, so each one leaves it at 0 for the next.
                e->count = 0;
                break;
            default:
                e->count = 0;
                break;
            }
            break;
        case EEPROM_GET_OPERATION:
            e->data = uint16_t((e->data << 1) | (val & 1));
            if (++e->count == 8) {
                e->count = 0;
                // Commands arrive high bit first, two bits of operation and six of address: 0x85
                // reads word 5 and 0x45 writes it. Other operations return to idle.
                e->addr = e->data & 0x3f;
                switch (e->data & 0xc0) {
                case 0x80:
                    e->state = EEPROM_READ;
                    e->data = e->store[e->addr];
                    break;
                case 0x40:
                    e->state = EEPROM_WRITE;
                    break;
                default:
                    e->state = EEPROM_IDLE;
                    break;
                }
            }
            break;
        case EEPROM_READ:
            // The word goes out high bit first, beginning on the edge after the command's last
            // bit.
            eeprom_data_out = e->data & 0x8000;
            e->data = uint16_t(e->data << 1);
            if (++e->count == 16) {
                e->count = 0;
                e->state = EEPROM_IDLE;
            }
            break;
        case EEPROM_WRITE:
            e->data = uint16_t((e->data << 1) | (val & 1));
            if (++e->count == 16) {
                e->count = 0;
                e->state = EEPROM_IDLE;
                // The store changes only when all 16 bits are in; a write cut short leaves the old
                // word.
                e->store[e->addr & 0x3f] = e->data;
            }
            break;
        }
    }
    // Remembered so that a write with the clock still high is not taken as another edge.
    e->clock = val & 4;
}

int tandy_eeprom_read()
{
    return eeprom_data_out;
}

const device_t tandy_eeprom_device = {
    "Tandy EEPROM", 0, tandy_eeprom_init, tandy_eeprom_close, nullptr, nullptr, nullptr, nullptr,
    nullptr,
};
