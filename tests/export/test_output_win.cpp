// The export's output on Windows: a file replaced whole at once, relative paths from where the
// command started, devices and pipes written where they stand, disks never, the identity the
// board's own files are refused by, the program's own descriptors written as they are, a file
// that another program holds open waited for.
#include <gtest/gtest.h>

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>

#include "export/output.h"
#include "testing/support.h"
#include "testing/board_writer.h"
#include "testing/win_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Finds, writes and lets go, as the export does; errno tells why not.
bool write_at(int base, const char* path, const std::string& bytes) {
    output_place place;
    if (!find_output(base, path, place)) return false;
    const bool ok = write_output(place, bytes.data(), bytes.size());
    const int err = errno;
    release_output(place);
    errno = err;
    return ok;
}

// Opens path for reading as another program would, sharing with others what share says: a BBS
// showing a bulletin, or an editor, shares reading and writing but not its deletion.
HANDLE hold(const wchar_t* path, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE) {
    return CreateFileW(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The names removed from a folder (not renamed away), or added, as the system tells them from the
// start.
class name_changes {
public:
    explicit name_changes(const wchar_t* dir)
        : dir_(CreateFileW(dir, FILE_LIST_DIRECTORY,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr)) {
        done_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ask();
    }
    ~name_changes() {
        CancelIo(dir_);
        CloseHandle(dir_);
        CloseHandle(done_.hEvent);
    }
    // Waits until a name that begins with prefix is removed (or, with that action, added):
    // false after 20 seconds.
    bool wait_for(const std::wstring& prefix, DWORD action = FILE_ACTION_REMOVED) {
        while (WaitForSingleObject(done_.hEvent, 20000) == WAIT_OBJECT_0) {
            DWORD n = 0;
            if (!GetOverlappedResult(dir_, &done_, &n, FALSE)) return false;
            bool found = false;
            for (const char* p = buf_; n > 0;) {
                const auto* e = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(p);
                const std::wstring name(e->FileName, e->FileNameLength / sizeof(wchar_t));
                found |= e->Action == action && name.rfind(prefix, 0) == 0;
                if (e->NextEntryOffset == 0) break;
                p += e->NextEntryOffset;
            }
            ask();
            if (found) return true;
        }
        return false;
    }

private:
    void ask() {
        ResetEvent(done_.hEvent);
        ReadDirectoryChangesW(dir_, buf_, sizeof buf_, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME, nullptr,
                              &done_, nullptr);
    }
    HANDLE dir_;
    OVERLAPPED done_{};
    alignas(DWORD) char buf_[8192];
};

class WindowsOutput : public ::testing::Test {
protected:
    void SetUp() override {
        dir.enter();
        fs::create_directories("board");
    }
    scratch_dir dir;
};

TEST_F(WindowsOutput, AFileIsReplacedWholeAndNothingElseIsLeft) {
    const int start = output_start_dir();
    write_file("stats.ans", std::vector<uint8_t>(5000, 'o'));
    output_place place;
    ASSERT_TRUE(find_output(start, "stats.ans", place));
    EXPECT_EQ(place.kind, output_kind::file);
    EXPECT_TRUE(place.exists);
    EXPECT_STREQ(place.name, "stats.ans");
    ASSERT_TRUE(write_output(place, "new\r\nbytes\n", 11));
    release_output(place);
    EXPECT_EQ(read_file("stats.ans"), "new\r\nbytes\n");  // as they are: no line end translated
    ASSERT_TRUE(find_output(start, "fresh.html", place));
    EXPECT_EQ(place.kind, output_kind::file);
    EXPECT_FALSE(place.exists);
    ASSERT_TRUE(write_output(place, "<html>", 6));
    release_output(place);
    EXPECT_EQ(read_file("fresh.html"), "<html>");
    // No temporary file is left beside them.
    EXPECT_EQ(names_in("."), (std::vector<std::string>{"board", "fresh.html", "stats.ans"}));
}

TEST_F(WindowsOutput, ARelativePathIsTakenFromWhereTheCommandStarted) {
    const int start = output_start_dir();
    fs::current_path("board");
    ASSERT_TRUE(write_at(start, "out.txt", "x"));
    ASSERT_TRUE(write_at(start, "board\\in.txt", "y"));
    ASSERT_TRUE(write_at(output_current_dir, "here.txt", "h"));  // the current one's, as it is
    const std::string absolute = (dir.path() / "abs.txt").string();
    ASSERT_TRUE(write_at(start, absolute.c_str(), "z"));
    // \name: the root of the start's drive, which names the same place as its full path.
    const std::string rooted = (dir.path() / "rooted.txt").string().substr(2);
    ASSERT_TRUE(write_at(start, rooted.c_str(), "r"));
    // C:name, on the start's drive: from the start too, not from where the process stands now.
    const std::string on_drive = dir.path().string().substr(0, 2) + "drive.txt";
    ASSERT_TRUE(write_at(start, on_drive.c_str(), "d"));
    fs::current_path(dir.path());
    EXPECT_EQ(read_file("drive.txt"), "d");
    EXPECT_EQ(read_file("out.txt"), "x");
    EXPECT_EQ(read_file("board/in.txt"), "y");
    EXPECT_EQ(read_file("board/here.txt"), "h");
    EXPECT_EQ(read_file("abs.txt"), "z");
    EXPECT_EQ(read_file("rooted.txt"), "r");
}

// An OUTPUT deeper than MAX_PATH, written as it is, with \\?\ in front or relative to where the
// command started, is made and replaced whole as any other, and nothing of ours is left beside it.
TEST_F(WindowsOutput, AnOutputDeeperThanMaxPathIsReplacedWhole) {
    const int start = output_start_dir();
    const deep_folder folder(420);
    const std::wstring& deep = folder.path();
    const std::string full = narrow(deep) + "\\stats.ans";
    wchar_t here[MAX_PATH + 1];
    GetCurrentDirectoryW(MAX_PATH + 1, here);
    const std::string relative = full.substr(std::wcslen(here) + 1);
    int n = 0;
    for (const std::string& path : {full, "\\\\?\\" + full, relative})
        for (int again = 0; again < 2; ++again) {  // the first made, each after it replaced
            const std::string bytes = "screen " + std::to_string(++n);
            ASSERT_TRUE(write_at(start, path.c_str(), bytes)) << path.substr(0, 8) << ": " << std::strerror(errno);
            EXPECT_EQ(file_at(deep + L"\\stats.ans"), bytes) << path.substr(0, 8);
        }
    EXPECT_EQ(names_at(deep), std::vector<std::wstring>{L"stats.ans"});
    output_place place;
    ASSERT_TRUE(find_output(start, full.c_str(), place));
    EXPECT_TRUE(place.exists);
    EXPECT_STREQ(place.name, "stats.ans");
    EXPECT_TRUE(output_can_be_made(place));
    release_output(place);
    EXPECT_EQ(names_at(deep), std::vector<std::wstring>{L"stats.ans"});
}

// A failure says why (errno) and leaves what was there as it was, with no temporary file.
TEST_F(WindowsOutput, AFailureLeavesTheOldFile) {
    const int start = output_start_dir();
    write_file("board/keep.ans", {'o', 'l', 'd'});
    ASSERT_TRUE(SetFileAttributesW(L"board\\keep.ans", FILE_ATTRIBUTE_READONLY));
    struct row {
        const char* path;
        int error;
    };
    const row cases[] = {{"board", EISDIR},             // a folder in the file's place
                         {"board\\", EISDIR},           // a name that ends in a separator
                         {"missing\\out.ans", ENOENT},  // no such folder
                         {"", ENOENT},
                         {"board\\keep.ans", EACCES}};  // read-only: kept
    for (const row& c : cases) {
        errno = 0;
        EXPECT_FALSE(write_at(start, c.path, "new")) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
        EXPECT_FALSE(output_held()) << c.path;  // failed at once: nothing held it
    }
    EXPECT_EQ(read_file("board/keep.ans"), "old");
    EXPECT_EQ(names_in("board"), (std::vector<std::string>{"keep.ans"}));
    SetFileAttributesW(L"board\\keep.ans", FILE_ATTRIBUTE_NORMAL);
}

// Which file a place is, and the folder it is in, as the board's lookup identifies its files:
// whatever the case of its name and the path it was reached by.
TEST_F(WindowsOutput, TheIdentityIsTheOneTheBoardsFilesAreFoundWith) {
    const int start = output_start_dir();
    write_file("board/RENEGADE.DAT", {1});
    host_found where{};
    const int16_t fd = host_open("board\\RENEGADE.DAT", &where);
    ASSERT_GE(fd, 0);
    host_close(fd);
    output_place place;
    for (const std::string& path :
         {std::string("board\\renegade.dat"), (dir.path() / "board" / "RENEGADE.DAT").string(),
          std::string("board\\..\\board\\RENEGADE.DAT")}) {
        ASSERT_TRUE(find_output(start, path.c_str(), place)) << path;
        EXPECT_TRUE(place.exists) << path;
        EXPECT_EQ(place.id, where.id) << path;
        EXPECT_STREQ(place.name, "RENEGADE.DAT") << path;  // the name the file has
        release_output(place);
    }
    // A file still to be made is known by its folder and its name.
    ASSERT_TRUE(find_output(start, "board\\NEW.ANS", place));
    EXPECT_FALSE(place.exists);
    EXPECT_STREQ(place.name, "NEW.ANS");
    const file_identity board_folder = place.dir_id;
    release_output(place);
    ASSERT_TRUE(find_output(start, "board\\RENEGADE.DAT", place));
    EXPECT_EQ(place.dir_id, board_folder);
    release_output(place);
    ASSERT_TRUE(find_output(start, "NEW.ANS", place));
    EXPECT_NE(place.dir_id, board_folder);
    release_output(place);
}

// A device is written where it stands; a disk or a volume never.
TEST_F(WindowsOutput, DevicesAreWrittenInPlaceAndDisksNever) {
    const int start = output_start_dir();
    output_place place;
    for (const char* nul : {"NUL", "board\\nul", "\\\\.\\NUL"}) {
        ASSERT_TRUE(find_output(start, nul, place)) << nul;
        EXPECT_EQ(place.kind, output_kind::in_place) << nul;
        EXPECT_TRUE(write_output(place, "gone", 4)) << nul;
        release_output(place);
    }
    EXPECT_EQ(names_in("board"), std::vector<std::string>{});  // no file made for the device
    ASSERT_TRUE(find_output(start, "\\\\.\\C:", place));
    EXPECT_EQ(place.kind, output_kind::block_device);
    errno = 0;
    EXPECT_FALSE(write_output(place, "x", 1));
    EXPECT_EQ(errno, EPERM);
    release_output(place);
}

// A named pipe is written to its reader, as a FIFO is: waited for while its instance is taken.
// Its name may be as long as Windows takes one, 256 characters in all.
TEST_F(WindowsOutput, APipeIsWrittenToItsReader) {
    const std::wstring prefix = L"\\\\.\\pipe\\statscreen-test-" + std::to_wstring(GetCurrentProcessId());
    for (const std::wstring& name : {prefix, prefix + L"-" + std::wstring(256 - prefix.size() - 1, L'x')}) {
        const std::string path(name.begin(), name.end());
        const HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 0,
                                               4096, 0, nullptr);
        ASSERT_NE(server, INVALID_HANDLE_VALUE) << name.size();
        output_place place;
        ASSERT_TRUE(find_output(output_start_dir(), path.c_str(), place)) << name.size() << ": " << std::strerror(errno);
        EXPECT_EQ(place.kind, output_kind::in_place) << name.size();
        std::string got;
        std::thread reader([&] {
            ConnectNamedPipe(server, nullptr);
            char buf[64];
            DWORD n = 0;
            while (ReadFile(server, buf, sizeof buf, &n, nullptr) && n > 0) got.append(buf, n);
        });
        EXPECT_TRUE(write_output(place, "through\n", 8)) << name.size();
        release_output(place);
        reader.join();
        CloseHandle(server);
        EXPECT_EQ(got, "through\n") << name.size();
    }
}

// One of the program's own descriptors: written as the bytes are, known as the file it is.
TEST_F(WindowsOutput, ADescriptorIsWrittenAsTheBytesAre) {
    HANDLE read_end, write_end;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    const int fd = _open_osfhandle(intptr_t(write_end), _O_WRONLY | _O_TEXT);
    ASSERT_GE(fd, 0);
    output_place place;
    ASSERT_TRUE(output_descriptor(fd, place));
    EXPECT_EQ(place.kind, output_kind::descriptor);
    EXPECT_TRUE(write_output(place, "a\nb\x1a" "c", 5));  // a text-mode descriptor: no CR added
    char buf[16];
    DWORD got = 0;
    ReadFile(read_end, buf, sizeof buf, &got, nullptr);
    EXPECT_EQ(std::string(buf, got), std::string("a\nb\x1a" "c", 5));
    // A reader that has gone: a failure, told as a broken pipe.
    CloseHandle(read_end);
    errno = 0;
    EXPECT_FALSE(write_output(place, "x", 1));
    EXPECT_EQ(errno, EPIPE);
    _close(fd);

    // Standard output sent to the board's own file is that file.
    write_file("board/RENEGADE.DAT", {1});
    host_found where{};
    const int16_t board = host_open("board\\RENEGADE.DAT", &where);
    ASSERT_GE(board, 0);
    host_close(board);
    const int file = _open("board\\RENEGADE.DAT", _O_WRONLY | _O_BINARY);
    ASSERT_GE(file, 0);
    ASSERT_TRUE(output_descriptor(file, place));
    EXPECT_EQ(place.id, where.id);
    _close(file);
}

// A file that another program holds open without sharing its deletion is tried again, and
// replaced once it is let go, with nothing of ours, nor the system's, left beside it.
TEST_F(WindowsOutput, AFileHeldOpenIsReplacedOnceItIsLetGo) {
    const int start = output_start_dir();
    struct row {
        const char* what;
        DWORD share;
    };
    const row cases[] = {{"sharing reading and writing", FILE_SHARE_READ | FILE_SHARE_WRITE},
                         {"sharing reading", FILE_SHARE_READ},
                         {"sharing nothing", 0}};
    for (const row& c : cases) {
        write_file("board/stats.ans", {'o', 'l', 'd'});
        const HANDLE h = hold(L"board\\stats.ans", c.share);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.what;
        // The new file made beside it tells that the write has come to its replace, which then
        // waits while the file is held.
        name_changes tries(L"board");
        std::atomic<bool> done{false};
        bool ok = false;
        int err = 0;
        std::thread writer([&] {
            ok = write_at(start, "board\\stats.ans", "new");
            err = errno;
            done = true;
        });
        EXPECT_TRUE(tries.wait_for(L".statscreen.", FILE_ACTION_ADDED)) << c.what;
        Sleep(500);
        EXPECT_FALSE(done) << c.what << ": gave up while the file was held";
        if (c.share & FILE_SHARE_READ) {
            EXPECT_EQ(read_file("board/stats.ans"), "old") << c.what;
        }
        CloseHandle(h);
        writer.join();
        EXPECT_TRUE(ok) << c.what << ": errno " << err;
        EXPECT_FALSE(output_held()) << c.what;
        EXPECT_EQ(read_file("board/stats.ans"), "new") << c.what;
        EXPECT_EQ(names_in("board"), std::vector<std::string>{"stats.ans"}) << c.what;
    }
}

// Held for longer than it is tried: the write fails and says so, the old file as it was, nothing
// beside it; the next write, once it is let go, replaces it.
TEST_F(WindowsOutput, AFileHeldForLongerIsLeftAsItWas) {
    const int start = output_start_dir();
    write_file("board/stats.ans", {'o', 'l', 'd'});
    const HANDLE h = hold(L"board\\stats.ans");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    errno = 0;
    EXPECT_FALSE(write_at(start, "board\\stats.ans", "new"));
    EXPECT_TRUE(output_held());
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(names_in("board"), std::vector<std::string>{"stats.ans"});
    CloseHandle(h);
    EXPECT_EQ(read_file("board/stats.ans"), "old");
    EXPECT_TRUE(write_at(start, "board\\stats.ans", "new"));
    EXPECT_FALSE(output_held());
    EXPECT_EQ(read_file("board/stats.ans"), "new");
}

// A reader that shares the file's deletion (a web server sending the page) holds nothing up: the
// file is replaced while it reads on in the old one, which goes once it closes it.
TEST_F(WindowsOutput, AReaderThatSharesDeletionIsNoHold) {
    const int start = output_start_dir();
    write_file("board/stats.html", {'o', 'l', 'd'});
    const HANDLE h = hold(L"board\\stats.html", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(write_at(start, "board\\stats.html", "new"));
    EXPECT_FALSE(output_held());
    EXPECT_EQ(read_file("board/stats.html"), "new");
    char buf[8];
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
    EXPECT_EQ(std::string(buf, got), "old");
    CloseHandle(h);
    EXPECT_EQ(names_in("board"), std::vector<std::string>{"stats.html"});
}

}  // namespace
