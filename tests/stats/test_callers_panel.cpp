// The lower frames: three system totals and the first five callers, cell by cell.
#include <gtest/gtest.h>


#include "testing/panel_support.h"
#include "screen/boxes.h"
#include "stats/callers_panel.h"

namespace {

constexpr int labels = 30, rules = 16, figure = 31;

struct totals {
    std::string users, days, calls;
};

// Rows 18 to 24 as the panel draws them, with the caller entries of rows 20 to 24.
void expect_lower_rows(const totals& t, const std::vector<std::vector<item>>& caller_rows) {
    expect_row(18, {{4, "Miscellaneous Info", labels}, {28, "###", labels},
                    {35, "User Name", labels}, {50, "Calling From", labels}, {68, "Baud", labels}});
    expect_row(19, {{3, repeat(22, U'─'), rules}, {27, repeat(51, U'─'), rules}});
    std::vector<item> left[5] = {
        {{4, "Total Users  =", labels}, {19, t.users, figure}},
        {},
        {{4, "Days Online  =", labels}, {19, t.days, figure}},
        {},
        {{4, "Total Calls  =", labels}, {19, t.calls, figure}},
    };
    for (int k = 0; k < 5; ++k) {
        std::vector<item> row = left[k];
        if (std::size_t(k) < caller_rows.size())
            row.insert(row.end(), caller_rows[std::size_t(k)].begin(), caller_rows[std::size_t(k)].end());
        expect_row(20 + k, row);
    }
}

std::vector<item> entry(const std::string& num, const std::string& name, const std::string& city,
                        const std::string& baud) {
    return {{28, num, figure}, {35, name, figure}, {50, city, figure}, {68, baud, figure}};
}

class CallersPanel : public ::testing::Test {
protected:
    void SetUp() override {
        console::reset();
        std::memset(&status, 0, sizeof status);
        status.numusers = 120;
        status.daysonline = 1093;
        status.totalcalls = 40000;
        status.todayhist.calls = 25;
    }
    void run(const std::vector<uint8_t>& bytes) {
        const int16_t fd = open_fixture(dir, "LASTON.DAT", bytes);
        ASSERT_GE(fd, 0);
        callers_panel(fd, status, shown);
        expect_closed(fd);
    }
    scratch_dir dir;
    renegade_data status;
    shown_callers shown{};
};

TEST_F(CallersPanel, FiveCallersInFileOrderWithTheTotals) {
    std::vector<caller_entry> c;
    for (int i = 0; i < 7; ++i)
        c.push_back({1000 + i, "Name " + std::to_string(i), "City " + std::to_string(i),
                     std::to_string(2400 * (i + 1))});
    run(laston_bytes(c));
    std::vector<std::vector<item>> rows;
    for (int i = 0; i < 5; ++i)
        rows.push_back(entry(std::to_string(1000 + i), "Name " + std::to_string(i),
                             "City " + std::to_string(i), std::to_string(2400 * (i + 1))));
    expect_lower_rows({"119", "1093", "40024"}, rows);
    EXPECT_TRUE(cursor_is(68 + 5, 24, figure));  // behind the last speed, "12000"
}

TEST_F(CallersPanel, TotalsInTheirWidths) {
    struct row {
        int16_t numusers;
        uint16_t daysonline;
        int32_t totalcalls;
        uint16_t today;
        totals shown;
    };
    const row cases[] = {
        {120, 1093, 40000, 25, {"119", "1093", "40024"}},
        {0, 0, 40000, 0, {"-1", "0", "39999"}},
        {-32768, 65535, 0, 0, {"32767", "-1", "-1"}},                  // 16-bit wrap; -1 + 0
        {1, 32767, INT32_MAX, 1, {"0", "32767", "2147483647"}},
        {1, 0, INT32_MIN, 0, {"0", "0", "2147483647"}},                // wraps in 32 bits
        {1, 0, 0, 65535, {"0", "0", "65534"}},                         // widened without sign
        {1, 0, -70000, 65535, {"0", "0", "-4466"}},
    };
    for (const row& c : cases) {
        console::reset();
        status.numusers = c.numusers;
        status.daysonline = c.daysonline;
        status.totalcalls = c.totalcalls;
        status.todayhist.calls = c.today;
        run({});
        expect_lower_rows(c.shown, {});
    }
}

TEST_F(CallersPanel, LaterTextsOverwriteEarlierOnes) {
    const std::string name20 = "Marguerite Vandersl.";  // 20 characters: 35 to 54
    const std::string city10 = "Ottawa, ON";
    const std::string city18 = "Saint-Jean-sur-Ri.";                // ends in column 67
    const std::string city29 = "Saint-Jean-sur-Richelieu, QC.";     // to column 78
    const std::string city30 = "Saint-Jean-sur-Richelieu, QC..";    // to column 79
    run(laston_bytes({{123456, name20, city10, "2400"},
                      {INT32_MIN, "A", city18, "14400"},
                      {INT32_MAX, "B", city29, "9600"},
                      {-1, "C", city30, "57600"}}));
    expect_lower_rows({"119", "1093", "40024"},
                      {entry("123456", name20, city10, "2400"),
                       entry("-2147483648", "A", city18, "14400"),
                       entry("2147483647", "B", city29, "9600"),
                       entry("-1", "C", city30, "57600")});
    EXPECT_EQ(text_at(35, 20, 59), "Marguerite Vand" + city10);  // the first 15 of the name
    EXPECT_EQ(text_at(50, 21, 72), city18 + "14400");
    EXPECT_EQ(text_at(68, 22, 78), "9600eu, QC.");
    EXPECT_EQ(text_at(73, 23, 79), "u, QC..");
    // The caller number of eleven characters runs into the name column, which overwrites it.
    EXPECT_EQ(text_at(28, 21, 38), "-214748A648");
}

TEST_F(CallersPanel, TextsLoseColourCodesAndKeepToTheirFields) {
    std::vector<uint8_t> bytes = laston_bytes({{1, "^1Neon^5Rider", "\x03" "2Boise", "\x03" "1240"},
                                               {2, std::string(36, 'n'), std::string(30, 'c'), "33600"},
                                               {3, "x", "y", "z"}});
    bytes[92 + 4] = 60;       // second caller's name: length byte above 36, cut there
    bytes[92 + 43] = 31;      // its city: above 30
    bytes[92 + 74] = 6;       // its speed: above 5
    bytes[184 + 4] = 200;     // third caller's name: 128 to 255, the empty text
    run(bytes);
    expect_lower_rows({"119", "1093", "40024"},
                      {entry("1", "NeonRider", "Boise", "240"),
                       entry("2", std::string(36, 'n'), std::string(30, 'c'), "33600"),
                       entry("3", "", "y", "z")});
}

TEST_F(CallersPanel, FewerCallersLeaveTheirRowsBlank) {
    struct row {
        int whole;
        int extra_bytes;
    };
    for (const row& r : {row{0, 0}, row{2, 0}, row{2, 91}, row{0, 50}}) {
        console::reset();
        std::vector<caller_entry> c;
        // The names built by appending: GCC 12's -O3 warns falsely (-Wrestrict) on "N" + string.
        auto name = [](int i) {
            std::string n = "N";
            n += std::to_string(i);
            return n;
        };
        for (int i = 0; i < r.whole; ++i) c.push_back({i + 1, name(i), "C", "B"});
        std::vector<uint8_t> bytes = laston_bytes(c);
        bytes.insert(bytes.end(), std::size_t(r.extra_bytes), uint8_t(4));
        run(bytes);
        std::vector<std::vector<item>> rows;
        for (int i = 0; i < r.whole; ++i)
            rows.push_back(entry(std::to_string(i + 1), name(i), "C", "B"));
        expect_lower_rows({"119", "1093", "40024"}, rows);
    }
}

TEST_F(CallersPanel, LongTotalsCoverTheFrameEdges) {
    fancy_box(2, 17, 24, 25);
    fancy_box(26, 17, 77, 25);
    status.totalcalls = 1000000;  // 1000024: seven characters, to column 25
    status.todayhist.calls = 25;
    run({});
    EXPECT_TRUE(cells_are(19, 24, "1000024", figure));
    EXPECT_TRUE(cells_are(26, 24, cp437_text(U"│"), 16));  // the right frame's edge is still there
    console::reset();
    fancy_box(2, 17, 24, 25);
    fancy_box(26, 17, 77, 25);
    status.totalcalls = 10000000;  // eight characters: over both edges
    run({});
    EXPECT_TRUE(cells_are(19, 24, "10000024", figure));
    EXPECT_TRUE(cells_are(27, 24, " ", 16));
}

// A name given to leave out matches a caller's name as shown in any case, letter by letter: A to
// Z (both ends), the code page's accented letters and Greek capitals with their small ones; a
// letter without a small one, or one that differs, matches nothing else. The callers after it
// move up.
TEST_F(CallersPanel, ANameLeftOutMatchesInAnyCase) {
    struct row {
        std::string shown, given;  // code page 437
        bool left_out;
    };
    const row cases[] = {
        {"Zed Beeblecode", "zed beeblecode", true},
        {"zed beeblecode", "ZED BEEBLECODE", true},
        {"Ada Pointer", "aDA pOINTER", true},
        {"Zz Top", "zZ tOP", true},
        {"Yz", "Y" "Z", true},
        {"\x8E" "rger", "\x84" "rger", true},       // Ä and ä
        {"\x9A" "ber", "\x81" "ber", true},         // Ü and ü
        {"\xA5" "u\xA4" "ez", "\xA4" "u\xA5" "ez", true},  // Ñ and ñ either way
        {"\xE4" "igma", "\xE5" "igma", true},       // Σ and σ
        {"\xE2" "amma", "\xE2" "amma", true},       // Γ as itself
        {"Ada Pointer", "\x03" "5Ada \x03" "3Pointer", true},  // colour codes, as the board stores a name
        {"Ada Pointer", "^5Ada ^3Pointer", true},
        {"Zed", "Yed", false},
        {"Zed", "[ed", false},                      // the code after Z is no letter
        {"\xE1", "ss", false},                      // ß is not ss
        {"Zed", "Zed Beeblecode", false},
    };
    for (const row& c : cases) {
        console::reset();
        const int16_t fd = open_fixture(dir, "LASTON.DAT",
                                        laston_bytes({{7, c.shown, "Here", "2400"}, {6, "Next One", "There", "9600"}}));
        ASSERT_GE(fd, 0);
        const char* names[] = {c.given.c_str()};
        callers_panel(fd, status, shown, hidden_callers{names, false});
        expect_closed(fd);
        const std::string first = c.left_out ? "Next One" : c.shown;
        EXPECT_EQ(shown.caller[0].name, first) << c.shown << " / " << c.given;
        EXPECT_EQ(shown.count, c.left_out ? 1 : 2) << c.shown << " / " << c.given;
    }
}

}  // namespace
