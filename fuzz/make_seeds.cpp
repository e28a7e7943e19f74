// Writes the fuzz targets' starting corpus from the sample board: the board itself, short and
// missing files, and the screens it draws (before and after a new caller and a new day) in the
// input form of each target. Run again when an input form changes:
//   build-fuzz/fuzz_seeds build-fuzz/sample-board fuzz/corpus
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "records/hist_data.h"
#include "records/host_files_memory.h"
#include "records/laston_data.h"
#include "records/renegade_data.h"
#include "stats/statscreen.h"

namespace {

using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

fs::path out_dir;

bytes read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "fuzz_seeds: can't read %s\n", p.c_str());
        std::exit(1);
    }
    return bytes(std::istreambuf_iterator<char>(f), {});
}

void write_seed(const char* target, const char* name, const bytes& b) {
    fs::create_directories(out_dir / target);
    std::ofstream f(out_dir / target / name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

void append(bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// --- Boards -----------------------------------------------------------------------------------

struct board {
    bytes config, history, laston;
};

bytes board_input(const board& b, int missing) {
    bytes out{uint8_t(missing), uint8_t(b.config.size()), uint8_t(b.config.size() >> 8),
              uint8_t(b.history.size()), uint8_t(b.history.size() >> 8)};
    out.insert(out.end(), b.config.begin(), b.config.end());
    out.insert(out.end(), b.history.begin(), b.history.end());
    out.insert(out.end(), b.laston.begin(), b.laston.end());
    return out;
}

console::screen draw(const board& b) {
    const memory_file files[] = {{"RENEGADE.DAT", b.config},
                                 {"HISTORY.DAT", b.history},
                                 {"LASTON.DAT", b.laston}};
    host_memory_board(files);
    console::reset();
    const board_run& run = draw_statscreen();
    if (run.failure) {
        std::fprintf(stderr, "fuzz_seeds: %s\n", run.failure);
        std::exit(1);
    }
    return run.screen;
}

renegade_data& config_of(board& b) { return *reinterpret_cast<renegade_data*>(b.config.data()); }

// A caller rings in: first in LASTON.DAT, one more call today.
board new_caller(board b) {
    laston_data caller;
    std::memcpy(&caller, b.laston.data(), sizeof caller);
    renegade_data& c = config_of(b);
    caller.callernum = c.callernum + 1;
    const std::string_view name = "NEW CALLER";
    caller.name.len = uint8_t(name.size());
    std::memcpy(caller.name.ch, name.data(), name.size());
    const auto* p = reinterpret_cast<const uint8_t*>(&caller);
    b.laston.insert(b.laston.begin(), p, p + sizeof caller);
    b.laston.resize(b.laston.size() - sizeof caller);
    c.callernum = c.callernum + 1;
    c.todayhist.calls = uint16_t(c.todayhist.calls + 1);
    c.totalcalls = c.totalcalls + 1;
    return b;
}

// Midnight: today joins the history, the counters start again.
board new_day(board b) {
    renegade_data& c = config_of(b);
    const auto* p = reinterpret_cast<const uint8_t*>(&c.todayhist);
    b.history.insert(b.history.end(), p, p + sizeof c.todayhist);
    const host_string<8> date = c.todayhist.date;
    c.todayhist = {};
    c.todayhist.date = date;
    c.daysonline = uint16_t(c.daysonline + 1);
    return b;
}

// --- Screens as drawing steps (fuzz/fuzz_support.h) --------------------------------------------

void put_end(bytes& out, const console::screen& s) {
    out.insert(out.end(), {fuzz::step_end, uint8_t(s.x - 1), uint8_t(s.y - 1), s.attr});
}

// The steps that turn from into to: each stretch of changed cells placed and written, runs of
// three or more alike as one run.
void put_changes(bytes& out, const console::screen& from, const console::screen& to) {
    const auto* a = &from.cells[0][0];
    const auto* b = &to.cells[0][0];
    int pen = 0;
    for (int i = 0; i < fuzz::places;) {
        if (a[i] == b[i]) {
            ++i;
            continue;
        }
        if (pen != i) out.insert(out.end(), {fuzz::step_place, uint8_t(i), uint8_t(i >> 8)});
        int n = 1;
        while (i + n < fuzz::places && n < 256 && b[i + n] == b[i]) ++n;
        if (n >= 3) {
            out.insert(out.end(), {fuzz::step_run, uint8_t(n - 1), b[i].ch, b[i].attr});
        } else {
            // Up to the next unchanged cell, or the next run of three alike.
            auto run_at = [&](int k) {
                return k + 2 < fuzz::places && b[k] == b[k + 1] && b[k] == b[k + 2];
            };
            n = 0;
            while (i + n < fuzz::places && n < 256 && !(a[i + n] == b[i + n]) && !run_at(i + n))
                ++n;
            if (n == 0) n = 1;
            out.insert(out.end(), {fuzz::step_cells, uint8_t(n - 1)});
            for (int k = 0; k < n; ++k) out.insert(out.end(), {b[i + k].ch, b[i + k].attr});
        }
        i += n;
        pen = i % fuzz::places;
    }
    put_end(out, to);
}

// Reads the steps back as a target would: a seed must draw exactly the screen meant.
void check(const bytes& steps, console::screen s, const console::screen& meant) {
    fuzz::input in{steps.data(), steps.size()};
    fuzz::read_screen(in, s);
    if (std::memcmp(s.cells, meant.cells, sizeof s.cells) != 0 || s.x != meant.x ||
        s.y != meant.y || s.attr != meant.attr) {
        std::fprintf(stderr, "fuzz_seeds: the steps don't draw the screen\n");
        std::exit(1);
    }
}

bytes screen_steps(const console::screen& s) {
    bytes out;
    put_changes(out, fuzz::start_screen(), s);
    check(out, fuzz::start_screen(), s);
    return out;
}

// The steps that draw to on top of from, after rows first to first + count - 1 (from 0) moved
// down by one: as the history's rows do when a day joins it.
bytes scrolled_steps(const console::screen& from, const console::screen& to, int first, int count) {
    bytes out{fuzz::step_rows, uint8_t(first), uint8_t(first + 1), uint8_t(count)};
    console::screen moved = from;
    std::memmove(moved.cells[first + 1], moved.cells[first],
                 sizeof moved.cells[0] * std::size_t(count));
    put_changes(out, moved, to);
    check(out, from, to);
    return out;
}

bytes with_size(int rows, int cols, const bytes& rest) {
    bytes out{uint8_t(rows - 1), uint8_t(cols - 1)};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds SAMPLE_BOARD CORPUS_DIR\n");
        return 2;
    }
    const fs::path sample = argv[1];
    out_dir = argv[2];
    board b{read_all(sample / "RENEGADE.DAT"), read_all(sample / "rg/data/HISTORY.DAT"),
            read_all(sample / "rg/data/LASTON.DAT")};

    // The driver: the sample, cut short, empty and missing files.
    write_seed("board", "sample", board_input(b, 0));
    board cut = b;
    cut.config.resize(100);
    cut.history.resize(200);
    cut.laston.resize(300);
    write_seed("board", "short-files", board_input(cut, 0));
    write_seed("board", "empty-data", board_input({b.config, {}, {}}, 0));
    write_seed("board", "no-config", board_input(b, 1));
    write_seed("board", "no-history", board_input(b, 2));
    write_seed("board", "no-laston", board_input(b, 4));
    write_seed("board", "new-day", board_input(new_day(b), 0));
    // The figures of the same boards.
    write_seed("figures", "sample", board_input(b, 0));
    write_seed("figures", "short-files", board_input(cut, 0));
    write_seed("figures", "empty-data", board_input({b.config, {}, {}}, 0));

    // The history: all of it, its newest week, a record left half written, under names to
    // escape.
    for (const auto& [name, days, board_name, history] :
         {std::tuple{"all", 0, "The Rusty Modem BBS", b.history}, std::tuple{"week", 7, "<b>&amp;\"BBS\"", b.history},
          std::tuple{"half-record", 0, "", bytes(b.history.begin(), b.history.begin() + 100)}}) {
        bytes h{uint8_t(days), uint8_t(days >> 8)};
        append(h, board_name);
        h.push_back(0);
        h.insert(h.end(), history.begin(), history.end());
        write_seed("history", name, h);
    }

    const console::screen screen = draw(b), caller = draw(new_caller(b)), day = draw(new_day(b));
    const bytes steps = screen_steps(screen);
    const std::string_view status = "Updated 12:00:00 - q quits";

    // The terminal paint: the screen's own size, a status row below it, a small terminal.
    bytes s = with_size(25, 80, steps);
    write_seed("screen", "sample", s);
    s = with_size(26, 80, steps);
    append(s, status);
    write_seed("screen", "status-row", s);
    write_seed("screen", "small-term", with_size(24, 60, steps));

    // The repaints: everything from a blank terminal, a new caller, a new day (the history rows
    // moved up by one), the status line alone.
    bytes c = with_size(26, 80, {fuzz::step_end, 0, 0, console::start_attr});
    c.insert(c.end(), steps.begin(), steps.end());
    c.push_back(0);
    append(c, status);
    write_seed("changes", "from-blank", c);
    bytes shown = with_size(26, 80, steps);
    c = shown;
    bytes d;
    put_changes(d, screen, caller);
    check(d, screen, caller);
    c.insert(c.end(), d.begin(), d.end());
    append(c, status);
    c.push_back(0);
    append(c, "Updated 12:05:00 - q quits");
    write_seed("changes", "new-caller", c);
    c = shown;
    d = scrolled_steps(screen, day, 4, 7);
    c.insert(c.end(), d.begin(), d.end());
    write_seed("changes", "new-day", c);
    c = shown;
    put_end(c, screen);
    append(c, status);
    write_seed("changes", "status-only", c);
    write_seed("changes", "small-term", with_size(20, 50, steps));

    write_seed("text", "sample", steps);
    bytes t = steps;
    append(t, "The Rusty Modem BBS");
    write_seed("bulletin", "sample", t);
    bytes p = steps;
    append(p, "Sample <b>&amp;\"BBS\"");
    p.push_back(0);
    p.push_back(10);
    write_seed("page", "sample", p);

    // Keys: cursor and function keys in their several forms, UTF-8, Esc alone and a long
    // sequence.
    const std::string_view keys[][2] = {
        {"cursor", "\x1b[A\x1b[B\x1bOC\x1b[1;5D\x1b[H\x1b[F"},
        {"function", "\x1bOP\x1b[15~\x1b[24~\x1b[[A\x1b[2~\x1b[Z"},
        {"utf8", "a\xc3\xa9\xe2\x94\x80\xf0\x9f\x98\x80\xc3"},
        {"controls", std::string_view("\x1b\x7f\x00\x03\r\x1bx", 7)},
        {"long", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26~q"},
    };
    for (const auto& k : keys)
        write_seed("keys", std::string(k[0]).c_str(), bytes(k[1].begin(), k[1].end()));
    return 0;
}
