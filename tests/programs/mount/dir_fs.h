// A remote::Fs over a local directory, in place of the line: what the server would do, with
// each kind of call counted and a failure to give on demand.
#pragma once

#include "programs/remote/remote_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

namespace support {

class DirFs : public remote::Fs {
  public:
    explicit DirFs(std::string root) : root_(std::move(root)) {}

    std::atomic<int> lists{0}, gets{0}, puts{0}, changes{0};
    std::atomic<int> fail{0};     // a negative errno: every call returns it
    std::atomic<int> fail_put{0}; // a negative errno: every put returns it

    int list(const std::string &dir, std::vector<remote::Entry> &out) override {
        lists++;
        if (fail) return fail;
        DIR *d = opendir(at(dir).c_str());
        if (!d) return error();
        out.clear();
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            struct stat st;
            if (name == "." || name == ".." || stat((at(dir) + "/" + name).c_str(), &st) != 0)
                continue;
            remote::Entry entry;
            entry.name = name;
            entry.directory = S_ISDIR(st.st_mode);
            entry.size = entry.directory ? 0 : uint64_t(st.st_size);
            entry.mtime = server_time(st.st_mtime);
            out.push_back(entry);
        }
        closedir(d);
        return 0;
    }
    int get(const std::string &path, const std::string &local) override {
        gets++;
        if (fail) return fail;
        return copy(at(path), local);
    }
    int put(const std::string &local, const std::string &path) override {
        puts++;
        if (fail) return fail;
        if (fail_put) return fail_put;
        // Under a temporary name first: the file there is replaced whole or not at all.
        std::string part = at(path) + ".part";
        int r = copy(local, part);
        if (r == 0 && ::rename(part.c_str(), at(path).c_str()) != 0) r = error();
        if (r) ::unlink(part.c_str());
        return r;
    }
    int make_dir(const std::string &path) override {
        changes++;
        if (fail) return fail;
        return ::mkdir(at(path).c_str(), 0755) == 0 ? 0 : error();
    }
    int remove(const std::string &path) override {
        changes++;
        if (fail) return fail;
        struct stat st;
        if (lstat(at(path).c_str(), &st) != 0) return error();
        int r = S_ISDIR(st.st_mode) ? ::rmdir(at(path).c_str()) : ::unlink(at(path).c_str());
        return r == 0 ? 0 : error();
    }
    // As DOS renames: never over a name that is there.
    int rename(const std::string &from, const std::string &to) override {
        changes++;
        if (fail) return fail;
        struct stat st;
        if (lstat(at(to).c_str(), &st) == 0) return -EEXIST;
        return ::rename(at(from).c_str(), at(to).c_str()) == 0 ? 0 : error();
    }
    int free_space(uint64_t &bytes) override {
        if (fail) return fail;
        bytes = 123456789;
        return 0;
    }

  private:
    std::string at(const std::string &path) const {
        return path.empty() ? root_ : root_ + "/" + path;
    }
    static int error() {
        int e = errno;
        return e == ENOENT || e == EEXIST || e == ENOTEMPTY || e == EACCES || e == ENOTDIR ||
                       e == EISDIR
                   ? -e
                   : -EIO;
    }
    // The server's times are its local date and time read as UTC.
    static int64_t server_time(time_t t) {
        tm fields;
        localtime_r(&t, &fields);
        return int64_t(timegm(&fields));
    }
    static int copy(const std::string &from, const std::string &to) {
        int in = ::open(from.c_str(), O_RDONLY);
        if (in < 0) return error();
        int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0) {
            int r = error();
            ::close(in);
            return r;
        }
        char buffer[8192];
        ssize_t n;
        bool ok = true;
        while (ok && (n = ::read(in, buffer, sizeof buffer)) > 0)
            ok = ::write(out, buffer, size_t(n)) == n;
        ok = ok && n == 0;
        struct stat st;
        if (ok && fstat(in, &st) == 0) {
            timespec times[2] = {st.st_mtim, st.st_mtim};
            futimens(out, times);
        }
        ::close(in);
        ok = ::close(out) == 0 && ok;
        return ok ? 0 : -EIO;
    }

    std::string root_;
};

} // namespace support
