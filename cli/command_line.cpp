#include "cli/command_line.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <getopt.h>
#include <strings.h>
#include <unistd.h>

#include "cli/platform.h"
#include "console/cp437.h"

void say(const command_line& cl, const char* format, ...) {
    char line[1024];
    int n = std::snprintf(line, sizeof line, "%s: ", cl.name);
    va_list ap;
    va_start(ap, format);
    n += std::vsnprintf(line + n, sizeof line - std::size_t(n) - 1, format, ap);
    va_end(ap);
    if (n > int(sizeof line) - 2) n = int(sizeof line) - 2;
    line[n++] = '\n';
    if (write(STDERR_FILENO, line, std::size_t(n)) < 0) {
        // nothing more can be said
    }
}

void locale_to_cp437(const char* text, char* out, std::size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    std::size_t left = std::strlen(text), n = 0;
    std::mbstate_t state{};
    while (left > 0 && n + 1 < size) {
        char32_t u = 0;
        std::size_t len = locale_char(p, left, u, state);
        if (len == 0) {
            u = 0xFFFD;  // a byte that is no character of the locale: one '?'
            len = 1;
        }
        const int code = cp437_code(u);
        out[n++] = code > 0 ? char(code) : '?';
        p += len;
        left -= len;
    }
    out[n] = '\0';
}

namespace {

enum long_only { hide_sysop = 256, title_board, rows_option, check_option, days_option, refresh_option };

// A whole number from 1 to most, in decimal digits only; answers 0 for anything else.
long long count_in(const char* text, long long most) {
    long long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9' || v > most) return 0;
        v = v * 10 + (*p - '0');
    }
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

int read_options(int argc, char** argv, command_line& cl) {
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
    const char* shorts = cl.follows ? ":C:x:t:fhV" : cl.encodes ? ":C:x:t:e:hV" : ":C:x:t:hV";
    for (int c; (c = getopt_long(argc, argv, shorts, longs, nullptr)) != -1;) {
        switch (c) {
        case 'C': cl.dir = optarg; break;
        case 'x': {
            if (hidden == most_hidden_names) {
                say(cl, "at most %d names to leave out (see --help)", most_hidden_names);
                return exit_usage;
            }
            char* text = cl.hidden_text[hidden];
            locale_to_cp437(optarg, text, hidden_name_size);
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
            cl.choices.title = heading::text;
            cl.choices.title_text = cl.title_text;
            break;
        case title_board: cl.choices.title = heading::board_name; break;
        case rows_option:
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
            const long long v = count_in(optarg, days ? most_days : most_refresh_seconds);
            if (v == 0) {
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
            for (const encoding& known : encodings)
                if (strcasecmp(optarg, known.name) == 0) e = &known;
            if (e == nullptr) {
                say(cl, "unknown encoding '%s': locale, utf8 or cp437 (see --help)", optarg);
                return exit_usage;
            }
            cl.charset = e->charset;
            break;
        }
        case 'h': std::fputs(cl.usage, stdout); return exit_ok;
        case 'V': std::printf("%s 1.1\n", cl.name); return exit_ok;
        case ':':
            say(cl, "%s needs %s (see --help)", argv[optind - 1], argument_of(optopt));
            return exit_usage;
        default: say(cl, "unknown option '%s' (see --help)", argv[optind - 1]); return exit_usage;
        }
    }
    cl.choices.hidden.names = std::span<const char* const>(cl.hidden, std::size_t(hidden));
    cl.first_operand = optind;
    return -1;
}
