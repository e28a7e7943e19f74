// The names a directory holds, read one at a time into a fixed buffer: no heap, as readdir's
// DIR would take. The system's own reading: records/dir_names_linux.cpp.
#pragma once

// Where the reading of one directory stands: its last batch of entries, and the next one there.
struct dir_names {
    alignas(8) char batch[8192];
    long size = 0;
    long at = 0;
};

// The next name in directory dirfd from where its offset stands (a new reading starts at the
// offset's place: lseek to 0 reads it from its start), or nullptr at its end or where it can't be
// read. The name stays valid until the next call.
const char* next_dir_name(int dirfd, dir_names& names);
