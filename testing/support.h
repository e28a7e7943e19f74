// Helpers shared by the tests: reading the console model cell by cell, and scratch directories.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "console/console.h"
#include "text/cp437.h"

inline const console::cell& at(int x, int y) { return console::con.cells[y - 1][x - 1]; }

// Code page 437 text written with the glyphs it shows: cp437_text(U"┌──┐").
inline std::string cp437_text(std::u32string_view glyphs) {
    std::string s;
    for (char32_t g : glyphs) s += char(g == U' ' ? ' ' : cp437_code(g));
    return s;
}

// n copies of a character, given as a code page 437 byte or as the glyph it shows.
inline std::string repeat(int n, char c) { return std::string(std::size_t(n < 0 ? 0 : n), c); }
inline std::string repeat(int n, char32_t glyph) { return repeat(n, cp437_text({&glyph, 1})[0]); }

// The characters of row y from column x1 to x2, as code page 437 bytes.
inline std::string text_at(int x1, int y, int x2) {
    std::string s;
    for (int x = x1; x <= x2; ++x) s += char(at(x, y).ch);
    return s;
}

// Checks that text stands from (x, y) in attribute attr, cell by cell.
inline ::testing::AssertionResult cells_are(int x, int y, std::string_view text, int attr) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const console::cell& c = at(x + int(i), y);
        if (c.ch != uint8_t(text[i]) || c.attr != attr)
            return ::testing::AssertionFailure()
                   << "cell (" << x + int(i) << ", " << y << ") holds code " << int(c.ch)
                   << " attr " << int(c.attr) << ", expected code " << int(uint8_t(text[i]))
                   << " attr " << attr << " (row text: \"" << text_at(1, y, 80) << "\")";
    }
    return ::testing::AssertionSuccess();
}

// Checks that columns x1 to x2 of row y are blanks in attribute attr.
inline ::testing::AssertionResult blank(int x1, int y, int x2, int attr) {
    return cells_are(x1, y, std::string(std::size_t(x2 - x1 + 1), ' '), attr);
}

inline ::testing::AssertionResult cursor_is(int x, int y, int attr) {
    const auto& c = console::con;
    if (c.x == x && c.y == y && c.attr == attr) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "cursor (" << c.x << ", " << c.y << ") attr "
                                         << int(c.attr) << ", expected (" << x << ", " << y
                                         << ") attr " << attr;
}

// Joins pieces of text (strings and paths) into one, for command lines. GCC 12 at -O3 warns
// falsely (-Wrestrict) on a literal + a temporary string; appending to one string never does.
inline void append_part(std::string& s, const char* part) { s += part; }
inline void append_part(std::string& s, const std::string& part) { s += part; }
inline void append_part(std::string& s, const std::filesystem::path& part) { s += part.string(); }
template <typename... Parts>
std::string cat(const Parts&... parts) {
    std::string s;
    (append_part(s, parts), ...);
    return s;
}

// A whole file's bytes.
inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A fresh directory, removed afterwards; the test process works inside it while it lives.
class scratch_dir {
public:
    scratch_dir() {
        // A name no one else has: made new, and tried again while it is taken.
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        do {
            path_ = base / ("statscreen-test-" + std::to_string(random() % 1000000000u));
        } while (!std::filesystem::create_directory(path_));
        old_ = std::filesystem::current_path();
    }
    ~scratch_dir() {
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(path_);
    }
    void enter() const { std::filesystem::current_path(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_, old_;
};
