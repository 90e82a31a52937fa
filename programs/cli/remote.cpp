// `remote`: one command to a copy that serves (`serve`, TALLIVER /SERVE) over the line, in a
// session of its own: ls, get, put, mkdir, rm, mv and df.
#include "common/stop.h"
#include "programs/cli/cli.h"
#include "programs/cli/options.h"
#include "programs/cli/progress.h"
#include "programs/remote/line_fs.h"

#include <fnmatch.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace cli {
namespace {

void print_help(const char *program) {
    printf("Usage: %s remote [OPTION]... COMMAND [ARG]...\n"
           "Commands a copy that serves its files (`%s serve`, TALLIVER /SERVE) over the\n"
           "line. Paths are the server's, '/' between names, from the directory it serves\n"
           "(a DOS server serves its drives: C:/GAMES).\n\n"
           "Commands:\n"
           "  ls [PATH]                list PATH: name, size (<DIR> for a directory) and\n"
           "                           date and time, a line each\n"
           "  get NAME... [LOCALDIR]   copy files (DOS wildcards allowed in the last name of\n"
           "                           a path) into LOCALDIR (default: the current one)\n"
           "  put FILE... [REMOTEDIR]  copy local files into REMOTEDIR (default: the root)\n"
           "  mkdir PATH...            make directories\n"
           "  rm PATH...               remove files and empty directories\n"
           "  mv FROM TO               rename a file or directory\n"
           "  df                       the free bytes of the drive served\n\n"
           "Options:\n"
           "  --line LINE      the serial line (default: TALLIVER_COM1, else cable:default)\n"
           "  --speed BPS      line speed (default: TALLIVER.CFG's, else 9600)\n"
           "  --timeout SECS   wait this long for a server to answer (default 20; 0: for\n"
           "                   ever)\n"
           "  --verbose        a line for each file copied\n"
           "  --help           show this help and exit\n\n"
           "Exit status: 0 all done, 1 something named failed (a missing file, a refusal),\n"
           "2 bad usage or wiring, 3 no server answered (or the other side is not serving),\n"
           "130 stopped by Ctrl-C.\n",
           program, program);
}

// Standard output as the host has it: the DOS stand-in takes C's stdout for its console.
FILE *out = nullptr;

// Written by the handler, so it has the type a handler may store to. It is not cleared after a
// signal: the stop rule, going() and the exit status in run() all read the same value.
volatile sig_atomic_t signal_seen = 0;
void on_signal(int sig) {
    signal_seen = sig;
}
// The stop rule during the session: once a signal has come, each later stop question is answered
// with yes.
bool stop_on_signal() {
    return signal_seen != 0;
}

std::string lower(std::string s) {
    // The cast matters for names with bytes above 127: where char is signed they would be
    // negative, which tolower does not accept.
    for (char &c : s)
        c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string upper(std::string s) {
    for (char &c : s)
        c = char(toupper(static_cast<unsigned char>(c)));
    return s;
}

// Cuts at either kind of slash: "C:/GAMES/A.TXT" gives "A.TXT". A path that ends in a slash gives
// an empty name.
std::string last_name(const std::string &path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool is_local_dir(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What one command accumulates while it runs. The flags are set by check() and not cleared, so a
// later success does not hide an earlier failure from the exit status.
struct Session {
    const char *program;
    remote::LineFs fs;
    bool verbose = false;
    bool failed = false, nobody = false;

    // A call's result: a failure is one line naming what failed.
    bool check(int e, const std::string &what) {
        if (e == 0) return true;
        // Without a server each further call would fail the same way, so the reason is printed
        // once, and going() then ends the loops. An interrupted call (-EINTR) prints nothing and
        // sets no flag, since run() takes its status from the signal.
        if (e == -ENOTCONN) {
            if (!nobody) fprintf(stderr, "%s: %s\n", program, fs.why().c_str());
            nobody = true;
        } else if (e != -EINTR) {
            fprintf(stderr, "%s: %s: %s\n", program, what.c_str(),
                    e == -EIO ? "the line failed" : strerror(-e));
            failed = true;
        }
        return false;
    }
    // Asked before each further item. A plain failure does not count here: the remaining names are
    // still tried.
    bool going() const { return !nobody && !signal_seen; }
};

void print_entry(const remote::Entry &e) {
    time_t t = time_t(e.mtime);
    struct tm tm;
    // The time is split up as UTC, so the host's time zone does not shift what is printed.
    gmtime_r(&t, &tm);
    char when[32];
    strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tm);
    if (e.directory)
        fprintf(out, "%-12s %10s  %s\n", e.name.c_str(), "<DIR>", when);
    else
        fprintf(out, "%-12s %10llu  %s\n", e.name.c_str(), (unsigned long long)e.size, when);
}

void ls(Session &s, const std::vector<std::string> &args) {
    std::vector<remote::Entry> entries;
    std::string path = args.empty() ? "" : args[0];
    // An empty path goes to the server as it is; "/" stands for it only in the error message.
    if (s.check(s.fs.list(path, entries), path.empty() ? "/" : path))
        for (const remote::Entry &e : entries)
            print_entry(e);
}

// DOS wildcards: "*.*" is every name; otherwise as the shell matches, case aside.
bool matches(const std::string &pattern, const std::string &name) {
    // Handled apart because the shell's rule would want a dot in the name, and "README" would be
    // left out.
    if (pattern == "*.*") return true;
    return fnmatch(upper(pattern).c_str(), upper(name).c_str(), 0) == 0;
}

void get_one(Session &s, const std::string &remote_path, const std::string &local_dir) {
    // The local copy gets a lower-case name: C:/GAMES/A.TXT goes to a.txt in local_dir.
    std::string local = local_dir + "/" + lower(last_name(remote_path));
    if (s.check(s.fs.get(remote_path, local), remote_path) && s.verbose)
        fprintf(stderr, "%s -> %s\n", remote_path.c_str(), local.c_str());
}

void get(Session &s, std::vector<std::string> args) {
    std::string local_dir = ".";
    // A single argument is always a name to fetch, even when a local directory is called the same.
    // With several, a last one that is no local directory is fetched too.
    if (args.size() > 1 && is_local_dir(args.back())) {
        local_dir = args.back();
        args.pop_back();
    }
    // Absolute: a transfer runs in a directory of its own, the current one for its time.
    char real[PATH_MAX];
    if (!realpath(local_dir.c_str(), real)) {
        // check() takes negative error numbers, as the LineFs calls return them, hence the minus.
        s.check(-errno, local_dir);
        return;
    }
    local_dir = real;
    for (const std::string &name : args) {
        if (!s.going()) return;
        std::string base = last_name(name);
        if (base.find_first_of("*?") == std::string::npos) {
            get_one(s, name, local_dir);
            continue;
        }
        std::string dir = name.substr(0, name.size() - base.size());
        std::vector<remote::Entry> entries;
        // A failed listing has been reported already; going on to the next name keeps it from
        // being reported again as a pattern without a match.
        if (!s.check(s.fs.list(dir, entries), dir.empty() ? "/" : dir)) continue;
        bool any = false;
        for (const remote::Entry &e : entries)
            if (!e.directory && matches(base, e.name) && s.going()) {
                // Set before the copy, so that a file that matched but failed to copy is reported
                // once, by get_one.
                any = true;
                get_one(s, dir + e.name, local_dir);
            }
        if (!any) s.check(-ENOENT, name);
    }
}

void put(Session &s, std::vector<std::string> args) {
    // The last of several is REMOTEDIR unless it is a local file: a directory cannot be put.
    std::string remote_dir;
    struct stat st;
    if (args.size() > 1 && (stat(args.back().c_str(), &st) != 0 || !S_ISREG(st.st_mode))) {
        remote_dir = args.back();
        args.pop_back();
    }
    // With the slash added, "GAMES" and notes.txt give the target "GAMES/NOTES.TXT"; an empty
    // remote_dir stays empty and the target is the bare name.
    if (!remote_dir.empty() && remote_dir.back() != '/') remote_dir += '/';
    for (const std::string &file : args) {
        if (!s.going()) return;
        std::string target = remote_dir + upper(last_name(file));
        // A local file that cannot be read is named as given; a failure after, by its target.
        if (access(file.c_str(), R_OK) != 0) {
            s.check(-errno, file);
            continue;
        }
        if (s.check(s.fs.put(file, target), target) && s.verbose)
            fprintf(stderr, "%s -> %s\n", file.c_str(), target.c_str());
    }
}

// Relies on arity() having accepted the command: mv reads args[0] and args[1] unchecked, and an
// unknown command would fall through and count as success.
int run(Session &s, const std::string &command, const std::vector<std::string> &args) {
    if (command == "ls") {
        ls(s, args);
    } else if (command == "get") {
        get(s, args);
    } else if (command == "put") {
        put(s, args);
    } else if (command == "mkdir" || command == "rm") {
        for (const std::string &path : args)
            if (s.going())
                s.check(command == "mkdir" ? s.fs.make_dir(path) : s.fs.remove(path), path);
    } else if (command == "mv") {
        s.check(s.fs.rename(args[0], args[1]), args[0]);
    } else if (command == "df") {
        uint64_t bytes = 0;
        if (s.check(s.fs.free_space(bytes), "df"))
            fprintf(out, "%llu\n", (unsigned long long)bytes);
    }
    s.fs.close();
    // A signal outranks the other results: SIGINT is 2, which gives 130. After it, a missing
    // server outranks a failed item.
    if (signal_seen) return 128 + signal_seen;
    return s.nobody ? EXIT_NOBODY : s.failed ? EXIT_FAILED : EXIT_OK;
}

// The arguments each command takes: at least, at most (-1: any).
bool arity(const std::string &command, size_t n, std::string &why) {
    struct Rule {
        const char *name;
        size_t least;
        long most;
    };
    // A command added here needs its branch in run() too, and the reverse.
    static const Rule rules[] = {{"ls", 0, 1},  {"get", 1, -1}, {"put", 1, -1}, {"mkdir", 1, -1},
                                 {"rm", 1, -1}, {"mv", 2, 2},   {"df", 0, 0}};
    for (const Rule &r : rules) {
        if (command != r.name) continue;
        // The limits are inclusive: mv with one argument is below its least 2, with three above
        // its most 2, and both are refused.
        if (n >= r.least && (r.most < 0 || long(n) <= r.most)) return true;
        why = command + ": " + (n < r.least ? "too few arguments" : "too many arguments");
        return false;
    }
    why = command.empty() ? "remote needs a COMMAND: ls, get, put, mkdir, rm, mv or df"
                          : command + ": not a command of remote (ls, get, put, mkdir, rm, mv, df)";
    return false;
}

} // namespace

// Options and arguments are checked before the line is started, so a usage mistake ends without
// touching it. After that come the signal handlers and stop rule, the session, and the teardown.
int run_remote(const Edition &e, int argc, char **argv) {
    // The values start above those of a char, so none can equal getopt_long's ':' or '?'.
    enum { O_LINE = 256, O_SPEED, O_TIMEOUT, O_VERBOSE, O_HELP };
    const option longs[] = {
        {"line", required_argument, nullptr, O_LINE},
        {"speed", required_argument, nullptr, O_SPEED},
        {"timeout", required_argument, nullptr, O_TIMEOUT},
        {"verbose", no_argument, nullptr, O_VERBOSE},
        {"help", no_argument, nullptr, O_HELP},
        {nullptr, 0, nullptr, 0},
    };
    Setup setup = setup_from_env();
    remote::LineOptions options;
    bool verbose = false;
    long speed = -1;
    opterr = 0;
    optind = 1;
    // Drops the program's name, so that "remote" stands where getopt_long expects it and scanning
    // starts at the word after.
    argc--, argv++;
    for (;;) {
        // "+": the options end at the command, whose arguments may start with a dash
        int o = getopt_long(argc, argv, "+:", longs, nullptr);
        if (o == -1) break;
        std::string v = optarg ? optarg : "";
        switch (o) {
        case O_LINE:
        case O_SPEED:
            if (int status = line_option(e.program, o == O_LINE, v, setup, speed); status >= 0)
                return status;
            break;
        case O_TIMEOUT:
            if (!parse_seconds(v.c_str(), options.timeout))
                return usage_error(e.program, "--timeout " + v + ": not a number of seconds");
            break;
        case O_VERBOSE: verbose = true; break;
        case O_HELP: return print_help(e.program), EXIT_OK;
        // optind has already moved past the argument at fault, which is therefore the one before
        // it.
        default: return bad_option(e.program, o, argv[optind - 1]);
        }
    }
    std::string command = optind < argc ? argv[optind] : "";
    // Without a command both ends of the range are argv + argc, which makes args empty instead of
    // starting past the end.
    std::vector<std::string> args(argv + (optind < argc ? optind + 1 : argc), argv + argc);
    std::string why;
    if (!arity(command, args.size(), why)) return usage_error(e.program, why);
    // A duplicate, so that closing out leaves descriptor 1 open.
    out = fdopen(dup(STDOUT_FILENO), "w");
    if (!out) return usage_error(e.program, std::string("standard output: ") + strerror(errno));
    int status = start_line(e, setup, speed);
    if (status >= 0) return status;
    catch_stop_signals(on_signal);
    set_stop_rule(stop_on_signal);
    int result;
    {
        // The block ends the session's life here, so LineFs is destroyed while the stop rule is
        // still set and the line still runs.
        Session s{e.program, remote::LineFs(options)};
        s.verbose = verbose;
        result = run(s, command, args);
    }
    set_stop_rule(nullptr);
    stop_line();
    // Buffered output may be written only now, so a full disk can first show here. It turns
    // success into a failure but does not replace a more specific status.
    if (fclose(out) != 0 && result == EXIT_OK) result = EXIT_FAILED;
    return result;
}

} // namespace cli
