// The serving side's files as the commanding side sees them, over one line: what `remote` and
// `mount` are written against. Paths are the server's, separated by '/', relative to the
// directory it serves ("" is that directory); names are as the server keeps them (8.3 upper
// case on DOS). Each call returns 0 or a negative errno: -ENOENT no such file or directory,
// -EEXIST already there, -EACCES refused (read-only, outside what is served, not allowed),
// -ENOTEMPTY, -ENOSPC, -EIO the line failed during the call, -ENOTCONN nobody answered.
// Calls come one at a time; an implementation opens its session when it needs one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace remote {

struct Entry {
    std::string name;
    uint64_t size = 0; // 0 for a directory
    bool directory = false;
    int64_t mtime = 0; // seconds since 1970 of the server's local date and time, read as UTC
};

class Fs {
  public:
    virtual ~Fs() = default;
    virtual int list(const std::string &dir, std::vector<Entry> &out) = 0;
    // The whole file into local_path (created or replaced), with its date and time.
    virtual int get(const std::string &path, const std::string &local_path) = 0;
    // The local file to path on the server (replacing a file there), with its date and time.
    virtual int put(const std::string &local_path, const std::string &path) = 0;
    virtual int make_dir(const std::string &path) = 0;
    virtual int remove(const std::string &path) = 0; // a file or an empty directory
    virtual int rename(const std::string &from, const std::string &to) = 0;
    virtual int free_space(uint64_t &bytes) = 0; // on the drive of the directory served
};

} // namespace remote
