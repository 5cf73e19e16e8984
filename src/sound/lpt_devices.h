#pragma once
// The parallel-port device list: "None" and the sound devices that plug into LPT1.

// Registers the list (tavo_add_lpt), "None" first.
void lpt_init_builtin();
