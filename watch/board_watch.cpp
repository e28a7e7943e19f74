#include "watch/board_watch.h"
#include "watch/board_look.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "console/console.h"
#include "records/host_files.h"
#include "stats/statscreen.h"
#include "stats/strtp2c.h"

namespace {

// A directory tells of names in it coming, going and moving, and of itself moving or going; a
// file of its contents and of its links (the last name gone, a name added).
constexpr uint32_t dir_events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t file_events =
    IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

int notify = -1;

// The board's directory: an absolute path, entered before each drawing. Empty where no path for
// it was known (the directory it started in was already gone): then it is the current one.
char board_path[PATH_MAX];

// A file or directory as last seen: whether it was there, which it was, its size and times.
struct seen {
    bool exists;
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtime, ctime;
    friend bool operator==(const seen& a, const seen& b) {
        return a.exists == b.exists && a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
               a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec &&
               a.ctime.tv_sec == b.ctime.tv_sec && a.ctime.tv_nsec == b.ctime.tv_nsec;
    }
};

seen seen_of(const struct stat& st) {
    return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

seen look_at(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? seen_of(st) : seen{};
}

bool same_inode(const seen& a, const seen& b) {
    return a.exists && b.exists && a.dev == b.dev && a.ino == b.ino;
}

using board_state = board_look<seen>;

board_state last;     // as the last look found it
board_state looking;  // a look in progress
char datapath[64];    // the data path of the last drawing, converted: where the data files are
// Where the data directory was last found: watched while it is gone, so its return is seen.
char known_data_dir[PATH_MAX];
// When the last drawing began, by the coarse clock: a change time stamped after it is never
// earlier (the system stamps changes with that clock's ticks, or finer).
timespec drawing_began;

// Looks the board up as the driver would, without reading the files.

void look(board_state& s) {
    s.board = look_at(board_path[0] ? board_path : ".");
    s.here = same_inode(s.board, look_at("."));
    for (int f = 0; f < board_file_count; ++f) {
        s.files[f] = {};
        s.paths[f][0] = '\0';
    }
    s.data_dir[0] = '\0';
    if (!s.here) return;
    static board_places found;
    look_up_board(found, datapath, nullptr, [&](board_file f, int16_t fd) {
        struct stat st;
        if (fstat(fd, &st) == 0) s.files[int(f)] = seen_of(st);
        s.files[int(f)].exists = true;
    });
    for (int f = 0; f < board_file_count; ++f)
        if (found.files[f].found) copy_text(s.paths[f], found.files[f].path);
    copy_text(s.data_dir, found.data_dir);
}

// --- The notifications -------------------------------------------------------------------------

// One watch: a directory or a file, and for a directory on a plain path above the board (where
// only the next name on the path can matter) that name; "" where every name in it can.
struct watched {
    int wd;
    bool file;
    dev_t dev;
    ino_t ino;
    char next[NAME_MAX + 1];
};
// Paths have few directories; a longer one than fits is looked up every 2 seconds.
constexpr int max_watched = 64;
watched watches[max_watched], fresh[max_watched];
int watch_count = 0, fresh_count = 0;
bool fresh_complete;  // every directory and file meant was watched
int fresh_new;        // watches added that weren't there before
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

// Watches what path names, a directory or (file) a regular file, unless it is watched already;
// for a directory on a path of plain names, for the one name in it that matters, next. What
// isn't there isn't watched: the directory above it, watched, tells when it comes. (A directory
// that the board's directory, or one above it, is inside is watched for its names even where
// many come and go, as in /tmp: while the watch is in the board's directory, a removal of it
// or of one above it is told only by the directory it was in.)
void watch(const char* path, bool file, const char* next = nullptr) {
    struct stat st;
    if (stat(path, &st) != 0 || (file ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode))) return;
    for (int i = 0; i < fresh_count; ++i) {
        watched& w = fresh[i];
        if (w.dev != st.st_dev || w.ino != st.st_ino) continue;
        if (next == nullptr || std::strcmp(w.next, next) != 0) w.next[0] = '\0';  // two roles
        return;
    }
    const int wd = fresh_count < max_watched
                       ? inotify_add_watch(notify, path, file ? file_events : dir_events)
                       : -1;
    if (wd < 0) {
        fresh_complete = false;
        return;
    }
    watched& w = fresh[fresh_count++];
    w = {wd, file, st.st_dev, st.st_ino, ""};
    if (next != nullptr) copy_text(w.next, next);
    bool known = false;
    for (int i = 0; i < watch_count && !known; ++i) known = watches[i].wd == wd;
    fresh_new += !known;
}

// Watches every directory on a path, and the path itself. On a path of plain names (exact, as
// opposed to a DOS path found by the lookup's rules) only the next name in each directory can
// change where it leads.
void watch_path(const char* path, bool file, bool exact) {
    char dir[PATH_MAX], next[NAME_MAX + 1];
    // Each directory on the path ends at a '/' (the root is "/" itself); its name that matters
    // runs to the next '/'.
    for (std::size_t at = 0; path[at] != '\0'; ++at) {
        if (path[at] != '/' || path[at + 1] == '/' || path[at + 1] == '\0') continue;
        const std::size_t dir_len = at == 0 ? 1 : at;
        std::size_t next_len = 0;
        while (path[at + 1 + next_len] != '\0' && path[at + 1 + next_len] != '/') ++next_len;
        if (dir_len >= sizeof dir || next_len > NAME_MAX) return;
        std::memcpy(dir, path, dir_len);
        dir[dir_len] = '\0';
        std::memcpy(next, path + at + 1, next_len);
        next[next_len] = '\0';
        watch(dir, false, exact ? next : nullptr);
    }
    watch(path, file);
    // And where the path really leads, through its symbolic links: the links' targets move too.
    char real[PATH_MAX];
    if (realpath(path, real) != nullptr && std::strcmp(real, path) != 0)
        watch_path(real, file, true);
}

// Watches everything the board's lookup passes through, as a look found it, and gives up the
// watches no longer needed.
void watch_board(const board_state& s) {
    fresh_count = fresh_new = 0;
    fresh_complete = true;
    bool network = false;
    if (notify >= 0) {
        // The board's directory (where the names of its files and of the data path come and
        // go) and every directory above it.
        if (board_path[0] != '\0')
            watch_path(board_path, false, true);
        else
            watch(".", false);
        if (s.here) {
            const char* data = s.data_dir[0] ? s.data_dir : known_data_dir;
            if (data[0] != '\0') watch_path(data, false, false);
            for (int f = 0; f < board_file_count; ++f)
                if (s.files[f].exists) {
                    watch_path(s.paths[f], true, false);
                    network |= !notified_here(s.paths[f]);
                }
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
}

// Looks the board up into `last`, and watches what it found; answers whether it differs from
// the look before. Where new directories came to be watched, once more: what changed in them
// before their watch began is seen by the second look, anything later by the watch.
bool look_and_watch() {
    bool changed = false;
    for (int round = 0; round < 2; ++round) {
        look(looking);
        changed |= !(looking == last);
        std::memcpy(&last, &looking, sizeof last);
        watch_board(last);
        if (fresh_new == 0) break;
    }
    return changed;
}

const watched* watch_of(int wd) {
    for (int i = 0; i < watch_count; ++i)
        if (watches[i].wd == wd) return &watches[i];
    return nullptr;
}

}  // namespace

void watch_begin(const char* dir) {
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

bool watch_enter_board() {
    clock_gettime(CLOCK_REALTIME_COARSE, &drawing_began);
    return board_path[0] == '\0' || chdir(board_path) == 0;
}

bool watch_follow_board(const board_run& run) {
    copy_text(datapath, strtp2c(run.status.datapath));
    if (run.data_dir[0] != '\0') copy_text(known_data_dir, run.data_dir);
    look_and_watch();
    // Drawn again where the files are not the ones drawn, or were changed since the drawing began
    // (a file's change time is never earlier than the clock when the change was made). Now is the
    // fine clock: a change time may be finer than the coarse clock's last tick, and so ahead of it.
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    auto not_before = [](const timespec& a, const timespec& b) {
        return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
    };
    bool again = std::strcmp(run.data_dir, last.data_dir) != 0;
    for (int f = 0; f < board_file_count; ++f) {
        const host_found& drawn = run.files[f];
        const seen& s = last.files[f];
        again |= drawn.found != s.exists;
        if (!drawn.found || !s.exists) continue;
        again |= std::strcmp(drawn.path, last.paths[f]) != 0 ||
                 drawn.id != file_identity{uint64_t(s.dev), uint64_t(s.ino)};
        // Not for a time ahead of this clock (another machine's): that would never settle.
        again |= not_before(s.ctime, drawing_began) && not_before(now, s.ctime);
    }
    return again;
}

wait_handle watch_fd() { return notify >= 0 ? notify : no_handle; }

bool watch_read() {
    alignas(inotify_event) char buf[4096];
    bool changed = false, look_again = false;
    for (;;) {
        const ssize_t n = read(notify, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            at += ssize_t(sizeof *e + e->len);
            if (e->mask & IN_Q_OVERFLOW) {  // some were lost: look again
                changed = look_again = true;
                continue;
            }
            const watched* w = watch_of(e->wd);
            if (w == nullptr) continue;  // a watch given up
            if (w->file) {
                changed = true;
            } else if (e->len == 0 || w->next[0] == '\0' || std::strcmp(e->name, w->next) == 0) {
                look_again = true;  // where the paths lead may have changed
            }
        }
    }
    if (look_again) changed |= look_and_watch();
    return changed;
}

bool watch_polls() { return must_poll; }

bool watch_look() { return look_and_watch(); }

// --- Waiting without a screen --------------------------------------------------------------------

namespace {

volatile sig_atomic_t ending = 0;
void on_ending(int sig) { ending = sig; }

// The signal mask while waiting: the ending signals let through.
sigset_t wait_mask;

}  // namespace

void watch_take_endings() {
    sigset_t block;
    sigemptyset(&block);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old{};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction sa{};
        sa.sa_handler = on_ending;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
        sigaddset(&block, sig);
    }
    sigprocmask(SIG_BLOCK, &block, &wait_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigdelset(&wait_mask, sig);
}

watch_wake watch_wait(int timeout_ms) {
    const timespec ts{time_t(timeout_ms / 1000), long(timeout_ms % 1000) * 1000000L};
    pollfd p{notify, POLLIN, 0};
    const int r = ppoll(&p, p.fd >= 0 ? 1 : 0, timeout_ms < 0 ? nullptr : &ts, &wait_mask);
    if (ending) return watch_wake::ending;
    return r > 0 ? watch_wake::notified : watch_wake::timeout;
}
