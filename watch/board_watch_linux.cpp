// The follower's platform on Linux: stat for a look, inotify for the notifications.
//
// What each watch is for, so that the kernel wakes the follower only for what matters:
//   - the board's directory and the directories of its data path: every name in them coming,
//     going or moving, and their files' modes changing (a file that could not be opened may be
//     readable again), and the directories themselves moving or going;
//   - each board file, followed to its target: its contents, its mode, owner and links, and
//     itself moving or going, so that a file written in place through another name is seen too;
//   - each directory or link on a plain path above them (the board's path, where a link
//     leads): only itself moving or going, which is all that can change where the path leads
//     while every name on it is there (a name renamed over another takes the old one away);
//     where a name on the path is missing, the directory it is to come in, for names coming,
//     told apart from other names here.
// So other programs' files coming and going in /tmp or beside the board wake nothing.
#include "watch/board_watch_platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "records/host_files.h"
#include "stats/statscreen.h"
#include "stats/strtp2c.h"

namespace {

// What each kind of watch asks the kernel for (see above).
constexpr uint32_t self_events = IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t dir_events =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | self_events;
constexpr uint32_t file_events = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | self_events;
constexpr uint32_t step_events = self_events | IN_DONT_FOLLOW;
constexpr uint32_t coming_events = IN_CREATE | IN_MOVED_TO;

int notify = -1;

// The board's directory: an absolute path, entered before each drawing. Empty where no path for
// it was known (the directory it started in was already gone): then it is the current one.
char board_path[PATH_MAX];

int64_t ns_of(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

seen seen_of(const struct stat& st) {
    return {true, {uint64_t(st.st_dev), uint64_t(st.st_ino)}, uint64_t(st.st_size),
            ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

seen look_at(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? seen_of(st) : seen{};
}

bool same_inode(const seen& a, const seen& b) { return a.exists && b.exists && a.id == b.id; }

// --- The notifications -------------------------------------------------------------------------

// One watch: what it is for (its events), and of the names in it which matter: every one, or
// only next (a name on a path that is missing), or none (only the watched one itself matters).
struct watched {
    int wd;
    uint32_t mask;  // events only, no flags
    bool file;
    bool every_name;
    bool planned;  // its roles were all known when it was set
    dev_t dev;
    ino_t ino;
    char next[NAME_MAX + 1];
};
// Paths have few directories; a longer one than fits is looked up every 2 seconds.
constexpr int max_watched = 64;
watched watches[max_watched], fresh[max_watched], plan[max_watched];
int watch_count = 0, fresh_count = 0, plan_count = 0;
// Setting a watch replaces its mask, so a directory with two roles set one role at a time would
// for a moment have only the first one's events: what the second needs could come then unseen.
// The paths are walked twice: first to work out what each watch is for, then to set each once
// with all of it.
bool planning;
bool fresh_complete;  // every directory and file meant was watched
int fresh_new;        // watches set that weren't there before, or for more than before
bool must_poll = true;

// Whether the kernel sees every change of a directory's files: not on the file systems whose
// files other machines change (network shares), or that a user-space server keeps.
bool notified_here(const char* path) {
    struct statfs fs;
    if (statfs(path, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x01021997:  // 9P (virtual machines' shared folders)
    case 0x65735546:  // FUSE (sshfs, ...)
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x786F4256:  // VirtualBox shared folders
        return false;
    default:
        return true;
    }
}

const watched* watch_of(int wd) {
    for (int i = 0; i < watch_count; ++i)
        if (watches[i].wd == wd) return &watches[i];
    return nullptr;
}

watched* watch_of(watched* set, int count, const struct stat& st) {
    for (int i = 0; i < count; ++i)
        if (set[i].dev == st.st_dev && set[i].ino == st.st_ino) return &set[i];
    return nullptr;
}

// Adds a role to what a watch is for: events, and the names in it that matter (every one where
// the role watches a directory's names, else next).
void add_role(watched& w, uint32_t events, const char* next) {
    if ((events & IN_CREATE) && next == nullptr) w.every_name = true;
    if (next != nullptr && !w.every_name) {
        if (w.next[0] != '\0' && std::strcmp(w.next, next) != 0) w.every_name = true;
        copy_text(w.next, next);
    }
    w.mask |= events & IN_ALL_EVENTS;
}

// Watches what path names for events (a file's, a directory's, a step's on a path, or the
// coming of the name next): while planning, adds the role to its plan; then sets it, once, for
// every role the plan found. What isn't there isn't watched: the directory it is to come in is.
void watch(const char* path, uint32_t events, const char* next = nullptr) {
    struct stat st;
    const bool follow = !(events & IN_DONT_FOLLOW);
    if ((follow ? stat(path, &st) : lstat(path, &st)) != 0) return;
    const bool file = events == file_events;
    if (file ? !S_ISREG(st.st_mode) : (follow && !S_ISDIR(st.st_mode))) return;
    watched* set = planning ? plan : fresh;
    int& count = planning ? plan_count : fresh_count;
    watched* w = watch_of(set, count, st);
    const uint32_t flags = follow ? 0 : IN_DONT_FOLLOW;
    if (w != nullptr) {
        if (w->planned) return;  // set with all its roles already
        // Planning; or not in the plan, the paths having changed since it was made (another
        // look follows): a role more, added to what the watch has.
        const uint32_t had = w->mask;
        add_role(*w, events, next);
        if (!planning && w->mask != had &&
            inotify_add_watch(notify, path, w->mask | flags | IN_MASK_ADD) != w->wd)
            fresh_complete = false;
        return;
    }
    if (count == max_watched) {
        fresh_complete = false;
        return;
    }
    const watched* planned = planning ? nullptr : watch_of(plan, plan_count, st);
    watched made =
        planned != nullptr ? *planned : watched{-1, 0, file, false, false, st.st_dev, st.st_ino, ""};
    made.planned = planned != nullptr;
    if (!made.planned) add_role(made, events, next);
    if (!planning) {
        made.wd = inotify_add_watch(notify, path, made.mask | flags);
        if (made.wd < 0) {
            fresh_complete = false;
            return;
        }
        // What happened before it was set, or before it was set for more, only another look sees.
        const watched* before = watch_of(made.wd);
        fresh_new += !made.planned || before == nullptr || (made.mask & ~before->mask) != 0;
    }
    set[count++] = made;
}

// Watches the directories of a path (relative to the current directory), each for every name in
// it: a DOS path found by the lookup's rules, where a new name of another case or a nearer
// directory could come to lead elsewhere. Then the path itself, as a file or a directory.
void watch_lookup_path(const char* path, bool file) {
    char dir[PATH_MAX];
    for (std::size_t at = 0; path[at] != '\0'; ++at) {
        if (path[at] != '/' || path[at + 1] == '/' || path[at + 1] == '\0') continue;
        const std::size_t dir_len = at == 0 ? 1 : at;
        if (dir_len >= sizeof dir) return;
        std::memcpy(dir, path, dir_len);
        dir[dir_len] = '\0';
        watch(dir, dir_events);
    }
    watch(path, file ? file_events : dir_events);
}

// Watches an absolute path of plain names (the board's path, or where links lead): each name on
// it for itself moving or going (a link also for its links and mode), the first missing one for
// its coming, and what the path names as a file or a directory.
void watch_plain_path(const char* path, bool file) {
    char prefix[PATH_MAX], name[NAME_MAX + 1];
    const std::size_t len = std::strlen(path);
    if (len == 0 || len >= sizeof prefix) return;
    std::memcpy(prefix, path, len + 1);
    for (std::size_t at = 1; at <= len; ++at) {
        if (at < len && path[at] != '/') continue;
        if (path[at - 1] == '/') continue;  // "//", or a closing '/'
        // The prefix up to here names one more name on the path; where it is to come: the
        // directory before it.
        std::size_t from = at;
        while (from > 0 && path[from - 1] != '/') --from;
        if (at - from > NAME_MAX) return;
        std::memcpy(name, path + from, at - from);
        name[at - from] = '\0';
        prefix[at] = '\0';
        struct stat st;
        if (lstat(prefix, &st) != 0) {
            // Missing: watched for in its directory, and nothing further on is there.
            char parent[PATH_MAX];
            const std::size_t plen = from > 1 ? from - 1 : 1;
            std::memcpy(parent, path, plen);
            parent[plen] = '\0';
            watch(parent, coming_events, name);
            return;
        }
        const bool last = at == len;
        if (S_ISLNK(st.st_mode))
            watch(prefix, step_events | IN_ATTRIB);
        else if (!last)
            watch(prefix, step_events);
        if (!last) prefix[at] = '/';
    }
    watch(path, file ? file_events : dir_events);
}

// Watches a path of the board's, and where it really leads through its symbolic links: the
// links' targets move too.
void watch_path(const char* path, bool file, bool plain) {
    if (plain)
        watch_plain_path(path, file);
    else
        watch_lookup_path(path, file);
    char real[PATH_MAX];
    if (realpath(path, real) != nullptr && std::strcmp(real, path) != 0) watch_plain_path(real, file);
}

}  // namespace

void platform_begin(const char* dir) {
    char here[PATH_MAX];
    // The shell's name for the current directory, symbolic links kept, where it still names it.
    const char* pwd = std::getenv("PWD");
    if (pwd != nullptr && pwd[0] == '/' && std::strlen(pwd) < sizeof here &&
        same_inode(look_at(pwd), look_at(".")))
        std::strcpy(here, pwd);
    else if (getcwd(here, sizeof here) == nullptr)
        here[0] = '\0';
    if (dir != nullptr && dir[0] == '/')
        copy_text(board_path, dir);
    else if (dir == nullptr)
        copy_text(board_path, here);
    else if (here[0] != '\0' && std::strlen(here) + 1 + std::strlen(dir) < sizeof board_path)
        std::strcat(std::strcat(std::strcpy(board_path, here), "/"), dir);
    notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

bool platform_enter_board() { return board_path[0] == '\0' || chdir(board_path) == 0; }

void platform_leave_board() {}

void platform_board_path(char* out, std::size_t size) {
    if (size > 0) {
        std::strncpy(out, board_path, size - 1);
        out[size - 1] = '\0';
    }
}

seen platform_board(bool& here) {
    const seen board = look_at(board_path[0] ? board_path : ".");
    here = same_inode(board, look_at("."));
    return board;
}

seen platform_seen(int16_t fd, const host_found&) {
    struct stat st;
    return fstat(fd, &st) == 0 ? seen_of(st) : seen{};
}

namespace {

// Walks every path a look found (the board's directory, where the names of its files and of the
// data path come and go, and the way to it; the data directory; the files), watching each.
void watch_board(const board_state& s, const char* known_data_dir) {
    if (board_path[0] != '\0')
        watch_path(board_path, false, true);
    else
        watch(".", dir_events);
    if (!s.here) return;
    const char* data = s.data_dir[0] ? s.data_dir : known_data_dir;
    if (data[0] != '\0') watch_path(data, false, false);
    for (int f = 0; f < board_file_count; ++f)
        if (s.files[f].exists) watch_path(s.paths[f], true, false);
}

}  // namespace

int platform_watch(const board_state& s, const char* known_data_dir) {
    plan_count = fresh_count = fresh_new = 0;
    fresh_complete = true;
    bool network = false;
    if (notify >= 0) {
        for (const bool pass : {true, false}) {
            planning = pass;
            watch_board(s, known_data_dir);
        }
        if (s.here) {
            for (int f = 0; f < board_file_count; ++f)
                network |= s.files[f].exists && !notified_here(s.paths[f]);
            network |= !notified_here(".") ||
                       (s.data_dir[0] != '\0' && !notified_here(s.data_dir));
        }
    }
    for (int i = 0; i < watch_count; ++i) {
        bool kept = false;
        for (int j = 0; j < fresh_count && !kept; ++j) kept = fresh[j].wd == watches[i].wd;
        if (!kept) inotify_rm_watch(notify, watches[i].wd);
    }
    std::memcpy(watches, fresh, sizeof watches[0] * std::size_t(fresh_count));
    watch_count = fresh_count;
    // A data directory that isn't there may come in any of the places a DOS path is looked for.
    const bool data_missing =
        s.here && s.files[int(board_file::config)].exists && s.data_dir[0] == '\0';
    must_poll = notify < 0 || !fresh_complete || network || data_missing;
    return fresh_new;
}

bool platform_polls() { return must_poll; }

wait_handle platform_handle() { return notify >= 0 ? notify : no_handle; }

int platform_read() {
    alignas(inotify_event) char buf[4096];
    int what = 0;
    for (;;) {
        const ssize_t n = read(notify, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            at += ssize_t(sizeof *e + e->len);
            if (e->mask & IN_Q_OVERFLOW) {  // some were lost: look again
                what |= files_changed | paths_changed;
                continue;
            }
            const watched* w = watch_of(e->wd);
            if (w == nullptr) continue;  // a watch given up
            if (w->file)
                what |= files_changed;
            else if (e->len == 0 || w->every_name || std::strcmp(e->name, w->next) == 0)
                what |= paths_changed;  // where the paths lead may have changed
        }
    }
    return what;
}

// A change time stamped after the coarse clock's reading is never earlier than it: the system
// stamps changes with that clock's ticks, or finer.
int64_t platform_clock_began() {
    timespec t;
    clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return ns_of(t);
}

int64_t platform_clock_now() {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return ns_of(t);
}

const int64_t platform_clock_slack = 0;
