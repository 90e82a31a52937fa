// A serial line over a terminal descriptor whose other side may close and open again: the
// master of our own pseudo-terminal (`pty:`) or an inherited terminal (`fd:`). Private to
// platform/host.
#pragma once

#include "platform/host/serial_backend.h"

#include <termios.h>

namespace host::serial {

class TtyLine : public SerialLine {
  public:
    TtyLine(const std::string &variable, const std::string &label, int fd);
    ~TtyLine() override; // puts the settings back that make_raw found
    bool make_raw();     // raw 8N1, no flow control, local; keeps the old settings
    void own_fd() { owns_fd_ = true; }
    void set_hung_up() { hang_up("waiting for a program to open it"); } // not open yet

    bool read_byte(uint8_t *byte, uint8_t *errors) override;
    bool drained() const override { return stream_.drained(); }
    size_t write(const uint8_t *data, size_t n) override;
    bool can_write() override;
    int wait_fd(short &events) override;
    void service() override;

  private:
    void hang_up(const char *text);

    std::string variable_, label_;
    FdStream stream_;
    termios saved_{};
    bool saved_valid_ = false;
    bool owns_fd_ = false;
    bool hung_up_ = false;
    int64_t check_at_ = 0;
};

} // namespace host::serial
