// The fast link's receiving side: it grants each burst, keeps the frames that came whole in
// transfer_buffer at their place in the stream, writes out what is contiguous and asks again
// for the rest.
#include "common/app.h"
#include "common/stop.h"
#include "layer/layer.h"
#include "link/fast.h"
#include "link/link.h"
#include "transfer/fast.h"
#include "transfer/transfer.h"

#include <cstring>

static fast_grant grant;   // the grant in force
static int64_t next;       // stream bytes before it are written
static uint16_t credit;    // new bytes a grant asks for: beyond next, besides what is held
static int64_t granted_to; // the limit of the last grant
static int16_t clean_bursts;
static int64_t granted_from; // next when the last grant went out
static bool arrived;         // a frame of the file came since the last grant
// Since the last grant, a data frame came that left room for no more than one like it before
// the limit, or the end frame came: the burst is all but over, and only its last frames and
// `O` are still to come. The sender sends a burst without pauses, so a short silence now
// means they were lost (port_quick_silence), not the half second of a whole poll limit.
static bool ending;
// Frames held beyond next: ranges of transfer_buffer, which starts at next; sorted, apart.
static uint16_t held_start[FAST_RANGES], held_end[FAST_RANGES];
static uint8_t held;
// The file under way.
static bool have_header, file_began, end_known, length_wrong;
static int64_t stream_end, announced;
static uint8_t file_mode;
static uint16_t file_date, file_time;
static uint8_t answer_last; // answers: the last of a file skipped or refused at its header

static void send_grant(uint8_t last) {
    grant.serial++;
    grant.last = last;
    memcpy(grant.reason, fast_refusal, sizeof grant.reason);
    grant.header = have_header;
    grant.next = uint32_t(next);
    // Held frames do not come again, so the burst asks for as many new bytes as the credit
    // says, as far as the buffer goes: bursts keep their length after a loss.
    uint16_t span = credit;
    for (uint8_t r = 0; r < held; r++)
        span = uint16_t(span + (held_end[r] - held_start[r]));
    if (span > TRANSFER_BUFFER_SIZE) span = TRANSFER_BUFFER_SIZE;
    granted_to = next + span;
    grant.limit = uint32_t(granted_to);
    grant.ranges = held;
    for (uint8_t r = 0; r < held; r++) {
        grant.range_start[r] = uint32_t(next + held_start[r]);
        grant.range_end[r] = uint32_t(next + held_end[r]);
    }
    fast_send_grant(grant);
    granted_from = next;
    arrived = ending = false;
}

static void new_file(uint8_t number) {
    grant.file = number;
    next = 0;
    held = 0;
    have_header = file_began = end_known = length_wrong = false;
    grant.resume = 0;
    answer_last = LAST_NOT_KEPT;
}

static bool overlaps_held(uint16_t start, uint16_t end) {
    for (uint8_t r = 0; r < held; r++)
        if (start < held_end[r] && held_start[r] < end) return true;
    return false;
}

// A range that came whole; merged with its neighbours. With no room left, the furthest goes.
static void hold(uint16_t start, uint16_t end) {
    uint8_t at = 0;
    while (at < held && held_start[at] < start)
        at++;
    if (held == FAST_RANGES) {
        if (at == held) return;
        held--;
    }
    memmove(held_start + at + 1, held_start + at, sizeof held_start[0] * (held - at));
    memmove(held_end + at + 1, held_end + at, sizeof held_end[0] * (held - at));
    held_start[at] = start;
    held_end[at] = end;
    held++;
    for (uint8_t r = 0; r + 1 < held;) {
        if (held_end[r] < held_start[r + 1]) {
            r++;
            continue;
        }
        if (held_end[r + 1] > held_end[r]) held_end[r] = held_end[r + 1];
        memmove(held_start + r + 1, held_start + r + 2, sizeof held_start[0] * (held - r - 2));
        memmove(held_end + r + 1, held_end + r + 2, sizeof held_end[0] * (held - r - 2));
        held--;
    }
}

// Writes out what is contiguous from next, and moves what is held beyond it down.
static void write_contiguous() {
    if (held == 0 || held_start[0] != 0) return;
    uint16_t done = held_end[0];
    fast_file_write(transfer_buffer, done);
    uint16_t rest = held_end[held - 1] - done;
    memmove(transfer_buffer, transfer_buffer + done, rest);
    for (uint8_t r = 1; r < held; r++) {
        held_start[r - 1] = uint16_t(held_start[r] - done);
        held_end[r - 1] = uint16_t(held_end[r] - done);
    }
    held--;
    next += done;
}

// The end of the NUL-terminated field at `at` within the frame's count bytes: its NUL, or count.
static uint16_t field_end(const uint8_t *data, uint16_t at, uint16_t count) {
    while (at < count && data[at] != 0)
        at++;
    return at;
}

// The FILE frame is read into transfer_buffer, which holds nothing yet of a file whose header
// has not come (no data frame is kept before it), nor of one resumed whose sender's copy
// differed (its header comes again before any data). Any other time it comes again, its data is
// dropped: it can only say what the first one said.
static void read_file_frame(fast_header &header) {
    uint8_t *data = transfer_buffer;
    bool again = have_header;
    if (!fast_read_body(&header, again && held > 0 ? nullptr : data) || header.length < 14 ||
        (again && held > 0))
        return;
    // The name with its NUL; with answers, a flags byte follows it; with trees, the path and
    // the host path, each with its NUL. A field cut short is an empty one.
    uint16_t count = header.length;
    uint16_t name_end = field_end(data, 13, count);
    uint8_t flags = name_end + 1 < count ? data[name_end + 1] : 0;
    fast_entry entry = {nullptr, nullptr};
    if (fast_trees() && !again) {
        uint16_t path_at = uint16_t(name_end + 2), path_end = field_end(data, path_at, count);
        uint16_t host_at = uint16_t(path_end + 1), host_end = field_end(data, host_at, count);
        static const uint8_t none[1] = {0}; // a frame cut short: a path that is refused
        entry.path = host_end < count ? data + path_at : none;
        entry.host_path = host_end < count ? data + host_at : none;
    }
    if (name_end < count) header.length = uint16_t(name_end + 1);
    if (have_header) {
        // The sender's copy differs from the one resumed: the file again from its start.
        if (grant.resume && (flags & FILE_NO_RESUME) && fast_file_restart()) {
            grant.resume = 0;
            next = 0;
            held = 0;
        }
        return;
    }
    have_header = true;
    file_mode = data[0] != 0 ? 1 : 0;
    announced = 0;
    for (uint8_t i = 8; i-- > 0;)
        announced = int64_t(uint64_t(announced) << 8 | data[1 + i]);
    file_date = uint16_t(data[9] | data[10] << 8);
    file_time = uint16_t(data[11] | data[12] << 8);
    int64_t at = 0;
    int16_t answer =
        fast_file_open(data + 13, int16_t(header.length - 13), file_mode, announced, data + 1,
                       flags, entry.path ? &entry : nullptr, &at, &grant.crc);
    file_began = answer == ANSWER_TAKE || answer == ANSWER_RESUME;
    answer_last = answer == ANSWER_SKIP   ? LAST_SKIPPED
                  : answer == ANSWER_MADE ? LAST_KEPT
                  : fast_answers()        ? LAST_REFUSED
                                          : LAST_NOT_KEPT;
    if (answer == ANSWER_RESUME) {
        grant.resume = 1;
        next = at;
    }
}

static void read_data_frame(fast_header &header) {
    int64_t at = next + int32_t(header.offset - uint32_t(next));
    int64_t end = at + header.length;
    bool placed = have_header && at >= next && end <= granted_to && header.length > 0 &&
                  !overlaps_held(uint16_t(at - next), uint16_t(end - next));
    if (!placed) {
        fast_read_body(&header, nullptr);
        return;
    }
    if (!fast_read_body(&header, transfer_buffer + (at - next))) {
        transfer_stats.recv_errors++;
        return;
    }
    transfer_stats.recv_packets++;
    hold(uint16_t(at - next), uint16_t(end - next));
    if (end + header.length >= granted_to) ending = true;
}

static void read_end_frame(fast_header &header) {
    uint8_t data[8];
    if (!fast_read_body(&header, data)) return;
    stream_end = 0;
    for (uint8_t i = 8; i-- > 0;)
        stream_end = int64_t(uint64_t(stream_end) << 8 | data[i]);
    end_known = true;
    ending = true;
}

// A burst that lost more than a quarter of what was granted (a receiver that cannot keep up, a
// line that fails in long stretches) halves the credit, down to a frame; a run of bursts that
// did not doubles it again. Scattered losses leave it alone: the lost frames go again within
// the next burst, and a smaller one would only add turns of the line.
static void follow_the_line(int64_t expected) {
    uint16_t burst = uint16_t(fast_agreed.burst_kib * 1024u);
    if (burst > TRANSFER_BUFFER_SIZE) burst = TRANSFER_BUFFER_SIZE;
    int64_t asked = expected - granted_from, lost = expected - next;
    for (uint8_t r = 0; r < held; r++)
        lost -= held_end[r] - held_start[r];
    if (asked <= 0) return; // nothing was asked: nothing to learn
    // With answers, a grant for a file whose header is not in brings the header alone: none
    // of the data it allowed was lost.
    if (fast_answers() && !grant.header) return;
    if (lost * 4 > asked) {
        credit = credit / 2 < fast_agreed.frame ? fast_agreed.frame : uint16_t(credit / 2);
        clean_bursts = 0;
    } else if (++clean_bursts >= 4 && credit < burst) {
        credit = credit * 2 > burst ? burst : uint16_t(credit * 2);
        clean_bursts = 0;
    }
}

// The file is over: kept or not (refused, with answers), or skipped or refused at its header;
// and the grant of the next one.
static void end_file(bool complete, const char *why) {
    uint8_t last = answer_last;
    if (file_began) {
        int16_t outcome = fast_file_close(complete, file_date, file_time, why);
        last = outcome == 1 ? LAST_KEPT : outcome == 0 ? LAST_NOT_KEPT : LAST_REFUSED;
    }
    bool answered = have_header && !file_began;
    new_file(uint8_t(grant.file + 1));
    send_grant(last);
    if (answered) fast_file_answered(); // shown once the sender has the answer: it may end the run
}

// After a burst: what is contiguous goes out; the file ends, or the rest is asked for.
static void burst_over() {
    int64_t expected = granted_to;
    if (end_known && stream_end < expected) expected = stream_end;
    write_contiguous();
    follow_the_line(expected);
    link_indicator(next < expected ? -1 : 1);
    if (end_known && next >= stream_end && have_header) {
        if (file_mode != 0 && stream_end != announced) length_wrong = true;
        end_file(next == stream_end && !length_wrong,
                 length_wrong ? "its length is not the one announced" : "the line failed");
        return;
    }
    if (have_header && !file_began) { // refused or skipped: nothing of it is kept
        end_file(false, "name refused");
        return;
    }
    send_grant(2);
}

// One frame; false when the batch is over (the sender's goodbye).
static bool take_frame(fast_header &header) {
    bool was_news = arrived;
    arrived = true;
    bool ours = header.file == grant.file;
    switch (ours                                                    ? header.type
            : header.type == FRAME_OVER || header.type == FRAME_BYE ? header.type
                                                                    : 0) {
    case FRAME_FILE: read_file_frame(header); break;
    case FRAME_DATA: read_data_frame(header); break;
    case FRAME_END: read_end_frame(header); break;
    case FRAME_ABORT:
        if (fast_read_body(&header, nullptr)) end_file(false, "aborted by the sender");
        break;
    case FRAME_OVER: // one that comes after its burst was answered (late) is not news
        if (!fast_read_body(&header, nullptr)) break;
        if (header.offset == grant.serial)
            burst_over();
        else
            arrived = was_news;
        break;
    case FRAME_BYE:
        if (!fast_read_body(&header, nullptr)) break;
        if (file_began) fast_file_close(false, 0, 0, "aborted by the sender");
        return false;
    default: fast_read_body(&header, nullptr); break;
    }
    return true;
}

static bool receive_frames() {
    uint16_t burst = uint16_t(fast_agreed.burst_kib * 1024u);
    credit = burst > TRANSFER_BUFFER_SIZE ? TRANSFER_BUFFER_SIZE : burst;
    clean_bursts = 0;
    grant.serial = 0;
    new_file(0);
    send_grant(2);
    for (int16_t quiet = 0;;) {
        fast_header header;
        int16_t other;
        port_quick_silence(ending);
        int16_t got = fast_read_header(&header, &other);
        if (should_stop()) {
            fast_send_frame(FRAME_CANCEL, grant.file, 0, nullptr, 0);
            if (file_began) fast_file_close(false, 0, 0, "stopped");
            fast_in_use = false;
            return true;
        }
        if (got == FRAME_SILENT) {
            link_indicator(0);
            if (++quiet == FAST_BURST_SILENCES) break;
            if (arrived) // the burst's end went missing: what came of it counts
                burst_over();
            else
                fast_send_grant(grant); // the same grant again, under the same serial
            continue;
        }
        if (got != FRAME_OK) continue;
        quiet = 0;
        if (!take_frame(header)) {
            fast_in_use = false;
            fast_batch_start(); // the sender said goodbye: the next batch may offer again
            return false;
        }
    }
    if (file_began) fast_file_close(false, 0, 0, "the line failed");
    fast_batch_failed();
    return false;
}

bool fast_receive_files() {
    bool more = receive_frames();
    port_quick_silence(0); // for whatever reads the line next
    return more;
}
