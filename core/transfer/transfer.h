// File transfer: the packets of one file, sending, receiving and the status table.
#pragma once

#include <cstdint>
#include <cstdio>

extern uint16_t xfer_mode;  // 0 text, other values binary
extern uint16_t xfer_units; // length / 256, low 16 bits
extern uint16_t xfer_time;  // packed DOS time
extern uint16_t xfer_date;  // packed date in line form (years since 1970)

// The one large buffer of a transfer: the receiver gathers data packets in it before they go
// to the file, and a fast link's burst is held in it on either side. Sending and receiving
// never run at once, so one buffer serves both. On Linux it holds half a burst more than the
// burst offered (FAST_BURST_KIB): after a burst that lost its first frames, the receiver holds
// most of it beyond the gap and can still ask for that much again of new bytes, instead of a
// burst of a few frames that costs a turn of the line all the same. TALLIVER.COM has no room
// for more than its burst (TALLIVER_BURST_KIB and TALLIVER_BUFFER_KIB: 3 KiB each).
#ifndef TALLIVER_BUFFER_KIB
#define TALLIVER_BUFFER_KIB 24
#endif
// Stream offsets within a burst, and a grant's span (its credit and what it holds), are 16 bits.
static_assert(TALLIVER_BUFFER_KIB <= 24, "spans of the buffer and a burst must fit 16 bits");
constexpr uint16_t TRANSFER_BUFFER_SIZE = TALLIVER_BUFFER_KIB * 1024;
extern uint8_t transfer_buffer[TRANSFER_BUFFER_SIZE];
// The CRC-32 of the next count bytes of f, read through transfer_buffer; false when f ends
// before them.
bool stream_crc(FILE *f, int64_t count, uint32_t *crc);

uint16_t date_to_line(uint16_t dos_date);
uint16_t date_from_line(uint16_t line_date);
int16_t get_file_stamp(FILE *file, uint16_t *date_out, uint16_t *time_out);
void set_file_stamp(FILE *file, uint16_t line_date, uint16_t time);

// The "S" command after its prompt; a name ending in " /U" sends only what the receiver does
// not hold unchanged (over the fast link).
void send_files(const char *typed_name);

enum : int16_t {          // send_path, besides the link result codes
    SEND_UNREADABLE = -1, // the file could not be opened (errno)
    SEND_CHANGED = -2,    // its size or time changed while it went: aborted, to be tried no more
    SEND_SKIPPED = -3,    // the receiver holds it unchanged (fast link, an update)
    SEND_REFUSED = -4,    // the receiver refused it (fast link; fast_refusal says why)
    SEND_NO_TREES = -5,   // a tree's entry, and the receiver's fast link has no trees
};
// A tree's entry, for send_path and send_dir: its DOS path, whose part from send_tree_root on
// is its path in the tree; null for a file sent alone. A tree's entry goes only over the fast
// link with trees: a receiver without them gets nothing (LINK_NOT_FAST, SEND_NO_TREES).
extern const char *send_tree_path;
extern uint16_t send_tree_root;
// One attempt at a tree's directory entry (send_tree_path) under its found name, with its
// date and time: a link result code, LINK_NOT_FAST or SEND_NO_TREES.
int16_t send_dir(const char *name, uint16_t date, uint16_t time);
// One attempt at the file at DOS path p under its found name, in xfer_mode (2: text when the
// text form carries the whole file unchanged but for its line ends, else binary; xfer_mode is
// left at the choice). A link result code, SEND_UNREADABLE or SEND_CHANGED.
int16_t send_path(const char *p, const char *name);
extern int16_t send_name_acked; // the last attempt's name packet was acknowledged
int64_t send_byte_count();      // data bytes of the last attempt acknowledged
void receive_files();           // the "R" command
// Set while this side serves: the receiver's wait for a name found a commanding side (the fast
// link agreed on with FAST_CAP_SERVE), and the session runs until it ends (core/serve).
extern void (*fast_session)();

// The status table of S and R, a follower of the transfer events (transfer_follow): the
// full-screen program's view of a transfer.
struct transfer_sink;
extern transfer_sink status_table;
