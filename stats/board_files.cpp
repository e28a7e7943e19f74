/*
 * Builds the board files' paths and opens them, with HISTORY.DAT's result steering both
 * LASTON.DAT's lookup and the data directory.
 */
#include "stats/board_files.h"

#include <cstring>

#include "stats/strtp2c.h"

void append_file_name(board_path_buffer& path, board_file f) {
    // strncat's limit leaves out the NUL, hence the 1: after a 40-character path, 39 more fit.
    std::strncat(path, board_file_name[int(f)], sizeof path - std::strlen(path) - 1);
}

void board_file_path(const char* datapath, board_file f, board_path_buffer& path) {
    path[0] = '\0';
    if (f != board_file::config) copy_text(path, datapath);
    append_file_name(path, f);
}

int16_t open_board_file(board_file f, const char* path, host_found (&found)[board_file_count]) {
    host_found& where = found[int(f)];
    // Reads HISTORY.DAT's entry, which must be set before this call.
    if (f == board_file::laston) return host_open_beside(found[int(board_file::history)], path, &where);
    return host_open(path, &where);
}

void find_data_dir(const char* datapath, const host_found& history, char* out, std::size_t size) {
    if (history.found)
        host_dir_of(history.path, out, size);
    else if (!host_find_dir(datapath, out, size))
        out[0] = '\0';
}
