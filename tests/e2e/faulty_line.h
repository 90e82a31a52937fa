// Scripted runs over a line that damages bytes where the test says: `send` on one side,
// `receive` on the other, joined by a relay of the test that flips or drops exactly the bytes
// at the positions given, each way, the same on every run; then whether every file arrived as
// it was sent.
#pragma once

#include "tests/e2e/scripted_util.h"

#include <string>
#include <vector>

namespace e2e::xfer {

// One batch of `send` to `receive` over a faulty line, run to the end of both when constructed.
class FaultyTransfer {
  public:
    struct File {
        std::string name; // DOS name, upper case
        std::string bytes;
    };
    struct Setup {
        std::vector<File> files;                 // one batch, in this order
        std::vector<Relay::Fault> forward, back; // sender to receiver, receiver to sender
        std::vector<std::string> send_options, receive_options; // such as "--classic"
        const char *sender = TALLIVER_PC, *receiver = TALLIVER_PC;
        double bytes_per_second = 0; // 0: as fast as the sockets go
    };

    explicit FaultyTransfer(Setup s) : setup(std::move(s)) {
        std::vector<std::string> send = {"send"};
        send.insert(send.end(), setup.send_options.begin(), setup.send_options.end());
        for (size_t i = 0; i < setup.files.size(); i++) {
            put_file(snd_ + "/" + setup.files[i].name, setup.files[i].bytes, stamp(i));
            send.push_back(setup.files[i].name);
        }
        // It ends after the batch's last file; the idle limit only ends a run gone wrong.
        std::vector<std::string> receive = {"receive", "--count",
                                            std::to_string(setup.files.size()), "--idle", "10"};
        receive.insert(receive.end(), setup.receive_options.begin(), setup.receive_options.end());
        receive.push_back(rcv_);
        Relay::Options line{setup.bytes_per_second};
        line.faults[Relay::Forward] = setup.forward;
        line.faults[Relay::Back] = setup.back;
        Relayed run(scripted(setup.sender, snd_, send),
                    scripted(setup.receiver, scratch_dir(), receive), std::move(line));
        sender = run.one.term.wait_exit(kTransfer);
        receiver = run.two.term.wait_exit(kTransfer);
        sender_err = run.one.term.stderr_text();
        receiver_err = run.two.term.stderr_text();
        forward = run.relay->delivered(Relay::Forward);
        back = run.relay->delivered(Relay::Back);
        taken[Relay::Forward] = run.relay->taken(Relay::Forward);
        taken[Relay::Back] = run.relay->taken(Relay::Back);
        flips = run.relay->flips();
        drops = run.relay->drops();
    }

    // Both ended with status 0, and the receiving directory holds the batch and nothing else:
    // each file under its lower-case name, byte for byte, with its time.
    testing::AssertionResult arrived_identical() const {
        auto fail = [&] { return testing::AssertionFailure() << describe(); };
        if (!(sender.exited && sender.code == 0)) return fail() << "\nthe sender's status";
        if (!(receiver.exited && receiver.code == 0)) return fail() << "\nthe receiver's status";
        std::vector<std::string> names;
        for (const File &f : setup.files)
            names.push_back(to_lower(f.name));
        std::sort(names.begin(), names.end());
        if (tree(rcv_) != names)
            return fail() << "\nthe receiver's directory: " << join(tree(rcv_));
        for (size_t i = 0; i < setup.files.size(); i++) {
            std::string path = rcv_ + "/" + to_lower(setup.files[i].name);
            if (auto same = same_bytes(read_host_file(path), setup.files[i].bytes); !same)
                return fail() << "\n" << setup.files[i].name << ": " << same.message();
            if (mtime_of(path) != stamp(i))
                return fail() << "\n" << setup.files[i].name << ": its time changed";
        }
        return testing::AssertionSuccess();
    }

    // Every fault asked for lay within what crossed the line that way: a fault beyond it tested
    // nothing.
    testing::AssertionResult faults_reached() const {
        const std::vector<Relay::Fault> *faults[2] = {&setup.forward, &setup.back};
        for (int d = 0; d < 2; d++)
            for (const Relay::Fault &f : *faults[d])
                if (f.at >= taken[d])
                    return testing::AssertionFailure()
                           << "the fault at byte " << f.at << (d ? " back" : " forward")
                           << " was never reached: " << taken[d] << " bytes went that way";
        return testing::AssertionSuccess();
    }

    // Both statuses and standard errors, and what crossed the line: for a failure's message.
    std::string describe() const {
        return "sender " + sender.describe() + "\n" + sender_err + "receiver " +
               receiver.describe() + "\n" + receiver_err + std::to_string(taken[0]) +
               " bytes forward, " + std::to_string(taken[1]) + " back; " + std::to_string(flips) +
               " flipped, " + std::to_string(drops) + " dropped";
    }

    const Setup setup;
    ExitStatus sender, receiver;
    std::string sender_err, receiver_err;
    std::string forward, back;  // what the relay delivered each way
    uint64_t taken[2] = {0, 0}; // bytes the relay read each way, lost ones included
    unsigned flips = 0, drops = 0;

  private:
    static time_t stamp(size_t i) { return kStamp - time_t(i) * 86400; } // a day apart

    TempDir base_{"/tmp", "FL"};
    std::string snd_ = base_.make_dir("SND"), rcv_ = base_.make_dir("RCV");
};

// Whether `program COMMAND --help` lists the option: for a table that runs once an option it
// needs exists.
inline bool takes_option(const char *program, const std::string &command,
                         const std::string &option) {
    Terminal t;
    Spawn s = scripted(program, scratch_dir(), {command, "--help"});
    s.env = {"TALLIVER_COM1=none"};
    t.start(s);
    t.wait_exit();
    return t.stdout_text().find(option) != std::string::npos;
}

} // namespace e2e::xfer
