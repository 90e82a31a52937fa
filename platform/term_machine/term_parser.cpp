// The terminal's byte parser: control bytes and escape sequences, one case each, applied to
// the screen.
#include "platform/term_machine/term_parser.h"

namespace term {

void Parser::feed(uint8_t byte) {
    switch (state_) {
    case State::Ground: ground(byte); break;
    case State::Escape: escape(byte); break;
    case State::Row: // ESC Y row: keep it until the column comes
        arg_ = byte;
        state_ = State::Column;
        break;
    case State::Column: // ESC Y row col: cursor position, each plus 32
        screen_.move_to(arg_ - 32, byte - 32);
        state_ = State::Ground;
        break;
    case State::Foreground: // ESC m f
        arg_ = byte;
        state_ = State::Background;
        break;
    case State::Background: // ESC m f b: colours, each '0' + the terminal's colour number
        screen_.set_colours(arg_ - '0', byte - '0');
        state_ = State::Ground;
        break;
    case State::SetMode: // ESC x n
        screen_.set_mode(byte, true);
        state_ = State::Ground;
        break;
    case State::ResetMode: // ESC y n
        screen_.set_mode(byte, false);
        state_ = State::Ground;
        break;
    }
}

void Parser::ground(uint8_t byte) {
    switch (byte) {
    case 7: // bell
        if (on_bell) on_bell();
        break;
    case 8: screen_.backspace(); break;        // one column left, none at column 0
    case 9: screen_.tab(); break;              // next multiple of 8
    case 10: screen_.line_feed(); break;       // next row, scrolling on the last
    case 13: screen_.carriage_return(); break; // column 0
    case 27: state_ = State::Escape; break;
    default:
        if (byte >= 32 && byte != 127) screen_.put(byte); // other control bytes do nothing
        break;
    }
}

void Parser::escape(uint8_t byte) {
    state_ = State::Ground;
    switch (byte) {
    case 'Y': state_ = State::Row; break;        // cursor position
    case 'K': screen_.erase_to_end(); break;     // erase to end of line
    case 'o': screen_.erase_to_cursor(); break;  // erase start of line to cursor
    case 'j': screen_.save_cursor(); break;      // save cursor position
    case 'k': screen_.restore_cursor(); break;   // restore cursor position
    case 'H': screen_.home(); break;             // cursor home
    case 'E': screen_.clear(); break;            // clear screen, cursor home
    case 'F': screen_.graphics = true; break;    // graphics character set on
    case 'G': screen_.graphics = false; break;   // graphics character set off
    case 'p': screen_.reverse = true; break;     // reverse video on
    case 'q': screen_.reverse = false; break;    // reverse video off
    case 'm': state_ = State::Foreground; break; // colours
    case 'x': state_ = State::SetMode; break;    // set mode
    case 'y': state_ = State::ResetMode; break;  // reset mode
    case 'v': screen_.wrap = true; break;        // wrap at end of line
    case 'w': screen_.wrap = false; break;       // discard at end of line
    case 'z': screen_.reset(); break;            // reset to power-up settings
    case 'Z':                                    // identify
        if (on_identify) on_identify();
        break;
    case 27: state_ = State::Escape; break; // a second ESC starts the sequence afresh
    default: break;                         // unknown sequences are ignored
    }
}

} // namespace term
