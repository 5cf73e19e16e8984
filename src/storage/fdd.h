#pragma once
// Floppy drive mechanisms of drives A and B.

void fdd_set_type(int drive, int type);
int fdd_get_type(int drive);
