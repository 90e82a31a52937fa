// DOSBox sessions for the tests: Xvfb, dosbox and the tools that type into its window and take
// screenshots of it.
#include "tests/dosbox/dosbox_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#ifndef TALLIVER_DOS_DIR
#error "TALLIVER_DOS_DIR: the directory of the DOS programs"
#endif
#ifndef DOSBOX_WORK_DIR
#error "DOSBOX_WORK_DIR: where the tests keep glyphs and screenshots"
#endif

namespace dosbox {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The full path of a tool on PATH, or "".
std::string tool_path(const std::string &tool) {
    const char *path = std::getenv("PATH");
    std::string list = path ? path : "/usr/bin:/bin";
    size_t i = 0;
    while (i <= list.size()) {
        size_t j = list.find(':', i);
        if (j == std::string::npos) j = list.size();
        std::string candidate = list.substr(i, j - i) + "/" + tool;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        i = j + 1;
    }
    return "";
}

bool on_path(const std::string &tool) {
    return !tool_path(tool).empty();
}

// A file at least as new as each of the others (which must exist).
bool newer_than(const std::string &file, const std::vector<std::string> &others) {
    struct stat f, o;
    if (stat(file.c_str(), &f) != 0) return false;
    for (const std::string &other : others)
        if (stat(other.c_str(), &o) != 0 || o.st_mtime > f.st_mtime) return false;
    return true;
}

// Starts argv with env added; stdout and stderr to `out` (a file path, or "" for /dev/null).
// With `capture`, stdout goes to a pipe instead, whose read end is stored there.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
            const std::string &out, int *capture = nullptr, int keep_fd = -1) {
    int pipefd[2] = {-1, -1};
    if (capture && pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0); // its own group: its children end with it
        int sink = open(out.empty() ? "/dev/null" : out.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        dup2(null_in, 0);
        dup2(capture ? pipefd[1] : sink, 1);
        dup2(sink, 2);
        if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
        for (const std::string &e : env)
            putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pid > 0) setpgid(pid, pid); // here too, so that a kill of the group cannot come first
    if (capture) {
        close(pipefd[1]);
        *capture = pipefd[0];
    }
    return pid;
}

// Runs a short tool to its end; its standard output, or false after the time limit.
bool run(const std::vector<std::string> &argv, const std::vector<std::string> &env,
         std::string &output, e2e::Millis limit = 10s) {
    int fd = -1;
    pid_t pid = spawn(argv, env, "", &fd);
    if (pid < 0) return false;
    output.clear();
    auto deadline = Clock::now() + limit;
    bool ok = true;
    for (;;) {
        auto left = std::chrono::duration_cast<e2e::Millis>(deadline - Clock::now()).count();
        if (left <= 0) {
            ok = false;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left)) <= 0) continue;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        output.append(buf, size_t(n));
    }
    close(fd);
    if (!ok) kill(-pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void stop(pid_t &pid) {
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    for (int i = 0; i < 50; i++) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

std::string make_dir(const std::string &base, const std::string &prefix) {
    std::string tmpl = base + "/" + prefix + "XXXXXX";
    if (!mkdtemp(tmpl.data())) return "";
    return tmpl;
}

std::string key_for(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return std::string(1, c);
    if (c >= 'A' && c <= 'Z') return std::string(1, char(c - 'A' + 'a')); // DOS names ignore case
    switch (c) {
    case '.': return "period";
    case '\\': return "backslash";
    case ':': return "shift+semicolon";
    case '*': return "shift+8";
    case '?': return "shift+slash";
    case ' ': return "space";
    case '-': return "minus";
    default: return "";
    }
}

} // namespace

std::string missing_tools(bool with_window) {
    std::string missing;
    std::vector<std::string> tools = {"dosbox"};
    if (with_window) tools.insert(tools.end(), {"Xvfb", "xdotool", "xwd"});
    for (const std::string &t : tools)
        if (!on_path(t)) missing += (missing.empty() ? "" : ", ") + t;
    return missing;
}

int free_tcp_port() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (s >= 0) close(s);
        return -1;
    }
    close(s);
    return ntohs(a.sin_port);
}

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

Session::Session(const Options &o) : drive_(o.drive_c), window_wanted_(o.window) {
    dir_ = make_dir(e2e::scratch_dir(), "dosbox-");
    log_ = dir_ + "/dosbox.log";
    std::ofstream conf(dir_ + "/dosbox.conf");
    conf << "[sdl]\nfullscreen=false\noutput=surface\nautolock=false\n"
         << "[dosbox]\nmachine=svga_s3\nmemsize=4\n"
         << "[render]\naspect=false\nscaler=none\nframeskip=0\n"
         << "[cpu]\ncore=normal\ncycles=" << o.cycles << "\n"
         << "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\ntandy=off\n"
         << "[serial]\nserial1="
         << (o.serial_port ? "nullmodem port:" + std::to_string(o.serial_port) + " " + o.nullmodem
                           : std::string("disabled"))
         << "\nserial2=disabled\n"
         << "[autoexec]\nmount c \"" << o.drive_c << "\"\nC:\n";
    for (const std::string &c : o.commands)
        conf << c << "\n";
    if (!o.stay) conf << "exit\n";
    conf.close();
    launch();
}

// Our own X server when a window is wanted, then DOSBox on it.
void Session::launch() {
    // DOS time is local time; the tests keep both programs in UTC.
    std::vector<std::string> env = {"HOME=" + dir_, "SDL_AUDIODRIVER=dummy", "TZ=UTC0"};
    if (window_wanted_) {
        // Another display number when the one tried is taken.
        for (int attempt = 0; attempt < 20 && display_.empty(); attempt++)
            start_xvfb();
        if (display_.empty()) return;
        // X or nothing: without a display SDL would fall back to a text driver and run there,
        // windowless, until the wait for the window ran out.
        env.insert(env.end(), {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11"});
    } else {
        env.push_back("SDL_VIDEODRIVER=dummy");
    }
    dosbox_ = spawn({"dosbox", "-conf", dir_ + "/dosbox.conf", "-noconsole"}, env, log_);
}

// Whether no X server anywhere on this machine's network namespace holds display n: its
// abstract socket name is shared even with servers that have a /tmp of their own.
bool display_free(int n) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
    std::memcpy(a.sun_path + 1, name.data(), name.size()); // sun_path[0] = 0: abstract
    socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    bool free = bind(fd, reinterpret_cast<sockaddr *>(&a), len) == 0;
    close(fd);
    std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    return free && access(lock.c_str(), F_OK) != 0;
}

void Session::start_xvfb() {
    static unsigned seed = unsigned(getpid()) * 2654435761u ^ unsigned(time(nullptr));
    seed = seed * 1103515245u + 12345u;
    int n = 100 + int((seed >> 8) % 800); // away from the low numbers desktops use
    if (!display_free(n)) return;
    std::string xlog = dir_ + "/xvfb.log";
    // -displayfd: the server writes the number to our pipe once it takes connections.
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return;
    // -noreset: by default the server resets when its last client leaves and drops whoever
    // connects meanwhile. Each of our polls for DOSBox's window is such a client, so a DOSBox
    // starting on a busy machine would often be turned away.
    xvfb_ = spawn({"Xvfb", ":" + std::to_string(n), "-displayfd", std::to_string(p[1]), "-screen",
                   "0", "800x600x24", "-nolisten", "tcp", "-noreset"},
                  {}, xlog, nullptr, p[1]);
    close(p[1]);
    std::string number;
    auto deadline = Clock::now() + 15s;
    while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
        pollfd q{p[0], POLLIN, 0};
        if (poll(&q, 1, 200) <= 0) continue;
        char buf[32];
        ssize_t got = read(p[0], buf, sizeof buf);
        if (got <= 0) break;
        number.append(buf, size_t(got));
    }
    close(p[0]);
    // A server that lost the display to one started meanwhile says so, and ends.
    bool ok = number == std::to_string(n) + "\n" &&
              read_file(xlog).find("already") == std::string::npos &&
              waitpid(xvfb_, nullptr, WNOHANG) == 0;
    if (ok) {
        display_ = ":" + std::to_string(n);
        return;
    }
    stop(xvfb_);
    std::rename(xlog.c_str(), (xlog + ".failed").c_str());
}

Session::~Session() {
    stop(dosbox_);
    stop(xvfb_);
#ifdef TALLIVER_DOS_STACK_REPORT
    // The stack report's build: the lines the DOS programs left, gathered for every session.
    std::string report = read_file(drive_ + "/STACK.LOG");
    if (!report.empty()) {
        int fd =
            ::open(TALLIVER_DOS_DIR "/STACK.LOG", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ssize_t written = ::write(fd, report.data(), report.size());
            (void)written;
            ::close(fd);
        }
    }
#endif
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

testing::AssertionResult Session::started(e2e::Millis timeout) {
    if (dosbox_ < 0)
        return testing::AssertionFailure()
               << (window_wanted_ && display_.empty() ? "Xvfb did not start"
                                                      : "dosbox did not start");
    if (!window_wanted_) return testing::AssertionSuccess();
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        // The display is ours alone: DOSBox's is the only window of its class there.
        std::string out;
        run({"xdotool", "search", "--class", "dosbox"}, {"DISPLAY=" + display_}, out, 5s);
        if (!out.empty()) {
            window_ = out.substr(0, out.find('\n'));
            return testing::AssertionSuccess();
        }
        if (waitpid(dosbox_, nullptr, WNOHANG) == dosbox_) {
            dosbox_ = -1;
            return testing::AssertionFailure() << "dosbox ended: " << read_file(log_)
                                               << "; Xvfb: " << read_file(dir_ + "/xvfb.log");
        }
        std::this_thread::sleep_for(100ms);
    }
    return testing::AssertionFailure()
           << "no DOSBox window within the time; dosbox: " << read_file(log_)
           << "; Xvfb: " << read_file(dir_ + "/xvfb.log");
}

void Session::keys(const std::vector<std::string> &names) {
    if (window_.empty() || names.empty()) return;
    std::vector<std::string> argv = {"xdotool", "key", "--window", window_, "--delay", "60"};
    argv.insert(argv.end(), names.begin(), names.end());
    std::string out;
    run(argv, {"DISPLAY=" + display_}, out, 20s);
}

void Session::type(const std::string &text) {
    std::vector<std::string> names;
    for (char c : text)
        if (std::string k = key_for(c); !k.empty()) names.push_back(k);
    keys(names);
}

bool Session::screenshot(Pixels &out, std::string &error) {
    if (window_.empty()) {
        error = "no window";
        return false;
    }
    std::string dump;
    if (!run({"xwd", "-silent", "-id", window_}, {"DISPLAY=" + display_}, dump, 10s)) {
        error = "xwd failed";
        return false;
    }
    return parse_xwd(dump, out, error);
}

testing::AssertionResult Session::screen(e2e::Snapshot &out) {
    std::string error;
    const Glyphs *g = glyphs(error);
    if (!g) return testing::AssertionFailure() << "cannot read the DOS screen: " << error;
    Pixels p;
    if (!screenshot(p, error)) return testing::AssertionFailure() << error;
    out = g->read(p);
    return testing::AssertionSuccess();
}

testing::AssertionResult
Session::wait_screen(const std::function<bool(const e2e::Snapshot &)> &done,
                     const std::string &what, e2e::Millis timeout) {
    std::string error;
    const Glyphs *g = glyphs(error);
    if (!g) return testing::AssertionFailure() << "cannot read the DOS screen: " << error;
    auto deadline = Clock::now() + timeout;
    e2e::Snapshot s;
    std::string shot_error = "no screenshot yet";
    do {
        // A screenshot fails while the window is still being mapped or resized: try again.
        Pixels p;
        if (screenshot(p, shot_error)) {
            shot_error.clear();
            s = g->read(p);
            if (done(s)) return testing::AssertionSuccess();
        }
        std::this_thread::sleep_for(150ms);
    } while (Clock::now() < deadline);
    testing::AssertionResult r = testing::AssertionFailure();
    r << "DOS screen: timed out waiting for " << what << "\n";
    if (!shot_error.empty()) r << "last screenshot: " << shot_error << "\n";
    return r << s.dump();
}

testing::AssertionResult Session::wait_text(const std::string &utf8, int row, int col,
                                            e2e::Millis timeout) {
    return wait_screen([&](const e2e::Snapshot &s) { return s.has_text_at(utf8, row, col); },
                       "\"" + utf8 + "\" at row " + std::to_string(row) + ", column " +
                           std::to_string(col),
                       timeout);
}

testing::AssertionResult Session::wait_exit(e2e::Millis timeout) {
    auto deadline = Clock::now() + timeout;
    while (dosbox_ > 0 && Clock::now() < deadline) {
        if (waitpid(dosbox_, nullptr, WNOHANG) == dosbox_) {
            dosbox_ = -1;
            return testing::AssertionSuccess();
        }
        std::this_thread::sleep_for(50ms);
    }
    if (dosbox_ < 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "DOSBox still running";
}

const Glyphs *glyphs(std::string &error) {
    static std::mutex mu;
    static Glyphs learned;
    static std::string failure;
    std::lock_guard<std::mutex> lock(mu);
    if (!learned.empty()) return &learned;
    if (!failure.empty()) {
        error = failure;
        return nullptr;
    }
    const std::string cache = std::string(DOSBOX_WORK_DIR) + "/glyphs.bin";
    const std::string program = std::string(TALLIVER_DOS_DIR) + "/GLYPHS.COM";
    // Learned again after DOSBox or GLYPHS.COM changed; by one test process at a time, while
    // the others wait for its result.
    auto cached = [&] {
        return newer_than(cache, {program, tool_path("dosbox")}) && learned.load(cache);
    };
    if (cached()) return &learned;
    int lock_fd = open((cache + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    auto deadline = Clock::now() + 90s;
    while (lock_fd >= 0 && flock(lock_fd, LOCK_EX | LOCK_NB) != 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    struct Unlock {
        int fd;
        ~Unlock() {
            if (fd >= 0) close(fd); // closing drops the lock
        }
    } unlock{lock_fd};
    if (cached()) return &learned;
    // Learn them: GLYPHS.COM shows every code and waits for a key.
    std::string drive = make_dir(e2e::scratch_dir(), "glyphs-");
    std::filesystem::copy_file(program, drive + "/GLYPHS.COM");
    {
        Session s({drive, {"GLYPHS.COM"}, true, 0});
        testing::AssertionResult up = s.started();
        deadline = Clock::now() + 20s;
        std::string why = up ? "" : up.message();
        while (up && Clock::now() < deadline) {
            Pixels p;
            if (s.screenshot(p, why) && learned.learn(p, why)) break;
            std::this_thread::sleep_for(150ms);
        }
        s.keys({"space"});
        if (learned.empty()) failure = "learning the glyphs: " + why;
    }
    std::error_code ec;
    std::filesystem::remove_all(drive, ec);
    if (learned.empty()) {
        error = failure;
        return nullptr;
    }
    learned.save(cache);
    return &learned;
}

} // namespace dosbox
