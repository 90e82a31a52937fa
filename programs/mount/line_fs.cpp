// The serving side's files over the command's line, as the remote commands reach them.
#include "programs/mount/mount.h"

namespace mount {

std::unique_ptr<remote::Fs> line_fs(const cli::Edition &, const Line &, std::string &why) {
    why = "mount: this build has no client of `serve` to reach the other side with";
    return nullptr;
}

} // namespace mount
