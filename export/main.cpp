// statscreen-export: the statistics screen, drawn by the same driver, written as an ANSI bulletin
// for callers, a web page or colour text, for a BBS event, cron or a web hook. It never touches
// the terminal and reads no keyboard.
//
//   statscreen-export [-C DIR] FORMAT [OUTPUT]
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/command_line.h"
#include "console/console.h"
#include "console/encoder.h"
#include "export/ans.h"
#include "export/html.h"
#include "export/output.h"
#include "records/host_files.h"
#include "stats/statscreen.h"
#include "stats/strtp2c.h"

namespace {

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

std::size_t encode(format f, const board_run& run) {
    switch (f) {
    case format::ans: {
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        char date[40];
        std::snprintf(date, sizeof date, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday);
        return encode_ans(run.screen, date, out);
    }
    case format::html: {
        char board_name[64];
        copy_text(board_name, strtp2c(run.status.bbsname));
        return encode_html(run.screen, board_name, out);
    }
    case format::utf8: {
        std::size_t n = 0;
        for (int r = 1; r <= console::rows; ++r) n += encode_text_row(run.screen, r, out + n);
        return n;
    }
    }
    return 0;
}

// The board's own file that path names (through any link), or nullptr.
const char* board_file_at(const board_run& run, int dirfd, const char* path) {
    file_identity id;
    if (!output_identity(dirfd, path, id)) return nullptr;
    for (const host_found& f : run.files)
        if (f.found && f.id == id) return f.path;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    command_line cl{"statscreen-export", usage, nullptr, 0};
    if (const int status = read_options(argc, argv, cl); status >= 0) return status;
    const char* dir = cl.dir;
    const int first = cl.first_operand;
    if (first >= argc) {
        say(cl, "no format given: ans, html or utf8 (see --help)");
        return exit_usage;
    }
    format f;
    if (!format_named(argv[first], f)) {
        say(cl, "unknown format '%s': ans, html or utf8 (see --help)", argv[first]);
        return exit_usage;
    }
    const char* output = first + 1 < argc ? argv[first + 1] : "-";
    if (first + 2 < argc) {
        say(cl, "one OUTPUT at most, not also '%s' (see --help)", argv[first + 2]);
        return exit_usage;
    }

    // OUTPUT is found from where the command started, whatever DIR is.
    const int base = output_here();
    if (dir != nullptr && chdir(dir) != 0) {
        say(cl, "cannot use the board in %s: %s", dir, std::strerror(errno));
        return exit_failed;
    }
    console::reset();
    const board_run& run = draw_statscreen();
    if (run.failure) {
        say(cl, "%s", run.failure);  // OUTPUT stays as it was: an old bulletin rather than a broken one
        return exit_failed;
    }
    const std::size_t n = encode(f, run);

    if (std::strcmp(output, "-") == 0) {
        if (!write_stdout(out, n)) {
            say(cl, "cannot write to standard output: %s", std::strerror(errno));
            return exit_failed;
        }
        return exit_ok;
    }
    if (const char* own = board_file_at(run, base, output)) {
        say(cl, "%s is the board's own %s: the board is never written", output, own);
        return exit_usage;
    }
    if (!replace_file(base, output, out, n)) {
        say(cl, "cannot write %s: %s", output, std::strerror(errno));
        return exit_failed;
    }
    return exit_ok;
}
