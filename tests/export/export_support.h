// What the tests of statscreen-export share: running it, the boards they give it, and reading
// back what it wrote with Python, the browsers and ansilove.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <atomic>
#include <cstddef>

#include "testing/e2e_support.h"
#include "export/ans.h"
#include "export/history.h"
#include "export/html.h"
#include "testing/command.h"
#include "testing/export_run.h"
#include "testing/dos_ansi.h"

inline const fs::path artifacts = ARTIFACT_DIR;  // pictures for anyone to look at, kept out of the tree

inline std::size_t lines(const std::string& s) { return std::size_t(std::count(s.begin(), s.end(), '\n')); }

// The board the tests export: the sample, or one whose first caller is hostile.
inline fs::path hostile_board(const scratch_dir& dir) {
    board_files b = small_board();
    std::string every;  // the codes that fill cells: all but NUL and the console's 7, 8, 10, 13
    for (int c = 1; c < 32; ++c)
        if (c != 7 && c != 8 && c != 10 && c != 13) every += char(c);
    every += '\x7f';
    b.laston = laston_bytes({{1, "\x1b[2J\x1b]0;x\x1a\x1b" "c" + every.substr(0, 12), every.substr(12),
                              "\x1b[H"},
                             {2, "</pre><script>alert(1)</script>", "<img src=x onerror=alert(2)>",
                              "&amp;"}});
    renegade_data r;
    std::memcpy(&r, b.config.data(), sizeof r);
    set_text(r.bbsname, "<b>Evil</b> & \"Co\"");
    b.config.clear();
    append_bytes(b.config, r);
    write_board(dir.path(), b);
    return dir.path();
}

// Bytes of a bulletin up to its end-of-file byte, code page 437 translated into UTF-8 outside
// the escape sequences, for libvterm.
inline std::string bulletin_for_vterm(const std::string& ans) {
    std::string out;
    bool in_sequence = false;
    for (char ch : ans.substr(0, ans.find('\x1a'))) {
        const auto b = uint8_t(ch);
        if (b == 0x1B) in_sequence = true;
        if (in_sequence || b == '\r' || b == '\n') {
            out += ch;
            if (in_sequence && b >= 0x40 && b != '[') in_sequence = false;
        } else {
            out += utf8(std::u32string(1, glyph(b)));
        }
    }
    return out;
}

inline std::string browser() {
    for (const char* b : {"chromium-headless-shell", "chromium"})
        if (std::system(("command -v " + std::string(b) + " >/dev/null 2>&1").c_str()) == 0) return b;
    return "";
}

// The document as python3's json module reads it: one line a value, "path<TAB>s:text",
// "path<TAB>n:number" or "path<TAB>null", and "path#<TAB>n" for the length of each list.
inline std::map<std::string, std::string> read_json(const std::string& document, const scratch_dir& dir) {
    const fs::path in = dir.path() / "doc.json";
    std::ofstream(in, std::ios::binary) << document;
    const char* script =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "def walk(p, v):\n"
        "    if isinstance(v, dict):\n"
        "        for k, x in v.items(): walk(p + '.' + k if p else k, x)\n"
        "    elif isinstance(v, list):\n"
        "        print(p + '#\\t' + str(len(v)))\n"
        "        for i, x in enumerate(v): walk(p + '.' + str(i), x)\n"
        "    elif isinstance(v, str): print(p + '\\ts:' + v)\n"
        "    elif v is None: print(p + '\\tnull')\n"
        "    elif isinstance(v, bool): print(p + '\\tbool:' + str(v))\n"
        "    else: print(p + '\\tn:' + str(v))\n"
        "sys.stdout.reconfigure(encoding='utf-8')\n"
        "walk('', d)\n";
    const command_result r = run_command({"/usr/bin/env", "python3", "-c", script, in.string()}, dir.path());
    EXPECT_EQ(exit_code(r.status), 0) << "python3 could not read the document: " << r.err << document;
    std::map<std::string, std::string> values;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        values[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return values;
}

// A program running apart, without a terminal, its standard error kept in a file.
class background {
public:
    // Started with the signals `ignored` ignored, as nohup leaves SIGHUP.
    background(const std::vector<std::string>& argv, const fs::path& dir, const fs::path& err,
               std::initializer_list<int> ignored = {})
        : err_(err) {
        pid_ = fork();
        if (pid_ == 0) {
            for (int sig : ignored) ::signal(sig, SIG_IGN);
            if (chdir(dir.c_str()) != 0) _exit(127);
            const int in = open("/dev/null", O_RDONLY), out = open("/dev/null", O_WRONLY);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(e, 2);
            setsid();
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~background() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    void signal(int sig) const { kill(pid_, sig); }
    pid_t pid() const { return pid_; }
    // The wait status, or -1 when it hasn't ended within timeout_ms.
    int wait_exit(int timeout_ms = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (status_ < 0) {
            int st;
            if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
            else if (std::chrono::steady_clock::now() > end) break;
            else usleep(5000);
        }
        return status_;
    }
    std::string err() const { return read_file(err_); }

private:
    fs::path err_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// A script run by Debian's python3, whose packages (python3-jsonschema, python3-prometheus-client,
// python3-pil) the tests use; its standard output, or a failure with what it said.
inline std::string python(const std::string& script, const std::vector<std::string>& args, const fs::path& dir) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    const command_result r = run_command(argv, dir);
    EXPECT_EQ(exit_code(r.status), 0) << "python3: " << r.err;
    return r.out;
}

// The lines of a text.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A record's date in ISO 8601 by the manual's rule of the century (80 to 99: 1980 to 1999, 00
// to 79: 2000 to 2079), worked out here with the standard library's calendar; empty where the
// text is no MM/DD/YY of a real day.
inline std::string iso_of(const std::string& date) {
    if (date.size() != 8 || date[2] != '/' || date[5] != '/') return "";
    for (int i : {0, 1, 3, 4, 6, 7})
        if (!std::isdigit(uint8_t(date[std::size_t(i)]))) return "";
    const int m = std::stoi(date.substr(0, 2)), d = std::stoi(date.substr(3, 2)), yy = std::stoi(date.substr(6, 2));
    const std::chrono::year_month_day ymd{std::chrono::year(yy >= 80 ? 1900 + yy : 2000 + yy),
                                          std::chrono::month(unsigned(m)), std::chrono::day(unsigned(d))};
    if (!ymd.ok()) return "";
    char s[16];
    std::snprintf(s, sizeof s, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    return s;
}

// Its Unix time at 00:00 UTC.
inline long long unix_time_of(const std::string& iso) {
    const std::chrono::year_month_day ymd{std::chrono::year(std::stoi(iso.substr(0, 4))),
                                          std::chrono::month(unsigned(std::stoi(iso.substr(5, 2)))),
                                          std::chrono::day(unsigned(std::stoi(iso.substr(8, 2))))};
    return std::chrono::sys_seconds(std::chrono::sys_days(ymd)).time_since_epoch().count();
}

// A board like small_board() whose HISTORY.DAT is the days given, then `tail` bytes of a record
// left half written.
inline fs::path history_board(const fs::path& dir, const std::vector<day>& days, std::size_t tail = 0) {
    board_files b = small_board();
    b.history = history_bytes(days);
    b.history.insert(b.history.end(), tail, uint8_t(0x31));
    write_board(dir, b);
    return dir;
}

// The sample board's history as the test's own records.
inline std::vector<day> sample_days() {
    std::vector<day> days;
    const std::string h = read_file(sample / "rg/data/HISTORY.DAT");
    for (std::size_t at = 0; at + 45 <= h.size(); at += 45) {
        hist_data r;
        std::memcpy(&r, h.data() + at, 45);
        day d;
        d.date = std::string(reinterpret_cast<const char*>(r.date.ch), r.date.len);
        d.calls = r.calls, d.newusers = r.newusers, d.posts = r.posts, d.email = r.email;
        d.feedback = r.feedback, d.errors = r.errors, d.uploads = r.uploads, d.downloads = r.downloads;
        d.uk = r.uk, d.dk = r.dk;
        days.push_back(d);
    }
    return days;
}

// Days at the limits of their fields' types, and dates that are no dates: host text of every
// kind, a quote and a comma among it.
inline std::vector<day> hostile_days() {
    std::vector<day> days;
    auto add = [&](std::string date, uint16_t calls, int32_t uk) {
        day d;
        d.date = std::move(date);
        d.calls = calls;
        d.newusers = uint16_t(calls ^ 0x8000);
        d.email = 65535;
        d.feedback = 32767;
        d.posts = 32768;
        d.uploads = uint16_t(calls / 2);
        d.downloads = uint16_t(calls / 3);
        d.errors = 1;
        d.uk = uk;
        d.dk = -uk - 1;
        days.push_back(d);
    };
    add("12/01/26", 65535, INT32_MAX);
    add("1,2\"3\"4", 32768, INT32_MIN + 1);
    add("\x1b[2J\x1b]0", 32767, 0);
    add("<a>&amp;", 0, -1);
    add("\x85\x9b\xff\x01\x7f", 1, 1);
    add("", 2, 2);
    add("13/45/26", 3, 3);
    add("02/29/96", 40000, 70000);
    add("02/29/01", 4, 4);
    add("12/31/79", 5, 5);
    return days;
}

// The glyphs of code page 437 text in UTF-8, as the exports write host text.
inline std::string glyphs_of(const std::string& cp437) {
    std::u32string u;
    for (char c : cp437) u += glyph(uint8_t(c));
    return utf8(u);
}

// The chart as Python's XML parser reads it: "root", "title", each text element's "text" and
// each path's fill and count of shapes ("path FILL N").
inline std::vector<std::string> read_svg(const std::string& svg, const scratch_dir& dir) {
    const fs::path in = dir.path() / "chart.svg";
    std::ofstream(in, std::ios::binary) << svg;
    const char* script =
        "import sys, xml.etree.ElementTree as ET\n"
        "sys.stdout.reconfigure(encoding='utf-8', newline='\\n')\n"
        "ns = '{http://www.w3.org/2000/svg}'\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "print('root', root.tag, root.get('width'), root.get('height'), root.get('viewBox'))\n"
        "for e in root.iter():\n"
        "    if e.tag == ns + 'title': print('title', e.text)\n"
        "    if e.tag == ns + 'text': print('text', e.text)\n"
        "    if e.tag == ns + 'path' and e.get('fill') not in (None, 'none'):\n"
        "        print('path', e.get('fill'), e.get('d').count('M'))\n"
        "    if e.tag == ns + 'polyline': print('line', len(e.get('points').split()))\n";
    return lines_of(python(script, {in.string()}, dir.path()));
}

inline bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// ansilove's picture of a bulletin, as PNG bytes (options such as "-S ", which takes the SAUCE
// record's letters and aspect); and a PNG's size, from its header.
inline ::testing::AssertionResult ansilove_png(const fs::path& in, const fs::path& png, std::string& out,
                                               const std::string& options = "") {
    const std::string cmd = "ansilove -q " + options + "-o '" + png.string() + "' '" + in.string() +
                            "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return ::testing::AssertionFailure() << cmd;
    out = read_file(png);
    if (out.size() <= 24) return ::testing::AssertionFailure() << png << ": no PNG header";
    return ::testing::AssertionSuccess();
}
struct png_size {
    uint32_t width, height;
};
inline png_size size_of_png(const std::string& png) {
    auto be32 = [&](std::size_t at) {  // big-endian, at bytes 16 and 20
        return uint32_t(uint8_t(png[at])) << 24 | uint8_t(png[at + 1]) << 16 | uint8_t(png[at + 2]) << 8 |
               uint8_t(png[at + 3]);
    };
    return {be32(16), be32(20)};
}

// UTF-8 as characters, for comparing with what a terminal shows.
inline std::u32string from_utf8(const std::string& text) {
    std::u32string u;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = uint8_t(text[i]);
        const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = len == 1 ? b : b & (0x7F >> len);
        for (int k = 1; k < len; ++k) c = c << 6 | (uint8_t(text[i + std::size_t(k)]) & 0x3F);
        u += c;
        i += std::size_t(len);
    }
    return u;
}
