// talliver_pc bootstrap: the Linux side. The first stage goes out behind a run of filler bytes
// that lasts until the user confirms, so it does not matter how fast the COPY on the DOS PC is
// typed; then TBOOT's hello starts the second stage.
#include "programs/bootstrap/bootstrap.h"

#include "platform/host/serial_backend.h" // the line's state, to show it to the user
#include "platform/host/serial_line.h"
#include "programs/bootstrap/protocol.h"
#include "programs/bootstrap/tboot/stage.h"
#include "programs/bootstrap/tboot/stage_data.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace boot {
namespace {

const char *const LINE_LABEL = "--line";
const size_t FILE_LIMIT = 65536; // --file must be smaller: a .COM program fits in 64 KiB

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The line, the user, and what the line said last.
class Bootstrap {
  public:
    Bootstrap(host::SerialLine &line, const Timing &t, int in_fd, std::FILE *out)
        : line_(line), t_(t), in_fd_(in_fd), out_(out) {}

    int run(const std::string &name, const std::vector<uint8_t> &data, uint32_t speed);

  private:
    enum class Confirm { Enter, Hello, Closed, Late };
    Confirm first_wait(uint32_t speed);
    bool send_stage(uint32_t speed);
    bool wait_hello();
    int second_stage(const std::string &name, const std::vector<uint8_t> &data);
    int answer(int ms); // the next answer of TBOOT, or -1 after ms
    bool send(const std::vector<uint8_t> &bytes);
    bool sleep(int ms, bool with_user); // true when the user typed something
    bool heard_hello();                 // takes what the line has
    void show_state();
    void say(const char *format, ...) __attribute__((format(printf, 2, 3)));

    host::SerialLine &line_;
    const Timing &t_;
    int in_fd_;
    std::FILE *out_;
    std::string heard_;     // the last bytes from the line, for the hello
    std::string state_;     // the line's state as last shown
    bool connected_ = true; // false while the line reports it waits for its other end
    int gap_ms_ = 10;       // between filler bytes: at most a quarter of the line's speed
    bool hello_ = false;    // TBOOT said hello (real DOS ends the COPY at once: TBOOT may be
                            // typed within the silence)
};

void Bootstrap::say(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vfprintf(out_, format, ap);
    va_end(ap);
    std::fflush(out_);
}

void Bootstrap::show_state() {
    std::string s = host::serial::last_state(LINE_LABEL);
    if (s == state_) return;
    state_ = s;
    connected_ = s.size() >= 9 && s.compare(s.size() - 9, 9, "connected") == 0;
    say("  (line: %s)\n", s.c_str());
}

bool Bootstrap::sleep(int ms, bool with_user) {
    line_.flush_output();
    line_.service();
    show_state();
    pollfd p[2];
    int n = 0;
    short events = 0;
    int fd = line_.wait_fd(events);
    if (fd >= 0) p[n++] = {fd, events, 0};
    int user = -1;
    if (with_user && in_fd_ >= 0) {
        user = n;
        p[n++] = {in_fd_, POLLIN, 0};
    }
    if (ms < 0) ms = 0;
    // The line's own retries need a look now and then even when it gives no descriptor.
    if (poll(p, nfds_t(n), fd < 0 && ms > 20 ? 20 : ms) <= 0 || user < 0) return false;
    return p[user].revents != 0;
}

bool Bootstrap::heard_hello() {
    uint8_t b, errors;
    bool hello = false;
    while (line_.read_byte(&b, &errors)) {
        heard_ += char(b);
        if (heard_.size() > 16) heard_.erase(0, heard_.size() - 16);
        hello = hello || heard_.find(HELLO) != std::string::npos;
    }
    if (hello) heard_.clear();
    hello_ = hello_ || hello;
    return hello_;
}

bool Bootstrap::send(const std::vector<uint8_t> &bytes) {
    size_t done = 0;
    int64_t deadline = now_ms() + t_.answer_ms;
    while (done < bytes.size()) {
        size_t n = line_.write(bytes.data() + done, bytes.size() - done);
        done += n;
        if (n == 0) {
            if (now_ms() > deadline) return false;
            sleep(5, false);
        }
    }
    line_.flush_output();
    return true;
}

// Filler until Enter (or TBOOT's hello: it is on the DOS PC already).
Bootstrap::Confirm Bootstrap::first_wait(uint32_t speed) {
    size_t cap = tboot::FILE_LIMIT - tboot::stage_size - 512; // the stage must stay below 8000h
    size_t before_enter = cap - size_t(t_.after_enter_ms / gap_ms_) - 1;
    say("1. On the DOS PC, with the cable on COM1, type these two commands, Enter after each:\n\n"
        "       MODE COM1:%lu,N,8,1\n"
        "       COPY COM1 TBOOT.COM\n\n"
        "   (On COM2, write COM2 in both and type TBOOT 2 below. DOSBox has no MODE: skip it.)\n"
        "   This side keeps the line busy, so take your time.\n\n"
        "2. Once the COPY command runs on the DOS PC, press Enter here.\n",
        (unsigned long)speed);
    const uint8_t filler = uint8_t(tboot::FILLER);
    int64_t next = now_ms();
    for (size_t sent = 0;;) {
        if (now_ms() >= next) {
            if (sent++ == before_enter) return Confirm::Late;
            line_.write(&filler, 1);
            next += gap_ms_;
        }
        if (heard_hello()) return Confirm::Hello;
        if (!sleep(int(next - now_ms()), true)) continue;
        char buf[64];
        ssize_t n = read(in_fd_, buf, sizeof buf);
        if (n <= 0) return Confirm::Closed;
        if (std::memchr(buf, '\n', size_t(n)) || std::memchr(buf, '\r', size_t(n)))
            return Confirm::Enter;
    }
}

// A little more filler, the stage, its Ctrl-Z, and silence.
bool Bootstrap::send_stage(uint32_t speed) {
    int64_t until = now_ms() + t_.after_enter_ms;
    const uint8_t filler = uint8_t(tboot::FILLER);
    while (now_ms() < until || (!connected_ && now_ms() < until + t_.hello_ms)) {
        line_.write(&filler, 1);
        sleep(gap_ms_, false);
        heard_hello();
    }
    if (!connected_) {
        say("The line is not connected (%s): nothing was sent.\n", state_.c_str());
        return false;
    }
    hello_ = false; // from here on a hello comes from the TBOOT this stage makes
    std::vector<uint8_t> stage(tboot::stage, tboot::stage + tboot::stage_size);
    stage.push_back(tboot::CTRL_Z);
    say("Sending the first stage, TBOOT.COM (%zu bytes, about %lu s)... ", stage.size(),
        (unsigned long)(stage.size() * 10 / speed + 1));
    if (!send(stage)) {
        say("the line does not take it.\n");
        return false;
    }
    // A device may still hold the bytes: silence starts once they are out.
    for (int64_t out_at = now_ms() + (t_.at_line_speed ? int64_t(stage.size() * 10000 / speed) : 0);
         now_ms() < out_at;)
        sleep(int(out_at - now_ms()), false);
    say("sent.\n\n"
        "3. The COPY ends by itself (\"1 file(s) copied\"). Then type on the DOS PC:\n\n"
        "       TBOOT\n\n");
    for (int64_t quiet_until = now_ms() + t_.silence_ms; now_ms() < quiet_until;) {
        sleep(int(quiet_until - now_ms()), false);
        heard_hello();
    }
    return true;
}

bool Bootstrap::wait_hello() {
    say("Waiting for TBOOT...\n");
    for (int64_t deadline = now_ms() + t_.hello_ms; now_ms() < deadline;) {
        if (heard_hello()) return true;
        sleep(int(deadline - now_ms()), false);
    }
    return heard_hello();
}

int Bootstrap::answer(int ms) {
    uint8_t b, errors;
    for (int64_t deadline = now_ms() + ms;;) {
        while (line_.read_byte(&b, &errors))
            if (is_answer(b)) return b;
        if (now_ms() >= deadline) return -1;
        sleep(int(deadline - now_ms()), false);
    }
}

// TBOOT answers the header and each block but the last with K, and the last block (or, for an
// empty file, the header's K) with G: a G at any other point is no complete file.
int Bootstrap::second_stage(const std::string &name, const std::vector<uint8_t> &data) {
    say("TBOOT answered. Sending %s (%zu bytes):\n", name.c_str(), data.size());
    if (!send(header(name, uint32_t(data.size())))) return 1;
    int a = answer(t_.answer_ms);
    const size_t blocks = (data.size() + BLOCK - 1) / BLOCK;
    size_t sent = 0; // blocks sent and answered
    bool header_taken = a == ANS_NEXT;
    while (a == ANS_NEXT && sent < blocks) {
        size_t n = std::min(BLOCK, data.size() - sent * BLOCK);
        if (!send(block(data.data() + sent * BLOCK, n))) return 1;
        a = answer(t_.answer_ms);
        sent++;
        if (a == ANS_NEXT || a == ANS_GOOD) {
            size_t done = (sent - 1) * BLOCK + n;
            say("\r  %zu of %zu bytes (%zu%%)", done, data.size(), done * 100 / data.size());
        }
        if (a != ANS_NEXT || sent == blocks) say("\n");
    }
    if (a == ANS_NEXT && blocks == 0) a = answer(t_.answer_ms);
    bool complete = header_taken && sent == blocks;
    if (a == ANS_GOOD && complete) {
        say("Done: the DOS PC has %s, complete and checked. Start it there with: %s\n",
            name.c_str(), name.substr(0, name.find('.')).c_str());
        return 0;
    }
    if (a == ANS_GOOD)
        say("The DOS PC said the file was complete after %zu of %zu blocks: %s is not complete "
            "there. Is TBOOT on the other side?\n",
            sent, blocks, name.c_str());
    else if (a == ANS_NEXT)
        say("The DOS PC asked for more after the last block (%zu of %zu): %s is not complete "
            "there. Is TBOOT on the other side?\n",
            sent, blocks, name.c_str());
    else if (a < 0)
        say("The DOS PC stopped answering during the transfer; %s is not complete there.\n",
            name.c_str());
    else
        say("%s\n", answer_text(char(a), sent, name).c_str());
    return 1;
}

int Bootstrap::run(const std::string &name, const std::vector<uint8_t> &data, uint32_t speed) {
    gap_ms_ = std::max(t_.filler_gap_ms, int(40000 / speed));
    line_.set_speed(speed);
    line_.set_modem(true, true); // DOS reads COM1 through the BIOS, which wants DSR
    show_state();
    switch (first_wait(speed)) {
    case Confirm::Closed: say("\nStandard input ended before Enter: nothing was sent.\n"); return 1;
    case Confirm::Late:
        say("\nNo Enter here for %d minutes: nothing was sent. Stop the COPY on the DOS PC "
            "with Ctrl-C and start again.\n",
            int((tboot::FILE_LIMIT - tboot::stage_size) * size_t(gap_ms_) / 60000));
        return 1;
    case Confirm::Hello:
        say("\nTBOOT is already waiting on the DOS PC: the first stage is not needed.\n");
        return second_stage(name, data);
    case Confirm::Enter: break;
    }
    if (!send_stage(speed)) return 1;
    if (!wait_hello()) {
        say("Nothing received from the DOS PC within a minute. If the COPY said \"1 file(s) "
            "copied\", type TBOOT there and start talliver_pc bootstrap again: it sees TBOOT "
            "waiting and goes on from there. If the COPY is still running, stop it with Ctrl-C "
            "and check the cable, the port and the speed.\n");
        return 1;
    }
    return second_stage(name, data);
}

// The installed TALLIVER.COM: share/talliver beside the program's bin, or the build tree's.
std::string default_file(std::string &tried) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, size_t(n)) : std::string(".");
    dir = dir.substr(0, dir.rfind('/'));
    for (const std::string &p :
         {dir + "/../share/talliver/TALLIVER.COM", dir + "/dos/TALLIVER.COM"}) {
        if (access(p.c_str(), R_OK) == 0) return p;
        tried += (tried.empty() ? "" : ", ") + p;
    }
    return "";
}

// Why a file of this kind and size cannot go to TBOOT; "" when it can.
std::string refusal(const struct stat &st) {
    if (S_ISDIR(st.st_mode)) return "a directory, not a file";
    if (S_ISFIFO(st.st_mode)) return "a FIFO, not a regular file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device, not a regular file";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_size >= off_t(FILE_LIMIT))
        return std::to_string(st.st_size) + " bytes; the bootstrap sends files under 64 KiB (" +
               std::to_string(FILE_LIMIT) + " bytes)";
    return "";
}

// The file for the second stage: a regular file under FILE_LIMIT bytes, read whole. Anything
// else (a directory, a device such as /dev/zero, a FIFO, a file too large) is refused with the
// reason and without waiting: it is looked at before it is opened, and a FIFO or device is
// never opened (the open does not wait either, should one take the file's place meanwhile).
bool read_file(const std::string &path, std::vector<uint8_t> &data, std::string &why) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (!(why = refusal(st)).empty()) return false;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    bool ok = fstat(fd, &st) == 0;
    why = ok ? refusal(st) : std::strerror(errno);
    ok = why.empty();
    // Up to one byte more than the limit allows, so a file that grew meanwhile is still refused.
    data.assign(FILE_LIMIT, 0);
    size_t have = 0;
    while (ok && have < data.size()) {
        ssize_t n = read(fd, data.data() + have, data.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::string("cannot be read: ") + std::strerror(errno);
            ok = false;
        }
        if (n <= 0) break;
        have += size_t(n);
    }
    close(fd);
    if (ok && have >= FILE_LIMIT) {
        why = "it grew to 64 KiB or more while being read; the bootstrap sends files under 64 KiB";
        ok = false;
    }
    data.resize(ok ? have : 0);
    return ok;
}

} // namespace

int run(const Options &o, const Timing &timing, int in_fd, std::FILE *out) {
    std::FILE *err = out == stdout ? stderr : out; // what stops it before the start
    if (tboot::stage_size == 0) {
        std::fprintf(err, "talliver_pc bootstrap: this build has no first stage (it was built "
                          "without clang and ld.lld for 16-bit DOS code).\n");
        return 2;
    }
    std::string path = o.file, tried, error;
    if (path.empty() && (path = default_file(tried)).empty()) {
        std::fprintf(err,
                     "talliver_pc bootstrap: TALLIVER.COM is not installed (looked at %s); "
                     "name a file with --file.\n",
                     tried.c_str());
        return 2;
    }
    std::vector<uint8_t> data;
    if (!read_file(path, data, error)) {
        std::fprintf(err, "talliver_pc bootstrap: %s: %s\n", path.c_str(), error.c_str());
        return 2;
    }
    std::string name = dos_name(path, error);
    if (name.empty()) {
        std::fprintf(err, "talliver_pc bootstrap: %s\n", error.c_str());
        return 2;
    }
    bool absent = false;
    std::unique_ptr<host::SerialLine> line =
        host::open_serial_line(LINE_LABEL, o.line, error, absent);
    if (!line) {
        std::fprintf(err, "talliver_pc bootstrap: %s\n",
                     absent ? "--line none: the bootstrap needs a line" : error.c_str());
        return 2;
    }
    std::fprintf(out, "talliver_pc bootstrap: %s (%zu bytes) to a DOS PC over %s at %lu bps.\n\n",
                 name.c_str(), data.size(), o.line.c_str(), (unsigned long)o.speed);
    return Bootstrap(*line, timing, in_fd, out).run(name, data, o.speed);
}

} // namespace boot

namespace {

void print_help() {
    std::fputs(
        "Usage: talliver_pc bootstrap [OPTION]...\n"
        "Puts TALLIVER.COM (or the file of --file) on a DOS PC that has nothing but DOS,\n"
        "over the serial cable: it shows what to type there (MODE, then COPY COM1\n"
        "TBOOT.COM), sends TBOOT.COM, a small first stage, and once TBOOT runs on the DOS\n"
        "PC, the file in blocks checked by a CRC.\n\n"
        "  --line LINE      the line to the DOS PC (default: TALLIVER_COM1): /dev/ttyUSB0,\n"
        "                   tcp:HOST:PORT, listen:[HOST:]PORT, dosbox:HOST:PORT,\n"
        "                   dosbox-listen:[HOST:]PORT, cable:NAME, pty:PATH or fd:N\n"
        "  --speed BPS      300, 600, 1200, 2400, 4800, 9600 (default) or 19200 (MS-DOS 5\n"
        "                   and later); the same as in the DOS PC's MODE command\n"
        "  --file PATH      send this file instead of the installed TALLIVER.COM: a regular\n"
        "                   file under 64 KiB with a DOS 8.3 name\n"
        "  --help           show this help and exit\n\n"
        "Exit status: 0 the DOS PC confirmed the whole file, complete and checked,\n"
        "1 the transfer failed or was not confirmed, 2 bad usage, a line that cannot be\n"
        "opened or a file that cannot be sent (nothing was sent).\n",
        stdout);
}

int usage_error(const std::string &what) {
    std::fprintf(stderr,
                 "talliver_pc bootstrap: %s\nTry 'talliver_pc bootstrap --help' for more "
                 "information.\n",
                 what.c_str());
    return 2;
}

} // namespace

int bootstrap_main(int argc, char **argv) {
    boot::Options o;
    const char *env = std::getenv("TALLIVER_COM1");
    o.line = env ? env : "";
    for (int i = 2; i < argc; i++) {
        std::string arg = argv[i], value;
        if (arg == "--help" || arg == "-h") {
            print_help();
            return 0;
        }
        size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
        } else if (arg == "--line" || arg == "--speed" || arg == "--file") {
            if (i + 1 >= argc) return usage_error(arg + " needs a value");
            value = argv[++i];
        }
        if (arg == "--line" || arg == "--file") {
            if (value.empty()) return usage_error(arg + " needs a value, not an empty one");
            (arg == "--line" ? o.line : o.file) = value;
        } else if (arg == "--speed") {
            static const char *const speeds[] = {"300",  "600",  "1200", "2400",
                                                 "4800", "9600", "19200"};
            bool known = false;
            for (const char *s : speeds)
                known = known || value == s;
            if (!known)
                return usage_error("--speed " + value + ": DOS's MODE sets 300 to 19200 bps");
            o.speed = uint32_t(std::stoul(value));
        } else {
            return usage_error("unknown option " + arg);
        }
    }
    if (o.line.empty()) return usage_error("which line? Give --line (or set TALLIVER_COM1)");
    int status = boot::run(o, boot::Timing(), STDIN_FILENO, stdout);
    return status;
}
