// A frame of the fast link as docs/protocol.md lays it out, for tests that play its peer.
#pragma once

#include "link/fast.h"

#include <cstdint>
#include <vector>

namespace support {

// Data may hold at most 65535 bytes, as the length field and the CRC count are 16 bits wide.
inline std::vector<uint8_t> fast_frame(uint8_t type, uint8_t file, uint32_t offset,
                                       const std::vector<uint8_t> &data) {
    // Offset and length go low byte first: 300 data bytes give 2C 01.
    std::vector<uint8_t> h = {type,
                              file,
                              uint8_t(offset),
                              uint8_t(offset >> 8),
                              uint8_t(offset >> 16),
                              uint8_t(offset >> 24),
                              uint8_t(data.size()),
                              uint8_t(data.size() >> 8)};
    uint32_t crc = crc32_update(0xFFFFFFFF, h.data(), 8);
    // The CRC runs on from the header into the data and is inverted only at the end; the mark
    // stays outside it.
    crc = ~crc32_update(crc, data.data(), uint16_t(data.size()));
    std::vector<uint8_t> b;
    // The 5 is the mark and four CRC bytes.
    b.reserve(h.size() + data.size() + 5);
    b.push_back(FRAME_MARK);
    for (uint8_t x : h)
        b.push_back(x);
    for (uint8_t x : data)
        b.push_back(x);
    for (int shift = 0; shift < 32; shift += 8)
        b.push_back(uint8_t(crc >> shift));
    return b;
}

} // namespace support
