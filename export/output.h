// Where the export goes: standard output, or a file replaced whole at once, so that a BBS or a
// web server reading it never sees half a file.
#pragma once

#include <cstddef>

#include "records/host_files.h"

// The directory a relative path below is taken from: the current one, kept now for later, when
// the command has moved to the board's directory. Answers it as the dirfd the calls below take.
int output_here();

// Writes bytes to standard output in full. Answers false (errno set) when it can't.
bool write_stdout(const char* bytes, std::size_t n);

// Replaces path, relative to the directory dirfd, by bytes: written to a new file beside it,
// flushed to disk, then renamed over it. An existing file's permission bits (and, where allowed,
// owner) stay; a new file is 0644 less the umask. Answers false (errno set) when it can't, with
// path untouched.
bool replace_file(int dirfd, const char* path, const char* bytes, std::size_t n);

// Which file path (relative to dirfd) names, through any link, as the board's lookup identifies
// its files. Answers false when it names none.
bool output_identity(int dirfd, const char* path, file_identity& id);
