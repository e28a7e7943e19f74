// Read-only access to the board's files on Windows, where the board's paths are at home.
//
// The data path is used as the board wrote it: drive letter and all, relative to the current
// directory where it is relative; where an absolute one names nothing (a board copied to
// D:\BACKUP\RG), its tails in the current directory, leading folders dropped one at a time while
// one is left (DATA\ for C:\RG\DATA\: the board's folder copied whole). Its bytes above 127 are
// code page 437 characters, so a name is opened through its UTF-16 form and C:\BBS\DÄTA\ is
// found. The file system ignores case, so no other cases are tried: a file costs one open for
// each place. For the same reason the export's question (would a new file be found as one of the
// board's?) is answered by comparing each place's path with the file's, in the lookup's order.
#include "records/host_files.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

#include "console/cp437.h"
#include "records/dos_path.h"

namespace {

// The open files by number; the driver has one open at a time, the tests a few.
constexpr int max_open = 8;
HANDLE open_files[max_open];  // nullptr where free

using wide_path = wchar_t[PATH_MAX];

// A board's name as UTF-16: ASCII as it is, the bytes above 127 as their code page 437 glyphs.
bool widen(const char* name, wide_path& out) {
    std::size_t n = 0;
    for (const auto* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        if (n + 1 >= PATH_MAX) return false;
        out[n++] = wchar_t(*p < 0x80 ? char32_t(*p) : cp437[*p]);
    }
    out[n] = L'\0';
    return true;
}

// A path as opened, in UTF-8: what host_found and the companions' messages hold.
bool narrow(const wchar_t* path, char* out, std::size_t size) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, path, -1, out, int(size), nullptr, nullptr);
    if (n == 0 && size > 0) out[0] = '\0';
    return n > 0;
}

bool separator(wchar_t c) { return c == L'\\' || c == L'/'; }

file_identity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Which folder or file path names, or false where it names none.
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
bool place_path(const char* name, int k, bool file, char (&out)[PATH_MAX]) {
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
    wide_path path;
    if (!widen(name, path)) return -1;
    int16_t fd = 0;
    while (fd < max_open && open_files[fd]) ++fd;
    if (fd == max_open) return -1;
    // Shared every way, so the board goes on writing its files while they are read.
    const HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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
        narrow(path, where->path, sizeof where->path);
        where->id = identity_of(info);
    }
    return fd;
}

}  // namespace

int16_t host_open(const char* name, host_found* where) {
    if (where) where->found = false;
    char path[PATH_MAX];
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
    char place[PATH_MAX];
    for (int k = 0; place_path(name, k, false, place); ++k) {
        wide_path path;
        if (!widen(place, path)) return false;
        // Without its closing separators, except the one of a root (C:\ or \).
        std::size_t n = std::wcslen(path);
        while (n > 1 && separator(path[n - 1]) && path[n - 2] != L':') path[--n] = L'\0';
        if (n == 0) {
            path[0] = L'.';
            path[1] = L'\0';
        }
        const DWORD attrs = GetFileAttributesW(path);
        if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) continue;
        if (way) *way = {k == 0 ? host_place::as_written : host_place::beside, k, false, true};
        return narrow(path, out, size);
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
    wide_path added;
    if (MultiByteToWideChar(CP_UTF8, 0, entry, -1, added, PATH_MAX) == 0) return {host_guess::nothing, {}};
    char place[PATH_MAX];
    for (int k = 0; place_path(name, k, true, place); ++k) {
        wide_path path;
        if (!widen(place, path)) return {host_guess::nothing, {}};
        // The folder and the name, as the system takes them apart: trailing dots and spaces dropped.
        wide_path full;
        wchar_t* leaf = nullptr;
        const DWORD n = GetFullPathNameW(path, PATH_MAX, full, &leaf);
        if (n > 0 && n < PATH_MAX && leaf != nullptr) {
            file_identity folder{};
            const wchar_t saved = *leaf;
            *leaf = L'\0';
            const bool known = identity_at(full, folder);
            *leaf = saved;
            if (known && folder == dir && CompareStringOrdinal(leaf, -1, added, -1, TRUE) == CSTR_EQUAL)
                return {host_guess::added, {}};
        }
        host_found found;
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
    char path[PATH_MAX];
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
    char path[PATH_MAX];
    if (dropped < 1 || !place_path(name, dropped, true, path) || std::strlen(path) + 1 > size) return false;
    std::strcpy(out, path);
    return true;
}
