// Where the export goes on Windows: a file is replaced whole at once (written beside it, flushed,
// put in its place by ReplaceFileW, which keeps the old file's attributes and permissions, or by
// MoveFileExW written through where there is none yet); a device (the console, NUL, a serial
// port) or a named pipe is opened and written where it stands; a disk or a volume never.
//
// Paths come from the command line, in the system's ANSI code page. A relative one is taken from
// the directory the command started in, kept by output_start_dir (its token is 0 here). Every
// path is used in its full \\?\ form (records/wide_path_win.h), so an OUTPUT may be as long as
// Windows allows whether or not its long-path setting is on. A file
// reached through a symbolic link is replaced where the link leads, the link kept; the folder
// a place is in is held open (its handle is the place's dir), and the file written there is
// named through it, so the folder is the one whose identity was found. A dangling link is
// replaced by the file: Windows gives no plain way to read where it leads. A file that another
// program holds open without sharing its deletion is waited for (see output.h).
#include "export/output_platform.h"

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "export/service.h"
#include "records/wide_path_win.h"

namespace {

constexpr int start_token = 0;
const wchar_t* const device_prefix = L"\\\\.\\";  // \\.\NUL, \\.\COM1, \\.\pipe\NAME
const wchar_t* const pipe_prefix = L"\\\\.\\pipe\\";
wide_path start_dir;  // where the command started; empty: the current directory

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool fail() {
    errno = errno_of(GetLastError());
    return false;
}

bool starts_with(const wchar_t* s, const wchar_t* prefix) {
    return _wcsnicmp(s, prefix, std::wcslen(prefix)) == 0;
}

bool separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The full path that path names, in its \\?\ form: a relative one from the start directory when
// the base is its token (\x from its root, C:x from it where it is on C:).
bool full_path_of(int base, const char* path, wide_path& full) {
    static wide_path name;
    if (!wide_from_ansi(path, name)) {
        errno = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ENAMETOOLONG : ENOENT;
        return false;
    }
    return long_path(name, base == start_token ? start_dir : nullptr, full);
}

HANDLE handle_of_dir(intptr_t dir) { return reinterpret_cast<HANDLE>(dir); }

// Splits a full path at its last separator into the folder (its root kept: C:\) and the name.
bool split(const wide_path& full, wide_path& dir, const wchar_t*& name) {
    const wchar_t* last = nullptr;
    for (const wchar_t* p = full; *p; ++p)
        if (separator(*p)) last = p;
    if (last == nullptr || last[1] == L'\0') {
        errno = EISDIR;  // a root, or a name that ends in a separator
        return false;
    }
    std::size_t keep = std::size_t(last - full);
    if (keep == 0 || full[keep - 1] == L':') ++keep;
    std::wmemcpy(dir, full, keep);
    dir[keep] = L'\0';
    name = last + 1;
    return true;
}

// Opens the folder a place is in, for its identity and as the place's dir.
bool hold_folder(const wchar_t* dir, output_place& p) {
    const HANDLE h = CreateFileW(dir, FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail();
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        errno = ENOTDIR;
        return false;
    }
    p.dir = reinterpret_cast<intptr_t>(h);
    p.dir_id = identity_of(info);
    return true;
}

bool narrow_name(const wchar_t* name, output_place& p) {
    if (WideCharToMultiByte(CP_UTF8, 0, name, -1, p.name, sizeof p.name, nullptr, nullptr) > 0)
        return true;
    errno = ENAMETOOLONG;
    return false;
}

// A file's place: the folder it is in held, its name there.
bool file_place(const wide_path& full, output_place& p) {
    static wide_path dir;
    const wchar_t* name;
    if (!split(full, dir, name) || !hold_folder(dir, p)) return false;
    if (narrow_name(name, p)) return true;
    release_output(p);
    return false;
}

// A device's place: written where it stands, or (a disk, a volume) never.
bool device_place(const wide_path& full, output_place& p) {
    p.kind = output_kind::in_place;
    p.exists = true;
    // A pipe is not opened to be looked at: that would take one of its server's instances.
    if (!starts_with(full, pipe_prefix)) {
        const HANDLE h = CreateFileW(full, FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                     0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            // A disk or a volume (\\.\C:, \\.\PhysicalDrive0), or what can't be told from one.
            const DWORD type = GetFileType(h);
            if (type != FILE_TYPE_CHAR && type != FILE_TYPE_PIPE) p.kind = output_kind::block_device;
            CloseHandle(h);
        }
    }
    return narrow_name(full, p);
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

// Opens what stands at a place for writing where it stands. Answers it, or INVALID_HANDLE_VALUE.
HANDLE open_in_place(const output_place& p) {
    static wide_path path;
    if (!wide_from_utf8(p.name, path)) {
        fail();
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h;
    for (;;) {
        h = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
        // A pipe whose instances are all taken: its next one waited for, as a FIFO's reader is.
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY ||
            !WaitNamedPipeW(path, NMPWAIT_WAIT_FOREVER))
            break;
    }
    if (h == INVALID_HANDLE_VALUE) fail();
    return h;
}

// A new, empty file in the folder dir with a short name of its own (".statscreen.XXXXXX"), so
// that any name that fits the folder fits beside it. Answers it open for writing.
HANDLE make_temporary(const wchar_t* dir, wide_path& tmp) {
    static constexpr wchar_t letters[] =
        L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    uint64_t x = uint64_t(t.QuadPart) ^ (uint64_t(GetCurrentProcessId()) << 32);
    const std::size_t n = std::wcslen(dir);
    const bool sep = n > 0 && separator(dir[n - 1]);
    for (int attempt = 0; attempt < 100; ++attempt) {
        wchar_t r[7];
        for (wchar_t& c : r) {
            x = (x ^ (x >> 31)) * 0x9E3779B97F4A7C15u + 1;
            c = letters[(x >> 33) % 62];
        }
        r[6] = L'\0';
        if (std::swprintf(tmp, wide_path_size, L"%ls%ls.statscreen.%ls", dir, sep ? L"" : L"\\", r) < 0) {
            errno = ENAMETOOLONG;
            return INVALID_HANDLE_VALUE;
        }
        const HANDLE h = CreateFileW(tmp, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                     nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
            if (h == INVALID_HANDLE_VALUE) fail();
            return h;
        }
    }
    errno = EEXIST;
    return INVALID_HANDLE_VALUE;
}

// A file that another program holds open without sharing its deletion (a BBS showing the
// bulletin to a caller, an editor) can't be moved aside until it is let go: it is looked at
// again every held_look_ms for output_held_ms, the new file waiting beside it meanwhile.
constexpr int held_look_ms = 100;
bool held = false;  // the last write gave up on such a file

// Whether another program holds the file at path open so that it can't be renamed or removed:
// it can't be opened for deleting, for its sharing.
bool held_open(const wchar_t* path) {
    const HANDLE h = CreateFileW(path, DELETE, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(h);
    return false;
}

// Whether a replace failed for a sharing violation. Wine's ReplaceFileW says so (a range of the
// file locked keeps nothing from being replaced); Windows may say instead that the old file
// could not be removed, or deny access (a rename over a file that is open), or speak of a lock:
// those are told apart from the failures they also name by a look at the file.
bool sharing_violation(DWORD error, const wchar_t* target) {
    switch (error) {
    case ERROR_SHARING_VIOLATION: return true;
    case ERROR_LOCK_VIOLATION:
    case ERROR_ACCESS_DENIED:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT: return held_open(target);
    default: return false;
    }
}

// The file being replaced, and the temporary file beside it that takes its place: one at a time.
wide_path target_path, tmp_path;

HANDLE handle_of(const output_writing& w) { return reinterpret_cast<HANDLE>(w.handle); }

}  // namespace

bool platform_begin_replacing(const output_place& p, output_writing& w) {
    static wide_path dir, name;
    if (!final_path(handle_of_dir(p.dir), dir)) return false;
    if (!wide_from_utf8(p.name, name)) return fail();
    const std::size_t len = std::wcslen(dir);
    if (std::swprintf(target_path, wide_path_size, L"%ls%ls%ls", dir,
                      len > 0 && separator(dir[len - 1]) ? L"" : L"\\", name) < 0) {
        errno = ENAMETOOLONG;
        return false;
    }
    // A file marked read-only is kept, as Windows itself keeps it (and not every file system
    // that Wine serves does).
    if (const DWORD a = GetFileAttributesW(target_path);
        a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) {
        errno = a & FILE_ATTRIBUTE_DIRECTORY ? EISDIR : EACCES;
        return false;
    }
    // Beside the old one: a move replaces atomically only within one volume.
    const HANDLE h = make_temporary(dir, tmp_path);
    if (h == INVALID_HANDLE_VALUE) return false;
    w.handle = reinterpret_cast<intptr_t>(h);
    return true;
}

bool platform_end_replacing(const output_place&, output_writing& w, bool ok) {
    int err = errno;
    const HANDLE h = handle_of(w);
    if (ok && !FlushFileBuffers(h)) {
        ok = fail();
        err = errno;
    }
    CloseHandle(h);
    // The old file's attributes and permissions pass to the new one, and the old file is moved
    // aside under a name of ours (left to pick one, ReplaceFileW under Wine leaves an empty
    // rf*.tmp behind where the old file can't be moved); a file not there yet (or a file system
    // that can't replace) takes the move, written through to the disk. One held open is tried
    // again once it is let go, while the time lasts and no ending comes.
    static wide_path aside;
    const bool named = std::swprintf(aside, wide_path_size, L"%ls.old", tmp_path) > 0;
    const ULONGLONG until = GetTickCount64() + output_held_ms;
    while (ok && !ReplaceFileW(target_path, tmp_path, named ? aside : nullptr,
                               REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        const DWORD error = GetLastError();
        if (!sharing_violation(error, target_path)) {
            if (!MoveFileExW(tmp_path, target_path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                ok = fail();
                err = errno;
            }
            break;
        }
        do {
            if (GetTickCount64() >= until) {
                held = true;
                ok = false;
                err = errno_of(error);
            } else if (service_wait(no_handle, false, held_look_ms) == service_wake::ending) {
                ok = false;
                err = EINTR;
            }
        } while (ok && held_open(target_path));
    }
    if (!ok) DeleteFileW(tmp_path);
    // The old file moved aside is removed (once a reader that shares its deletion lets it go),
    // or put back where nothing took its place.
    if (named && (GetFileAttributesW(target_path) != INVALID_FILE_ATTRIBUTES ||
                  !MoveFileExW(aside, target_path, 0)))
        DeleteFileW(aside);
    errno = err;
    return ok;
}

void platform_output_begins() { held = false; }

bool platform_open_in_place(const output_place& p, output_writing& w) {
    const HANDLE h = open_in_place(p);
    w.handle = reinterpret_cast<intptr_t>(h);
    return h != INVALID_HANDLE_VALUE;
}

bool platform_close_in_place(output_writing& w, bool ok) {
    const int err = errno;
    CloseHandle(handle_of(w));
    errno = err;
    return ok;
}

intptr_t platform_descriptor_handle(int fd) { return _get_osfhandle(fd); }

bool platform_write_all(intptr_t handle, const char* bytes, std::size_t n) {
    return write_all(reinterpret_cast<HANDLE>(handle), bytes, n);
}

void platform_release_dir(intptr_t dir) { CloseHandle(handle_of_dir(dir)); }

int output_start_dir() {
    const DWORD n = GetCurrentDirectoryW(DWORD(wide_path_size), start_dir);
    if (n == 0 || n >= wide_path_size) start_dir[0] = L'\0';
    return start_token;
}

const int output_current_dir = -1;

bool output_descriptor(int fd, output_place& p) {
    p = {};
    p.dir = -1;
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE || h == nullptr) {
        errno = EBADF;
        return false;
    }
    p.kind = output_kind::descriptor;
    p.fd = fd;
    p.exists = true;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info)) p.id = identity_of(info);
    return true;
}

bool find_output(int base, const char* path, output_place& p) {
    p = {};
    p.dir = -1;
    p.fd = -1;
    static wide_path full;
    if (!full_path_of(base, path, full)) return false;
    if (starts_with(full, device_prefix)) return device_place(full, p);

    // What stands there, followed through its links.
    const HANDLE h = CreateFileW(full, FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND) return fail();
        p.kind = output_kind::file;  // to be made
        return file_place(full, p);
    }
    p.exists = true;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return device_place(full, p);  // a device by another name
    }
    BY_HANDLE_FILE_INFORMATION info;
    static wide_path real;
    bool ok = GetFileInformationByHandle(h, &info) || fail();
    if (ok && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        ok = false;
    }
    ok = ok && final_path(h, real);
    const int err = errno;
    CloseHandle(h);
    if (!ok) {
        errno = err;
        return false;
    }
    p.kind = output_kind::file;
    p.id = identity_of(info);
    return file_place(real, p);
}

bool output_held() { return held; }

// Windows keeps a replaced file's permissions with ReplaceFileW: there is no group to lose.
const output_group_loss& output_lost_group() {
    static const output_group_loss kept{};
    return kept;
}

void output_following() {}

bool output_can_be_made(const output_place& p) {
    if (p.kind != output_kind::file) return true;
    static wide_path dir, tmp;
    if (!final_path(handle_of_dir(p.dir), dir)) return false;
    const HANDLE h = make_temporary(dir, tmp);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    DeleteFileW(tmp);
    return true;
}

// Who may have put a link there is the folder's permissions' business on Windows.
bool output_link_refused(int, const char*, char*, std::size_t) { return false; }
