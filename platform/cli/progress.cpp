// Progress of a scripted run on standard error. While standard error is a terminal the file in
// progress has one line, rewritten in place; otherwise each finished file gets one line. A run
// ends on a signal, on the limits of receive (--idle, --count) and on --timeout: the stop check
// makes the key-waiting test report a key, so the transfer code ends as it does on a key press,
// removing a partly received file.
#include "platform/cli/progress.h"

#include "core/app.h"
#include "platform/dos_posix/dos_platform.h"
#include "platform/host/wait.h"
#include "transfer/report.h"
#include "transfer/transfer.h"

#include <csignal>
#include <cstdio>
#include <cstring>

namespace cli {
namespace {

volatile sig_atomic_t signal_seen = 0;

struct Run {
    RunSettings settings;
    Outcome outcome;
    int64_t start_us = 0;
    int64_t deadline_us = 0; // the stop check fires at this time; 0 none
    bool stopped = false;    // latched: once stopped, every later key test sees a key
    // The file in progress.
    char name[24] = "";
    int64_t file_start_us = 0;
    int32_t size = 0, bytes = 0;
    int16_t binary = 0;
    uint32_t retries_at_start = 0;
    int64_t last_line_us = 0;
    int64_t busy_us = 0;
    uint32_t packets_seen = 0; // received packets and errors at the last stop check     // time
                               // spent in files, from their size to their end
    bool line_shown = false;   // a progress line stands on the terminal without its newline
};
Run run;

uint32_t retry_counter() {
    return run.settings.sending ? transfer_stats.sent_retries : transfer_stats.recv_errors;
}

// The deadline seconds from now; 0 (none) for no seconds.
int64_t after(double seconds) {
    return seconds > 0 ? host::now_us() + int64_t(seconds * 1e6) : 0;
}

void on_signal(int sig) {
    signal_seen = sig;
}

// While a receiver waits after a file, any packet from the other side, good or bad, means it
// is not quiet yet: the --idle time starts again.
void note_activity() {
    uint32_t seen = transfer_stats.recv_packets + transfer_stats.recv_errors;
    if (seen == run.packets_seen) return;
    run.packets_seen = seen;
    if (run.deadline_us && run.outcome.answered) run.deadline_us = after(run.settings.idle);
}

bool stop_check() {
    if (run.stopped) return true;
    if (!run.settings.sending) note_activity();
    if (signal_seen) {
        run.stopped = true;
        run.outcome.signal = signal_seen;
    } else if (run.deadline_us && host::now_us() >= run.deadline_us) {
        run.stopped = true;
        run.outcome.timed_out = true;
    }
    return run.stopped;
}

void clear_line() {
    if (run.line_shown) fputs("\r\033[K", stderr);
    run.line_shown = false;
}

// "1:05" for seconds.
void clock_text(double seconds, char *out, size_t size) {
    long s = long(seconds + 0.5);
    snprintf(out, size, "%ld:%02ld", s / 60, s % 60);
}

double rate_of(int64_t bytes, double seconds) {
    return seconds > 0.05 ? double(bytes) / seconds : 0;
}

void show_progress() {
    int64_t now = host::now_us();
    if (run.line_shown && now - run.last_line_us < 100000) return; // ten lines a second at most
    run.last_line_us = now;
    double seconds = double(now - run.file_start_us) / 1e6;
    double rate = rate_of(run.bytes, seconds);
    int percent = run.size > 0 ? int(int64_t(run.bytes) * 100 / run.size) : 0;
    if (percent > 99) percent = 99; // 100 only once the file is complete
    char left[48] = "--:--";
    if (rate > 0 && run.size > run.bytes)
        clock_text(double(run.size - run.bytes) / rate, left, sizeof left);
    fprintf(stderr, "\r%-12s %10ld bytes %3d%% %8.0f bytes/s %3u retries %s left\033[K", run.name,
            long(run.bytes), percent, rate, unsigned(retry_counter() - run.retries_at_start), left);
    run.line_shown = true;
}

void file_begins(const char *name) {
    snprintf(run.name, sizeof run.name, "%s", name);
    run.file_start_us = host::now_us();
    run.size = run.bytes = 0;
    run.retries_at_start = retry_counter();
    if (run.settings.verbose && !run.settings.live)
        fprintf(stderr, "%s: %s\n", name, run.settings.sending ? "sending" : "receiving");
}

void on_status(const char *name, int32_t value, int16_t, int16_t mode_flag, int16_t phase) {
    bool sending = run.settings.sending;
    if (sending && phase == STATUS_CONNECTING && name) { // waiting for the other side
        file_begins(name);
        if (!run.deadline_us) run.deadline_us = after(run.settings.timeout); // not per retry
    } else if (phase == STATUS_NAME && (sending ? name == nullptr : name != nullptr)) {
        if (!sending) file_begins(name);
        run.outcome.answered = true;
        run.deadline_us = 0;
    } else if (phase == STATUS_SIZE) {
        run.size = value;
        run.binary = mode_flag;
        run.file_start_us = host::now_us();
    } else if (phase == STATUS_PROGRESS) {
        run.bytes = value;
        if (run.settings.live && !run.settings.quiet) show_progress();
    }
}

void on_file_done(const char *name, int32_t bytes, int16_t kept, const char *reason) {
    clear_line();
    if (run.size || run.bytes) run.busy_us += host::now_us() - run.file_start_us;
    bool no_answer = run.settings.sending && !run.outcome.answered;
    if (kept) {
        run.outcome.kept++;
        run.outcome.bytes += bytes;
        if (!run.settings.quiet) {
            double seconds = double(host::now_us() - run.file_start_us) / 1e6;
            fprintf(stderr, "%-12s %10ld bytes %-6s %6.1f s %8.0f bytes/s %3u retries\n", name,
                    long(bytes), run.binary ? "binary" : "text", seconds, rate_of(bytes, seconds),
                    unsigned(retry_counter() - run.retries_at_start));
        }
    } else {
        run.outcome.failed++;
        if (!no_answer) fprintf(stderr, "%s: %s: %s\n", run.settings.program, name, reason);
    }
    if (!run.settings.sending) {
        run.outcome.answered = true;
        if (run.settings.count && run.outcome.kept + run.outcome.failed >= run.settings.count)
            run.stopped = true;
        run.deadline_us = after(run.settings.idle);
    }
}

} // namespace

void run_begin(const RunSettings &settings) {
    run = Run();
    run.settings = settings;
    run.start_us = host::now_us();
    if (!settings.sending) run.deadline_us = after(settings.timeout);
    transfer_hooks.status = on_status;
    transfer_hooks.file_done = on_file_done;
    dosplat::set_stop_check(stop_check);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

Outcome run_end() {
    clear_line();
    transfer_hooks = transfer_hooks_record{};
    dosplat::set_stop_check(nullptr);
    Outcome &o = run.outcome;
    if (!o.signal && signal_seen) o.signal = signal_seen;
    o.seconds = double(host::now_us() - run.start_us) / 1e6;
    o.retries = run.settings.sending ? transfer_stats.sent_retries : transfer_stats.recv_errors;
    if (!run.settings.quiet) {
        fprintf(stderr, "%s %ld file%s, %lld bytes in %.1f s, %.0f bytes/s, %u retries",
                run.settings.sending ? "sent" : "received", o.kept, o.kept == 1 ? "" : "s",
                (long long)o.bytes, o.seconds, rate_of(o.bytes, double(run.busy_us) / 1e6),
                unsigned(o.retries));
        if (o.failed) fprintf(stderr, "; %ld failed", o.failed);
        fputc('\n', stderr);
    }
    return o;
}

} // namespace cli
