#pragma once
// Board build of the Amstrad PC5086 (its ports come from the F82C710 UPC machine device).

void pc5086_init();
