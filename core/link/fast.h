// The fast link between two copies that both speak it (docs/protocol.md): its offer and
// acceptance, which ride on the classic link's request for a file's name, and its terms.
#pragma once

#include <cstdint>

enum : uint16_t { FAST_CAP_LINK = 0x0001 }; // capability bits of the offer

constexpr uint8_t FAST_VERSION = 1;
constexpr uint16_t FAST_FRAME_MIN = 128;  // frame data length, bytes
constexpr uint16_t FAST_FRAME_MAX = 4096;
constexpr uint8_t FAST_BURST_KIB = 8; // the burst this program offers: it fits transfer_buffer

struct fast_terms {
    uint8_t version;   // FAST_VERSION
    uint16_t caps;     // FAST_CAP_* bits
    uint16_t frame;    // largest frame data length
    uint8_t burst_kib; // largest burst, KiB
};

// This side may use the fast link: false after --classic, or with the configuration's classic
// setting; it then neither offers nor accepts.
extern bool fast_allowed;
// The terms both sides agreed on; meaningful while fast_in_use.
extern fast_terms fast_agreed;
// The fast link carries the rest of this batch.
extern bool fast_in_use;

// A batch begins (S or send; a receiver's wait for a name that fell silent): the fast link may
// be tried again.
void fast_batch_start();
// Any failure of the extension: the classic link for the rest of the batch, on this side.
void fast_batch_failed();
