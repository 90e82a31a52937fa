// Rate of a binary file each way between talliver_pc and TALLIVER.COM in DOSBox at 115200 bit/s,
// over the fast link the two negotiate and over the classic link (the fourth line of both
// TALLIVER.CFG files, which the DOS program takes its setting from), for each way of joining
// them given on the command line:
//   dosbox_rate [--size BYTES] "KIND|NULLMODEM OPTIONS|CYCLES" ...
// KIND is the Linux program's line kind (tcp, dosbox, dosbox-listen), then what follows
// DOSBox's port option, then DOSBox's cycles ("fixed 20000" when left out); the file is 64 KiB
// unless --size says otherwise. The time runs from the Enter that starts the send until the
// received file is in place, negotiation included. Each rate is given as a share of the raw
// 8N1 line (11,520 bytes/s) and of the classic packet shape's limit (128 data bytes in 134 on
// the line, 11,004 bytes/s), with the link the receiver's table showed and the Linux side's
// retransmission figures. Not a test: it prints figures.
#include "tests/dosbox/dosbox_session.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

size_t size = 64 * 1024;
constexpr double RAW_LINE = 11520.0;      // bytes/s of 115200 bit/s, 10 bits a byte
constexpr double CLASSIC_SHAPE = 11004.0; // 128 data bytes per 134 on the line

std::string random_data(uint32_t seed) {
    std::string s(size, '\0');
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

// The transfer table's header ends in "Fast" while the fast link carries the batch.
bool fast_shown(const e2e::Snapshot &s) {
    return s.has_text_at("Status Fast", 19, 64);
}

// Waits for the file to be in place (a receiver renames it there when it is complete).
double wait_file(const std::string &path, Clock::time_point t0) {
    struct stat st;
    while (Clock::now() - t0 < 600s) {
        if (stat(path.c_str(), &st) == 0 && size_t(st.st_size) == size)
            return std::chrono::duration<double>(Clock::now() - t0).count();
        std::this_thread::sleep_for(2ms);
    }
    return -1;
}

struct Run {
    std::string kind, nullmodem, cycles = "fixed 20000";
};

// One way of one session.
struct Way {
    double seconds = -1; // -1: the file did not arrive
    bool same = false;   // byte for byte
    bool fast = false;   // the receiver's table showed the fast link
};

#define CHECK(what)                                                                                \
    do {                                                                                           \
        if (auto r_ = (what); !r_) {                                                               \
            fprintf(stderr, "%s: %.300s\n", label.c_str(), r_.message());                          \
            return false;                                                                          \
        }                                                                                          \
    } while (0)

void report(const char *way, bool classic, const Way &w) {
    const char *link = classic ? (w.fast ? "classic?" : "classic") : (w.fast ? "fast" : "fast?");
    if (w.seconds < 0) {
        printf("  %-12s %-8s did not arrive\n", way, link);
        return;
    }
    double rate = double(size) / w.seconds;
    printf(
        "  %-12s %-8s %6.2f s %6.0f bytes/s %5.1f%% of the line %5.1f%% of the classic limit%s\n",
        way, link, w.seconds, rate, 100 * rate / RAW_LINE, 100 * rate / CLASSIC_SHAPE,
        w.same ? "" : "  DIFFERS");
}

// A session: DOSBox and the Linux program, a file each way. `retries` gets the Linux side's
// retransmission figures.
bool measure(const Run &run, bool classic, const std::string &label, Way &up, Way &down,
             std::string &retries) {
    const std::string pc = TALLIVER_PC, dos_dir = TALLIVER_DOS_DIR;
    e2e::TempDir drive, linux_dir;
    // COM1, 115200, binary; the fast link allowed (0) or the classic link only (1).
    for (const std::string &d : {drive.path(), linux_dir.path()})
        write_file(d + "/TALLIVER.CFG", classic ? "0\r\n8\r\n1\r\n1\r\n" : "0\r\n8\r\n1\r\n0\r\n");
    std::filesystem::copy_file(dos_dir + "/TALLIVER.COM", drive.path() + "/TALLIVER.COM");
    const std::string up_data = random_data(1), down_data = random_data(2);
    write_file(linux_dir.path() + "/up.bin", up_data);
    write_file(drive.path() + "/DOWN.BIN", down_data);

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
    up.seconds = wait_file(drive.path() + "/UP.BIN", t0);
    e2e::Snapshot s;
    CHECK(dos->screen(s));
    up.fast = fast_shown(s);
    CHECK(linux.wait_until(at_menu, "the Linux menu after sending", 60s));
    dos->keys({"Escape"});
    CHECK(dos->wait_screen(at_menu, "the DOS menu after receiving"));
    up.same = dosbox::read_file(drive.path() + "/UP.BIN") == up_data;

    // DOS to Linux.
    linux.send("r");
    CHECK(linux.wait_text("Waiting for File...", 22, 31));
    dos->keys({"s"});
    CHECK(dos->wait_text("Enter name of file(s) to SEND:", 6, 12));
    dos->type("down.bin");
    CHECK(dos->wait_text("down.bin", 7, 12));
    t0 = Clock::now();
    dos->keys({"Return"});
    down.seconds = wait_file(linux_dir.path() + "/down.bin", t0);
    down.fast = fast_shown(linux.snapshot());
    CHECK(dos->wait_screen(at_menu, "the DOS menu after sending", 60s));
    linux.send("\x1b");
    CHECK(linux.wait_until(at_menu, "the Linux menu after receiving"));
    down.same = dosbox::read_file(linux_dir.path() + "/down.bin") == down_data;
    retries = linux.snapshot().row_text(19).substr(20, 40);
    dos->keys({"q"});
    linux.send("q");
    dos->wait_exit(20s);
    linux.wait_exit();
    return true;
}

} // namespace

int main(int argc, char **argv) {
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--size") {
        size = size_t(std::strtoul(argv[2], nullptr, 10));
        first = 3;
    }
    if (argc <= first || size < 1024) {
        fprintf(stderr, "usage: %s [--size BYTES] 'KIND|OPTIONS[|CYCLES]' ...\n", argv[0]);
        return 2;
    }
    if (std::string m = dosbox::missing_tools(true); !m.empty()) {
        fprintf(stderr, "not installed: %s (bash scripts/deps.sh)\n", m.c_str());
        return 1;
    }
    printf("%zu bytes of binary data each way at 115200 bit/s; the line carries 11,520 bytes/s, "
           "the classic link at most 11,004\n",
           size);
    int failed = 0;
    for (int i = first; i < argc; i++) {
        std::string a = argv[i];
        Run run;
        size_t bar = a.find('|'), bar2 = a.find('|', bar + 1);
        run.kind = a.substr(0, bar);
        run.nullmodem = bar == std::string::npos ? "" : a.substr(bar + 1, bar2 - bar - 1);
        if (bar2 != std::string::npos) run.cycles = a.substr(bar2 + 1);
        std::string label = run.kind + ": / " +
                            (run.nullmodem.empty() ? "defaults" : run.nullmodem) + " / cycles " +
                            run.cycles;
        Way ways[2][2]; // [classic][down]
        std::string retries[2];
        bool ok[2];
        for (int classic = 0; classic < 2; classic++)
            // DOSBox now and then fails to reach its display under load: one more try.
            ok[classic] =
                measure(run, classic, label, ways[classic][0], ways[classic][1],
                        retries[classic]) ||
                measure(run, classic, label, ways[classic][0], ways[classic][1], retries[classic]);
        printf("%s\n", label.c_str());
        for (int down = 0; down < 2; down++)
            for (int classic = 0; classic < 2; classic++)
                if (ok[classic])
                    report(down ? "DOS to Linux" : "Linux to DOS", classic, ways[classic][down]);
        for (int classic = 0; classic < 2; classic++)
            if (ok[classic])
                printf("  Linux side, %-7s %s\n", classic ? "classic" : "fast",
                       retries[classic].c_str());
        fflush(stdout);
        failed += !ok[0] + !ok[1];
    }
    return failed ? 1 : 0;
}
