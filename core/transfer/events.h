// What a transfer tells those who follow it: one event type, and a chain of sinks that each take
// the kinds they want. The status table of the full-screen program is one sink, the progress
// lines of a scripted run another; any number can follow at once, each in the order it was
// added, so a further front end (a server) adds its own beside them.
#pragma once

#include <cstdint>

enum : int16_t {    // transfer_event kinds
    XFER_TABLE,     // "S" or "R" begins: its table, before any file
    XFER_OFFERED,   // sending: an attempt at a file begins, its name goes to the line (name)
    XFER_NAMED,     // the name packet went through: when receiving, name is the file's, or a
                    // refused name as far as it can be shown; when sending, name is null
    XFER_SIZED,     // the file's size (bytes) and sized.mode; a receiver knows the size only
                    // in 256-byte units: (units + 1) * 256
    XFER_PROGRESS,  // data bytes so far (bytes), and progress.percent of the announced size
    XFER_ENDED,     // the attempt's line is over: ended.kept 1 with its data bytes, or 0; or
                    // XFER_SKIPPED, XFER_REFUSED (the fast link's answers)
    XFER_FILE_DONE, // a file is over, whatever attempts it took: name, bytes, ended.kept, and
                    // when it was not kept, why in a few words (reason; "" when kept or
                    // skipped; "Refused: why" when the receiver refused it)
    XFER_ANSWERED,  // scripted sending: the other side answered a packet of the file (ACK, NAK
                    // or CAN), so there is another side, even one that takes nothing
    XFER_LINK,      // the link's state after a packet exchange (link.state); told after every
                    // exchange, changed or not
    XFER_FAST,      // the fast link begins, on the terms in fast_agreed (link/fast.h)
    XFER_RESUMED,   // the file goes on from where an interrupted attempt stopped (bytes)
    XFER_KINDS
};

// A kind's figure is the union's member of that kind (0 for a kind without one); fields a kind
// does not name are 0 or null. The texts are valid during the call only.
struct transfer_event {
    int16_t kind;
    union {
        struct {
            int16_t percent; // of the announced size; outside 0..100 past it or wrapped
        } progress;
        struct {
            int16_t mode; // 0 text, other values binary
        } sized;
        struct {
            int16_t kept; // 1 kept, 0 not
        } ended;          // XFER_ENDED and XFER_FILE_DONE
        struct {
            int16_t state; // 1 good, -1 retry, 0 wait
        } link;
    };
    const char *name;
    int64_t bytes; // exact, whatever the table's 32 bits show
    const char *reason;
};

enum : int16_t {      // ended.kept besides 0 and 1
    XFER_SKIPPED = 2, // the receiver holds the file unchanged: nothing went
    XFER_REFUSED = 3, // the receiver refused it, before its data or at its end
};

constexpr uint16_t transfer_kind_bit(int16_t kind) {
    return uint16_t(1u << kind);
}
constexpr uint16_t XFER_ALL_KINDS = uint16_t((1u << XFER_KINDS) - 1);

// One follower: the kinds it wants (transfer_kind_bit of each) and what takes them, with the
// follower's own pointer. next belongs to the chain.
struct transfer_sink {
    uint16_t kinds;
    void (*take)(const transfer_event &event, void *user);
    void *user;
    transfer_sink *next;
};

// Adds a sink at the end of the chain (a sink already in it stays where it is), or takes it out.
// The sink lives until it is taken out.
void transfer_follow(transfer_sink *sink);
void transfer_unfollow(transfer_sink *sink);
// Some sink wants this kind: for an event that costs something to put together.
bool transfer_wanted(int16_t kind);

// What the transfer code emits: one event, its figure going in as the kind's own member of the
// union (the members share their first field, so any of them reads it).
void transfer_emit(int16_t kind, int16_t figure, const char *name, int64_t bytes,
                   const char *reason);

inline void report_table() {
    transfer_emit(XFER_TABLE, 0, nullptr, 0, nullptr);
}
inline void report_offered(const char *name) {
    transfer_emit(XFER_OFFERED, 0, name, 0, nullptr);
}
inline void report_named(const char *name) {
    transfer_emit(XFER_NAMED, 0, name, 0, nullptr);
}
inline void report_sized(int64_t size, int16_t mode) {
    transfer_emit(XFER_SIZED, mode, nullptr, size, nullptr);
}
inline void report_progress(int64_t bytes, int16_t percent) {
    transfer_emit(XFER_PROGRESS, percent, nullptr, bytes, nullptr);
}
inline void report_ended(int64_t bytes, int16_t kept) {
    transfer_emit(XFER_ENDED, kept, nullptr, bytes, nullptr);
}
inline void report_file_done(const char *name, int64_t bytes, int16_t kept, const char *reason) {
    transfer_emit(XFER_FILE_DONE, kept, name, bytes, reason);
}
inline void report_answered() {
    transfer_emit(XFER_ANSWERED, 0, nullptr, 0, nullptr);
}
inline void report_resumed(int64_t at) {
    transfer_emit(XFER_RESUMED, 0, nullptr, at, nullptr);
}
inline void report_fast() {
    transfer_emit(XFER_FAST, 0, nullptr, 0, nullptr);
}
