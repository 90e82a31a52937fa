#include "tests/core/core_fake_dos.h"

#include "layer/dos.h"
#include "layer/layer.h"
#include "tests/fakes/fake_layer.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace coredos {

std::string cwd;
bool cwd_fails;
int cwd_reads;
std::map<std::string, std::string> files;
std::vector<std::string> probes;
std::vector<std::string> opens;
const char *path_env;
int create_errno;

void reset() {
    cwd = "C:\\WORK";
    cwd_fails = false;
    cwd_reads = 0;
    files.clear();
    probes.clear();
    opens.clear();
    path_env = nullptr;
    create_errno = ENOENT;
}

} // namespace coredos

int16_t dos_get_current_dir(char *buffer, int16_t size) {
    coredos::cwd_reads++;
    if (coredos::cwd_fails || coredos::cwd.size() + 1 > size_t(size)) return 1;
    memcpy(buffer, coredos::cwd.c_str(), coredos::cwd.size() + 1);
    return 0;
}
int16_t dos_key_waiting() {
    return fake::keys_waiting();
}
int16_t dos_read_key() {
    return con_getkey();
}
int16_t dos_read_key_checked() {
    return con_getkey();
}
void dos_ignore_break() {}
void dos_set_critical_handler(dos_critical_handler) {}
void dos_get_time(dos_time *t) {
    *t = dos_time{};
}
int16_t dos_get_drive() {
    return 2;
}
int16_t dos_set_drive(int16_t) {
    return 26;
}
int16_t dos_drive_exists(int16_t drive) {
    return drive == 2;
}
int16_t dos_change_dir(const char *) {
    return 1;
}
int16_t dos_find_first(const char *, uint16_t, dos_find_data *) {
    errno = ENOENT;
    return 18;
}
int16_t dos_find_next(dos_find_data *) {
    return 18;
}
FILE *dos_fopen(const char *path, const char *mode) {
    coredos::opens.push_back(std::string(mode) + " " + path);
    auto f = coredos::files.find(path);
    if (std::string(mode) == "r" && f != coredos::files.end())
        return fmemopen(const_cast<char *>(f->second.data()), f->second.size(), "r");
    errno = std::string(mode) == "r" ? ENOENT : coredos::create_errno;
    return nullptr;
}
int16_t dos_get_file_time(FILE *, uint16_t *date, uint16_t *time) {
    *date = *time = 0;
    return 0;
}
int16_t dos_set_file_time(FILE *, uint16_t, uint16_t) {
    return 0;
}
int16_t dos_commit_file(FILE *) {
    return 0;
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
int16_t dos_get_attributes(const char *path, uint16_t *attrib) {
    coredos::probes.push_back(path);
    if (!coredos::files.count(path)) return 1;
    *attrib = DOS_ATTR_ARCHIVE;
    return 0;
}
FILE *dos_create_temp(const char *, char *, int16_t, const char *) {
    errno = ENOENT;
    return nullptr;
}
const char *dos_getenv(const char *name) {
    return std::string(name) == "PATH" ? coredos::path_env : nullptr;
}
