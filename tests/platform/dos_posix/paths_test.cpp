// Drives, DOS path resolution, the current directory and the translated PATH.
#include "layer/dos.h"
#include "platform/dos_posix/dos_internal.h"
#include "platform/dos_posix/dos_platform.h"
#include "tests/platform/dos_posix/dos_fakes.h"

#include <cerrno>
#include <climits>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace dosimpl;

namespace {

// Fixture for the path tests: a fresh tree that the expectations reach as D:, while C: starts at
// the host's root directory until a test sets TALLIVER_DRIVE_C. Results are read back through
// where() and cwd(), so a table can hold host paths, error codes and DOS directories as plain
// strings.
class Paths : public ::testing::Test {
  protected:
    dostest::TempTree t;
    void SetUp() override {
        t.dir("Work/long directory");
        t.dir("sub/deeper");
        t.file("Work/Report.txt", "r");
        t.file("Work/long name file.txt", "l");
        // Two names that differ only in case both lose the plain DOS name. Aliases are numbered in
        // bytewise order, where capitals come first, so BOTH.TXT is BOTH~1.TXT and both.txt is
        // BOTH~2.TXT.
        t.file("Work/both.txt", "lower");
        t.file("Work/BOTH.TXT", "upper");
        t.file("file.txt", "f");
        dostest::use_drives(t.root, t.root);
    }
    // The host path a DOS path resolves to, relative to the tree, or "E<errno>".
    std::string where(const std::string &dos, ResolveMode mode = RESOLVE_EXISTING) {
        Resolved r;
        if (int err = resolve(dos, mode, r)) return "E" + std::to_string(err);
        std::string host = host_path(r.loc);
        std::string rel = host.compare(0, t.root.size(), t.root) == 0
                              ? host.substr(std::min(host.size(), t.root.size() + 1))
                              : host;
        // Only RESOLVE_CREATE is expected to succeed for a name that is not there yet; the "new:"
        // prefix keeps that apart from finding an existing file.
        return (r.exists ? "" : "new:") + rel;
    }
    std::string cwd() {
        char buf[128];
        return dos_get_current_dir(buf, sizeof buf) == 0 ? buf : "(fails)";
    }
};

// Builds the same text as where() returns for a failed resolve, so errors and paths share one
// expect column.
std::string E(int err) {
    return "E" + std::to_string(err);
}

} // namespace

// The rows that climb past the root end in names such as FILE.TXT that do exist at the root: a
// resolver that merely stopped at the root would find the file and fail here. D:\FILE. asks for a
// name without extension, so file.txt does not answer to it.
TEST_F(Paths, ResolutionTable) {
    struct Case {
        const char *dos;
        std::string expect;
    } cases[] = {
        {"D:\\WORK\\REPORT.TXT", "Work/Report.txt"},
        {"d:/work/report.txt", "Work/Report.txt"},
        {"D:\\Work\\report.TXT", "Work/Report.txt"},
        {"D:\\WORK\\LONGNA~1.TXT", "Work/long name file.txt"},
        {"D:\\WORK\\LONGDI~1\\", "Work/long directory"},
        {"D:\\WORK\\BOTH~1.TXT", "Work/BOTH.TXT"},
        {"D:\\WORK\\BOTH~2.TXT", "Work/both.txt"},
        {"D:\\WORK\\BOTH.TXT", E(ENOENT)}, // two host names claim it: neither is seen as it
        {"D:\\WORK\\LONGNAMEFILE.TXT", E(ENOENT)},
        {"D:\\SUB\\DEEPER\\..\\..\\FILE.TXT", "file.txt"},
        {"D:\\SUB\\.\\DEEPER\\.", "sub/deeper"},
        {"D:\\FILE.", E(ENOENT)},
        {"D:\\FILE.TXT.", "file.txt"},
        {"D:\\", ""},
        {"D:\\..", E(ENOENT)}, // never above a drive's root
        {"D:\\SUB\\..\\..\\FILE.TXT", E(ENOENT)},
        {"D:\\SUB\\..\\..\\..\\..\\..\\ETC\\PASSWD", E(ENOENT)},
        {"D:\\FILE.TXT\\X", E(ENOTDIR)},
        {"D:\\NOPE\\X", E(ENOENT)},
        {"D:\\W*\\REPORT.TXT", E(ENOENT)},
        {"Q:\\X", E(ENOENT)}, // no such drive
        {"1:\\X", E(ENOENT)},
        {"D:\\WORK\\A:B", E(ENOENT)},
        {"D:REPORT.TXT", E(ENOENT)}, // relative to D:'s current directory, its root
        {"D:FILE.TXT", "file.txt"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(where(c.dos), c.expect) << c.dos;
}

// With RESOLVE_CREATE an existing file still wins, under its own host spelling: REPORT.TXT gives
// Work/Report.txt, without "new:". Otherwise the last part must be a valid 8.3 name (EINVAL if
// not), while a wildcard or a missing parent gives ENOENT.
TEST_F(Paths, NewNamesAreLowerCaseOnTheHost) {
    struct Case {
        const char *dos;
        std::string expect;
    } cases[] = {
        {"D:\\WORK\\NEW.TXT", "new:Work/new.txt"},
        {"D:\\WORK\\REPORT.TXT", "Work/Report.txt"},
        {"D:\\WORK\\X~1", "new:Work/x~1"},
        {"D:\\WORK\\BOTH.TXT", E(EEXIST)}, // the host name is taken under another DOS name
        {"D:\\WORK\\A+B", E(EINVAL)},
        {"D:\\WORK\\TOOLONGNAME", E(EINVAL)},
        {"D:\\WORK\\A*", E(ENOENT)},
        {"D:\\NOPE\\NEW.TXT", E(ENOENT)},
        {"D:\\WORK\\...", E(EINVAL)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(where(c.dos, RESOLVE_CREATE), c.expect) << c.dos;
}

TEST_F(Paths, Drives) {
    // E: points at nothing and F: at a regular file. The variables take effect only when the drive
    // table is rebuilt from them, so reset_drives has to come after every setenv.
    setenv("TALLIVER_DRIVE_E", (t.root + "/nothing-here").c_str(), 1);
    setenv("TALLIVER_DRIVE_F", t.at("file.txt").c_str(), 1);
    reset_drives(dosplat::drive_roots_from_env());
    // Drive numbers count from zero: 0 is A:, 2 is C:, 3 is D:, and 26 is one past Z:.
    EXPECT_FALSE(dos_drive_exists(0));
    EXPECT_TRUE(dos_drive_exists(2));
    EXPECT_TRUE(dos_drive_exists(3));
    EXPECT_FALSE(dos_drive_exists(4)); // not a directory: the drive is absent
    EXPECT_FALSE(dos_drive_exists(5));
    EXPECT_FALSE(dos_drive_exists(26));
    EXPECT_EQ(dos_get_drive(), 2); // the host cwd lies on C: too, which is kept
    // The call returns 4 here, not the index 3 of the drive it selects.
    EXPECT_EQ(dos_set_drive(3), 4);
    EXPECT_EQ(dos_get_drive(), 3);
    EXPECT_EQ(cwd(), "D:\\");
    dos_set_drive(25); // absent: nothing changes
    EXPECT_EQ(dos_get_drive(), 3);
    // Without a drive letter the path belongs to the current drive, now D:.
    EXPECT_EQ(where("\\FILE.TXT"), "file.txt");
}

TEST_F(Paths, HostCwdOnAnotherDriveOnlyWhenCDoesNotHoldIt) {
    setenv("TALLIVER_DRIVE_C", t.at("sub").c_str(), 1);
    // The host directory must be set before reset_drives, which picks the starting drive from it.
    // Here C: covers only sub, so D: is the one that holds Work/long directory.
    ASSERT_EQ(chdir(t.at("Work/long directory").c_str()), 0);
    reset_drives(dosplat::drive_roots_from_env());
    EXPECT_EQ(dos_get_drive(), 3);
    EXPECT_EQ(cwd(), "D:\\WORK\\LONGDI~1");
    EXPECT_EQ(where("C:\\DEEPER"), "sub/deeper");
}

TEST_F(Paths, CurrentDirectoryInDosForm) {
    ASSERT_EQ(chdir(t.at("Work/long directory").c_str()), 0);
    reset_drives(dosplat::drive_roots_from_env());
    std::string dos = cwd();
    std::string tree;
    // The tree's own DOS form depends on where the temporary directory lies, so it is computed
    // rather than written out.
    ASSERT_TRUE(host_to_dos(t.root, tree));
    EXPECT_EQ(dos, tree + "\\WORK\\LONGDI~1");
    EXPECT_EQ(dos.substr(0, 7), "C:\\TMP\\");
    for (char c : dos)
        EXPECT_FALSE(c >= 'a' && c <= 'z') << dos;
    char small[8];
    EXPECT_NE(dos_get_current_dir(small, sizeof small), 0);
    // The DOS form leads back to the same place.
    EXPECT_EQ(dos_change_dir(".."), 0);
    EXPECT_EQ(dos_change_dir(dos.c_str()), 0);
    EXPECT_EQ(cwd(), dos);
}

// The steps build on each other: each path starts from the directory the step before left, and a
// failed step must leave that directory as it was. A bare "D:" succeeds without moving.
TEST_F(Paths, ChangeDirectory) {
    dos_set_drive(3);
    struct Step {
        const char *path;
        bool ok;
        const char *after;
    } steps[] = {
        {"work", true, "D:\\WORK"},   {"LONGDI~1", true, "D:\\WORK\\LONGDI~1"},
        {"..", true, "D:\\WORK"},     {"..\\SUB/deeper", true, "D:\\SUB\\DEEPER"},
        {"\\", true, "D:\\"},         {"..", false, "D:\\"},
        {"NOPE", false, "D:\\"},      {"FILE.TXT", false, "D:\\"},
        {"D:\\SUB", true, "D:\\SUB"}, {"D:", true, "D:\\SUB"},
        {"Z:\\", false, "D:\\SUB"},
    };
    for (const Step &s : steps) {
        // Cleared first, so that a value above zero can only come from this call.
        errno = 0;
        EXPECT_EQ(dos_change_dir(s.path) == 0, s.ok) << s.path;
        if (!s.ok) {
            EXPECT_GT(errno, 0) << s.path;
        }
        EXPECT_EQ(cwd(), s.after) << s.path;
    }
    char host[PATH_MAX];
    ASSERT_TRUE(getcwd(host, sizeof host));
    EXPECT_EQ(std::string(host), t.at("sub")); // the host cwd follows the current drive's
}

// Entered by host path, a long-named directory stays the current one when a neighbour that
// sorts before it comes.
TEST_F(Paths, EnterDirByHostPath) {
    // enter_dir returns the error number itself, zero for success, unlike dos_change_dir, whose
    // callers look at errno.
    ASSERT_EQ(dosplat::enter_dir(t.at("Work/long directory")), 0);
    std::string tree;
    ASSERT_TRUE(host_to_dos(t.root, tree));
    EXPECT_EQ(cwd(), tree + "\\WORK\\LONGDI~1");
    t.dir("Work/long dir 0");
    Resolved r;
    // The neighbour sorts first because a space comes before "e". A relative name must still land
    // in the directory entered, not in the newcomer.
    ASSERT_EQ(resolve("NEW.TXT", RESOLVE_CREATE, r), 0);
    EXPECT_EQ(host_path(r.loc), t.at("Work/long directory/new.txt"));
    struct Case {
        std::string host;
        int err;
    } cases[] = {
        {t.at("missing"), ENOENT},
        {t.at("file.txt"), ENOTDIR},
        {t.at("sub/deeper/"), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dosplat::enter_dir(c.host), c.err) << c.host;
    // The two failures in the table come before the success, so the current directory is now
    // sub/deeper, and two steps up is the tree's root.
    EXPECT_EQ(where("..\\..\\FILE.TXT"), "file.txt");
    // C: normally covers the whole host; it is narrowed to sub so that /usr falls outside both
    // drives.
    setenv("TALLIVER_DRIVE_C", t.at("sub").c_str(), 1);
    reset_drives(dosplat::drive_roots_from_env());
    EXPECT_EQ(dosplat::enter_dir("/usr"), ENOENT); // on no drive
}

// A DOS path held while the directory around it changes keeps naming what it named, and so does
// the current directory's DOS form: neighbours of a long-named directory that share its start of
// alias and sort before it come and go, and its parent's listing is dropped meanwhile as a walk
// through a tree drops it.
TEST_F(Paths, HeldPathKeepsNamingItsDirectoryWhileNeighboursChange) {
    t.file("Work/long directory/inside.txt", "i");
    dos_set_drive(3);
    ASSERT_EQ(dos_change_dir("\\WORK\\LONGDI~1"), 0);
    struct Step {
        const char *change; // "+dir" made, "-dir" removed, under WORK; "walk": other dirs listed
        std::string second; // where WORK\LONGDI~2 leads afterwards
    } steps[] = {
        {"+long dir a", "Work/long dir a"}, {"walk", "Work/long dir a"},
        {"-long dir a", E(ENOENT)},         {"+long dir b", "Work/long dir b"},
        {"+long dir 0", "Work/long dir b"}, {"walk", "Work/long dir b"},
    };
    // LONGDI~1 stays with the long directory throughout. "long dir a" takes ~2 and frees it when
    // removed, "long dir b" then takes it, and "long dir 0" gets ~3 although it sorts before b.
    for (const Step &s : steps) {
        std::string c = s.change;
        if (c == "walk")
            dostest::list_other_dirs();
        else if (c[0] == '+')
            t.dir("Work/" + c.substr(1));
        else
            ASSERT_EQ(rmdir(t.at("Work/" + c.substr(1)).c_str()), 0) << c;
        EXPECT_EQ(where("D:\\WORK\\LONGDI~1\\INSIDE.TXT"), "Work/long directory/inside.txt") << c;
        // The relative lookup goes through the current directory, the full path above through the
        // parent's aliases; both must survive the change.
        EXPECT_EQ(where("INSIDE.TXT"), "Work/long directory/inside.txt") << c;
        EXPECT_EQ(cwd(), "D:\\WORK\\LONGDI~1") << c;
        EXPECT_EQ(where("D:\\WORK\\LONGDI~2"), s.second) << c;
    }
    EXPECT_EQ(where("D:\\WORK\\LONGDI~3"), "Work/long dir 0");
}

TEST_F(Paths, DrivePartNamesWhichDirectoryChanges) {
    ASSERT_EQ(dos_get_drive(), 2);
    std::string before = cwd();
    EXPECT_EQ(dos_change_dir("D:\\WORK"), 0);
    EXPECT_EQ(dos_get_drive(), 2); // the drive is not selected
    EXPECT_EQ(cwd(), before);
    // Each drive has its own current directory, so D:REPORT.TXT is now looked up in WORK though C:
    // is still current.
    EXPECT_EQ(where("D:REPORT.TXT"), "Work/Report.txt");
    dos_set_drive(3);
    EXPECT_EQ(cwd(), "D:\\WORK");
    char host[PATH_MAX];
    ASSERT_TRUE(getcwd(host, sizeof host));
    // Selecting D: also moves the host's working directory to the one D: remembered.
    EXPECT_EQ(std::string(host), t.at("Work"));
}

TEST_F(Paths, PathListTranslation) {
    setenv("TALLIVER_DRIVE_C", t.at("sub").c_str(), 1);
    setenv("TALLIVER_DRIVE_D", t.at("Work").c_str(), 1);
    reset_drives(dosplat::drive_roots_from_env());
    // Of eight entries three survive. Those on no drive (/usr/bin and the tree's root, which lies
    // above both drives), the relative one, the empty one and the missing sub/gone are dropped;
    // the rest keep their order, and a trailing slash does no harm.
    std::string host = "/usr/bin:relative::" + t.at("Work") + ":" + t.at("sub/deeper") + ":" +
                       t.at("sub/gone") + ":" + t.at("Work/long directory/") + ":" + t.root;
    EXPECT_EQ(translate_path_list(host.c_str()), "D:\\;C:\\DEEPER;D:\\LONGDI~1");
    EXPECT_EQ(translate_path_list(""), "");
}

TEST_F(Paths, DosFormOfHostPaths) {
    std::string d;
    EXPECT_TRUE(host_to_dos("/usr/bin", d));
    EXPECT_EQ(d, "C:\\USR\\BIN");
    EXPECT_TRUE(host_to_dos("/", d));
    EXPECT_EQ(d, "C:\\");
    EXPECT_FALSE(host_to_dos("relative", d));
    // The path lies on a drive but does not exist, and that alone makes the conversion fail.
    EXPECT_FALSE(host_to_dos(t.at("missing"), d));
}

TEST_F(Paths, DirectoryThatCannotBeReadStillFindsPlainNames) {
    t.dir("xonly");
    t.file("xonly/plain.txt", "p");
    t.file("xonly/Long Name.txt", "l");
    ASSERT_EQ(chmod(t.root.c_str(), 0755), 0);
    // Mode 0711 lets other users pass through the directory and open known names but not list it.
    // Plain names can still be tried directly, whereas an alias such as LONGNA~1.TXT can only be
    // found from a listing.
    ASSERT_EQ(chmod(t.at("xonly").c_str(), 0711), 0);
    // Each check returns its own number, so a failing status tells which lookup went wrong.
    int status = dostest::as_user([] {
        Resolved r;
        if (resolve("D:\\XONLY\\PLAIN.TXT", RESOLVE_EXISTING, r) != 0) return 1;
        if (resolve("D:\\XONLY\\LONGNA~1.TXT", RESOLVE_EXISTING, r) != ENOENT) return 2;
        if (resolve("D:\\XONLY\\NEW.TXT", RESOLVE_CREATE, r) != 0 || r.exists) return 4;
        if (resolve("D:\\XONLY\\..\\FILE.TXT", RESOLVE_EXISTING, r) != 0) return 3;
        return 0;
    });
    EXPECT_EQ(status, 0);
}
