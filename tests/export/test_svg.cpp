// The svg chart: well formed for every history, and its bars where the days are in both renderers.
#include <gtest/gtest.h>

#include "tests/export/export_support.h"

namespace {

// A history whose every bar the chart's picture can be checked by: 20 days, some of each figure
// 0, the calls' scale 0 to 200, the uploads' and the downloads' 0 to 20.
std::vector<day> chart_days() {
    std::vector<day> days;
    for (int i = 0; i < 20; ++i) {
        day d;
        char date[9];
        std::snprintf(date, sizeof date, "12/%02d/26", i + 1);
        d.date = date;
        d.calls = uint16_t(i % 4 == 0 ? 0 : 10 * i);
        d.uploads = uint16_t(i % 3 == 0 ? 0 : i);
        d.downloads = uint16_t(i % 5 == 0 ? 0 : 20 - i);
        days.push_back(d);
    }
    return days;
}

TEST(ExportSvg, EveryHistoryGivesAWellFormedChart) {
    scratch_dir boards;
    std::vector<day> year, long_one;
    for (int i = 0; i < 400; ++i) year.push_back({"06/15/25", uint16_t(1 + i % 50), 0, 0, 0, 0, 0, uint16_t(i % 9)});
    for (int i = 0; i < 11000; ++i) long_one.push_back({"06/15/95", uint16_t(1 + i % 50), 0, 0, 0, 0, 0, 3, 4});
    const fs::path hostile = history_board(boards.path() / "hostile", hostile_days());
    change_config(hostile, [](renegade_data& r) { set_text(r.bbsname, "<b>Evil</b> & \"Co\" \x1b[2J"); });
    struct row {
        const char* what;
        fs::path board;
        std::vector<std::string> args;
        std::string title;           // the picture's title
        int calls_bars, upload_bars;  // the shapes of the calls' and the uploads' bars
        int line_points;             // the 7-day average's points
    };
    const row cases[] = {
        {"the sample", sample, {},
         "The Rusty Modem BBS: calls, uploads and downloads a day, 2026-11-28 to 2026-12-21", 24, 24, 18},
        {"its newest 7", sample, {"--days", "7"},
         "The Rusty Modem BBS: calls, uploads and downloads a day, 2026-12-15 to 2026-12-21", 7, 7, 1},
        {"its newest 6: no average yet", sample, {"--days=6"},
         "The Rusty Modem BBS: calls, uploads and downloads a day, 2026-12-16 to 2026-12-21", 6, 6, 0},
        {"a year of 400 days, the last 365 by default", history_board(boards.path() / "year", year), {},
         "calls, uploads and downloads a day, 2025-06-15 to 2025-06-15", 365, 324, 359},
        {"thirty years: a bar for each run of days", history_board(boards.path() / "long", long_one), {"--days", "11000"},
         "calls, uploads and downloads a day, 1995-06-15 to 1995-06-15", 720, 720, 720},
        {"hostile text, limits and dates that are none", hostile, {},
         "<b>Evil</b> & \"Co\" \u2190[2J: calls, uploads and downloads a day, 2026-12-01 to 2079-12-31", 9, 8, 4},
        {"an empty history", history_board(boards.path() / "empty", {}), {}, "calls, uploads and downloads a day", 0, 0, 0},
        {"a record left half written", history_board(boards.path() / "half", {}, 30), {},
         "calls, uploads and downloads a day", 0, 0, 0},
    };
    for (const row& c : cases) {
        scratch_dir dir;
        std::vector<std::string> args = {"-C", c.board.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("svg");
        const command_result r = export_run(args, "/");
        ASSERT_EQ(exit_code(r.status), 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u) << c.what;
        const std::vector<std::string> svg = read_svg(r.out, dir);
        ASSERT_FALSE(svg.empty()) << c.what << ": not well-formed";
        EXPECT_EQ(svg[0], "root {http://www.w3.org/2000/svg}svg 800 476 0 0 800 476") << c.what;
        EXPECT_TRUE(has_line(svg, "title " + c.title)) << c.what << ": " << svg[1];
        EXPECT_EQ(has_line(svg, "text HISTORY.DAT holds no days"), c.calls_bars == 0 && c.upload_bars == 0) << c.what;
        // The bars: the calls' (white), the uploads' (light green), each day that has some.
        EXPECT_TRUE(has_line(svg, "path #FFFFFF " + std::to_string(c.calls_bars))) << c.what;
        EXPECT_TRUE(has_line(svg, "path #55FF55 " + std::to_string(c.upload_bars))) << c.what;
        if (c.line_points > 0) {
            EXPECT_TRUE(has_line(svg, "line " + std::to_string(c.line_points))) << c.what;
        }
        for (unsigned char b : r.out) ASSERT_FALSE(b < 32 && b != '\n') << c.what << ": control byte " << int(b);
    }
}

// Each pixel column given of a picture, top to bottom, as a letter a pixel: w white, g light
// green, y yellow, f the frames' light blue, b the blue behind, . anything else (text's edges).
std::vector<std::string> pixel_columns(const fs::path& png, const std::vector<int>& xs, const scratch_dir& dir) {
    const char* script =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1]).convert('RGB')\n"
        "names = {(255,255,255): 'w', (85,255,85): 'g', (255,255,85): 'y', (85,85,255): 'f', (0,0,170): 'b'}\n"
        "print(im.size[0], im.size[1])\n"
        "for x in sys.argv[2:]:\n"
        "    print(''.join(names.get(im.getpixel((int(x), y)), '.') for y in range(im.size[1])))\n";
    std::vector<std::string> args = {png.string()};
    for (int x : xs) args.push_back(std::to_string(x));
    return lines_of(python(script, args, dir.path()));
}

// The picture of chart_days() as rsvg-convert and as Chromium draw it: in every bar's middle
// column, the bar from the panel's 0 up to its value, in its colour, and nothing where the day
// has none; between bars, no bar; the 7-day average's line where its value is.
TEST(ExportSvg, BothRenderersDrawTheBarsWhereTheDaysAre) {
    ASSERT_NE(browser(), "") << "no headless browser: scripts/setup installs chromium-headless-shell";
    ASSERT_EQ(std::system("command -v rsvg-convert >/dev/null 2>&1"), 0) << "rsvg-convert (librsvg2-bin)";
    scratch_dir dir;
    const std::vector<day> days = chart_days();
    const fs::path board = history_board(dir.path() / "board", days);
    const fs::path svg = dir.path() / "chart.svg";
    ASSERT_EQ(exit_code(export_run({"-C", board.string(), "svg", svg.string()}, "/").status), 0);
    const fs::path by_rsvg = artifacts / "chart-rsvg.png", by_chromium = artifacts / "chart-chromium.png";
    ASSERT_EQ(exit_code(run_command({"/usr/bin/env", "rsvg-convert", "-o", by_rsvg.string(), svg.string()}, dir.path()).status), 0);
    std::string flags = " --headless --disable-gpu --no-first-run --user-data-dir='" + (dir.path() / "profile").string() + "'";
    if (geteuid() == 0) flags += " --no-sandbox";
    std::system((browser() + flags + " --window-size=800,476 --screenshot='" + by_chromium.string() + "' 'file://" +
                 svg.string() + "' >/dev/null 2>&1").c_str());
    // The drawing's geometry: the plot from column 64, 720 wide, a bar each 36 columns; each
    // panel's rows and the top of its scale.
    struct panel {
        const char* what;
        int top, bottom, scale;
        char colour;
        std::function<int(const day&)> value;
    };
    const panel panels[] = {
        {"calls", 48, 248, 200, 'w', [](const day& d) { return int(d.calls); }},
        {"uploads", 278, 348, 20, 'g', [](const day& d) { return int(d.uploads); }},
        {"downloads", 378, 448, 20, 'w', [](const day& d) { return int(d.downloads); }},
    };
    std::vector<int> xs;
    for (int i = 0; i < 20; ++i) xs.push_back(64 + 36 * i + 18);  // the bar's middle, where its point of the line is
    for (int i = 0; i < 20; ++i) xs.push_back(64 + 36 * i + 35);  // the gap after it
    for (const fs::path& png : {by_rsvg, by_chromium}) {
        const std::string who = png.filename().string();
        const std::vector<std::string> columns = pixel_columns(png, xs, dir);
        ASSERT_EQ(columns.size(), 41u) << who;
        EXPECT_EQ(columns[0], "800 476") << who;
        for (const panel& p : panels)
            for (int i = 0; i < 20; ++i) {
                const std::string& middle = columns[std::size_t(1 + i)];
                const std::string& gap = columns[std::size_t(21 + i)];
                const int v = p.value(days[std::size_t(i)]);
                const double top = p.bottom - double(v) * (p.bottom - p.top) / p.scale;
                // The bar's colour fills its column from just below its top to the panel's 0, and
                // nothing of it stands above; a day of none has none.
                for (int y = p.top + 1; y < p.bottom; ++y) {
                    const double centre = y + 0.5;
                    if (std::abs(centre - top) < 1) continue;  // its edge, as each renderer rounds it
                    const bool bar = centre > top;
                    if (p.colour == 'w' && std::string(p.what) == "calls" && middle[std::size_t(y)] == 'y') continue;
                    ASSERT_EQ(middle[std::size_t(y)] == p.colour, bar)
                        << who << ": " << p.what << " of day " << i + 1 << " (" << v << ") at row " << y
                        << "; the column: " << middle.substr(std::size_t(p.top), std::size_t(p.bottom - p.top));
                    ASSERT_NE(gap[std::size_t(y)], p.colour) << who << ": a bar between days " << i + 1 << " and " << i + 2;
                }
            }
        // The 7-day average, from the seventh day on, where its value is (the line is 2 wide).
        int sum = 0;
        for (int i = 0; i < 20; ++i) {
            sum += days[std::size_t(i)].calls - (i >= 7 ? days[std::size_t(i - 7)].calls : 0);
            const std::string& middle = columns[std::size_t(1 + i)];
            const double y = 248 - sum / 7.0;
            bool found = false;
            for (int at = int(y) - 2; at <= int(y) + 2; ++at) found = found || middle[std::size_t(at)] == 'y';
            EXPECT_EQ(found, i >= 6) << who << ": the average of day " << i + 1 << " at row " << y;
        }
    }
}

}  // namespace
