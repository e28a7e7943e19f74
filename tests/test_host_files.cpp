// Finding the host's files from its DOS-style paths, read-only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>

#include "records/host_files.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// Parent directories are made first because an ofstream can't create them. The content goes in
// with no newline added, so "config" makes a file of exactly 6 bytes, which the seek test counts
// on.
void touch(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
}

// Takes over the descriptor and closes it, so the caller must not use it again. One read of at
// most 64 bytes is enough for these short files; a failed read (a negative count) comes back as an
// empty string.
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
        // Two names differing only in case, in one directory: this needs a case-sensitive file
        // system.
        touch(dir.path() / "board/Exact/history.dat", "lower");
        touch(dir.path() / "board/Exact/HISTORY.DAT", "upper");
        touch(dir.path() / "board/RENEGADE.DAT", "config");
        // The empty file is there only so that board/sub exists to be entered below.
        touch(dir.path() / "board/sub/x", "");
        // A directory under a data file's name, for the lookup that must refuse it.
        fs::create_directories(dir.path() / "board/adir/LASTON.DAT");
        // The current directory belongs to the whole process; lookups start here, one level below
        // the board's files.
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
        {"C:\\NOWHERE\\HISTORY.DAT", nullptr},
        {"HISTORY.DAT", nullptr},                // the current directory holds none
        {"", nullptr},
    };
    for (const row& c : cases) {
        const int16_t fd = host_open(c.path);
        if (c.content == nullptr) {
            EXPECT_EQ(fd, -1) << c.path;
            if (fd >= 0) host_close(fd);
        } else {
            // Stops the test here, so read_all never gets a bad descriptor.
            ASSERT_GE(fd, 0) << c.path;
            EXPECT_EQ(read_all(fd), c.content) << c.path;
        }
    }
}

TEST_F(HostFiles, FilesAreOpenedReadOnly) {
    const int16_t fd = host_open("\\RG\\DATA\\HISTORY.DAT");
    ASSERT_GE(fd, 0);
    // The access mode is a field, not a flag: O_RDONLY is 0 on Linux, so it has to be masked out
    // and compared.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_LT(write(fd, "x", 1), 0);
    host_close(fd);
}

TEST_F(HostFiles, SeekTellAndShortReads) {
    const int16_t fd = host_open("..\\RENEGADE.DAT");
    ASSERT_GE(fd, 0);
    // Origin 2 counts from the end and 0 from the start, as with lseek: 6 + 0 gives 6.
    EXPECT_EQ(host_seek(fd, 0, 2), 6);
    EXPECT_EQ(host_tell(fd), 6);
    EXPECT_EQ(host_seek(fd, 2, 0), 2);
    char buf[10];
    EXPECT_EQ(host_read(fd, buf, 10), 4);  // only what is there
    EXPECT_EQ(std::string(buf, 4), "nfig");
    // At the end of the file a read gives 0, not an error.
    EXPECT_EQ(host_read(fd, buf, 10), 0);
    host_close(fd);
}

}  // namespace
