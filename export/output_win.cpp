// Where the export goes on Windows: standard output as bytes, or a file replaced whole at once.
//
// Paths come from the command line, in the system's ANSI code page. A relative one is taken from
// the directory the command started in, kept by output_here (the dirfd is its token here).
#include "export/output.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>

namespace {

constexpr int here_token = 0;
wchar_t here[MAX_PATH + 1];  // empty: the current directory as it is

using wide_path = wchar_t[2 * MAX_PATH];

// errno for what the system said, so the messages read as on any system.
int errno_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    default: return EIO;
    }
}

bool fail() {
    errno = errno_of(GetLastError());
    return false;
}

bool absolute(const wchar_t* p) {
    return p[0] == L'\\' || p[0] == L'/' ||
           (p[0] != L'\0' && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/'));
}

// path as the system takes it: from the start directory when it is relative.
bool full_path(int dirfd, const char* path, wide_path& out) {
    wchar_t name[MAX_PATH + 1];
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, name, MAX_PATH + 1) == 0) return fail();
    const wchar_t* base = dirfd == here_token && !absolute(name) ? here : L"";
    const bool sep = base[0] != L'\0' && base[std::wcslen(base) - 1] != L'\\';
    if (std::swprintf(out, sizeof out / sizeof out[0], L"%ls%ls%ls", base, sep ? L"\\" : L"",
                      name) < 0) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

bool write_all(HANDLE h, const char* p, std::size_t n) {
    while (n > 0) {
        DWORD w = 0;
        const DWORD chunk = n > 1u << 30 ? 1u << 30 : DWORD(n);
        if (!WriteFile(h, p, chunk, &w, nullptr)) return fail();
        if (w == 0) {
            errno = EIO;
            return false;
        }
        p += w;
        n -= w;
    }
    return true;
}

}  // namespace

int output_here() {
    const DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, here);
    if (n == 0 || n > MAX_PATH) here[0] = L'\0';
    return here_token;
}

bool write_stdout(const char* bytes, std::size_t n) {
    return write_all(GetStdHandle(STD_OUTPUT_HANDLE), bytes, n);  // bytes as they are: no CR added
}

bool replace_file(int dirfd, const char* path, const char* bytes, std::size_t n) {
    wide_path target, tmp;
    if (!full_path(dirfd, path, target)) return false;
    // A folder is never replaced by a file, nor a file marked read-only (as Windows itself
    // refuses, and not every file system that Wine serves does).
    if (const DWORD a = GetFileAttributesW(target); a != INVALID_FILE_ATTRIBUTES) {
        if (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
            errno = a & FILE_ATTRIBUTE_DIRECTORY ? EISDIR : EACCES;
            return false;
        }
    }
    // The new file beside the old one (a move replaces atomically only within one volume), named
    // so that it can't be anyone else's.
    const wchar_t* slash = std::wcsrchr(target, L'\\');
    if (const wchar_t* s = std::wcsrchr(target, L'/'); s > slash) slash = s;
    const int dir_len = slash ? int(slash - target + 1) : 0;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; h == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
        if (std::swprintf(tmp, sizeof tmp / sizeof tmp[0], L"%.*ls.%ls.%lu.%d.tmp", dir_len, target,
                          target + dir_len, GetCurrentProcessId(), attempt) < 0) {
            errno = ENAMETOOLONG;
            return false;
        }
        h = CreateFileW(tmp, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return fail();
    }
    if (h == INVALID_HANDLE_VALUE) return fail();
    bool ok = write_all(h, bytes, n);
    int err = errno;
    if (ok && !FlushFileBuffers(h)) {
        ok = fail();
        err = errno;
    }
    CloseHandle(h);
    // The old file's attributes and permissions pass to the new one; a file not there yet (or a
    // file system that can't replace) takes the move, written through to the disk.
    if (ok && !ReplaceFileW(target, tmp, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) &&
        !MoveFileExW(tmp, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = fail();
        err = errno;
    }
    if (!ok) {
        DeleteFileW(tmp);
        errno = err;
    }
    return ok;
}

bool output_identity(int dirfd, const char* path, file_identity& id) {
    wide_path p;
    if (!full_path(dirfd, path, p)) return false;
    const HANDLE h = CreateFileW(p, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return false;
    id = {info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return true;
}
