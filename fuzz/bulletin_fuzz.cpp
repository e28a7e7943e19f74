// Fuzz target: the ANSI and the ASCII bulletins of any screen, under any SAUCE title.
//
// Input: a screen (fuzz/fuzz_support.h), then the title (up to 80 bytes, to a NUL byte).
#include <cstdint>
#include <cstring>

#include "export/ans.h"
#include "fuzz/fuzz_support.h"

namespace {

[[noreturn]] void fault(std::string_view why) { fuzz::fault("bulletin", why); }

char bulletin[ans_buffer_size];

// The text, the DOS end of file, and a SAUCE record that gives the text's size, its kind, and the
// title cut to 35 characters, each control as '?'. Answers the text's size.
std::size_t check_end(std::size_t a, int file_type, const char* title) {
    if (a > ans_buffer_size) fault("bulletin overflow");
    if (a < 1 + sauce_size) fault("no room for the end of file and SAUCE");
    const std::size_t text_size = a - 1 - sauce_size;
    if (bulletin[text_size] != 26) fault("no end of file before the SAUCE record");
    const char* sauce = bulletin + text_size + 1;
    if (std::memcmp(sauce, "SAUCE00", 7) != 0) fault("no SAUCE record");
    uint32_t recorded = 0;
    for (int i = 0; i < 4; ++i) recorded |= uint32_t(uint8_t(sauce[90 + i])) << (8 * i);
    if (recorded != text_size) fault("the SAUCE record's size is not the text's");
    if (sauce[94] != 1 || sauce[95] != file_type) fault("the SAUCE record's kind is another");
    const std::size_t n = std::strlen(title);
    for (std::size_t i = 0; i < sauce_title_size; ++i) {
        const auto c = uint8_t(title[i < n ? i : 0]);
        const char want = i >= n ? ' ' : c < 32 || c == 127 ? '?' : char(c);
        if (sauce[7 + i] != want) fault("the SAUCE title is not the heading's");
    }
    return text_size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::input in{data, size};
    console::screen s = fuzz::start_screen();
    fuzz::read_screen(in, s);
    char title[81];
    in.text(title);

    const std::size_t text_size = check_end(encode_ans(s, "20261222", title, bulletin), 1, title);

    // The only control bytes are its own sequences (ESC [ digits ; and m, J or H) and row ends.
    const std::string_view text(bulletin, text_size);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = uint8_t(text[i]);
        if (b == 0x1B) {
            if (i + 1 >= text.size() || text[i + 1] != '[') fault("ESC not followed by [");
            i += 2;
            while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == ';')) ++i;
            if (i >= text.size() || (text[i] != 'm' && text[i] != 'J' && text[i] != 'H'))
                fault("a sequence that isn't the bulletin's own");
            continue;
        }
        if (b == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        if (b < 32 || b == 127) fault("control byte in the bulletin");
    }

    // The ASCII bulletin: not one control byte but its row ends, at most 25 rows.
    for (const int first_row : {1, 2}) {
        const std::size_t n = check_end(encode_asc(s, "20261222", title, bulletin, first_row), 0, title);
        int rows = 1;
        for (std::size_t i = 0; i < n; ++i) {
            const auto b = uint8_t(bulletin[i]);
            if (b == '\r' && i + 1 < n && bulletin[i + 1] == '\n') {
                ++i;
                ++rows;
                continue;
            }
            if (b < 32 || b == 127) fault("control byte in the ASCII bulletin");
        }
        if (rows > console::rows - first_row + 1) fault("more rows than the screen's");
    }
    return 0;
}
