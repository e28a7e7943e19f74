// The form of a terminal's character set as its locale names it: the part of the encoder that
// asks the system which locale is in force and (iconv) which glyphs its set has. POSIX; what
// a codeset's name says is text/codeset.h, where the C library keeps its locales
// console/locale_dir.h. The Windows console takes cells.
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

#include "console/encoder.h"
#include "console/locale_dir.h"
#include "text/codeset.h"
#include "text/cp437.h"

namespace {

// --- The terminal's character set ---------------------------------------------------------------

// The VT100 line-drawing set, for 8-bit terminals: each frame glyph of the code page drawn with
// the byte whose line has the same arms (a doubled line as a single one), and the few other
// glyphs the set has, for a codeset that lacks them.
struct line_glyph {
    char32_t glyph;
    char byte;
};
constexpr line_glyph line_drawing_glyphs[] = {
    {U'─', 'q'}, {U'═', 'q'}, {U'│', 'x'}, {U'║', 'x'},
    {U'┌', 'l'}, {U'╒', 'l'}, {U'╓', 'l'}, {U'╔', 'l'},
    {U'┐', 'k'}, {U'╕', 'k'}, {U'╖', 'k'}, {U'╗', 'k'},
    {U'└', 'm'}, {U'╘', 'm'}, {U'╙', 'm'}, {U'╚', 'm'},
    {U'┘', 'j'}, {U'╛', 'j'}, {U'╜', 'j'}, {U'╝', 'j'},
    {U'├', 't'}, {U'╞', 't'}, {U'╟', 't'}, {U'╠', 't'},
    {U'┤', 'u'}, {U'╡', 'u'}, {U'╢', 'u'}, {U'╣', 'u'},
    {U'┬', 'w'}, {U'╤', 'w'}, {U'╥', 'w'}, {U'╦', 'w'},
    {U'┴', 'v'}, {U'╧', 'v'}, {U'╨', 'v'}, {U'╩', 'v'},
    {U'┼', 'n'}, {U'╪', 'n'}, {U'╫', 'n'}, {U'╬', 'n'},
    {U'▒', 'a'}, {U'°', 'f'}, {U'±', 'g'}, {U'≤', 'y'}, {U'≥', 'z'}, {U'π', '{'}, {U'£', '}'},
    {U'·', '~'},
};

char line_drawing_byte(char32_t u) {
    for (const line_glyph& g : line_drawing_glyphs)
        if (g.glyph == u) return g.byte;
    return 0;
}

bool is_frame(char32_t u) { return u >= 0x2500 && u <= 0x257F; }

// The one byte that shows u (not ASCII) in the codeset cd converts to, or 0 where it takes more
// than one byte, none, one that an 8-bit terminal takes as a control, or an ASCII byte (as some
// sets give for a sign they lack: the yen sign as a backslash).
char codeset_byte(iconv_t cd, char32_t u) {
    if (cd == iconv_t(-1)) return 0;
    char in[4] = {char(u & 0xFF), char((u >> 8) & 0xFF), char((u >> 16) & 0xFF), char(u >> 24)};
    char got[8];
    char* ip = in;
    char* op = got;
    std::size_t il = sizeof in, ol = sizeof got;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // from the initial shift state
    const bool converted = iconv(cd, &ip, &il, &op, &ol) != std::size_t(-1) &&
                           iconv(cd, nullptr, nullptr, &op, &ol) != std::size_t(-1);
    if (!converted || op - got != 1) return 0;
    return uint8_t(got[0]) >= 0xA0 ? got[0] : 0;
}

}  // namespace

glyph_form glyph_form_for(const char* codeset) {
    glyph_form f;
    if (codeset_is_utf8(codeset)) return f;
    f.utf8 = false;
    const iconv_t cd = iconv_open(codeset, "UTF-32LE");
    for (int code = 0; code < 256; ++code) {
        const char32_t u = cp437[code];
        char b = 0, line = 0;
        if (is_blank(uint8_t(code))) {
            b = ' ';
        } else if (u >= 0x20 && u < 0x7F) {
            b = char(u);
        } else if (is_frame(u)) {
            line = line_drawing_byte(u);
        } else if ((b = codeset_byte(cd, u)) == 0) {
            line = line_drawing_byte(u);
        }
        f.line_drawing[code] = line != 0;
        f.byte[code] = line ? line : (b ? b : '?');
    }
    if (cd != iconv_t(-1)) iconv_close(cd);
    return f;
}

glyph_form glyph_form_for_locale() {
    const char* name = nullptr;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        name = std::getenv(variable);
        if (name != nullptr && *name != '\0') break;
    }
    // The program starts in the C locale: its codeset is the one to use.
    if (name == nullptr || *name == '\0' || std::strcmp(name, "C") == 0 ||
        std::strcmp(name, "POSIX") == 0)
        return glyph_form_for(nl_langinfo(CODESET));
    if (std::strchr(name, '/') == nullptr) {
        const char* dot = std::strchr(name, '.');
        const char* codeset_end = dot ? std::strchr(dot, '@') : nullptr;
        if (dot != nullptr && codeset_end == nullptr) codeset_end = dot + std::strlen(dot);
        if (dot != nullptr && codeset_names_utf8(dot + 1, std::size_t(codeset_end - dot - 1)) &&
            locale_directory_holds(name, dot, codeset_end))
            return utf8_glyphs;
    }
    std::setlocale(LC_CTYPE, "");
    const glyph_form form = glyph_form_for(nl_langinfo(CODESET));
    std::setlocale(LC_CTYPE, "C");
    return form;
}
