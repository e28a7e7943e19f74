/*
 * Turns a program's arguments into a filled-in command_line and writes its one-line messages. The
 * caller sets the name, usage texts and the follows, encodes and charts flags first, because
 * read_options and the help it prints depend on them. Options are read in one pass: each value is
 * checked and stored in cl, and the first wrong one ends the pass with a message. Names and titles
 * are converted to code page 437 into buffers inside cl, and the choices point at those buffers.
 * Formatted messages pass through say_formatted and ready-made ones go straight to say_line, where
 * both end.
 */
#include "cli/command_line.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <getopt.h>
#include <strings.h>
#include <unistd.h>

#include "cli/message.h"
#include "cli/platform.h"
#include "text/cp437.h"

namespace {

// One line on standard error, with the journal's priority in front where it reads it (as
// sd-daemon(3) has it: "<3>", ...); a negative one is none. The line is shown text (cli/message.h).
void say_line(const command_line& cl, int level, const char* shown) {
    // Asked once: standard error stays where it is. (A plain flag, not a static initialised on
    // first use, which would need the C++ runtime's guard.)
    static int journal = -1;
    // -1 means not asked yet, and the answer then stays 0 or 1. Messages without a priority never
    // ask.
    if (level >= 0 && journal < 0) journal = error_is_journal();
    // With the two buffers of say_formatted below it, a message takes three of these on the stack,
    // about 75 KB.
    char line[message_size];
    text_line l{line, sizeof line};
    // The mark has to be the first thing on the line: priority::failure gives "<3>" and then the
    // program's name.
    if (level >= 0 && journal > 0) l.words("<%d>", level);
    // The text is already UTF-8 here, so it goes through shown(). Reading it with user() would
    // decode it a second time, in the locale's characters, and garble it in an 8-bit locale.
    l.user(cl.name).words(": ").shown(shown);
    write_line(STDERR_FILENO, line);
}

// The same for a printf-style text, every piece of it shown as the user's own text.
void say_formatted(const command_line& cl, int level, const char* format, va_list ap) {
    char piece[message_size];
    std::vsnprintf(piece, sizeof piece, format, ap);
    char line[message_size];
    text_line l{line, sizeof line};
    // Format and arguments are decoded together as locale text, so a format should hold only ASCII
    // of its own. Text built from board or UTF-8 pieces belongs in say_shown instead.
    l.user(piece);
    say_line(cl, level, line);
}

}  // namespace

void say(const command_line& cl, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    // -1 stands for no priority, so no mark is written even where standard error is the journal.
    say_formatted(cl, -1, format, ap);
    va_end(ap);
}

void say_shown(const command_line& cl, const char* shown) { say_line(cl, -1, shown); }

void say_as(const command_line& cl, priority level, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    // The enum's value is itself the number written between the angle brackets.
    say_formatted(cl, int(level), format, ap);
    va_end(ap);
}

void say_shown_as(const command_line& cl, priority level, const char* shown) {
    say_line(cl, int(level), shown);
}

// Each character read gives exactly one byte, so the result is never longer than the input: an é
// of two UTF-8 bytes becomes one code. size must be at least 1, since the closing zero is written
// in any case.
void locale_to_cp437(const char* text, char* out, std::size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    std::size_t left = std::strlen(text), n = 0;
    // Kept across the loop for locales whose encoding carries a state from one character to the
    // next.
    std::mbstate_t state{};
    while (left > 0 && n + 1 < size) {
        char32_t u = 0;
        std::size_t len = locale_char(p, left, u, state);
        if (len == 0) {
            u = 0xFFFD;  // a byte that is no character of the locale: one '?'
            len = 1;
        }
        const int code = cp437_code(u);
        // A code of 0 also becomes '?', so no zero byte can end the text early.
        out[n++] = code > 0 ? char(code) : '?';
        p += len;
        left -= len;
    }
    out[n] = '\0';
}

namespace {

// The options' help, in the order --help lists them: each line for the programs it is for (the
// export's -f, the watch's -e, each one's --rows).
enum for_program { both, watch_only, export_only };
// A null text stands for help_option_line, which differs by platform and is filled in by
// print_usage.
struct option_help {
    for_program who;
    const char* text;
};
constexpr option_help option_lines[] = {
    {both, "  -C, --directory=DIR  the board in DIR, where its RENEGADE.DAT is (default: here)\n"},
    {both, "  -x, --hide=NAME      leave the callers named NAME out of the last callers (repeatable)\n"},
    {both, "      --hide-sysop     leave the board's sysop out of the last callers\n"},
    {both, "  -t, --title=TEXT     head the screen with TEXT instead of the program's title line\n"},
    {both, "      --title-board    head the screen with the board's name\n"},
    {watch_only, "      --rows=24        the screen without its title row, the status line on row 25\n"},
    {export_only, "      --rows=24        ans, asc and utf8: the screen without its title row (row 1, the\n"
                  "                       heading, which the bulletins' SAUCE record still holds), 24 lines\n"},
    {export_only, "      --days=N         csv, svg and html: the newest N days of the history (default: csv\n"
                  "                       all of them, svg 365, html 90)\n"},
    {export_only, "      --refresh=SECONDS  html: the page reloads itself that often (with -f, by default\n"
                  "                       every 10 seconds; without, never)\n"},
    {watch_only, "  -e, --encoding=ENC   the terminal's characters: locale (its character set, the\n"
                 "                       default), utf8, or cp437 for a terminal program that speaks it\n"},
    {export_only, "  -f, --follow         stay, and write OUTPUT again whenever the board's files change\n"},
    {both, "      --check          say where each of the board's files is found, and draw nothing\n"},
    {both, nullptr},  // the platform's --help line
    {both, "  -V, --version        show the version and exit\n"},
};

void print_usage(const command_line& cl) {
    std::fputs(cl.usage, stdout);
    std::fputs("\nOptions:\n", stdout);
    // follows alone decides which lines are shown; a program without it gets the watch's lines.
    const for_program mine = cl.follows ? export_only : watch_only;
    for (const option_help& o : option_lines)
        if (o.who == both || o.who == mine) std::fputs(o.text ? o.text : help_option_line, stdout);
    // Each closing text gets a blank line before it and an empty one is skipped. Neither may be
    // null, as its first character is read.
    for (const char* more : {cl.usage_end, cl.usage_more})
        if (more[0] != '\0') {
            std::fputs("\n", stdout);
            std::fputs(more, stdout);
        }
}

// Numbered from 256 so that no value can equal a short option's letter in the switch of
// read_options.
enum long_only { hide_sysop = 256, title_board, rows_option, check_option, days_option, refresh_option };

// A whole number from 1 to most, in decimal digits only; answers 0 for anything else.
long long count_in(const char* text, long long most) {
    long long v = 0;
    for (const char* p = text; *p; ++p) {
        // Testing v before it grows keeps it from overflowing: it never passes ten times most,
        // plus 9. With most 86400, "864010" is refused at its sixth digit, when v is already
        // 86401.
        if (*p < '0' || *p > '9' || v > most) return 0;
        v = v * 10 + (*p - '0');
    }
    // Catches a number that passes most only with its last digit, such as 86401. An empty text and
    // "0" also end as 0, the answer for a refusal.
    return v <= most ? v : 0;
}

// The watch's -e ENCODING: how the terminal's characters are sent.
struct encoding {
    const char* name;
    term_charset charset;
};
constexpr encoding encodings[] = {
    {"locale", term_charset::locale},  // as the locale's character set says (the default)
    {"utf8", term_charset::utf8},
    {"utf-8", term_charset::utf8},
    {"cp437", term_charset::cp437},    // for a terminal program that speaks code page 437
};

// What an option's argument is, for the message when it is missing.
const char* argument_of(int option) {
    // getopt_long puts a long option's value from the table in optopt, so the enum's values work
    // here beside the letters.
    switch (option) {
    case 'C': return "a directory";
    case 'x': return "a name";
    case 't': return "a text";
    case 'e': return "an encoding: locale, utf8 or cp437";
    case rows_option: return "a number of rows, 24 or 25";
    case days_option: return "a number of days";
    case refresh_option: return "a number of seconds";
    default: return "an argument";
    }
}

}  // namespace

// After it returns, cl must stay where it is: the hidden names and the title point into cl itself,
// and a copy would still point at the first one. On a usage error the options read so far remain
// set.
int read_options(int argc, char** argv, command_line& cl) {
    // All programs share this table, so an option that a program lacks is still recognised and
    // must be refused in its case below. getopt_long also takes unambiguous abbreviations, so a
    // new name can make a shorter spelling ambiguous.
    static const option longs[] = {{"directory", required_argument, nullptr, 'C'},
                                   {"hide", required_argument, nullptr, 'x'},
                                   {"hide-sysop", no_argument, nullptr, hide_sysop},
                                   {"title", required_argument, nullptr, 't'},
                                   {"title-board", no_argument, nullptr, title_board},
                                   {"rows", required_argument, nullptr, rows_option},
                                   {"check", no_argument, nullptr, check_option},
                                   {"follow", no_argument, nullptr, 'f'},
                                   {"encoding", required_argument, nullptr, 'e'},
                                   {"days", required_argument, nullptr, days_option},
                                   {"refresh", required_argument, nullptr, refresh_option},
                                   {"help", no_argument, nullptr, 'h'},
                                   {"version", no_argument, nullptr, 'V'},
                                   {nullptr, 0, nullptr, 0}};
    opterr = 0;  // the messages are ours, one line each
    int hidden = 0;
    // NO_COLOR, set and not empty: glyphs and places as ever, no colours.
    const char* no_colour = std::getenv("NO_COLOR");
    cl.colour = no_colour == nullptr || no_colour[0] == '\0';
    // The leading colon makes getopt_long answer ':' for a missing argument instead of '?', which
    // gives it a message of its own.
    const char* shorts = cl.follows ? ":C:x:t:fhV" : cl.encodes ? ":C:x:t:e:hV" : ":C:x:t:hV";
    for (int c; (c = getopt_long(argc, argv, shorts, longs, nullptr)) != -1;) {
        switch (c) {
        case 'C': cl.dir = optarg; break;
        case 'x': {
            // Checked before the slot is written, as hidden also indexes hidden_text. A name given
            // twice takes two slots.
            if (hidden == most_hidden_names) {
                say(cl, "at most %d names to leave out (see --help)", most_hidden_names);
                return exit_usage;
            }
            char* text = cl.hidden_text[hidden];
            locale_to_cp437(optarg, text, hidden_name_size);
            // A full buffer may mean the name was cut, so it counts as too long. With 128 bytes,
            // 126 codes pass and 127 are refused, even if exactly 127 were given.
            if (std::strlen(text) + 1 == hidden_name_size) {
                say(cl, "'%s' is longer than a caller's name can be (see --help)", optarg);
                return exit_usage;
            }
            cl.hidden[hidden++] = text;
            break;
        }
        case hide_sysop: cl.choices.hidden.sysop = true; break;
        case 't':
            // The last of -t and --title-board given is the one that counts.
            locale_to_cp437(optarg, cl.title_text, sizeof cl.title_text);
            // Unlike a hidden name, a title that is too long is cut to the screen's width without
            // a message.
            cl.choices.title = heading::text;
            cl.choices.title_text = cl.title_text;
            break;
        case title_board: cl.choices.title = heading::board_name; break;
        case rows_option:
            // Compared as text, so "024" is refused. Giving 25 after 24 restores the full screen.
            if (std::strcmp(optarg, "24") == 0) {
                cl.rows = console::rows - 1;
            } else if (std::strcmp(optarg, "25") == 0) {
                cl.rows = console::rows;
            } else {
                say(cl, "--rows takes 24 or 25, not '%s' (see --help)", optarg);
                return exit_usage;
            }
            break;
        case check_option: cl.check = true; break;
        case 'f':
            // The letter f is missing from shorts where follows is false, so only the long
            // spelling gets this far.
            if (!cl.follows) {
                say(cl, "unknown option '%s' (see --help)", argv[optind - 1]);
                return exit_usage;
            }
            cl.follow = true;
            break;
        case days_option:
        case refresh_option: {
            const bool days = c == days_option;
            if (!cl.charts) {
                say(cl, "unknown option '%s' (see --help)", days ? "--days" : "--refresh");
                return exit_usage;
            }
            // 0 can safely mean a refusal here, because in cl.days and cl.refresh it already
            // stands for an option not given.
            const long long v = count_in(optarg, days ? most_days : most_refresh_seconds);
            if (v == 0) {
                // Both limits are brought to long long, the type %lld reads from the variable
                // arguments.
                say(cl, "%s takes a number of %s from 1 to %lld, not '%s' (see --help)",
                    days ? "--days" : "--refresh", days ? "days" : "seconds",
                    days ? most_days : (long long)most_refresh_seconds, optarg);
                return exit_usage;
            }
            if (days) cl.days = v;
            else cl.refresh = int(v);
            break;
        }
        case 'e': {
            if (!cl.encodes) {
                say(cl, "unknown option '%s' (see --help)", argv[optind - 1]);
                return exit_usage;
            }
            const encoding* e = nullptr;
            // Case is ignored, so "UTF-8" matches as well. The names differ from each other, so at
            // most one entry fits.
            for (const encoding& known : encodings)
                if (strcasecmp(optarg, known.name) == 0) e = &known;
            if (e == nullptr) {
                say(cl, "unknown encoding '%s': locale, utf8 or cp437 (see --help)", optarg);
                return exit_usage;
            }
            cl.charset = e->charset;
            break;
        }
        // Help ends the run at once: a wrong option before it has already been reported, and one
        // after it is not looked at.
        case 'h': print_usage(cl); return exit_ok;
        case 'V': std::printf("%s 1.1\n", cl.name); return exit_ok;
        case ':':
            say(cl, "%s needs %s (see --help)", argv[optind - 1], argument_of(optopt));
            return exit_usage;
        default: say(cl, "unknown option '%s' (see --help)", argv[optind - 1]); return exit_usage;
        }
    }
    // Operands are looked at only once every option has passed, so a wrong option wins over a
    // request for help made this way.
    for (int i = optind; i < argc; ++i)
        if (asks_for_help(argv[i])) {
            print_usage(cl);
            return exit_ok;
        }
    // Covers just the slots filled in this call; without any -x it is empty.
    cl.choices.hidden.names = std::span<const char* const>(cl.hidden, std::size_t(hidden));
    // Equals argc where no operand was given, so check it against argc before using it as an
    // index.
    cl.first_operand = optind;
    // Lies outside exit_status, so it can't be taken for a status to end with.
    return -1;
}
