/*
 * Feeds terminal output to a libvterm emulator and turns its cells, cursor and pen into 1-based
 * positions and DOS colours that can be compared with the console model. Input goes in through
 * feed(); libvterm's callbacks bring back cursor visibility, titles and answers, which gather in
 * the vt object. All input is also kept, so that the two probes can replay it into a second
 * emulator and try things there without disturbing this one.
 */
#include "testing/vt.h"

#include <vterm.h>

#include "console/colours.h"
#include "text/cp437.h"

namespace {

// The low three bits go through the table and bit 3, brightness, is kept: index 9 gives
// ansi_colour[1] | 8.
int dos_colour(int ansi) { return ansi_colour[ansi & 7] | (ansi & 8); }

int on_settermprop(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<vt*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->set_visible(val->boolean);
    // Titles and icon names are appended one after another, so a later one does not replace an
    // earlier one.
    if ((prop == VTERM_PROP_TITLE || prop == VTERM_PROP_ICONNAME) && val->string)
        self->add_title(val->string);
    return 1;
}

VTermScreenCallbacks callbacks() {
    VTermScreenCallbacks cb{};
    cb.settermprop = on_settermprop;
    return cb;
}

// libvterm keeps the pointer it is given, not a copy, so this must outlive every emulator.
const VTermScreenCallbacks screen_callbacks = callbacks();

void on_output(const char* bytes, size_t len, void* user) {
    static_cast<vt*>(user)->add_answer(std::string_view(bytes, len));
}

}  // namespace

vt::vt(int rows, int cols) : rows_(rows), cols_(cols) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // Set before the reset, so that the properties the reset announces already reach this object.
    vterm_screen_set_callbacks(screen_, &screen_callbacks, this);
    vterm_output_set_callback(vt_, on_output, this);
    vterm_screen_reset(screen_, 1);
}

vt::~vt() { vterm_free(vt_); }

void vt::feed(std::string_view bytes) {
    fed_ += bytes;
    vterm_input_write(vt_, bytes.data(), bytes.size());
}

vt_cell vt::cell(int x, int y) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{y - 1, x - 1}, &c);
    // A cell never written holds character 0 and reads as a space.
    vt_cell out{c.chars[0] ? char32_t(c.chars[0]) : U' ', -1, -1, bool(c.attrs.blink),
                bool(c.attrs.bold), -1};
    if (!VTERM_COLOR_IS_DEFAULT_FG(&c.fg) && VTERM_COLOR_IS_INDEXED(&c.fg))
        out.fg = dos_colour(c.fg.indexed.idx);
    if (!VTERM_COLOR_IS_DEFAULT_BG(&c.bg) && VTERM_COLOR_IS_INDEXED(&c.bg))
        out.bg = c.bg.indexed.idx > 7 ? -2 : dos_colour(c.bg.indexed.idx);  // bright: never painted
    // Foreground 15 on background 1 with blink gives 15 | 16 | 128 = 159.
    if (out.fg >= 0 && out.bg >= 0) out.attr = out.fg | out.bg << 4 | (out.blink ? 0x80 : 0);
    return out;
}

bool shows(const vt_cell& s, const console::cell& m) {
    // Brightness has to arrive as a colour from 8 to 15, since bold fails the match; so do the
    // backgrounds -1 and -2, as the model's is 0 to 7.
    if (s.ch != glyph(m.ch) || s.bold || s.bg != ((m.attr >> 4) & 7)) return false;
    const bool blank = m.ch == 0 || m.ch == ' ' || m.ch == 255;
    return blank || (s.fg == (m.attr & 15) && s.blink == bool(m.attr & 0x80));
}

std::u32string vt::text(int x1, int y, int x2) const {
    std::u32string s;
    for (int x = x1; x <= x2; ++x) s += cell(x, y).ch;
    return s;
}

int vt::cursor_x() const {
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return p.col + 1;
}

int vt::cursor_y() const {
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return p.row + 1;
}

bool vt::pen_is_default() const {
    VTermState* st = vterm_obtain_state(vt_);
    VTermValue fg, bg, blink, bold;
    vterm_state_get_penattr(st, VTERM_ATTR_FOREGROUND, &fg);
    vterm_state_get_penattr(st, VTERM_ATTR_BACKGROUND, &bg);
    vterm_state_get_penattr(st, VTERM_ATTR_BLINK, &blink);
    vterm_state_get_penattr(st, VTERM_ATTR_BOLD, &bold);
    return VTERM_COLOR_IS_DEFAULT_FG(&fg.color) && VTERM_COLOR_IS_DEFAULT_BG(&bg.color) &&
           !blink.boolean && !bold.boolean;
}

vt::pen_colours vt::pen() const {
    VTermState* st = vterm_obtain_state(vt_);
    VTermValue fg, bg, blink;
    vterm_state_get_penattr(st, VTERM_ATTR_FOREGROUND, &fg);
    vterm_state_get_penattr(st, VTERM_ATTR_BACKGROUND, &bg);
    vterm_state_get_penattr(st, VTERM_ATTR_BLINK, &blink);
    pen_colours p{-1, -1, bool(blink.boolean)};
    if (!VTERM_COLOR_IS_DEFAULT_FG(&fg.color) && VTERM_COLOR_IS_INDEXED(&fg.color))
        p.fg = dos_colour(fg.color.indexed.idx);
    // Unlike in cell(), a bright background comes back here as 8 to 15.
    if (!VTERM_COLOR_IS_DEFAULT_BG(&bg.color) && VTERM_COLOR_IS_INDEXED(&bg.color))
        p.bg = dos_colour(bg.color.indexed.idx);
    return p;
}

bool vt::autowraps() {
    // Replays everything fed so far into a second emulator, then writes past the right margin.
    vt probe(rows_, cols_);
    probe.feed(fed_);
    probe.feed("\x1b[1;1H");
    // One character more than the row holds: after exactly cols_ of them the wrap is still pending
    // and the cursor remains on row 1.
    probe.feed(std::string(std::size_t(cols_) + 1, 'w'));
    return probe.cursor_y() == 2;
}

bool vt::marks_pastes() {
    vt probe(rows_, cols_);
    probe.feed(fed_);
    // Drops the answers the replay caused, leaving only the reply to the question below.
    probe.take_answers();
    probe.feed("\x1b[?2004$p");
    return probe.take_answers() == "\x1b[?2004;1$y";
}

std::string vt::take_answers() {
    std::string a;
    a.swap(answers_);
    return a;
}

std::string vt::paste_begins() {
    // Answers still waiting are set aside and put back, so the marks come out alone and
    // take_answers() loses nothing.
    const std::string before = take_answers();
    vterm_keyboard_start_paste(vt_);
    std::string marks = take_answers();
    answers_ = before;
    return marks;
}

std::string vt::paste_ends() {
    const std::string before = take_answers();
    vterm_keyboard_end_paste(vt_);
    std::string marks = take_answers();
    answers_ = before;
    return marks;
}

char32_t glyph(uint8_t code) { return cp437[code]; }

std::u32string glyphs(std::string_view cp437_text) {
    std::u32string s;
    for (char c : cp437_text) s += glyph(uint8_t(c));
    return s;
}

std::string utf8(std::u32string_view s) {
    std::string out;
    for (char32_t u : s) {
        if (u < 0x80) {
            out += char(u);
        } else if (u < 0x800) {
            out += char(0xC0 | (u >> 6));
            out += char(0x80 | (u & 0x3F));
        } else {
            // Three bytes reach up to U+FFFF: U+2550 becomes E2 95 90.
            out += char(0xE0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
    return out;
}
