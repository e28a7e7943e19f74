// statscreen-export: the statistics screen, drawn by the same driver, written as an ANSI or an
// ASCII bulletin for callers, a web page, colour text, its figures in JSON or as metrics for
// Prometheus, or the board's whole history as a table or a chart, for a BBS event, cron or a web
// hook; or kept written while the board's files change. It never touches the terminal and reads
// no keyboard.
//
//   statscreen-export [OPTION...] FORMAT [OUTPUT]
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "cli/command_line.h"
#include "cli/where.h"
#include "console/console.h"
#include "console/encoder.h"
#include "console/monotonic.h"
#include "export/ans.h"
#include "export/csv.h"
#include "export/html.h"
#include "export/json.h"
#include "export/output.h"
#include "export/pieces.h"
#include "export/prom.h"
#include "export/svg.h"
#include "records/host_files.h"
#include "stats/statscreen.h"
#include "stats/strtp2c.h"
#include "watch/board_watch.h"

namespace {

constexpr const char* usage =
    "Usage: statscreen-export [OPTION...] FORMAT [OUTPUT]\n"
    "Draws a Renegade board's statistics screen as statscreen shows it, and writes it as\n"
    "FORMAT to OUTPUT, or to standard output when OUTPUT is absent or -.\n"
    "\n"
    "Formats:\n"
    "  ans    an ANSI bulletin for callers' terminals (code page 437, with a SAUCE record)\n"
    "  asc    the same bulletin for callers without ANSI: code page 437, no escape sequence\n"
    "  html   a standalone web page, with the chart of the last 90 days below the screen\n"
    "  utf8   colour text for a UTF-8 terminal, to show with cat (no colours with NO_COLOR)\n"
    "  json   the screen's figures, for programs\n"
    "  prom   the screen's figures as Prometheus metrics, for node_exporter's textfile collector\n"
    "  csv    every day of HISTORY.DAT, one row each, for a spreadsheet\n"
    "  svg    a chart of the last 365 days of HISTORY.DAT: calls, uploads and downloads\n"
    "\n"
    "Options:\n"
    "  -C, --directory=DIR  the board in DIR, where its RENEGADE.DAT is (default: here)\n"
    "  -x, --hide=NAME      leave the callers named NAME out of the last callers (repeatable)\n"
    "      --hide-sysop     leave the board's sysop out of the last callers\n"
    "  -t, --title=TEXT     head the screen with TEXT instead of the program's title line\n"
    "      --title-board    head the screen with the board's name\n"
    "      --rows=24        ans, asc and utf8: the screen without its title row (row 1, the\n"
    "                       heading, which the bulletins' SAUCE record still holds), 24 lines\n"
    "      --days=N         csv, svg and html: the newest N days of the history (default: csv\n"
    "                       all of them, svg 365, html 90)\n"
    "      --refresh=SECONDS  html: the page reloads itself that often (with -f, by default\n"
    "                       every 10 seconds; without, never)\n"
    "  -f, --follow         stay, and write OUTPUT again whenever the board's files change\n"
    "      --check          say where each of the board's files is found, and draw nothing\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "A file at OUTPUT (or where a link there leads) is replaced whole at once; a device,\n"
    "FIFO or socket there is written where it stands. A relative OUTPUT is taken from where\n"
    "the command starts, not from DIR. The board's own files are never written.\n"
    "\n"
    "Examples:\n"
    "  statscreen-export -C /srv/bbs/renegade --title-board --rows 24 ans text/stats.ans\n"
    "  statscreen-export -C /srv/bbs/renegade asc text/stats.asc\n"
    "  statscreen-export -C /srv/bbs/renegade -f html /var/www/html/stats.html\n"
    "  statscreen-export -C /srv/bbs/renegade --refresh 600 html /var/www/html/stats.html\n"
    "  statscreen-export -C /srv/bbs/renegade utf8 | less -R\n"
    "  statscreen-export -C /srv/bbs/renegade json | jq .week_total.calls\n"
    "  statscreen-export -C /srv/bbs/renegade -f prom /var/lib/prometheus/node-exporter/bbs.prom\n"
    "  statscreen-export -C /srv/bbs/renegade --days 30 csv month.csv\n"
    "  statscreen-export -C /srv/bbs/renegade svg /var/www/html/history.svg\n";

enum class format { ans, asc, html, utf8, json, prom, csv, svg };

// What each format is, and which of the options that shape an output it takes: --rows 24, --days
// (with the days of history it shows without it: 0 for all of them) and --refresh.
constexpr int takes_no_days = -1;
struct format_entry {
    const char* name;
    format what;
    bool rows;
    long long days;
    bool refresh;
};
constexpr format_entry formats[] = {
    {"ans", format::ans, true, takes_no_days, false},
    {"asc", format::asc, true, takes_no_days, false},
    {"html", format::html, false, 90, true},
    {"utf8", format::utf8, true, takes_no_days, false},
    {"json", format::json, false, takes_no_days, false},
    {"prom", format::prom, false, takes_no_days, false},
    {"csv", format::csv, false, 0, false},
    {"svg", format::svg, false, 365, false},
};
constexpr const char* format_names = "ans, asc, html, utf8, json, prom, csv or svg";

const format_entry* format_named(const char* s) {
    for (const format_entry& f : formats)
        if (std::strcmp(s, f.name) == 0) return &f;
    return nullptr;
}

// A page written while following the board asks the browser for it again this often: a call
// shows within seconds, and a browser asking for an unchanged file costs the server little.
constexpr int follow_refresh_seconds = 10;

constexpr std::size_t largest(std::size_t a, std::size_t b) { return a > b ? a : b; }
char out[largest(largest(largest(largest(ans_buffer_size, html_buffer_size), json_buffer_size),
                         largest(svg_buffer_size, prom_buffer_size)),
                 std::size_t(console::rows) * text_row_buffer_size)];
// A history's table goes out in pieces of this buffer.
char piece[65536];
history_chart chart;

// The local time's offset from UTC in minutes, from the two readings of the same moment (the C
// library's tm carries the offset only on some systems).
long utc_offset_minutes(std::time_t t, const std::tm& local) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    long days = local.tm_yday - utc.tm_yday;
    if (local.tm_year != utc.tm_year) days = local.tm_year > utc.tm_year ? 1 : -1;
    const long minutes = (days * 24 + local.tm_hour - utc.tm_hour) * 60 + local.tm_min - utc.tm_min;
    return (minutes * 60 + local.tm_sec - utc.tm_sec) / 60;  // seconds of an old zone cut, as %z
}

// One export: what it writes, and where, for the caller to say.
struct export_job {
    format what;
    int rows;
    long long days;      // the history's newest days, 0: all of them (csv, svg, html)
    int refresh;         // html: the page's period of reloading, 0: none
    heading title;       // what heads the screen, for a bulletin's SAUCE title
    const char* output;  // "-" for standard output
    int base;            // the directory a relative output is taken from
    int base_error;      // why there is none, when the starting directory could not be opened
    bool colour;         // utf8: colours (false where NO_COLOR is set)
};

// A bulletin's SAUCE title: the screen's heading. The program's own is its name (its title line
// goes on to a copyright, which has no place there); a heading of the sysop's is row 1's text,
// as the screen shows it.
void sauce_title(const board_run& run, heading title, char (&out)[sauce_title_size + 1]) {
    if (title == heading::program) {
        copy_text(out, "StatScreen");
        return;
    }
    const console::cell* row = run.screen.cells[0];
    int from = 0, to = console::cols;
    while (from < to && row[from].ch == ' ') ++from;
    while (to > from && row[to - 1].ch == ' ') --to;
    int n = 0;
    for (int c = from; c < to && n < int(sauce_title_size); ++c) out[n++] = char(row[c].ch);
    out[n] = '\0';
}

std::size_t encode(const export_job& job, const board_run& run) {
    const int first_row = console::rows - job.rows + 1;
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char board_name[64];
    copy_text(board_name, strtp2c(run.status.bbsname));
    switch (job.what) {
    case format::ans:
    case format::asc: {
        char date[40], title[sauce_title_size + 1];
        std::snprintf(date, sizeof date, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday);
        sauce_title(run, job.title, title);
        return job.what == format::ans ? encode_ans(run.screen, date, title, out, first_row)
                                       : encode_asc(run.screen, date, title, out, first_row);
    }
    case format::html: return encode_html(run.screen, board_name, chart, job.refresh, out);
    case format::svg: return encode_svg(chart, board_name, false, out);
    case format::utf8: {
        std::size_t n = 0;
        for (int r = first_row; r <= console::rows; ++r)
            n += encode_text_row(run.screen, r, out + n, job.colour);
        return n;
    }
    case format::json: {
        // ISO 8601 with the offset as +HH:MM, which strftime's %z lacks the colon of.
        const int off = int(utc_offset_minutes(t, tm)), away = off < 0 ? -off : off;
        char made[96];
        std::snprintf(made, sizeof made, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d",
                      tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                      tm.tm_sec, off < 0 ? '-' : '+', away / 60 % 100, away % 60);
        return encode_json(run, made, out);
    }
    case format::prom: return encode_prom(run, out);
    case format::csv: break;  // in pieces: see write_export
    }
    return 0;
}

// The name the driver looks board file f up by: the data path as converted, and the file's name,
// in its 80-byte buffer.
void lookup_name(const board_run& run, int f, char (&name)[80]) {
    name[0] = '\0';
    if (board_file(f) != board_file::config) copy_text(name, strtp2c(run.status.datapath));
    std::strncat(name, board_file_name[f], sizeof name - std::strlen(name) - 1);
}

// The board's own file that writing at place would write, or would come to be read as, or
// nullptr. A new file counts as the board's wherever the board's lookup would open it in place of
// the board's file (an exact name before a case variant, a nearer directory before a farther);
// hides says when it would instead keep the lookup from the board's file.
const char* board_file_at(const board_run& run, const output_place& place, bool& hides) {
    hides = false;
    for (const host_found& f : run.files)
        if (f.found && place.exists && f.id == place.id) return f.path;
    if (place.kind != output_kind::file) return nullptr;  // written in place: no new name
    for (int i = 0; i < board_file_count; ++i) {
        const host_found& f = run.files[i];
        if (!f.found) continue;
        char name[80];
        lookup_name(run, i, name);
        const host_guess g = host_find_with(name, place.dir_id, place.name);
        if (g.found == host_guess::added) return f.path;
        if (g.found == host_guess::nothing || g.id != f.id) {
            hides = true;
            return f.path;
        }
    }
    return nullptr;
}

// Written; not drawn (OUTPUT stays as it was); refused (the board's own file or a disk: a wrong
// command line); not written.
enum class outcome { written, board_failed, refused, not_written };
constexpr std::size_t message_size = 2 * PATH_MAX + 256;  // two paths and the words around them

// The run of the last drawing.
const board_run* last_run = nullptr;

bool hand_on(void* writing, const char* bytes, std::size_t n) {
    return write_piece(*static_cast<output_writing*>(writing), bytes, n);
}

// The export encoded and written at place: whole from the buffer, or a history's table in
// pieces (still replacing a file whole at once), read from history as it is written.
bool write_export(const board_run& run, const export_job& job, int16_t history,
                  const output_place& place) {
    if (job.what != format::csv) return write_output(place, out, encode(job, run));
    output_writing w;
    if (!begin_output(place, w)) return false;
    piece_writer pieces{piece, sizeof piece, hand_on, &w};
    return end_output(place, w, encode_csv(history, job.days, pieces));
}

// Where OUTPUT leads now, and the export written there.
outcome write_at_place(const board_run& run, const export_job& job, int16_t history, char* why,
                       std::size_t size) {
    const bool to_stdout = std::strcmp(job.output, "-") == 0;
    const char* shown = to_stdout ? "standard output" : job.output;
    const char* written = to_stdout ? "to standard output" : job.output;
    output_place place;
    bool found;
    if (to_stdout) {
        found = output_descriptor(STDOUT_FILENO, place);
    } else if (job.base_error != 0 && job.output[0] != '/') {
        errno = job.base_error;
        found = false;
    } else {
        found = find_output(job.base, job.output, place);
    }
    if (!found) {
        std::snprintf(why, size, "cannot write %s: %s", written, std::strerror(errno));
        return outcome::not_written;
    }
    outcome o = outcome::written;
    bool hides;
    if (const char* own = board_file_at(run, place, hides)) {
        std::snprintf(why, size, "%s %s the board's own %s: the board is never written", shown,
                      hides ? "would hide" : "is", own);
        o = outcome::refused;
    } else if (place.kind == output_kind::block_device) {
        std::snprintf(why, size, "%s is a block device: a disk is never written", shown);
        o = outcome::refused;
    } else if (!write_export(run, job, history, place)) {
        std::snprintf(why, size, "cannot write %s: %s", written, std::strerror(errno));
        o = outcome::not_written;
    }
    release_output(place);  // found again for the next write, which may differ
    return o;
}

// Following the board, the drawing is of what the board's path names now (watch_enter_board).
outcome draw_and_write(const command_line& cl, const export_job& job, char* why, std::size_t size,
                       bool following = false) {
    console::reset();
    const board_run& run =
        !following || watch_enter_board() ? draw_statscreen(cl.choices) : watch_lost_board();
    last_run = &run;
    if (run.failure) {
        failure_text(run, why, size);
        return outcome::board_failed;
    }
    // The history's days are read from HISTORY.DAT as the driver found it: a chart's before the
    // output is written, a table's while it is.
    if (job.what != format::csv && job.what != format::svg && job.what != format::html)
        return write_at_place(run, job, -1, why, size);
    char name[80];
    lookup_name(run, int(board_file::history), name);
    const int16_t history = host_open(name);
    if (history == -1) {
        std::snprintf(why, size, "could not open HISTORY.DAT again: it changed while the screen was drawn");
        return outcome::board_failed;
    }
    if (job.what != format::csv) {
        chart_history(history, job.days, chart);
        host_close(history);
        return write_at_place(run, job, -1, why, size);
    }
    const outcome o = write_at_place(run, job, history, why, size);
    host_close(history);
    return o;
}

// --- Following the board -------------------------------------------------------------------

// A board writes a record in several pieces: it is drawn once they have been quiet this long,
// and at the latest this long after the first of a run of changes that never pauses.
constexpr int quiet_ms = 200;
constexpr int longest_wait_ms = 2000;

int follow(const command_line& cl, const export_job& job) {
    watch_take_endings();  // an ending ends the following between writes only
    char why[message_size], said[message_size] = "";
    bool again = false;  // the board changed while it was read: drawn again
    // Draws and writes; a failure is said once, until the output has been written again.
    auto write_now = [&] {
        const outcome o = draw_and_write(cl, job, why, sizeof why, true);
        again = watch_follow_board(*last_run);
        if (o == outcome::written) {
            said[0] = '\0';
        } else if (std::strcmp(why, said) != 0) {
            if (o == outcome::board_failed)
                say(cl, "%s; %s keeps the last screen written", why, job.output);
            else
                say(cl, "%s", why);
            copy_text(said, why);
        }
        return o;
    };
    // An OUTPUT that is the board's own or a disk is a wrong command line, as without --follow.
    if (write_now() == outcome::refused) return exit_usage;

    long long redraw_at = again ? now_ms() + quiet_ms : -1, first_change = again ? now_ms() : -1;
    long long look_at = watch_polls() ? now_ms() + poll_interval_ms : -1;
    for (;;) {
        long long wake = redraw_at;
        if (look_at >= 0 && (wake < 0 || look_at < wake)) wake = look_at;
        const long long now = now_ms();
        const int left = wake < 0 ? -1 : int(wake > now ? wake - now : 0);
        const watch_wake w = watch_wait(left);
        if (w == watch_wake::ending) return exit_ok;
        const long long then = now_ms();
        auto changed = [&] {
            if (first_change < 0) first_change = then;
            redraw_at = then + quiet_ms;
            if (redraw_at > first_change + longest_wait_ms) redraw_at = first_change + longest_wait_ms;
        };
        if (w == watch_wake::notified && watch_read()) changed();
        if (look_at >= 0 && then >= look_at) {
            if (watch_look()) changed();
            look_at = then + poll_interval_ms;
        }
        if (redraw_at >= 0 && then >= redraw_at) {
            redraw_at = first_change = -1;
            write_now();
            if (again) changed();
            look_at = watch_polls() ? now_ms() + poll_interval_ms : -1;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    command_line cl{.name = "statscreen-export", .usage = usage, .follows = true, .charts = true};
    if (const int status = read_options(argc, argv, cl); status >= 0) return status;
    const char* dir = cl.dir;
    const int first = cl.first_operand;
    if (cl.check) {
        if (first < argc) {
            say(cl, "--check takes no FORMAT or OUTPUT, not '%s' (see --help)", argv[first]);
            return exit_usage;
        }
        if (dir != nullptr && chdir(dir) != 0) {
            say(cl, "cannot use the board in %s: %s", dir, std::strerror(errno));
            return exit_failed;
        }
        return check_board();
    }
    if (first >= argc) {
        say(cl, "no format given: %s (see --help)", format_names);
        return exit_usage;
    }
    const format_entry* f = format_named(argv[first]);
    if (f == nullptr) {
        say(cl, "unknown format '%s': %s (see --help)", argv[first], format_names);
        return exit_usage;
    }
    const char* output = first + 1 < argc ? argv[first + 1] : "-";
    if (first + 2 < argc) {
        say(cl, "one OUTPUT at most, not also '%s' (see --help)", argv[first + 2]);
        return exit_usage;
    }
    if (cl.rows != console::rows && !f->rows) {
        say(cl, "--rows 24 is for ans, asc and utf8, not %s (see --help)", argv[first]);
        return exit_usage;
    }
    if (cl.days != 0 && f->days == takes_no_days) {
        say(cl, "--days is for csv, svg and html, not %s (see --help)", argv[first]);
        return exit_usage;
    }
    if (cl.refresh != 0 && !f->refresh) {
        say(cl, "--refresh is for html, not %s (see --help)", argv[first]);
        return exit_usage;
    }
    if (cl.follow && std::strcmp(output, "-") == 0) {
        say(cl, "--follow writes a file: give an OUTPUT other than standard output (see --help)");
        return exit_usage;
    }

    // OUTPUT is found from where the command started, whatever DIR is.
    const int here = output_start_dir();
    const int here_error = errno;
    if (cl.follow) watch_begin(dir);  // before DIR is entered: a relative DIR is taken from here
    if (dir != nullptr && chdir(dir) != 0) {
        say(cl, "cannot use the board in %s: %s", dir, std::strerror(errno));
        return exit_failed;
    }
    const int refresh = cl.refresh != 0 ? cl.refresh : cl.follow ? follow_refresh_seconds : 0;
    const export_job job{f->what, cl.rows, cl.days != 0 ? cl.days : f->days, f->refresh ? refresh : 0,
                         cl.choices.title, output, here >= 0 ? here : output_current_dir,
                         here < 0 && dir != nullptr ? here_error : 0, cl.colour};
    if (cl.follow) return follow(cl, job);

    char why[message_size];
    switch (draw_and_write(cl, job, why, sizeof why)) {
    case outcome::written: return exit_ok;
    case outcome::refused: say(cl, "%s", why); return exit_usage;
    case outcome::board_failed:  // OUTPUT stays as it was: an old bulletin rather than a broken one
    case outcome::not_written: say(cl, "%s", why); return exit_failed;
    }
    return exit_failed;
}
