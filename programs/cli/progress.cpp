// Progress of a scripted run on standard error. While standard error is a terminal the file in
// progress has one line, rewritten in place; otherwise each finished file gets one line. A run
// ends on a signal, on the limits of receive (--idle, --count) and on --timeout: the run's stop
// rule answers the transfer code's stop question, which then ends as it does on a key press,
// removing a partly received file.
#include "programs/cli/progress.h"

#include "common/app.h"
#include "common/stop.h"
#include "link/fast.h"
#include "platform/host/wait.h"
#include "transfer/events.h"

#include <strings.h>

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
    int64_t progress_us = 0;   // a packet was last accepted (or a file kept) at this time
    uint32_t accepted = 0;     // packets accepted, as counted at progress_us
    int64_t idle_end_us = 0;   // receive: the quiet time after a file ends here; 0 none
    uint32_t packets_seen = 0; // received packets and errors at the last stop check
    bool stopped = false;      // latched: once stopped, every later stop question says so
    bool in_file = false;      // between the start of a file (an attempt) and its end
    // receive: a failed attempt, not counted yet, since the sender may try the file again
    std::string pending_name, pending_reason;
    // The file in progress.
    char name[24] = "";
    int64_t file_start_us = 0;
    int64_t size = 0, bytes = 0; // exact, whatever the table's 32 bits show
    int16_t binary = 0;
    uint32_t retries_at_start = 0;
    int64_t last_line_us = 0;
    bool line_shown = false; // a progress line stands on the terminal without its newline
};
Run run;

uint32_t retry_counter() {
    return run.settings.sending ? transfer_stats.sent_retries : transfer_stats.recv_errors;
}

uint32_t accepted_counter() {
    return run.settings.sending ? transfer_stats.sent_packets : transfer_stats.recv_packets;
}

// The time seconds from now; 0 (none) for no seconds.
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
    if (run.idle_end_us) run.idle_end_us = after(run.settings.idle);
}

// The stretch without progress has lasted longer than --timeout allows: before the other side
// answered, and after it while a file is under way. A receiver between files waits as --idle
// says.
bool stalled(int64_t now) {
    uint32_t accepted = accepted_counter();
    if (accepted != run.accepted) {
        run.accepted = accepted;
        run.progress_us = now;
    }
    double bound = !run.outcome.answered                 ? run.settings.timeout
                   : run.settings.sending || run.in_file ? run.settings.stall
                                                         : 0;
    return bound > 0 && now - run.progress_us >= int64_t(bound * 1e6);
}

bool stop_check() {
    if (run.stopped) return true;
    int64_t now = host::now_us();
    if (!run.settings.sending) note_activity();
    if (signal_seen) {
        run.stopped = true;
        run.outcome.signal = signal_seen;
    } else if (stalled(now)) {
        run.stopped = true;
        run.outcome.timed_out = true;
    } else if (run.idle_end_us && now >= run.idle_end_us) {
        run.stopped = true;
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

// The line of the file in progress. A size that the data has outgrown was not the file's (a
// receiver learns it from a 16-bit word of 256-byte units, which runs out at 8 MiB): the line
// then has bytes and rate without a percentage or a time left.
void show_progress() {
    int64_t now = host::now_us();
    if (run.line_shown && now - run.last_line_us < 100000) return; // ten lines a second at most
    run.last_line_us = now;
    double seconds = double(now - run.file_start_us) / 1e6;
    double rate = rate_of(run.bytes, seconds);
    unsigned retries = unsigned(retry_counter() - run.retries_at_start);
    if (run.size <= 0 || run.bytes > run.size) {
        fprintf(stderr, "\r%-12s %10lld bytes      %8.0f bytes/s %3u retries\033[K", run.name,
                (long long)run.bytes, rate, retries);
    } else {
        int percent = int(int64_t(run.bytes) * 100 / run.size);
        if (percent > 99) percent = 99; // 100 only once the file is complete
        char left[48] = "--:--";
        if (rate > 0 && run.size > run.bytes)
            clock_text(double(run.size - run.bytes) / rate, left, sizeof left);
        fprintf(stderr, "\r%-12s %10lld bytes %3d%% %8.0f bytes/s %3u retries %s left\033[K",
                run.name, (long long)run.bytes, percent, rate, retries, left);
    }
    run.line_shown = true;
}

void print_failure(const char *name, const char *reason) {
    fprintf(stderr, "%s: %s: %s\n", run.settings.program, name, reason);
}

// The receiver's failed attempt is a failed file now: another file has begun, or the run ends.
void settle_pending() {
    if (run.pending_name.empty()) return;
    run.outcome.failed++;
    print_failure(run.pending_name.c_str(), run.pending_reason.c_str());
    run.pending_name.clear();
}

bool is_pending(const char *name) {
    return !run.pending_name.empty() && strcasecmp(name, run.pending_name.c_str()) == 0;
}

void file_begins(const char *name) {
    if (!run.settings.sending && !is_pending(name)) settle_pending();
    snprintf(run.name, sizeof run.name, "%s", name);
    run.file_start_us = host::now_us();
    run.size = run.bytes = 0;
    run.retries_at_start = retry_counter();
    run.in_file = true;
    if (run.settings.verbose && !run.settings.live)
        fprintf(stderr, "%s: %s\n", name, run.settings.sending ? "sending" : "receiving");
}

void file_kept(const char *name, int64_t bytes) {
    run.progress_us = host::now_us(); // a receiver's own work on the file (its commit) counts
    if (is_pending(name)) run.pending_name.clear();
    run.outcome.kept++;
    run.outcome.bytes += bytes;
    if (run.settings.quiet) return;
    double seconds = double(host::now_us() - run.file_start_us) / 1e6;
    fprintf(stderr, "%-12s %10lld bytes %-6s %6.1f s %8.0f bytes/s %3u retries\n", name,
            (long long)bytes, run.binary ? "binary" : "text", seconds, rate_of(bytes, seconds),
            unsigned(retry_counter() - run.retries_at_start));
}

void file_done(const char *name, int64_t bytes, int16_t kept, const char *reason) {
    clear_line();
    run.in_file = false;
    if (kept == XFER_SKIPPED) { // held unchanged by the receiver: nothing to do, nothing failed
        if (is_pending(name)) run.pending_name.clear();
        run.outcome.kept++;
        if (!run.settings.quiet) fprintf(stderr, "%-12s Skipped\n", name);
    } else if (kept == 1) {
        file_kept(name, bytes);
    } else if (run.settings.sending || kept == XFER_REFUSED) { // a refused file is not tried again
        if (!run.settings.sending && is_pending(name)) run.pending_name.clear();
        if (!run.settings.sending) settle_pending();
        run.outcome.failed++;
        print_failure(name, reason);
    } else { // the sender may start the same file again: counted once it is not
        if (!is_pending(name)) settle_pending();
        run.pending_name = name;
        run.pending_reason = reason;
        if (run.settings.verbose)
            fprintf(stderr, "%s: %s (the sender may try it again)\n", name, reason);
    }
    if (!run.settings.sending) {
        run.outcome.answered = true;
        if (run.settings.count && run.outcome.kept + run.outcome.failed >= run.settings.count)
            run.stopped = true;
        run.idle_end_us = after(run.settings.idle);
    }
}

// --verbose: what the two sides agreed on, when the fast link begins.
void fast_begins() {
    if (!run.settings.verbose) return;
    clear_line();
    fprintf(stderr, "fast link: frames up to %u bytes, bursts of %u KiB\n",
            unsigned(fast_agreed.frame), unsigned(fast_agreed.burst_kib));
}

void take_event(const transfer_event &e, void *) {
    switch (e.kind) {
    case XFER_OFFERED: // sending: waiting for the other side
        file_begins(e.name);
        run.outcome.tried = true;
        break;
    case XFER_NAMED:
        if (!run.settings.sending) file_begins(e.name);
        run.outcome.answered = true;
        run.idle_end_us = 0;
        break;
    case XFER_SIZED: // a receiver knows only the size word
        run.size = e.bytes;
        run.binary = e.sized.mode;
        run.file_start_us = host::now_us();
        break;
    case XFER_PROGRESS:
        run.bytes = e.bytes;
        if (run.settings.live && !run.settings.quiet) show_progress();
        break;
    case XFER_FILE_DONE: file_done(e.name, e.bytes, e.ended.kept, e.reason); break;
    case XFER_ANSWERED: run.outcome.answered = true; break;
    case XFER_FAST: fast_begins(); break;
    case XFER_RESUMED:
        if (run.settings.quiet) break;
        clear_line();
        fprintf(stderr, "%-12s Resumed at %lld\n", run.name, (long long)e.bytes);
        break;
    default: break;
    }
}

transfer_sink progress_lines = {
    uint16_t(transfer_kind_bit(XFER_OFFERED) | transfer_kind_bit(XFER_NAMED) |
             transfer_kind_bit(XFER_SIZED) | transfer_kind_bit(XFER_PROGRESS) |
             transfer_kind_bit(XFER_FILE_DONE) | transfer_kind_bit(XFER_ANSWERED) |
             transfer_kind_bit(XFER_FAST) | transfer_kind_bit(XFER_RESUMED)),
    take_event, nullptr, nullptr};

} // namespace

void run_begin(const RunSettings &settings) {
    run = Run();
    run.settings = settings;
    run.start_us = run.progress_us = host::now_us();
    run.accepted = accepted_counter();
    transfer_follow(&progress_lines);
    set_stop_rule(stop_check);
    catch_stop_signals(on_signal);
}

void catch_stop_signals(void (*handler)(int)) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

Outcome run_end() {
    clear_line();
    settle_pending();
    transfer_unfollow(&progress_lines);
    set_stop_rule(nullptr);
    Outcome &o = run.outcome;
    if (!o.signal && signal_seen) o.signal = signal_seen;
    o.seconds = double(host::now_us() - run.start_us) / 1e6;
    o.retries = run.settings.sending ? transfer_stats.sent_retries : transfer_stats.recv_errors;
    if (!run.settings.quiet) {
        fprintf(stderr, "%s %ld file%s, %lld bytes in %.1f s, %.0f bytes/s, %u retries",
                run.settings.sending ? "sent" : "received", o.kept, o.kept == 1 ? "" : "s",
                (long long)o.bytes, o.seconds, rate_of(o.bytes, o.seconds), unsigned(o.retries));
        if (o.failed) fprintf(stderr, "; %ld failed", o.failed);
        fputc('\n', stderr);
    }
    return o;
}

} // namespace cli
