#pragma once
// The machine's settings in the configuration files: every key of the machine and global
// configuration read into (and written from) the globals of the layers that use them.

// The "model" value of the machine configuration when no machine has that name (the machine
// is then machine 0); empty otherwise.
extern char config_unknown_model[64];
extern int voodoo_enabled; // the Voodoo card is fitted
// While the running card (gfxcard) stands in for the configured one, whose ROM is missing: the
// configured card's legacy number, which saveconfig writes so that the user's choice stays in
// the file. GFXCARD_AS_RUNNING otherwise; every loadconfig resets it.
constexpr int GFXCARD_AS_RUNNING = -2;
extern int gfxcard_configured;

// Loads "tavo.cfg" and the machine configuration (path null: config_file_default), then runs
// the configuration callbacks.
void loadconfig(const char *path);
// Writes both files back (path null: config_file_default).
void saveconfig(const char *path);
