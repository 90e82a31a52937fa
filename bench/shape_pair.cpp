// The packet shape at its simplest, for the CPU benchmark's reference rate: a receiver that
// sends SYN and then, for each packet, reads 132 bytes and answers ACK SYN; a sender that waits
// for the first SYN and then writes 132 bytes and reads the two answer bytes, each with plain
// blocking reads on a raw serial device. What this pair gets through a line is the best the
// line gives to a packet of 128 data bytes with one turn of the line each way.
//
//   shape_pair recv|send DEVICE PACKETS
// The sender prints the seconds from the first SYN to the last answer, and the CPU seconds it
// used; the receiver prints the CPU seconds it used. Their CPU shows what the host's state makes
// of a wake and a system call in that run.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr size_t PACKET = 132; // type, number, count, 128 data bytes, checksum

void get(int fd, unsigned char *b, size_t n) {
    while (n > 0) {
        ssize_t r = read(fd, b, n);
        if (r <= 0) {
            perror("shape_pair: read");
            exit(1);
        }
        b += r;
        n -= size_t(r);
    }
}

void put(int fd, const unsigned char *b, size_t n) {
    if (write(fd, b, n) != ssize_t(n)) {
        perror("shape_pair: write");
        exit(1);
    }
}

// CLOCK_MONOTONIC: the time; CLOCK_PROCESS_CPUTIME_ID: the CPU this process used.
double seconds(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: shape_pair recv|send DEVICE PACKETS\n");
        return 2;
    }
    int fd = open(argv[2], O_RDWR | O_NOCTTY);
    termios t;
    if (fd < 0 || tcgetattr(fd, &t) != 0) {
        perror(argv[2]);
        return 1;
    }
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
    long packets = atol(argv[3]);
    unsigned char packet[PACKET], answer[2] = {0x06, 0x16};
    memset(packet, 0x55, sizeof packet);
    if (strcmp(argv[1], "recv") == 0) {
        put(fd, answer + 1, 1);
        for (long i = 0; i < packets; i++) {
            get(fd, packet, PACKET);
            put(fd, answer, 2);
        }
        printf("%.6f\n", seconds(CLOCK_PROCESS_CPUTIME_ID));
        return 0;
    }
    get(fd, answer, 1);
    double start = seconds(CLOCK_MONOTONIC);
    for (long i = 0; i < packets; i++) {
        put(fd, packet, PACKET);
        get(fd, answer, 2);
    }
    printf("%.6f %.6f\n", seconds(CLOCK_MONOTONIC) - start, seconds(CLOCK_PROCESS_CPUTIME_ID));
    return 0;
}
