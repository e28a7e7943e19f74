// What the companion programs share of their command lines: -C DIR, the sysop's choices of the
// screen (callers left out, the title, 24 rows), --check, --help and --version, by the usual
// getopt conventions, and one-line messages with the program's name in front.
#pragma once

#include <cstddef>

#include "console/console.h"
#include "console/term_charset.h"
#include "stats/statscreen.h"

enum exit_status { exit_ok = 0, exit_failed = 1, exit_usage = 2 };

inline constexpr int most_hidden_names = 64;
// A name to leave out, in code page 437: a caller's name holds at most 36 characters, and may be
// given with the colour codes the board stores in it.
inline constexpr std::size_t hidden_name_size = 128;

struct command_line {
    const char* name = "";   // the program's name, in front of every message
    // What --help prints around the options' lines, which the programs share: what comes
    // before them, and after.
    const char* usage = "";
    const char* usage_end = "";
    const char* usage_more = "";  // and after that (the export's examples)
    bool follows = false;    // whether -f, --follow is one of its options (the export's)
    bool encodes = false;    // whether -e, --encoding is one of its options (the watch's)
    bool charts = false;     // whether --days and --refresh are among its options (the export's)

    // What the options said.
    const char* dir = nullptr;  // -C DIR
    int first_operand = 0;      // the index in argv of the first argument that is no option
    screen_choices choices{};   // -x, --hide-sysop, -t, --title-board
    int rows = console::rows;   // --rows 24: the screen without its title row
    bool check = false;         // --check
    bool follow = false;        // -f
    long long days = 0;         // --days N: the newest N days of the history; 0: the format's own
    int refresh = 0;            // --refresh SECONDS: a page's period of reloading; 0: none asked
    term_charset charset = term_charset::locale;  // -e ENCODING
    bool colour = true;         // false where NO_COLOR is set and not empty

    // The texts the choices point to, in code page 437.
    const char* hidden[most_hidden_names] = {};
    char hidden_text[most_hidden_names][hidden_name_size] = {};
    char title_text[console::cols + 1] = {};
};

// The most that --days and --refresh take.
inline constexpr long long most_days = 1000000000;  // more than any board's history holds
inline constexpr int most_refresh_seconds = 86400;  // a day

// Reads the options. Answers -1 to go on, or the status to end with: exit_ok after --help (on
// Windows also /?) or --version, exit_usage after a one-line message for an option that is wrong.
int read_options(int argc, char** argv, command_line& cl);

// One line on standard error: the program's name, ": ", the text, every piece of it shown as
// the user's own text (cli/message.h).
void say(const command_line& cl, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same for a line a text_line made (cli/message.h).
void say_shown(const command_line& cl, const char* shown);

// The same for a following export's change of state, with its priority in front where standard
// error is the journal ($JOURNAL_STREAM names it), as the journal reads it: a failure, a warning,
// the board whole again, the output written.
enum class priority { failure = 3, warning = 4, notice = 5, info = 6 };
void say_as(const command_line& cl, priority level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void say_shown_as(const command_line& cl, priority level, const char* shown);

// Text in the user's locale (a command line's; on Windows the system's ANSI code page) as code
// page 437 in out, cut to size - 1 codes: each character as its code, '?' where the code page
// has none (control characters among them). UTF-8 is read as such also in the C locale, where
// bytes above 127 would mean nothing.
void locale_to_cp437(const char* text, char* out, std::size_t size);
