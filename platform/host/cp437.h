// Code page 437, the character set of both machines' screens and keys, and Unicode.
#pragma once

#include <cstdint>

namespace host {

// Code page 437 to Unicode (all 256 codes; 0 shows as a blank).
char32_t cp437_to_unicode(uint8_t code);

// Code page 437 byte for a Unicode character (128..255 from the code page's upper half, ASCII as
// itself); -1 when the code page has no such character.
int unicode_to_cp437(uint32_t cp);

} // namespace host
