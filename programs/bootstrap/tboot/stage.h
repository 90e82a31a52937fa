// The layout of TBOOT.COM, the first stage of the bootstrap, shared by the program that builds
// it and by the Linux side that sends it. Every byte of it is printable ASCII, so a COPY from a
// serial device in text or binary mode keeps it whole.
//
// TBOOT.COM as the DOS PC receives it:
//   any number of FILLER bytes   the line is kept busy with them until the user confirms
//   the patcher                  printable code that finds its place and repairs the loop
//   the loop                     stored printable; once repaired it decodes the payload
//   the payload, two letters a byte, then two '~'
//   Ctrl-Z                       ends a COPY in text mode; in binary mode it is one byte more
//
// FILLER is "inc ax": DOS starts a .COM with AX = 0 when its command line names no invalid drive
// (AL and AH tell whether the first two arguments name valid drives), so after the filler AX
// holds the number of filler bytes, which gives the patcher its own address.
#pragma once

#include <cstdint>

namespace tboot {

inline constexpr char FILLER = '@';             // 40h: inc ax
inline constexpr uint16_t PAYLOAD_AT = 0x8000;  // where the loop decodes the payload to
inline constexpr uint16_t LOOP_BASE_GAP = 0x20; // BX = loop - 20h while the patcher runs
inline constexpr char END_MARK = '~';           // after the payload's letters
inline constexpr uint8_t CTRL_Z = 0x1A;

// The first byte outside TBOOT.COM's file must stay below the payload: the filler before the
// stage is limited so that 100h + filler + stage stays under this.
inline constexpr uint32_t FILE_LIMIT = PAYLOAD_AT - 0x100;

// A byte every COPY from a DOS device keeps as it is.
constexpr bool safe_byte(uint8_t b) {
    return b >= 0x20 && b <= 0x7E;
}

} // namespace tboot
