// The board's files on Windows: the data path as a Windows path, code page 437 names through
// UTF-16, which file a file is, reads and seeks as the panels use them, and paths of any length
// Windows allows, taken from the board's folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "records/host_files.h"
#include "records/wide_path_win.h"
#include "testing/support.h"
#include "testing/board_writer.h"
#include "testing/win_support.h"

namespace {

namespace fs = std::filesystem;

class WindowsFiles : public ::testing::Test {
protected:
    void SetUp() override { dir.enter(); }
    // The scratch directory as a Windows path, with its closing backslash.
    std::string here() const { return dir.path().string() + "\\"; }
    scratch_dir dir;
};

TEST_F(WindowsFiles, TheDataPathIsAWindowsPathAsTheBoardWroteIt) {
    write_file(fs::path("DATA") / "HISTORY.DAT", {1, 2, 3});
    write_file(fs::path(u"D\u00c4TA") / "HISTORY.DAT", {4, 5});
    struct row {
        std::string path, found;
    };
    const row cases[] = {
        {"DATA\\HISTORY.DAT", "DATA\\HISTORY.DAT"},
        {"DATA/HISTORY.DAT", "DATA/HISTORY.DAT"},
        {"data\\history.dat", "data\\history.dat"},  // the file system ignores case
        {".\\DATA\\HISTORY.DAT", ".\\DATA\\HISTORY.DAT"},
        {here() + "DATA\\HISTORY.DAT", here() + "DATA\\HISTORY.DAT"},
        {here().substr(2) + "DATA\\HISTORY.DAT", here().substr(2) + "DATA\\HISTORY.DAT"},  // \... on this drive
        // Code page 437: the byte 142 is Ä, opened as U+00C4 and told in UTF-8.
        {"D\x8eTA\\HISTORY.DAT", "D\xc3\x84TA\\HISTORY.DAT"},
        {"d\x84ta\\HISTORY.DAT", "d\xc3\xa4ta\\HISTORY.DAT"},  // ä, the same letter's other case
    };
    for (const row& c : cases) {
        host_found where{};
        const int16_t fd = host_open(c.path.c_str(), &where);
        ASSERT_GE(fd, 0) << c.path;
        EXPECT_TRUE(where.found) << c.path;
        EXPECT_EQ(std::string(where.path), c.found) << c.path;
        host_close(fd);
    }
}

TEST_F(WindowsFiles, WhatIsNoFileIsNotOpened) {
    fs::create_directories("DATA");
    for (const char* path : {"DATA", "DATA\\", "MISSING.DAT", "DATA\\HISTORY.DAT", "NUL", "CON",
                             "\\\\.\\pipe\\statscreen-none", "", "A\x01" "B"}) {
        host_found where{};
        where.found = true;
        EXPECT_EQ(host_open(path, &where), -1) << path;
        EXPECT_FALSE(where.found) << path;
    }
}

TEST_F(WindowsFiles, AFileIsKnownByItsVolumeAndIndexWhateverItsName) {
    write_file("RENEGADE.DAT", {1});
    write_file("OTHER.DAT", {1});
    ASSERT_TRUE(CreateHardLinkW(L"LINKED.DAT", L"RENEGADE.DAT", nullptr));
    auto id_of = [](const std::string& path) {
        host_found where{};
        const int16_t fd = host_open(path.c_str(), &where);
        EXPECT_GE(fd, 0) << path;
        host_close(fd);
        return where.id;
    };
    const file_identity id = id_of("RENEGADE.DAT");
    EXPECT_EQ(id_of("renegade.dat"), id);
    EXPECT_EQ(id_of(here() + "RENEGADE.DAT"), id);
    EXPECT_EQ(id_of("LINKED.DAT"), id);
    EXPECT_NE(id_of("OTHER.DAT"), id);
    EXPECT_NE(id.volume, 0u);
}

// As lseek: a position before the start is refused and the file stays where it was.
TEST_F(WindowsFiles, ReadsAndSeeksAsThePanelsUseThem) {
    write_file("HISTORY.DAT", {10, 11, 12, 13, 14});
    const int16_t fd = host_open("HISTORY.DAT");
    ASSERT_GE(fd, 0);
    char buf[8] = {};
    EXPECT_EQ(host_read(fd, buf, 2), 2);
    EXPECT_EQ(buf[0], 10);
    EXPECT_EQ(host_tell(fd), 2);
    EXPECT_EQ(host_seek(fd, -45, 2), -1);
    EXPECT_EQ(host_tell(fd), 2);
    EXPECT_EQ(host_seek(fd, -2, 2), 3);
    EXPECT_EQ(host_read(fd, buf, 8), 2);  // fewer at the end
    EXPECT_EQ(buf[1], 14);
    EXPECT_EQ(host_read(fd, buf, 8), 0);
    EXPECT_EQ(host_seek(fd, 0, 0), 0);
    EXPECT_EQ(host_read(fd, buf, 8), 5);
    host_close(fd);
    EXPECT_EQ(host_read(fd, buf, 1), 0);  // closed: nothing, and nothing breaks
}

// Files stay open for the board to write, rename and delete while they are read.
TEST_F(WindowsFiles, TheBoardGoesOnWritingItsFilesWhileTheyAreRead) {
    write_file("LASTON.DAT", {1, 2, 3});
    const int16_t fd = host_open("LASTON.DAT");
    ASSERT_GE(fd, 0);
    const HANDLE h = CreateFileW(L"LASTON.DAT", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(h);
    EXPECT_TRUE(MoveFileExW(L"LASTON.DAT", L"LASTON.OLD", MOVEFILE_REPLACE_EXISTING)) << GetLastError();
    host_close(fd);
}

TEST(WindowsPaths, TheDirectoryOfAFileFound) {
    struct row {
        const char* path;
        const char* dir;
    };
    const row cases[] = {
        {"HISTORY.DAT", "."},
        {"DATA\\HISTORY.DAT", "DATA"},
        {"BBS\\DATA\\HISTORY.DAT", "BBS\\DATA"},
        {"BBS/DATA/HISTORY.DAT", "BBS/DATA"},
        {"C:\\RG\\DATA\\HISTORY.DAT", "C:\\RG\\DATA"},
        {"C:\\HISTORY.DAT", "C:\\"},     // a root keeps its separator
        {"\\HISTORY.DAT", "\\"},
        {"C:HISTORY.DAT", "C:"},         // the drive's current directory
        {"\\\\server\\bbs\\HISTORY.DAT", "\\\\server\\bbs"},
        {"D\xc3\x84TA\\HISTORY.DAT", "D\xc3\x84TA"},
    };
    for (const row& c : cases) {
        char out[PATH_MAX];
        host_dir_of(c.path, out, sizeof out);
        EXPECT_STREQ(out, c.dir) << c.path;
    }
}

TEST_F(WindowsFiles, TheDataDirectoryFoundWithoutItsFiles) {
    fs::create_directories(fs::path("BBS") / u"D\u00c4TA");
    write_file("FILE", {1});
    struct row {
        std::string path;
        bool found;
        std::string dir;
    };
    const row cases[] = {
        {"BBS\\D\x8eTA\\", true, "BBS\\D\xc3\x84TA"},
        {"bbs\\", true, "bbs"},
        {"", true, "."},
        {here(), true, here().substr(0, here().size() - 1)},
        {"C:\\", true, "C:\\"},
        {"BBS\\MISSING\\", false, ""},
        {"FILE\\", false, ""},  // a file, no directory
    };
    for (const row& c : cases) {
        char out[PATH_MAX] = "unchanged";
        EXPECT_EQ(host_find_dir(c.path.c_str(), out, sizeof out), c.found) << c.path;
        if (c.found) {
            EXPECT_EQ(std::string(out), c.dir) << c.path;
        }
    }
}

// Whether a new file would come to be read as one of the board's: the lookup tries one path
// for each, so only a file in that path's folder, under that name in any case, would be.
TEST_F(WindowsFiles, ANewFileIsFoundAsTheBoardsOnlyWhereItsPathLeads) {
    write_file(fs::path("DATA") / "HISTORY.DAT", {1});
    write_file("OTHER.DAT", {2});
    fs::create_directories(fs::path("BBS") / u"D\u00c4TA");
    auto identity = [](const std::string& path) {
        host_found where{};
        const int16_t fd = host_open(path.c_str(), &where);
        EXPECT_GE(fd, 0) << path;
        host_close(fd);
        return where.id;
    };
    auto folder = [](const fs::path& p) {
        const HANDLE h = CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, 7, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        BY_HANDLE_FILE_INFORMATION info{};
        GetFileInformationByHandle(h, &info);
        CloseHandle(h);
        return file_identity{info.dwVolumeSerialNumber,
                             (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    };
    const file_identity data = folder("DATA"), board = folder("."),
                        accented = folder(fs::path("BBS") / u"D\u00c4TA");
    const file_identity history = identity("DATA\\HISTORY.DAT");
    struct row {
        std::string path;
        file_identity dir;
        const char* name;
        decltype(host_guess::found) found;
    };
    const row cases[] = {
        {"DATA\\HISTORY.DAT", data, "HISTORY.DAT", host_guess::added},   // in the file's place
        {"DATA\\HISTORY.DAT", data, "history.dat", host_guess::added},   // the same name to Windows
        {"data\\history.dat", data, "HISTORY.DAT", host_guess::added},
        {here() + "DATA\\HISTORY.DAT", data, "History.Dat", host_guess::added},
        {"DATA\\HISTORY.DAT", data, "HISTORY.ANS", host_guess::other},   // beside it: the file
        {"DATA\\HISTORY.DAT", board, "HISTORY.DAT", host_guess::other},  // another folder
        {"DATA\\LASTON.DAT", data, "LASTON.DAT", host_guess::added},     // where none is yet
        {"DATA\\LASTON.DAT", data, "STATS.ANS", host_guess::nothing},
        {"RENEGADE.DAT", board, "renegade.dat", host_guess::added},
        {"BBS\\D\x8eTA\\LASTON.DAT", accented, "laston.dat", host_guess::added},
        {"BBS\\D\x8eTA\\LASTON.DAT", data, "laston.dat", host_guess::nothing},
        {"MISSING\\LASTON.DAT", data, "LASTON.DAT", host_guess::nothing},
    };
    for (const row& c : cases) {
        const host_guess g = host_find_with(c.path.c_str(), c.dir, c.name);
        EXPECT_EQ(g.found, c.found) << c.path << " with " << c.name;
        if (c.found == host_guess::other) {
            EXPECT_EQ(g.id, history) << c.path << " with " << c.name;
        }
    }
}

// For messages: the path a file is looked for as is the board's own, written tidily, and
// nowhere above; an absolute one names itself, and its tails are tried in the board's folder.
TEST(WindowsPaths, TheLookupsPathIsTheBoardsAsItWroteIt) {
    struct row {
        const char* dos;
        const char* shown;
        host_from from;
        const char* tail;  // the first tail, or nullptr for none
    };
    const row cases[] = {
        {"C:\\RG\\DATA\\HISTORY.DAT", "C:\\RG\\DATA\\HISTORY.DAT", host_from::as_written, "DATA\\HISTORY.DAT"},
        {"DATA\\LASTON.DAT", "DATA\\LASTON.DAT", host_from::here, nullptr},
        {"C:\\RG\\DATA\\", "C:\\RG\\DATA", host_from::as_written, "DATA\\"},  // a folder, as host_find_dir looks for it
        {"BBS\\D\x8eTA\\", "BBS\\D\x8eTA", host_from::here, nullptr},     // the board's bytes: code page 437
        {"C:\\RG\\..\\RG\\.\\DATA\\", "C:\\RG\\DATA", host_from::as_written, "DATA\\"},  // tidily
        {"\\RG\\DATA\\X.DAT", "\\RG\\DATA\\X.DAT", host_from::as_written, "DATA\\X.DAT"},
        {"C:\\RG\\X.DAT", "C:\\RG\\X.DAT", host_from::as_written, nullptr},  // a name is never a tail alone
        {"C:\\", "C:\\", host_from::as_written, nullptr},
        {"", "", host_from::here, nullptr},
    };
    for (const row& c : cases) {
        char out[PATH_MAX] = "unchanged";
        host_from from = host_from::here_and_above;
        EXPECT_TRUE(host_linux_path(c.dos, out, sizeof out, from)) << c.dos;
        EXPECT_STREQ(out, c.shown) << c.dos;
        EXPECT_EQ(from, c.from) << c.dos;
        char tail[PATH_MAX] = "";
        EXPECT_EQ(host_tail_path(c.dos, 1, tail, sizeof tail), c.tail != nullptr) << c.dos;
        if (c.tail) {
            EXPECT_STREQ(tail, c.tail) << c.dos;
        }
    }
    char small[8];
    host_from from;
    EXPECT_FALSE(host_linux_path("C:\\RG\\DATA\\HISTORY.DAT", small, sizeof small, from));
}

// A board copied to another folder (D:\BACKUP\RG), its data path still C:\RG\DATA\: where the
// path as written names nothing, its tail in the board's folder, and the lookup says so.
TEST_F(WindowsFiles, ABoardFolderCopiedWholeIsFound) {
    write_file(fs::path("DATA") / "HISTORY.DAT", {1, 2, 3});
    write_file(fs::path("Rg") / "Data" / "LASTON.DAT", {4});
    struct row {
        std::string path;
        const char* found;  // nullptr: none
        host_place place;
        int levels;
    };
    const row cases[] = {
        {"Q:\\NOWHERE\\RG\\DATA\\HISTORY.DAT", "DATA\\HISTORY.DAT", host_place::beside, 2},
        {"Q:\\NOWHERE\\RG\\DATA\\LASTON.DAT", "RG\\DATA\\LASTON.DAT", host_place::beside, 1},
        {"\\NOWHERE\\DATA\\HISTORY.DAT", "DATA\\HISTORY.DAT", host_place::beside, 1},
        {"Q:\\A\\B\\DATA\\HISTORY.DAT", "DATA\\HISTORY.DAT", host_place::beside, 2},
        {here() + "DATA\\HISTORY.DAT", nullptr, host_place::as_written, 0},  // as written: no tail
        {"Q:\\DATA\\NONE.DAT", nullptr, host_place::beside, 1},
        {"NOWHERE\\DATA\\HISTORY.DAT", nullptr, host_place::beside, 1},  // a relative path has no tails
    };
    for (const row& c : cases) {
        host_found where{};
        const int16_t fd = host_open(c.path.c_str(), &where);
        if (c.found == nullptr && c.place == host_place::as_written) {
            ASSERT_GE(fd, 0) << c.path;
            EXPECT_EQ(where.way.place, host_place::as_written) << c.path;
            host_close(fd);
            continue;
        }
        if (c.found == nullptr) {
            EXPECT_EQ(fd, -1) << c.path;
            continue;
        }
        ASSERT_GE(fd, 0) << c.path;
        host_close(fd);
        EXPECT_EQ(std::string(where.path), c.found) << c.path;
        EXPECT_EQ(where.way.place, c.place) << c.path;
        EXPECT_EQ(where.way.levels, c.levels) << c.path;
    }
    char out[PATH_MAX];
    host_way way{};
    ASSERT_TRUE(host_find_dir("Q:\\NOWHERE\\RG\\DATA\\", out, sizeof out, &way));
    EXPECT_STREQ(out, "RG\\DATA");
    EXPECT_EQ(way.place, host_place::beside);
}

// Every path is opened by its full \\?\ form, at any length Windows takes: a relative one from
// the base as it would be from a current directory there, its dots tidied before \\?\ is put in
// front; a device's name, and a path that has \\?\ or \\.\ already, as it is.
TEST(WindowsPaths, FullPathsAsWindowsOpensThemAtAnyLength) {
    struct row {
        std::wstring path, base, full;  // full: L"" where there is none
    };
    const std::wstring longest(32760, L'x');  // C:\ and \\?\ around it: 32,767 units
    const row cases[] = {
        {L"DATA\\HISTORY.DAT", L"C:\\RG", L"\\\\?\\C:\\RG\\DATA\\HISTORY.DAT"},
        {L"DATA/HISTORY.DAT", L"C:\\RG\\", L"\\\\?\\C:\\RG\\DATA\\HISTORY.DAT"},
        {L"..\\DATA\\.\\X.DAT", L"C:\\RG\\BBS", L"\\\\?\\C:\\RG\\DATA\\X.DAT"},
        {L"\\RG\\DATA", L"C:\\BBS", L"\\\\?\\C:\\RG\\DATA"},                // the root of base's drive
        {L"C:DATA", L"C:\\RG", L"\\\\?\\C:\\RG\\DATA"},                       // base's drive: from base
        {L"c:DATA", L"C:\\RG", L"\\\\?\\C:\\RG\\DATA"},
        {L"D:\\RG\\DATA", L"C:\\RG", L"\\\\?\\D:\\RG\\DATA"},
        {L"\\\\server\\bbs\\RG", L"C:\\RG", L"\\\\?\\UNC\\server\\bbs\\RG"},
        {L"DATA", L"\\\\server\\bbs\\RG", L"\\\\?\\UNC\\server\\bbs\\RG\\DATA"},
        {L"\\DATA", L"\\\\server\\bbs\\RG", L"\\\\?\\UNC\\server\\bbs\\DATA"},  // a share's root
        {L"\\\\?\\C:\\RG\\..\\X", L"C:\\RG", L"\\\\?\\C:\\RG\\..\\X"},        // as written, dots and all
        {L"\\\\.\\pipe\\bbs", L"C:\\RG", L"\\\\.\\pipe\\bbs"},
        {L"NUL", L"C:\\RG", L"\\\\.\\NUL"},
        {longest, L"C:\\", L"\\\\?\\C:\\" + longest},
        {longest + L"x", L"C:\\", L""},
        {L"", L"C:\\RG", L""},
    };
    static wide_path out;
    for (const row& c : cases) {
        const std::string what = narrow(c.path.substr(0, 40));
        errno = 0;
        EXPECT_EQ(long_path(c.path.c_str(), c.base.c_str(), out), !c.full.empty()) << what;
        if (c.full.empty()) {
            EXPECT_EQ(errno, c.path.empty() ? ENOENT : ENAMETOOLONG) << what;
            continue;
        }
        EXPECT_EQ(std::wstring(out).size(), c.full.size()) << what;
        EXPECT_TRUE(std::wstring(out) == c.full) << what << ": " << narrow(std::wstring(out).substr(0, 80));
    }
    // And as people write them again.
    const std::pair<const wchar_t*, const wchar_t*> plain[] = {
        {L"\\\\?\\C:\\RG\\DATA", L"C:\\RG\\DATA"},
        {L"\\\\?\\UNC\\server\\bbs\\RG", L"\\\\server\\bbs\\RG"},
        {L"\\\\?\\Volume{0}\\RG", L"\\\\?\\Volume{0}\\RG"},  // no drive to write it with
        {L"\\\\.\\NUL", L"\\\\.\\NUL"},
        {L"C:\\RG", L"C:\\RG"},
    };
    for (const auto& [path, shown] : plain) {
        plain_path(path, out);
        EXPECT_TRUE(std::wstring(out) == shown) << narrow(path);
    }
}

// A board deeper than MAX_PATH, its folder taken as -C takes it (as written, or with \\?\): its
// files and folders are found from there, as from a current directory, whose 258 characters it
// could never be.
TEST_F(WindowsFiles, ABoardDeeperThanMaxPathIsReadFromItsFolder) {
    const deep_folder deep(400);
    const std::wstring& board = deep.path();
    CreateDirectoryW((L"\\\\?\\" + board + L"\\DATA").c_str(), nullptr);
    put_file(board + L"\\RENEGADE.DAT", {1});
    put_file(board + L"\\DATA\\HISTORY.DAT", {2, 3});
    const HANDLE h = CreateFileW((L"\\\\?\\" + board + L"\\DATA").c_str(), FILE_READ_ATTRIBUTES, 7, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    const file_identity data = identity_of(info);
    board_folder_given_back given_back;
    for (const std::wstring& given : {board, L"\\\\?\\" + board}) {
        const std::string what = narrow(given.substr(0, 8));
        ASSERT_EQ(take_board_folder(given.c_str()), 0) << what;
        EXPECT_TRUE(std::wstring(board_folder()) == board) << what;  // as people write it
        struct row {
            std::string path;
            std::vector<char> bytes;
        };
        const row files[] = {
            {"RENEGADE.DAT", {1}},
            {"DATA\\HISTORY.DAT", {2, 3}},
            {"data\\history.dat", {2, 3}},
            {narrow(board.substr(2)) + "\\DATA\\HISTORY.DAT", {2, 3}},  // from the root of its drive
        };
        for (const row& f : files) {
            host_found where{};
            const int16_t fd = host_open(f.path.c_str(), &where);
            ASSERT_GE(fd, 0) << what << " " << f.path.substr(0, 40);
            EXPECT_EQ(std::string(where.path), f.path) << what;  // as written
            std::vector<char> got(8);
            got.resize(std::size_t(host_read(fd, got.data(), 8)));
            EXPECT_EQ(got, f.bytes) << what << " " << f.path.substr(0, 40);
            host_close(fd);
        }
        // The board's folder copied whole there, its data path still Q:\RG\DATA\: its tail.
        host_found where{};
        const int16_t fd = host_open("Q:\\RG\\DATA\\HISTORY.DAT", &where);
        EXPECT_GE(fd, 0) << what;
        host_close(fd);
        EXPECT_STREQ(where.path, "DATA\\HISTORY.DAT") << what;
        EXPECT_EQ(where.way.place, host_place::beside) << what;
        char out[PATH_MAX] = "";
        EXPECT_TRUE(host_find_dir("DATA\\", out, sizeof out)) << what;
        EXPECT_STREQ(out, "DATA") << what;
        EXPECT_TRUE(host_find_dir("Q:\\RG\\DATA\\", out, sizeof out)) << what;
        EXPECT_STREQ(out, "DATA") << what;
        EXPECT_EQ(host_find_with("DATA\\HISTORY.DAT", data, "History.Dat").found, host_guess::added) << what;
        EXPECT_EQ(host_find_with("DATA\\LASTON.DAT", data, "STATS.ANS").found, host_guess::nothing) << what;
    }
    // What is no folder is not taken: the board's folder stays.
    EXPECT_EQ(take_board_folder((board + L"\\RENEGADE.DAT").c_str()), ENOTDIR);
    EXPECT_EQ(take_board_folder((board + L"\\NONE").c_str()), ENOENT);
    EXPECT_TRUE(std::wstring(board_folder()) == board);
    // Given back, the current directory again, which holds none of it.
    take_board_folder(nullptr);
    EXPECT_EQ(host_open("RENEGADE.DAT"), -1);
}

}  // namespace
