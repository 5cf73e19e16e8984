// Professional Graphics Controller core: communication area and rings, the command thread,
// command look-up, parameter fetchers, results and errors, and the display refresh with its
// CGA emulation.
#include "video/vid_pgc.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/io.h"
#include "core/log.h"
#include "core/pit.h"
#include "core/plat.h"
#include "video/vid_pgc_cmd.h"
#include "video/video.h"

const device_config_t pgc_config[] = {{"", "", CONFIG_END}};

const device_t pgc_device = {
    "PGC", 0, pgc_standalone_init, pgc_close, nullptr, pgc_speed_changed, nullptr, nullptr, pgc_config,
};

// A message's index is its error code minus one, so code 6 gives the Opcode text. The last entry
// stands in for codes outside 1 to 11, as chosen in pgc_error.
const char *const pgc_err_msgs[] = {
    "Range   \r", "Integer \r", "Memory  \r", "Overflow\r", "Digit   \r", "Opcode  \r",
    "Running \r", "Stack   \r", "Too long\r", "Area    \r", "Missing \r", "Unknown error\r",
};

namespace {

// Delay between a guest write and the wake of the command thread. Writes that arrive while the
// timer runs share the one wake.
constexpr uint64_t PGC_WAKE_USEC = 500;
constexpr double PGC_CGA_CLOCK = 25175000.0;

// Equal pointers mean an empty ring. Both are single bytes and wrap from 255 to 0.
bool input_ready(pgc_t *pgc) { return pgc_comm(pgc, PGC_IN_WRITE) != pgc_comm(pgc, PGC_IN_READ); }

bool ring_has_space(const pgc_t *pgc, int write_off, int read_off)
{
    // One slot stays unused so that a full ring differs from an empty one: it holds at most 255
    // bytes. The cast makes the pointer wrap; with write at 255 and read at 0 the sum becomes 0
    // and the ring counts as full.
    return (uint8_t)(pgc_comm(pgc, write_off) + 1) != pgc_comm(pgc, read_off);
}
bool output_space(pgc_t *pgc) { return ring_has_space(pgc, PGC_OUT_WRITE, PGC_OUT_READ); }
bool error_space(pgc_t *pgc) { return ring_has_space(pgc, PGC_ERR_WRITE, PGC_ERR_READ); }

// The signs count as separators too. The minus in front of a number is therefore met in the
// skipping loop of ascii_number, which remembers it.
bool is_separator(uint8_t c)
{
    switch (c) {
    case 9: case 10: case 13: case ' ': case '(': case ')': case '+': case ',': case '-': case ';':
        return true;
    default:
        return false;
    }
}

// The reset request is looked at when a ring byte is about to be taken or put.
bool reset_requested(pgc_t *pgc)
{
    if (!pgc_comm(pgc, PGC_RESET_REQUEST))
        return false;
    // pgc_reset zeroes the ring pointers, so the caller must drop the byte it was about to move.
    // It returns 0, which unwinds the running command back to pgc_core_thread.
    pgc_reset(pgc);
    return true;
}

// A guest write that may unblock the thread: clears its waiting flag and arms the wake.
void wake_if(pgc_t *pgc, std::atomic<int> &flag, bool (*ready)(pgc_t *))
{
    // Pairs with the fence in pgc_wait_until. This side has written a ring pointer and now reads
    // the flag; the thread writes the flag and then reads the pointer. With both fences at least
    // one side sees the other's write, otherwise the thread could fall asleep with work waiting.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (flag.load(std::memory_order_seq_cst) && ready(pgc)) {
        flag.store(0, std::memory_order_seq_cst);
        pgc_wake(pgc);
    }
}

// Sets the display state; the mapping and the timings follow on the emulation thread.
void set_display_state(pgc_t *pgc, int cga)
{
    // These relaxed stores carry no order of their own. Code on the command thread must follow
    // them with a release store of display_pending, which pgc_apply_display picks up.
    pgc->cga_selected.store(cga, std::memory_order_relaxed);
    pgc->screenw.store(cga ? 640 : pgc->visw, std::memory_order_relaxed);
    pgc->screenh.store(cga ? 400 : pgc->vish, std::memory_order_relaxed);
}

void thread_entry(void *p) { pgc_core_thread(static_cast<pgc_t *>(p)); }

// The ASCII number: a 16.16 value.
int ascii_number(pgc_t *pgc, int32_t *out)
{
    bool negative = false;
    uint8_t c;
    for (;;) {
        if (!pgc->inputbyte(pgc, &c))
            return 0;
        if (!is_separator(c))
            break;
        if (c == '-')
            negative = true;
    }
    // A number has to start with a digit, so ".5" is refused with error 11. The offending
    // character has already been consumed.
    if (!isdigit(c)) {
        pgc_error(pgc, 11);
        return 0;
    }
    int32_t integer = 0;
    uint32_t fraction = 0, divisor = 1;
    int exponent = 0;
    enum { INTEGER, FRACTION, EXPONENT } part = INTEGER;
    bool after_letter = false;
    for (;;) {
        if (isdigit(c)) {
            const int d = c - '0';
            if (part == INTEGER) {
                // Too large an integer part is held at 32767 and reported, but parsing goes on:
                // "40000" reaches 4000, would become 40000, and ends as 32767 with error 1. The
                // test comes before the assignment, so the product stays far below the int limit.
                if (integer * 10 + d > 32767) {
                    integer = 32767;
                    pgc_error(pgc, 1);
                } else {
                    integer = integer * 10 + d;
                }
            } else if (part == FRACTION) {
                // Four digits convert exactly in the 16-bit divisor; later ones are dropped.
                if (divisor < 10000) {
                    fraction = fraction * 10 + d;
                    divisor *= 10;
                }
            } else if (exponent < 1000) {
                exponent = exponent * 10 + d;
            }
            after_letter = false;
        } else if (c == '.' && part == INTEGER) {
            part = FRACTION;
        } else if ((c == 'E' || c == 'e' || c == 'D' || c == 'd') && part != EXPONENT) {
            part = EXPONENT;
            after_letter = true;
        } else if (c == '-' && after_letter) {
            negative = true;
            after_letter = false;
        } else if (is_separator(c)) {
            // The separator that ends a number is consumed with it, so the next parameter starts
            // at the character after it.
            break;
        } else {
            // Two errors go out here: 11 at once, then 5 from err_digit once it has skipped to the
            // next separator. That leaves the input at the start of a new token.
            pgc_error(pgc, 11);
            err_digit(pgc);
            return 0;
        }
        if (!pgc->inputbyte(pgc, &c))
            return 0;
    }
    // "2.5" gives integer 2, fraction 5 and divisor 10, so 0x20000 | 5 * 65536 / 10 = 0x28000. The
    // largest fraction, 9999, times 65536 still fits 32 bits.
    uint32_t value = ((uint32_t)integer << 16) | (fraction * 65536u / divisor);
    // 10^32 is a multiple of 2^32: further factors leave 0.
    for (int i = 0; i < exponent && i < 32; i++)
        value *= 10;
    // Negating in unsigned arithmetic wraps in a defined way even when the exponent has pushed the
    // value past the signed range.
    if (negative)
        value = 0u - value;
    *out = (int32_t)value;
    return 1;
}

// One byte of a binary parameter: from the running list (a list that ends inside a parameter
// hands over to the one then running), else from the input.
int binary_byte(pgc_t *pgc, bool from_list, uint8_t *val)
{
    if (from_list)
        return pgc_clist_byte(pgc, val);
    return pgc->inputbyte(pgc, val);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Set-up and teardown

int pgc_core_init(pgc_t *pgc, int maxw, int maxh, int visw, int vish,
                  int (*inpbyte)(pgc_t *, uint8_t *), double pixel_clock)
{
    // The structure must arrive zeroed, because a failed allocation goes straight to
    // pgc_core_close, which looks at thread, mapped and the pointers. The command lists need
    // calloc as well: a null bytes pointer tells pgc_commandlist_append to allocate and is
    // harmless to free.
    pgc->vram = static_cast<uint8_t *>(calloc((size_t)maxw * maxh, 1));
    pgc->cga_vram = static_cast<uint8_t *>(calloc(PGC_CGA_SIZE, 1));
    pgc->clist = static_cast<pgc_cl_t *>(calloc(256, sizeof(pgc_cl_t)));
    pgc->wake_event = thread_create_event();
    pgc->idle_event = thread_create_event();
    if (!pgc->vram || !pgc->cga_vram || !pgc->clist || !pgc->wake_event || !pgc->idle_event) {
        pclog("PGC: out of memory\n");
        pgc_core_close(pgc);
        return 0;
    }

    mem_mapping_add(&pgc->mapping, 0xC6000, PGC_COMM_SIZE, pgc_read, nullptr, nullptr, pgc_write,
                    nullptr, nullptr, nullptr, MEM_MAPPING_EXTERNAL, pgc);
    // The window spans 32 KB, but pgc_read and pgc_write serve its lower 16 KB. Above BBFFFh reads
    // give FFh and writes are dropped.
    mem_mapping_add(&pgc->cga_mapping, 0xB8000, 0x8000, pgc_read, nullptr, nullptr, pgc_write,
                    nullptr, nullptr, nullptr, MEM_MAPPING_EXTERNAL, pgc);
    io_sethandler(0x3D0, 16, pgc_in, nullptr, nullptr, pgc_out, nullptr, nullptr, pgc);
    pgc->mapped = 1;

    // The sizes must be set before pgc_reset, which derives the viewport and the screen size from
    // them, and the pixel clock before pgc_apply_display, which computes the line times from it.
    pgc->maxw = (uint32_t)maxw;
    pgc->maxh = (uint32_t)maxh;
    pgc->visw = (uint32_t)visw;
    pgc->vish = (uint32_t)vish;
    pgc->clcur = nullptr;
    pgc->native_pixel_clock = pixel_clock;

    pgc_reset(pgc);
    pgc_apply_display(pgc);

    // The command thread uses the input function and the command table as soon as it runs, so both
    // are set before thread_create.
    pgc->inputbyte = inpbyte;
    pgc->commands = pgc_core_commands;

    // A mark that the thread has not reported yet. It keeps pgc_wait_idle from returning before
    // the thread has gone idle for the first time.
    pgc->idle_mark.store(~0u, std::memory_order_relaxed);
    pgc->thread = thread_create(thread_entry, pgc);
    // Set-up still succeeds without the thread: the display keeps refreshing, and pgc_wait_idle
    // skips its wait when there is no thread.
    if (!pgc->thread)
        pclog("PGC: the command thread could not be started\n");

    // The line timer starts right away, while the wake timer stays off until pgc_wake arms it.
    timer_add(&pgc->timer, pgc_poll, pgc, 1);
    timer_add(&pgc->wake_timer, pgc_wake_timer, pgc, 0);
    return 1;
}

void *pgc_standalone_init(const device_t *info)
{
    pgc_t *pgc = new (std::nothrow) pgc_t();
    if (!pgc)
        return nullptr;
    // On failure pgc_core_init has already released its own buffers and events through
    // pgc_core_close, which leaves just the structure to delete.
    if (!pgc_core_init(pgc, 640, 480, 640, 480, pgc_input_byte, 25175000.0)) {
        delete pgc;
        return nullptr;
    }
    return pgc;
}

void pgc_core_close(pgc_t *pgc)
{
    // The thread must be gone before its events, lists and image memory are freed. The stop flag
    // is raised before the event, so the woken thread finds it in pgc_wait_until, fails its
    // current fetch and leaves the loop of pgc_core_thread.
    if (pgc->thread) {
        pgc->stop.store(1, std::memory_order_seq_cst);
        pgc->wake_count.fetch_add(1, std::memory_order_acq_rel);
        thread_set_event(pgc->wake_event);
        thread_wait(pgc->thread);
        pgc->thread = nullptr;
    }
    timer_disable(&pgc->timer);
    timer_disable(&pgc->wake_timer);
    // A failed set-up also ends here, before the mappings and port handlers exist; the flag tells
    // the two cases apart.
    if (pgc->mapped) {
        mem_mapping_remove(&pgc->mapping);
        mem_mapping_remove(&pgc->cga_mapping);
        io_removehandler(0x3D0, 16, pgc_in, nullptr, nullptr, pgc_out, nullptr, nullptr, pgc);
        pgc->mapped = 0;
    }
    if (pgc->wake_event)
        thread_destroy_event(pgc->wake_event);
    if (pgc->idle_event)
        thread_destroy_event(pgc->idle_event);
    // Cleared handles and pointers let a repeated call find nothing left to release.
    pgc->wake_event = pgc->idle_event = nullptr;
    if (pgc->clist) {
        for (int i = 0; i < 256; i++)
            free(pgc->clist[i].bytes);
        free(pgc->clist);
    }
    free(pgc->cga_vram);
    free(pgc->vram);
    pgc->clist = nullptr;
    pgc->cga_vram = pgc->vram = nullptr;
}

void pgc_close(void *p)
{
    pgc_t *pgc = static_cast<pgc_t *>(p);
    pgc_core_close(pgc);
    delete pgc;
}

// Called during set-up and also on the command thread through reset_requested. For that reason it
// doesn't touch the memory mapping or the timings but leaves a request in display_pending. The
// contents of image memory and the buffers allocated for the command lists are kept.
void pgc_reset(pgc_t *pgc)
{
    // Zeroing the area empties the three rings, since their pointers become equal, and withdraws
    // the reset request so that it is served once.
    for (int i = 0; i < PGC_COMM_SIZE; i++)
        pgc_comm_set(pgc, i, 0);
    pgc_comm_set(pgc, 0x30B, 1);
    pgc_comm_set(pgc, 0x3F8, 0x03);
    pgc_comm_set(pgc, 0x3F9, 0x01);
    pgc_comm_set(pgc, 0x3FB, 0xA5);
    pgc_comm_set(pgc, 0x3FC, 0x5A);
    pgc_comm_set(pgc, 0x3FD, 0x55);
    pgc_comm_set(pgc, 0x3FE, 0x5A);
    pgc_comm_set(pgc, PGC_CGA_SELECT, 1);
    pgc_comm_set(pgc, PGC_CGA_SELECTED, 1);

    pgc->cga_enabled.store(1, std::memory_order_relaxed);
    pgc->ascii_mode = 1;

    pgc->line_pattern = 0xFFFF;
    for (uint16_t &row : pgc->fill_pattern)
        row = 0xFFFF;
    pgc->colour = 0xFF;
    pgc->tjust_h = pgc->tjust_v = 1;

    pgc->pan_x.store(0, std::memory_order_relaxed);
    pgc->pan_y.store(0, std::memory_order_relaxed);
    pgc->vp_x1 = 0;
    // Viewport corners are inclusive: a 640-pixel screen ends at 639.
    pgc->vp_x2 = (uint16_t)(pgc->visw - 1);
    pgc->vp_y1 = 0;
    pgc->vp_y2 = (uint16_t)(pgc->vish - 1);

    for (int i = 0; i < 256; i++) {
        pgc_cl_t &cl = pgc->clist[i];
        // Length 0 empties a list while its buffer and capacity stay for reuse.
        cl.length = cl.read_pos = 0;
        cl.repeat = 0;
        cl.link = nullptr;
    }
    // Abandons a list that was running, so the next command comes from the input again.
    pgc->clcur = nullptr;

    set_display_state(pgc, pgc->cga_enabled.load(std::memory_order_relaxed));
    // The release makes the size and selection stored just before visible to whoever takes the
    // request in pgc_apply_display.
    pgc->display_pending.store(1, std::memory_order_release);

    for (int i = 0; i < 256; i++) {
        pgc_lut_set(pgc, i, init_palette[0][i]);
        pgc->userpal[i] = init_palette[0][i];
    }
}

// ---------------------------------------------------------------------------------------------
// Guest side

uint8_t pgc_read(uint32_t addr, void *p)
{
    pgc_t *pgc = static_cast<pgc_t *>(p);
    // The mask drops the low 11 bits, so this matches C6000h to C67FFh, the 2 KB communication
    // area.
    if ((addr & ~0x7FFu) == 0xC6000)
        return pgc_comm(pgc, (int)(addr & 0x7FF));
    if (addr >= 0xB8000 && addr < 0xBC000 && pgc->cga_selected.load(std::memory_order_relaxed))
        return pgc->cga_vram[addr & 0x3FFF];
    return 0xFF;
}

void pgc_write(uint32_t addr, uint8_t val, void *p)
{
    pgc_t *pgc = static_cast<pgc_t *>(p);
    if ((addr & ~0x7FFu) == 0xC6000) {
        const int off = (int)(addr & 0x7FF);
        // Side effects need a change of value. A guest that stores the same pointer or display
        // selection again triggers nothing.
        if (pgc_comm(pgc, off) == val)
            return;
        // The byte must be stored before the switch, because the ready functions called by wake_if
        // read the new pointer back from the area.
        pgc_comm_set(pgc, off, val);
        switch (off) {
        case PGC_IN_WRITE:
            wake_if(pgc, pgc->waiting_input_fifo, input_ready);
            break;
        case PGC_OUT_READ:
            wake_if(pgc, pgc->waiting_output_fifo, output_space);
            break;
        case PGC_ERR_READ:
            wake_if(pgc, pgc->waiting_error_fifo, error_space);
            break;
        // The written value is replaced by 0 at once, so the guest reads back 0.
        case PGC_CLEARED:
            pgc_comm_set(pgc, off, 0);
            break;
        case PGC_CGA_SELECT:
            // This runs on the emulation thread, so the mapping and timings may change immediately
            // instead of going through display_pending.
            pgc_setdisplay(pgc, val != 0);
            pgc_comm_set(pgc, PGC_CGA_SELECTED, pgc_comm(pgc, PGC_CGA_SELECT));
            break;
        case PGC_RESET_REQUEST:
            pgc_wake(pgc);
            break;
        default:
            break;
        }
        return;
    }
    if (addr >= 0xB8000 && addr < 0xBC000 && pgc->cga_selected.load(std::memory_order_relaxed))
        pgc->cga_vram[addr & 0x3FFF] = val;
}

uint8_t pgc_in(uint16_t port, void *p)
{
    pgc_t *pgc = static_cast<pgc_t *>(p);
    switch (port) {
    // Even ports from 3D0h to 3D6h all reach the index register and the odd ones after them the
    // selected CRTC register.
    case 0x3D0: case 0x3D2: case 0x3D4: case 0x3D6:
        return pgc_comm(pgc, PGC_CGA_INDEX);
    case 0x3D1: case 0x3D3: case 0x3D5: case 0x3D7: {
        const uint8_t index = pgc_comm(pgc, PGC_CGA_INDEX);
        return index <= 17 ? pgc_comm(pgc, PGC_CGA_CRTC + index) : 0xFF;
    }
    case 0x3D8: case 0x3D9: case 0x3DA:
        // The port number is turned into an offset from the index byte: 3D8h reads the byte 8
        // places after it. The mode, colour and status bytes must keep that spacing.
        return pgc_comm(pgc, port - 0x3D0 + PGC_CGA_INDEX);
    default:
        return 0xFF;
    }
}

void pgc_out(uint16_t port, uint8_t val, void *p)
{
    pgc_t *pgc = static_cast<pgc_t *>(p);
    switch (port) {
    case 0x3D0: case 0x3D2: case 0x3D4: case 0x3D6:
        pgc_comm_set(pgc, PGC_CGA_INDEX, val);
        break;
    case 0x3D1: case 0x3D3: case 0x3D5: case 0x3D7: {
        const uint8_t index = pgc_comm(pgc, PGC_CGA_INDEX);
        // Writes to an index above 17 are dropped; they would otherwise land in the bytes behind
        // the 18 CRTC registers.
        if (index <= 17)
            pgc_comm_set(pgc, PGC_CGA_CRTC + index, val);
        break;
    }
    case 0x3D8:
        pgc_comm_set(pgc, PGC_CGA_MODE, val);
        break;
    case 0x3D9:
        pgc_comm_set(pgc, PGC_CGA_COLOUR, val);
        break;
    default:
        break;
    }
}

void pgc_wake(pgc_t *pgc)
{
    // A running timer isn't restarted. A guest that writes without pause therefore cannot keep
    // pushing the wake further away.
    if (!pgc->wake_timer.enabled)
        timer_set_delay_enable(&pgc->wake_timer, TIMER_USEC * PGC_WAKE_USEC);
}

void pgc_wake_timer(void *p)
{
    pgc_t *pgc = static_cast<pgc_t *>(p);
    // The count goes up before the event is set, so a thread that wakes already sees the new
    // number and later reports it in idle_mark.
    pgc->wake_count.fetch_add(1, std::memory_order_acq_rel);
    thread_set_event(pgc->wake_event);
}

bool pgc_wait_idle(pgc_t *pgc)
{
    // An armed wake means a guest write the thread has not been told about yet. Waiting here would
    // not help, as that timer has to fire first, so the caller gets false and has to try again
    // later.
    if (pgc->wake_timer.enabled)
        return false;
    if (pgc->thread) {
        for (;;) {
            // The event is reset before the comparison. If the thread reports itself idle between
            // the test and the wait, the event is set again and the wait returns; resetting later
            // could erase that signal.
            thread_reset_event(pgc->idle_event);
            if (pgc->idle_mark.load(std::memory_order_acquire) ==
                pgc->wake_count.load(std::memory_order_acquire))
                break;
            thread_wait_event(pgc->idle_event, -1);
        }
    }
    // With the thread at rest, a display change it requested is carried out before the caller goes
    // on.
    pgc_apply_display(pgc);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Command thread: waiting, rings

bool pgc_wait_until(pgc_t *pgc, std::atomic<int> *flag, bool (*ready)(pgc_t *pgc))
{
    // Blocks the command thread until ready() holds, and returns false when the card is being
    // closed. One pass publishes the waiting flag, reports the thread idle and sleeps until the
    // next wake; a wake for another reason just leads to another pass.
    for (;;) {
        if (pgc->stop.load(std::memory_order_acquire))
            return false;
        // Wakes counted here have had their guest writes checked below before the thread
        // reports itself idle.
        const uint32_t wakes = pgc->wake_count.load(std::memory_order_acquire);
        if (ready(pgc))
            return true;
        flag->store(1, std::memory_order_seq_cst);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        // The second test catches a guest write that fell between the first test and the store of
        // the flag. Such a write may have seen the flag still 0 and armed no wake.
        if (ready(pgc)) {
            flag->store(0, std::memory_order_relaxed);
            return true;
        }
        // Flags of other rings whose condition already holds are stale.
        if (flag != &pgc->waiting_input_fifo && pgc->waiting_input_fifo.load() && input_ready(pgc))
            pgc->waiting_input_fifo.store(0);
        if (flag != &pgc->waiting_output_fifo && pgc->waiting_output_fifo.load() && output_space(pgc))
            pgc->waiting_output_fifo.store(0);
        if (flag != &pgc->waiting_error_fifo && pgc->waiting_error_fifo.load() && error_space(pgc))
            pgc->waiting_error_fifo.store(0);
        // The mark must be stored before the event is set, as pgc_wait_idle compares it with the
        // wake count when the event lets it go on.
        pgc->idle_mark.store(wakes, std::memory_order_release);
        thread_set_event(pgc->idle_event);
        thread_wait_event(pgc->wake_event, -1);
        // A wake that arrives just before this reset isn't lost: the loop tests the stop flag and
        // the ring again before it sleeps.
        thread_reset_event(pgc->wake_event);
    }
}

// A single sleep without a condition of its own, so the caller has to recheck what it waits for.
// If the input or output ring has become usable while its flag is still up, the flag is cleared
// and the call returns without sleeping.
void pgc_sleep(pgc_t *pgc)
{
    if (pgc->waiting_input_fifo.load() && input_ready(pgc)) {
        pgc->waiting_input_fifo.store(0);
        return;
    }
    if (pgc->waiting_output_fifo.load() && output_space(pgc)) {
        pgc->waiting_output_fifo.store(0);
        return;
    }
    if (pgc->stop.load(std::memory_order_acquire))
        return;
    const uint32_t wakes = pgc->wake_count.load(std::memory_order_acquire);
    pgc->idle_mark.store(wakes, std::memory_order_release);
    thread_set_event(pgc->idle_event);
    thread_wait_event(pgc->wake_event, -1);
    thread_reset_event(pgc->wake_event);
}

// Returns 0 when the card is closing or was just reset; callers pass that failure up until the
// command is abandoned.
int pgc_input_byte(pgc_t *pgc, uint8_t *out)
{
    if (!pgc_wait_until(pgc, &pgc->waiting_input_fifo, input_ready))
        return 0;
    if (reset_requested(pgc))
        return 0;
    // The byte is fetched before the read pointer moves, because the guest may reuse the slot once
    // the pointer has passed it.
    const uint8_t rp = pgc_comm(pgc, PGC_IN_READ);
    *out = pgc_comm(pgc, PGC_IN_RING + rp);
    pgc_comm_set(pgc, PGC_IN_READ, (uint8_t)(rp + 1));
    return 1;
}

int pgc_output_byte(pgc_t *pgc, uint8_t val)
{
    if (!pgc_wait_until(pgc, &pgc->waiting_output_fifo, output_space))
        return 0;
    if (reset_requested(pgc))
        return 0;
    const uint8_t wp = pgc_comm(pgc, PGC_OUT_WRITE);
    // Data first, pointer second: a guest that polls the write pointer must not find a slot
    // announced that is not filled yet.
    pgc_comm_set(pgc, PGC_OUT_RING + wp, val);
    pgc_comm_set(pgc, PGC_OUT_WRITE, (uint8_t)(wp + 1));
    return 1;
}

// Stops at the first byte that can't be delivered. Bytes already placed in the ring stay there.
int pgc_output_string(pgc_t *pgc, const char *s)
{
    for (; *s; s++)
        if (!pgc_output_byte(pgc, (uint8_t)*s))
            return 0;
    return 1;
}

int pgc_error_byte(pgc_t *pgc, uint8_t val)
{
    if (!pgc_wait_until(pgc, &pgc->waiting_error_fifo, error_space))
        return 0;
    if (reset_requested(pgc))
        return 0;
    const uint8_t wp = pgc_comm(pgc, PGC_ERR_WRITE);
    pgc_comm_set(pgc, PGC_ERR_RING + wp, val);
    pgc_comm_set(pgc, PGC_ERR_WRITE, (uint8_t)(wp + 1));
    return 1;
}

int pgc_error_string(pgc_t *pgc, const char *s)
{
    for (; *s; s++)
        if (!pgc_error_byte(pgc, (uint8_t)*s))
            return 0;
    return 1;
}

// Reports an error in the form the guest chose: one code byte in binary mode, a text ending in a
// carriage return in ASCII mode. With reporting switched off the call counts as a success and the
// error goes just to the log.
int pgc_error(pgc_t *pgc, int err)
{
    pclog_limited("PGC: error %d in command %.6s (%02X)\n", err, pgc->asc_command, pgc->hex_command);
    if (!pgc_comm(pgc, PGC_ERR_ENABLE))
        return 1;
    if (!pgc->ascii_mode)
        return pgc_error_byte(pgc, (uint8_t)err);
    return pgc_error_string(pgc, pgc_err_msgs[(err >= 1 && err <= 11) ? err - 1 : 11]);
}

int pgc_result_byte(pgc_t *pgc, uint8_t val)
{
    if (!pgc->ascii_mode) {
        if (!pgc_output_byte(pgc, val))
            return 0;
    } else {
        char buf[16];
        // Later results of a command are preceded by a comma, so 12 and then 7 are sent as "12,7".
        // The count restarts at 0 in pgc_core_thread before each handler runs.
        snprintf(buf, sizeof buf, "%s%d", pgc->result_count ? "," : "", val);
        if (!pgc_output_string(pgc, buf))
            return 0;
    }
    pgc->result_count++;
    return 1;
}

int pgc_result_word(pgc_t *pgc, int16_t val)
{
    if (!pgc->ascii_mode) {
        // Binary words go out low byte first: -2 is sent as FEh, FFh.
        if (!pgc_output_byte(pgc, (uint8_t)val) || !pgc_output_byte(pgc, (uint8_t)((uint16_t)val >> 8)))
            return 0;
    } else {
        char buf[16];
        snprintf(buf, sizeof buf, "%s%d", pgc->result_count ? "," : "", val);
        if (!pgc_output_string(pgc, buf))
            return 0;
    }
    pgc->result_count++;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Command thread: commands and parameters

int pgc_input_char(pgc_t *pgc, char *out)
{
    for (;;) {
        uint8_t c;
        if (!pgc->inputbyte(pgc, &c))
            return 0;
        // Bit 7 is stripped before the test. Control codes other than tab, line feed and carriage
        // return are skipped, and letters are folded to upper case to match the command tables.
        c &= 0x7F;
        if (c == 9 || c == 10 || c == 13 || c >= 32) {
            *out = (char)toupper(c);
            return 1;
        }
    }
}

int pgc_read_command(pgc_t *pgc)
{
    // Six spaces plus the terminator. Unused positions stay blank, which pgc_parse_command relies
    // on when it compares padded names.
    memcpy(pgc->asc_command, "      ", 7);
    pgc->hex_command = 0;
    if (pgc->clcur)
        return pgc_clist_byte(pgc, &pgc->hex_command);
    if (!pgc->ascii_mode)
        return pgc->inputbyte(pgc, &pgc->hex_command);
    // The loop allows seven reads so that the separator behind a full six-letter mnemonic is
    // consumed too. A seventh letter is read and dropped.
    for (int n = 0; n < 7;) {
        char c;
        if (!pgc_input_char(pgc, &c))
            return 0;
        if (is_separator((uint8_t)c))
            return 1;
        if (n < 6)
            pgc->asc_command[n] = c;
        n++;
    }
    return 1;
}

int pgc_parse_command(pgc_t *pgc, const pgc_cmd_t **pcmd)
{
    *pcmd = nullptr;
    // This has to be decided before the command is read. Taking the last byte of a list can set
    // clcur to null, and the code just read would then be looked up as a mnemonic.
    const bool by_code = pgc->clcur || !pgc->ascii_mode;
    if (!pgc_read_command(pgc))
        return 0;
    if (!by_code && pgc->asc_command[0] == ' ')
        return 1; // empty mnemonic
    // The walk begins in the card's own table. A '*' entry continues it in the core table and '@'
    // ends it without a match, leaving *pcmd null. The core table must end in '@': a '*' in it
    // would restart the search endlessly for an unknown command.
    for (const pgc_cmd_t *c = pgc->commands;;) {
        if (c->mnemonic[0] == '@')
            return 1;
        if (c->mnemonic[0] == '*') {
            c = pgc_core_commands;
            continue;
        }
        char padded[7];
        snprintf(padded, sizeof padded, "%-6.6s", c->mnemonic);
        const bool match = by_code ? c->code == pgc->hex_command : memcmp(padded, pgc->asc_command, 6) == 0;
        if (match) {
            // The form that was not read is filled in from the table, so messages can show both
            // the name and the code.
            if (by_code)
                memcpy(pgc->asc_command, padded, 7);
            else
                pgc->hex_command = c->code;
            *pcmd = c;
            return 1;
        }
        c++;
    }
}

// Takes one byte of the running list; an empty list supplies a 0 for each pass. At the end of a
// pass it rewinds and counts down: with repeat 3 the count goes 2, 1, 0 and the list runs three
// times, then control returns to the linked list. The switch happens together with the last byte,
// not at the next read, so callers that care note clcur beforehand.
int pgc_clist_byte(pgc_t *pgc, uint8_t *val)
{
    pgc_cl_t *cl = pgc->clcur;
    if (!cl)
        return 0;
    *val = cl->read_pos < cl->length ? cl->bytes[cl->read_pos++] : 0;
    if (cl->read_pos >= cl->length) {
        cl->read_pos = 0;
        if (--cl->repeat <= 0) // a count below 1 ends after one pass
            pgc->clcur = cl->link;
    }
    return 1;
}

int pgc_param_byte(pgc_t *pgc, uint8_t *val)
{
    if (pgc->clcur)
        return pgc_clist_byte(pgc, val);
    if (!pgc->ascii_mode)
        return pgc->inputbyte(pgc, val);
    int32_t c;
    if (!ascii_number(pgc, &c))
        return 0;
    // The limit is 256 in 16.16 form. Any fraction is dropped by the shift below: "12.7" gives 12.
    if (c >= (256 << 16)) {
        pgc_error(pgc, 1);
        return 0;
    }
    *val = (uint8_t)(c >> 16);
    return 1;
}

int pgc_param_word(pgc_t *pgc, int16_t *val)
{
    if (pgc->clcur || !pgc->ascii_mode) {
        // The source is fixed for the whole word. If its low byte ends the last running list, the
        // high byte fails in pgc_clist_byte instead of being taken from the guest's input.
        const bool from_list = pgc->clcur != nullptr;
        uint8_t lo, hi;
        if (!binary_byte(pgc, from_list, &lo) || !binary_byte(pgc, from_list, &hi))
            return 0;
        *val = (int16_t)(lo | (hi << 8));
        return 1;
    }
    int32_t c;
    if (!ascii_number(pgc, &c))
        return 0;
    // The shift rounds down, so -32767.5 becomes -32768 and is refused with error 1. The range
    // accepted in ASCII is -32767 to 32767.
    if ((c >> 16) < -32767) {
        pgc_error(pgc, 1);
        return 0;
    }
    *val = (int16_t)(c >> 16);
    return 1;
}

// A coordinate is a 16.16 value. In binary form the integer word comes first and the fraction word
// second, each low byte first: 02 00 00 80 gives 0x00028000, which is 2.5.
int pgc_param_coord(pgc_t *pgc, int32_t *val)
{
    if (pgc->clcur || !pgc->ascii_mode) {
        const bool from_list = pgc->clcur != nullptr;
        uint8_t b[4];
        for (uint8_t &x : b)
            if (!binary_byte(pgc, from_list, &x))
                return 0;
        *val = (int32_t)(((uint32_t)b[0] << 16) | ((uint32_t)b[1] << 24) | b[2] | ((uint32_t)b[3] << 8));
        return 1;
    }
    return ascii_number(pgc, val);
}

// Discards the rest of a malformed token up to and including its separator, and then reports error
// 5. If the input fails first, nothing is reported.
int err_digit(pgc_t *pgc)
{
    uint8_t c;
    do {
        if (!pgc->inputbyte(pgc, &c))
            return 0;
    } while (!is_separator(c));
    pgc_error(pgc, 5);
    return 1;
}

int pgc_commandlist_append(pgc_cl_t *list, uint8_t v)
{
    if (!list->bytes || list->length >= list->capacity) {
        const uint32_t cap = list->bytes ? list->capacity * 2 : 4096;
        // Doubling a capacity of 2^31 wraps to 0, which this test turns into a failure before
        // realloc sees it.
        if (cap < list->capacity)
            return 0;
        // The result goes to a temporary because a failed realloc leaves the old block allocated.
        // The list then keeps its contents and can still be used or freed.
        uint8_t *n = static_cast<uint8_t *>(realloc(list->bytes, cap));
        if (!n)
            return 0;
        list->bytes = n;
        list->capacity = cap;
    }
    list->bytes[list->length++] = v;
    return 1;
}

namespace {

template <class T, class Fetch, class Emit>
int parse_into_list(pgc_t *pgc, pgc_cl_t *cl, int count, Fetch fetch, Emit emit)
{
    // The limit matches the local array. A count outside it fails without an error report, while 0
    // succeeds and adds nothing.
    if (count < 0 || count > 512)
        return 0;
    T vals[512];
    // Parameters are all fetched before the first is stored, so one that fails leaves the list as
    // it was. Running out of memory in the second loop is different: values appended before that
    // stay in the list.
    for (int i = 0; i < count; i++)
        if (!fetch(pgc, &vals[i]))
            return 0;
    for (int i = 0; i < count; i++) {
        if (!emit(cl, vals[i])) {
            pgc_error(pgc, 4);
            return 0;
        }
    }
    return 1;
}

} // namespace

int pgc_parse_bytes(pgc_t *pgc, pgc_cl_t *cl, int count)
{
    return parse_into_list<uint8_t>(pgc, cl, count, pgc_param_byte,
                                    [](pgc_cl_t *l, uint8_t v) { return pgc_commandlist_append(l, v); });
}

int pgc_parse_words(pgc_t *pgc, pgc_cl_t *cl, int count)
{
    return parse_into_list<int16_t>(pgc, cl, count, pgc_param_word, [](pgc_cl_t *l, int16_t v) {
        // Low byte first, the order in which pgc_param_word reads the word back when the list
        // runs.
        return pgc_commandlist_append(l, (uint8_t)v) && pgc_commandlist_append(l, (uint8_t)((uint16_t)v >> 8));
    });
}

int pgc_parse_coords(pgc_t *pgc, pgc_cl_t *cl, int count)
{
    return parse_into_list<int32_t>(pgc, cl, count, pgc_param_coord, [](pgc_cl_t *l, int32_t v) {
        const uint32_t u = (uint32_t)v;
        // Same order as pgc_param_coord expects: 1.5 is 0x00018000 and is stored as 01 00 00 80.
        return pgc_commandlist_append(l, (uint8_t)(u >> 16)) && pgc_commandlist_append(l, (uint8_t)(u >> 24)) &&
               pgc_commandlist_append(l, (uint8_t)u) && pgc_commandlist_append(l, (uint8_t)(u >> 8));
    });
}

void pgc_core_thread(pgc_t *pgc)
{
    while (!pgc->stop.load(std::memory_order_acquire)) {
        const pgc_cmd_t *cmd;
        // A failed parse means that input ended through a stop or a reset. The loop condition
        // tells which: it leaves on a stop and otherwise starts afresh with the next command.
        if (!pgc_parse_command(pgc, &cmd))
            continue;
        if (cmd) {
            pgc->result_count = 0;
            // An exception that left the thread function would terminate the whole emulator, so
            // running out of memory costs just the current command.
            try {
                cmd->handler(pgc);
            } catch (const std::bad_alloc &) {
                pclog("PGC: out of memory in command %.6s\n", pgc->asc_command);
            }
        } else {
            pgc_error(pgc, 6);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Display

void pgc_setdisplay(pgc_t *pgc, int cga)
{
    // CGA can be selected only while its emulation is enabled; a request for it is otherwise
    // treated as one for the native display.
    const int want = (pgc->cga_enabled.load(std::memory_order_relaxed) && cga) ? 1 : 0;
    if (want == pgc->cga_selected.load(std::memory_order_relaxed))
        return;
    set_display_state(pgc, want);
    if (want)
        mem_mapping_enable(&pgc->cga_mapping);
    else
        mem_mapping_disable(&pgc->cga_mapping);
    pgc_recalctimings(pgc);
}

// Counterpart of pgc_setdisplay for the command thread. It changes the state but leaves the
// mapping and the timings, which belong to the emulation thread, to pgc_apply_display.
void pgc_thread_setdisplay(pgc_t *pgc, int cga)
{
    const int want = (pgc->cga_enabled.load(std::memory_order_relaxed) && cga) ? 1 : 0;
    if (want == pgc->cga_selected.load(std::memory_order_relaxed))
        return;
    set_display_state(pgc, want);
    pgc->display_pending.store(1, std::memory_order_release);
}

void pgc_apply_display(pgc_t *pgc)
{
    // The exchange takes the request exactly once, and a request made after it stays for the next
    // call. Its acquire side pairs with the release store of the requester, so the selection and
    // size read below are the new ones.
    if (!pgc->display_pending.exchange(0, std::memory_order_acq_rel))
        return;
    if (pgc->cga_selected.load(std::memory_order_relaxed))
        mem_mapping_enable(&pgc->cga_mapping);
    else
        mem_mapping_disable(&pgc->cga_mapping);
    pgc_recalctimings(pgc);
}

void pgc_recalctimings(pgc_t *pgc)
{
    const double clock = pgc->cga_selected.load(std::memory_order_relaxed) ? PGC_CGA_CLOCK : pgc->native_pixel_clock;
    // Timer units per pixel, with 32 fraction bits. At 25.175 MHz a 640-pixel line is active for
    // about 25.4 microseconds, followed by a blanked part of 11 pixel times.
    const double ticks = (double)cpuclock * 4294967296.0 / (clock > 0 ? clock : PGC_CGA_CLOCK);
    pgc->dispontime = (uint64_t)(ticks * pgc->screenw.load(std::memory_order_relaxed));
    pgc->dispofftime = (uint64_t)(ticks * 11);
    // A zero period would fire the line timer forever at one instant.
    if (!pgc->dispontime)
        pgc->dispontime = 1;
    if (!pgc->dispofftime)
        pgc->dispofftime = 1;
}

void pgc_speed_changed(void *p) { pgc_recalctimings(static_cast<pgc_t *>(p)); }

namespace {

void set_status(pgc_t *pgc, uint8_t set, uint8_t clear)
{
    pgc_comm_set(pgc, PGC_CGA_STATUS, (uint8_t)((pgc_comm(pgc, PGC_CGA_STATUS) | set) & ~clear));
}

void frame_end(int w, int h, int bpp)
{
    if (w != xsize || h != ysize) {
        xsize = w;
        ysize = h;
    }
    video_blit_memtoscreen(0, 0, 0, h, w, h);
    frames++;
    video_res_x = w;
    video_res_y = h;
    video_bpp = bpp;
}

} // namespace

void pgc_poll(void *p)
{
    pgc_t *pgc = static_cast<pgc_t *>(p);
    // Done first so that the size and timings used for this line belong to the display that is now
    // selected.
    pgc_apply_display(pgc);
    if (pgc->cga_selected.load(std::memory_order_relaxed)) {
        pgc_cga_poll(pgc);
        return;
    }
    const int w = (int)pgc->screenw.load(std::memory_order_relaxed);
    const int h = (int)pgc->screenh.load(std::memory_order_relaxed);

    // A line takes two events. The first comes at the end of the active part: it draws the line,
    // sets status bit 0 and waits out the blanking. The second clears the bit and waits for the
    // next active part.
    if (!pgc->displine_phase) {
        timer_advance_enable(&pgc->timer, pgc->dispofftime);
        set_status(pgc, 1, 0);
        pgc->displine_phase = 1;
        if (buffer32) {
            const int line = pgc->displine & 0x7FF;
            const uint32_t background = pgc_lut(pgc, 0);
            // Vertical blanking and lines below the end of image memory are filled with colour 0
            // of the look-up table.
            if (pgc->vdispen && (uint32_t)pgc->displine < pgc->maxh) {
                // The last frame may still be on its way to the screen, so its buffer must be
                // released before the first new line overwrites it.
                if (!pgc->displine)
                    video_wait_for_buffer();
                uint32_t *dst = buffer32->line[line];
                const int pan_x = pgc->pan_x.load(std::memory_order_relaxed);
                const int row = pgc->displine - 2 * pgc->pan_y.load(std::memory_order_relaxed);
                const bool row_in = row >= 0 && (uint32_t)row < pgc->maxh;
                const uint8_t *src = row_in ? pgc->vram + (size_t)row * pgc->maxw : nullptr;
                for (int x = 0; x < w && x < buffer32->w; x++) {
                    const int px = x + pan_x;
                    dst[x] = (row_in && px >= 0 && (uint32_t)px < pgc->maxw) ? pgc_lut(pgc, pgc_vram_get(src + px))
                                                                             : background;
                }
            } else {
                hline(buffer32, 0, line, w, background);
            }
        }
        pgc->displine++;
        // Status bit 3 marks vertical blanking, which lasts 32 lines: with 480 visible lines the
        // counter runs to 512 before it returns to 0.
        if (pgc->displine == h) {
            pgc->vdispen = 0;
            set_status(pgc, 8, 0);
        }
        // The comparison is not for equality because a switch to a lower display can leave the
        // counter beyond the new end.
        if (pgc->displine >= h + 32) {
            set_status(pgc, 0, 8);
            pgc->vdispen = 1;
            pgc->displine = 0;
        }
    } else {
        // Bit 0 stays set throughout vertical blanking, as it is cleared just for displayed lines.
        if (pgc->vdispen)
            set_status(pgc, 0, 1);
        timer_advance_enable(&pgc->timer, pgc->dispontime);
        pgc->displine_phase = 0;
        // The counter was advanced in the first event, so it equals h right after the last visible
        // line was drawn. The finished frame is handed over there, once.
        if (pgc->displine == h) {
            frame_end(w, h, 8);
            pgc->blink++;
        }
    }
}

void pgc_cga_poll(pgc_t *pgc)
{
    const uint8_t m = pgc_comm(pgc, PGC_CGA_MODE);
    const uint8_t col = pgc_comm(pgc, PGC_CGA_COLOUR);

    if (!pgc->displine_phase) {
        timer_advance_enable(&pgc->timer, pgc->dispofftime);
        set_status(pgc, 1, 0);
        pgc->displine_phase = 1;
        if (buffer32) {
            const int line = pgc->displine & 0x7FF;
            if (pgc->vdispen) {
                if (!pgc->displine)
                    video_wait_for_buffer();
                // Mode bit 1 selects graphics and bit 4 its 640-pixel form. Without bit 1, bit 0
                // chooses between 80 and 40 text columns.
                if ((m & 0x12) == 0x12)
                    pgc_cga_gfx80(pgc);
                else if (m & 0x02)
                    pgc_cga_gfx40(pgc);
                else if (m & 0x01)
                    pgc_cga_text(pgc, 80);
                else
                    pgc_cga_text(pgc, 40);
            } else {
                // Blank lines take the border colour from the colour register, except in 640-pixel
                // graphics, where that register holds the foreground and the border is black.
                hline(buffer32, 0, line, 640, ((m & 0x12) == 0x12) ? 0 : (col & 0xF));
            }
            // The renderers and the blank fill leave colour numbers 0 to 15 in the row, and this
            // pass replaces them in place with screen colours. It must run once for each line,
            // since a second pass would take colours for numbers.
            uint32_t *dst = buffer32->line[line];
            for (int x = 0; x < 640; x++)
                dst[x] = cgapal[dst[x] & 0xF];
        }
        pgc->displine++;
        if (pgc->displine == 400) {
            set_status(pgc, 8, 0);
            pgc->vdispen = 0;
        }
        if (pgc->displine >= 432) {
            set_status(pgc, 0, 8);
            pgc->vdispen = 1;
            pgc->displine = 0;
        }
    } else {
        if (pgc->vdispen)
            set_status(pgc, 0, 1);
        timer_advance_enable(&pgc->timer, pgc->dispontime);
        pgc->displine_phase = 0;
        if (pgc->displine == 400) {
            frame_end(640, 400, (m & 0x12) == 0x12 ? 1 : ((m & 0x12) == 2 ? 2 : 0));
            pgc->blink++;
        }
    }
}

namespace {

inline uint8_t crtc(const pgc_t *pgc, int reg) { return pgc_comm(pgc, PGC_CGA_CRTC + reg); }

inline int cga_start(const pgc_t *pgc) { return ((crtc(pgc, 12) & 0x3F) << 8) | crtc(pgc, 13); }

// The 40 words of graphics line n, high byte first.
inline uint16_t gfx_word(const pgc_t *pgc, int n, int k)
{
    const int base = ((n & 2) << 12) + (n >> 2) * 80 + cga_start(pgc) + 2 * k;
    return (uint16_t)((pgc->cga_vram[base & 0x3FFF] << 8) | pgc->cga_vram[(base + 1) & 0x3FFF]);
}

} // namespace

void pgc_cga_text(pgc_t *pgc, int w)
{
    const int n = pgc->displine;
    uint32_t *dst = buffer32->line[n & 0x7FF];
    const uint8_t m = pgc_comm(pgc, PGC_CGA_MODE);
    const int row_height = 2 * crtc(pgc, 9) + 2;
    const int sc = (n & 15) % row_height;
    const int row = n / row_height;
    const int ma = cga_start(pgc);
    const int cursor = ((crtc(pgc, 14) & 0x3F) << 8) | crtc(pgc, 15);
    const bool blink_phase = pgc->blink & 8;
    const uint8_t r10 = crtc(pgc, 10), r11 = crtc(pgc, 11);
    const bool cursor_line = blink_phase && (r10 & 0x60) != 0x20 && (r10 & 0x1F) <= sc / 2 && sc / 2 <= (r11 & 0x1F);
    const int cell_w = (w == 80) ? 8 : 16;

    for (int x = 0; x < w; x++) {
        const int addr = ma + row * w + x;
        // Characters sit at even addresses and their attributes right behind them. The mask keeps
        // the pair together and wraps it within 16 KB.
        const uint8_t chr = pgc->cga_vram[(addr * 2) & 0x3FFE];
        const uint8_t attr = pgc->cga_vram[((addr * 2) & 0x3FFE) + 1];
        const bool is_cursor = ((addr & 0xFFFF) == cursor) && cursor_line;
        uint8_t fg = attr & 0xF, bg = attr >> 4;
        // With mode bit 5 set, attribute bit 7 means blinking and the background has 8 colours;
        // otherwise it is the fourth background bit. A blinking character disappears by taking the
        // background colour, but not in the cell where the cursor shows.
        if (m & 0x20) {
            bg = (attr >> 4) & 7;
            if (blink_phase && (attr & 0x80) && !is_cursor)
                fg = bg;
        }
        const uint8_t glyph = fontdatm[chr][sc];
        uint32_t *out = dst + x * cell_w;
        for (int c = 0; c < 8; c++) {
            uint8_t colour = (glyph & (0x80 >> c)) ? fg : bg;
            // Inverting all four colour bits swaps glyph and background for recognisable
            // opposites, so the cursor shows on whatever lies below it.
            if (is_cursor)
                colour ^= 15;
            if (cell_w == 8) {
                out[c] = colour;
            } else {
                out[c * 2] = out[c * 2 + 1] = colour;
            }
        }
    }
}

void pgc_cga_gfx40(pgc_t *pgc)
{
    const int n = pgc->displine;
    uint32_t *dst = buffer32->line[n & 0x7FF];
    const uint8_t m = pgc_comm(pgc, PGC_CGA_MODE);
    const uint8_t col = pgc_comm(pgc, PGC_CGA_COLOUR);
    const int base = (col & 0x10) ? 8 : 0;
    uint8_t pal[4];
    pal[0] = col & 0xF;
    // Mode bit 2 takes precedence over the palette choice in colour bit 5. Bit 4 adds 8 for the
    // bright versions: a colour register of 30h gives 0, 11, 13 and 15 when mode bit 2 is clear.
    if (m & 4) {
        pal[1] = (uint8_t)(base + 3), pal[2] = (uint8_t)(base + 4), pal[3] = (uint8_t)(base + 7);
    } else if (col & 0x20) {
        pal[1] = (uint8_t)(base + 3), pal[2] = (uint8_t)(base + 5), pal[3] = (uint8_t)(base + 7);
    } else {
        pal[1] = (uint8_t)(base + 2), pal[2] = (uint8_t)(base + 4), pal[3] = (uint8_t)(base + 6);
    }
    for (int k = 0; k < 40; k++) {
        const uint16_t word = gfx_word(pgc, n, k);
        for (int i = 0; i < 8; i++) {
            // The leftmost pixel is in the top two bits of the word. Each is drawn twice, so 40
            // words of 8 pixels fill 640 columns.
            const uint8_t c = pal[(word >> (14 - 2 * i)) & 3];
            dst[k * 16 + i * 2] = dst[k * 16 + i * 2 + 1] = c;
        }
    }
}

void pgc_cga_gfx80(pgc_t *pgc)
{
    const int n = pgc->displine;
    uint32_t *dst = buffer32->line[n & 0x7FF];
    // In this mode the low four bits of the colour register are the colour of set bits; clear bits
    // are black.
    const uint8_t fg = pgc_comm(pgc, PGC_CGA_COLOUR) & 0xF;
    for (int k = 0; k < 40; k++) {
        const uint16_t word = gfx_word(pgc, n, k);
        for (int i = 0; i < 16; i++)
            dst[k * 16 + i] = (word & (0x8000 >> i)) ? fg : 0;
    }
}
