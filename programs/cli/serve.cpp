// `serve`: this machine's DIR served over the line to one commanding side after another
// (`remote`, `mount`), until a signal stops it. A copy that sends files to it (`send`, S) has
// them received into DIR, as `receive` would.
#include "serve/serve.h"
#include "layer/layer.h"
#include "platform/dos_posix/dos_platform.h"
#include "programs/cli/cli.h"
#include "programs/cli/options.h"
#include "programs/cli/progress.h"
#include "transfer/transfer.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace cli {
namespace {

void print_help(const char *program) {
    printf("Usage: %s serve [OPTION]... [DIR]\n"
           "Serves DIR (default: the current directory) over the line: a copy that runs\n"
           "`%s remote` or `mount` on the other side lists, gets, puts, makes, removes and\n"
           "renames its files and directories, one session after another, and nothing\n"
           "outside DIR. Files sent to it (`send`, S) are received into DIR. It runs until\n"
           "stopped (Ctrl-C, SIGTERM).\n\n"
           "  --line LINE      the serial line (default: TALLIVER_COM1, else cable:default):\n"
           "                   cable:NAME, /dev/ttyUSB0, tcp:HOST:PORT, listen:[HOST:]PORT,\n"
           "                   dosbox:HOST:PORT, dosbox-listen:[HOST:]PORT, pty:PATH or fd:N\n"
           "  --speed BPS      line speed (default: TALLIVER.CFG's, else 9600)\n"
           "  --quiet          no line for each file received and no summary\n"
           "  --verbose        say more about each file\n"
           "  --help           show this help and exit\n\n"
           "Exit status: 0 stopped by a signal, 2 bad usage or wiring.\n",
           program, program);
}

// The served directory as the host resolves it: a path whose host form leads elsewhere (through
// a symbolic link) is refused.
std::string served_real;

// Judges a DOS path by where its host form really lies. If it has no host path yet, last
// components are cut off until some parent has one, and realpath then resolves links before the
// comparison with served_real.
bool within_served(const char *dos_path) {
    std::string dos = dos_path, host;
    while (!dosplat::host_path_of(dos, host)) { // a name still to be made: its directory
        size_t cut = dos.rfind('\\');
        // The cut must stay behind the drive's root: C:\A\B is cut at 4 and tried again as C:\A,
        // while C:\NEW has its last backslash at 2 and is refused.
        if (cut == std::string::npos || cut < 3) return false;
        dos.resize(cut);
    }
    char real[PATH_MAX];
    if (!realpath(host.c_str(), real)) return false;
    std::string r = real;
    // The character after the prefix must be a slash: with /srv/dos served, /srv/dos/a passes and
    // /srv/dosx does not. A served root needs its own case, since the character after its single
    // slash is already part of a name.
    return r == served_real ||
           (r.size() > served_real.size() && r[served_real.size()] == '/' &&
            r.compare(0, served_real.size(), served_real) == 0) ||
           served_real == "/";
}

} // namespace

// Sets up the same confinement as run_serve, for a directory given as a DOS path. When that path
// cannot be resolved it returns false and leaves the earlier directory and hook as they were.
bool confine_served(const char *dos_dir) {
    std::string host;
    char real[PATH_MAX];
    if (!dosplat::host_path_of(dos_dir, host) || !realpath(host.c_str(), real)) return false;
    served_real = real;
    serve_confined = within_served;
    return true;
}

// Checks the options and DIR first, then opens the line, starts serving and stays in receive_files
// until that returns. The teardown runs in reverse order of the setup.
int run_serve(const Edition &e, int argc, char **argv) {
    // Starting at 256 keeps these values apart from the characters getopt_long itself returns,
    // such as '?' and ':'.
    enum { O_LINE = 256, O_SPEED, O_QUIET, O_VERBOSE, O_HELP };
    const option longs[] = {
        {"line", required_argument, nullptr, O_LINE},
        {"speed", required_argument, nullptr, O_SPEED},
        {"quiet", no_argument, nullptr, O_QUIET},
        {"verbose", no_argument, nullptr, O_VERBOSE},
        {"help", no_argument, nullptr, O_HELP},
        {nullptr, 0, nullptr, 0},
    };
    Setup setup = setup_from_env();
    RunSettings run;
    run.program = e.program;
    run.idle = 0;  // a server waits for ever between sessions
    run.stall = 0; // the link gives a stalled file up by itself
    long speed = -1;
    // getopt prints nothing of its own, so bad_option does the reporting; optind is reset because
    // it is global and may be left over from an earlier scan.
    opterr = 0;
    optind = 1;
    // getopt_long skips argv[0], so the command word is moved there.
    argc--, argv++;
    for (;;) {
        int o = getopt_long(argc, argv, ":", longs, nullptr);
        if (o == -1) break;
        std::string v = optarg ? optarg : "";
        switch (o) {
        case O_LINE:
        case O_SPEED:
            if (int status = line_option(e.program, o == O_LINE, v, setup, speed); status >= 0)
                return status;
            break;
        case O_QUIET: run.quiet = true; break;
        case O_VERBOSE: run.verbose = true; break;
        case O_HELP: return print_help(e.program), 0;
        default: return bad_option(e.program, o, argv[optind - 1]);
        }
    }
    if (argc - optind > 1) return usage_error(e.program, "serve takes one DIR");
    std::string dir = optind < argc ? argv[optind] : ".";
    char real[PATH_MAX];
    struct stat st;
    // Either call sets errno when it fails, so one message serves both.
    if (!realpath(dir.c_str(), real) || stat(real, &st) != 0)
        return usage_error(e.program, dir + ": " + strerror(errno));
    if (!S_ISDIR(st.st_mode)) return usage_error(e.program, dir + ": not a directory");
    // A status of 0 or more ends the command here. Once past this check, each way out has to call
    // stop_line.
    int status = start_line(e, setup, speed);
    if (status >= 0) return status;
    std::string root;
    // The directory is stored before the hook that compares against it, and both are in place
    // before serve_begin.
    served_real = real;
    serve_confined = within_served;
    if (!dosplat::dos_path_of(real, root) || !serve_begin(root.c_str(), false)) {
        stop_line();
        return usage_error(e.program, dir + ": not a directory on any drive");
    }
    if (!run.quiet)
        fprintf(stderr, "%s: serving %s on %s until stopped\n", e.program, real,
                setup.wiring.com[0].value.c_str());
    run_begin(run);
    receive_files();
    serve_end();
    Outcome o = run_end();
    stop_line();
    // A signal is the normal way for a server to end, so it counts as success.
    return o.signal ? 0 : 1;
}

} // namespace cli
