/*
 * Two scripted ends of the transfer protocol, plus the files, DOS values and screen lines the
 * tests compare with. Neither peer has a thread: the fake port calls back on a transmitted byte or
 * a poll, and the answer is queued in fake::port.rx. Both share one layout, type, sequence number,
 * length, data and a checksum of the data alone; file_packets builds such packets for SenderPeer
 * to send. The callbacks hold the peer's address, so a peer must stay in place and alive while the
 * port can still call it.
 */
#include "tests/core/transfer/transfer_support.h"

#include "common/app.h"
#include "platform/dos_posix/dos_internal.h"
#include "platform/dos_posix/dos_platform.h"
#include "tests/fakes/fake_layer.h"
#include "tests/support/link_reset.h"
#include "tests/support/scripted_peer.h"
#include "transfer/events.h"
#include "transfer/transfer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace xfer {

Bytes bytes_of(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// The same seed gives the same bytes on every run, so a failure can be repeated.
Bytes random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (uint8_t &x : b)
        x = uint8_t(gen());
    return b;
}

TempTree::TempTree() {
    char t[] = "/tmp/tlvxferXXXXXX";
    root = mkdtemp(t);
    work = root / "work";
    fs::create_directory(work);
    old_cwd = fs::current_path();
    fs::current_path(work);
    dosimpl::reset_drives(dosplat::drive_roots_from_env());
}

TempTree::~TempTree() {
    // Leave the tree before deleting it. Owner rights are added back first, as a test may have
    // taken them from work, and errors go to ec so that the destructor doesn't throw.
    fs::current_path(old_cwd);
    dosimpl::reset_drives(dosplat::drive_roots_from_env());
    std::error_code ec;
    fs::permissions(work, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
}

void TempTree::write(const std::string &rel, const Bytes &content) const {
    std::ofstream f(work / rel, std::ios::binary);
    f.write(reinterpret_cast<const char *>(content.data()), std::streamsize(content.size()));
}

// A file that can't be opened reads as empty, just like an empty one.
Bytes TempTree::read(const std::string &rel) const {
    std::ifstream f(work / rel, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<std::string> TempTree::listing(const fs::path &dir) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto &e : fs::directory_iterator(dir, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void TempTree::set_mtime(const std::string &rel, time_t t) const {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    utimensat(AT_FDCWD, (work / rel).c_str(), times, 0);
}

time_t TempTree::mtime(const std::string &rel) const {
    struct stat st;
    if (stat((work / rel).c_str(), &st) != 0) return 0;
    return st.st_mtime;
}

uint16_t dos_date_of(int year, int month, int day) {
    // Year since 1980 from bit 9, month from bit 5, day below: 15 March 1994 is 14 << 9 | 3 << 5 |
    // 15 = 0x1C6F.
    return uint16_t((year - 1980) << 9 | month << 5 | day);
}

uint16_t dos_time_of(int hour, int minute, int second) {
    // Seconds are stored halved, so an odd one is lost: 13:45:31 gives 0x6DAF, which reads back as
    // 13:45:30.
    return uint16_t(hour << 11 | minute << 5 | second / 2);
}

std::string line(int row) {
    return fake::text_at(row, 5, 71);
}

std::string columns(std::initializer_list<std::pair<int, const char *>> parts) {
    std::string s(71, ' ');
    for (auto &p : parts)
        s.replace(size_t(p.first - 5), strlen(p.second), p.second);
    return s;
}

void reset_all() {
    support::reset_scripted_peer();
    transfer_follow(&status_table); // the full-screen program's view
    settings = {0, 3, 2};
    dosplat::set_clock_for_test(support::fast_clock);
}

void run_captured(const std::function<void()> &command) {
    FILE *host = stdout;
    fake::capture_stdout();
    command();
    stdout = host;
}

std::vector<Packet> file_packets(const Bytes &name_with_nul, uint16_t mode, uint16_t units,
                                 uint16_t time, uint16_t line_date, const Bytes &content) {
    std::vector<Packet> p;
    p.push_back({0, 0, name_with_nul});
    // Each word travels in a packet of its own, low byte first: 0x1C6F goes as 6F 1C.
    for (uint16_t w : {mode, units, time, line_date})
        p.push_back({1, 0, {uint8_t(w), uint8_t(w >> 8)}});
    // 300 bytes make packets of 128, 128 and 44; empty content makes none, and the closing type 3
    // packet follows directly.
    for (size_t i = 0; i < content.size(); i += 128)
        p.push_back({2, 0,
                     Bytes(content.begin() + long(i),
                           content.begin() + long(std::min(content.size(), i + 128)))});
    p.push_back({3, 0, {}});
    for (size_t i = 0; i < p.size(); i++)
        p[i].seq = int(i & 127);
    return p;
}

void SenderPeer::install() {
    fake::port.on_tx = [this](uint8_t b) {
        auto drop = [this](const std::string &why) {
            log.push_back(why + " at " + std::to_string(at));
            file++;
            at = 0;
            naks = 0;
        };
        if (b == ACK && file < files.size()) {
            naks = 0;
            if (++at == files[file].size()) {
                log.push_back("done");
                file++;
                at = 0;
            }
        } else if (b == NAK && file < files.size()) {
            // The first two NAKs leave `at` alone, so the next SYN gets the same packet; an ACK in
            // between starts the count anew.
            if (++naks == 3) drop("refused");
        } else if (b == CAN && file < files.size()) {
            drop("CAN");
        } else if (b == SYN) {
            bool stopped = stop_after && answered >= stop_after;
            if (stopped || file == files.size()) {
                // Silent from here; press the key once the receiver has been waiting a while.
                if (++silent_syns == 45 && !keyed) {
                    keyed = true;
                    fake::push_key('k');
                }
                return;
            }
            const Packet &p = files[file][at];
            fake::port.rx.push_back(p.type);
            fake::port.rx.push_back(p.seq);
            fake::port.rx.push_back(int(p.data.size()));
            int sum = 0;
            for (uint8_t d : p.data) {
                fake::port.rx.push_back(d);
                sum += d;
            }
            fake::port.rx.push_back(sum & 0xFF);
            // Packets sent again count too. With key_after 0 this never matches, as answered is at
            // least 1 here.
            if (++answered == key_after) {
                keyed = true;
                fake::push_key('k');
            }
        }
    };
}

void ReceiverPeer::install() {
    fake::port.on_poll = [this] {
        // Asks only once the queue is empty, so the previous reply has been read before the next
        // SYN goes in.
        if (listening || !fake::port.rx.empty()) return;
        fake::port.rx.push_back(SYN);
        listening = true;
        bytes.clear();
    };
    fake::port.on_tx = [this](uint8_t b) {
        if (!listening) return;
        bytes.push_back(b);
        // Four bytes surround the data, so a packet with 5 data bytes is complete at 9. The length
        // is bytes[2], hence the check for 3 bytes first.
        if (bytes.size() < 3 || bytes.size() < 4u + bytes[2]) return;
        Packet p{bytes[0], bytes[1], Bytes(bytes.begin() + 3, bytes.end() - 1)};
        int sum = 0;
        for (uint8_t d : p.data)
            sum += d;
        heard.push_back({p, (sum & 0xFF) == bytes.back(), fake::row_text(18)});
        listening = false;
        size_t index = heard.size() - 1;
        int r = ACK;
        if (heard.size() > 200000) { // a runaway sender: stop it
            r = CAN;
            if (!fake::keys_waiting()) fake::push_key('k');
        } else if (reply) {
            r = reply(index, p);
        }
        // Runs before the reply is queued, so the hook acts while the sender still has no answer.
        if (after_packet) after_packet(index);
        // A negative reply sends nothing; the next poll with an empty queue then asks with SYN
        // again.
        if (r >= 0) fake::port.rx.push_back(r);
    };
}

} // namespace xfer
