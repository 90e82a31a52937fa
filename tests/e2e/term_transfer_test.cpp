// talliver_pc and talliver_term joined by a socket pair: files travel both ways, byte for byte
// with their dates, and the connection test passes between the two editions.
#include "tests/e2e/term_common.h"

#include <algorithm>
#include <cstdio>

namespace e2e {
namespace {

struct File {
    const char *host;    // host name, as the receiver creates it
    const char *dos;     // the name typed and shown
    bool text;           // the automatic choice takes it as text
    std::string content; // text with Unix line ends, so that it comes back unchanged
    time_t when;
};

std::vector<File> sample_files() {
    std::string text;
    for (int i = 1; i <= 60; i++)
        text += "Line " + std::to_string(i) + " of the notes, with some words to fill it.\n";
    std::string binary;
    uint32_t x = 12345;
    for (int i = 0; i < 5197; i++) { // every byte value, CR, LF and Ctrl-Z among them
        x = x * 1103515245u + 12345u;
        binary += char(i < 256 ? 255 - i : int(x >> 16));
    }
    return {
        {"notes.txt", "NOTES.TXT", true, text, local_time(2019, 7, 14, 13, 45, 30)},
        {"data.bin", "DATA.BIN", false, binary, local_time(2003, 2, 28, 23, 59, 58)},
    };
}

// The line of a finished file, columns 5 to 75, once it has moved into the history. The
// receiver shows the size it expects from the length in 256-byte units, the sender the length.
std::string finished_line(const File &f, bool receiver) {
    long bytes = long(f.content.size());
    if (f.text)
        for (size_t p = f.content.find("\r\n"); p != std::string::npos;
             p = f.content.find("\r\n", p + 2))
            bytes--; // the line ends travel as LF
    long size = long(f.content.size());
    if (receiver) size = (std::max(size >> 8, 1L) + 1) * 256;
    char line[160];
    std::snprintf(line, sizeof line, "%-17s%5ldK %-6s   *%12s%7ld %3d  %-12s", f.dos,
                  std::max(size, 1024L) / 1024, f.text ? "Text" : "Binary", "", bytes, 100,
                  "Complete");
    return line;
}

// A receiver whose latest finished file is `f`, stamped and closed: its waiting box is back.
testing::AssertionResult wait_received(Terminal &t, const File &f) {
    std::string want = finished_line(f, true);
    return t.wait_until(
        [&](const Snapshot &s) {
            return s.cp437(17, 5, 71) == want &&
                   s.cp437(18, 5, 71).find_first_not_of(" *") == std::string::npos &&
                   s.has_text_at("Waiting for File...", 22, 31);
        },
        "the receiver back to waiting, with the line |" + want + "| on row 17");
}

// The menu waits again (the statistics no longer show zeros).
testing::AssertionResult wait_menu_back(Terminal &t) {
    return t.wait_until([](const Snapshot &s) { return at_menu(s) && s.cursor_visible; },
                        "the main menu");
}

// Sends `f` from the sender's current directory with the automatic choice of mode.
void send_file(Terminal &sender, const File &f) {
    sender.send("S");
    ASSERT_TRUE(sender.wait_text("Enter name of file(s) to SEND:", 6, 12));
    ASSERT_TRUE(sender.wait_cursor(7, 12));
    sender.send(f.dos);
    sender.send(key::Enter);
}

class TermTransfer : public testing::Test {
  protected:
    // talliver_pc as `a` and talliver_term as `b` on the pair's line, both menus waiting.
    // classic: both keep to the classic link (--classic), for what its pace and its table show.
    testing::AssertionResult start(Pair &pair, bool classic = false) {
        Spawn pc = spawn_in(TALLIVER_PC, pc_dir.path()),
              term = spawn_in(TALLIVER_TERM, term_dir.path());
        if (classic) pc.args = term.args = {"--classic"};
        pair.start(pc, term);
        if (auto r = wait_menu_back(pair.a); !r) return r;
        return wait_menu_back(pair.b);
    }
    TempDir pc_dir{"", "talliver-e2e-pc-"}, term_dir{"", "talliver-e2e-term-"};
};

TEST_F(TermTransfer, FilesGoToTheTerminalEditionAndBack) {
    std::vector<File> files = sample_files();
    for (const File &f : files)
        put_file(pc_dir.path() + "/" + f.host, f.content, f.when);
    Pair pair;
    Terminal &pc = pair.a, &term = pair.b;
    ASSERT_TRUE(start(pair));

    // Every file from `from` to `to`, which receives into `to_dir` and then takes its key.
    auto deliver = [&](Terminal &from, Terminal &to, const TempDir &to_dir, const char *to_name,
                       const char *original) {
        to.send("R");
        ASSERT_TRUE(to.wait_text("Waiting for File...", 22, 31));
        for (const File &f : files) {
            SCOPED_TRACE(std::string("to ") + to_name + ": " + f.dos);
            send_file(from, f);
            ASSERT_TRUE(wait_received(to, f));
            ASSERT_TRUE(wait_menu_back(from));
            std::string got = to_dir.path() + "/" + f.host;
            EXPECT_TRUE(read_host_file(got) == f.content) << got << " differs from " << original;
            EXPECT_EQ(mtime_of(got), f.when) << got;
        }
        to.send("x");
        ASSERT_TRUE(wait_menu_back(to));
    };
    // talliver_pc sends, talliver_term receives.
    ASSERT_NO_FATAL_FAILURE(deliver(pc, term, term_dir, "talliver_term", "what was sent"));
    // The originals go; talliver_term sends the copies back and talliver_pc receives them.
    for (const File &f : files)
        std::remove((pc_dir.path() + "/" + f.host).c_str());
    ASSERT_NO_FATAL_FAILURE(deliver(term, pc, pc_dir, "talliver_pc", "the original"));
    for (Terminal *t : {&pc, &term}) {
        t->send("Q");
        ExitStatus st = t->wait_exit();
        EXPECT_TRUE(st.exited && st.code == 0) << st.describe();
    }
}

// The terminal edition's tables with files in them: the finished file's line moves into the
// history above the current line, on the receiving side and on the sending side.
TEST_F(TermTransfer, FinishedLinesMoveIntoTheHistory) {
    File f = sample_files()[0];
    // A second file long enough (256 KiB) that the sender's table stays up, with the line of
    // the file before it in the history, for as long as the test looks; a key then stops it,
    // and the receiver keeps nothing of it.
    std::string long_text;
    while (long_text.size() < (256u << 10))
        long_text += "A line of the second file, which takes a while to go.\r\n";
    for (TempDir *dir : {&pc_dir, &term_dir})
        put_file(dir->path() + "/" + f.host, f.content, f.when);
    term_dir.write_file("zz_z.txt", long_text);
    Pair pair;
    Terminal &pc = pair.a, &term = pair.b;
    ASSERT_TRUE(start(pair, true)); // a long file still going when the key comes

    auto table = [&](const char *title, bool receiving) {
        ScreenModel m;
        m.frame(0, 0, 3, 79, 1);
        m.put(0, 29, "TALLIVER Version 2.01", true);
        m.put(2, 3, title, true);
        put_status_table(m);
        m.put(17, 5, finished_line(f, receiving));
        return m;
    };
    // Every row as modelled, the settings line and the current line aside.
    auto matches = [](const Snapshot &s, const ScreenModel &m) {
        for (int r = 0; r < 25; r++) {
            if (r == 1 || r == 18) continue;
            if (s.row_cp437(r) != m.row(r)) return false;
            for (int c = 0; c < 80; c++)
                if (m.highlighted(r, c) ? !s.at(r, c).highlighted() : !s.at(r, c).normal())
                    return false;
        }
        return true;
    };

    // talliver_term receives.
    term.send("R");
    ASSERT_TRUE(term.wait_text("Waiting for File...", 22, 31));
    send_file(pc, f);
    ASSERT_TRUE(wait_received(term, f));
    ScreenModel recv = table("Receiving Files", true);
    put_waiting_box(recv);
    EXPECT_TRUE(term.wait_until([&](const Snapshot &s) { return matches(s, recv); },
                                "the receive table with the finished line in the history"))
        << screen_matches(term.snapshot(), recv).message();
    ASSERT_TRUE(wait_menu_back(pc));
    term.send("x");
    ASSERT_TRUE(wait_menu_back(term));

    // talliver_term sends the file and then the long one.
    pc.send("R");
    ASSERT_TRUE(pc.wait_text("Waiting for File...", 22, 31));
    term.send("S");
    ASSERT_TRUE(term.wait_text("Enter name of file(s) to SEND:", 6, 12));
    term.send("*.TXT");
    term.send(key::Enter);
    ScreenModel sent = table("Sending Files", false);
    sent.put(2, 16, " Mode: Automatic Binary/Text");
    EXPECT_TRUE(term.wait_until(
        [&](const Snapshot &s) { return matches(s, sent) && s.has_text_at("ZZ_Z.TXT", 18, 5); },
        "the send table with the finished line in the history and ZZ_Z.TXT going"))
        << screen_matches(term.snapshot(), sent).message();
    term.send("x");
    EXPECT_TRUE(term.wait_until(
        [](const Snapshot &s) {
            return s.has_text_at("Press:", 6, 22) && s.cursor_row == 6 && s.cursor_col == 29;
        },
        "the main menu after the key"));
    pc.send("x");
    EXPECT_TRUE(wait_menu_back(pc));
    EXPECT_FALSE(std::filesystem::exists(pc_dir.path() + "/zz_z.txt"));
    EXPECT_TRUE(read_host_file(pc_dir.path() + "/" + f.host) == f.content);
}

// "T" on both editions: each end sees the other answering and 2000 characters in a row match.
TEST_F(TermTransfer, ConnectionTestPassesBetweenTheEditions) {
    Pair pair;
    Terminal &pc = pair.a, &term = pair.b;
    ASSERT_TRUE(start(pair));
    pc.send("T");
    term.send("T");
    for (Terminal *t : {&pc, &term}) {
        SCOPED_TRACE(t == &pc ? "talliver_pc" : "talliver_term");
        EXPECT_TRUE(t->wait_until(
            [](const Snapshot &s) {
                return s.has_text_at("Local Loopback Test...Passed.", 7, 0) &&
                       s.has_text_at("Remote System Connect Test...", 10, 0) &&
                       s.has_text_at("Passed", 10, 30) && s.has_text_at(" ", 15, 14) &&
                       s.has_text_at("*", 15, 24);
            },
            "\"Passed\" at row 10, column 30, with the marker under \"Connected\""));
    }
    for (Terminal *t : {&pc, &term})
        t->send(key::Esc);
    EXPECT_TRUE(wait_menu_back(pc));
    EXPECT_TRUE(wait_menu_back(term));
}

} // namespace
} // namespace e2e
