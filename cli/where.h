// Where the companions looked for the board's files, in words a sysop can act on: the path tried,
// the data path as the board wrote it, the places looked in, and the system's reason; and, for
// --check, where each file and each of the board's folders was found and by which of the lookup's
// rules. Every line is a message's text (cli/message.h): nothing in it can act on a terminal.
#pragma once

#include <cstddef>

#include "cli/command_line.h"
#include "cli/message.h"
#include "stats/statscreen.h"

// Why the run's file could not be opened, as one line without a line end:
//   could not open HISTORY.DAT: no file RG/DATAHISTORY.DAT under /srv/bbs or its parents (the
//   data path C:\RG\DATA has no closing backslash)
// The run must have failed. board names the board's folder that was looked at (the path the
// caller entered, or tried to); nullptr for the current directory, which must then still be the
// board's.
void failure_text(const board_run& run, char* out, std::size_t size, const char* board = nullptr);

// --check: looks for each of the board's three files as a drawing would, and prints one line for
// each on standard output, where it was found and by which rule, or why not; then one line for
// each folder RENEGADE.DAT names (datapath, miscpath, ...), found by the same lookup. Draws
// nothing. Answers exit_ok when all three files open, exit_failed when one doesn't.
int check_board();
