// `send` and `receive`: the "S" and "R" commands run from a script, on a machine whose display
// nobody sees. The options are read, the machine is wired and started without a screen, and the
// same transfer code moves the files; the exit status says how it went.
#include "common/app.h"
#include "common/config.h"
#include "layer/dos.h"
#include "layer/layer.h"
#include "link/fast.h"
#include "platform/dos_posix/dos_platform.h"
#include "platform/host/serial_line.h"
#include "programs/cli/cli.h"
#include "programs/cli/options.h"
#include "programs/cli/progress.h"
#include "transfer/batch.h"
#include "transfer/events.h"
#include "transfer/fast.h"
#include "transfer/transfer.h"

#include <cctype>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace cli {
namespace {

struct Command {
    bool sending = false;
    Setup setup;            // the environment's wiring and drives, then --line's and --drive's
    long speed = -1;        // --speed in bits per second; -1: the configuration file's
    int mode = -1;          // --mode 0 text, 1 binary, 2 auto; -1: the configuration file's
    bool classic = false;   // --classic
    bool update = false;    // --update
    bool no_resume = false; // --no-resume
    bool recursive = false; // --recursive: a directory NAME goes as a tree
    bool dry_run = false;   // --dry-run: the names each file would go under, and nothing sent
    RunSettings run;
    bool timeout_given = false;
    std::vector<std::string> args; // NAMEs, or the DIR
};

void print_help(const char *program, bool sending) {
    if (sending)
        printf("Usage: %s send [OPTION]... NAME...\n"
               "Sends every file that each NAME matches, in one batch, to a copy in R (or a\n"
               "`receive`). NAME is a host path or a DOS name or wildcard ('*.TXT',\n"
               "'C:\\WORK\\*.*'); no two files go under one name.\n\n"
               "  --mode MODE      text, binary or auto (text only for a file that text mode\n"
               "                   keeps whole but for its line ends);\n"
               "                   default: TALLIVER.CFG's, else auto\n"
               "  --timeout SECS   stop when no packet gets through for this long\n"
               "                   (default 60; 0: wait for ever)\n"
               "  --update         skip each file the receiver holds unchanged (the same\n"
               "                   size, its time within 2 s; over the fast link)\n"
               "  -r, --recursive  send each directory NAME as a tree: the receiver makes it\n"
               "                   with every file and directory in it (over the fast link)\n"
               "  --dry-run        send nothing: print the DOS path each file and directory\n"
               "                   would go under, beside its host path\n",
               program);
    else
        printf("Usage: %s receive [OPTION]... [DIR]\n"
               "Receives files into DIR (default: the current directory) from a copy in S (or a\n"
               "`send`), until the sender has been quiet for --idle seconds after a file.\n\n"
               "  --idle SECS      quiet after a file that ends the run (default 10)\n"
               "  --count N        end after N files\n"
               "  --timeout SECS   give up when nothing arrives in this time (default: wait),\n"
               "                   and stop a file when no packet of it gets through for this\n"
               "                   long (default 60)\n",
               program);
    printf("  --line LINE      the serial line (default: TALLIVER_COM1, else cable:default):\n"
           "                   cable:NAME, /dev/ttyUSB0, tcp:HOST:PORT, listen:[HOST:]PORT,\n"
           "                   dosbox:HOST:PORT, dosbox-listen:[HOST:]PORT, pty:PATH or fd:N\n"
           "  --speed BPS      line speed (default: TALLIVER.CFG's, else 9600)\n"
           "  --drive X=DIR    drive X: is the host directory DIR\n"
           "  --classic        the classic link only, never the fast link that two copies\n"
           "                   of this program agree on (default: TALLIVER.CFG's, else\n"
           "                   the fast link when the other side offers or accepts it)\n"
           "  --no-resume      never resume an interrupted file: it goes again from its\n"
           "                   start (by default a binary file that a fast link left\n"
           "                   cut short goes on from where its copy ends)\n"
           "  --quiet          no progress and no summary; failures are still shown\n"
           "  --verbose        say more about each file, and what the fast link agreed on\n"
           "  --help           show this help and exit\n\n"
           "Progress goes to standard error. Exit status: 0 all files %s and kept (or\n"
           "skipped), 1 at least one failed or refused, 2 bad usage or wiring, 3 no other\n"
           "side answered, 130 stopped by Ctrl-C (a partly received file is removed, but\n"
           "for the hidden copy kept for a resume).\n",
           sending ? "sent" : "received");
}

// The edition's speeds, "1200 2400 ...".
std::string speeds() {
    std::string list;
    for (int16_t k = 0; k < speed_count; k++)
        list += (k ? " " : "") + std::to_string(speed_table[k]);
    return list;
}

// Options of both commands; 0 to go on, or the status to exit with.
int parse(const char *program, int argc, char **argv, Command &c) {
    enum {
        O_LINE = 256,
        O_SPEED,
        O_MODE,
        O_TIMEOUT,
        O_IDLE,
        O_COUNT,
        O_QUIET,
        O_VERBOSE,
        O_DRIVE,
        O_CLASSIC,
        O_UPDATE,
        O_NO_RESUME,
        O_RECURSIVE,
        O_DRY_RUN,
        O_HELP
    };
    const option longs[] = {
        {"line", required_argument, nullptr, O_LINE},
        {"speed", required_argument, nullptr, O_SPEED},
        {"mode", required_argument, nullptr, O_MODE},
        {"timeout", required_argument, nullptr, O_TIMEOUT},
        {"idle", required_argument, nullptr, O_IDLE},
        {"count", required_argument, nullptr, O_COUNT},
        {"quiet", no_argument, nullptr, O_QUIET},
        {"verbose", no_argument, nullptr, O_VERBOSE},
        {"drive", required_argument, nullptr, O_DRIVE},
        {"classic", no_argument, nullptr, O_CLASSIC},
        {"update", no_argument, nullptr, O_UPDATE},
        {"no-resume", no_argument, nullptr, O_NO_RESUME},
        {"recursive", no_argument, nullptr, O_RECURSIVE},
        {"dry-run", no_argument, nullptr, O_DRY_RUN},
        {"help", no_argument, nullptr, O_HELP},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    optind = 1;
    for (;;) {
        int o = getopt_long(argc, argv, ":r", longs, nullptr);
        if (o == 'r') o = O_RECURSIVE;
        if (o == -1) break;
        std::string v = optarg ? optarg : "", why;
        char *end = nullptr;
        switch (o) {
        case O_LINE:
            if (v.empty())
                return usage_error(program, "--line needs a value: a line such as /dev/ttyUSB0, "
                                            "cable:NAME or tcp:HOST:PORT");
            c.setup.wiring.com[0] = {v, "--line", true};
            break;
        case O_SPEED:
            c.speed = strtol(v.c_str(), &end, 10);
            if (v.empty() || *end) return usage_error(program, "--speed " + v + ": not a number");
            if (c.speed < 0)
                return usage_error(program, "--speed " + v + ": not one of " + speeds());
            break;
        case O_MODE:
            c.mode = v == "text" ? 0 : v == "binary" ? 1 : v == "auto" ? 2 : -2;
            if (c.mode == -2 || !c.sending)
                return usage_error(program, c.sending ? "--mode wants text, binary or auto"
                                                      : "--mode is an option of send");
            break;
        case O_TIMEOUT:
            if (!parse_seconds(v.c_str(), c.run.timeout))
                return usage_error(program, "--timeout " + v + ": not a number of seconds");
            c.timeout_given = true;
            break;
        case O_IDLE:
        case O_COUNT:
            if (c.sending)
                return usage_error(program, std::string(o == O_IDLE ? "--idle" : "--count") +
                                                " is an option of receive");
            if (o == O_IDLE && !parse_seconds(v.c_str(), c.run.idle))
                return usage_error(program, "--idle " + v + ": not a number of seconds");
            if (o == O_COUNT && ((c.run.count = strtol(v.c_str(), &end, 10)) < 1 || *end))
                return usage_error(program, "--count " + v + ": not a number of files");
            break;
        case O_QUIET: c.run.quiet = true; break;
        case O_VERBOSE: c.run.verbose = true; break;
        case O_DRIVE:
            if (!apply_drive(v, c.setup.drives, why)) return usage_error(program, why);
            break;
        case O_CLASSIC: c.classic = true; break;
        case O_UPDATE:
            if (!c.sending) return usage_error(program, "--update is an option of send");
            c.update = true;
            break;
        case O_NO_RESUME: c.no_resume = true; break;
        case O_RECURSIVE:
        case O_DRY_RUN:
            if (!c.sending)
                return usage_error(program,
                                   std::string(o == O_DRY_RUN ? "--dry-run" : "--recursive") +
                                       " is an option of send");
            (o == O_DRY_RUN ? c.dry_run : c.recursive) = true;
            break;
        case O_HELP: return print_help(program, c.sending), EXIT_OK;
        default: return bad_option(program, o, argv[optind - 1]);
        }
    }
    for (int i = optind; i < argc; i++)
        c.args.push_back(argv[i]);
    if (c.sending && c.args.empty()) return usage_error(program, "send needs at least one NAME");
    if (!c.sending && c.args.size() > 1) return usage_error(program, "receive takes one DIR");
    // send waits 60 s by default; receive waits for ever for the first file, then 60 s at most
    // for the next packet, so that a line that babbles or goes dead mid-file ends the run.
    if (c.sending && !c.timeout_given) c.run.timeout = 60;
    c.run.stall = c.sending || c.timeout_given ? c.run.timeout : 60;
    return -1;
}

// The one line the run uses is COM1; the other ports stay unwired, so a device another
// program uses is not taken.
void wire_line(const Edition &e, Command &c) {
    for (int i = 1; i < e.ports; i++)
        c.setup.wiring.com[i].value = "none";
}

// Why no other side answered, for the last line of a run: a device path on which no device
// ever appeared (a mistyped name, an adapter not plugged in) says so.
std::string nobody_answered(const Command &c) {
    const char *within = c.run.timeout > 0 ? " within the timeout" : "";
    if (!host::serial::device_never_appeared("TALLIVER_COM1"))
        return std::string("no other side answered") + within;
    const host::ComLine &com1 = c.setup.wiring.com[0];
    return com1.source + "=" + com1.value + ": the device never appeared" + within +
           "; is the name right and the adapter plugged in?";
}

// Settings from TALLIVER.CFG, then the options; 0 or a usage error. Either of them can hold the
// link to the classic one; neither can lift the other's.
int choose_settings(const char *program, Command &c) {
    load_config();
    settings.port = 0;
    if (c.speed >= 0) {
        int16_t i = 0;
        while (i < speed_count && long(speed_table[i]) != c.speed)
            i++;
        if (i == speed_count)
            return usage_error(program,
                               "--speed " + std::to_string(c.speed) + ": not one of " + speeds());
        settings.speed = i;
    }
    if (c.mode < 0) c.mode = settings.send_mode;
    fast_allowed = !c.classic && !settings.classic;
    fast_update = c.update;
    fast_resume = !c.no_resume;
    return -1;
}

// A NAME as a DOS name: an existing host path by the DOS path it has, its last component by its
// own DOS name (a symbolic link goes under its own name, not its target's); anything else is
// taken as a DOS name or wildcard. False, with why, for a host path that is no file to send.
bool dos_name_of(const std::string &name, std::string &dos, std::string &why, bool tree) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0) {
        dos = name;
        return true;
    }
    size_t cut = name.find_last_of('/');
    std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
    if (stat(name.c_str(), &st) != 0)
        why = std::string("a symbolic link to nothing (") + strerror(errno) + ")";
    else if (S_ISDIR(st.st_mode) && !tree)
        why = "a directory, not a file (--recursive sends it as a tree)";
    else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        why = "not a regular file";
    else if (base[0] == '.')
        why = "a hidden file (its name starts with a dot)";
    else if (!dosplat::dos_path_of_entry(name, dos))
        why = "not on any drive";
    return why.empty();
}

// The names that went in this batch (upper case, as a receiver compares them), each with the
// file that went under it.
struct Claim {
    dev_t dev;
    ino_t ino;
    std::string host; // its host path, for the message
};
std::map<std::string, Claim> claims;
std::string claim_text;
bool claims_verbose;

// The host file a DOS path names; false when it cannot be found (it then fails to open).
bool host_file(const char *dos_path, Claim &file) {
    struct stat st;
    if (!dosplat::host_path_of(dos_path, file.host) || stat(file.host.c_str(), &st) != 0)
        return false;
    file.dev = st.st_dev;
    file.ino = st.st_ino;
    return true;
}

const char *claim_name(const char *path, const char *name) {
    Claim file;
    if (!host_file(path, file)) return nullptr;
    std::string key = name; // found names are upper case already; a typed one may not be
    for (char &ch : key)
        ch = char(toupper(static_cast<unsigned char>(ch)));
    auto [at, added] = claims.emplace(key, file);
    if (added) return nullptr;
    const Claim &first = at->second;
    if (first.dev == file.dev && first.ino == file.ino) {
        if (claims_verbose)
            fprintf(stderr, "%s: %s: named again, sent once\n", name, file.host.c_str());
        return "";
    }
    claim_text =
        file.host + ": another file of this batch, " + first.host + ", went under this name";
    return claim_text.c_str();
}

bool is_directory(const std::string &name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// --dry-run: one line an entry, its DOS path as the receiver gets it (a directory's with a
// backslash at its end), then its host path there, which a copy of this program on Linux keeps.
void list_entry(const char *path, uint16_t root, bool directory) {
    std::string parent(path, root), from, entry;
    if (!dosplat::host_path_of(parent.empty() ? "." : parent, from) ||
        !dosplat::host_path_of(path, entry))
        entry = path;
    else if (entry.compare(0, from.size(), from) == 0)
        entry = entry.substr(from.size() + (from.back() == '/' ? 0 : 1));
    const char *host = entry.c_str();
    // Standard output's descriptor: C's stdout is the DOS console by now.
    dprintf(STDOUT_FILENO, "%-30s  %s%s\n",
            (std::string(path + root) + (directory ? "\\" : "")).c_str(), host,
            directory ? "/" : "");
}

// A tree from the directory it is in, by its own name there: the stand-in keeps its current
// directory by host names, and a DOS path through a directory whose DOS name is an alias (the
// tree's own under /tmp, say) would lead elsewhere once that directory's other names change.
void send_tree(const std::string &host, const std::string &dos, int mode) {
    std::string parent = host.substr(0, host.find_last_of('/')), here;
    char *cwd = getcwd(nullptr, 0);
    here = cwd ? cwd : ".";
    free(cwd);
    if (int err = dosplat::enter_dir(parent.empty() ? "/" : parent)) {
        report_file_done(host.c_str(), 0, 0, strerror(err));
        return;
    }
    send_batch_tree(dos.substr(dos.find_last_of('\\') + 1).c_str(), int16_t(mode));
    dosplat::enter_dir(here);
}

// Every NAME in the order given; a host path that is no file to send fails here, named as the
// command line names it.
void send_all(const Command &c) {
    claims.clear();
    claims_verbose = c.run.verbose;
    batch_claim_name = claim_name;
    batch_list = c.dry_run ? list_entry : nullptr;
    fast_batch_start();
    for (const std::string &name : c.args) {
        std::string dos, why;
        bool tree = c.recursive && is_directory(name);
        char *real = tree ? realpath(name.c_str(), nullptr) : nullptr; // "." and "dir/" by name
        std::string path = real ? real : name;
        free(real);
        if (!dos_name_of(path, dos, why, tree))
            report_file_done(name.c_str(), 0, 0, why.c_str());
        else if (tree)
            send_tree(path, dos, c.mode);
        else
            send_batch_name(dos.c_str(), int16_t(c.mode));
    }
    if (!c.dry_run) fast_send_goodbye();
    batch_list = nullptr;
}

// The receiving directory as the DOS current directory; 0 or a usage error.
int enter_dir(const char *program, const std::string &dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return usage_error(program, dir + ": " + strerror(errno));
    if (!S_ISDIR(st.st_mode)) return usage_error(program, dir + ": not a directory");
    int err = dosplat::enter_dir(dir);
    if (err == ENOENT) return usage_error(program, dir + ": not a directory on any drive");
    if (err) return usage_error(program, dir + ": " + strerror(err));
    return -1;
}

int exit_status(const Command &c, const Outcome &o) {
    if (o.signal) return 128 + o.signal;
    // A sender that did not put a file on the line (every NAME failed here) asked nobody.
    if (!o.answered && (c.sending ? o.tried : o.timed_out)) {
        fprintf(stderr, "%s: %s\n", c.run.program, nobody_answered(c).c_str());
        return EXIT_NOBODY;
    }
    if (o.timed_out)
        fprintf(stderr, "%s: no packet accepted for %g s (--timeout); the run stopped\n",
                c.run.program, c.run.stall);
    if (!c.sending && c.run.count && o.kept < c.run.count) {
        fprintf(stderr, "%s: %ld of %ld files arrived\n", c.run.program, o.kept, c.run.count);
        return EXIT_FAILED;
    }
    return o.failed || o.timed_out ? EXIT_FAILED : EXIT_OK;
}

// --dry-run: what would not go, on standard error, and the status a run would end with.
bool dry_failed;
void tell_not_sent(const transfer_event &e, void *) {
    if (e.ended.kept != 0) return;
    fprintf(stderr, "%s: %s\n", e.name, e.reason);
    dry_failed = true;
}

int transfer(Command &c) {
    if (c.dry_run) { // nothing goes on the line
        transfer_sink failures = {transfer_kind_bit(XFER_FILE_DONE), tell_not_sent, nullptr,
                                  nullptr};
        transfer_follow(&failures);
        dry_failed = false;
        send_all(c);
        transfer_unfollow(&failures);
        return dry_failed ? EXIT_FAILED : EXIT_OK;
    }
    run_begin(c.run);
    port_setup();
    port_open();
    if (c.sending)
        send_all(c);
    else
        receive_files();
    port_release();
    Outcome o = run_end();
    return exit_status(c, o);
}

} // namespace

bool scripted_command(int argc, char **argv) {
    return argc > 1 && (strcmp(argv[1], "send") == 0 || strcmp(argv[1], "receive") == 0 ||
                        strcmp(argv[1], "serve") == 0 || strcmp(argv[1], "remote") == 0);
}

int run_scripted(const Edition &e, int argc, char **argv) {
    if (strcmp(argv[1], "serve") == 0) return run_serve(e, argc, argv);
    if (strcmp(argv[1], "remote") == 0) return run_remote(e, argc, argv);
    Command c;
    c.setup = setup_from_env();
    c.sending = strcmp(argv[1], "send") == 0;
    c.run.program = e.program;
    c.run.sending = c.sending;
    c.run.live = isatty(STDERR_FILENO);
    // 1. The options; --help and mistakes end here.
    int status = parse(e.program, argc - 1, argv + 1, c);
    if (status >= 0) return status;
    // 2. The machine with COM1 on the line and no display.
    wire_line(e, c);
    host::WiringError error;
    if (!e.start(c.setup.wiring, true, error)) {
        if (error.option) return usage_error(e.program, error.text);
        fprintf(stderr, "%s\n", error.text.c_str());
        return EXIT_USAGE;
    }
    // 3. DOS, disk faults failing at once, and the console nobody sees.
    dosplat::init(c.setup.drives);
    dos_set_critical_handler(critical_error_handler);
    con_init();
    // 4. Settings, then the receiving directory.
    status = choose_settings(e.program, c);
    if (status < 0 && !c.sending) status = enter_dir(e.program, c.args.empty() ? "." : c.args[0]);
    if (status >= 0) return status;
    // 5. The files, over a line that is there: `none` (from --line or TALLIVER_COM1) would
    //    only wait for the timeout.
    const host::ComLine &com1 = c.setup.wiring.com[0];
    if (com1.value == "none" && !c.dry_run)
        return usage_error(e.program,
                           com1.source + " is none: there is no line to move files over");
    status = transfer(c);
    con_restore();
    return status;
}

} // namespace cli
