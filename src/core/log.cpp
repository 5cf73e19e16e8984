#include "core/log.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <inttypes.h>
#include <mutex>
#include <thread>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/paths.h"
#include "core/pending.h"

FILE *pclogf = nullptr;
int tavo_fatal_stopped = 0;
// Beside the stop flag, which sets its stop bit: the PIC and the CPU set the others.
uint32_t cpu_pending_work;
char tavo_fatal_message[1024];

namespace {

std::recursive_mutex log_mutex; // workers log too; pclog_limited calls pclog under it
fatal_hook_t hook_save_nvr, hook_dump_pic, hook_dump_regs;
std::thread::id hook_thread; // the emulation thread, which alone may run the hooks
log_console_sink_t console_sink; // where console lines go instead of stdout/stderr
int in_fatal;

void write_line(FILE *console, const char *text)
{
    {
        std::lock_guard<std::recursive_mutex> lock(log_mutex);
        if (pclog_start())
            fputs(text, pclogf);
    }
    if (console && console_sink) {
        console_sink(console == stderr, text);
    } else if (console) {
        fputs(text, console);
        if (console == stderr)
            fflush(stderr);
    }
}

struct LimitedEntry {
    uint64_t written;   // lines written since the table was last flushed
    uint64_t dropped;   // occurrences not written since the last line
    double written_at;  // clock of the last line written
    std::string last;   // the message as last written
};

// The first few occurrences of a format are written in full; after that one line per quiet
// period, saying how many were dropped before it.
constexpr uint64_t LIMITED_BURST = 3;
constexpr double LIMITED_PERIOD_S = 10.0;

double steady_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
double (*limited_clock)() = steady_seconds;

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

std::unordered_map<std::string, LimitedEntry, StringHash, std::equal_to<>> limited;

// The format text without its final newline, for the count lines.
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The dropped count with the message it stands for.
void write_dropped(const LimitedEntry &e, const char *text)
{
    std::string_view t = trimmed(text);
    pclog("(%" PRIu64 " like this dropped) %.*s\n", e.dropped, (int)t.size(), t.data());
}

} // namespace

bool pclog_start()
{
    std::lock_guard<std::recursive_mutex> lock(log_mutex);
    if (pclogf)
        return true;
    char path[1024];
    // No logs folder yet (before the data folder is known): console only, never the
    // working directory.
    if (!get_logs_file_path("tavo.log", path, sizeof(path)))
        return false;
    pclogf = fopen(path, "wt");
    if (!pclogf) {
        fprintf(stderr, "Could not open log file for writing: %s", strerror(errno));
        fputc('\n', stderr);
        return false;
    }
    // Line-buffered, so the log is complete on disk whatever happens to the host process.
    setvbuf(pclogf, nullptr, _IOLBF, 0);
    return true;
}

void pclog_flush()
{
    std::lock_guard<std::recursive_mutex> lock(log_mutex);
    if (pclogf)
        fflush(pclogf);
}

void pclog_end()
{
    std::lock_guard<std::recursive_mutex> lock(log_mutex);
    if (pclogf) {
        fflush(pclogf);
        fclose(pclogf);
        pclogf = nullptr;
    }
}

#define FORMAT_MESSAGE(buf, format)                                                            \
    char buf[1024];                                                                            \
    do {                                                                                       \
        va_list ap;                                                                            \
        va_start(ap, format);                                                                  \
        vsnprintf(buf, sizeof(buf), format, ap);                                               \
        va_end(ap);                                                                            \
    } while (0)

void pclog(const char *format, ...)
{
    FORMAT_MESSAGE(buf, format);
    write_line(stdout, buf);
}

void error(const char *format, ...)
{
    FORMAT_MESSAGE(buf, format);
    write_line(stderr, buf);
}

void warning(const char *format, ...)
{
}

void log_set_console_sink(log_console_sink_t sink) { console_sink = sink; }

void fatal_set_hooks(fatal_hook_t save_nvr, fatal_hook_t dump_pic, fatal_hook_t dump_regs)
{
    hook_save_nvr = save_nvr;
    hook_dump_pic = dump_pic;
    hook_dump_regs = dump_regs;
    hook_thread = std::this_thread::get_id();
}

void fatal(const char *format, ...)
{
    FORMAT_MESSAGE(buf, format);
    write_line(stderr, buf);
    pclog_flush();
    {
        std::lock_guard<std::recursive_mutex> lock(log_mutex);
        if (__atomic_load_n(&tavo_fatal_stopped, __ATOMIC_ACQUIRE) == 0)
            snprintf(tavo_fatal_message, sizeof(tavo_fatal_message), "%s", buf);
        __atomic_store_n(&tavo_fatal_stopped, 1, __ATOMIC_RELEASE);
        // Linked blocks go on until the word asks for the loop.
        __atomic_or_fetch(&cpu_pending_work, PENDING_STOP, __ATOMIC_RELEASE);
    }
    // A fatal raised by one of the hooks only reports; one raised on a worker thread only
    // posts the stop: the hooks read machine state that the emulation thread owns.
    if (in_fatal || std::this_thread::get_id() != hook_thread)
        return;
    in_fatal = 1;
    if (hook_save_nvr)
        hook_save_nvr();
    if (hook_dump_pic)
        hook_dump_pic();
    if (hook_dump_regs)
        hook_dump_regs();
    in_fatal = 0;
    pclog_flush();
}

void fatal_clear()
{
    tavo_fatal_stopped = 0;
    tavo_fatal_message[0] = 0;
}

void pclog_limited(const char *format, ...)
{
    std::lock_guard<std::recursive_mutex> lock(log_mutex);
    const double now = limited_clock();
    auto it = limited.find(std::string_view(format));
    if (it == limited.end())
        it = limited.emplace(format, LimitedEntry{0, 0, now, {}}).first;
    LimitedEntry &e = it->second;
    if (e.written >= LIMITED_BURST && now - e.written_at < LIMITED_PERIOD_S) {
        e.dropped++; // counted only: repeats cost a lookup and a count
        return;
    }
    FORMAT_MESSAGE(buf, format);
    if (e.dropped)
        write_dropped(e, buf);
    else
        write_line(stdout, buf);
    e.last = buf;
    e.written++;
    e.dropped = 0;
    e.written_at = now;
}

void pclog_limited_flush()
{
    std::lock_guard<std::recursive_mutex> lock(log_mutex);
    for (auto &[fmt, e] : limited)
        if (e.dropped)
            write_dropped(e, e.last.c_str());
    limited.clear();
}

void pclog_limited_set_clock(double (*seconds)())
{
    std::lock_guard<std::recursive_mutex> lock(log_mutex);
    limited_clock = seconds ? seconds : steady_seconds;
}
