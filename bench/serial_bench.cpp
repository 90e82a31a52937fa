// Serial timing benchmark (not a test): the real 8250 model over real host lines and the real
// host waits, driven by the port operations of the PC edition written out at register level.
//
// 1. port_get on a silent line: 65,535 line status polls should take about half a second of
//    wall time (8 µs of the PC each) while the process sleeps nearly all of it.
// 2. A cable between two processes: a receiver asks for packets with SYN and a sender answers
//    with type, sequence, count, 128 data bytes and checksum, acknowledged with ACK, as fast as
//    they go; neither process may keep a core busy.
#include "layer/machine.h"
#include "platform/bus/bus.h"
#include "platform/host/serial_line.h"
#include "platform/host/wait.h"
#include "platform/pc_machine/uart8250.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint16_t BASE = 0x3F8;
constexpr uint8_t SYN = 22, ACK = 6;

// ---- the port operations, at register level ----

int port_status() {
    uint8_t lsr = io_in(BASE + 5);
    if (!(lsr & 0x01)) return 0;
    return (lsr & 0x0A) ? -1 : 1;
}

int port_get() {
    for (uint32_t i = 0; i < 65535; i++)
        if (port_status() > 0) return io_in(BASE);
    return -1;
}

void port_put(uint8_t byte) {
    while (!(io_in(BASE + 5) & 0x20)) {
    }
    io_out(BASE, byte);
}

int port_read_block(int count, uint8_t *buffer) {
    if (count == 0) return 0;
    uint32_t silence = 65535;
    for (;;) {
        if (io_in(BASE + 5) & 0x01) {
            *buffer++ = io_in(BASE);
            count--;
            silence = 65535;
        } else {
            silence--;
        }
        if (silence == 0) return 1;
        if (count == 0) return 0;
    }
}

void port_open(uint8_t divisor) {
    io_out(BASE + 1, 0);
    io_out(BASE + 4, 0x10);
    io_out(BASE + 3, 0x80);
    io_out(BASE + 1, 0);
    io_out(BASE, divisor);
    io_out(BASE + 3, 0x03);
    io_in(BASE);
    io_in(BASE);
    io_out(BASE + 4, 0x03);
}

// ---- measuring ----

long sleeps() { // voluntary context switches: how often the process slept
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_nvcsw;
}

double cpu_seconds() {
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double wall_seconds() {
    return double(host::now_us()) / 1e6;
}

std::unique_ptr<pc::Uart8250> wire(const std::string &value) {
    std::string error;
    bool absent;
    auto line = host::open_serial_line("TALLIVER_COM1", value, error, absent);
    if (!line) {
        fprintf(stderr, "%s\n", error.c_str());
        exit(2);
    }
    auto chip = std::make_unique<pc::Uart8250>(std::move(line));
    bus::map_io(BASE, 8, chip.get());
    return chip;
}

void silent_line(const std::string &cable) {
    auto chip = wire(cable);
    port_open(1);
    printf("1. port_get on a silent line (%s)\n", cable.c_str());
    for (int run = 1; run <= 3; run++) {
        double w0 = wall_seconds(), c0 = cpu_seconds();
        int r = port_get();
        double wall = wall_seconds() - w0, cpu = cpu_seconds() - c0;
        printf("   run %d: result %d after 65535 polls: %.3f s wall, %.1f ms CPU = %.2f%% of a "
               "core  [%s]\n",
               run, r, wall, cpu * 1e3, 100 * cpu / wall,
               wall >= 0.4 && wall <= 0.6 && cpu / wall < 0.02 ? "ok" : "OUT OF RANGE");
    }
    bus::unmap_all();
}

// ---- the packet stream ----

void receiver(const std::string &cable, int packets, int report_fd) {
    auto chip = wire(cable);
    port_open(1);
    uint8_t data[256];
    int good = 0, retries = 0;
    double w0 = 0, c0 = 0;
    long s0 = 0;
    while (good < packets) {
        port_put(SYN);
        int type = port_get();
        if (type < 0) {
            retries++;
            continue;
        }
        int seq = port_get(), count = port_get();
        if (seq < 0 || count < 0 || port_read_block(count, data) != 0) {
            retries++;
            continue;
        }
        uint8_t sum = 0;
        for (int i = 0; i < count; i++)
            sum = uint8_t(sum + data[i]);
        if (port_get() != sum) {
            retries++;
            continue;
        }
        port_put(ACK);
        if (good++ == 0) w0 = wall_seconds(), c0 = cpu_seconds(), s0 = sleeps(); // from the first
    }
    double wall = wall_seconds() - w0, cpu = cpu_seconds() - c0;
    dprintf(report_fd, "%f %f %d %ld\n", wall, cpu, retries, sleeps() - s0);
    for (int i = 0; i < 20; i++) // the last ACK must get out before the line closes
        host::sleep_until_ready(1000);
}

void sender(const std::string &cable, int packets) {
    auto chip = wire(cable);
    port_open(1);
    uint8_t data[128];
    for (int i = 0; i < 128; i++)
        data[i] = uint8_t(i * 7);
    double w0 = 0, c0 = 0;
    long s0 = 0;
    for (int sent = 0; sent < packets;) {
        if (port_get() != SYN) continue;
        port_put(2);
        while (port_status() == 1)
            io_in(BASE);
        port_put(uint8_t(sent & 127));
        port_put(128);
        uint8_t sum = 0;
        for (uint8_t b : data) {
            port_put(b);
            sum = uint8_t(sum + b);
        }
        port_put(sum);
        if (port_get() == ACK && sent++ == 0)
            w0 = wall_seconds(), c0 = cpu_seconds(), s0 = sleeps();
    }
    double wall = wall_seconds() - w0, cpu = cpu_seconds() - c0;
    printf("   sender:   %.1f%% of a core, %.1f us CPU and %.2f sleeps per packet\n",
           100 * cpu / wall, cpu * 1e6 / (packets - 1), double(sleeps() - s0) / (packets - 1));
}

void packet_stream(const std::string &cable, int packets) {
    printf("2. %d link packets of 128 data bytes over %s between two processes\n", packets,
           cable.c_str());
    fflush(stdout);
    int p[2];
    if (pipe(p) != 0) return;
    pid_t child = fork();
    if (child == 0) {
        close(p[0]);
        receiver(cable, packets, p[1]);
        _exit(0);
    }
    close(p[1]);
    sender(cable, packets);
    char text[128] = "";
    ssize_t n = read(p[0], text, sizeof text - 1);
    text[n > 0 ? n : 0] = 0;
    int status;
    waitpid(child, &status, 0);
    double wall = 0, cpu = 0;
    int retries = 0;
    long slept = 0;
    sscanf(text, "%lf %lf %d %ld", &wall, &cpu, &retries, &slept);
    printf("   receiver: %.1f%% of a core, %.1f us CPU and %.2f sleeps per packet, %d retries\n",
           100 * cpu / wall, cpu * 1e6 / (packets - 1), double(slept) / (packets - 1), retries);
    printf("   %.3f s: %.0f packets/s, %.1f KiB/s of file data\n", wall, (packets - 1) / wall,
           (packets - 1) * 128 / wall / 1024);
}

} // namespace

int main(int argc, char **argv) {
    int packets = argc > 1 ? atoi(argv[1]) : 5000;
    // A private cable directory, so the benchmark never meets a running copy of the program.
    std::string dir =
        std::filesystem::temp_directory_path() / ("talliver-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    silent_line("cable:bench-silent");
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0) // a peer that is there and says nothing
        silent_line("fd:" + std::to_string(pair[0]));
    if (packets > 0) packet_stream("cable:bench-stream", packets);
    std::filesystem::remove_all(dir);
    return 0;
}
