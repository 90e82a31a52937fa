/*
 * Feeds the layer scripted keys and a clock that steps a hundredth per reading, and turns byte
 * streams into readable tokens and back. Both key calls take from one queue, which dos_key_waiting
 * only inspects. A hook on the clock lets a test add keys or move the time while the layer is
 * waiting. The state is global, so reset has to run before each test.
 */
#include "tests/editions/term/term_fakes.h"

#include "common/app.h"
#include "layer/dos.h"

#include <gtest/gtest.h>
#include <sstream>

settings_record settings = {0, 3, 2};

namespace tfake {

std::deque<int> keys;
int clock = 0;
long clock_reads = 0;
std::function<void()> on_clock;

void reset() {
    keys.clear();
    clock = 0;
    clock_reads = 0;
    on_clock = nullptr;
    settings = {0, 3, 2};
}

std::string bytes(const std::string &text) {
    static const struct {
        const char *name;
        char byte;
    } names[] = {{"ESC", 27}, {"CR", 13}, {"LF", 10}, {"BS", 8},
                 {"TAB", 9},  {"BEL", 7}, {"SP", 32}};
    std::istringstream in(text);
    std::string token, out;
    while (in >> token) {
        bool named = false;
        for (auto &n : names)
            if (token == n.name) {
                out += n.byte;
                named = true;
            }
        // Tried after the names; the size check leaves a bare <> as literal text.
        if (!named && token.size() > 2 && token.front() == '<' && token.back() == '>')
            out += char(std::stoi(token.substr(1, token.size() - 2)));
        else if (!named)
            out += token;
    }
    return out;
}

std::string text(const std::string &bytes) {
    std::string out;
    // Unsigned, so that byte 200 prints as <200> and not as a negative number.
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        if (c == 27)
            out += "ESC";
        else if (c == 32)
            out += "SP";
        else if (c > 32 && c < 127)
            out += char(c);
        else
            out += "<" + std::to_string(c) + ">";
    }
    return out;
}

} // namespace tfake

static int16_t take_key() {
    if (tfake::keys.empty()) {
        ADD_FAILURE() << "keyboard read with no key waiting";
        return 0;
    }
    int k = tfake::keys.front();
    tfake::keys.pop_front();
    return int16_t(k);
}

int16_t dos_read_key() {
    return take_key();
}
int16_t dos_read_key_checked() {
    return take_key();
}
int16_t dos_key_waiting() {
    return !tfake::keys.empty();
}

int16_t clock_centis() {
    int16_t now = int16_t(tfake::clock);
    tfake::clock = (tfake::clock + 1) % 6000;
    tfake::clock_reads++;
    // Runs after now was taken, so a clock changed here shows in the next reading.
    if (tfake::on_clock) tfake::on_clock();
    return now;
}
