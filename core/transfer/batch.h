// Sending from a script: the names of a command line sent in one batch, and the question a
// batch asks before each file.
#pragma once

#include <cstdint>

// Asked before each file a batch found (its DOS path, and the name it would go under), when set:
// null to send it; "" to leave it out, because the same file already went under that name in
// this batch; otherwise why it must not go (another file of the batch went under that name, and
// a receiver would keep only one of the two). The text stays valid until the next call. Unset,
// every file goes.
extern const char *(*batch_claim_name)(const char *path, const char *name);

// One NAME of a batch (a DOS name or wildcard): every file it matches, one after the other, each
// under a name no other file of the batch went under (batch_claim_name). mode 0 text, 1 binary,
// 2 chosen for each file by all of its bytes. A file the receiver answered but did not take is
// tried again from its name once; a cancel from the receiver, a key (the stop of a scripted run)
// or a file that cannot be opened ends it at once. Every file, and a NAME that matches nothing,
// ends in one XFER_FILE_DONE event, except a file left out as already sent.
void send_batch_name(const char *name, int16_t mode);

// One DIR of a batch (a DOS path) as a tree over the fast link: the receiver makes DIR in its
// receiving directory with everything in it, each file under its path there and each directory
// dated after what is in it. A receiver that takes no trees gets nothing: the first entry ends
// with why. Each entry ends in one XFER_FILE_DONE event, named by its path in the tree.
void send_batch_tree(const char *dir, int16_t mode);
// Set: nothing is sent, and every entry a batch would send is told to it instead, with its DOS
// path, where its path in the tree (or its name) begins, and whether it is a directory.
extern void (*batch_list)(const char *path, uint16_t root, bool directory);
