// The DOS services of platform/dos_posix/dos.h on MS-DOS itself, each by its int 21h function.
#include "layer/dos.h"

#include "platform/msdos/dosint.h"
#include "platform/msdos/libc/stdio_impl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

using msdos::dos_call;
using msdos::dos_call_plain;
using msdos::near;
using msdos::regs;

namespace {

dos_critical_handler installed_handler;

// The DTA layout of find first / find next: the search state DOS keeps in its first 21 bytes,
// then attribute, time, date, size and name. It is packed, unlike dos_find_data.
struct raw_dta {
    uint8_t reserved[21];
    uint8_t attrib;
    uint8_t time[2];
    uint8_t date[2];
    uint8_t size[4];
    char name[13];
};
static_assert(sizeof(raw_dta) == 43, "DOS DTA is 43 bytes");

raw_dta search_dta;

uint16_t le16(const uint8_t *p) {
    return uint16_t(p[0] | p[1] << 8);
}

void set_dta(void *dta) {
    regs r;
    r.eax = 0x1A00;
    r.edx = near(dta);
    dos_call_plain(r);
}

// Runs 4Eh or 4Fh on search_dta and copies the result out; 0 ok.
int16_t find_call(regs &r, dos_find_data *out) {
    set_dta(&search_dta);
    if (!dos_call(r)) return -1;
    memcpy(out->reserved, search_dta.reserved, sizeof out->reserved);
    out->attrib = search_dta.attrib;
    out->time = le16(search_dta.time);
    out->date = le16(search_dta.date);
    out->size = uint32_t(le16(search_dta.size)) | uint32_t(le16(search_dta.size + 2)) << 16;
    memcpy(out->name, search_dta.name, sizeof out->name);
    out->name[12] = 0;
    return 0;
}

int16_t handle_of(FILE *f) {
    int16_t h = f ? msdos_file_handle(f) : int16_t(-1);
    if (h < 0) errno = EBADF;
    return h;
}

// Break state of DOS before the program changed it; given back at exit.
uint8_t saved_break_state;

void restore_break_state() {
    regs r;
    r.eax = 0x3301;
    r.edx = saved_break_state;
    dos_call_plain(r);
}

} // namespace

// Called by the int 24h entry (intr.S) on a stack of the program's own.
extern "C" void msdos_critical_error(uint32_t device_error, uint32_t error_code) {
    msdos::msdos_critical_seen = 1;
    // The device header lies in DOS's memory, which a near pointer cannot reach.
    if (installed_handler) installed_handler(uint16_t(device_error), uint16_t(error_code), nullptr);
}

// A console call that takes nothing but its function number and answers in AL.
static int16_t console_call(uint8_t function) {
    regs r;
    r.eax = uint32_t(function) << 8;
    dos_call_plain(r);
    return r.al();
}

int16_t dos_read_key() {
    return console_call(0x07);
}

int16_t dos_read_key_checked() {
    return console_call(0x08);
}

int16_t dos_key_waiting() {
    return console_call(0x0B);
}

void dos_ignore_break() {
    static bool done;
    if (done) return;
    done = true;
    regs r;
    r.eax = 0x3300;
    dos_call_plain(r);
    saved_break_state = uint8_t(r.edx);
    r = regs();
    r.eax = 0x3301; // check for the break only where DOS must (console calls)
    r.edx = 0;
    dos_call_plain(r);
    atexit(restore_break_state);
    r = regs();
    r.eax = 0x2523; // int 23h: the break does nothing; DOS vectors it back at exit
    r.edx = near(reinterpret_cast<const void *>(msdos_int23_entry));
    dos_call_plain(r);
}

void dos_set_critical_handler(dos_critical_handler handler) {
    installed_handler = handler;
    regs r;
    r.eax = 0x2524; // int 24h; DOS vectors it back at exit
    r.edx = near(reinterpret_cast<const void *>(msdos_int24_entry));
    dos_call_plain(r);
}

void dos_get_time(dos_time *t) {
    regs r;
    r.eax = 0x2C00;
    dos_call_plain(r);
    t->hour = uint8_t(r.ecx >> 8);
    t->minute = uint8_t(r.ecx);
    t->second = uint8_t(r.edx >> 8);
    t->hundredths = uint8_t(r.edx);
}

int16_t dos_get_drive() {
    regs r;
    r.eax = 0x1900;
    dos_call_plain(r);
    return r.al();
}

int16_t dos_set_drive(int16_t drive) {
    regs r;
    r.eax = 0x0E00;
    r.edx = uint8_t(drive);
    dos_call_plain(r);
    return r.al();
}

// Selecting a drive that is not there leaves the current one: select, look, select back.
int16_t dos_drive_exists(int16_t drive) {
    if (drive < 0 || drive > 25) return 0;
    int16_t current = dos_get_drive();
    dos_set_drive(drive);
    int16_t there = dos_get_drive() == drive;
    dos_set_drive(current);
    return there;
}

int16_t dos_get_current_dir(char *buffer, int16_t size) {
    char path[64];
    regs r;
    r.eax = 0x4700;
    r.edx = 0; // the current drive
    r.esi = near(path);
    if (!dos_call(r)) return -1;
    path[63] = 0;
    size_t len = strlen(path);
    if (size < 0 || size_t(size) < len + 4) {
        errno = ERANGE;
        return -1;
    }
    buffer[0] = char('A' + dos_get_drive());
    buffer[1] = ':';
    buffer[2] = '\\';
    memcpy(buffer + 3, path, len + 1);
    return 0;
}

// The calls that take a path in DS:DX and nothing else.
static int16_t path_call(uint32_t ax, const char *path) {
    regs r;
    r.eax = ax;
    r.edx = near(path);
    return dos_call(r) ? 0 : -1;
}

int16_t dos_change_dir(const char *path) {
    return path_call(0x3B00, path);
}

int16_t dos_find_first(const char *pattern, uint16_t attrib, dos_find_data *dta) {
    regs r;
    r.eax = 0x4E00;
    r.ecx = attrib;
    r.edx = near(pattern);
    return find_call(r, dta);
}

int16_t dos_find_next(dos_find_data *dta) {
    memcpy(search_dta.reserved, dta->reserved, sizeof dta->reserved); // this search's state
    regs r;
    r.eax = 0x4F00;
    return find_call(r, dta);
}

FILE *dos_fopen(const char *path, const char *mode) {
    return fopen(path, mode);
}

int16_t dos_get_file_time(FILE *f, uint16_t *date, uint16_t *time) {
    int16_t h = handle_of(f);
    if (h < 0) return -1;
    regs r;
    r.eax = 0x5700;
    r.ebx = uint16_t(h);
    if (!dos_call(r)) return -1;
    *time = r.cx();
    *date = r.dx();
    return 0;
}

int16_t dos_set_file_time(FILE *f, uint16_t date, uint16_t time) {
    int16_t h = handle_of(f);
    if (h < 0) return -1;
    if (fflush(f) != 0) return -1; // a later flush would stamp the file with the time of day
    regs r;
    r.eax = 0x5701;
    r.ebx = uint16_t(h);
    r.ecx = time;
    r.edx = date;
    return dos_call(r) ? 0 : -1;
}

int16_t dos_commit_file(FILE *f) {
    int16_t h = handle_of(f);
    if (h < 0) return -1;
    if (fflush(f) != 0) return -1;
    regs r;
    r.eax = 0x6800;
    r.ebx = uint16_t(h);
    if (dos_call(r)) return 0;
    if (errno != ENOSYS) return -1;
    // DOS before 3.3: closing a duplicate of the handle writes the file's buffers out.
    r = regs();
    r.eax = 0x4500;
    r.ebx = uint16_t(h);
    if (!dos_call(r)) return -1;
    uint16_t dup = r.ax();
    r = regs();
    r.eax = 0x3E00;
    r.ebx = dup;
    return dos_call(r) ? 0 : -1;
}

int16_t dos_get_attributes(const char *path, uint16_t *attrib) {
    regs r;
    r.eax = 0x4300;
    r.edx = near(path);
    if (!dos_call(r)) return -1;
    *attrib = r.cx();
    return 0;
}

static int16_t set_attributes(const char *path, uint16_t attrib) {
    regs r;
    r.eax = 0x4301;
    r.ecx = attrib;
    r.edx = near(path);
    return dos_call(r) ? 0 : -1;
}

int16_t dos_delete(const char *path) {
    return path_call(0x4100, path);
}

int16_t dos_remove_dir(const char *path) {
    return path_call(0x3A00, path);
}

// 56h itself refuses an existing name with "access denied"; the name that is taken is the
// clearer report.
int16_t dos_rename(const char *from, const char *to) {
    uint16_t attrib;
    if (dos_get_attributes(to, &attrib) == 0) {
        errno = EEXIST;
        return -1;
    }
    regs r;
    r.eax = 0x5600;
    r.edx = near(from);
    r.edi = near(to);
    return dos_call(r) ? 0 : -1;
}

// DOS has no rename over an existing file: delete it, then rename. A read-only target is not
// deleted, so the replace fails. The moved file is made visible: a temporary file is hidden
// until it takes its real name.
int16_t dos_replace(const char *from, const char *to) {
    uint16_t attrib;
    if (dos_get_attributes(from, &attrib) != 0) return -1;
    if (attrib & DOS_ATTR_DIRECTORY) {
        errno = EISDIR;
        return -1;
    }
    uint16_t old;
    if (dos_get_attributes(to, &old) == 0) {
        if (old & DOS_ATTR_DIRECTORY) {
            errno = EISDIR;
            return -1;
        }
        if (dos_delete(to) != 0) return -1;
    }
    regs r;
    r.eax = 0x5600;
    r.edx = near(from);
    r.edi = near(to);
    if (!dos_call(r)) return -1;
    if (attrib & DOS_ATTR_HIDDEN) set_attributes(to, uint16_t(attrib & ~DOS_ATTR_HIDDEN));
    return 0;
}

// DOS runs one program at a time, and the names 5Ah makes carry no mark of this program: a file
// left by a run that was switched off is not told apart from the user's, so none is removed.
int16_t dos_remove_stale_temps(const char *) {
    return 0;
}

FILE *dos_create_temp(const char *dir, char *path_out, int16_t size, const char *mode) {
    if (!dir || !path_out || size <= 0 || !mode || (strcmp(mode, "w") && strcmp(mode, "wb"))) {
        errno = EINVAL;
        return nullptr;
    }
    // 5Ah wants the directory ending in a backslash and 13 bytes of room for the name.
    char path[64 + 1 + 13];
    if (dir[0] == 0) {
        if (dos_get_current_dir(path, 65) != 0) return nullptr;
    } else {
        size_t n = strlen(dir);
        if (n > 64) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        memcpy(path, dir, n + 1);
    }
    size_t n = strlen(path);
    if (n > 0 && !strchr("\\/:", path[n - 1])) path[n++] = '\\';
    memset(path + n, 0, sizeof path - n);
    regs r;
    r.eax = 0x5A00;
    r.ecx = DOS_ATTR_HIDDEN;
    r.edx = near(path);
    if (!dos_call(r)) return nullptr;
    int16_t handle = int16_t(r.ax());
    FILE *f = nullptr;
    if (strlen(path) < size_t(size)) {
        strcpy(path_out, path);
        f = msdos_fdopen(handle, mode);
    } else {
        errno = ENAMETOOLONG;
    }
    if (!f) {
        int saved = errno;
        regs c;
        c.eax = 0x3E00;
        c.ebx = uint16_t(handle);
        dos_call(c);
        dos_delete(path);
        errno = saved;
    }
    return f;
}

const char *dos_getenv(const char *name) {
    return getenv(name);
}

// Partial files are KKKKKKKK.TLP, hidden. DOS runs one program at a time: none is held by
// another running copy.
FILE *dos_open_partial(const char *key, int16_t fresh, char *path_out, int16_t size) {
    if (strlen(key) != 8 || size < 13) {
        errno = EINVAL;
        return nullptr;
    }
    memcpy(path_out, key, 8);
    memcpy(path_out + 8, ".TLP", 5);
    if (fresh) dos_delete(path_out);
    FILE *f = fopen(path_out, "ab");
    if (f) set_attributes(path_out, DOS_ATTR_HIDDEN);
    return f;
}

// Days since 1980 of a date (years since 1980, month 1..12, day), leap days near enough.
static uint16_t day_number(uint16_t year, uint16_t month, uint16_t day) {
    static const uint16_t before[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    return uint16_t(year * 365u + (year + 3u) / 4u + before[month > 12 ? 0 : month] + day);
}

int16_t dos_sweep_partials(const char *prefix, int16_t days) {
    regs r;
    r.eax = 0x2A00;
    dos_call_plain(r);
    uint16_t today = day_number(uint16_t(r.cx() - 1980), r.edx >> 8 & 15, r.edx & 31);
    dos_find_data found;
    int16_t removed = 0;
    for (int16_t at = dos_find_first("*.TLP", DOS_ATTR_HIDDEN, &found); at == 0;
         at = dos_find_next(&found)) {
        uint16_t d = found.date;
        bool named = prefix && memcmp(found.name, prefix, 4) == 0;
        if ((named || today - day_number(d >> 9, d >> 5 & 15, d & 31) > days) &&
            dos_delete(found.name) == 0)
            removed++;
    }
    return removed;
}

int64_t dos_free_space() {
    regs r;
    r.eax = 0x3600;
    r.edx = 0; // the current drive
    dos_call_plain(r);
    if (r.ax() == 0xFFFF) return -1;
    return int64_t(uint32_t(r.ax()) * r.cx() * r.bx());
}

int16_t dos_make_dir(const char *path) {
    return path_call(0x3900, path);
}

// No DOS service sets a directory's date: its entry keeps the date it was made.
int16_t dos_set_dir_time(const char *, uint16_t, uint16_t) {
    errno = EINVAL;
    return -1;
}

// DOS names are all the names there are.
bool dos_host_names() {
    return false;
}

int16_t dos_host_name(const char *, char *, int16_t) {
    errno = EINVAL;
    return -1;
}

int16_t dos_find_host(const char *, const char *, char *, int16_t) {
    errno = EINVAL;
    return -1;
}

int16_t dos_make_dir_host(const char *, const char *) {
    errno = EINVAL;
    return -1;
}

int16_t dos_replace_host(const char *, const char *, const char *) {
    errno = EINVAL;
    return -1;
}
