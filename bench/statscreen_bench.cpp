// Measures what a run costs. Not a test: it reports figures, it asserts nothing.
//
//   statscreen_bench PROGRAM SAMPLE_BOARD
//
// 1. History size: the same board with a history of 8 records and a sparse one of 3 GiB. For each,
//    the system calls a run makes on HISTORY.DAT (counted by strace) and the wall time of whole
//    runs and of the history panel alone.
// 2. One paint of the sample screen: bytes and write calls as the program makes them, against a
//    lower bound (UTF-8 glyphs, the shortest colour change at each change, one cursor home) and
//    against a naive encoder that sets the colours before every cell.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "console/console.h"
#include "console/cp437.h"
#include "console/encoder.h"
#include "records/host_files.h"
#include "stats/history_panel.h"
#include "stats/statscreen.h"
#include "testing/pty_run.h"
#include "testing/board_writer.h"

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

namespace {

struct calls_on_file {
    int opens = 0, reads = 0, seeks = 0;
};

struct trace_result {
    calls_on_file history;
    std::vector<long> tty_writes;  // bytes of each write to the terminal
};

// Runs the program under strace on a pseudo-terminal, with a key typed at once.
trace_result traced_run(const fs::path& exe, const fs::path& board, const fs::path& out) {
    const std::string cmd = "exec strace -qq -s 0 -e trace=openat,read,pread64,lseek,write,close -o '" +
                            out.string() + "' '" + exe.string() + "'";
    pty_run run = pty_run::shell(cmd, board, 30, 80);
    run.send(" ");
    run.wait_exit();
    trace_result r;
    std::ifstream in(out);
    std::string line;
    int hist_fd = -1, tty_fd = -1;
    while (std::getline(in, line)) {
        auto fd_of = [&](const char* call) {
            return line.rfind(call, 0) == 0 ? std::atoi(line.c_str() + std::strlen(call)) : -2;
        };
        auto result = [&] { return std::atol(line.c_str() + line.rfind('=') + 1); };
        if (line.rfind("openat(", 0) == 0) {
            const long fd = result();
            if (line.find("HISTORY.DAT") != std::string::npos && fd >= 0) {
                hist_fd = int(fd);
                ++r.history.opens;
            }
            if (line.find("/dev/tty") != std::string::npos && fd >= 0) tty_fd = int(fd);
        } else if (int fd = fd_of("read("); fd >= 0 && fd == hist_fd) {
            ++r.history.reads;
        } else if (int sfd = fd_of("lseek("); sfd >= 0 && sfd == hist_fd) {
            ++r.history.seeks;
        } else if (int cfd = fd_of("close("); cfd >= 0 && cfd == hist_fd) {
            hist_fd = -1;
        } else if (int wfd = fd_of("write("); wfd >= 0 && wfd == tty_fd) {
            r.tty_writes.push_back(result());
        }
    }
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double spread(const std::vector<double>& v) {  // interquartile range
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    return s[s.size() * 3 / 4] - s[s.size() / 4];
}

std::vector<double> whole_runs(const fs::path& exe, const fs::path& board, int n) {
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        const auto t0 = clk::now();
        pty_run run(exe, board, 30, 80);
        run.send(" ");
        run.wait_exit();
        ms.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
    }
    return ms;
}

std::vector<double> panel_runs(const fs::path& history, int n) {
    static renegade_data status{};
    std::vector<double> us;
    for (int i = 0; i < n; ++i) {
        console::reset();
        week = {};
        const auto t0 = clk::now();
        history_panel(host_open(history.c_str()), status);
        us.push_back(std::chrono::duration<double, std::micro>(clk::now() - t0).count());
    }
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

void paint_figures(const fs::path& sample, const trace_result& t) {
    const fs::path here = fs::current_path();
    fs::current_path(sample);
    console::reset();
    draw_statscreen();
    fs::current_path(here);
    static char out[paint_buffer_size];
    const std::size_t ours = encode_screen(console::con, 25, 80, nullptr, out);

    std::size_t glyph_bytes = 0, colour_bytes = 0, naive = 0;
    pen p;
    int changes = 0;
    char tmp[32];
    for (int y = 0; y < console::rows; ++y)
        for (int x = 0; x < console::cols; ++x) {
            const console::cell c = console::con.cells[y][x];
            const std::size_t g = cp437_utf8(c.ch, tmp);
            glyph_bytes += g;
            const std::size_t cb = encode_colour(p, c.attr, tmp);
            if (cb > 0) ++changes;
            colour_bytes += cb;
            // The naive encoder: all colours again before each cell.
            naive += std::size_t(std::snprintf(tmp, sizeof tmp, "\x1b[0;%d;%d%sm",
                                               (c.attr & 8 ? 90 : 30) + ansi_colour[c.attr & 7],
                                               40 + ansi_colour[(c.attr >> 4) & 7],
                                               c.attr & 0x80 ? ";5" : "")) + g;
        }
    const std::size_t lower = glyph_bytes + colour_bytes + 3;  // + ESC [ H
    std::printf("\nOne paint of the sample screen (80 x 25):\n");
    std::printf("  lower bound:        %zu bytes (%zu of glyphs, %zu for %d colour changes, 3 home)\n",
                lower, glyph_bytes, colour_bytes, changes);
    std::printf("  this encoder:       %zu bytes = %.3f x the lower bound\n", ours,
                double(ours) / double(lower));
    std::printf("  naive encoder:      %zu bytes = %.3f x the lower bound\n", naive,
                double(naive) / double(lower));
    std::printf("  the program's writes to the terminal in a run: %zu:", t.tty_writes.size());
    for (long w : t.tty_writes) std::printf(" %ld", w);
    std::printf(" bytes (the paint, then the restore at exit)\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: statscreen_bench PROGRAM SAMPLE_BOARD\n");
        return 2;
    }
    const fs::path exe = fs::absolute(argv[1]), sample = fs::absolute(argv[2]);
    char tmpl[] = "/tmp/statscreen-bench-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    const fs::path small = dir / "small", big = dir / "big";
    make_board(small, sample, 8 * 45);
    make_board(big, sample, 3LL << 30);

    std::printf("History size against cost (%s):\n", exe.c_str());
    trace_result sample_trace;
    for (const auto& [name, board] : {std::pair{"8 records", small}, std::pair{"3 GiB sparse", big}}) {
        const trace_result t = traced_run(exe, board, dir / "trace");
        if (board == small) sample_trace = t;
        const auto runs = whole_runs(exe, board, 40);
        const auto panel = panel_runs(board / "rg/data/HISTORY.DAT", 2000);
        std::printf("  %-13s size %12lld bytes: HISTORY.DAT opens %d, reads %d, seeks %d; "
                    "whole run %.2f ms (IQR %.2f); panel alone %.1f us (IQR %.1f)\n",
                    name, (long long)fs::file_size(board / "rg/data/HISTORY.DAT"), t.history.opens,
                    t.history.reads, t.history.seeks, median(runs), spread(runs), median(panel),
                    spread(panel));
    }
    paint_figures(sample, sample_trace);
    fs::remove_all(dir);
    return 0;
}
