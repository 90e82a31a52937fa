// The scripted DOS: every DOS service over the state a test sets in scripted::dos.
#include "tests/fakes/scripted_dos.h"

#include "layer/dos.h"
#include "layer/layer.h"
#include "tests/fakes/fake_layer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace scripted {

Dos dos;

void reset(const char *cwd) {
    dos = Dos{};
    dos.cwd = cwd;
    dos.create_errno = ENOENT;
}

std::vector<Entry> numbered(int count, const char *format) {
    std::vector<Entry> out;
    for (int i = count - 1; i >= 0; i--) {
        char name[32];
        snprintf(name, sizeof name, format, i);
        out.push_back({name, DOS_ATTR_ARCHIVE});
    }
    return out;
}

} // namespace scripted

using scripted::dos;

// Console, break and critical errors.
int16_t dos_read_key() {
    return con_getkey();
}
int16_t dos_read_key_checked() {
    return con_getkey();
}
int16_t dos_key_waiting() {
    return fake::keys_waiting() ? 1 : 0;
}
void dos_ignore_break() {}
void dos_set_critical_handler(dos_critical_handler) {}

void dos_get_time(dos_time *t) {
    uint32_t c = dos.clock_reads++ % 8640000;
    t->hundredths = uint8_t(c % 100);
    t->second = uint8_t(c / 100 % 60);
    t->minute = uint8_t(c / 6000 % 60);
    t->hour = uint8_t(c / 360000);
}

// Drives and directories.
int16_t dos_get_drive() {
    return dos.drives_set.empty() ? 2 : static_cast<int16_t>(dos.drives_set.back());
}
int16_t dos_set_drive(int16_t drive) {
    dos.drives_set.push_back(drive);
    return 26;
}
int16_t dos_drive_exists(int16_t drive) {
    return std::find(dos.present_drives.begin(), dos.present_drives.end(), drive) !=
           dos.present_drives.end();
}
int16_t dos_get_current_dir(char *buffer, int16_t size) {
    dos.cwd_reads++;
    if (dos.cwd_fails || dos.cwd.size() + 1 > size_t(size)) return 1;
    memcpy(buffer, dos.cwd.c_str(), dos.cwd.size() + 1);
    return 0;
}
int16_t dos_change_dir(const char *path) {
    dos.dirs.push_back(path);
    if (std::string(path) != "NOSUCH") return 0; // the one directory that is not there
    errno = ENOENT;
    return -1;
}

// The search state is the index of the next entry and the mask, kept in the reserved bytes.
static int16_t find_from(dos_find_data *dta, size_t index, uint16_t mask) {
    const uint8_t extra = DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_DIRECTORY;
    for (; index < dos.entries.size(); index++) {
        const scripted::Entry &e = dos.entries[index];
        if ((e.attrib & extra & ~mask) == 0) break; // ordinary files always match
    }
    if (index >= dos.entries.size()) {
        errno = ENOENT;
        return 18; // no more files
    }
    const scripted::Entry &e = dos.entries[index];
    uint32_t next = static_cast<uint32_t>(index + 1);
    memcpy(dta->reserved, &next, sizeof next);
    memcpy(dta->reserved + 4, &mask, sizeof mask);
    dta->attrib = e.attrib;
    dta->time = dta->date = 0;
    dta->size = 0;
    memset(dta->name, 0, sizeof dta->name);
    memcpy(dta->name, e.name.c_str(), std::min<size_t>(e.name.size(), 12));
    return 0;
}

int16_t dos_find_first(const char *pattern, uint16_t attrib, dos_find_data *dta) {
    dos.finds.push_back(pattern);
    dos.find_masks.push_back(attrib);
    return find_from(dta, 0, attrib);
}
int16_t dos_find_next(dos_find_data *dta) {
    uint32_t next;
    uint16_t mask;
    memcpy(&next, dta->reserved, sizeof next);
    memcpy(&mask, dta->reserved + 4, sizeof mask);
    return find_from(dta, next, mask);
}

// Files: the scripted ones can be read; nothing can be written.
FILE *dos_fopen(const char *path, const char *mode) {
    dos.opens.push_back(std::string(mode) + " " + path);
    auto f = dos.files.find(path);
    if (std::string(mode) == "r" && f != dos.files.end())
        return fmemopen(const_cast<char *>(f->second.data()), f->second.size(), "r");
    errno = std::string(mode) == "r" ? ENOENT : dos.create_errno;
    return nullptr;
}
int16_t dos_get_file_time(FILE *, uint16_t *date, uint16_t *time) {
    *date = *time = 0;
    return 0;
}
int16_t dos_set_file_time(FILE *, uint16_t, uint16_t) {
    return 0;
}
int16_t dos_commit_file(FILE *f) {
    return static_cast<int16_t>(fflush(f));
}
int16_t dos_rename(const char *, const char *) {
    return 1;
}
int16_t dos_replace(const char *, const char *) {
    return 1;
}
int16_t dos_delete(const char *) {
    return 1;
}
int16_t dos_remove_dir(const char *) {
    return 1;
}
int16_t dos_get_attributes(const char *path, uint16_t *attrib) {
    dos.probes.push_back(path);
    if (!dos.files.count(path)) return 1;
    *attrib = DOS_ATTR_ARCHIVE;
    return 0;
}
FILE *dos_create_temp(const char *, char *, int16_t, const char *) {
    errno = ENOENT;
    return nullptr;
}
int16_t dos_remove_stale_temps(const char *) {
    return 0;
}
FILE *dos_open_partial(const char *, int16_t, char *, int16_t) {
    errno = ENOENT;
    return nullptr;
}
int16_t dos_sweep_partials(const char *, int16_t) {
    return 0;
}
int64_t dos_free_space() {
    return -1;
}
// No directories are made, and there are no host names, as on DOS.
int16_t dos_make_dir(const char *) {
    errno = EACCES;
    return -1;
}
int16_t dos_set_dir_time(const char *, uint16_t, uint16_t) {
    errno = EINVAL;
    return -1;
}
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
const char *dos_getenv(const char *name) {
    return std::string(name) == "PATH" ? dos.path_env : nullptr;
}
