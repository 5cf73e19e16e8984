// ROM images: the file search under the ROM paths and read-only option ROM claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/mem.h"

// An option ROM, embedded in the state of the card that owns it.
struct rom_t {
    uint8_t *rom;           // the image, allocated by rom_init (size bytes)
    int mask;               // address mask of the read handlers
    mem_mapping_t mapping;  // the read-only claim
};
// rom_init allocates at least mask + 1 bytes, so every masked read stays inside the image.

// Finds name under the ROM paths (exact, then letter case ignored component by component)
// and opens it with the C file mode. Names with ".." components, and absolute names outside
// every ROM folder, are refused. Null when nothing opened.
FILE *romfopen(const char *name, const char *mode);
// While set, ROM loads are a survey of which files are present: the loaders log nothing of
// their own (the surveyor sums the result up).
extern bool rom_surveying;

// Like romfopen (name, "rb") but only reports the path that opened: true and dest filled
// (at most size - 1 characters) when the file exists.
bool rom_getfile(const char *name, char *dest, size_t size);

// 1 when romfopen (name, "rb") succeeds, else 0; logs nothing.
int rom_present(const char *name);

// A survey of the ROM files the loaders ask for (the ROM guide and the core's info file are
// made from it): while on, every read search records its name and opens a stand-in of 1 MB of
// FFh bytes, so that a loader goes on to its next file; only a file named absent is missing
// (to learn whether a loader needs it), or every file of absent. Emulation thread only.
void rom_survey_start(std::vector<std::string> *names, const char *absent = nullptr);
void rom_survey_start(std::vector<std::string> *names, const std::vector<std::string> &absent);
void rom_survey_stop();

// Loads size bytes from file_offset of name and claims address .. address + size.
// 0 on success, -1 when the file is missing (nothing mapped). A short file leaves FFh.
int rom_init(rom_t *rom, const char *name, uint32_t address, int size, int mask, int file_offset,
             uint32_t flags);
// The same for an image split into even (name_even) and odd (name_odd) bytes.
int rom_init_interleaved(rom_t *rom, const char *name_even, const char *name_odd, uint32_t address,
                         int size, int mask, int file_offset, uint32_t flags);

uint8_t rom_read(uint32_t addr, void *p);
uint16_t rom_readw(uint32_t addr, void *p);
uint32_t rom_readl(uint32_t addr, void *p);

// Removes the claim and frees the image.
void rom_deinit(rom_t *rom);

// Loads a whole image from name into buf (size bytes, FFh beyond the file's end) without
// mapping it; for BIOS and character ROM loaders. 0 on success, -1 when the file is missing.
int rom_load_image(const char *name, uint8_t *buf, size_t size, long file_offset);
// The same for an image split into even and odd bytes (buf receives size bytes).
int rom_load_interleaved(const char *name_even, const char *name_odd, uint8_t *buf, size_t size,
                         long file_offset);
