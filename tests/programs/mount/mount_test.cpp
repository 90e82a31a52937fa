// `mount` over a directory standing in for the serving side (DirFs), mounted for real with
// FUSE: what programs see through it (ls, reads, cp -r both ways, mkdir, rm, mv), what the
// listing cache spares the line, the errors, and how the command ends.
#include "programs/mount/mount.h"
#include "tests/programs/mount/dir_fs.h"
#include "tests/support/need_fuse.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using support::DirFs;

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &data) {
    std::ofstream(path, std::ios::binary) << data;
}

std::string bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = char((i * 131 + seed * 7 + (i >> 9)) & 0xff);
    return s;
}

int sh(const std::string &command) {
    int r = std::system(command.c_str());
    return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

std::vector<std::string> names(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A tree as lines, sorted: "DIR/" for a directory, "FILE=CONTENT" for a file.
std::string dump(const std::string &root, const std::string &under = "") {
    std::string out;
    for (const std::string &name : names(under.empty() ? root : root + "/" + under)) {
        std::string rel = under.empty() ? name : under + "/" + name;
        struct stat st;
        stat((root + "/" + rel).c_str(), &st);
        if (S_ISDIR(st.st_mode))
            out += rel + "/\n" + dump(root, rel);
        else
            out += rel + "=" + read_file(root + "/" + rel) + "\n";
    }
    return out;
}

bool mounted(const std::string &dir) {
    struct stat at, above;
    return stat(dir.c_str(), &at) == 0 && stat((dir + "/..").c_str(), &above) == 0 &&
           at.st_dev != above.st_dev;
}

class Mount : public ::testing::Test {
  protected:
    void SetUp() override {
        NEED_FUSE();
        char pattern[] = "/tmp/talliver-mount-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        top = pattern;
        served = top + "/served";
        mnt = top + "/mnt";
        local = top + "/local";
        for (const std::string &d : {served, mnt, local})
            ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
        // What the other side serves to begin with.
        write_file(served + "/README.TXT", "hello\n");
        ::mkdir((served + "/GAMES").c_str(), 0755);
        ::mkdir((served + "/GAMES/DOOM").c_str(), 0755);
        write_file(served + "/GAMES/DOOM/DOOM.EXE", bytes(70000, 1));
        write_file(served + "/GAMES/DOOM/EMPTY.DAT", "");
        ::mkdir((served + "/EMPTY").c_str(), 0755);
    }

    void TearDown() override {
        if (running) unmount();
        if (!top.empty() && (mounted(mnt) || errno == ENOTCONN)) // a test that failed midway
            sh("fusermount3 -uz '" + mnt + "' 2>/dev/null");
        if (!top.empty()) sh("rm -rf '" + top + "'");
    }

    void start(double ttl = 10) {
        fs = std::make_unique<DirFs>(served);
        options.ttl = ttl;
        options.quiet = true;
        running = true;
        loop = std::thread([this] { status = mount::mount_fs(*fs, mnt, options); });
        wait_until(true);
    }

    void unmount() {
        ASSERT_EQ(sh("fusermount3 -u '" + mnt + "'"), 0);
        loop.join();
        running = false;
        EXPECT_EQ(status, 0);
        EXPECT_FALSE(mounted(mnt));
    }

    void wait_until(bool up) {
        for (int i = 0; i < 1000 && mounted(mnt) != up; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(mounted(mnt), up) << mnt;
    }

    std::string top, served, mnt, local;
    std::unique_ptr<DirFs> fs;
    mount::Options options;
    std::thread loop;
    bool running = false;
    int status = -1;
};

TEST_F(Mount, ShowsTheServedFilesToListReadAndStat) {
    // The server's times are its wall clock's; shown here as this zone's same wall time.
    setenv("TZ", "EST5EDT", 1);
    tzset();
    start();
    EXPECT_EQ(names(mnt), (std::vector<std::string>{"EMPTY", "GAMES", "README.TXT"}));
    EXPECT_EQ(names(mnt + "/GAMES/DOOM"), (std::vector<std::string>{"DOOM.EXE", "EMPTY.DAT"}));
    EXPECT_EQ(read_file(mnt + "/README.TXT"), "hello\n");
    EXPECT_EQ(read_file(mnt + "/GAMES/DOOM/DOOM.EXE"), bytes(70000, 1));
    EXPECT_EQ(read_file(mnt + "/GAMES/DOOM/EMPTY.DAT"), "");
    // A DOS name in any case, as DOS finds it.
    EXPECT_EQ(read_file(mnt + "/games/doom/doom.exe"), bytes(70000, 1));
    struct stat in, out;
    ASSERT_EQ(stat((mnt + "/GAMES/DOOM/DOOM.EXE").c_str(), &in), 0);
    ASSERT_EQ(stat((served + "/GAMES/DOOM/DOOM.EXE").c_str(), &out), 0);
    EXPECT_TRUE(S_ISREG(in.st_mode));
    EXPECT_EQ(in.st_size, 70000);
    EXPECT_EQ(in.st_mtime, out.st_mtime);
    ASSERT_EQ(stat((mnt + "/GAMES").c_str(), &in), 0);
    EXPECT_TRUE(S_ISDIR(in.st_mode));
    EXPECT_EQ(sh("df '" + mnt + "' >/dev/null"), 0);
}

TEST_F(Mount, CopiesTreesInAndOutWhole) {
    std::string tree = local + "/tree";
    ::mkdir(tree.c_str(), 0755);
    ::mkdir((tree + "/SUB").c_str(), 0755);
    ::mkdir((tree + "/SUB/DEEP").c_str(), 0755);
    ::mkdir((tree + "/NOTHING").c_str(), 0755);
    write_file(tree + "/ZERO.DAT", "");
    write_file(tree + "/ONE.DAT", "x");
    write_file(tree + "/SUB/PAGE.BIN", bytes(4096, 2));
    write_file(tree + "/SUB/DEEP/BIG.BIN", bytes(300001, 3));
    start();
    ASSERT_EQ(sh("cp -r '" + tree + "' '" + mnt + "/TREE'"), 0);
    EXPECT_EQ(sh("diff -r '" + tree + "' '" + served + "/TREE'"), 0);
    EXPECT_EQ(sh("diff -r '" + tree + "' '" + mnt + "/TREE'"), 0); // and read back through it
    ASSERT_EQ(sh("cp -r '" + mnt + "/GAMES' '" + local + "/out'"), 0);
    EXPECT_EQ(sh("diff -r '" + served + "/GAMES' '" + local + "/out'"), 0);
    // cp -a keeps the times, through a change of time after the file is closed.
    ASSERT_EQ(sh("touch -d '2001-02-03 04:05:06' '" + tree + "/ONE.DAT' && cp -a '" + tree +
                 "/ONE.DAT' '" + mnt + "/KEPT.DAT'"),
              0);
    struct stat a, b;
    ASSERT_EQ(stat((tree + "/ONE.DAT").c_str(), &a), 0);
    ASSERT_EQ(stat((served + "/KEPT.DAT").c_str(), &b), 0);
    EXPECT_EQ(a.st_mtime, b.st_mtime);
}

TEST_F(Mount, ChangesReachTheServedTree) {
    const std::string before =
        "EMPTY/\nGAMES/\nGAMES/DOOM/\nGAMES/DOOM/DOOM.EXE=" + bytes(70000, 1) +
        "\nGAMES/DOOM/EMPTY.DAT=\nREADME.TXT=hello\n\n";
    const std::string games =
        "GAMES/DOOM/\nGAMES/DOOM/DOOM.EXE=" + bytes(70000, 1) + "\nGAMES/DOOM/EMPTY.DAT=\n";
    struct Case {
        const char *command; // run in the mount
        std::string after;   // the served tree then
    } cases[] = {
        {"mkdir NEW", "EMPTY/\nGAMES/\n" + games + "NEW/\nREADME.TXT=hello\n\n"},
        {"rmdir EMPTY", "GAMES/\n" + games + "README.TXT=hello\n\n"},
        {"rm README.TXT", "EMPTY/\nGAMES/\n" + games},
        {"rm -r GAMES", "EMPTY/\nREADME.TXT=hello\n\n"},
        {"mv README.TXT EMPTY/", "EMPTY/\nEMPTY/README.TXT=hello\n\nGAMES/\n" + games},
        {"mv GAMES PLAY", "EMPTY/\nPLAY/\nPLAY/DOOM/\nPLAY/DOOM/DOOM.EXE=" + bytes(70000, 1) +
                              "\nPLAY/DOOM/EMPTY.DAT=\nREADME.TXT=hello\n\n"},
        {"mv GAMES/DOOM/EMPTY.DAT README.TXT",
         "EMPTY/\nGAMES/\nGAMES/DOOM/\nGAMES/DOOM/DOOM.EXE=" + bytes(70000, 1) + "\nREADME.TXT=\n"},
        {"echo more >> README.TXT", "EMPTY/\nGAMES/\n" + games + "README.TXT=hello\nmore\n\n"},
        {"printf new > README.TXT", "EMPTY/\nGAMES/\n" + games + "README.TXT=new\n"},
        {"truncate -s 2 README.TXT", "EMPTY/\nGAMES/\n" + games + "README.TXT=he\n"},
        {"touch NEW.TXT", "EMPTY/\nGAMES/\n" + games + "NEW.TXT=\nREADME.TXT=hello\n\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(dump(served), before);
        start();
        EXPECT_EQ(sh("cd '" + mnt + "' && " + c.command), 0);
        unmount();
        EXPECT_EQ(dump(served), c.after);
        TearDown(); // a fresh served tree for the next
        SetUp();
    }
}

TEST_F(Mount, KeepsListingsUntilAChangeOrTheirTime) {
    start(10);
    names(mnt);
    sh("ls -l '" + mnt + "' >/dev/null");
    int lists = fs->lists;
    EXPECT_EQ(sh("ls -l '" + mnt + "' >/dev/null"), 0);
    EXPECT_EQ(fs->lists, lists) << "a second ls read the listing again";
    // A change on the other side waits for the listing's time; one made here is seen at once,
    // with the other's.
    write_file(served + "/OTHER.TXT", "x");
    EXPECT_EQ(names(mnt).size(), 3u);
    write_file(mnt + "/MINE.TXT", "y");
    EXPECT_EQ(names(mnt),
              (std::vector<std::string>{"EMPTY", "GAMES", "MINE.TXT", "OTHER.TXT", "README.TXT"}));
    // A file read twice is fetched once, and so is one just written.
    read_file(mnt + "/README.TXT");
    read_file(mnt + "/README.TXT");
    read_file(mnt + "/MINE.TXT");
    EXPECT_EQ(fs->gets, 1);
    // A file written over whole is not fetched first.
    write_file(mnt + "/GAMES/DOOM/DOOM.EXE", "new");
    EXPECT_EQ(fs->gets, 1);
    EXPECT_EQ(read_file(served + "/GAMES/DOOM/DOOM.EXE"), "new");
    unmount();

    start(0.2); // a listing older than --cache is read again
    names(mnt);
    lists = fs->lists;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    names(mnt);
    EXPECT_GT(fs->lists, lists);
    unmount();

    start(0); // no cache: each ls asks
    names(mnt);
    lists = fs->lists;
    names(mnt);
    EXPECT_GT(fs->lists, lists);
    write_file(served + "/THIRD.TXT", "x");
    EXPECT_EQ(names(mnt).size(), 6u);
}

TEST_F(Mount, ErrorsReachTheProgramAsErrno) {
    start(0);
    struct stat st;
    errno = 0;
    EXPECT_NE(stat((mnt + "/NOSUCH.TXT").c_str(), &st), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_LT(open((mnt + "/GAMES/NOSUCH.TXT").c_str(), O_RDONLY), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_NE(rmdir((mnt + "/GAMES").c_str()), 0);
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_NE(::mkdir((mnt + "/GAMES").c_str(), 0755), 0);
    EXPECT_EQ(errno, EEXIST);

    // A put that fails fails the close, and the served tree has no half of the file.
    fs->fail_put = -ENOSPC;
    int fd = open((mnt + "/FULL.DAT").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    std::string data = bytes(10000, 4);
    EXPECT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size()));
    EXPECT_NE(close(fd), 0);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_NE(sh("cp '" + served + "/README.TXT' '" + mnt + "/COPY.TXT' 2>/dev/null"), 0);
    fs->fail_put = 0;
    EXPECT_EQ(names(served), (std::vector<std::string>{"EMPTY", "GAMES", "README.TXT"}));

    // The line failing during a call: EIO to whoever made it.
    fs->fail = -EIO;
    errno = 0;
    EXPECT_LT(open((mnt + "/README.TXT").c_str(), O_RDONLY), 0);
    EXPECT_EQ(errno, EIO);
    DIR *d = opendir(mnt.c_str());
    if (d) {
        errno = 0;
        EXPECT_EQ(readdir(d), nullptr);
        EXPECT_EQ(errno, EIO);
        closedir(d);
    }
    fs->fail = 0;
    EXPECT_EQ(read_file(mnt + "/README.TXT"), "hello\n");
}

// Names no directory here can hold, from a server that sends them, are left out of what is
// shown; the rest of the listing stays.
class BadNames : public DirFs {
  public:
    using DirFs::DirFs;
    int list(const std::string &dir, std::vector<remote::Entry> &out) override {
        int r = DirFs::list(dir, out);
        for (const char *name : {"", ".", "..", "../ESCAPE.TXT", "A/B", "GAMES/../../X"}) {
            remote::Entry e;
            e.name = name;
            e.size = 3;
            out.push_back(e);
        }
        remote::Entry nul;
        nul.name = std::string("NUL\0X", 5);
        out.push_back(nul);
        return r;
    }
};

TEST_F(Mount, LeavesOutNamesNoDirectoryCanHold) {
    fs = std::make_unique<BadNames>(served);
    options.quiet = true;
    running = true;
    loop = std::thread([this] { status = mount::mount_fs(*fs, mnt, options); });
    wait_until(true);
    EXPECT_EQ(names(mnt), (std::vector<std::string>{"EMPTY", "GAMES", "README.TXT"}));
    EXPECT_EQ(names(mnt + "/GAMES"), (std::vector<std::string>{"DOOM"}));
    ASSERT_EQ(sh("cp -r '" + mnt + "' '" + local + "/out'"), 0);
    EXPECT_EQ(sh("diff -r '" + served + "' '" + local + "/out'"), 0);
    EXPECT_EQ(names(top), (std::vector<std::string>{"local", "mnt", "served"}));
}

// The command itself, run in a child as the programs run it: the options, the first call that
// sees whether anyone answers, and the end by unmount or signal.
class MountCommand : public Mount {
  protected:
    static std::unique_ptr<remote::Fs> open_fake(const cli::Edition &, const mount::Line &line,
                                                 std::string &why) {
        opened = line;
        if (answer == 1) return why = "no such line", nullptr;
        auto fs = std::make_unique<DirFs>(root);
        fs->fail = answer;
        return fs;
    }

    // Runs `mount ARGS...` in a child; returns its pid.
    pid_t spawn(std::vector<std::string> args) {
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            setenv("TMPDIR", top.c_str(), 1); // its private copies go where the test cleans up
            std::vector<char *> argv = {const_cast<char *>("talliver_pc"),
                                        const_cast<char *>("mount")};
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            _exit(mount::run(edition, int(argv.size() - 1), argv.data(), open_fake));
        }
        return pid;
    }

    static int wait_for(pid_t pid) {
        int st = 0;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

    int run(std::vector<std::string> args) { return wait_for(spawn(std::move(args))); }

    cli::Edition edition = {"talliver_pc", 4, nullptr};
    static inline std::string root;
    static inline int answer = 0; // what every call answers: 0, a negative errno; 1: no Fs
    static inline mount::Line opened;
};

TEST_F(MountCommand, UsageErrorsAndNobodyAnswering) {
    root = served;
    answer = -ENOTCONN; // a case taken for a good command line ends with 3, not a mount
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 2},
        {{mnt, local}, 2},
        {{top + "/nowhere"}, 2},
        {{served + "/README.TXT"}, 2},
        {{"--cache", "soon", mnt}, 2},
        {{"--speed", "fast", mnt}, 2},
        {{"--timeout", "-1", mnt}, 2},
        {{"--line", "", mnt}, 2},
        {{"--bogus", mnt}, 2},
        {{"--classic", mnt}, 2}, // a server answers over the fast link only
        {{"--help"}, 0},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        EXPECT_EQ(run(c.args), c.status);
    }
    answer = -ENOTCONN;
    EXPECT_EQ(run({mnt}), 3);
    answer = -EIO;
    EXPECT_EQ(run({mnt}), 1);
    answer = 1;
    EXPECT_EQ(run({mnt}), 2);
    EXPECT_FALSE(mounted(mnt));
}

TEST_F(MountCommand, EndsWithZeroWhenUnmountedOrStopped) {
    root = served;
    answer = 0;
    pid_t pid = spawn({"--quiet", mnt});
    wait_until(true);
    EXPECT_EQ(read_file(mnt + "/README.TXT"), "hello\n");
    ASSERT_EQ(sh("fusermount3 -u '" + mnt + "'"), 0);
    EXPECT_EQ(wait_for(pid), 0);

    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        pid = spawn({"--quiet", "--cache", "0", mnt});
        wait_until(true);
        // A file still open when the signal comes is put before the command ends.
        std::string name = "OPEN" + std::to_string(sig) + ".DAT";
        int fd = open((mnt + "/" + name).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "kept", 4), 4);
        kill(pid, sig);
        EXPECT_EQ(wait_for(pid), 0);
        close(fd);
        EXPECT_FALSE(mounted(mnt));
        EXPECT_EQ(read_file(served + "/" + name), "kept");
    }
}

TEST_F(MountCommand, NamesTheCureForAMountLeftBehind) {
    root = served;
    answer = 0;
    pid_t pid = spawn({"--quiet", "--cache", "0", mnt});
    wait_until(true);
    kill(pid, SIGKILL); // no unmount: the kernel keeps a mount nobody answers
    EXPECT_EQ(wait_for(pid), 128 + SIGKILL);
    struct stat st;
    ASSERT_NE(stat(mnt.c_str(), &st), 0);
    ASSERT_EQ(errno, ENOTCONN);
    std::string err = local + "/err";
    int saved = dup(2);
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    close(fd);
    pid = spawn({mnt});
    int status = wait_for(pid);
    dup2(saved, 2);
    close(saved);
    EXPECT_EQ(status, 2);
    EXPECT_NE(read_file(err).find("fusermount3 -u " + mnt), std::string::npos) << read_file(err);
    EXPECT_EQ(sh("fusermount3 -u '" + mnt + "'"), 0);
    EXPECT_FALSE(mounted(mnt));
}

TEST_F(MountCommand, GivesTheLineOptionsToTheOpener) {
    answer = 1;
    std::vector<std::string> args = {"talliver_pc", "mount",     "--line", "tcp:h:1",   "--speed",
                                     "115200",      "--timeout", "5",      "--verbose", mnt};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(mount::run(edition, int(argv.size() - 1), argv.data(), open_fake), 2);
    EXPECT_EQ(opened.setup.wiring.com[0].value, "tcp:h:1");
    EXPECT_EQ(opened.setup.wiring.com[0].source, "--line");
    EXPECT_EQ(opened.speed, 115200);
    EXPECT_EQ(opened.timeout, 5);
    EXPECT_TRUE(opened.verbose);
}

} // namespace
