// Finding the host's files from its DOS-style paths, read-only.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>

#include "records/host_files.h"
#include "testing/support.h"

namespace fs = std::filesystem;

namespace {

void touch(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
}

std::string read_all(int16_t fd) {
    char buf[64];
    const int32_t n = host_read(fd, buf, sizeof buf);
    host_close(fd);
    return std::string(buf, std::size_t(n > 0 ? n : 0));
}

class HostFiles : public ::testing::Test {
protected:
    void SetUp() override {
        touch(dir.path() / "board/rg/data/HISTORY.DAT", "hist");
        touch(dir.path() / "board/Exact/history.dat", "lower");
        touch(dir.path() / "board/Exact/HISTORY.DAT", "upper");
        touch(dir.path() / "board/RENEGADE.DAT", "config");
        touch(dir.path() / "board/sub/x", "");
        fs::create_directories(dir.path() / "board/adir/LASTON.DAT");
        // Case variants: the first in byte order has only the history, the next the callers.
        touch(dir.path() / "board/Two/history.dat", "first");
        touch(dir.path() / "board/tWo/LASTON.DAT", "second");
        touch(dir.path() / "board/tWo/HISTORY.DAT", "not reached");
        touch(dir.path() / "board/D\xc3\x84TA/HISTORY.DAT", "utf-8");  // DÄTA
        touch(dir.path() / "board/d\xc3\xb6s/HISTORY.DAT", "lower");  // dös
        touch(dir.path() / "board/az/HISTORY.DAT", "the first and last letters");
        touch(dir.path() / "board/\xc5\xb8/HISTORY.DAT", "capital y with diaeresis");  // Ÿ
        // Exact names that lead nowhere, beside other cases that lead to the file.
        fs::create_directories(dir.path() / "board/DEAD/DATA");
        touch(dir.path() / "board/dead/data/HISTORY.DAT", "past the dead end");
        touch(dir.path() / "board/FLAT", "a file, no directory");
        touch(dir.path() / "board/flat/HISTORY.DAT", "beside the file");
        fs::create_directories(dir.path() / "board/bdir/LASTON.DAT");
        touch(dir.path() / "board/bdir/laston.dat", "the file, not the directory");
        // Names stored decomposed (NFD): a letter, then its combining mark.
        touch(dir.path() / "board/E\xcc\x81te\xcc\x81/HISTORY.DAT", "decomposed");  // Été
        touch(dir.path() / "board/nai\xcc\x88" "f/LASTON.DAT", "decomposed");        // naïf
        touch(dir.path() / "board/O\xcc\x81L/HISTORY.DAT", "another accent");        // ÓL
        // U+40041, whose last 18 bits would read as 'A' without its lead byte's.
        touch(dir.path() / "board/\xf1\x80\x81\x81/LASTON.DAT", "far plane");
        // O and V in overlong forms, as a filter of the short forms would let them by.
        touch(dir.path() / "board/\xe0\x81\x8f\xe0\x81\x96/LASTON.DAT", "overlong");
        // Code page 437 signs above 127, written in UTF-8: £½Ç░₧.
        touch(dir.path() / "board/\xc2\xa3\xc2\xbd\xc3\x87\xe2\x96\x91\xe2\x82\xa7/HISTORY.DAT", "signs");

        // Tails of a path, tried in the current directory after the whole path: the board's
        // folder copied whole. The whole path comes first where it leads to the file.
        touch(dir.path() / "board/sub/Tail/T.DAT", "the second tail, another case");
        touch(dir.path() / "board/sub/RG/TAIL/T.DAT", "the first tail");
        touch(dir.path() / "board/sub/DATA/HISTORY.DAT", "a tail behind the whole path");
        touch(dir.path() / "board/sub/T.DAT", "a name alone");
        touch(dir.path() / "board/sub/ONLY/TAIL.DAT", "only a tail");
        touch(dir.path() / "board/sub/D/HISTORY.DAT", "a directory of one letter");
        fs::current_path(dir.path() / "board/sub");
    }
    scratch_dir dir;
};

TEST_F(HostFiles, DosPathsAreFoundUnderTheCurrentDirectoryOrItsAncestors) {
    struct row {
        const char* path;
        const char* content;  // nullptr: can't be opened
    };
    const row cases[] = {
        {"C:\\RG\\DATA\\HISTORY.DAT", "hist"},   // drive dropped, case ignored, found above
        {"c:\\rg\\data\\history.dat", "hist"},
        {"\\RG\\DATA\\HISTORY.DAT", "hist"},
        {"/rg/data/HISTORY.DAT", "hist"},
        {"C:RG\\DATA\\HISTORY.DAT", "hist"},     // drive-relative: the rest is absolute
        {"..\\RG\\DATA\\HISTORY.DAT", "hist"},   // relative to the current directory
        {"..\\RENEGADE.DAT", "config"},
        {"\\EXACT\\HISTORY.DAT", "upper"},       // an exact match wins over another case
        {"\\Exact\\history.dat", "lower"},
        {"C:\\RG\\DATAHISTORY.DAT", nullptr},    // no closing separator
        {"C:\\RG\\DATA\\", nullptr},             // a directory is no file
        {"\\ADIR\\LASTON.DAT", nullptr},
        {"..\\RENEGADE.DAT\\X", nullptr},          // a file where a directory must be
        {"C:\\NOWHERE\\HISTORY.DAT", nullptr},
        {"\\TWO\\HISTORY.DAT", "first"},           // Two, the first variant, leads there
        {"\\TWO\\LASTON.DAT", "second"},           // Two doesn't: then tWo
        {"\\D\x8eTA\\HISTORY.DAT", "utf-8"},      // code page 437 Ä, as UTF-8
        {"\\D\x94S\\HISTORY.DAT", "lower"},       // code page 437 ö, as UTF-8 lower case
        {"\\D\x99S\\HISTORY.DAT", "lower"},       // code page 437 Ö, its upper case
        {"\\AZ\\HISTORY.DAT", "the first and last letters"},  // A and Z folded as the rest
        {"\\\x98\\HISTORY.DAT", "capital y with diaeresis"},  // code page 437 ÿ, whose capital it lacks
        {"\\DEAD\\DATA\\HISTORY.DAT", "past the dead end"},  // exact DEAD/DATA is empty
        {"\\FLAT\\HISTORY.DAT", "beside the file"},          // exact FLAT is a file
        {"\\BDIR\\LASTON.DAT", "the file, not the directory"},
        {"\\\x90T\x82\\HISTORY.DAT", "decomposed"},        // code page 437 Été, as NFD
        {"\\\x82T\x82\\HISTORY.DAT", "decomposed"},        // étÉ: case folded too
        {"\\NA\x8b" "F\\LASTON.DAT", "decomposed"},         // NAïF
        {"\\\x99L\\HISTORY.DAT", nullptr},                  // ÖL is not ÓL
        {"\\A\\LASTON.DAT", nullptr},                            // U+40041 is no A
        {"\\OV\\LASTON.DAT", nullptr},                           // an overlong form is no letter
        {"\\\x9c\xab\x80\xb0\x9e\\HISTORY.DAT", "signs"},       // £½Ç░₧
        {"\\\x9c\xab\x87\xb0\x9e\\HISTORY.DAT", "signs"},       // £½ç░₧: Ç's case folded
        {"\\\x9c\xab\x80\xb1\x9e\\HISTORY.DAT", nullptr},       // ▒ is not ░
        {"HISTORY.DAT", nullptr},                // the current directory holds none
        {"", nullptr},
        // The board's folder copied whole: the path's tails in the current directory.
        {"C:\\BBS\\RG\\TAIL\\T.DAT", "the first tail"},
        {"C:\\BBS\\XX\\TAIL\\T.DAT", "the second tail, another case"},
        {"C:\\RG\\DATA\\HISTORY.DAT", "hist"},               // the whole path first, even above
        {"\\X\\Y\\ONLY\\TAIL.DAT", "only a tail"},
        {"C:\\X\\T.DAT", nullptr},                 // a file's name is never a tail alone
        {"X\\ONLY\\TAIL.DAT", nullptr},             // a relative path has no tails
        {"C:\\RG\\..\\RG\\DATA\\.\\HISTORY.DAT", "hist"},  // tidied: RG\DATA\HISTORY.DAT
        {"C:\\..\\RG\\DATA\\HISTORY.DAT", "hist"},         // above the root is the root
    };
    for (const row& c : cases) {
        const int16_t fd = host_open(c.path);
        if (c.content == nullptr) {
            EXPECT_EQ(fd, -1) << c.path;
            if (fd >= 0) host_close(fd);
        } else {
            EXPECT_GE(fd, 0) << c.path;
            if (fd >= 0) {
                EXPECT_EQ(read_all(fd), c.content) << c.path;
            }
        }
    }
}

// Each file is looked for by itself: the files of two case variants of a directory are both
// found, and the lookup says where each was and which file it is.
TEST_F(HostFiles, EachFileIsFoundWhereItIsAndSaysWhere) {
    int16_t fd = host_open("C:\\TWO\\HISTORY.DAT");
    EXPECT_EQ(read_all(fd), "first");
    fd = host_open("C:\\TWO\\LASTON.DAT");
    EXPECT_EQ(read_all(fd), "second");
    host_found where;
    fd = host_open("C:\\RG\\DATA\\HISTORY.DAT", &where);
    EXPECT_EQ(read_all(fd), "hist");
    ASSERT_TRUE(where.found);  // where it was, and which file
    EXPECT_EQ(std::string(where.path), "../rg/data/HISTORY.DAT");
    struct stat st;
    ASSERT_EQ(stat("../rg/data/HISTORY.DAT", &st), 0);
    EXPECT_EQ(where.id, (file_identity{uint64_t(st.st_dev), uint64_t(st.st_ino)}));
    fd = host_open("C:\\RG\\DATA\\RENEGADE.DAT", &where);
    EXPECT_EQ(fd, -1);  // not in the data directory, nor anywhere else under that path
    EXPECT_FALSE(where.found);
}

// Which of the lookup's places found a file, for the messages that say so, and whether the
// directory it was found in was the first the lookup came to.
TEST_F(HostFiles, EachFileSaysWhichPlaceFoundIt) {
    struct row {
        const char* path;
        host_place place;
        int levels;
        bool other_case, first_directory;
    };
    const row cases[] = {
        {"..\\RENEGADE.DAT", host_place::as_written, 0, false, true},
        {"C:\\RG\\DATA\\HISTORY.DAT", host_place::above, 1, true, true},
        {"\\EXACT\\HISTORY.DAT", host_place::above, 1, true, true},  // Exact
        {"\\TWO\\HISTORY.DAT", host_place::above, 1, true, true},   // Two, the first variant
        {"\\TWO\\LASTON.DAT", host_place::above, 1, true, false},   // after Two without it
        {"\\DEAD\\DATA\\HISTORY.DAT", host_place::above, 1, true, false},
        {"C:\\BBS\\RG\\TAIL\\T.DAT", host_place::beside, 1, false, true},
        {"C:\\BBS\\XX\\TAIL\\T.DAT", host_place::beside, 2, true, true},
        {"C:\\X\\Y\\DATA\\HISTORY.DAT", host_place::beside, 2, false, true},
    };
    for (const row& c : cases) {
        host_found where;
        const int16_t fd = host_open(c.path, &where);
        ASSERT_GE(fd, 0) << c.path;
        host_close(fd);
        EXPECT_EQ(where.way.place, c.place) << c.path;
        EXPECT_EQ(where.way.levels, c.levels) << c.path;
        EXPECT_EQ(where.way.other_case, c.other_case) << c.path;
        EXPECT_EQ(where.way.first_directory, c.first_directory) << c.path;
    }
}

// A file looked for beside another of the same DOS directory is the file the whole lookup finds:
// in the other's directory where that was the first the lookup came to, else wherever the
// lookup's order finds it first.
TEST_F(HostFiles, AFileBesideAnotherIsTheOneTheWholeLookupFinds) {
    touch(dir.path() / "board/Three/LASTON.DAT", "earlier, without a history");
    touch(dir.path() / "board/tHree/HISTORY.DAT", "history");
    touch(dir.path() / "board/tHree/LASTON.DAT", "later, beside the history");
    touch(dir.path() / "board/rg/data/laston.dat", "another case, beside the history");
    struct row {
        const char* near;  // the file found first
        const char* path;  // then this one, beside it
        const char* content;
    };
    const row cases[] = {
        {"\\RG\\DATA\\HISTORY.DAT", "\\RG\\DATA\\LASTON.DAT", "another case, beside the history"},
        {"\\TWO\\HISTORY.DAT", "\\TWO\\LASTON.DAT", "second"},  // not in Two: on to tWo
        {"\\THREE\\HISTORY.DAT", "\\THREE\\LASTON.DAT", "earlier, without a history"},
        {"\\RG\\DATA\\HISTORY.DAT", "\\RG\\DATA\\NOWHERE.DAT", nullptr},
    };
    for (const row& c : cases) {
        host_found near, where, whole;
        int16_t fd = host_open(c.near, &near);
        ASSERT_GE(fd, 0) << c.near;
        host_close(fd);
        fd = host_open_beside(near, c.path, &where);
        const int16_t by_itself = host_open(c.path, &whole);
        if (c.content == nullptr) {
            EXPECT_EQ(fd, -1) << c.path;
            EXPECT_FALSE(where.found) << c.path;
        } else {
            ASSERT_GE(fd, 0) << c.path;
            EXPECT_EQ(read_all(fd), c.content) << c.path;
            EXPECT_EQ(std::string(where.path), whole.path) << c.path;
            EXPECT_EQ(where.id, whole.id) << c.path;
        }
        if (by_itself >= 0) host_close(by_itself);
    }
}

TEST_F(HostFiles, DirectoriesAreFoundByTheSameRules) {
    struct row {
        const char* path;
        const char* found;         // nullptr: none
        std::size_t size = 4096;   // of the caller's buffer
    };
    const row cases[] = {
        {"C:\\RG\\DATA\\", "../rg/data"}, {"\\rg\\data", "../rg/data"},
        {"", "."},                            {"C:\\", "."},
        {"..\\SUB\\", "../sub"},           {"\\NOWHERE\\", nullptr},
        {"\\RENEGADE.DAT\\", nullptr},
        // A path that doesn't fit the caller's buffer, with its end, is none.
        {"C:\\RG\\DATA\\", nullptr, 10}, {"C:\\RG\\DATA\\", "../rg/data", 11},
        {"C:\\BBS\\RG\\TAIL\\", "RG/TAIL"}, {"C:\\BBS\\XX\\TAIL\\", "Tail"},
        {"C:\\X\\TAIL\\", "Tail"},
        // A name of one letter is looked up as any other, never taken for the drive's root.
        {"D\\", "D"}, {"d\\", "D"}, {"X\\", nullptr},
    };
    for (const row& c : cases) {
        char out[4096 + 8];
        std::memset(out, 'x', sizeof out);
        const bool ok = host_find_dir(c.path, out, c.size);
        EXPECT_EQ(ok, c.found != nullptr) << c.path << " in " << c.size;
        if (ok && c.found) {
            EXPECT_EQ(std::string(out), c.found) << c.path;
        }
        EXPECT_EQ(std::string(out + c.size, 8), "xxxxxxxx") << "written past the buffer: " << c.path;
    }
}

TEST_F(HostFiles, FilesAreOpenedReadOnly) {
    const int16_t fd = host_open("\\RG\\DATA\\HISTORY.DAT");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_LT(write(fd, "x", 1), 0);
    host_close(fd);
}

TEST_F(HostFiles, SeekTellAndShortReads) {
    const int16_t fd = host_open("..\\RENEGADE.DAT");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(host_seek(fd, 0, SEEK_END), 6);
    EXPECT_EQ(host_tell(fd), 6);
    EXPECT_EQ(host_seek(fd, 2, SEEK_SET), 2);
    char buf[10];
    EXPECT_EQ(host_read(fd, buf, 10), 4);  // only what is there
    EXPECT_EQ(std::string(buf, 4), "nfig");
    EXPECT_EQ(host_read(fd, buf, 10), 0);
    host_close(fd);
}

}  // namespace
