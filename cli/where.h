// Where the companions looked for the board's files, in words a sysop can act on: the path tried,
// the data path as the board wrote it, the directories looked in, and the system's reason.
#pragma once

#include <cstddef>

#include "cli/command_line.h"
#include "stats/statscreen.h"

// Why the run's file could not be opened, as one line without a line end:
//   could not open HISTORY.DAT: no file RG/DATAHISTORY.DAT under /srv/bbs or its parents (the
//   data path C:\RG\DATA has no closing backslash)
// The run must have failed; the current directory must still be the board's.
void failure_text(const board_run& run, char* out, std::size_t size);

// --check: looks for each of the board's three files as a drawing would, and prints one line for
// each on standard output, where it was found or why not. Draws nothing. Answers exit_ok when all
// three open, exit_failed when one doesn't.
int check_board();
