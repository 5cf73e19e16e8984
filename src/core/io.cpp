// The I/O port space: two handler sets per port, combined and split as the bus does.
#include "core/io.h"

#include <cstdio>
#include <cstring>

#include "core/device.h"
#include "core/log.h"

// The seven tables are the columns of one record: an index [port][slot] names the same handler set
// in each of them. A set is therefore stored, compared and cleared across all seven together.
io_inb_t port_inb[IO_PORTS][2];
io_inw_t port_inw[IO_PORTS][2];
io_inl_t port_inl[IO_PORTS][2];
io_outb_t port_outb[IO_PORTS][2];
io_outw_t port_outw[IO_PORTS][2];
io_outl_t port_outl[IO_PORTS][2];
void *port_priv[IO_PORTS][2];
io_read_hook_t io_read_hook;

namespace {

// Refused claims logged since the last io_init; a guest moving a card's ports over and over
// adds no more lines past the limit.
constexpr int kRefusalLines = 8;
int refusals_logged;

// Who claims a port, for the refusal's log line: the running device whose instance is p, else
// the device being added (its init runs), else the set's first handler and p.
void owner_name(char *buf, size_t n, const io_handler_t &h, bool claiming) {
    // A null p proves nothing, since it would match the first device whose private pointer is
    // null.
    if (h.p)
        for (int i = 0; i < DEVICE_MAX; i++)
            if (devices[i] && device_priv[i] == h.p) {
                std::snprintf(buf, n, "\"%s\"", devices[i]->name);
                return;
            }
    // current_device_name tells who is being added now. That says nothing of a set installed
    // earlier, so this name is used for the new claim alone.
    if (claiming && current_device_name) {
        std::snprintf(buf, n, "\"%s\"", current_device_name->name);
        return;
    }
    const void *fn = h.inb ? (const void *)h.inb : h.outb ? (const void *)h.outb : h.inw ? (const void *)h.inw
                   : h.outw ? (const void *)h.outw : h.inl ? (const void *)h.inl : (const void *)h.outl;
    std::snprintf(buf, n, "handler %p with p %p", fn, h.p);
}

// Gathers the columns of one slot into a record, so that owner_name can treat an installed set and
// a new claim alike.
io_handler_t slot_set(uint32_t port, int s) {
    return {port_inb[port][s], port_inw[port][s], port_inl[port][s], port_outb[port][s],
            port_outw[port][s], port_outl[port][s], port_priv[port][s]};
}

} // namespace

// Drops the handler sets without telling their owners, so it has to run before the devices of a
// new machine make their claims.
void io_init() {
    pclog("io_init\n");
    io_read_hook = nullptr;
    refusals_logged = 0;
    std::memset(port_inb, 0, sizeof(port_inb));
    std::memset(port_inw, 0, sizeof(port_inw));
    std::memset(port_inl, 0, sizeof(port_inl));
    std::memset(port_outb, 0, sizeof(port_outb));
    std::memset(port_outw, 0, sizeof(port_outw));
    std::memset(port_outl, 0, sizeof(port_outl));
    std::memset(port_priv, 0, sizeof(port_priv));
}

// p is not looked at. A set with a null p still holds its slot, while a set of six null handlers
// leaves the slot free even though its p was stored.
static inline bool slot_free(uint32_t port, int s) {
    return !port_inb[port][s] && !port_inw[port][s] && !port_inl[port][s] && !port_outb[port][s] &&
           !port_outw[port][s] && !port_outl[port][s];
}

// Number of ports of base .. base + count - 1 that exist; ports past FFFFh are dropped.
static int clip_count(uint16_t base, int count, const char *who) {
    if (count <= 0)
        return 0;
    // The sum is taken in 32 bits so that it cannot wrap: base FFFEh with count 4 gives 10002h,
    // and the return value is then 2, for ports FFFEh and FFFFh.
    if (uint32_t(base) + uint32_t(count) > uint32_t(IO_PORTS)) {
        pclog_limited("%s: ports %04X+%i run past FFFFh, clipped\n", who, base, count);
        return IO_PORTS - base;
    }
    return count;
}

// Each port is decided by itself, so one call may use slot 0 on one port, slot 1 on the next and
// be refused on a third; the accepted ports stay installed. Nothing looks for duplicates: the same
// set installed twice takes both slots and then gets each byte write twice.
void io_sethandler(uint16_t base, int count, io_inb_t inb, io_inw_t inw, io_inl_t inl,
                   io_outb_t outb, io_outw_t outw, io_outl_t outl, void *p) {
    count = clip_count(base, count, "io_sethandler");
    int refused = 0;
    uint32_t first_refused = 0, last_refused = 0;
    for (int i = 0; i < count; i++) {
        uint32_t port = uint32_t(base) + uint32_t(i);
        int s;
        if (slot_free(port, 0))
            s = 0;
        else if (slot_free(port, 1))
            s = 1;
        else {
            if (!refused++)
                first_refused = port;
            last_refused = port;
            continue;
        }
        port_inb[port][s] = inb;
        port_inw[port][s] = inw;
        port_inl[port][s] = inl;
        port_outb[port][s] = outb;
        port_outw[port][s] = outw;
        port_outl[port][s] = outl;
        port_priv[port][s] = p;
    }
    // The limit is tested after the loop, so it silences the log line but has no effect on which
    // ports were installed.
    if (!refused || refusals_logged >= kRefusalLines)
        return;
    // Both slots are taken: the third claim is refused. The owners named are those of the
    // first refused port.
    char owner0[96], owner1[96], claimant[96], range[48] = "";
    const uint32_t f = first_refused;
    owner_name(owner0, sizeof owner0, slot_set(f, 0), false);
    owner_name(owner1, sizeof owner1, slot_set(f, 1), false);
    owner_name(claimant, sizeof claimant, {inb, inw, inl, outb, outw, outl, p}, true);
    // Refused ports need not be neighbours, hence a count beside the two ends: refusals at 300h
    // and 303h alone print as 2 ports of 0300h-0303h.
    if (refused > 1)
        std::snprintf(range, sizeof range, " (%i ports of %04Xh-%04Xh)", refused, f, last_refused);
    pclog("I/O port %04Xh is taken by %s and %s: the claim of %s is refused%s\n", f, owner0, owner1,
          claimant, range);
    // A call counts once however many ports it was refused. The call that reaches the limit writes
    // its own line first and then this notice.
    if (++refusals_logged == kRefusalLines)
        pclog("I/O ports: further refused claims are not logged until the machine is rebuilt\n");
}

// A set that is not found changes nothing, so a claim that was refused can be removed like any
// other. A set in slot 1 stays there when slot 0 empties, and the next claim then goes in front of
// it; this is why the accessors test both slots.
void io_removehandler(uint16_t base, int count, io_inb_t inb, io_inw_t inw, io_inl_t inl,
                      io_outb_t outb, io_outw_t outw, io_outl_t outl, void *p) {
    count = clip_count(base, count, "io_removehandler");
    for (int i = 0; i < count; i++) {
        uint32_t port = uint32_t(base) + uint32_t(i);
        for (int s = 0; s < 2; s++) {
            if (port_inb[port][s] == inb && port_inw[port][s] == inw && port_inl[port][s] == inl &&
                port_outb[port][s] == outb && port_outw[port][s] == outw &&
                port_outl[port][s] == outl && port_priv[port][s] == p) {
                port_inb[port][s] = nullptr;
                port_inw[port][s] = nullptr;
                port_inl[port][s] = nullptr;
                port_outb[port][s] = nullptr;
                port_outw[port][s] = nullptr;
                port_outl[port][s] = nullptr;
                port_priv[port][s] = nullptr;
            }
        }
    }
}

void io_sethandler(uint16_t base, int count, const io_handler_t &h) {
    io_sethandler(base, count, h.inb, h.inw, h.inl, h.outb, h.outw, h.outl, h.p);
}

void io_removehandler(uint16_t base, int count, const io_handler_t &h) {
    io_removehandler(base, count, h.inb, h.inw, h.inl, h.outb, h.outw, h.outl, h.p);
}

io_handler_fn io_set_or_remove(bool install) {
    return install ? io_handler_fn(io_sethandler) : io_handler_fn(io_removehandler);
}

// Two sets on one port combine by AND, as on a bus whose idle lines read 1: answers of F0h and 3Ch
// give 30h, and a port nobody answers gives FFh.
uint8_t inb(uint16_t port) {
    uint8_t v = 0xFF;
    if (port_inb[port][0])
        v = port_inb[port][0](port, port_priv[port][0]);
    if (port_inb[port][1])
        v &= port_inb[port][1](port, port_priv[port][1]);
    // The hook also runs for ports without a handler and for each byte of a split word. A read
    // answered by a word or dword handler does not pass here.
    if (io_read_hook)
        io_read_hook(port);
    return v;
}

uint8_t cpu_readport(uint16_t port) { return inb(port); }

void outb(uint16_t port, uint8_t val) {
    if (port_outb[port][0])
        port_outb[port][0](port, val, port_priv[port][0]);
    // Slot 1 is looked up after the first handler has returned, so a claim which that handler adds
    // or removes on this port already counts for this write.
    if (port_outb[port][1])
        port_outb[port][1](port, val, port_priv[port][1]);
}

bool io_bytes_read_only_by(uint16_t base, int count, io_inb_t inb, void *p) {
    if (io_read_hook)
        return false;
    for (int i = 0; i < count; i++) {
        const uint16_t port = uint16_t(base + i);
        // Word handlers matter because a split dword read goes through inw, which would prefer
        // them to the bytes. The set has to be in slot 0: alone in slot 1 it gives false as well.
        if (port_inb[port][0] != inb || port_priv[port][0] != p || port_inb[port][1] || port_inw[port][0] ||
            port_inw[port][1])
            return false;
    }
    return true;
}

// Unlike bytes, words are not combined: slot 0's word handler answers alone, then slot 1's. A word
// handler in slot 1 also hides the byte handlers of slot 0.
uint16_t inw(uint16_t port) {
    if (port_inw[port][0])
        return port_inw[port][0](port, port_priv[port][0]);
    if (port_inw[port][1])
        return port_inw[port][1](port, port_priv[port][1]);
    // The low byte is read in a statement of its own because the operands of | have no fixed
    // order, and reading a port can have side effects.
    uint16_t lo = inb(port);
    return uint16_t(lo | (inb(uint16_t(port + 1)) << 8));
}

void outw(uint16_t port, uint16_t val) {
    if (port_outw[port][0])
        port_outw[port][0](port, val, port_priv[port][0]);
    if (port_outw[port][1])
        port_outw[port][1](port, val, port_priv[port][1]);
    // One word handler in either slot keeps the word whole; a set in the other slot that has byte
    // handlers alone is then not called.
    if (!port_outw[port][0] && !port_outw[port][1]) {
        outb(port, uint8_t(val));
        outb(uint16_t(port + 1), uint8_t(val >> 8));
    }
}

// The halves go through inw, so each of them may be answered by a word handler or split again,
// down to four byte reads in rising port order.
uint32_t inl(uint16_t port) {
    if (port_inl[port][0])
        return port_inl[port][0](port, port_priv[port][0]);
    if (port_inl[port][1])
        return port_inl[port][1](port, port_priv[port][1]);
    uint32_t lo = inw(port);
    return lo | (uint32_t(inw(uint16_t(port + 2))) << 16);
}

void outl(uint16_t port, uint32_t val) {
    if (port_outl[port][0])
        port_outl[port][0](port, val, port_priv[port][0]);
    if (port_outl[port][1])
        port_outl[port][1](port, val, port_priv[port][1]);
    // Without a dword handler, 12345678h written to 300h becomes 5678h at 300h and then 1234h at
    // 302h; outw may split these further.
    if (!port_outl[port][0] && !port_outl[port][1]) {
        outw(port, uint16_t(val));
        outw(uint16_t(port + 2), uint16_t(val >> 16));
    }
}
