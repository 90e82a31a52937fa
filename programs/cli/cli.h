// The command line of both editions: the full-screen program's options, and `send` and
// `receive`, which move files from a script with nothing drawn, on the same link and transfer
// code as the "S" and "R" commands.
#pragma once

#include "platform/dos_posix/dos_platform.h"
#include "platform/host/com_lines.h"

namespace cli {

// What differs between the editions.
struct Edition {
    const char *program; // "talliver_pc"
    int ports;           // COM ports the wiring variables and --comN reach
    // Wires the COM ports as given and powers the machine up; headless: no display at all. On
    // a bad wiring value: false and one line in error.
    bool (*start)(const host::Wiring &wiring, bool headless, host::WiringError &error);
    bool bootstrap = false; // has the `bootstrap` command (its main runs it)
};

// What the machine and the DOS stand-in are given at start: the environment's wiring and
// drives (TALLIVER_COM1.., TALLIVER_DRIVE_A..Z), read once, with the options' over them.
struct Setup {
    host::Wiring wiring;
    dosplat::DriveRoots drives;
};

// True when argv names a scripted command (`send`, `receive`, `serve` or `remote`).
bool scripted_command(int argc, char **argv);
// Runs `send`, `receive`, `serve` or `remote` to the end; returns the exit status.
int run_scripted(const Edition &edition, int argc, char **argv);
// `serve` and `remote` (serve.cpp, remote.cpp).
int run_serve(const Edition &edition, int argc, char **argv);
// The full-screen program's serve on Linux: the current directory (a DOS path) alone, as
// `serve` confines its DIR; the core's serve_confine_to.
bool confine_served(const char *dos_dir);
int run_remote(const Edition &edition, int argc, char **argv);

// The machine with no display and COM1 on setup's line (the other ports unwired), DOS, the
// configuration file's settings with speed over them (bit/s; -1: the file's), and the port
// open: what `serve`, `remote` and `mount` run on. -1 to go on, or the exit status 2 after one
// line on standard error. stop_line releases the port and the console.
int start_line(const Edition &edition, Setup &setup, long speed);
// The value of --line (line true) or --speed into setup or speed: -1, or a usage error's status.
int line_option(const char *program, bool line, const std::string &value, Setup &setup,
                long &speed);
void stop_line();

// The full-screen program's options. Returns -1 to go on, with the environment's wiring and
// drives and the options' over them in setup, or the status to exit with (0 after --help or
// --version, 2 after a bad option, with one line and the usage hint on standard error).
int full_screen_options(const Edition &edition, int argc, char **argv, Setup &setup);
// A wiring error of the full-screen program, with the usage hint when an option was the cause;
// returns the exit status 2.
int wiring_failed(const Edition &edition, const host::WiringError &error);

} // namespace cli
