// The terminal's byte parser: a small state machine that turns control bytes and escape
// sequences into calls on the screen (term_screen.h). It keeps no screen state of its own.
#pragma once

#include "platform/term_machine/term_screen.h"

#include <cstdint>
#include <functional>

namespace term {

class Parser {
  public:
    explicit Parser(Screen &screen) : screen_(screen) {}
    void feed(uint8_t byte);
    void reset() { state_ = State::Ground; } // forget a sequence begun

    std::function<void()> on_identify; // ESC Z: the machine answers through its keyboard
    std::function<void()> on_bell;     // byte 7

  private:
    enum class State : uint8_t {
        Ground,     // text and control bytes
        Escape,     // after ESC
        Row,        // ESC Y, waiting for row + 32
        Column,     // ESC Y row, waiting for column + 32
        Foreground, // ESC m, waiting for '0' + colour
        Background, // ESC m f, waiting for '0' + colour
        SetMode,    // ESC x, waiting for the mode
        ResetMode,  // ESC y, waiting for the mode
    };
    void ground(uint8_t byte);
    void escape(uint8_t byte);

    Screen &screen_;
    State state_ = State::Ground;
    uint8_t arg_ = 0; // first argument of a two-argument sequence
};

} // namespace term
