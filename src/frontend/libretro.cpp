// The libretro entry points of set-up and the per-frame loop, and the frame and audio hand-off.
#include "frontend/libretro.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config.h"
#include "core/device.h"
#include "core/log.h"
#include "core/lpt.h"
#include "core/nvr.h"
#include "core/paths.h"
#include "core/pic.h"
#include "core/rom.h"
#include "core/thread.h"
#include "core/timer.h"
#include "cpu/cpu.h"
#include "frontend/disk_control.h"
#include "frontend/input.h"
#include "frontend/nvr_defaults.h"
#include "frontend/options.h"
#include "machines/joystick.h"
#include "machines/model.h"
#include "machines/mouse.h"
#include "networking/network.h"
#include "sound/lpt_devices.h"
#include "sound/sound.h"
#include "storage/hdd.h"
#include "system/pc.h"
#include "video/video.h"

static int16_t lr_drain[LR_RING_FRAMES][2];
static int lr_fatal_shown; // the stop message of the current fatal() was shown
// A new frame went to the frontend while it had video off: the next frame with video on shows
// it even when no newer one came.
static int lr_frame_hidden;

// The emulator's diagnostics reach the frontend's log at debug level (errors as errors), which
// shows them only when the user asks for that much; the log file keeps them all. Nothing is
// written to the host process's standard output.
static void lr_console_sink(int is_error, const char *text)
{
    if (log_cb)
        log_cb(is_error ? RETRO_LOG_ERROR : RETRO_LOG_DEBUG, "%s", text);
}

// ---------------------------------------------------------------------------------------------
// Frame hand-off (blit thread)

void lr_blit_memtoscreen(int x, int y, int y1, int y2, int w, int h)
{
    if (w >= 1 && w <= LR_FRAME_MAX_W && h >= 1 && h <= LR_FRAME_MAX_H) {
        thread_lock_mutex(lr_frame_mutex);
        const bitmap_t *src = buffer32;
        int first = y1 > 0 ? y1 : 0;
        int last = y2 < h ? y2 : h;
        // Columns outside the source rows are left as they were, like rows outside buffer32.
        int col0 = x < 0 ? -x : 0;
        int col1 = src ? (src->w - x < w ? src->w - x : w) : 0;
        for (int i = first; i < last && src && col1 > col0; i++) {
            int row = y + i;
            if (row < 0 || row >= src->h)
                continue;
            memcpy(&lr_frame[(size_t)i * w + col0], src->line[row] + x + col0,
                   (size_t)(col1 - col0) * sizeof(uint32_t));
        }
        lr_frame_w = w;
        lr_frame_h = h;
        lr_frame_new = 1;
        thread_unlock_mutex(lr_frame_mutex);
    }
    video_blit_complete();
}

// ---------------------------------------------------------------------------------------------
// Set-up

void lr_register_builtins()
{
    model_init_builtin();
    video_init_builtin();
    lpt_init_builtin();
    sound_init_builtin();
    hdd_controller_init_builtin();
    mouse_init_builtin();
    joystick_init_builtin();
    network_card_init_builtin();
}

static void set_up_data_folder(const char *sysdir)
{
    if (snprintf(libretro_tavo_path, sizeof(libretro_tavo_path), "%s/tavo/", sysdir) >=
        (int)sizeof(libretro_tavo_path)) {
        lr_log(1, "the system directory's path is too long: %s\n", sysdir);
        libretro_tavo_path[0] = 0;
        return;
    }
    static const char *const folders[] = {"", "roms", "nvr", "configs", "screenshots", "logs", "nvr/default"};
    for (const char *sub : folders) {
        char path[600];
        snprintf(path, sizeof(path), "%s%s", libretro_tavo_path, sub);
        tavo_create_directory(path);
    }
    char nvr_default[600];
    snprintf(nvr_default, sizeof(nvr_default), "%snvr/default/", libretro_tavo_path);
    lr_write_nvr_defaults(nvr_default);

    if (!lr_initialised) {
        fatal_set_hooks(savenvr, dumppic, dumpregs);
        device_set_speed_changed_hook(sound_speed_changed);
        paths_init(libretro_tavo_path);
        registration_lists_clear();
        lr_register_builtins();
        lr_initialised = 1;
    }

    lr_probe_roms();
    lr_options_build();
}

void lr_probe_roms()
{
    // One summary line; TAVO_LOG_ROMS in the environment logs every set's load as well.
    const char *detail = getenv("TAVO_LOG_ROMS");
    rom_surveying = !(detail && *detail);
    int saved = romset;
    for (int i = 0; i < 256; i++) {
        romset = i;
        romspresent[i] = loadbios();
    }
    romset = saved;
    rom_surveying = false;
    int offered = 0, built = 0;
    for (const model_t *md : model_table) {
        if (!md || !md->init || md->romset < 0 || md->romset > 255 || !model_romset_has_board(md->romset))
            continue;
        built++;
        offered += romspresent[md->romset] ? 1 : 0;
    }
    pclog("ROM survey: %d of %d machines have their ROMs\n", offered, built);
    for (int i = 0; i < 256; i++)
        gfx_present[i] = video_card_available(video_old_to_new(i));
}

RETRO_API void retro_set_environment(retro_environment_t cb)
{
    environ_cb = cb;
    struct retro_log_callback logging;
    if (cb(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &logging))
        log_cb = logging.log;
    log_set_console_sink(lr_console_sink);
    bool no_game = true;
    cb(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, &no_game);
    lr_register_keyboard_callback(cb);

    unsigned dc_version = 0;
    if (cb(RETRO_ENVIRONMENT_GET_DISK_CONTROL_INTERFACE_VERSION, &dc_version) && dc_version != 0)
        cb(RETRO_ENVIRONMENT_SET_DISK_CONTROL_EXT_INTERFACE, (void *)&lr_disk_control_ext);
    else
        cb(RETRO_ENVIRONMENT_SET_DISK_CONTROL_INTERFACE, (void *)&lr_disk_control);

    const char *sysdir = nullptr;
    if (!libretro_tavo_path[0] && cb(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, &sysdir) && sysdir)
        set_up_data_folder(sysdir);

    if (lr_initialised)
        lr_options_declare();
}

RETRO_API void retro_set_video_refresh(retro_video_refresh_t cb) { video_cb = cb; }
RETRO_API void retro_set_audio_sample(retro_audio_sample_t) {}
RETRO_API void retro_set_audio_sample_batch(retro_audio_sample_batch_t cb) { audio_batch_cb = cb; }
RETRO_API void retro_set_input_poll(retro_input_poll_t cb) { input_poll_cb = cb; }
RETRO_API void retro_set_input_state(retro_input_state_t cb) { input_state_cb = cb; }
RETRO_API void retro_set_controller_port_device(unsigned, unsigned) {}
RETRO_API unsigned retro_api_version(void) { return RETRO_API_VERSION; }

// Source revisions of the emulator and of its libretro port, given by the build when known.
#define LR_STR2(x) #x
#define LR_STR(x) LR_STR2(x)
#ifndef TAVO_REVISION
#define TAVO_REVISION dev
#endif
#ifndef TAVO_LIBRETRO_REVISION
#define TAVO_LIBRETRO_REVISION TAVO_REVISION
#endif

RETRO_API void retro_get_system_info(struct retro_system_info *info)
{
    memset(info, 0, sizeof(*info));
    info->library_name = "Tavo";
    info->library_version = "v18 " LR_STR(TAVO_REVISION) " libretro " LR_STR(TAVO_LIBRETRO_REVISION);
    info->valid_extensions = "cfg|img|ima|vfd|flp|360|720|1200|1440|2880|fdi|iso|cue|m3u|vhd|hdd";
    info->need_fullpath = true;
    info->block_extract = true;
}

RETRO_API void retro_get_system_av_info(struct retro_system_av_info *info)
{
    memset(info, 0, sizeof(*info));
    info->geometry.base_width = 640;
    info->geometry.base_height = 480;
    info->geometry.max_width = LR_FRAME_MAX_W;
    info->geometry.max_height = LR_FRAME_MAX_H;
    info->geometry.aspect_ratio = 4.0f / 3.0f;
    info->timing.fps = 60.0;
    info->timing.sample_rate = 48000.0;
}

RETRO_API void retro_init(void)
{
    if (environ_cb) {
        enum retro_pixel_format fmt = RETRO_PIXEL_FORMAT_XRGB8888;
        environ_cb(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &fmt);
    }
    if (!lr_frame_mutex)
        lr_frame_mutex = thread_create_mutex();
    if (!lr_sound_mutex)
        lr_sound_mutex = thread_create_mutex();
}

RETRO_API void retro_deinit(void) {}

// ---------------------------------------------------------------------------------------------
// The frame

void lr_run_slices()
{
    lr_ms_acc += 16.666666666666668;
    while (lr_ms_acc >= 10.0) {
        if (tavo_fatal_stopped || !lr_machine_ok)
            break;
        runpc();
        // Workers sample the counter (accel_fifo_now): one atomic store of the new value.
        std::atomic_ref<uint64_t>(lr_time_us).store(lr_time_us + 10000, std::memory_order_relaxed);
        lr_ms_acc -= 10.0;
        if (lr_runs == 99) {
            lr_runs = 0;
            onesec();
            if (nvr_dosave) {
                nvr_dosave = 0;
                savenvr();
            }
        } else {
            lr_runs++;
        }
    }
}

static void show_fatal_once()
{
    if (!tavo_fatal_stopped) {
        lr_fatal_shown = 0;
        return;
    }
    if (lr_fatal_shown)
        return;
    lr_fatal_shown = 1;
    char text[1100];
    snprintf(text, sizeof(text), "Tavo: the emulated machine stopped: %s", tavo_fatal_message);
    size_t n = strlen(text);
    while (n && (text[n - 1] == '\n' || text[n - 1] == '\r'))
        text[--n] = 0;
    lr_message(text, 900);
}

RETRO_API void retro_run(void)
{
    input_poll_cb();
    if (!lr_started) {
        video_cb(nullptr, lr_frame_w, lr_frame_h, (size_t)lr_frame_w * 4);
        return;
    }
    // A frontend that does not show this frame (run-ahead, a headless run reading the screen
    // now and then) says so; the emulation is the same either way.
    int av = 3;
    const bool video_on = !environ_cb(RETRO_ENVIRONMENT_GET_AUDIO_VIDEO_ENABLE, &av) || (av & 1);
    lr_input_frame();
    lr_run_slices();
    show_fatal_once();

    video_wait_for_blit();
    thread_lock_mutex(lr_frame_mutex);
    const bool fresh = lr_frame_new || (video_on && lr_frame_hidden);
    video_cb(fresh ? lr_frame : nullptr, lr_frame_w, lr_frame_h, (size_t)lr_frame_w * 4);
    lr_frame_hidden = video_on ? 0 : (lr_frame_hidden | lr_frame_new);
    lr_frame_new = 0;
    thread_unlock_mutex(lr_frame_mutex);

    uint32_t n = lr_audio_drain(lr_drain);
    if (n && audio_batch_cb)
        audio_batch_cb(&lr_drain[0][0], n);

    lr_midi_flush();
    // Option changes apply when the machine is built again: say so once per new set of values.
    bool updated = false;
    if (environ_cb(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &updated) && updated) {
        static std::string told;
        if (lr_options_changed_since_start()) {
            const std::string now = lr_options_snapshot();
            if (now != told) {
                told = now;
                lr_message("Tavo: the changed options take effect at the next Restart", 300);
            }
        }
    }
}
