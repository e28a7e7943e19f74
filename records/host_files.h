// Read-only access to the host's files, with the host's DOS-style paths mapped onto Linux.
// (On Windows, records/host_files_win.cpp opens them as the board names them: see there.)
//
// A path is the converted data path followed by a file name. Backslashes become '/', a drive
// letter ("C:") is dropped and what follows is taken as absolute. An absolute path is looked up
// under the current directory, then under each of its ancestors up to '/', and then its tail in
// the current directory, its leading directories dropped one at a time while one is left
// (RG/DATA/HISTORY.DAT as DATA/HISTORY.DAT: the board's folder copied whole, its data directory
// beside RENEGADE.DAT): the first place where it names a file wins, so a board copied from a DOS
// machine works where it lies.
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

// Which of the lookup's places a file or directory was found in, for messages that say so.
enum class host_place : uint8_t {
    as_written,  // the path from the current directory (on Windows, the path as written)
    above,       // an absolute path under a directory above the current one, `levels` up
    beside,      // the path's tail in the current directory, its first `levels` directories
                 // dropped: the board's folder copied whole
};
struct host_way {
    host_place place;
    int levels;
    bool other_case;  // a name matched in another case, or as its letters' UTF-8 form
    // The file's directory is the first directory the lookup came to for its path: another file
    // of the same DOS directory is then found there first, if it is there at all.
    bool first_directory;
};

// The longest path a host_found holds, in bytes with its NUL: PATH_MAX here; on Windows, where a
// path holds up to 32,767 UTF-16 units, that many in UTF-8, each at most 3 bytes.
#ifdef _WIN32
inline constexpr std::size_t host_path_max = 3 * 32767 + 1;
#else
inline constexpr std::size_t host_path_max = PATH_MAX;
#endif

// Where a file was found and which file it is. The path is relative to the current directory
// here; on Windows it is the path as opened, in UTF-8, relative to the board's folder where it is
// relative.
struct host_found {
    bool found;
    char path[host_path_max];
    file_identity id;
    host_way way;
};


// A handle of an open host file, or -1. With where, says where it was found (found is false
// when it wasn't).
int16_t host_open(const char* path, host_found* where = nullptr);
// The same for path, a DOS path in the same DOS directory as the path that found near: looked for
// first in near's directory where that was the first the lookup came to, which answers as the
// whole lookup would at the cost of one directory; else (or where it is not there) by the whole
// lookup.
int16_t host_open_beside(const host_found& near, const char* path, host_found* where = nullptr);
// Reads up to n bytes; answers how many arrived (fewer at the end of the file, or when a read
// fails or would wait).
int32_t host_read(int16_t fd, void* buf, int32_t n);
// Positions from the start (whence SEEK_SET) or from the end (SEEK_END); answers the new offset
// or -1.
int64_t host_seek(int16_t fd, int64_t offset, int whence);
int64_t host_tell(int16_t fd);
void host_close(int16_t fd);

// Finds the directory a DOS path names (a data path, converted), by the same rules; writes its
// path (relative to the current directory, "." for the current one) to out, and with way, how
// it was found.
bool host_find_dir(const char* path, char* out, std::size_t size, host_way* way = nullptr);

// Opens the directory that path ('/'-separated, relative) names under the directory dirfd, each
// name exact or, where that is missing or leads nowhere, in another case, as the board's own
// names are found: for the export's output inside the board's folder. Answers a descriptor or -1.
// (Here only: the Windows file system ignores case itself.)
int host_open_dir_at(int dirfd, const char* path);

// What host_open(path) would find were a file named name put in the directory dir, beside what
// is there or in place of an entry of that name: nothing, that file, or another file (id says
// which). Nothing is created: the lookup is followed by its own rules with that file counted in,
// so the export can tell whether a file it writes would come to be read as the board's.
struct host_guess {
    enum { nothing, added, other } found;
    file_identity id;
};
host_guess host_find_with(const char* path, const file_identity& dir, const char* name);

// Where a DOS path is looked for, for messages that say so: from the current directory only, also
// under each directory above it (and then by its tails), or as written (Windows).
enum class host_from { here, here_and_above, as_written };
// The path a DOS path is looked for as, written tidily (no "RG/../RG"), and from where.
bool host_linux_path(const char* name, char* out, std::size_t size, host_from& from);
// The path's tail with its first `dropped` directories left out (1, 2, ...), as the lookup tries it
// in the current directory after the whole path; false where the path has no such tail.
bool host_tail_path(const char* name, int dropped, char* out, std::size_t size);

// The directory of a file host_open found (its host_found::path), written to out: "." for the
// current one.
void host_dir_of(const char* found_path, char* out, std::size_t size);
