#include "system/pc.h"

#include <cstdio>
#include <cstring>

#include "codegen/codegen.h"
#include "codegen/codegen_block.h"
#include "core/config.h"
#include "core/device.h"
#include "core/dma.h"
#include "core/io.h"
#include "core/log.h"
#include "core/lpt.h"
#include "core/mem.h"
#include "core/nvr.h"
#include "core/paths.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/plat.h"
#include "core/serial.h"
#include "core/timer.h"
#include "cpu/cpu.h"
#include "machines/keyboard.h"
#include "machines/model.h"
#include "machines/model_cpu.h"
#include "machines/mouse.h"
#include "networking/network.h"
#include "sound/snd_cms.h"
#include "sound/snd_gus.h"
#include "sound/snd_speaker.h"
#include "sound/snd_ssi2001.h"
#include "sound/sound.h"
#include "storage/cdrom.h"
#include "storage/cdrom_ioctl.h"
#include "storage/disc.h"
#include "storage/fdc.h"
#include "storage/hdd.h"
#include "storage/ide.h"
#include "storage/zip.h"
#include "system/machine_config.h"
#include "video/video.h"
#include "video/voodoo.h"

int pc_machine_ready;
int framecountx, framecount;
int atfullspeed;
int fps;
int running;

namespace {

constexpr float XT_PIT_CLOCK = 14318184.0f;

pc_input_hooks_t input_hooks;

void poll(void (*hook)())
{
    if (hook)
        hook();
}

const model_t *current_model()
{
    return (model >= 0 && model < model_count()) ? models[model] : nullptr;
}

// The PIT clock: the configured CPU's clock on AT-class machines, the XT crystal otherwise.
void set_pit_clock()
{
    float clock = XT_PIT_CLOCK;
    if (AT) {
        if (const cpu_t *row = cpu_get_row(model, cpu_manufacturer, cpu))
            clock = float(row->clock_hz);
    }
    setpitclock(clock);
}

// Opens the configured CD: the image when it still opens, else no drive; a host drive by
// its number.
void select_cdrom(bool reset_host)
{
    if (cdrom_drive == CDROM_IMAGE) {
        FILE *f = image_path[0] ? fopen(image_path, "rb") : nullptr;
        if (f)
            fclose(f);
        // A file that opens but is no CD image leaves the drive empty, like a missing file.
        if (!f || image_open(image_path) != 0) {
            cdrom_drive = 0;
            ioctl_set_drive(0);
        }
    } else {
        ioctl_set_drive(char(cdrom_drive & 0xff));
        if (reset_host)
            ioctl_reset();
    }
}

} // namespace

void pc_set_input_hooks(const pc_input_hooks_t &hooks)
{
    input_hooks = hooks;
}

void initpc(int argc, char *argv[])
{
    for (int c = 1; c < argc; c++) {
        if (!argv[c] || strcmp(argv[c], "--config") || c + 1 >= argc || !argv[c + 1])
            continue;
        c++;
        snprintf(config_file_default, sizeof(config_file_default), "%s", argv[c]);
        snprintf(config_name, sizeof(config_name), "%s", get_filename(config_file_default));
        // Drop the extension (get_extension points just after the dot, or at the end).
        char *ext = get_extension(config_name);
        if (ext > config_name && ext[-1] == '.')
            ext[-1] = 0;
    }

    loadconfig(nullptr);
    pclog("Config loaded\n");
    atfullspeed = 0;

    device_init();
    initvideo();
    pit_video_timing_hook = video_updatetiming;
    mem_init();
    loadbios();
    codegen_init();
    timer_reset();
    sound_reset();
    io_init();
    fdc_init();
    disc_init();
    fdi_init();
    img_init();
    vlan_reset();
    network_card_init();
    loadnvr();
    resetide();

    select_cdrom(false);

    fullspeed();
    if (cdrom_drive == CDROM_IMAGE)
        image_reset();
    else
        ioctl_reset();
}

void resetpchard()
{
    pc_machine_ready = 0;
    fatal_clear();
    pclog_limited_flush();

    timer_reset();
    device_close_all();
    mouse_emu_close();
    lpt1_device_close();

    device_init();
    sound_reset();
    io_init();

    const model_t *m = current_model();
    if (!m) {
        pclog("resetpchard : no machine is registered\n");
        return;
    }
    // The CPU clock's video costs and the memory layout below ask the display before the board
    // build hands it over.
    video_set_builtin(m->display);

    cpu_set(model_cpu_row());
    if (mem_alloc() != 0) {
        pclog("resetpchard : no RAM for the machine, it stays stopped\n");
        return;
    }

    fdc_init();
    disc_reset();
    disc_load(0, discfns[0]);
    disc_load(1, discfns[1]);

    // Machines with an XT bus and room above 640 KB get RAM at A0000h unless an EGA/VGA
    // needs the window.
    if (!(m->flags & MODEL_AT) && m->max_ram >= 641 && m->max_ram <= 768 && !video_is_ega_vga())
        mem_set_704kb();

    model_init();
    mouse_emu_init();
    video_init();
    speaker_init();
    lpt1_device_init();
    vlan_reset();
    network_card_init();
    sound_card_init();

    if (GUS)
        device_add(&gus_device);
    if (GAMEBLASTER)
        device_add(&cms_device);
    if (SSI2001)
        device_add(&ssi2001_device);
    if (voodoo_enabled)
        device_add(&voodoo_device);

    hdd_controller_init(hdd_controller_name);

    pc_reset();
    resetide();
    loadnvr();
    keyboard_at_reset();

    cpu_cache_ext_enabled = 0;
    cpu_cache_int_enabled = 0;

    image_close();
    select_cdrom(true);

    sound_update_buf_length();
    cpu_set_turbo(1);
    cycles_main = 0;
    cpu_state.cycles = 0;

    pc_machine_ready = !tavo_fatal_stopped;
}

// The CPU and the core's chips here have no device descriptor, so they are reset by name;
// then every running device resets itself, the board's chips among them. The IDE drives are
// reset by resetpchard only: a soft reset keeps them (and their open images).
void pc_reset()
{
    resetx86();
    dma_reset();
    fdc_reset();
    pic_reset();
    serial_reset();
    set_pit_clock();
    device_reset_all();
}

void resetpc()
{
    cpu_set(model_cpu_row());
    pc_reset();
    cpu_set_turbo(1);
}

void resetpc_cad()
{
    static const int keys[3] = {0x1d, 0x38, 0x53};
    for (int k : keys)
        keyboard_send_scancode(k, 0);
    for (int k : keys)
        keyboard_send_scancode(k, 1);
}

void runpc()
{
    if (!pc_machine_ready || tavo_fatal_stopped)
        return;

    int cycles = cpu_get_speed() / 100;
    // Interrupt changes posted by worker threads are applied here, on the emulation thread.
    pic_apply_posted();
    if (is386) {
        if (cpu_use_dynarec)
            exec386_dynarec(cycles);
        else
            exec386(cycles);
    } else if (AT) {
        exec386(cycles);
    } else {
        execx86(cycles);
    }

    poll(input_hooks.keyboard);
    keyboard_process();
    poll(input_hooks.mouse);
    poll(input_hooks.joystick);

    // The per-second statistics of the CPU, memory and recompiler have no readers in this
    // build; the recompiler's are cleared each emulated second so that they never overflow
    // (its totals since start-up are in codegen_stats).
    if (framecountx++ >= 99) {
        cpu_new_blocks = cpu_recomp_blocks = cpu_recomp_removed = cpu_recomp_evicted = 0;
        cpu_state.recomp_ins = 0;
        framecountx = 0;
    }
    framecount++;
}

void onesec()
{
    fps = framecount;
    framecount = 0;
    video_refresh_rate = video_frames;
    video_frames = 0;
}

void fullspeed()
{
    if (!atfullspeed) {
        pclog("Set fullspeed - %i %i %i\n", is386, AT, cpuspeed);
        set_pit_clock();
    }
    atfullspeed = 1;
}

void speedchanged()
{
    set_pit_clock();
}

void closepc()
{
    pc_machine_ready = 0;
    codegen_close();
    if (atapi && atapi->exit)
        atapi->exit();
    dumppic();
    disc_close(0);
    disc_close(1);
    dumpregs();
    closevideo();
    lpt1_device_close();
    mouse_emu_close();
    device_close_all();
    zip_eject();
}
