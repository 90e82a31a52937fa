// The fast link's sending side: each file in the bursts its receiver grants, every byte it has
// not confirmed kept at hand in transfer_buffer to go again.
#include "common/app.h"
#include "common/stop.h"
#include "layer/dos.h"
#include "link/fast.h"
#include "link/link.h"
#include "transfer/events.h"
#include "transfer/fast.h"
#include "transfer/transfer.h"

#include <cstring>

static fast_grant grant;   // the latest grant
static bool grant_at_hand; // ... not yet served
static bool served_any;    // a grant of this batch was served
static uint8_t served;     // its serial
static uint16_t frame;     // data length of the frames sent now
static uint8_t current;    // the number of the file under way, or of the next one

// The stream of the file under way: transfer_buffer holds its bytes from base on.
static int64_t base;
static uint16_t held;
static bool stream_over;
static int64_t sent_to;       // the last burst's end
static int64_t burst_sent;    // stream bytes the last burst carried, the ones sent again included
static uint16_t burst_frames; // ... in this many data frames
// The recent bursts as the line saw them: bytes of data frames put on it (their headers and
// CRCs included) and frames of them lost; both halve as more come, so old bursts fade.
static uint32_t line_bytes;
static uint16_t line_lost;
static int64_t confirmed;     // stream bytes the receiver confirmed so far
static bool header_confirmed; // ... and its header
// With answers: the receiver's resume point matched and the stream goes on from it, or it did
// not and the file goes from its start.
static bool resumed, whole;

char fast_refusal[FAST_REASON_MAX + 1];

// The statistics count what the receiver confirmed, as the classic link counts what it
// acknowledged: the name and its NUL and the eight bytes of its words once, then the stream.
static void count_confirmed(const fast_source &source, int64_t next, bool header) {
    if (header && !header_confirmed) {
        header_confirmed = true;
        transfer_stats.sent_bytes += uint32_t(strlen(source.name) + 1 + 8);
        transfer_stats.sent_packets++;
    }
    if (next > confirmed) { // at most a burst: 32 bits do, which every build divides
        uint32_t advance = uint32_t(next - confirmed);
        transfer_stats.sent_bytes += advance;
        transfer_stats.sent_packets += (advance + frame - 1) / frame;
        confirmed = next;
    }
}

void fast_send_begin() {
    grant = fast_first_grant;
    grant_at_hand = true;
    current = grant.file;
    served_any = false;
    frame = fast_agreed.frame;
    line_bytes = 0;
    line_lost = 0;
}

void fast_send_goodbye() {
    if (!fast_in_use) return;
    fast_send_frame(FRAME_BYE, grant.file, 0, nullptr, 0);
    fast_in_use = false;
}

// A 32-bit offset as the stream offset within 2 GiB of where the stream stands.
static int64_t full_offset(uint32_t offset) {
    return base + int32_t(offset - uint32_t(base));
}

// Eight bytes, low first, by steps of one byte: a 64-bit shift by a variable count needs a
// helper TALLIVER.COM does not have.
static void put64(uint8_t *out, int64_t value) {
    uint64_t v = uint64_t(value);
    for (uint8_t i = 0; i < 8; i++, v >>= 8)
        out[i] = uint8_t(v);
}

// The FILE frame: with trees, the entry's path and host path after the flags.
static void send_header(const fast_source &source) {
    uint8_t data[13 + 13 + 1 + TREE_PATH_MAX + 1] = {source.mode};
    put64(data + 1, source.length);
    data[9] = uint8_t(source.date);
    data[10] = uint8_t(source.date >> 8);
    data[11] = uint8_t(source.time);
    data[12] = uint8_t(source.time >> 8);
    size_t n = strlen(source.name);
    if (n > 12) n = 12;
    memcpy(data + 13, source.name, n);
    uint16_t length = uint16_t(13 + n + 1);
    if (fast_answers())
        data[length++] =
            uint8_t((fast_update ? FILE_UPDATE : 0) | (whole || !fast_resume ? FILE_NO_RESUME : 0) |
                    (source.directory && fast_trees() ? FILE_DIRECTORY : 0));
    if (fast_trees()) {
        const char *path = source.tree_path ? source.tree_path + source.tree_root : source.name;
        size_t p = strlen(path);
        if (p > TREE_PATH_MAX) p = TREE_PATH_MAX; // no longer path is sent: the walk leaves it out
        memcpy(data + length, path, p);
        length = uint16_t(length + p + 1);
        // The host path, where there are host names: the frame is made again with it.
        static uint8_t frame[FILE_FRAME_MAX];
        char *host = reinterpret_cast<char *>(frame + length);
        if (dos_host_names() && source.tree_path &&
            tree_host_path(source.tree_path, source.tree_root, host, TREE_LONG_MAX + 1,
                           source.in_tree)) {
            memcpy(frame, data, length);
            fast_send_frame(FRAME_FILE, grant.file, 0, frame, uint16_t(length + strlen(host) + 1));
            return;
        }
        data[length++] = 0; // none
    }
    fast_send_frame(FRAME_FILE, grant.file, 0, data, length);
}

// The receiver resumes at `at`: true when the CRC-32 of the file's first `at` bytes is the one
// its copy has; the file then stands at `at`, otherwise at its start.
static bool resume_matches(const fast_source &source, int64_t at) {
    if (source.mode == 0 || at <= 0 || at >= source.length) return false;
    uint32_t crc;
    if (stream_crc(source.file, at, &crc) && crc == grant.crc) return true;
    fseek(source.file, 0, SEEK_SET);
    return false;
}

// Answers: the header alone, until the receiver has answered it, or again from the file's
// start when its copy differed. True when that is the burst.
static bool header_burst(const fast_source &source, int64_t *read) {
    if (!fast_answers() || (grant.header && !grant.resume)) return false;
    if (grant.header && !resumed && !whole) {
        int64_t at = full_offset(grant.next);
        whole = !resume_matches(source, at);
        if (!whole) {
            resumed = true;
            base = confirmed = sent_to = *read = at;
            report_resumed(at);
        }
    }
    if (grant.header && !whole) return false;
    send_header(source);
    fast_send_frame(FRAME_OVER, grant.file, grant.serial, nullptr, 0);
    served = grant.serial;
    served_any = true;
    return true;
}

// Reads the stream on to limit and a byte beyond, as far as transfer_buffer goes: a stream that
// ends at the limit is then known to end there, and its `E` goes in this burst, not in one of its
// own a turn of the line later. False when the file changed.
static bool read_to(const fast_source &source, int64_t limit, int64_t *read) {
    if (!source.file) stream_over = true; // a directory
    while (!stream_over && base + held <= limit && held < TRANSFER_BUFFER_SIZE) {
        int64_t want = limit + 1 - base - held;
        size_t room = size_t(TRANSFER_BUFFER_SIZE - held);
        size_t n = fread(transfer_buffer + held, 1, want < int64_t(room) ? size_t(want) : room,
                         source.file);
        if (n == 0) {
            stream_over = true;
            return !source.changed(source.file, *read);
        }
        held = uint16_t(held + n);
        *read += int64_t(n);
    }
    return true;
}

// The bytes of [from, to) that no held range of the grant covers, in frames.
static void send_gap(int64_t from, int64_t to) {
    while (from < to) {
        int64_t n = to - from < frame ? to - from : frame;
        fast_send_frame(FRAME_DATA, grant.file, uint32_t(from), transfer_buffer + (from - base),
                        uint16_t(n));
        from += n;
        burst_sent += n;
        burst_frames++;
    }
}

static void send_missing(int64_t next, int64_t end) {
    int64_t at = next;
    for (uint8_t r = 0; r < grant.ranges && at < end; r++) {
        int64_t start = full_offset(grant.range_start[r]);
        int64_t stop = full_offset(grant.range_end[r]);
        if (start > at) send_gap(at, start < end ? start : end);
        if (stop > at) at = stop;
    }
    if (at < end) send_gap(at, end);
}

// Stream bytes of the last burst's span [next, sent_to) that the grant's ranges leave out: what
// it lost (more, when the receiver held more ranges than a grant names).
static int64_t lost_since(int64_t next) {
    int64_t lost = 0, at = next;
    for (uint8_t r = 0; r < grant.ranges && at < sent_to; r++) {
        int64_t start = full_offset(grant.range_start[r]);
        int64_t stop = full_offset(grant.range_end[r]);
        if (start > at) lost += (start < sent_to ? start : sent_to) - at;
        if (stop > at) at = stop;
    }
    if (at < sent_to) lost += sent_to - at;
    return lost;
}

// The frame length that costs the line least: a frame of L data bytes and 13 more is hit by a
// fault with a chance of about (L + 13) times the rate of faults, and then goes again; the
// sum of that and the 13 bytes a frame costs is smallest where L * L = 13 / rate. The rate is
// the recent bursts' lost frames per byte on the line. Frames shrink to that length at once and
// grow back by doubling, a burst at a time, up to the negotiated length.
static void follow_the_line(int64_t next) {
    if (!served_any || burst_frames == 0) return; // nothing sent: nothing to learn
    uint32_t lost = uint32_t(lost_since(next));   // within a burst: 32 bits divide on every build
    uint16_t lost_frames = uint16_t((lost + frame - 1) / frame);
    if (lost_frames > burst_frames) lost_frames = burst_frames;
    line_bytes += uint32_t(burst_sent) + uint32_t(burst_frames) * FAST_FRAME_OVERHEAD;
    line_lost = uint16_t(line_lost + lost_frames);
    while (line_bytes > 65536u) { // a few bursts' worth: the line may change
        line_bytes /= 2;
        line_lost = uint16_t(line_lost / 2);
    }
    uint16_t best = fast_agreed.frame;
    if (line_lost > 0) {
        uint32_t square = uint32_t(FAST_FRAME_OVERHEAD) * line_bytes / line_lost;
        uint32_t root = 0;
        for (uint32_t bit = uint32_t(1) << 30; bit > 0; bit >>= 2) { // integer square root
            if (square >= root + bit) {
                square -= root + bit;
                root = (root >> 1) + bit;
            } else {
                root >>= 1;
            }
        }
        if (root < best) best = root < FAST_FRAME_MIN ? FAST_FRAME_MIN : uint16_t(root);
    }
    frame = best < frame ? best : frame * 2 < best ? uint16_t(frame * 2) : best;
}

// One burst for the grant at hand. False when the file changed while it was read.
static bool serve(const fast_source &source, int64_t *read) {
    if (header_burst(source, read)) return true;
    int64_t next = full_offset(grant.next);
    count_confirmed(source, next, grant.header != 0);
    if (served_any && next < sent_to) transfer_stats.sent_retries++; // frames go again
    if (next > base && next <= base + held) { // confirmed: those bytes need not go again
        uint16_t done = uint16_t(next - base);
        memmove(transfer_buffer, transfer_buffer + done, held - done);
        held = uint16_t(held - done);
        base = next;
    }
    int64_t limit = full_offset(grant.limit);
    if (!read_to(source, limit, read)) return false;
    if (!grant.header) send_header(source);
    follow_the_line(next);
    int64_t end = base + held < limit ? base + held : limit;
    burst_sent = 0;
    burst_frames = 0;
    if (next >= base) send_missing(next, end);
    sent_to = end;
    if (stream_over && base + held <= limit) {
        uint8_t length[8];
        put64(length, base + held);
        fast_send_frame(FRAME_END, grant.file, uint32_t(base + held), length, 8);
    }
    fast_send_frame(FRAME_OVER, grant.file, grant.serial, nullptr, 0);
    served = grant.serial;
    served_any = true;
    return true;
}

static int16_t wait_for_grant() {
    int16_t answer = fast_read_grant(&grant, FAST_GRANT_SILENCES, false);
    if (answer == FAST_GRANTED) return LINK_ACKED;
    if (answer == FAST_STOPPED) return LINK_ABORTED;
    fast_batch_failed(); // silence: the line, or the receiver, is gone; or it cancelled
    if (answer == FAST_CANCELLED) return LINK_CANCELLED;
    return LINK_GAVE_UP;
}

int16_t fast_send_file(const fast_source &source, int64_t *acked) {
    const uint8_t number = current;
    base = 0;
    held = 0;
    stream_over = false;
    sent_to = 0;
    burst_sent = 0;
    burst_frames = 0;
    confirmed = 0;
    header_confirmed = false;
    resumed = whole = false;
    *acked = 0;
    int64_t read = 0;
    for (;;) {
        if (!grant_at_hand) {
            int16_t r = wait_for_grant();
            if (r == LINK_ABORTED) fast_send_goodbye();
            if (r != LINK_ACKED) return r;
        }
        grant_at_hand = false;
        if (grant.file == uint8_t(number + 1)) { // this file is over; the grant is the next one's
            grant_at_hand = true;
            current = grant.file;
            if (grant.last == LAST_KEPT) count_confirmed(source, read, true);
            *acked = grant.last == LAST_KEPT ? read : *acked;
            memcpy(fast_refusal, grant.reason, sizeof fast_refusal);
            if (grant.last == LAST_SKIPPED) return FAST_SKIPPED;
            if (grant.last == LAST_REFUSED) return FAST_REFUSED;
            return grant.last == LAST_KEPT ? int16_t(LINK_ACKED) : int16_t(FAST_NOT_KEPT);
        }
        if (grant.file != number || (served_any && grant.serial == served)) continue;
        if (!serve(source, &read)) {
            fast_send_frame(FRAME_ABORT, number, 0, nullptr, 0);
            current = uint8_t(number + 1);
            return SEND_CHANGED;
        }
        *acked = full_offset(grant.next);
        link_indicator(1);
        report_progress(*acked, percent_of(*acked, source.length));
        if (should_stop()) {
            fast_send_goodbye();
            return LINK_ABORTED;
        }
    }
}
