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

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

enum : int16_t { ANSWERED_TRIES = 2 }; // attempts of a file that the receiver answered

const char *(*batch_claim_name)(const char *path, const char *name);

static char batch_path[144]; // directory prefix of the name, then each found name
static size_t batch_prefix;
// A tree under way: batch_path's part from tree_root on is the entry's path in the tree.
static bool in_tree;
static uint16_t tree_root;
void (*batch_list)(const char *path, uint16_t root, bool directory);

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
    if (result == LINK_NOT_FAST)
        return "not sent: a tree goes only over the fast link, and the receiver offered none "
               "(it speaks only the classic one, or the fast link failed)";
    if (result == SEND_NO_TREES)
        return "not sent: the receiver's copy takes no trees (it is older than this one)";
    if (result == LINK_CANCELLED) return "cancelled by the receiver";
    if (!replied) return "no answer from the other side";
    if (result == LINK_ABORTED) return "stopped";
    return "the receiver did not take it (20 tries failed)";
}

// One attempt at a file: the link's result, and whether the receiver answered any packet of it
// (a name it took, a CAN, or a packet it asked for and then refused).
static int16_t attempt(int16_t mode, const char *found_name, const dos_find_data *dir,
                       bool &replied) {
    xfer_mode = uint16_t(mode);
    uint32_t refused = transfer_stats.sent_retries;
    send_tree_path = in_tree ? batch_path : nullptr;
    send_tree_root = tree_root;
    int16_t r =
        dir ? send_dir(found_name, dir->date, dir->time) : send_path(batch_path, found_name);
    send_tree_path = nullptr;
    // A receiver that offered no trees still asked for a name: it is there.
    replied =
        r != SEND_UNREADABLE && (send_name_acked || r == LINK_CANCELLED || r == LINK_NOT_FAST ||
                                 r == SEND_NO_TREES || transfer_stats.sent_retries != refused);
    if (replied) report_answered();
    return r;
}

// One found file (or a tree's directory, dir), tried until it is sent, given up or the run is
// stopped: its last attempt's result.
static int16_t send_found(const char *found_name, int16_t mode,
                          const dos_find_data *dir = nullptr) {
    size_t n = strlen(found_name);
    const char *shown = in_tree ? batch_path + tree_root : found_name;
    if (batch_prefix + n >= sizeof batch_path ||
        (in_tree && batch_prefix + n - tree_root > TREE_PATH_MAX)) {
        batch_path[batch_prefix] = 0;
        char path[TREE_PATH_MAX + 14];
        snprintf(path, sizeof path, "%s%s", in_tree ? shown : "", found_name);
        report_file_done(path, 0, 0, "path too long for DOS");
        return SEND_UNREADABLE;
    }
    memcpy(batch_path + batch_prefix, found_name, n + 1);
    if (batch_list) {
        batch_list(batch_path, in_tree ? tree_root : uint16_t(batch_prefix), dir != nullptr);
        return LINK_ACKED;
    }
    const char *taken =
        batch_claim_name && !in_tree ? batch_claim_name(batch_path, found_name) : nullptr;
    if (taken) {
        if (*taken) report_file_done(found_name, 0, 0, taken);
        return SEND_SKIPPED;
    }
    int16_t answered = 0;
    for (;;) {
        bool replied;
        int16_t r = attempt(mode, found_name, dir, replied);
        if (r == LINK_ACKED) {
            report_file_done(shown, send_byte_count(), 1, "");
            return r;
        }
        if (r == SEND_SKIPPED) {
            report_file_done(shown, 0, XFER_SKIPPED, "");
            return r;
        }
        if (r == SEND_REFUSED) { // the receiver's answer: not tried again
            char reason[20 + FAST_REASON_MAX];
            snprintf(reason, sizeof reason, "Refused: %s", fast_refusal);
            report_file_done(shown, send_byte_count(), XFER_REFUSED, reason);
            return r;
        }
        if (r == SEND_CHANGED) { // tried once only: what went would be neither version
            report_file_done(shown, send_byte_count(), 0, "changed while it was sent");
            return r;
        }
        if (r == SEND_UNREADABLE) {
            char reason[120];
            error_reason(reason, int16_t(sizeof reason));
            report_file_done(shown, 0, 0, reason);
            return r;
        }
        if (r == LINK_NOT_FAST || r == SEND_NO_TREES) { // nothing went
            report_file_done(shown, 0, 0, failure_text(r, true));
            return r;
        }
        // The receiver ends a file it cancelled by itself; any other failure is ended with an
        // abort packet, as "S" does.
        if (r != LINK_ABORTED && r != LINK_CANCELLED && !fast_in_use)
            packet_send(reinterpret_cast<uint8_t *>(name_buffer), 0, PKT_ABORT);
        if (replied) answered++;
        bool stop = r == LINK_ABORTED || should_stop();
        if (stop || r == LINK_CANCELLED || answered >= ANSWERED_TRIES) {
            report_file_done(shown, send_byte_count(), 0, failure_text(r, replied));
            return r;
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

// ---- trees

bool tree_host_path(const char *path, uint16_t root, char *out, uint16_t size, bool exact) {
    *out = 0;
    if (!dos_host_names()) return false;
    char prefix[sizeof batch_path];
    size_t n = strlen(path), at = 0;
    bool own = false; // some component's host name is more than its DOS name in some case
    if (n >= sizeof prefix) return false;
    memcpy(prefix, path, n + 1);
    for (size_t start = root, end = root; end <= n; end++) {
        if (end < n && path[end] != '\\') continue;
        prefix[end] = 0;
        if (at > 0) out[at++] = '/';
        if (at + 1 >= size || dos_host_name(prefix, out + at, int16_t(size - at)) != 0) {
            *out = 0;
            return false;
        }
        // A DOS name in another case goes, but for exact names, as the classic link has it
        // arrive: in lower case.
        size_t length = strlen(out + at);
        bool dos_name = length == end - start;
        for (size_t i = 0; dos_name && i < length; i++)
            dos_name = toupper(uint8_t(out[at + i])) == uint8_t(path[start + i]) &&
                       (!exact || out[at + i] == tolower(uint8_t(path[start + i])));
        for (size_t i = 0; dos_name && i < length; i++)
            out[at + i] = char(tolower(uint8_t(path[start + i])));
        own = own || !dos_name;
        at += length;
        prefix[end] = path[end];
        start = end + 1;
    }
    if (!own) *out = 0; // the receiver makes the same names from the DOS ones
    return own;
}

// A tree ends at a stop, a cancel, or a receiver that takes none.
static bool tree_ends(int16_t r) {
    return r == LINK_ABORTED || r == LINK_CANCELLED || r == LINK_NOT_FAST || r == SEND_NO_TREES ||
           should_stop();
}

// The search of batch_path's directory, which ends at `end`: its first entry.
static int16_t search_dir(size_t end, uint16_t attrib, dos_find_data *found) {
    memcpy(batch_path + end, "\\*.*", 5);
    return dos_find_first(batch_path, attrib, found);
}

// The directory that batch_path names up to `end`, found as *self: every file in it, then each
// of its directories as a tree, then itself (after what is in it, so that its date, which a
// host changes with every entry made in it, is set last). False when the tree ends.
static bool send_tree_dir(size_t end, const dos_find_data &self, int16_t mode) {
    dos_find_data found;
    batch_prefix = end + 1;
    for (int16_t at = search_dir(end, 0, &found); at == 0; at = dos_find_next(&found)) {
        if (tree_ends(send_found(found.name, mode))) return false;
        batch_prefix = end + 1;
    }
    // Its directories one at a time, each found again by its place among them: a search is not
    // kept open across a whole tree below it.
    for (int16_t k = 0;; k++) {
        int16_t seen = 0, at = search_dir(end, DOS_ATTR_DIRECTORY, &found);
        for (; at == 0; at = dos_find_next(&found))
            if ((found.attrib & DOS_ATTR_DIRECTORY) && found.name[0] != '.' && seen++ == k) break;
        if (at != 0) break;
        size_t n = strlen(found.name);
        if (end + 1 + n >= sizeof batch_path || end + 1 + n - tree_root > TREE_PATH_MAX) {
            batch_prefix = end + 1;
            send_found(found.name, mode, &found); // reported as too long: its tree stays here
            continue;
        }
        memcpy(batch_path + end + 1, found.name, n + 1);
        if (!send_tree_dir(end + 1 + n, found, mode)) return false;
    }
    batch_path[end] = 0;
    size_t own = end;
    while (own > tree_root && batch_path[own - 1] != '\\')
        own--;
    batch_prefix = own;
    char name[13];
    memcpy(name, batch_path + own, end - own + 1);
    return !tree_ends(send_found(name, mode, &self));
}

void send_batch_tree(const char *dir, int16_t mode) {
    if (!set_prefix(dir)) {
        report_file_done(dir, 0, 0, "path too long");
        return;
    }
    size_t end = strlen(batch_path);
    while (end > 0 && (batch_path[end - 1] == '\\' || batch_path[end - 1] == '/'))
        batch_path[--end] = 0;
    set_prefix(batch_path);
    dos_find_data self;
    if (end == batch_prefix || dos_find_first(batch_path, DOS_ATTR_DIRECTORY, &self) != 0 ||
        !(self.attrib & DOS_ATTR_DIRECTORY)) {
        report_file_done(dir, 0, 0,
                         end == batch_prefix ? "a drive's root: send the directories in it"
                                             : "not a directory");
        return;
    }
    if (!fast_allowed && !batch_list) {
        report_file_done(dir, 0, 0, "not sent: a tree goes only over the fast link (--classic)");
        return;
    }
    const char *taken = batch_claim_name && !batch_list
                            ? batch_claim_name(batch_path, batch_path + batch_prefix)
                            : nullptr;
    if (taken) {
        if (*taken) report_file_done(dir, 0, 0, taken);
        return;
    }
    in_tree = true;
    tree_root = uint16_t(batch_prefix);
    send_tree_dir(end, self, mode);
    in_tree = false;
}
