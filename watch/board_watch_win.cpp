// What tells the watch that the board changed, on Windows: ReadDirectoryChangesW on the board's
// folder and on its data folder, both completing on one event that the console's wait takes;
// and where that can't be had (a folder not there yet, a read that fails, a network share whose
// other writers only the server sees) a look at the files every 2 seconds.
#include "watch/board_watch.h"

#include <windows.h>

#include <climits>
#include <cstring>

#include "records/host_files.h"
#include "stats/statscreen.h"
#include "stats/strtp2c.h"

namespace {

constexpr DWORD changes = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                          FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                          FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_CREATION;

using wide_path = wchar_t[PATH_MAX];

// One folder's notifications: a read of its changes kept pending, completing on `changed`.
struct folder_watch {
    HANDLE dir = INVALID_HANDLE_VALUE;
    OVERLAPPED ov{};
    alignas(DWORD) char buf[8192];
    file_identity id{};
};

HANDLE changed = nullptr;  // manual reset: set by either folder's read, reset by watch_read
folder_watch board_folder, data_folder;
char data_dir[PATH_MAX];  // the data folder watched, as the drawing named it

// A file as last seen: whether it was there, which file, its size and when it was written.
struct seen {
    bool exists;
    file_identity id;
    uint64_t size, written;
    friend bool operator==(const seen&, const seen&) = default;
};
char paths[board_file_count][PATH_MAX];  // where each file was found, or would be
seen last_seen[board_file_count];
bool must_poll = true;
bool look_again = false;  // a folder is watched that wasn't while the files were read
char datapath[64];  // the board's data path, as the last drawing read it
bool data_dir_found = false;

bool widen(const char* utf8, wide_path& out) {
    return MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out, PATH_MAX) > 0;
}

file_identity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

seen look_at(const char* path) {
    wide_path p;
    if (!widen(path, p)) return seen{};
    const HANDLE h = CreateFileW(p, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return seen{};
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return seen{};
    return {true, identity_of(info), (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
            (uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime};
}

// Whether the system sees every change of a folder's files: not on a network share, whose other
// writers only its server sees.
bool notified_here(const char* dir) {
    wide_path p, full, root;
    if (!widen(dir, p) || GetFullPathNameW(p, PATH_MAX, full, nullptr) == 0) return false;
    if (!GetVolumePathNameW(full, root, PATH_MAX)) return false;
    return GetDriveTypeW(root) != DRIVE_REMOTE && !(root[0] == L'\\' && root[1] == L'\\');
}

bool one_of_the_files(const wchar_t* name, std::size_t len) {
    for (const char* f : board_file_name) {
        std::size_t i = 0;
        for (; i < len && f[i]; ++i) {
            const wchar_t a = name[i] >= L'a' && name[i] <= L'z' ? wchar_t(name[i] - 32) : name[i];
            if (a != wchar_t(f[i])) break;
        }
        if (i == len && f[i] == '\0') return true;
    }
    return false;
}

bool folder_identity(const char* dir, file_identity& id) {
    wide_path p;
    if (!widen(dir, p)) return false;
    const HANDLE h = CreateFileW(p, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (ok) id = identity_of(info);
    return ok;
}

void stop(folder_watch& w) {
    if (w.dir == INVALID_HANDLE_VALUE) return;
    CancelIo(w.dir);
    DWORD n;
    GetOverlappedResult(w.dir, &w.ov, &n, TRUE);  // the read's buffer is ours again
    CloseHandle(w.dir);
    w.dir = INVALID_HANDLE_VALUE;
}

bool read_changes(folder_watch& w) {
    w.ov = OVERLAPPED{};
    w.ov.hEvent = changed;
    if (ReadDirectoryChangesW(w.dir, w.buf, sizeof w.buf, FALSE, changes, nullptr, &w.ov, nullptr))
        return true;
    CloseHandle(w.dir);
    w.dir = INVALID_HANDLE_VALUE;
    return false;
}

bool start(folder_watch& w, const char* dir) {
    wide_path p;
    if (changed == nullptr || !widen(dir, p)) return false;
    w.dir = CreateFileW(p, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                        nullptr);
    if (w.dir == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    w.id = GetFileInformationByHandle(w.dir, &info) ? identity_of(info) : file_identity{};
    return read_changes(w);
}

// Takes what a folder's completed read said, and reads on. Answers false while it is pending.
bool take_changes(folder_watch& w, bool& board_changed) {
    if (w.dir == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    if (!GetOverlappedResult(w.dir, &w.ov, &n, FALSE)) {
        if (GetLastError() == ERROR_IO_INCOMPLETE) return false;
        // The folder went, or can't be read: found again (or looked for) by the next drawing.
        CloseHandle(w.dir);
        w.dir = INVALID_HANDLE_VALUE;
        board_changed = true;
        return true;
    }
    if (n == 0) board_changed = true;  // more than the buffer held: some were lost, look again
    for (DWORD at = 0; n > 0 && at < n;) {
        const auto* e = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(w.buf + at);
        if (one_of_the_files(e->FileName, e->FileNameLength / sizeof(WCHAR))) board_changed = true;
        if (e->NextEntryOffset == 0) break;
        at += e->NextEntryOffset;
    }
    if (!read_changes(w)) board_changed = true;
    return true;
}

}  // namespace

void watch_begin() {
    changed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    start(board_folder, ".");
}

void watch_follow_board(const board_run& run) {
    // Where the drawing found its files; where the data folder would hold those it didn't.
    copy_text(datapath, strtp2c(run.status.datapath));
    const char* dir = run.data_dir;
    data_dir_found = dir[0] != '\0';
    for (int f = 0; f < board_file_count; ++f) {
        const host_found& found = run.files[f];
        const std::size_t n = std::strlen(dir);
        const bool sep = n > 0 && (dir[n - 1] == '\\' || dir[n - 1] == '/' || dir[n - 1] == ':');
        if (found.found)
            copy_text(paths[f], found.path);
        else if (f != int(board_file::config) && n > 0 &&
                 n + 1 + std::strlen(board_file_name[f]) < sizeof paths[f])
            std::strcat(std::strcat(std::strcpy(paths[f], dir), sep ? "" : "\\"), board_file_name[f]);
        else
            copy_text(paths[f], board_file_name[f]);
    }

    // Notifications from the data folder, when it is another one than the board's.
    file_identity id;
    const bool board_folder_is_it = dir[0] && board_folder.dir != INVALID_HANDLE_VALUE &&
                                    folder_identity(dir, id) && id == board_folder.id;
    if (std::strcmp(dir, data_dir) != 0 || (data_folder.dir == INVALID_HANDLE_VALUE && dir[0])) {
        stop(data_folder);
        copy_text(data_dir, dir);
        // What changed there between the drawing's reads and now was told to no one: one more
        // drawing, once the files are quiet, reads it.
        if (dir[0] && !board_folder_is_it && start(data_folder, dir)) {
            look_again = true;
            SetEvent(changed);
        }
    }
    const bool data_notified =
        dir[0] && (board_folder_is_it || data_folder.dir != INVALID_HANDLE_VALUE) && notified_here(dir);
    must_poll = board_folder.dir == INVALID_HANDLE_VALUE || !notified_here(".") || !data_notified;
    for (int f = 0; f < board_file_count; ++f) last_seen[f] = look_at(paths[f]);
}

wait_handle watch_fd() {
    return changed ? reinterpret_cast<wait_handle>(changed) : no_handle;
}

bool watch_read() {
    // Reset first, then every completed read taken and read on, until a round finds none: a read
    // that completes after its round sets the event again, and nothing resets it after that.
    ResetEvent(changed);
    const bool watching = board_folder.dir != INVALID_HANDLE_VALUE,
               watching_data = data_folder.dir != INVALID_HANDLE_VALUE;
    bool board_changed = look_again;
    look_again = false;
    for (bool any = true; any;) {
        any = take_changes(board_folder, board_changed);
        any = take_changes(data_folder, board_changed) || any;
    }
    // A folder that went is looked at until the next drawing finds it again.
    if ((watching && board_folder.dir == INVALID_HANDLE_VALUE) ||
        (watching_data && data_folder.dir == INVALID_HANDLE_VALUE))
        must_poll = true;
    return board_changed;
}

bool watch_polls() { return must_poll; }

bool watch_look() {
    // A data folder that wasn't there may have come: the files are then somewhere new.
    char dir[PATH_MAX];
    bool any = !data_dir_found && datapath[0] != '\0' && host_find_dir(datapath, dir, sizeof dir);
    for (int f = 0; f < board_file_count; ++f) any |= !(look_at(paths[f]) == last_seen[f]);
    return any;
}
