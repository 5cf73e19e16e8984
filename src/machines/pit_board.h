#pragma once
// The board's wiring of the PIT outputs: channel 0 to IRQ 0, channel 1 to the memory refresh
// (the board build picks the XT or AT form), channel 2 to the speaker and the PPI; the PS/2
// second timer to the NMI.

// pit_init, then channel 0 to IRQ 0 and channel 2 to the speaker and the PPI.
void pit_board_init();

// AT boards: channel 1 toggles PPI port B bit 4 on each rising edge.
void pit_refresh_timer_at(int new_out, int old_out);
// Channel 2: the speaker and PPI port C bit 5 follow the output.
void pit_speaker_timer(int new_out, int old_out);
// The PS/2 second timer's output drives the NMI.
void pit_nmi_ps2(int new_out, int old_out);

// PPI ports A and B at their reset values.
void ppi_reset();
