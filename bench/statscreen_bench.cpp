// Measures what a run costs. Not a test: it reports figures, it asserts nothing.
//
//   statscreen_bench PROGRAM SAMPLE_BOARD [ROUNDS [IDLE_SECONDS [SECTION...]]]
//
// With sections named (paint, instructions, round-trip, history, lookup, export, watch,
// repaints), only those. Last, the targets of the sections run, each beside its measure, in one
// table: the figure, ours, the floor (the trivial program's, or the bound), their ratio.
//
// 1. One paint of the sample screen: the bytes the encoder sends, against the honest bound (the
//    same glyphs and fixed sequences, with the fewest colour bytes any paint in the encoder's
//    vocabulary can have, found by an exhaustive search) and against what ncurses sends for the
//    same cells; and the first paint as a run sends it, with the sequences before it.
// 2. Instructions of a whole run under a pseudo-terminal, start-up included (callgrind), and its
//    system calls (strace -c), beside the trivial program's.
// 3. The real round trip (paint seen, key sent, exit), CPU and wall time, side by side and
//    interleaved with `cat` of the same bytes and with a trivial C program that only sets raw
//    mode, writes the same bytes, reads a key and restores; and a key to the process's end on a
//    terminal that marks pastes and says so, and on one that doesn't answer.
// 4. History size against cost: system calls on HISTORY.DAT (strace) and the history panel
//    alone, for 8 records and for a sparse history of 3 GiB.
//    And what finding the files costs: the lookup's opens and directory reads (strace), for
//    exact names and for names in another case.
// 5. statscreen-export: the bytes of each format for the sample screen, its reads of the board,
//    its writes, and the time of a run next to statscreen's. And the history's formats: 11,000
//    records (thirty years) as csv and as svg, encoded in this process and in whole runs, and a
//    3 GiB sparse history with --days 365: the bytes read of it (strace) and the time.
// 6. statscreen-watch: the bytes of a full paint against a repaint after one new caller and
//    after one new day; the time from a change of a file to the repaint arriving; the CPU used
//    while idle; the peak memory after many changes; the repaints, CPU and memory while changes
//    never pause; and whether it had notifications or had to look at the files, on a tmpfs and
//    on the file system of the build directory.
// 7. The watch's repaints for a table of changes, against a bound for each (the fewest bytes of
//    any repaint in the encoder's vocabulary of a plan family searched whole, see
//    testing/paint_bound.h) and two peers on the same 80 x 26 terminal: procps' `watch -n1`
//    (ncurses) showing the same cells, and tmux redrawing for its client a pane that shows it;
//    and what tmux sends its client for a pane that shows statscreen-watch.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "console/console.h"
#include "console/encoder.h"
#include "export/csv.h"
#include "export/pieces.h"
#include "export/svg.h"
#include "records/host_files.h"
#include "stats/history_panel.h"
#include "stats/statscreen.h"
#include "testing/board_writer.h"
#include "testing/command.h"
#include "testing/paint_bound.h"
#include "testing/pty_run.h"
#include "text/cp437.h"

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double spread(std::vector<double> v) {  // interquartile range
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() * 3 / 4] - v[v.size() / 4];
}

double cpu_ms(const rusage& u) {
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Pieces of text (strings and paths) joined, for command lines.
void append_part(std::string& s, const char* part) { s += part; }
void append_part(std::string& s, const fs::path& part) { s += part.string(); }
template <typename... Parts>
std::string cat(const Parts&... parts) {
    std::string s;
    (append_part(s, parts), ...);
    return s;
}

bool have(const char* tool) {
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// A target beside its measure, for the table at the end.
struct target {
    std::string figure;
    double ours, floor;
    std::string floor_is;  // what the floor is
    std::string wanted;    // the target, in words
};
std::vector<target> targets;

void print_targets() {
    if (targets.empty()) return;
    std::printf("\nTargets, each beside its measure:\n");
    std::printf("  %-52s %11s %11s %-17s %7s  %s\n", "figure", "ours", "floor", "(the floor is)",
                "ratio", "target");
    for (const target& t : targets)
        std::printf("  %-52s %11.1f %11.1f %-17s %7.3f  %s\n", t.figure.c_str(), t.ours, t.floor,
                    t.floor_is.c_str(), t.floor > 0 ? t.ours / t.floor : 0.0, t.wanted.c_str());
}

// --- 1. The paint ------------------------------------------------------------------------------

// What a whole run writes to the terminal, as the program writes it.
std::string program_output(const fs::path& exe, const fs::path& board) {
    pty_run run(exe, board);
    run.wait_for(seq::cursor_show);
    run.send(" ");
    run.wait_exit();
    return run.raw;
}

std::size_t ncurses_bytes(const fs::path& board, const char* term) {
#ifdef NCURSES_PAINT
    pty_run run = pty_run::shell("TERM=" + std::string(term) + " exec '" NCURSES_PAINT "' '" +
                                     board.string() + "'",
                                 board);
    run.read_for(1500);  // ncurses has painted and waits for the key
    const std::size_t n = run.raw.size();
    run.send(" ");
    run.wait_exit();
    return n;
#else
    (void)board;
    (void)term;
    return 0;
#endif
}

void paint_figures(const fs::path& exe, const fs::path& sample) {
    const fs::path here = fs::current_path();
    fs::current_path(sample);
    console::reset();
    const console::screen& screen = draw_statscreen().screen;
    fs::current_path(here);
    static char out[paint_buffer_size];
    const std::size_t ours = encode_screen(screen, 25, 80, nullptr, out);

    std::vector<console::cell> cells;
    std::size_t glyph_bytes = 0;
    char tmp[4];
    for (const auto& row : screen.cells)
        for (const console::cell& c : row) {
            cells.push_back(c);
            glyph_bytes += cp437_utf8(c.ch, tmp);
        }
    // Taken as given: the sequences every whole paint of this vocabulary has: the cursor hidden,
    // the colours reset (before the erase, which fills in the current background on many
    // terminals), the margins reset (which also homes the cursor), erase; the row ends; the cursor placed (from the last cell, where autowrap
    // off leaves it) and shown. Counted: the glyphs and the colour changes.
    const auto cup = [](int r, int c) {
        return std::string(seq::csi) + std::to_string(r) + (c > 1 ? ";" + std::to_string(c) : "") +
               seq::move_final;
    };
    const std::size_t place = screen.y == 25 && screen.x == 80 ? 0 : cup(screen.y, screen.x).size();
    const std::size_t framing = seq::cursor_hide.size() + seq::default_colours.size() + seq::scroll_region_reset.size() +
                                seq::clear_screen.size() + seq::next_row.size() * (25 - 1) + place +
                                seq::cursor_show.size();
    const long colour = colour_bound(cells);
    const std::size_t bound = glyph_bytes + std::size_t(colour) + framing;
    std::printf("One paint of the sample screen (80 x 25):\n");
    std::printf("  honest bound:       %zu bytes = %zu counted (%zu of glyphs, %ld of colour changes) + "
                "%zu given (hide %zu, colours reset %zu, margins reset and home %zu, erase %zu, 24 row ends %zu, cursor placed %zu "
                "and shown %zu)\n",
                bound, glyph_bytes + std::size_t(colour), glyph_bytes, colour, framing,
                seq::cursor_hide.size(), seq::default_colours.size(), seq::scroll_region_reset.size(),
                seq::clear_screen.size(), seq::next_row.size() * 24, place, seq::cursor_show.size());
    std::printf("  this encoder:       %zu bytes = %.4f x the bound (colour changes %zu bytes)\n",
                ours, double(ours) / double(bound), ours - glyph_bytes - framing);
    // The first paint as a run sends it: autowrap off, pastes marked and the question whether the
    // terminal marks them, then the paint; the bound given those sequences too.
    char lead[64];
    std::size_t lead_n = encode_take(lead);
    lead_n += encode_wait(true, lead + lead_n);
    std::printf("  the first paint, with the %zu bytes before it (autowrap off %zu, pastes marked %zu, "
                "asked %zu): %zu bytes against a bound of %zu\n",
                lead_n, seq::autowrap_off.size(), seq::paste_marks_on.size(),
                seq::paste_marks_asked.size(), ours + lead_n, bound + lead_n);
    targets.push_back({"first paint of the sample screen, bytes", double(ours + lead_n),
                       double(bound + lead_n), "the bound", "1.000 x the bound"});
    const std::string run = program_output(exe, sample);
    std::printf("  a whole run writes: %zu bytes to the terminal (autowrap off, the paint, the "
                "restore)\n",
                run.size());
    for (const char* term : {"xterm-256color", "linux"}) {
        const std::size_t n = ncurses_bytes(sample, term);
        if (n > 0)
            std::printf("  ncurses, TERM=%-15s %zu bytes for the same cells: ours is %.2f x\n",
                        term, n, double(ours) / double(n));
    }
}

// --- 2. Instructions ---------------------------------------------------------------------------

// The instructions of a whole run of a program under a pseudo-terminal (callgrind), one key
// after the paint; -1 where valgrind can't tell.
long long instructions_of(const std::string& program, const fs::path& dir, const fs::path& tmp) {
    const fs::path out = tmp / "callgrind.out";
    fs::remove(out);
    pty_run run = pty_run::shell("exec valgrind --tool=callgrind --callgrind-out-file='" +
                                     out.string() + "' '" + program + "' 2>/dev/null",
                                 dir);
    run.wait_for(seq::cursor_show, 60000);
    run.send(" ");
    run.wait_exit(60000);
    std::ifstream in(out);
    std::string line;
    long long total = -1;
    while (std::getline(in, line))
        if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0)
            total = std::atoll(line.c_str() + line.find(':') + 1);
    return total;
}

// The system calls of a whole run under a pseudo-terminal (strace -c), one key after the paint.
long system_calls_of(const std::string& program, const fs::path& dir, const fs::path& tmp) {
    const fs::path out = tmp / "strace.out";
    fs::remove(out);
    pty_run run = pty_run::shell("exec strace -c -o '" + out.string() + "' '" + program + "'", dir);
    run.wait_for(seq::cursor_show, 60000);
    run.send(" ");
    run.wait_exit(60000);
    std::ifstream in(out);
    long calls = -1;
    for (std::string line; std::getline(in, line);)
        if (line.find(" total") != std::string::npos) {
            // % time, seconds, usecs/call, calls, [errors,] "total"
            std::istringstream words(line);
            std::string w[4];
            words >> w[0] >> w[1] >> w[2] >> w[3];
            calls = std::atol(w[3].c_str());
        }
    return calls;
}

void instruction_figures(const fs::path& exe, const fs::path& sample, const fs::path& tmp) {
    if (!have("valgrind")) {
        std::printf("\nInstructions: valgrind is not installed\n");
    } else {
        const long long ours = instructions_of(exe.string(), sample, tmp);
        const long long trivial = instructions_of(TRIVIAL_PAINT, sample, tmp);
        std::printf("\nInstructions of a whole run on the sample board, start-up included:\n");
        std::printf("  %lld (valgrind --tool=callgrind, under a pseudo-terminal, one key after the "
                    "paint); the trivial program %lld\n",
                    ours, trivial);
        targets.push_back({"instructions of a whole run", double(ours), double(trivial),
                           "the trivial one", "at most 600,000"});
    }
    if (have("strace")) {
        const long ours = system_calls_of(exe.string(), sample, tmp);
        const long trivial = system_calls_of(TRIVIAL_PAINT, sample, tmp);
        std::printf("  system calls: %ld (strace -c, the same run); the trivial program %ld\n", ours,
                    trivial);
        targets.push_back({"system calls of a whole run", double(ours), double(trivial),
                           "the trivial one", "at most 125"});
    }
}

// --- 3. The round trip, against cat and the trivial program -------------------------------------

struct timing {
    std::vector<double> wall, cpu, faults;
};

// One run on a pseudo-terminal of 80 x 25 read by a plain reader (no emulator): until the paint
// has arrived (its last sequence shows the cursor), then a key where one is wanted, key_after_ms
// later, then until the end. A reader that answers as xterm does says, when asked, that it marks
// pastes. Answers the run's wall and CPU time, the time from the key to the process's end (its
// side of the terminal closed), and what arrived.
struct plain_result {
    double wall_ms = 0, cpu_ms = 0, faults = 0, key_to_end_ms = 0;
    std::string out;
};

struct plain_options {
    bool key = true;
    int key_after_ms = 0;
    bool answers = false;
};

plain_result plain_run(const std::vector<std::string>& argv, const fs::path& dir,
                       const plain_options& o = {}) {
    plain_result r;
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    const auto t0 = clk::now();
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    char buf[65536];
    bool sent = !o.key, answered = !o.answers;
    clk::time_point painted{}, key_at{};
    for (;;) {
        if (!sent && painted != clk::time_point{}) {
            // The key a moment after the screen has come, as a person presses it.
            const auto at = painted + std::chrono::milliseconds(o.key_after_ms);
            pollfd p{master, POLLIN, 0};
            bool more = false;  // something more arrived first: read it
            while (!more && clk::now() < at) {
                const auto left = std::chrono::duration_cast<std::chrono::microseconds>(at - clk::now());
                more = poll(&p, 1, int(left.count() / 1000) + 1) > 0;
            }
            if (!more) {
                key_at = clk::now();
                if (write(master, " ", 1) != 1) break;
                sent = true;
                continue;
            }
        }
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO: the program is gone
        r.out.append(buf, std::size_t(n));
        if (!answered && r.out.find(seq::paste_marks_asked) != std::string::npos) {
            const char answer[] = "\x1b[?2004;1$y";
            if (write(master, answer, sizeof answer - 1) != ssize_t(sizeof answer - 1)) break;
            answered = true;
        }
        if (painted == clk::time_point{} && r.out.find(seq::cursor_show) != std::string::npos)
            painted = clk::now();
    }
    const auto ended = clk::now();
    rusage u{};
    int st;
    wait4(pid, &st, 0, &u);
    r.wall_ms = std::chrono::duration<double, std::milli>(clk::now() - t0).count();
    r.key_to_end_ms = std::chrono::duration<double, std::milli>(ended - key_at).count();
    r.cpu_ms = cpu_ms(u);
    r.faults = double(u.ru_minflt);
    close(master);
    return r;
}

void round_trip_figures(const fs::path& exe, const fs::path& sample, const fs::path& tmp,
                        int rounds) {
    // The bytes the program sends, for cat to send.
    plain_options answering;
    answering.answers = true;
    const std::string bytes = plain_run({exe.string()}, sample, answering).out;
    const std::string trivial_bytes = plain_run({TRIVIAL_PAINT}, sample).out;
    const fs::path paint = tmp / "paint.bin";
    std::ofstream(paint, std::ios::binary) << bytes;
    timing ours, trivial, cat_of;
    std::vector<double> wall_ratio, cpu_ratio;
    plain_options no_key;
    no_key.key = false;
    for (int i = 0; i < rounds; ++i) {
        const plain_result a = plain_run({exe.string()}, sample, answering);
        const plain_result b = plain_run({TRIVIAL_PAINT}, sample);
        const plain_result c = plain_run({"/bin/cat", paint.string()}, sample, no_key);
        for (auto [t, r] : {std::pair{&ours, &a}, std::pair{&trivial, &b}, std::pair{&cat_of, &c}}) {
            t->wall.push_back(r->wall_ms);
            t->cpu.push_back(r->cpu_ms);
            t->faults.push_back(r->faults);
        }
        wall_ratio.push_back(a.wall_ms / b.wall_ms);
        cpu_ratio.push_back(a.cpu_ms / b.cpu_ms);
    }
    std::printf("\nA whole run: paint seen, key sent, exit, each read by the same plain pseudo-terminal "
                "reader (%d interleaved rounds; median, IQR), which answers as xterm does that it "
                "marks pastes (the trivial program asks nothing and is not answered):\n",
                rounds);
    auto line = [&](const char* name, const timing& t) {
        std::printf("  %-36s wall %.3f ms (%.3f), CPU %.3f ms (%.3f), %.0f page faults\n", name,
                    median(t.wall), spread(t.wall), median(t.cpu), spread(t.cpu), median(t.faults));
    };
    line("statscreen", ours);
    line("trivial C program, the bytes built in", trivial);
    line("cat of the same bytes (no key)", cat_of);
    std::printf("  the trivial program sends %s bytes as statscreen (%zu)\n",
                trivial_bytes == bytes ? "the same" : "OTHER", bytes.size());
    std::printf("  statscreen / trivial program, round by round: wall %.2f x (IQR %.2f), CPU %.2f x "
                "(IQR %.2f)\n",
                median(wall_ratio), spread(wall_ratio), median(cpu_ratio), spread(cpu_ratio));
    std::printf("  statscreen against cat:                       wall %.2f x, CPU %.2f x\n",
                median(ours.wall) / median(cat_of.wall), median(ours.cpu) / median(cat_of.cpu));

    // A key to the process's end, pressed a moment (200 ms) after the screen has come, as a person
    // presses it: on a terminal that marks pastes and says so, and on one that answers nothing
    // (where a key read alone waits out the grace in which a paste's next byte would come).
    const int key_rounds = rounds / 4 > 10 ? rounds / 4 : 10;
    std::vector<double> marked, unmarked, floor;
    plain_options person;
    person.key_after_ms = 200;
    plain_options person_answered = person;
    person_answered.answers = true;
    for (int i = 0; i < key_rounds; ++i) {
        marked.push_back(plain_run({exe.string()}, sample, person_answered).key_to_end_ms);
        unmarked.push_back(plain_run({exe.string()}, sample, person).key_to_end_ms);
        floor.push_back(plain_run({TRIVIAL_PAINT}, sample, person).key_to_end_ms);
    }
    std::printf("  a key to the process's end, pressed 200 ms after the screen came (%d interleaved "
                "rounds; median, IQR):\n",
                key_rounds);
    std::printf("    on a terminal that marks pastes:  %.3f ms (%.3f)\n", median(marked), spread(marked));
    std::printf("    on one that answers nothing:      %.3f ms (%.3f)\n", median(unmarked), spread(unmarked));
    std::printf("    the trivial program:              %.3f ms (%.3f)\n", median(floor), spread(floor));
    targets.push_back({"a key to the end, a terminal that marks pastes, ms", median(marked),
                       median(floor), "the trivial one", "a few ms over the trivial one"});
    targets.push_back({"a key to the end, a terminal that answers nothing, ms", median(unmarked),
                       median(floor), "the trivial one", "at most 40 ms"});
}

// --- 4. History size ---------------------------------------------------------------------------

struct calls_on_file {
    int opens = 0, reads = 0, seeks = 0;
};

// Runs the program under strace on a pseudo-terminal and counts its calls on HISTORY.DAT.
calls_on_file traced_run(const fs::path& exe, const fs::path& board, const fs::path& out) {
    const std::string cmd = "exec strace -qq -s 0 -e trace=openat,read,pread64,lseek,close -o '" +
                            out.string() + "' '" + exe.string() + "'";
    pty_run run = pty_run::shell(cmd, board, 30, 80);
    run.wait_for(seq::cursor_show);
    run.send(" ");
    run.wait_exit();
    calls_on_file r;
    std::ifstream in(out);
    std::string line;
    int hist_fd = -1;
    while (std::getline(in, line)) {
        auto fd_of = [&](const char* call) {
            return line.rfind(call, 0) == 0 ? std::atoi(line.c_str() + std::strlen(call)) : -2;
        };
        if (line.rfind("openat(", 0) == 0) {
            const long fd = std::atol(line.c_str() + line.rfind('=') + 1);
            if (line.find("HISTORY.DAT") != std::string::npos && fd >= 0) {
                hist_fd = int(fd);
                ++r.opens;
            }
        } else if (int fd = fd_of("read("); fd >= 0 && fd == hist_fd) {
            ++r.reads;
        } else if (int sfd = fd_of("lseek("); sfd >= 0 && sfd == hist_fd) {
            ++r.seeks;
        } else if (int cfd = fd_of("close("); cfd >= 0 && cfd == hist_fd) {
            hist_fd = -1;
        }
    }
    return r;
}

// The history panel alone, on a path relative to the board as the program opens it.
std::vector<double> panel_runs(const fs::path& board, int n) {
    static renegade_data status{};
    const fs::path here = fs::current_path();
    fs::current_path(board);
    std::vector<double> us;
    for (int i = 0; i < n; ++i) {
        console::reset();
        week_counters week{};
        shown_history shown{};
        const auto t0 = clk::now();
        history_panel(host_open("rg/data/HISTORY.DAT"), status, week, shown);
        us.push_back(std::chrono::duration<double, std::micro>(clk::now() - t0).count());
    }
    fs::current_path(here);
    return us;
}

void make_board(const fs::path& dir, const fs::path& sample, long long history_size) {
    fs::create_directories(dir / "rg/data");
    fs::copy_file(sample / "RENEGADE.DAT", dir / "RENEGADE.DAT");
    fs::copy_file(sample / "rg/data/LASTON.DAT", dir / "rg/data/LASTON.DAT");
    std::vector<day> days;
    for (int i = 1; i <= 8; ++i) days.push_back({"12/1" + std::to_string(i) + "/26", uint16_t(i)});
    const std::vector<uint8_t> bytes = history_bytes(days);
    const fs::path h = dir / "rg/data/HISTORY.DAT";
    const int fd = open(h.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A sparse file: holes up to the last eight records, which end at its end.
    const long long whole = history_size / 45 * 45;
    if (ftruncate(fd, whole) != 0 ||
        pwrite(fd, bytes.data(), bytes.size(), whole - long(bytes.size())) != long(bytes.size()))
        std::perror("history");
    close(fd);
}

void history_figures(const fs::path& exe, const fs::path& sample, const fs::path& dir) {
    const fs::path small = dir / "small", big = dir / "big";
    make_board(small, sample, 8 * 45);
    make_board(big, sample, 3LL << 30);
    std::printf("\nHistory size against cost:\n");
    for (const auto& [name, board] : {std::pair{"8 records", small}, std::pair{"3 GiB sparse", big}}) {
        calls_on_file t;
        if (have("strace")) t = traced_run(exe, board, dir / "trace");
        const auto panel = panel_runs(board, 2000);
        std::printf("  %-13s size %12lld bytes: HISTORY.DAT opens %d, reads %d, seeks %d; "
                    "history panel alone %.1f us (IQR %.1f)\n",
                    name, (long long)fs::file_size(board / "rg/data/HISTORY.DAT"), t.opens,
                    t.reads, t.seeks, median(panel), spread(panel));
    }
}

// What finding the three files costs: the lookup's opens (those of relative paths) and its reads
// of directories, on a board whose names are exactly as its data path writes them and on the
// sample board, copied in lower case.
void lookup_figures(const fs::path& exe, const fs::path& sample, const fs::path& dir) {
    if (!have("strace")) return;
    const fs::path exact = dir / "exact";
    fs::create_directories(exact / "RG/DATA");
    fs::copy_file(sample / "RENEGADE.DAT", exact / "RENEGADE.DAT");
    for (const char* f : {"HISTORY.DAT", "LASTON.DAT"})
        fs::copy_file(sample / "rg/data" / f, exact / "RG/DATA" / f);
    std::printf("\nFinding the files (the data path C:\\RG\\DATA\\):\n");
    for (const auto& [name, board] : {std::pair{"exact names (RG/DATA)", exact},
                                      std::pair{"lower case (rg/data)", sample}}) {
        const fs::path out = dir / "lookup.trace";
        pty_run run = pty_run::shell("exec strace -qq -e trace=openat,getdents64 -o '" +
                                         out.string() + "' '" + exe.string() + "'",
                                     board, 30, 80);
        run.wait_for("\x1b[?25h");
        run.send(" ");
        run.wait_exit();
        int opens = 0, reads = 0;
        std::vector<long> fds;
        std::ifstream in(out);
        for (std::string line; std::getline(in, line);) {
            const long result = std::atol(line.c_str() + line.rfind('=') + 1);
            if (line.rfind("openat(", 0) == 0 && line.find(", \"/") == std::string::npos) {
                ++opens;
                fds.push_back(result);
            } else if (line.rfind("getdents64(", 0) == 0) {
                reads += std::count(fds.begin(), fds.end(), std::atol(line.c_str() + 11)) > 0;
            }
        }
        std::printf("  %-22s opens %d, directory reads %d\n", name, opens, reads);
    }
}

// --- 5. The export ------------------------------------------------------------------------------

void export_figures(const fs::path& exporter, const fs::path& exe, const fs::path& sample,
                    const fs::path& dir, int rounds) {
    std::printf("\nstatscreen-export on the sample board:\n");
    for (const char* format : {"ans", "asc", "html", "utf8", "json", "prom", "csv", "svg"}) {
        const fs::path out = dir / (std::string("out.") + format);
        const std::string cmd = "cd '" + sample.string() + "' && '" + exporter.string() + "' " +
                                format + " '" + out.string() + "'";
        if (std::system(cmd.c_str()) != 0) continue;
        int reads[3] = {0, 0, 0}, writes = 0;
        if (have("strace")) {
            const fs::path trace = dir / "export.trace";
            const std::string traced = "cd '" + sample.string() + "' && strace -qq -s 0 -e "
                                       "trace=openat,read,write,close -o '" + trace.string() +
                                       "' '" + exporter.string() + "' " + format + " '" +
                                       out.string() + "'";
            if (std::system(traced.c_str()) == 0) {
                std::ifstream in(trace);
                std::string line;
                // Each file's descriptors open now: the history may be open twice (the screen's
                // reading of it, and a history's format's, while the lookup looks at it again).
                std::vector<int> fds[3];
                int out_fd = -1;
                const char* names[3] = {"RENEGADE.DAT", "HISTORY.DAT", "LASTON.DAT"};
                while (std::getline(in, line)) {
                    const long result = std::atol(line.c_str() + line.rfind('=') + 1);
                    if (line.rfind("openat(", 0) == 0) {
                        for (int i = 0; i < 3; ++i)
                            if (line.find(names[i]) != std::string::npos && result >= 0) fds[i].push_back(int(result));
                        if (line.find(".statscreen.") != std::string::npos) out_fd = int(result);
                    } else if (line.rfind("read(", 0) == 0) {
                        const int fd = std::atoi(line.c_str() + 5);
                        for (int i = 0; i < 3; ++i) reads[i] += std::count(fds[i].begin(), fds[i].end(), fd) > 0;
                    } else if (line.rfind("write(", 0) == 0) {
                        writes += std::atoi(line.c_str() + 6) == out_fd;
                    } else if (line.rfind("close(", 0) == 0) {
                        const int fd = std::atoi(line.c_str() + 6);
                        for (auto& f : fds) f.erase(std::remove(f.begin(), f.end(), fd), f.end());
                    }
                }
            }
        }
        std::vector<double> ms;
        for (int i = 0; i < rounds; ++i) {
            const auto t0 = clk::now();
            run_command({exporter.string(), format, out.string()}, sample);
            ms.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
        }
        std::printf("  %-5s %6ju bytes; reads: configuration %d, history %d, callers %d; writes "
                    "of the output %d; a whole run %.2f ms (IQR %.2f)\n",
                    format, std::uintmax_t(fs::file_size(out)), reads[0], reads[1], reads[2],
                    writes, median(ms), spread(ms));
    }
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = clk::now();
        pty_run run(exe, sample);
        run.wait_for(seq::cursor_show);
        run.send(" ");
        run.wait_exit_now();
        ms.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
    }
    std::printf("  next to statscreen's whole run on a pseudo-terminal: %.2f ms (IQR %.2f)\n",
                median(ms), spread(ms));
}

// A board of the sample's with a history of n days (a sparse file of size bytes where size is
// more), its last n records written.
void history_board(const fs::path& dir, const fs::path& sample, int n, long long size = 0) {
    fs::create_directories(dir / "rg/data");
    fs::copy_file(sample / "RENEGADE.DAT", dir / "RENEGADE.DAT", fs::copy_options::overwrite_existing);
    fs::copy_file(sample / "rg/data/LASTON.DAT", dir / "rg/data/LASTON.DAT", fs::copy_options::overwrite_existing);
    std::vector<day> days;
    for (int i = 0; i < n; ++i) {
        char date[16];
        std::snprintf(date, sizeof date, "%02d/%02d/%02d", 1 + i / 28 % 12, 1 + i % 28, (96 + i / 336) % 100);
        days.push_back({date, uint16_t(20 + i % 60), uint16_t(i % 4), uint16_t(i % 50), uint16_t(i % 9), 0,
                        uint16_t(i % 3), uint16_t(i % 13), uint16_t(i % 31), 100 * (i % 70), 1000 * (i % 90)});
    }
    const std::vector<uint8_t> bytes = history_bytes(days);
    const fs::path h = dir / "rg/data/HISTORY.DAT";
    const int fd = open(h.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const long long whole = size > (long long)bytes.size() ? size / 45 * 45 : (long long)bytes.size();
    if (ftruncate(fd, whole) != 0 ||
        pwrite(fd, bytes.data(), bytes.size(), whole - long(bytes.size())) != long(bytes.size()))
        std::perror("history");
    close(fd);
}

void history_export_figures(const fs::path& exporter, const fs::path& sample, const fs::path& dir, int rounds) {
    const fs::path board = dir / "thirty-years";
    constexpr int records = 11000;
    history_board(board, sample, records);
    std::printf("\nThe history's exports, %d records (thirty years, %d bytes):\n", records, records * 45);
    // In this process: the history opened as the export opens it, read and encoded.
    const fs::path here = fs::current_path();
    fs::current_path(board);
    static char piece[65536];
    static history_chart chart;
    static char svg[svg_buffer_size];
    std::vector<double> csv_ms, svg_ms;
    std::size_t csv_bytes = 0, svg_bytes = 0;
    struct counted {
        std::size_t n = 0;
    } sink;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = clk::now();
        int16_t fd = host_open("RG\\DATA\\HISTORY.DAT");
        sink.n = 0;
        piece_writer w{piece, sizeof piece,
                       [](void* to, const char*, std::size_t n) {
                           static_cast<counted*>(to)->n += n;
                           return true;
                       },
                       &sink};
        encode_csv(fd, 0, w);
        host_close(fd);
        csv_ms.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
        csv_bytes = sink.n;
        t0 = clk::now();
        fd = host_open("RG\\DATA\\HISTORY.DAT");
        chart_history(fd, records, chart);
        host_close(fd);
        svg_bytes = encode_svg(chart, "The Rusty Modem BBS", false, svg);
        svg_ms.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
    }
    fs::current_path(here);
    std::printf("  encoded in this process: csv %.2f ms (IQR %.2f), %zu bytes; svg %.2f ms (IQR %.2f), %zu bytes "
                "(%d bars)\n",
                median(csv_ms), spread(csv_ms), csv_bytes, median(svg_ms), spread(svg_ms), svg_bytes, chart.bars);
    // Whole runs: the screen drawn, the history read, the output written to a file.
    for (const char* format : {"csv", "svg"}) {
        std::vector<double> ms;
        const fs::path out = dir / (std::string("history.") + format);
        for (int i = 0; i < rounds; ++i) {
            const auto t0 = clk::now();
            run_command({exporter.string(), "--days", std::to_string(records), format, out.string()}, board);
            ms.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
        }
        std::printf("  a whole run of %s --days %d: %.2f ms (IQR %.2f), %ju bytes written\n", format, records,
                    median(ms), spread(ms), std::uintmax_t(fs::file_size(out)));
    }
    // A 3 GiB history, all holes but its last year: what --days 365 reads of it.
    const fs::path big = dir / "sparse";
    history_board(big, sample, 400, 3LL << 30);
    for (const char* format : {"csv", "svg"}) {
        long long bytes = 0;
        int reads = 0;
        if (have("strace")) {
            const fs::path trace = dir / "history.trace";
            run_command({"/usr/bin/strace", "-qq", "-e", "trace=openat,read,close", "-o", trace.string(),
                         exporter.string(), "--days", "365", format, (dir / "sparse.out").string()},
                        big);
            std::ifstream in(trace);
            std::vector<int> fds;  // open on HISTORY.DAT now
            for (std::string line; std::getline(in, line);) {
                const long long result = std::atoll(line.c_str() + line.rfind(" = ") + 3);
                const int fd = std::atoi(line.c_str() + line.find('(') + 1);
                const bool history = std::count(fds.begin(), fds.end(), fd) > 0;
                if (line.rfind("openat(", 0) == 0 && line.find("HISTORY.DAT") != std::string::npos && result >= 0) {
                    fds.push_back(int(result));
                } else if (history && line.rfind("read(", 0) == 0) {
                    bytes += result;
                    ++reads;
                } else if (history && line.rfind("close(", 0) == 0) {
                    fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end());
                }
            }
        }
        std::vector<double> ms;
        for (int i = 0; i < rounds; ++i) {
            const auto t0 = clk::now();
            run_command({exporter.string(), "--days", "365", format, (dir / "sparse.out").string()}, big);
            ms.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
        }
        std::printf("  3 GiB sparse, %s --days 365: %lld bytes read of HISTORY.DAT in %d reads (the screen's 8 "
                    "records and 365: %d bytes); a whole run %.2f ms (IQR %.2f)\n",
                    format, bytes, reads, (8 + 365) * 45, median(ms), spread(ms));
    }
}

// --- 6. The watch -------------------------------------------------------------------------------

void write_at_offset(const fs::path& p, long offset, int32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    const int fd = open(p.c_str(), O_WRONLY);
    if (fd < 0 || pwrite(fd, b, 4, offset) != 4) std::perror("change");
    if (fd >= 0) close(fd);
}

long proc_field(pid_t pid, const char* file, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

double cpu_ms_of(pid_t pid) {  // user and system time so far, from /proc/PID/stat
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    std::size_t at = stat.rfind(')') + 2;
    for (int field = 3; field < 14; ++field) at = stat.find(' ', at) + 1;
    const long utime = std::atol(stat.c_str() + at);
    const long stime = std::atol(stat.c_str() + stat.find(' ', at) + 1);
    return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// Copies the sample board into dir and starts the watch on it, on a terminal with a status row.
std::unique_ptr<pty_run> start_watch(const fs::path& watcher, const fs::path& sample,
                                     const fs::path& dir) {
    fs::remove_all(dir);
    fs::copy(sample, dir, fs::copy_options::recursive);
    pty_options o;
    o.rows = 26;
    o.args = {"-C", dir.string()};
    auto run = std::make_unique<pty_run>(watcher, dir, o);
    run->wait_for(seq::cursor_show);
    run->read_for(100);
    return run;
}

// Waits for the repaint that a change brings, the moment its first bytes arrive; then for its
// end. Answers its bytes, and when it began arriving.
std::size_t repaint_bytes(pty_run& run, std::size_t before, clk::time_point* arrived = nullptr) {
    const auto give_up = clk::now() + std::chrono::seconds(5);
    while (run.raw.size() == before && clk::now() < give_up) run.read_for(1);
    if (arrived) *arrived = clk::now();
    while (run.raw.rfind(seq::cursor_show) < before && clk::now() < give_up) run.read_for(1);
    run.read_for(30);
    return run.raw.size() - before;
}

// One new caller as a board records it: the callers shifted down by one with the new one first,
// and today's calls and the caller number counted up.
void new_caller(const fs::path& board, int n) {
    const fs::path laston = board / "rg/data/LASTON.DAT";
    std::ifstream in(laston, std::ios::binary);
    std::vector<uint8_t> old((std::istreambuf_iterator<char>(in)), {});
    std::vector<uint8_t> fresh = laston_bytes({{51877 + n, "New Caller " + std::to_string(n), "Somewhere, NB", "33600"}});
    fresh.insert(fresh.end(), old.begin(), old.end() - 92);
    write_file(laston, fresh);
    renegade_data r;
    std::ifstream(board / "RENEGADE.DAT", std::ios::binary).read(reinterpret_cast<char*>(&r), sizeof r);
    r.todayhist.calls = uint16_t(r.todayhist.calls + 1);
    r.callernum = r.callernum + 1;
    std::vector<uint8_t> cfg;
    append_bytes(cfg, r);
    write_file(board / "RENEGADE.DAT", cfg);
}

// One new day: today's figures appended to the history, and today's row started afresh.
void new_day(const fs::path& board) {
    renegade_data r;
    std::ifstream(board / "RENEGADE.DAT", std::ios::binary).read(reinterpret_cast<char*>(&r), sizeof r);
    std::vector<uint8_t> day;
    append_bytes(day, r.todayhist);
    std::ofstream(board / "rg/data/HISTORY.DAT", std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(day.data()), std::streamsize(day.size()));
    r.todayhist = make_hist({"12/23/26", 0});
    std::vector<uint8_t> cfg;
    append_bytes(cfg, r);
    write_file(board / "RENEGADE.DAT", cfg);
}

void watch_figures(const fs::path& watcher, const fs::path& sample, const fs::path& dir,
                   int idle_seconds) {
    std::printf("\nstatscreen-watch on the sample board (80 x 26 terminal):\n");
    const fs::path board = dir / "watched";
    auto run = start_watch(watcher, sample, board);
    const std::size_t full = run->raw.size();
    new_caller(board, 0);
    const std::size_t caller = repaint_bytes(*run, full);
    const std::size_t before_day = run->raw.size();
    new_day(board);
    const std::size_t day = repaint_bytes(*run, before_day);
    std::printf("  full paint %zu bytes; repaint after one new caller %zu (%.1f %%), after one new "
                "day %zu (%.1f %%)\n",
                full, caller, 100.0 * double(caller) / double(full), day,
                100.0 * double(day) / double(full));

    std::vector<double> latency;
    for (int i = 1; i <= 50; ++i) {
        const std::size_t before = run->raw.size();
        const auto t0 = clk::now();
        new_caller(board, i);
        clk::time_point arrived;
        repaint_bytes(*run, before, &arrived);
        latency.push_back(std::chrono::duration<double, std::milli>(arrived - t0).count());
    }
    std::printf("  from a change to its repaint: %.1f ms median (IQR %.1f) over 50 changes, of "
                "which 200 are the wait for the files to be quiet\n",
                median(latency), spread(latency));

    const pid_t pid = run->pid();
    const double cpu0 = cpu_ms_of(pid);
    const long switches0 = proc_field(pid, "status", "voluntary_ctxt_switches:");
    const std::size_t bytes0 = run->raw.size();
    // Meanwhile other programs' files come and go beside the board and in /tmp, ten a second:
    // the directories above the board are watched only for their own moving or going.
    std::atomic<bool> idle_over{false};
    std::atomic<int> others{0};
    std::thread churn([&] {
        const fs::path places[] = {board.parent_path(), fs::temp_directory_path()};
        for (int i = 0; !idle_over; ++i) {
            const fs::path f = places[i % 2] / ("bench-other-" + std::to_string(getpid()) + "-" + std::to_string(i));
            std::ofstream(f) << "x";
            fs::remove(f);
            ++others;
            usleep(100000);
        }
    });
    run->read_for(idle_seconds * 1000);
    idle_over = true;
    churn.join();
    std::printf("  idle for %d s while %d other files came and went beside the board and in /tmp: "
                "CPU %.1f ms, wake-ups %ld (target 0), bytes written %zu\n",
                idle_seconds, others.load(), cpu_ms_of(pid) - cpu0,
                proc_field(pid, "status", "voluntary_ctxt_switches:") - switches0,
                run->raw.size() - bytes0);

    // Many changes, in bursts that each end in a repaint.
    const long rss0 = proc_field(pid, "status", "VmRSS:");
    int changes = 0, repaints = 0;
    const std::size_t paints0 = count_of(run->raw, seq::cursor_show);
    for (int burst = 0; changes < 10000; ++burst) {
        for (int i = 0; i < 50; ++i, ++changes)
            write_at_offset(board / "RENEGADE.DAT", 6365, changes);
        run->read_for(260);
    }
    run->read_for(300);
    repaints = int(count_of(run->raw, seq::cursor_show) - paints0);
    std::printf("  after %d changes (%d repaints): resident memory %ld kB, at most %ld kB (%ld kB "
                "before)\n",
                changes, repaints, proc_field(pid, "status", "VmRSS:"),
                proc_field(pid, "status", "VmHWM:"), rss0);
    run->send("q");
    run->wait_exit();

    // Changes that never pause long enough for a drawing: appends to the history as fast as a
    // busy board might make them, and a slow trickle, each for a while.
    for (const auto& [what, apart_us] : {std::pair{"5,000 appends a second", 200},
                                         std::pair{"an append every 143 ms", 143000}}) {
        auto w = start_watch(watcher, sample, board);
        const pid_t wpid = w->pid();
        const double c0 = cpu_ms_of(wpid);
        const long r0 = proc_field(wpid, "status", "VmRSS:");
        const int p0 = w->paints();
        const fs::path history = board / "rg/data/HISTORY.DAT";
        const auto t0 = clk::now();
        std::atomic<bool> stop{false};
        int appends = 0;
        std::thread writer([&, apart_us = apart_us] {
            const int fd = open(history.c_str(), O_WRONLY | O_APPEND);
            for (uint16_t calls = 1; fd >= 0 && !stop; ++calls, ++appends) {
                std::vector<uint8_t> day;
                append_bytes(day, make_hist({"12/23/26", calls}));
                if (write(fd, day.data(), day.size()) < 0) break;
                usleep(useconds_t(apart_us));
            }
            if (fd >= 0) close(fd);
        });
        w->read_for(10000);
        stop = true;
        writer.join();
        const double seconds = std::chrono::duration<double>(clk::now() - t0).count();
        const int repaints = w->paints() - p0;
        std::printf("  changes without a pause, %s for %.0f s: %d appends, %d repaints (one every "
                    "%.2f s), CPU %.1f ms, resident memory %ld kB (%ld kB before)\n",
                    what, seconds, appends, repaints, repaints ? seconds / repaints : 0.0,
                    cpu_ms_of(wpid) - c0, proc_field(wpid, "status", "VmRSS:"), r0);
        w->send("q");
        w->wait_exit();
    }

    for (const auto& [fs_name, where] :
         {std::pair{"tmpfs (/dev/shm)", fs::path("/dev/shm") / ("statscreen-bench-" + std::to_string(getpid()))},
          std::pair{"the build directory", fs::current_path() / "watch-bench-board"}}) {
        auto w = start_watch(watcher, sample, where);
        const long s0 = proc_field(w->pid(), "status", "voluntary_ctxt_switches:");
        w->read_for(4500);
        const long wakes = proc_field(w->pid(), "status", "voluntary_ctxt_switches:") - s0;
        std::printf("  on %s: %s (%ld wake-ups in 4.5 idle seconds)\n", fs_name,
                    wakes >= 2 ? "looks at the files every 2 s" : "kernel notifications", wakes);
        w->send("q");
        w->wait_exit();
        fs::remove_all(where);
    }
}

// --- 7. Repaints against the bound and two peers -------------------------------------------

// Reads until nothing has arrived for quiet_ms (after something has, when wait_first), or
// give_up_ms in all.
void read_until_quiet(pty_run& run, int quiet_ms, int give_up_ms, bool wait_first = true) {
    const auto end = clk::now() + std::chrono::milliseconds(give_up_ms);
    std::size_t seen = run.raw.size();
    auto last = clk::now();
    const std::size_t start = seen;
    while (clk::now() < end) {
        run.read_for(20);
        if (run.raw.size() != seen) {
            seen = run.raw.size();
            last = clk::now();
        } else if ((!wait_first || seen != start) &&
                   clk::now() - last > std::chrono::milliseconds(quiet_ms)) {
            return;
        }
    }
}

struct board_change {
    const char* name;
    void (*make)(const fs::path& board);
};

const board_change changes[] = {
    {"a new caller", [](const fs::path& b) { new_caller(b, 0); }},
    {"a new day", [](const fs::path& b) { new_day(b); }},
    {"today's counters only",
     [](const fs::path& b) {
         renegade_data r = read_config(b);
         r.todayhist.posts = uint16_t(r.todayhist.posts + 1);
         r.todayhist.downloads = uint16_t(r.todayhist.downloads + 1);
         r.todayhist.dk = r.todayhist.dk + 640;
         write_config(b, r);
     }},
    {"a new user",
     [](const fs::path& b) {
         renegade_data r = read_config(b);
         r.numusers = uint16_t(r.numusers + 1);
         r.todayhist.newusers = uint16_t(r.todayhist.newusers + 1);
         write_config(b, r);
     }},
    {"a day rolled past the week",  // the history's half of a new day: the week moves on
     [](const fs::path& b) { append_day(b, make_hist({"12/22/26", 44, 3, 21, 9, 1, 0, 5, 12, 3100, 9050})); }},
    {"a caller with a long name",
     [](const fs::path& b) {
         const fs::path laston = b / "rg/data/LASTON.DAT";
         std::ifstream in(laston, std::ios::binary);
         std::vector<uint8_t> old((std::istreambuf_iterator<char>(in)), {});
         std::vector<uint8_t> fresh = laston_bytes(
             {{51877, "Bartholomew Fitzgerald-Wolstenholme", "Llanfairpwllgwyngyll, Anglesey", "31200"}});
         fresh.insert(fresh.end(), old.begin(), old.end() - 92);
         write_file(laston, fresh);
         renegade_data r = read_config(b);
         r.todayhist.calls = uint16_t(r.todayhist.calls + 1);
         write_config(b, r);
     }},
};

// The screen the watch draws for a board, and the status line a terminal shows.
console::screen screen_of(const fs::path& board) {
    const fs::path here = fs::current_path();
    fs::current_path(board);
    console::reset();
    const console::screen s = draw_statscreen().screen;
    fs::current_path(here);
    return s;
}

std::string status_of(const pty_run& run) {
    std::string t;
    for (int x = 1; x <= 80; ++x) t += char(run.screen.cell(x, 26).ch);
    return t.substr(0, t.find_last_not_of(' ') + 1);
}

// The bytes a peer (or the watch itself) sends for one change: started on a fresh copy of the
// board, its first paint let settle, then the change, then all it sends until it is quiet.
struct repaint_measure {
    std::size_t bytes = 0;
    console::screen before, after;
    std::string status_before, status_after;
    vt::pen_colours pen{};  // the terminal's colours before the change
};

// Waits until a second of the wall clock begins whose last digit is one of from..to.
void wait_for_second(int from, int to) {
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        const int digit = int(now.tv_sec % 10);
        if (digit >= from && digit <= to && now.tv_nsec < 50000000L) return;
        usleep(5000);
    }
}

// The status lines show the time of a paint (the watch) or of the files' last change (the
// text for watch -n1): started in a second ending in 1 and changed in one ending in 2 to 8, the
// time on every status line changes in its last digit only, so all pay the same for it.
repaint_measure measure(const std::string& command, const fs::path& sample, const fs::path& board,
                        const board_change& change, int settle_ms, int quiet_ms) {
    for (;;) {
        wait_for_second(1, 1);
        const std::time_t window = std::time(nullptr) / 10;
        fs::remove_all(board);
        fs::copy(sample, board, fs::copy_options::recursive);
        repaint_measure m;
        pty_run run = pty_run::shell(command, board, 26, 80);
        read_until_quiet(run, settle_ms, 10000);
        m.before = screen_of(board);
        m.status_before = status_of(run);
        m.pen = run.screen.pen();
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_sec / 10 != window || now.tv_sec % 10 > 7) {
            run.signal(SIGTERM);
            run.wait_exit(2000);
            continue;  // too slow to settle for this window: again in the next
        }
        wait_for_second(int(now.tv_sec % 10) + 1, 8);
        const std::size_t before = run.raw.size();
        change.make(board);
        read_until_quiet(run, quiet_ms, 10000);
        m.bytes = run.raw.size() - before;
        if (std::getenv("BENCH_DUMP")) {
            std::string shown;
            for (char ch : run.raw.substr(before))
                shown += ch == '\x1b' ? std::string("^[") : ch == '\n' ? std::string("\\n") : std::string(1, ch);
            std::fprintf(stderr, "[%s] %s\n", command.substr(0, 40).c_str(), shown.c_str());
        }
        m.after = screen_of(board);
        m.status_after = status_of(run);
        run.signal(SIGTERM);
        run.wait_exit(2000);
        return m;
    }
}

void repaint_figures(const fs::path& watcher, const fs::path& sample, const fs::path& dir) {
    const bool tmux = have("tmux"), ncurses = have("watch");
    const char* runs_env = std::getenv("BENCH_PEER_RUNS");
    const int peer_runs = runs_env && std::atoi(runs_env) > 0 ? std::atoi(runs_env) : 3;
    std::printf("\nRepaints of statscreen-watch on an 80 x 26 terminal, in bytes. Bound: the fewest that "
                "any repaint of its plan family takes from the colours the terminal holds, counting the "
                "scroll, the glyphs, the moves and "
                "the colours, with the 6 bytes that show the cursor at the end given. Peers, for the "
                "same change of the same cells and status line: watch -n1 (ncurses, blanks treated "
                "alike), and tmux redrawing for its client a pane that shows that watch -n1, each the "
                "median of %d runs (BENCH_PEER_RUNS). Last, what tmux sends its client for a pane "
                "that shows statscreen-watch itself.\n", peer_runs);
    std::printf("  %-28s %5s %5s %5s %5s %7s %9s %8s  %s\n", "change", "ours", "bound", "tmux", "watch",
                "ours/", "ours/min", "ours in", "the bound's plan");
    std::printf("  %-28s %5s %5s %5s %5s %7s %9s %8s\n", "", "", "", "", "", "bound", "of peers", "tmux");
    const fs::path board = dir / "repainted";
    const fs::path sock = dir / "tmux.sock";
    const std::string the_watch = cat("exec '", watcher, "' -C '", board, "'");
    const std::string watch_n1 = cat("exec watch -n1 -t -c '", SCREEN_TEXT, "'");
    auto in_tmux = [&](const std::string& inner) {
        return cat("TERM=xterm-256color exec tmux -S '", sock, "' -f /dev/null -u new-session -x 80 -y 26 \"",
                   inner, "\" \\; set -g status off");
    };
    auto tmux_done = [&] { run_command({"/usr/bin/tmux", "-S", sock.string(), "kill-server"}, dir); };
    for (const board_change& c : changes) {
        const repaint_measure ours = measure(the_watch, sample, board, c, 400, 400);
        static char out[paint_buffer_size];
        // From the colours the terminal held: those the watch's last paint left.
        paint_colours held{int8_t(ours.pen.fg), int8_t(ours.pen.bg), int8_t(ours.pen.blink), true};
        const std::size_t encoded = encode_changes(ours.before, ours.status_before.c_str(), ours.after,
                                                   26, 80, ours.status_after.c_str(), out, utf8_glyphs,
                                                   &held);
        const repaint_bound_parts bound =
            repaint_bound(ours.before, ours.status_before.c_str(), ours.after, 26, 80,
                          ours.status_after.c_str(), {ours.pen.fg, ours.pen.bg, ours.pen.blink, true});
        // A peer's bytes for a change vary from run to run (how ncurses' output is cut into the
        // writes tmux relays): each is measured peer_runs times, and its median compared.
        std::size_t by_tmux = 0, by_watch = 0, ours_in_tmux = 0;
        std::vector<std::size_t> watch_runs, tmux_runs;
        for (int i = 0; i < peer_runs; ++i) {
            if (ncurses)
                watch_runs.push_back(
                    measure(cat("TERM=xterm-256color ", watch_n1), sample, board, c, 1500, 1500).bytes);
            if (tmux && ncurses) {
                tmux_runs.push_back(measure(in_tmux(watch_n1), sample, board, c, 1500, 1500).bytes);
                tmux_done();
            }
        }
        auto median = [](std::vector<std::size_t> v) {
            std::sort(v.begin(), v.end());
            return v.empty() ? std::size_t(0) : v[v.size() / 2];
        };
        by_watch = median(watch_runs);
        by_tmux = median(tmux_runs);
        if (tmux) {
            ours_in_tmux = measure(in_tmux(the_watch), sample, board, c, 600, 600).bytes;
            tmux_done();
        }
        const std::size_t peer = std::min(by_tmux ? by_tmux : SIZE_MAX, by_watch ? by_watch : SIZE_MAX);
        char plan[64] = "no scroll";
        if (bound.lines != 0)
            std::snprintf(plan, sizeof plan, "rows %d-%d %s %d", bound.top, bound.bottom,
                          bound.lines > 0 ? "down" : "up", std::abs(bound.lines));
        std::printf("  %-28s %5zu %5ld %5zu %5zu %7.3f %9.3f %8zu  %s, status %s%s\n", c.name, ours.bytes,
                    bound.total, by_tmux, by_watch, double(ours.bytes) / double(bound.total),
                    peer == SIZE_MAX ? 0.0 : double(ours.bytes) / double(peer), ours_in_tmux, plan,
                    bound.status_where == 0 ? "before the scroll" : bound.status_where == 1 ? "first" : "last",
                    encoded == ours.bytes ? "" : " (the encoder alone: differs!)");
        std::printf("  %-28s  bound's parts: scroll %ld, glyphs %ld, moves %ld, colours %ld\n", "",
                    bound.scroll, bound.glyphs, bound.moves, bound.colours);
        targets.push_back({cat("repaint: ", c.name, ", bytes"), double(ours.bytes), double(bound.total),
                           "the bound", "at most 1.02 x the bound"});
        auto spread = [](const std::vector<std::size_t>& v) {
            std::string t;
            for (std::size_t b : v) {
                if (!t.empty()) t += ' ';
                t += std::to_string(b);
            }
            return t;
        };
        std::printf("  %-28s  peers' runs: tmux %s; watch -n1 %s\n", "", spread(tmux_runs).c_str(),
                    spread(watch_runs).c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: statscreen_bench PROGRAM SAMPLE_BOARD [ROUNDS]\n");
        return 2;
    }
    const fs::path exe = fs::absolute(argv[1]), sample = fs::absolute(argv[2]);
    // The programs send UTF-8 in a UTF-8 locale, whatever the machine's own is.
    setenv("LC_ALL", "C.UTF-8", 1);
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 200;
    char tmpl[] = "/tmp/statscreen-bench-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    std::printf("StatScreen bench: %s\n\n", exe.c_str());
    auto wanted = [&](const char* section) {
        if (argc <= 5) return true;
        for (int i = 5; i < argc; ++i)
            if (std::strcmp(argv[i], section) == 0) return true;
        return false;
    };
    const int idle = argc > 4 ? std::atoi(argv[4]) : 60;
    const fs::path watcher = exe.parent_path() / "statscreen-watch";
    if (wanted("paint")) paint_figures(exe, sample);
    if (wanted("instructions")) instruction_figures(exe, sample, dir);
    if (wanted("round-trip")) round_trip_figures(exe, sample, dir, rounds);
    if (wanted("history")) history_figures(exe, sample, dir);
    if (wanted("lookup")) lookup_figures(exe, sample, dir);
    if (wanted("export")) {
        export_figures(exe.parent_path() / "statscreen-export", exe, sample, dir, rounds / 4 + 1);
        history_export_figures(exe.parent_path() / "statscreen-export", sample, dir, rounds / 4 + 1);
    }
    if (wanted("watch")) watch_figures(watcher, sample, dir, idle);
    if (wanted("repaints")) repaint_figures(watcher, sample, dir);
    print_targets();
    fs::remove_all(dir);
    return 0;
}
