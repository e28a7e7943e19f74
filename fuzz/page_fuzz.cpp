// Fuzz target: the web page of any screen, under any board name.
//
// Input: a screen (fuzz/fuzz_support.h), then the board's name (up to 40 bytes, to a NUL byte),
// then the period the page reloads itself in (1 byte, in seconds; 0: never).
#include <cstdint>
#include <string>

#include "export/html.h"
#include "fuzz/fuzz_support.h"

namespace {

[[noreturn]] void fault(std::string_view why) { fuzz::fault("page", why); }

char page[html_buffer_size];
history_chart no_days;  // the chart has a target of its own: history

// Whether s starts with prefix, compared here rather than by memcmp, whose fuzzer hook would
// cost more than the page's encoding.
bool starts(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (s[i] != prefix[i]) return false;
    return true;
}

// The page's markup is only its own: the title holds no markup, and every '<' in the body opens
// or closes one of its spans.
bool only_own_markup(std::string_view html, std::string* why) {
    const std::size_t title = html.find("<title>"), title_end = html.find("</title>");
    if (title == html.npos || title_end == html.npos || title_end < title) {
        *why = "no title";
        return false;
    }
    if (html.substr(title + 7, title_end - title - 7).find_first_of("<>") != html.npos) {
        *why = "markup in the title";
        return false;
    }
    const std::size_t body = html.find("<pre>"), end = html.find("</pre>");
    if (body == html.npos || end == html.npos || end < body) {
        *why = "no <pre>";
        return false;
    }
    for (std::size_t at = html.find('<', body + 1); at < end; at = html.find('<', at + 1)) {
        const std::string_view rest = html.substr(at);
        if (!starts(rest, "<span class=\"f") && !starts(rest, "</span>")) {
            *why = "markup that isn't the page's own at " + std::to_string(at);
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::input in{data, size};
    console::screen s = fuzz::start_screen();
    fuzz::read_screen(in, s);
    char name[41];
    in.text(name);

    const std::size_t h = encode_html(s, name, no_days, in.byte(), page);
    if (h > html_buffer_size) fault("page overflow");
    const std::string_view out(page, h);
    std::string why;
    if (!only_own_markup(out, &why)) fault(why);
    std::size_t at;
    if (!fuzz::clean_utf8(out, &at)) fault("not clean UTF-8 at " + std::to_string(at));
    return 0;
}
