// Idle polls paid back in sleep: 65,535 empty polls of 8 µs each (the PC's port_get limit)
// should take about 0.52 s of wall time and almost no CPU. Prints wall time and CPU share.
#include "platform/host/wait.h"

#include <cstdio>
#include <ctime>

int main() {
    for (int round = 0; round < 3; round++) {
        host::activity();
        int64_t t0 = host::now_us();
        clock_t c0 = clock();
        for (int i = 0; i < 65535; i++)
            host::idle(8);
        double wall = double(host::now_us() - t0) / 1e6;
        double cpu = double(clock() - c0) / CLOCKS_PER_SEC;
        std::printf("65535 idle polls: %.3f s wall, %.4f s CPU (%.2f%% of a core; target "
                    "0.4-0.6 s, under 2%%)\n",
                    wall, cpu, 100 * cpu / wall);
    }
    return 0;
}
