// Builds the host's files from values: for the sample board and for the tests' fixtures.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/hist_data.h"
#include "records/laston_data.h"
#include "records/renegade_data.h"

// Stores text in a host string: its length byte, then its bytes (cut at the capacity).
template <std::size_t N>
void set_text(host_string<N>& s, std::string_view text) {
    const std::size_t n = text.size() < N ? text.size() : N;
    s.len = uint8_t(n);
    std::memcpy(s.ch, text.data(), n);
}

struct day {
    std::string date;
    uint16_t calls = 0, newusers = 0, posts = 0, email = 0, feedback = 0, errors = 0, uploads = 0,
             downloads = 0;
    int32_t uk = 0, dk = 0;
};

inline hist_data make_hist(const day& d) {
    hist_data h{};
    set_text(h.date, d.date);
    h.calls = d.calls;
    h.newusers = d.newusers;
    h.posts = d.posts;
    h.email = d.email;
    h.feedback = d.feedback;
    h.errors = d.errors;
    h.uploads = d.uploads;
    h.downloads = d.downloads;
    h.uk = d.uk;
    h.dk = d.dk;
    return h;
}

struct caller_entry {
    int32_t callernum = 0;
    std::string name, city, baud;
    std::string timeon{};  // the time of the call, as the board writes it ("21:14")
    bool wasnew = false;   // a new user's first call
};

inline laston_data make_caller(const caller_entry& c) {
    laston_data l{};
    l.callernum = c.callernum;
    set_text(l.name, c.name);
    set_text(l.citystate, c.city);
    set_text(l.baud, c.baud);
    set_text(l.timeon, c.timeon);
    l.wasnew = c.wasnew ? 1 : 0;
    return l;
}

// Appended by resize and copy: GCC 12 at -O3 warns falsely (-Wstringop-overflow) on an insert
// into an empty vector.
template <typename T>
void append_bytes(std::vector<uint8_t>& out, const T& record) {
    const std::size_t at = out.size();
    out.resize(at + sizeof record);
    std::memcpy(out.data() + at, &record, sizeof record);
}

inline void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A board's configuration record, changed where it lies.
inline void change_config(const std::filesystem::path& board, const std::function<void(renegade_data&)>& change) {
    renegade_data r;
    std::ifstream(board / "RENEGADE.DAT", std::ios::binary).read(reinterpret_cast<char*>(&r), sizeof r);
    change(r);
    std::vector<uint8_t> bytes;
    append_bytes(bytes, r);
    write_file(board / "RENEGADE.DAT", bytes);
}

inline std::vector<uint8_t> history_bytes(const std::vector<day>& days) {
    std::vector<uint8_t> out;
    for (const day& d : days) append_bytes(out, make_hist(d));
    return out;
}

inline std::vector<uint8_t> laston_bytes(const std::vector<caller_entry>& callers) {
    std::vector<uint8_t> out;
    for (const caller_entry& c : callers) append_bytes(out, make_caller(c));
    return out;
}

// A board's files changed in place, as the board writes them: its configuration read and
// written whole, and a day appended to the history of a board laid out as the sample is
// (rg/data/).
inline renegade_data read_config(const std::filesystem::path& board) {
    renegade_data r;
    std::ifstream(board / "RENEGADE.DAT", std::ios::binary).read(reinterpret_cast<char*>(&r), sizeof r);
    return r;
}

inline void write_config(const std::filesystem::path& board, const renegade_data& r) {
    std::vector<uint8_t> cfg;
    append_bytes(cfg, r);
    write_file(board / "RENEGADE.DAT", cfg);
}

inline void append_day(const std::filesystem::path& board, const hist_data& h) {
    std::vector<uint8_t> day;
    append_bytes(day, h);
    std::ofstream(board / "rg/data/HISTORY.DAT", std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(day.data()), std::streamsize(day.size()));
}
