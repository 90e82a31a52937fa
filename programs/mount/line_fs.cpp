// The serving side's files over the command's line, as the remote commands reach them.
#include "programs/mount/mount.h"

namespace mount {

std::unique_ptr<remote::Fs> line_fs(const cli::Edition &, const Line &, std::string &why) {
    why = "mount: this build has no way yet to reach a serving side over the line";
    return nullptr;
}

} // namespace mount
