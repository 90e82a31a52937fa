// Internals of the DOS stand-in shared by its files and its tests: 8.3 names and aliases,
// wildcard matching, the drive table and DOS path resolution, critical-error reporting.
#pragma once

#include "platform/dos_posix/dos_platform.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace dosimpl {

// ---- Names (names.cpp) ----

bool is_name_char(unsigned char c);       // allowed in a DOS name (upper-case form)
bool valid_83(const std::string &upper);  // NAME.EXT with 1-8 and 0-3 allowed characters
std::string upper(const std::string &s);  // ASCII a-z to A-Z
std::string lower(const std::string &s);  // ASCII A-Z to a-z
bool has_wildcards(const std::string &s); // contains * or ?
bool name_to_fcb(const std::string &name, char fcb[11]);     // 8.3 name, "." or ".." to 11 bytes
bool pattern_to_fcb(const std::string &pat, char fcb[11]);   // * fills its part with ?
bool fcb_match(const char pattern[11], const char name[11]); // ? matches any byte or the blank
bool wildcard_match(const std::string &pattern, const std::string &name); // both upper case

// One directory entry as the program sees it. `dos` is empty when no name could be given.
struct DirEntry {
    std::string host; // host name
    std::string dos;  // 8.3 name or alias, upper case
};
// Gives every entry its DOS name. The entries must be sorted by host name (bytewise). An entry
// that `held` (names given before, sorted likewise) names keeps its name; of the others, valid
// 8.3 names unique when upper-cased and not held stand for themselves, and the rest get
// NAME~N.EXT aliases numbered in that order, each the first that no entry holds or stands for.
void assign_dos_names(std::vector<DirEntry> &entries, const std::vector<DirEntry> *held = nullptr);
// A host directory's entries (without "." and ".."), sorted, with DOS names. Read once and kept
// until the directory changes; the changes this process makes (OwnChange) are made to the kept
// entries, with every DOS name as a read would give it. A DOS name stays with its entry while
// the entry is there (for the life of the process, as long as the directory is among the many
// last listed): a read keeps the names given before, and only new entries get names, so a DOS
// path keeps naming what it named while neighbours come and go. A pointer stays good until the
// next call of dir_index or the next such change.
using DirIndex = std::vector<DirEntry>;
const DirIndex *dir_index(const std::string &host_dir, int &err);           // null and a host errno
const DirEntry *by_dos_name(const DirIndex *index, const std::string &dos); // no scan
const DirEntry *by_host_name(const DirIndex *index, const std::string &host); // no scan
// A change this process makes to the entries of one host directory (a file created, removed or
// renamed): made just before the change, which it notes the directory as; done() once the
// change worked. The kept index then follows the change instead of being read again, unless
// someone else changed the directory since it was read.
class OwnChange {
  public:
    explicit OwnChange(const std::string &host_dir);
    void done(const std::string &removed, const std::string &added); // host names; "": none

  private:
    std::string dir_;
    struct stat before_ = {};
    bool known_ = false; // the directory has a kept index, and was looked at before the change
};
uint64_t dir_reads(); // directories read in full so far (tests)
// Removes a host file as a change of ours (OwnChange): 0 or a host errno.
int unlink_own(const std::string &path);
// A host path's directory and last name ("/a/b": "/a" and "b"; "/b": "/" and "b").
void split_host_path(const std::string &path, std::string &dir, std::string &name);
// A copy of dir_index's entries. 0 or host errno.
int list_dir(const std::string &host_dir, std::vector<DirEntry> &out);

// ---- Critical errors (errors.cpp) ----

// The critical-error code DOS would raise for a host error: 0 write-protected, 2 drive not
// ready, 12 general failure; -1 for an ordinary error.
int critical_code(int host_errno);
// Fails the current call: a critical error goes to the installed handler and errno becomes -1,
// any other keeps the host errno. Returns -1.
int fail(int host_errno, int drive, bool writing);

// ---- Drives and paths (drives.cpp) ----

constexpr int DRIVES = 26;
constexpr int DRIVE_C = 2;

// A place on a drive: host names of the components below the drive's root.
struct Location {
    int drive = DRIVE_C;
    std::vector<std::string> comps;
};
std::string host_path(const Location &loc); // root + "/" + components
bool drive_present(int drive);
int current_drive();
int path_drive(const std::string &dos_path); // the drive a DOS path names, else the current

// The drive table from these roots and the host cwd, anew; until the first call only C: is there.
void reset_drives(const dosplat::DriveRoots &drives);

enum ResolveMode {
    RESOLVE_EXISTING, // the last component must exist
    RESOLVE_CREATE,   // the last component may be new: it then gets its lower-case host name
    RESOLVE_OWN_NAME, // as RESOLVE_CREATE, but an existing last component only by its own name
};
struct Resolved {
    Location loc;        // the target (for a new name: its parent plus the new host name)
    bool exists = false; // the target exists on the host
};
// Resolves a DOS path: optional drive, `\` or `/`, "." and "..", components by DOS name
// (case-insensitive, aliases). ".." never climbs above a drive's root. 0, or a host errno.
int resolve(const std::string &dos_path, ResolveMode mode, Resolved &out);
// Resolves a DOS path that names a directory ("" is the current one). 0 or host errno.
int resolve_dir(const std::string &dos_path, Location &out);
// The DOS form of a host path under some drive ("C:\USR\BIN"); false outside every drive or
// when a component is not there.
bool host_to_dos(const std::string &host_abs, std::string &dos);
// The DOS name of one host entry of a directory ("" if there is none).
std::string dos_name_in(const Location &dir, const std::string &host_name);

// ---- Attributes and stamps (find.cpp) ----

// A file the program must treat as read-only: one without any write permission, whoever runs
// the program (root included, who could write it), or one the user cannot write.
bool read_only_mode(const std::string &path, const struct stat &st);
// Attributes of a host entry (stat follows symlinks; a dangling one is a system entry).
// Returns false when the entry is gone.
bool entry_attributes(const std::string &path, const std::string &name, uint8_t &attrib,
                      struct stat &st);
void pack_time(time_t t, uint16_t *date, uint16_t *time); // local time, 1980..2107
time_t unpack_time(uint16_t date, uint16_t time);

// ---- Streams (streams.cpp) ----

// A DOS stream ("r", "w", "rb", "wb") over an open host descriptor, which it then owns.
FILE *stream_on_fd(int fd, int drive, const char *mode);
int stream_fd(FILE *f); // the descriptor of a DOS stream, -1 for any other stream

// The line end text streams write: the host's (LF, the default) or DOS's (CR LF), from
// TALLIVER_TEXT ("lf" or "crlf", any case; unset or empty is "lf"). False, with a one-line
// message, for any other value.
bool text_form_from_env(std::string &error);
void set_text_crlf(bool crlf); // tests

// ---- Temporary files (temps.cpp) ----

// The host path of a temporary file this process holds, by the DOS path it was given out as.
bool held_temp(const std::string &dos_path, std::string &host, int *drive = nullptr);
void release_temp(const std::string &host); // it was renamed or removed: lock and slot go
mode_t default_file_mode();                 // 0666 less the umask

// ---- Environment (console.cpp) ----

std::string translate_path_list(const char *host_path); // host PATH to DOS form

} // namespace dosimpl
