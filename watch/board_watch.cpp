#include "watch/board_watch.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "records/host_files.h"
#include "stats/statscreen.h"
#include "stats/strtp2c.h"

namespace {

constexpr uint32_t events = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE |
                            IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

int notify = -1;
int board_wd = -1;  // the board's directory, the current one
int data_wd = -1;   // the data directory, when it is another one
char data_dir[PATH_MAX];

// A file as last seen: whether it was there, which file, its size and times.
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
char paths[board_file_count][PATH_MAX];  // where each file was found, or would be
seen last_seen[board_file_count];
bool must_poll = true;
char datapath[64];       // the board's data path, as the last drawing read it
bool data_dir_found = false;

seen look_at(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return seen{};
    return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Whether the kernel sees every change of a directory's files: not on the file systems whose
// files other machines change (network shares), or that a user-space server keeps.
bool notified_here(const char* dir) {
    struct statfs fs;
    if (statfs(dir, &fs) != 0) return false;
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

bool one_of_the_files(const char* name) {
    for (const char* f : board_file_name)
        if (strcasecmp(name, f) == 0) return true;
    return false;
}

bool same_directory(const char* a, const char* b) {
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

void watch_begin() {
    notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify >= 0) board_wd = inotify_add_watch(notify, ".", events);
}

void watch_follow_board(const board_run& run) {
    // Where the drawing found its files; where the data directory would hold those it didn't.
    copy_text(datapath, strtp2c(run.status.datapath));
    const char* dir = run.data_dir;
    data_dir_found = dir[0] != '\0';
    for (int f = 0; f < board_file_count; ++f) {
        const host_found& found = run.files[f];
        if (found.found)
            copy_text(paths[f], found.path);
        else if (f != int(board_file::config) && dir[0] &&
                 std::strlen(dir) + 1 + std::strlen(board_file_name[f]) < sizeof paths[f])
            std::strcat(std::strcat(std::strcpy(paths[f], dir), "/"), board_file_name[f]);
        else
            copy_text(paths[f], board_file_name[f]);
    }

    // Notifications from the data directory, when it is another one than the board's.
    if (notify >= 0 && std::strcmp(dir, data_dir) != 0) {
        if (data_wd >= 0 && data_wd != board_wd) inotify_rm_watch(notify, data_wd);
        data_wd = -1;
        std::strcpy(data_dir, dir);
        if (dir[0] && !same_directory(dir, ".")) data_wd = inotify_add_watch(notify, dir, events);
    }
    const bool data_notified =
        dir[0] && (same_directory(dir, ".") ? board_wd >= 0 : data_wd >= 0) && notified_here(dir);
    must_poll = notify < 0 || board_wd < 0 || !notified_here(".") || !data_notified;
    for (int f = 0; f < board_file_count; ++f) last_seen[f] = look_at(paths[f]);
}

wait_handle watch_fd() { return notify >= 0 ? notify : no_handle; }

bool watch_read() {
    alignas(inotify_event) char buf[4096];
    bool board_changed = false;
    for (;;) {
        const ssize_t n = read(notify, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            at += ssize_t(sizeof *e + e->len);
            if (e->mask & IN_Q_OVERFLOW) board_changed = true;  // some were lost: look again
            if ((e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) &&
                (e->wd == data_wd || e->wd == board_wd)) {
                // A directory watched went: found again (or looked for) by the next drawing. A
                // watch given up for a new data directory says so too, and is past.
                if (e->wd == data_wd) {
                    data_wd = -1;
                    data_dir[0] = '\0';
                }
                board_changed = true;
            }
            if (e->len > 0 && one_of_the_files(e->name)) board_changed = true;
        }
    }
    return board_changed;
}

bool watch_polls() { return must_poll; }

bool watch_look() {
    // A data directory that wasn't there may have come: the files are then somewhere new.
    char dir[PATH_MAX];
    bool changed = !data_dir_found && datapath[0] != '\0' && host_find_dir(datapath, dir, sizeof dir);
    for (int f = 0; f < board_file_count; ++f) changed |= !(look_at(paths[f]) == last_seen[f]);
    return changed;
}
