// Read-only access to the board's files on Windows, where the board's paths are at home.
//
// The data path is used as the board wrote it: drive letter and all, relative to the board's
// folder where it is relative; where an absolute one names nothing (a board copied to
// D:\BACKUP\RG), its tails in the board's folder, leading folders dropped one at a time while
// one is left (DATA\ for C:\RG\DATA\: the board's folder copied whole). Its bytes above 127 are
// code page 437 characters, so a name is opened through its UTF-16 form and C:\BBS\DÄTA\ is
// found. The file system ignores case, so no other cases are tried: a file costs one open for
// each place. For the same reason the export's question (would a new file be found as one of the
// board's?) is answered by comparing each place's path with the file's, in the lookup's order.
//
// The board's folder is the one the companions' -C names, else the current directory
// (records/wide_path_win.h); every path is opened by its full \\?\ form, so a board deeper than
// MAX_PATH is read whether or not the system's long-path setting is on.
#include "records/host_files.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

#include "records/dos_path.h"
#include "records/wide_path_win.h"

namespace {

// The open files by number; the driver has one open at a time, the tests a few.
constexpr int max_open = 8;
HANDLE open_files[max_open];  // nullptr where free

// A board's path as a place of the lookup holds it: its bytes, each one unit of UTF-16.
using board_text = char[wide_path_size];

bool separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Which folder or file path (a full one) names, or false where it names none.
bool identity_at(const wchar_t* path, file_identity& id) {
    const HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (ok) id = identity_of(info);
    return ok;
}

HANDLE handle_of(int16_t fd) {
    return fd >= 0 && fd < max_open && open_files[fd] ? open_files[fd] : INVALID_HANDLE_VALUE;
}

// Whether a board's path is absolute: a drive or a leading separator; only such a path has tails.
bool absolute(const char* name) { return (name[0] != '\0' && name[1] == ':') || separator(wchar_t(name[0])); }

// The path the lookup tries in place k (0: as written; then the tails, from the path written
// tidily), or false where there is no such place.
bool place_path(const char* name, int k, bool file, board_text& out) {
    if (std::strlen(name) >= sizeof out) return false;
    std::strcpy(out, name);
    if (k == 0) return true;
    if (!absolute(name)) return false;
    tidy_dos_path(out, '\\', true);
    const char* tail = dos_path_tail(out, '\\', true, file, k);
    if (tail == nullptr) return false;
    std::memmove(out, tail, std::strlen(tail) + 1);
    return true;
}

// Opens the file at one path, as host_open does.
int16_t open_at(const char* name, host_found* where) {
    static wide_path path, full;
    if (!wide_from_board(name, path) || !board_long_path(path, full)) return -1;
    int16_t fd = 0;
    while (fd < max_open && open_files[fd]) ++fd;
    if (fd == max_open) return -1;
    // Shared every way, so the board goes on writing its files while they are read.
    const HANDLE h = CreateFileW(full, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    // A device or a pipe in a file's place is no file (and could hold the run up).
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return -1;
    }
    open_files[fd] = h;
    if (where) {
        where->found = true;
        utf8_from_wide(path, where->path, sizeof where->path);
        where->id = identity_of(info);
    }
    return fd;
}

}  // namespace

int16_t host_open(const char* name, host_found* where) {
    if (where) where->found = false;
    static board_text path;
    for (int k = 0; place_path(name, k, true, path); ++k) {
        const int16_t fd = open_at(path, where);
        if (fd < 0) continue;
        if (where) where->way = {k == 0 ? host_place::as_written : host_place::beside, k, false, true};
        return fd;
    }
    return -1;
}

int16_t host_open_beside(const host_found&, const char* name, host_found* where) {
    // One open a place: nothing to save by starting where another file was found.
    return host_open(name, where);
}

int32_t host_read(int16_t fd, void* buf, int32_t n) {
    const HANDLE h = handle_of(fd);
    int32_t got = 0;
    while (got < n) {
        DWORD r = 0;
        if (!ReadFile(h, static_cast<char*>(buf) + got, DWORD(n - got), &r, nullptr) || r == 0)
            break;  // the end, or a failing read
        got += int32_t(r);
    }
    return got;
}

int64_t host_seek(int16_t fd, int64_t offset, int whence) {
    LARGE_INTEGER to, now;
    to.QuadPart = offset;
    // A position before the start is refused and the file stays where it was, as lseek does.
    if (!SetFilePointerEx(handle_of(fd), to, &now, whence == 2 ? FILE_END : FILE_BEGIN)) return -1;
    return now.QuadPart;
}

int64_t host_tell(int16_t fd) {
    LARGE_INTEGER zero{}, now;
    if (!SetFilePointerEx(handle_of(fd), zero, &now, FILE_CURRENT)) return -1;
    return now.QuadPart;
}

void host_close(int16_t fd) {
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return;
    CloseHandle(h);
    open_files[fd] = nullptr;
}

bool host_find_dir(const char* name, char* out, std::size_t size, host_way* way) {
    static board_text place;
    static wide_path path, full;
    for (int k = 0; place_path(name, k, false, place); ++k) {
        if (!wide_from_board(place, path)) return false;
        // Without its closing separators, except the one of a root (C:\ or \).
        std::size_t n = std::wcslen(path);
        while (n > 1 && separator(path[n - 1]) && path[n - 2] != L':') path[--n] = L'\0';
        if (n == 0) {
            path[0] = L'.';
            path[1] = L'\0';
        }
        const DWORD attrs = board_long_path(path, full) ? GetFileAttributesW(full) : INVALID_FILE_ATTRIBUTES;
        if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) continue;
        if (way) *way = {k == 0 ? host_place::as_written : host_place::beside, k, false, true};
        return utf8_from_wide(path, out, size);
    }
    return false;
}

void host_dir_of(const char* path, char* out, std::size_t size) {
    // Up to the last separator, without it; but a root keeps its own (C:\ or \), and a drive
    // without one stands for its current directory (C:).
    const std::size_t len = std::strlen(path);
    const std::size_t start = len >= 2 && path[1] == ':' ? 2 : 0;
    std::size_t keep = start;
    for (std::size_t i = start; i < len; ++i)
        if (path[i] == '\\' || path[i] == '/') keep = i == start ? i + 1 : i;
    const char* dir = keep > 0 ? path : ".";
    if (keep == 0) keep = 1;
    if (keep >= size) keep = size - 1;
    std::memcpy(out, dir, keep);
    out[keep] = '\0';
}

host_guess host_find_with(const char* name, const file_identity& dir, const char* entry) {
    // Place by place in the lookup's order: the new file where it would stand in a place's stead
    // (the same folder, the same name but for case, as the file system compares names), else
    // what is there now.
    static wide_path added, path, full;
    static board_text place;
    static host_found found;
    if (!wide_from_utf8(entry, added)) return {host_guess::nothing, {}};
    for (int k = 0; place_path(name, k, true, place); ++k) {
        if (!wide_from_board(place, path)) return {host_guess::nothing, {}};
        // The folder and the name, as the system takes them apart (trailing dots and spaces
        // dropped); the folder with its closing separator, which a root needs.
        if (board_long_path(path, full)) {
            wchar_t* leaf = std::wcsrchr(full, L'\\');
            if (leaf != nullptr && *++leaf != L'\0') {
                file_identity folder{};
                const wchar_t saved = *leaf;
                *leaf = L'\0';
                const bool known = identity_at(full, folder);
                *leaf = saved;
                if (known && folder == dir && CompareStringOrdinal(leaf, -1, added, -1, TRUE) == CSTR_EQUAL)
                    return {host_guess::added, {}};
            }
        }
        const int16_t fd = open_at(place, &found);
        if (fd < 0) continue;
        host_close(fd);
        return {host_guess::other, found.id};
    }
    return {host_guess::nothing, {}};
}

bool host_linux_path(const char* name, char* out, std::size_t size, host_from& from) {
    // Looked for as the board wrote it, written tidily: a folder without its closing separators
    // but a root's, as host_find_dir looks for it.
    static board_text path;
    if (!place_path(name, 0, true, path)) return false;
    tidy_dos_path(path, '\\', true);
    from = absolute(name) ? host_from::as_written : host_from::here;
    std::size_t n = std::strlen(path);
    while (n > 1 && (path[n - 1] == '\\' || path[n - 1] == '/') && path[n - 2] != ':') --n;
    if (n + 1 > size) return false;
    std::memcpy(out, path, n);
    out[n] = '\0';
    return true;
}

bool host_tail_path(const char* name, int dropped, char* out, std::size_t size) {
    static board_text path;
    if (dropped < 1 || !place_path(name, dropped, true, path) || std::strlen(path) + 1 > size) return false;
    std::strcpy(out, path);
    return true;
}
