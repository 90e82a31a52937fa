// The serving side's files over the command's line: the remote commands' Fs on the line that
// cli::start_line wires and opens. A tree without the remote commands' code (it lands beside
// this) builds a mount that says so.
#include "programs/mount/mount.h"

#if __has_include("programs/remote/line_fs.h")
#include "programs/remote/line_fs.h"

namespace mount {
namespace {

// The line's Fs, with the line given back after the session's goodbye.
class OnLine : public remote::Fs {
  public:
    explicit OnLine(const remote::LineOptions &options) : fs_(options) {}
    ~OnLine() override {
        fs_.close();
        cli::stop_line();
    }
    int list(const std::string &dir, std::vector<remote::Entry> &out) override {
        return fs_.list(dir, out);
    }
    int get(const std::string &path, const std::string &local) override {
        return fs_.get(path, local);
    }
    int put(const std::string &local, const std::string &path) override {
        return fs_.put(local, path);
    }
    int make_dir(const std::string &path) override { return fs_.make_dir(path); }
    int remove(const std::string &path) override { return fs_.remove(path); }
    int rename(const std::string &from, const std::string &to) override {
        return fs_.rename(from, to);
    }
    int free_space(uint64_t &bytes) override { return fs_.free_space(bytes); }

  private:
    remote::LineFs fs_;
};

} // namespace

std::unique_ptr<remote::Fs> line_fs(const cli::Edition &edition, const Line &line,
                                    std::string &why) {
    cli::Setup setup = line.setup;
    if (cli::start_line(edition, setup, line.speed) >= 0) {
        why.clear(); // start_line has said why
        return nullptr;
    }
    remote::LineOptions options;
    options.timeout = line.timeout;
    return std::make_unique<OnLine>(options);
}

} // namespace mount

#else

namespace mount {

std::unique_ptr<remote::Fs> line_fs(const cli::Edition &, const Line &, std::string &why) {
    why = "mount: this build has no way yet to reach a serving side over the line";
    return nullptr;
}

} // namespace mount

#endif
