// `dosbox:HOST:PORT` and `dosbox-listen:[HOST:]PORT`: DOSBox's null-modem port with its default
// settings (not transparent). The line is a `tcp:` or `listen:` socket line with DOSBox's
// framing over it: data bytes 0xFF doubled both ways, our DTR and RTS sent as state bytes (on
// every connection and every change), DOSBox's state bytes taken as our CTS, DSR and DCD, and
// a break passed both ways.
#include "platform/host/dosbox_framing.h"
#include "platform/host/serial_backend.h"

#include <algorithm>
#include <poll.h>
#include <vector>

namespace host::serial {
namespace {

class DosboxLine : public SerialLine {
  public:
    explicit DosboxLine(std::unique_ptr<SocketLine> socket) : socket_(std::move(socket)) {}

    bool read_byte(uint8_t *byte, uint8_t *errors) override {
        follow();
        if (!held_) return next(byte, errors);
        held_ = false;
        *byte = held_byte_;
        *errors = held_errors_;
        return true;
    }

    // Takes all n bytes once what the last call framed is out; the framed bytes wait here until
    // the socket takes them, so a doubled 0xFF is never cut in half.
    size_t write(const uint8_t *data, size_t n) override {
        follow();
        if (!push()) return 0;
        size_t at = out_.size();
        out_.resize(at + 2 * n);
        out_.resize(at + dosbox::encode(data, n, out_.data() + at));
        push();
        return n;
    }

    bool can_write() override {
        follow();
        return push() && socket_->can_write();
    }

    void flush_output() override { push(); }

    void set_modem(bool dtr, bool rts) override {
        state_ = uint8_t((state_ & dosbox::STATE_BREAK) | (dtr ? dosbox::STATE_DTR : 0) |
                         (rts ? dosbox::STATE_RTS : 0));
        send_state();
    }

    void set_break(bool on) override {
        state_ = uint8_t((state_ & ~dosbox::STATE_BREAK) | (on ? dosbox::STATE_BREAK : 0));
        send_state();
    }

    // DOSBox's RTS is our CTS, its DTR our DSR and, as a null-modem cable wires it, our DCD.
    // Until its first state byte after connecting they are down, as DOSBox keeps ours.
    uint8_t modem_lines() override {
        follow();
        // State bytes ahead of the next data byte count now: the program may watch the lines
        // and read no data. That data byte waits here for read_byte.
        if (!held_) held_ = next(&held_byte_, &held_errors_);
        uint8_t lines = 0;
        if (peer_ & dosbox::STATE_RTS) lines |= MODEM_CTS;
        if (peer_ & dosbox::STATE_DTR) lines |= MODEM_DSR | MODEM_DCD;
        return lines;
    }

    // Asked before every sleep: what the socket refused earlier goes out first.
    int wait_fd(short &events) override {
        if (!out_.empty()) push();
        int fd = socket_->wait_fd(events);
        if (flooded_) events = short(events & ~POLLIN); // the next look comes after the sleep
        if (!out_.empty() && socket_->connected()) events |= POLLOUT;
        return fd;
    }

    void service() override {
        socket_->service();
        follow();
        push();
    }

  private:
    // The next data byte or break from the socket, taking the state bytes before it. A peer
    // that sends state bytes and nothing else, faster than they are taken (a flood), must not
    // hold the program here: after STATE_RUN bytes with no data among them the call takes only
    // what the last read of the socket brought, then says there is nothing for now, and the
    // next sleep does not wake for the socket (wait_fd). So a flood is taken in a look per
    // sleep, as a quiet line is looked at, and the program's waits, keys and timeouts go on as
    // on a quiet line; a sleep that the flood ended at once each time would leave the idle time
    // to be paid in one long sleep later.
    bool next(uint8_t *byte, uint8_t *errors) {
        uint8_t raw, raw_errors;
        flooded_ = false;
        for (size_t taken = 0;; taken++) {
            if (taken >= STATE_RUN && !socket_->buffered()) {
                flooded_ = true;
                break;
            }
            if (!socket_->read_byte(&raw, &raw_errors)) break;
            dosbox::Decoder::Event e = decoder_.feed(raw);
            if (e.kind == dosbox::Decoder::DATA) {
                *byte = e.value;
                *errors = 0;
                return true;
            }
            if (e.kind == dosbox::Decoder::STATE && took_break(e.value)) {
                *byte = 0; // a break reads as a zero byte with a framing error, as on a wire
                *errors = LINE_BREAK | LINE_FRAMING;
                return true;
            }
        }
        follow(); // the peer may have left during the read
        return false;
    }

    // A new peer (or none): a fresh decoder, its state unknown, nothing of the last one left
    // to send or to read, and our state first of all.
    void follow() {
        if (socket_->connections() == seen_ && socket_->connected() == was_connected_) return;
        seen_ = socket_->connections();
        was_connected_ = socket_->connected();
        decoder_.reset();
        held_ = false;
        peer_ = 0;
        out_.clear();
        sent_state_ = -1;
        if (was_connected_) send_state();
    }

    void send_state() {
        follow();
        if (!socket_->connected() || state_ == sent_state_) return;
        sent_state_ = state_;
        uint8_t framed[2];
        dosbox::encode_state(state_, framed);
        out_.insert(out_.end(), framed, framed + 2);
        push();
    }

    // A break starts when the peer's break bit comes on; it reads as one byte.
    bool took_break(uint8_t state) {
        bool starts = (state & dosbox::STATE_BREAK) && !(peer_ & dosbox::STATE_BREAK);
        peer_ = state;
        return starts;
    }

    // Hands framed bytes to the socket; true when none are left.
    bool push() {
        while (!out_.empty()) {
            size_t n = std::min(socket_->write(out_.data(), out_.size()), out_.size());
            if (n == 0) return false;
            out_.erase(out_.begin(), out_.begin() + std::ptrdiff_t(n));
        }
        return true;
    }

    static constexpr size_t STATE_RUN = 512; // raw bytes one look takes in at most, about

    std::unique_ptr<SocketLine> socket_;
    dosbox::Decoder decoder_;
    std::vector<uint8_t> out_;   // framed bytes the socket has not taken yet
    uint32_t seen_ = 0;          // the socket's connection count at the last look
    bool was_connected_ = false; // whether it had a peer then
    uint8_t state_ = 0;          // our DTR, RTS and break as state bits
    int sent_state_ = -1;        // the state this peer was last told; -1: not yet
    uint8_t peer_ = 0;           // the peer's last state byte
    bool flooded_ = false;       // the last look stopped on STATE_RUN state bytes
    bool held_ = false;          // a byte read ahead by modem_lines()
    uint8_t held_byte_ = 0, held_errors_ = 0;
};

} // namespace

std::unique_ptr<SerialLine> open_dosbox(const std::string &variable, const std::string &rest,
                                        std::string &error) {
    auto socket = tcp_socket_line(variable, "dosbox", rest, error);
    if (!socket) return nullptr;
    return std::make_unique<DosboxLine>(std::move(socket));
}

std::unique_ptr<SerialLine> open_dosbox_listen(const std::string &variable, const std::string &rest,
                                               std::string &error) {
    auto socket = listen_socket_line(variable, "dosbox-listen", rest, error);
    if (!socket) return nullptr;
    return std::make_unique<DosboxLine>(std::move(socket));
}

} // namespace host::serial
