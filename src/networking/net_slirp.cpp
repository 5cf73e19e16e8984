// The user-mode network stack behind the cards: libslirp with a private 10.2.0.0/24 network,
// DHCP, DNS and NAT, fixed forwards from host ports into the guest, and the frame queue.
#include "networking/net_slirp.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

#include <slirp/libslirp.h>

#include "core/log.h"

// Stays null while an installed back end replaces libslirp, so it is no test for a running stack;
// network_link_up is.
Slirp *slirp_instance;
queue_t *slirpq;
int net_is_slirp = 1;
int net_slirp_inited;
int net_is_pcap;
int fizz;

fd_set slirp_rfds, slirp_wfds, slirp_xfds;
int slirp_nfds;
slirp_poll_fd_t poll_fds[SLIRP_POLL_FDS_MAX];
int poll_fd_count;

namespace {

network_backend_t backend;     // the installed replacement of libslirp, if any
bool backend_active;           // the running stack is that back end

// These callbacks do nothing: libslirp's timer serves IPv6 router advertisements, which the start
// turns off, and slirp_tic collects the descriptors afresh on each poll, so none need registering.
void *tavo_slirp_timer_new(SlirpTimerCb, void *, void *) { return nullptr; }
void tavo_slirp_timer_free(void *, void *) {}
void tavo_slirp_timer_mod(void *, int64_t, void *) {}
void tavo_slirp_register_poll_fd(int, void *) {}
void tavo_slirp_unregister_poll_fd(int, void *) {}
void tavo_slirp_notify(void *) {}

const SlirpCb tavo_slirp_callbacks = {
    tavo_slirp_send_packet,
    tavo_slirp_guest_error,
    tavo_slirp_clock_get_ns,
    tavo_slirp_timer_new,
    tavo_slirp_timer_free,
    tavo_slirp_timer_mod,
    tavo_slirp_register_poll_fd,
    tavo_slirp_unregister_poll_fd,
    tavo_slirp_notify,
    nullptr,
    nullptr,
};

in_addr ipv4(const char *text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a;
}

// One forward: {0, 42380, 80} carries TCP connections from host port 42380 to port 80 of the
// guest.
struct hostfwd_t {
    int is_udp;
    int host_port;
    int guest_port;
};
constexpr hostfwd_t hostfwds[] = {
    {0, 42323, 23}, {0, 42380, 80},  {0, 42443, 443}, {0, 42322, 22},
    {1, 2213, 2213}, {1, 2231, 2231}, {1, 2271, 2271},
};

// The queue that a successful start sets up.
bool start_queue()
{
    // On failure the cleared flags make network_link_up answer 0, but the caller has to undo its
    // own half: the back end flag or the libslirp instance.
    slirpq = QueueCreate();
    if (slirpq)
        return true;
    net_slirp_inited = 0;
    net_is_slirp = 0;
    return false;
}

} // namespace

queue_t *QueueCreate()
{
    queue_t *q = new (std::nothrow) queue_t();
    if (!q)
        pclog("Insufficient Memory for new Queue.\n");
    return q;
}

void QueueDestroy(queue_t *q)
{
    if (!q)
        return;
    // Frames still waiting belong to the queue and are freed with it. The lock is not taken, so no
    // other thread may use the queue by now.
    for (int c = 0; c < q->count; c++)
        delete q->items[(q->head + c) % QUEUE_MAX];
    delete q;
}

int QueueEnter(queue_t *q, slirp_packet_t *frame)
{
    std::lock_guard<std::mutex> guard(q->lock);
    if (q->count >= QUEUE_MAX)
        return 0;
    // With head 98 and count 3 the frame goes to slot 101 mod 100 = 1; the check above keeps it
    // off frames not yet taken.
    q->items[(q->head + q->count) % QUEUE_MAX] = frame;
    q->count++;
    return 1;
}

int QueuePeek(queue_t *q)
{
    std::lock_guard<std::mutex> guard(q->lock);
    // A snapshot: a back end on another thread may change the count once the lock is released.
    return q->count;
}

slirp_packet_t *QueueDelete(queue_t *q)
{
    std::lock_guard<std::mutex> guard(q->lock);
    if (q->count <= 0)
        return nullptr;
    slirp_packet_t *frame = q->items[q->head];
    q->items[q->head] = nullptr;
    q->head = (q->head + 1) % QUEUE_MAX;
    q->count--;
    return frame;
}

int QueueIsEmpty(queue_t *q)
{
    return QueuePeek(q) <= 0;
}

int QueueIsFull(queue_t *q)
{
    return QueuePeek(q) >= QUEUE_MAX;
}

ssize_t network_receive(const void *buf, size_t len)
{
    slirp_packet_t *frame = new (std::nothrow) slirp_packet_t;
    if (!frame)
        return -1;
    // A 2,500-byte frame keeps its first 2,000 bytes, so the copy stays inside data.
    size_t n = std::min(len, (size_t)SLIRP_PACKET_MAX);
    memcpy(frame->data, buf, n);
    frame->length = (int32_t)n;
    // A frame that arrives while there is no queue, or that a full queue refuses, still belongs to
    // this function and is freed here.
    if (!slirpq || !QueueEnter(slirpq, frame))
        delete frame;
    return (ssize_t)len;
}

ssize_t tavo_slirp_send_packet(const void *buf, size_t len, void *opaque)
{
    (void)opaque;
    return network_receive(buf, len);
}

void tavo_slirp_guest_error(const char *msg, void *opaque)
{
    (void)opaque;
    pclog_limited("slirp guest error: %s\n", msg);
}

int64_t tavo_slirp_clock_get_ns(void *opaque)
{
    (void)opaque;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened to 64 bits before the multiplication, since a 32-bit product would overflow after
    // about two seconds.
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

int tavo_add_poll(int fd, int events, void *opaque)
{
    (void)opaque;
    // tavo_get_revents answers 0 for the index -1, so a descriptor beyond the table shows no
    // events in this poll.
    if (poll_fd_count >= SLIRP_POLL_FDS_MAX)
        return -1;
    int index = poll_fd_count++;
    poll_fds[index].fd = fd;
    poll_fds[index].events = events;
    // FD_SET on a descriptor of FD_SETSIZE or more would write outside the set. Such a descriptor
    // keeps its index but is not watched.
    if (fd >= 0 && fd < FD_SETSIZE) {
        if (events & SLIRP_POLL_IN)
            FD_SET(fd, &slirp_rfds);
        if (events & SLIRP_POLL_OUT)
            FD_SET(fd, &slirp_wfds);
        FD_SET(fd, &slirp_xfds);
        // select wants the highest descriptor plus one: descriptor 7 gives 8.
        if (fd >= slirp_nfds)
            slirp_nfds = fd + 1;
    }
    return index;
}

int tavo_get_revents(int idx, void *opaque)
{
    (void)opaque;
    if (idx < 0 || idx >= poll_fd_count)
        return 0;
    int fd = poll_fds[idx].fd;
    if (fd < 0 || fd >= FD_SETSIZE)
        return 0;
    int revents = 0;
    // select has reduced the sets to the ready descriptors, so membership is the answer.
    if (FD_ISSET(fd, &slirp_rfds))
        revents |= SLIRP_POLL_IN;
    if (FD_ISSET(fd, &slirp_wfds))
        revents |= SLIRP_POLL_OUT;
    if (FD_ISSET(fd, &slirp_xfds))
        revents |= SLIRP_POLL_PRI;
    return revents;
}

void network_set_backend(const network_backend_t *b)
{
    // The structure is copied, so the caller's may go away. network_transmit calls through this
    // copy while backend_active is set, so it must not change between start and close.
    backend = b ? *b : network_backend_t{};
}

void network_slirp_start()
{
    net_is_slirp = 1;
    net_is_pcap = 0;
    backend_active = false;
    pclog("ne2000 init\tslirp is %d net_is_pcap is %d\n", net_is_slirp, net_is_pcap);

    if (backend.transmit) {
        // A replacement back end: no libslirp instance, the same queue.
        backend_active = true;
        net_slirp_inited = 1;
        fizz = 0;
        if (!start_queue())
            backend_active = false;
        pclog("ne2000 is_slirp %d is_pcap %d\n", net_is_slirp, 0);
        return;
    }

    pclog("ne2000 initializing libslirp\n");
    SlirpConfig cfg{};
    // The version tells libslirp which fields it may read; disable_dhcp needs at least 4.
    cfg.version = 4;
    cfg.restricted = 0;
    cfg.in_enabled = true;
    cfg.vnetwork = ipv4("10.2.0.0");
    cfg.vnetmask = ipv4("255.255.255.0");
    cfg.vhost = ipv4("10.2.0.2");
    // The first address DHCP hands out. The forwards below go to the same address, so the two must
    // change together.
    cfg.vdhcp_start = ipv4("10.2.0.15");
    cfg.vnameserver = ipv4("10.2.0.3");
    cfg.in6_enabled = false;
    cfg.if_mtu = 0;
    cfg.if_mru = 0;
    cfg.disable_host_loopback = false;
    cfg.enable_emu = false;
    cfg.outbound_addr = nullptr;
    cfg.outbound_addr6 = nullptr;
    cfg.disable_dns = false;
    cfg.disable_dhcp = false;
    slirp_instance = slirp_new(&cfg, &tavo_slirp_callbacks, nullptr);
    if (slirp_instance) {
        pclog("ne2000 libslirp initialized!\n");
        // The forwards listen on the host's loopback only: the guest's services are reachable
        // from this machine, not from the whole network.
        in_addr host{};
        host.s_addr = htonl(INADDR_LOOPBACK);
        in_addr guest = ipv4("10.2.0.15");
        for (const hostfwd_t &f : hostfwds)
            slirp_add_hostfwd(slirp_instance, f.is_udp, host, f.host_port, guest, f.guest_port);
        net_slirp_inited = 1;
        net_is_slirp = 1;
        fizz = 0;
        if (start_queue()) {
            pclog("ne2000 slirpq is ready\n");
        } else {
            // Without a queue no frame could reach the card, so the instance goes too; start_queue
            // has already cleared the flags.
            slirp_cleanup(slirp_instance);
            slirp_instance = nullptr;
        }
    } else {
        pclog("ne2000 libslirp init failed!\n");
        net_slirp_inited = 0;
        net_is_slirp = 0;
    }
    pclog("ne2000 is_slirp %d is_pcap %d\n", net_is_slirp, 0);
}

void network_slirp_close()
{
    // The queue goes first and its pointer is cleared, so a frame that libslirp sends during its
    // cleanup is dropped by network_receive.
    QueueDestroy(slirpq);
    slirpq = nullptr;
    if (slirp_instance) {
        slirp_cleanup(slirp_instance);
        slirp_instance = nullptr;
    }
    net_slirp_inited = 0;
    backend_active = false;
    pclog("ne2000 exiting slirp\n");
}

int network_link_up()
{
    if (!net_is_slirp || !net_slirp_inited)
        return 0;
    return (slirp_instance || backend_active) ? 1 : 0;
}

void network_transmit(const uint8_t *frame, int length)
{
    if (!network_link_up() || length < 0)
        return;
    if (backend_active)
        backend.transmit(frame, length, backend.priv);
    else
        slirp_input(slirp_instance, frame, length);
}

void slirp_tic()
{
    if (!net_slirp_inited || !slirp_instance)
        return;
    // select overwrites the sets and libslirp's descriptors come and go, so the polling state is
    // rebuilt for each poll.
    FD_ZERO(&slirp_rfds);
    FD_ZERO(&slirp_wfds);
    FD_ZERO(&slirp_xfds);
    slirp_nfds = 0;
    poll_fd_count = 0;
    uint32_t timeout = 0;
    slirp_pollfds_fill(slirp_instance, &timeout, tavo_add_poll, nullptr);
    timeval tv{0, 0};
    int ret = select(slirp_nfds, &slirp_rfds, &slirp_wfds, &slirp_xfds, &tv);
    // After a failed select the sets are undefined; the error flag keeps libslirp from asking
    // tavo_get_revents about them.
    slirp_pollfds_poll(slirp_instance, ret < 0 ? 1 : 0, tavo_get_revents, nullptr);
}
