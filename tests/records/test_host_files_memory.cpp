// The board held in memory that the fuzz targets read: for each board, the screen drawn from
// memory is the one statscreen-export draws from the same bytes in files, cell by cell, and a
// missing file fails the same way. Linked with the in-memory board in place of the files.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "testing/e2e_support.h"
#include "export/ans.h"
#include "records/host_files_memory.h"
#include "stats/strtp2c.h"
#include "testing/command.h"
#include "testing/dos_ansi.h"

namespace {

const fs::path exporter = STATSCREEN_EXPORT_BIN;

std::vector<uint8_t> file_bytes(const fs::path& p) {
    const std::string s = read_file(p);
    return {s.begin(), s.end()};
}

board_files sample_board() {
    return {file_bytes(sample / "RENEGADE.DAT"), file_bytes(sample / "rg/data/HISTORY.DAT"),
            file_bytes(sample / "rg/data/LASTON.DAT")};
}

// The same board with its data path leading to the top directory, where write_board doesn't put
// the data files: the memory board finds them whatever the path.
board_files with_datapath(board_files b, std::string_view datapath) {
    auto& status = *reinterpret_cast<renegade_data*>(b.config.data());
    set_text(status.datapath, datapath);
    return b;
}

struct board_case {
    const char* name;
    std::function<board_files()> board;
    bool history = true, laston = true;  // whether the file is there
};

TEST(MemoryBoard, DrawsWhatTheFilesDraw) {
    const board_case cases[] = {
        {"the sample", sample_board},
        {"nine days, two callers", small_board},
        {"short files: a record and a half of each, the configuration cut before today",
         [] {
             board_files b = small_board();
             b.config.resize(5900);
             b.history.resize(45 + 20);
             b.laston.resize(92 + 40);
             return b;
         }},
        {"empty data files",
         [] {
             board_files b = small_board();
             b.history.clear();
             b.laston.clear();
             return b;
         }},
        {"a history that isn't whole records, read from its end",
         [] {
             board_files b = sample_board();
             b.history.resize(b.history.size() - 17);
             return b;
         }},
        {"no HISTORY.DAT", small_board, false, true},
        {"no LASTON.DAT", small_board, true, false},
    };
    for (const board_case& c : cases) {
        SCOPED_TRACE(c.name);
        const board_files b = c.board();
        const auto& status = *reinterpret_cast<const renegade_data*>(b.config.data());
        scratch_dir dir;
        // The files where the data path leads: a DOS path under the board's directory.
        std::string data = strtp2c(status.datapath);
        for (char& ch : data) ch = ch == '\\' ? '/' : ch;
        if (data.size() >= 2 && data[1] == ':') data.erase(0, 2);
        while (!data.empty() && data.front() == '/') data.erase(0, 1);
        write_file(dir.path() / "RENEGADE.DAT", b.config);
        fs::create_directories(dir.path() / data);
        if (c.history) write_file(dir.path() / data / "HISTORY.DAT", b.history);
        if (c.laston) write_file(dir.path() / data / "LASTON.DAT", b.laston);
        const command_result r = run_command({exporter.string(), "ans"}, dir.path());

        memory_file files[3];
        int n = 0;
        files[n++] = {"RENEGADE.DAT", b.config};
        if (c.history) files[n++] = {"HISTORY.DAT", b.history};
        if (c.laston) files[n++] = {"LASTON.DAT", b.laston};
        host_memory_board({files, std::size_t(n)});
        console::reset();
        const board_run& run = draw_statscreen();

        if (!c.history || !c.laston) {
            ASSERT_NE(run.failure, nullptr);
            EXPECT_EQ(exit_code(r.status), 1);
            // The export's message starts with the driver's, and goes on with where it looked.
            EXPECT_EQ(r.err.rfind(cat("statscreen-export: c", run.failure + 1, ": "), 0), 0u) << r.err;
            continue;
        }
        ASSERT_EQ(run.failure, nullptr);
        ASSERT_EQ(exit_code(r.status), 0) << r.err;
        dos_ansi reader(false);
        reader.feed(r.out);
        for (int y = 1; y <= 25; ++y)
            for (int x = 1; x <= 80; ++x) {
                if (x == 80 && y == 25) continue;  // never written in a bulletin
                const console::cell& m = run.screen.cells[y - 1][x - 1];
                const console::cell& f = reader.cell(x, y);
                ASSERT_EQ(f.ch, uint8_t(ans_byte(m.ch))) << "cell " << x << "," << y;
                ASSERT_EQ(f.attr & 0x70, m.attr & 0x70) << "cell " << x << "," << y;
                if (m.ch != ' ' && m.ch != 255) {
                    ASSERT_EQ(f.attr, m.attr) << "cell " << x << "," << y;
                }
            }
    }
}

TEST(MemoryBoard, AnyDataPathLeadsToTheBoard) {
    for (const char* path : {"", "C:\\RG\\DATA\\", "/srv/bbs/", "DATA\\", "a/b\\c/"}) {
        SCOPED_TRACE(path);
        const board_files b = with_datapath(small_board(), path);
        const memory_file files[] = {
            {"RENEGADE.DAT", b.config}, {"HISTORY.DAT", b.history}, {"LASTON.DAT", b.laston}};
        host_memory_board(files);
        console::reset();
        EXPECT_EQ(draw_statscreen().failure, nullptr);
    }
    // A data path without its separator names other files, as it does on disk.
    const board_files b = with_datapath(small_board(), "C:\\RG\\DATA");
    const memory_file files[] = {
        {"RENEGADE.DAT", b.config}, {"HISTORY.DAT", b.history}, {"LASTON.DAT", b.laston}};
    host_memory_board(files);
    console::reset();
    EXPECT_STREQ(draw_statscreen().failure, "Could not open HISTORY.DAT");
}

TEST(MemoryBoard, ReadsAndSeeksAsTheFileCallsDo) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    const memory_file files[] = {{"F", bytes}};
    host_memory_board(files);
    EXPECT_EQ(host_open("NOT/THERE"), -1);
    host_found where;
    const int16_t fd = host_open("C:\\ANY\\F", &where);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(where.found);
    uint8_t buf[8] = {};
    EXPECT_EQ(host_read(fd, buf, 2), 2);
    EXPECT_EQ(buf[1], 2);
    EXPECT_EQ(host_tell(fd), 2);
    EXPECT_EQ(host_read(fd, buf, 8), 3);  // short at the end
    EXPECT_EQ(buf[2], 5);
    EXPECT_EQ(host_read(fd, buf, 8), 0);
    EXPECT_EQ(host_seek(fd, -2, SEEK_END), 3);
    EXPECT_EQ(host_read(fd, buf, 1), 1);
    EXPECT_EQ(buf[0], 4);
    EXPECT_EQ(host_seek(fd, -6, SEEK_END), -1);  // before the start: fails, the offset stays
    EXPECT_EQ(host_tell(fd), 4);
    EXPECT_EQ(host_seek(fd, 100, SEEK_SET), 100);  // past the end: kept, nothing to read there
    EXPECT_EQ(host_read(fd, buf, 1), 0);
    host_close(fd);
    EXPECT_EQ(host_read(fd, buf, 1), 0);
    EXPECT_EQ(host_tell(fd), -1);
}

}  // namespace
