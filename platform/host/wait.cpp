// Waiting without spinning: every sleep is one ppoll() on standard input and all wait sources,
// preceded by the flush hooks, so nothing the program produced is held while it waits.
#include "platform/host/wait.h"

#include "platform/host/keyboard.h"
#include "platform/host/terminal.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace host {
namespace {

constexpr int64_t TICK_US = 20000;        // tick hooks at most this often
constexpr int64_t MIN_SLEEP_US = 160;     // idle time is slept off in chunks of at least this
constexpr int64_t MAX_CREDIT_US = -50000; // overslept time that later polls may use up
// While the program finds nothing to do, each sleep is longer than the last, up to this: the
// debt is paid ahead, and the polls of the next milliseconds use the credit up without waking
// the host. The program's waits then last a little longer on the host's clock than on the
// machine's, never shorter, and a byte or a key still ends the sleep at once.
constexpr int64_t MAX_SLEEP_US = 20000;
// The first such sleep. A byte or a key ends it at once, so a long one costs no latency; short
// ones would wake the host several times while a packet of its own goes out and the answer comes.
constexpr int64_t FIRST_SLEEP_US = 16000;

struct WaitState {
    Clock *clock = &host_clock();
    std::map<int, WaitSource> sources;
    int next_id = 1;
    std::vector<std::function<void()>> flush_hooks;
    std::vector<std::function<void()>> tick_hooks;
    int64_t debt = 0;               // idle time not slept off yet (negative: overslept)
    int64_t chunk = FIRST_SLEEP_US; // the next sleep when idle: doubles until activity()
    int64_t last_tick = 0;          // when the tick hooks last ran
    int64_t timed = 0;              // sleep_for() during the sleep being prepared
    int64_t stretch = 0;            // stretch_until() during the sleep being prepared, or 0
    bool idle_sleep = false;        // that sleep pays idle time: a source may set its length
    bool stdin_dead = false;
    bool in_hooks = false;   // a hook that waits must not run the hooks again
    std::vector<pollfd> fds; // kept between sleeps: no allocation per sleep
};

WaitState &state() {
    static auto *s = new WaitState; // outlives everything that unhooks itself at exit
    return *s;
}

void run_hooks(std::vector<std::function<void()>> &hooks) {
    WaitState &s = state();
    if (s.in_hooks) return;
    s.in_hooks = true;
    for (auto &hook : hooks)
        hook();
    s.in_hooks = false;
}

// Polls stdin (while the terminal is ours) and every source that has an fd at the moment.
void poll_all(int64_t us) {
    WaitState &s = state();
    std::vector<pollfd> &fds = s.fds;
    fds.clear();
    s.timed = s.stretch = 0;
    bool with_stdin = terminal_started() && !s.stdin_dead;
    if (with_stdin) fds.push_back(pollfd{STDIN_FILENO, POLLIN, 0});
    for (auto &[id, source] : s.sources) {
        short events = POLLIN;
        int fd = source(events);
        if (fd >= 0) fds.push_back(pollfd{fd, events, 0});
    }
    if (s.timed > 0)
        us = s.idle_sleep ? s.timed : std::min(us, s.timed);
    else if (s.stretch > 0) // set only for an idle sleep
        us = std::max(us, s.stretch - s.clock->now_us());
    if (us < 0) us = 0;
    int n = s.clock->sleep(fds.data(), fds.size(), us);
    if (!with_stdin) return;
    keyboard_looked();
    if (n <= 0) return;
    short r = fds[0].revents;
    // Take the keys at once, so an unread key never keeps the next sleep from sleeping.
    if (r & POLLIN)
        keyboard_take_input();
    else if (r & (POLLHUP | POLLERR | POLLNVAL))
        s.stdin_dead = true; // the terminal is gone; SIGHUP ends the program
}

} // namespace

int add_wait_source(WaitSource source) {
    WaitState &s = state();
    int id = s.next_id++;
    s.sources[id] = std::move(source);
    return id;
}

void remove_wait_source(int id) {
    state().sources.erase(id);
}

Clock &wait_clock() {
    return *state().clock;
}

Clock &set_wait_clock(Clock &clock) {
    WaitState &s = state();
    Clock &before = *s.clock;
    s.clock = &clock;
    s.last_tick = clock.now_us(); // a time of the clock before means nothing on this one
    return before;
}

void sleep_for(int64_t us) {
    WaitState &s = state();
    s.timed = s.timed > 0 ? std::min(s.timed, us) : us;
}

void stretch_until(int64_t until_us) {
    WaitState &s = state();
    if (s.idle_sleep) s.stretch = std::max(s.stretch, until_us);
}

void add_flush_hook(std::function<void()> hook) {
    if (hook) state().flush_hooks.push_back(std::move(hook));
}

void add_tick_hook(std::function<void()> hook) {
    if (hook) state().tick_hooks.push_back(std::move(hook));
}

void sleep_until_ready(int64_t us) {
    run_hooks(state().flush_hooks);
    poll_all(us);
    tick();
}

void idle(int64_t us) {
    WaitState &s = state();
    s.debt += us;
    if (s.debt < MIN_SLEEP_US) return; // the sleep that follows soon runs the tick hooks
    // Measured on the clock, not by what was asked: oversleeping and slow hooks count as time paid.
    int64_t start = s.clock->now_us();
    s.idle_sleep = true;
    sleep_until_ready(std::max(s.debt, s.chunk));
    s.idle_sleep = false;
    int64_t end = s.clock->now_us();
    // The part of the sleep a source stretched was the machine sending, not idle.
    int64_t sending = s.stretch > start ? std::min(s.stretch, end) - start : 0;
    s.debt -= end - start - sending;
    if (s.debt < MAX_CREDIT_US) s.debt = MAX_CREDIT_US;
    // A sleep that a source timed (bytes on their way, due then) pays off what was owed and no
    // more. When it ends before the bytes came, the polls after it must soon sleep on the line
    // again, waking as the bytes come; credit would let them poll on without sleeping, asking a
    // quiet line only now and then, and see the bytes late.
    if (s.timed > 0 && s.debt < 0) s.debt = 0;
    s.chunk = std::min(2 * s.chunk, MAX_SLEEP_US);
}

void activity() {
    state().debt = 0;
    state().chunk = FIRST_SLEEP_US;
    tick();
}

void tick() {
    WaitState &s = state();
    int64_t now = s.clock->now_us();
    if (now - s.last_tick < TICK_US) return;
    s.last_tick = now;
    run_hooks(s.tick_hooks);
}

} // namespace host
