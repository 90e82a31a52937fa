// A pseudo-terminal standing in for the user's terminal, with libvterm reading what was sent.
// While a function runs under with_terminal(), standard input and output are the pty's slave,
// so the code under test writes to a real terminal; test output stays on the real stdout.
#pragma once

#include <termios.h>

#include <cstdint>
#include <functional>
#include <string>

struct VTerm;
struct VTermScreen;

namespace testpty {

struct ShownCell {
    char32_t ch = U' ';
    int fg = -1, bg = -1; // palette indices; -1 for the terminal's default colour
};

class PtyTerm {
  public:
    PtyTerm(int rows, int cols);
    ~PtyTerm();

    // Runs f with fds 0 and 1 on the slave, then feeds everything f sent to libvterm and
    // returns those bytes.
    std::string with_terminal(const std::function<void()> &f);
    void resize(int rows, int cols);     // the pty's window size and the emulator's
    void type(const std::string &keys);  // bytes the user types (arrive on the slave's input)
    void feed(const std::string &bytes); // to the emulator only
    std::string drain();                 // what the slave side has sent so far

    termios slave_settings() const;
    int slave_fd() const { return slave_; }
    int master_fd() const { return master_; }

    ShownCell cell(int row, int col) const;
    std::string row_text(int row, int from, int to) const; // UTF-8, columns [from, to)
    int cursor_row() const;
    int cursor_col() const;
    bool cursor_visible() const { return cursor_visible_; }
    int cursor_shape() const { return cursor_shape_; } // VTERM_PROP_CURSORSHAPE_*
    bool altscreen() const { return altscreen_; }

    static int settermprop_for(PtyTerm *self, int prop, int boolean, int number);

  private:
    int master_ = -1, slave_ = -1;
    VTerm *vt_ = nullptr;
    VTermScreen *screen_ = nullptr;
    bool cursor_visible_ = true;
    int cursor_shape_ = 1;
    bool altscreen_ = false;
};

} // namespace testpty
