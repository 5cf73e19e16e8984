#pragma once
// The records a component's save-state function fills. The walker that uses them is in
// frontend/savestate.h; components include only this header.
#include <cstddef>
#include <cstdint>

// The byte stream every step of the walk works on.
struct ss_stream_t {
    uint8_t *buf;    // null while counting
    size_t capacity; // bytes in buf
    size_t pos;      // bytes consumed so far (the size, when counting)
    int loading;     // 1: buffer into the machine; 0: machine into the buffer
    int ok;          // 1 until a step fails; then every later step does nothing
};

// One byte range of a record that a load leaves as the running machine has it (host pointers,
// callbacks, event timers). A list ends at an entry of length 0.
struct ss_keep_t {
    size_t offset;
    size_t length;
};

// The range of one field of a record, for keep lists.
#define SS_KEEP(type, field) \
    ss_keep_t { offsetof(type, field), sizeof(((type *)nullptr)->field) }
// From the start of field first to the end of field last.
#define SS_KEEP_RANGE(type, first, last)                                                      \
    ss_keep_t                                                                              \
    {                                                                                       \
        offsetof(type, first), offsetof(type, last) + sizeof(((type *)nullptr)->last) -     \
                                   offsetof(type, first)                                    \
    }
#define SS_KEEP_END \
    ss_keep_t { 0, 0 }

#define SS_EXTRA_MAX 4
#define SS_OPL_MAX 3

// What a device's state function reports. The walker hands it zeroed; chains (next) are
// walked in order.
struct ss_dev_t {
    void *state;   // the device's record, or null
    size_t size;   // its size in bytes
    const ss_keep_t *keep; // its keep list, or null
    void *extra[SS_EXTRA_MAX];        // further raw blocks (null = none)
    size_t extra_len[SS_EXTRA_MAX];
    void (*prepare)(void *state);     // before a save and before a load
    void (*preload)(void *state);     // before the walk of a load
    void (*loaded)(void *state);      // after a successful load
    ss_dev_t *next;                   // a further descriptor of the same device
    int opl_count;                    // OPL chips the device owns (0-3)
    int opl[SS_OPL_MAX];              // their chip numbers in the OPL front end
    // After the walk of a load, before any loaded callback: 0 when a loaded field would index
    // host memory out of range or size a copy wrongly. The load is then undone.
    int (*check)(void *state);
    // The layout version of the device's record, stored in the state beside the device's name
    // (head of a chain only): a state of another version is refused naming the device. Raise
    // it whenever the saved bytes change meaning.
    uint32_t version;
};
