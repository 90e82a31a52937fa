#include "tests/platform/dos_posix/dos_fakes.h"

#include "platform/dos_posix/console_device.h"
#include "platform/dos_posix/dos_internal.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace testdev {
std::deque<uint8_t> keys;
std::string console;
int idles = 0;
} // namespace testdev

namespace dosdev {
bool key_waiting() {
    return !testdev::keys.empty();
}
uint8_t key_read() {
    if (testdev::keys.empty()) {
        ADD_FAILURE() << "key read with no key waiting";
        return 0;
    }
    uint8_t k = testdev::keys.front();
    testdev::keys.pop_front();
    return k;
}
void console_write(const char *data, size_t n) {
    testdev::console.append(data, n);
}
void idle() {
    testdev::idles++;
}
// Linked into every test that links this file, before any test runs.
const bool installed = (install_own(), true);
} // namespace dosdev

namespace dostest {

TempTree::TempTree() {
    char tmpl[] = "/tmp/tdXXXXXX";
    if (!mkdtemp(tmpl)) abort();
    root = tmpl;
}

TempTree::~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

void list_other_dirs() {
    TempTree other;
    for (int i = 0; i < 64; i++) {
        std::string dir = other.at(std::to_string(i));
        other.dir(std::to_string(i));
        int err;
        if (!dosimpl::dir_index(dir, err)) ADD_FAILURE() << dir << ": " << err;
    }
}

void TempTree::dir(const std::string &rel) const {
    std::filesystem::create_directories(at(rel));
}

void TempTree::file(const std::string &rel, const std::string &content) const {
    std::ofstream(at(rel), std::ios::binary) << content;
}

std::string TempTree::read(const std::string &rel) const {
    std::ifstream in(at(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool TempTree::exists(const std::string &rel) const {
    struct stat st;
    return lstat(at(rel).c_str(), &st) == 0;
}

void use_drives(const std::string &root, const std::string &cwd) {
    for (char c = 'A'; c <= 'Z'; c++)
        unsetenv((std::string("TALLIVER_DRIVE_") + c).c_str());
    setenv("TALLIVER_DRIVE_D", root.c_str(), 1);
    if (chdir(cwd.c_str()) != 0) ADD_FAILURE() << "chdir " << cwd;
    dosimpl::reset_drives(dosplat::drive_roots_from_env());
}

int in_child(const std::function<int()> &fn) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) _exit(fn());
    int status;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

int as_user(const std::function<int()> &fn) {
    return in_child([&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 99;
        return fn();
    });
}

} // namespace dostest
