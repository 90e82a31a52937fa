// remote::Fs over the serial line of this program's machine (COM1, as cli::start_line wires and
// opens it): the commanding side of a serve session (docs/protocol.md, "Serve").
#pragma once

#include "programs/remote/remote_fs.h"

#include <string>

namespace remote {

struct LineOptions {
    double timeout = 20; // seconds to wait for a server to answer a session's start; 0: for ever
};

// One object a line. Each call opens a session when none is open (or the one open has been
// quiet so long that the server may end it), and the session stays open for the next call
// until close() or the destructor says goodbye.
class LineFs : public Fs {
  public:
    explicit LineFs(const LineOptions &options = {});
    ~LineFs() override;
    LineFs(const LineFs &) = delete;
    LineFs &operator=(const LineFs &) = delete;

    int list(const std::string &dir, std::vector<Entry> &out) override;
    int get(const std::string &path, const std::string &local_path) override;
    int put(const std::string &local_path, const std::string &path) override;
    int make_dir(const std::string &path) override;
    int remove(const std::string &path) override;
    int rename(const std::string &from, const std::string &to) override;
    int free_space(uint64_t &bytes) override;

    // The session's goodbye, when one is open.
    void close();
    // After -ENOTCONN: why ("no other side answered", "the other side is not serving").
    const std::string &why() const { return why_; }

  private:
    struct Reply {
        uint8_t status = 0;
        std::vector<uint8_t> data;
    };
    int open_session();
    int request(uint8_t op, uint32_t arg, const std::string &first, const std::string *second,
                Reply &reply);
    int simple(uint8_t op, const std::string &first, const std::string *second = nullptr);
    void lost(); // the line failed: the session is over

    LineOptions options_;
    bool open_ = false;
    uint8_t number_ = 0;   // the last request's number
    int64_t heard_us_ = 0; // the server was last heard
    std::string why_;
};

} // namespace remote
