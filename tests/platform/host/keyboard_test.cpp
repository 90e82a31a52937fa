// The key decoder: raw terminal bytes in, key events out, in the form "Up C-Left A-x 'a' 3".
#include "platform/host/keyboard.h"
#include "platform/host/screen.h"

#include <gtest/gtest.h>

#include <string>

using host::Key;
using host::KeyDecoder;
using host::KeyEvent;

namespace {

const char *key_name(Key k) {
    static const char *const names[] = {
        "Byte", "Up",   "Down", "Right", "Left", "Home", "End", "Ins",
        "Del",  "PgUp", "PgDn", "F1",    "F2",   "F3",   "F4",  "F5",
        "F6",   "F7",   "F8",   "F9",    "F10",  "F11",  "F12", "BackTab",
    };
    return names[int(k)];
}

std::string describe(const KeyEvent &e) {
    std::string s;
    if (e.mods & host::MOD_SHIFT) s += "S-";
    if (e.mods & host::MOD_ALT) s += "A-";
    if (e.mods & host::MOD_CTRL) s += "C-";
    if (e.key != Key::Byte) return s + key_name(e.key);
    if (e.byte > 32 && e.byte < 127) return s + "'" + char(e.byte) + "'";
    return s + std::to_string(e.byte);
}

std::string take_all(KeyDecoder &d) {
    std::string out;
    KeyEvent e;
    while (d.next(e))
        out += (out.empty() ? "" : " ") + describe(e);
    return out;
}

// All bytes at once, then long enough silence for any unfinished sequence to settle.
std::string decode(const std::string &bytes) {
    KeyDecoder d;
    d.feed(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), 0);
    d.expire(host::ESC_TIMEOUT_US);
    return take_all(d);
}

struct Case {
    const char *bytes;
    const char *keys;
};

void check_table(const Case *cases, size_t n) {
    for (size_t i = 0; i < n; i++)
        EXPECT_EQ(decode(cases[i].bytes), cases[i].keys) << "input #" << i;
}

TEST(KeyDecoder, CharactersAndControlBytes) {
    const Case cases[] = {
        {"a", "'a'"},    {"Q!~", "'Q' '!' '~'"}, {" ", "32"},   {"\r", "13"},         {"\n", "10"},
        {"\x7f", "127"}, {"\x08", "8"},          {"\x03", "3"}, {"\x01\x1a", "1 26"}, {"\t", "9"},
    };
    check_table(cases, std::size(cases));
}

TEST(KeyDecoder, CursorAndEditingKeys) {
    const Case cases[] = {
        {"\x1b[A", "Up"},      {"\x1b[B", "Down"}, {"\x1b[C", "Right"}, {"\x1b[D", "Left"},
        {"\x1bOA", "Up"},      {"\x1bOB", "Down"}, {"\x1bOC", "Right"}, {"\x1bOD", "Left"},
        {"\x1b[H", "Home"},    {"\x1b[F", "End"},  {"\x1b[1~", "Home"}, {"\x1b[4~", "End"},
        {"\x1b[7~", "Home"},   {"\x1b[8~", "End"}, {"\x1bOH", "Home"},  {"\x1bOF", "End"},
        {"\x1b[2~", "Ins"},    {"\x1b[3~", "Del"}, {"\x1b[5~", "PgUp"}, {"\x1b[6~", "PgDn"},
        {"\x1b[Z", "BackTab"},
    };
    check_table(cases, std::size(cases));
}

TEST(KeyDecoder, FunctionKeys) {
    const Case cases[] = {
        {"\x1bOP", "F1"},   {"\x1bOQ", "F2"},    {"\x1bOR", "F3"},    {"\x1bOS", "F4"},
        {"\x1b[11~", "F1"}, {"\x1b[12~", "F2"},  {"\x1b[13~", "F3"},  {"\x1b[14~", "F4"},
        {"\x1b[15~", "F5"}, {"\x1b[17~", "F6"},  {"\x1b[18~", "F7"},  {"\x1b[19~", "F8"},
        {"\x1b[20~", "F9"}, {"\x1b[21~", "F10"}, {"\x1b[23~", "F11"}, {"\x1b[24~", "F12"},
        {"\x1b[[A", "F1"},  {"\x1b[[E", "F5"}, // Linux console
    };
    check_table(cases, std::size(cases));
}

TEST(KeyDecoder, Modifiers) {
    const Case cases[] = {
        {"\x1b[1;5D", "C-Left"},
        {"\x1b[1;5C", "C-Right"},
        {"\x1b[1;2A", "S-Up"},
        {"\x1b[1;3B", "A-Down"},
        {"\x1b[1;5H", "C-Home"},
        {"\x1b[1;5F", "C-End"},
        {"\x1b[5;5~", "C-PgUp"},
        {"\x1b[6;5~", "C-PgDn"},
        {"\x1b[1;2P", "S-F1"},
        {"\x1b[1;2S", "S-F4"},
        {"\x1b[15;2~", "S-F5"},
        {"\x1b[21;2~", "S-F10"},
        {"\x1b[23;2~", "S-F11"},
        {"\x1b[24;2~", "S-F12"},
        {"\x1b[3;6~", "S-C-Del"},
        {"\x1bO5P", "C-F1"},
        {"\x1b[5^", "C-PgUp"},
        {"\x1bOd", "C-Left"},
        {"\x1b[a", "S-Up"},
        {"\x1bx", "A-'x'"},
        {"\x1bX", "A-'X'"},
        {"\x1b\x7f", "A-127"},
        {"\x1b"
         "1",
         "A-'1'"},
        {"\x1b[27;5;13~", "C-13"},
        {"\x1b[13;5u", "C-13"},
        {"\x1b[97;3u", "A-'a'"},
        {"\x1bP", "A-'P'"},
        {"\x1b]", "A-']'"},
    };
    check_table(cases, std::size(cases));
}

TEST(KeyDecoder, Utf8BecomesCodePage437) {
    const Case cases[] = {
        {"\xc3\xa9", "130"},     // é
        {"\xc3\x84", "142"},     // Ä
        {"\xe2\x94\x80", "196"}, // ─
        {"\xe2\x96\x88", "219"}, // █
        {"\xc2\xa0", "255"},     // no-break space
        {"\xe2\x82\xac", ""},    // € is not in the code page
        {"\xe2\x98\xba", ""},    // ☺ shows byte 1 but is no key
        {"\xff", ""},            // invalid lead byte
        {"\x80"
         "a",
         "'a'"},              // stray continuation byte
        {"\xc0\xaf", ""},     // overlong '/'
        {"\xe0\x80\xaf", ""}, // overlong '/'
        {"\xed\xa0\x80", ""}, // surrogate
        {"\xc2\x85", ""},     // C1 control
        {"\xc3"
         "a",
         "'a'"},                   // cut short: the next byte stands alone
        {"\x1b\xc3\xa9", "A-130"}, // Alt+é
    };
    check_table(cases, std::size(cases));
}

TEST(KeyDecoder, UnknownSequencesAreSwallowedWhole) {
    const Case cases[] = {
        {"\x1b[99~a", "'a'"},           // unknown key number
        {"\x1b[1;5Xb", "'b'"},          // unknown final byte
        {"\x1b[200~x\x1b[201~", "'x'"}, // bracketed paste markers
        {"\x1b[?1;2c", ""},             // device attributes reply
        {"\x1b[>0;276;0c", ""},         // secondary device attributes reply
        {"\x1b[12;40R", ""},            // cursor position reply
        {"\x1b[I\x1b[O", ""},           // focus in and out
        {"\x1b[1 qc", "'c'"},           // intermediate byte: no key has one
        {"\x1b[11111111111111111111111111111111111111111~d", "'d'"}, // too long
        {"\x1bO5Z", ""},                                             // unknown SS3 key
    };
    check_table(cases, std::size(cases));
}

TEST(KeyDecoder, EscapeAndTheTimeout) {
    const Case cases[] = {
        {"\x1b", "27"},            // lone ESC after the timeout
        {"\x1b\x1b", "27 27"},     // ESC pressed twice
        {"\x1b\x1b[A", "27 Up"},   // ESC, then a cursor key
        {"\x1b[", "A-'['"},        // Alt+[ is ESC [ with nothing after it
        {"\x1bO", "A-'O'"},        // Alt+O likewise
        {"\x1b[1;", ""},           // an unfinished sequence is dropped, never shown
        {"\x1b[1;\x1b[B", "Down"}, // a new sequence cuts an unfinished one short
    };
    check_table(cases, std::size(cases));
}

TEST(KeyDecoder, LoneEscWaitsForTheTimeout) {
    KeyDecoder d;
    const uint8_t esc = 27;
    EXPECT_EQ(d.pending_us(0), -1);
    d.feed(&esc, 1, 1000000);
    d.expire(1000000 + host::ESC_TIMEOUT_US - 1);
    EXPECT_EQ(take_all(d), "");
    EXPECT_EQ(d.pending_us(1000000 + 10000), host::ESC_TIMEOUT_US - 10000);
    d.expire(1000000 + host::ESC_TIMEOUT_US);
    EXPECT_EQ(take_all(d), "27");
    EXPECT_EQ(d.pending_us(2000000), -1);
}

TEST(KeyDecoder, SequenceSplitAcrossReads) {
    KeyDecoder d;
    const uint8_t first[] = {27, '[', '1', ';'}, second[] = {'5', 'D', 'x'};
    d.feed(first, sizeof first, 0);
    d.expire(20000); // a slow arrival inside the timeout is still one sequence
    EXPECT_EQ(take_all(d), "");
    d.feed(second, sizeof second, 30000);
    EXPECT_EQ(take_all(d), "C-Left 'x'");
    EXPECT_EQ(d.pending_us(30000), -1);
}

TEST(KeyDecoder, SplitUtf8IsOneCharacter) {
    KeyDecoder d;
    const uint8_t first[] = {0xE2, 0x94}, second[] = {0x82};
    d.feed(first, sizeof first, 0);
    EXPECT_EQ(take_all(d), "");
    d.feed(second, sizeof second, 1000);
    EXPECT_EQ(take_all(d), "179"); // │
}

TEST(KeyDecoder, UnicodeToCodePage437) {
    EXPECT_EQ(host::unicode_to_cp437('A'), 'A');
    EXPECT_EQ(host::unicode_to_cp437(0x00E9), 0x82);
    EXPECT_EQ(host::unicode_to_cp437(0x2550), 0xCD);
    EXPECT_EQ(host::unicode_to_cp437(0x03C0), 0xE3);
    EXPECT_EQ(host::unicode_to_cp437(0x20AC), -1);
    for (int b = 128; b < 256; b++) // the upper half round-trips
        EXPECT_EQ(host::unicode_to_cp437(uint32_t(host::cp437_to_unicode(uint8_t(b)))), b) << b;
}

} // namespace
