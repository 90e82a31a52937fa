// End-to-end harness: runs a real binary on a pseudo-terminal and reads the screen through
// libvterm, a real terminal emulator, never through the program's own screen model.
//
// A Terminal owns the pty master (and keeps a slave descriptor open, so its termios can be read
// before the start and after the exit), a libvterm screen fed continuously by a reader thread,
// and the child process. Every wait is bounded; a failed wait returns an AssertionResult that
// carries the whole screen.
#pragma once

#include "tests/support/cannot_run.h"
#include "tests/support/text.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace e2e {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

inline constexpr Millis kWait = 10s; // generous: tests share the machine under ctest -j

// Keys as an xterm sends them.
namespace key {
inline constexpr const char *Enter = "\r";
inline constexpr const char *Esc = "\x1b";
inline constexpr const char *Backspace = "\x7f";
inline constexpr const char *CtrlBackspace = "\x08";
inline constexpr const char *CtrlC = "\x03";
inline constexpr const char *Up = "\x1b[A";
inline constexpr const char *Down = "\x1b[B";
inline constexpr const char *Right = "\x1b[C";
inline constexpr const char *Left = "\x1b[D";
inline constexpr const char *Home = "\x1b[H";
inline constexpr const char *End = "\x1b[F";
inline constexpr const char *F1 = "\x1bOP";
} // namespace key

using support::cp437_to_unicode;
using support::cp437_to_utf8;
using support::unicode_to_cp437;
using support::utf8_decode;
using support::utf8_encode;

// One cell as the terminal shows it. fg and bg are PC colour numbers (0..15: bit 0 blue, bit 1
// green, bit 2 red, bit 3 bright) of what is displayed, with reverse video already applied; the
// terminal's default foreground counts as 7 and its default background as 0.
struct Cell {
    char32_t ch = U' ';
    uint8_t fg = 7;
    uint8_t bg = 0;
    bool reverse = false; // the cell was drawn with reverse video (already folded into fg/bg)
    bool bold = false;
    bool normal() const { return fg == 7 && bg == 0; }      // light grey on black
    bool highlighted() const { return fg == 0 && bg == 7; } // black on light grey
};

enum class CursorShape { Block, Underline, Bar };

// A consistent copy of the emulator's state.
struct Snapshot {
    int rows = 0, cols = 0;
    std::vector<Cell> cells;
    int cursor_row = 0, cursor_col = 0;
    bool cursor_visible = true;
    CursorShape cursor_shape = CursorShape::Block;
    bool altscreen = false;
    bool pen_plain = true; // text written next would carry the terminal's default attributes
    std::string key_modes; // what the terminal would send for Up and a paste, and mouse reporting

    const Cell &at(int row, int col) const { return cells[size_t(row) * cols + col]; }
    std::u32string chars(int row, int col, int len) const;
    std::string text(int row, int col, int len) const; // UTF-8
    std::string row_text(int row) const;               // UTF-8, all columns
    std::string cp437(int row, int col, int len) const;
    std::string row_cp437(int row) const;
    bool has_text_at(std::string_view utf8, int row, int col) const;
    bool contains(std::string_view utf8) const;
    std::string dump() const; // every row, the cursor, and a mark under cells not in normal colours
};

struct ExitStatus {
    bool ended = false; // false: still running when the wait gave up
    bool exited = false;
    int code = -1;
    int signal = 0;
    std::string describe() const;
};

// Where a standard descriptor of the child goes.
enum class Stream { Terminal, Pipe, DevNull };

struct Spawn {
    std::string program;           // path of the binary
    std::vector<std::string> args; // argv[1..]
    std::vector<std::string> env;  // NAME=value over the base environment; NAME unsets
    std::string cwd;               // working directory; empty: the harness's work dir
    std::vector<int> keep_fds;     // inherited under the same numbers
    Stream in = Stream::Terminal, out = Stream::Terminal, err = Stream::Terminal;
};

// A private directory removed with everything in it at destruction. `base` must exist.
class TempDir {
  public:
    explicit TempDir(const std::string &base = "", const std::string &prefix = "talliver-e2e-");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string make_dir(const std::string &name) const; // a subdirectory, returns its path
    void write_file(const std::string &name, std::string_view contents) const;

  private:
    std::string path_;
};

// The private XDG_RUNTIME_DIR of this test process (so the default cable of the user is never
// touched) and a scratch working directory; both live until the process ends.
const std::string &runtime_dir();
const std::string &scratch_dir();

class Terminal {
  public:
    explicit Terminal(int rows = 25, int cols = 80);
    ~Terminal(); // kills a child that is still running
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    // Bytes shown before the start, as the user's shell would have left the screen.
    void feed(std::string_view bytes);
    void start(const Spawn &spawn);
    pid_t pid() const { return pid_; }

    void send(std::string_view keys);
    void signal(int sig);
    void resize(int rows, int cols);
    bool running();
    ExitStatus wait_exit(Millis timeout = kWait); // then drains the output that is still on its way
    std::string stdout_text();                    // what went to a Stream::Pipe
    std::string stderr_text();
    uint64_t bytes_from_program();      // bytes the program wrote to the terminal so far
    uint64_t high_bytes_from_program(); // of them, bytes above 127 (UTF-8, or 8-bit codes)

    Snapshot snapshot();
    termios slave_termios() const; // the terminal's mode as the next program would find it
    const termios &termios_before() const { return termios_before_; }

    // Bounded waits: success as soon as the condition holds, on failure the screen.
    testing::AssertionResult wait_until(const std::function<bool(const Snapshot &)> &done,
                                        const std::string &what, Millis timeout = kWait);
    testing::AssertionResult wait_text(std::string_view utf8, int row, int col,
                                       Millis timeout = kWait);
    testing::AssertionResult wait_text_anywhere(std::string_view utf8, Millis timeout = kWait);
    testing::AssertionResult wait_cursor(int row, int col, Millis timeout = kWait);
    // Waits until the program has written nothing for `quiet` (bounded by `timeout`).
    testing::AssertionResult wait_quiet(Millis quiet = 300ms, Millis timeout = kWait);

  private:
    void reader_loop();
    void stop_reader();
    void on_output(const char *data, size_t n);
    Snapshot snapshot_locked() const;
    void drain(Millis quiet, Millis limit);

    friend struct VTermHooks;

    int rows_, cols_;
    int master_ = -1, slave_ = -1;
    int out_pipe_ = -1, err_pipe_ = -1;
    int wake_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool reaped_ = false;
    ExitStatus status_;
    termios termios_before_{};

    mutable std::mutex mu_;
    std::condition_variable cv_;
    VTerm *vt_ = nullptr;
    VTermScreen *screen_ = nullptr;
    bool cursor_visible_ = true;
    CursorShape cursor_shape_ = CursorShape::Block;
    bool altscreen_ = false;
    int mouse_ = 0;
    mutable bool capture_keys_ = false; // emulator output goes to captured_, not to the program
    mutable std::string captured_;
    uint64_t bytes_ = 0, high_bytes_ = 0;
    std::chrono::steady_clock::time_point last_output_;
    std::string out_text_, err_text_;
    bool reader_busy_ = false;
    std::thread reader_;
};

// Two programs joined by a socket pair: each gets one end as TALLIVER_<port>=fd:N.
class Pair {
  public:
    explicit Pair(int rows = 25, int cols = 80);
    ~Pair();
    // Starts both; `port` is the wiring variable, e.g. "TALLIVER_COM1".
    void start(const Spawn &a, const Spawn &b, const std::string &port = "TALLIVER_COM1");
    Terminal a, b;

  private:
    int fds_[2] = {-1, -1};
};

// The screen a test expects, in code page 437 with the highlighted cells marked; drawn with the
// same primitives the program's layout is described in (text at a position, frames).
class ScreenModel {
  public:
    explicit ScreenModel(int rows = 25, int cols = 80);
    void put(int row, int col, std::string_view cp437, bool highlight = false);
    void frame(int top, int left, int bottom, int right, int style); // 1 single, 2 double line
    void clear(int top, int left, int bottom, int right);
    std::string row(int r) const { return text_[r]; }
    bool highlighted(int r, int c) const { return hl_[r][c]; }
    int rows() const { return rows_; }
    int cols() const { return cols_; }

  private:
    int rows_, cols_;
    std::vector<std::string> text_;
    std::vector<std::vector<bool>> hl_;
};

// Every character cell for cell; with `colours`, every cell normal or highlighted as modelled.
testing::AssertionResult screen_matches(const Snapshot &s, const ScreenModel &m,
                                        bool colours = true);
// The terminal's mode bits, control characters and speeds are the same.
testing::AssertionResult same_termios(const termios &before, const termios &after);

} // namespace e2e
