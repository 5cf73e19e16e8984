// The cassette port: motor relay and tape signal. While the motor runs, the CPU cycles spent
// since the previous read of the signal become tape time (counted as 4.77 MHz cycles).
#include "storage/cassette.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/pit.h"
#include "core/savestate_types.h"
#include "cpu/cpu.h"

// Turns the motor relay and reads of the input bit into playback of a PZX tape. cassette_init
// publishes its instance in st_cas, and the motor, input, load and eject calls work through that
// pointer. cassette_load hands an opened file to the player, a change of the motor restarts the
// cycle count, and cassette_input moves the tape on by the time that passed between two reads.
cassette_t *st_cas;
char cassettefn[CASSETTE_FN_MAX];

void *cassette_init(const device_t *info)
{
    auto *cas = static_cast<cassette_t *>(calloc(1, sizeof(cassette_t)));
    if (!cas)
        return nullptr;
    pzx_init(&cas->pzx);
    st_cas = cas;
    return cas;
}

void cassette_close(void *p)
{
    auto *cas = static_cast<cassette_t *>(p);
    if (!cas)
        return;
    pzx_close(&cas->pzx);
    if (st_cas == cas) {
        st_cas = nullptr;
        cassettefn[0] = 0;
    }
    free(cas);
}

void cassette_set_motor(int on)
{
    if (!st_cas)
        return;
    on = on ? 1 : 0;
    if (on != st_cas->motor) {
        pclog_limited(on ? "Start cassette motor\n" : "Stop cassette motor\n");
        // -1 makes the next read take the current cycle count as its start, so time spent with the
        // motor off never moves the tape.
        st_cas->last_cycles = -1;
    }
    st_cas->motor = uint8_t(on);
}

int cassette_input()
{
    cassette_t *cas = st_cas;
    if (!cas)
        return 0;
    if (!cas->motor)
        return ppispeakon;
    if (cas->pzx.state == PZX_STOPPED)
        return 0;
    int32_t now = cpu_state.cycles;
    if (cas->last_cycles == -1)
        cas->last_cycles = now;
    // The budget counts down, so the time passed is the old value minus the new one.
    int64_t elapsed = int64_t(cas->last_cycles) - now;
    if (elapsed < 0) // a new slice refilled the budget
        elapsed += int64_t(cpu_get_speed() / 100);
    if (elapsed < 0)
        elapsed = 0;
    cas->last_cycles = now;
    // Scales 4.772728 MHz cycles to 3.5 MHz tape ticks, rounded to the nearest: 100 cycles give
    // 73.3 and so 73 ticks.
    int ticks = int(double(elapsed) * 3.5 / 4.772728 + 0.5);
    return pzx_advance(&cas->pzx, ticks) & 0xFF;
}

void cassette_load(const char *path)
{
    if (!path || !*path)
        return;
    if (!st_cas) {
        pclog("No cassette port for %s\n", path);
        return;
    }
    // Ejecting first means that a file refused below leaves the port empty, not on the old tape.
    cassette_eject();
    FILE *f = fopen(path, "rb");
    if (!f) {
        pclog("Failed to open cassette input %s\n", path);
        return;
    }
    char magic[4];
    if (fread(magic, 1, 4, f) != 4 || memcmp(magic, "PZXT", 4)) {
        fclose(f);
        return;
    }
    if (const char *message = pzx_open(&st_cas->pzx, f)) {
        pclog("Failed to open %s as PZX: %s\n", path, message);
        fclose(f);
        return;
    }
    snprintf(cassettefn, sizeof(cassettefn), "%s", path);
}

void cassette_eject()
{
    if (st_cas)
        pzx_close(&st_cas->pzx);
    cassettefn[0] = 0;
}

void cassette_state(void *p, ss_dev_t *d)
{
    auto *cas = static_cast<cassette_t *>(p);
    d->extra[0] = &cas->motor;
    d->extra_len[0] = sizeof(cas->motor);
    d->extra[1] = &cas->last_cycles;
    d->extra_len[1] = sizeof(cas->last_cycles);
}

const device_t cassette_device = {
    "Cassette", 0, cassette_init, cassette_close, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, cassette_state,
};
