// The full-screen program's command line: --help, --version, --com1 .. --comN, --drive and
// --classic.
#include "programs/cli/options.h"

#include "link/fast.h"
#include "programs/cli/cli.h"
#include "serve/serve.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cli {

#ifndef TALLIVER_VERSION
#error "TALLIVER_VERSION is defined by the build from the project's version"
#endif
// Collects the full-screen program's setup before the machine is started. full_screen_options
// takes the environment's values first and lays each option over them, with apply_drive checking
// drives; wiring_failed reports what only the start can discover. The error helpers print and
// return the exit status, so a caller can return their result directly, while -1 means carry on.
const char *const version = TALLIVER_VERSION;

namespace {

// Every %s takes its own e.program, so a usage line added to a format needs one more argument. The
// bootstrap lines are printed only for an edition that has the command.
void print_help(const Edition &e) {
    printf("Usage: %s [OPTION]...\n"
           "       %s send [OPTION]... NAME...\n"
           "       %s receive [OPTION]... [DIR]\n"
           "       %s serve [OPTION]... [DIR]\n"
           "       %s remote [OPTION]... COMMAND [ARG]...\n"
           "       %s mount [OPTION]... MOUNTPOINT\n",
           e.program, e.program, e.program, e.program, e.program, e.program);
    if (e.bootstrap) printf("       %s bootstrap [OPTION]...\n", e.program);
    printf("\n"
           "Moves files over a serial line between two computers. Without a command it is the\n"
           "full-screen program: it needs a terminal on standard input and output (80 columns\n"
           "by 25 rows); without one it writes \"Unknown Video Mode.\" and exits with status 9,\n"
           "as it does on DOS. From a script use `send` and `receive` (`%s send --help`);\n"
           "`serve` serves this side's files, `remote` commands a side that serves\n"
           "(`%s remote --help`), and `mount` shows them as a directory (`%s mount --help`).\n",
           e.program, e.program, e.program);
    if (e.bootstrap)
        printf("`bootstrap` puts TALLIVER.COM on a DOS PC that has nothing but the cable\n"
               "(`%s bootstrap --help`).\n",
               e.program);
    printf("\n"
           "Options:\n");
    for (int i = 0; i < e.ports; i++)
        printf("  --com%d LINE    wire COM%d to LINE (wins over TALLIVER_COM%d)\n", i + 1, i + 1,
               i + 1);
    printf("  --drive X=DIR  drive X: is the host directory DIR (as TALLIVER_DRIVE_X)\n"
           "  --classic      the classic link only, never the fast link that two copies of\n"
           "                 this program agree on (as TALLIVER.CFG's fourth line 1)\n"
           "  --help         show this help and exit\n"
           "  --version      show the program's name and version and exit\n"
           "\n"
           "LINE is cable:NAME, a device path such as /dev/ttyUSB0, tcp:HOST:PORT,\n"
           "listen:[HOST:]PORT, dosbox:HOST:PORT, dosbox-listen:[HOST:]PORT, pty:PATH, fd:N\n"
           "or none. Unset, COM1 is cable:default.\n"
           "\n"
           "Exit status: 0 after Q; 2 for a bad option or wiring; 9 without a terminal.\n");
}

} // namespace

// getopt_long returns ':' for a missing value only because the option string asks for it; anything
// else here is an unknown option.
int bad_option(const char *program, int c, const char *arg) {
    if (c == ':') return usage_error(program, "option '" + std::string(arg) + "' needs a value");
    return usage_error(program, "unknown option '" + std::string(arg) + "'");
}

Setup setup_from_env() {
    return {host::wiring_from_env(), dosplat::drive_roots_from_env()};
}

int usage_error(const char *program, const std::string &text) {
    fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, text.c_str(),
            program);
    return 2;
}

// On failure drives is untouched and why holds the reason. For c=/srv the letter is upper-cased to
// C, which is index 2, and /srv is stored as given, so a relative directory stays relative.
bool apply_drive(const std::string &value, dosplat::DriveRoots &drives, std::string &why) {
    // Three characters is the shortest form, as in C=/, and the test also makes the indexing after
    // it valid.
    if (value.size() < 3 || !isalpha(uint8_t(value[0])) || value[1] != '=') {
        why = "--drive wants X=DIR, not '" + value + "'";
        return false;
    }
    std::string dir = value.substr(2);
    struct stat st;
    // stat follows symbolic links, so a link to a directory is accepted.
    if (stat(dir.c_str(), &st) != 0) {
        why = "--drive " + value + ": " + strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = "--drive " + value + ": not a directory";
        return false;
    }
    // A repeated --drive for the same letter replaces the earlier one, as it does the
    // environment's.
    drives.root[toupper(uint8_t(value[0])) - 'A'] = dir;
    return true;
}

// The whole text must be a number from 0 up to, but not including, 1e7: 2.5 passes, while 5s, an
// empty value, inf and nan fail. seconds is written even when the result is false, so test the
// result first.
bool parse_seconds(const char *value, double &seconds) {
    char *end = nullptr;
    // strtod sets errno on a range error but does not clear it, so an old value would fail a good
    // number.
    errno = 0;
    seconds = strtod(value, &end);
    return *value && end && *end == 0 && errno == 0 && seconds >= 0 && seconds < 1e7;
}

// Options are handled in order and the first bad one ends the run, so setup may be partly changed
// when the result is not -1.
int full_screen_options(const Edition &e, int argc, char **argv, Setup &setup) {
    // OPT_COM + i for --com(i+1)
    enum { OPT_HELP = 256, OPT_VERSION, OPT_DRIVE, OPT_CLASSIC, OPT_COM };
    // The option table keeps pointers to these names, so each port needs a buffer of its own. Four
    // is the limit for e.ports here.
    static char com_names[4][16];
    // Four fixed options and up to four ports leave at least one zeroed entry, which getopt_long
    // needs as the end of the table.
    option longs[5 + 4] = {};
    int n = 0;
    // The codes start at 256, above any character, so they cannot be mistaken for the ':' and '?'
    // that getopt_long returns.
    longs[n++] = {"help", no_argument, nullptr, OPT_HELP};
    longs[n++] = {"version", no_argument, nullptr, OPT_VERSION};
    longs[n++] = {"drive", required_argument, nullptr, OPT_DRIVE};
    longs[n++] = {"classic", no_argument, nullptr, OPT_CLASSIC};
    for (int i = 0; i < e.ports; i++) {
        snprintf(com_names[i], sizeof com_names[i], "com%d", i + 1);
        longs[n++] = {com_names[i], required_argument, nullptr, OPT_COM + i};
    }
    setup = setup_from_env();
    serve_confine_to = confine_served; // V shares the current directory, not the host's root
    bool classic = false;
    // Silences getopt's own messages, as bad_option words them, and starts the scan at the first
    // argument.
    opterr = 0;
    optind = 1;
    for (;;) {
        // The '+' stops the scan at the first word that is not an option, leaving it at optind for
        // the check after the loop. The ':' tells a missing value from an unknown option.
        int c = getopt_long(argc, argv, "+:", longs, nullptr);
        if (c == -1) break;
        std::string why;
        if (c == OPT_HELP) return print_help(e), 0;
        if (c == OPT_CLASSIC) classic = true;
        if (c == OPT_VERSION) return printf("%s %s\n", e.program, version), 0;
        if (c == OPT_DRIVE && !apply_drive(optarg, setup.drives, why))
            return usage_error(e.program, why);
        // The code gives the port: --com2 arrives as OPT_COM + 1, is named with the 1 added back,
        // and fills com[1].
        if (c >= OPT_COM && c < OPT_COM + e.ports) {
            std::string option = "--com" + std::to_string(c - OPT_COM + 1);
            if (!*optarg) // an empty value would mean the default, silently
                return usage_error(e.program, option +
                                                  " needs a value: a line such as /dev/ttyUSB0, "
                                                  "cable:NAME or none");
            setup.wiring.com[c - OPT_COM] = {optarg, option, true};
        }
        // The scan has already moved past the faulty long option, so the word to quote is one
        // before optind.
        if (c == ':' || c == '?') return bad_option(e.program, c, argv[optind - 1]);
    }
    if (optind < argc)
        return usage_error(
            e.program,
            "unknown command '" + std::string(argv[optind]) +
                (e.bootstrap
                     ? "' (the commands are send, receive, serve, remote, mount and bootstrap)"
                     : "' (the commands are send, receive, serve, remote and mount)"));
    // Set only once the whole command line has been accepted.
    fast_allowed = !classic; // TALLIVER.CFG may still forbid it at the start
    return -1;
}

// The status is 2 either way; the hint about --help is added only when an option caused the error,
// as it would not help with a bad environment value.
int wiring_failed(const Edition &e, const host::WiringError &error) {
    if (error.option) return usage_error(e.program, error.text);
    fprintf(stderr, "%s\n", error.text.c_str());
    return 2;
}

} // namespace cli
