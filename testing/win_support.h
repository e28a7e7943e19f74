// Helpers of the Windows build's tests for paths longer than MAX_PATH: a deep folder in the
// scratch folder, and its files made, read and listed through their \\?\ form, which Windows
// takes at any length (the C library's own calls may not).
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "records/wide_path_win.h"

// Removes a file or a folder and all in it, at a full path.
inline void remove_tree(const std::wstring& full) {
    const std::wstring at = L"\\\\?\\" + full;
    const DWORD attrs = GetFileAttributesW(at.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return;
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY) || (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (!DeleteFileW(at.c_str())) RemoveDirectoryW(at.c_str());  // a link to a folder
        return;
    }
    WIN32_FIND_DATAW e;
    const HANDLE h = FindFirstFileW((at + L"\\*").c_str(), &e);
    for (bool more = h != INVALID_HANDLE_VALUE; more; more = FindNextFileW(h, &e))
        if (std::wstring(e.cFileName) != L"." && std::wstring(e.cFileName) != L"..")
            remove_tree(full + L"\\" + e.cFileName);
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
    RemoveDirectoryW(at.c_str());
}

// A folder in the current one whose full path is at least length characters, made of folders of
// 60 characters each (a name on Linux, under Wine, holds 255 bytes at most); removed with all in
// it when it goes, as the C library can't remove what lies that deep. path() is its full path,
// without \\?\.
class deep_folder {
public:
    explicit deep_folder(std::size_t length) {
        wchar_t here[MAX_PATH + 1];  // the scratch folder: short
        GetCurrentDirectoryW(MAX_PATH + 1, here);
        path_ = here;
        for (int level = 0; path_.size() < length; ++level) {
            if (level == 0) top_ = path_ + L"\\level0_" + std::wstring(52, L'x');
            path_ += L"\\level" + std::to_wstring(level) + L"_" + std::wstring(52, L'x');
            CreateDirectoryW((L"\\\\?\\" + path_).c_str(), nullptr);
        }
    }
    ~deep_folder() { remove_tree(top_); }
    const std::wstring& path() const { return path_; }

private:
    std::wstring path_, top_;
};

// Writes a whole file at a full path.
inline void put_file(const std::wstring& full, const std::vector<uint8_t>& bytes) {
    const HANDLE h = CreateFileW((L"\\\\?\\" + full).c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD n = 0;
    WriteFile(h, bytes.data(), DWORD(bytes.size()), &n, nullptr);
    CloseHandle(h);
}

// A whole file's bytes, at a full path.
inline std::string file_at(const std::wstring& full) {
    const HANDLE h = CreateFileW((L"\\\\?\\" + full).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    std::string bytes;
    char buf[4096];
    DWORD n = 0;
    while (h != INVALID_HANDLE_VALUE && ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) bytes.append(buf, n);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return bytes;
}

// The names in a folder at a full path, sorted.
inline std::vector<std::wstring> names_at(const std::wstring& full) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW e;
    const HANDLE h = FindFirstFileW((L"\\\\?\\" + full + L"\\*").c_str(), &e);
    for (bool more = h != INVALID_HANDLE_VALUE; more; more = FindNextFileW(h, &e))
        if (std::wstring(e.cFileName) != L"." && std::wstring(e.cFileName) != L"..") names.push_back(e.cFileName);
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}

// A path of ASCII characters as the narrow text the programs' calls take.
inline std::string narrow(const std::wstring& ascii) { return std::string(ascii.begin(), ascii.end()); }

// While it lives, the board's folder may be taken; afterwards the current directory is again.
struct board_folder_given_back {
    ~board_folder_given_back() { take_board_folder(nullptr); }
};
