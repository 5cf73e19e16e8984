#pragma once
// The user-mode network stack (libslirp) behind the network cards, and the frame queue that
// carries frames from the stack to the card. One stack per process, owned by the fitted card.
#include <cstddef>
#include <cstdint>
#include <mutex>

#include <sys/select.h>
#include <sys/types.h>

struct Slirp;

constexpr int SLIRP_PACKET_MAX = 2000; // longer frames from the stack are cut
constexpr int QUEUE_MAX = 100;

struct slirp_packet_t {
    int32_t length;
    uint8_t data[SLIRP_PACKET_MAX];
};

// Circular: a new item goes to slot (head + count) mod QUEUE_MAX. The queue owns the frames
// it holds; whoever takes one out frees it (delete). Every operation takes the lock, so a
// back end on another thread may enter frames while the emulation thread takes them.
struct queue_t {
    slirp_packet_t *items[QUEUE_MAX];
    int32_t head;
    int32_t count;
    std::mutex lock;
};

// Null when out of memory (logged; the stack then does not start).
queue_t *QueueCreate();
void QueueDestroy(queue_t *q);
// 1 when the frame was taken, 0 when the queue is full (the caller keeps the frame).
int QueueEnter(queue_t *q, slirp_packet_t *frame);
int QueuePeek(queue_t *q);
slirp_packet_t *QueueDelete(queue_t *q);
int QueueIsEmpty(queue_t *q);
int QueueIsFull(queue_t *q);

// Stack state.
extern Slirp *slirp_instance;
extern queue_t *slirpq;
extern int net_is_slirp;     // 1 while the stack is in use (initially 1)
extern int net_slirp_inited; // 1 from a successful start to close
extern int net_is_pcap;      // always 0: there is no host capture back end
extern int fizz;             // divider of the stack poll

// Descriptor polling state for one stack poll.
constexpr int SLIRP_POLL_FDS_MAX = 256;
struct slirp_poll_fd_t {
    int32_t fd;
    int32_t events;
};
extern fd_set slirp_rfds, slirp_wfds, slirp_xfds;
extern int slirp_nfds;
extern slirp_poll_fd_t poll_fds[SLIRP_POLL_FDS_MAX];
extern int poll_fd_count;

// libslirp callbacks.
ssize_t tavo_slirp_send_packet(const void *buf, size_t len, void *opaque);
void tavo_slirp_guest_error(const char *msg, void *opaque);
int64_t tavo_slirp_clock_get_ns(void *opaque);
int tavo_add_poll(int fd, int events, void *opaque);
int tavo_get_revents(int idx, void *opaque);

// Starts the stack (second half of the card's init) and closes it (second half of its close).
void network_slirp_start();
void network_slirp_close();
// 1 while transmitted frames reach a stack (libslirp or an installed back end).
int network_link_up();
// Hands one guest frame to the stack; nothing when it is not up.
void network_transmit(const uint8_t *frame, int length);
// One frame from the stack towards the guest: cut to SLIRP_PACKET_MAX and queued; dropped
// when the queue is full or absent. Returns len, or -1 when the frame could not be allocated.
ssize_t network_receive(const void *buf, size_t len);
// One stack poll: descriptors filled, a select that never blocks, then the stack's poll.
void slirp_tic();

// A back end in place of libslirp, for tests and other hosts: set before the card's init, it
// receives every transmitted frame; its received frames enter through network_receive (from
// any thread, but only between the stack's start and close). Null restores libslirp.
struct network_backend_t {
    void (*transmit)(const uint8_t *frame, int length, void *priv);
    void *priv;
};
void network_set_backend(const network_backend_t *backend);
