// What the file transfer end-to-end tests share: file contents from a seed, directory trees, the
// status table as the screen shows it, driving "S" and "R", a line relay between two programs
// (paced, damaging, recording), and a scripted peer that speaks the packet protocol itself.
#pragma once

#include "tests/e2e/pc_common.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace e2e::xfer {

using Clock = std::chrono::steady_clock;

// ---- Files ----------------------------------------------------------------------------------

// Bytes from a fixed seed; the same on every machine (mt19937's output is fully specified).
inline std::string random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = char(rng() >> 24);
    return s;
}

// Every name in a directory tree, relative to it, hidden ones included, sorted.
inline std::vector<std::string> tree(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
        names.push_back(e.path().lexically_relative(dir).string()); // links as they are
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string join(const std::vector<std::string> &v) {
    std::string s;
    for (const std::string &x : v)
        s += (s.empty() ? "" : ", ") + x;
    return "[" + s + "]";
}

// A condition on the test's own state (not the screen), polled until it holds or time is up.
template <class Pred> bool eventually(Pred pred, Millis timeout = kWait) {
    auto deadline = Clock::now() + timeout;
    while (!pred()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A directory that holds one file, `name`, with exactly this content and time: an older file
// that a failed transfer must leave as it was.
// A small disk: a tmpfs of the given size ("256k") mounted on dir while it lives (root only).
class Tmpfs {
  public:
    Tmpfs(const std::string &dir, const std::string &size) : dir_(dir) {
        mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
        if (!mounted_) why_ = strerror(errno);
    }
    ~Tmpfs() {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string &why() const { return why_; }
    uint64_t free_bytes() const {
        struct statvfs v {};
        statvfs(dir_.c_str(), &v);
        return uint64_t(v.f_bavail) * v.f_bsize;
    }

  private:
    std::string dir_, why_;
    bool mounted_ = false;
};

// The hidden copy (.KKKKKKKK.tlpart) in which a receiver keeps a binary file that the fast link
// left cut short, for a later resume.
inline bool is_partial_copy(const std::string &name) {
    return name.size() == 16 && name[0] == '.' && name.substr(9) == ".tlpart";
}

inline std::vector<std::string> partial_copies(const std::string &dir) {
    std::vector<std::string> out;
    for (const std::string &n : tree(dir))
        if (is_partial_copy(n)) out.push_back(n);
    return out;
}

// The directory holds the file as it was and nothing else but, after an attempt cut short, the
// hidden partial copy of that attempt.
inline testing::AssertionResult only_file_untouched(const std::string &dir, const std::string &name,
                                                    const std::string &content, time_t mtime) {
    std::vector<std::string> names;
    for (const std::string &n : tree(dir))
        if (!is_partial_copy(n)) names.push_back(n);
    if (names != std::vector<std::string>{name} || partial_copies(dir).size() > 1)
        return testing::AssertionFailure() << "the receiver's directory holds " << join(tree(dir));
    if (read_host_file(dir + "/" + name) != content)
        return testing::AssertionFailure() << "the older file's content changed";
    if (mtime_of(dir + "/" + name) != mtime)
        return testing::AssertionFailure() << "the older file's time changed";
    return testing::AssertionSuccess();
}

// A readable account of where two byte strings differ.
inline testing::AssertionResult same_bytes(const std::optional<std::string> &got,
                                           const std::string &want) {
    if (!got) return testing::AssertionFailure() << "the file is missing";
    if (*got == want) return testing::AssertionSuccess();
    size_t i = 0;
    while (i < got->size() && i < want.size() && (*got)[i] == want[i])
        i++;
    return testing::AssertionFailure() << got->size() << " bytes, expected " << want.size()
                                       << "; first difference at offset " << i;
}

// ---- The screen -----------------------------------------------------------------------------

// One line of the transfer status table, cut into its fields and trimmed.
struct StatusLine {
    std::string name, size, mode, bytes, percent, status;
    bool xfer_mark = false; // "*" under "Xfer"
    bool operator==(const StatusLine &) const = default;
};

inline std::string trim(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    size_t i = s.find_first_not_of(' ');
    return i == std::string::npos ? "" : s.substr(i);
}

inline StatusLine status_line(const Snapshot &s, int row) {
    StatusLine l;
    l.name = trim(s.text(row, 5, 17));
    l.size = trim(s.text(row, 22, 6));
    l.mode = trim(s.text(row, 29, 6));
    l.xfer_mark = s.text(row, 38, 1) == "*";
    l.bytes = trim(s.text(row, 51, 7));
    l.percent = trim(s.text(row, 59, 3));
    l.status = trim(s.text(row, 64, 12));
    return l;
}

inline std::string describe(const StatusLine &l) {
    return "name \"" + l.name + "\" size \"" + l.size + "\" mode \"" + l.mode + "\" bytes \"" +
           l.bytes + "\" % \"" + l.percent + "\" status \"" + l.status + "\"" +
           (l.xfer_mark ? " Xfer *" : "");
}

// A finished line as the table shows it.
inline StatusLine complete(const std::string &name, const std::string &size_k,
                           const std::string &mode, long bytes) {
    return {name, size_k, mode, std::to_string(bytes), "100", "Complete", true};
}

// The table's history (rows 5 to 17), oldest first, blank rows left out.
inline std::vector<StatusLine> history(const Snapshot &s) {
    std::vector<StatusLine> lines;
    for (int r = 5; r <= 17; r++) {
        StatusLine l = status_line(s, r);
        if (!(l == StatusLine{})) lines.push_back(l);
    }
    return lines;
}

inline testing::AssertionResult wait_at_menu(Terminal &t, Millis timeout = kWait) {
    return t.wait_until(at_menu, "the main menu", timeout);
}

inline bool receiver_waiting(const Snapshot &s) {
    return s.has_text_at("Waiting for File...", 22, 31) &&
           s.has_text_at("(Press any key to abort)", 23, 28);
}

// "R" at the menu: the receiver's table and its waiting box.
inline testing::AssertionResult start_receiving(Terminal &t) {
    if (auto r = wait_at_menu(t); !r) return r;
    t.send("R");
    return t.wait_until(
        [](const Snapshot &s) {
            return receiver_waiting(s) && s.has_text_at("Receiving Files", 2, 3) &&
                   s.has_text_at("Filename           Size Mode", 19, 5);
        },
        "the receiver waiting for a file");
}

// "S" at the menu, then the typed name and Enter.
inline testing::AssertionResult start_sending(Terminal &t, const std::string &typed) {
    if (auto r = wait_at_menu(t); !r) return r;
    t.send("S");
    if (auto r = t.wait_text("Enter name of file(s) to SEND:", 6, 12); !r) return r;
    if (auto r = t.wait_cursor(7, 12); !r) return r;
    t.send(typed);
    if (auto r = t.wait_text(typed, 7, 12); !r) return r;
    t.send(key::Enter);
    return testing::AssertionSuccess();
}

// ---- Line relay -----------------------------------------------------------------------------

// A serial line between two programs, run by a thread of the test. Bytes pass both ways, as
// fast as the sockets take them or paced to a byte rate; with fault rates set, a byte has one
// bit flipped, or is lost, with a chance of one in N (fixed seed); with faults placed, the
// bytes at those positions are damaged or lost, the same on every run. Everything delivered is
// kept, so a test can look at what crossed the line.
class Relay {
  public:
    enum Dir { Forward = 0, Back = 1 }; // a to b, b to a

    // A fault at one byte of one direction: its position counts every byte the sending program
    // wrote that way, from 0, lost ones included.
    struct Fault {
        enum Kind { Flip, Drop } kind;
        uint64_t at;
        uint8_t mask = 0x01; // Flip: the bits flipped
    };
    struct Options {
        double bytes_per_second = 0; // 0: no pacing
        uint32_t flip_one_in = 0;    // 0: no bit flips
        uint32_t drop_one_in = 0;    // 0: no lost bytes
        uint32_t seed = 1;
        std::vector<Fault> faults[2] = {}; // each direction's, in any order
    };

    Relay(int a, int b, Options o) : opt_(std::move(o)) {
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
        for (int fd : {a, b})
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        dirs_[Forward].src = a, dirs_[Forward].dst = b;
        dirs_[Back].src = b, dirs_[Back].dst = a;
        dirs_[Forward].rng.seed(opt_.seed);
        dirs_[Back].rng.seed(opt_.seed + 1);
        for (int d = 0; d < 2; d++) {
            dirs_[d].faults = opt_.faults[d];
            std::stable_sort(dirs_[d].faults.begin(), dirs_[d].faults.end(),
                             [](const Fault &x, const Fault &y) { return x.at < y.at; });
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Relay() {
        char c = 1;
        (void)!write(wake_[1], &c, 1);
        thread_.join();
        close(wake_[0]);
        close(wake_[1]);
    }
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;

    std::string delivered(Dir d) const {
        std::lock_guard lk(mu_);
        return dirs_[d].delivered;
    }
    unsigned flips() const { return flips_; }
    unsigned drops() const { return drops_; }
    uint64_t taken(Dir d) const { return dirs_[d].taken; } // bytes read from the sending side

  private:
    struct Direction {
        int src = -1, dst = -1;
        bool src_open = true;
        std::string pending;   // read, not yet delivered
        std::string delivered; // everything written to dst
        std::mt19937 rng;
        double tokens = 0;
        std::vector<Fault> faults;      // by position
        size_t next_fault = 0;          // the first not yet reached
        std::atomic<uint64_t> taken{0}; // bytes read from src
    };

    // The placed faults of this byte: a drop wins over flips, flips at one position add up.
    // Then the random ones, drawn per byte from the direction's own generator.
    void take(Direction &d, const char *buf, size_t n) {
        for (size_t i = 0; i < n; i++) {
            char c = buf[i];
            uint64_t at = d.taken++;
            bool lost = false;
            for (; d.next_fault < d.faults.size() && d.faults[d.next_fault].at == at;
                 d.next_fault++) {
                const Fault &f = d.faults[d.next_fault];
                if (f.kind == Fault::Drop)
                    lost = true;
                else
                    c = char(c ^ f.mask);
            }
            if (lost) {
                drops_++;
                continue;
            }
            if (c != buf[i]) flips_++;
            if (opt_.drop_one_in && d.rng() % opt_.drop_one_in == 0) {
                drops_++;
                continue;
            }
            if (opt_.flip_one_in && d.rng() % opt_.flip_one_in == 0) {
                c = char(c ^ (1 << (d.rng() % 8)));
                flips_++;
            }
            d.pending += c;
        }
    }

    void pump(Direction &d, bool readable, double dt) {
        if (readable && d.src_open) {
            char buf[65536];
            ssize_t n = read(d.src, buf, sizeof buf);
            if (n > 0)
                take(d, buf, size_t(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                d.src_open = false; // the program is gone: the line stays, silent
        }
        if (d.pending.empty()) return;
        size_t budget = d.pending.size();
        if (opt_.bytes_per_second > 0) {
            double cap = std::max(16.0, opt_.bytes_per_second * 0.002);
            d.tokens = std::min(cap, d.tokens + dt * opt_.bytes_per_second);
            budget = std::min(budget, size_t(d.tokens));
        }
        if (budget == 0) return;
        ssize_t w = send(d.dst, d.pending.data(), budget, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno == EPIPE) w = ssize_t(budget); // nobody there: the bytes are lost
        if (w <= 0) return;
        if (opt_.bytes_per_second > 0) d.tokens -= double(w);
        std::lock_guard lk(mu_);
        d.delivered.append(d.pending, 0, size_t(w));
        d.pending.erase(0, size_t(w));
    }

    void run() {
        auto last = Clock::now();
        for (;;) {
            bool waiting = !dirs_[0].pending.empty() || !dirs_[1].pending.empty();
            pollfd p[3] = {
                {wake_[0], POLLIN, 0}, {dirs_[0].src, POLLIN, 0}, {dirs_[1].src, POLLIN, 0}};
            for (int i = 0; i < 2; i++)
                if (!dirs_[i].src_open) p[1 + i].fd = -1;
            poll(p, 3, waiting ? 1 : 50);
            if (p[0].revents) return;
            auto now = Clock::now();
            double dt = std::chrono::duration<double>(now - last).count();
            last = now;
            for (int i = 0; i < 2; i++)
                pump(dirs_[i], p[1 + i].revents != 0, dt);
        }
    }

    Options opt_;
    Direction dirs_[2];
    mutable std::mutex mu_;
    std::atomic<unsigned> flips_{0}, drops_{0};
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

// Two programs, each on its own terminal and socket pair, joined by a relay.
struct RelayedPair {
    // Each side's command line after the program's name, such as {"--classic"}.
    RelayedPair(const std::string &sender_dir, const std::string &receiver_dir, Relay::Options o,
                std::vector<std::string> sender_args = {},
                std::vector<std::string> receiver_args = {}) {
        Spawn s = sender.spawn(sender_dir), r = receiver.spawn(receiver_dir);
        s.args = std::move(sender_args);
        r.args = std::move(receiver_args);
        sender.start(s);
        receiver.start(r);
        relay = std::make_unique<Relay>(sender.line(), receiver.line(), o);
    }
    ~RelayedPair() { relay.reset(); } // before the programs' lines close
    Pc sender, receiver;
    std::unique_ptr<Relay> relay;
};

// ---- A peer speaking the packet protocol itself ---------------------------------------------

inline constexpr uint8_t SYN = 22, ACK = 6, NAK = 15, CAN = 24;

class Peer {
  public:
    explicit Peer(int fd) : fd_(fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

    int read_byte(Millis timeout) {
        auto deadline = Clock::now() + timeout;
        for (;;) {
            uint8_t c;
            ssize_t n = read(fd_, &c, 1);
            if (n == 1) return c;
            auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
            if (left.count() <= 0) return -1;
            pollfd p{fd_, POLLIN, 0};
            poll(&p, 1, int(left.count()));
        }
    }

    void drain() {
        while (read_byte(0ms) >= 0) {
        }
    }

    // One packet, sent when the receiver asks for it; the receiver's reply, or -1. A SYN in
    // place of the reply means the receiver gave up waiting and asks again: the packet goes
    // again. Older bytes are dropped; when the last of them is a SYN, the receiver is asking
    // now (it asks for the next packet right after its reply to the last).
    int exchange(uint8_t type, uint8_t seq, std::string_view data) {
        for (int attempt = 0; attempt < 5; attempt++) {
            bool asked = false;
            for (int c; (c = read_byte(0ms)) >= 0;)
                asked = c == SYN;
            if (!asked && !wait_syn(5s)) return -1;
            std::string p{char(type), char(seq), char(data.size())};
            p += data;
            uint8_t sum = 0;
            for (char c : data)
                sum = uint8_t(sum + uint8_t(c));
            p += char(sum);
            if (send(fd_, p.data(), p.size(), MSG_NOSIGNAL) != ssize_t(p.size())) return -1;
            int reply = read_byte(3s);
            if (reply != SYN) return reply;
        }
        return -1;
    }

    static std::string word(uint16_t w) { return {char(w & 0xFF), char(w >> 8)}; }

  private:
    bool wait_syn(Millis timeout) {
        auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline)
            if (read_byte(std::chrono::duration_cast<Millis>(deadline - Clock::now())) == SYN)
                return true;
        return false;
    }

    int fd_;
};

// Bytes without end on a line, as a line that babbles shows them (a device at the wrong speed,
// an echo, noise): never a SYN, so nothing on it ever asks for a packet. From a thread of the
// test, about 256 KB/s, until destroyed.
class Babble {
  public:
    explicit Babble(int fd) : thread_([this, fd] { run(fd); }) {}
    ~Babble() {
        stop_ = true;
        thread_.join();
    }
    Babble(const Babble &) = delete;
    Babble &operator=(const Babble &) = delete;

    static void chunk(int fd, std::mt19937 &rng) {
        char buf[256];
        for (char &c : buf) {
            c = char(rng());
            if (c == char(SYN)) c = 'U';
        }
        (void)!send(fd, buf, sizeof buf, MSG_NOSIGNAL | MSG_DONTWAIT);
    }

  private:
    void run(int fd) {
        std::mt19937 rng(7);
        while (!stop_) {
            chunk(fd, rng);
            std::this_thread::sleep_for(1ms);
        }
    }
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The receiving end of the packet protocol, run by a thread of the test: it asks for each packet
// with SYN and answers every one alike, ACK (keeping the names it took), NAK or CAN; with
// babble_after set it babbles once it has acknowledged that many packets.
class Receiver {
  public:
    struct Options {
        uint8_t answer = ACK;  // ACK, NAK or CAN
        int babble_after = -1; // packets acknowledged before the line babbles; -1 never
    };
    Receiver(int fd, Options o) : peer_(fd), fd_(fd), opt_(o), thread_([this] { run(); }) {}
    ~Receiver() {
        stop_ = true;
        thread_.join();
    }
    Receiver(const Receiver &) = delete;
    Receiver &operator=(const Receiver &) = delete;

    std::vector<std::string> names() const { // the name packets acknowledged, in order
        std::lock_guard lk(mu_);
        return names_;
    }
    int answered() const { return answered_; } // packets answered, whatever the answer

  private:
    // One packet after a SYN: type, data, and whether its checksum was right; false on silence.
    bool read_packet(int &type, std::string &data, bool &good) {
        type = peer_.read_byte(300ms);
        int seq = type < 0 ? -1 : peer_.read_byte(300ms);
        int n = seq < 0 ? -1 : peer_.read_byte(300ms);
        if (n < 0) return false;
        data.clear();
        uint8_t sum = 0;
        for (int i = 0; i < n; i++) {
            int c = peer_.read_byte(300ms);
            if (c < 0) return false;
            data += char(c);
            sum = uint8_t(sum + uint8_t(c));
        }
        int check = peer_.read_byte(300ms);
        good = check == sum;
        return check >= 0;
    }

    void run() {
        std::mt19937 rng(7);
        int acked = 0;
        while (!stop_) {
            if (opt_.babble_after >= 0 && acked >= opt_.babble_after) {
                Babble::chunk(fd_, rng);
                std::this_thread::sleep_for(1ms);
                continue;
            }
            const char syn = char(SYN);
            if (send(fd_, &syn, 1, MSG_NOSIGNAL) != 1) return;
            int type;
            std::string data;
            bool good;
            if (!read_packet(type, data, good)) continue; // asked again with the next SYN
            char answer = char(good ? opt_.answer : NAK);
            if (answer == char(ACK)) {
                acked++;
                std::lock_guard lk(mu_);
                if (type == 0) names_.push_back(data.substr(0, data.find('\0')));
            }
            if (send(fd_, &answer, 1, MSG_NOSIGNAL) != 1) return;
            answered_++;
        }
    }

    Peer peer_;
    int fd_;
    Options opt_;
    mutable std::mutex mu_;
    std::vector<std::string> names_;
    std::atomic<int> answered_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace e2e::xfer
