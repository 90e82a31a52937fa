// The commanding side of a serve session: it accepts a server's offer as a sender accepts a
// receiver's, then sends requests; a get receives the file as a receiver does, a put sends it
// as a sender does, both over the core's fast link.
#include "programs/remote/line_fs.h"

#include "common/stop.h"
#include "layer/dos.h"
#include "layer/layer.h"
#include "link/fast.h"
#include "link/link.h"
#include "platform/dos_posix/dos_platform.h"
#include "platform/host/clock.h"
#include "serve/serve.h"
#include "transfer/fast.h"
#include "transfer/transfer.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace remote {
namespace {

// How long the commanding side waits for a reply before it sends the request again, and how
// often; a server whose session was quiet this long may end it soon (SERVE_IDLE_SECONDS).
constexpr int64_t kReplyWaitUs = 4000000;
constexpr int kRequestSends = 5;
constexpr int64_t kStaleUs = int64_t(SERVE_IDLE_SECONDS - 10) * 1000000;

int errno_of(uint8_t status) {
    switch (status) {
    case SERVE_OK: return 0;
    case SERVE_NOT_FOUND: return -ENOENT;
    case SERVE_EXISTS: return -EEXIST;
    case SERVE_REFUSED: return -EACCES;
    case SERVE_NOT_EMPTY: return -ENOTEMPTY;
    case SERVE_NO_SPACE: return -ENOSPC;
    case SERVE_BAD_REQUEST: return -EINVAL;
    default: return -EIO;
    }
}

// The path from the served root: the server reads a path that starts with '/' so.
std::string from_root(const std::string &path) {
    return path.empty() || path[0] != '/' ? "/" + path : path;
}

uint32_t le(const uint8_t *p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes; i-- > 0;)
        v = v << 8 | p[i];
    return v;
}

int64_t dos_stamp_seconds(uint16_t date, uint16_t time) {
    struct tm t = {};
    t.tm_year = 80 + (date >> 9);
    t.tm_mon = (date >> 5 & 15) - 1;
    t.tm_mday = date & 31;
    t.tm_hour = time >> 11;
    t.tm_min = time >> 5 & 63;
    t.tm_sec = (time & 31) * 2;
    return int64_t(timegm(&t));
}

void dos_stamp_of(time_t when, uint16_t &date, uint16_t &time) {
    struct tm t;
    localtime_r(&when, &t);
    int year = t.tm_year - 80;
    if (year < 0) year = 0, t.tm_mon = 0, t.tm_mday = 1, t.tm_hour = t.tm_min = t.tm_sec = 0;
    if (year > 127) year = 127;
    date = uint16_t(year << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
    time = uint16_t(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
}

// Removes a directory of ours and what is in it (a get's, which holds at most a file and the
// transfer's hidden copies).
void remove_tree(const std::string &dir) {
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                unlink((dir + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(dir.c_str());
}

// The one file a get left in its directory (hidden ones are the transfer's own).
std::string only_file(const std::string &dir) {
    std::string found;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') found = e->d_name;
        closedir(d);
    }
    return found;
}

// The host's current directory, kept across a transfer that runs in another, and put back
// with DOS's, so that the two agree again.
struct KeepDir {
    KeepDir() {
        char here[PATH_MAX];
        if (getcwd(here, sizeof here)) dir = here;
    }
    ~KeepDir() {
        if (!dir.empty() && dosplat::enter_dir(dir) != 0 && chdir(dir.c_str()) != 0) dir.clear();
    }
    std::string dir;
};

int64_t source_length;
bool changed_length(FILE *f, int64_t read) {
    struct stat st;
    return read != source_length || fstat(fileno(f), &st) != 0 || st.st_size != source_length;
}

} // namespace

LineFs::LineFs(const LineOptions &options) : options_(options) {}

LineFs::~LineFs() {
    close();
}

void LineFs::close() {
    if (!open_) return;
    fast_send_frame(FRAME_BYE, 0, 0, nullptr, 0);
    open_ = false;
    fast_in_use = false;
    fast_batch_start();
}

void LineFs::lost() {
    open_ = false;
    fast_in_use = false;
    fast_batch_start();
}

// The server's offer with FAST_CAP_SERVE before one of its requests for a name, accepted with
// it; the server's first grant says the session is open.
int LineFs::open_session() {
    if (open_ && host::now_us() - heard_us_ < kStaleUs) return 0;
    close();
    fast_allowed = true;
    fast_serve_role = true;
    fast_resume = false; // a get's copy lives only in a directory of its own
    fast_update = false;
    fast_batch_start();
    int64_t start = host::now_us();
    int plain = 0; // requests in a row without an offer: a classic receiver
    while (options_.timeout <= 0 || host::now_us() - start < int64_t(options_.timeout * 1e6)) {
        if (should_stop()) break;
        int16_t byte = port_get();
        if (byte < 0) continue;
        if (byte != SYN) {
            fast_offer_byte(byte);
            continue;
        }
        if (!fast_offer_pending()) {
            if (++plain == 3) {
                why_ = "the other side is not serving (a receiver without serve)";
                return -ENOTCONN;
            }
            continue;
        }
        plain = 0;
        if (port_status() == 1) continue; // a later request is waiting: answer that one
        if (!(fast_offered_caps() & FAST_CAP_SERVE)) {
            why_ = "the other side is not serving (it is waiting for files)";
            return -ENOTCONN;
        }
        int16_t answer = fast_accept(&fast_first_grant);
        if (answer == FAST_GRANTED && (fast_agreed.caps & FAST_CAP_SERVE)) {
            open_ = true;
            heard_us_ = host::now_us();
            return 0;
        }
        fast_batch_start();
    }
    why_ = should_stop() ? "stopped" : "no other side answered";
    return -ENOTCONN;
}

int LineFs::request(uint8_t op, uint32_t arg, const std::string &first, const std::string *second,
                    Reply &reply) {
    if (first.size() >= SERVE_PATH_MAX || (second && second->size() >= SERVE_PATH_MAX))
        return -ENAMETOOLONG;
    if (int e = open_session()) return e;
    uint8_t data[SERVE_REQUEST_MAX];
    uint16_t length = 0;
    data[length++] = op;
    memcpy(data + length, first.c_str(), first.size() + 1);
    length = uint16_t(length + first.size() + 1);
    if (second) {
        memcpy(data + length, second->c_str(), second->size() + 1);
        length = uint16_t(length + second->size() + 1);
    }
    number_++;
    static uint8_t body[FAST_FRAME_MAX];
    for (int sends = 0; sends < kRequestSends; sends++) {
        fast_send_frame(FRAME_REQUEST, number_, arg, data, length);
        int64_t sent = host::now_us();
        while (host::now_us() - sent < kReplyWaitUs) {
            if (should_stop()) {
                lost();
                return -EINTR;
            }
            fast_header header;
            int16_t other;
            if (fast_read_header(&header, &other) != FRAME_OK) continue;
            bool mine = header.type == FRAME_REPLY && header.file == number_;
            if (!fast_read_body(&header, mine ? body : nullptr) || !mine) continue;
            reply.status = uint8_t(header.offset);
            reply.data.assign(body, body + header.length);
            heard_us_ = host::now_us();
            return 0;
        }
    }
    lost();
    return -EIO;
}

int LineFs::simple(uint8_t op, const std::string &first, const std::string *second) {
    Reply reply;
    if (int e = request(op, 0, first, second, reply)) return e;
    return errno_of(reply.status);
}

int LineFs::list(const std::string &dir, std::vector<Entry> &out) {
    out.clear();
    for (uint32_t index = 0;;) {
        Reply reply;
        if (int e = request(SERVE_LIST, index, from_root(dir), nullptr, reply)) return e;
        if (reply.status != SERVE_OK) return errno_of(reply.status);
        const std::vector<uint8_t> &d = reply.data;
        if (d.empty()) return -EIO;
        size_t at = 1;
        while (at + 9 < d.size()) {
            const uint8_t *p = d.data() + at;
            const void *nul = memchr(p + 9, 0, d.size() - at - 9);
            if (!nul) return -EIO;
            Entry e;
            e.directory = (p[0] & DOS_ATTR_DIRECTORY) != 0;
            e.size = e.directory ? 0 : le(p + 1, 4);
            e.mtime = dos_stamp_seconds(uint16_t(le(p + 5, 2)), uint16_t(le(p + 7, 2)));
            e.name = reinterpret_cast<const char *>(p + 9);
            at += 9 + e.name.size() + 1;
            out.push_back(e);
            index++;
        }
        if (!(d[0] & SERVE_MORE)) return 0;
    }
}

int LineFs::get(const std::string &path, const std::string &local_path) {
    size_t slash = local_path.rfind('/');
    std::string local_dir = slash == std::string::npos ? "." : local_path.substr(0, slash + 1);
    // The transfer runs in the scratch directory as the DOS current one, which moves the
    // host's: every path here is absolute.
    char real[PATH_MAX];
    if (!realpath(local_dir.c_str(), real)) return -errno;
    std::string scratch = std::string(real) + "/.tlget.XXXXXX";
    std::string target = std::string(real) + "/" + local_path.substr(slash + 1);
    if (!mkdtemp(scratch.data())) return -errno;
    Reply reply;
    int e = request(SERVE_GET, 0, from_root(path), nullptr, reply);
    if (e == 0) e = errno_of(reply.status);
    if (e == 0) {
        KeepDir keep;
        if (dosplat::enter_dir(scratch) != 0) {
            e = -EIO;
        } else {
            bool stopped = fast_receive_files();
            if (stopped || !fast_batch_ok()) lost();
            fast_in_use = open_;
            heard_us_ = host::now_us();
        }
    }
    if (e == 0) {
        std::string name = only_file(scratch);
        if (name.empty())
            e = open_ ? -EACCES : -EIO; // refused here (its name), or the line failed
        else if (::rename((scratch + "/" + name).c_str(), target.c_str()) != 0)
            e = -errno;
    }
    remove_tree(scratch);
    return e;
}

int LineFs::put(const std::string &local_path, const std::string &path) {
    FILE *f = fopen(local_path.c_str(), "rb");
    if (!f) return -errno;
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(f);
        return S_ISDIR(st.st_mode) ? -EISDIR : -EACCES;
    }
    std::string name = path.substr(path.rfind('/') + 1);
    for (char &c : name)
        c = char(toupper(static_cast<unsigned char>(c)));
    if (name.empty() || name.size() > 12) {
        fclose(f);
        return -EACCES;
    }
    Reply reply;
    int e = request(SERVE_PUT, 0, from_root(path), nullptr, reply);
    if (e == 0) e = errno_of(reply.status);
    if (e == 0) {
        if (fast_read_grant(&fast_first_grant, FAST_GRANT_SILENCES, false) != FAST_GRANTED) {
            lost();
            e = -EIO;
        } else {
            fast_send_begin();
            uint16_t date, time;
            dos_stamp_of(st.st_mtime, date, time);
            source_length = st.st_size;
            fast_source source = {f,    name.c_str(),  1, int64_t(st.st_size), date,
                                  time, changed_length};
            int64_t acked = 0;
            int16_t r = fast_send_file(source, &acked);
            fast_send_goodbye();
            if (!fast_batch_ok()) lost();
            fast_in_use = open_;
            heard_us_ = host::now_us();
            e = r == LINK_ACKED                                        ? 0
                : r == FAST_REFUSED && strstr(fast_refusal, "too big") ? -ENOSPC
                : r == FAST_REFUSED                                    ? -EACCES
                                                                       : -EIO;
        }
    }
    fclose(f);
    return e;
}

int LineFs::make_dir(const std::string &path) {
    return simple(SERVE_MKDIR, from_root(path));
}

int LineFs::remove(const std::string &path) {
    return simple(SERVE_REMOVE, from_root(path));
}

int LineFs::rename(const std::string &from, const std::string &to) {
    std::string target = from_root(to);
    return simple(SERVE_RENAME, from_root(from), &target);
}

int LineFs::free_space(uint64_t &bytes) {
    Reply reply;
    if (int e = request(SERVE_FREE, 0, "/", nullptr, reply)) return e;
    if (reply.status != SERVE_OK) return errno_of(reply.status);
    if (reply.data.size() != 8) return -EIO;
    bytes = uint64_t(le(reply.data.data(), 4)) | uint64_t(le(reply.data.data() + 4, 4)) << 32;
    return 0;
}

} // namespace remote
