// The I/O port space: 65,536 ports, two handler sets per port.
#pragma once

#include <cstdint>

using io_inb_t = uint8_t (*)(uint16_t port, void *p);
using io_inw_t = uint16_t (*)(uint16_t port, void *p);
using io_inl_t = uint32_t (*)(uint16_t port, void *p);
using io_outb_t = void (*)(uint16_t port, uint8_t val, void *p);
using io_outw_t = void (*)(uint16_t port, uint16_t val, void *p);
using io_outl_t = void (*)(uint16_t port, uint32_t val, void *p);

// One handler set of one port; a slot is free when all six handlers are null.
struct io_handler_t {
    io_inb_t inb;
    io_inw_t inw;
    io_inl_t inl;
    io_outb_t outb;
    io_outw_t outw;
    io_outl_t outl;
    void *p;
};

constexpr int IO_PORTS = 0x10000;

// Parallel tables indexed [port][slot].
extern io_inb_t port_inb[IO_PORTS][2];
extern io_inw_t port_inw[IO_PORTS][2];
extern io_inl_t port_inl[IO_PORTS][2];
extern io_outb_t port_outb[IO_PORTS][2];
extern io_outw_t port_outw[IO_PORTS][2];
extern io_outl_t port_outl[IO_PORTS][2];
extern void *port_priv[IO_PORTS][2];

// Called with the port after every byte read, where a board watches the bus (null: none).
// io_init clears it; the board installs it again as the machine is built.
using io_read_hook_t = void (*)(uint16_t port);
extern io_read_hook_t io_read_hook;

void io_init();
// Installs the set on ports base .. base + count - 1 (slot 0, else slot 1). A port whose two
// slots are taken refuses the set, with a log line naming the port, its two owners and the
// claimant (a few lines per machine build). Ports beyond FFFFh do not exist and are skipped.
void io_sethandler(uint16_t base, int count, io_inb_t inb, io_inw_t inw, io_inl_t inl,
                   io_outb_t outb, io_outw_t outw, io_outl_t outl, void *p);
// Clears every slot of those ports whose six handlers and p all equal the arguments.
void io_removehandler(uint16_t base, int count, io_inb_t inb, io_inw_t inw, io_inl_t inl,
                      io_outb_t outb, io_outw_t outw, io_outl_t outl, void *p);
// The same with the handler set as one record: a device passes one record to both calls.
void io_sethandler(uint16_t base, int count, const io_handler_t &h);
void io_removehandler(uint16_t base, int count, const io_handler_t &h);
// The positional io_sethandler (install) or io_removehandler, for code that picks one at run
// time (the names alone are overloaded).
using io_handler_fn = void (*)(uint16_t base, int count, io_inb_t inb, io_inw_t inw, io_inl_t inl,
                               io_outb_t outb, io_outw_t outw, io_outl_t outl, void *p);
io_handler_fn io_set_or_remove(bool install);

// True when reads of the count byte ports from base go to inb with p alone, as bytes: no word
// handler, no second byte handler, no read hook. A device's dword handler may then answer such a
// read at once with what its byte reads would give.
bool io_bytes_read_only_by(uint16_t base, int count, io_inb_t inb, void *p);

// Port accesses. The port is reduced to 16 bits on entry, so DX + 1 .. DX + 3 passed as
// an int wrap like the bus does; split accesses wrap from FFFFh to 0.
uint8_t inb(uint16_t port);
uint16_t inw(uint16_t port);
uint32_t inl(uint16_t port);
void outb(uint16_t port, uint8_t val);
void outw(uint16_t port, uint16_t val);
void outl(uint16_t port, uint32_t val);
uint8_t cpu_readport(uint16_t port);
