// The follower's platform on Windows: a look through the file's handle, change notifications.
//
// As everywhere (watch/board_watch.h), the board is known by its path, and each drawing reads
// the folder that path names then. ReadDirectoryChangesW watches every folder on the paths to
// the board's folder and to its data folder, for the one name there that the path goes on
// through (a folder renamed, removed or made again), and the board's folder and its data folder
// for every name and for their files' writes; a file reached through a symbolic link, also in the
// folder the link leads to. Every read completes on one event, which the console's wait and the
// export's wait take. Where that can't be had (a folder that can't be opened, more folders than
// fit, a network share whose other writers only its server sees, a data folder not there yet),
// the board is looked up afresh every 2 seconds.
//
// The board's folder is never made the current one: it is kept as a full \\?\ path, of any
// length Windows allows, that the lookup takes the board's relative paths from
// (records/wide_path_win.h). A process started in it goes to stand in the root of the board's
// drive: Windows lets no one rename or remove a process's current folder, and the sysop restores
// a board by doing just that.
//
// What Windows doesn't tell: a write through a hard link in a folder not watched (a change is
// told in the folder the file was opened through). The lookup tries one path for each file, so
// no other folders need watching for other cases of a name.
#include "watch/board_watch_platform.h"

#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "records/host_files.h"
#include "records/wide_path_win.h"
#include "stats/statscreen.h"
#include "stats/strtp2c.h"

namespace {

// A folder's names coming, going and moving; and, where its files count, their writes.
constexpr DWORD name_changes = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME;
constexpr DWORD content_changes = name_changes | FILE_NOTIFY_CHANGE_SIZE |
                                  FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_ATTRIBUTES |
                                  FILE_NOTIFY_CHANGE_CREATION;
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Room for a name in a folder (255 units at most) and its NUL.
constexpr std::size_t name_size = MAX_PATH;

HANDLE changed = nullptr;  // manual reset: set by every folder's read, reset by watch_read

// The board's folder: a full \\?\ path, taken as the board's before each drawing. Empty where no
// path for it was known (the folder it started in has no name): then it is the current one.
wide_path board_path;
wide_path parking;  // the root of the board's drive: where the process stands

bool separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool same_name(const wchar_t* a, int a_len, const wchar_t* b) {
    return CompareStringOrdinal(a, a_len, b, -1, TRUE) == CSTR_EQUAL;
}

uint64_t ticks(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

uint64_t clock_now() {
    FILETIME t;
    GetSystemTimeAsFileTime(&t);
    return ticks(t);
}

// A file or folder as last seen: its identity, size and last write (which stands for its last
// change too: the write time is what the clock comparison after a drawing can trust here).
seen look_at(const wchar_t* path) {
    const HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return seen{};
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return seen{};
    const int64_t written = int64_t(ticks(info.ftLastWriteTime));
    return {true, identity_of(info), (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
            written, written};
}

// The clock that stamps the files may lag the one read here by a tick of the system's timer
// (15.6 ms on Windows; under Wine the kernel's coarse clock): a file written that much before the
// drawing began counts as written while it read.
constexpr int64_t clock_tick = 20 * 10000;  // in the clock's 100 ns

// Takes the folder the board's path names now as the board's; false (errno set) where it is none.
bool enter_board() {
    if (board_path[0] == L'\0') return true;
    errno = take_board_folder(board_path);
    return errno == 0;
}

// --- The notifications -------------------------------------------------------------------------

// One folder's notifications: a read of its changes kept pending, completing on `changed`; what
// in it matters.
struct folder_watch {
    HANDLE dir = INVALID_HANDLE_VALUE;  // INVALID_HANDLE_VALUE: a free slot
    OVERLAPPED ov{};
    alignas(DWORD) char buf[4096];
    file_identity id{};
    DWORD filter = 0;
    bool files = false;       // its files' writes count: the board's folder, the data folder, ...
    wchar_t next[name_size];  // on a path above them: the one name that matters; "" for every one
    bool kept = false;        // wanted by the latest watch_board
};
// Paths have few folders; a longer one than fits is looked up every 2 seconds. (The slots stay
// where they are: a pending read writes into its slot's buffer.)
constexpr int max_watched = 32;
folder_watch watches[max_watched];
bool fresh_complete;  // every folder meant was watched
int fresh_new;        // watches that began, or began again, in the latest watch_board
bool must_poll = true;

// The names whose changes are the board's files' in a folder whose files count: the three
// names, and those of the files that links among them lead to.
constexpr int most_file_names = 2 * board_file_count;
wchar_t file_names[most_file_names][name_size];
int file_name_count;

bool is_board_file(const wchar_t* name, int len) {
    for (int i = 0; i < file_name_count; ++i)
        if (same_name(name, len, file_names[i])) return true;
    return false;
}

void add_file_name(const wchar_t* name) {
    if (file_name_count < most_file_names && !is_board_file(name, -1))
        std::wcsncpy(file_names[file_name_count++], name, name_size - 1);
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
    if (ReadDirectoryChangesW(w.dir, w.buf, sizeof w.buf, FALSE, w.filter, nullptr, &w.ov, nullptr))
        return true;
    CloseHandle(w.dir);
    w.dir = INVALID_HANDLE_VALUE;
    return false;
}

// Whether the system sees every change of a folder's files, at path (from the board's folder):
// not on a network share, whose other writers only its server sees.
bool notified_here(const wchar_t* path) {
    static wide_path full, root, plain;
    if (!board_long_path(path, full) || !GetVolumePathNameW(full, root, DWORD(wide_path_size))) return false;
    plain_path(root, plain);
    return GetDriveTypeW(plain) != DRIVE_REMOTE && !(separator(plain[0]) && separator(plain[1]));
}

bool notified_here(const char* utf8) {
    static wide_path p;
    return wide_from_utf8(utf8, p) && notified_here(p);
}

// Watches the folder at path, unless it is watched already; for a folder on a path above the
// board's folders, only for the one name in it that matters, next (nullptr: every name). A
// folder that isn't there isn't watched: the folder above it, watched, tells when it comes.
void watch(const wchar_t* path, bool files, const wchar_t* next) {
    const HANDLE h = CreateFileW(path, FILE_LIST_DIRECTORY, share_all, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) fresh_complete = false;
        return;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return;
    }
    const file_identity id = identity_of(info);
    folder_watch* w = nullptr;
    for (folder_watch& s : watches)
        if (s.dir != INVALID_HANDLE_VALUE && s.id == id) w = &s;
    if (w != nullptr && w->kept) {
        // Two roles: the wider one.
        CloseHandle(h);
        w->files |= files;
        if (next == nullptr || !same_name(w->next, -1, next)) w->next[0] = L'\0';
    } else {
        if (w == nullptr) {
            for (folder_watch& s : watches)
                if (s.dir == INVALID_HANDLE_VALUE && w == nullptr) w = &s;
            if (w == nullptr) {
                CloseHandle(h);
                fresh_complete = false;
                return;
            }
            w->dir = h;
            w->filter = 0;
        } else {
            CloseHandle(h);
        }
        w->id = id;
        w->kept = true;
        w->files = files;
        w->next[0] = L'\0';
        if (next != nullptr) std::wcsncpy(w->next, next, name_size - 1);
    }
    // A read with the filter its roles need; begun again where they grew.
    const DWORD filter = w->files ? content_changes : name_changes;
    if (w->filter == filter) return;
    if (w->filter != 0) {
        stop(*w);
        w->dir = CreateFileW(path, FILE_LIST_DIRECTORY, share_all, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    }
    w->filter = filter;
    if (w->dir == INVALID_HANDLE_VALUE || !read_changes(*w)) {
        w->kept = false;
        fresh_complete = false;
        return;
    }
    ++fresh_new;
}

// How much of a full path is its root: C:\, \\server\share\, \\?\C:\, \\?\UNC\server\share\.
std::size_t root_length(const wchar_t* p) {
    std::size_t at = 0;
    if (std::wcsncmp(p, L"\\\\?\\", 4) == 0) {
        at = 4;
        if (_wcsnicmp(p + at, L"UNC\\", 4) != 0) return p[at] && p[at + 1] == L':' ? at + 3 : 0;
        at += 4;
    } else if (p[0] && p[1] == L':') {
        return separator(p[2]) ? 3 : 0;
    } else if (separator(p[0]) && separator(p[1])) {
        at = 2;
    } else {
        return 0;
    }
    // A server's name and a share's, each with its separator.
    for (int part = 0; part < 2; ++part) {
        while (p[at] && !separator(p[at])) ++at;
        if (p[at]) ++at;
    }
    return at;
}

// Watches every folder on a full path, each for the next name on the path, and the folder the
// path names itself, for every name (files: with its files' writes).
void watch_path(const wchar_t* full, bool files) {
    const std::size_t root = root_length(full), len = std::wcslen(full);
    static wide_path dir;
    wchar_t next[name_size];
    std::size_t start = root;
    for (std::size_t at = root; root > 0 && at <= len; ++at) {
        if (at < len && !separator(full[at])) continue;
        const std::size_t next_len = at - start;
        if (next_len > 0 && next_len < name_size) {
            const std::size_t dir_len = start == root ? root : start - 1;
            std::wmemcpy(dir, full, dir_len);
            dir[dir_len] = L'\0';
            std::wmemcpy(next, full + start, next_len);
            next[next_len] = L'\0';
            watch(dir, false, next);
        }
        start = at + 1;
    }
    watch(full, files, nullptr);
}

// Watches the folder a file was found in where a link leads elsewhere: the folder and the name
// the file has there.
void watch_target(const char* found) {
    static wide_path p, full, real;
    if (!wide_from_utf8(found, p) || !board_long_path(p, full)) return;
    const HANDLE h = CreateFileW(full, FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    const bool known = final_path(h, real);
    CloseHandle(h);
    if (!known) return;
    wchar_t* slash = std::wcsrchr(real, L'\\');
    if (slash == nullptr) return;
    add_file_name(slash + 1);
    const wchar_t name_at = *slash;
    const std::size_t root = root_length(real);
    if (std::size_t(slash - real) < root) return;  // a file in a root: kept with its separator
    *slash = L'\0';
    watch(real, true, nullptr);
    *slash = name_at;
}

// Watches everything the board's lookup passes through, as a look found it, and gives up the
// watches no longer needed.
void watch_board(const board_state& s, const char* known_data_dir) {
    for (folder_watch& w : watches) w.kept = false;
    fresh_complete = true;
    fresh_new = 0;
    file_name_count = 0;
    for (const char* name : board_file_name) {
        static wide_path w;
        if (wide_from_utf8(name, w)) add_file_name(w);
    }
    bool network = false;
    if (changed != nullptr) {
        if (board_path[0] != L'\0')
            watch_path(board_path, true);
        else
            watch(L".", true, nullptr);
        if (s.here) {
            const char* data = s.data_dir[0] ? s.data_dir : known_data_dir;
            static wide_path p, full;
            if (data[0] != '\0' && wide_from_utf8(data, p) && board_long_path(p, full)) watch_path(full, true);
            for (int f = 0; f < board_file_count; ++f)
                if (s.files[f].exists) {
                    watch_target(s.paths[f]);
                    network |= !notified_here(s.paths[f]);
                }
            network |= !notified_here(L".") || (s.data_dir[0] != '\0' && !notified_here(s.data_dir));
        }
    }
    for (folder_watch& w : watches)
        if (!w.kept) stop(w);
    // A data folder that isn't there may come anywhere on its path.
    const bool data_missing =
        s.here && s.files[int(board_file::config)].exists && s.data_dir[0] == '\0';
    must_poll = changed == nullptr || !fresh_complete || network || data_missing;
}

// Takes what a folder's completed read said, and reads on. Answers false while it is pending.
bool take_changes(folder_watch& w, bool& files_changed, bool& look_again) {
    if (w.dir == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    if (!GetOverlappedResult(w.dir, &w.ov, &n, FALSE)) {
        if (GetLastError() == ERROR_IO_INCOMPLETE) return false;
        // The folder went, or can't be read: looked for again.
        CloseHandle(w.dir);
        w.dir = INVALID_HANDLE_VALUE;
        look_again = true;
        return true;
    }
    if (n == 0) files_changed = look_again = true;  // more than the buffer held: some were lost
    for (DWORD at = 0; at < n;) {
        const auto* e = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(w.buf + at);
        const int len = int(e->FileNameLength / sizeof(WCHAR));
        if (w.files && is_board_file(e->FileName, len))
            files_changed = true;
        else if (e->Action != FILE_ACTION_MODIFIED &&
                 (w.next[0] == L'\0' || same_name(e->FileName, len, w.next)))
            look_again = true;  // where the paths lead may have changed
        if (e->NextEntryOffset == 0) break;
        at += e->NextEntryOffset;
    }
    if (!read_changes(w)) look_again = true;
    return true;
}

}  // namespace

void platform_begin(const char* dir) {
    changed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // DIR comes from the command line, in the system's ANSI code page; relative to here.
    static wide_path given, plain;
    bool named = false;
    if (dir != nullptr) {
        named = wide_from_ansi(dir, given);
    } else {
        const DWORD n = GetCurrentDirectoryW(DWORD(wide_path_size), given);
        named = n > 0 && n < wide_path_size;
    }
    if (!named || !long_path(given, nullptr, board_path)) board_path[0] = L'\0';
    // The root of its drive, as people write it: a folder that short can always be current.
    plain_path(board_path, plain);
    const std::size_t root = root_length(plain);
    std::wmemcpy(parking, plain, root);
    parking[root] = L'\0';
}

bool platform_enter_board() {
    if (enter_board()) return true;
    if (errno != ENOENT && errno != ENOTDIR) errno = EACCES;
    return false;
}

void platform_leave_board() {
    if (parking[0] != L'\0') SetCurrentDirectoryW(parking);
}

void platform_board_path(char* out, std::size_t size) {
    if (size == 0) return;
    if (board_path[0] == L'\0' || !plain_utf8(board_path, out, size)) out[0] = '\0';
}

seen platform_board(bool& here) {
    const seen board = look_at(board_path[0] ? board_path : L".");
    here = board.exists && enter_board();
    return board;
}

seen platform_seen(int16_t, const host_found& where) {
    static wide_path p, full;
    return wide_from_utf8(where.path, p) && board_long_path(p, full) ? look_at(full) : seen{};
}

int platform_watch(const board_state& s, const char* known_data_dir) {
    watch_board(s, known_data_dir);
    return fresh_new;
}

bool platform_polls() { return must_poll; }

wait_handle platform_handle() {
    return changed ? reinterpret_cast<wait_handle>(changed) : no_handle;
}

int platform_read() {
    // Reset first, then every completed read taken and read on, until a round finds none: a read
    // that completes after its round sets the event again, and nothing resets it after that.
    ResetEvent(changed);
    bool files = false, look_again = false;
    for (bool any = true; any;) {
        any = false;
        for (folder_watch& w : watches) any = take_changes(w, files, look_again) || any;
    }
    return (files ? files_changed : 0) | (look_again ? paths_changed : 0);
}

int64_t platform_clock_began() { return int64_t(clock_now()); }
int64_t platform_clock_now() { return int64_t(clock_now()); }
const int64_t platform_clock_slack = clock_tick;
