#pragma once
// Machine build, reset and the 10 ms emulation slice.

// One-time start-up of a content load; argv holds {"tavo", "--config", path}.
void initpc(int argc, char *argv[]);
// Builds (or rebuilds) the machine from the configuration globals: the only operation that
// creates devices. Sets pc_machine_ready on success.
void resetpchard();
void pc_reset();
void resetpc();
void resetpc_cad();
// One 10 ms slice; runs nothing while pc_machine_ready is 0 or the machine is stopped.
void runpc();
void onesec();
void fullspeed();
void speedchanged();
void closepc();

// 1 after a machine build that left a machine to run; 0 before it, after one that failed
// (missing RAM or BIOS), and when the frontend tears the machine down.
extern int pc_machine_ready;

extern int pollmouse_delay; // defined with the host input (every second slice)
extern int framecountx, framecount;
extern int win_title_update;
extern int atfullspeed;
extern int fps;
extern int running; // set by the frontend between load and unload
