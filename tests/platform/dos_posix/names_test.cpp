// 8.3 names, DOS wildcard matching and aliases.
#include "platform/dos_posix/dos_internal.h"
#include "tests/platform/dos_posix/dos_fakes.h"

#include <algorithm>
#include <gtest/gtest.h>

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
