#include "cli/message.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "cli/platform.h"
#include "text/cp437.h"
#include "text/utf8.h"

namespace {

// The characters a terminal acts on, shown as '?' wherever they come from.
bool control(char32_t u) { return u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0); }

// Adds one character, shown: a control as '?'; nothing where the line is full.
void add(text_line& l, char32_t u) {
    if (control(u)) u = '?';
    char bytes[4];
    const std::size_t k = utf8_encode(u, bytes);
    if (l.n + k + 1 > l.size) return;
    std::memcpy(l.out + l.n, bytes, k);
    l.n += k;
    l.out[l.n] = '\0';
}

// Adds text read one character at a time by `read` (locale_char or name_char); a byte that is
// none, as its code page 437 glyph.
template <typename Read>
void add_read(text_line& l, const char* text, Read read) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    std::size_t left = std::strlen(text);
    std::mbstate_t state{};
    while (left > 0) {
        char32_t u = 0;
        std::size_t len = read(p, left, u, state);
        if (len == 0) {
            u = cp437[*p];
            len = 1;
        }
        add(l, u);
        p += len;
        left -= len;
    }
}

}  // namespace

text_line& text_line::words(const char* format, ...) {
    char piece[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(piece, sizeof piece, format, ap);
    va_end(ap);
    // Only ASCII is meant here: anything else is shown as the user's text would be.
    return user(piece);
}

text_line& text_line::host(const char* cp437_text) {
    for (const auto* p = reinterpret_cast<const unsigned char*>(cp437_text); *p; ++p)
        add(*this, *p < 0x80 ? char32_t(*p) : cp437[*p]);
    return *this;
}

text_line& text_line::name(const char* text) {
    add_read(*this, text, name_char);
    return *this;
}

text_line& text_line::user(const char* text) {
    add_read(*this, text, locale_char);
    return *this;
}

text_line& text_line::shown(const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (int left = int(std::strlen(text)); left > 0;) {
        const utf8_char c = utf8_decode(p, left);
        add(*this, c.state == utf8_char::valid ? c.code : U'?');
        p += c.length;
        left -= c.length;
    }
    return *this;
}

void shown_as_cp437(char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    std::size_t n = 0;
    for (int left = int(std::strlen(text)); left > 0;) {
        const utf8_char c = utf8_decode(p, left);
        const int code = c.state == utf8_char::valid && !control(c.code) ? cp437_code(c.code) : -1;
        text[n++] = c.state == utf8_char::valid && c.code < 0x80 && !control(c.code) ? char(c.code)
                    : code > 0                                                    ? char(code)
                                                                                  : '?';
        p += c.length;
        left -= c.length;
    }
    text[n] = '\0';
}
