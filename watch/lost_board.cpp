// The run that stands for a drawing of a board whose directory is gone, on every platform.
#include <cstring>

#include "console/console.h"
#include "watch/board_watch.h"

const board_run& watch_lost_board() {
    static board_run lost;
    console::clrscr();
    lost.failure = "Could not open RENEGADE.DAT";
    lost.failed = board_file::config;
    std::memset(&lost.status, 0, sizeof lost.status);
    lost.data_dir[0] = '\0';
    for (host_found& f : lost.files) f.found = false;
    lost.screen = console::con;
    return lost;
}
