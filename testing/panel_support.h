// Running a panel on fixture files, and checking whole rows of the model cell by cell.
#pragma once

#include <string>
#include <vector>

#include "records/host_files.h"
#include "testing/support.h"
#include "testing/board_writer.h"

struct item {
    int x;
    std::string text;
    int attr;
};

// Every item of row y stands where it should, in its attribute, and every other cell of the row
// is untouched (a blank in the start attribute). Later items overwrite earlier ones.
inline void expect_row(int y, const std::vector<item>& items) {
    std::string want(80, ' ');
    std::vector<int> attr(80, console::start_attr);
    for (const item& it : items)
        for (std::size_t i = 0; i < it.text.size(); ++i) {
            want[std::size_t(it.x - 1) + i] = it.text[i];
            attr[std::size_t(it.x - 1) + i] = it.attr;
        }
    for (int x = 1; x <= 80; ++x) {
        const console::cell& c = at(x, y);
        ASSERT_TRUE(c.ch == uint8_t(want[std::size_t(x - 1)]) && c.attr == attr[std::size_t(x - 1)])
            << "row " << y << " column " << x << ": code " << int(c.ch) << " attr "
            << int(c.attr) << ", expected '" << want[std::size_t(x - 1)] << "' attr "
            << attr[std::size_t(x - 1)] << "\n  shown:    \"" << text_at(1, y, 80)
            << "\"\n  expected: \"" << want << "\"";
    }
}

inline void expect_blank_row(int y) { expect_row(y, {}); }

// Writes bytes to a file in the scratch directory and opens it as the program would.
inline int16_t open_fixture(const scratch_dir& dir, const char* name,
                            const std::vector<uint8_t>& bytes) {
    write_file(dir.path() / name, bytes);
    return host_open((dir.path() / name).string().c_str());
}

// The panel closed the file: its handle no longer seeks.
inline void expect_closed(int16_t fd) {
    EXPECT_EQ(host_seek(fd, 0, 0), -1) << "the file is still open";
}
