// A board held in memory, answering the calls of records/host_files.h without the file system:
// linked in place of records/host_files_posix.cpp into the fuzz targets only, so that a run of the
// driver costs no system call. The real programs keep the real files.
//
// The board is one directory of named files. A path names one of them by its last part (what
// follows the last '/' or '\'), matched exactly, whatever directory the data path names: every
// data path leads to the board. A file that is not on the board can't be opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct memory_file {
    const char* name;               // e.g. "HISTORY.DAT"
    std::span<const uint8_t> bytes;  // not copied: must outlive the runs that read it
};

// The files of the board from now on, replacing any before; at most memory_board_files of them.
// Open handles of the board before are closed.
inline constexpr int memory_board_files = 4;
void host_memory_board(std::span<const memory_file> files);
