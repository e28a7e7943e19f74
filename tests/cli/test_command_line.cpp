// The companions' command line, as statscreen-export takes it: the usual conventions of options,
// usage and versions, the sysop's choices and the export's own options beside them.
#include <gtest/gtest.h>

#include "testing/e2e_support.h"
#include "testing/export_run.h"

namespace {

// Each row of the table is one run of the real program: an argument list goes in, and the exit
// status, the start of standard output and the whole of standard error are compared. A new option
// or a reworded message is covered by adding or changing a row; the loop below needs no change.
TEST(Export, TheCommandLineFollowsTheUsualConventions) {
    struct row {
        // What follows the program's name. The empty list is a case of its own: it expects the "no
        // format given" message.
        std::vector<std::string> args;
        // In these rows 2 means the command line itself was refused, and its message ends in "(see
        // --help)"; 1 means the arguments were fine but the board could not be used.
        int status;
        // An empty string is not the same as nullptr: it accepts any output at all, as in the
        // --rows=24 asc row, while nullptr insists on none.
        const char* out_starts;  // nullptr: nothing on standard output
        std::string err;         // the one line on standard error, or empty for none
    };
    // The runs start in the root directory, so rows that export or check a board name one with -C.
    // Most refused rows name none, which also pins down that arguments are judged before a board
    // is looked for. Limits are tried on both sides: --days accepts 1000000000 and refuses
    // 1000000001, --refresh accepts 86400 and refuses 86401. An option takes the next word
    // whatever it is, so in "-x ans" the word ans is the name and no format is left. Since the
    // last --rows counts, 24 then 25 is accepted for html: rows and format can only be matched
    // once every argument is read.
    const row cases[] = {
        {{"--help"}, 0, "Usage: statscreen-export [OPTION...] FORMAT [OUTPUT]\n", ""},
        {{"-h"}, 0, "Usage: statscreen-export", ""},
        {{"--version"}, 0, "statscreen-export 1.1\n", ""},
        {{"-V", "ans"}, 0, "statscreen-export 1.1\n", ""},
        {{}, 2, nullptr, "statscreen-export: no format given: ans, asc, html, utf8, json, prom, csv or svg (see --help)\n"},
        {{"pdf"}, 2, nullptr, "statscreen-export: unknown format 'pdf': ans, asc, html, utf8, json, prom, csv or svg (see --help)\n"},
        {{"-q", "ans"}, 2, nullptr, "statscreen-export: unknown option '-q' (see --help)\n"},
        {{"--colour", "ans"}, 2, nullptr, "statscreen-export: unknown option '--colour' (see --help)\n"},
        {{"ans", "-C"}, 2, nullptr, "statscreen-export: -C needs a directory (see --help)\n"},
        {{"ans", "a", "b"}, 2, nullptr, "statscreen-export: one OUTPUT at most, not also 'b' (see --help)\n"},
        {{"--", "-C"}, 2, nullptr, "statscreen-export: unknown format '-C': ans, asc, html, utf8, json, prom, csv or svg (see --help)\n"},
        // The sysop's choices.
        {{"-x", "ans"}, 2, nullptr, "statscreen-export: no format given: ans, asc, html, utf8, json, prom, csv or svg (see --help)\n"},
        {{"ans", "-x"}, 2, nullptr, "statscreen-export: -x needs a name (see --help)\n"},
        {{"ans", "--hide"}, 2, nullptr, "statscreen-export: --hide needs a name (see --help)\n"},
        {{"ans", "-x", std::string(130, 'n')}, 2, nullptr,
         "statscreen-export: '" + std::string(130, 'n') + "' is longer than a caller's name can be (see --help)\n"},
        {{"ans", "-t"}, 2, nullptr, "statscreen-export: -t needs a text (see --help)\n"},
        {{"--rows", "30", "ans"}, 2, nullptr, "statscreen-export: --rows takes 24 or 25, not '30' (see --help)\n"},
        {{"ans", "--rows"}, 2, nullptr, "statscreen-export: --rows needs a number of rows, 24 or 25 (see --help)\n"},
        {{"--rows=24", "html"}, 2, nullptr, "statscreen-export: --rows 24 is for ans, asc and utf8, not html (see --help)\n"},
        {{"--rows=24", "json"}, 2, nullptr, "statscreen-export: --rows 24 is for ans, asc and utf8, not json (see --help)\n"},
        {{"--rows=24", "csv"}, 2, nullptr, "statscreen-export: --rows 24 is for ans, asc and utf8, not csv (see --help)\n"},
        {{"--rows=24", "-C", sample.string(), "asc"}, 0, "", ""},
        // The history's days, and a page's period.
        {{"--days=7", "-C", sample.string(), "csv"}, 0, "iso_date,record_date,calls,", ""},
        {{"--days", "1000000000", "-C", sample.string(), "svg"}, 0, "<?xml", ""},
        {{"--days=30", "-C", sample.string(), "html"}, 0, "<!DOCTYPE html>", ""},
        {{"--days", "0", "csv"}, 2, nullptr,
         "statscreen-export: --days takes a number of days from 1 to 1000000000, not '0' (see --help)\n"},
        {{"--days=1000000001", "csv"}, 2, nullptr,
         "statscreen-export: --days takes a number of days from 1 to 1000000000, not '1000000001' (see --help)\n"},
        {{"--days=99999999999999999999999", "csv"}, 2, nullptr,
         "statscreen-export: --days takes a number of days from 1 to 1000000000, not '99999999999999999999999' (see --help)\n"},
        {{"--days=-3", "csv"}, 2, nullptr,
         "statscreen-export: --days takes a number of days from 1 to 1000000000, not '-3' (see --help)\n"},
        {{"--days=7d", "csv"}, 2, nullptr,
         "statscreen-export: --days takes a number of days from 1 to 1000000000, not '7d' (see --help)\n"},
        {{"csv", "--days"}, 2, nullptr, "statscreen-export: --days needs a number of days (see --help)\n"},
        {{"--days=7", "ans"}, 2, nullptr, "statscreen-export: --days is for csv, svg and html, not ans (see --help)\n"},
        {{"--days=7", "prom"}, 2, nullptr, "statscreen-export: --days is for csv, svg and html, not prom (see --help)\n"},
        {{"--days=7", "json"}, 2, nullptr, "statscreen-export: --days is for csv, svg and html, not json (see --help)\n"},
        {{"--refresh=60", "-C", sample.string(), "html"}, 0, "<!DOCTYPE html>", ""},
        {{"--refresh=86400", "-C", sample.string(), "html"}, 0, "<!DOCTYPE html>", ""},
        {{"--refresh=86401", "html"}, 2, nullptr,
         "statscreen-export: --refresh takes a number of seconds from 1 to 86400, not '86401' (see --help)\n"},
        {{"--refresh=", "html"}, 2, nullptr,
         "statscreen-export: --refresh takes a number of seconds from 1 to 86400, not '' (see --help)\n"},
        {{"html", "--refresh"}, 2, nullptr, "statscreen-export: --refresh needs a number of seconds (see --help)\n"},
        {{"--refresh=60", "svg"}, 2, nullptr, "statscreen-export: --refresh is for html, not svg (see --help)\n"},
        {{"--rows=25", "-C", sample.string(), "html"}, 0, "<!DOCTYPE html>", ""},
        {{"--rows=24", "--rows", "25", "-C", sample.string(), "html"}, 0, "<!DOCTYPE html>", ""},  // the last counts
        {{"-f", "ans"}, 2, nullptr,
         "statscreen-export: --follow writes a file: give an OUTPUT other than standard output (see --help)\n"},
        {{"--follow", "ans", "-"}, 2, nullptr,
         "statscreen-export: --follow writes a file: give an OUTPUT other than standard output (see --help)\n"},
        {{"--check", "ans"}, 2, nullptr, "statscreen-export: --check takes no FORMAT or OUTPUT, not 'ans' (see --help)\n"},
        {{"-C", sample.string(), "--check"}, 0, "RENEGADE.DAT: ", ""},
        {{"-C", sample.string(), "-x", "Somebody", "--hide-sysop", "-t", "Stats", "--title-board", "json"}, 0,
         "{\n  \"format\": \"statscreen-1\",", ""},
        {{"-C", sample.string(), "utf8"}, 0, "\x1b[", ""},
        {{"utf8", "-C", sample.string()}, 0, "\x1b[", ""},
        {{"--directory=" + sample.string(), "utf8", "-"}, 0, "\x1b[", ""},
        {{"-C", "/nonexistent-board", "ans"}, 1, nullptr,
         "statscreen-export: cannot use the board in /nonexistent-board: No such file or directory\n"},
    };
    for (const row& c : cases) {
        // A fixed working directory keeps the results independent of where the tests are started.
        const command_result r = export_run(c.args, "/");
        std::string what = "(none)";
        // Builds the label for failure messages: the first argument replaces "(none)" and later
        // ones are appended after a space, so {"ans", "a", "b"} reads "ans a b" and an empty list
        // stays "(none)".
        for (std::size_t i = 0; i < c.args.size(); ++i) what = i == 0 ? c.args[0] : what + " " + c.args[i];
        EXPECT_EQ(exit_code(r.status), c.status) << what;
        if (c.out_starts) {
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test: 0 when the output begins with the text, npos otherwise, even if the
            // text occurs further on.
            EXPECT_EQ(r.out.rfind(c.out_starts, 0), 0u) << what << ": " << r.out;
        } else {
            EXPECT_EQ(r.out, "") << what;
        }
        // Compared whole, newline included, so a stray warning fails the successful rows too.
        EXPECT_EQ(r.err, c.err) << what;
    }
}

}  // namespace
