// What the serial line kinds share, behind serial_line.h: their constructors, a non-blocking byte
// stream over a descriptor, the line over one socket at a time, and the state each
// line is in. Private to platform/host.
#pragma once

#include "platform/host/clock.h"
#include "platform/host/serial_line.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace host::serial {

// Constructors of the line kinds. `rest` is the value after its prefix. On failure they return
// null with the reason (without variable and value) in `error`.
std::unique_ptr<SerialLine> open_cable(const std::string &variable, const std::string &rest,
                                       std::string &error);
std::unique_ptr<SerialLine> open_device(const std::string &variable, const std::string &path,
                                        std::string &error);
std::unique_ptr<SerialLine> open_tcp(const std::string &variable, const std::string &rest,
                                     std::string &error);
std::unique_ptr<SerialLine> open_listen(const std::string &variable, const std::string &rest,
                                        std::string &error);
std::unique_ptr<SerialLine> open_dosbox(const std::string &variable, const std::string &rest,
                                        std::string &error);
std::unique_ptr<SerialLine> open_dosbox_listen(const std::string &variable, const std::string &rest,
                                               std::string &error);
std::unique_ptr<SerialLine> open_pty(const std::string &variable, const std::string &path,
                                     std::string &error);
std::unique_ptr<SerialLine> open_fd(const std::string &variable, const std::string &rest,
                                    std::string &error);

// A connected descriptor read without waiting into a small buffer and written without blocking.
// When the other end goes away `gone` is set; the owner decides what that means.
class FdStream {
  public:
    void reset(int fd, bool socket); // take over fd (-1: none); forgets buffered bytes
    int fd() const { return fd_; }
    bool gone() const { return gone_; }
    bool read_byte(uint8_t *byte);
    size_t write(const uint8_t *data, size_t n); // taken; all of them once gone (dropped)
    bool can_write() const;
    bool peer_left(); // a socket's peer closed (looked at without taking data); sets gone
    size_t peek(uint8_t *out, size_t n); // the next bytes without taking them; fewer if not here
    short events() const;                // POLLIN while the buffer is empty
    // The buffer is empty and the last read took less than it could: the host had no more.
    bool drained() const { return pos_ == len_ && short_read_; }
    bool buffered() const { return pos_ < len_; } // bytes read from the descriptor, not taken
    void close();                                 // closes the descriptor

  private:
    int fd_ = -1;
    bool socket_ = true;
    bool gone_ = false;
    uint8_t buf_[256];
    size_t pos_ = 0, len_ = 0;
    bool short_read_ = false;
};

// A line over one connected socket at a time (`cable:`, `tcp:`, `listen:`). Reading, writing and
// the periodic look at the peer live here; each kind says what a lost peer means and what to
// sleep on while it has no connection.
class SocketLine : public SerialLine {
  public:
    SocketLine(const std::string &variable, const std::string &label);
    ~SocketLine() override; // closes the connection if the kind did not

    bool read_byte(uint8_t *byte, uint8_t *errors) override;
    bool drained() const override { return conn_.drained(); }
    size_t write(const uint8_t *data, size_t n) override;
    bool can_write() override;
    int wait_fd(short &events) override;

    bool connected() const { return conn_.fd() >= 0; }
    bool buffered() const { return conn_.buffered(); }    // read_byte has a byte without a read
    uint32_t connections() const { return connections_; } // peers taken so far

    // A peer whose first two bytes are DOSBox's state byte (0xFF, then 0 to 7) speaks DOSBox's
    // framing on a line that passes bytes as they are: the host shows `advice` once, after the
    // variable's name. The bytes are looked at as they arrive, also while the program reads
    // none, and stay as they came.
    void watch_for_dosbox(const std::string &advice) { advice_ = advice; }

  protected:
    virtual void lost_peer() = 0;           // the connection is closed already
    virtual int idle_fd(short &events) = 0; // to sleep on while not connected, or -1
    void take(int fd);                      // a connected socket; the next look comes later
    void close_conn() { conn_.close(); }
    // From service(): every so often looks whether the peer closed, also while the program
    // does not use the port, and then drops it. True when it looked and the peer is there.
    bool look_at_peer();
    void state(const char *text); // reported once per change

  private:
    void drop();
    void look_for_dosbox();

    std::string variable_, label_;
    FdStream conn_;
    int64_t check_at_ = 0;
    std::string reported_;     // the state last reported
    uint32_t connections_ = 0; // peers taken
    std::string advice_;       // shown when DOSBox's framing turns up; empty: not looked for
    bool looked_ = true;       // this connection's first bytes were looked at
    uint8_t first_[2] = {};    // its first bytes that were taken already
    size_t first_len_ = 0;
    bool advised_ = false; // the advice was shown (once a run)
};

// The socket lines under `tcp:` and `listen:`, for kinds that frame their bytes over them.
// `kind` names the value in the label and in errors ("dosbox" for "dosbox:HOST:PORT").
std::unique_ptr<SocketLine> tcp_socket_line(const std::string &variable, const std::string &kind,
                                            const std::string &rest, std::string &error);
std::unique_ptr<SocketLine> listen_socket_line(const std::string &variable, const std::string &kind,
                                               const std::string &rest, std::string &error);

// Accepts and closes every peer knocking at a listening socket (-1: none).
void turn_away(int listen_fd);

// Line errors of a device read with PARMRK: a valid 0377 arrives doubled, a byte with an error
// as 0377 0 byte. Feed raw bytes; each call that yields a byte returns true.
class MarkDecoder {
  public:
    bool feed(uint8_t raw, uint8_t *byte, bool *marked);
    bool plain() const { return state_ == 0; } // no mark begun: a byte other than 0377 is itself

  private:
    int state_ = 0; // 0 plain, 1 after 0377, 2 after 0377 0
};

// The state of each line (connected, unplugged, ...), kept for whoever asks; nothing is
// printed, since while the program runs the screen is its own.
void report(const std::string &variable, const std::string &text); // a change of line state
std::string last_state(const std::string &variable);               // "" before the first

bool set_nonblocking(int fd);
bool parse_port(const std::string &text, uint16_t &port); // 1..65535, digits only
// "HOST:PORT", "[V6]:PORT"; with allow_bare, "PORT" alone leaves host empty.
bool split_host_port(const std::string &rest, bool allow_bare, std::string &host, uint16_t &port);

} // namespace host::serial
