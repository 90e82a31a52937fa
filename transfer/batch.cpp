// Sending from a script: the names of a command line, each a DOS name or wildcard, sent as the
// "S" command sends each file, in one batch. Unlike "S", a file that keeps failing is given up so
// that the batch goes on, and the end of each file is reported.
#include "core/app.h"
#include "layer/dos.h"
#include "link/link.h"
#include "transfer/report.h"
#include "transfer/transfer.h"

#include <cstdio>
#include <cstring>

enum : int16_t { ANSWERED_TRIES = 2 }; // attempts of a file whose name the receiver took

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

static const char *failure_text(int16_t result) {
    if (!send_name_acked) return "no answer from the other side";
    if (result == LINK_CANCELLED) return "cancelled by the receiver";
    if (result == LINK_ABORTED) return "stopped";
    return "the receiver did not take it (20 tries failed)";
}

// One found file, tried until it is sent, given up or the run is stopped (a key).
static void send_found(const char *found_name, int16_t mode) {
    size_t n = strlen(found_name);
    if (batch_prefix + n >= sizeof batch_path) {
        report_file_done(found_name, 0, 0, "path too long");
        return;
    }
    memcpy(batch_path + batch_prefix, found_name, n + 1);
    int16_t answered = 0;
    for (;;) {
        xfer_mode = uint16_t(mode);
        int16_t r = send_path(batch_path, found_name);
        if (r == LINK_ACKED) {
            report_file_done(found_name, send_byte_count(), 1, "");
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
        if (r != LINK_ABORTED && r != LINK_CANCELLED)
            packet_send(reinterpret_cast<uint8_t *>(name_buffer), 0, PKT_ABORT);
        if (send_name_acked) answered++;
        bool stop = r == LINK_ABORTED || dos_key_waiting();
        if (stop || r == LINK_CANCELLED || answered >= ANSWERED_TRIES) {
            report_file_done(found_name, send_byte_count(), 0, failure_text(r));
            return;
        } // otherwise the same file again from its name, as "S" does
    }
}

static void send_name(const char *name, int16_t mode) {
    dos_find_data found;
    if (!set_prefix(name) || dos_find_first(name, 0, &found) != 0) {
        report_file_done(name, 0, 0, "no such file");
        return;
    }
    do {
        if (dos_key_waiting())
            report_file_done(found.name, 0, 0, "not sent");
        else
            send_found(found.name, mode);
    } while (dos_find_next(&found) == 0);
}

void send_batch(const char *const *names, int16_t count, int16_t mode) {
    for (int16_t i = 0; i < count; i++)
        send_name(names[i], mode);
}
