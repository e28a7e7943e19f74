// Writes a board's RENEGADE.DAT, HISTORY.DAT and LASTON.DAT from a readable description.
//
//   mkboard DESCRIPTION OUTDIR
//
// The description has three sections. [config] holds "key = value" lines: datapath, numusers,
// daysonline, totalcalls, datadir (where under OUTDIR the data files go) and today (a day, as
// below). [history] holds one day a line, oldest first: a date, then key=value figures (calls,
// newusers, posts, email, feedback, errors, uploads, uk, downloads, dk). [callers] holds one
// caller a line, in the file's order: number | name | city | speed, and optionally | time on
// (HH:MM) | new (for a new user's first call). '#' starts a comment.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "testing/board_writer.h"

namespace {

// Strips blanks from both ends. The \r in the set matters for a description with CRLF line ends
// read without translation. Text that is all blanks gives "", which main takes as a line to skip.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Called only while the description is being read, so exiting here leaves OUTDIR untouched.
[[noreturn]] void die(int line, const std::string& why) {
    std::cerr << "mkboard: line " << line << ": " << why << "\n";
    std::exit(2);
}

long number(const std::string& v, int line) {
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    // The empty test is needed: strtol on "" stops at the terminator and would pass as 0. The end
    // test refuses trailing text, so "12x" dies.
    if (v.empty() || *end != '\0') die(line, "not a number: " + v);
    return n;
}

// Splits on blanks, so "12/01/26 calls=45 posts=3" gives the date, then two figures. No blanks may
// stand around '=', and a figure given twice keeps its last value.
day parse_day(const std::string& text, int line) {
    std::istringstream in(text);
    day d;
    std::string word;
    bool first = true;
    while (in >> word) {
        const auto eq = word.find('=');
        if (eq == std::string::npos) {
            if (!first) die(line, "expected key=value: " + word);
            d.date = word;
        } else {
            const std::string k = word.substr(0, eq);
            const long v = number(word.substr(eq + 1), line);
            if (k == "date") d.date = word.substr(eq + 1);
            else if (k == "calls") d.calls = uint16_t(v);
            else if (k == "newusers") d.newusers = uint16_t(v);
            else if (k == "posts") d.posts = uint16_t(v);
            else if (k == "email") d.email = uint16_t(v);
            else if (k == "feedback") d.feedback = uint16_t(v);
            else if (k == "errors") d.errors = uint16_t(v);
            else if (k == "uploads") d.uploads = uint16_t(v);
            else if (k == "downloads") d.downloads = uint16_t(v);
            else if (k == "uk") d.uk = int32_t(v);
            else if (k == "dk") d.dk = int32_t(v);
            else die(line, "unknown figure: " + k);
        }
        // Set after a word of either kind: a bare date is accepted only in first place, and
        // "calls=5 12/01/26" dies.
        first = false;
    }
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: mkboard DESCRIPTION OUTDIR\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "mkboard: cannot read " << argv[1] << "\n";
        return 2;
    }
    static renegade_data status{};
    std::vector<day> days;
    std::vector<caller_entry> callers;
    std::string section, datadir = ".", raw;
    for (int line = 1; std::getline(in, raw); ++line) {
        const std::string s = trim(raw.substr(0, raw.find('#')));
        if (s.empty()) continue;
        if (s.front() == '[') {
            section = s;
            continue;
        }
        if (section == "[config]") {
            const auto eq = s.find('=');
            if (eq == std::string::npos) die(line, "expected key = value");
            const std::string k = trim(s.substr(0, eq)), v = trim(s.substr(eq + 1));
            if (k == "datapath") set_text(status.datapath, v);
            else if (k == "datadir") datadir = v;
            else if (k == "numusers") status.numusers = int16_t(number(v, line));
            else if (k == "daysonline") status.daysonline = uint16_t(number(v, line));
            else if (k == "totalcalls") status.totalcalls = int32_t(number(v, line));
            else if (k == "today") status.todayhist = make_hist(parse_day(v, line));
            else if (k == "bbsname") set_text(status.bbsname, v);
            else if (k == "sysopname") set_text(status.sysopname, v);
            else die(line, "unknown setting: " + k);
        } else if (section == "[history]") {
            days.push_back(parse_day(s, line));
        } else if (section == "[callers]") {
            std::string f[6];
            std::istringstream fields(s);
            for (auto& x : f) {
                std::getline(fields, x, '|');
                x = trim(x);
            }
            if (!f[5].empty() && f[5] != "new") die(line, "expected new or nothing: " + f[5]);
            callers.push_back({int32_t(number(f[0], line)), f[1], f[2], f[3], f[4], f[5] == "new"});
        } else {
            die(line, "outside any section");
        }
    }
    const std::filesystem::path out = argv[2];
    std::vector<uint8_t> cfg;
    append_bytes(cfg, status);
    write_file(out / "RENEGADE.DAT", cfg);
    write_file(out / datadir / "HISTORY.DAT", history_bytes(days));
    write_file(out / datadir / "LASTON.DAT", laston_bytes(callers));
    return 0;
}
