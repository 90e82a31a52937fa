// Test support for the DOS stand-in: a fake console device and a temporary directory tree
// that is drive D: for the test.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace testdev {
extern std::deque<uint8_t> keys; // what dosdev::key_read hands out
extern std::string console;      // everything written to the console device
extern int idles;                // dosdev::idle calls
} // namespace testdev

namespace dostest {

// A fresh directory under /tmp, removed again by the destructor.
struct TempTree {
    std::string root;
    TempTree();
    ~TempTree();
    std::string at(const std::string &rel) const { return root + "/" + rel; }
    void dir(const std::string &rel) const;
    void file(const std::string &rel, const std::string &content) const;
    std::string read(const std::string &rel) const; // whole content of a host file
    bool exists(const std::string &rel) const;
};

// Makes `root` drive D: (other TALLIVER_DRIVE_x unset), the host cwd `cwd`, and reads the
// drive table again.
void use_drives(const std::string &root, const std::string &cwd);

// Lists many other directories, more than the listings kept, as a walk through a tree does: the
// listings kept before are dropped and read again at their next use.
void list_other_dirs();

// Runs fn in a child process and returns its exit status; -1 if the child could not run.
int in_child(const std::function<int()> &fn);
// Runs fn in a child as an unprivileged user (nobody when the tests run as root).
int as_user(const std::function<int()> &fn);

} // namespace dostest
