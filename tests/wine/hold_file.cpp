// A Windows program for the end-to-end tests: holds a file open as a BBS holds a bulletin it
// shows to a caller, or an editor the file it edits (for reading, sharing reading and writing
// but not its deletion), until a key comes. It says "held" once it holds the file and
// "let go" once it has closed it.
//
//   hold_file PATH
//
// Ends with status 0, or with 1 and a line saying why when PATH can't be opened.
#include <conio.h>
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 125;
    const HANDLE h = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::printf("cannot hold it: error %lu\n", GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    _getch();
    CloseHandle(h);
    std::printf("let go\n");
    std::fflush(stdout);
    return 0;
}
