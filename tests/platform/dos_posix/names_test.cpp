// 8.3 names, DOS wildcard matching and aliases.
#include "platform/dos_posix/dos_internal.h"
#include "tests/platform/dos_posix/dos_fakes.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace dosimpl;

TEST(Names, WildcardTable) {
    struct Case {
        const char *pattern, *name;
        bool match;
    } cases[] = {
        {"*.*", "README.TXT", true},
        {"*.*", "README", true},
        {"*.*", "..", true},
        {"*", "README", true},
        {"*", "README.TXT", false}, // * alone: names without extension
        {"*", "..", true},
        {"*.", "README", true},
        {"*.", "A.B", false},
        {"*.TXT", "A.TXT", true},
        {"*.TXT", "A.TX", false},
        {"*.TXT", "A.TXTX", false},
        {"A?.TXT", "A.TXT", true}, // ? at the end of a part matches nothing too
        {"A?.TXT", "AB.TXT", true},
        {"A?.TXT", "ABC.TXT", false},
        {"?A.TXT", "A.TXT", false}, // ... but not inside it
        {"*.?", "A", true},
        {"*.?", "A.B", true},
        {"*.?", "A.BC", false},
        {"R*E.TXT", "README.TXT", true}, // * fills the rest of its part
        {"R*E.TXT", "RX.TXT", true},
        {"README.T*", "README.TXT", true},
        {"README.T*", "README", false},
        {"????????.???", "ABCDEFGH.XYZ", true},
        {"???", "ABCD", false},
        {"LONGFILENAME.TXT", "LONGFILE.TXT", true}, // a long part is cut to 8.3
        {"FOO", "FOO", true},
        {"FOO", "FOO.C", false},
        {"A.B.C", "A.B", false},
        {"", "A", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

TEST(Names, Valid83Table) {
    struct Case {
        const char *name;
        bool valid;
    } cases[] = {
        {"README.TXT", true}, {"A", true},         {"ABCDEFGH.XYZ", true},
        {"A~1.TXT", true},    {"$#&!.{}", true},   {"ABCDEFGHI", false},
        {"A.BCDE", false},    {"A.", false},       {".A", false},
        {"A B", false},       {"A+B", false},      {"A.B.C", false},
        {"a.txt", false},     {"\xc3\x89", false}, {"", false},
        {"A[1]", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(valid_83(c.name), c.valid) << c.name;
}

// Host names in bytewise order and the DOS names they get.
static std::vector<std::string> names_for(std::vector<std::string> hosts) {
    std::vector<DirEntry> entries;
    std::sort(hosts.begin(), hosts.end());
    for (const std::string &h : hosts)
        entries.push_back({h, ""});
    assign_dos_names(entries);
    std::vector<std::string> dos;
    for (const DirEntry &e : entries)
        dos.push_back(e.host + "=" + e.dos);
    return dos;
}

TEST(Names, AliasTable) {
    using V = std::vector<std::string>;
    struct Case {
        V hosts, expect;
    } cases[] = {
        {{"readme.txt"}, {"readme.txt=README.TXT"}},
        {{"ReadMe.Txt", "other"}, {"ReadMe.Txt=README.TXT", "other=OTHER"}},
        // the same name in two cases: neither is unique, both get aliases
        {{"README.TXT", "readme.txt"}, {"README.TXT=README~1.TXT", "readme.txt=README~2.TXT"}},
        // an alias never takes a real 8.3 name
        {{"Long File Name.txt", "longfi~1.txt"},
         {"Long File Name.txt=LONGFI~2.TXT", "longfi~1.txt=LONGFI~1.TXT"}},
        {{".bashrc", ".profile"}, {".bashrc=BASHRC~1", ".profile=PROFIL~1"}},
        {{"archive.tar.gz"}, {"archive.tar.gz=ARCHIV~1.GZ"}},
        {{"page.html"}, {"page.html=PAGE~1.HTM"}},
        {{"caf\xc3\xa9.txt"}, {"caf\xc3\xa9.txt=CAF_~1.TXT"}},
        {{"a+b.c"}, {"a+b.c=A_B~1.C"}},
        {{"foo", "foo."}, {"foo=FOO", "foo.=FOO~1"}},
        {{"..."}, {"...=_~1"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(names_for(c.hosts), c.expect);
}

TEST(Names, AliasNumbersFollowHostOrderPastNine) {
    std::vector<std::string> hosts, expect;
    for (int i = 0; i < 11; i++)
        hosts.push_back("abcdefgh" + std::to_string(i) + ".txt");
    std::sort(hosts.begin(), hosts.end()); // ...0, ...1, ...10, ...2
    for (int i = 0; i < 11; i++) {
        std::string n = std::to_string(i + 1);
        expect.push_back(hosts[i] + "=" + std::string("ABCDEFGH").substr(0, 7 - n.size()) + "~" +
                         n + ".TXT");
    }
    EXPECT_EQ(names_for(hosts), expect);
}

TEST(Names, ListingIsSortedAndStable) {
    dostest::TempTree t;
    for (const char *n : {"zeta file", "Alpha long name", "alpha long name", "b.txt", ".dot"})
        t.file(n, "x");
    std::vector<DirEntry> first, second;
    ASSERT_EQ(list_dir(t.root, first), 0);
    ASSERT_EQ(list_dir(t.root, second), 0);
    std::vector<std::string> got;
    for (size_t i = 0; i < first.size(); i++) {
        got.push_back(first[i].host + "=" + first[i].dos);
        EXPECT_EQ(first[i].dos, second[i].dos);
    }
    EXPECT_EQ(got, (std::vector<std::string>{".dot=DOT~1", "Alpha long name=ALPHAL~1",
                                             "alpha long name=ALPHAL~2", "b.txt=B.TXT",
                                             "zeta file=ZETAFI~1"}));
}

// Thousands of long names that start alike share one run of numbers, through every width of
// the number, each alias once; a name of the first kind keeps its own name out of the run.
TEST(Names, ManyAliasesOfOneStartAreNumberedInOrder) {
    std::vector<DirEntry> entries;
    char host[32];
    for (int i = 0; i < 20000; i++) {
        snprintf(host, sizeof host, "longname_%05d.txt", i);
        entries.push_back({host, ""});
    }
    entries.push_back({"longna~3.txt", ""}); // stands for itself: ~3 is not free
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry &a, const DirEntry &b) { return a.host < b.host; });
    assign_dos_names(entries);
    std::vector<std::string> got;
    for (const DirEntry &e : entries)
        if (e.host[6] != '~') got.push_back(e.dos);
    ASSERT_EQ(got.size(), 20000u);
    EXPECT_EQ(got[0], "LONGNA~1.TXT");
    EXPECT_EQ(got[1], "LONGNA~2.TXT");
    EXPECT_EQ(got[2], "LONGNA~4.TXT");
    EXPECT_EQ(got[7], "LONGNA~9.TXT");
    EXPECT_EQ(got[8], "LONGN~10.TXT");
    EXPECT_EQ(got[97], "LONGN~99.TXT");
    EXPECT_EQ(got[98], "LONG~100.TXT");
    EXPECT_EQ(got[998], "LON~1000.TXT");
    EXPECT_EQ(got[9998], "LO~10000.TXT");
    EXPECT_EQ(got[19999], "LO~20001.TXT");
    std::sort(got.begin(), got.end());
    EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end()) << "an alias twice";
}

// What dir_index gives for a directory: host=DOS for each entry, or the DOS names alone.
static std::vector<std::string> listed(const std::string &dir, bool hosts = true) {
    int err;
    const DirIndex *index = dir_index(dir, err);
    std::vector<std::string> r;
    if (index)
        for (const DirEntry &e : *index)
            r.push_back(hosts ? e.host + "=" + e.dos : e.dos);
    return r;
}

// In a directory of many long names that start alike, each keeps its alias while names of the
// same start come and go before them, by us and by others, and while its listing is dropped.
TEST(Names, ManyAliasesOfOneStartStayWhileNeighboursChange) {
    dostest::TempTree t;
    char host[32];
    for (int i = 0; i < 10000; i++) {
        snprintf(host, sizeof host, "longname_%05d.txt", i);
        t.file(host, "");
    }
    auto names = [&] { return listed(t.root); };
    std::vector<std::string> first = names();
    ASSERT_EQ(first.size(), 10000u);
    EXPECT_EQ(first[0], "longname_00000.txt=LONGNA~1.TXT");
    EXPECT_EQ(first[9999], "longname_09999.txt=LO~10000.TXT");
    t.file("longname_.txt", ""); // sorts first
    std::vector<std::string> now = names();
    EXPECT_EQ(now[0], "longname_.txt=LO~10001.TXT");
    EXPECT_EQ(std::vector<std::string>(now.begin() + 1, now.end()), first);
    OwnChange change(t.root);
    ASSERT_EQ(rename(t.at("longname_.txt").c_str(), t.at("longname .txt").c_str()), 0);
    change.done("longname_.txt", "longname .txt");
    dostest::list_other_dirs();
    now = names();
    EXPECT_EQ(now[0], "longname .txt=LO~10001.TXT"); // the number it left is the first free
    EXPECT_EQ(std::vector<std::string>(now.begin() + 1, now.end()), first);
}

// A listing is kept until the directory changes: a name made, removed or renamed by anyone
// shows at the next lookup, beside the aliases the others hold.
TEST(Names, KeptListingFollowsEveryChange) {
    dostest::TempTree t;
    t.file("long file one", "x");
    auto names = [&] { return listed(t.root, false); };
    // A directory changed long ago: its listing is kept, and a change is still seen.
    auto age = [&] {
        timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, t.root.c_str(), old, 0), 0);
    };
    age();
    EXPECT_EQ(names(), std::vector<std::string>{"LONGFI~1"});
    EXPECT_EQ(names(), std::vector<std::string>{"LONGFI~1"});
    t.file("a long file", "x"); // sorts first: takes ~1
    EXPECT_EQ(names(), (std::vector<std::string>{"ALONGF~1", "LONGFI~1"}));
    age();
    EXPECT_EQ(names(), (std::vector<std::string>{"ALONGF~1", "LONGFI~1"}));
    ASSERT_EQ(rename((t.root + "/a long file").c_str(), (t.root + "/long file 0").c_str()), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"LONGFI~2", "LONGFI~1"})); // sorts first, new
    ASSERT_EQ(unlink((t.root + "/long file 0").c_str()), 0);
    EXPECT_EQ(names(), std::vector<std::string>{"LONGFI~1"});
    int err;
    const DirIndex *index = dir_index(t.root, err);
    ASSERT_TRUE(index);
    const DirEntry *e = by_dos_name(index, "LONGFI~1");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->host, "long file one");
    EXPECT_EQ(by_host_name(index, "long file one"), e);
    EXPECT_EQ(by_dos_name(index, "LONGFI~2"), nullptr);
}

// A DOS name once given stays with its entry while the entry is there, whatever comes and goes
// beside it and whoever makes the change: neighbours that sort before it, a real 8.3 name equal
// to the alias it holds (that file gets an alias of its own), a second name alike in upper case,
// its directory's listing dropped meanwhile. A number that went is free for the next new name,
// and names that come together are numbered in sorted order.
TEST(Names, ANameStaysWithItsEntryWhileItIsThere) {
    using V = std::vector<std::string>;
    struct Step {
        V changes; // "+name" made, "-name" removed, by someone else; "+!name", "-!name" by this
                   // process; "walk": many other directories listed
        V expect;  // host=DOS afterwards
    };
    struct Case {
        const char *what;
        V start;
        std::vector<Step> steps;
    } cases[] = {
        {"a neighbour that sorts first",
         {"long file one"},
         {{{"+long file 0"}, {"long file 0=LONGFI~2", "long file one=LONGFI~1"}},
          {{"-long file 0"}, {"long file one=LONGFI~1"}},
          {{"+long file 00", "+long file 0"},
           {"long file 0=LONGFI~2", "long file 00=LONGFI~3", "long file one=LONGFI~1"}},
          {{"-long file 0"}, {"long file 00=LONGFI~3", "long file one=LONGFI~1"}},
          {{"+long file 000"},
           {"long file 00=LONGFI~3", "long file 000=LONGFI~2", "long file one=LONGFI~1"}}}},
        {"a neighbour of ours",
         {"long file one"},
         {{{"+!long file 0"}, {"long file 0=LONGFI~2", "long file one=LONGFI~1"}},
          {{"-!long file 0"}, {"long file one=LONGFI~1"}},
          {{"+!long file 00"}, {"long file 00=LONGFI~2", "long file one=LONGFI~1"}}}},
        {"the listing dropped between looks",
         {"long file one"},
         {{{"walk", "+long file 0", "walk"}, {"long file 0=LONGFI~2", "long file one=LONGFI~1"}},
          {{"-long file 0", "walk"}, {"long file one=LONGFI~1"}}}},
        {"a real name equal to a held alias",
         {"talliver notes"},
         {{{"+TALLIV~1"}, {"TALLIV~1=TALLIV~2", "talliver notes=TALLIV~1"}},
          {{"-talliver notes"}, {"TALLIV~1=TALLIV~2"}}}},
        {"a real name of ours equal to a held alias",
         {"talliver notes"},
         {{{"+!talliv~1"}, {"talliver notes=TALLIV~1", "talliv~1=TALLIV~2"}},
          {{"-!talliver notes", "+!talliver other"},
           {"talliver other=TALLIV~1", "talliv~1=TALLIV~2"}}}},
        {"a real name that held a number goes",
         {"long name.txt", "longna~1.txt"},
         {{{"-longna~1.txt"}, {"long name.txt=LONGNA~2.TXT"}},
          {{"+long name 2.txt"}, {"long name 2.txt=LONGNA~1.TXT", "long name.txt=LONGNA~2.TXT"}}}},
        {"a second name alike in upper case",
         {"readme.txt"},
         {{{"+README.TXT"}, {"README.TXT=README~1.TXT", "readme.txt=README.TXT"}},
          {{"-readme.txt"}, {"README.TXT=README~1.TXT"}}}},
    };
    for (const Case &c : cases) {
        dostest::TempTree t;
        for (const std::string &n : c.start)
            t.file(n, "x");
        auto names = [&] { return listed(t.root); };
        names();
        for (const Step &step : c.steps) {
            for (const std::string &ch : step.changes) {
                bool own = ch.size() > 1 && ch[1] == '!';
                std::string n = ch.substr(own ? 2 : 1), path = t.at(n);
                if (ch == "walk") {
                    dostest::list_other_dirs();
                } else if (ch[0] == '+' && own) {
                    OwnChange change(t.root);
                    int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
                    ASSERT_GE(fd, 0) << path;
                    close(fd);
                    change.done("", n);
                } else if (ch[0] == '+') {
                    t.file(n, "x");
                } else {
                    ASSERT_EQ(own ? unlink_own(path) : unlink(path.c_str()), 0) << path;
                }
            }
            EXPECT_EQ(names(), step.expect) << c.what << ", after " << step.changes.back();
        }
    }
}

// What a fresh read of the directory gives: every entry, sorted, with its DOS name, keeping those
// that `held` gave.
static std::vector<std::string> fresh_names(const std::string &dir,
                                            const std::vector<DirEntry> *held = nullptr) {
    std::vector<DirEntry> entries;
    DIR *d = opendir(dir.c_str());
    while (struct dirent *de = d ? readdir(d) : nullptr)
        if (std::string(de->d_name) != "." && std::string(de->d_name) != "..")
            entries.push_back({de->d_name, ""});
    if (d) closedir(d);
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry &a, const DirEntry &b) { return a.host < b.host; });
    assign_dos_names(entries, held);
    std::vector<std::string> r;
    for (const DirEntry &e : entries)
        r.push_back(e.host + "=" + e.dos);
    return r;
}

// The kept index follows this process's own changes (names made, removed and renamed, each told
// through OwnChange) without reading the directory again, and every DOS name is the one a fresh
// read that keeps the names given before gives: names that stand for themselves, names alike in
// upper case, names that look like aliases, and long names of one start, past nine. A name once
// given stays while its entry does.
TEST(Names, KeptIndexFollowsOwnChangesAsAFreshReadWould) {
    dostest::TempTree t;
    std::vector<std::string> pool = {
        "a.txt",         "A.TXT",        "b.txt",          "longna~1.txt", "LONGNA~2.TXT",
        "longname.text", ".hidden file", ".abcdefgh.tal",  "x y",          "readme",
        "README",        "zz~1",         "abcdefghijk",    "abcdefgh~1",   "abcdef~1.tal",
        "longna~9.txt",  "LONGN~10.TXT", "other long one", "A.txt",        "ReadMe"};
    for (int i = 0; i < 14; i++)
        pool.push_back("long name " + std::to_string(i) + ".txt");
    int err;
    ASSERT_TRUE(dir_index(t.root, err));
    uint64_t reads = dir_reads();
    std::mt19937 rng(7);
    std::vector<std::string> present;
    std::vector<DirEntry> before;
    auto absent = [&] {
        std::vector<std::string> a;
        for (const std::string &n : pool)
            if (std::find(present.begin(), present.end(), n) == present.end()) a.push_back(n);
        return a;
    };
    for (int step = 0; step < 3000; step++) {
        std::vector<std::string> free_names = absent();
        int op = present.empty() ? 0 : free_names.empty() ? 1 : int(rng() % 3);
        std::string what;
        if (op == 0) { // a new file
            std::string n = free_names[rng() % free_names.size()];
            OwnChange change(t.root);
            int fd = open((t.root + "/" + n).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
            ASSERT_GE(fd, 0) << n;
            close(fd);
            change.done("", n);
            present.push_back(n);
            what = "made " + n;
        } else if (op == 1) { // a file removed
            size_t i = rng() % present.size();
            OwnChange change(t.root);
            ASSERT_EQ(unlink((t.root + "/" + present[i]).c_str()), 0);
            change.done(present[i], "");
            what = "removed " + present[i];
            present.erase(present.begin() + long(i));
        } else { // a file renamed to a new name
            size_t i = rng() % present.size();
            std::string n = free_names[rng() % free_names.size()];
            OwnChange change(t.root);
            ASSERT_EQ(rename((t.root + "/" + present[i]).c_str(), (t.root + "/" + n).c_str()), 0);
            change.done(present[i], n);
            what = "renamed " + present[i] + " to " + n;
            present[i] = n;
        }
        const DirIndex *index = dir_index(t.root, err);
        ASSERT_TRUE(index);
        std::vector<std::string> kept;
        for (const DirEntry &e : *index) {
            kept.push_back(e.host + "=" + e.dos);
            EXPECT_EQ(by_host_name(index, e.host), &e);
            if (!e.dos.empty()) {
                EXPECT_EQ(by_dos_name(index, e.dos), &e) << e.dos;
            }
        }
        ASSERT_EQ(kept, fresh_names(t.root, &before)) << "step " << step << ": " << what;
        for (const DirEntry &e : before)
            if (const DirEntry *now = by_host_name(index, e.host)) {
                ASSERT_EQ(now->dos, e.dos) << "step " << step << ": " << what;
            }
        before = *index;
    }
    // Read again only now and then (a second of kept changes), not for each change.
    EXPECT_LT(dir_reads() - reads, 5u);
}

// A change by someone else meanwhile is not taken for ours: the directory is read again.
TEST(Names, OwnChangeAfterAnotherChangeReadsTheDirectoryAgain) {
    dostest::TempTree t;
    t.file("long file one", "x");
    int err;
    ASSERT_TRUE(dir_index(t.root, err));
    usleep(20000);              // the next change gets a new stamp
    t.file("a long file", "x"); // someone else: sorts first, takes ~1
    OwnChange change(t.root);
    int fd = open((t.root + "/long file two").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    change.done("", "long file two");
    const DirIndex *index = dir_index(t.root, err);
    ASSERT_TRUE(index);
    std::vector<std::string> kept;
    for (const DirEntry &e : *index)
        kept.push_back(e.host + "=" + e.dos);
    EXPECT_EQ(kept, fresh_names(t.root));
    EXPECT_EQ(kept.size(), 3u);
}
