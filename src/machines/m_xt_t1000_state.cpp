// The Toshiba T1000 and T1200 board record and memories, with the system-key state the XT
// keyboard sets.
#include "machines/m_xt_t1000.h"

t1000_t t1000;
uint8_t t1000_nvram[160];
uint8_t t1200_nvram[2048];

void t1000_syskey(uint8_t andmask, uint8_t ormask, uint8_t xormask)
{
    t1000.syskey = uint8_t(((t1000.syskey & ~andmask) | ormask) ^ xormask);
}
