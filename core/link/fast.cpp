// The fast link's negotiation and frames (docs/protocol.md). The offer and the acceptance ride on
// the classic link's request for a name (link.cpp); the frames carry the rest of the batch.
#include "link/fast.h"

#include "common/stop.h"
#include "layer/layer.h"
#include "link/link.h"

#include <cstring>

bool fast_allowed = true;
fast_terms fast_agreed;
bool fast_in_use;
bool fast_update;
bool fast_resume = true;
bool fast_serve_role;
bool fast_needed;
fast_grant fast_first_grant;
static bool failed_in_batch; // the extension failed in this batch: classic until it ends
static bool batch_begun;     // the sender answered a request of this batch
static uint8_t again[4];     // bytes read past a damaged frame's end, to read again (see below)
static uint8_t again_at, again_end;
// The sender: an acceptance of this batch was answered with NAK; the receiver's next request is
// still to decide between the acceptance again and the classic link.
static bool acceptance_refused;
static bool refusal_open;

void fast_batch_start() {
    again_at = again_end = 0;
    failed_in_batch = false;
    batch_begun = false;
    fast_in_use = false;
    acceptance_refused = false;
    refusal_open = false;
}

void fast_batch_failed() {
    failed_in_batch = true;
    fast_in_use = false;
}

bool fast_batch_ok() {
    return !failed_in_batch;
}

// ---- CRC-32 (reflected 0xEDB88320)

// Four bits at a time: a 64-byte table fits TALLIVER.COM.
static const uint32_t crc_nibble[16] = {
    0x00000000, 0x1DB71064, 0x3B6E20C8, 0x26D930AC, 0x76DC4190, 0x6B6B51F4, 0x4DB26158, 0x5005713C,
    0xEDB88320, 0xF00F9344, 0xD6D6A3E8, 0xCB61B38C, 0x9B64C2B0, 0x86D3D2D4, 0xA00AE278, 0xBDBDF21C,
};

uint32_t crc32_update_small(uint32_t crc, const uint8_t *data, uint16_t count) {
    for (uint16_t position = 0; position < count; position++) {
        crc ^= data[position];
        crc = (crc >> 4) ^ crc_nibble[crc & 15];
        crc = (crc >> 4) ^ crc_nibble[crc & 15];
    }
    return crc;
}

#ifdef TALLIVER_SMALL_CRC
uint32_t crc32_update(uint32_t crc, const uint8_t *data, uint16_t count) {
    return crc32_update_small(crc, data, count);
}
#else
// A byte at a time, from a 1 KiB table made by the compiler: every received byte passes here.
struct crc_byte_table {
    uint32_t entry[256];
    constexpr crc_byte_table() : entry() {
        for (uint32_t byte = 0; byte < 256; byte++) {
            uint32_t crc = byte;
            for (uint8_t bit = 0; bit < 8; bit++)
                crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
            entry[byte] = crc;
        }
    }
};
static constexpr crc_byte_table crc_bytes;

uint32_t crc32_update(uint32_t crc, const uint8_t *data, uint16_t count) {
    for (uint16_t position = 0; position < count; position++)
        crc = (crc >> 8) ^ crc_bytes.entry[(crc ^ data[position]) & 0xFF];
    return crc;
}
#endif

// ---- offer and acceptance: 25 bytes, printable from the second on

enum : uint8_t { ESC = 27, CR = 13 };
static constexpr uint8_t TERMS_BYTES = 25;

static void put_hex(uint8_t *out, uint32_t value, uint8_t digits) {
    for (uint8_t i = digits; i-- > 0; value >>= 4)
        out[i] = uint8_t("0123456789ABCDEF"[value & 15]);
}

static bool get_hex(const uint8_t *in, uint8_t digits, uint32_t *value) {
    uint32_t v = 0;
    for (uint8_t i = 0; i < digits; i++) {
        uint8_t c = in[i];
        uint8_t d = c >= '0' && c <= '9'   ? uint8_t(c - '0')
                    : c >= 'A' && c <= 'F' ? uint8_t(c - 55)
                                           : 16;
        if (d == 16) return false;
        v = v << 4 | d;
    }
    *value = v;
    return true;
}

static void encode_terms(uint8_t *out, uint8_t kind, const fast_terms &terms) {
    out[0] = ESC;
    out[1] = 'T';
    out[2] = 'L';
    out[3] = kind;
    put_hex(out + 4, terms.version, 2);
    put_hex(out + 6, terms.caps, 4);
    put_hex(out + 10, terms.frame, 4);
    put_hex(out + 14, terms.burst_kib, 2);
    put_hex(out + 16, ~crc32_update(0xFFFFFFFF, out + 1, 15), 8);
    out[24] = CR;
}

static bool decode_terms(const uint8_t *in, uint8_t kind, fast_terms *terms) {
    uint32_t version, caps, frame, burst, crc;
    if (in[0] != ESC || in[1] != 'T' || in[2] != 'L' || in[3] != kind || in[24] != CR) return false;
    if (!get_hex(in + 4, 2, &version) || !get_hex(in + 6, 4, &caps) ||
        !get_hex(in + 10, 4, &frame) || !get_hex(in + 14, 2, &burst) || !get_hex(in + 16, 8, &crc))
        return false;
    if (crc != ~crc32_update(0xFFFFFFFF, in + 1, 15)) return false;
    if (version < 1 || frame < FAST_FRAME_MIN || frame > FAST_FRAME_MAX || burst < 1) return false;
    *terms = {uint8_t(version), uint16_t(caps), uint16_t(frame), uint8_t(burst)};
    return true;
}

static fast_terms own_terms() {
    // A server and its commanding side move single files, each under a name its request
    // checked: neither offers trees, whose paths would go past those checks.
    uint16_t caps =
        FAST_CAP_LINK | FAST_CAP_ANSWERS | (fast_serve_role ? FAST_CAP_SERVE : FAST_CAP_TREES);
    return {FAST_VERSION, caps, FAST_FRAME_MAX, FAST_BURST_KIB};
}

// Both sides' terms: the smaller of each.
static fast_terms agree(const fast_terms &theirs) {
    fast_terms own = own_terms();
    return {theirs.version < own.version ? theirs.version : own.version,
            uint16_t(theirs.caps & own.caps), theirs.frame < own.frame ? theirs.frame : own.frame,
            theirs.burst_kib < own.burst_kib ? theirs.burst_kib : own.burst_kib};
}

// ---- the receiver's side

bool fast_offer() {
    if (!fast_allowed || failed_in_batch || fast_in_use) return false;
    uint8_t offer[TERMS_BYTES];
    encode_terms(offer, 'O', own_terms());
    for (uint8_t byte : offer)
        port_put(byte);
    return true;
}

bool fast_take_acceptance(int16_t first, int16_t second, int16_t third) {
    uint8_t in[TERMS_BYTES] = {uint8_t(first), uint8_t(second), uint8_t(third)};
    fast_terms terms;
    if (port_read_block(TERMS_BYTES - 3, in + 3) == 0 && decode_terms(in, 'A', &terms) &&
        (terms.caps & FAST_CAP_LINK)) {
        fast_terms own = own_terms();
        if (terms.version <= own.version && terms.frame <= own.frame &&
            terms.burst_kib <= own.burst_kib && (terms.caps & ~own.caps) == 0) {
            fast_agreed = terms;
            fast_in_use = true;
            return true;
        }
    }
    // A damaged acceptance (its kind byte lost or damaged too) ends the extension for the
    // batch, and the sender, which sees the NAK, goes classic as no offer comes again. Anything
    // else is no answer to this offer: an offer of a peer that was itself receiving, still on
    // the line, or noise; the next request offers again, and the sender accepts it again.
    if (in[1] == 'T' && in[2] == 'L' && in[3] != 'O') fast_batch_failed();
    return false;
}

// ---- the sender's side

static uint8_t offer_in[TERMS_BYTES]; // the offer being read
static uint8_t offer_length;          // its bytes so far; 0 none
static bool offer_taken;              // a whole, valid offer came since the last SYN
static fast_terms offered;
static bool offer_begun; // an offer's first byte came since the last SYN, whole or not

void fast_offer_byte(int16_t byte) {
    if (byte == ESC) {
        offer_length = 0;
        offer_begun = true;
    }
    if (offer_length == 0 && byte != ESC) return;
    offer_in[offer_length++] = uint8_t(byte);
    if (offer_length < TERMS_BYTES) return;
    offer_length = 0;
    offer_taken = decode_terms(offer_in, 'O', &offered) && (offered.caps & FAST_CAP_LINK);
}

bool fast_offer_pending() {
    bool taken = offer_taken && fast_allowed && !failed_in_batch && !fast_in_use;
    offer_taken = false; // an offer holds for the SYN right after it only
    offer_length = 0;
    if (taken) offer_begun = false;
    if (refusal_open && !taken) fast_batch_failed(); // the receiver has gone classic
    refusal_open = false;
    return taken;
}

uint16_t fast_offered_caps() {
    return offered.caps;
}

bool fast_wait_for_offer() {
    bool begun = offer_begun;
    offer_begun = false;
    if (!fast_allowed || failed_in_batch || fast_in_use) return false;
    bool first = !batch_begun;
    batch_begun = true;
    // The batch's first request may have come before the sender listened, its offer gone or
    // cut (a serial chip keeps only its last byte; a line read from the middle of a stream of
    // requests starts inside one), and a request after an offer cut short: the next brings its
    // offer whole. A classic receiver asks again after a poll: once a batch.
    return begun || first;
}

// An offer and its request that crossed the acceptance on the line: the receiver asked again
// before the acceptance reached it, and takes the acceptance as the answer to that request.
// Answered with the acceptance again, at most this often, for a receiver that missed it.
enum : uint8_t { ACCEPTANCE_REPEATS = 2 };

int16_t fast_accept(fast_grant *grant) {
    fast_terms terms = agree(offered);
    uint8_t out[TERMS_BYTES];
    encode_terms(out, 'A', terms);
    port_put(out[0]);
    // Requests the receiver queued meanwhile, as the classic sender drops them after its first
    // byte: what comes after the acceptance is the receiver's answer to it.
    while (port_status() == 1)
        port_get_wait();
    for (uint8_t i = 1; i < TERMS_BYTES; i++)
        port_put(out[i]);
    fast_agreed = terms;
    fast_in_use = true; // for fast_read_grant's length checks
    int16_t answer = fast_read_grant(grant, FAST_GRANT_SILENCES, true);
    for (uint8_t repeats = 0; answer == FAST_ASKED; repeats++) {
        if (repeats == ACCEPTANCE_REPEATS) {
            answer = SYN;
            break;
        }
        for (uint8_t byte : out)
            port_put(byte);
        answer = fast_read_grant(grant, FAST_GRANT_SILENCES, true);
    }
    // A NAK is a header the receiver could not read, which need not have been the acceptance:
    // this side's own offers from a batch it received moments before can still be on their
    // way through a slow serial path (DOSBox holds them while its program does not read), and
    // the receiver drops the acceptance with them. It stops offering after an acceptance it saw
    // damaged and offers again after anything else, so its next request decides; the
    // acceptance goes again once a batch.
    if (answer == NAK && !acceptance_refused) {
        acceptance_refused = true;
        refusal_open = true;
        fast_in_use = false;
    } else if (answer != FAST_GRANTED) {
        fast_batch_failed();
    }
    return answer;
}

// ---- frames

void fast_send_frame(uint8_t type, uint8_t file, uint32_t offset, const uint8_t *data,
                     uint16_t length) {
    uint8_t header[9] = {FRAME_MARK,
                         type,
                         file,
                         uint8_t(offset),
                         uint8_t(offset >> 8),
                         uint8_t(offset >> 16),
                         uint8_t(offset >> 24),
                         uint8_t(length),
                         uint8_t(length >> 8)};
    uint32_t crc = crc32_update(0xFFFFFFFF, header + 1, 8);
    crc = ~crc32_update(crc, data, length);
    for (uint8_t byte : header)
        port_put(byte);
    for (uint16_t position = 0; position < length; position++)
        port_put(data[position]);
    for (uint8_t shift = 0; shift < 32; shift += 8)
        port_put(uint8_t(crc >> shift));
}

// The grant's data: its fields, the ranges, and with answers the resume and the reason.
enum : uint16_t { GRANT_DATA_MAX = 8 + 8 * FAST_RANGES + 5 + FAST_REASON_MAX };

static uint16_t longest_data(uint8_t type) {
    switch (type) {
    case FRAME_DATA: return fast_agreed.frame;
    case FRAME_FILE: return fast_trees() ? FILE_FRAME_MAX : 13 + 13 + 1; // flags with answers
    case FRAME_END: return 8;
    case FRAME_GRANT: return GRANT_DATA_MAX;
    case FRAME_REQUEST: return SERVE_REQUEST_MAX;
    case FRAME_REPLY: return fast_agreed.frame;
    case FRAME_ABORT:
    case FRAME_OVER:
    case FRAME_BYE:
    case FRAME_CANCEL: return 0;
    default: return 0xFFFF; // not a frame
    }
}

// A frame that lost a byte on the line reads that many bytes of the next frame as its own CRC,
// the next frame's mark among them. Those bytes, from the last mark among the CRC's four on,
// are read again as the start of the next frame, which is then not lost as well. (The type
// byte after a mark is a letter, never a mark: the last mark is the right one.)
static int16_t frame_get() {
    if (again_at < again_end) return again[again_at++];
    return port_get();
}

static int16_t frame_read_block(int16_t count, uint8_t *buffer) {
    while (count > 0 && again_at < again_end) {
        *buffer++ = again[again_at++];
        count--;
    }
    return count > 0 ? port_read_block(count, buffer) : 0;
}

static void read_again_from_last_mark(const uint8_t *check) {
    for (uint8_t at = 4; at-- > 0;)
        if (check[at] == FRAME_MARK) {
            again_end = uint8_t(4 - at);
            memcpy(again, check + at, again_end);
            again_at = 0;
            return;
        }
}

int16_t fast_read_header(fast_header *header, int16_t *other) {
    int16_t byte = frame_get();
    if (byte < 0) return FRAME_SILENT;
    if (byte != FRAME_MARK) {
        *other = byte;
        return FRAME_OTHER;
    }
    uint8_t in[8];
    if (frame_read_block(8, in) != 0) return FRAME_BAD;
    header->type = in[0];
    header->file = in[1];
    header->offset =
        uint32_t(in[2]) | uint32_t(in[3]) << 8 | uint32_t(in[4]) << 16 | uint32_t(in[5]) << 24;
    header->length = uint16_t(in[6] | in[7] << 8);
    uint16_t longest = longest_data(header->type);
    if (longest == 0xFFFF || header->length > longest) return FRAME_BAD;
    header->crc = crc32_update(0xFFFFFFFF, in, 8);
    return FRAME_OK;
}

bool fast_read_body(fast_header *header, uint8_t *data) {
    uint8_t dropped[255];
    uint16_t done = 0;
    while (done < header->length) {
        uint16_t chunk = header->length - done < 255 ? uint16_t(header->length - done) : 255;
        uint8_t *into = data ? data + done : dropped;
        if (frame_read_block(int16_t(chunk), into) != 0) return false;
        if (!data) header->crc = crc32_update(header->crc, into, chunk);
        done = uint16_t(done + chunk);
    }
    uint8_t check[4];
    if (frame_read_block(4, check) != 0) return false;
    // The data's CRC after the whole frame came: nothing between its bytes but reading them.
    if (data) header->crc = crc32_update(header->crc, data, header->length);
    uint32_t crc = uint32_t(check[0]) | uint32_t(check[1]) << 8 | uint32_t(check[2]) << 16 |
                   uint32_t(check[3]) << 24;
    if (crc == ~header->crc) return true;
    read_again_from_last_mark(check);
    return false;
}

// ---- grants

static uint16_t put32(uint8_t *out, uint16_t at, uint32_t value) {
    for (uint8_t shift = 0; shift < 32; shift += 8)
        out[at++] = uint8_t(value >> shift);
    return at;
}

void fast_send_grant(const fast_grant &grant) {
    uint8_t data[GRANT_DATA_MAX] = {grant.serial, grant.last, grant.header};
    put32(data, 3, grant.limit);
    data[7] = grant.ranges;
    uint16_t length = 8;
    for (uint8_t r = 0; r < grant.ranges; r++) {
        length = put32(data, length, grant.range_start[r]);
        length = put32(data, length, grant.range_end[r]);
    }
    if (fast_answers()) {
        data[length++] = grant.resume;
        if (grant.resume) length = put32(data, length, grant.crc);
        if (grant.last == LAST_REFUSED || grant.last == LAST_NOT_KEPT)
            for (const char *c = grant.reason; *c && length < GRANT_DATA_MAX; c++)
                data[length++] = uint8_t(*c);
    }
    fast_send_frame(FRAME_GRANT, grant.file, grant.next, data, length);
}

static uint32_t get32(const uint8_t *in) {
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

static bool parse_grant(const fast_header &header, const uint8_t *data, fast_grant *grant) {
    if (header.length < 8) return false;
    uint8_t ranges = data[7];
    uint16_t at = uint16_t(8 + 8 * ranges);
    bool answers = fast_answers();
    if (ranges > FAST_RANGES || data[1] > (answers ? LAST_REFUSED : LAST_NONE) || data[2] > 1 ||
        header.length < at + (answers ? 1 : 0) || (!answers && header.length != at))
        return false;
    grant->file = header.file;
    grant->next = header.offset;
    grant->serial = data[0];
    grant->last = data[1];
    grant->header = data[2];
    grant->limit = get32(data + 3);
    grant->ranges = ranges;
    for (uint8_t r = 0; r < ranges; r++) {
        grant->range_start[r] = get32(data + 8 + 8 * r);
        grant->range_end[r] = get32(data + 12 + 8 * r);
    }
    grant->resume = 0;
    grant->reason[0] = 0;
    if (!answers) return true;
    grant->resume = data[at++] != 0;
    if (grant->resume) {
        if (header.length < at + 4) return false;
        grant->crc = get32(data + at);
        at = uint16_t(at + 4);
    }
    // The reason is the peer's text: shown on this screen only as printable ASCII.
    uint8_t n = 0;
    for (; at < header.length && n < FAST_REASON_MAX; at++)
        grant->reason[n++] = data[at] >= 32 && data[at] < 127 ? char(data[at]) : '?';
    grant->reason[n] = 0;
    return true;
}

int16_t fast_read_grant(fast_grant *grant, int16_t silences, bool classic_answers) {
    for (int16_t quiet = 0; quiet < silences;) {
        fast_header header;
        int16_t other = 0;
        int16_t got = fast_read_header(&header, &other);
        if (got == FRAME_SILENT) {
            quiet++;
            link_indicator(0);
            if (should_stop()) return FAST_STOPPED;
            continue;
        }
        if (got == FRAME_OTHER) {
            // Right after the acceptance, the classic link's answers: the receiver refused it,
            // unless the SYN is a request with its offer that crossed the acceptance.
            // Later they are noise, or a frame cut short by a lost byte: only silence counts.
            if (!classic_answers) continue;
            if (other == SYN && offer_taken) {
                offer_taken = false;
                return FAST_ASKED;
            }
            if (other == SYN || other == NAK || other == CAN) return other;
            fast_offer_byte(other);
            continue;
        }
        if (got != FRAME_OK) continue;
        uint8_t data[GRANT_DATA_MAX];
        bool small = header.type == FRAME_GRANT || header.type == FRAME_CANCEL;
        if (!small) { // not the receiver's: let it go by
            fast_read_body(&header, nullptr);
            continue;
        }
        if (!fast_read_body(&header, data)) continue;
        if (header.type == FRAME_CANCEL) return FAST_CANCELLED;
        if (parse_grant(header, data, grant)) return FAST_GRANTED;
    }
    return FAST_SILENT;
}
