// What the user's terminal can show.
//
// UTF-8 follows the locale (LC_ALL, else LC_CTYPE, else LANG), asked of the C library with the
// locale switched on only for the question, so the program's own character classes stay "C".
//
// The line-drawing set and the alternate screen follow TERM, by family. Reading the terminfo
// database would need its binary format or a curses library for two facts; the families below
// are the terminals people run, and the unknown ones get the safe choice (no alternate screen,
// ASCII frames), which shows everything correctly, only plainer.
#include "platform/host/term_caps.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <string>

namespace host {
namespace {

std::string lower(const char *s) {
    std::string r = s ? s : "";
    for (char &c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

const char *locale_name() {
    for (const char *var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *v = getenv(var);
        if (v && *v) return v;
    }
    return "C";
}

bool locale_is_utf8() {
    std::string name = locale_name();
    std::string saved = setlocale(LC_CTYPE, nullptr);
    bool utf8;
    if (setlocale(LC_CTYPE, name.c_str())) {
        std::string codeset = lower(nl_langinfo(CODESET));
        utf8 = codeset == "utf-8" || codeset == "utf8";
    } else { // a locale this system lacks: judge by its name (en_US.UTF-8)
        std::string n = lower(name.c_str());
        utf8 = n.find("utf-8") != std::string::npos || n.find("utf8") != std::string::npos;
    }
    setlocale(LC_CTYPE, saved.c_str());
    return utf8;
}

// TERM up to its first '-' or '.' (xterm-256color -> xterm), for the family tables.
bool in_family(const std::string &term, const char *const *families) {
    std::string base = term.substr(0, term.find_first_of("-."));
    for (const char *const *f = families; *f; f++)
        if (base == *f) return true;
    return false;
}

bool vt_family(const std::string &term) { // vt100, vt220, vt320, vt420, vt520 and kin
    return term.size() >= 4 && term.compare(0, 2, "vt") == 0 && term[2] >= '1' && term[2] <= '5';
}

// Emulators of the xterm kind: alternate screen and DEC line drawing.
const char *const xterm_like[] = {"xterm",   "screen",  "tmux",  "rxvt",      "urxvt",   "gnome",
                                  "konsole", "putty",   "st",    "alacritty", "foot",    "kitty",
                                  "wezterm", "vte",     "iterm", "iterm2",    "contour", "mlterm",
                                  "eterm",   "ghostty", nullptr};
// Line drawing without an alternate screen: the Linux console and the VT terminals.
const char *const line_only[] = {"linux", nullptr};

struct Arms {
    char32_t ch;
    uint8_t arms; // 1 up, 2 down, 4 left, 8 right
};
constexpr uint8_t U = 1, D = 2, L = 4, R = 8;
// Every box-drawing character of code page 437, by the arms it has.
constexpr Arms box[] = {
    {U'\u2500', L | R},         {U'\u2502', U | D},         {U'\u250C', D | R},
    {U'\u2510', D | L},         {U'\u2514', U | R},         {U'\u2518', U | L},
    {U'\u251C', U | D | R},     {U'\u2524', U | D | L},     {U'\u252C', D | L | R},
    {U'\u2534', U | L | R},     {U'\u253C', U | D | L | R}, {U'\u2550', L | R},
    {U'\u2551', U | D},         {U'\u2552', D | R},         {U'\u2553', D | R},
    {U'\u2554', D | R},         {U'\u2555', D | L},         {U'\u2556', D | L},
    {U'\u2557', D | L},         {U'\u2558', U | R},         {U'\u2559', U | R},
    {U'\u255A', U | R},         {U'\u255B', U | L},         {U'\u255C', U | L},
    {U'\u255D', U | L},         {U'\u255E', U | D | R},     {U'\u255F', U | D | R},
    {U'\u2560', U | D | R},     {U'\u2561', U | D | L},     {U'\u2562', U | D | L},
    {U'\u2563', U | D | L},     {U'\u2564', D | L | R},     {U'\u2565', D | L | R},
    {U'\u2566', D | L | R},     {U'\u2567', U | L | R},     {U'\u2568', U | L | R},
    {U'\u2569', U | L | R},     {U'\u256A', U | D | L | R}, {U'\u256B', U | D | L | R},
    {U'\u256C', U | D | L | R},
};

// The DEC special graphics byte for a shape of arms.
char dec_box(uint8_t arms) {
    switch (arms) {
    case L | R: return 'q';
    case U | D: return 'x';
    case D | R: return 'l';
    case D | L: return 'k';
    case U | R: return 'm';
    case U | L: return 'j';
    case U | D | R: return 't';
    case U | D | L: return 'u';
    case U | L | R: return 'v';
    case D | L | R: return 'w';
    default: return 'n';
    }
}

// Symbols outside the boxes: DEC graphics byte (0: none) and ASCII look-alike.
struct Symbol {
    char32_t ch;
    char dec, ascii;
};
constexpr Symbol symbols[] = {
    {U'\u2591', 'a', '#'}, {U'\u2592', 'a', '#'}, {U'\u2593', 'a', '#'}, {U'\u2588', 0, '#'},
    {U'\u2584', 0, '#'},   {U'\u258C', 0, '#'},   {U'\u2590', 0, '#'},   {U'\u2580', 0, '#'},
    {U'\u25A0', 0, '#'},   {U'\u00B0', 'f', 'o'}, {U'\u00B1', 'g', '+'}, {U'\u2264', 'y', '<'},
    {U'\u2265', 'z', '>'}, {U'\u03C0', '{', 'n'}, {U'\u00A3', '}', 'L'}, {U'\u00B7', '~', '.'},
    {U'\u2219', '~', '.'}, {U'\u2022', '~', 'o'}, {U'\u2666', '`', '*'}, {U'\u2191', 0, '^'},
    {U'\u2193', 0, 'v'},   {U'\u2192', 0, '>'},   {U'\u2190', 0, '<'},   {U'\u25B2', 0, '^'},
    {U'\u25BC', 0, 'v'},   {U'\u25BA', 0, '>'},   {U'\u25C4', 0, '<'},   {U'\u00A0', 0, ' '},
};

TermCaps current;
bool known = false;

} // namespace

TermCaps detect_term_caps() {
    std::string term = lower(getenv("TERM"));
    TermCaps c{};
    c.utf8 = locale_is_utf8();
    c.alt_screen = in_family(term, xterm_like);
    c.line_drawing = c.alt_screen || in_family(term, line_only) || vt_family(term);
    return c;
}

const TermCaps &term_caps() {
    if (!known) {
        current = detect_term_caps();
        known = true;
    }
    return current;
}

void set_term_caps_for_test(const TermCaps &caps) {
    current = caps;
    known = true;
}

char narrow_char(char32_t ch, bool line_drawing, bool &graphics) {
    graphics = false;
    if (ch >= 0x20 && ch < 0x7F) return char(ch);
    for (const Arms &b : box) {
        if (b.ch != ch) continue;
        if (line_drawing) {
            graphics = true;
            return dec_box(b.arms);
        }
        if (b.arms == (L | R)) return ch == U'\u2550' ? '=' : '-';
        if (b.arms == (U | D)) return '|';
        return '+';
    }
    for (const Symbol &s : symbols) {
        if (s.ch != ch) continue;
        if (line_drawing && s.dec) {
            graphics = true;
            return s.dec;
        }
        return s.ascii;
    }
    return '?';
}

} // namespace host
