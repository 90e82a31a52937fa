// A device path (`/dev/ttyUSB0`): a real serial port. Opened as one fixed sequence (open, check
// it is a terminal, lock, flush input, save, apply), raw 8N1 with no flow control, any speed the
// chip asks for (termios2), DTR and RTS from the chip. A device that is not there is an
// unplugged cable: looked for every half second and taken up when it appears, again after it
// was unplugged. Closing puts the old settings back without waiting for output to drain, and
// never flushes output away: a pty passes bytes on a moment after write() returns.
//
// The kernel's termios2 is used throughout, so this file includes no <termios.h>.
#include "platform/host/serial_backend.h"

#include <algorithm>
#include <asm/termbits.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <map>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host::serial {
namespace {

constexpr int64_t LOOK_AGAIN_US = 500000;

std::string group_of(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "that owns it";
    const group *g = getgrgid(st.st_gid);
    std::string name = g ? g->gr_name : std::to_string(st.st_gid);
    return "\"" + name + "\" that owns it";
}

std::string open_failure(const std::string &path, int err) {
    if (err == EBUSY) return "the device is in use by another program";
    std::string why = std::string("cannot open the device: ") + strerror(err);
    if (err == EACCES || err == EPERM)
        why += "; the user may need to join the group " + group_of(path);
    return why;
}

// Per wiring variable, whether its device has been opened at any moment since its line was
// made; for device_never_appeared.
std::map<std::string, bool> &appeared() {
    static std::map<std::string, bool> seen;
    return seen;
}

class DeviceLine : public SerialLine {
  public:
    DeviceLine(const std::string &variable, const std::string &path)
        : variable_(variable), path_(path) {
        appeared()[variable_] = false;
    }

    ~DeviceLine() override { close_device(); }

    // The open sequence. false with the reason; missing when the device is not there at all.
    bool open_device(std::string &why, bool &missing) {
        missing = false;
        int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            missing = errno == ENOENT;
            why = open_failure(path_, errno);
            return false;
        }
        termios2 t;
        if (ioctl(fd, TCGETS2, &t) != 0) {
            why = "not a serial device";
            goto fail;
        }
        // The lock first: a program that holds the device must not find it made exclusive
        // by an open that then fails. TIOCEXCL keeps other openers out, but not root.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            why = "the device is in use by another program";
            goto fail;
        }
        ioctl(fd, TIOCEXCL);
        ioctl(fd, TCFLSH, TCIFLUSH); // input only: what arrived before we came is stale
        saved_ = t;
        fd_ = fd;
        if (!apply_settings()) {
            why = std::string("cannot set up the device: ") + strerror(errno);
            fd_ = -1;
            ioctl(fd, TIOCNXCL);
            goto fail;
        }
        apply_modem();
        request_low_latency();
        raw_pos_ = raw_len_ = 0;
        decoder_ = MarkDecoder();
        have_icount_ = ioctl(fd_, TIOCGICOUNT, &icount_) == 0;
        appeared()[variable_] = true;
        return true;
    fail:
        close(fd);
        return false;
    }

    void state(const std::string &text) {
        if (text != reported_) report(variable_, path_ + " " + text);
        reported_ = text;
    }

    bool read_byte(uint8_t *byte, uint8_t *errors) override {
        while (fd_ >= 0) {
            while (raw_pos_ < raw_len_) {
                bool marked;
                if (!decoder_.feed(raw_[raw_pos_++], byte, &marked)) continue;
                *errors = uint8_t((marked ? mark_kind_ : 0) | (overrun_ ? LINE_OVERRUN : 0));
                overrun_ = false;
                return true;
            }
            if (!fill()) return false;
        }
        return false;
    }

    // Plain bytes only: a mark (0377), or an overrun to report on the next byte, ends the run.
    int read_run(uint8_t *out, int max) override {
        if (fd_ < 0 || overrun_ || !decoder_.plain()) return 0;
        if (raw_pos_ == raw_len_ && !fill()) return fd_ >= 0 ? -1 : 0;
        size_t n = std::min(raw_len_ - raw_pos_, size_t(max));
        if (const void *mark = memchr(raw_ + raw_pos_, 0377, n))
            n = size_t(static_cast<const uint8_t *>(mark) - (raw_ + raw_pos_));
        memcpy(out, raw_ + raw_pos_, n);
        raw_pos_ += n;
        return int(n);
    }

    bool drained() const override { return raw_pos_ == raw_len_ && short_fill_; }

    size_t write(const uint8_t *data, size_t n) override {
        if (fd_ < 0) return n; // unplugged: the bytes go nowhere, as on a loose cable
        ssize_t w;
        do
            w = ::write(fd_, data, n);
        while (w < 0 && errno == EINTR);
        if (w >= 0) return size_t(w);
        if (errno == EAGAIN) return 0;
        unplugged();
        return n;
    }

    bool can_write() override {
        if (fd_ < 0) return true;
        pollfd p{fd_, POLLOUT, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT);
    }

    void set_speed(uint32_t bps) override {
        if (bps == speed_) return;
        speed_ = bps;
        if (fd_ >= 0 && !apply_settings())
            state("refuses " + std::to_string(bps) + " bits per second");
    }

    void set_modem(bool dtr, bool rts) override {
        dtr_ = dtr;
        rts_ = rts;
        apply_modem();
    }

    int wait_fd(short &events) override {
        events = raw_pos_ == raw_len_ ? POLLIN : 0;
        return fd_;
    }

    void service() override {
        if (fd_ >= 0 || now_us() < look_at_) return;
        look_at_ = now_us() + LOOK_AGAIN_US;
        std::string why;
        bool missing;
        if (open_device(why, missing))
            state("connected");
        else
            state(missing ? "unplugged; waiting for it to appear" : why);
    }

  private:
    // Read what the device has into the raw buffer; false when nothing came.
    bool fill() {
        ssize_t n;
        do
            n = ::read(fd_, raw_, sizeof raw_);
        while (n < 0 && errno == EINTR);
        short_fill_ = n < ssize_t(sizeof raw_);
        if (n > 0) {
            raw_pos_ = 0;
            raw_len_ = size_t(n);
            check_counters();
            return true;
        }
        if (n == 0 || errno != EAGAIN) unplugged(); // hang-up: the adapter went away
        return false;
    }

    // PARMRK marks framing and parity errors alike, and overruns not at all: the driver's
    // error counters tell them apart. A lost byte shows on the next byte, as on the chip.
    void check_counters() {
        if (!have_icount_) return;
        serial_icounter_struct now;
        if (ioctl(fd_, TIOCGICOUNT, &now) != 0) return;
        if (now.overrun + now.buf_overrun != icount_.overrun + icount_.buf_overrun) overrun_ = true;
        bool parity_only = now.parity != icount_.parity && now.frame == icount_.frame;
        mark_kind_ = parity_only ? LINE_PARITY : LINE_FRAMING;
        icount_ = now;
    }

    bool apply_settings() {
        termios2 t = saved_;
        t.c_iflag = INPCK | PARMRK; // errors marked in the data; no translation, no XON/XOFF
        t.c_oflag = 0;
        t.c_lflag = 0;
        t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
        t.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
        t.c_ispeed = t.c_ospeed = speed_;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        return ioctl(fd_, TCSETS2, &t) == 0;
    }

    void apply_modem() {
        int bits;
        if (fd_ < 0 || ioctl(fd_, TIOCMGET, &bits) != 0) return; // a pty has no modem lines
        bits &= ~(TIOCM_DTR | TIOCM_RTS);
        bits |= (dtr_ ? TIOCM_DTR : 0) | (rts_ ? TIOCM_RTS : 0);
        ioctl(fd_, TIOCMSET, &bits);
    }

    void request_low_latency() {
        serial_struct ss;
        if (ioctl(fd_, TIOCGSERIAL, &ss) != 0 || (ss.flags & ASYNC_LOW_LATENCY)) return;
        ss.flags |= ASYNC_LOW_LATENCY;
        ioctl(fd_, TIOCSSERIAL, &ss);
    }

    void unplugged() {
        close_device();
        look_at_ = now_us() + LOOK_AGAIN_US;
        state("unplugged; waiting for it to appear");
    }

    void close_device() {
        if (fd_ < 0) return;
        ioctl(fd_, TCSETS2, &saved_); // applies at once: pending output is kept and sent
        ioctl(fd_, TIOCNXCL);
        close(fd_);
        fd_ = -1;
    }

    std::string variable_, path_;
    int fd_ = -1;
    termios2 saved_{};
    uint32_t speed_ = 9600;
    bool dtr_ = false, rts_ = false;
    // One read per wake as a rule: a host that sleeps through a burst finds hundreds of bytes.
    uint8_t raw_[4096];
    size_t raw_pos_ = 0, raw_len_ = 0;
    bool short_fill_ = false; // the last read took less than it could: the device had no more
    MarkDecoder decoder_;
    bool have_icount_ = false, overrun_ = false;
    uint8_t mark_kind_ = LINE_FRAMING;
    serial_icounter_struct icount_{};
    int64_t look_at_ = 0;
    std::string reported_;
};

} // namespace

bool device_never_appeared(const std::string &variable) {
    auto it = appeared().find(variable);
    return it != appeared().end() && !it->second;
}

std::unique_ptr<SerialLine> open_device(const std::string &variable, const std::string &path,
                                        std::string &error) {
    auto line = std::make_unique<DeviceLine>(variable, path);
    bool missing;
    if (line->open_device(error, missing)) {
        line->state("connected");
    } else if (missing) {
        line->state("unplugged; waiting for it to appear");
        error.clear();
    } else {
        return nullptr;
    }
    return line;
}

} // namespace host::serial
