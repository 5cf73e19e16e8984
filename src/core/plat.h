#pragma once
// Host platform layer of the libretro build: the 32-bit bitmap, display bridges, CD-ROM
// forwarders and the desktop hooks that do nothing here.
#include <cstdint>

// 32-bit pixel bitmap: w x h pixels in one block (dat), line[y] = dat + y * w.
typedef struct bitmap_t {
    int w, h;
    uint32_t *dat;
    uint32_t **line; // h row pointers, allocated with the record
} bitmap_t;

bitmap_t *create_bitmap(int w, int h);
void destroy_bitmap(bitmap_t *bitmap);
// Pixels x1 .. x2-1 of row y; rows outside the bitmap and empty ranges change nothing, and
// the range is clipped to the row.
void hline(bitmap_t *bitmap, int x1, int y, int x2, uint32_t colour);

extern int video_width, video_height;
void updatewindowsize(int w, int h);
// Ends the current CPU loop at its next cycle check.
void stop_emulation_now();

// Desktop hooks: nothing in this build.
void startblit();
void endblit();
void set_window_title(const char *text);
int confirm();
int get_ticks();
void delay_ms(int ms);
void initalmain(int argc, char *argv[]);
void inital();
void closeal();
void check();
void viewer_reset();
void viewer_close_all();

// Host CD-ROM forwarders: drive 0 selects the empty back end.
int ioctl_open(char drive);
void ioctl_reset();
void ioctl_close();
void ioctl_set_drive(char drive);
void ioctl_audio_callback(int16_t *buffer, int len);
void ioctl_audio_stop();
