// What a look at the board finds, on either platform: the directory its path names, each file
// where the driver would open it, in the driver's order (a file is looked for only when the one
// before it was found), and the data directory. `Seen` is the platform's record of one file (its
// identity, size and times), comparable with ==.
#pragma once

#include <climits>
#include <cstring>

#include "stats/statscreen.h"

template <typename Seen>
struct board_look {
    Seen board;
    bool here;  // the board's directory could be entered: the files below were looked up
    Seen files[board_file_count];
    char paths[board_file_count][host_path_max];  // where each was found, as host_open tells it
    char data_dir[host_path_max];                 // "" where the data path leads to none
    friend bool operator==(const board_look& a, const board_look& b) {
        if (!(a.board == b.board) || a.here != b.here || std::strcmp(a.data_dir, b.data_dir) != 0)
            return false;
        for (int f = 0; f < board_file_count; ++f)
            if (!(a.files[f] == b.files[f]) || std::strcmp(a.paths[f], b.paths[f]) != 0)
                return false;
        return true;
    }
};
