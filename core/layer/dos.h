// DOS services as the program sees them: plain functions named after what they do, each with
// its DOS function number. On Linux platform/dos_posix/ carries them out on POSIX; a DOS build puts
// int 21h behind the same declarations. No POSIX type appears here.
//
// Failures return nonzero (or a null stream) and set errno: the host's error number, or -1 when
// the failure came through the critical-error handler (write protect, drive not ready, ...).
#pragma once

#include <cstdint>
#include <cstdio>

// File attributes.
enum : uint8_t {
    DOS_ATTR_READONLY = 0x01,
    DOS_ATTR_HIDDEN = 0x02,
    DOS_ATTR_SYSTEM = 0x04,
    DOS_ATTR_VOLUME = 0x08,
    DOS_ATTR_DIRECTORY = 0x10,
    DOS_ATTR_ARCHIVE = 0x20,
};

// Console.
int16_t dos_read_key();         // 07h: direct console input without echo; waits; 0..255
int16_t dos_read_key_checked(); // 08h: console input without echo (break ignored); waits
int16_t dos_key_waiting();      // 0Bh: nonzero while a key is waiting; takes nothing

// Break and critical errors.
void dos_ignore_break(); // 33h/25h,23h: Ctrl-C and Ctrl-Break do nothing for the whole run
// The handler gets the device error word, the error code (low byte: 0 write-protected, 2 drive
// not ready, ...) and the failing device's header; DOS then fails the call (error 19 + code).
typedef void (*dos_critical_handler)(uint16_t device_error, uint16_t error_code,
                                     const void *device_header);
void dos_set_critical_handler(dos_critical_handler handler); // 25h,24h

// Time of day.
struct dos_time {
    uint8_t hour;       // 0..23
    uint8_t minute;     // 0..59
    uint8_t second;     // 0..59
    uint8_t hundredths; // 0..99
};
void dos_get_time(dos_time *t); // 2Ch

// Drives and directories. Drive numbers: 0 = A, 1 = B, 2 = C, ...
int16_t dos_get_drive();                 // 19h: the current drive
int16_t dos_set_drive(int16_t drive);    // 0Eh: select drive; returns the drive count
int16_t dos_drive_exists(int16_t drive); // nonzero when the drive is there
// 19h + 47h: the current directory with drive, "C:\HOME\ANN"; 0 ok. Fails when it does not fit.
int16_t dos_get_current_dir(char *buffer, int16_t size);
int16_t dos_change_dir(const char *path); // 3Bh: 0 ok; the drive part does not select it

// Directory search. The reserved bytes are the search state; callers do not touch them.
struct dos_find_data {
    uint8_t reserved[21]; // search state
    uint8_t attrib;       // attributes of the found entry
    uint16_t time;        // packed time of its last write
    uint16_t date;        // packed date of its last write (years since 1980)
    uint32_t size;        // size in bytes
    char name[13];        // 8.3 name, upper case, NUL-terminated
};
// 4Eh: first entry matching pattern (drive, path, DOS wildcards) with attribute mask: ordinary
// files always, plus hidden, system and directory entries when their bits are given. 0 ok.
int16_t dos_find_first(const char *pattern, uint16_t attrib, dos_find_data *dta);
int16_t dos_find_next(dos_find_data *dta); // 4Fh: 0 ok, nonzero when there is no further entry

// Files. Streams are real FILE streams; "r" and "w" carry out the DOS text rules (CR LF read as
// LF, the first Ctrl-Z ends the text, LF written as CR LF); "rb" and "wb" are byte for byte.
FILE *dos_fopen(const char *path, const char *mode);                // 3Dh / 3Ch
int16_t dos_get_file_time(FILE *f, uint16_t *date, uint16_t *time); // 57h/00: 0 ok
int16_t dos_set_file_time(FILE *f, uint16_t date, uint16_t time);   // 57h/01: 0 ok
int16_t dos_commit_file(FILE *f);                     // 68h: flush the stream and the disk; 0 ok
int16_t dos_rename(const char *from, const char *to); // 56h: 0 ok; fails if `to` exists
// 56h over 41h in one step: 0 ok. It replaces only a file whose own name is `to` (case aside),
// never one that a host's alias for a long name makes look like it.
int16_t dos_replace(const char *from, const char *to);
int16_t dos_delete(const char *path);                           // 41h: 0 ok
int16_t dos_remove_dir(const char *path);                       // 3Ah: 0 ok; it must be empty
int16_t dos_get_attributes(const char *path, uint16_t *attrib); // 43h/00: 0 ok (it exists)
// 5Ah: create a new hidden file with a unique name in directory dir ("" for the current one),
// open it for writing in mode ("w" or "wb") and store its DOS path in path_out.
FILE *dos_create_temp(const char *dir, char *path_out, int16_t size, const char *mode);
// Removes the temporary files that dos_create_temp left in dir ("" for the current one) in
// runs that are gone, never one that a running copy holds. Returns how many, or -1.
int16_t dos_remove_stale_temps(const char *dir);
// Hidden files in the current directory that keep an interrupted file's data for a later
// resume, each named by a key of 8 hex digits; unlike dos_create_temp's they outlive the run and
// SIGTERM leaves them. Opens the one of key for writing at its end ("wb"), created when there is
// none and emptied when fresh, with its DOS path in path_out (dos_replace puts it in place,
// dos_delete removes it). Null with errno when it cannot be, or another running copy holds it.
FILE *dos_open_partial(const char *key, int16_t fresh, char *path_out, int16_t size);
// Removes the partial files older than days, and every one whose key begins with the four
// digits of prefix (null: none), but none a running copy holds. Returns how many.
int16_t dos_sweep_partials(const char *prefix, int16_t days);
// 36h: the free bytes of the current drive, or -1 when it cannot tell.
int64_t dos_free_space();

// Directories. 39h: a new directory (its parent must exist); 0 ok, and it fails on any name
// there already. DOS has no call that sets a directory's date: dos_set_dir_time fails there
// (EINVAL) and the directory keeps the date of its making.
int16_t dos_make_dir(const char *path);
int16_t dos_set_dir_time(const char *path, uint16_t date, uint16_t time);

// Host names: a host whose own names are not DOS names (Linux) keeps them beside the DOS name
// each entry goes under. Where there are none (DOS itself) dos_host_names is false and the
// other calls fail. dos_host_name: the host's own name of the entry a DOS path names.
// dos_find_host: the DOS name of directory dir's entry of that host name ("" the current one).
// dos_make_dir_host: a new directory of that host name in dir. dos_replace_host: dos_replace
// onto the entry of that host name in dir, made when there is none. Each returns 0 when it
// worked; a host name is one component, never "", "." or "..".
bool dos_host_names();
int16_t dos_host_name(const char *path, char *out, int16_t size);
int16_t dos_find_host(const char *dir, const char *host, char *dos_name, int16_t size);
int16_t dos_make_dir_host(const char *dir, const char *host);
int16_t dos_replace_host(const char *from, const char *dir, const char *host);

// Environment: the DOS environment's value of name (PATH is translated to DOS form), or null.
const char *dos_getenv(const char *name);
