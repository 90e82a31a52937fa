#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

uint8_t ansi_to_pc(int ansi) { // ANSI has red in bit 0 and blue in bit 2; the PC the other way
    return uint8_t((ansi & 0x0A) | ((ansi & 1) << 2) | ((ansi & 4) >> 2));
}

void set_cloexec(int fd) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

bool write_all(int fd, const char *data, size_t n, Millis timeout) {
    auto deadline = Clock::now() + timeout;
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w > 0) {
            data += w, n -= size_t(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (Clock::now() >= deadline) return false;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 10);
    }
    return true;
}

std::string make_temp_dir(const std::string &base, const std::string &prefix) {
    std::string tmpl = base + "/" + prefix + "XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    return buf.data();
}

std::string default_tmp() {
    const char *t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

struct ProcessDirs {
    std::string runtime, scratch;
    ProcessDirs() {
        runtime = make_temp_dir(default_tmp(), "talliver-e2e-run-");
        chmod(runtime.c_str(), 0700);
        scratch = make_temp_dir(default_tmp(), "talliver-e2e-work-");
    }
    ~ProcessDirs() {
        std::error_code ec;
        std::filesystem::remove_all(runtime, ec);
        std::filesystem::remove_all(scratch, ec);
    }
};

ProcessDirs &process_dirs() {
    static ProcessDirs dirs;
    return dirs;
}

// The environment a program finds: a user's terminal session, nothing inherited that could
// reach the user's own cable or configuration.
std::vector<std::string> build_env(const std::vector<std::string> &extra) {
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",
        "TERM=xterm-256color",
        "LANG=C.UTF-8",
        "HOME=" + scratch_dir(),
        "XDG_RUNTIME_DIR=" + runtime_dir(),
    };
    for (const char *pass :
         {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "ASAN_SYMBOLIZER_PATH"})
        if (const char *v = std::getenv(pass)) env.push_back(std::string(pass) + "=" + v);
    for (const std::string &e : extra) {
        size_t eq = e.find('=');
        std::string name = e.substr(0, eq);
        std::erase_if(env, [&](const std::string &have) {
            return have.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (eq != std::string::npos) env.push_back(e);
    }
    return env;
}

std::vector<char *> c_strings(std::vector<std::string> &v) {
    std::vector<char *> out;
    for (std::string &s : v)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

// ---- Snapshot ----------------------------------------------------------------------------

std::u32string Snapshot::chars(int row, int col, int len) const {
    std::u32string out;
    for (int c = col; c < col + len && c < cols; c++)
        out.push_back(at(row, c).ch);
    return out;
}

std::string Snapshot::text(int row, int col, int len) const {
    return utf8_encode(chars(row, col, len));
}

std::string Snapshot::row_text(int row) const {
    return text(row, 0, cols);
}

std::string Snapshot::cp437(int row, int col, int len) const {
    std::string out;
    for (char32_t c : chars(row, col, len))
        out += char(unicode_to_cp437(c));
    return out;
}

std::string Snapshot::row_cp437(int row) const {
    return cp437(row, 0, cols);
}

bool Snapshot::has_text_at(std::string_view utf8, int row, int col) const {
    std::u32string want = utf8_decode(utf8);
    if (row < 0 || row >= rows || col < 0 || col + int(want.size()) > cols) return false;
    return chars(row, col, int(want.size())) == want;
}

bool Snapshot::contains(std::string_view utf8) const {
    std::u32string want = utf8_decode(utf8);
    for (int r = 0; r < rows; r++)
        if (chars(r, 0, cols).find(want) != std::u32string::npos) return true;
    return false;
}

std::string Snapshot::dump() const {
    static const char *shapes[] = {"block", "underline", "bar"};
    std::ostringstream o;
    o << "screen " << rows << "x" << cols << ", cursor (" << cursor_row << "," << cursor_col << ") "
      << (cursor_visible ? "visible " : "hidden ") << shapes[int(cursor_shape)]
      << (altscreen ? ", alternate screen" : ", primary screen") << "\n";
    o << "    ";
    for (int c = 0; c < cols; c++)
        o << char('0' + c % 10);
    o << "\n";
    for (int r = 0; r < rows; r++) {
        char num[16];
        std::snprintf(num, sizeof num, "%2d |", r);
        o << num << row_text(r) << "|\n";
        std::string marks;
        bool any = false;
        for (int c = 0; c < cols; c++) {
            const Cell &cell = at(r, c);
            char m = cell.normal() ? ' ' : cell.highlighted() ? '#' : '?';
            any |= m != ' ';
            marks += m;
        }
        if (any) o << "   :" << marks << ":  (# black on grey, ? other colours)\n";
    }
    return o.str();
}

std::string ExitStatus::describe() const {
    if (!ended) return "still running";
    if (exited) return "exited with status " + std::to_string(code);
    return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
}

// ---- TempDir -----------------------------------------------------------------------------

TempDir::TempDir(const std::string &base, const std::string &prefix)
    : path_(make_temp_dir(base.empty() ? default_tmp() : base, prefix)) {}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::make_dir(const std::string &name) const {
    std::string p = path_ + "/" + name;
    std::filesystem::create_directories(p);
    return p;
}

void TempDir::write_file(const std::string &name, std::string_view contents) const {
    std::ofstream f(path_ + "/" + name, std::ios::binary);
    f.write(contents.data(), std::streamsize(contents.size()));
}

const std::string &runtime_dir() {
    return process_dirs().runtime;
}
const std::string &scratch_dir() {
    return process_dirs().scratch;
}

// ---- Terminal ----------------------------------------------------------------------------

struct VTermHooks {
    static int settermprop(VTermProp prop, VTermValue *val, void *user) {
        auto *t = static_cast<Terminal *>(user);
        switch (prop) {
        case VTERM_PROP_CURSORVISIBLE: t->cursor_visible_ = val->boolean; break;
        case VTERM_PROP_ALTSCREEN: t->altscreen_ = val->boolean; break;
        case VTERM_PROP_MOUSE: t->mouse_ = val->number; break;
        case VTERM_PROP_CURSORSHAPE:
            t->cursor_shape_ =
                val->number == VTERM_PROP_CURSORSHAPE_UNDERLINE  ? CursorShape::Underline
                : val->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? CursorShape::Bar
                                                                 : CursorShape::Block;
            break;
        default: break;
        }
        return 1;
    }
    static void output(const char *s, size_t len, void *user) {
        // Answers of the emulator (device attributes, cursor reports) go back to the program.
        auto *t = static_cast<Terminal *>(user);
        if (t->capture_keys_)
            t->captured_.append(s, len);
        else
            write_all(t->master_, s, len, 1s);
    }
};

namespace {
const VTermScreenCallbacks kScreenCallbacks = {
    nullptr, nullptr, nullptr, VTermHooks::settermprop, nullptr, nullptr, nullptr, nullptr,
};
} // namespace

Terminal::Terminal(int rows, int cols) : rows_(rows), cols_(cols) {
    winsize ws{};
    ws.ws_row = uint16_t(rows);
    ws.ws_col = uint16_t(cols);
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
        std::perror("openpty");
        std::abort();
    }
    set_cloexec(master_);
    set_cloexec(slave_);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    tcgetattr(slave_, &termios_before_);
    if (pipe2(wake_, O_CLOEXEC) != 0) std::abort();

    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, VTermHooks::output, this);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
    vterm_screen_reset(screen_, 1);
    last_output_ = Clock::now();
}

Terminal::~Terminal() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        int st;
        waitpid(pid_, &st, 0);
    }
    stop_reader();
    vterm_free(vt_);
    for (int fd : {master_, slave_, out_pipe_, err_pipe_, wake_[0], wake_[1]})
        if (fd >= 0) close(fd);
}

void Terminal::feed(std::string_view bytes) {
    std::lock_guard lk(mu_);
    vterm_input_write(vt_, bytes.data(), bytes.size());
}

void Terminal::start(const Spawn &spawn) {
    std::vector<std::string> args = {spawn.program};
    args.insert(args.end(), spawn.args.begin(), spawn.args.end());
    std::vector<std::string> env = build_env(spawn.env);
    std::vector<char *> argv = c_strings(args), envp = c_strings(env);
    std::string cwd = spawn.cwd.empty() ? scratch_dir() : spawn.cwd;
    std::vector<int> keep = spawn.keep_fds;
    std::sort(keep.begin(), keep.end());

    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (spawn.out == Stream::Pipe && pipe2(out, O_CLOEXEC) != 0) std::abort();
    if (spawn.err == Stream::Pipe && pipe2(err, O_CLOEXEC) != 0) std::abort();
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    auto target = [&](Stream s, int pipe_end) {
        return s == Stream::Terminal ? slave_ : s == Stream::Pipe ? pipe_end : devnull;
    };
    int fd0 = target(spawn.in, -1), fd1 = target(spawn.out, out[1]),
        fd2 = target(spawn.err, err[1]);
    bool controlling = spawn.in == Stream::Terminal || spawn.out == Stream::Terminal ||
                       spawn.err == Stream::Terminal;

    pid_ = fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
        // Only async-signal-safe calls from here on: the test process has threads.
        setsid();
        if (controlling) ioctl(slave_, TIOCSCTTY, 0);
        dup2(fd0, 0);
        dup2(fd1, 1);
        dup2(fd2, 2);
        for (int fd : keep)
            fcntl(fd, F_SETFD, 0);
        unsigned from = 3;
        for (int fd : keep) {
            if (unsigned(fd) > from) close_range(from, unsigned(fd) - 1, 0);
            from = unsigned(fd) + 1;
        }
        close_range(from, ~0U, 0);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; s++)
            sigaction(s, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        const char msg[] = "e2e: exec failed\n";
        (void)!write(2, msg, sizeof msg - 1);
        _exit(127);
    }
    close(devnull);
    if (out[1] >= 0) close(out[1]);
    if (err[1] >= 0) close(err[1]);
    out_pipe_ = out[0];
    err_pipe_ = err[0];
    reader_ = std::thread([this] { reader_loop(); });
}

void Terminal::reader_loop() {
    char buf[8192];
    for (;;) {
        pollfd fds[4] = {
            {wake_[0], POLLIN, 0}, {master_, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
        {
            std::lock_guard lk(mu_);
            fds[2].fd = out_pipe_;
            fds[3].fd = err_pipe_;
        }
        if (poll(fds, 4, 1000) < 0 && errno != EINTR) return;
        if (fds[0].revents) return;
        for (int i = 1; i < 4; i++) {
            if (!fds[i].revents) continue;
            {
                std::lock_guard lk(mu_);
                reader_busy_ = true;
            }
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            std::unique_lock lk(mu_);
            reader_busy_ = false;
            if (n > 0) {
                if (i == 1)
                    on_output(buf, size_t(n));
                else
                    (i == 2 ? out_text_ : err_text_).append(buf, size_t(n));
            } else if (i == 1) {
                if (n < 0 && errno != EAGAIN && errno != EINTR) cv_.wait_for(lk, 10ms);
            } else if (n == 0 || errno != EAGAIN) {
                close(fds[i].fd); // end of a pipe
                (i == 2 ? out_pipe_ : err_pipe_) = -1;
            }
            cv_.notify_all();
        }
    }
}

void Terminal::on_output(const char *data, size_t n) {
    vterm_input_write(vt_, data, n);
    bytes_ += n;
    for (size_t i = 0; i < n; i++)
        high_bytes_ += static_cast<unsigned char>(data[i]) > 127;
    last_output_ = Clock::now();
}

void Terminal::stop_reader() {
    if (!reader_.joinable()) return;
    char c = 1;
    (void)!write(wake_[1], &c, 1);
    reader_.join();
}

void Terminal::send(std::string_view keys) {
    if (!write_all(master_, keys.data(), keys.size(), kWait))
        ADD_FAILURE() << "could not send keys to the program";
}

void Terminal::signal(int sig) {
    if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

void Terminal::resize(int rows, int cols) {
    {
        std::lock_guard lk(mu_);
        rows_ = rows, cols_ = cols;
        vterm_set_size(vt_, rows, cols);
    }
    winsize ws{};
    ws.ws_row = uint16_t(rows);
    ws.ws_col = uint16_t(cols);
    ioctl(master_, TIOCSWINSZ, &ws);
}

bool Terminal::running() {
    if (pid_ <= 0 || reaped_) return false;
    siginfo_t info{};
    return waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

ExitStatus Terminal::wait_exit(Millis timeout) {
    if (pid_ <= 0) return status_;
    auto deadline = Clock::now() + timeout;
    while (!reaped_) {
        int st;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            status_.ended = true;
            status_.exited = WIFEXITED(st);
            status_.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            status_.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
            break;
        }
        if (Clock::now() >= deadline) return status_;
        std::this_thread::sleep_for(5ms);
    }
    drain(100ms, 2s);
    return status_;
}

// After the exit: bytes still in the pty or the pipes reach the emulator before anyone looks.
void Terminal::drain(Millis quiet, Millis limit) {
    auto deadline = Clock::now() + limit;
    std::unique_lock lk(mu_);
    for (;;) {
        pollfd p{master_, POLLIN, 0};
        bool pending = poll(&p, 1, 0) > 0 || reader_busy_;
        bool pipes_open = out_pipe_ >= 0 || err_pipe_ >= 0;
        bool quiet_enough = Clock::now() - last_output_ >= quiet;
        if ((!pending && !pipes_open && quiet_enough) || Clock::now() >= deadline) return;
        cv_.wait_for(lk, 10ms);
    }
}

std::string Terminal::stdout_text() {
    std::lock_guard lk(mu_);
    return out_text_;
}

std::string Terminal::stderr_text() {
    std::lock_guard lk(mu_);
    return err_text_;
}

uint64_t Terminal::bytes_from_program() {
    std::lock_guard lk(mu_);
    return bytes_;
}

uint64_t Terminal::high_bytes_from_program() {
    std::lock_guard lk(mu_);
    return high_bytes_;
}

termios Terminal::slave_termios() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
}

Snapshot Terminal::snapshot() {
    std::lock_guard lk(mu_);
    return snapshot_locked();
}

Snapshot Terminal::snapshot_locked() const {
    Snapshot s;
    s.rows = rows_;
    s.cols = cols_;
    s.cells.resize(size_t(rows_) * cols_);
    VTermState *state = vterm_obtain_state(vt_);
    VTermColor palette[16];
    for (int i = 0; i < 16; i++) {
        vterm_state_get_palette_color(state, i, &palette[i]);
        vterm_screen_convert_color_to_rgb(screen_, &palette[i]);
    }
    auto pc_colour = [&](VTermColor c, bool foreground) -> uint8_t {
        if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c))
            return foreground ? 7 : 0;
        if (VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx < 16) return ansi_to_pc(c.indexed.idx);
        vterm_screen_convert_color_to_rgb(screen_, &c);
        int best = 0, best_d = 1 << 30;
        for (int i = 0; i < 16; i++) {
            int dr = c.rgb.red - palette[i].rgb.red, dg = c.rgb.green - palette[i].rgb.green,
                db = c.rgb.blue - palette[i].rgb.blue;
            int d = dr * dr + dg * dg + db * db;
            if (d < best_d) best = i, best_d = d;
        }
        return ansi_to_pc(best);
    };
    for (int r = 0; r < rows_; r++) {
        for (int c = 0; c < cols_; c++) {
            VTermScreenCell vc{};
            vterm_screen_get_cell(screen_, VTermPos{r, c}, &vc);
            Cell &cell = s.cells[size_t(r) * cols_ + c];
            cell.ch = vc.chars[0] ? vc.chars[0] : U' ';
            cell.reverse = vc.attrs.reverse;
            cell.bold = vc.attrs.bold;
            cell.fg = pc_colour(vc.fg, true);
            cell.bg = pc_colour(vc.bg, false);
            if (cell.reverse) std::swap(cell.fg, cell.bg);
        }
    }
    VTermPos pos;
    vterm_state_get_cursorpos(state, &pos);
    s.cursor_row = pos.row;
    s.cursor_col = pos.col;
    s.cursor_visible = cursor_visible_;
    s.cursor_shape = cursor_shape_;
    s.altscreen = altscreen_;
    VTermValue v;
    bool plain = true;
    for (VTermAttr a : {VTERM_ATTR_BOLD, VTERM_ATTR_REVERSE, VTERM_ATTR_BLINK})
        if (vterm_state_get_penattr(state, a, &v)) plain &= !v.boolean;
    if (vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &v))
        plain &= VTERM_COLOR_IS_DEFAULT_FG(&v.color);
    if (vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &v))
        plain &= VTERM_COLOR_IS_DEFAULT_BG(&v.color);
    s.pen_plain = plain;
    // Keyboard modes show in what the emulator would send for a key and for a paste.
    capture_keys_ = true;
    captured_.clear();
    vterm_keyboard_key(vt_, VTERM_KEY_UP, VTERM_MOD_NONE);
    vterm_keyboard_start_paste(vt_);
    vterm_keyboard_end_paste(vt_);
    capture_keys_ = false;
    s.key_modes = captured_ + " mouse " + std::to_string(mouse_);
    return s;
}

testing::AssertionResult Terminal::wait_until(const std::function<bool(const Snapshot &)> &done,
                                              const std::string &what, Millis timeout) {
    auto deadline = Clock::now() + timeout;
    std::unique_lock lk(mu_);
    for (;;) {
        Snapshot s = snapshot_locked();
        if (done(s)) return testing::AssertionSuccess();
        if (Clock::now() >= deadline) {
            lk.unlock();
            std::string proc = pid_ <= 0   ? "not started"
                               : reaped_   ? status_.describe()
                               : running() ? "running"
                                           : "ended";
            return testing::AssertionFailure()
                   << "timed out after " << timeout.count() << " ms waiting for " << what
                   << "\nprogram: " << proc << "\n"
                   << s.dump();
        }
        cv_.wait_until(lk, std::min(deadline, Clock::now() + 50ms));
    }
}

testing::AssertionResult Terminal::wait_text(std::string_view utf8, int row, int col,
                                             Millis timeout) {
    std::string want(utf8);
    return wait_until([&](const Snapshot &s) { return s.has_text_at(want, row, col); },
                      "\"" + want + "\" at row " + std::to_string(row) + ", column " +
                          std::to_string(col),
                      timeout);
}

testing::AssertionResult Terminal::wait_text_anywhere(std::string_view utf8, Millis timeout) {
    std::string want(utf8);
    return wait_until([&](const Snapshot &s) { return s.contains(want); },
                      "\"" + want + "\" anywhere on the screen", timeout);
}

testing::AssertionResult Terminal::wait_cursor(int row, int col, Millis timeout) {
    return wait_until(
        [&](const Snapshot &s) { return s.cursor_row == row && s.cursor_col == col; },
        "the cursor at row " + std::to_string(row) + ", column " + std::to_string(col), timeout);
}

testing::AssertionResult Terminal::wait_quiet(Millis quiet, Millis timeout) {
    return wait_until([&](const Snapshot &) { return Clock::now() - last_output_ >= quiet; },
                      "the program to stay silent for " + std::to_string(quiet.count()) + " ms",
                      timeout);
}

// ---- Pair --------------------------------------------------------------------------------

Pair::Pair(int rows, int cols) : a(rows, cols), b(rows, cols) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) std::abort();
}

Pair::~Pair() {
    for (int fd : fds_)
        if (fd >= 0) close(fd);
}

void Pair::start(const Spawn &sa, const Spawn &sb, const std::string &port) {
    Spawn x = sa, y = sb;
    x.env.push_back(port + "=fd:" + std::to_string(fds_[0]));
    x.keep_fds.push_back(fds_[0]);
    y.env.push_back(port + "=fd:" + std::to_string(fds_[1]));
    y.keep_fds.push_back(fds_[1]);
    a.start(x);
    b.start(y);
    // Only the two programs hold the ends now, so either sees the other leave.
    close(fds_[0]);
    close(fds_[1]);
    fds_[0] = fds_[1] = -1;
}

// ---- ScreenModel -------------------------------------------------------------------------

ScreenModel::ScreenModel(int rows, int cols)
    : rows_(rows), cols_(cols), text_(size_t(rows), std::string(size_t(cols), ' ')),
      hl_(size_t(rows), std::vector<bool>(size_t(cols), false)) {}

void ScreenModel::put(int row, int col, std::string_view cp437, bool highlight) {
    for (size_t i = 0; i < cp437.size(); i++) {
        int c = col + int(i);
        if (row < 0 || row >= rows_ || c < 0 || c >= cols_) continue;
        text_[row][c] = cp437[i];
        hl_[row][c] = highlight;
    }
}

void ScreenModel::frame(int top, int left, int bottom, int right, int style) {
    static const unsigned char styles[2][6] = {{218, 192, 191, 217, 196, 179},
                                               {201, 200, 187, 188, 205, 186}};
    const unsigned char *ch = styles[style == 2 ? 1 : 0];
    int corners = 0;
    if (top != bottom && left != right) {
        put(top, left, std::string(1, char(ch[0])));
        put(bottom, left, std::string(1, char(ch[1])));
        put(top, right, std::string(1, char(ch[2])));
        put(bottom, right, std::string(1, char(ch[3])));
        corners = 1;
    }
    if (left != right) {
        std::string run(size_t(right - left + 1 - 2 * corners), char(ch[4]));
        put(top, left + corners, run);
        put(bottom, left + corners, run);
    }
    if (top != bottom)
        for (int r = top + corners; r <= bottom - corners; r++) {
            put(r, left, std::string(1, char(ch[5])));
            put(r, right, std::string(1, char(ch[5])));
        }
}

void ScreenModel::clear(int top, int left, int bottom, int right) {
    for (int r = top; r <= bottom; r++)
        put(r, left, std::string(size_t(right - left + 1), ' '));
}

testing::AssertionResult screen_matches(const Snapshot &s, const ScreenModel &m, bool colours) {
    std::ostringstream diff;
    int bad = 0;
    for (int r = 0; r < m.rows() && r < s.rows; r++) {
        std::string got = s.row_cp437(r), want = m.row(r);
        if (got != want) {
            bad++;
            diff << "row " << r << "\n  expected |" << cp437_to_utf8(want) << "|\n  shown    |"
                 << s.row_text(r) << "|\n";
        }
        if (!colours) continue;
        std::string marks;
        bool off = false;
        for (int c = 0; c < m.cols() && c < s.cols; c++) {
            bool ok = m.highlighted(r, c) ? s.at(r, c).highlighted() : s.at(r, c).normal();
            marks += ok ? ' ' : '^';
            off |= !ok;
        }
        if (off) {
            bad++;
            diff << "row " << r << " colours (expected "
                 << "black on grey where highlighted, "
                 << "grey on black elsewhere)\n  shown    |" << s.row_text(r)
                 << "|\n  wrong at :" << marks << ":\n";
        }
    }
    if (!bad) return testing::AssertionSuccess();
    return testing::AssertionFailure() << bad << " difference(s)\n" << diff.str() << s.dump();
}

testing::AssertionResult same_termios(const termios &a, const termios &b) {
    std::ostringstream o;
    auto field = [&](const char *name, unsigned long x, unsigned long y) {
        if (x != y)
            o << "  " << name << ": before 0x" << std::hex << x << ", after 0x" << y << std::dec
              << "\n";
    };
    field("c_iflag", a.c_iflag, b.c_iflag);
    field("c_oflag", a.c_oflag, b.c_oflag);
    field("c_cflag", a.c_cflag, b.c_cflag);
    field("c_lflag", a.c_lflag, b.c_lflag);
    field("ispeed", cfgetispeed(&a), cfgetispeed(&b));
    field("ospeed", cfgetospeed(&a), cfgetospeed(&b));
    for (int i = 0; i < NCCS; i++)
        if (a.c_cc[i] != b.c_cc[i])
            field(("c_cc[" + std::to_string(i) + "]").c_str(), a.c_cc[i], b.c_cc[i]);
    std::string d = o.str();
    if (d.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "terminal mode changed:\n" << d;
}

} // namespace e2e
