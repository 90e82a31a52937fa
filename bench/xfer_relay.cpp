// A paced serial line for the transfer benchmark: two pseudo-terminals whose masters this
// program joins, passing every byte on no sooner than a real line of the given speed would
// (10 bits per byte: start, 8 data, stop). The two device paths go to standard output, one a
// line; the programs open them as serial devices. Runs until SIGTERM, SIGINT or SIGHUP, then
// prints how many bytes went each way.
//
// Options, each for both ways: --latency-ms MS adds that delay to every byte (a long cable, a
// modem, a network between two adapters); --flip P flips one random bit of a byte, and --drop P
// loses a byte (it still takes its time on the line), each with the chance P per byte, drawn
// from a generator per direction seeded by --seed N (default 1), so that a run can be repeated.
// With --flip or --drop it prints how many bytes it flipped and dropped each way too.
//
//   xfer_relay [--latency-ms MS] [--flip P] [--drop P] [--seed N] BITS_PER_SECOND
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <random>

namespace {

volatile sig_atomic_t stop = 0;
constexpr int64_t SPIN_NS = 2000000; // no sleep within 2 ms of the last byte

int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Pty {
    int master = -1, slave = -1; // the slave stays open here, so the master never hangs up
    char path[128] = {};
};

bool open_pty(Pty &p) {
    if (openpty(&p.master, &p.slave, p.path, nullptr, nullptr) != 0) return false;
    termios t;
    tcgetattr(p.slave, &t);
    cfmakeraw(&t); // no echo before the program takes the device over
    tcsetattr(p.slave, TCSANOW, &t);
    fcntl(p.master, F_SETFL, fcntl(p.master, F_GETFL) | O_NONBLOCK);
    return true;
}

struct Faults {
    int64_t latency_ns = 0;
    double flip = 0, drop = 0; // chance per byte
};

// One direction of the line: a byte read at time t leaves the line one byte time after the
// line is free and t has come, whichever is later, and arrives the latency after that.
struct Direction {
    int from = -1, to = -1;
    std::deque<std::pair<uint8_t, int64_t>> line; // byte and the time it arrives
    int64_t free_at = 0;
    uint64_t bytes = 0, flipped = 0, dropped = 0;
    Faults faults;
    std::mt19937_64 rng;

    bool chance(double p) { return p > 0 && double(rng() >> 11) * 0x1.0p-53 < p; }

    void take(int64_t byte_ns) {
        uint8_t buf[4096];
        ssize_t n = read(from, buf, sizeof buf);
        int64_t t = now_ns();
        for (ssize_t i = 0; i < n; i++) {
            free_at = (free_at > t ? free_at : t) + byte_ns;
            if (chance(faults.drop)) {
                dropped++;
                continue;
            }
            uint8_t c = buf[i];
            if (chance(faults.flip)) {
                c = uint8_t(c ^ (1u << (rng() % 8)));
                flipped++;
            }
            line.emplace_back(c, free_at + faults.latency_ns);
        }
    }

    bool deliver() { // true when bytes went out
        int64_t t = now_ns();
        uint8_t buf[4096];
        size_t n = 0;
        while (n < sizeof buf && n < line.size() && line[n].second <= t) {
            buf[n] = line[n].first;
            n++;
        }
        if (n == 0) return false;
        ssize_t w = write(to, buf, n);
        if (w <= 0) return false; // the program's input is full: the bytes wait on the line
        line.erase(line.begin(), line.begin() + w);
        bytes += uint64_t(w);
        return true;
    }

    int64_t next_due() const { return line.empty() ? -1 : line.front().second; }
};

} // namespace

int main(int argc, char **argv) {
    Faults faults;
    unsigned long long seed = 1;
    long bps = 0;
    bool usage = false;
    for (int i = 1; i < argc && !usage; i++) {
        const char *a = argv[i], *v = i + 1 < argc ? argv[i + 1] : nullptr;
        char *end = nullptr;
        if (std::strcmp(a, "--latency-ms") == 0 && v) {
            double ms = std::strtod(v, &end);
            faults.latency_ns = int64_t(ms * 1e6);
            usage = *end || ms < 0;
            i++;
        } else if ((std::strcmp(a, "--flip") == 0 || std::strcmp(a, "--drop") == 0) && v) {
            double p = std::strtod(v, &end);
            (a[2] == 'f' ? faults.flip : faults.drop) = p;
            usage = *end || !(p >= 0 && p <= 1);
            i++;
        } else if (std::strcmp(a, "--seed") == 0 && v) {
            seed = std::strtoull(v, &end, 10);
            usage = *end != 0;
            i++;
        } else if (bps == 0 && a[0] != '-') {
            bps = std::strtol(a, &end, 10);
            usage = *end || bps <= 0;
        } else {
            usage = true;
        }
    }
    if (usage || bps <= 0) {
        std::fprintf(stderr,
                     "usage: %s [--latency-ms MS] [--flip P] [--drop P] [--seed N] "
                     "BITS_PER_SECOND\n",
                     argv[0]);
        return 2;
    }
    const int64_t byte_ns = 10 * int64_t(1000000000) / bps;
    prctl(PR_SET_TIMERSLACK, 1UL); // wake on the byte time, not 50 µs later
    struct sigaction sa {};
    sa.sa_handler = [](int) { stop = 1; };
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaction(s, &sa, nullptr);

    Pty a, b;
    if (!open_pty(a) || !open_pty(b)) {
        std::perror("openpty");
        return 1;
    }
    std::printf("%s\n%s\n", a.path, b.path);
    std::fflush(stdout);

    Direction dirs[2];
    dirs[0].from = dirs[1].to = a.master;
    dirs[1].from = dirs[0].to = b.master;
    for (int i = 0; i < 2; i++) {
        dirs[i].faults = faults;
        dirs[i].rng.seed(seed +
                         uint64_t(i)); // each way its own faults, whatever the other's traffic
    }
    // While bytes flow the relay does not sleep: a wire has no wake-up latency, and a sleeping
    // relay would add its own to every turn of the protocol. After a quiet spell it sleeps
    // until the next byte is due or arrives.
    int64_t active_at = 0;
    while (!stop) {
        int64_t t = now_ns(), due = -1;
        for (const Direction &d : dirs) {
            int64_t n = d.next_due();
            if (n >= 0 && (due < 0 || n < due)) due = n;
        }
        timespec wait{0, 100000000};
        if (t - active_at < SPIN_NS) {
            wait = {0, 0};
        } else if (due >= 0) {
            int64_t left = due > t ? due - t : 0;
            wait = {time_t(left / 1000000000), long(left % 1000000000)};
        }
        pollfd fds[2] = {{a.master, POLLIN, 0}, {b.master, POLLIN, 0}};
        if (ppoll(fds, 2, &wait, nullptr) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; i++)
            if (fds[i].revents & POLLIN) {
                dirs[i].take(byte_ns);
                active_at = now_ns();
            }
        for (Direction &d : dirs)
            if (d.deliver()) active_at = now_ns();
    }
    std::fprintf(stderr, "relay: %llu bytes forward, %llu back\n",
                 static_cast<unsigned long long>(dirs[0].bytes),
                 static_cast<unsigned long long>(dirs[1].bytes));
    if (faults.flip > 0 || faults.drop > 0)
        std::fprintf(stderr,
                     "relay: flipped %llu forward, %llu back; dropped %llu forward, %llu back\n",
                     static_cast<unsigned long long>(dirs[0].flipped),
                     static_cast<unsigned long long>(dirs[1].flipped),
                     static_cast<unsigned long long>(dirs[0].dropped),
                     static_cast<unsigned long long>(dirs[1].dropped));
    return 0;
}
