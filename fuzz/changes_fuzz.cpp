// Fuzz target: the repaint of what changed between two screens, at any terminal size, with any
// status lines.
//
// Input: the terminal's size (2 bytes), the screen shown (fuzz/fuzz_support.h), the new screen as
// steps drawn on a copy of the one shown, then the status shown and the new status, each up to a
// NUL byte.
#include <cstdint>
#include <cstring>
#include <string>

#include "console/encoder.h"
#include "fuzz/fuzz_support.h"
#include "testing/own_sequences.h"

namespace {

[[noreturn]] void fault(std::string_view why) { fuzz::fault("changes", why); }

char paint[paint_buffer_size];

// A status line as the terminal shows it: printable ASCII, '?' for the rest, cut to the row.
std::string shown_status(const char* status, int cols) {
    std::string t;
    for (int i = 0; status[i] != '\0' && i < int(status_max) && i < cols; ++i)
        t += status[i] >= 0x20 && status[i] < 0x7F ? status[i] : '?';
    return t;
}

// Whether the terminal would show anything else: a cell it shows, the cursor, or the status row.
bool visible_change(const console::screen& a, const char* a_status, const console::screen& b,
                    const char* b_status, fuzz::terminal_size term) {
    for (int r = 0; r < term.rows && r < console::rows; ++r)
        for (int c = 0; c < term.cols && c < console::cols; ++c)
            if (!(a.cells[r][c] == b.cells[r][c])) return true;
    if (term.rows > console::rows && shown_status(a_status, term.cols) != shown_status(b_status, term.cols))
        return true;
    // The cursor as the terminal shows it: kept within the terminal, so two places outside it
    // may be the same place.
    auto within = [](int v, int most) { return v < 1 ? 1 : v > most ? most : v; };
    const int rows = term.rows < console::rows ? term.rows : console::rows;
    const int cols = term.cols < console::cols ? term.cols : console::cols;
    return within(a.x, cols) != within(b.x, cols) || within(a.y, rows) != within(b.y, rows);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::input in{data, size};
    const fuzz::terminal_size term = fuzz::read_size(in);
    console::screen shown = fuzz::start_screen();
    fuzz::read_screen(in, shown);
    console::screen s = shown;
    fuzz::read_screen(in, s);
    char shown_status[status_max + 16], status[status_max + 16];
    in.text(shown_status);
    in.text(status);

    const std::size_t n =
        encode_changes(shown, shown_status, s, term.rows, term.cols, status, paint);
    if (n > paint_buffer_size) fault("repaint overflow");
    const std::string_view out(paint, n);
    std::string why;
    if (!only_own_sequences(out, &why)) fault(why);
    std::size_t at;
    if (!fuzz::clean_utf8(out, &at)) fault("not clean UTF-8 at " + std::to_string(at));
    // Nothing sent only when the terminal would show nothing new; nothing new, nothing sent.
    const bool change = visible_change(shown, shown_status, s, status, term);
    if (n == 0 && change) fault("a change not repainted");
    if (n > 0 && std::memcmp(shown.cells, s.cells, sizeof s.cells) == 0 && shown.x == s.x &&
        shown.y == s.y && std::strcmp(shown_status, status) == 0)
        fault("a repaint of nothing");
    return 0;
}
