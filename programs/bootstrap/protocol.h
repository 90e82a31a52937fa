// What talliver_pc bootstrap and TBOOT say to each other once TBOOT runs (tboot/tboot.S has
// the other side): a header, blocks of BLOCK bytes each with its CRC, and one-letter answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace boot {

inline constexpr size_t BLOCK = 512;
inline constexpr const char HELLO[] = "TBOOT1\r"; // TBOOT says it once a second until the header

// The answers of TBOOT.
enum Answer : char {
    ANS_NEXT = 'K',     // header or block taken
    ANS_GOOD = 'G',     // the file is complete and checked
    ANS_CHECKSUM = 'C', // a block arrived damaged
    ANS_HEADER = 'H',   // the header arrived damaged
    ANS_FULL = 'D',     // the disk is full
    ANS_WRITE = 'E',    // another write error
    ANS_CREATE = 'F',   // TBOOT.TMP cannot be created
    ANS_RENAME = 'R',   // the good file stayed TBOOT.TMP
    ANS_QUIET = 'W',    // TBOOT heard nothing for 5 s inside the transfer
    ANS_STOPPED = 'Q',  // the user pressed Esc on the DOS PC
};

// Whether a byte is one of the answers (anything else, such as a late hello, is ignored).
bool is_answer(uint8_t byte);

// CRC-16/CCITT: polynomial 1021h, starting at FFFFh.
uint16_t crc16(const uint8_t *data, size_t n);

// The DOS name a host file goes by: its last path component in upper case when it is a valid
// 8.3 name. Empty, with the reason in error, when it is not.
std::string dos_name(const std::string &path, std::string &error);

// 'T' 'L', the name in 13 NUL-padded bytes, the length (4 bytes) and the CRC of all that.
std::vector<uint8_t> header(const std::string &dos_name, uint32_t length);

// One block of data followed by its CRC (low byte first).
std::vector<uint8_t> block(const uint8_t *data, size_t n);

// What an error answer means, as a sentence for the user (block counts from 1).
std::string answer_text(char answer, size_t block_number, const std::string &name);

} // namespace boot
