// What the renderer sends to a terminal that is not a UTF-8 xterm: the decision from the locale
// and TERM, the 7-bit form of every code page 437 character, frames drawn with the DEC
// line-drawing set or in ASCII (read back through libvterm), a terminal without an alternate
// screen, and the line shown while the window is too small.
#include "platform/host/cp437.h"
#include "platform/host/screen.h"
#include "platform/host/term_caps.h"
#include "platform/host/terminal.h"
#include "tests/platform/host/pty_term.h"

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using host::Cell;
using host::Cursor;
using host::CursorShape;
using host::TermCaps;
using testpty::PtyTerm;

namespace {

// The rest of this binary expects a UTF-8 xterm, whatever the environment of the run.
const TermCaps kXterm{true, true, true};
const bool xterm_caps = (host::set_term_caps_for_test(kXterm), true);

class Env { // sets variables for one case, puts them back after
  public:
    void set(const char *name, const char *value) {
        const char *old = getenv(name);
        saved_.push_back({name, old ? std::string(old) : std::string(), old != nullptr});
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~Env() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            if (it->had)
                setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                unsetenv(it->name.c_str());
    }

  private:
    struct Saved {
        std::string name, value;
        bool had;
    };
    std::vector<Saved> saved_;
};

TEST(TermCaps, FromTheLocaleAndTerm) {
    const struct {
        const char *lc_all, *lc_ctype, *lang, *term;
        TermCaps want;
    } cases[] = {
        {nullptr, nullptr, "C.UTF-8", "xterm-256color", {true, true, true}},
        {nullptr, nullptr, "C", "xterm-256color", {false, true, true}},
        {nullptr, nullptr, nullptr, "xterm", {false, true, true}},
        {nullptr, nullptr, "POSIX", "screen.xterm-256color", {false, true, true}},
        {nullptr, nullptr, "C", "tmux-256color", {false, true, true}},
        {nullptr, nullptr, "C", "linux", {false, true, false}},
        {nullptr, nullptr, "C", "vt100", {false, true, false}},
        {nullptr, nullptr, "C", "vt220", {false, true, false}},
        {nullptr, nullptr, "C.UTF-8", "dumb", {true, false, false}},
        {nullptr, nullptr, "C", "ansi", {false, false, false}},
        {nullptr, nullptr, "C", nullptr, {false, false, false}},
        {"C", nullptr, "C.UTF-8", "xterm", {false, true, true}},        // LC_ALL wins
        {nullptr, "C.UTF-8", "C", "xterm", {true, true, true}},         // then LC_CTYPE
        {"", "", "C.utf8", "xterm", {true, true, true}},                // empty ones do not count
        {nullptr, nullptr, "xx_YY.UTF-8", "xterm", {true, true, true}}, // not installed: its name
        {nullptr, nullptr, "xx_YY.ISO-8859-1", "xterm", {false, true, true}},
    };
    for (const auto &c : cases) {
        Env env;
        env.set("LC_ALL", c.lc_all);
        env.set("LC_CTYPE", c.lc_ctype);
        env.set("LANG", c.lang);
        env.set("TERM", c.term);
        TermCaps got = host::detect_term_caps();
        std::string what = std::string(c.lang ? c.lang : "-") + " " + (c.term ? c.term : "-");
        EXPECT_EQ(got.utf8, c.want.utf8) << what;
        EXPECT_EQ(got.line_drawing, c.want.line_drawing) << what;
        EXPECT_EQ(got.alt_screen, c.want.alt_screen) << what;
        // The program's own character classes stay those of the "C" locale.
        EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C") << what;
    }
}

// Every code page 437 character becomes one printable 7-bit byte; the frames' characters
// become the DEC set's lines and corners, or ASCII ones.
TEST(TermCaps, NarrowFormOfCodePage437) {
    for (int code = 0; code < 256; code++)
        for (bool dec : {false, true}) {
            bool graphics;
            char c = host::narrow_char(host::cp437_to_unicode(uint8_t(code)), dec, graphics);
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << code;
            if (!dec) {
                EXPECT_FALSE(graphics) << code;
            }
        }
    const struct {
        uint8_t code;
        char dec, ascii;
    } cases[] = {
        {196, 'q', '-'}, {205, 'q', '='}, {179, 'x', '|'}, {186, 'x', '|'}, {218, 'l', '+'},
        {201, 'l', '+'}, {191, 'k', '+'}, {187, 'k', '+'}, {192, 'm', '+'}, {200, 'm', '+'},
        {217, 'j', '+'}, {188, 'j', '+'}, {195, 't', '+'}, {204, 't', '+'}, {180, 'u', '+'},
        {185, 'u', '+'}, {193, 'v', '+'}, {202, 'v', '+'}, {194, 'w', '+'}, {203, 'w', '+'},
        {197, 'n', '+'}, {206, 'n', '+'}, {216, 'n', '+'}, {176, 'a', '#'}, {178, 'a', '#'},
        {248, 'f', 'o'}, {241, 'g', '+'}, {243, 'y', '<'}, {242, 'z', '>'}, {227, '{', 'n'},
    };
    for (const auto &c : cases) {
        bool graphics;
        char32_t ch = host::cp437_to_unicode(c.code);
        EXPECT_EQ(host::narrow_char(ch, true, graphics), c.dec) << int(c.code);
        EXPECT_TRUE(graphics) << int(c.code);
        EXPECT_EQ(host::narrow_char(ch, false, graphics), c.ascii) << int(c.code);
    }
    const struct {
        uint8_t code;
        char out;
    } plain[] = {{'A', 'A'}, {' ', ' '}, {'~', '~'}, {0, ' '}, {219, '#'}, {130, '?'}, {24, '^'}};
    for (const auto &c : plain)
        for (bool dec : {false, true}) {
            bool graphics;
            EXPECT_EQ(host::narrow_char(host::cp437_to_unicode(c.code), dec, graphics), c.out)
                << int(c.code);
            EXPECT_FALSE(graphics) << int(c.code);
        }
}

struct Grid {
    int rows, cols;
    std::vector<Cell> cells;
    Grid(int r, int c) : rows(r), cols(c), cells(size_t(r * c)) {}
    Cell &at(int r, int c) { return cells[size_t(r * cols + c)]; }
    void text(int r, int c, const char *s) {
        for (; *s; s++)
            at(r, c++).ch = char32_t(uint8_t(*s));
    }
};

// A single frame and a double one, with text in them and an accented letter.
Grid framed() {
    Grid g(25, 80);
    const uint8_t single[] = {218, 196, 191, 179, 192, 217}, dbl[] = {201, 205, 187, 186, 200, 188};
    auto box = [&](int top, int left, int bottom, int right, const uint8_t *s) {
        for (int c = left + 1; c < right; c++)
            g.at(top, c).ch = g.at(bottom, c).ch = host::cp437_to_unicode(s[1]);
        for (int r = top + 1; r < bottom; r++)
            g.at(r, left).ch = g.at(r, right).ch = host::cp437_to_unicode(s[3]);
        g.at(top, left).ch = host::cp437_to_unicode(s[0]);
        g.at(top, right).ch = host::cp437_to_unicode(s[2]);
        g.at(bottom, left).ch = host::cp437_to_unicode(s[4]);
        g.at(bottom, right).ch = host::cp437_to_unicode(s[5]);
    };
    box(0, 0, 4, 20, single);
    box(5, 0, 9, 20, dbl);
    g.text(2, 2, "Inside");
    g.at(2, 10).ch = host::cp437_to_unicode(130); // e acute
    return g;
}

class NarrowScreen : public ::testing::Test {
  protected:
    void TearDown() override {
        term.with_terminal([] { host::terminal_restore(); });
        host::set_term_caps_for_test(kXterm);
    }
    std::string start(const TermCaps &caps) {
        host::set_term_caps_for_test(caps);
        return term.with_terminal([] { ASSERT_TRUE(host::terminal_start()); });
    }
    std::string show(Grid &g) {
        return term.with_terminal([&] {
            host::present(g.cells.data(), g.rows, g.cols, Cursor{2, 3, CursorShape::Underline});
        });
    }
    static bool seven_bit(const std::string &s) {
        for (unsigned char c : s)
            if (c > 127) return false;
        return true;
    }
    PtyTerm term{25, 80};
};

TEST_F(NarrowScreen, FramesInTheLineDrawingSet) {
    std::string sent = start({false, true, true});
    Grid g = framed();
    sent += show(g);
    EXPECT_TRUE(seven_bit(sent));
    EXPECT_NE(sent.find("\x1b(0"), std::string::npos);
    // The emulator shows the DEC set's lines: double lines come out single.
    EXPECT_EQ(term.row_text(0, 0, 21), "┌───────────────────┐");
    EXPECT_EQ(term.row_text(2, 0, 21), "│ Inside  ?         │");
    EXPECT_EQ(term.row_text(5, 0, 21), "┌───────────────────┐");
    EXPECT_EQ(term.row_text(9, 0, 21), "└───────────────────┘");
    // A change after the frame is still plain text: the set was switched back.
    g.text(3, 2, "xq");
    sent = show(g);
    EXPECT_EQ(term.row_text(3, 0, 5), "│ xq ");
    sent = term.with_terminal([] { host::terminal_restore(); });
    EXPECT_NE(sent.find("\x1b(B"), std::string::npos);
}

TEST_F(NarrowScreen, FramesInAscii) {
    std::string sent = start({false, false, true});
    Grid g = framed();
    sent += show(g);
    EXPECT_TRUE(seven_bit(sent));
    EXPECT_EQ(sent.find("\x1b(0"), std::string::npos);
    EXPECT_EQ(term.row_text(0, 0, 21), "+-------------------+");
    EXPECT_EQ(term.row_text(1, 0, 21), "|                   |");
    EXPECT_EQ(term.row_text(5, 0, 21), "+===================+");
}

// Without an alternate screen the program draws on the screen there is and clears it at the end.
TEST_F(NarrowScreen, NoAlternateScreen) {
    term.with_terminal([] { host::terminal_write("shell prompt", 12); });
    std::string sent = start({true, true, false});
    EXPECT_EQ(sent.find("\x1b[?1049"), std::string::npos);
    EXPECT_FALSE(term.altscreen());
    Grid g = framed();
    sent = show(g);
    EXPECT_EQ(term.row_text(2, 2, 8), "Inside");
    sent = term.with_terminal([] { host::terminal_restore(); });
    EXPECT_EQ(sent.find("\x1b[?1049"), std::string::npos);
    EXPECT_FALSE(term.altscreen());
    EXPECT_EQ(term.row_text(0, 0, 21), std::string(21, ' ')); // left cleared
    EXPECT_EQ(term.row_text(2, 0, 21), std::string(21, ' '));
    EXPECT_EQ(term.cursor_row(), 0);
    EXPECT_EQ(term.cursor_col(), 0);
    EXPECT_TRUE(term.cursor_visible());
}

} // namespace
