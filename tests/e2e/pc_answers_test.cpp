// The receiver's answer to each file over the fast link, with `send` and `receive` over a paced
// line: a second `send --update` carries almost nothing and rewrites only what changed; a file
// cut short goes on from where its hidden copy ends; a read-only target and a file too big for
// the disk are refused before their data, and the batch goes on.
#include "tests/e2e/scripted_util.h"

#include <sys/stat.h>

#include <csignal>
#include <map>

namespace e2e::xfer {
namespace {

constexpr double kPaced = 11520; // 115200 bit/s: slow enough to act in the middle of a file

class Answers : public testing::Test {
  protected:
    TempDir base{"/tmp", "AN"};
    std::string snd = base.make_dir("SND"), rcv = base.make_dir("RCV");

    struct Run {
        ExitStatus sender, receiver;
        std::string sender_err, receiver_err;
        size_t carried = 0; // bytes on the line, both ways
        size_t forward = 0; // sender to receiver
    };
    // One batch of `send` to `receive`, ended by the receiver's --count.
    Run transfer(std::vector<std::string> send, size_t files, double pace = kPaced) {
        send.insert(send.begin(), "send");
        Relayed run(scripted(TALLIVER_PC, snd, send),
                    scripted(TALLIVER_PC, rcv,
                             {"receive", "--count", std::to_string(files), "--idle", "10"}),
                    {pace});
        Run r;
        r.sender = run.one.term.wait_exit(kTransfer);
        r.receiver = run.two.term.wait_exit(kTransfer);
        r.sender_err = run.one.term.stderr_text();
        r.receiver_err = run.two.term.stderr_text();
        r.forward = run.relay->delivered(Relay::Forward).size();
        r.carried = r.forward + run.relay->delivered(Relay::Back).size();
        return r;
    }
};

ino_t inode_of(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Forty files, one of them dated 2041; sent again with --update after one changed: the second
// run carries under 5% of the first's bytes, skips the 39 others (the 2041 one among them, whose
// date arrived as it was) and rewrites only the changed one.
TEST_F(Answers, ASecondUpdateCarriesOnlyTheFileThatChanged) {
    const time_t k2041 = 2254910400; // 2041-06-15 12:00 UTC, an even second
    std::map<std::string, std::string> files;
    for (int i = 0; i < 40; i++) {
        char name[16];
        snprintf(name, sizeof name, "F%02d.BIN", i);
        files[name] = random_bytes(8192, uint32_t(i + 1));
        files[name][0] = char(0x80); // binary
        put_file(snd + "/" + name, files[name], i == 7 ? k2041 : kStamp - i * 86400);
    }
    Run first = transfer({"--update", "*.BIN"}, 40, 4 * kPaced);
    ASSERT_TRUE(first.sender.exited && first.sender.code == 0) << first.sender_err;
    ASSERT_TRUE(first.receiver.exited && first.receiver.code == 0) << first.receiver_err;
    EXPECT_EQ(mtime_of(rcv + "/f07.bin"), k2041) << "the 2041 date kept";
    std::map<std::string, ino_t> inodes;
    for (const auto &[name, bytes] : files) {
        EXPECT_TRUE(same_bytes(read_host_file(rcv + "/" + to_lower(name)), bytes)) << name;
        inodes[name] = inode_of(rcv + "/" + to_lower(name));
    }

    files["F13.BIN"] = random_bytes(8192, 99);
    files["F13.BIN"][0] = char(0x80);
    put_file(snd + "/F13.BIN", files["F13.BIN"], kStamp + 3600);
    Run second = transfer({"--update", "*.BIN"}, 40, 4 * kPaced);
    EXPECT_TRUE(second.sender.exited && second.sender.code == 0) << second.sender_err;
    EXPECT_TRUE(second.receiver.exited && second.receiver.code == 0) << second.receiver_err;
    EXPECT_LT(second.carried * 20, first.carried)
        << second.carried << " of " << first.carried << " bytes";
    size_t skipped = 0;
    for (const std::string &l : lines_of(second.sender_err))
        skipped += l.find(" Skipped") != std::string::npos;
    EXPECT_EQ(skipped, 39u) << second.sender_err;
    EXPECT_TRUE(has_line_with(second.sender_err, "F13.BIN", "8192 bytes")) << second.sender_err;
    for (const auto &[name, bytes] : files) {
        EXPECT_TRUE(same_bytes(read_host_file(rcv + "/" + to_lower(name)), bytes)) << name;
        if (name == "F13.BIN")
            EXPECT_NE(inode_of(rcv + "/f13.bin"), inodes[name]) << "rewritten";
        else
            EXPECT_EQ(inode_of(rcv + "/" + to_lower(name)), inodes[name]) << name << " untouched";
    }
    EXPECT_EQ(mtime_of(rcv + "/f07.bin"), k2041);
    EXPECT_EQ(mtime_of(rcv + "/f13.bin"), kStamp + 3600);
}

// A file of 192 KiB whose sender is killed half way: the receiver keeps what came in a hidden
// copy, nothing under the name; the next run resumes it (sending under 65% of it) and it
// arrives identical, the copy gone. With --no-resume on either side it goes whole instead.
TEST_F(Answers, AFileKilledHalfWayResumes) {
    struct Case {
        const char *what;
        std::vector<std::string> send;
        bool resumes;
    } cases[] = {
        {"resumed", {"BIG.BIN"}, true},
        {"send --no-resume", {"--no-resume", "BIG.BIN"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string big = random_bytes(192 * 1024, 5);
        big[0] = char(0x80);
        put_file(snd + "/BIG.BIN", big, kStamp);
        {
            Relayed run(scripted(TALLIVER_PC, snd, {"send", "BIG.BIN"}),
                        scripted(TALLIVER_PC, rcv, {"receive", "--timeout", "3"}), {kPaced});
            ASSERT_TRUE(eventually(
                [&] {
                    auto copies = partial_copies(rcv);
                    return copies.size() == 1 &&
                           std::filesystem::file_size(rcv + "/" + copies[0]) >= big.size() / 2;
                },
                kTransfer));
            run.one.term.signal(SIGKILL);
            EXPECT_TRUE(run.one.term.wait_exit().ended);
            ExitStatus r = run.two.term.wait_exit(kTransfer);
            EXPECT_TRUE(r.exited && r.code == 1) << r.describe() << run.two.term.stderr_text();
        }
        ASSERT_EQ(tree(rcv), partial_copies(rcv)) << "nothing under a real name";
        ASSERT_EQ(partial_copies(rcv).size(), 1u);

        Run again = transfer(c.send, 1, 2 * kPaced);
        EXPECT_TRUE(again.sender.exited && again.sender.code == 0) << again.sender_err;
        EXPECT_TRUE(again.receiver.exited && again.receiver.code == 0) << again.receiver_err;
        EXPECT_EQ(has_line_with(again.sender_err, "BIG.BIN", "Resumed at "), c.resumes)
            << again.sender_err;
        EXPECT_EQ(has_line_with(again.receiver_err, "BIG.BIN", "Resumed at "), c.resumes)
            << again.receiver_err;
        if (c.resumes)
            EXPECT_LT(double(again.forward), 0.65 * double(big.size())) << again.forward;
        else
            EXPECT_GT(again.forward, big.size());
        EXPECT_TRUE(same_bytes(read_host_file(rcv + "/big.bin"), big));
        EXPECT_EQ(mtime_of(rcv + "/big.bin"), kStamp);
        EXPECT_EQ(tree(rcv), std::vector<std::string>{"big.bin"}) << "the copy is gone";
        std::filesystem::remove(rcv + "/big.bin");
    }
}

// A partial copy that is not a prefix of the sender's file (the same name, size and time, other
// bytes): its CRC differs, the file goes whole and arrives identical.
TEST_F(Answers, ACopyThatDiffersIsNotResumed) {
    std::string big = random_bytes(64 * 1024, 6);
    big[0] = char(0x80);
    put_file(snd + "/BIG.BIN", big, kStamp);
    {
        Relayed run(scripted(TALLIVER_PC, snd, {"send", "BIG.BIN"}),
                    scripted(TALLIVER_PC, rcv, {"receive", "--timeout", "3"}), {kPaced});
        ASSERT_TRUE(eventually([&] { return partial_copies(rcv).size() == 1; }, kTransfer));
        ASSERT_TRUE(eventually(
            [&] { return std::filesystem::file_size(rcv + "/" + partial_copies(rcv)[0]) > 0; },
            kTransfer));
        run.one.term.signal(SIGKILL);
        run.two.term.wait_exit(kTransfer);
    }
    ASSERT_EQ(partial_copies(rcv).size(), 1u);
    std::string copy = rcv + "/" + partial_copies(rcv)[0];
    std::string spoiled = *read_host_file(copy);
    spoiled[spoiled.size() / 2] ^= 1;
    write_host_file(copy, spoiled);
    Run again = transfer({"BIG.BIN"}, 1);
    EXPECT_TRUE(again.sender.exited && again.sender.code == 0) << again.sender_err;
    EXPECT_FALSE(has_line_with(again.sender_err, "Resumed at ")) << again.sender_err;
    EXPECT_TRUE(same_bytes(read_host_file(rcv + "/big.bin"), big));
    EXPECT_EQ(tree(rcv), std::vector<std::string>{"big.bin"});
}

// Refused before its data, with the reason on both sides, and the next file of the batch kept:
// a read-only file of the name, and a file of 200 KiB for a disk of 64 KiB.
TEST_F(Answers, RefusedFilesLetTheBatchGoOn) {
    struct Case {
        const char *what;
        const char *reason;
        bool small_disk;
    } cases[] = {
        {"a read-only target", "not writable", false},
        {"too big for the disk", "too big for the free space", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<Tmpfs> disk;
        if (c.small_disk) {
            disk.emplace(rcv, "64k");
            if (!disk->mounted()) CANNOT_RUN("cannot mount a tmpfs here: " + disk->why());
        }
        std::string refused = random_bytes(c.small_disk ? 200 * 1024 : 5000, 7);
        std::string kept = random_bytes(3000, 8);
        put_file(snd + "/A.BIN", refused, kStamp);
        put_file(snd + "/B.BIN", kept, kStamp);
        const std::string older = "an older file of the name";
        if (!c.small_disk) {
            put_file(rcv + "/a.bin", older, kStamp - 86400);
            ASSERT_EQ(chmod((rcv + "/a.bin").c_str(), 0444), 0);
        }
        Run r = transfer({"--mode", "binary", "A.BIN", "B.BIN"}, 2);
        EXPECT_TRUE(r.sender.exited && r.sender.code == 1) << r.sender.describe() << r.sender_err;
        EXPECT_TRUE(r.receiver.exited && r.receiver.code == 1) << r.receiver_err;
        const std::string line = std::string("A.BIN: Refused: ") + c.reason;
        EXPECT_TRUE(has_line_with(r.sender_err, "talliver_pc: " + line)) << r.sender_err;
        EXPECT_TRUE(has_line_with(r.receiver_err, "talliver_pc: " + line)) << r.receiver_err;
        EXPECT_LT(r.forward, refused.size()) << "refused before its data";
        EXPECT_TRUE(same_bytes(read_host_file(rcv + "/b.bin"), kept));
        std::vector<std::string> want = {"b.bin"};
        if (!c.small_disk) want.insert(want.begin(), "a.bin");
        EXPECT_EQ(tree(rcv), want);
        if (!c.small_disk) {
            EXPECT_EQ(read_host_file(rcv + "/a.bin"), older);
            chmod((rcv + "/a.bin").c_str(), 0644);
            std::filesystem::remove(rcv + "/a.bin");
        }
        std::filesystem::remove(rcv + "/b.bin");
    }
}

// S with " /U" after the name asks for updates: the file the receiver holds unchanged ends
// Skipped in its table, the other Complete, and the sender is back at its menu with no error
// waiting for a key, having sent the one file.
TEST_F(Answers, SWithUAfterTheNameSkipsWhatIsUnchanged) {
    const std::string same = random_bytes(3000, 11), changed = random_bytes(4000, 12);
    put_file(snd + "/SAME.BIN", same, kStamp);
    put_file(rcv + "/same.bin", same, kStamp);
    put_file(snd + "/NEW.BIN", changed, kStamp);
    put_file(rcv + "/new.bin", "the older one", kStamp - 86400);
    RelayedPair p(snd, rcv, {4 * kPaced});
    ASSERT_TRUE(start_receiving(p.receiver.term));
    ASSERT_TRUE(start_sending(p.sender.term, "*.BIN /U"));
    auto both_ended = [](const Snapshot &s) {
        bool skipped = false, complete = false;
        for (const StatusLine &l : history(s)) {
            skipped = skipped || (l.name == "SAME.BIN" && l.status == "Skipped");
            complete = complete || (l.name == "NEW.BIN" && l.status == "Complete");
        }
        return skipped && complete;
    };
    EXPECT_TRUE(p.receiver.term.wait_until(both_ended, "the receiver's table", kTransfer));
    EXPECT_TRUE(wait_at_menu(p.sender.term, kTransfer));
    EXPECT_LT(p.relay->delivered(Relay::Forward).size(), same.size() + changed.size());
    EXPECT_TRUE(same_bytes(read_host_file(rcv + "/new.bin"), changed));
    EXPECT_EQ(mtime_of(rcv + "/same.bin"), kStamp);
}

} // namespace
} // namespace e2e::xfer
