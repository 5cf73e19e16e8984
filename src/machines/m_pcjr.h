#pragma once
// The IBM PCjr board.

void pcjr_init();
