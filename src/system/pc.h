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

// The host input, polled after every slice in this order: keyboard (before the emulated
// keyboard takes the key states), mouse, joysticks. Installed by the frontend; a null hook (the
// default) polls nothing.
struct pc_input_hooks_t {
    void (*keyboard)();
    void (*mouse)();
    void (*joystick)();
};
void pc_set_input_hooks(const pc_input_hooks_t &hooks);

// 1 after a machine build that left a machine to run; 0 before it, after one that failed
// (missing RAM or BIOS), and when the frontend tears the machine down.
extern int pc_machine_ready;

extern int framecountx, framecount;
extern int atfullspeed;
extern int fps;
extern int running; // set by the frontend between load and unload
