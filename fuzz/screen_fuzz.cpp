// Fuzz target: the terminal paint of a whole screen, any screen, at any terminal size, with any
// status line.
//
// Input: the terminal's size (2 bytes), a screen (fuzz/fuzz_support.h), then the status text.
#include <cstdint>
#include <string>

#include "console/encoder.h"
#include "fuzz/fuzz_support.h"
#include "testing/own_sequences.h"

namespace {

[[noreturn]] void fault(std::string_view why) { fuzz::fault("screen", why); }

char paint[paint_buffer_size];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::input in{data, size};
    const fuzz::terminal_size term = fuzz::read_size(in);
    console::screen s = fuzz::start_screen();
    fuzz::read_screen(in, s);
    char status[status_max + 16];
    in.text(status);

    const std::size_t n = encode_screen(s, term.rows, term.cols, status, paint);
    if (n > paint_buffer_size) fault("paint overflow");
    const std::string_view out(paint, n);
    std::string why;
    if (!only_own_sequences(out, &why)) fault(why);
    std::size_t at;
    if (!fuzz::clean_utf8(out, &at)) fault("not clean UTF-8 at " + std::to_string(at));
    return 0;
}
