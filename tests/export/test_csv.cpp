// The csv table read back by Python's csv module.
#include <gtest/gtest.h>

#include "tests/export/export_support.h"

namespace {

// The row the table must hold for a record, worked out here from the record's values.
std::vector<std::string> csv_row_of(const day& d) {
    // The counts are held unsigned but the table shows them signed, so a stored 65535 is expected
    // as -1. The two kilobyte figures, uk and dk, go to to_string without that cast.
    auto count = [](uint16_t v) { return std::to_string(int16_t(v)); };
    // The fields stand in the order of the header that the test below compares with row 0.
    return {iso_of(d.date), glyphs_of(d.date), count(d.calls), count(d.newusers), count(d.email),
            count(d.feedback), count(d.posts), count(d.uploads), std::to_string(d.uk),
            count(d.downloads), std::to_string(d.dk), count(d.errors)};
}

// A table as Python's csv module reads it: each row's fields.
std::vector<std::vector<std::string>> read_csv(const std::string& table, const scratch_dir& dir) {
    const fs::path in = dir.path() / "table.csv";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before Python opens it. Binary mode keeps CR LF as written.
    std::ofstream(in, std::ios::binary) << table;
    // With newline='' the csv module sees the line ends untouched, and strict=True makes it raise
    // an error on malformed input. Fields come back joined by byte 0x1f, which can't be part of
    // one: the caller rejects such control bytes first.
    const char* script =
        "import csv, sys\n"
        "sys.stdout.reconfigure(encoding='utf-8', newline='\\n')\n"
        "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
        "    for row in csv.reader(f, strict=True):\n"
        "        print('\\x1f'.join(row))\n";
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : lines_of(python(script, {in.string()}, dir.path()))) {
        std::vector<std::string> fields;
        std::size_t from = 0;
        // Empty fields are kept: "a", 0x1f, 0x1f, "b" gives "a", "" and "b". The loop stops at the
        // last separator, so what follows it is added afterwards.
        for (std::size_t at; (at = line.find('\x1f', from)) != std::string::npos; from = at + 1)
            fields.push_back(line.substr(from, at - from));
        fields.push_back(line.substr(from));
        rows.push_back(fields);
    }
    return rows;
}

TEST(ExportCsv, PythonReadsBackTheRecordsWritten) {
    scratch_dir boards;
    std::vector<day> many;
    // Calls and uk differ from day to day, so a lost, repeated or swapped record shows up. The
    // last uk is 999000, more than 16 bits hold.
    for (int i = 0; i < 1000; ++i) {
        day d;
        d.date = iso_of("01/01/26").empty() ? "" : "01/01/26";
        d.calls = uint16_t(i);
        d.uk = i * 1000;
        many.push_back(d);
    }
    struct row {
        const char* what;
        fs::path board;
        std::vector<std::string> args;
        std::vector<day> days;  // the records the table holds
    };
    const std::vector<day> sampled = sample_days(), hostile = hostile_days();
    // Some rows reuse a board that an earlier row writes, such as "hostile" and "many". The newest
    // 257 of a thousand start at the day with 743 calls.
    const row cases[] = {
        {"the sample", sample, {}, sampled},
        {"its newest two", sample, {"--days", "2"}, {sampled.end() - 2, sampled.end()}},
        {"more days than there are", sample, {"--days=100"}, sampled},
        {"unreadable dates, host text and figures at their limits",
         history_board(boards.path() / "hostile", hostile), {}, hostile},
        {"the newest three of them", boards.path() / "hostile", {"--days", "3"}, {hostile.end() - 3, hostile.end()}},
        {"an empty history", history_board(boards.path() / "empty", {}), {}, {}},
        {"a record left half written", history_board(boards.path() / "half", {sampled.begin(), sampled.begin() + 3}, 20),
         {}, {sampled.begin(), sampled.begin() + 3}},
        {"only half a record", history_board(boards.path() / "only-half", {}, 44), {}, {}},
        {"a thousand days, more than one block", history_board(boards.path() / "many", many), {}, many},
        {"their newest 257", boards.path() / "many", {"--days", "257"}, {many.end() - 257, many.end()}},
    };
    const std::vector<std::string> header = {"iso_date", "record_date", "calls", "new_users", "email", "feedback",
                                             "posts", "uploads", "upload_kb", "downloads", "download_kb", "errors"};
    for (const row& c : cases) {
        scratch_dir dir;
        std::vector<std::string> args = {"-C", c.board.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("csv");
        const command_result r = export_run(args, "/");
        ASSERT_EQ(exit_code(r.status), 0) << c.what << ": " << r.err;
        // RFC 4180: every line ends in CR LF, and no other line end stands anywhere.
        EXPECT_EQ(count_of(r.out, "\r\n"), c.days.size() + 1) << c.what;
        // Each CR LF holds one of either byte, so three equal counts leave no lone CR or LF. Two
        // records need three of each, the header's included.
        EXPECT_EQ(count_of(r.out, "\n"), c.days.size() + 1) << c.what;
        EXPECT_EQ(count_of(r.out, "\r"), c.days.size() + 1) << c.what;
        EXPECT_EQ(r.out.substr(r.out.size() - 2), "\r\n") << c.what;
        // The byte is taken as unsigned because a signed char would make UTF-8 bytes above 127
        // negative, and so less than 32.
        for (unsigned char b : r.out) ASSERT_FALSE(b < 32 && b != '\r' && b != '\n') << c.what << ": control byte " << int(b);
        const auto rows = read_csv(r.out, dir);
        // This has to stop the test on a mismatch, since the loop below indexes rows by the number
        // of days.
        ASSERT_EQ(rows.size(), c.days.size() + 1) << c.what;
        EXPECT_EQ(rows[0], header) << c.what;
        for (std::size_t i = 0; i < c.days.size(); ++i)
            EXPECT_EQ(rows[i + 1], csv_row_of(c.days[i])) << c.what << ": row " << i + 1;
    }
}

// Where the table goes in pieces, a file is still replaced whole at once: its old content stays
// until the last piece is written, and a full disk leaves it as it was, with no temporary file.
TEST(ExportCsv, ALargeTableStillReplacesItsFileWholeAtOnce) {
    scratch_dir dir;
    std::vector<day> days;
    // Eleven commas, ten figures, the record's date and CR LF make at least 31 bytes a row, so
    // 341000 in all: more than both the 131072 checked below and the 262144 of the small disk.
    for (int i = 0; i < 11000; ++i) days.push_back({"12/21/26", uint16_t(i % 500), uint16_t(i % 7)});
    const fs::path board = history_board(dir.path() / "board", days);
    const fs::path table = dir.path() / "out/history.csv";
    fs::create_directories(table.parent_path());
    std::ofstream(table) << "old";
    // A mode set by hand shows whether the replaced file keeps its permissions.
    fs::permissions(table, fs::perms(0640));
    const command_result r = export_run({"-C", board.string(), "csv", table.string()}, "/");
    ASSERT_EQ(exit_code(r.status), 0) << r.err;
    EXPECT_EQ(read_file(table), export_run({"-C", board.string(), "csv"}, "/").out);
    EXPECT_GT(fs::file_size(table), std::size_t(2 * 65536)) << "more than the pieces it is written in";
    EXPECT_EQ((fs::status(table).permissions() & fs::perms::all), fs::perms(0640));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(table.parent_path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"history.csv"});
    // A file system that fills up after some of the pieces were written: the old table stays
    // whole, and the pieces written go with the temporary file.
    if (std::system("command -v unshare >/dev/null 2>&1") != 0) GTEST_SKIP() << "unshare is missing";
    const fs::path small = dir.path() / "small";
    fs::create_directories(small);
    // The mount exists only in the shell's own namespace, so the script itself must list and print
    // what is left there. The "sh" fills $0, which makes the directory $1, the table $2, the
    // exporter $3 and the board $4.
    const command_result full = run_command(
        {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
         "mount -t tmpfs -o size=256k none \"$1\" || exit 99; echo old >\"$2\"; "
         "\"$3\" -C \"$4\" csv \"$2\"; echo \"[status $?]\"; ls -A \"$1\"; cat \"$2\"",
         "sh", small.string(), (small / "history.csv").string(), exporter.string(), board.string()},
        "/");
    if (exit_code(full.status) == 99) GTEST_SKIP() << "no mount in a private namespace here: " << full.err;
    // The exporter's status is echoed because the script ends with the status of cat. ls -A would
    // also list a leftover file whose name starts with a dot.
    EXPECT_EQ(full.out, "[status 1]\nhistory.csv\nold\n");
    EXPECT_EQ(full.err, cat("statscreen-export: cannot write ", small, "/history.csv: No space left on device\n"));
}

}  // namespace
