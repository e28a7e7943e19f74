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
#include <sys/stat.h>
#include <unistd.h>

#include "cli/command_line.h"
#include "cli/message.h"
#include "cli/platform.h"
#include "cli/where.h"
#include "console/backend.h"
#include "console/console.h"
#include "console/encoder.h"
#include "export/ans.h"
#include "export/csv.h"
#include "export/html.h"
#include "export/json.h"
#include "export/output.h"
#include "export/pieces.h"
#include "export/prom.h"
#include "export/service.h"
#include "export/svg.h"
#include "records/host_files.h"
#include "stats/board_files.h"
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
    "  utf8   colour text for a UTF-8 terminal (no colours with NO_COLOR)\n"
    "  json   the screen's figures, for programs\n"
    "  prom   the screen's figures as Prometheus metrics, for node_exporter's textfile collector\n"
    "  csv    every day of HISTORY.DAT, one row each, for a spreadsheet\n"
    "  svg    a chart of the last 365 days of HISTORY.DAT: calls, uploads and downloads\n";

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
        char datapath[board_path_size];
        board_path_buffer name;
        copy_text(datapath, strtp2c(run.status.datapath));
        board_file_path(datapath, board_file(i), name);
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
// Why the last write_at_place wrote nothing: a FIFO without a reader, which may have one later;
// a file that another program holds open, which it lets go of in a moment.
bool no_reader = false;
bool held = false;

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

// What write_at_place does at the place OUTPUT leads to: writes the export, or only makes sure
// that it could be written there (a follower that could not draw the board at its start).
enum class at_place { write, try_only };

// Where OUTPUT leads now, and the export written there.
outcome write_at_place(const board_run& run, const export_job& job, int16_t history, char* why,
                       std::size_t size, at_place what = at_place::write) {
    const bool to_stdout = std::strcmp(job.output, "-") == 0;
    text_line l{why, size};
    why[0] = '\0';
    auto shown = [&]() -> text_line& { return to_stdout ? l.words("standard output") : l.user(job.output); };
    auto cannot_write = [&] {
        const int err = errno;  // before the words, which may ask the locale
        l.words("cannot write ");
        (to_stdout ? l.words("to standard output") : l.user(job.output)).words(": %s", std::strerror(err));
    };
    output_place place;
    bool found;
    char link[PATH_MAX];
    no_reader = held = false;
    if (!to_stdout && output_link_refused(job.base, job.output, link, sizeof link)) {
        shown().words(" leads through the link ").name(link).words(
            ", which an account other than root owns or could have put there: root follows no "
            "such link");
        return outcome::refused;
    }
    if (to_stdout) {
        found = output_descriptor(STDOUT_FILENO, place);
    } else if (job.base_error != 0 && job.output[0] != '/') {
        errno = job.base_error;
        found = false;
    } else {
        found = find_output(job.base, job.output, place);
    }
    if (!found) {
        cannot_write();
        return outcome::not_written;
    }
    outcome o = outcome::written;
    bool hides;
    if (const char* own = board_file_at(run, place, hides)) {
        shown().words(hides ? " would hide" : " is").words(" the board's own ").name(own);
        l.words(": the board is never written");
        o = outcome::refused;
    } else if (place.kind == output_kind::block_device) {
        shown().words(" is a block device: a disk is never written");
        o = outcome::refused;
    } else if (what == at_place::try_only ? !output_can_be_made(place)
                                          : !write_export(run, job, history, place)) {
        no_reader = errno == ENXIO && place.kind == output_kind::in_place &&
                    place.stands == output_stands::fifo;
        held = output_held();
        if (no_reader)
            shown().words(" has no reader: written at a change once it has one");
        else if (held)
            l.words("cannot replace ").user(job.output).words(
                ": another program holds it open (waited %d seconds)", output_held_ms / 1000);
        else
            cannot_write();
        o = outcome::not_written;
    }
    release_output(place);  // found again for the next write, which may differ
    return o;
}

// Whether OUTPUT is a file that holds a screen written before (by this export or an earlier one).
bool output_holds_a_screen(const export_job& job) {
    output_place place;
    if (job.base_error != 0 && job.output[0] != '/') return false;
    if (!find_output(job.base, job.output, place)) return false;
    const bool holds = place.exists && place.kind == output_kind::file;
    release_output(place);
    return holds;
}

// Following the board, the drawing is of what the board's path names now (watch_enter_board).
outcome draw_and_write(const command_line& cl, const export_job& job, char* why, std::size_t size,
                       bool following = false) {
    console::reset();
    const board_run& run =
        !following || watch_enter_board() ? draw_statscreen(cl.choices) : watch_lost_board();
    last_run = &run;
    if (run.failure) {
        watch_failure_text(run, why, size);
        return outcome::board_failed;
    }
    // The history's days are read from HISTORY.DAT as the driver found it: a chart's before the
    // output is written, a table's while it is.
    if (job.what != format::csv && job.what != format::svg && job.what != format::html)
        return write_at_place(run, job, -1, why, size);
    char datapath[board_path_size];
    board_path_buffer name;
    copy_text(datapath, strtp2c(run.status.datapath));
    board_file_path(datapath, board_file::history, name);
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

// A group that a replaced file could not keep, and the ways out.
void say_lost_group(const command_line& cl, const char* output) {
    const output_group_loss& g = output_lost_group();
    say_as(cl, priority::warning,
           "%s is in the group %s now, not %s: to keep %s, run this as an account in that group, "
           "or give the directory of %s that group and the set-group-ID bit (chmod g+s)",
           output, g.now, g.was, g.was, output);
}

// --- Following the board -------------------------------------------------------------------

// What the follower last made of the board and OUTPUT: each change of it is said once.
enum class follow_state { starting, written, board_failed, not_written };

int follow(const command_line& cl, const export_job& job) {
    service_take_endings(true);  // an ending ends the following between writes only
    output_following();
    char why[message_size], said[message_size] = "";
    follow_state state = follow_state::starting;
    bool group_said = false;
    char notice[message_size + 64];
    // Draws and writes, and says what became of it where that is new.
    auto write_now = [&] {
        const outcome o = draw_and_write(cl, job, why, sizeof why, true);
        if (service_ending()) return o;  // a write an ending cut short: nothing more to say
        follow_drawn(*last_run, o == outcome::not_written || o == outcome::refused);
        if (o == outcome::written) {
            const std::time_t t = std::time(nullptr);
            std::tm tm{};
            localtime_r(&t, &tm);
            char at[9];
            std::strftime(at, sizeof at, "%H:%M:%S", &tm);
            if (state == follow_state::board_failed)
                say_as(cl, priority::notice, "the board is whole again: %s written", job.output);
            else if (state == follow_state::not_written)
                say_as(cl, priority::info, "%s written again", job.output);
            std::snprintf(notice, sizeof notice, "%sSTATUS=%s written at %s",
                          state == follow_state::starting ? "READY=1\n" : "", job.output, at);
            service_notify(notice);
            const bool lost = output_lost_group().lost;
            if (lost && !group_said) say_lost_group(cl, job.output);
            group_said = lost;
            state = follow_state::written;
            said[0] = '\0';
            return o;
        }
        const follow_state now =
            o == outcome::board_failed ? follow_state::board_failed : follow_state::not_written;
        if (now != state || std::strcmp(why, said) != 0) {
            char line[message_size];
            text_line l{line, sizeof line};
            l.shown(why);
            if (o == outcome::board_failed && output_holds_a_screen(job))
                l.words("; ").user(job.output).words(" keeps the last screen written");
            else if (o == outcome::board_failed)
                l.words("; nothing written to ").user(job.output).words(" yet");
            say_shown_as(cl, priority::failure, line);
            std::snprintf(notice, sizeof notice, "STATUS=%s", why);
            service_notify(notice);
            copy_text(said, why);
        }
        state = now;
        return o;
    };
    // At the start, an OUTPUT that is the board's own or a disk is a wrong command line, as
    // without --follow; one that can't be written ends it, as it ends a single export (a FIFO
    // without a reader yet, or a file that another program holds open for longer than it was
    // waited for, is no such one). A board that can't be drawn yet is followed, once OUTPUT is
    // known to be writable.
    const outcome first = write_now();
    if (service_ending()) return exit_ok;
    switch (first) {
    case outcome::written: break;
    case outcome::refused: return exit_usage;
    case outcome::not_written:
        if (!no_reader && !held) return exit_failed;
        break;
    case outcome::board_failed:
        if (const outcome o = write_at_place(*last_run, job, -1, why, sizeof why, at_place::try_only);
            o != outcome::written) {
            say_shown(cl, why);
            return o == outcome::refused ? exit_usage : exit_failed;
        }
        break;
    }
    if (service_ending()) return exit_ok;
    for (;;) {
        const service_wake w = service_wait(watch_fd(), false, follow_timeout());
        if (w == service_wake::ending) return exit_ok;
        if (w == service_wake::ready) follow_notified();
        if (follow_due()) write_now();
        if (service_ending()) return exit_ok;
    }
}

}  // namespace

namespace {

int run(int argc, char** argv) {
    command_line cl{.name = "statscreen-export", .usage = usage, .usage_end = output_note,
                    .usage_more = export_examples, .follows = true, .charts = true};
    if (const int status = read_options(argc, argv, cl); status >= 0) return status;
    const char* dir = cl.dir;
    const int first = cl.first_operand;
    if (cl.check) {
        if (first < argc) {
            say(cl, "--check takes no FORMAT or OUTPUT, not '%s' (see --help)", argv[first]);
            return exit_usage;
        }
        if (dir != nullptr && !enter_board(dir)) {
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
    if (dir != nullptr && !enter_board(dir)) {
        say(cl, "cannot use the board in %s: %s", dir, std::strerror(errno));
        return exit_failed;
    }
    const int refresh = cl.refresh != 0 ? cl.refresh : cl.follow ? follow_refresh_seconds : 0;
    const export_job job{f->what, cl.rows, cl.days != 0 ? cl.days : f->days, f->refresh ? refresh : 0,
                         cl.choices.title, output, here >= 0 ? here : output_current_dir,
                         here < 0 && dir != nullptr ? here_error : 0, cl.colour};
    if (cl.follow) return follow(cl, job);

    service_take_endings(false);
    char why[message_size];
    switch (draw_and_write(cl, job, why, sizeof why)) {
    case outcome::written:
        if (output_lost_group().lost) say_lost_group(cl, output);
        return exit_ok;
    case outcome::refused: say_shown(cl, why); return exit_usage;
    case outcome::board_failed:  // OUTPUT stays as it was: an old bulletin rather than a broken one
    case outcome::not_written: say_shown(cl, why); return exit_failed;
    }
    return exit_failed;
}

}  // namespace

int main(int argc, char** argv) {
    const int status = run(argc, argv);
    term_hold_failure(status);  // a failure's message stays in a window of its own until a key
    return status;
}
