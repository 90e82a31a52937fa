// `mount [OPTION]... MOUNTPOINT`: the options, the line opened, one listing of the served
// directory to see that somebody answers, then the mount until it is unmounted.
#include "programs/cli/options.h"
#include "programs/mount/mount.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mount {
namespace {

using cli::EXIT_FAILED, cli::EXIT_NOBODY, cli::EXIT_OK, cli::EXIT_USAGE;

void print_help(const char *program) {
    printf("Usage: %s mount [OPTION]... MOUNTPOINT\n"
           "Shows the directory that the other side serves as the directory MOUNTPOINT, to\n"
           "read and write with any program (ls, cp -r, a file manager), until it is\n"
           "unmounted (`fusermount3 -u MOUNTPOINT`) or stopped with Ctrl-C; a file written\n"
           "there is put on the other side when it is closed.\n\n"
           "  --line LINE      the serial line (default: TALLIVER_COM1, else cable:default):\n"
           "                   cable:NAME, /dev/ttyUSB0, tcp:HOST:PORT, listen:[HOST:]PORT,\n"
           "                   dosbox:HOST:PORT, dosbox-listen:[HOST:]PORT, pty:PATH or fd:N\n"
           "  --speed BPS      line speed (default: TALLIVER.CFG's, else 9600)\n"
           "  --timeout SECS   wait this long for a server to answer (default 20; 0: for\n"
           "                   ever)\n"
           "  --cache SECS     how long a directory's listing is trusted before it is read\n"
           "                   again (default 10; 0: every time); a change made through the\n"
           "                   mount reads it again at once\n"
           "  --quiet          no line when mounted; failures are still shown\n"
           "  --verbose        say more about the line and what the fast link agreed on\n"
           "  --help           show this help and exit\n\n"
           "Exit status: 0 unmounted or stopped by Ctrl-C (SIGINT, SIGTERM, SIGHUP), every\n"
           "file written put first; 1 the mount failed; 2 bad usage or wiring; 3 no other\n"
           "side answered.\n",
           program);
}

// Filled by parse: line goes to the opener, options and mountpoint go on to mount_fs.
struct Command {
    Line line;
    Options options;
    std::string mountpoint;
};

// 0 to go on, or the status to exit with.
int parse(const char *program, int argc, char **argv, Command &c) {
    enum { O_LINE = 256, O_SPEED, O_TIMEOUT, O_CACHE, O_QUIET, O_VERBOSE, O_HELP };
    const option longs[] = {
        {"line", required_argument, nullptr, O_LINE},
        {"speed", required_argument, nullptr, O_SPEED},
        {"timeout", required_argument, nullptr, O_TIMEOUT},
        {"cache", required_argument, nullptr, O_CACHE},
        {"quiet", no_argument, nullptr, O_QUIET},
        {"verbose", no_argument, nullptr, O_VERBOSE},
        {"help", no_argument, nullptr, O_HELP},
        {nullptr, 0, nullptr, 0},
    };
    // With opterr at 0 and the leading colon in the option string, a missing value comes back as
    // ':' and an unknown option as '?', both without a message from getopt; the default case
    // reports them.
    opterr = 0;
    optind = 1;
    for (;;) {
        int o = getopt_long(argc, argv, ":", longs, nullptr);
        if (o == -1) break;
        // optarg is null for options that take no value, and a std::string must not be built from
        // null.
        std::string v = optarg ? optarg : "";
        char *end = nullptr;
        switch (o) {
        case O_LINE:
            // An empty value can arrive as --line= and is stopped here, before it replaces the
            // line taken from the environment.
            if (v.empty())
                return cli::usage_error(program, "--line needs a value: a line such as "
                                                 "/dev/ttyUSB0, cable:NAME or tcp:HOST:PORT");
            c.line.setup.wiring.com[0] = {v, "--line", true};
            break;
        case O_SPEED:
            c.line.speed = strtol(v.c_str(), &end, 10);
            // The whole text must be a positive number: 9600x leaves end at the x and is refused.
            // The empty string needs its own test, as end then points at the terminator just as it
            // does after a good number.
            if (v.empty() || *end || c.line.speed <= 0)
                return cli::usage_error(program, "--speed " + v + ": not a number");
            break;
        case O_TIMEOUT:
            if (!cli::parse_seconds(v.c_str(), c.line.timeout))
                return cli::usage_error(program, "--timeout " + v + ": not a number of seconds");
            break;
        case O_CACHE:
            // A listing is stale once its age reaches ttl, so 0 makes each lookup read the
            // directory again.
            if (!cli::parse_seconds(v.c_str(), c.options.ttl))
                return cli::usage_error(program, "--cache " + v + ": not a number of seconds");
            break;
        case O_QUIET: c.options.quiet = true; break;
        case O_VERBOSE: c.line.verbose = true; break;
        case O_HELP: return print_help(program), EXIT_OK;
        default: return cli::bad_option(program, o, argv[optind - 1]);
        }
    }
    if (optind == argc) return cli::usage_error(program, "mount needs a MOUNTPOINT");
    if (argc - optind > 1) return cli::usage_error(program, "mount takes one MOUNTPOINT");
    c.mountpoint = argv[optind];
    struct stat st;
    // ENOTCONN is what stat gives for a FUSE mount point whose process has died. It is tested
    // ahead of the general failure so that the user learns how to clear it.
    if (stat(c.mountpoint.c_str(), &st) != 0 && errno == ENOTCONN)
        return cli::usage_error(program, c.mountpoint +
                                             ": a mount whose program has ended is still there; "
                                             "`fusermount3 -u " +
                                             c.mountpoint + "` clears it");
    if (stat(c.mountpoint.c_str(), &st) != 0)
        return cli::usage_error(program, c.mountpoint + ": " + strerror(errno));
    if (!S_ISDIR(st.st_mode)) return cli::usage_error(program, c.mountpoint + ": not a directory");
    // Minus one tells run to go on, since run returns at once with a status of 0 or more.
    return -1;
}

} // namespace

// Only the exact word in first place selects this command; argc is tested first so that argv[1]
// exists.
bool mount_command(int argc, char **argv) {
    return argc > 1 && strcmp(argv[1], "mount") == 0;
}

// Goes from options to an open line, a first listing and the mount, and returns at the first step
// that fails. The caller supplies open, so how the line becomes a remote::Fs is not decided here.
int run(const cli::Edition &e, int argc, char **argv, Open open) {
    Command c;
    // The environment's settings go in before parse, so that options on the command line override
    // them.
    c.line.setup = cli::setup_from_env();
    c.options.program = e.program;
    // Shifting by one puts the word mount in argv[0], which getopt skips.
    int status = parse(e.program, argc - 1, argv + 1, c);
    if (status >= 0) return status;
    std::string why;
    std::unique_ptr<remote::Fs> fs = open(e, c.line, why);
    if (!fs) {
        // An empty reason prints nothing, but the exit status is the same.
        if (!why.empty()) fprintf(stderr, "%s: %s\n", e.program, why.c_str());
        return EXIT_USAGE;
    }
    // Somebody must answer before the directory is shown: a mount of nothing would only fail
    // each program that looks into it.
    std::vector<remote::Entry> top;
    // The empty path is the served directory itself, the same key under which Mount keeps its
    // listing.
    int r = fs->list("", top);
    // No answer gets its own exit status; other failures are negative errno values, hence the sign
    // change for strerror.
    if (r == -ENOTCONN) {
        fprintf(stderr, "%s: no other side answered\n", e.program);
        return EXIT_NOBODY;
    }
    if (r) {
        fprintf(stderr, "%s: the served directory cannot be listed: %s\n", e.program, strerror(-r));
        return EXIT_FAILED;
    }
    // The listing just read is handed on, so the first look at the mount need not fetch it over
    // the line again. Mount copies it in its constructor, and top outlives the mount_fs call
    // anyway.
    c.options.top = &top;
    // fs must live until this returns, because files still unput are sent through it after the
    // FUSE loop ends.
    return mount_fs(*fs, c.mountpoint, c.options);
}

} // namespace mount
