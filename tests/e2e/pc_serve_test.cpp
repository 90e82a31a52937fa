// `serve` and `remote` between two copies on one machine: every remote command with what it
// prints and its exit status, files byte for byte with their dates, nothing outside the
// directory served, and the ends of a session: nobody there, a side that is not serving, a
// plain `send` to a server.
#include "tests/e2e/scripted_util.h"

#include <sys/stat.h>

#include <csignal>
#include <ctime>

namespace e2e::xfer {
namespace {

struct Ran {
    ExitStatus status;
    std::string out, err;
};

class Serve : public testing::Test {
  protected:
    TempDir base{"/tmp", "SV"};
    std::string srv = base.make_dir("SRV"), loc = base.make_dir("LOC");
    const std::string cable = "cable:e2e-serve-" + std::to_string(getpid()) + "-" +
                              base.path().substr(base.path().size() - 6);
    const std::string big = random_bytes(70000, 7), small = "hello, served world\r\n";
    Terminal server;

    void SetUp() override {
        put_file(srv + "/readme.txt", small, kStamp);
        put_file(srv + "/big.bin", big, kStamp - 86400);
        mkdir((srv + "/sub").c_str(), 0755);
        put_file(srv + "/sub/inner.txt", "inner\n", kStamp);
        put_file(base.path() + "/outside.txt", "not served\n", kStamp);
    }
    void TearDown() override {
        if (server.pid() > 0 && server.running()) {
            server.signal(SIGTERM);
            ExitStatus s = server.wait_exit(kWait);
            EXPECT_TRUE(s.exited && s.code == 0) << s.describe() << server.stderr_text();
        }
    }
    void start_server(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"serve", "--line", cable, "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(srv);
        server.start(scripted(TALLIVER_PC, base.path(), args));
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(cable_socket()); }))
            << "the server never took up " << cable;
    }
    // Where the cable's listening end waits: the first command then finds it there.
    std::string cable_socket() const {
        return runtime_dir() + "/talliver/" + cable.substr(6) + ".sock";
    }
    Ran remote(std::vector<std::string> args, const std::string &cwd = "") {
        args.insert(args.begin(), {"remote", "--line", cable});
        Terminal t;
        t.start(scripted(TALLIVER_PC, cwd.empty() ? loc : cwd, args));
        Ran r;
        r.status = t.wait_exit(kTransfer);
        r.out = t.stdout_text();
        r.err = t.stderr_text();
        return r;
    }
};

std::string when(time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    return text;
}

#define EXPECT_EXIT_CODE(ran, expected)                                                            \
    EXPECT_TRUE((ran).status.exited && (ran).status.code == (expected))                            \
        << (ran).status.describe() << "\nstdout:\n"                                                \
        << (ran).out << "stderr:\n"                                                                \
        << (ran).err

// ls: one line an entry, name, size (<DIR> for a directory) and date; a file alone; a path
// that is not there exits 1 and names it.
TEST_F(Serve, ListsNamesSizesAndDates) {
    start_server();
    Ran all = remote({"ls"});
    EXPECT_EXIT_CODE(all, 0);
    EXPECT_EQ(lines_of(all.out).size(), 3u) << all.out;
    EXPECT_TRUE(has_line_with(all.out, "README.TXT", " 21  " + when(kStamp))) << all.out;
    EXPECT_TRUE(has_line_with(all.out, "BIG.BIN", " 70000  " + when(kStamp - 86400))) << all.out;
    EXPECT_TRUE(has_line_with(all.out, "SUB", "<DIR>")) << all.out;

    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out, err;
    } cases[] = {
        {{"ls", "sub"}, 0, "INNER.TXT", ""},
        {{"ls", "/SUB/"}, 0, "INNER.TXT", ""},
        {{"ls", "readme.txt"}, 0, "README.TXT", ""},
        {{"ls", "nothere"}, 1, "", "nothere: No such file or directory"},
        {{"ls", "a", "b"}, 2, "", "too many arguments"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(join(c.args));
        Ran r = remote(c.args);
        EXPECT_EXIT_CODE(r, c.code);
        if (c.out.empty()) {
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_TRUE(has_line_with(r.out, c.out)) << r.out;
        }
        if (!c.err.empty()) {
            EXPECT_TRUE(has_line_with(r.err, c.err)) << r.err;
        }
    }
}

// get: each file byte for byte, with its date, into LOCALDIR or the current directory, by
// name or DOS wildcard; a missing one exits 1 and the others still come.
TEST_F(Serve, GetsFilesByteForByteWithTheirDates) {
    start_server();
    std::string into = base.make_dir("INTO");
    Ran r = remote({"get", "README.TXT", "big.bin", "nothere.txt", into});
    EXPECT_EXIT_CODE(r, 1);
    EXPECT_TRUE(has_line_with(r.err, "nothere.txt: No such file or directory")) << r.err;
    EXPECT_EQ(read_host_file(into + "/readme.txt"), small);
    EXPECT_TRUE(read_host_file(into + "/big.bin") == big);
    EXPECT_EQ(mtime_of(into + "/readme.txt"), kStamp);
    EXPECT_EQ(mtime_of(into + "/big.bin"), kStamp - 86400);
    EXPECT_EQ(tree(into), (std::vector<std::string>{"big.bin", "readme.txt"})) << "nothing else";

    put_file(loc + "/inner.txt", "an older copy", kStamp - 3600);
    Ran wild = remote({"get", "sub/*.TXT"});
    EXPECT_EXIT_CODE(wild, 0);
    EXPECT_EQ(read_host_file(loc + "/inner.txt"), "inner\n") << "replaced by the served one";
    Ran dir = remote({"get", "sub"});
    EXPECT_EXIT_CODE(dir, 1);
}

// put, mkdir, mv, rm, df, one after the other, each its own session: what each prints, its
// status and what the served directory holds after it.
TEST_F(Serve, ChangesTheServedTreeCommandByCommand) {
    start_server();
    put_file(loc + "/new.dat", big.substr(0, 5000), kStamp - 7200);
    struct Step {
        std::vector<std::string> args;
        int code;
        std::string err;
    } steps[] = {
        {{"put", "new.dat"}, 0, ""},
        {{"put", "new.dat", "nothere.dat", "sub"}, 1, "nothere.dat: No such file or directory"},
        {{"put", "new.dat", "nodir"}, 1, "nodir/NEW.DAT: No such file or directory"},
        {{"mkdir", "games", "games/level1"}, 0, ""},
        {{"mkdir", "games"}, 1, "games: File exists"},
        {{"mv", "new.dat", "games/level1/moved.dat"}, 0, ""},
        {{"mv", "nothere", "x"}, 1, "nothere: No such file or directory"},
        {{"rm", "games"}, 1, "games: Directory not empty"},
        {{"rm", "sub/inner.txt", "sub/new.dat", "sub"}, 0, ""},
        {{"rm", "sub"}, 1, "sub: No such file or directory"},
        {{"frob"}, 2, "not a command of remote"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(join(s.args));
        Ran r = remote(s.args);
        EXPECT_EXIT_CODE(r, s.code);
        if (!s.err.empty()) {
            EXPECT_TRUE(has_line_with(r.err, s.err)) << r.err;
        }
    }
    EXPECT_EQ(tree(srv), (std::vector<std::string>{"big.bin", "games", "games/level1",
                                                   "games/level1/moved.dat", "readme.txt"}));
    EXPECT_TRUE(read_host_file(srv + "/games/level1/moved.dat") == big.substr(0, 5000));
    EXPECT_EQ(mtime_of(srv + "/games/level1/moved.dat"), kStamp - 7200);

    Ran df = remote({"df"});
    EXPECT_EXIT_CODE(df, 0);
    struct statvfs fs {};
    ASSERT_EQ(statvfs(srv.c_str(), &fs), 0);
    long long said = atoll(df.out.c_str()), free_now = (long long)fs.f_bavail * fs.f_frsize;
    EXPECT_GT(said, 0) << df.out;
    EXPECT_LT(std::llabs(said - free_now), 64LL << 20) << df.out; // others write meanwhile
}

// Paths from the commanding side never leave the directory served: ".." stops at its top, a
// drive is no way out, and no name that DOS would not take gets through.
TEST_F(Serve, NothingOutsideTheServedDirectory) {
    start_server();
    put_file(loc + "/evil.txt", "evil", kStamp);
    for (const std::string &path : std::vector<std::string>{
             "../outside.txt", "/../../outside.txt", "sub/../../outside.txt", "C:/TMP/outside.txt",
             "C:\\outside.txt", std::string("../") + base.path().substr(5) + "/outside.txt"}) {
        SCOPED_TRACE(path);
        Ran r = remote({"get", path});
        EXPECT_EXIT_CODE(r, 1);
        EXPECT_FALSE(read_host_file(loc + "/outside.txt").has_value());
    }
    // ".." is clamped to the top of what is served, as DOS clamps it at a root; a drive is
    // refused.
    struct Into {
        std::string dir;
        int code;
    } intos[] = {{"..", 0}, {"../..", 0}, {"sub/../..", 0}, {"C:/", 1}, {"C:", 1}};
    for (const Into &into : intos) {
        SCOPED_TRACE(into.dir);
        Ran r = remote({"put", "evil.txt", into.dir});
        EXPECT_EXIT_CODE(r, into.code);
        remote({"mkdir", into.dir + "/made"});
        EXPECT_FALSE(read_host_file(base.path() + "/evil.txt").has_value());
        EXPECT_FALSE(std::filesystem::exists(base.path() + "/made"));
    }
    EXPECT_TRUE(std::filesystem::exists(srv + "/evil.txt"));
    EXPECT_TRUE(std::filesystem::exists(srv + "/made"));

    // A symbolic link in the served directory that leads out of it leads nowhere.
    std::filesystem::create_directory_symlink(base.path(), srv + "/out");
    std::filesystem::create_symlink(base.path() + "/outside.txt", srv + "/outfile.txt");
    struct Through {
        std::vector<std::string> args;
        std::string what;
    } throughs[] = {
        {{"ls", "out"}, "out"},
        {{"get", "out/outside.txt"}, "out/outside.txt"},
        {{"get", "outfile.txt"}, "outfile.txt"},
        {{"put", "evil.txt", "out"}, "out/EVIL.TXT"},
        {{"mkdir", "out/made2"}, "out/made2"},
        {{"rm", "out/outside.txt"}, "out/outside.txt"},
    };
    for (const Through &t : throughs) {
        SCOPED_TRACE(join(t.args));
        Ran r = remote(t.args);
        EXPECT_EXIT_CODE(r, 1);
        EXPECT_TRUE(has_line_with(r.err, t.what + ": Permission denied")) << r.err;
    }
    EXPECT_FALSE(read_host_file(loc + "/outside.txt").has_value());
    EXPECT_FALSE(std::filesystem::exists(base.path() + "/made2"));
    EXPECT_FALSE(std::filesystem::exists(base.path() + "/evil.txt"));
    EXPECT_EQ(read_host_file(base.path() + "/outside.txt"), "not served\n");
}

// No server: exit 3 with the reason, as `send` does; a side that waits for files but does not
// serve is named so; a plain `send` to a server is received into the directory served.
TEST_F(Serve, SessionsWithSidesThatDoNotServe) {
    Ran nobody = remote({"--timeout", "1", "ls"});
    EXPECT_EXIT_CODE(nobody, 3);
    EXPECT_TRUE(has_line_with(nobody.err, "no other side answered")) << nobody.err;

    {
        Terminal receiver;
        receiver.start(scripted(TALLIVER_PC, base.make_dir("RCV"),
                                {"receive", "--line", cable, "--idle", "5"}));
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(cable_socket()); }));
        Ran r = remote({"ls"});
        EXPECT_EXIT_CODE(r, 3);
        EXPECT_TRUE(has_line_with(r.err, "not serving")) << r.err;
        receiver.signal(SIGTERM);
        receiver.wait_exit(kWait);
    }

    start_server();
    put_file(loc + "/plain.txt", "sent, not put", kStamp);
    Terminal sender;
    sender.start(scripted(TALLIVER_PC, loc, {"send", "--line", cable, "plain.txt"}));
    ExitStatus s = sender.wait_exit(kTransfer);
    EXPECT_TRUE(s.exited && s.code == 0) << s.describe() << sender.stderr_text();
    EXPECT_EQ(read_host_file(srv + "/plain.txt"), "sent, not put");
    Ran after = remote({"ls", "plain.txt"});
    EXPECT_EXIT_CODE(after, 0);
}

// The full-screen program's V serves its current directory alone, as `serve` serves its DIR
// (drive C: is the host's root, more than a user means to share), until a key brings the menu
// back.
TEST_F(Serve, TheMenusKeyServesUntilAKey) {
    Spawn spawn{TALLIVER_PC};
    spawn.cwd = srv;
    spawn.env = {"TALLIVER_COM1=" + cable};
    Terminal full;
    full.start(spawn);
    ASSERT_TRUE(full.wait_text("V -- Serve (remote, mount)", 15, 25));
    ASSERT_TRUE(full.wait_until(at_menu, "the main menu"));
    full.send("v");
    ASSERT_TRUE(full.wait_text("Serving Files", 2, 3));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(cable_socket()); }));
    Ran r = remote({"ls"});
    EXPECT_EXIT_CODE(r, 0);
    EXPECT_TRUE(has_line_with(r.out, "README.TXT", " 21  ")) << r.out;
    Ran got = remote({"get", "big.bin"});
    EXPECT_EXIT_CODE(got, 0);
    EXPECT_TRUE(read_host_file(loc + "/big.bin") == big);
    std::string dos = dos_path(base.path()); // C:\TMP\SV...
    std::string above = dos.substr(3);
    for (char &c : above)
        if (c == '\\') c = '/';
    for (const std::string &path : {std::string("../outside.txt"), "C:/" + above + "/outside.txt",
                                    "/" + above + "/outside.txt"}) {
        SCOPED_TRACE(path);
        Ran out = remote({"get", path});
        EXPECT_EXIT_CODE(out, 1);
        EXPECT_FALSE(read_host_file(loc + "/outside.txt").has_value());
    }
    full.send(key::Esc);
    EXPECT_TRUE(full.wait_until(at_menu, "the main menu after serving"));
    full.send("q");
    EXPECT_TRUE(full.wait_exit().exited);
}

} // namespace
} // namespace e2e::xfer
