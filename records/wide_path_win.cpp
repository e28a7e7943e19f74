// Paths on Windows at any length the system allows, for every Windows file of ours: see
// records/wide_path_win.h.
#include "records/wide_path_win.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "text/cp437.h"

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The board's folder: full, without \\?\; "" for the current directory.
wide_path board_dir;

bool separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool starts_with(const wchar_t* s, const wchar_t* prefix) {
    return std::wcsncmp(s, prefix, std::wcslen(prefix)) == 0;
}

// \\?\ takes a path as it is written; \\.\ names a device.
bool verbatim(const wchar_t* p) { return starts_with(p, L"\\\\?\\") || starts_with(p, L"\\\\.\\"); }

bool copy(const wchar_t* from, wide_path& out) {
    const std::size_t n = std::wcslen(from);
    if (n >= wide_path_size) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::wmemmove(out, from, n + 1);
    return true;
}

// How much of a full path without \\?\ is its root, without a separator after it: C: for C:\RG,
// \\server\share for \\server\share\RG.
std::size_t root_length(const wchar_t* full) {
    if (full[0] != L'\0' && full[1] == L':') return 2;
    if (!separator(full[0]) || !separator(full[1])) return 0;
    std::size_t at = 2;
    for (int part = 0; part < 2; ++part) {
        if (part > 0 && separator(full[at])) ++at;
        while (full[at] != L'\0' && !separator(full[at])) ++at;
    }
    return at;
}

// Writes a, up to n of it, then a separator where neither side has one, then b: false where it
// does not fit.
bool join(const wchar_t* a, std::size_t n, const wchar_t* b, wide_path& out) {
    const bool sep = n > 0 && !separator(a[n - 1]) && !separator(b[0]);
    if (n + (sep ? 1 : 0) + std::wcslen(b) >= wide_path_size) return false;
    std::wmemcpy(out, a, n);
    if (sep) out[n++] = L'\\';
    std::wcscpy(out + n, b);
    return true;
}

}  // namespace

bool wide_from_board(const char* cp437_text, wide_path& out) {
    std::size_t n = 0;
    for (const auto* p = reinterpret_cast<const unsigned char*>(cp437_text); *p; ++p) {
        if (n + 1 >= wide_path_size) return false;
        out[n++] = wchar_t(*p < 0x80 ? char32_t(*p) : cp437[*p]);
    }
    out[n] = L'\0';
    return true;
}

bool wide_from_utf8(const char* utf8, wide_path& out) {
    return MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out, int(wide_path_size)) > 0;
}

bool wide_from_ansi(const char* text, wide_path& out) {
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, out, int(wide_path_size)) > 0;
}

bool utf8_from_wide(const wchar_t* path, char* out, std::size_t size) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, path, -1, out, int(size), nullptr, nullptr);
    if (n == 0 && size > 0) out[0] = '\0';
    return n > 0;
}

bool long_path(const wchar_t* path, const wchar_t* base, wide_path& out) {
    if (path[0] == L'\0') {
        errno = ENOENT;
        return false;
    }
    if (verbatim(path)) return copy(path, out);
    // Joined with base where base answers for it, then made full as the system makes it (its
    // dots and separators tidied, a device's name found), and given \\?\.
    static wide_path joined, full;
    const wchar_t* from = path;
    const bool drive = path[0] != L'\0' && path[1] == L':';
    const bool unc = separator(path[0]) && separator(path[1]);
    if (base != nullptr && base[0] != L'\0' && !unc && !(drive && separator(path[2]))) {
        bool joins = true;
        std::size_t keep = std::wcslen(base);
        const wchar_t* rest = path;
        if (drive) {  // C:RG: from base only where base is on that drive
            joins = base[1] == L':' && std::towupper(base[0]) == std::towupper(path[0]);
            rest = path + 2;
        } else if (separator(path[0])) {  // \RG: from base's root
            keep = root_length(base);
        }
        if (joins) {
            if (!join(base, keep, rest, joined)) {
                errno = ENAMETOOLONG;
                return false;
            }
            from = joined;
        }
    }
    const DWORD n = GetFullPathNameW(from, DWORD(wide_path_size), full, nullptr);
    if (n == 0) {
        errno = errno_of(GetLastError());
        return false;
    }
    if (n >= wide_path_size) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (verbatim(full)) return copy(full, out);
    const bool full_unc = separator(full[0]) && separator(full[1]);
    const wchar_t* prefix = full_unc ? L"\\\\?\\UNC" : full[1] == L':' ? L"\\\\?\\" : L"";
    const wchar_t* tail = full_unc ? full + 1 : full;  // \\server as \\?\UNC\server
    const std::size_t len = std::wcslen(prefix);
    if (len + std::wcslen(tail) >= wide_path_size) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::wcscpy(out, prefix);
    std::wcscpy(out + len, tail);
    return true;
}

bool board_long_path(const wchar_t* path, wide_path& out) { return long_path(path, board_dir, out); }

void plain_path(const wchar_t* path, wide_path& out) {
    if (starts_with(path, L"\\\\?\\UNC\\")) {  // \\?\UNC\server as \\server
        out[0] = L'\\';
        std::wmemmove(out + 1, path + 7, std::wcslen(path + 7) + 1);
        return;
    }
    if (starts_with(path, L"\\\\?\\") && path[4] != L'\0' && path[5] == L':') {
        copy(path + 4, out);
        return;
    }
    copy(path, out);
}

bool plain_utf8(const wchar_t* path, char* out, std::size_t size) {
    static wide_path plain;
    plain_path(path, plain);
    return utf8_from_wide(plain, out, size);
}

int take_board_folder(const wchar_t* path) {
    static wide_path full;
    if (path == nullptr) {
        board_dir[0] = L'\0';
        return 0;
    }
    if (!long_path(path, nullptr, full)) return errno;
    // As a folder is made current: it must be one, and one that may be passed through.
    const HANDLE h = CreateFileW(full, FILE_TRAVERSE | SYNCHRONIZE, share_all, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return errno_of(GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info);
    const DWORD error = GetLastError();
    CloseHandle(h);
    if (!ok) return errno_of(error);
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return ENOTDIR;
    plain_path(full, board_dir);
    return 0;
}

const wchar_t* board_folder() { return board_dir; }

int errno_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED: return EPIPE;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_INVALID_HANDLE: return EBADF;
    default: return EIO;
    }
}

file_identity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool final_path(HANDLE h, wide_path& out) {
    const DWORD n = GetFinalPathNameByHandleW(h, out, DWORD(wide_path_size), FILE_NAME_NORMALIZED);
    if (n > 0 && n < wide_path_size) return true;
    const DWORD error = GetLastError();
    // Its path on its volume (\RG\DATA), links followed, on each drive in turn until one leads
    // to the same file: the drive can't be asked of the handle itself.
    static union {
        FILE_NAME_INFO info;
        char bytes[sizeof(FILE_NAME_INFO) + wide_path_size * sizeof(wchar_t)];
    } name;
    BY_HANDLE_FILE_INFORMATION mine, theirs;
    if (!GetFileInformationByHandleEx(h, FileNameInfo, &name, sizeof name) ||
        !GetFileInformationByHandle(h, &mine)) {
        errno = errno_of(error);
        return false;
    }
    const std::size_t len = name.info.FileNameLength / sizeof(wchar_t);
    const DWORD drives = GetLogicalDrives();
    if (len + 7 < wide_path_size && len > 0 && separator(name.info.FileName[0])) {
        for (int d = 0; d < 26; ++d) {
            wchar_t root[] = {wchar_t(L'A' + d), L':', L'\\', L'\0'};
            // Not a drive whose medium may be missing: a look there could wait or ask.
            const UINT type = GetDriveTypeW(root);
            if (!(drives & (1u << d)) || type == DRIVE_REMOVABLE || type == DRIVE_CDROM ||
                type == DRIVE_NO_ROOT_DIR)
                continue;
            std::wcscpy(out, L"\\\\?\\");
            out[4] = root[0];
            out[5] = L':';
            std::wmemcpy(out + 6, name.info.FileName, len);
            out[6 + len] = L'\0';
            const HANDLE o = CreateFileW(out, FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (o == INVALID_HANDLE_VALUE) continue;
            const bool same = GetFileInformationByHandle(o, &theirs) && identity_of(theirs) == identity_of(mine);
            CloseHandle(o);
            if (same) return true;
        }
    }
    out[0] = L'\0';
    errno = n >= wide_path_size ? ENAMETOOLONG : errno_of(error);
    return false;
}
