// The bootstrap's second stage on the line: header, blocks, CRCs, and what TBOOT's answers mean.
#include "programs/bootstrap/protocol.h"

#include <cstring>

namespace boot {

// Turns a host file into the bytes TBOOT expects and its one-letter replies into words. dos_name
// derives the name that header packs with the length, and block wraps each piece of data; both
// framers finish in put_crc, which appends crc16 of the bytes before it. is_answer filters
// replies, testing zero separately because strchr would match the string's terminator. No state is
// kept between calls, so the caller keeps the order, the block size and the count.
bool is_answer(uint8_t b) {
    return b != 0 && std::strchr("KGCHDEFRWQ", b) != nullptr;
}

uint16_t crc16(const uint8_t *data, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; i++) {
        crc ^= uint16_t(data[i] << 8);
        // The top bit is tested before the shift drops it: FFFFh becomes FFFEh, then EFDFh after
        // the XOR.
        for (int bit = 0; bit < 8; bit++)
            crc = crc & 0x8000 ? uint16_t(crc << 1 ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

static bool dos_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("!#$%&'()-@^_`{}~", c);
}

std::string dos_name(const std::string &path, std::string &error) {
    std::string base = path.substr(path.find_last_of('/') + 1);
    std::string name;
    for (char c : base)
        name += c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    // The split is at the first dot, so A.B.C has the extension B.C, short enough but refused for
    // its dot.
    size_t dot = name.find('.');
    std::string stem = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    bool ok = !stem.empty() && stem.size() <= 8 && ext.size() <= 3 &&
              (dot == std::string::npos || !ext.empty());
    for (char c : stem + ext)
        ok = ok && dos_name_char(c);
    if (ok) return name;
    error = "\"" + base +
            "\" is not a DOS file name (up to 8 letters or digits, a dot and up to 3 "
            "more); copy the file to such a name first";
    return "";
}

static void put_crc(std::vector<uint8_t> &out, size_t from) {
    uint16_t crc = crc16(out.data() + from, out.size() - from);
    out.push_back(uint8_t(crc & 0xFF));
    out.push_back(uint8_t(crc >> 8));
}

std::vector<uint8_t> header(const std::string &name, uint32_t length) {
    std::vector<uint8_t> h = {'T', 'L'};
    // At most 12 characters are copied, so the 13th byte is zero even after TALLIVER.COM, which
    // fills all 12.
    for (size_t i = 0; i < 13; i++)
        h.push_back(i < name.size() && i < 12 ? uint8_t(name[i]) : 0);
    // Low byte first: 1234h goes out as 34 12 00 00.
    for (int i = 0; i < 4; i++)
        h.push_back(uint8_t(length >> (8 * i)));
    put_crc(h, 0);
    return h;
}

// A short last block is not padded: n bytes of data give n + 2 on the line.
std::vector<uint8_t> block(const uint8_t *data, size_t n) {
    std::vector<uint8_t> b(data, data + n);
    put_crc(b, 0);
    return b;
}

// Only failures have a case; K and G would fall through to the unknown-answer text.
std::string answer_text(char answer, size_t n, const std::string &name) {
    switch (answer) {
    case ANS_CHECKSUM:
        return "Checksum failure: block " + std::to_string(n) +
               " reached the DOS PC damaged. TBOOT deleted the partial file.";
    case ANS_HEADER: return "The start of the transfer reached the DOS PC damaged.";
    case ANS_FULL:
        return "The disk on the DOS PC is full. TBOOT deleted the partial file; make room (or "
               "change to another drive) and try again.";
    case ANS_WRITE:
        return "The DOS PC could not write the file (disk error). TBOOT deleted the partial file.";
    case ANS_CREATE:
        return "TBOOT cannot create a file in the current directory of the DOS PC (disk "
               "write-protected or its directory full?).";
    case ANS_RENAME:
        return "TBOOT received " + name + " intact but could not give it that name (is " + name +
               " read-only there?): it is in TBOOT.TMP on the DOS PC.";
    case ANS_QUIET: return "TBOOT heard nothing from here for 5 seconds and stopped.";
    case ANS_STOPPED: return "TBOOT was stopped on the DOS PC (Esc).";
    default: return std::string("TBOOT gave an answer that is not known here: ") + answer;
    }
}

} // namespace boot
