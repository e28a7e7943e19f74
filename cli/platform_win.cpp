// The companions' command line and messages on Windows: a command line's text in the system's
// ANSI code page, paths as the system names them, given in UTF-8 as the board's files are.
#include "cli/platform.h"

#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

using wide_path = wchar_t[PATH_MAX];

bool widen(const char* utf8, wide_path& out) {
    return MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out, PATH_MAX) > 0;
}

bool narrow(const wchar_t* path, char* out, std::size_t size) {
    return WideCharToMultiByte(CP_UTF8, 0, path, -1, out, int(size), nullptr, nullptr) > 0;
}

}  // namespace

std::size_t locale_char(const unsigned char* p, std::size_t left, char32_t& u, std::mbstate_t&) {
    // The shortest run of bytes that the code page takes as one character: one byte in most,
    // two in the East Asian ones, up to four where the code page is UTF-8.
    const auto* bytes = reinterpret_cast<const char*>(p);
    for (int len = 1; len <= 4 && std::size_t(len) <= left; ++len) {
        wchar_t w[2];
        const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes, len, w, 2);
        if (n == 1 && (w[0] < 0xD800 || w[0] > 0xDFFF)) {
            u = w[0];
            return std::size_t(len);
        }
        if (n == 2 && w[0] >= 0xD800 && w[0] <= 0xDBFF && w[1] >= 0xDC00 && w[1] <= 0xDFFF) {
            u = 0x10000 + ((char32_t(w[0]) - 0xD800) << 10) + (char32_t(w[1]) - 0xDC00);
            return std::size_t(len);
        }
        if (n != 0) return 0;
    }
    return 0;
}

int open_error(const char* path) {
    wide_path p;
    if (!widen(path, p)) return ENAMETOOLONG;
    const HANDLE h = CreateFileW(p, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EACCES;
        default: return EIO;
        }
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool dir = GetFileInformationByHandle(h, &info) &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(h);
    return dir ? EISDIR : 0;
}

void current_dir(char* out, std::size_t size) {
    wide_path here;
    const DWORD n = GetCurrentDirectoryW(PATH_MAX, here);
    if (n == 0 || n >= PATH_MAX || !narrow(here, out, size)) std::snprintf(out, size, ".");
}

void path_in(const char* dir, const char* name, char* out, std::size_t size) {
    char path[3 * PATH_MAX];
    const bool current = std::strcmp(dir, ".") == 0;
    const std::size_t n = std::strlen(dir);
    const bool sep = n > 0 && (dir[n - 1] == '\\' || dir[n - 1] == '/');
    std::snprintf(path, sizeof path, "%s%s%s", current ? "" : dir, current || sep ? "" : "\\", name);
    if (!full_path(path, out, size)) std::snprintf(out, size, "%s", path);
}

bool full_path(const char* path, char* out, std::size_t size) {
    wide_path p, full;
    if (!widen(path, p)) return false;
    const DWORD n = GetFullPathNameW(p, PATH_MAX, full, nullptr);
    return n > 0 && n < PATH_MAX && narrow(full, out, size);
}

bool error_is_journal() { return false; }
