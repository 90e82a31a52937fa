// What the end-to-end tests of both editions share: an edition started with its own serial line,
// host directories in their DOS form, host files, and the check that the user's terminal was
// given back.
#pragma once

#include "tests/e2e/harness.h"
#include "tests/support/local_time.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// The bound of one transfer, on the full screen or a scripted run; success returns as soon as it
// shows.
inline constexpr Millis kTransfer = 60s;

// One edition on a terminal (80x25 unless told), COM1 wired to a socket pair whose other end the
// test holds.
class Station {
  public:
    explicit Station(const char *program, int rows = 25, int cols = 80)
        : term(rows, cols), program_(program) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line_) != 0) std::abort();
    }
    ~Station() {
        for (int fd : line_)
            if (fd >= 0) close(fd);
    }
    Spawn spawn(const std::string &cwd = "", std::vector<std::string> env = {}) const {
        Spawn s{program_};
        s.cwd = cwd;
        s.env = {"TALLIVER_COM1=fd:" + std::to_string(line_[1])};
        s.env.insert(s.env.end(), env.begin(), env.end());
        s.keep_fds = {line_[1]};
        return s;
    }
    void start(const Spawn &s) {
        term.start(s);
        close(line_[1]);
        line_[1] = -1;
    }
    void start(const std::string &cwd = "", std::vector<std::string> env = {}) {
        start(spawn(cwd, std::move(env)));
    }
    int line() const { return line_[0]; } // the far end of COM1
    // The program's end of the line holds about this much unread, so that a far end that reads
    // nothing refuses more soon even at the line's pace. Before start().
    void limit_line(int bytes) {
        if (setsockopt(line_[1], SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) != 0) std::abort();
    }

    Terminal term;

  private:
    std::string program_;
    int line_[2] = {-1, -1};
};

// A program started in its own working directory, with no wiring of its own (for a Pair).
inline Spawn spawn_in(const char *program, const std::string &cwd) {
    Spawn s{program};
    s.cwd = cwd;
    return s;
}

// ---- Host directories and files ------------------------------------------------------------

inline std::string to_upper(std::string s) {
    for (char &c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

inline std::string to_lower(std::string s) {
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The DOS form of a host directory whose every component is a plain 8.3 name: drive C: is the
// host root and the names appear in upper case. Empty when a component is not such a name.
inline std::string dos_path(const std::string &host_dir) {
    std::string dos = "C:";
    for (const auto &part : std::filesystem::canonical(host_dir)) {
        std::string name = part.string();
        if (name == "/") continue;
        if (name.empty() || name.size() > 8) return "";
        for (char c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return "";
        dos += "\\" + to_upper(name);
    }
    return dos == "C:" ? "C:\\" : dos;
}

inline std::optional<std::string> read_host_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void write_host_file(const std::string &path, std::string_view contents) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(contents.data(), std::streamsize(contents.size()));
}

// A file with its modification time set (whole seconds).
inline void put_file(const std::string &path, std::string_view contents, time_t mtime) {
    write_host_file(path, contents);
    timespec times[2] = {{mtime, 0}, {mtime, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) std::abort();
}

using support::local_time;

inline time_t mtime_of(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : time_t(-1);
}

// A tar archive: a header of 7-bit text padded with NULs, a member that holds a Ctrl-Z, and the
// blocks of NULs that end it. No byte of it is above 127.
inline std::string tar_like() {
    std::string header = "notes.txt";
    header.resize(100, '\0');
    // mode, owner, group, size, time, checksum and type fields, each with its NUL
    const char fields[] = "0000644\0"
                          "0000000\0"
                          "0000000\0"
                          "00000000041\0"
                          "14717254021\0"
                          "012345\0 "
                          "0";
    header.append(fields, sizeof fields - 1);
    header.resize(257, '\0');
    header += "ustar  ";
    header.resize(512, '\0');
    std::string member = "line one\r\nline two\x1a and after\r\n";
    member.resize(512, '\0');
    return header + member + std::string(1024, '\0');
}

// ---- The user's terminal -------------------------------------------------------------------

// What the user's shell had on the screen when the program was started.
inline constexpr const char *kShellScreen = "user$ ls\r\nREADME  notes.txt\r\nuser$ talliver\r\n";

inline Snapshot shell_screen() {
    Terminal shell;
    shell.feed(kShellScreen);
    return shell.snapshot();
}

// The primary screen is back as the shell left it, cursor where it was and visible, and the
// terminal in the mode it was in.
inline testing::AssertionResult terminal_given_back(Terminal &t, const Snapshot &before) {
    Snapshot s = t.snapshot();
    std::ostringstream o;
    if (s.altscreen) o << "  still on the alternate screen\n";
    if (!s.cursor_visible) o << "  cursor hidden\n";
    if (s.cursor_shape != before.cursor_shape) o << "  cursor shape changed\n";
    if (s.pen_plain != before.pen_plain) o << "  colours or attributes of new text changed\n";
    if (s.key_modes != before.key_modes) o << "  keyboard or mouse modes changed\n";
    if (s.cursor_row != before.cursor_row || s.cursor_col != before.cursor_col)
        o << "  cursor at (" << s.cursor_row << "," << s.cursor_col << "), was ("
          << before.cursor_row << "," << before.cursor_col << ")\n";
    for (int r = 0; r < s.rows; r++)
        if (s.row_text(r) != before.row_text(r))
            o << "  row " << r << " was |" << before.row_text(r) << "|\n";
    testing::AssertionResult mode = same_termios(t.termios_before(), t.slave_termios());
    if (!mode) o << "  " << mode.message();
    if (o.str().empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the terminal is not as it was:\n" << o.str() << s.dump();
}

// Standard input or output that is not a terminal.
struct NoTerminal {
    const char *what;
    Stream in, out;
};

inline constexpr NoTerminal kNoTerminals[] = {
    {"no terminal at all", Stream::DevNull, Stream::Pipe},
    {"output to a pipe", Stream::Terminal, Stream::Pipe},
    {"input from /dev/null", Stream::DevNull, Stream::Terminal},
};

// Started from the shell's screen with the streams of `c`, the edition ends at once with one
// message and status 9, and nothing reaches the terminal or standard output (where the terminal
// edition's identify request would otherwise land). Call under ASSERT_NO_FATAL_FAILURE.
inline void check_unknown_video_mode(Station &t, const std::string &cwd, const NoTerminal &c,
                                     const Snapshot &before) {
    t.term.feed(kShellScreen);
    Spawn s = t.spawn(cwd);
    s.in = c.in;
    s.out = c.out;
    s.err = Stream::Pipe;
    t.start(s);
    ExitStatus st = t.term.wait_exit();
    ASSERT_TRUE(st.ended);
    EXPECT_TRUE(st.exited && st.code == 9) << st.describe();
    EXPECT_EQ(t.term.stderr_text(), "Unknown Video Mode.");
    EXPECT_EQ(t.term.stdout_text(), "") << "wrote to standard output";
    EXPECT_EQ(t.term.bytes_from_program(), 0u) << "wrote to the terminal";
    EXPECT_TRUE(terminal_given_back(t.term, before));
}

} // namespace e2e
