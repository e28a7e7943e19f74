// Fuzz target: the screen as colour text for a terminal that is not ours, row by row, any screen.
//
// Input: a screen (fuzz/fuzz_support.h).
#include <cstdint>
#include <string>

#include "console/encoder.h"
#include "fuzz/fuzz_support.h"
#include "testing/own_sequences.h"

namespace {

[[noreturn]] void fault(std::string_view why) { fuzz::fault("text", why); }

char row_text[text_row_buffer_size];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::input in{data, size};
    console::screen s = fuzz::start_screen();
    fuzz::read_screen(in, s);

    for (int row = 1; row <= console::rows; ++row) {
        const std::size_t n = encode_text_row(s, row, row_text);
        if (n > text_row_buffer_size) fault("row overflow");
        // Each row ends in the default colours and a line feed, its only control byte.
        const std::string_view out(row_text, n);
        if (!out.ends_with('\n') || !out.substr(0, n - 1).ends_with(seq::default_colours))
            fault("a row that doesn't end in the default colours and LF");
        std::string why;
        if (!only_own_sequences(out.substr(0, n - 1), &why)) fault(why);
        std::size_t at;
        if (!fuzz::clean_utf8(out, &at)) fault("not clean UTF-8 at " + std::to_string(at));
    }
    return 0;
}
