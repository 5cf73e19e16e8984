// Scancode tables and the per-slice scan of the host key state.
#include "machines/keyboard.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/board.h"
#include "core/config.h"
#include "core/log.h"

uint8_t tavo_key[KEYBOARD_KEYS];

PPI ppi;

uint8_t oldkey[KEYBOARD_KEYS];
const scancode_t *at_scancodes;
void (*keyboard_send)(uint8_t val);
int keyboard_scan = 1;

namespace {


constexpr scancode_t seq(std::initializer_list<uint8_t> make, std::initializer_list<uint8_t> brk)
{
    scancode_t s{};
    int i = 0;
    for (uint8_t b : make)
        s.make[i++] = b;
    i = 0;
    for (uint8_t b : brk)
        s.brk[i++] = b;
    return s;
}

// Set-2 codes of the single-byte host keys 01h-58h (index = host key).
constexpr uint8_t set2_single[0x59] = {
    0x00, 0x76, 0x16, 0x1e, 0x26, 0x25, 0x2e, 0x36, 0x3d, 0x3e, 0x46, 0x45, 0x4e, 0x55, 0x66, 0x0d,
    0x15, 0x1d, 0x24, 0x2d, 0x2c, 0x35, 0x3c, 0x43, 0x44, 0x4d, 0x54, 0x5b, 0x5a, 0x14, 0x1c, 0x1b,
    0x23, 0x2b, 0x34, 0x33, 0x3b, 0x42, 0x4b, 0x4c, 0x52, 0x0e, 0x12, 0x5d, 0x1a, 0x22, 0x21, 0x2a,
    0x32, 0x31, 0x3a, 0x41, 0x49, 0x4a, 0x59, 0x7c, 0x11, 0x29, 0x58, 0x05, 0x06, 0x04, 0x0c, 0x03,
    0x0b, 0x83, 0x0a, 0x01, 0x09, 0x77, 0x7e, 0x6c, 0x75, 0x7d, 0x7b, 0x6b, 0x73, 0x74, 0x79, 0x69,
    0x72, 0x7a, 0x70, 0x71, 0x84, 0x60, 0x61, 0x78, 0x07,
};

// The E0-prefixed host keys with their set-2 second byte and the set-3 single byte (0 = none).
struct e0_key_t {
    uint16_t key;
    uint8_t set2, set3;
};
constexpr e0_key_t e0_keys[] = {
    {0x9c, 0x5a, 0x79}, {0x9d, 0x14, 0x58}, {0xb5, 0x4a, 0x77}, {0xb7, 0x7c, 0x57}, {0xb8, 0x11, 0x39},
    {0xc7, 0x6c, 0x6e}, {0xc8, 0x75, 0x63}, {0xc9, 0x7d, 0x6f}, {0xcb, 0x6b, 0x61}, {0xcd, 0x74, 0x6a},
    {0xcf, 0x69, 0x65}, {0xd0, 0x72, 0x60}, {0xd1, 0x7a, 0x6d}, {0xd2, 0x70, 0x67}, {0xd3, 0x71, 0x64},
    {0xdb, 0x1f, 0x8b}, {0xdc, 0x27, 0x8c}, {0xdd, 0x00, 0x00},
};

constexpr scancode_table_t make_set1()
{
    scancode_table_t t{};
    for (int k = 1; k <= 0x58; k++)
        t[k] = seq({uint8_t(k)}, {uint8_t(k | 0x80)});
    for (const e0_key_t &e : e0_keys) {
        uint8_t c = uint8_t(e.key - 0x80);
        t[e.key] = seq({0xe0, c}, {0xe0, uint8_t(c | 0x80)});
    }
    return t;
}

constexpr scancode_table_t make_set2()
{
    scancode_table_t t{};
    for (int k = 1; k <= 0x58; k++)
        t[k] = seq({set2_single[k]}, {0xf0, set2_single[k]});
    for (const e0_key_t &e : e0_keys)
        if (e.set2)
            t[e.key] = seq({0xe0, e.set2}, {0xe0, 0xf0, e.set2});
    return t;
}

constexpr scancode_table_t make_set3()
{
    scancode_table_t t{};
    for (int k = 1; k <= 0x58; k++) {
        uint8_t c = set2_single[k];
        if (k == 0x1d)
            c = 0x19;
        else if (k == 0x3a)
            c = 0x14;
        else if (k == 0x2b)
            c = 0x5c;
        else if (k == 0x56)
            continue;
        t[k] = seq({c}, {0xf0, c});
    }
    for (const e0_key_t &e : e0_keys)
        if (e.set3)
            t[e.key] = seq({e.set3}, {0xf0, e.set3});
    return t;
}

constexpr scancode_table_t make_xt()
{
    scancode_table_t t{};
    for (int k = 1; k <= 0x53; k++)
        t[k] = seq({uint8_t(k)}, {uint8_t(k | 0x80)});
    // The E0 keys send their single-byte twin.
    for (const e0_key_t &e : e0_keys) {
        if (e.key >= 0xdb)
            continue;
        uint8_t c = uint8_t(e.key - 0x80);
        t[e.key] = seq({c}, {uint8_t(c | 0x80)});
    }
    return t;
}

constexpr scancode_table_t make_tandy()
{
    scancode_table_t t = make_xt();
    auto one = [](uint8_t c) { return seq({c}, {uint8_t(c | 0x80)}); };
    t[0x2b] = one(0x47);
    t[0x53] = one(0x56);
    t[0x9c] = one(0x57);
    t[0x9d] = scancode_t{};
    t[0xc8] = one(0x29);
    t[0xcb] = one(0x2b);
    t[0xcd] = one(0x4e);
    t[0xd0] = one(0x4a);
    return t;
}

void send_bytes(const uint8_t *b)
{
    if (!keyboard_send)
        return;
    for (int i = 0; i < 8 && b[i]; i++)
        keyboard_send(b[i]);
}

// AT boards, and boards without the AT flag whose AT controller takes the keys.
bool at_class()
{
    return AT || keyboard_at_is_sink();
}

} // namespace

constexpr scancode_table_t scancode_set1 = [] {
    scancode_table_t t = make_set1();
    t[0xb7] = seq({0xe0, 0x37}, {0xe0, 0xb7}); // print screen sends no fake shifts
    return t;
}();
constexpr scancode_table_t scancode_set2 = make_set2();
constexpr scancode_table_t scancode_set3 = make_set3();
constexpr scancode_table_t scancode_xt = make_xt();
constexpr scancode_table_t scancode_tandy = make_tandy();

void keyboard_set_scancode_set(int set)
{
    static const scancode_table_t *const sets[3] = {&scancode_set1, &scancode_set2, &scancode_set3};
    if (set < 0 || set > 2) {
        pclog("Invalid scancode set: %i\n", set);
        return;
    }
    at_scancodes = sets[set]->data();
}

void keyboard_send_scancode(int key, int released)
{
    if (!keyboard_scan || key < 0 || key >= KEYBOARD_KEYS)
        return;
    const scancode_t *table = at_class() ? at_scancodes : scancode_xt.data();
    if (!table)
        return;
    send_bytes(released ? table[key].brk : table[key].make);
}

namespace {

// Key events on their way to the controller, oldest first. Presses and releases are kept
// apart however close they come, so the guest sees every one of them, in order.
struct key_event_t {
    uint16_t key;
    uint8_t down;
    uint8_t repeat; // a typematic repeat of a held key (make bytes, no state change)
};
constexpr int EVENT_QUEUE_SIZE = 256; // a power of two
key_event_t events[EVENT_QUEUE_SIZE];
unsigned events_start, events_end; // free-running indices
bool events_empty() { return events_start == events_end; }

uint8_t key_down[KEYBOARD_KEYS]; // as the guest's keyboard has sent them
void (*paced_send)(uint8_t val); // the controller that calls keyboard_feed
int feed_wait_us;                // time left before the next event may go out

// Typematic repeat of the last key pressed while it stays down.
constexpr uint8_t TYPEMATIC_DEFAULT = 0x2b; // 10.9 characters a second after 500 ms
int repeat_key = -1;
int repeat_wait_us;
int repeat_delay_us, repeat_period_us;

// The time a real keyboard takes to clock one byte out.
constexpr int BYTE_US = 1000;

bool is_modifier(int k)
{
    return k == 0x1d || k == 0x2a || k == 0x36 || k == 0x38 || k == 0x9d || k == 0xb8 || k == 0xdb ||
           k == 0xdc;
}

void push_event(int key, bool down, bool repeat)
{
    if (events_end - events_start >= EVENT_QUEUE_SIZE) {
        pclog_limited("keyboard: host key queue full, oldest event dropped\n");
        events_start++;
    }
    events[events_end++ % EVENT_QUEUE_SIZE] = {uint16_t(key), uint8_t(down), uint8_t(repeat)};
}

const scancode_t *current_table()
{
    return TANDY ? scancode_tandy.data() : at_class() ? at_scancodes : scancode_xt.data();
}

int count_bytes(const uint8_t *b)
{
    int n = 0;
    while (n < 8 && b[n])
        n++;
    return n;
}

// Sends the oldest event; the number of bytes it took on the wire.
int deliver_event()
{
    const key_event_t ev = events[events_start++ % EVENT_QUEUE_SIZE];
    const scancode_t *table = current_table();
    if (!table)
        return 0;
    if (ev.repeat) {
        if (!key_down[ev.key] || repeat_key != ev.key)
            return 0; // released meanwhile
        send_bytes(table[ev.key].make);
        return count_bytes(table[ev.key].make);
    }
    key_down[ev.key] = ev.down;
    if (ev.down) {
        repeat_key = ev.key;
        repeat_wait_us = repeat_delay_us;
    } else if (repeat_key == ev.key)
        repeat_key = -1;
    const uint8_t *b = ev.down ? table[ev.key].make : table[ev.key].brk;
    send_bytes(b);
    return count_bytes(b);
}

// Host keys written straight into tavo_key (the frontend's polled state) become events:
// modifier presses first and modifier releases last, so that Shift and its key pressed at once
// arrive as a shifted key.
void queue_state_changes()
{
    for (int pass = 0; pass < 3; pass++)
        for (int k = 0; k < KEYBOARD_KEYS; k++) {
            const bool now = tavo_key[k] != 0;
            if (now == (oldkey[k] != 0))
                continue;
            const bool mod = is_modifier(k);
            if ((pass == 0 && !(mod && now)) || (pass == 1 && mod) || (pass == 2 && !(mod && !now)))
                continue;
            oldkey[k] = now;
            push_event(k, now, false);
        }
}

} // namespace

void keyboard_host_event(int key, int down)
{
    if (key < 0 || key >= KEYBOARD_KEYS)
        return;
    tavo_key[key] = down ? 1 : 0;
    if (oldkey[key] == tavo_key[key])
        return; // a host repeat of a held key: the keyboard repeats on its own
    oldkey[key] = tavo_key[key];
    push_event(key, down != 0, false);
}

void keyboard_set_paced()
{
    paced_send = keyboard_send;
}

void keyboard_feed(int poll_us)
{
    if (feed_wait_us > 0)
        feed_wait_us -= poll_us;
    if (!keyboard_scan || feed_wait_us > 0 || events_empty() || paced_send != keyboard_send)
        return;
    feed_wait_us = deliver_event() * BYTE_US;
}

void keyboard_set_typematic(uint8_t val)
{
    static const int delays_ms[4] = {250, 500, 750, 1000};
    repeat_delay_us = delays_ms[(val >> 5) & 3] * 1000;
    // Period (8 + A) x 2^B x 4.17 ms, A bits 0-2 and B bits 3-4: 30 to 2 characters a second.
    repeat_period_us = (8 + (val & 7)) * (1 << ((val >> 3) & 3)) * 4170;
}

void keyboard_process()
{
    if (!repeat_delay_us)
        keyboard_set_typematic(TYPEMATIC_DEFAULT);
    if (!keyboard_scan)
        return;
    queue_state_changes();
    if (repeat_key >= 0 && key_down[repeat_key]) {
        repeat_wait_us -= 10000;
        if (repeat_wait_us <= 0 && events_empty()) {
            push_event(repeat_key, true, true);
            repeat_wait_us = std::max(0, repeat_wait_us + repeat_period_us);
        } else if (repeat_wait_us < 0)
            repeat_wait_us = 0; // due, but queued events go first
    }
    // A controller that does not pace the keyboard takes one event per slice.
    if (paced_send != keyboard_send && !events_empty())
        deliver_event();
}

void keyboard_clear_state()
{
    memset(oldkey, 0, sizeof(oldkey));
    memset(key_down, 0, sizeof(key_down));
    events_start = events_end = 0;
    repeat_key = -1;
    feed_wait_us = 0;
    keyboard_set_typematic(TYPEMATIC_DEFAULT);
}

// The scancode layer's part of a save state: the events on their way to the controller, the
// keys as the guest's keyboard sent them, the pacing and repeat, the scancode set and whether
// the keyboard scans. The host key state goes too, since the next events follow from it.
void keyboard_state(void (*fn)(void *user, void *addr, size_t size), void *user)
{
    fn(user, events, sizeof(events));
    fn(user, &events_start, sizeof(events_start));
    fn(user, &events_end, sizeof(events_end));
    fn(user, key_down, sizeof(key_down));
    fn(user, tavo_key, sizeof(tavo_key));
    fn(user, oldkey, sizeof(oldkey));
    fn(user, &feed_wait_us, sizeof(feed_wait_us));
    fn(user, &repeat_key, sizeof(repeat_key));
    fn(user, &repeat_wait_us, sizeof(repeat_wait_us));
    fn(user, &repeat_delay_us, sizeof(repeat_delay_us));
    fn(user, &repeat_period_us, sizeof(repeat_period_us));
    fn(user, &keyboard_scan, sizeof(keyboard_scan));
    static const scancode_table_t *const sets[3] = {&scancode_set1, &scancode_set2, &scancode_set3};
    int32_t set = -1;
    for (int i = 0; i < 3; i++)
        if (at_scancodes == sets[i]->data())
            set = i;
    fn(user, &set, sizeof(set));
    if (set >= 0 && set < 3)
        at_scancodes = sets[set]->data();
}

bool keyboard_state_fits()
{
    bool ok = events_end - events_start <= unsigned(EVENT_QUEUE_SIZE) && repeat_key >= -1 &&
              repeat_key < KEYBOARD_KEYS;
    for (int k = 0; k < KEYBOARD_KEYS; k++)
        ok &= key_down[k] <= 1;
    for (const key_event_t &e : events)
        ok &= e.key < KEYBOARD_KEYS;
    return ok;
}
