// The built first stage (generated from tboot_loop.S and tboot.S by stage_gen at build time).
// A build without the 16-bit DOS tool chain has none: stage_size is then 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tboot {

extern const uint8_t stage[];     // the stage as sent after the filler, without its Ctrl-Z
extern const size_t stage_size;   // 0: this build has no first stage
extern const uint8_t loop_code[]; // the loop as the patcher makes it (for the tests)
extern const size_t loop_code_size;
extern const uint8_t payload[]; // the payload as the loop decodes it (for the tests)
extern const size_t payload_size;

} // namespace tboot
