// What both console backends keep alike above the platform: the text of the status line, and
// the row below the drawing, where the shell goes on once the screen is given back.
#pragma once

#include <cstddef>

#include "console/console.h"
#include "console/encoder.h"

// The status line as term_status (console/backend.h) set it last: printable text as given, at
// most status_max characters.
const char* term_status_text();

// The row below the last one of s that holds drawing (a cell other than a blank in the start
// attribute), 2 to 26; 1 where nothing is drawn.
int row_below_drawing(const console::screen& s);
