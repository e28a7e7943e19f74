// The html page read back by a headless browser: the twenty-five rows, each cell's colours as the
// style defines them, the chart below the screen, and the page on a phone and on a desktop.
#include <gtest/gtest.h>

#include "tests/export/export_support.h"

namespace {

// Loads a page in a headless browser; answers the DOM it built, and takes a screenshot.
std::string load_in_browser(const fs::path& page, const fs::path& screenshot, const scratch_dir& dir) {
    const std::string b = browser();
    if (b.empty()) return "";
    std::string flags = " --headless --disable-gpu --disable-quic --no-first-run "
                        "--disable-background-networking --disable-component-update "
                        "--disable-sync --user-data-dir='" + (dir.path() / "profile").string() + "'";
    if (geteuid() == 0) flags += " --no-sandbox";  // a browser won't start as root without it
    const std::string url = "file://" + page.string();
    const fs::path dom = dir.path() / "dom.html";
    std::system((b + flags + " --dump-dom '" + url + "' >'" + dom.string() + "' 2>/dev/null").c_str());
    std::system((b + flags + " --window-size=780,520 --screenshot='" + screenshot.string() + "' '" +
                 url + "' >/dev/null 2>&1").c_str());
    return read_file(dom);
}

// The text of the page's <pre>, its markup dropped and its entities read.
std::u32string pre_text(const std::string& dom) {
    const std::size_t from = dom.find("<pre>"), to = dom.find("</pre>", from);
    if (from == std::string::npos || to == std::string::npos) return U"";
    std::string text;
    for (std::size_t i = from + 5; i < to; ++i) {
        if (dom[i] == '<') {
            i = dom.find('>', i);
            continue;
        }
        if (dom[i] == '&') {
            const std::size_t semi = dom.find(';', i);
            const std::string e = dom.substr(i, semi - i + 1);
            text += e == "&amp;" ? "&" : e == "&lt;" ? "<" : e == "&gt;" ? ">" : e == "&quot;" ? "\""
                  : e == "&#39;" ? "'" : e == "&nbsp;" ? "\xc2\xa0" : "?";
            i = semi;
            continue;
        }
        text += dom[i];
    }
    return from_utf8(text);
}

void expect_page_rows(const std::u32string& text, const char* name) {
    std::u32string expected;
    for (int y = 1; y <= 25; ++y) {
        if (y > 1) expected += U'\n';
        for (int x = 1; x <= 80; ++x) expected += glyph(at(x, y).ch);
    }
    EXPECT_TRUE(text == expected) << name << ": the page's rows differ:\n" << utf8(text);
}

TEST(ExportHtml, ABrowserShowsTheTwentyFiveRows) {
    ASSERT_NE(browser(), "") << "no headless browser: scripts/setup installs chromium-headless-shell";
    scratch_dir dir;
    const fs::path page = dir.path() / "stats.html";
    const command_result r = export_run({"html", page.string()}, sample);
    ASSERT_EQ(exit_code(r.status), 0) << r.err;
    const std::string html = read_file(page);
    EXPECT_NE(html.find("<title>The Rusty Modem BBS statistics</title>"), std::string::npos);
    EXPECT_NE(html.find("name=\"viewport\""), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("http"), std::string::npos);  // no outside resources
    EXPECT_NE(html.find(".f9{color:#5555FF}"), std::string::npos);
    EXPECT_NE(html.find(".b1{background:#0000AA}"), std::string::npos);
    const std::string dom = load_in_browser(page, artifacts / "page.png", dir);
    draw_expected(sample);
    expect_page_rows(pre_text(dom), "sample");
}

TEST(ExportHtml, ACallersMarkupStaysText) {
    ASSERT_NE(browser(), "");
    scratch_dir dir;
    const fs::path board = hostile_board(dir);
    const fs::path page = dir.path() / "hostile.html";
    const command_result r = export_run({"html", page.string()}, board);
    ASSERT_EQ(exit_code(r.status), 0) << r.err;
    const std::string dom = load_in_browser(page, artifacts / "page-hostile.png", dir);
    ASSERT_NE(dom.find("<pre>"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<script"), std::string::npos);
    EXPECT_EQ(dom.find("<img"), std::string::npos);
    EXPECT_EQ(dom.find("<b>"), std::string::npos);
    EXPECT_NE(dom.find("<title>&lt;b&gt;Evil&lt;/b&gt; &amp; \"Co\" statistics</title>"),
              std::string::npos);
    draw_expected(board);
    expect_page_rows(pre_text(dom), "hostile");
}

// The classic VGA text colours, in DOS colour order, written out here apart from the program's
// own table: what a reader of the page must see for each DOS colour.
constexpr const char* vga_text_colours[16] = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF",
};

// Each cell of the page's <pre> is checked against the screen: its glyph, and the classes of the
// span it stands in, which must be defined in the page's style as its attribute's colours (the
// foreground's, the background's, and the blinking class exactly where the attribute blinks).
// Answers why not, or empty.
std::string page_colours_differ(const std::string& page, const console::screen& s) {
    const std::size_t style_at = page.find("<style>"), style_end = page.find("</style>");
    if (style_at == std::string::npos || style_end == std::string::npos) return "no style";
    const std::string style = page.substr(style_at, style_end - style_at);
    std::map<std::string, std::string> defined;  // class -> colour ("" for the blinking one)
    const std::regex rule("\\.([fb][0-9]+)\\{(?:color|background):(#[0-9A-F]{6})\\}");
    for (auto m = std::sregex_iterator(style.begin(), style.end(), rule); m != std::sregex_iterator(); ++m)
        defined[(*m)[1]] = (*m)[2];
    if (std::regex_search(style, std::regex("\\.k\\{animation:k "))) defined["k"] = "";
    const std::size_t pre = page.find("<pre>"), pre_end = page.find("</pre>");
    if (pre == std::string::npos || pre_end == std::string::npos) return "no <pre>";
    const std::string body = page.substr(pre + 5, pre_end - pre - 5);
    const std::regex span("<span class=\"([^\"]*)\">([^<]*)</span>|(\n)");
    int x = 0, y = 0;
    std::size_t end = 0;
    for (auto m = std::sregex_iterator(body.begin(), body.end(), span); m != std::sregex_iterator(); ++m) {
        if (std::size_t(m->position()) != end) return "text outside a span at row " + std::to_string(y + 1);
        end = std::size_t(m->position() + m->length());
        if ((*m)[3].matched) {
            if (x != 80) return "row " + std::to_string(y + 1) + " ends at column " + std::to_string(x);
            x = 0;
            ++y;
            continue;
        }
        // The span's classes, each one defined.
        std::string fg, bg;
        bool blinks = false;
        std::istringstream classes((*m)[1].str());
        for (std::string c; classes >> c;) {
            if (!defined.count(c)) return "class " + c + " is used but not defined in the style";
            if (c == "k") blinks = true;
            else (c[0] == 'f' ? fg : bg) = defined[c];
        }
        // Its cells: one glyph each, an entity for what markup would take.
        const std::string text = std::regex_replace(
            std::regex_replace(std::regex_replace(std::regex_replace(std::regex_replace(
                (*m)[2].str(), std::regex("&lt;"), "<"), std::regex("&gt;"), ">"),
                std::regex("&quot;"), "\""), std::regex("&#39;"), "'"), std::regex("&amp;"), "&");
        const auto* b = reinterpret_cast<const unsigned char*>(text.data());
        for (int at = 0, n = int(text.size()); at < n; ++x) {
            const utf8_char u = utf8_decode(b + at, n - at);
            at += u.length;
            if (y >= 25 || x >= 80) return "more cells than the screen has";
            const console::cell& cell = s.cells[y][x];
            const std::string where = "cell (" + std::to_string(x + 1) + ", " + std::to_string(y + 1) + ") ";
            if (u.code != glyph(cell.ch)) return where + "shows U+" + std::to_string(unsigned(u.code));
            if (fg != vga_text_colours[cell.attr & 15])
                return where + "in foreground " + fg + ", attribute " + std::to_string(cell.attr);
            if (bg != vga_text_colours[(cell.attr >> 4) & 7])
                return where + "on background " + bg + ", attribute " + std::to_string(cell.attr);
            if (blinks != ((cell.attr & 0x80) != 0))
                return where + (blinks ? "blinks" : "doesn't blink") + ", attribute " + std::to_string(cell.attr);
        }
    }
    if (end != body.size() || x != 80 || y != 24) return "the page ends at row " + std::to_string(y + 1);
    return "";
}

TEST(ExportPage, EachCellShowsItsAttributesColoursAsTheStyleDefinesThem) {
    // The sample board's page, as the export writes it.
    const command_result r = export_run({"html"}, sample);
    ASSERT_EQ(exit_code(r.status), 0) << r.err;
    draw_expected(sample);
    EXPECT_EQ(page_colours_differ(r.out, expected_screen()), "") << "the sample board";
    // Every attribute there is in runs of three cells, then again cell by cell, on a screen of
    // every code.
    console::screen every{};
    for (int i = 0; i < 25 * 80; ++i)
        every.cells[i / 80][i % 80] = {uint8_t(i * 7), uint8_t(i < 768 ? i / 3 : i % 256)};
    std::vector<char> page(html_buffer_size);
    static const history_chart no_days{};
    const std::size_t n = encode_html(every, "", no_days, 0, page.data());
    EXPECT_EQ(page_colours_differ(std::string(page.data(), n), every), "") << "every attribute";
}

// A board whose history is 400 days, 01/01/25 on, each day's calls its number in the year less
// one (1 at least).
fs::path year_board(const fs::path& dir) {
    std::vector<day> days;
    const std::chrono::sys_days first = std::chrono::year(2025) / 1 / 1;
    for (int i = 0; i < 400; ++i) {
        const std::chrono::year_month_day ymd{first + std::chrono::days(i)};
        char date[16];
        std::snprintf(date, sizeof date, "%02u/%02u/%02d", unsigned(ymd.month()), unsigned(ymd.day()), int(ymd.year()) % 100);
        days.push_back({date, uint16_t(1 + i % 365), uint16_t(i % 3), 0, 0, 0, 0, uint16_t(i % 4), uint16_t(i % 5)});
    }
    return history_board(dir, days);
}

// The page's chart is the svg format's picture of the same days (90 by default), as an element
// of the page, after the screen.
TEST(ExportPage, TheChartOfTheLastNinetyDaysStandsBelowTheScreen) {
    scratch_dir dir;
    const fs::path board = year_board(dir.path() / "board");
    for (const auto& [args, days] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{}, "90"}, {{"--days", "30"}, "30"}, {{"--days=400"}, "400"}}) {
        std::vector<std::string> page_args = {"-C", board.string()}, svg_args = page_args;
        page_args.insert(page_args.end(), args.begin(), args.end());
        page_args.push_back("html");
        svg_args.insert(svg_args.end(), {"--days", days, "svg"});
        const command_result page = export_run(page_args, "/"), svg = export_run(svg_args, "/");
        ASSERT_EQ(exit_code(page.status), 0) << page.err;
        ASSERT_EQ(exit_code(svg.status), 0) << svg.err;
        // The standalone picture's element, less what the page gives it: its namespace and size.
        std::string element = svg.out.substr(svg.out.find("<svg"));
        const std::string standalone = " xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"476\"";
        ASSERT_NE(element.find(standalone), std::string::npos);
        element.erase(element.find(standalone), standalone.size());
        const std::size_t pre_end = page.out.find("</pre>\n"), at = page.out.find("<svg");
        EXPECT_LT(pre_end, at) << days;
        EXPECT_EQ(page.out.substr(pre_end, at - pre_end), "</pre>\n<div class=\"chart\">\n") << days;
        EXPECT_EQ(page.out.substr(at, element.size()), element) << days;
        EXPECT_EQ(page.out.substr(at + element.size()), "</div>\n</body>\n</html>\n") << days;
        EXPECT_EQ(page.out.find("<script"), std::string::npos);
        EXPECT_EQ(page.out.find("http"), std::string::npos) << "no outside resource";
        scratch_dir check;
        EXPECT_TRUE(has_line(read_svg(svg.out, check), "path #FFFFFF " + days)) << days << " days, one bar each";
    }
}

// What a browser makes of a page at a width: its measures, taken by a script added to a copy of
// it (the page itself has none): the text's size, the widths the screen and the chart take and
// show, the page's own, and the size of the chart's letters as they show.
std::map<std::string, double> page_measures(const fs::path& page, int width, const fs::path& screenshot,
                                            const scratch_dir& dir) {
    const fs::path probe = dir.path() / "probe.html";
    std::string html = read_file(page);
    html.replace(html.find("</body>"), 7,
                 "<script>addEventListener('load', () => { const pre = document.querySelector('pre');"
                 " const chart = document.querySelector('.chart');"
                 " const label = document.querySelector('svg text').getBoundingClientRect();"
                 " const p = document.createElement('p'); p.id = 'probe';"
                 " p.textContent = ['font', parseFloat(getComputedStyle(pre).fontSize), 'pre_scroll', pre.scrollWidth,"
                 " 'pre_shown', pre.clientWidth, 'chart_scroll', chart.scrollWidth, 'chart_shown', chart.clientWidth,"
                 " 'page', document.documentElement.scrollWidth, 'window', innerWidth, 'label', label.height].join(' ');"
                 " document.body.appendChild(p); });</script></body>");
    std::ofstream(probe) << html;
    std::string flags = " --headless --disable-gpu --no-first-run --user-data-dir='" + (dir.path() / "profile").string() + "'";
    if (geteuid() == 0) flags += " --no-sandbox";
    const std::string size = " --window-size=" + std::to_string(width) + ",1200";
    const fs::path dom = dir.path() / "probe-dom.html";
    std::system((browser() + flags + size + " --dump-dom 'file://" + probe.string() + "' >'" + dom.string() +
                 "' 2>/dev/null").c_str());
    std::system((browser() + flags + size + " --screenshot='" + screenshot.string() + "' 'file://" + page.string() +
                 "' >/dev/null 2>&1").c_str());
    std::map<std::string, double> m;
    const std::string text = read_file(dom);
    const std::size_t at = text.find("<p id=\"probe\">");
    if (at == std::string::npos) return m;
    std::istringstream in(text.substr(at + 14, text.find('<', at + 14) - at - 14));
    for (std::string name; in >> name;) in >> m[name];
    return m;
}

// On a phone 390 pixels wide the screen's text keeps a legible 12 pixels, and the screen and the
// chart scroll sideways in their own boxes, the page no wider than the phone; on a desktop the
// text is 16 pixels and nothing scrolls.
TEST(ExportHtml, ThePageIsLegibleOnAPhoneAndOnADesktop) {
    ASSERT_NE(browser(), "") << "no headless browser: scripts/setup installs chromium-headless-shell";
    scratch_dir dir;
    const fs::path page = dir.path() / "stats.html";
    ASSERT_EQ(exit_code(export_run({"-C", year_board(dir.path() / "board").string(), "html", page.string()}, "/").status), 0);
    const std::map<std::string, double> phone = page_measures(page, 390, artifacts / "page-phone.png", dir);
    ASSERT_FALSE(phone.empty()) << "the browser ran no measure";
    EXPECT_EQ(phone.at("window"), 390);
    EXPECT_GE(phone.at("font"), 12) << "the text on a phone";
    EXPECT_EQ(phone.at("page"), 390) << "the page is wider than the phone";
    EXPECT_GT(phone.at("pre_scroll"), phone.at("pre_shown")) << "the screen scrolls sideways";
    EXPECT_GE(phone.at("pre_scroll"), 80 * 12 * 0.55) << "80 columns at 12 pixels";
    EXPECT_GT(phone.at("chart_scroll"), phone.at("chart_shown")) << "the chart scrolls sideways";
    EXPECT_GE(phone.at("label"), 11) << "the chart's letters on a phone";
    const std::map<std::string, double> desktop = page_measures(page, 1280, artifacts / "page-desktop.png", dir);
    ASSERT_FALSE(desktop.empty());
    EXPECT_EQ(desktop.at("font"), 16);
    EXPECT_EQ(desktop.at("page"), desktop.at("window"));
    EXPECT_EQ(desktop.at("pre_scroll"), desktop.at("pre_shown")) << "nothing to scroll on a desktop";
    EXPECT_EQ(desktop.at("chart_scroll"), desktop.at("chart_shown"));
    EXPECT_GE(desktop.at("label"), 14);
}

}  // namespace
