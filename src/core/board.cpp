/*
 * Defines the three board-kind flags, zero before anything sets them.
 */
#include "core/board.h"

int AT, AMSTRAD, TANDY;
