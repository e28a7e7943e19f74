// statscreen-export: the statistics screen, drawn by the same driver, written as an ANSI bulletin
// for callers, a web page or colour text, for a BBS event, cron or a web hook. It never touches
// the terminal and reads no keyboard.
//
//   statscreen-export [-C DIR] FORMAT [OUTPUT]
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/console.h"
#include "console/encoder.h"
#include "export/ans.h"
#include "export/html.h"
#include "export/output.h"
#include "records/host_files.h"
#include "stats/statscreen.h"
#include "stats/strtp2c.h"

namespace {

constexpr const char* name = "statscreen-export";

constexpr const char* usage =
    "Usage: statscreen-export [-C DIR] FORMAT [OUTPUT]\n"
    "Draws a Renegade board's statistics screen as statscreen shows it, and writes it as\n"
    "FORMAT to OUTPUT, or to standard output when OUTPUT is absent or -.\n"
    "\n"
    "Formats:\n"
    "  ans    an ANSI bulletin for callers' terminals (code page 437, with a SAUCE record)\n"
    "  html   a standalone web page\n"
    "  utf8   colour text for a UTF-8 terminal, to show with cat\n"
    "\n"
    "Options:\n"
    "  -C, --directory=DIR  the board in DIR, where its RENEGADE.DAT is (default: here)\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "OUTPUT is replaced whole at once; a relative OUTPUT is taken from where the command\n"
    "starts, not from DIR. The board's own files are never written.\n";

enum exit_status { ok = 0, failed = 1, usage_error = 2 };

// One line on standard error, the program's name in front.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    char line[1024];
    int n = std::snprintf(line, sizeof line, "%s: ", name);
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

enum class format { ans, html, utf8 };

bool format_named(const char* s, format& f) {
    if (std::strcmp(s, "ans") == 0) f = format::ans;
    else if (std::strcmp(s, "html") == 0) f = format::html;
    else if (std::strcmp(s, "utf8") == 0) f = format::utf8;
    else return false;
    return true;
}

constexpr std::size_t largest(std::size_t a, std::size_t b) { return a > b ? a : b; }
char out[largest(largest(ans_buffer_size, html_buffer_size),
                 std::size_t(console::rows) * (console::cols * 24 + 8))];

std::size_t encode(format f) {
    switch (f) {
    case format::ans: {
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        char date[40];
        std::snprintf(date, sizeof date, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday);
        return encode_ans(console::con, date, out);
    }
    case format::html: {
        char board_name[64];
        copy_text(board_name, strtp2c(board_status().bbsname));
        return encode_html(console::con, board_name, out);
    }
    case format::utf8: {
        std::size_t n = 0;
        for (int r = 1; r <= console::rows; ++r) n += encode_text_row(console::con, r, out + n);
        return n;
    }
    }
    return 0;
}

// The board's own file that path names (through any link), or nullptr.
const char* board_file_at(int dirfd, const char* path) {
    struct stat st;
    if (fstatat(dirfd, path, &st, 0) != 0) return nullptr;
    for (int i = 0; i < host_opened_count(); ++i)
        if (host_opened(i).dev == st.st_dev && host_opened(i).ino == st.st_ino)
            return host_opened(i).path;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    static const option longs[] = {{"directory", required_argument, nullptr, 'C'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {"version", no_argument, nullptr, 'V'},
                                   {nullptr, 0, nullptr, 0}};
    opterr = 0;  // the messages are ours, one line each
    const char* dir = nullptr;
    for (int c; (c = getopt_long(argc, argv, ":C:hV", longs, nullptr)) != -1;) {
        switch (c) {
        case 'C': dir = optarg; break;
        case 'h': std::fputs(usage, stdout); return ok;
        case 'V': std::puts("statscreen-export 1.1"); return ok;
        case ':': say("%s needs a directory (see --help)", argv[optind - 1]); return usage_error;
        default: say("unknown option '%s' (see --help)", argv[optind - 1]); return usage_error;
        }
    }
    if (optind >= argc) {
        say("no format given: ans, html or utf8 (see --help)");
        return usage_error;
    }
    format f;
    if (!format_named(argv[optind], f)) {
        say("unknown format '%s': ans, html or utf8 (see --help)", argv[optind]);
        return usage_error;
    }
    const char* output = optind + 1 < argc ? argv[optind + 1] : "-";
    if (optind + 2 < argc) {
        say("one OUTPUT at most, not also '%s' (see --help)", argv[optind + 2]);
        return usage_error;
    }

    // OUTPUT is found from where the command started, whatever DIR is.
    const int here = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir != nullptr && chdir(dir) != 0) {
        say("cannot use the board in %s: %s", dir, std::strerror(errno));
        return failed;
    }
    console::reset();
    if (const char* failure = draw_statscreen()) {
        say("%s", failure);  // OUTPUT stays as it was: an old bulletin rather than a broken one
        return failed;
    }
    const std::size_t n = encode(f);

    if (std::strcmp(output, "-") == 0) {
        if (!write_stdout(out, n)) {
            say("cannot write to standard output: %s", std::strerror(errno));
            return failed;
        }
        return ok;
    }
    const int base = here >= 0 ? here : AT_FDCWD;
    if (const char* own = board_file_at(base, output)) {
        say("%s is the board's own %s: the board is never written", output, own);
        return usage_error;
    }
    if (!replace_file(base, output, out, n)) {
        say("cannot write %s: %s", output, std::strerror(errno));
        return failed;
    }
    return ok;
}
