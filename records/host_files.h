// Read-only access to the host's files, with the host's DOS-style paths mapped onto Linux.
// (On Windows, records/host_files_win.cpp opens them as the board names them: see there.)
//
// A path is the converted data path followed by a file name. Backslashes become '/', a drive
// letter ("C:") is dropped and what follows is taken as absolute. An absolute path is looked up
// under the current directory, then under each of its ancestors up to '/': the first place where
// it names a file wins, so a board copied from a DOS machine works where it lies.
//
// Each name is matched exactly first; where the exact name is missing or leads to no file (a
// directory without the rest of the path, a file where a directory must be), every other name
// that matches it without regard to case is tried, in the order of their bytes, until one leads
// to the file. A byte above 127 is a code page 437 character, and matches that character
// written in UTF-8 too (a board copied by a tool that converted its names), precomposed or as a
// letter and a combining mark (NFD); case is folded for ASCII and the accented Latin letters.
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>
#include <cstdio>

// Which file a host file is, whatever name it was reached by: its device and inode here, its
// volume serial number and file index on Windows.
struct file_identity {
    uint64_t volume;
    uint64_t index;
    friend bool operator==(const file_identity&, const file_identity&) = default;
};

// Where a file was found and which file it is. The path is relative to the current directory
// here; on Windows it is the path as opened, in UTF-8.
struct host_found {
    bool found;
    char path[PATH_MAX];
    file_identity id;
};


// A handle of an open host file, or -1. With where, says where it was found (found is false
// when it wasn't).
int16_t host_open(const char* path, host_found* where = nullptr);
// Reads up to n bytes; answers how many arrived (fewer at the end of the file, or when a read
// fails or would wait).
int32_t host_read(int16_t fd, void* buf, int32_t n);
// Positions from the start (whence SEEK_SET) or from the end (SEEK_END); answers the new offset
// or -1.
int64_t host_seek(int16_t fd, int64_t offset, int whence);
int64_t host_tell(int16_t fd);
void host_close(int16_t fd);

// Finds the directory a DOS path names (a data path, converted), by the same rules; writes its
// path (relative to the current directory, "." for the current one) to out.
bool host_find_dir(const char* path, char* out, std::size_t size);

// What host_open(path) would find were a file named name put in the directory dir, beside what
// is there or in place of an entry of that name: nothing, that file, or another file (id says
// which). Nothing is created: the lookup is followed by its own rules with that file counted in,
// so the export can tell whether a file it writes would come to be read as the board's.
struct host_guess {
    enum { nothing, added, other } found;
    file_identity id;
};
host_guess host_find_with(const char* path, const file_identity& dir, const char* name);

// The path a DOS path is looked for as, for messages that say where a file was looked for:
// relative to the current directory; with absolute set, also under each directory above it.
bool host_linux_path(const char* name, char* out, std::size_t size, bool& absolute);

// The directory of a file host_open found (its host_found::path), written to out: "." for the
// current one.
void host_dir_of(const char* found_path, char* out, std::size_t size);
