// File transfer when things go wrong: a key on either side mid-file, a sender that dies, a peer
// that sends hostile names, and a line that damages and loses bytes. Nothing partial may be
// left, an older file of the same name stays as it was, and whatever shows "Complete" is
// byte for byte what was sent.
#include "tests/e2e/xfer_util.h"

#include <csignal>

namespace e2e::xfer {
namespace {

// The receiver gives a silent sender 40 tries of about half a second each.
constexpr Millis kGiveUp = 45s;
// Slow enough that a file of 1 MiB is still going when the test acts, quick enough to stay short.
constexpr double kPaced = 256 * 1024;

const time_t kNew = 1500000000, kOld = 1400000000; // even seconds

class PcTransferFault : public testing::Test {
  protected:
    PcTransferFault() {
        put_file(sub + "/BIG.BIN", big, kNew);
        put_file(sub + "/SMALL.BIN", small, kNew);
    }

    void key_on_the_sender(bool classic);
    void key_on_the_receiver(bool classic);

    // An older file of the name on the receiver's side.
    void put_older() { put_file(rcv + "/big.bin", older, kOld); }

    testing::AssertionResult older_untouched() {
        return only_file_untouched(rcv, "big.bin", older, kOld);
    }

    // "R" on the receiver, "S" for BIG.BIN on the sender, until the receiver has it under way.
    testing::AssertionResult big_file_under_way(RelayedPair &p) {
        if (auto r = start_receiving(p.receiver.term); !r) return r;
        if (auto r = start_sending(p.sender.term, "SUB\\BIG.BIN"); !r) return r;
        return wait_mid_file(p.receiver.term);
    }

    // The receiver has BIG.BIN under way: its progress shows, its temporary file exists.
    testing::AssertionResult wait_mid_file(Terminal &receiver) {
        auto r = receiver.wait_until(
            [](const Snapshot &s) {
                StatusLine l = status_line(s, 18);
                return l.name == "BIG.BIN" && !l.bytes.empty() && l.status.empty();
            },
            "BIG.BIN under way on the receiver", kTransfer);
        if (!r) return r;
        for (const std::string &n : tree(rcv))
            if (n[0] == '.') return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << "no temporary file while the file arrives: " << join(tree(rcv));
    }

    TempDir base{"/tmp", "E2"};
    std::string snd = base.make_dir("SND"), sub = base.make_dir("SND/SUB"),
                rcv = base.make_dir("RCV");
    const std::string big = random_bytes(1 << 20, 7), small = random_bytes(3000, 8);
    const std::string older = "an older file of the same name\r\n";
};

// A finished line of the receiver's table: "ERROR" for the name, then waiting again.
auto failed_then_waiting(const std::string &name) {
    return [name](const Snapshot &s) {
        StatusLine l = status_line(s, 17);
        return l.name == name && l.status == "ERROR" && status_line(s, 18) == StatusLine{} &&
               receiver_waiting(s);
    };
}

// A key on the receiver mid-file ends the file and then the command. Its answer on the line: on
// the classic link CAN, on the fast link its cancel frame (mark, 'C'). To the sender the file
// failed; it goes on (with an abort packet, or without the fast link), and nobody asks for it.
void PcTransferFault::key_on_the_receiver(bool classic) {
    put_older();
    RelayedPair p(snd, rcv, {kPaced}, {},
                  classic ? std::vector<std::string>{"--classic"} : std::vector<std::string>{});
    Terminal &sender = p.sender.term, &receiver = p.receiver.term;
    ASSERT_TRUE(big_file_under_way(p));

    receiver.send("x");
    EXPECT_TRUE(wait_at_menu(receiver));
    const std::string answer = classic ? std::string(1, char(CAN))
                                       : std::string("\xA5"
                                                     "C");
    EXPECT_TRUE(eventually([&] {
        return p.relay->delivered(Relay::Back).find(answer) != std::string::npos;
    })) << "the receiver's answer to the key";
    EXPECT_TRUE(sender.wait_until(
        [](const Snapshot &s) {
            StatusLine l = status_line(s, 17);
            return l.name == "BIG.BIN" && l.status == "ERROR" && !at_menu(s);
        },
        "BIG.BIN failed on the sender"));
    EXPECT_TRUE(older_untouched());

    sender.send("x"); // ends the sender's wait for the receiver
    EXPECT_TRUE(wait_at_menu(sender));
}

TEST_F(PcTransferFault, KeyOnTheReceiverCancelsTheFile) {
    key_on_the_receiver(true);
}

TEST_F(PcTransferFault, KeyOnTheReceiverCancelsTheFastFile) {
    key_on_the_receiver(false);
}

// A key on the sender mid-file: the receiver drops the file and waits again, and takes the
// next one. The last bytes on the line: on the classic link an abort packet (type 8, no data,
// checksum 0); on the fast link the goodbye frame (mark, type, file, offset 0, no data, CRC).
void PcTransferFault::key_on_the_sender(bool classic) {
    put_older();
    RelayedPair p(snd, rcv, {kPaced},
                  classic ? std::vector<std::string>{"--classic"} : std::vector<std::string>{});
    Terminal &sender = p.sender.term, &receiver = p.receiver.term;
    ASSERT_TRUE(big_file_under_way(p));

    sender.send("x");
    EXPECT_TRUE(wait_at_menu(sender));
    EXPECT_TRUE(receiver.wait_until(failed_then_waiting("BIG.BIN"),
                                    "BIG.BIN failed on the receiver, which waits again"));
    std::string fwd = p.relay->delivered(Relay::Forward);
    if (classic) {
        ASSERT_GE(fwd.size(), 4u);
        EXPECT_EQ(fwd[fwd.size() - 4], 8);
        EXPECT_EQ(fwd.substr(fwd.size() - 2), std::string(2, '\0'));
    } else {
        ASSERT_GE(fwd.size(), 13u);
        std::string bye = fwd.substr(fwd.size() - 13);
        EXPECT_EQ(uint8_t(bye[0]), 0xA5);
        EXPECT_EQ(bye[1], 'B');
        EXPECT_EQ(bye.substr(3, 6), std::string(6, '\0'));
    }
    EXPECT_TRUE(older_untouched());

    ASSERT_TRUE(start_sending(sender, "SUB\\SMALL.BIN"));
    EXPECT_TRUE(receiver.wait_until(
        [](const Snapshot &s) {
            return status_line(s, 17) == complete("SMALL.BIN", "3K", "Binary", 3000) &&
                   receiver_waiting(s);
        },
        "SMALL.BIN complete on the receiver", kTransfer));
    EXPECT_TRUE(same_bytes(read_host_file(rcv + "/small.bin"), small));
}

TEST_F(PcTransferFault, KeyOnTheSenderAbortsTheFile) {
    key_on_the_sender(true);
}

TEST_F(PcTransferFault, KeyOnTheSenderEndsTheFastBatch) {
    key_on_the_sender(false);
}

// A receiver that asks for every packet and refuses each one: the sender gives the file up by
// itself, and the word that names it stays on the screen until a key, instead of the menu
// wiping it at once.
TEST_F(PcTransferFault, AFileGivenUpKeepsItsErrorUntilAKey) {
    Pc sender;
    sender.start(sender.spawn(snd));
    std::optional<Receiver> refuser(std::in_place, sender.line(), Receiver::Options{NAK});
    ASSERT_TRUE(start_sending(sender.term, "SUB\\SMALL.BIN"));
    auto given_up = [](const Snapshot &s) {
        return s.has_text_at("Error sending file SMALL.BIN ... press any key:", 2, 3);
    };
    EXPECT_TRUE(sender.term.wait_until(given_up, "the error naming the file", kTransfer));
    refuser.reset();
    std::this_thread::sleep_for(1s);
    Snapshot s = sender.term.snapshot();
    EXPECT_TRUE(given_up(s) && !at_menu(s)) << "the word stays\n" << s.dump();
    sender.term.send("x");
    EXPECT_TRUE(wait_at_menu(sender.term));
}

TEST_F(PcTransferFault, SenderKilledMidFileLeavesNothing) {
    RelayedPair p(snd, rcv, {kPaced});
    Terminal &sender = p.sender.term, &receiver = p.receiver.term;
    ASSERT_TRUE(big_file_under_way(p));

    sender.signal(SIGKILL);
    EXPECT_TRUE(sender.wait_exit().ended);
    EXPECT_TRUE(receiver.wait_until(failed_then_waiting("BIG.BIN"),
                                    "BIG.BIN failed on the receiver, which waits again", kGiveUp));
    // Nothing under a real name, no temporary file: the data only in the hidden partial copy.
    EXPECT_EQ(tree(rcv), partial_copies(rcv));
    EXPECT_EQ(partial_copies(rcv).size(), 1u);
}

// A refused name as its ERROR line shows it (the field holds 17 columns): every byte outside 32
// to 126 as '?'.
std::string shown_name(const std::string &sent) {
    std::string s;
    for (char c : sent)
        s += (uint8_t(c) >= 32 && uint8_t(c) <= 126) ? c : '?';
    return trim(s.substr(0, 17));
}

// A peer of the test's own sends names that would reach outside the receiver's directory, or
// that no DOS file can have. The link takes each name packet; the receiver refuses the name,
// shows "ERROR" with the name, creates nothing, and waits for a name again.
TEST_F(PcTransferFault, HostileNamesCreateNothing) {
    base.make_dir("RCV/a"); // so that A/B would have somewhere to go
    const std::string hostile[] = {
        "../X", "A/B", "X*", std::string(40, 'N'), "FILE\xE9.TXT", "\x80\xFF", "..", "A:..",
    };
    const std::vector<std::string> before = tree(base.path());
    Pc receiver;
    receiver.start(receiver.spawn(rcv));
    Peer peer(receiver.line());
    ASSERT_TRUE(start_receiving(receiver.term));

    for (size_t i = 0; i < std::size(hostile); i++) {
        SCOPED_TRACE("name " + std::to_string(i));
        EXPECT_EQ(peer.exchange(0, 0, hostile[i] + '\0'), ACK);
        // The receiver waits for a name again: the file's next packet is refused.
        EXPECT_EQ(peer.exchange(1, 1, Peer::word(1)), NAK);
        EXPECT_TRUE(receiver.term.wait_until(
            [&](const Snapshot &s) {
                std::vector<StatusLine> h = history(s);
                return h.size() == i + 1 && h.back().status == "ERROR" &&
                       h.back().name == shown_name(hostile[i]) && receiver_waiting(s);
            },
            "one more ERROR line, and the receiver waiting"));
    }
    EXPECT_EQ(tree(base.path()), before) << "nothing created anywhere";

    // Then a proper file, with a drive prefix the receiver drops.
    const uint16_t dos_time = 12 << 11 | 34 << 5 | 56 / 2;       // 12:34:56
    const uint16_t line_date = (2020 - 1970) << 9 | 6 << 5 | 15; // 15 June 2020, line form
    const std::pair<uint8_t, std::string> packets[] = {
        {0, std::string("A:GOOD.TXT") + '\0'},
        {1, Peer::word(1)},
        {1, Peer::word(0)},
        {1, Peer::word(dos_time)},
        {1, Peer::word(line_date)},
        {2, "hello"},
        {3, ""},
    };
    for (size_t i = 0; i < std::size(packets); i++)
        ASSERT_EQ(peer.exchange(packets[i].first, uint8_t(i), packets[i].second), ACK)
            << "packet " << i;
    EXPECT_TRUE(receiver.term.wait_until(
        [](const Snapshot &s) {
            return status_line(s, 17) == complete("GOOD.TXT", "1K", "Binary", 5) &&
                   receiver_waiting(s);
        },
        "GOOD.TXT complete"));
    std::vector<std::string> after = before;
    after.push_back("RCV/good.txt");
    std::sort(after.begin(), after.end());
    EXPECT_EQ(tree(base.path()), after);
    EXPECT_EQ(read_host_file(rcv + "/good.txt"), "hello");
    EXPECT_EQ(mtime_of(rcv + "/good.txt"), local_time(2020, 6, 15, 12, 34, 56))
        << "the date and time sent";
}

// A line that flips one bit in 100,000 bytes and loses one byte in 100,000, both ways: the
// link retries until every file is through, and every file that arrives is the one sent.
TEST_F(PcTransferFault, DamagingLineStillDeliversEveryFileIntact) {
    std::string set = base.make_dir("SND/SET");
    const std::pair<const char *, size_t> files[] = {
        {"A.BIN", 1 << 20}, {"B.BIN", 1 << 20}, {"C.BIN", 700000}, {"D.BIN", 129}};
    std::vector<std::string> names;
    for (size_t i = 0; i < std::size(files); i++) {
        put_file(set + "/" + files[i].first, random_bytes(files[i].second, uint32_t(50 + i)),
                 kNew - time_t(2 * i));
        names.push_back(to_lower(files[i].first));
    }
    RelayedPair p(snd, rcv, {0, 100000, 100000, 20240601});
    Terminal &sender = p.sender.term, &receiver = p.receiver.term;
    ASSERT_TRUE(start_receiving(receiver));
    ASSERT_TRUE(start_sending(sender, "SET\\*.*"));
    ASSERT_TRUE(wait_at_menu(sender, 75s)) << "the whole set went through";
    EXPECT_GT(p.relay->flips(), 0u);
    EXPECT_GT(p.relay->drops(), 0u);

    // Each file shows "Complete" on the receiver, last time it came; failed attempts show
    // "ERROR" lines in between. The receiver answers the last end packet once the file is kept
    // and draws its line after that: wait until it waits again.
    EXPECT_TRUE(receiver.wait_until(receiver_waiting, "the receiver waiting again"));
    Snapshot s = receiver.snapshot();
    std::vector<StatusLine> h = history(s);
    for (const auto &file : files) {
        // Named copies: clang before 16 cannot capture a structured binding in a lambda.
        const char *name = file.first;
        size_t size = file.second;
        auto last =
            std::find_if(h.rbegin(), h.rend(), [&](const StatusLine &l) { return l.name == name; });
        ASSERT_NE(last, h.rend()) << name << "\n" << s.dump();
        EXPECT_EQ(last->status, "Complete") << name << "\n" << s.dump();
        EXPECT_EQ(last->bytes, std::to_string(size)) << name;
    }
    EXPECT_EQ(tree(rcv), names);
    for (size_t i = 0; i < std::size(files); i++) {
        SCOPED_TRACE(files[i].first);
        EXPECT_TRUE(same_bytes(read_host_file(rcv + "/" + names[i]),
                               random_bytes(files[i].second, uint32_t(50 + i))));
        EXPECT_EQ(mtime_of(rcv + "/" + names[i]), kNew - time_t(2 * i));
    }
}

} // namespace
} // namespace e2e::xfer
