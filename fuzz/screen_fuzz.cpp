// Fuzz target: one input becomes the board's three files (and a terminal size); the whole screen
// is drawn into the console model and painted by the terminal encoder; the rest of the input is
// decoded as keys.
//
// Input: config length (2 bytes, little-endian), history length (2), terminal rows (1) and
// columns (1), then RENEGADE.DAT, HISTORY.DAT and, with the rest, LASTON.DAT.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "console/console.h"
#include "console/encoder.h"
#include "console/keys.h"
#include "export/ans.h"
#include "export/html.h"
#include "stats/statscreen.h"
#include "stats/strtp2c.h"
#include "testing/own_sequences.h"

namespace {

void put_file(const char* name, const uint8_t* data, std::size_t n) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::abort();
    if (n > 0 && write(fd, data, n) != ssize_t(n)) std::abort();
    close(fd);
}

[[noreturn]] void fault(const std::string& why) {
    std::fprintf(stderr, "screen_fuzz: %s\n", why.c_str());
    std::abort();
}

char paint[paint_buffer_size];
char bulletin[ans_buffer_size];
char page[html_buffer_size];

// The page's markup is only its own: every '<' in the body opens or closes one of its spans.
bool only_own_markup(std::string_view html, std::string* why) {
    const std::size_t body = html.find("<pre>"), end = html.find("</pre>");
    for (std::size_t at = html.find('<', body + 1); at < end; at = html.find('<', at + 1)) {
        const std::string_view rest = html.substr(at);
        if (rest.rfind("<span class=\"f", 0) != 0 && rest.rfind("</span>", 0) != 0) {
            *why = "markup that isn't the page's own at " + std::to_string(at);
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/statscreen-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    std::size_t cfg = std::size_t(data[0] | data[1] << 8), hist = std::size_t(data[2] | data[3] << 8);
    const int rows = 1 + data[4] % 40, cols = 1 + data[5] % 120;
    data += 6;
    size -= 6;
    if (cfg > size) cfg = size;
    if (hist > size - cfg) hist = size - cfg;
    put_file("RENEGADE.DAT", data, cfg);
    put_file("HISTORY.DAT", data + cfg, hist);
    put_file("LASTON.DAT", data + cfg + hist, size - cfg - hist);

    console::reset();
    const board_run& run = draw_statscreen();
    const auto& c = run.screen;
    if (c.x < 1 || c.x > console::cols || c.y < 1 || c.y > console::rows) fault("cursor off the screen");

    const std::size_t n = encode_screen(c, rows, cols, "status", paint);
    if (n > paint_buffer_size) fault("paint overflow");
    std::string why;
    if (!only_own_sequences(std::string_view(paint, n), &why)) fault(why);
    // A repaint from a blank screen to this one changes every cell that differs.
    static console::screen blank_screen;
    const std::size_t m = encode_changes(blank_screen, "", c, rows, cols, "status", paint);
    if (m > paint_buffer_size) fault("repaint overflow");
    if (!only_own_sequences(std::string_view(paint, m), &why)) fault(why);

    // The exports of the same screen: within their buffers, the bulletin's only control bytes
    // its own sequences, row ends and the end of file, the page's only markup its own.
    const std::size_t a = encode_ans(c, "20261222", bulletin);
    if (a > ans_buffer_size) fault("bulletin overflow");
    const std::string_view text(bulletin, a - 1 - sauce_size);
    if (bulletin[a - 1 - sauce_size] != 26) fault("no end of file before the SAUCE record");
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = uint8_t(text[i]);
        if (b == 0x1B) {
            if (i + 1 >= text.size() || text[i + 1] != '[') fault("ESC not followed by [ in the bulletin");
            for (i += 2; i < text.size() && (std::isdigit(uint8_t(text[i])) || text[i] == ';'); ++i) {
            }
            continue;
        }
        if ((b < 32 && b != '\r' && b != '\n') || b == 127) fault("control byte in the bulletin");
    }
    char name[64];
    copy_text(name, strtp2c(run.status.bbsname));
    const std::size_t h = encode_html(c, name, page);
    if (h > html_buffer_size) fault("page overflow");
    if (!only_own_markup(std::string_view(page, h), &why)) fault(why);

    // Whatever bytes a terminal sends, each key is consumed and gives codes a DOS program knows.
    const auto* keys = data + cfg;
    for (std::size_t at = 0, left = size - cfg; left > 0;) {
        const key_result k = decode_key(keys + at, int(left < 64 ? left : 64), true);
        if (k.consumed <= 0 || std::size_t(k.consumed) > left) fault("key not consumed");
        if (k.count < 1 || k.count > 2) fault("bad key code count");
        for (int i = 0; i < k.count; ++i)
            if (k.code[i] < 0 || k.code[i] > 255) fault("key code out of range");
        at += std::size_t(k.consumed);
        left -= std::size_t(k.consumed);
    }
    return 0;
}
