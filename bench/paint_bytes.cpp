// Writes the bytes statscreen sends to an 80 x 25 terminal for the sample board into a C header,
// for the trivial program to send the same bytes from its own memory:
//
//   paint_bytes SAMPLE_BOARD HEADER
//
// `paint_bytes`: autowrap off, pastes marked and the question whether the terminal marks them,
// and the paint, sent before the key; `restore_bytes`: the terminal given back after it.
#include <cstdio>
#include <unistd.h>

#include "console/backend_shared.h"
#include "console/console.h"
#include "console/encoder.h"
#include "stats/statscreen.h"

namespace {

void array(FILE* f, const char* name, const char* bytes, std::size_t n) {
    std::fprintf(f, "static const unsigned char %s[%zu] = {", name, n);
    for (std::size_t i = 0; i < n; ++i)
        std::fprintf(f, "%s%u,", i % 20 == 0 ? "\n  " : "", unsigned(static_cast<unsigned char>(bytes[i])));
    std::fprintf(f, "\n};\n");
}

char paint[paint_buffer_size];

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || chdir(argv[1]) != 0) return 2;
    const board_run& run = draw_statscreen();
    std::size_t n = encode_take(paint);
    n += encode_wait(true, paint + n);
    n += encode_screen(run.screen, console::rows, console::cols, nullptr, paint + n);
    char restore[64];
    hand_back h;
    h.row = row_below_drawing(run.screen);
    h.term_rows = console::rows;
    h.paste_marks = true;
    const std::size_t m = encode_restore(h, restore);
    FILE* f = std::fopen(argv[2], "w");
    if (!f) return 1;
    std::fprintf(f, "/* Written by bench/paint_bytes: what statscreen sends for the sample board. */\n");
    array(f, "paint_bytes", paint, n);
    array(f, "restore_bytes", restore, m);
    return std::fclose(f) == 0 ? 0 : 1;
}
