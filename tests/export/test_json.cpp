// The json document: the figures the screen shows, its times, and every document against the
// installed schema.
#include <gtest/gtest.h>

#include "tests/export/export_support.h"

namespace {

// What the expected screen shows from (x, y): a figure, up to the first cell that is no digit.
std::string figure_at(int x, int y) {
    // Coordinates are 1-based, so (16, 5) reads cells[4][15]. A minus sign counts only in first
    // place: "-12 " gives "-12" and "3-4" gives "3". A blank at (x, y) gives an empty string,
    // which matches no figure in the document.
    std::string s;
    for (; x <= 80; ++x) {
        const uint8_t ch = expected_screen().cells[y - 1][x - 1].ch;
        if (!(std::isdigit(ch) || (ch == '-' && s.empty()))) break;
        s += char(ch);
    }
    return s;
}

// Both ends are included: 4 to 11 reads the eight columns of a date such as 12/01/26.
std::u32string screen_text(int x1, int y, int x2) {
    std::u32string s;
    for (int x = x1; x <= x2; ++x) s += glyph(expected_screen().cells[y - 1][x - 1].ch);
    return s;
}

// Only trailing blanks go. Leading ones stay, so the caller must strip them where the text is
// indented.
std::u32string trimmed(std::u32string s) {
    while (!s.empty() && s.back() == U' ') s.pop_back();
    return s;
}

// Each board is exported as JSON and also drawn with the same choices. The figures are then read
// back off the drawn cells by position, so the screen decides what the document must say.
TEST(ExportJson, TheFiguresAreTheScreens) {
    scratch_dir small, shorter, hostile, odd;
    write_board(small.path(), small_board());
    board_files b = small_board();
    b.history = history_bytes({{"12/01/26", 4, 1}, {"12/02/26", 5, 2}, {"12/03/26", 6, 3}});
    write_board(shorter.path(), b);
    hostile_board(hostile);
    b = small_board();
    {
        renegade_data r;
        std::memcpy(&r, b.config.data(), sizeof r);
        day today;
        today.calls = 40000;   // shown as a signed 16-bit figure: -25536
        today.uk = -70000;
        today.downloads = 65535;
        r.todayhist = make_hist(today);
        r.numusers = 0;        // one less: -1
        // The record is appended, so the old bytes must go first or the unchanged one would still
        // lead the file.
        b.config.clear();
        append_bytes(b.config, r);
        b.laston.clear();      // no callers at all
    }
    write_board(odd.path(), b);

    struct row {
        const char* what;
        fs::path board;
        std::vector<std::string> args;
    };
    const row cases[] = {
        {"the sample", sample, {}},
        {"the sample, callers left out", sample, {"--hide-sysop", "-x", "dot matrix"}},
        {"a small board", small.path(), {}},
        {"three days of history", shorter.path(), {}},
        {"a caller's controls and markup", hostile.path(), {}},
        {"figures that wrap, no callers", odd.path(), {}},
    };
    // The column where each figure's first character stands, paired by index with names below: 16
    // is calls, 70 is errors. Both lists must keep the same nine entries, the bound of the loop in
    // expect_figures.
    const int figure_x[] = {16, 23, 29, 37, 45, 50, 58, 63, 70};
    const char* names[] = {"calls", "new_users", "email", "posts", "uploads", "upload_kb", "downloads",
                           "download_kb", "errors"};
    for (const row& c : cases) {
        scratch_dir dir;
        std::vector<std::string> args = {"-C", c.board.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("json");
        const command_result r = export_run(args, "/");
        ASSERT_EQ(exit_code(r.status), 0) << c.what << ": " << r.err;
        // The document comes back flat: "days.0.calls" is a path, "days#" a list's length. Values
        // carry their type in front, "s:" for text and "n:" for a number, so a number written as
        // text fails. A missing key reads as an empty string, which equals none of the expected
        // values.
        std::map<std::string, std::string> v = read_json(r.out, dir);
        EXPECT_EQ(v["format"], "s:statscreen-1") << c.what;
        // The whole value must match, so the offset has to be written as +00:00; a bare Z is
        // refused.
        EXPECT_TRUE(std::regex_match(v["made"], std::regex("s:20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:"
                                                           "[0-6][0-9][+-][01][0-9]:[0-5][0-9]")))
            << c.what << ": " << v["made"];

        // Drawn with the same choices, and headed with the board's name: the screen to compare.
        std::vector<std::string> hidden;
        bool sysop = false;
        for (std::size_t i = 0; i < c.args.size(); ++i) {
            // The name follows its -x, so {"--hide-sysop", "-x", "dot matrix"} gives one hidden
            // name and sysop true. A row must never end in -x, or this reads past its arguments.
            if (c.args[i] == "-x") hidden.push_back(c.args[++i]);
            if (c.args[i] == "--hide-sysop") sysop = true;
        }
        // These pointers lead into the strings of hidden, so they are taken only once it is full:
        // another push_back could move the strings and leave the pointers dangling.
        std::vector<const char*> hidden_names;
        for (const std::string& h : hidden) hidden_names.push_back(h.c_str());
        screen_choices choices;
        choices.hidden = {hidden_names, sysop};
        choices.title = heading::board_name;
        // Fills the screen that figure_at and screen_text read, so it must come before either of
        // them in each round. A failure ends the test, since the cells would not be this board's.
        ASSERT_EQ(draw_expected(c.board, choices), nullptr);
        const std::string what = c.what;
        const std::u32string heading = trimmed(screen_text(1, 1, 80));
        // For a blank heading find_first_not_of gives npos. The min brings that down to the size,
        // so substr gives an empty string instead of throwing.
        EXPECT_TRUE(from_utf8(v["board"].substr(2)) == heading.substr(std::min(heading.size(), heading.find_first_not_of(U' '))))
            << what << ": " << v["board"];

        auto expect_figures = [&](const std::string& path, int y) {
            for (int i = 0; i < 9; ++i)
                EXPECT_EQ(v[path + "." + names[i]], "n:" + figure_at(figure_x[i], y)) << what << ": " << path;
        };
        expect_figures("today", 5);
        int days = 0;
        while (days < 7 && expected_screen().cells[6 + days - 1][16 - 1].ch != ' ') ++days;
        // Counted on the screen: rows 6 to 12, up to the first with a blank in column 16, where
        // calls begins.
        EXPECT_EQ(v["days#"], std::to_string(days)) << what;
        for (int d = 0; d < days; ++d) {
            const std::string path = "days." + std::to_string(d);
            expect_figures(path, 6 + d);
            // A row can have figures and no date beside them; the document must then say null, not
            // an empty string.
            const std::u32string date = trimmed(screen_text(4, 6 + d, 11));
            if (date.empty())
                EXPECT_EQ(v[path + ".date"], "null") << what << ": " << path;
            else
                EXPECT_TRUE(from_utf8(v[path + ".date"].substr(2)) == date) << what << ": " << path;
        }
        expect_figures("week_total", 14);
        expect_figures("week_average", 15);
        EXPECT_EQ(v["totals.users"], "n:" + figure_at(19, 20)) << what;
        EXPECT_EQ(v["totals.days_online"], "n:" + figure_at(19, 22)) << what;
        EXPECT_EQ(v["totals.calls"], "n:" + figure_at(19, 24)) << what;

        // Each caller's row drawn again from the document's fields, in the panel's order.
        int callers = 0;
        while (callers < 5 && expected_screen().cells[20 + callers - 1][28 - 1].ch != ' ') ++callers;
        EXPECT_EQ(v["callers#"], std::to_string(callers)) << what;
        for (int k = 0; k < callers; ++k) {
            const std::string path = "callers." + std::to_string(k);
            // Starting from blanks means the gaps between the fields are compared too.
            std::u32string line(80, U' ');
            auto place = [&](int x, const std::u32string& text) {
                // Text is cut at column 80. A field placed later overwrites an earlier one that
                // runs into it, so a name longer than 15 characters loses its tail to the place at
                // column 50. The order of the calls below therefore matters.
                for (std::size_t i = 0; i < text.size() && x - 1 + int(i) < 80; ++i) line[std::size_t(x - 1) + i] = text[i];
            };
            const std::string number = v[path + ".number"];
            // Checked before substr(2), which throws on a string shorter than two characters.
            ASSERT_EQ(number.rfind("n:", 0), 0u) << what << ": " << path;
            place(28, from_utf8(number.substr(2)));
            place(35, from_utf8(v[path + ".name"].substr(2)));
            place(50, from_utf8(v[path + ".from"].substr(2)));
            place(68, from_utf8(v[path + ".baud"].substr(2)));
            // Index 27 and length 50 are columns 28 to 77, the callers' panel without what stands
            // on either side.
            EXPECT_TRUE(line.substr(27, 50) == screen_text(28, 20 + k, 77))
                << what << ": " << path << " " << utf8(line.substr(27, 50)) << " against "
                << utf8(screen_text(28, 20 + k, 77));
        }
    }
}

TEST(ExportJson, TheTimeMadeHasItsOffset) {
    // The sign in a POSIX TZ counts westward, the reverse of ISO 8601: IST-5:30 is east of UTC and
    // gives +05:30.
    for (const auto& [tz, offset] : std::vector<std::pair<std::string, std::string>>{
             {"UTC0", "+00:00"}, {"IST-5:30", "+05:30"}, {"NST3:30", "-03:30"}}) {
        const command_result r = run_command({"/usr/bin/env", "TZ=" + tz, exporter.string(), "json"}, sample);
        ASSERT_EQ(exit_code(r.status), 0) << r.err;
        const std::size_t at = r.out.find("\"made\": \"");
        ASSERT_NE(at, std::string::npos);
        // The key and opening quote take 9 characters, and the date and time 19, as in
        // 2026-12-21T21:12:05. The 7 after them are the offset and the closing quote, which proves
        // that nothing follows the offset.
        EXPECT_EQ(r.out.substr(at + 9 + 19, 7), offset + "\"") << tz;
    }
}

const fs::path schema = fs::path(SOURCE_DIR) / "docs/statscreen-1.schema.json";

// Each document checked against the schema: "valid", or why not.
std::vector<std::string> check_with_schema(const std::vector<std::string>& documents, const scratch_dir& dir) {
    std::vector<std::string> args = {schema.string()};
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const fs::path p = dir.path() / ("doc" + std::to_string(i) + ".json");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // Python opens it. Numbering starts at doc0 on every call, so a second call with the same
        // folder overwrites the first one's files.
        std::ofstream(p, std::ios::binary) << documents[i];
        args.push_back(p.string());
    }
    // The schema itself is checked first, and a bad one stops the script before any verdict. A
    // document's errors are joined with semicolons, so that verdict i belongs to documents[i].
    const char* script =
        "import json, sys, jsonschema\n"
        "schema = json.load(open(sys.argv[1]))\n"
        "jsonschema.Draft202012Validator.check_schema(schema)\n"
        "check = jsonschema.Draft202012Validator(schema)\n"
        "for p in sys.argv[2:]:\n"
        "    errors = [e.message for e in check.iter_errors(json.load(open(p, encoding='utf-8')))]\n"
        "    print('; '.join(errors) if errors else 'valid')\n";
    return lines_of(python(script, args, dir.path()));
}

TEST(ExportJson, EveryDocumentMatchesTheInstalledSchema) {
    scratch_dir boards;
    const fs::path hostile = hostile_board(boards);
    const fs::path dates = history_board(boards.path() / "dates", hostile_days());
    change_config(dates, [](renegade_data& r) {
        day today;
        today.date = "\x1b[2J";
        today.calls = 40000;
        today.uk = INT32_MIN;
        r.todayhist = make_hist(today);
        // The screen shows one less than this count, so the lowest 16-bit value tries the edge
        // where one less no longer fits in 16 bits.
        r.numusers = -32768;
        r.totalcalls = INT32_MIN;
        set_text(r.sysopname, "\"Sys\\op\"\x07");
    });
    write_file(dates / "bbs/data/LASTON.DAT", {});
    // The plain sample must stay first: the broken documents below are made from documents[0].
    std::vector<std::string> documents;
    for (const auto& [board, args] : std::vector<std::pair<fs::path, std::vector<std::string>>>{
             {sample, {}}, {sample, {"--hide-sysop", "-x", "Zed Beeblecode"}}, {hostile, {}}, {dates, {}},
             {history_board(boards.path() / "empty", {}), {}}}) {
        std::vector<std::string> a = {"-C", board.string()};
        a.insert(a.end(), args.begin(), args.end());
        a.push_back("json");
        const command_result r = export_run(a, "/");
        ASSERT_EQ(exit_code(r.status), 0) << board << ": " << r.err;
        documents.push_back(r.out);
    }
    scratch_dir dir;
    for (const std::string& verdict : check_with_schema(documents, dir)) EXPECT_EQ(verdict, "valid");
    // The schema is no formality: a document that breaks it, in each way a bot would trip on, is
    // refused.
    const std::string good = documents[0];
    // Each call edits a fresh copy of the good document, at the first match only, so every result
    // has a single break. Text that is not found fails the test here, since the unchanged copy
    // would prove nothing.
    auto changed = [&](const std::string& from, const std::string& to) {
        std::string d = good;
        const std::size_t at = d.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? d : d.replace(at, from.size(), to);
    };
    const std::vector<std::string> broken = {
        changed("\"iso_date\": \"2026-12-21\"", "\"iso_date\": \"12/21/26\""),
        changed("\"wasnew\": false", "\"wasnew\": 0"),
        changed("\"sysop\": \"Ada Pointer\",", ""),
        changed("\"format\": \"statscreen-1\"", "\"format\": \"statscreen-2\""),
        changed("\"calls\": 31", "\"calls\": 40000"),
        changed("\"timeon\": \"21:12\"", "\"timeon\": \"\\u001b[2J\""),
        changed("\"made\": \"", "\"colour\": 1, \"made\": \""),
        changed("{\"date\": \"12/20/26\", ", "{"),
    };
    const std::vector<std::string> verdicts = check_with_schema(broken, dir);
    // A script that stopped early gives fewer verdicts, and the loop below would index past them.
    ASSERT_EQ(verdicts.size(), broken.size());
    for (std::size_t i = 0; i < broken.size(); ++i) EXPECT_NE(verdicts[i], "valid") << broken[i];
}

// Each day gives its record's own date, in ISO 8601 beside the text, apart from the date the
// screen shows beside its figures; each caller the time of the call and whether they were new.
TEST(ExportJson, EachDayCarriesItsOwnRecordsDate) {
    scratch_dir dir;
    std::vector<day> days = hostile_days();
    days.resize(9);  // the eight newest: 12/01/26 to 02/29/01
    const fs::path board = history_board(dir.path() / "board", days);
    write_file(board / "bbs/data/LASTON.DAT",
               laston_bytes({{7, "New One", "Here", "2400", "23:59", true}, {6, "Old One", "There", "9600", "\x1b[2J", false}}));
    change_config(board, [](renegade_data& r) {
        set_text(r.sysopname, "The \"Sysop\"");
        day today;
        // No such day exists: the text must still be given as it stands, while the ISO date is
        // null.
        today.date = "02/30/26";
        r.todayhist = make_hist(today);
    });
    const command_result r = export_run({"-C", board.string(), "json"}, "/");
    ASSERT_EQ(exit_code(r.status), 0) << r.err;
    std::map<std::string, std::string> v = read_json(r.out, dir);
    EXPECT_EQ(v["sysop"], "s:The \"Sysop\"");
    EXPECT_EQ(v["today.record_date"], "s:02/30/26");
    EXPECT_EQ(v["today.iso_date"], "null");
    ASSERT_EQ(v["days#"], "7");
    for (int k = 0; k < 7; ++k) {
        // The last record is the newest. With nine, day 0 has its figures from days[8] and its
        // screen date from days[7]; day 6 uses days[2] and days[1]. Seven days thus need eight
        // records, and days[0] is never reached.
        const day& own = days[days.size() - 1 - std::size_t(k)];
        const day& older = days[days.size() - 2 - std::size_t(k)];
        const std::string p = "days." + std::to_string(k);
        EXPECT_EQ(v[p + ".record_date"], "s:" + glyphs_of(own.date)) << p;
        EXPECT_EQ(v[p + ".iso_date"], iso_of(own.date).empty() ? "null" : "s:" + iso_of(own.date)) << p;
        EXPECT_EQ(v[p + ".date"], "s:" + glyphs_of(older.date)) << p << ": the screen's date";
        EXPECT_EQ(v[p + ".calls"], "n:" + std::to_string(int16_t(own.calls))) << p;
    }
    EXPECT_EQ(v["callers.0.timeon"], "s:23:59");
    EXPECT_EQ(v["callers.0.wasnew"], "bool:True");
    // The escape byte comes out as its code page 437 glyph, a left arrow, so no control character
    // reaches whoever prints the text.
    EXPECT_EQ(v["callers.1.timeon"], "s:\u2190[2J");
    EXPECT_EQ(v["callers.1.wasnew"], "bool:False");
}

}  // namespace
