// The board's files: their names, the path each is opened by from the data path, the order a
// drawing opens them in, where the data directory is, and the folders the board's configuration
// names. The driver, the watch's look, --check and the export's guard all take them from here,
// so that none of them can come to look elsewhere than a drawing does.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "records/host_files.h"
#include "records/renegade_data.h"
#include "stats/strtp2c.h"

// The board's three files, in the order a drawing opens them.
enum class board_file { config, history, laston };
inline constexpr int board_file_count = 3;
inline constexpr const char* board_file_name[board_file_count] = {"RENEGADE.DAT", "HISTORY.DAT",
                                                                  "LASTON.DAT"};

// The driver's path buffer: the converted data path and a file's name. The data path holds 40
// characters at most, so with the longer name, HISTORY.DAT, and its NUL it fills 52 of 80 bytes.
inline constexpr std::size_t board_path_size = 80;
using board_path_buffer = char[board_path_size];

// Appends f's name to path, which holds the converted data path: right after it, with no
// separator (the data path ends in its own). Cut to fit.
void append_file_name(board_path_buffer& path, board_file f);

// The path f is opened by, from the data path converted (strtp2c): RENEGADE.DAT alone, in the
// board's folder; a data file's name appended to the data path.
void board_file_path(const char* datapath, board_file f, board_path_buffer& path);

// Opens f at its path (board_file_path's) as a drawing does, noting in found[f] where it was
// found. LASTON.DAT, in the same directory of the data path as HISTORY.DAT, is looked for first
// where HISTORY.DAT was found (found[board_file::history]), where that answers as the whole
// lookup would (host_open_beside).
int16_t open_board_file(board_file f, const char* path, host_found (&found)[board_file_count]);

// The data directory as the companions tell it, relative to the board's folder: where
// HISTORY.DAT was found, or without it where the data path leads; "" where it leads to none.
void find_data_dir(const char* datapath, const host_found& history, char* out, std::size_t size);

// What a look at the board found, file by file, in the drawing's order.
struct board_places {
    host_found files[board_file_count];  // found: opened there
    bool looked[board_file_count];       // whether it was looked for
    char data_dir[host_path_max];        // as find_data_dir tells it, where RENEGADE.DAT opened
};

// Looks the board's files up in the current directory as a drawing opens them, the data files at
// datapath (converted), and hands each one opened to seen(f, fd) before closing it. As a drawing,
// a file is looked for only where the one before it opened; with every, each data file is looked
// for all the same (RENEGADE.DAT, which holds the data path, always first). With status,
// RENEGADE.DAT is read into it as a drawing reads it (zeros past a short end), and the data path
// it holds is the one used.
template <typename Seen>
void look_up_board(board_places& p, const char* datapath, renegade_data* status, Seen&& seen,
                   bool every = false) {
    for (int i = 0; i < board_file_count; ++i) p.files[i].found = p.looked[i] = false;
    p.data_dir[0] = '\0';
    char converted[board_path_size] = "";
    for (int i = 0; i < board_file_count; ++i) {
        const board_file f = board_file(i);
        if (i > 0 && !p.files[0].found) break;
        if (i > 0 && !every && !p.files[i - 1].found) break;
        if (f == board_file::history) copy_text(converted, status ? strtp2c(status->datapath) : datapath);
        board_path_buffer path;
        board_file_path(converted, f, path);
        p.looked[i] = true;
        const int16_t fd = open_board_file(f, path, p.files);
        if (fd < 0) continue;
        if (f == board_file::config && status) {
            std::memset(status, 0, sizeof *status);
            host_read(fd, status, sizeof *status);
        }
        seen(f, fd);
        host_close(fd);
    }
    if (p.files[0].found)
        find_data_dir(converted, p.files[int(board_file::history)], p.data_dir, sizeof p.data_dir);
}

// The folders RENEGADE.DAT names for the board's own files, each a DOS path like the data path,
// in the record's order.
struct board_folder {
    const char* name;  // the field's name, as the board's configuration calls it
    host_string<40> renegade_data::*path;
};
inline constexpr board_folder board_folders[] = {
    {"datapath", &renegade_data::datapath}, {"miscpath", &renegade_data::miscpath},
    {"menupath", &renegade_data::menupath}, {"logspath", &renegade_data::logspath},
    {"msgspath", &renegade_data::msgspath}, {"textpath", &renegade_data::textpath},
    {"temppath", &renegade_data::temppath}, {"protpath", &renegade_data::protpath},
    {"arcspath", &renegade_data::arcspath},
};
