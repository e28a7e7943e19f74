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

renegade_data status;
char gfiles[80];
int16_t fd;

// The data path, converted, with a file name appended directly: the path ends in its separator.
void data_file(const char* file) {
    copy_text(gfiles, strtp2c(status.datapath));
    std::strncat(gfiles, file, sizeof gfiles - std::strlen(gfiles) - 1);
}

}  // namespace

const renegade_data& board_status() { return status; }

const char* draw_statscreen() {
    week = {};
    host_begin_run();
    console::clrscr();

    // A short file leaves the rest of the record zero, as does one that can't be opened.
    std::memset(&status, 0, sizeof status);
    fd = host_open("RENEGADE.DAT");
    if (fd == -1) return "Could not open RENEGADE.DAT";
    host_read(fd, &status, sizeof status);
    host_close(fd);

    puttxt(3, 1, title_white, title);
    data_file("HISTORY.DAT");
    fancy_box(2, 2, 77, 16);
    fancy_box(2, 17, 24, 25);
    fancy_box(26, 17, 77, 25);

    fd = host_open(gfiles);
    if (fd == -1) return "Could not open HISTORY.DAT";
    history_panel(fd, status);

    data_file("LASTON.DAT");
    fd = host_open(gfiles);
    if (fd == -1) return "Could not open LASTON.DAT";
    callers_panel(fd, status);
    return nullptr;
}
