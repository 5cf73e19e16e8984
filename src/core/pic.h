#pragma once
// The 8259 interrupt controller pair and the XT NMI mask register.
#include <cstddef>
#include <cstdint>
#include <type_traits>

// One controller. The save state copies it raw: field order and widths are fixed.
struct pic_t {
    uint8_t icw1;  // bit 1 single mode, bit 0 ICW4 needed
    uint8_t icw4;  // bit 1 automatic EOI
    uint8_t imr;   // bit n set = line n masked
    uint8_t isr;   // in service
    uint8_t irr;   // requests
    uint8_t mask2; // levels blocked by the highest level in service
    int icw;       // 0 ready, 1-3: next odd-port write is ICW2-ICW4
    uint8_t vector; // vector base (ICW2 AND F8h)
    int read;      // even port reads: 0 irr, else isr
    uint8_t elcr;  // bit n set = line n level-triggered
};
static_assert(sizeof(pic_t) == 24 && std::is_trivially_copyable_v<pic_t>, "pic_t is saved raw");
static_assert(offsetof(pic_t, icw) == 8 && offsetof(pic_t, vector) == 12 &&
                  offsetof(pic_t, read) == 16 && offsetof(pic_t, elcr) == 20,
              "pic_t layout");

extern pic_t pic, pic2;
extern int pic_intpending;  // nonzero while picinterrupt would deliver something
extern int pic_current[16]; // level requests asserted through picintlevel
extern int nmi_mask;        // NMI is delivered only while nonzero
// Set by the build of an XT-class board whose second controller is cascaded on IRQ 2 as on an
// AT (the AT boards always are); pic_init clears it.
extern int pic_xt_cascade;

void pic_init();       // master at 20h-21h
void pic2_init();      // slave at A0h-A1h
void pic_init_elcrx(); // edge/level control at 4D0h-4D1h
void pic_reset();

// Masks: bit n = IRQ n (8-15 on the slave). On cascaded machines IRQ 2 is made on IRQ 9.
void picint(uint16_t mask);
void picintlevel(uint16_t mask);
void picintc(uint16_t mask);
// Acknowledge cycle: the vector, or 0xFF when nothing is pending.
uint8_t picinterrupt();

void pic_updatepending();

// Level requests from worker threads (PCI cards' drawing engines): pic_post records the line's
// new state from any thread; pic_apply_posted, on the emulation thread, turns the lines that
// changed into picintlevel/picintc calls. Returns 1 when something was applied.
void pic_post(uint16_t mask, int asserted);
int pic_apply_posted();
void pic_update_mask(uint8_t *mask2, uint8_t isr);
void dumppic();
void clearpic();

uint8_t pic_read(uint16_t port, void *p);
void pic_write(uint16_t port, uint8_t val, void *p);
uint8_t pic2_read(uint16_t port, void *p);
void pic2_write(uint16_t port, uint8_t val, void *p);
uint8_t pic_elcrx_read(uint16_t port, void *p);
void pic_elcrx_write(uint16_t port, uint8_t val, void *p);

void nmi_init(); // port A0h as the NMI mask (XT-class machines)
void nmi_write(uint16_t port, uint8_t val, void *p);
