// Rate of a 64 KiB binary file each way between talliver_pc and TALLIVER.COM in DOSBox at
// 115200 bit/s, for each way of joining them given on the command line:
//   dosbox_rate "KIND|NULLMODEM OPTIONS|CYCLES" ...
// KIND is the Linux program's line kind (tcp, dosbox, dosbox-listen), then what follows
// DOSBox's port option, then DOSBox's cycles ("fixed 20000" when left out). The time runs from
// the Enter that starts the send until the received file is in place; the Linux side's
// retransmission figures follow. Not a test: it prints figures.
#include "tests/dosbox/dosbox_session.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t SIZE = 64 * 1024;
constexpr double LINE_LIMIT = 11004.0; // 128 data bytes per 134 on the line, 11,520 bytes/s

std::string random_data(uint32_t seed) {
    std::string s(SIZE, '\0');
    for (char &c : s) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 16);
    }
    s.replace(0, 300, std::string(300, '\xFF')); // and the escape byte in a long run
    return s;
}

void write_file(const std::string &path, const std::string &data) {
    std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
}

bool at_menu(const e2e::Snapshot &s) {
    return s.has_text_at("Press:", 6, 22) && s.has_text_at("Q -- Quit", 13, 25);
}

// Waits for the file to be in place (a receiver renames it there when it is complete).
double wait_file(const std::string &path, Clock::time_point t0) {
    struct stat st;
    while (Clock::now() - t0 < 300s) {
        if (stat(path.c_str(), &st) == 0 && size_t(st.st_size) == SIZE)
            return std::chrono::duration<double>(Clock::now() - t0).count();
        std::this_thread::sleep_for(2ms);
    }
    return -1;
}

struct Run {
    std::string kind, nullmodem, cycles = "fixed 20000";
};

#define CHECK(what)                                                                                \
    do {                                                                                           \
        if (auto r_ = (what); !r_) {                                                               \
            fprintf(stderr, "%s: %.300s\n", label.c_str(), r_.message());                          \
            return false;                                                                          \
        }                                                                                          \
    } while (0)

void report(const std::string &label, const char *way, double seconds, bool same) {
    if (seconds < 0) {
        printf("%-52s %-12s did not arrive\n", label.c_str(), way);
        return;
    }
    printf("%-52s %-12s %6.2f s %6.0f bytes/s %4.0f%% of the line%s\n", label.c_str(), way, seconds,
           SIZE / seconds, 100 * SIZE / seconds / LINE_LIMIT, same ? "" : "  DIFFERS");
}

bool measure(const Run &run) {
    const std::string pc = TALLIVER_PC, dos_dir = TALLIVER_DOS_DIR;
    std::string label = run.kind + ": / " + (run.nullmodem.empty() ? "defaults" : run.nullmodem) +
                        " / cycles " + run.cycles;
    e2e::TempDir drive, linux_dir;
    for (const std::string &d : {drive.path(), linux_dir.path()})
        write_file(d + "/TALLIVER.CFG", "0\r\n8\r\n1\r\n"); // COM1, 115200, binary
    std::filesystem::copy_file(dos_dir + "/TALLIVER.COM", drive.path() + "/TALLIVER.COM");
    const std::string up = random_data(1), down = random_data(2);
    write_file(linux_dir.path() + "/up.bin", up);
    write_file(drive.path() + "/DOWN.BIN", down);

    int port = dosbox::free_tcp_port();
    bool dos_calls = run.kind == "dosbox-listen";
    std::string options = (dos_calls ? "server:127.0.0.1 " : "") + run.nullmodem;
    dosbox::Options o{drive.path(), {"TALLIVER.COM"}, true, port, options, run.cycles};
    std::unique_ptr<dosbox::Session> dos;
    if (!dos_calls) dos = std::make_unique<dosbox::Session>(o);
    if (dos) CHECK(dos->started());
    if (dos) CHECK(dos->wait_screen(at_menu, "the DOS menu"));
    e2e::Terminal linux;
    e2e::Spawn spawn{pc};
    spawn.cwd = linux_dir.path();
    spawn.env = {"TALLIVER_COM1=" + run.kind + ":" + (dos_calls ? "" : "127.0.0.1:") +
                 std::to_string(port)};
    linux.start(spawn);
    CHECK(linux.wait_until(at_menu, "the Linux menu"));
    if (dos_calls) dos = std::make_unique<dosbox::Session>(o);
    if (dos_calls) CHECK(dos->started());
    if (dos_calls) CHECK(dos->wait_screen(at_menu, "the DOS menu"));

    // Linux to DOS.
    dos->keys({"r"});
    CHECK(dos->wait_text("Waiting for File...", 22, 31));
    linux.send("s");
    CHECK(linux.wait_text("Enter name of file(s) to SEND:", 6, 12));
    linux.send("up.bin");
    CHECK(linux.wait_text("up.bin", 7, 12));
    auto t0 = Clock::now();
    linux.send("\r");
    double s1 = wait_file(drive.path() + "/UP.BIN", t0);
    CHECK(linux.wait_until(at_menu, "the Linux menu after sending", 60s));
    dos->keys({"Escape"});
    CHECK(dos->wait_screen(at_menu, "the DOS menu after receiving"));
    report(label, "Linux to DOS", s1, dosbox::read_file(drive.path() + "/UP.BIN") == up);

    // DOS to Linux.
    linux.send("r");
    CHECK(linux.wait_text("Waiting for File...", 22, 31));
    dos->keys({"s"});
    CHECK(dos->wait_text("Enter name of file(s) to SEND:", 6, 12));
    dos->type("down.bin");
    CHECK(dos->wait_text("down.bin", 7, 12));
    t0 = Clock::now();
    dos->keys({"Return"});
    double s2 = wait_file(linux_dir.path() + "/down.bin", t0);
    CHECK(dos->wait_screen(at_menu, "the DOS menu after sending", 60s));
    linux.send("\x1b");
    CHECK(linux.wait_until(at_menu, "the Linux menu after receiving"));
    report(label, "DOS to Linux", s2, dosbox::read_file(linux_dir.path() + "/down.bin") == down);
    e2e::Snapshot s = linux.snapshot();
    printf("%-52s Linux side: %s\n", label.c_str(), s.row_text(19).substr(20, 40).c_str());
    fflush(stdout);
    dos->keys({"q"});
    linux.send("q");
    dos->wait_exit(20s);
    linux.wait_exit();
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s 'KIND|OPTIONS[|CYCLES]' ...\n", argv[0]);
        return 2;
    }
    if (std::string m = dosbox::missing_tools(true); !m.empty()) {
        fprintf(stderr, "not installed: %s (bash scripts/deps.sh)\n", m.c_str());
        return 1;
    }
    int failed = 0;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        Run run;
        size_t bar = a.find('|'), bar2 = a.find('|', bar + 1);
        run.kind = a.substr(0, bar);
        run.nullmodem = bar == std::string::npos ? "" : a.substr(bar + 1, bar2 - bar - 1);
        if (bar2 != std::string::npos) run.cycles = a.substr(bar2 + 1);
        // DOSBox now and then fails to reach its display under load: one more try.
        failed += !measure(run) && !measure(run);
    }
    return failed ? 1 : 0;
}
