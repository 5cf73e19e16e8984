#pragma once
// Reporting calls and the text log "tavo.log" (in the data folder's logs folder).
#include <cstdio>

extern FILE *pclogf;

// fatal() never ends the process: it logs the message, runs the fatal hooks once and sets
// tavo_fatal_stopped; the caller returns at once, the CPU loops and runpc stop on the flag.
extern int tavo_fatal_stopped;
extern char tavo_fatal_message[1024];

void pclog(const char *format, ...) __attribute__((format(printf, 1, 2)));
void error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void warning(const char *format, ...) __attribute__((format(printf, 1, 2)));
void fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Clears the stop flag and the message (unload, reset).
void fatal_clear();

// Hooks run by fatal() in this order: save the CMOS image, dump the PICs, dump the CPU
// registers. Any may be null. A fatal() raised while they run does not run them again.
typedef void (*fatal_hook_t)(void);
void fatal_set_hooks(fatal_hook_t save_nvr, fatal_hook_t dump_pic, fatal_hook_t dump_regs);

// Where the lines that pclog and error also write to standard output and standard error go
// instead (a frontend's own log, at a level of its choosing); null restores the console.
typedef void (*log_console_sink_t)(int is_error, const char *text);
void log_set_console_sink(log_console_sink_t sink);

bool pclog_start();
void pclog_flush();
void pclog_end();

// For log lines that the guest can trigger: the first three calls with a given format text are
// written in full; after that one line per 10 s of host time, which says how many like it were
// dropped since the last one. pclog_limited_flush() writes the counts still open and forgets
// all (call it at machine reset and unload). Safe from any thread.
void pclog_limited(const char *format, ...) __attribute__((format(printf, 1, 2)));
void pclog_limited_flush();
// The clock of that period in seconds (tests); null restores the host's steady clock.
void pclog_limited_set_clock(double (*seconds)());
