// `talliver_pc mount` against `talliver_pc serve`, two real copies on a cable: the served files
// listed and read through the mount, a tree copied in with cp -r that a second mount reads back
// over the line byte for byte, and the ends: fusermount3 -u and Ctrl-C give 0, nobody on the
// line gives 3.
#include "tests/e2e/harness.h"
#include "tests/support/need_fuse.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace e2e;

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = char((i * 131 + seed * 7 + (i >> 9)) & 0xff);
    return s;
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

int sh(const std::string &command) {
    int r = std::system(command.c_str());
    return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

bool mounted(const std::string &dir) {
    struct stat at, above;
    return stat(dir.c_str(), &at) == 0 && stat((dir + "/..").c_str(), &above) == 0 &&
           at.st_dev != above.st_dev;
}

testing::AssertionResult wait_mounted(const std::string &dir, Terminal &mount) {
    for (int i = 0; i < 1000; i++) {
        if (mounted(dir)) return testing::AssertionSuccess();
        if (!mount.running()) break;
        std::this_thread::sleep_for(10ms);
    }
    return testing::AssertionFailure() << dir << " not mounted: " << mount.stderr_text();
}

class MountLine : public ::testing::Test {
  protected:
    void SetUp() override {
        NEED_FUSE();
        // Every directory on the way is an 8.3 name of its own: a long name goes by an alias,
        // whose number changes as other long names come and go beside it (in /tmp, where
        // other tests make theirs), and the server would lose the directory it serves.
        char pattern[] = "/tmp/mXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        top = pattern;
        served = top + "/served";
        mnt = top + "/mnt";
        for (const char *dir : {"served", "mnt", "served/GAMES", "KEEN", "KEEN/DATA"})
            ASSERT_EQ(::mkdir((top + "/" + dir).c_str(), 0755), 0);
        write_file("served/README.TXT", "hello\r\n");
        write_file("served/GAMES/DOOM.EXE", bytes(70000, 1));
        write_file("KEEN/KEEN.EXE", bytes(20000, 2));
        write_file("KEEN/DATA/LEVEL1.DAT", bytes(3000, 3));
        write_file("KEEN/DATA/EMPTY.DAT", "");
        cable = "cable:mount-" + std::to_string(getpid());
        server.start(run("serve", {"--line", cable, served}));
        // A mount that starts while the server is not yet on the cable waits for a retry.
        for (int i = 0; i < 1000 && server.stderr_text().find("serving") == std::string::npos; i++)
            std::this_thread::sleep_for(10ms);
        ASSERT_NE(server.stderr_text().find("serving"), std::string::npos) << server.stderr_text();
    }

    void TearDown() override {
        if (mounted(mnt)) sh("fusermount3 -uz '" + mnt + "' 2>/dev/null");
        if (server.running()) {
            server.signal(SIGTERM);
            server.wait_exit();
        }
        if (!top.empty()) sh("rm -rf '" + top + "'");
    }

    void write_file(const std::string &name, const std::string &data) {
        std::ofstream(top + "/" + name, std::ios::binary) << data;
    }

    Spawn run(const std::string &command, std::vector<std::string> args) {
        Spawn s;
        s.program = TALLIVER_PC;
        s.args = {command};
        s.args.insert(s.args.end(), args.begin(), args.end());
        s.cwd = top;
        s.in = Stream::DevNull;
        s.out = Stream::Pipe;
        s.err = Stream::Pipe;
        return s;
    }

    std::string top, served, mnt, cable;
    Terminal server;
};

TEST_F(MountLine, ListsReadsAndTakesATreeThatComesBackWhole) {
    Terminal mount;
    mount.start(run("mount", {"--quiet", "--line", cable, mnt}));
    ASSERT_TRUE(wait_mounted(mnt, mount));
    EXPECT_EQ(names(mnt), (std::vector<std::string>{"GAMES", "README.TXT"}));
    EXPECT_EQ(read_file(mnt + "/README.TXT"), "hello\r\n");
    EXPECT_EQ(read_file(mnt + "/GAMES/DOOM.EXE"), bytes(70000, 1));
    ASSERT_EQ(sh("cp -r '" + top + "/KEEN' '" + mnt + "/GAMES/'"), 0);
    EXPECT_EQ(names(mnt + "/GAMES"), (std::vector<std::string>{"DOOM.EXE", "KEEN"}));
    ASSERT_EQ(sh("fusermount3 -u '" + mnt + "'"), 0);
    ExitStatus end = mount.wait_exit();
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe() << mount.stderr_text();

    // A new mount has nothing kept: what it shows came over the line.
    Terminal again;
    again.start(run("mount", {"--quiet", "--line", cable, mnt}));
    ASSERT_TRUE(wait_mounted(mnt, again));
    EXPECT_EQ(sh("diff -r '" + top + "/KEEN' '" + mnt + "/GAMES/KEEN'"), 0);
    again.signal(SIGINT);
    end = again.wait_exit();
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe() << again.stderr_text();
    EXPECT_FALSE(mounted(mnt));
}

// The mount fetches a file into a directory of its own under TMPDIR, whose DOS name is an
// alias: long names coming and going beside it must not send the file elsewhere.
TEST_F(MountLine, ReadsWhileLongNamesComeAndGoBesideItsScratchDirectory) {
    ASSERT_EQ(::mkdir((top + "/tmp").c_str(), 0755), 0);
    for (unsigned i = 0; i < 8; i++)
        write_file("served/PART" + std::to_string(i) + ".DAT", bytes(20000, 10 + i));
    Spawn spawn = run("mount", {"--quiet", "--line", cable, mnt});
    spawn.env = {"TMPDIR=" + top + "/tmp"};
    Terminal mount;
    mount.start(spawn);
    ASSERT_TRUE(wait_mounted(mnt, mount));
    std::atomic<bool> done{false};
    std::thread churn([&] {
        for (int i = 0; !done; i++) {
            std::string dir = top + "/tmp/talliver-a" + std::to_string(i % 7);
            ::mkdir(dir.c_str(), 0755);
            std::this_thread::sleep_for(1ms);
            ::rmdir(dir.c_str());
        }
    });
    for (unsigned i = 0; i < 8; i++) // each file fetched afresh
        EXPECT_EQ(read_file(mnt + "/PART" + std::to_string(i) + ".DAT"), bytes(20000, 10 + i));
    done = true;
    churn.join();
    ASSERT_EQ(sh("fusermount3 -u '" + mnt + "'"), 0);
    EXPECT_TRUE(mount.wait_exit().exited);
}

TEST_F(MountLine, NobodyOnTheLineIsStatusThree) {
    Terminal mount;
    mount.start(run("mount", {"--timeout", "1", "--line", cable + "-nobody", mnt}));
    ExitStatus end = mount.wait_exit();
    EXPECT_TRUE(end.exited && end.code == 3) << end.describe();
    EXPECT_NE(mount.stderr_text().find("answered"), std::string::npos) << mount.stderr_text();
    EXPECT_FALSE(mounted(mnt));
}

} // namespace
