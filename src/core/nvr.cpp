// Motorola MC146818 CMOS clock, the CMOS files and the PS/2 secondary NVRAM.
#include "core/nvr.h"

#include <cstdlib>
#include <cstring>

#include "core/board.h"
#include "core/config.h"
#include "core/internal_clock.h"
#include "core/io.h"
#include "core/isa_wait.h"
#include "core/log.h"
#include "core/mca.h"
#include "core/savestate_types.h"
#include "core/paths.h"
#include "core/pic.h"
#include "core/pit.h"

// Emulates the battery-backed clock chip that the guest reaches by writing an index to port 70h
// and then moving data through port 71h, plus the separate 8 KB store of PS/2 boards. The port
// handlers and the timer callbacks share nvrram: a 10 ms tick adds up to a second and opens an
// update cycle, and a second timer closes it, refreshing the time and raising interrupts.
// nvr_set_layout has to come before loadnvr, which copies the layout so that savenvr later writes
// back to the same files. File lookups try the machine's own file first and fall back to a shipped
// default for reading.
uint8_t nvrram[128];
int nvraddr;
int nvrmask = 0x3f;
int nvr_update_status;
int nvr_not_own;
int nvr_dosave;
const nvr_layout_t *nvr_layout;

namespace {

constexpr size_t NVR_NAME_MAX = 512;
constexpr long NVR_SIZE = 128;

// The layout whose files were loaded: savenvr writes there even after the board changed.
nvr_layout_t loaded_layout;

// An empty path stays empty, and the slash is left out when it and the terminator would not both
// fit.
void put_backslash(char *s, size_t size)
{
    size_t n = strlen(s);
    if (n && s[n - 1] != '/' && s[n - 1] != '\\' && n + 1 < size) {
        s[n] = '/';
        s[n + 1] = 0;
    }
}

// The machine's own file name, or false when it does not fit.
bool own_path(const char *name, char *dest)
{
    // Without an nvr folder (no data folder yet) there is no file: never the working directory.
    if (!nvr_path[0])
        return false;
    snprintf(dest, NVR_NAME_MAX, "%s", nvr_path);
    put_backslash(dest, NVR_NAME_MAX);
    size_t n = strlen(dest);
    // snprintf returns the length it wanted, so a result that reaches the room left means the name
    // was cut. After a folder of 500 characters 12 bytes remain, enough for a name of 11.
    int r = snprintf(dest + n, NVR_NAME_MAX - n, "%s.%s", config_name, name);
    return r >= 0 && size_t(r) < NVR_NAME_MAX - n;
}

// The shipped default of name (nvr_default_path + name, its path left in path), opened with
// mode; null when there is none. The machine no longer runs on its own file.
FILE *default_open(const char *name, const char *mode, char *path)
{
    // Set before the lookup, so the flag holds even when no default can be opened.
    nvr_not_own = 1;
    if (!nvr_default_path[0])
        return nullptr;
    int r = snprintf(path, NVR_NAME_MAX, "%s%s", nvr_default_path, name);
    if (r < 0 || size_t(r) >= NVR_NAME_MAX)
        return nullptr;
    return fopen(path, mode);
}

// Leaves the position at the start, so the caller can read at once. The -1 of a failed seek
// matches no expected size, so check_size drops the file.
long file_size(FILE *f)
{
    if (fseek(f, 0, SEEK_END) != 0)
        return -1;
    long size = ftell(f);
    rewind(f);
    return size;
}

// Keeps f only when it holds exactly size bytes.
FILE *check_size(FILE *f, const char *what, long size)
{
    // Passing null through lets callers hand in the result of fopen directly. On a wrong size f is
    // closed here, and the caller must not use it again.
    if (!f)
        return nullptr;
    long got = file_size(f);
    if (got == size)
        return f;
    pclog("NVR file %s holds %ld bytes instead of %ld, ignored\n", what, got, size);
    fclose(f);
    return nullptr;
}

int nvr_irq_mask()
{
    // A bit mask for the interrupt controller: IRQ 1 on the Amstrad boards, IRQ 8 on the others.
    return AMSTRAD ? (1 << 1) : (1 << 8);
}

void nvr_blank()
{
    // The alarm registers 1, 3 and 5 keep this FFh, which nvr_update_end takes as "matches any
    // time".
    memset(nvrram, 0xff, sizeof(nvrram));
    nvrram[0x0a] = 0x06;
    nvrram[0x0b] = 0x02;
    nvrram[0x0c] = 0x00;
    nvrram[0x0d] = 0x80;
    if (!enable_sync) {
        // With sync off the clock starts at a fixed date in BCD: midnight, day 1, month 1, year
        // 80h with century 19h, so 1 January 1980.
        nvrram[0] = nvrram[2] = nvrram[4] = 0x00;
        nvrram[7] = nvrram[8] = 0x01;
        nvrram[9] = 0x80;
        nvrram[0x32] = 0x19;
        time_internal_set_nvrram(nvrram);
    }
}

// Each step of rate doubles the period: rate 1 gives RTCCONST, rate 6 gives 32 times that. The
// rate must not be 0, which would shift by -1; callers treat 0 as "periodic timer off".
uint64_t rtc_period(int rate)
{
    return uint64_t(RTCCONST) << (rate - 1);
}

void nvr_rtc(void *p)
{
    nvr_t *nvr = static_cast<nvr_t *>(p);
    int rate = nvrram[0x0a] & 0x0f;
    if (!rate) {
        timer_disable(&nvr->rtc_timer);
        return;
    }
    timer_advance_enable(&nvr->rtc_timer, rtc_period(rate));
    // The flag is raised even with the interrupt disabled, so a guest can poll register C instead.
    nvrram[0x0c] |= NVR_REGC_PF;
    if (nvrram[0x0b] & NVR_REGB_PIE) {
        nvrram[0x0c] |= NVR_REGC_PF | NVR_REGC_IRQF;
        picint(nvr_irq_mask());
    }
}

void nvr_onesec(void *p)
{
    nvr_t *nvr = static_cast<nvr_t *>(p);
    // 100 ticks of 10 ms make one second. While the guest holds SET the count still wraps, but the
    // clock does not advance.
    if (++nvr->onesec_cnt >= 100) {
        if (!(nvrram[0x0b] & NVR_REGB_SET)) {
            nvr_update_status = NVR_REGA_UIP;
            rtc_tick();
            // The guest sees the update bit in register A for 2228 microseconds, until
            // nvr_update_end clears it.
            timer_set_delay_enable(&nvr->update_end_timer, uint64_t(TIMER_USEC * 2228.0));
        }
        nvr->onesec_cnt = 0;
    }
    timer_advance_enable(&nvr->onesec_timer, uint64_t(TIMER_USEC * 10000.0));
}

void nvr_update_end(void *p)
{
    // The guest may have raised SET after the cycle began. writenvr has then already cleared the
    // status, and the time registers must stay as the guest left them.
    if (nvrram[0x0b] & NVR_REGB_SET)
        return;
    time_get(nvrram);
    nvr_update_status = 0;
    bool alarm = true;
    // Compares each alarm register with the time register just below it; an alarm value of C0h or
    // more matches anything. Seconds 00h, minutes 30h and hours FFh thus fire once an hour, at
    // half past.
    for (int i = 1; i <= 5; i += 2)
        if (nvrram[i] < 0xc0 && nvrram[i] != nvrram[i - 1])
            alarm = false;
    if (alarm) {
        nvrram[0x0c] |= NVR_REGC_AF;
        if (nvrram[0x0b] & NVR_REGB_AIE) {
            nvrram[0x0c] |= NVR_REGC_IRQF;
            picint(nvr_irq_mask());
        }
    }
    nvrram[0x0c] |= NVR_REGC_UF;
    if (nvrram[0x0b] & NVR_REGB_UIE) {
        nvrram[0x0c] |= NVR_REGC_IRQF;
        picint(nvr_irq_mask());
    }
}

}  // namespace

FILE *nvrfopen(const char *name, const char *mode)
{
    char path[NVR_NAME_MAX] = ""; // logged below even when there is no own path
    FILE *f = nullptr;
    if (own_path(name, path)) {
        pclog("NVR try opening %s\n", path);
        f = fopen(path, mode);
    }
    if (f)
        return f;
    // A write never falls back, so the shipped default is not overwritten.
    if (mode[0] != 'r') {
        pclog("Failed to open file '%s' for write\n", path);
        return nullptr;
    }
    return default_open(name, mode, path);
}

FILE *nvrfopen_sized(const char *name, long size)
{
    char path[NVR_NAME_MAX];
    FILE *f = nullptr;
    if (own_path(name, path)) {
        pclog("NVR try opening %s\n", path);
        f = check_size(fopen(path, "rb"), path, size);
    }
    if (f)
        return f;
    // path may be unset when no default was opened, but check_size returns on a null file before
    // it looks at it.
    return check_size(default_open(name, "rb", path), path, size);
}

void nvr_set_layout(const nvr_layout_t *layout)
{
    // Only the pointer is kept, so the layout must stay alive while it is in force.
    nvr_layout = layout;
}

void loadnvr()
{
    nvr_not_own = 0;
    nvrmask = 0x3f;
    // A null layout becomes an empty record, with which both loading and saving do nothing.
    loaded_layout = nvr_layout ? *nvr_layout : nvr_layout_t{};

    // A board with its own handler returns before the mask is chosen, so nvrmask stays 3Fh unless
    // the handler changes it.
    if (loaded_layout.load) {
        loaded_layout.load();
        return;
    }
    const char *name = loaded_layout.file;
    if (!name)
        return;
    if (loaded_layout.mask_7f)
        nvrmask = 0x7f;

    FILE *f = nvrfopen_sized(name, NVR_SIZE);
    if (!f) {
        nvr_not_own = 1;
        nvr_blank();
        return;
    }
    if (fread(nvrram, 1, sizeof(nvrram), f) != sizeof(nvrram))
        pclog("NVR file %s could not be read whole\n", name);
    fclose(f);
    if (enable_sync)
        time_internal_sync(nvrram);
    else
        time_internal_set_nvrram(nvrram);
}

void savenvr()
{
    if (loaded_layout.save) {
        loaded_layout.save();
        return;
    }
    const char *name = loaded_layout.file;
    if (!name)
        return;
    // A machine that started from the shipped default gets its own file here.
    FILE *f = nvrfopen(name, "wb");
    if (!f)
        return;
    fwrite(nvrram, 1, sizeof(nvrram), f);
    fclose(f);
}

uint8_t readnvr(uint16_t port, void *p)
{
    isa_wait(8);
    if (!(port & 1))
        return uint8_t(nvraddr);
    int index = nvraddr & 0x7f;
    switch (index) {
    case 0x0a:
        // Bit 7 comes from the running update cycle, not from the stored byte.
        return uint8_t((nvrram[0x0a] & 0x7f) | nvr_update_status);
    case 0x0c: {
        // Reading register C acknowledges the interrupt: the request is withdrawn, and all flags
        // are cleared after their value is taken.
        picintc(nvr_irq_mask());
        uint8_t v = nvrram[0x0c];
        nvrram[0x0c] = 0;
        return v;
    }
    case 0x0d:
        nvrram[0x0d] |= NVR_REGD_VRT;
        return nvrram[0x0d];
    default:
        return nvrram[index];
    }
}

void writenvr(uint16_t port, uint8_t val, void *p)
{
    nvr_t *nvr = static_cast<nvr_t *>(p);
    isa_wait(8);
    if (!(port & 1)) {
        // Bit 7 is not part of the index: 8Fh selects register 0Fh under either mask.
        nvraddr = val & nvrmask;
        // The index port carries the NMI mask except on the Amstrad and Micro Channel boards.
        if (!AMSTRAD && !MCA)
            nmi_mask = (val & 0x80) ? 0 : 0x80;
        return;
    }
    int index = nvraddr & 0x7f;
    if (index == 0x0c || index == 0x0d)
        return;
    uint8_t old = nvrram[index];
    // Compared before the store below, so rewriting the same value does not mark the CMOS as
    // changed.
    if (index >= 0x0e && val != old)
        nvr_dosave = 1;
    nvrram[index] = val;

    if (index == 0x0b && (val & NVR_REGB_SET) && !(old & NVR_REGB_SET)) {
        // Setting SET aborts the update cycle in progress.
        nvrram[0x0a] &= 0x7f;
        // Runs after the store, so an enable bit in the same write is lost too: 92h leaves 82h in
        // register B.
        nvrram[0x0b] &= ~NVR_REGB_UIE;
        nvr_update_status = 0;
    }
    if (index == 0x0a && nvr) {
        int rate = val & 0x0f;
        // Any write to register A starts the periodic interval afresh, even when the rate is
        // unchanged.
        if (!rate)
            timer_disable(&nvr->rtc_timer);
        else
            timer_set_delay_enable(&nvr->rtc_timer, rtc_period(rate));
    }
    switch (index) {
    case 0: case 2: case 4: case 6: case 7: case 8: case 9: case 0x32:
        // The alarm registers are not in this list, as they do not move the clock. With sync on,
        // guest writes are not passed to the internal clock.
        if (val != old && !enable_sync) {
            time_update(nvrram, index);
            nvr_dosave = 1;
        }
        break;
    default:
        break;
    }
}

void *nvr_init(const device_t *info)
{
    nvr_t *nvr = static_cast<nvr_t *>(calloc(1, sizeof(nvr_t)));
    if (!nvr)
        return nullptr;
    io_sethandler(0x0070, 2, readnvr, nullptr, nullptr, writenvr, nullptr, nullptr, nvr);
    timer_add(&nvr->rtc_timer, nvr_rtc, nvr, 1);
    timer_add(&nvr->onesec_timer, nvr_onesec, nvr, 1);
    // This timer is armed by nvr_onesec whenever an update cycle begins.
    timer_add(&nvr->update_end_timer, nvr_update_end, nvr, 0);
    return nvr;
}

void nvr_close(void *p)
{
    nvr_t *nvr = static_cast<nvr_t *>(p);
    // The timers carry a pointer to this record, so they must be stopped before it is freed.
    timer_disable(&nvr->rtc_timer);
    timer_disable(&nvr->onesec_timer);
    timer_disable(&nvr->update_end_timer);
    free(nvr);
}

void nvr_speed_changed(void *p)
{
    nvr_t *nvr = static_cast<nvr_t *>(p);
    // Only the periodic timer is armed again here; the other two take the current TIMER_USEC the
    // next time they are set.
    int rate = nvrram[0x0a] & 0x0f;
    if (!rate)
        timer_disable(&nvr->rtc_timer);
    else
        timer_set_delay_enable(&nvr->rtc_timer, rtc_period(rate));
}

const device_t nvr_device = {
    "Motorola MC146818 RTC", 0, nvr_init, nvr_close, nullptr, nvr_speed_changed, nullptr, nullptr,
    nullptr, nullptr, nvr_state,
};

// PS/2 secondary NVRAM.

namespace {

// The secondary NVRAM file of the running board, or null.
const char *ps2_nvr_file()
{
    // Reads the layout in force rather than the copy savenvr uses, so the board's layout must
    // still be set when ps2_nvr_close runs.
    return nvr_layout ? nvr_layout->ps2_file : nullptr;
}

}  // namespace

void *ps2_nvr_init(const device_t *info)
{
    ps2_nvr_t *nvr = static_cast<ps2_nvr_t *>(calloc(1, sizeof(ps2_nvr_t)));
    if (!nvr)
        return nullptr;
    io_sethandler(0x0074, 3, ps2_nvr_read, nullptr, nullptr, ps2_nvr_write, nullptr, nullptr, nvr);
    // Filled first, so a board without a usable file starts with FFh throughout; a short read
    // below restores the same state.
    memset(nvr->data, 0xff, sizeof(nvr->data));
    if (const char *name = ps2_nvr_file()) {
        if (FILE *f = nvrfopen_sized(name, sizeof(nvr->data))) {
            if (fread(nvr->data, 1, sizeof(nvr->data), f) != sizeof(nvr->data))
                memset(nvr->data, 0xff, sizeof(nvr->data));
            fclose(f);
        }
    }
    return nvr;
}

void ps2_nvr_close(void *p)
{
    ps2_nvr_t *nvr = static_cast<ps2_nvr_t *>(p);
    if (const char *name = ps2_nvr_file()) {
        if (FILE *f = nvrfopen(name, "wb")) {
            // Writes the full array, the exact size ps2_nvr_init demands at the next start.
            fwrite(nvr->data, 1, sizeof(nvr->data), f);
            fclose(f);
        }
    }
    free(nvr);
}

uint8_t ps2_nvr_read(uint16_t port, void *p)
{
    ps2_nvr_t *nvr = static_cast<ps2_nvr_t *>(p);
    switch (port) {
    case 0x74:
        return uint8_t(nvr->addr);
    case 0x75:
        return uint8_t((nvr->addr >> 8) & 0x1f);
    case 0x76:
        return nvr->data[nvr->addr & 0x1fff];
    default:
        return 0xff;
    }
}

void ps2_nvr_write(uint16_t port, uint8_t val, void *p)
{
    ps2_nvr_t *nvr = static_cast<ps2_nvr_t *>(p);
    switch (port) {
    case 0x74:
        // Each address port replaces its own half: 34h to port 74h and 12h to port 75h select byte
        // 1234h. Data accesses do not advance the address.
        nvr->addr = (nvr->addr & 0x1f00) | val;
        break;
    case 0x75:
        nvr->addr = (nvr->addr & 0xff) | ((val & 0x1f) << 8);
        break;
    case 0x76:
        nvr->data[nvr->addr & 0x1fff] = val;
        break;
    default:
        break;
    }
}

const device_t ps2_nvr_device = {
    "PS/2 NVRRAM", 0, ps2_nvr_init, ps2_nvr_close, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// ---------------------------------------------------------------------------------------------
// Save state

void nvr_state(void *p, ss_dev_t *d)
{
    // The range relies on the three timers standing next to each other in nvr_t, which leaves
    // onesec_cnt as the field to restore. The table is static because d keeps a pointer to it.
    static const ss_keep_t keep[] = {SS_KEEP_RANGE(nvr_t, rtc_timer, update_end_timer), SS_KEEP_END};
    d->state = p;
    d->size = sizeof(nvr_t);
    d->keep = keep;
}
