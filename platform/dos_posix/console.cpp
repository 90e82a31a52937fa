// Console input, the time of day, standard output into the machine's console device, the DOS
// environment and start-up.
#include "layer/dos.h"
#include "platform/dos_posix/console_device.h"
#include "platform/dos_posix/dos_internal.h"
#include "platform/dos_posix/dos_platform.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

bool no_key() {
    return false;
}
uint8_t no_key_read() {
    return 27; // no keyboard at all: ESC leaves any prompt rather than waiting for ever
}
void no_output(const char *, size_t) {}
void no_idle() {}

dosdev::Device device = {no_key, no_key_read, no_output, no_idle};

using ClockSource = void (*)(unsigned char *, unsigned char *, unsigned char *, unsigned char *);
ClockSource clock_source = nullptr;

// Standard output: LF becomes CR LF, as DOS text output does, and every byte goes to the
// machine's console device at once.
ssize_t console_write(void *, const char *data, size_t n) {
    char out[512];
    size_t k = 0;
    for (size_t i = 0; i < n; i++) {
        if (k + 2 > sizeof out) {
            device.console_write(out, k);
            k = 0;
        }
        if (data[i] == '\n') out[k++] = '\r';
        out[k++] = data[i];
    }
    if (k) device.console_write(out, k);
    return static_cast<ssize_t>(n);
}

bool path_ready = false;
bool path_set = false;
std::string dos_path_value;

} // namespace

int16_t dos_read_key() {
    return device.key_read();
}

int16_t dos_read_key_checked() {
    return device.key_read();
}

int16_t dos_key_waiting() {
    return device.key_waiting() ? 0xFF : 0;
}

// Each reading is charged to the machine as the time it takes (an idle poll), which it pays
// back by sleeping only once enough has gathered: a busy wait on the clock sleeps between its
// readings, and a reading never sleeps on its own.
void dos_get_time(dos_time *t) {
    device.idle();
    if (clock_source) {
        clock_source(&t->hour, &t->minute, &t->second, &t->hundredths);
        return;
    }
    struct timespec ts;
    struct tm tm;
    clock_gettime(CLOCK_REALTIME, &ts);
    localtime_r(&ts.tv_sec, &tm);
    t->hour = static_cast<uint8_t>(tm.tm_hour);
    t->minute = static_cast<uint8_t>(tm.tm_min);
    t->second = static_cast<uint8_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec); // a leap second
    t->hundredths = static_cast<uint8_t>(ts.tv_nsec / 10000000);
}

namespace dosimpl {

std::string translate_path_list(const char *host_path) {
    std::string out;
    std::string list = host_path ? host_path : "";
    size_t i = 0;
    while (i <= list.size()) {
        size_t j = list.find(':', i);
        if (j == std::string::npos) j = list.size();
        std::string entry = list.substr(i, j - i), dos;
        if (!entry.empty() && entry[0] == '/' && host_to_dos(entry, dos))
            out += (out.empty() ? "" : ";") + dos;
        i = j + 1;
    }
    return out;
}

} // namespace dosimpl

const char *dos_getenv(const char *name) {
    if (!name) return nullptr;
    if (std::strcmp(name, "PATH") != 0) return getenv(name);
    if (!path_ready) {
        const char *host = getenv("PATH");
        path_set = host != nullptr;
        dos_path_value = dosimpl::translate_path_list(host);
        path_ready = true;
    }
    return path_set ? dos_path_value.c_str() : nullptr;
}

namespace dosdev {

void install(const Device &d) {
    device = d;
}

} // namespace dosdev

namespace dosplat {

void init(const DriveRoots &drives) {
    // A line end the user asked for and we do not know stops us here, before the screen, as a
    // bad wiring value does.
    std::string error;
    if (!dosimpl::text_form_from_env(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(2);
    }
    dosimpl::reset_drives(drives);
    path_ready = false;
    dos_getenv("PATH");
    static FILE *console_out = nullptr;
    if (!console_out) {
        cookie_io_functions_t io = {nullptr, console_write, nullptr, nullptr};
        console_out = fopencookie(nullptr, "w", io);
        if (!console_out) return;
        setvbuf(console_out, nullptr, _IONBF, 0);
    }
    fflush(stdout);
    stdout = console_out;
}

bool dos_path_of(const std::string &host_path, std::string &dos_path) {
    char *real = realpath(host_path.c_str(), nullptr);
    if (!real) return false;
    std::string abs = real;
    free(real);
    return dosimpl::host_to_dos(abs, dos_path);
}

bool dos_path_of_entry(const std::string &host_path, std::string &dos_path) {
    std::string dir, base;
    dosimpl::split_host_path(host_path, dir, base);
    char *real = realpath(dir.c_str(), nullptr);
    if (!real) return false;
    std::string abs = real;
    free(real);
    return dosimpl::host_to_dos(abs + (abs == "/" ? "" : "/") + base, dos_path);
}

bool host_path_of(const std::string &dos_path, std::string &host_path) {
    dosimpl::Resolved r;
    if (dosimpl::resolve(dos_path, dosimpl::RESOLVE_EXISTING, r) != 0) return false;
    host_path = dosimpl::host_path(r.loc);
    return true;
}

void set_clock_for_test(void (*source)(unsigned char *h, unsigned char *m, unsigned char *s,
                                       unsigned char *hundredths)) {
    clock_source = source;
}

} // namespace dosplat
