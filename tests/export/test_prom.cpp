// The prom metrics read back by the Prometheus client's parser.
#include <gtest/gtest.h>

#include "tests/export/export_support.h"

namespace {

// The metrics as the Prometheus client's parser reads them: "family NAME TYPE HELP" and
// "sample NAME LABELS VALUE" lines, the labels as JSON.
std::vector<std::string> read_prom(const std::string& text, const scratch_dir& dir) {
    const fs::path in = dir.path() / "metrics.prom";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it.
    std::ofstream(in, std::ios::binary) << text;
    // Samples are read as floats, so whole ones are printed as integers: 12.0 comes out as 12 and
    // can be compared as text with the JSON figure.
    const char* script =
        "import json, sys\n"
        "from prometheus_client.parser import text_string_to_metric_families\n"
        "sys.stdout.reconfigure(encoding='utf-8', newline='\\n')\n"
        "for f in text_string_to_metric_families(open(sys.argv[1], encoding='utf-8').read()):\n"
        "    print('family', f.name, f.type, f.documentation)\n"
        "    for s in f.samples:\n"
        "        v = int(s.value) if s.value == int(s.value) else s.value\n"
        "        print('sample', s.name, json.dumps(s.labels, ensure_ascii=False, sort_keys=True), v)\n";
    return lines_of(python(script, {in.string()}, dir.path()));
}

// Each board is exported as prom and as json. The json figures become the expected gauges, and the
// names, labels and values the parser read from the prom text must match them.
TEST(ExportProm, TheParserReadsEveryGaugeAsTheScreenShowsIt) {
    scratch_dir boards;
    const fs::path hostile = history_board(boards.path() / "hostile", hostile_days());
    // The name holds what a label must escape, a backslash and quotes, two control bytes, and a
    // closing brace that must not end the label set early.
    change_config(hostile, [](renegade_data& r) { set_text(r.bbsname, "Back\\slash \"quoted\"\x1b[2J\n}"); });
    std::vector<day> undated = sample_days();
    undated.back().date = "12/32/26";
    struct row {
        const char* what;
        fs::path board;
        // Written as json.dumps prints it, so a backslash in the name is doubled here too. An
        // empty one stands for glyphs_of("").
        const char* label;  // the board label's value, as the parser reads it
    };
    const row cases[] = {
        {"the sample", sample, "The Rusty Modem BBS"},
        {"a name to escape, figures at their limits", hostile, "Back\\\\slash \\\"quoted\\\"\u2190[2J\u25d9}"},
        {"no history", history_board(boards.path() / "empty", {}), ""},
        {"a newest date that is none", history_board(boards.path() / "undated", undated), ""},
    };
    const char* names[] = {"calls", "new_users", "email", "posts", "uploads", "upload_kb", "downloads",
                           "download_kb", "errors"};
    for (const row& c : cases) {
        scratch_dir dir;
        const command_result r = export_run({"-C", c.board.string(), "prom"}, "/");
        ASSERT_EQ(exit_code(r.status), 0) << c.what << ": " << r.err;
        // The figures as the JSON document gives them, which the screen's own test holds to the
        // screen.
        std::map<std::string, std::string> json = read_json(export_run({"-C", c.board.string(), "json"}, "/").out, dir);
        std::map<std::string, std::string> want;  // gauge -> value, "" for none
        for (const char* n : names) {
            // substr(2) drops the two-character type tag, such as "s:". A value that is only its
            // tag leaves "", meaning no sample. A missing key gives an empty string, on which
            // substr(2) throws.
            want[cat("statscreen_today_", n)] = json[cat("today.", n)].substr(2);
            want[cat("statscreen_week_", n)] = json[cat("week_total.", n)].substr(2);
            want[cat("statscreen_week_average_", n)] = json[cat("week_average.", n)].substr(2);
        }
        want["statscreen_users"] = json["totals.users"].substr(2);
        want["statscreen_days_online"] = json["totals.days_online"].substr(2);
        want["statscreen_total_calls"] = json["totals.calls"].substr(2);
        // The tag stays on here, because it tells a date string from a day without a valid date.
        const std::string newest = json["days.0.iso_date"];
        want["statscreen_newest_day_timestamp_seconds"] =
            newest.rfind("s:", 0) == 0 ? std::to_string(unix_time_of(newest.substr(2))) : "";
        // The space after the colon is json.dumps's default separator; the comparison is on exact
        // text.
        const std::string label = "{\"board\": \"" + (c.label[0] ? std::string(c.label) : glyphs_of("")) + "\"}";
        std::map<std::string, std::string> families, samples;
        for (const std::string& line : read_prom(r.out, dir)) {
            std::istringstream in(line);
            std::string kind, name;
            in >> kind >> name;
            std::string rest;
            // The rest keeps its leading space, hence " gauge " below and the substr from 1.
            std::getline(in, rest);
            if (kind == "family") {
                EXPECT_EQ(rest.rfind(" gauge ", 0), 0u) << c.what << ": " << line;
                EXPECT_GT(rest.size(), 20u) << c.what << ": a HELP of a few words: " << line;
                families[name] = rest;
            } else {
                // Labels can contain spaces but the value can't, so the last space divides them:
                // {"board": "The Rusty Modem BBS"} 12 splits before 12.
                const std::size_t value_at = rest.rfind(' ');
                EXPECT_EQ(rest.substr(1, value_at - 1), label) << c.what << ": " << name;
                samples[name] = rest.substr(value_at + 1);
            }
        }
        // Equal counts, with every wanted name found below, mean that no unexpected family was
        // exported either. There are 31: nine figures in three groups, and four more.
        EXPECT_EQ(families.size(), want.size()) << c.what;
        for (const auto& [name, value] : want) {
            // A gauge without a value must still declare its family; only its sample is left out.
            EXPECT_TRUE(families.count(name)) << c.what << ": no " << name;
            if (value.empty())
                EXPECT_FALSE(samples.count(name)) << c.what << ": " << name << " has a sample";
            else
                EXPECT_EQ(samples[name], value) << c.what << ": " << name;
        }
        // In the text, the label's escapes are the format's, and no byte is a control.
        for (unsigned char b : r.out) ASSERT_FALSE(b < 32 && b != '\n') << c.what << ": control byte " << int(b);
        // The parser undoes the escapes, so the raw text is checked as well.
        if (c.board == hostile) {
            EXPECT_NE(r.out.find("{board=\"Back\\\\slash \\\"quoted\\\"\u2190[2J\u25d9}\"}"), std::string::npos) << r.out;
        }
    }
}

}  // namespace
