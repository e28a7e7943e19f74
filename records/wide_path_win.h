// What every Windows file of ours shares about paths: a path in UTF-16 as long as Windows allows
// (32,767 units), converted from the text each kind of name comes in; made full and written with
// \\?\ in front, which Windows opens at any length whether or not its long-path setting is on;
// the board's folder, which the board's relative paths are taken from instead of a current
// directory (Windows makes no folder of more than 258 characters current); which file a handle
// is, and the path it names now.
//
// A wide_path is 64 KiB: each use holds its own static one, never one on a stack where calls
// nest.
#pragma once

#include <windows.h>

#include <cstddef>

#include "records/host_files.h"

// The longest path Windows takes, \\?\ included, and its NUL.
inline constexpr std::size_t wide_path_size = 32768;
using wide_path = wchar_t[wide_path_size];
// A unit of UTF-16 is at most 3 bytes of UTF-8 (a pair of them, 4): any path fits a host_found.
static_assert(host_path_max >= 3 * (wide_path_size - 1) + 1);

// A text as UTF-16, named for where it comes from. Each answers false where it does not fit
// (and, for UTF-8 and the ANSI code page, where it is no text of that kind).
bool wide_from_board(const char* cp437, wide_path& out);  // a board's bytes: code page 437
bool wide_from_utf8(const char* utf8, wide_path& out);    // ours: host_found::path, messages
bool wide_from_ansi(const char* text, wide_path& out);    // a command line's: the ANSI code page
// A path in UTF-8, as host_found and messages hold it; false (out "") where it does not fit.
bool utf8_from_wide(const wchar_t* path, char* out, std::size_t size);

// The full path that path names, written to out as Windows opens it at any length: C:\RG as
// \\?\C:\RG, \\server\share as \\?\UNC\server\share; a path with \\?\ or a device's \\.\ in
// front (and a device's name, NUL or COM1, as the system makes it \\.\NUL) as it is. A relative
// path is taken from base, a full path: a name from base, \RG from its root, C:RG from base where
// base is on C:. Where base is nullptr or "", from the current directory. False (errno
// ENAMETOOLONG, or ENOENT for "") where there is no such path.
bool long_path(const wchar_t* path, const wchar_t* base, wide_path& out);
// The same from the board's folder.
bool board_long_path(const wchar_t* path, wide_path& out);
// A path as people write it: \\?\C:\RG as C:\RG, \\?\UNC\server\share as \\server\share; any
// other as it is.
void plain_path(const wchar_t* path, wide_path& out);
// The same in UTF-8, for messages; false where it does not fit.
bool plain_utf8(const wchar_t* path, char* out, std::size_t size);

// Makes the folder that path names (a full path, or one from the current directory) the board's:
// its relative paths are taken from it from then on; nullptr makes it the current directory
// again. Answers 0, or why not as an errno value (ENOENT, ENOTDIR, EACCES, ...), the board's
// folder then as it was.
int take_board_folder(const wchar_t* path);
// The board's folder, full and without \\?\, or "" while none was taken: the current directory.
const wchar_t* board_folder();

// errno for what the system said, so that messages read as on any system.
int errno_of(DWORD error);

// Which file the information of a handle tells.
file_identity identity_of(const BY_HANDLE_FILE_INFORMATION& info);

// The path an open file or folder has now, links followed, as \\?\C:\... (or \\?\UNC\...).
// Where the system gives it only for paths of MAX_PATH (Wine), its path on its volume is taken
// on the drive where that path leads back to the same file. False (errno set) where neither
// tells it.
bool final_path(HANDLE h, wide_path& out);
