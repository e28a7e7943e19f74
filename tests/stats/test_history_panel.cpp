// The upper frame: heads, today's row, seven days, week totals and averages, cell by cell.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

#include "testing/panel_support.h"
#include "stats/history_panel.h"

namespace {

// DOS text attributes: the low four bits are the foreground, the next three the background. 30 is
// 0x1E and 31 is 0x1F, so all four share the blue background 1 and differ in the foreground.
constexpr int heads = 30, rules = 16, today_attr = 26, figure = 31;

// The nine figures of a row at their columns: calls, new, mail, posts, # UL, Kb's, # DL, Kb's,
// errors.
std::vector<item> figures(const std::vector<std::string>& f, int attr) {
    // Pairs by position, so f may hold at most nine texts; a tenth would index past the end of the
    // table.
    static constexpr int columns[9] = {16, 23, 29, 37, 45, 50, 58, 63, 70};
    std::vector<item> out;
    for (std::size_t i = 0; i < f.size(); ++i) out.push_back({columns[i], f[i], attr});
    return out;
}

// The first list is taken by value, so a caller's own vector stays as it was; the items of b go
// behind those of a.
std::vector<item> with(std::vector<item> a, const std::vector<item>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The heads do not start where the figures do: a figure begins one column right of its head, as
// with Calls at 15 and 16, but the errors begin two columns right, at 70 under a head at 68.
const std::vector<item> head_row = {
    {4, "Date", heads},  {15, "Calls", heads}, {22, "NEW", heads},  {28, "Email", heads},
    {36, "Posts", heads}, {44, "# UL", heads},  {49, "Kb's", heads}, {57, "# DL", heads},
    {62, "Kb's", heads}, {68, "Errors", heads},
};
// 75 characters from column 3, so the line ends in column 77.
const std::vector<item> rule = {{3, repeat(75, U'─'), rules}};

// i has to be a single digit, since the date is built as "12/0" plus i. Feedback stays 1 while
// email is i, so a mail figure that left feedback out would be one too small.
day numbered(int i) {  // day i of a small history, with figures that tell the days apart
    day d;
    d.date = "12/0" + std::to_string(i) + "/26";
    d.calls = uint16_t(10 * i);
    d.newusers = uint16_t(i);
    d.email = uint16_t(i);
    d.feedback = 1;
    d.posts = uint16_t(2 * i);
    d.uploads = uint16_t(i);
    d.uk = 1000 * i;
    d.downloads = uint16_t(3 * i);
    d.dk = 2000 * i;
    d.errors = uint16_t(i % 3);
    return d;
}

// The texts expected for that day, in the order of the columns. Mail is email plus feedback: day 8
// gives 9. The sum is made in int, which matches the panel only while it fits 16 signed bits.
std::vector<std::string> figures_of(int i) {
    const day d = numbered(i);
    return {std::to_string(d.calls),   std::to_string(d.newusers),
            std::to_string(d.email + d.feedback), std::to_string(d.posts),
            std::to_string(d.uploads), std::to_string(d.uk),
            std::to_string(d.downloads), std::to_string(d.dk),
            std::to_string(d.errors)};
}

class HistoryPanel : public ::testing::Test {
protected:
    // Today's figures are mostly distinct small numbers, so a swapped column shows. The memset
    // comes first because status has no initialiser and the panel reads it.
    void SetUp() override {
        console::reset();
        week = {};
        std::memset(&status, 0, sizeof status);
        day t;
        t.calls = 7;
        t.newusers = 1;
        t.email = 2;
        t.feedback = 3;
        t.posts = 4;
        t.uploads = 5;
        t.uk = 600;
        t.downloads = 7;
        t.dk = 800;
        t.errors = 9;
        status.todayhist = make_hist(t);
    }
    week_counters week{};  // the driver's, set to zero before each drawing
    shown_history shown{};
    // The panel takes over the handle and has to close it, which expect_closed checks after the
    // drawing. A failed ASSERT_GE returns from run alone, so the calling test still goes on to its
    // own expectations.
    void run(const std::vector<uint8_t>& bytes) {
        const int16_t fd = open_fixture(dir, "HISTORY.DAT", bytes);
        ASSERT_GE(fd, 0);
        history_panel(fd, status, week, shown);
        expect_closed(fd);
    }
    // Both ends are included and the oldest day comes first, as the panel expects of the file;
    // days(1, 8) is eight records.
    std::vector<uint8_t> days(int from, int to) {
        std::vector<day> d;
        for (int i = from; i <= to; ++i) d.push_back(numbered(i));
        return history_bytes(d);
    }
    // These rows do not depend on the file, so tests with any number of records can share them.
    // Today's mail of 5 is email 2 plus feedback 3.
    void expect_frame_rows_without_days() {
        expect_row(3, head_row);
        expect_row(4, rule);
        expect_row(5, with({{4, "Today's", today_attr}},
                           figures({"7", "1", "5", "4", "5", "600", "7", "800", "9"}, today_attr)));
        expect_row(13, rule);
    }
    scratch_dir dir;
    renegade_data status;
};

TEST_F(HistoryPanel, EightRecordsShowTheNewestSevenBesideTheNextOlderDates) {
    run(days(1, 8));
    expect_frame_rows_without_days();
    for (int row = 6; row <= 12; ++row) {
        // The date beside the figures belongs to the record before: row 6 has day 8's figures with
        // day 7's date, row 12 has day 2's with day 1's. Day 1 therefore lends its date but shows
        // no figures.
        const int shown = 8 - (row - 6);  // row 6: the newest record, day 8
        expect_row(row, with({{4, numbered(shown - 1).date, figure}}, figures(figures_of(shown), figure)));
    }
    // Days 2 to 8: calls 350, new 35, mail 35 + 7, posts 70, # UL 35, Kb's 35000, # DL 105,
    // Kb's 70000, errors 2+0+1+2+0+1+2. Today's figures count in neither.
    expect_row(14, with({{4, "Week Total", heads}},
                        figures({"350", "35", "42", "70", "35", "35000", "105", "70000", "8"}, figure)));
    // Totals divided by seven with the fraction dropped: 350 / 7 = 50, and 8 errors / 7 = 1.
    expect_row(15, with({{4, "Week Avg.", heads}},
                        figures({"50", "5", "6", "10", "5", "5000", "15", "10000", "1"}, figure)));
    EXPECT_TRUE(cursor_is(71, 15, figure));  // just behind the average of errors
}

// Histories whose last whole records are days 1 to 8, whatever lies before or after them: the
// panel shows days 8 to 2 beside the dates of days 7 to 1, and counts exactly those seven.
TEST_F(HistoryPanel, OnlyTheLastEightWholeRecordsAreReadWhateverSurroundsThem) {
    // Each case writes its own file through a function, because the sparse one could not sensibly
    // be handed over as a vector of bytes.
    struct row {
        const char* what;
        std::function<void(const fs::path&)> write;
    };
    const row cases[] = {
        {"a stray partial record at the end",
         [&](const fs::path& p) {
             auto bytes = days(1, 8);
             // 17 bytes are less than one record of 45, so the panel has to round the file size
             // down to whole records before it counts back from the end.
             for (int i = 0; i < 17; ++i) bytes.push_back(uint8_t(0xEE));
             write_file(p, bytes);
         }},
        {"twenty records, of which the first twelve would show or count if read",
         [&](const fs::path& p) {
             std::vector<day> d;
             for (int i = 1; i <= 12; ++i) {
                 day old;
                 old.date = "BAD" + std::to_string(i);
                 // One such record in the sum would turn the week's 350 calls into something else,
                 // and its date would show as BAD.
                 old.calls = 9999;
                 d.push_back(old);
             }
             for (int i = 1; i <= 8; ++i) d.push_back(numbered(i));
             write_file(p, history_bytes(d));
         }},
        {"a history past 2 GiB (sparse) ending in 20 stray bytes",
         [&](const fs::path& p) {
             const std::vector<uint8_t> last = days(1, 8);
             // Rounded down to a multiple of 45: 3221225472 becomes 3221225460. That is above
             // 2147483647, so an offset kept in 32 signed bits could not reach the last records.
             const long long whole = (3LL << 30) / 45 * 45;
             { std::ofstream f(p, std::ios::binary); }
             // resize_file needs an existing file, hence the empty one made just before. The added
             // 20 bytes stay zero and lie behind the last whole record.
             fs::resize_file(p, std::uintmax_t(whole + 20));
             // Opening with both in and out keeps the contents; out alone would truncate the file
             // to nothing.
             std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
             // The eight days have to end exactly at the last record boundary, so writing starts
             // their whole length before it.
             f.seekp(whole - std::streamoff(last.size()));
             f.write(reinterpret_cast<const char*>(last.data()), std::streamsize(last.size()));
         }},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.what);
        console::reset();
        // The counters gather the week's sums, so a second drawing in the same test needs them at
        // zero again, or the totals could include the case before.
        week = {};
        const fs::path path = dir.path() / "HISTORY.DAT";
        c.write(path);
        const int16_t fd = host_open(path.string().c_str());
        ASSERT_GE(fd, 0);
        history_panel(fd, status, week, shown);
        fs::remove(path);
        // The first and last day rows fix both ends of the range read; the totals show that no
        // other record was counted.
        expect_row(6, with({{4, numbered(7).date, figure}}, figures(figures_of(8), figure)));
        expect_row(12, with({{4, numbered(1).date, figure}}, figures(figures_of(2), figure)));
        expect_row(14, with({{4, "Week Total", heads}},
                            figures({"350", "35", "42", "70", "35", "35000", "105", "70000", "8"}, figure)));
    }
}

// Rows fill from the top with the newest record, so three records take rows 6 to 8 and the gap is
// at the bottom.
TEST_F(HistoryPanel, FewerThanEightRecordsLeaveMissingRowsAndDatesEmpty) {
    run(days(1, 3));
    expect_frame_rows_without_days();
    expect_row(6, with({{4, numbered(2).date, figure}}, figures(figures_of(3), figure)));
    expect_row(7, with({{4, numbered(1).date, figure}}, figures(figures_of(2), figure)));
    expect_row(8, figures(figures_of(1), figure));  // no older record: no date
    for (int row = 9; row <= 12; ++row) expect_blank_row(row);
    expect_row(14, with({{4, "Week Total", heads}},
                        figures({"60", "6", "9", "12", "6", "6000", "18", "12000", "3"}, figure)));
    // 60 calls over seven days is 8, not the 20 that three days would give; 6000 / 7 = 857.
    expect_row(15, with({{4, "Week Avg.", heads}},  // always over seven days
                        figures({"8", "0", "1", "1", "0", "857", "2", "1714", "0"}, figure)));
}

// The boundary case: every record has a row, but an eighth would be needed to supply the date for
// the last one.
TEST_F(HistoryPanel, SevenRecordsShowAllWithoutADateOnRow12) {
    run(days(1, 7));
    expect_row(12, figures(figures_of(1), figure));
    expect_row(11, with({{4, numbered(1).date, figure}}, figures(figures_of(2), figure)));
}

TEST_F(HistoryPanel, AnEmptyOrTinyFileShowsTodayAndZeroTotals) {
    // 44 bytes is one short of a record, so it has to count as no record at all, like the empty
    // file.
    for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>(44, 7)}) {
        console::reset();
        week = {};
        run(bytes);
        expect_frame_rows_without_days();
        for (int row = 6; row <= 12; ++row) expect_blank_row(row);
        const std::vector<std::string> zeros(9, "0");
        expect_row(14, with({{4, "Week Total", heads}}, figures(zeros, figure)));
        expect_row(15, with({{4, "Week Avg.", heads}}, figures(zeros, figure)));
    }
}

// D0 supplies just a date, so the week is D1 to D7. Its sums are kept in the width of their
// fields: 16 signed bits for counts, 32 for kilobytes.
TEST_F(HistoryPanel, SixteenBitCountsWrapAndKilobytesDoNot) {
    std::vector<day> d(8);
    for (int i = 0; i < 8; ++i) {
        d[std::size_t(i)].date = "D" + std::to_string(i);
        d[std::size_t(i)].calls = 5000;      // a week of 35000 calls
        d[std::size_t(i)].email = 40000;     // 40000 + 30000 a day wraps within the day
        d[std::size_t(i)].feedback = 30000;
        d[std::size_t(i)].posts = 65535;     // shown as -1 each day
        d[std::size_t(i)].uk = 10000;        // a week of 70000
        // D7 and D6 together give 2147483647 + 1, which wraps to -2147483648 in the week total,
        // while each day's own figure is still in range.
        d[std::size_t(i)].dk = i == 7 ? INT32_MAX : (i == 6 ? 1 : 0);  // wraps in 32 bits
    }
    status.todayhist.uk = INT32_MIN;
    status.todayhist.dk = INT32_MAX;
    status.todayhist.calls = 65535;
    run(history_bytes(d));
    EXPECT_TRUE(cells_are(16, 5, "-1", today_attr));
    // A figure runs on until the next one overwrites it: today's 7 downloads take column 58,
    // its 9 errors column 70.
    EXPECT_TRUE(cells_are(50, 5, "-2147483748", today_attr));
    EXPECT_TRUE(cells_are(63, 5, "2147483947", today_attr));
    expect_row(6, with({{4, "D6", figure}},
                       figures({"5000", "0", "4464", "-1", "0", "10000", "0", "2147483647", "0"},
                               figure)));
    // 35000 calls is -30536 in 16 bits; 7 x 4464 = 31248; 7 x -1 = -7.
    expect_row(14, with({{4, "Week Total", heads}},
                        figures({"-30536", "0", "31248", "-7", "0", "70000", "0", "-2147483648", "0"},
                                figure)));
    // The averages divide the wrapped totals and drop the fraction towards zero: -30536 / 7 =
    // -4362 and -2147483648 / 7 = -306783378.
    expect_row(15, with({{4, "Week Avg.", heads}},
                        figures({"-4362", "0", "4464", "-1", "0", "10000", "0", "-306783378", "0"},
                                figure)));
}

TEST_F(HistoryPanel, DatesLoseTheirColourCodesAndFillEightColumns) {
    std::vector<day> d = {numbered(1), numbered(2)};
    // This is the oldest record, whose date appears on row 6 beside the newer record's figures.
    // The newer record's own date has no row to appear on.
    d[0].date = "^312/31/99";  // converted: "12/31/99"
    d[1].date = "ABCDEFGH";
    std::vector<uint8_t> bytes = history_bytes(d);
    bytes[0] = 10;  // the date's length byte above its capacity of 8: cut there
    run(bytes);
    EXPECT_TRUE(cells_are(4, 6, "12/31/", figure));  // 8 bytes read, the code drops 2
    // Attribute 7 is that of the reset screen, so these cells were not written at all, not even
    // with spaces.
    EXPECT_TRUE(blank(10, 6, 15, 7));
    EXPECT_TRUE(blank(4, 7, 15, 7));  // the oldest record has no older date
    std::vector<day> e = {numbered(1), numbered(2)};
    // Without a colour code all eight characters appear, in columns 4 to 11, and column 12 stays
    // untouched.
    e[0].date = "ABCDEFGH";
    console::reset();
    week = {};
    run(history_bytes(e));
    EXPECT_TRUE(cells_are(4, 6, "ABCDEFGH", figure));
    EXPECT_TRUE(blank(12, 6, 15, 7));
}

}  // namespace
