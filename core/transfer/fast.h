// Files over the fast link (docs/protocol.md), once the classic link's request for a name
// agreed on it (LINK_FAST): the sender one file a call, the receiver until the batch is over.
#pragma once

#include <cstdint>
#include <cstdio>

// A share in hundredths, in 32-bit arithmetic, which every build has.
inline int16_t percent_of(int64_t part, int64_t whole) {
    while (whole > 0x7FFFFF) {
        whole >>= 1;
        part >>= 1;
    }
    return whole > 0 ? int16_t(int32_t(part) * 100 / int32_t(whole)) : 0;
}

// Sender: the fast link has just been agreed on; its first grant is at hand.
void fast_send_begin();
// What the sender knows of one file, open for reading from its start in its mode.
struct fast_source {
    FILE *file;
    const char *name; // 8.3, as found
    uint8_t mode;     // 0 text, 1 binary
    int64_t length;   // stored length
    uint16_t date;    // DOS date and time of its last write
    uint16_t time;
    // After the last read, with the stream bytes read: the file changed while it was sent.
    bool (*changed)(FILE *file, int64_t read);
    // Trees: the entry's DOS path, whose part from tree_root on goes to the receiver (a file
    // sent alone: its name), with its host names (null: the name alone, no host name); a
    // directory has no file and no data.
    const char *tree_path;
    uint16_t tree_root;
    bool directory;
    bool in_tree; // a tree's entry: its host names go whatever their case
};
// The host names of a DOS path's components from root on, joined by slashes, into out (with
// its NUL); unless exact, a host name that is its DOS name in another case in lower case. False,
// with out empty, when every one is its DOS name in lower case (the receiver makes those names
// from the DOS ones), when some component has none, or when they do not fit.
bool tree_host_path(const char *path, uint16_t root, char *out, uint16_t size, bool exact);
enum : int16_t {
    FAST_NOT_KEPT = 300, // the receiver had the whole file but could not keep it
    FAST_SKIPPED,        // answers: the receiver holds it unchanged
    FAST_REFUSED,        // answers: the receiver refused it (fast_refusal says why)
};
// Why the receiver refused the last file, or could not keep it; "" when it did not say.
extern char fast_refusal[];
// One file: LINK_ACKED (kept), FAST_NOT_KEPT, LINK_CANCELLED (the receiving user stopped),
// LINK_ABORTED (ours did; the batch is over), LINK_GAVE_UP (the line failed; the fast link is
// over for the batch), SEND_CHANGED (given up), FAST_SKIPPED or FAST_REFUSED. *acked: stream
// bytes the receiver has.
int16_t fast_send_file(const fast_source &source, int64_t *acked);
// The batch is over: the goodbye, when the fast link carries it.
void fast_send_goodbye();

// Receiver: files until the sender's goodbye, a stop (true) or the line's failure.
bool fast_receive_files();

// The receiver's files, in receive.cpp. fast_file_open: the FILE frame announces a file, with
// its stamp (size, date and time as the frame has them) and flags (FILE_UPDATE,
// FILE_NO_RESUME); the answer: taken, resumed (its hidden copy holds the first *at bytes, whose
// CRC-32 is *crc), skipped, or refused (fast_refusal says why; a name refused is shown so, and
// is the only refusal without answers). fast_file_restart empties a resumed copy whose sender's
// file differed. fast_file_write: its stream bytes (false once it cannot be kept).
// fast_file_close: its end, 1 when complete and kept, in place with its date; otherwise (why
// not, when it was not complete) 0, or XFER_REFUSED when this side could not keep it and the
// answers were agreed on.
enum : int16_t { ANSWER_TAKE, ANSWER_RESUME, ANSWER_SKIP, ANSWER_REFUSE };
// With trees, entry is the FILE frame's path and host path (each with its NUL, unchecked).
enum : int16_t { ANSWER_MADE = ANSWER_REFUSE + 1 }; // trees: the directory is there
struct fast_entry {
    const uint8_t *path;
    const uint8_t *host_path;
};
int16_t fast_file_open(const uint8_t *name, int16_t count, uint8_t mode, int64_t size,
                       const uint8_t *stamp, uint8_t flags, const fast_entry *entry, int64_t *at,
                       uint32_t *crc);
bool fast_file_restart();
void fast_file_answered(); // a file skipped or refused at its header: the answer has gone
bool fast_file_write(const uint8_t *data, uint16_t count);
int16_t fast_file_close(bool complete, uint16_t date, uint16_t time, const char *why);
