// The export's output on Windows: a file replaced whole at once, relative paths from where the
// command started, the identity the board's own files are refused by, bytes to standard output.
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "export/output.h"
#include "support.h"
#include "testing/board_writer.h"

namespace {

namespace fs = std::filesystem;

// The order a directory_iterator gives is unspecified, so the names are sorted to compare equal to
// a list written in alphabetical order.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class WindowsOutput : public ::testing::Test {
protected:
    // The scratch folder is entered first, so "board" and the relative names in the tests land
    // inside it.
    void SetUp() override {
        dir.enter();
        fs::create_directories("board");
    }
    scratch_dir dir;
};

TEST_F(WindowsOutput, AFileIsReplacedWholeAndNothingElseIsLeft) {
    const int here = output_here();
    // The old content is far longer than the 11 bytes that replace it, so a tail left from an
    // overwrite in place would show in the comparison.
    write_file("stats.ans", std::vector<uint8_t>(5000, 'o'));
    ASSERT_TRUE(replace_file(here, "stats.ans", "new\r\nbytes\n", 11));
    EXPECT_EQ(read_file("stats.ans"), "new\r\nbytes\n");  // as they are: no line end translated
    ASSERT_TRUE(replace_file(here, "fresh.html", "<html>", 6));
    EXPECT_EQ(read_file("fresh.html"), "<html>");
    // The whole folder is listed, so a temporary file left by either replacement would fail here.
    EXPECT_EQ(names_in("."), (std::vector<std::string>{"board", "fresh.html", "stats.ans"}));
}

TEST_F(WindowsOutput, ARelativePathIsTakenFromWhereTheCommandStarted) {
    const int here = output_here();
    // The current folder moves after output_here() was taken. Resolved from the new one,
    // "board\\in.txt" would mean board\board\in.txt, a folder that doesn't exist.
    fs::current_path("board");
    ASSERT_TRUE(replace_file(here, "out.txt", "x", 1));
    ASSERT_TRUE(replace_file(here, "board\\in.txt", "y", 1));
    fs::current_path(dir.path());
    EXPECT_EQ(read_file("out.txt"), "x");
    EXPECT_EQ(read_file("board/in.txt"), "y");
    const std::string absolute = (dir.path() / "abs.txt").string();
    fs::current_path("board");
    ASSERT_TRUE(replace_file(here, absolute.c_str(), "z", 1));
    EXPECT_EQ(read_file(absolute), "z");
}

// A failure says why (errno) and leaves what was there as it was, with no temporary file.
TEST_F(WindowsOutput, AFailureLeavesTheOldFile) {
    const int here = output_here();
    write_file("board/keep.ans", {'o', 'l', 'd'});
    ASSERT_TRUE(SetFileAttributesW(L"board\\keep.ans", FILE_ATTRIBUTE_READONLY));
    struct row {
        const char* path;
        int error;
    };
    const row cases[] = {{"board", EISDIR},               // a folder in the file's place
                         {"missing\\out.ans", ENOENT},    // no such folder
                         {"board\\keep.ans", EACCES}};    // read-only: kept
    for (const row& c : cases) {
        // Cleared for each row, so an error left by the row before can't pass for this one's.
        errno = 0;
        EXPECT_FALSE(replace_file(here, c.path, "new", 3)) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
    }
    EXPECT_EQ(read_file("board/keep.ans"), "old");
    EXPECT_EQ(names_in("board"), (std::vector<std::string>{"keep.ans"}));
    // Windows refuses to delete a read-only file, so the attribute is dropped before the scratch
    // folder goes.
    SetFileAttributesW(L"board\\keep.ans", FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsOutput, TheIdentityIsTheOneTheBoardsFilesAreFoundWith) {
    const int here = output_here();
    write_file("board/RENEGADE.DAT", {1});
    host_found where{};
    const int16_t fd = host_open("board\\RENEGADE.DAT", &where);
    ASSERT_GE(fd, 0);
    host_close(fd);
    file_identity id{};
    // The name is spelled in another case than on disk: the identity must follow the file, not the
    // text of its path.
    ASSERT_TRUE(output_identity(here, "board\\renegade.dat", id));
    EXPECT_EQ(id, where.id);
    ASSERT_TRUE(output_identity(here, (dir.path() / "board" / "RENEGADE.DAT").string().c_str(), id));
    EXPECT_EQ(id, where.id);
    EXPECT_FALSE(output_identity(here, "board\\missing.ans", id));
}

TEST(WindowsStdout, BytesGoOutAsTheyAre) {
    HANDLE read_end, write_end;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, write_end);
    // The literal is split because \x1a would otherwise take the "c" as a further hex digit. The
    // five bytes include a line feed, which text mode would turn into two bytes.
    const bool ok = write_stdout("a\nb\x1a" "c", 5);
    SetStdHandle(STD_OUTPUT_HANDLE, saved);
    // With the last write end closed, ReadFile below fails instead of waiting forever if nothing
    // was written.
    CloseHandle(write_end);
    EXPECT_TRUE(ok);
    char buf[16];
    DWORD got = 0;
    ReadFile(read_end, buf, sizeof buf, &got, nullptr);
    EXPECT_EQ(std::string(buf, got), std::string("a\nb\x1a" "c", 5));
    // A reader that has gone: a failure, told as a broken pipe.
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0) && CloseHandle(read_end));
    SetStdHandle(STD_OUTPUT_HANDLE, write_end);
    errno = 0;
    EXPECT_FALSE(write_stdout("x", 1));
    EXPECT_EQ(errno, EPIPE);
    SetStdHandle(STD_OUTPUT_HANDLE, saved);
    CloseHandle(write_end);
}

}  // namespace
