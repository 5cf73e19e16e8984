#pragma once
// The floppy disc controller (uPD765/82077AA class) at 3F0h-3F5h and 3F7h (F0h-F5h on the
// PCjr): register file, command decoding, timed command steps, DMA channel 2 and IRQ 6.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/timer.h"

// The controller as the guest sees it: no host pointers, so a save state copies it raw.
struct fdc_regs_t {
    uint8_t dor;        // digital output register as last written
    uint8_t msr;        // main status: 80h RQM, 40h DIO, 20h non-DMA, 10h busy, 0-3 seeking
    uint8_t command;    // first byte of the current command
    uint8_t data_latch; // last host data byte, or last medium byte in non-DMA mode
    uint8_t st0;        // ST0 of the last SEEK or RECALIBRATE
    int32_t head;
    int32_t pcn[4];     // present cylinder per drive
    int32_t sector;
    int32_t drive;      // DOR bits 0-1
    int32_t size_code;
    int32_t rw_cylinder;
    int32_t data_pos;
    uint8_t params[8];
    uint8_t result[10]; // a result of n bytes occupies the last n bytes
    int32_t param_count, param_total;
    int32_t rate;       // data-rate select 0-3
    uint8_t specify[2];
    int32_t eot[4];
    int32_t lock;
    int32_t perpendicular;
    uint8_t config, pretrk;
    uint8_t format_data[1020]; // C, H, R, N quadruples of FORMAT TRACK
    int32_t format_state;
    int32_t tc;
    int32_t pcjr;
    int32_t ps1;
    int32_t watchdog_count;
    int32_t data_ready;
    int32_t dskchg_activelow;
    int32_t enable_3f1;
    int32_t bitcell_period;
    int32_t is_nsc;
    int32_t enh_mode;
    int32_t rwc[2];
    int32_t boot_drive;
    int32_t densel_polarity;
    int32_t densel_force;
    int32_t drvrate[2];
    int32_t dma;
    int32_t fifo;
    int32_t fifo_threshold;
    int32_t fifo_pos;
    uint8_t fifo_buf[16];
    int32_t int_pending;
};
static_assert(std::is_trivially_copyable_v<fdc_regs_t>, "fdc_regs_t is saved raw");

// The registers and, beside them, the controller's event timers: they stay linked into the
// running machine's timer list (their expiries are saved with it).
struct fdc_t : fdc_regs_t {
    timer_entry_t watchdog_timer;
    timer_entry_t timer;
};

extern fdc_t fdc;
extern int discint;        // pending operation code of fdc_callback
extern int paramstogo;     // result bytes still to be read
extern int fdc_reset_stat; // SENSE INTERRUPT STATUS replies left after a reset
extern int bit_rate;       // kbit/s
extern int readflash;      // disk-activity mask, bit n = drive n

void fdc_init();
void fdc_reset();
void fdc_add();
void fdc_add_pcjr();
void fdc_remove();
void fdc_set_ps1();
// An XT-bus board that wires the data-rate register as AT boards do: writes to 3F7h select the
// rate and a reset keeps it (otherwise it returns to 250 kbit/s). fdc_init forgets it.
void fdc_set_rate_register();
void fdc_set_dskchg_activelow();
void fdc_3f1_enable(int flag);
void fdc_update_is_nsc(int flag);
void fdc_update_enh_mode(int flag);
void fdc_update_densel_polarity(int flag);
void fdc_update_densel_force(int mode);
void fdc_update_rwc(int drive, int value);
int fdc_get_rwc(int drive);
void fdc_update_boot_drive(int value);
int fdc_get_boot_drive();
void fdc_update_drvrate(int drive, int value);
void fdc_update_rate(int drive);
int fdc_get_bitcell_period();
void fdc_discchange_clear(int drive);
int fdc_discchange_read();

struct ss_keep_t;
// Save state: the fdc record, its size and the keep list (watchdog_timer and timer keep
// their values across a load).
void *fdc_state(size_t *size, ss_keep_t **keep);

void fdc_reset_fifo_buf();
void fdc_fifo_buf_write(int val);
int fdc_fifo_buf_read();
void fdc_fifo_buf_dummy();

uint8_t fdc_read(uint16_t port, void *p);
void fdc_write(uint16_t port, uint8_t val, void *p);
void fdc_callback(void *p);
void fdc_watchdog_poll(void *p);

// Reports of the image drivers, on the emulation thread.
int fdc_data(uint8_t val);      // a byte read from the medium; -1 after an overrun
int fdc_getdata(int last);      // the next byte to write (0-255), -1 when none is available
void fdc_finishread();          // a sector (or a format pass) is complete
void fdc_sectorid(uint8_t c, uint8_t h, uint8_t r, uint8_t n, uint8_t crc1, uint8_t crc2);
void fdc_notfound(int reason);  // 0 no ID mark, 1 no data, 2 wrong cylinder, 3 bad cylinder
void fdc_datacrcerror();
void fdc_headercrcerror();
void fdc_writeprotect();
void fdc_writeerror();          // the image could not take the written data
void fdc_indexpulse();
void fdc_overrun();
