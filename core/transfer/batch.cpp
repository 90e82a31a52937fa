// Sending from a script: the names of a command line, each a DOS name or wildcard, sent as the
// "S" command sends each file, in one batch. Unlike "S", a file that keeps failing is given up so
// that the batch goes on, no two files go under one name, and the end of each file is reported.
#include "transfer/batch.h"
#include "common/app.h"
#include "common/stop.h"
#include "layer/dos.h"
#include "link/fast.h"
#include "link/link.h"
#include "transfer/events.h"
#include "transfer/fast.h"
#include "transfer/transfer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

enum : int16_t { ANSWERED_TRIES = 2 }; // attempts of a file that the receiver answered

const char *(*batch_claim_name)(const char *path, const char *name);

static char batch_path[80]; // directory prefix of the name, then each found name
static size_t batch_prefix;

// batch_path keeps everything of name up to and including its last backslash, slash or colon.
static bool set_prefix(const char *name) {
    size_t n = strlen(name);
    if (n >= sizeof batch_path) return false;
    memcpy(batch_path, name, n + 1);
    batch_prefix = 0;
    for (size_t i = 0; i < n; i++)
        if (name[i] == '\\' || name[i] == '/' || name[i] == ':') batch_prefix = i + 1;
    return true;
}

static const char *failure_text(int16_t result, bool replied) {
    if (result == LINK_CANCELLED) return "cancelled by the receiver";
    if (!replied) return "no answer from the other side";
    if (result == LINK_ABORTED) return "stopped";
    return "the receiver did not take it (20 tries failed)";
}

// One attempt at a file: the link's result, and whether the receiver answered any packet of it
// (a name it took, a CAN, or a packet it asked for and then refused).
static int16_t attempt(int16_t mode, const char *found_name, bool &replied) {
    xfer_mode = uint16_t(mode);
    uint32_t refused = transfer_stats.sent_retries;
    int16_t r = send_path(batch_path, found_name);
    replied = r != SEND_UNREADABLE &&
              (send_name_acked || r == LINK_CANCELLED || transfer_stats.sent_retries != refused);
    if (replied) report_answered();
    return r;
}

// One found file, tried until it is sent, given up or the run is stopped.
static void send_found(const char *found_name, int16_t mode) {
    size_t n = strlen(found_name);
    if (batch_prefix + n >= sizeof batch_path) {
        report_file_done(found_name, 0, 0, "path too long");
        return;
    }
    memcpy(batch_path + batch_prefix, found_name, n + 1);
    const char *taken = batch_claim_name ? batch_claim_name(batch_path, found_name) : nullptr;
    if (taken) {
        if (*taken) report_file_done(found_name, 0, 0, taken);
        return;
    }
    int16_t answered = 0;
    for (;;) {
        bool replied;
        int16_t r = attempt(mode, found_name, replied);
        if (r == LINK_ACKED) {
            report_file_done(found_name, send_byte_count(), 1, "");
            return;
        }
        if (r == SEND_SKIPPED) {
            report_file_done(found_name, 0, XFER_SKIPPED, "");
            return;
        }
        if (r == SEND_REFUSED) { // the receiver's answer: not tried again
            char reason[20 + FAST_REASON_MAX];
            snprintf(reason, sizeof reason, "Refused: %s", fast_refusal);
            report_file_done(found_name, send_byte_count(), XFER_REFUSED, reason);
            return;
        }
        if (r == SEND_CHANGED) { // tried once only: what went would be neither version
            report_file_done(found_name, send_byte_count(), 0, "changed while it was sent");
            return;
        }
        if (r == SEND_UNREADABLE) {
            char reason[120];
            error_reason(reason, int16_t(sizeof reason));
            report_file_done(found_name, 0, 0, reason);
            return;
        }
        // The receiver ends a file it cancelled by itself; any other failure is ended with an
        // abort packet, as "S" does.
        if (r != LINK_ABORTED && r != LINK_CANCELLED && !fast_in_use)
            packet_send(reinterpret_cast<uint8_t *>(name_buffer), 0, PKT_ABORT);
        if (replied) answered++;
        bool stop = r == LINK_ABORTED || should_stop();
        if (stop || r == LINK_CANCELLED || answered >= ANSWERED_TRIES) {
            report_file_done(found_name, send_byte_count(), 0, failure_text(r, replied));
            return;
        } // otherwise the same file again from its name, as "S" does
    }
}

// A name that matches no file: what it is instead, when it is something.
static void report_unmatched(const char *name) {
    int found_errno = errno;
    uint16_t attrib = 0;
    const char *why = "no such file";
    char reason[120];
    if (dos_get_attributes(name, &attrib) == 0) {
        if (attrib & DOS_ATTR_DIRECTORY)
            why = "a directory, not a file";
        else if (attrib & DOS_ATTR_HIDDEN)
            why = "a hidden file";
        else if (attrib & DOS_ATTR_SYSTEM)
            why = "not a regular file";
    } else if (found_errno != ENOENT) { // a directory that cannot be searched, a drive fault
        errno = found_errno;
        error_reason(reason, int16_t(sizeof reason));
        why = reason;
    }
    report_file_done(name, 0, 0, why);
}

void send_batch_name(const char *name, int16_t mode) {
    dos_find_data found;
    if (!set_prefix(name)) {
        report_file_done(name, 0, 0, "path too long");
        return;
    }
    if (dos_find_first(name, 0, &found) != 0) {
        report_unmatched(name);
        return;
    }
    do {
        if (should_stop())
            report_file_done(found.name, 0, 0, "not sent");
        else
            send_found(found.name, mode);
    } while (dos_find_next(&found) == 0);
}
