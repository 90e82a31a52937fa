// `talliver_pc remote` against TALLIVER.COM /SERVE in DOSBox at 115200 bit/s: `ls` of a
// directory of 100 files, `ls` of an empty one (the fixed cost of a command: the machine's
// start, the session's negotiation, its goodbye) and `get` of a 64 KiB file of random bytes,
// each three times, the median shown. The time runs from starting `remote` to its exit. The
// get's rate is given as a share of the raw 8N1 line (11,520 bytes/s), for the whole command
// and for the file alone (less the fixed cost).
//   dosbox_serve [KIND|NULLMODEM OPTIONS]   (default "dosbox|txdelay:0")
// Not a test: it prints figures.
#include "tests/dosbox/dosbox_session.h"

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr double RAW_LINE = 11520.0;

void write_file(const std::string &path, const std::string &data) {
    std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
}

std::string seeded_bytes(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (char &c : s) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 16);
    }
    return s;
}

// Seconds `remote ARGS` took, or -1 when it failed.
double remote(const std::string &line, const std::string &cwd, std::vector<std::string> args) {
    args.insert(args.begin(), {TALLIVER_PC, "remote", "--line", line, "--speed", "115200"});
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0 || !freopen("/dev/null", "w", stdout)) _exit(127);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    std::string run = argc > 1 ? argv[1] : "dosbox|txdelay:0";
    std::string kind = run.substr(0, run.find('|')), nullmodem = run.substr(run.find('|') + 1);
    if (std::string m = dosbox::missing_tools(true); !m.empty()) {
        fprintf(stderr, "not installed: %s (bash scripts/deps.sh)\n", m.c_str());
        return 2;
    }
    e2e::TempDir drive, here;
    std::filesystem::create_directory(drive.path() + "/MANY");
    std::filesystem::create_directory(drive.path() + "/EMPTY");
    for (int i = 0; i < 100; i++) {
        char name[32];
        snprintf(name, sizeof name, "/MANY/F%03d.DAT", i);
        write_file(drive.path() + name, seeded_bytes(size_t(i * 37 + 1), uint32_t(i)));
    }
    const std::string big = seeded_bytes(65536, 99);
    write_file(drive.path() + "/BIG.BIN", big);
    write_file(drive.path() + "/TALLIVER.CFG", "0\r\n8\r\n1\r\n0\r\n"); // COM1, 115200
    std::filesystem::copy_file(std::string(TALLIVER_DOS_DIR) + "/TALLIVER.COM",
                               drive.path() + "/TALLIVER.COM");
    int port = dosbox::free_tcp_port();
    dosbox::Session dos(
        dosbox::Options{drive.path(), {"TALLIVER.COM /SERVE"}, true, port, nullmodem});
    if (!dos.started() || !dos.wait_text("Serving Files", 2, 3)) {
        fprintf(stderr, "TALLIVER.COM /SERVE did not start\n");
        return 1;
    }
    std::string line = kind + ":127.0.0.1:" + std::to_string(port);
    std::vector<double> fixed, lists, gets;
    for (int i = 0; i < 3; i++) {
        fixed.push_back(remote(line, here.path(), {"ls", "EMPTY"}));
        lists.push_back(remote(line, here.path(), {"ls", "MANY"}));
        std::filesystem::remove(here.path() + "/big.bin");
        gets.push_back(remote(line, here.path(), {"get", "BIG.BIN"}));
        if (dosbox::read_file(here.path() + "/big.bin") != big) gets.back() = -1;
    }
    dos.keys({"Escape"});
    dos.wait_exit(20s);
    double f = median(fixed), l = median(lists), g = median(gets);
    if (f < 0 || l < 0 || g < 0) {
        fprintf(stderr, "a command failed: %.3f %.3f %.3f\n", f, l, g);
        return 1;
    }
    printf("remote against TALLIVER.COM /SERVE in DOSBox (%s), 115200 bit/s, median of 3:\n",
           run.c_str());
    printf("  ls of an empty directory (the fixed cost):  %6.3f s\n", f);
    printf("  ls of 100 files:                             %6.3f s\n", l);
    printf("  get of 64 KiB:                               %6.3f s, %5.0f bytes/s = %.3f of the "
           "line\n",
           g, 65536 / g, 65536 / g / RAW_LINE);
    if (g > f)
        printf("  the file alone (get less the fixed cost):   %6.3f s, %5.0f bytes/s = %.3f of "
               "the line\n",
               g - f, 65536 / (g - f), 65536 / (g - f) / RAW_LINE);
    return 0;
}
