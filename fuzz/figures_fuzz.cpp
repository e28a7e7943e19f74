// Fuzz target: the screen's figures as JSON and as Prometheus's metrics, from a board held in
// memory with any bytes in its three files (the input of the board target).
//
// Input: as fuzz/board_fuzz.cpp's: which files are missing (1 byte), the lengths of RENEGADE.DAT
// and HISTORY.DAT (2 bytes each, little-endian), their bytes, and the rest is LASTON.DAT.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "export/json.h"
#include "export/prom.h"
#include "fuzz/fuzz_support.h"
#include "records/host_files_memory.h"
#include "stats/statscreen.h"

namespace {

[[noreturn]] void fault(std::string_view why) { fuzz::fault("figures", why); }

char json[json_buffer_size];
char prom[prom_buffer_size];

// A reader of JSON's grammar, strict: whether the text is one value and nothing else.
struct json_reader {
    std::string_view t;
    std::size_t at = 0;

    void space() {
        while (at < t.size() && (t[at] == ' ' || t[at] == '\n')) ++at;
    }
    bool take(char c) {
        space();
        if (at < t.size() && t[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    bool word(std::string_view w) {
        space();
        if (t.substr(at, w.size()) != w) return false;
        at += w.size();
        return true;
    }
    bool string() {
        if (!take('"')) return false;
        for (; at < t.size(); ++at) {
            const auto c = uint8_t(t[at]);
            if (c == '"') {
                ++at;
                return true;
            }
            if (c < 32) return false;
            if (c == '\\') {
                ++at;
                if (at >= t.size() || (t[at] != '"' && t[at] != '\\')) return false;  // the only escapes
            }
        }
        return false;
    }
    bool number() {
        space();
        const std::size_t from = at;
        if (at < t.size() && t[at] == '-') ++at;
        if (at >= t.size() || t[at] < '0' || t[at] > '9') return false;
        if (t[at] == '0' && at + 1 < t.size() && t[at + 1] >= '0' && t[at + 1] <= '9') return false;
        while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
        return at > from;
    }
    bool value(int depth) {
        if (depth > 8) return false;
        space();
        if (at >= t.size()) return false;
        switch (t[at]) {
        case '{':
            ++at;
            if (take('}')) return true;
            do {
                if (!string() || !take(':') || !value(depth + 1)) return false;
            } while (take(','));
            return take('}');
        case '[':
            ++at;
            if (take(']')) return true;
            do {
                if (!value(depth + 1)) return false;
            } while (take(','));
            return take(']');
        case '"': return string();
        case 't': return word("true");
        case 'f': return word("false");
        case 'n': return word("null");
        default: return number();
        }
    }
};

bool metric_name(std::string_view s) {
    if (s.substr(0, 11) != "statscreen_" || s.size() == 11) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
    return true;
}

// Each line of the metrics is a HELP, a TYPE gauge or a sample of an integer, the board's label
// escaped as the format asks, and a sample follows its own TYPE line.
void check_prom(std::string_view t) {
    std::string_view typed;
    int families = 0;
    while (!t.empty()) {
        const std::size_t end = t.find('\n');
        if (end == t.npos) fault("a line of metrics without its line end");
        const std::string_view line = t.substr(0, end);
        t.remove_prefix(end + 1);
        if (line.substr(0, 7) == "# HELP ") {
            const std::size_t blank = line.find(' ', 7);
            if (blank == line.npos || !metric_name(line.substr(7, blank - 7))) fault("a HELP of no metric");
            if (line.find('\\') != line.npos) fault("a backslash in a HELP");
            continue;
        }
        if (line.substr(0, 7) == "# TYPE ") {
            if (line.substr(line.size() - 6) != " gauge" || !metric_name(line.substr(7, line.size() - 13)))
                fault("a TYPE that is no gauge's");
            typed = line.substr(7, line.size() - 13);
            ++families;
            continue;
        }
        const std::size_t brace = line.find("{board=\"");
        if (brace == line.npos || line.substr(0, brace) != typed) fault("a sample of another metric than its TYPE's");
        std::size_t at = brace + 8;
        for (; at < line.size() && line[at] != '"'; ++at)
            if (line[at] == '\\') {
                ++at;
                if (at >= line.size() || (line[at] != '\\' && line[at] != '"' && line[at] != 'n'))
                    fault("an escape the format has not");
            }
        if (line.substr(at, 3) != "\"} ") fault("a label left open");
        std::string_view v = line.substr(at + 3);
        if (!v.empty() && v[0] == '-') v.remove_prefix(1);
        if (v.empty() || v.find_first_not_of("0123456789") != v.npos) fault("a sample that is no integer");
    }
    if (families != 31) fault("another number of gauges");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::input in{data, size};
    fuzz::hold_board(in);
    console::reset();
    const board_run& run = draw_statscreen();
    if (run.failure) return 0;  // nothing is written of a board that fails

    const std::size_t j = encode_json(run, "2026-12-22T14:03:07+01:00", json);
    if (j > json_buffer_size) fault("JSON overflow");
    const std::string_view doc(json, j);
    std::size_t bad;
    if (!fuzz::clean_utf8(doc, &bad)) fault("the JSON is no clean UTF-8");
    json_reader r{doc};
    if (!r.value(0)) fault("the JSON is not JSON");
    r.space();
    if (r.at != doc.size()) fault("more than one JSON value");

    const std::size_t p = encode_prom(run, prom);
    if (p > prom_buffer_size) fault("metrics overflow");
    const std::string_view metrics(prom, p);
    if (!fuzz::clean_utf8(metrics, &bad)) fault("the metrics are no clean UTF-8");
    check_prom(metrics);
    return 0;
}
