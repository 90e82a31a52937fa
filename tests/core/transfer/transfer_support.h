// Support for the sender and receiver tests: a temporary directory that is the DOS current
// directory, a clock that moves on at every reading, scripted peers on the fake port, and the
// commands run with their standard output on the fake screen.
#pragma once

#include "tests/support/local_time.h"

#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace xfer {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string &s);
Bytes random_bytes(size_t n, unsigned seed);

// A fresh tree under /tmp: root/work is the host and DOS current directory while it lives.
struct TempTree {
    std::filesystem::path root, work;
    std::filesystem::path old_cwd;
    TempTree();
    ~TempTree();
    void write(const std::string &rel, const Bytes &content) const; // under work
    Bytes read(const std::string &rel) const;
    std::vector<std::string>
    listing(const std::filesystem::path &dir) const; // sorted, dot files too
    void set_mtime(const std::string &rel, time_t t) const;
    time_t mtime(const std::string &rel) const;
};

using support::local_time;
uint16_t dos_date_of(int year, int month, int day);
uint16_t dos_time_of(int hour, int minute, int second);

// A status line from column 5 to 75, and one built from texts at their screen columns.
std::string line(int row);
std::string columns(std::initializer_list<std::pair<int, const char *>> parts);

// Fresh fake layer, statistics, link state and a fast clock; the status table follows the
// transfer events.
void reset_all();
// Runs the command with its standard output on the fake screen.
void run_captured(const std::function<void()> &command);

// One packet as it travels.
struct Packet {
    int type;
    int seq;
    Bytes data;
};
// The packets of one file as this protocol sends it (sequence numbers are their indexes).
std::vector<Packet> file_packets(const Bytes &name_with_nul, uint16_t mode, uint16_t units,
                                 uint16_t time, uint16_t line_date, const Bytes &content);

// A sender that answers each SYN of the receiver with the current packet of its files; ACK
// moves on, NAK sends it again (three NAKs in a row drop the file, as a sender giving up), CAN
// drops the file. When everything is sent it presses a key, which ends the "R" command.
struct SenderPeer {
    std::vector<std::vector<Packet>> files;
    size_t key_after = 0;         // packets answered before a key is pressed (0: never)
    size_t stop_after = 0;        // packets answered before the sender falls silent (0: never)
    std::vector<std::string> log; // per file: "done", "CAN at N", "refused at N"
    size_t file = 0, at = 0, answered = 0;
    int naks = 0;
    int silent_syns = 0;
    bool keyed = false;
    void install();
};

// A receiver that asks for packets with SYN, checks and records them, and replies as reply()
// says (ACK unless told otherwise). after_packet runs when a packet is complete.
struct ReceiverPeer {
    struct Heard {
        Packet packet;
        bool checksum_ok;
        std::string row18; // the current status line when the packet arrived
    };
    std::vector<Heard> heard;
    std::function<int(size_t index, const Packet &)> reply;
    std::function<void(size_t index)> after_packet;
    std::vector<uint8_t> bytes;
    bool listening = false;
    void install();
};

} // namespace xfer
