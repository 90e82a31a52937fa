// DOSBox as a test peer: a private X server (Xvfb) for its window, or none (SDL's dummy
// driver) where no key has to be typed; a drive C: in a directory of the test; COM1 as
// DOSBox's null-modem port on a free TCP port; keys through xdotool; the screen read from
// xwd screenshots. Every wait is bounded, and every process started is ended by its id.
#pragma once

#include "tests/dosbox/screen_reader.h"
#include "tests/e2e/harness.h"

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace dosbox {

// The bound of one transfer with DOSBox at one end, whose emulated PC is slower than the host's
// programs; success returns as soon as it shows.
inline constexpr e2e::Millis kDosTransfer = e2e::Millis(90000);

// Empty when dosbox, Xvfb, xdotool and xwd are all there; otherwise what is missing.
std::string missing_tools(bool with_window);

// A TCP port on 127.0.0.1 that nobody listens on just now.
int free_tcp_port();

// Reads a whole file; empty if it cannot.
std::string read_file(const std::string &path);

struct Options {
    std::string drive_c;               // host directory mounted as C:
    std::vector<std::string> commands; // autoexec lines after "C:"; DOSBox exits after them
    bool window = true;                // Xvfb and a window, for keys and screenshots
    int serial_port = 0;               // COM1 as a null-modem server on this port; 0: none
    // The null-modem options after the port: "transparent:1", "" for DOSBox's defaults,
    // "server:127.0.0.1" for COM1 as a client of that host.
    std::string nullmodem = "transparent:1";
    std::string cycles = "fixed 20000"; // DOSBox's [cpu] cycles
    bool stay = false;                  // keep DOSBox's shell after the commands, for typing
};

class Session {
  public:
    explicit Session(const Options &options);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // The window is up (or, without one, DOSBox runs). Failure says why.
    testing::AssertionResult started(e2e::Millis timeout = e2e::Millis(30000));

    // Keys by X keysym name ("t", "Return", "Escape", "shift+semicolon").
    void keys(const std::vector<std::string> &names);
    // Text as keys: letters, digits and the punctuation of DOS names.
    void type(const std::string &text);

    bool screenshot(Pixels &out, std::string &error);
    // The screen through the learned glyphs.
    testing::AssertionResult screen(e2e::Snapshot &out);
    testing::AssertionResult wait_screen(const std::function<bool(const e2e::Snapshot &)> &done,
                                         const std::string &what,
                                         e2e::Millis timeout = e2e::Millis(30000));
    testing::AssertionResult wait_text(const std::string &utf8, int row, int col,
                                       e2e::Millis timeout = e2e::Millis(30000));

    // DOSBox ended by itself (after its autoexec commands) within the time.
    testing::AssertionResult wait_exit(e2e::Millis timeout);

    const std::string &log_path() const { return log_; }

  private:
    void start_xvfb(); // sets display_ when an X server of ours is up
    void launch();     // Xvfb if a window is wanted, then DOSBox

    std::string drive_;   // the host directory of drive C:
    std::string dir_;     // the session's own files: configuration, log, HOME
    std::string display_; // ":N" of our Xvfb
    std::string log_;
    std::string window_; // X window id of DOSBox
    pid_t xvfb_ = -1, dosbox_ = -1;
    bool window_wanted_;
};

// The glyphs DOSBox draws, learned once (from GLYPHS.COM) and kept in the build directory.
// Null with the reason when they cannot be learned.
const Glyphs *glyphs(std::string &error);

} // namespace dosbox
