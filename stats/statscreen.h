// The whole statistics screen, drawn from the board in the current directory.
#pragma once

#include "records/renegade_data.h"

// Draws everything up to the wait for a key. Answers nullptr for a complete screen, or else the
// message for the file that could not be opened, with the screen as far as it was drawn.
const char* draw_statscreen();

// The configuration record the last drawing loaded (zeros before RENEGADE.DAT was read).
const renegade_data& board_status();
