// The "S" command: every file matching the typed name or wildcard, one after the other, each as
// name, four parameter words, data and end packet. A failed file starts again from its name.
#include "base/clocks.h"
#include "common/app.h"
#include "common/stop.h"
#include "layer/dos.h"
#include "layer/layer.h"
#include "link/fast.h"
#include "link/link.h"
#include "transfer/batch.h"
#include "transfer/events.h"
#include "transfer/fast.h"
#include "transfer/transfer.h"

#include <cctype>
#include <cstdio>
#include <cstring>

static char typed[64];       // the typed name; name_buffer carries packet data from now on
static char path[64];        // directory prefix of the typed name, then each found name
static size_t prefix_length; // length of that prefix in path
static dos_find_data found;  // search state and the found name
static const char *open_mode;
static int32_t blocks;   // data packets acknowledged
static int64_t bytes;    // data bytes acknowledged; the table shows its low 32 bits, as DOS did
static bool end_refused; // the receiver answered the end packet with CAN: it did not keep the file
static long length;      // the file's length when it started
static int64_t read_count; // bytes read from it for data packets
int16_t send_name_acked;
const char *send_tree_path;
uint16_t send_tree_root;
static const char *sent_path;       // the DOS path of the file under way
static uint16_t dir_date, dir_time; // a tree's directory entry: its stamp

// A file is given up after it has been started again from its name this many times, so that one
// file the receiver cannot take does not hold up the rest of the batch.
static constexpr int16_t MAX_RESTARTS = 3;

static uint8_t *packet_data() {
    return reinterpret_cast<uint8_t *>(name_buffer);
}

// path keeps everything up to and including the last backslash, slash or colon.
static void cut_prefix() {
    memcpy(path, typed, sizeof path);
    prefix_length = 0;
    for (size_t i = 0; path[i]; i++)
        if (path[i] == '\\' || path[i] == '/' || path[i] == ':') prefix_length = i + 1;
    path[prefix_length] = 0;
}

static void report_not_found() {
    con_goto(17, 5);
    show_error(typed);
    con_goto(18, 5);
    con_puts(" ... press any key:");
    con_getkey();
}

// The automatic choice: text only for a file that the text form carries unchanged but for its
// line ends, that is with no NUL, no byte above 127, no CR outside a CR LF pair and no Ctrl-Z
// before its last byte. Anything else would lose bytes as text: it goes byte for byte. The
// whole file is read; a byte that rules text out ends the reading at once.
static bool text_safe(FILE *f) {
    bool cr = false, ctrl_z = false; // the byte before was a CR, a Ctrl-Z
    size_t n;
    while ((n = fread(name_buffer, 1, sizeof name_buffer, f)) > 0)
        for (size_t i = 0; i < n; i++) {
            uint8_t c = packet_data()[i];
            if (ctrl_z || (cr && c != '\n') || c == 0 || c > 127) return false;
            cr = c == '\r';
            ctrl_z = c == 26;
        }
    return !cr && !ferror(f);
}

// Decides xfer_mode 2 for the file open in binary at p: binary keeps f, text opens p again as
// a text stream.
static FILE *choose_mode(FILE *f, const char *p) {
    if (!text_safe(f)) {
        xfer_mode = 1;
        if (fseek(f, 0, SEEK_SET) == 0) return f;
        fclose(f);
        return nullptr;
    }
    xfer_mode = 0;
    fclose(f);
    open_mode = "r";
    return dos_fopen(p, open_mode);
}

// Opens p in the open mode of xfer_mode; xfer_mode 2 is then decided by the file's bytes.
static FILE *open_path(const char *p) {
    open_mode = xfer_mode != 0 ? "rb" : "r";
    FILE *f = dos_fopen(p, open_mode);
    if (f && xfer_mode == 2) f = choose_mode(f, p);
    return f;
}

// A path that does not fit is treated like a file that cannot be opened.
static FILE *open_found() {
    size_t n = strlen(found.name);
    if (prefix_length + n >= sizeof path) return nullptr;
    memcpy(path + prefix_length, found.name, n + 1);
    return open_path(path);
}

static link_result send_word(uint16_t word) {
    const uint8_t b[2] = {uint8_t(word), uint8_t(word >> 8)}; // low byte first
    return packet_send(b, 2, PKT_PARAM);
}

// Percentage of the length the units word announces, in 32-bit arithmetic that wraps as it did
// on DOS. The units word has wrapped to 0xFFFF just below 16 MiB, leaving nothing to divide by.
static int16_t percent_done() {
    int32_t whole = (int32_t(int16_t(xfer_units)) + 1) * 256;
    if (whole == 0) return 0;
    return int16_t(int32_t(uint32_t(bytes) * 100u) / whole);
}

// After the last read: the file as it started, or it changed while it went (a log being written,
// a build being copied in) and what went is neither version. In binary mode the bytes read must
// also be its length.
static bool changed_while_sent(FILE *f) {
    uint16_t date = xfer_date, time = xfer_time;
    get_file_stamp(f, &date, &time);
    if (date != xfer_date || time != xfer_time) return true;
    if (fseek(f, 0, SEEK_END) != 0 || ftell(f) != length) return true;
    return xfer_mode != 0 && read_count != length;
}

static int16_t send_data(FILE *f) {
    read_count = 0;
    for (;;) {
        int16_t n = int16_t(fread(name_buffer, 1, 128, f));
        read_count += n;
        if (n == 0 && changed_while_sent(f)) {
            packet_send(packet_data(), 0, PKT_ABORT); // the receiver drops what it has
            return SEND_CHANGED;
        }
        if (n == 0) {
            link_result r = packet_send(packet_data(), 0, PKT_END);
            end_refused = r == LINK_CANCELLED;
            return r;
        }
        link_result r = packet_send(packet_data(), n, PKT_DATA);
        if (r != LINK_ACKED) return r;
        if (should_stop()) {
            packet_send(packet_data(), 0, PKT_ABORT);
            return LINK_ABORTED;
        }
        bytes += n;
        if (++blocks % 8 == 0) report_progress(bytes, percent_done());
    }
}

// After the name was acknowledged: length, stamp, the four words, then the data.
static int16_t send_contents(FILE *f) {
    fseek(f, 0, SEEK_END);
    length = ftell(f);
    if (length < 0) length = 0;
    xfer_units = uint16_t(length >> 8);
    get_file_stamp(f, &xfer_date, &xfer_time); // on failure the previous file's words stay
    report_named(nullptr);
    fseek(f, 0, SEEK_SET);
    report_sized(length, int16_t(xfer_mode));
    bytes = 0;
    timer_start();
    const uint16_t words[4] = {xfer_mode, xfer_units, xfer_time, xfer_date};
    for (uint16_t word : words) {
        link_result r = send_word(word);
        if (r != LINK_ACKED) return r;
    }
    return send_data(f);
}

static bool changed_fast(FILE *f, int64_t read) {
    read_count = read;
    return changed_while_sent(f);
}

// The file over the fast link: its header, then its stream in the bursts the receiver grants.
static int16_t send_fast(FILE *f, const char *name) {
    uint16_t date = dir_date, time = dir_time;
    length = 0;
    if (f) {
        fseek(f, 0, SEEK_END);
        length = ftell(f);
        if (length < 0) length = 0;
        fseek(f, 0, SEEK_SET);
        dos_get_file_time(f, &date, &time);
    }
    xfer_date = date_to_line(date); // what changed_while_sent compares with
    xfer_time = time;
    send_name_acked = 1;
    report_named(nullptr);
    report_sized(length, int16_t(xfer_mode));
    bytes = 0;
    timer_start();
    // A file sent alone goes under its name, with its host name beside it where there is one.
    const char *path = send_tree_path ? send_tree_path : dos_host_names() ? sent_path : nullptr;
    uint16_t root = send_tree_path ? send_tree_root
                    : path         ? uint16_t(strlen(path) - strlen(name))
                                   : 0;
    fast_source source = {
        f,    name,         uint8_t(xfer_mode != 0),  length, date, time, changed_fast, path,
        root, f == nullptr, send_tree_path != nullptr};
    int16_t result = fast_send_file(source, &bytes);
    blocks = bytes > 0 ? 1 : 0;
    if (result == FAST_SKIPPED) return SEND_SKIPPED;
    if (result == FAST_REFUSED) return SEND_REFUSED;
    if (result != FAST_NOT_KEPT) return result;
    end_refused = true;
    return LINK_CANCELLED;
}

// Why a file failed, below the table: the receiver cancelled it (only it knows the system's
// reason), or it changed while it went.
static void show_failure_reason(const char *name, int16_t result) {
    con_clear_box(21, 0, 21, 79);
    con_goto(21, 5);
    con_puts(" * * * ");
    con_puts(name);
    con_puts(result == SEND_CHANGED   ? ": changed while it was sent"
             : result == SEND_REFUSED ? ": Refused: "
             : end_refused            ? ": the receiver could not keep the file"
                                      : ": cancelled by the receiver");
    if (result == SEND_REFUSED) con_puts(fast_refusal);
    con_puts(" * * * ");
}

// One attempt at one open file; closes it.
static int16_t send_file(FILE *f, const char *name) {
    const char *shown = send_tree_path ? send_tree_path + send_tree_root : name;
    report_offered(shown);
    blocks = 0;
    end_refused = false;
    int16_t name_count = int16_t(strlen(name) + 1);
    int16_t result = LINK_FAST;
    if (!fast_in_use) {
        fast_needed = send_tree_path != nullptr;
        result = packet_send(reinterpret_cast<const uint8_t *>(name), name_count, PKT_NAME);
        fast_needed = false;
        if (result == LINK_FAST) {
            fast_send_begin();
            report_fast();
        }
    }
    if (result == LINK_FAST && send_tree_path && !fast_trees()) result = SEND_NO_TREES;
    send_name_acked = result == LINK_ACKED;
    if (result == LINK_FAST)
        result = send_fast(f, name);
    else if (result == LINK_ACKED)
        result = send_contents(f);
    transfer_stats.sent_centis += uint32_t(timer_elapsed());
    // A file the receiver did not keep, or one that changed, is shown as failed even when it
    // had no data.
    bool answered = result == SEND_SKIPPED || result == SEND_REFUSED;
    if (blocks != 0 || end_refused || result == SEND_CHANGED || answered)
        report_ended(bytes, result == LINK_ACKED     ? 1
                            : result == SEND_SKIPPED ? XFER_SKIPPED
                            : result == SEND_REFUSED ? XFER_REFUSED
                                                     : 0);
    if (result == LINK_CANCELLED || result == SEND_CHANGED || result == SEND_REFUSED)
        show_failure_reason(shown, result);
    if (f) fclose(f);
    return result;
}

int16_t send_path(const char *p, const char *name) {
    send_name_acked = 0;
    sent_path = p;
    FILE *f = open_path(p);
    if (!f) return SEND_UNREADABLE;
    return send_file(f, name);
}

int16_t send_dir(const char *name, uint16_t date, uint16_t time) {
    send_name_acked = 0;
    sent_path = send_tree_path;
    dir_date = date;
    dir_time = time;
    xfer_mode = 1;
    int16_t r = send_file(nullptr, name);
    dir_date = dir_time = 0;
    return r;
}

int64_t send_byte_count() {
    return send_name_acked ? bytes : 0;
}

static void send_all(const char *typed_name);

// The first entry of a tree that was not sent, as "PATH: why", for the line above the table.
static char tree_failure[64];
static void note_tree_failure(const transfer_event &e, void *) {
    if (e.ended.kept == 1 || e.ended.kept == XFER_SKIPPED || tree_failure[0]) return;
    snprintf(tree_failure, sizeof tree_failure, "%s: %s", e.name, e.reason);
}

// A directory and everything in it (a name ending in " /S"), over the fast link. TALLIVER.COM,
// which has no host names of its own, receives trees but has no room to send them.
static void send_tree(const char *dir) {
    if (!dos_host_names()) {
        con_goto(2, 3);
        con_puts("\001No trees from DOS\002 ... press any key:");
        con_getkey();
        return;
    }
    report_table();
    static transfer_sink failures = {transfer_kind_bit(XFER_FILE_DONE), note_tree_failure, nullptr,
                                     nullptr};
    tree_failure[0] = 0;
    transfer_follow(&failures);
    send_batch_tree(dir, int16_t(settings.send_mode));
    transfer_unfollow(&failures);
    if (!tree_failure[0]) return;
    con_goto(2, 3);
    con_puts("\001Error sending ");
    con_puts(tree_failure);
    con_putc(CTL_NORMAL);
    if (!should_stop()) {
        con_puts(" ... press any key:");
        con_getkey();
    }
}

void send_files(const char *typed_name) {
    char name[sizeof typed];
    snprintf(name, sizeof name, "%s", typed_name);
    bool tree = false;
    fast_update = false;
    for (size_t n; (n = strlen(name)) > 3 && name[n - 3] == ' ' && name[n - 2] == '/';) {
        char option = char(toupper(name[n - 1]));
        if (option != 'U' && option != 'S') break;
        (option == 'U' ? fast_update : tree) = true;
        name[n - 3] = 0;
    }
    fast_batch_start();
    if (tree)
        send_tree(name);
    else
        send_all(name);
    fast_send_goodbye();
    fast_update = false;
}

static void send_all(const char *typed_name) {
    report_table();
    snprintf(typed, sizeof typed, "%s", typed_name);
    cut_prefix();
    if (dos_find_first(typed, 0, &found) != 0) {
        report_not_found();
        return;
    }
    int16_t result;
    int16_t restarts = 0; // of the current file
    for (;;) {
        xfer_mode = uint16_t(settings.send_mode); // automatic: each file by its own bytes
        FILE *f = open_found();
        if (!f) return;
        sent_path = path;
        result = send_file(f, found.name);
        if (result == LINK_ABORTED) return;
        // A changed file is not started again, nor one the receiver answered.
        if (result != LINK_ACKED && result != SEND_CHANGED && result != SEND_SKIPPED &&
            result != SEND_REFUSED) {
            if (!fast_in_use) packet_send(packet_data(), 0, PKT_ABORT);
            if (should_stop()) break;
            if (restarts++ < MAX_RESTARTS) continue; // the same file again, from its name
            // Given up: a line that never reached the history shows ERROR there now.
            if (blocks == 0 && !end_refused) report_ended(0, 0);
        }
        restarts = 0;
        if (dos_find_next(&found) != 0 || should_stop()) break;
    }
    if (result != LINK_ACKED && result != SEND_SKIPPED) {
        con_goto(2, 3);
        con_puts("\001Error sending file ");
        con_puts(found.name);
        con_putc(CTL_NORMAL);
        // Given up by itself (nobody in R, a receiver that refuses everything): the menu would
        // wipe the word at once, so it stays until a key. A key that stopped the command has
        // said enough.
        if (!should_stop()) {
            con_puts(" ... press any key:");
            con_getkey();
        }
    }
}
