// The board's files as the export looks them up: an output the board would read as its own is
// refused.
#include <gtest/gtest.h>

#include "tests/export/export_support.h"

namespace {

// Which files the board's lookup opens now, as the driver finds them.
struct board_lookup {
    bool complete;
    file_identity id[board_file_count];
};

board_lookup look_up_board(const fs::path& board) {
    const fs::path here = fs::current_path();
    fs::current_path(board);
    console::reset();
    const board_run& run = draw_statscreen();
    board_lookup b{run.failure == nullptr, {}};
    for (int i = 0; i < board_file_count; ++i) b.id[i] = run.files[i].id;
    fs::current_path(here);
    return b;
}

// A file at OUTPUT that the board's lookup would open as one of its own (an exact name comes
// before a case variant, variants come in byte order, the current directory before its
// ancestors), or that would keep the lookup from its file, is refused as the board's own files
// are. Each answer is checked against the lookup itself: a refused file, made by hand, changes
// what the board reads; an accepted one, written, doesn't.
TEST(ExportLookup, AnOutputTheBoardWouldReadAsItsOwnIsRefused) {
    enum class layout {
        sample,    // RENEGADE.DAT, rg/data/HISTORY.DAT and LASTON.DAT
        lower,     // renegade.dat, rg/data/history.dat and laston.dat
        ancestor,  // the same in top/board/ and top/rg/data/, which C:\RG\DATA\ leads to
        glued,     // a data path without its closing separator, C:\RG\DATA\ñ in code page 437:
                   // rg/data/ñHISTORY.DAT and ñLASTON.DAT, their ñ written in UTF-8
    };
    struct row {
        layout board;
        const char* output;  // from the board's directory, where the command runs
        const char* dirs;    // made first, from there, or nullptr
        const char* own;     // the file named in the refusal, or nullptr: written
        bool hides;
    };
    const row cases[] = {
        {layout::lower, "RENEGADE.DAT", nullptr, "renegade.dat", false},
        {layout::lower, "Renegade.Dat", nullptr, "renegade.dat", false},
        {layout::lower, "renegade.dat", nullptr, "renegade.dat", false},
        {layout::lower, "rg/data/HISTORY.DAT", nullptr, "rg/data/history.dat", false},
        {layout::lower, "rg/data/Laston.dat", nullptr, "rg/data/laston.dat", false},
        {layout::lower, "rg/data/LASTON.DAT.old", nullptr, nullptr, false},
        // A name that is no directory is passed by, exact or not: the lookup goes on to the
        // other cases.
        {layout::lower, "RG", nullptr, nullptr, false},
        {layout::lower, "rg/DATA", nullptr, nullptr, false},
        {layout::lower, "Rg", nullptr, nullptr, false},
        {layout::lower, "rg/Data", nullptr, nullptr, false},
        {layout::lower, "stats.ans", nullptr, nullptr, false},
        {layout::ancestor, "RG/DATA/HISTORY.DAT", "RG/DATA", "../rg/data/history.dat", false},
        {layout::ancestor, "rg/data/laston.dat", "rg/data", "../rg/data/laston.dat", false},
        {layout::ancestor, "../rg/data/History.dat", nullptr, "../rg/data/history.dat", false},
        {layout::ancestor, "../rg/data/stats.ans", nullptr, nullptr, false},
        {layout::ancestor, "../RG", nullptr, nullptr, false},
        {layout::ancestor, "RENEGADE.DAT.new", nullptr, nullptr, false},
        {layout::sample, "renegade.dat", nullptr, nullptr, false},
        {layout::sample, "rg/data/history.dat", nullptr, nullptr, false},
        {layout::sample, "RG", nullptr, nullptr, false},
        // Above the board's directory: the board's own files are nearer.
        {layout::sample, "../RG/DATA/HISTORY.DAT", "../RG/DATA", nullptr, false},
        // Ñ in code page 437, a byte above ñ's: a case of the name first in byte order. (The
        // message shows the byte that is no UTF-8 as its glyph, Ñ.)
        {layout::glued, "rg/data/\xa5HISTORY.DAT", nullptr, "rg/data/\xc3\xb1HISTORY.DAT", false},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.output);
        scratch_dir dir;
        fs::path board = dir.path() / "board";
        if (c.board == layout::ancestor) board = dir.path() / "top/board";
        fs::create_directories(board.parent_path());
        fs::copy(sample, board, fs::copy_options::recursive);
        if (c.board == layout::lower || c.board == layout::ancestor) {
            fs::rename(board / "RENEGADE.DAT", board / "renegade.dat");
            fs::rename(board / "rg/data/HISTORY.DAT", board / "rg/data/history.dat");
            fs::rename(board / "rg/data/LASTON.DAT", board / "rg/data/laston.dat");
        }
        if (c.board == layout::ancestor) fs::rename(board / "rg", board / "../rg");
        if (c.board == layout::glued) {
            renegade_data r;
            std::ifstream(board / "RENEGADE.DAT", std::ios::binary).read(reinterpret_cast<char*>(&r), sizeof r);
            set_text(r.datapath, "C:\\RG\\DATA\\\xa4");
            std::vector<uint8_t> config;
            append_bytes(config, r);
            write_file(board / "RENEGADE.DAT", config);
            for (const char* f : {"HISTORY.DAT", "LASTON.DAT"})
                fs::rename(board / "rg/data" / f, board / "rg/data" / (std::string("\xc3\xb1") + f));
        }
        if (c.dirs) fs::create_directories(board / c.dirs);
        const board_lookup before = look_up_board(board);
        ASSERT_TRUE(before.complete);
        const fs::path out = board / c.output;
        const bool existed = fs::exists(out);

        const command_result r = export_run({"ans", c.output}, board);
        EXPECT_EQ(exit_code(r.status), c.own ? 2 : 0);
        std::string shown = c.output;
        if (const auto at = shown.find('\xa5'); at != std::string::npos) shown.replace(at, 1, "\xc3\x91");
        EXPECT_EQ(r.err, c.own ? cat("statscreen-export: ", shown, c.hides ? " would hide" : " is",
                                     " the board's own ", c.own, ": the board is never written\n")
                               : "");
        if (existed) {
            EXPECT_TRUE(c.own) << "an existing file was accepted";
            continue;  // the board's own file, as it is: refused by what it is
        }
        if (c.own) {
            EXPECT_FALSE(fs::exists(out));
            std::ofstream(out) << "made by hand";
        }
        const board_lookup after = look_up_board(board);
        bool changed = !after.complete;
        for (int i = 0; i < board_file_count; ++i)
            changed = changed || !(after.id[i] == before.id[i]);
        EXPECT_EQ(changed, c.own != nullptr) << "the lookup disagrees";
    }
}

}  // namespace
