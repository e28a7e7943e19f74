// What the export's writing (export/output.cpp) asks of the system, and all that differs between
// the platforms in it: a file replaced, what else stands at a place opened and closed, a handle
// written to. export/output_linux.cpp, or export/output_win.cpp; the build links one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "export/output.h"

// A handle that is none: no descriptor, and INVALID_HANDLE_VALUE on Windows.
inline constexpr intptr_t no_output_handle = -1;

// A writing begins: what the last one noted (a group lost, a file held) is forgotten.
void platform_output_begins();

// A file's pieces go to a new temporary file beside it (w.handle, w.tmp). False (errno set)
// where it can't be made, with nothing left behind.
bool platform_begin_replacing(const output_place& p, output_writing& w);
// The temporary file, complete (ok), flushed and put in the file's place; else removed. Answers
// whether the file was replaced (errno set where not).
bool platform_end_replacing(const output_place& p, output_writing& w, bool ok);

// Opens what stands at a place for writing where it stands (a socket: connected to), into
// w.handle. False (errno set) where it can't.
bool platform_open_in_place(const output_place& p, output_writing& w);
// Closes it again: answers ok, or false where only the close failed; errno is kept from the
// piece that failed.
bool platform_close_in_place(output_writing& w, bool ok);

// The handle of the program's own descriptor fd, written as it is.
intptr_t platform_descriptor_handle(int fd);

// Writes all n bytes to handle. False (errno set) where it can't.
bool platform_write_all(intptr_t handle, const char* bytes, std::size_t n);

// Lets go of a directory a place held.
void platform_release_dir(intptr_t dir);
