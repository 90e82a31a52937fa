// The server: a receiver whose wait for a name offers FAST_CAP_SERVE, and a session of requests
// for each commanding side that accepts it. Every path a request names is made into a DOS path
// here, component by component, and never leaves what is served.
#include "serve/serve.h"

#include "base/clocks.h"
#include "common/app.h"
#include "common/stop.h"
#include "layer/dos.h"
#include "layer/layer.h"
#include "link/fast.h"
#include "link/link.h"
#include "transfer/fast.h"
#include "transfer/receive.h"
#include "transfer/transfer.h"

#include <cctype>
#include <cerrno>
#include <cstring>

static char root[SERVE_PATH_MAX]; // what is served: "C:\WORK", or a drive's root
static char here[SERVE_PATH_MAX]; // the session's current directory, within it
static bool all_drives;           // a path may name another drive ("D:\GAMES")
bool (*serve_confined)(const char *dos_path);
bool (*serve_confine_to)(const char *dos_dir);

// A request's data at the end of transfer_buffer, and a reply built before it: the request
// needs no buffer of its own, and a reply is no longer than the room left.
constexpr uint16_t REPLY_ROOM = TRANSFER_BUFFER_SIZE - SERVE_REQUEST_MAX - 1;
static uint8_t *const request = transfer_buffer + REPLY_ROOM;

static uint16_t floor_length() {
    return all_drives ? 3 : uint16_t(strlen(root));
}

static bool enter(const char *dir) {
    dos_set_drive(int16_t(dir[0] - 'A'));
    return dos_change_dir(dir) == 0;
}

// A path of the commanding side ('/' or '\' between names; from the served root when it
// starts with one, else from the session's directory; "X:" first for a drive when drives are
// served) as a DOS path in out. ".." never climbs above the root. False for a drive not served,
// a name no DOS file can have, or a path too long.
static bool resolve(const char *in, char *out) {
    strcpy(out, *in == '/' || *in == '\\' ? root : here);
    while (*in == '/' || *in == '\\')
        in++;
    if (all_drives && isalpha(uint8_t(in[0])) && in[1] == ':') {
        int16_t drive = int16_t(toupper(uint8_t(in[0])) - 'A');
        if (!dos_drive_exists(drive)) return false;
        out[0] = char('A' + drive);
        strcpy(out + 1, ":\\");
        in += 2;
    }
    const uint16_t floor = floor_length();
    for (;;) {
        while (*in == '/' || *in == '\\')
            in++;
        if (!*in) return !serve_confined || serve_confined(out);
        uint8_t name[14];
        uint16_t n = 0;
        for (; *in && *in != '/' && *in != '\\'; in++) {
            if (n == 13 || *in == ':') return false;
            name[n++] = uint8_t(toupper(uint8_t(*in)));
        }
        name[n] = 0;
        size_t length = strlen(out);
        if (n == 1 && name[0] == '.') continue;
        if (n == 2 && name[0] == '.' && name[1] == '.') {
            if (length > floor) {
                char *cut = strrchr(out, '\\');
                cut[cut - out == 2 ? 1 : 0] = 0; // a drive's root keeps its backslash
            }
            continue;
        }
        char checked[24];
        if (!check_received_name(name, int16_t(n + 1), checked)) return false;
        if (length + n + 2 > SERVE_PATH_MAX) return false;
        if (out[length - 1] != '\\') out[length++] = '\\';
        memcpy(out + length, checked, n + 1);
    }
}

static uint8_t status_of_errno() {
    switch (errno) {
    case ENOENT:
    case ENOTDIR: return SERVE_NOT_FOUND;
    case EEXIST: return SERVE_EXISTS;
    case ENOTEMPTY: return SERVE_NOT_EMPTY;
    case ENOSPC: return SERVE_NO_SPACE;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case -1: return SERVE_REFUSED; // a critical error: write-protected, not ready
    default: return SERVE_FAILED;
    }
}

enum : int16_t { KIND_NONE, KIND_FILE, KIND_DIR };
static int16_t kind_of(const char *path) {
    if (strlen(path) == 3) return KIND_DIR; // a drive's root
    uint16_t attrib;
    if (dos_get_attributes(path, &attrib) != 0) return KIND_NONE;
    return attrib & DOS_ATTR_DIRECTORY ? KIND_DIR : KIND_FILE;
}

static void reply(uint8_t number, uint8_t status, const uint8_t *data, uint16_t length) {
    fast_send_frame(FRAME_REPLY, number, status, data, length);
}

static uint16_t put_le(uint8_t *out, uint16_t at, uint32_t value, uint8_t bytes) {
    for (uint8_t i = 0; i < bytes; i++, value >>= 8)
        out[at++] = uint8_t(value);
    return at;
}

// The entries of a directory (or the one file a path names) from the first'th on, as many as a
// frame holds, in transfer_buffer; hidden and system entries, "." and ".." are left out.
static uint8_t list(const char *path, uint32_t first, uint16_t *length) {
    int16_t kind = kind_of(path);
    if (kind == KIND_NONE) return SERVE_NOT_FOUND;
    char pattern[SERVE_PATH_MAX + 4];
    strcpy(pattern, path);
    if (kind == KIND_DIR) strcat(pattern, strlen(path) == 3 ? "*.*" : "\\*.*");
    uint8_t *out = transfer_buffer;
    uint16_t at = 1;
    out[0] = 0;
    dos_find_data found;
    uint32_t index = 0;
    for (int16_t r = dos_find_first(pattern, DOS_ATTR_DIRECTORY, &found); r == 0;
         r = dos_find_next(&found)) {
        if (found.name[0] == '.' || index++ < first) continue;
        uint16_t n = uint16_t(strlen(found.name) + 1);
        if (at + 9 + n > fast_agreed.frame || at + 9 + n > REPLY_ROOM) {
            out[0] = SERVE_MORE;
            break;
        }
        out[at++] = found.attrib;
        at = put_le(out, at, found.size, 4);
        at = put_le(out, at, found.date, 2);
        at = put_le(out, at, found.time, 2);
        memcpy(out + at, found.name, n);
        at = uint16_t(at + n);
    }
    *length = at;
    return SERVE_OK;
}

static int64_t sent_length;
static bool changed_length(FILE *, int64_t read) {
    return read != sent_length;
}

// The file to the commanding side, which grants it as a receiver does. False when the line
// failed: the session is over.
static bool send_file(const char *path, uint8_t number) {
    int16_t kind = kind_of(path);
    FILE *f = kind == KIND_FILE ? dos_fopen(path, "rb") : nullptr;
    // Its size and stamp as the directory has them: no seek in the stream before it is read.
    dos_find_data found;
    if (f && dos_find_first(path, DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM, &found) != 0) {
        fclose(f);
        f = nullptr;
    }
    if (!f) {
        reply(number,
              kind == KIND_NONE  ? SERVE_NOT_FOUND
              : kind == KIND_DIR ? SERVE_REFUSED
                                 : status_of_errno(),
              nullptr, 0);
        return true;
    }
    uint16_t date = found.date, time = found.time;
    sent_length = found.size;
    reply(number, SERVE_OK, nullptr, 0);
    bool went = false;
    if (fast_read_grant(&fast_first_grant, FAST_GRANT_SILENCES, false) == FAST_GRANTED) {
        fast_send_begin();
        fast_source source = {f,    strrchr(path, '\\') + 1, 1, sent_length, date,
                              time, changed_length};
        int64_t acked;
        fast_send_file(source, &acked);
        went = fast_in_use;
        fast_send_goodbye();
    }
    fclose(f);
    fast_in_use = went;
    return went;
}

// A file from the commanding side under path, into its directory. False when the line failed.
static bool receive_file(const char *path, uint8_t number) {
    char dir[SERVE_PATH_MAX];
    strcpy(dir, path);
    char *cut = strrchr(dir, '\\');
    cut[cut - dir == 2 ? 1 : 0] = 0;
    uint8_t status = strlen(path) <= floor_length() || kind_of(path) == KIND_DIR ? SERVE_REFUSED
                     : kind_of(dir) != KIND_DIR                                  ? SERVE_NOT_FOUND
                     : !enter(dir)                                               ? status_of_errno()
                                                                                 : SERVE_OK;
    reply(number, status, nullptr, 0);
    if (status != SERVE_OK) return true;
    bool stopped = fast_receive_files();
    enter(here);
    fast_in_use = !stopped && fast_batch_ok();
    return fast_in_use;
}

static uint8_t remove_path(const char *path) {
    int16_t kind = kind_of(path);
    if (strlen(path) <= floor_length()) return SERVE_REFUSED;
    if (kind == KIND_NONE) return SERVE_NOT_FOUND;
    if ((kind == KIND_DIR ? dos_remove_dir(path) : dos_delete(path)) == 0) return SERVE_OK;
    return status_of_errno();
}

static uint8_t free_space(const char *path, uint16_t *length) {
    dos_set_drive(int16_t(path[0] - 'A'));
    int64_t room = dos_free_space();
    dos_set_drive(int16_t(here[0] - 'A'));
    if (room < 0) return SERVE_FAILED;
    put_le(transfer_buffer, 0, uint32_t(room), 4);
    put_le(transfer_buffer, 4, uint32_t(uint64_t(room) >> 32), 4);
    *length = 8;
    return SERVE_OK;
}

static uint16_t drives() {
    uint16_t n = 0;
    for (int16_t d = 0; all_drives && d < 26; d++)
        if (dos_drive_exists(d)) transfer_buffer[n++] = uint8_t('A' + d);
    return n;
}

// The number and status of the last request that changed something: one that comes again (its
// reply was lost) is answered again, not carried out twice.
static int16_t last_number;
static uint8_t last_status;

// One request. False when the session is over (the line failed during a transfer).
static bool answer(const fast_header &header) {
    const uint8_t number = header.file;
    const uint8_t op = request[0];
    request[header.length] = 0;
    const char *first = reinterpret_cast<const char *>(request) + 1;
    size_t first_length = header.length > 1 ? strlen(first) : 0;
    const char *second = first + first_length + 1;
    bool whole = header.length >= 2 && first_length + 2 <= header.length &&
                 (op != SERVE_RENAME || first_length + 3 + strlen(second) <= header.length);
    bool changes = op == SERVE_PUT || op == SERVE_GET || op == SERVE_MKDIR || op == SERVE_REMOVE ||
                   op == SERVE_RENAME;
    if (changes && number == last_number) {
        reply(number, last_status, nullptr, 0);
        return true;
    }
    char path[SERVE_PATH_MAX], other[SERVE_PATH_MAX];
    uint16_t length = 0;
    uint8_t status = SERVE_OK;
    if (op == SERVE_DRIVES) {
        length = drives();
    } else if (!whole) {
        status = SERVE_BAD_REQUEST;
    } else if (!resolve(first, path) || (op == SERVE_RENAME && !resolve(second, other))) {
        status = SERVE_REFUSED;
    } else {
        switch (op) {
        case SERVE_LIST: status = list(path, header.offset, &length); break;
        case SERVE_CD:
            status = kind_of(path) == KIND_DIR ? SERVE_OK : SERVE_NOT_FOUND;
            if (status == SERVE_OK && enter(path)) strcpy(here, path);
            break;
        case SERVE_GET:
            last_number = number;
            last_status = SERVE_OK;
            return send_file(path, number);
        case SERVE_PUT:
            last_number = number;
            last_status = SERVE_OK;
            return receive_file(path, number);
        case SERVE_MKDIR:
            status = strlen(path) <= floor_length() || kind_of(path) != KIND_NONE ? SERVE_EXISTS
                     : dos_make_dir(path) == 0                                    ? SERVE_OK
                                               : status_of_errno();
            break;
        case SERVE_REMOVE: status = remove_path(path); break;
        case SERVE_RENAME:
            status = strlen(path) <= floor_length() || strlen(other) <= floor_length()
                         ? SERVE_REFUSED
                     : kind_of(path) == KIND_NONE   ? SERVE_NOT_FOUND
                     : kind_of(other) != KIND_NONE  ? SERVE_EXISTS
                     : dos_rename(path, other) == 0 ? SERVE_OK
                                                    : status_of_errno();
            break;
        case SERVE_FREE: status = free_space(path, &length); break;
        default: status = SERVE_BAD_REQUEST; break;
        }
    }
    if (changes) {
        last_number = number;
        last_status = status;
    }
    reply(number, status, status == SERVE_OK ? transfer_buffer : nullptr,
          status == SERVE_OK ? length : 0);
    return true;
}

static int32_t centis_since(int32_t start) {
    int32_t now = day_centis() - start;
    return now < 0 ? now + 8640000 : now;
}

// One commanding side's session: the grant that tells it the server is ready, then its
// requests until its goodbye, silence or a key.
static void session() {
    fast_grant ready;
    memset(&ready, 0, sizeof ready);
    ready.last = LAST_NONE;
    fast_send_grant(ready);
    strcpy(here, root);
    enter(here);
    last_number = -1;
    int32_t heard = day_centis();
    for (bool going = true; going && !should_stop();) {
        fast_header header;
        int16_t other;
        if (fast_read_header(&header, &other) != FRAME_OK) {
            if (centis_since(heard) > SERVE_IDLE_SECONDS * 100L) break;
            continue;
        }
        bool ours = header.type == FRAME_REQUEST || header.type == FRAME_BYE;
        if (!fast_read_body(&header, ours ? request : nullptr) || !ours) continue;
        heard = day_centis();
        going = header.type == FRAME_REQUEST && answer(header);
        heard = day_centis();
    }
    strcpy(here, root);
    enter(root);
    fast_in_use = false;
    fast_batch_start();
}

bool serve_begin(const char *dir, bool drives) {
    if (strlen(dir) < 3 || strlen(dir) >= SERVE_PATH_MAX || !enter(dir)) return false;
    strcpy(root, dir);
    size_t length = strlen(root);
    if (length > 3 && root[length - 1] == '\\') root[length - 1] = 0;
    strcpy(here, root);
    all_drives = drives;
    fast_serve_role = true;
    fast_session = session;
    return true;
}

void serve_end() {
    fast_serve_role = false;
    fast_session = nullptr;
}

void serve_command() {
    clear_work_areas();
    con_goto(2, 3);
    con_puts("\001Serving Files\002 to remote and mount");
    char top[SERVE_PATH_MAX] = {char('A' + dos_get_drive()), ':', '\\', 0};
    bool drives = !serve_confine_to;
    if (drives || (dos_get_current_dir(top, int16_t(sizeof top)) == 0 && serve_confine_to(top)))
        if (serve_begin(top, drives)) receive_files();
    serve_end();
    enter(top);
    current_dir[0] = 0; // the settings line reads it again
}
