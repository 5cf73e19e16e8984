#pragma once
// Save states: one flat image of the running machine, produced and consumed by one walker that
// visits the machine in a fixed order and counts, saves or loads each item.
#include <cstddef>
#include <cstdint>

#include "core/savestate_types.h"

// Header: magic "TAVS1" and three zero bytes, version, then eight values that must match.
constexpr char SS_MAGIC[8] = {'T', 'A', 'V', 'S', '1', 0, 0, 0};
constexpr uint32_t SS_VERSION = 4;
constexpr size_t SS_HEADER_SIZE = 44;

int lr_state_supported(); // 1 when the running configuration can be saved
int lr_state_board();     // board kind of the current machine (0: cannot be saved)
// The running mouse's record and keep list: 0 when there is none, SIZE_MAX for a mouse that
// cannot be saved.
size_t lr_state_mouse(void **record, ss_keep_t **keep);

// 0 when the running configuration cannot be saved, else the size of a state.
size_t lr_state_size();
// The size a frontend should offer for its buffers: the largest state this configuration can
// give (every page of RAM and of the large buffers stored), so that it stays the same while the
// machine runs, as a frontend's rewind needs. A save fills the room after the state with zeros.
size_t lr_state_size_room();
// 1 on success; a buffer larger than lr_state_size() is filled with zero padding.
int lr_state_save(uint8_t *buf, size_t size);
int lr_state_load(const uint8_t *buf, size_t size); // 1 on success; on failure nothing changed

// The walker over a stream; returns the stream's ok.
int lr_state_run(ss_stream_t *s);

// Step primitives; all do nothing once s->ok is 0.
void ss_header(ss_stream_t *s);
void ss_raw_cb(void *s, void *ptr, size_t size); // s is an ss_stream_t (also a callback)
void ss_struct(ss_stream_t *s, void *record, size_t size, const ss_keep_t *keep);
void ss_dev(ss_stream_t *s, ss_dev_t *d);

// *a - *b, for sorting lists of integer option values.
int lr_cmp_int(const int *a, const int *b);
