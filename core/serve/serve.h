// Serving this side's files to a commanding side over the fast link (docs/protocol.md, "Serve"):
// the requests and replies of a session, and the server that answers them.
#pragma once

#include <cstdint>

// A request's operation: the first byte of a REQUEST frame's data.
enum : uint8_t {
    SERVE_LIST = 'L',   // path; offset: the first entry wanted
    SERVE_CD = 'C',     // path: the session's current directory
    SERVE_GET = 'G',    // path: the server sends the file
    SERVE_PUT = 'P',    // path: the server receives the file under it
    SERVE_MKDIR = 'M',  // path
    SERVE_REMOVE = 'X', // path: a file or an empty directory
    SERVE_RENAME = 'N', // path, then the new path
    SERVE_FREE = 'F',   // path: the free bytes of its drive
    SERVE_DRIVES = 'V', // the drives served
};
// A reply's status, in its offset field.
constexpr uint8_t SERVE_OK = 0;
constexpr uint8_t SERVE_NOT_FOUND = 1;
constexpr uint8_t SERVE_EXISTS = 2;
constexpr uint8_t SERVE_REFUSED = 3; // read-only, outside what is served, not a valid name
constexpr uint8_t SERVE_NOT_EMPTY = 4;
constexpr uint8_t SERVE_NO_SPACE = 5;
constexpr uint8_t SERVE_BAD_REQUEST = 6;
constexpr uint8_t SERVE_FAILED = 7;
enum : uint8_t { SERVE_MORE = 1 }; // a list reply's first byte: more entries follow
constexpr uint16_t SERVE_ENTRY_MAX = 1 + 4 + 2 + 2 + 13; // attributes, size, date, time, name
// Seconds of silence after which the server ends a session.
constexpr int16_t SERVE_IDLE_SECONDS = 30;

// Makes this side a server of root (a DOS path, "C:\WORK"), and with drives also of the other
// drives (a path may start with "X:"); false when root is no directory. The receiver's wait for
// a name then offers FAST_CAP_SERVE, and runs a session whenever a commanding side accepts it.
bool serve_begin(const char *root, bool drives);
// Set by a server whose drive holds more than it serves (a Linux directory, whose links may
// lead anywhere): whether a DOS path, as resolved, stays within what is served. A path that
// does not exist yet is judged by the nearest directory above it that does.
extern bool (*serve_confined)(const char *dos_path);
// Set by a platform whose drives hold more than its user means to share (on Linux, drive C: is
// the host's root): the full-screen program's serve then serves the current directory alone,
// and this confines it there (through serve_confined); false when it cannot.
extern bool (*serve_confine_to)(const char *dos_dir);
// Serving ends: a plain receiver again.
void serve_end();

// The full-screen program's serve (its key, and TALLIVER /SERVE): every drive, from the root of
// the current one (with serve_confine_to, the current directory alone), until a key.
void serve_command();
