// libFuzzer target for the receiver: the input is what a sender puts on the line, in segments
// that arrive one per SYN of the receiver, and "R" runs over it in a temporary directory until
// the input is used up and a key ends the command. Checked after every run: the command ended,
// nothing appeared beside the current directory, no temporary file was left behind, and every
// file made carries an acceptable name.
//
// Input: segments of [flags][length][length bytes]. Flags: bit 0 the first byte arrives with a
// line error, bit 1 a key is pressed when the segment arrives, bit 2 the next segment arrives
// with this one (a packet longer than 255 bytes).
#include "common/app.h"
#include "layer/layer.h"
#include "link/link.h"
#include "platform/dos_posix/console_device.h"
#include "platform/dos_posix/dos_internal.h"
#include "platform/dos_posix/dos_platform.h"
#include "tests/support/link_reset.h"
#include "transfer/events.h"
#include "transfer/receive.h"
#include "transfer/transfer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace fuzzline {

const uint8_t *input;
size_t input_size, input_at;
std::deque<int> rx; // bytes on their way; | 0x100 for a line error
int keys;           // keys waiting
long syns;

// Hands the next segment (and those chained to it) to the line.
void release() {
    bool chained = true;
    while (chained && input_at + 2 <= input_size) {
        uint8_t flags = input[input_at];
        size_t n = input[input_at + 1];
        input_at += 2;
        if (n > input_size - input_at) n = input_size - input_at;
        for (size_t i = 0; i < n; i++)
            rx.push_back(input[input_at + i] | (i == 0 && (flags & 1) ? 0x100 : 0));
        input_at += n;
        if (flags & 2) keys++;
        chained = flags & 4;
    }
}

bool used_up() {
    return input_at + 2 > input_size;
}

} // namespace fuzzline

using namespace fuzzline;

// ---- the layer: a silent screen and a line fed from the input ----

const uint8_t attr_table[5] = {0x07, 0x70, 0x07, 0x70, 0x07};
const uint8_t frame_styles[3][6] = {
    {0, 0, 0, 0, 0, 0}, {218, 192, 191, 217, 196, 179}, {201, 200, 187, 188, 205, 186}};
const uint32_t speed_table[] = {1200, 2400, 4800, 9600, 12800, 19200, 38400, 57600, 115200};
const int16_t speed_count = 9;

void con_init() {}
void con_restore() {}
void con_goto(int16_t row, int16_t col) {
    if (row < 0 || row > 24 || col < 0 || col > 79) abort(); // the core stays on the screen
}
void con_putc(int16_t) {}
void con_puts(const char *text) {
    (void)strlen(text);
}
void con_puts_stay(const char *text) {
    (void)strlen(text);
}
void con_clear_screen() {}
void con_clear_box(int16_t top, int16_t left, int16_t bottom, int16_t right) {
    if (top < 0 || left < 0 || bottom > 24 || right > 79 || top > bottom || left > right) abort();
}
void con_scroll_box(int16_t, int16_t, int16_t, int16_t, int16_t) {}
void con_cursor(int16_t) {}
int16_t con_getkey() {
    if (keys == 0) abort(); // the receiver never waits for a key
    keys--;
    return 'k';
}

void port_setup() {}
void port_release() {}
void port_open() {}
void port_loopback(int16_t) {}
int16_t port_count() {
    return 1;
}
void port_put(int16_t byte) {
    if (uint8_t(byte) != SYN) return;
    syns++;
    if (used_up()) {
        if (keys == 0) keys = 1; // nothing more to say: the user ends the command
        return;
    }
    release();
}
int16_t port_status() {
    if (rx.empty()) return 0;
    if (rx.front() & 0x100) {
        rx.front() &= 0xFF;
        return -1;
    }
    return 1;
}
void port_quick_silence(int16_t) {}
int16_t port_get() {
    // The poll limit passes at once; a line error only delays the byte by one poll.
    for (int poll = 0; poll < 2; poll++)
        if (port_status() == 1) {
            int b = rx.front();
            rx.pop_front();
            return int16_t(b);
        }
    return -1;
}
int16_t port_get_wait() {
    if (port_status() != 1) abort(); // called only after port_status returned 1
    return port_get();
}
int16_t port_read_block(int16_t count, uint8_t *buffer) {
    if (count < 0 || count > 255) abort();
    for (int16_t i = 0; i < count; i++) {
        if (rx.empty()) return 1;
        if (rx.front() & 0x100) {
            rx.front() &= 0xFF;
            return -2;
        }
        buffer[i] = uint8_t(rx.front());
        rx.pop_front();
    }
    return 0;
}

namespace dosdev {
bool key_waiting() {
    return keys > 0;
}
uint8_t key_read() {
    return uint8_t(con_getkey());
}
void console_write(const char *, size_t) {}
void idle() {}
// Linked into every test that links this file, before any test runs.
const bool installed = (install_own(), true);
} // namespace dosdev

// ---- the run ----

static std::string root, work;
static void set_up_once() {
    char t[] = "/tmp/tlvfuzzXXXXXX";
    if (!mkdtemp(t)) abort();
    root = t;
    work = root + "/work";
    if (mkdir(work.c_str(), 0700) != 0 || chdir(work.c_str()) != 0) abort();
    dosimpl::reset_drives(dosplat::drive_roots_from_env());
    dosplat::set_clock_for_test(support::fast_clock);
    transfer_follow(&status_table); // the table is drawn as in the program
    atexit([] {
        std::string cmd = "rm -rf '" + root + "'";
        if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", root.c_str());
    });
}

// A file the receiver made must have a name it accepts; then it goes, for the next run.
static void check_and_empty(const std::string &dir, bool is_work) {
    DIR *d = opendir(dir.c_str());
    if (!d) abort();
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!is_work) {
            if (name != "work") abort(); // written beside the current directory
            continue;
        }
        if (name[0] == '.') abort(); // a temporary file left behind
        std::string upper;
        for (char ch : name)
            upper += char(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
        char out[24];
        std::string with_nul = upper + '\0';
        if (!check_received_name(reinterpret_cast<const uint8_t *>(with_nul.data()),
                                 int16_t(with_nul.size()), out))
            abort();
        if (unlink((dir + "/" + name).c_str()) != 0) abort();
    }
    closedir(d);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (root.empty()) set_up_once();
    input = data;
    input_size = size;
    input_at = 0;
    rx.clear();
    keys = 0;
    syns = 0;
    support::reset_link();
    FILE *host = stdout;
    stdout = fopen("/dev/null", "w");
    receive_files();
    fclose(stdout);
    stdout = host;
    if (keys == 0) abort(); // the command ended without a key
    check_and_empty(work, true);
    check_and_empty(root, false);
    return 0;
}
