// The board's history as csv and svg read it: the dates' century, and a huge history read only for
// its days.
#include <gtest/gtest.h>

#include "tests/export/export_support.h"

namespace {

// Checks the program's date reader against a table of good and bad dates, then checks how little
// of a huge history the exporter reads. The first test takes each text through read_date,
// put_iso_date and days_since_epoch, comparing them with the support header's own iso_of and
// unix_time_of. The second builds a sparse file with real records only at its end, runs the
// exporter under strace for each format, and replays the logged calls to add up bytes and follow
// the file offset.
TEST(ExportHistory, DatesAreReadByOneRuleOfTheCentury) {
    struct row {
        const char* text;
        const char* iso;  // empty: not a date
    };
    // The pairs 12/31/79 and 01/01/80 pin the pivot: years 80 to 99 fall in the 1900s, 00 to 79 in
    // the 2000s.
    const row cases[] = {
        {"12/21/26", "2026-12-21"}, {"01/01/80", "1980-01-01"}, {"12/31/79", "2079-12-31"},
        {"12/31/99", "1999-12-31"}, {"01/01/00", "2000-01-01"}, {"02/29/00", "2000-02-29"},
        {"02/29/96", "1996-02-29"}, {"02/29/01", ""}, {"02/28/01", "2001-02-28"},
        {"04/31/26", ""}, {"13/01/26", ""}, {"00/10/26", ""}, {"12/00/26", ""}, {"12/32/26", ""},
        {"1/2/26", ""}, {"12-21-26", ""}, {"12/21/2", ""}, {"", ""}, {"ab/cd/ef", ""},
        {" 2/21/26", ""}, {"12/21/26 ", ""}, {"12/2l/26", ""},
    };
    for (const row& c : cases) {
        // The helper is checked first because the csv test below builds its expected row with it.
        EXPECT_EQ(iso_of(c.text), c.iso) << c.text << ": the test's own reading";
        calendar_date d{};
        const bool read = read_date(c.text, d);
        EXPECT_EQ(read, c.iso[0] != '\0') << c.text;
        if (!read) continue;
        char iso[16] = {};
        iso[put_iso_date(iso, d)] = '\0';
        EXPECT_STREQ(iso, c.iso) << c.text;
        EXPECT_EQ(days_since_epoch(d) * 86400, unix_time_of(c.iso)) << c.text;
    }
}

// A history of 3 GiB, all holes but its last records: with --days 365 the table and the chart
// read the screen's eight records and those 365, each once, and nothing else of the file.
TEST(ExportHistory, ThreeGibibytesWithDaysReadOnlyThoseRecords) {
    ASSERT_EQ(std::system("command -v strace >/dev/null 2>&1"), 0) << "strace (scripts/test-packages)";
    scratch_dir dir;
    const fs::path board = history_board(dir.path() / "board", {});
    const fs::path h = board / "bbs/data/HISTORY.DAT";
    std::vector<day> last;
    for (int i = 0; i < 400; ++i) {
        char date[9];
        // Days stop at 28, so each date is valid in whatever month it lands: i = 35 gives
        // 02/08/26.
        std::snprintf(date, sizeof date, "%02d/%02d/26", 1 + i / 31 % 12, 1 + i % 28);
        last.push_back({date, uint16_t(i), uint16_t(i % 5)});
    }
    const std::vector<uint8_t> tail = history_bytes(last);
    // Rounded down to whole 45-byte records: 71582788 of them, 3221225460 bytes, 12 short of 3
    // GiB.
    const long long size = (3LL << 30) / 45 * 45;
    {
        const int fd = open(h.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), size - long(tail.size())), long(tail.size()));
        close(fd);
    }
    const long long records = size / 45;
    for (const char* format : {"csv", "svg"}) {
        const fs::path trace = dir.path() / "trace";
        // (The leak checker of a sanitizer build can't work under strace.)
        const command_result r = run_command(
            {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-qq", "-e",
             "trace=openat,read,pread64,readv,preadv,lseek,close", "-o", trace.string(), exporter.string(), "-C",
             board.string(), "--days", "365", format},
            "/");
        ASSERT_EQ(exit_code(r.status), 0) << format << ": " << r.err;
        // Every byte read from HISTORY.DAT, and where from.
        long long bytes = 0, at = -1, first_row_at = -1;
        int fd = -1, opens = 0;
        for (const std::string& line : lines_of(read_file(trace))) {
            // The last " = " is the one before the result; an earlier one could belong to data
            // strace quotes.
            const std::size_t eq = line.rfind(" = ");
            if (eq == std::string::npos) continue;
            const long long result = std::atoll(line.c_str() + eq + 3);
            const int call_fd = std::atoi(line.c_str() + line.find('(') + 1);
            if (line.rfind("openat(", 0) == 0 && line.find("HISTORY.DAT") != std::string::npos && result >= 0) {
                fd = int(result);
                ++opens;
            } else if (fd >= 0 && call_fd == fd) {
                if (line.rfind("lseek(", 0) == 0) {
                    // lseek returns the resulting absolute offset, whichever origin the call
                    // named.
                    at = result;
                    if (line.find("SEEK_SET") != std::string::npos && first_row_at < 0 && opens == 2) first_row_at = result;
                } else if (line.rfind("read(", 0) == 0) {
                    bytes += result;
                    at += result;
                } else if (line.rfind("close(", 0) == 0) {
                    // The kernel reuses descriptor numbers, so without this a later file given the
                    // same number would be counted as the history.
                    fd = -1;
                } else {
                    // A pread64, readv or preadv would escape the tally above, so it fails the
                    // test.
                    ADD_FAILURE() << format << ": HISTORY.DAT read otherwise: " << line;
                }
            }
        }
        EXPECT_EQ(opens, 2) << format << ": the screen's reading, then the history's";
        // Exactly 373 records, 16785 bytes: a buffered read running past them, or a record read
        // twice, would break the equality.
        EXPECT_EQ(bytes, (8 + 365) * 45LL) << format;
        EXPECT_EQ(first_row_at, (records - 365) * 45) << format;
        EXPECT_EQ(at, size) << format << ": the last byte read is the file's last";
        if (std::strcmp(format, "csv") == 0) {
            const auto rows = lines_of(r.out);
            ASSERT_EQ(rows.size(), 366u);
            // Of the 400 records written, the last 365 begin at index 400 - 365 = 35, and rows[0]
            // is the header.
            EXPECT_EQ(rows[1], cat(iso_of(last[35].date), ",", last[35].date, ",35,0,0,0,0,0,0,0,0,0\r"));
        }
    }
}

}  // namespace
