// The fast link between two copies that both speak it (docs/protocol.md): its offer and
// acceptance, which ride on the classic link's request for a file's name, and its terms.
#pragma once

#include <cstdint>

enum : uint16_t {           // capability bits of the offer
    FAST_CAP_LINK = 0x0001, // the fast link
    FAST_CAP_ANSWERS =
        0x0002,              // the receiver answers each file's header: take, skip, resume, refuse
    FAST_CAP_TREES = 0x0004, // with answers: paths, directories and the host's own names
    FAST_CAP_SERVE = 0x0008, // the receiver serves its files; the sender commands (serve.h)
};

constexpr uint8_t FAST_VERSION = 1;
constexpr int16_t FAST_ESC = 27;         // the first byte of an offer and an acceptance
constexpr uint16_t FAST_FRAME_MIN = 128; // frame data length, bytes
constexpr uint16_t FAST_FRAME_MAX = 4096;
constexpr uint16_t FAST_FRAME_OVERHEAD = 13; // a frame's bytes besides its data
// The burst this program offers; transfer_buffer holds it, and on Linux half as much again.
// The DOS build makes both smaller (TALLIVER_BURST_KIB: 3 KiB), for the room TALLIVER.COM
// needs in its one segment.
#ifndef TALLIVER_BURST_KIB
#define TALLIVER_BURST_KIB 16
#endif
constexpr uint8_t FAST_BURST_KIB = TALLIVER_BURST_KIB;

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
// Sender: ask the receiver to skip a file it holds unchanged (send --update, S with /U).
extern bool fast_update;
// This side resumes interrupted files: true unless --no-resume.
extern bool fast_resume;
// This side serves (a receiver that offers FAST_CAP_SERVE) or commands (a sender that accepts
// only an offer with it, and accepts with it).
extern bool fast_serve_role;
// The receiver answers each file's header (FAST_CAP_ANSWERS was agreed on).
inline bool fast_answers() {
    return fast_in_use && (fast_agreed.caps & FAST_CAP_ANSWERS) != 0;
}

// Paths and directories in the FILE frame, and the host's own names beside the DOS ones
// (FAST_CAP_TREES was agreed on, which only goes with the answers).
inline bool fast_trees() {
    return fast_answers() && (fast_agreed.caps & FAST_CAP_TREES) != 0;
}
// Sender: the name asked for must go over the fast link with trees, or not at all; a request
// that brings no offer is left unanswered (LINK_NOT_FAST).
extern bool fast_needed;

// A batch begins (S or send; a receiver's wait for a name that fell silent): the fast link may
// be tried again.
void fast_batch_start();
// Any failure of the extension: the classic link for the rest of the batch, on this side.
void fast_batch_failed();
// No failure of the extension in this batch (a fast batch that ended with its goodbye).
bool fast_batch_ok();

// ---- negotiation, on the classic link's request for a name

// Receiver, before a SYN that asks for a name: sends the offer when the fast link may be tried;
// true when it went.
bool fast_offer();
// Receiver, after that SYN, when the type byte was ESC: the rest of the acceptance. True: the
// fast link carries the batch (fast_in_use, fast_agreed); false: classic for the rest of it.
bool fast_take_acceptance(int16_t first, int16_t second, int16_t third);
// Sender, waiting for a SYN: every byte that is not one.
void fast_offer_byte(int16_t byte);
// Sender, on a SYN for a name: a valid offer came just before it and the fast link may be
// tried. Forgets the offer either way. After an acceptance refused with NAK, a SYN without an
// offer ends the fast link for the batch.
bool fast_offer_pending();
// The capability bits of the last valid offer read.
uint16_t fast_offered_caps();
// Sender, on a SYN for a name that came with no valid offer: leave it unanswered once, because
// the receiver's next request may bring a whole offer. True for the batch's first request and
// for one after an offer cut short.
bool fast_wait_for_offer();

// ---- frames

enum : uint8_t {
    FRAME_MARK = 0xA5,
    FRAME_FILE = 'F',    // sender: mode, size, DOS date and time, name
    FRAME_DATA = 'D',    // sender: stream bytes at its offset
    FRAME_END = 'E',     // sender: the stream's length
    FRAME_ABORT = 'A',   // sender: this file is given up
    FRAME_OVER = 'O',    // sender: the burst is over; its offset is the grant's serial
    FRAME_BYE = 'B',     // sender: the batch is over
    FRAME_GRANT = 'G',   // receiver: what it lacks and what it can take
    FRAME_CANCEL = 'C',  // receiver: its user stopped
    FRAME_REQUEST = 'Q', // serve: the commanding side's request
    FRAME_REPLY = 'R',   // serve: the server's reply to it
};
// Serve: the longest request's data, an operation byte and two paths with their NULs.
constexpr uint16_t SERVE_PATH_MAX = 128; // a path's bytes and its NUL
constexpr uint16_t SERVE_REQUEST_MAX = 1 + 2 * SERVE_PATH_MAX;
constexpr uint8_t FAST_RANGES = 8;      // held ranges a grant can name
constexpr uint8_t FAST_REASON_MAX = 32; // the reason a grant gives for a file refused
enum : uint8_t {                        // a grant's last: the file before this one
    LAST_NOT_KEPT = 0,
    LAST_KEPT = 1,
    LAST_NONE = 2,    // no file before, or the same file
    LAST_SKIPPED = 3, // answers: the receiver holds it unchanged
    LAST_REFUSED = 4, // answers: refused before its data or not kept at its end, with a reason
};
enum : uint8_t {        // answers: the flags byte after the FILE frame's name
    FILE_UPDATE = 1,    // skip it when the receiver holds it unchanged
    FILE_NO_RESUME = 2, // take it from its start: no resume (--no-resume, or the CRC differed)
    FILE_DIRECTORY = 4, // trees: a directory, made (when missing) and dated; it has no data
};
// Trees: the FILE frame's path, relative to the receiving directory, 8.3 components joined by
// backslashes (at most 61 characters: with a drive and its root, the 64 of a DOS path), and
// its host names joined by slashes (at most 255 bytes), each with its NUL after the flags.
constexpr uint16_t TREE_PATH_MAX = 61;
constexpr uint16_t TREE_LONG_MAX = 255;
constexpr uint16_t FILE_FRAME_MAX = 13 + 13 + 1 + TREE_PATH_MAX + 1 + TREE_LONG_MAX + 1;
constexpr int16_t FAST_GRANT_SILENCES = 20; // silent waits for a grant before the sender gives up
constexpr int16_t FAST_BURST_SILENCES = 10; // silent grants before the receiver gives up

struct fast_header {
    uint8_t type;
    uint8_t file;    // the file's number in the batch, modulo 256
    uint32_t offset; // stream offset of a data frame's first byte; else as the type says
    uint16_t length; // data bytes
    uint32_t crc;    // running CRC of what was read of the frame
};

struct fast_grant {
    uint8_t file;   // the file wanted
    uint32_t next;  // first stream byte the receiver lacks
    uint8_t serial; // a new grant's number; the same when it is sent again
    uint8_t last;   // the file before: 0 not kept, 1 kept, 2 no outcome
    uint8_t header; // 1: the receiver holds this file's FILE frame
    uint32_t limit; // the sender may send stream bytes below this offset
    uint8_t ranges; // held ranges beyond next
    uint32_t range_start[FAST_RANGES];
    uint32_t range_end[FAST_RANGES];
    // With answers: resume 1 when next is where the receiver resumes the file, crc the CRC-32
    // of the stream before it; the reason of a file refused (last LAST_REFUSED or NOT_KEPT).
    uint8_t resume;
    uint32_t crc;
    char reason[FAST_REASON_MAX + 1];
};

uint32_t crc32_update(uint32_t crc, const uint8_t *data, uint16_t count); // crc from 0xFFFFFFFF
// The same CRC four bits at a time, from a 64-byte table instead of crc32_update's 1 KiB: what
// crc32_update is in the DOS build (TALLIVER_SMALL_CRC), which has no room for the larger table.
uint32_t crc32_update_small(uint32_t crc, const uint8_t *data, uint16_t count);

void fast_send_frame(uint8_t type, uint8_t file, uint32_t offset, const uint8_t *data,
                     uint16_t length);
enum : int16_t { FRAME_OK = 0, FRAME_SILENT = -1, FRAME_BAD = -2, FRAME_OTHER = -3 };
// The next frame's header: FRAME_OK; FRAME_SILENT after the poll limit; FRAME_OTHER with the
// byte in *other when a byte that starts no frame came; FRAME_BAD for a header no frame has.
int16_t fast_read_header(fast_header *header, int16_t *other);
// The frame's data into data (null: read and dropped) and its CRC; true when it is right.
bool fast_read_body(fast_header *header, uint8_t *data);

void fast_send_grant(const fast_grant &grant);
enum : int16_t { FAST_GRANTED = 256, FAST_SILENT, FAST_STOPPED, FAST_CANCELLED, FAST_ASKED };
// Sender: the receiver's next grant; FAST_GRANTED, FAST_CANCELLED (its user stopped),
// FAST_STOPPED (ours did), FAST_SILENT after that many silent waits, or, with classic_answers,
// a classic byte that came instead (SYN, NAK, CAN), FAST_ASKED for a SYN with a whole offer
// before it.
int16_t fast_read_grant(fast_grant *grant, int16_t silences, bool classic_answers);
// Sender, on the SYN after an offer: the acceptance, then the first grant. FAST_GRANTED starts
// the fast link; any other answer of fast_read_grant ends it for the batch, but for the first
// NAK of a batch, after which the receiver's next request decides (fast_offer_pending).
int16_t fast_accept(fast_grant *grant);
// The grant that started the fast link, for the sender's first file.
extern fast_grant fast_first_grant;
