// The board's wiring of the PIT outputs to the PIC, the refresh bit, the speaker and the NMI.
#include "machines/pit_board.h"

#include "core/pit.h"
#include "cpu/cpu.h"
#include "machines/keyboard.h"
#include "sound/snd_speaker.h"

void pit_board_init()
{
    pit_init();
    pit_set_out_func(&pit, 0, pit_irq0_timer);
    pit_set_out_func(&pit, 2, pit_speaker_timer);
}

void pit_refresh_timer_at(int new_out, int old_out)
{
    if (new_out && !old_out)
        ppi.pb ^= 0x10;
}

void pit_speaker_timer(int new_out, int)
{
    speaker_update();
    speakon = ppispeakon = new_out;
}

void pit_nmi_ps2(int new_out, int)
{
    nmi = new_out;
    if (new_out)
        nmi_auto_clear = 1;
}

void ppi_reset()
{
    ppi.pa = 0x00;
    ppi.pb = 0x40;
}
