#pragma once
// The Tandy 1000, 1000 HX and 1000 SL/2 boards.

void tandy1k_init();
void tandy1ksl2_init();
