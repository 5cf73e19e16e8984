#pragma once
// Board builds of the AT-class machines without a chipset of their own.

void at_init();
void ibm_at_init();
void at_cbm_init();
