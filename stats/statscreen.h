// The whole statistics screen, drawn from the board in the current directory.
#pragma once

#include <climits>

#include "console/console.h"
#include "records/host_files.h"
#include "records/renegade_data.h"
#include "stats/board_files.h"
#include "stats/callers_panel.h"
#include "stats/history_panel.h"

// One run of the driver, as a value: everything a run found and drew. The driver owns it.
struct board_run {
    // The message for the file that could not be opened, or nullptr for a complete screen.
    const char* failure;
    board_file failed;  // which file, when failure is set
    // The configuration record: zeros past the end of a short file, all zeros when the file
    // could not be opened.
    renegade_data status;
    // The data directory as found (relative to the board's directory); empty when the data path
    // leads to none, or RENEGADE.DAT could not be read.
    char data_dir[host_path_max];
    // Where each file was found, and which file it is.
    host_found files[board_file_count];
    // The screen as drawn, up to the failure if there was one.
    console::screen screen;
    // The figures of a complete screen, as its panels drew them, and the week counters that
    // summed the history's days.
    shown_history history;
    shown_callers callers;
    week_counters week;

    const host_found& file(board_file f) const { return files[int(f)]; }
};

// What the companions let a sysop choose of the screen. The defaults are statscreen's own screen.
enum class heading { program, text, board_name };
struct screen_choices {
    hidden_callers hidden;               // callers the last-callers list leaves out
    heading title = heading::program;    // the program's title line, a text, or the board's name
    const char* title_text = nullptr;    // for heading::text: code page 437
};

// Draws everything up to the wait for a key, in the console, and answers the run: the driver's
// own, which the next drawing overwrites; what its panels showed is in it.
const board_run& draw_statscreen(const screen_choices& choices = {});
