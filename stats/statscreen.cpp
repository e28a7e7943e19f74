#include "stats/statscreen.h"

#include <cstring>

#include "console/console.h"
#include "records/host_files.h"
#include "records/renegade_data.h"
#include "screen/boxes.h"
#include "screen/my.h"
#include "screen/palette.h"
#include "stats/callers_panel.h"
#include "stats/history_panel.h"
#include "stats/strtp2c.h"
#include "stats/title.h"

namespace {

board_run run;
renegade_data& status = run.status;
board_path_buffer gfiles;
int16_t fd;

host_found& where(board_file f) { return run.files[int(f)]; }

// The data directory: where HISTORY.DAT was found, or where the data path leads without it, so
// that a companion can say where the files would be.
void note_data_dir() {
    char datapath[board_path_size];
    copy_text(datapath, strtp2c(status.datapath));
    find_data_dir(datapath, where(board_file::history), run.data_dir, sizeof run.data_dir);
}

// Codes the console takes as controls (bell, backspace, line feed, carriage return): in a title
// they would move the cursor instead of filling a cell.
bool moves_the_cursor(char c) { return c == 7 || c == 8 || c == 10 || c == 13; }

// The title row: the program's title line, or a text centred as that line's text is (its first
// column (80 - length) / 2 + 1), cut to the 80 columns.
constexpr int title_blanks = 3;  // the title line's own, before its text
static_assert((console::cols - int(sizeof title - 1 - title_blanks)) / 2 + 1 == 3 + title_blanks,
              "a chosen title is centred as the title line's text is");
void put_title(const screen_choices& choices) {
    if (choices.title == heading::program) {
        puttxt(3, 1, title_white, title);
        return;
    }
    const char* text = choices.title == heading::text ? choices.title_text : strtp2c(status.bbsname);
    char shown[console::cols + 1];
    int n = 0;
    for (; text != nullptr && text[n] != '\0' && n < console::cols; ++n)
        shown[n] = moves_the_cursor(text[n]) ? '?' : text[n];
    shown[n] = '\0';
    if (n > 0) puttxt(int16_t((console::cols - n) / 2 + 1), 1, title_white, shown);
}

// Ends the run at a file that could not be opened.
const board_run& failed(board_file f, const char* message) {
    run.failure = message;
    run.failed = f;
    if (f == board_file::history) note_data_dir();
    run.screen = console::con;
    return run;
}

}  // namespace

const board_run& draw_statscreen(const screen_choices& choices) {
    run.failure = nullptr;
    run.data_dir[0] = '\0';
    run.history = {};
    run.callers = {};
    run.week = {};
    console::clrscr();

    // A short file leaves the rest of the record zero, as does one that can't be opened.
    std::memset(&status, 0, sizeof status);
    where(board_file::history).found = where(board_file::laston).found = false;
    fd = open_board_file(board_file::config, board_file_name[int(board_file::config)], run.files);
    if (fd == -1) return failed(board_file::config, "Could not open RENEGADE.DAT");
    host_read(fd, &status, sizeof status);
    host_close(fd);

    copy_text(gfiles, strtp2c(status.datapath));
    put_title(choices);
    append_file_name(gfiles, board_file::history);
    fancy_box(2, 2, 77, 16);
    fancy_box(2, 17, 24, 25);
    fancy_box(26, 17, 77, 25);

    fd = open_board_file(board_file::history, gfiles, run.files);
    if (fd == -1) return failed(board_file::history, "Could not open HISTORY.DAT");
    note_data_dir();
    history_panel(fd, status, run.week, run.history);

    copy_text(gfiles, strtp2c(status.datapath));
    append_file_name(gfiles, board_file::laston);
    fd = open_board_file(board_file::laston, gfiles, run.files);
    if (fd == -1) return failed(board_file::laston, "Could not open LASTON.DAT");
    callers_panel(fd, status, run.callers, choices.hidden);
    run.screen = console::con;
    return run;
}
