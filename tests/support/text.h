// Text as the tests read it back from a terminal: code page 437, the character set of both
// machines' screens, and UTF-8, what the terminals are sent. The tests keep their own table, so
// that a wrong entry in the program's is seen on the screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace support {

// Code page 437 <-> Unicode, all 256 codes (0 shows as a blank).
char32_t cp437_to_unicode(uint8_t code);
uint8_t unicode_to_cp437(char32_t ch); // '?' for a character outside the code page
std::u32string utf8_decode(std::string_view utf8);
std::string utf8_encode(std::u32string_view text);
std::string utf8_encode(char32_t ch);
std::string cp437_to_utf8(std::string_view cp437);

} // namespace support
