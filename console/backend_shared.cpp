// The status line's text and the row below the drawing, for both console backends alike.
#include "console/backend_shared.h"

#include "console/backend.h"

namespace {
char status[status_max + 1];
}

void term_status(const char* text) {
    std::size_t i = 0;
    for (; text[i] != '\0' && i < status_max; ++i) status[i] = text[i];
    status[i] = '\0';
}

const char* term_status_text() { return status; }

int row_below_drawing(const console::screen& s) {
    for (int r = console::rows; r >= 1; --r)
        for (const console::cell& c : s.cells[r - 1])
            if (c != console::cell{' ', console::start_attr}) return r + 1;
    return 1;
}
