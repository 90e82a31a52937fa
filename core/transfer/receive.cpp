// The "R" command: wait for files and recreate each one in the current directory with the
// sender's date and time. A file is written under a hidden temporary name and put in place of
// the final name only when it is complete, so a failed file leaves nothing behind and an older
// file of the same name as it was.
#include "transfer/receive.h"

#include "base/clocks.h"
#include "common/app.h"
#include "common/stop.h"
#include "layer/dos.h"
#include "layer/layer.h"
#include "link/fast.h"
#include "link/link.h"
#include "transfer/events.h"
#include "transfer/fast.h"
#include "transfer/transfer.h"

#include <cctype>
#include <cerrno>
#include <cstring>

static char name[24];            // the accepted name; the data packets overwrite name_buffer
static char temp_path[128];      // DOS path of the temporary file
static FILE *file;               // the temporary file while it is open
static bool file_open;           // the temporary file was created in this attempt
static bool file_failed;         // creating or writing failed: nothing of this file is kept
static int16_t write_fill;       // bytes held in transfer_buffer
static int64_t byte_count;       // data bytes received; the table shows its low 32 bits
static int32_t packet_count;     // data packets received
static int32_t expected_size;    // (xfer_units + 1) * 256
static uint16_t announced_units; // xfer_units as it came, before it is raised to 1
static char failure_reason[120]; // why the file cannot be kept, for the file_done report

static uint8_t *packet_data() {
    return reinterpret_cast<uint8_t *>(name_buffer);
}

// The classic receiver writes what it gathered every 8 KiB at most, however large the buffer:
// a full disk shows within 8 KiB of the packet that filled it.
constexpr int16_t WRITE_PIECE = TRANSFER_BUFFER_SIZE < 8192 ? int16_t(TRANSFER_BUFFER_SIZE) : 8192;

int16_t buffered_write(int16_t count, FILE *f) {
    if (count == 0) {
        write_fill = 0;
        return 1;
    }
    int16_t result = 0;
    if (write_fill + count >= WRITE_PIECE || count < 0) {
        size_t n = size_t(write_fill);
        // Flushed at once, so that a full disk shows at this packet and not at the close.
        if (n > 0 && (fwrite(transfer_buffer, 1, n, f) != n || fflush(f) != 0)) result = -1;
        write_fill = 0;
    }
    if (count < 0) return result;
    memcpy(transfer_buffer + write_fill, name_buffer, size_t(count));
    write_fill = int16_t(write_fill + count);
    return result < 0 ? result : count;
}

// The characters of a DOS 8.3 name (the dot and a drive's colon are handled apart).
static bool name_byte_allowed(uint8_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// One 8.3 name: 1 to 8 allowed characters, then optionally a dot and 1 to 3 more.
static bool is_8_3(const uint8_t *s, int16_t length) {
    int16_t base = 0, ext = -1;
    for (int16_t i = 0; i < length; i++) {
        if (s[i] == '.') {
            if (ext >= 0) return false;
            ext = 0;
        } else if (!name_byte_allowed(s[i])) {
            return false;
        } else if (ext >= 0) {
            ext++;
        } else {
            base++;
        }
    }
    return base >= 1 && base <= 8 && ext != 0 && ext <= 3;
}

int16_t check_received_name(const uint8_t *data, int16_t count, char *name_out) {
    int16_t length = 0;
    while (length < count && data[length] != 0)
        length++;
    if (length == count || length > 23) return 0; // no NUL in the packet, or too long
    int16_t start = 0;
    for (int16_t i = 0; i < length; i++) {
        if (data[i] == ':')
            start = int16_t(i + 1); // a drive prefix is dropped
        else if (data[i] != '.' && !name_byte_allowed(data[i]))
            return 0;
    }
    if (!is_8_3(data + start, int16_t(length - start))) return 0;
    memcpy(name_out, data + start, size_t(length - start));
    name_out[length - start] = 0;
    return 1;
}

// The first failure of a file: its reason after the title on row 2, and the sender's next packet
// is answered with CAN.
static void report_failure() {
    if (file_failed) return;
    int saved = errno;
    error_reason(failure_reason, int16_t(sizeof failure_reason));
    file_failed = true;
    link_cancel_reply = 1;
    con_clear_box(2, 18, 2, 78);
    con_goto(2, 18);
    errno = saved;
    show_error(name);
}

static int16_t new_name_count; // count of a name packet that ended the file before it

// receive_packet, receive_words and receive_data give back the type of the packet that the link
// accepted last, or NO_PACKET when it accepted none (it cancelled, or a key aborted it).
static constexpr int16_t NO_PACKET = -1;

// One packet into name_buffer. A name packet's count is kept for the file it starts.
static int16_t receive_packet(int16_t *count, packet_type expected) {
    packet_type type;
    if (packet_receive(packet_data(), count, expected, &type) != LINK_RECEIVED) return NO_PACKET;
    if (type == PKT_NAME) new_name_count = *count;
    return type;
}

// The four words, each into name_buffer, so that a name packet that ends this file (its sender
// started again) is at hand for the next one.
static int16_t receive_words() {
    uint16_t *words[4] = {&xfer_mode, &xfer_units, &xfer_time, &xfer_date};
    for (uint16_t *word : words) {
        int16_t count;
        int16_t r = receive_packet(&count, PKT_PARAM);
        if (r != PKT_PARAM) return r;
        *word = uint16_t(packet_data()[0] | packet_data()[1] << 8); // low byte first
    }
    return PKT_PARAM;
}

static void create_file() {
    announced_units = xfer_units;
    if (int16_t(xfer_units) < 1) xfer_units = 1;
    expected_size = (int32_t(xfer_units) + 1) * 256;
    // Text mode writes every LF as CR LF.
    file = dos_create_temp("", temp_path, int16_t(sizeof temp_path), xfer_mode != 0 ? "wb" : "w");
    file_open = file != nullptr;
    if (!file) report_failure();
    byte_count = 0;
    packet_count = 0;
    report_sized(expected_size, int16_t(xfer_mode));
    buffered_write(0, file);
}

static void show_progress() {
    int16_t percent = int16_t(int32_t(uint32_t(byte_count) * 100u) / expected_size);
    report_progress(byte_count, percent);
}

// Data packets until the end packet or anything else: a cancel or abort packet, another name,
// NO_PACKET.
static int16_t receive_data() {
    for (;;) {
        int16_t count;
        int16_t r = receive_packet(&count, PKT_DATA);
        if (r != PKT_DATA) return r;
        if (!file_failed && buffered_write(count, file) < 0) report_failure();
        // A short packet is the last one: writing the rest now lets a failure still refuse the
        // end packet instead of acknowledging a file that cannot be kept.
        if (!file_failed && count < 128 && buffered_write(-1, file) < 0) report_failure();
        byte_count += count;
        if (++packet_count % 8 == 0) show_progress();
    }
}

// Where a complete file goes: the DOS path dest, or with dest_host the entry of that host name
// in the directory dest.
static const char *dest = name;
static const char *dest_host;
// The fast link's file: its DOS path relative to the receiving directory (with trees, its
// directories' part is target_dir long), whether an entry is there under it, and its path as it
// came, which is what it is shown as: target itself, but where host names make target another.
static char *const target = name_buffer + 128; // not in use by packets while a fast batch is
static constexpr size_t TARGET_SIZE = 80;
static uint16_t target_dir;
static bool target_there;
static const char *shown = target;

static int16_t put_in_place();

// Writes the rest and puts the complete file, flushed to disk and stamped, in place of dest:
// with the date in line form (dos_date false) or in DOS form.
static bool keep_file(bool dos_date, uint16_t date, uint16_t time) {
    if (buffered_write(-1, file) < 0 || dos_commit_file(file) != 0) {
        report_failure();
        return false;
    }
    FILE *f = file;
    file = nullptr;
    if (fclose(f) != 0) {
        report_failure();
        return false;
    }
    FILE *stamp = dos_fopen(temp_path, "r");
    if (stamp) {
        if (dos_date)
            dos_set_file_time(stamp, date, time);
        else
            set_file_stamp(stamp, date, time);
        fclose(stamp);
    }
    if (put_in_place() != 0) {
        report_failure();
        return false;
    }
    return true;
}

// The file cannot be kept, for failure_reason: on the title row.
static void show_reason() {
    file_failed = true;
    con_clear_box(2, 18, 2, 78);
    con_goto(2, 18);
    con_puts(" * * * ");
    con_puts(name);
    con_puts(": ");
    con_puts(failure_reason);
    con_puts(" * * * ");
}

// A binary file must be as long as its sender announced (the length in 256-byte units, low 16
// bits): one that is not changed while it was sent, and what came is neither version.
static bool length_as_announced() {
    if (xfer_mode == 0 || uint16_t(uint32_t(byte_count) >> 8) == announced_units) return true;
    snprintf(failure_reason, sizeof failure_reason, "its length is not the one announced");
    show_reason();
    return false;
}

// True when the file was kept; otherwise its temporary file is gone.
static bool finish_file(int16_t result) {
    if (!file_open) return false;
    file_open = false;
    if (result == PKT_END && !file_failed && length_as_announced() &&
        keep_file(false, xfer_date, xfer_time))
        return true;
    if (file) fclose(file);
    file = nullptr;
    dos_delete(temp_path);
    return false;
}

// The name packet as far as it can be shown on one line: printable bytes up to the NUL.
static void shown_name(int16_t count, char *out, size_t size) {
    size_t n = 0;
    for (int16_t i = 0; i < count && packet_data()[i] != 0 && n + 1 < size; i++) {
        uint8_t c = packet_data()[i];
        out[n++] = c >= 32 && c < 127 ? char(c) : '?';
    }
    out[n] = 0;
}

// A refused name on its ERROR line: at most 32 bytes, clear of the link indicator.
static void show_refused_name(int16_t count) {
    char shown[33];
    shown_name(count, shown, sizeof shown);
    report_named(shown);
}

// How a file attempt that kept nothing ended, in a few words. The link's own abort (NO_PACKET)
// comes from a stop, which still holds here: "stopped".
static const char *end_reason(int16_t result, bool name_refused) {
    if (name_refused) return "name refused";
    if (file_failed) return failure_reason;
    if (should_stop()) return "stopped";
    if (result == PKT_ABORT) return "aborted by the sender";
    if (result == PKT_NAME) return "cut short: the sender started another file";
    return "cancelled (the line failed or the sender cancelled)";
}

static void report_end(int16_t result, bool name_refused, int16_t name_count, bool kept) {
    if (!transfer_wanted(XFER_FILE_DONE)) return; // the reason takes a key test
    char refused[24];
    if (name_refused) shown_name(name_count, refused, sizeof refused);
    report_file_done(name_refused ? refused : name, byte_count, kept ? 1 : 0,
                     kept ? "" : end_reason(result, name_refused));
}

// One file attempt after a name packet was accepted. A name packet in its middle ends it unkept:
// then the count of that name packet, which is in name_buffer, else -1.
static int16_t receive_file(int16_t name_count) {
    int16_t result = 0;  // a refused name ends the attempt at once
    packet_forget_end(); // a new file: the last one's end packet is not coming again
    file_failed = false;
    byte_count = 0;
    bool name_ok = check_received_name(packet_data(), name_count, name) != 0;
    dest = name;
    dest_host = nullptr;
    if (name_ok) {
        con_clear_box(21, 20, 24, 60);
        report_named(name);
        timer_start();
        result = receive_words();
        if (result == PKT_PARAM) {
            create_file();
            result = receive_data();
        }
    } else {
        show_refused_name(name_count);
    }
    bool kept = finish_file(result);
    // The end packet is answered only now: ACK for a file that is in place, CAN for one that
    // is not, so the sender never counts a lost file as sent.
    if (result == PKT_END) packet_answer_end(kept);
    link_cancel_reply = 0;
    report_ended(byte_count, kept ? 1 : 0);
    transfer_stats.recv_centis += uint32_t(timer_elapsed());
    report_end(result, !name_ok, name_count, kept);
    return name_ok && result == PKT_NAME ? new_name_count : -1;
}

// ---- files over the fast link, whose frames fast_receive.cpp reads

static int64_t fast_size;      // the exact size its header announced
static bool partial;           // the file is written into its hidden partial copy, kept if it fails
static char copy_key[9];       // the partial copy's key
static int16_t answered;       // the answer to the file's header
static int16_t answered_count; // ... when its name was refused: the name's bytes
enum : int16_t { PARTIAL_DAYS = 7 }; // a partial copy left that long is given up

// The receiver holds the file unchanged: a file of that name, of the same size, the same date
// and its time within 2 s (one step of a DOS time, counted in those steps).
static bool unchanged(int64_t size, const uint8_t *stamp) {
    dos_find_data found;
    if (dos_find_first(target, 0, &found) != 0 || int64_t(found.size) != size ||
        found.date != uint16_t(stamp[8] | stamp[9] << 8))
        return false;
    uint16_t time = uint16_t(stamp[10] | stamp[11] << 8);
    int32_t a = (found.time >> 11) * 1800 + (found.time >> 5 & 63) * 30 + (found.time & 31);
    int32_t b = (time >> 11) * 1800 + (time >> 5 & 63) * 30 + (time & 31);
    return a - b <= 1 && b - a <= 1;
}

// The key of a file's partial copy: 4 hex digits of its name (upper case, as checked), 4 of its
// size, date and time as the FILE frame has them, so that every partial copy of a name can be
// found by the first four.
static void partial_key(const uint8_t *stamp, char *key) {
    uint32_t a = ~crc32_update(0xFFFFFFFF, reinterpret_cast<const uint8_t *>(shown),
                               uint16_t(strlen(shown)));
    uint32_t b = ~crc32_update(0xFFFFFFFF, stamp, 12);
    snprintf(key, 9, "%04X%04X", unsigned(a & 0xFFFF), unsigned(b & 0xFFFF));
}

// The CRC-32 of the first at bytes of the partial copy; false when they cannot be read.
static bool partial_crc(int64_t at, uint32_t *crc) {
    FILE *f = dos_fopen(temp_path, "rb");
    if (!f) return false;
    bool read = stream_crc(f, at, crc);
    fclose(f);
    return read;
}

// The answer refused, with its reason, on the receiver's title row and to the sender.
static int16_t refuse(const char *why) {
    snprintf(fast_refusal, FAST_REASON_MAX + 1, "%s", why);
    snprintf(failure_reason, sizeof failure_reason, "Refused: %s", why);
    show_reason();
    return ANSWER_REFUSE;
}

// A temporary copy in the directory the file goes to.
static FILE *create_copy(uint8_t mode) {
    char cut = target[target_dir];
    target[target_dir] = 0;
    FILE *f = dos_create_temp(target, temp_path, int16_t(sizeof temp_path), mode != 0 ? "wb" : "w");
    target[target_dir] = cut;
    return f;
}

// The file's copy: its partial one for a binary file (found again when an earlier attempt
// left one, unless resume is off), else a temporary one. *at: the bytes it already holds.
static bool open_copy(uint8_t mode, int64_t size, bool resume, int64_t *at) {
    *at = 0;
    // A receiver told --no-resume keeps no partial copy either.
    partial = fast_answers() && fast_resume && mode != 0 && size > 0 && size < 0x40000000;
    if (!partial) {
        file = create_copy(mode);
        return file != nullptr;
    }
    file = dos_open_partial(copy_key, resume ? 0 : 1, temp_path, int16_t(sizeof temp_path));
    if (!file) return false;
    long held_bytes = ftell(file);
    if (held_bytes > 0 && held_bytes < size) {
        *at = held_bytes;
        return true;
    }
    if (held_bytes == 0) return true;
    fclose(file); // not a copy of this file: a new one in its place
    file = dos_open_partial(copy_key, 1, temp_path, int16_t(sizeof temp_path));
    return file != nullptr;
}

// ---- trees: every name checked here, on the receiving side, before anything is made

// A DOS device: a name whose part before the dot is one of them is the device, whatever follows.
static bool device_name(const uint8_t *s, int16_t n) {
    char base[9];
    int16_t length = 0;
    while (length < n && length < 8 && s[length] != '.') {
        base[length] = char(s[length]);
        length++;
    }
    base[length] = 0;
    static const char devices[] = "CON\0PRN\0AUX\0NUL\0CLOCK$\0COM1\0COM2\0COM3\0COM4\0LPT1\0"
                                  "LPT2\0LPT3\0";
    for (const char *d = devices; *d; d += strlen(d) + 1)
        if (strcmp(base, d) == 0) return true;
    return false;
}

// The path: components of 8.3 names (no device, no "." or "..", which have no name before
// their dot, and no drive, whose colon is no allowed character) joined by single backslashes,
// no more than a DOS path holds, ending in the frame's name. Its count of components, or 0 when
// it is refused.
static int16_t check_tree_path(const uint8_t *path) {
    size_t n = strlen(reinterpret_cast<const char *>(path));
    if (n == 0 || n > TREE_PATH_MAX) return 0;
    int16_t parts = 0;
    for (size_t at = 0; at <= n;) {
        size_t end = at;
        while (end < n && path[end] != '\\')
            end++;
        int16_t length = int16_t(end - at);
        if (!is_8_3(path + at, length) || device_name(path + at, length)) return 0;
        parts++;
        if (end == n && strcmp(reinterpret_cast<const char *>(path + at), name) != 0) return 0;
        at = end + 1;
    }
    return parts;
}

// The host path: as many components as the path, joined by slashes, none empty, "." or "..",
// nor holding a control character. Each slash becomes a NUL, so that each is a name of its own.
static bool check_host_path(uint8_t *host, int16_t parts) {
    for (uint8_t *at = host;; at++) {
        uint8_t *end = at;
        while (*end && *end != '/') {
            if (*end < 32 || *end == 127) return false;
            end++;
        }
        size_t n = size_t(end - at);
        if (n == 0 || (n == 1 && at[0] == '.') || (n == 2 && at[0] == '.' && at[1] == '.'))
            return false;
        parts--;
        if (!*end) return parts == 0;
        *end = 0;
        at = end;
    }
}

// Host names: each directory of the path found or made by its host name, and target the DOS
// path that leads there, then to the entry's own DOS name when it is there already.
static int16_t open_by_host(const char *host, int16_t parts, bool directory, const char **why) {
    target[0] = 0;
    char dos[13];
    for (int16_t i = 0;; i++) {
        bool last = i + 1 == parts;
        bool there = dos_find_host(target, host, dos, int16_t(sizeof dos)) == 0;
        if (last && !directory) {
            static char leaf[TREE_LONG_MAX + 1]; // it outlives the frame it came in
            snprintf(leaf, sizeof leaf, "%s", host);
            dest_host = leaf;
            target_dir = uint16_t(strlen(target));
            target_there = there;
            if (there && target_dir + strlen(dos) < TARGET_SIZE) strcat(target, dos);
            return ANSWER_TAKE;
        }
        if (!there && (dos_make_dir_host(target, host) != 0 ||
                       dos_find_host(target, host, dos, int16_t(sizeof dos)) != 0)) {
            *why = "not writable";
            return ANSWER_REFUSE;
        }
        if (strlen(target) + strlen(dos) + 2 > TARGET_SIZE) {
            *why = "path too long";
            return ANSWER_REFUSE;
        }
        strcat(target, dos);
        uint16_t attrib;
        if (dos_get_attributes(target, &attrib) != 0 || !(attrib & DOS_ATTR_DIRECTORY)) {
            *why = "a file is in the way";
            return ANSWER_REFUSE;
        }
        if (last) return ANSWER_MADE;
        strcat(target, "\\");
        host += strlen(host) + 1;
    }
}

// The entry's directories, each one made when it is missing, and target its DOS path:
// ANSWER_MADE for a directory (dated where the host can), ANSWER_TAKE for a file, or
// ANSWER_REFUSE with why. A directory that cannot be made (a file of that name is there) leaves
// what goes into it without a place: it is refused there.
static int16_t tree_open(const fast_entry &entry, bool directory, uint16_t date, uint16_t time,
                         const char **why) {
    *why = "name not allowed";
    int16_t parts = check_tree_path(entry.path);
    uint8_t *host = const_cast<uint8_t *>(entry.host_path);
    bool hosted = dos_host_names() && *host; // elsewhere the host path is not looked at
    if (parts == 0 || (hosted && !check_host_path(host, parts))) return ANSWER_REFUSE;
    snprintf(target, TARGET_SIZE, "%s", reinterpret_cast<const char *>(entry.path));
    int16_t answer = ANSWER_TAKE;
    if (hosted) {
        static char as_sent[TREE_PATH_MAX + 1];
        memcpy(as_sent, target, sizeof as_sent);
        shown = as_sent;
        answer = open_by_host(reinterpret_cast<const char *>(host), parts, directory, why);
    } else {
        target_dir = 0;
        for (uint16_t at = 0; target[at]; at++) {
            if (target[at] != '\\') continue;
            target[at] = 0;
            dos_make_dir(target);
            target[at] = '\\';
            target_dir = uint16_t(at + 1);
        }
        uint16_t attrib;
        if (directory && (dos_make_dir(target) == 0 || (dos_get_attributes(target, &attrib) == 0 &&
                                                        (attrib & DOS_ATTR_DIRECTORY))))
            answer = ANSWER_MADE;
        else if (directory)
            answer = ANSWER_REFUSE, *why = "a file is in the way";
    }
    if (answer == ANSWER_MADE)
        dos_set_dir_time(target, date, time); // DOS cannot: the date of its making stays
    return answer;
}

// dos_replace onto dest, or onto the host name in the directory of target.
static int16_t put_in_place() {
    if (!dest_host) return dos_replace(temp_path, dest);
    char cut = target[target_dir];
    target[target_dir] = 0;
    int16_t r = dos_replace_host(temp_path, target, dest_host);
    target[target_dir] = cut;
    return r;
}

int16_t fast_file_open(const uint8_t *data, int16_t count, uint8_t mode, int64_t size,
                       const uint8_t *stamp, uint8_t flags, const fast_entry *entry, int64_t *at,
                       uint32_t *crc) {
    file_failed = false;
    file_open = false;
    byte_count = 0;

    fast_refusal[0] = 0;
    memcpy(packet_data(), data, size_t(count)); // where the name is shown from, as a packet's
    answered_count = 0;
    if (!check_received_name(data, count, name)) {
        snprintf(fast_refusal, FAST_REASON_MAX + 1, "name not allowed");
        show_refused_name(count);
        answered_count = count;
        return ANSWER_REFUSE;
    }
    snprintf(target, TARGET_SIZE, "%s", name);
    shown = target;
    target_dir = 0;
    target_there = true;
    dest_host = nullptr;
    const char *why = "";
    int16_t made = ANSWER_TAKE;
    if (entry)
        made = tree_open(*entry, (flags & FILE_DIRECTORY) != 0, uint16_t(stamp[8] | stamp[9] << 8),
                         uint16_t(stamp[10] | stamp[11] << 8), &why);
    dest = target;
    con_clear_box(21, 20, 24, 60);
    report_named(shown);
    timer_start();
    transfer_stats.recv_bytes += uint32_t(count + 8); // as the name and the words would count
    xfer_mode = mode;
    fast_size = size;
    // The table shows the size the classic link's receiver shows, in whole 256-byte units and
    // one more, so that a file looks the same whichever link carried it; past what that word
    // holds, the exact size. The percentage follows the exact size.
    int64_t table_size = size < 0x800000 ? ((size >> 8 < 1 ? 1 : size >> 8) + 1) * 256 : size;
    report_sized(table_size, mode);
    int16_t answer = ANSWER_TAKE;
    uint16_t attrib;
    partial_key(stamp, copy_key);
    if (made != ANSWER_TAKE) {
        answer = made == ANSWER_MADE ? made : refuse(why);
    } else if (!fast_answers()) {
        file = create_copy(mode);
    } else if ((flags & FILE_UPDATE) && target_there && unchanged(size, stamp)) {
        answer = ANSWER_SKIP;
    } else if (target_there && dos_get_attributes(target, &attrib) == 0 &&
               (attrib & (DOS_ATTR_READONLY | DOS_ATTR_DIRECTORY))) {
        answer = refuse("not writable");
    } else if (!open_copy(mode, size, !(flags & FILE_NO_RESUME), at)) {
        answer = refuse("not writable");
    } else {
        int64_t room = dos_free_space();
        if (room >= 0 && size - *at > room) {
            answer = refuse("too big for the free space");
            fclose(file);
            file = nullptr;
            if (*at == 0) dos_delete(temp_path);
        } else if (*at > 0 && partial_crc(*at, crc)) {
            answer = ANSWER_RESUME;
            byte_count = *at;
            report_resumed(*at);
        }
    }
    answered = answer;
    if (answer == ANSWER_SKIP || answer == ANSWER_REFUSE || answer == ANSWER_MADE) return answer;
    file_open = file != nullptr;
    if (!file) report_failure();
    return answer;
}

void fast_file_answered() {
    if (answered_count > 0) { // its name refused
        report_ended(0, fast_answers() ? XFER_REFUSED : 0);
        report_end(PKT_NAME, true, answered_count, false);
        return;
    }
    int16_t outcome = answered == ANSWER_SKIP   ? XFER_SKIPPED
                      : answered == ANSWER_MADE ? 1
                                                : XFER_REFUSED;
    report_ended(0, outcome);
    transfer_stats.recv_centis += uint32_t(timer_elapsed());
    if (transfer_wanted(XFER_FILE_DONE))
        report_file_done(shown, 0, outcome, answered == ANSWER_REFUSE ? failure_reason : "");
}

bool fast_file_restart() {
    if (!file_open || !partial || !file) return false;
    fclose(file);
    file = dos_open_partial(copy_key, 1, temp_path, int16_t(sizeof temp_path));
    byte_count = 0;
    if (!file) report_failure();
    return true;
}

bool fast_file_write(const uint8_t *data, uint16_t count) {
    if (file_failed || !file) return false;
    // Flushed at once, so that a full disk shows in this burst and not at the close.
    if (fwrite(data, 1, count, file) != count || fflush(file) != 0) {
        report_failure();
        return false;
    }
    byte_count += count;
    transfer_stats.recv_bytes += count;
    report_progress(byte_count, percent_of(byte_count, fast_size));
    return true;
}

int16_t fast_file_close(bool complete, uint16_t date, uint16_t time, const char *why) {
    bool kept = false;
    if (file_open) {
        file_open = false;
        kept = complete && !file_failed && keep_file(true, date, time);
        if (!kept && file) fclose(file);
        file = nullptr;
        // A partial copy cut short stays hidden for a later resume; one that could not be
        // written (a full disk) would only hold the space.
        if (!kept && (!partial || file_failed || byte_count == 0 || byte_count >= fast_size))
            dos_delete(temp_path);
        if (kept) dos_sweep_partials(copy_key, PARTIAL_DAYS); // every other copy of the name
    }
    link_cancel_reply = 0;
    const char *reason = file_failed ? failure_reason : why;
    if (!kept) { // the reason the sender is told, cut to what a grant carries
        size_t n = strlen(reason);
        n = n < FAST_REASON_MAX ? n : FAST_REASON_MAX;
        memcpy(fast_refusal, reason, n);
        fast_refusal[n] = 0;
    }
    // With answers, a file this side could not keep is refused; one cut short is not.
    int16_t outcome = kept ? 1 : file_failed && fast_answers() ? XFER_REFUSED : 0;
    report_ended(byte_count, outcome);
    transfer_stats.recv_centis += uint32_t(timer_elapsed());
    if (transfer_wanted(XFER_FILE_DONE))
        report_file_done(shown, byte_count, outcome, kept ? "" : reason);
    return outcome;
}

void (*fast_session)();

void receive_files() {
    packet_forget_end();
    dos_remove_stale_temps(""); // what receivers that were killed left behind
    dos_sweep_partials(nullptr, PARTIAL_DAYS);
    report_table();
    con_cursor(0);
    for (;;) {
        con_frame(21, 20, 24, 60, 2);
        con_center(22, "Waiting for File...");
        con_center(23, "(Press any key to abort)");
        file_open = false;
        int16_t count = 0;
        while (!should_stop() && receive_packet(&count, PKT_NAME) != PKT_NAME && !fast_in_use) {
        }
        bool fast = fast_in_use;
        if (fast && fast_session && (fast_agreed.caps & FAST_CAP_SERVE)) {
            fast_session();
        } else if (fast) {
            report_fast();
            fast_receive_files();
        }
        if (should_stop()) { // the key stays for the menu to discard
            con_cursor(1);
            return;
        }
        if (fast) continue; // the fast batch is over: wait for the next
        while (count >= 0)
            count = receive_file(count);
    }
}
