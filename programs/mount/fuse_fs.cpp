// The FUSE side of `mount`: each call of the kernel answered from remote::Fs, with what a slow
// line makes worth keeping here. A directory's listing is kept for a time and dropped at every
// change this mount makes there; a file read is fetched whole into a private cache file on its
// first open; a file written goes into a private temporary file and is put when it is closed
// (flush), so that an error of the line reaches the program that wrote it.
#define FUSE_USE_VERSION 31

#include "programs/mount/mount.h"

#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <strings.h>
#include <vector>

namespace mount {
namespace {

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The server's times are its local date and time read as UTC; shown here as that date and time
// of this machine's zone, as a DOS file's date is.
time_t local_of_server(int64_t t) {
    time_t wall = time_t(t);
    tm fields;
    if (!gmtime_r(&wall, &fields)) return wall;
    fields.tm_isdst = -1;
    time_t local = mktime(&fields);
    return local == time_t(-1) ? wall : local;
}

std::string parent_of(const std::string &path) {
    size_t cut = path.rfind('/');
    return cut == std::string::npos ? "" : path.substr(0, cut);
}

std::string name_of(const std::string &path) {
    size_t cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string join(const std::string &dir, const std::string &name) {
    return dir.empty() ? name : dir + "/" + name;
}

bool inside(const std::string &path, const std::string &tree) {
    return path == tree || (path.size() > tree.size() && path.compare(0, tree.size(), tree) == 0 &&
                            path[tree.size()] == '/');
}

// A file written through the mount: its temporary copy, shared by every handle open on it.
struct Pending {
    std::string path;  // on the server
    std::string local; // the temporary copy
    int handles = 0;
    bool dirty = false; // changed since it was last put
};

struct Handle {
    int fd = -1;
    std::shared_ptr<Pending> pending; // null when open for reading only
};

// A file fetched for reading, with the listing's size and time of the copy fetched.
struct Cached {
    std::string local;
    uint64_t size = 0;
    int64_t mtime = 0;
    bool mtime_known = true; // false for a copy just put: the next listing tells its time
};

struct Listing {
    std::vector<remote::Entry> entries;
    double at = 0;
};

class Mount {
  public:
    Mount(remote::Fs &fs, const Options &options) : fs_(fs), options_(options) {
        if (options.top) listings_[""] = {*options.top, now()};
    }
    ~Mount() {
        for (Handle *h : open_) { // still open when the mount ended
            ::close(h->fd);
            delete h;
        }
        remove_dir();
    }

    bool make_dir() {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/talliver-mount-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        if (!mkdtemp(buffer.data())) return false;
        dir_ = buffer.data();
        return true;
    }

    // Every file still written but not put, put now (an interrupted mount loses nothing).
    void finish() {
        for (auto &[path, pending] : writers_)
            if (pending->dirty) report(path, commit(*pending));
    }

    int getattr(const char *fuse_path, struct stat *st, fuse_file_info *fi) {
        if (fi && fi->fh && handle(fi)->pending) {
            if (fstat(handle(fi)->fd, st) != 0) return -errno;
            return fill_local(st);
        }
        std::string path;
        remote::Entry e;
        int r = lookup(fuse_path, path, e);
        if (r) return r;
        auto w = writers_.find(path);
        if (w != writers_.end()) {
            if (::stat(w->second->local.c_str(), st) != 0) return -errno;
            return fill_local(st);
        }
        fill(e, st);
        return 0;
    }

    int readdir(const char *fuse_path, void *buf, fuse_fill_dir_t filler) {
        std::string path;
        remote::Entry e;
        int r = lookup(fuse_path, path, e);
        if (r) return r;
        if (!e.directory) return -ENOTDIR;
        const std::vector<remote::Entry> *entries;
        if ((r = listing(path, entries))) return r;
        filler(buf, ".", nullptr, 0, fuse_fill_dir_flags(0));
        filler(buf, "..", nullptr, 0, fuse_fill_dir_flags(0));
        for (const remote::Entry &entry : *entries) {
            struct stat st;
            fill(entry, &st);
            if (filler(buf, entry.name.c_str(), &st, 0, fuse_fill_dir_flags(0))) break;
        }
        // Files created here and not yet put are there too.
        for (auto &[written, pending] : writers_)
            if (parent_of(written) == path && !find(*entries, name_of(written)))
                filler(buf, name_of(written).c_str(), nullptr, 0, fuse_fill_dir_flags(0));
        return 0;
    }

    int open(const char *fuse_path, fuse_file_info *fi) {
        std::string path;
        remote::Entry e;
        int r = lookup(fuse_path, path, e);
        if (r) return r;
        if (e.directory) return -EISDIR;
        auto h = std::make_unique<Handle>();
        if ((fi->flags & O_ACCMODE) == O_RDONLY && !writers_.count(path)) {
            const Cached *c;
            if ((r = fetch(path, e, c))) return r;
            h->fd = ::open(c->local.c_str(), O_RDONLY | O_CLOEXEC);
            if (h->fd < 0) return -errno;
            fi->keep_cache = 0;
        } else if ((r = open_written(path, fi->flags & O_TRUNC, &e, *h))) {
            return r;
        }
        fi->fh = uint64_t(uintptr_t(h.get()));
        open_.insert(h.release());
        return 0;
    }

    int create(const char *fuse_path, fuse_file_info *fi) {
        std::string path;
        remote::Entry e;
        int r = lookup(fuse_path, path, e);
        if (r == 0) return fi->flags & O_EXCL ? -EEXIST : open(fuse_path, fi);
        if (r != -ENOENT || (r = new_path(fuse_path, path))) return r;
        auto h = std::make_unique<Handle>();
        if ((r = open_written(path, true, nullptr, *h))) return r;
        fi->fh = uint64_t(uintptr_t(h.get()));
        open_.insert(h.release());
        return 0;
    }

    int read(char *buf, size_t size, off_t offset, fuse_file_info *fi) {
        ssize_t n = pread(handle(fi)->fd, buf, size, offset);
        return n < 0 ? -errno : int(n);
    }

    int write(const char *buf, size_t size, off_t offset, fuse_file_info *fi) {
        Handle *h = handle(fi);
        if (!h->pending) return -EBADF;
        ssize_t n = pwrite(h->fd, buf, size, offset);
        if (n < 0) return -errno;
        h->pending->dirty = true;
        return int(n);
    }

    int flush(fuse_file_info *fi) {
        Handle *h = handle(fi);
        return h->pending && h->pending->dirty ? commit(*h->pending) : 0;
    }

    int release(fuse_file_info *fi) {
        Handle *h = handle(fi);
        ::close(h->fd);
        if (h->pending && --h->pending->handles == 0) {
            Pending &p = *h->pending;
            if (p.dirty) report(p.path, commit(p));
            if (!p.dirty) { // put: the copy is the server's file now, for a read that follows
                struct stat st;
                if (::stat(p.local.c_str(), &st) == 0) keep(p.path, p.local, uint64_t(st.st_size));
            }
            ::unlink(p.local.c_str());
            auto w = writers_.find(p.path);
            if (w != writers_.end() && w->second == h->pending) writers_.erase(w);
        }
        open_.erase(h);
        delete h;
        return 0;
    }

    int fsync(fuse_file_info *fi) { return flush(fi); }

    int truncate(const char *fuse_path, off_t size, fuse_file_info *fi) {
        if (fi && fi->fh) {
            Handle *h = handle(fi);
            if (!h->pending) return -EBADF;
            if (ftruncate(h->fd, size) != 0) return -errno;
            h->pending->dirty = true;
            return 0;
        }
        return change_closed(fuse_path, [&](Handle &h) {
            if (ftruncate(h.fd, size) != 0) return -errno;
            h.pending->dirty = true;
            return 0;
        });
    }

    int utimens(const char *fuse_path, const timespec tv[2], fuse_file_info *fi) {
        if (tv[1].tv_nsec == UTIME_OMIT) return 0; // only the modification time is kept
        timespec times[2] = {{0, UTIME_OMIT}, tv[1]};
        if (fi && fi->fh) {
            Handle *h = handle(fi);
            if (!h->pending) return -EBADF;
            if (futimens(h->fd, times) != 0) return -errno;
            h->pending->dirty = true;
            return 0;
        }
        return change_closed(fuse_path, [&](Handle &h) {
            if (futimens(h.fd, times) != 0) return -errno;
            h.pending->dirty = true;
            return 0;
        });
    }

    int exists(const char *fuse_path) {
        std::string path;
        remote::Entry e;
        return lookup(fuse_path, path, e);
    }

    int mkdir(const char *fuse_path) {
        std::string path;
        int r = new_path(fuse_path, path);
        if (r) return r;
        r = fs_.make_dir(path);
        forget_listing(parent_of(path));
        return r;
    }

    int remove(const char *fuse_path, bool directory) {
        std::string path;
        remote::Entry e;
        int r = lookup(fuse_path, path, e);
        if (r) return r;
        if (e.directory != directory) return directory ? -ENOTDIR : -EISDIR;
        r = fs_.remove(path);
        forget_listing(parent_of(path));
        if (r == 0) forget_tree(path);
        return r;
    }

    int rename(const char *from_fuse, const char *to_fuse, unsigned flags) {
        if (flags & RENAME_EXCHANGE) return -EINVAL;
        std::string from, to;
        remote::Entry e, there;
        int r = lookup(from_fuse, from, e);
        if (r) return r;
        r = lookup(to_fuse, to, there);
        if (r == -ENOENT)
            r = new_path(to_fuse, to);
        else if (r == 0 && (flags & RENAME_NOREPLACE))
            return -EEXIST;
        else if (r == 0 && there.directory != e.directory)
            return there.directory ? -EISDIR : -ENOTDIR;
        if (r) return r;
        if (to == from) { // the same file in another case: a rename only where case counts
            to = join(parent_of(to), name_of(to_fuse));
            if (to == from) return 0;
        }
        if (inside(to, from)) return -EINVAL;
        r = fs_.rename(from, to);
        // What was there gives way, as rename(2) replaces it; an empty directory only.
        if (r == -EEXIST && !(flags & RENAME_NOREPLACE) && to != from) {
            r = fs_.remove(to);
            forget_listing(parent_of(to));
            if (r == 0) r = fs_.rename(from, to);
        }
        forget_listing(parent_of(from));
        forget_listing(parent_of(to));
        if (r == 0) {
            forget_tree(from);
            forget_tree(to);
            auto w = writers_.find(from);
            if (w != writers_.end()) { // still open: its next put goes under the new name
                w->second->path = to;
                writers_[to] = w->second;
                writers_.erase(from);
            }
        }
        return r;
    }

    int statfs(struct statvfs *st) {
        if (!space_known_ || now() - space_at_ >= options_.ttl) {
            int r = fs_.free_space(space_);
            if (r) return r;
            space_known_ = true;
            space_at_ = now();
        }
        memset(st, 0, sizeof *st);
        st->f_bsize = st->f_frsize = block;
        st->f_blocks = st->f_bfree = st->f_bavail = space_ / block;
        st->f_namemax = 255;
        return 0;
    }

  private:
    static constexpr unsigned block = 4096;

    static Handle *handle(fuse_file_info *fi) { return reinterpret_cast<Handle *>(fi->fh); }

    static const remote::Entry *find(const std::vector<remote::Entry> &entries,
                                     const std::string &name) {
        for (const remote::Entry &e : entries)
            if (e.name == name) return &e;
        // The server may keep names in another case (DOS: upper case); one match in any case
        // is the file, as DOS itself would find it.
        const remote::Entry *any = nullptr;
        for (const remote::Entry &e : entries)
            if (strcasecmp(e.name.c_str(), name.c_str()) == 0) {
                if (any) return nullptr;
                any = &e;
            }
        return any;
    }

    void fill(const remote::Entry &e, struct stat *st) const {
        memset(st, 0, sizeof *st);
        st->st_mode = e.directory ? S_IFDIR | 0755 : S_IFREG | 0644;
        st->st_nlink = e.directory ? 2 : 1;
        st->st_size = off_t(e.size);
        st->st_blocks = blkcnt_t((e.size + 511) / 512);
        st->st_blksize = block;
        st->st_mtime = st->st_ctime = st->st_atime = local_of_server(e.mtime);
        st->st_uid = getuid();
        st->st_gid = getgid();
    }

    static int fill_local(struct stat *st) {
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        return 0;
    }

    int listing(const std::string &dir, const std::vector<remote::Entry> *&out) {
        auto it = listings_.find(dir);
        if (it == listings_.end() || now() - it->second.at >= options_.ttl) {
            Listing fresh;
            int r = fs_.list(dir, fresh.entries);
            if (r) {
                if (it != listings_.end()) listings_.erase(it);
                return r;
            }
            drop_unusable(fresh.entries);
            fresh.at = now();
            it = listings_.insert_or_assign(dir, std::move(fresh)).first;
        }
        out = &it->second.entries;
        return 0;
    }

    // Names from the other side that no directory here can hold ("", ".", "..", a '/' in it)
    // are left out: the kernel would refuse the whole listing for one, and a path made of one
    // would not name what it seems to.
    static void drop_unusable(std::vector<remote::Entry> &entries) {
        std::erase_if(entries, [](const remote::Entry &e) {
            return e.name.empty() || e.name == "." || e.name == ".." ||
                   e.name.find_first_of(std::string("/\0", 2)) != std::string::npos;
        });
    }

    // The server's path of a path under the mount (as the server spells each name), and its
    // entry; a file created here and not yet put is found under the name it was given.
    int lookup(const char *fuse_path, std::string &path, remote::Entry &e) {
        std::string rest = fuse_path[0] == '/' ? fuse_path + 1 : fuse_path;
        path.clear();
        e = remote::Entry{};
        e.directory = true;
        while (!rest.empty()) {
            size_t cut = rest.find('/');
            std::string name = rest.substr(0, cut);
            rest = cut == std::string::npos ? "" : rest.substr(cut + 1);
            if (!e.directory) return -ENOTDIR;
            const std::vector<remote::Entry> *entries;
            int r = listing(path, entries);
            if (r) return r;
            const remote::Entry *found = find(*entries, name);
            if (!found) {
                auto w = writers_.find(join(path, name));
                if (!rest.empty() || w == writers_.end()) return -ENOENT;
                path = w->first;
                e = remote::Entry{};
                e.name = name;
                return 0;
            }
            e = *found;
            path = join(path, found->name);
        }
        return 0;
    }

    // The server's path for a name to be made: its directory as the server spells it, the
    // name as given.
    int new_path(const char *fuse_path, std::string &path) {
        std::string given = fuse_path;
        size_t cut = given.rfind('/');
        std::string dir;
        remote::Entry e;
        int r = lookup(given.substr(0, cut).c_str(), dir, e);
        if (r) return r;
        if (!e.directory) return -ENOTDIR;
        path = join(dir, given.substr(cut + 1));
        return 0;
    }

    // The cached copy of path, fetched again when the listing shows another size or time.
    int fetch(const std::string &path, const remote::Entry &e, const Cached *&out) {
        auto it = cache_.find(path);
        if (it != cache_.end()) {
            Cached &c = it->second;
            if (!c.mtime_known && c.size == e.size) {
                c.mtime = e.mtime;
                c.mtime_known = true;
            }
            if (c.mtime_known && c.size == e.size && c.mtime == e.mtime) {
                out = &c;
                return 0;
            }
            ::unlink(c.local.c_str());
            cache_.erase(it);
        }
        Cached c;
        c.local = local_name();
        int r = fs_.get(path, c.local);
        if (r) {
            ::unlink(c.local.c_str());
            return r;
        }
        struct stat st;
        if (::stat(c.local.c_str(), &st) != 0) return -EIO;
        c.size = uint64_t(st.st_size);
        c.mtime = e.mtime;
        out = &cache_.insert_or_assign(path, std::move(c)).first->second;
        return 0;
    }

    // A copy just put becomes the cached copy.
    void keep(const std::string &path, const std::string &local, uint64_t size) {
        Cached c;
        c.local = local_name();
        if (::rename(local.c_str(), c.local.c_str()) != 0) return;
        c.size = size;
        c.mtime_known = false;
        forget_file(path);
        cache_[path] = std::move(c);
    }

    // A handle writing path: onto the copy other handles write, or a new copy of the file
    // (empty when truncated or new).
    int open_written(const std::string &path, bool truncate, const remote::Entry *e, Handle &h) {
        auto w = writers_.find(path);
        if (w != writers_.end()) {
            h.fd = ::open(w->second->local.c_str(), O_RDWR | O_CLOEXEC);
            if (h.fd < 0) return -errno;
            if (truncate && ftruncate(h.fd, 0) != 0) {
                int r = -errno;
                ::close(h.fd);
                return r;
            }
            if (truncate) w->second->dirty = true;
            h.pending = w->second;
            h.pending->handles++;
            return 0;
        }
        auto p = std::make_shared<Pending>();
        p->path = path;
        p->local = local_name();
        if (e && !truncate) {
            const Cached *c;
            int r = fetch(path, *e, c);
            if (r) return r;
            if (!copy(c->local, p->local)) {
                ::unlink(p->local.c_str());
                return -EIO;
            }
        }
        h.fd = ::open(p->local.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (h.fd < 0) return -errno;
        if (truncate && ftruncate(h.fd, 0) != 0) {
            int r = -errno;
            ::close(h.fd);
            ::unlink(p->local.c_str());
            return r;
        }
        p->dirty = truncate; // a new or emptied file is a change even with nothing written
        p->handles = 1;
        h.pending = p;
        writers_[path] = p;
        return 0;
    }

    // A change to a file nobody has open (truncate, a new time): made on a copy, put at once.
    template <class Change> int change_closed(const char *fuse_path, Change change) {
        std::string path;
        remote::Entry e;
        int r = lookup(fuse_path, path, e);
        if (r) return r;
        if (e.directory) return -EISDIR;
        auto *h = new Handle;
        if ((r = open_written(path, false, writers_.count(path) ? nullptr : &e, *h))) {
            delete h;
            return r;
        }
        fuse_file_info fi{};
        fi.fh = uint64_t(uintptr_t(h));
        open_.insert(h);
        r = change(*h);
        if (r == 0) r = flush(&fi);
        release(&fi);
        return r;
    }

    int commit(Pending &p) {
        int r = fs_.put(p.local, p.path);
        forget_listing(parent_of(p.path));
        if (r == 0) p.dirty = false;
        return r;
    }

    void report(const std::string &path, int r) {
        if (r)
            fprintf(stderr, "%s: mount: %s: not put on the serving side: %s\n", options_.program,
                    path.c_str(), strerror(-r));
    }

    void forget_listing(const std::string &dir) { listings_.erase(dir); }

    void forget_file(const std::string &path) {
        auto it = cache_.find(path);
        if (it == cache_.end()) return;
        ::unlink(it->second.local.c_str());
        cache_.erase(it);
    }

    // A path removed or renamed: nothing kept under it is right any more.
    void forget_tree(const std::string &path) {
        for (auto it = listings_.begin(); it != listings_.end();)
            it = inside(it->first, path) ? listings_.erase(it) : std::next(it);
        for (auto it = cache_.begin(); it != cache_.end();) {
            if (!inside(it->first, path)) {
                ++it;
                continue;
            }
            ::unlink(it->second.local.c_str());
            it = cache_.erase(it);
        }
    }

    std::string local_name() { return dir_ + "/" + std::to_string(++serial_); }

    static bool copy(const std::string &from, const std::string &to) {
        int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) return false;
        int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        bool ok = out >= 0;
        char buffer[65536];
        ssize_t n;
        while (ok && (n = ::read(in, buffer, sizeof buffer)) > 0)
            ok = ::write(out, buffer, size_t(n)) == n;
        ok = ok && n == 0;
        struct stat st;
        if (ok && fstat(in, &st) == 0) { // the date goes with the copy
            timespec times[2] = {st.st_atim, st.st_mtim};
            futimens(out, times);
        }
        ::close(in);
        if (out >= 0 && ::close(out) != 0) ok = false;
        return ok;
    }

    void remove_dir() {
        if (dir_.empty()) return;
        if (DIR *d = opendir(dir_.c_str())) {
            while (dirent *e = ::readdir(d))
                if (e->d_name[0] != '.') ::unlink((dir_ + "/" + e->d_name).c_str());
            closedir(d);
        }
        ::rmdir(dir_.c_str());
    }

    remote::Fs &fs_;
    Options options_;
    std::string dir_; // the private directory of cached and written copies
    unsigned serial_ = 0;
    std::map<std::string, Listing> listings_;
    std::map<std::string, Cached> cache_;
    std::map<std::string, std::shared_ptr<Pending>> writers_;
    std::set<Handle *> open_;
    uint64_t space_ = 0;
    bool space_known_ = false;
    double space_at_ = 0;
};

Mount &self() {
    return *static_cast<Mount *>(fuse_get_context()->private_data);
}

fuse_operations operations() {
    fuse_operations ops{};
    ops.init = [](fuse_conn_info *, fuse_config *cfg) -> void * {
        cfg->hard_remove = 1; // the server has no hidden files to keep an unlinked open file in
        cfg->use_ino = 0;
        cfg->kernel_cache = 0;
        cfg->negative_timeout = 0;
        return fuse_get_context()->private_data;
    };
    ops.getattr = [](const char *p, struct stat *st, fuse_file_info *fi) {
        return self().getattr(p, st, fi);
    };
    ops.readdir = [](const char *p, void *buf, fuse_fill_dir_t filler, off_t, fuse_file_info *,
                     fuse_readdir_flags) { return self().readdir(p, buf, filler); };
    ops.open = [](const char *p, fuse_file_info *fi) { return self().open(p, fi); };
    ops.create = [](const char *p, mode_t, fuse_file_info *fi) { return self().create(p, fi); };
    ops.read = [](const char *, char *buf, size_t size, off_t offset, fuse_file_info *fi) {
        return self().read(buf, size, offset, fi);
    };
    ops.write = [](const char *, const char *buf, size_t size, off_t offset, fuse_file_info *fi) {
        return self().write(buf, size, offset, fi);
    };
    ops.flush = [](const char *, fuse_file_info *fi) { return self().flush(fi); };
    ops.release = [](const char *, fuse_file_info *fi) { return self().release(fi); };
    ops.fsync = [](const char *, int, fuse_file_info *fi) { return self().fsync(fi); };
    ops.truncate = [](const char *p, off_t size, fuse_file_info *fi) {
        return self().truncate(p, size, fi);
    };
    ops.utimens = [](const char *p, const timespec tv[2], fuse_file_info *fi) {
        return self().utimens(p, tv, fi);
    };
    // The server keeps no owners or modes: a change of them is taken and has no effect.
    ops.chmod = [](const char *p, mode_t, fuse_file_info *) { return self().exists(p); };
    ops.chown = [](const char *p, uid_t, gid_t, fuse_file_info *) { return self().exists(p); };
    ops.mkdir = [](const char *p, mode_t) { return self().mkdir(p); };
    ops.unlink = [](const char *p) { return self().remove(p, false); };
    ops.rmdir = [](const char *p) { return self().remove(p, true); };
    ops.rename = [](const char *from, const char *to, unsigned flags) {
        return self().rename(from, to, flags);
    };
    ops.statfs = [](const char *, struct statvfs *st) { return self().statfs(st); };
    return ops;
}

// SIGINT, SIGTERM and SIGHUP end the loop, which then unmounts; a handler of our own, as the
// host may have one of its own in place where fuse_set_signal_handlers would keep it.
fuse_session *session;
volatile sig_atomic_t stopped_by;

void stop(int sig) {
    stopped_by = sig;
    if (session) fuse_session_exit(session);
}

const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

} // namespace

int mount_fs(remote::Fs &fs, const std::string &mountpoint, const Options &options) {
    Mount m(fs, options);
    if (!m.make_dir()) {
        fprintf(stderr, "%s: mount: no private directory for copies: %s\n", options.program,
                strerror(errno));
        return 1;
    }
    fuse_operations ops = operations();
    // The kernel keeps a name's attributes no longer than the listing they come from.
    double kernel = options.ttl < 1 ? options.ttl : 1;
    std::string fuse_options = "fsname=talliver,subtype=talliver,default_permissions," +
                               std::string("entry_timeout=") + std::to_string(kernel) +
                               ",attr_timeout=" + std::to_string(kernel);
    const char *argv[] = {options.program, "-o", fuse_options.c_str()};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char **>(argv));
    fuse *f = fuse_new(&args, &ops, sizeof ops, &m);
    fuse_opt_free_args(&args);
    if (!f) return 1; // libfuse has said why
    if (fuse_mount(f, mountpoint.c_str()) != 0) {
        fuse_destroy(f);
        return 1;
    }
    session = fuse_get_session(f);
    stopped_by = 0;
    struct sigaction stop_action {
    }, old[3];
    stop_action.sa_handler = stop; // no SA_RESTART: the loop's read returns to see the stop
    sigemptyset(&stop_action.sa_mask);
    for (int i = 0; i < 3; i++)
        sigaction(stop_signals[i], &stop_action, &old[i]);
    if (!options.quiet)
        fprintf(stderr, "%s: the serving side's files are at %s until `fusermount3 -u %s`\n",
                options.program, mountpoint.c_str(), mountpoint.c_str());
    int r = fuse_loop(f);
    for (int i = 0; i < 3; i++)
        sigaction(stop_signals[i], &old[i], nullptr);
    fuse_unmount(f);
    m.finish();
    session = nullptr;
    fuse_destroy(f);
    // The loop ends with 0 when unmounted, and with the signal's number when libfuse's own
    // handler stopped it.
    if (r != 0 && !stopped_by && r != SIGINT && r != SIGTERM && r != SIGHUP) {
        fprintf(stderr, "%s: mount: the mount ended with an error: %s\n", options.program,
                strerror(r < 0 ? -r : r));
        return 1;
    }
    return 0;
}

} // namespace mount
