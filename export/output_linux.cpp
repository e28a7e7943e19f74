// Where the export goes on Linux (export/output.h): openat and renameat from the directory held,
// /proc for the program's own descriptors, getrandom for a temporary's name.
#include "export/output_platform.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <unistd.h>

#include "export/service.h"

namespace {

// As many links as the kernel follows in one path before it calls it a loop.
constexpr int max_links = 40;

// Following the board: what stands in place is never waited on in a way no ending could stop.
bool following = false;

// Writes everything; where a descriptor that doesn't wait takes nothing for now (a reader that
// reads slowly, a terminal stopped), waits until it does or an ending comes (errno EINTR then).
bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            if (service_wait(fd, true, -1) != service_wake::ending) continue;
            errno = EINTR;
            return false;
        }
        if (w <= 0) return false;
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

file_identity identity(const struct stat& st) { return {uint64_t(st.st_dev), uint64_t(st.st_ino)}; }

// Whether the directory dirfd is the board's folder (the current directory) or lies inside it.
bool inside_board(int dirfd) {
    struct stat board, st;
    if (stat(".", &board) != 0 || fstat(dirfd, &st) != 0) return false;
    int up = openat(dirfd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int depth = 0; up >= 0 && depth < PATH_MAX / 2; ++depth) {
        if (fstat(up, &st) != 0) break;
        if (identity(st) == identity(board)) {
            close(up);
            return true;
        }
        const int next = openat(up, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat above;
        const bool top = next < 0 || fstat(next, &above) != 0 || identity(above) == identity(st);
        close(up);
        up = next;
        if (top) break;
    }
    if (up >= 0) close(up);
    return false;
}

// Whether a relative path has a ".." part: it could leave the directory it starts from.
bool goes_up(const char* path) {
    for (const char* p = path; (p = std::strstr(p, "..")) != nullptr; p += 2)
        if ((p == path || p[-1] == '/') && (p[2] == '\0' || p[2] == '/')) return true;
    return false;
}

// A directory path (relative to dir) that doesn't exist as written, looked for as the board's own
// names are where it leads into the board's folder (a bulletin written to text/stats.ans on a
// board whose folder is TEXT/): from the last place it passes through the board's folder (or from
// the last directory it reaches as written, where that lies inside the board), each folder exact
// or among its case variants, never above the board. Answers the directory or -1.
int parent_in_board(int dir, const char* path) {
    struct stat board, st;
    if (stat(".", &board) != 0) return -1;
    int at = openat(dir, path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const char* rest = path;
    int from = -1;  // the board's folder where the path last passed through it
    const char* from_rest = nullptr;
    while (at >= 0) {
        if (fstat(at, &st) == 0 && identity(st) == identity(board)) {
            if (from >= 0) close(from);
            from = openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            from_rest = rest;
        }
        while (*rest == '/') ++rest;
        const char* end = std::strchr(rest, '/');
        const std::size_t len = end ? std::size_t(end - rest) : std::strlen(rest);
        if (len == 0 || len > NAME_MAX) break;
        char part[NAME_MAX + 1];
        std::memcpy(part, rest, len);
        part[len] = '\0';
        const int next = openat(at, part, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) break;
        close(at);
        at = next;
        rest += len;
    }
    if (from < 0 && at >= 0 && *rest != '\0' && inside_board(at)) {
        from = at;
        from_rest = rest;
        at = -1;
    }
    if (at >= 0) close(at);
    int found = -1;
    if (from >= 0 && !goes_up(from_rest)) found = host_open_dir_at(from, from_rest);
    if (from >= 0) close(from);
    return found;
}

// Opens the directory that path (relative to dir) names its last part in, and copies that part
// to name. Answers the directory, or -1.
int open_parent(int dir, const char* path, char (&name)[NAME_MAX + 1]) {
    if (path[0] == '\0') {
        errno = ENOENT;
        return -1;
    }
    const char* slash = std::strrchr(path, '/');
    const char* last = slash ? slash + 1 : path;
    // "dir/", "." and "..": a directory, which a file can't replace
    if (*last == '\0' || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0) {
        errno = EISDIR;
        return -1;
    }
    const std::size_t name_len = std::strlen(last);
    if (name_len > NAME_MAX || std::size_t(last - path) >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(name, last, name_len + 1);
    char parent[PATH_MAX] = ".";
    if (slash) {
        const std::size_t n = slash == path ? 1 : std::size_t(slash - path);
        std::memcpy(parent, path, n);
        parent[n] = '\0';
    }
    const int fd = openat(dir, parent, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) return fd;
    const int err = errno;
    const int found = parent_in_board(dir, parent);
    if (found < 0) errno = err;
    return found;
}

// Whether a link may be followed out of its directory: in a world-writable sticky directory only
// when it is the user's or the directory owner's, so that a link planted in /tmp can't aim a
// careless root at a file elsewhere (the kernel's fs.protected_symlinks rule, which may be off).
bool may_follow(const struct stat& dir, const struct stat& link) {
    const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
    return !shared || link.st_uid == geteuid() || link.st_uid == dir.st_uid;
}

// A name of digits only: a descriptor's number in /proc/self/fd.
bool descriptor_number(const char* s, int& fd) {
    if (*s == '\0' || std::strlen(s) > 9) return false;
    fd = 0;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') return false;
        fd = fd * 10 + (*s - '0');
    }
    return true;
}

// What a place holds as its writing cares, from its status.
void note(output_place& p, const struct stat& st) {
    p.id = identity(st);
    p.stands = S_ISREG(st.st_mode)    ? output_stands::regular
               : S_ISFIFO(st.st_mode) ? output_stands::fifo
               : S_ISSOCK(st.st_mode) ? output_stands::socket
                                      : output_stands::other;
    p.keeps = {uint32_t(st.st_mode & 07777), uint32_t(st.st_uid), uint32_t(st.st_gid)};
}

// What a place holds, once it is no link.
bool classify(output_place& p, const struct stat& st) {
    note(p, st);
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    p.kind = S_ISREG(st.st_mode)   ? output_kind::file
             : S_ISBLK(st.st_mode) ? output_kind::block_device
                                   : output_kind::in_place;
    return true;
}

// A link in /proc, such as /proc/self/fd/1 that /dev/stdout leads to, names an open file rather
// than a path (its text may be "pipe:[1234]"): it is written through, never replaced.
bool through_proc(output_place& p, const struct stat& dir) {
    struct stat st, own;
    if (fstatat(int(p.dir), p.name, &st, 0) != 0 || !classify(p, st)) return false;
    int fd;
    if (stat("/proc/self/fd", &own) == 0 && identity(own) == identity(dir) &&
        descriptor_number(p.name, fd)) {
        p.kind = output_kind::descriptor;
        p.fd = fd;
    } else if (p.kind == output_kind::file) {
        p.kind = output_kind::in_place;
    }
    return true;
}

// Connects to a socket: a stream, else one for packets or datagrams (each piece one of them). The
// socket is reached through /proc/self/fd, so that its path needn't fit an address. Answers it,
// or -1.
int connect_socket(const output_place& p) {
    const int path_fd = openat(int(p.dir), p.name, O_PATH | O_CLOEXEC);
    if (path_fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "/proc/self/fd/%d", path_fd);
    static constexpr int types[] = {SOCK_STREAM, SOCK_SEQPACKET, SOCK_DGRAM};
    int s = -1, err = 0;
    for (const int type : types) {
        s = socket(AF_UNIX, type | SOCK_CLOEXEC | (following ? SOCK_NONBLOCK : 0), 0);
        if (s < 0) break;
        if (connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
        err = errno;
        close(s);
        s = -1;
        if (err != EPROTOTYPE) break;
    }
    if (s < 0 && err == 0) err = errno;
    close(path_fd);
    if (s < 0) errno = err;
    return s;
}

// Opens what stands at a place for writing where it stands (a socket: connected to). Answers it,
// or -1.
int open_in_place(const output_place& p) {
    if (p.stands == output_stands::socket) return connect_socket(p);
    // A FIFO waits for its reader, as a shell's redirection does (following the board, it is
    // tried without waiting: ENXIO without a reader); a device does not wait for a carrier. A
    // regular file behind a link in /proc is added to: nothing there is lost.
    int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    if (following || p.stands != output_stands::fifo) flags |= O_NONBLOCK;
    if (p.stands == output_stands::regular) flags |= O_APPEND;
    int fd;
    do fd = openat(int(p.dir), p.name, flags);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0 && !following) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// A reader that goes away is an error to report, not a signal to die of silently: SIGPIPE is
// ignored while a place is written where it stands, and given back its disposition after.
struct sigaction pipe_before;

// Closes a descriptor written to; answers ok, or false with close's errno where only it failed.
bool close_written(int fd, bool ok) {
    const int err = errno;
    if (close(fd) != 0 && ok) return false;
    errno = err;
    return ok;
}

// Makes a new, empty file in dir with a short hidden name of its own (".statscreen.XXXXXX"), so
// that any name that fits the directory fits beside it. Answers it open for writing, or -1.
int make_temporary(int dir, char (&name)[32]) {
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        unsigned char r[6];
        if (getrandom(r, sizeof r, GRND_NONBLOCK) != ssize_t(sizeof r)) {
            uint64_t x = (uint64_t(getpid()) << 16 ^ attempt) * 0x9E3779B97F4A7C15u;
            for (unsigned char& b : r) b = uint8_t(x >>= 8);
        }
        std::snprintf(name, sizeof name, ".statscreen.%c%c%c%c%c%c", letters[r[0] % 62],
                      letters[r[1] % 62], letters[r[2] % 62], letters[r[3] % 62],
                      letters[r[4] % 62], letters[r[5] % 62]);
        service_hold_endings();
        const int fd =
            openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        const int err = errno;
        if (fd >= 0) service_hold_temporary(dir, name);
        service_let_endings();
        errno = err;
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

output_group_loss group_loss;

// A group's name as /etc/group gives it, or its number: read here into a buffer of its own (the
// system's group lookup may take memory from the heap).
void group_name(gid_t gid, char (&out)[64]) {
    std::snprintf(out, sizeof out, "%u", unsigned(gid));
    static char buf[65536];
    const int fd = open("/etc/group", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::size_t have = 0;
    for (ssize_t r; have < sizeof buf - 1 && (r = read(fd, buf + have, sizeof buf - 1 - have)) > 0;)
        have += std::size_t(r);
    close(fd);
    buf[have] = '\0';
    // Each line: name:password:gid:members.
    for (char* line = buf; *line != '\0';) {
        char* end = std::strchr(line, '\n');
        if (end == nullptr) end = line + std::strlen(line);
        const char* colon = static_cast<const char*>(std::memchr(line, ':', std::size_t(end - line)));
        const char* second =
            colon ? static_cast<const char*>(std::memchr(colon + 1, ':', std::size_t(end - colon - 1)))
                  : nullptr;
        if (second != nullptr && colon - line < int(sizeof out) && second + 1 < end &&
            std::strtoul(second + 1, nullptr, 10) == gid && second[1] >= '0' && second[1] <= '9') {
            std::snprintf(out, sizeof out, "%.*s", int(colon - line), line);
            return;
        }
        line = *end ? end + 1 : end;
    }
}

}  // namespace

// Beside the file, as a rename is atomic only within one file system; with the old file's owner,
// group and permissions where it is allowed to keep them.
bool platform_begin_replacing(const output_place& p, output_writing& w) {
    const int fd = make_temporary(int(p.dir), w.tmp);
    if (fd < 0) return false;
    w.handle = fd;
    bool ok = true;
    if (p.exists) {
        // Root keeps the owner and the group; a user keeps the group where it is one of theirs.
        const auto uid = uid_t(p.keeps.owner);
        const auto gid = gid_t(p.keeps.group);
        if (fchown(fd, uid, gid) != 0 && fchown(fd, uid_t(-1), gid) != 0) {
            // neither: the file is the user's, with their group (or the directory's, where it is
            // set-group-ID), as any file they make
            struct stat now;
            if (fstat(fd, &now) == 0 && now.st_gid != gid) {
                group_loss.lost = true;
                group_name(gid, group_loss.was);
                group_name(now.st_gid, group_loss.now);
            }
        }
        // After the owner: a change of owner clears the set-user-ID bit.
        ok = fchmod(fd, mode_t(p.keeps.mode)) == 0;
    }
    if (!ok) end_output(p, w, false);
    return ok;
}

// Flushed to disk and renamed over the file.
bool platform_end_replacing(const output_place& p, output_writing& w, bool ok) {
    const int fd = int(w.handle);
    const int dir = int(p.dir);
    if (ok && fsync(fd) != 0) ok = false;
    ok = close_written(fd, ok);
    int err = errno;
    service_hold_endings();
    if (ok && renameat(dir, w.tmp, dir, p.name) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) unlinkat(dir, w.tmp, 0);
    service_drop_temporary();
    service_let_endings();
    errno = err;
    return ok;
}

void platform_output_begins() { group_loss = {}; }

// SIGPIPE ignored while it is written.
bool platform_open_in_place(const output_place& p, output_writing& w) {
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &pipe_before);
    w.handle = open_in_place(p);
    if (w.handle >= 0) return true;
    const int err = errno;
    sigaction(SIGPIPE, &pipe_before, nullptr);
    errno = err;
    return false;
}

bool platform_close_in_place(output_writing& w, bool ok) {
    ok = close_written(int(w.handle), ok);
    const int err = errno;
    sigaction(SIGPIPE, &pipe_before, nullptr);
    errno = err;
    return ok;
}

intptr_t platform_descriptor_handle(int fd) { return fd; }

bool platform_write_all(intptr_t handle, const char* bytes, std::size_t n) {
    return write_all(int(handle), bytes, n);
}

void platform_release_dir(intptr_t dir) { close(int(dir)); }

int output_start_dir() { return open(".", O_PATH | O_DIRECTORY | O_CLOEXEC); }

const int output_current_dir = AT_FDCWD;

bool output_descriptor(int fd, output_place& p) {
    p = {};
    p.dir = -1;
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    p.kind = output_kind::descriptor;
    p.fd = fd;
    p.exists = true;
    note(p, st);
    return true;
}

bool find_output(int base, const char* path, output_place& p) {
    p = {};
    p.dir = -1;
    p.fd = -1;
    char link[PATH_MAX];
    const char* at = path;
    int dir = base;
    for (int links = 0;; ++links) {
        // Each link is read from the directory it is in.
        const int next = open_parent(dir, at, p.name);
        const int err = errno;
        if (dir != base) close(dir);
        errno = err;
        if (next < 0) return false;
        dir = next;
        struct stat dst, st;
        if (fstat(dir, &dst) != 0) break;
        p.dir = dir;
        p.dir_id = identity(dst);
        if (fstatat(dir, p.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) break;
            p.kind = output_kind::file;  // to be made: a new file, or a dangling link's target
            return true;
        }
        p.exists = true;
        if (!S_ISLNK(st.st_mode)) {
            if (classify(p, st)) return true;
            break;
        }
        struct statfs fs;
        if (fstatfs(dir, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
            if (through_proc(p, dst)) return true;
            break;
        }
        if (!may_follow(dst, st)) {
            errno = EACCES;
            break;
        }
        if (links == max_links) {
            errno = ELOOP;
            break;
        }
        const ssize_t len = readlinkat(dir, p.name, link, sizeof link);
        if (len < 0) break;
        if (std::size_t(len) == sizeof link) {
            errno = ENAMETOOLONG;
            break;
        }
        link[len] = '\0';
        at = link;
        p.exists = false;
    }
    const int err = errno;
    close(dir);
    p.dir = -1;
    errno = err;
    return false;
}

const output_group_loss& output_lost_group() { return group_loss; }

bool output_held() { return false; }

void output_following() { following = true; }

bool output_can_be_made(const output_place& p) {
    if (p.kind != output_kind::file) return true;
    char tmp[32];
    const int fd = make_temporary(int(p.dir), tmp);
    if (fd < 0) return false;
    close(fd);
    service_hold_endings();
    unlinkat(int(p.dir), tmp, 0);
    service_drop_temporary();
    service_let_endings();
    return true;
}

bool output_link_refused(int base, const char* path, char* link, std::size_t size) {
    if (geteuid() != 0) return false;
    // What is still to walk (a link's text put in front of the rest), and how far it came.
    char rest[2 * PATH_MAX], walked[PATH_MAX] = "";
    if (std::strlen(path) >= sizeof rest) return false;
    std::strcpy(rest, path);
    int dir = rest[0] == '/' ? open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                             : openat(base, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    bool refused = false;
    for (int links = 0; dir >= 0 && links <= max_links;) {
        std::size_t at = 0;
        while (rest[at] == '/') ++at;
        std::size_t len = 0;
        while (rest[at + len] != '\0' && rest[at + len] != '/') ++len;
        if (len == 0 || len > NAME_MAX) break;
        char name[NAME_MAX + 1];
        std::memcpy(name, rest + at, len);
        name[len] = '\0';
        std::size_t after = at + len;
        while (rest[after] == '/') ++after;
        const bool more = rest[after] != '\0';
        struct stat st, dst;
        struct statfs fs;
        // /proc's links name open files, not paths: find_output follows them its own way.
        if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || fstat(dir, &dst) != 0 ||
            (fstatfs(dir, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC))
            break;
        const std::size_t w = std::strlen(walked);
        std::snprintf(walked + w, sizeof walked - w, "%s%s", w == 0 && rest[0] != '/' ? "" : "/", name);
        if (S_ISLNK(st.st_mode)) {
            // Root's own link, in root's directory that only root may write, or that is sticky
            // (where others may add names but replace none of root's): nobody else made it or
            // put it there.
            const bool shared = (dst.st_mode & (S_IWGRP | S_IWOTH)) && !(dst.st_mode & S_ISVTX);
            if (st.st_uid != 0 || dst.st_uid != 0 || shared) {
                std::snprintf(link, size, "%s", walked);
                refused = true;
                break;
            }
            char target[PATH_MAX];
            const ssize_t n = readlinkat(dir, name, target, sizeof target - 1);
            if (n <= 0) break;
            target[n] = '\0';
            char joined[2 * PATH_MAX];
            if (std::snprintf(joined, sizeof joined, "%s%s%s", target, more ? "/" : "",
                              more ? rest + after : "") >= int(sizeof joined))
                break;
            std::strcpy(rest, joined);
            if (target[0] == '/') {
                close(dir);
                dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            }
            ++links;
            continue;
        }
        if (!more || !S_ISDIR(st.st_mode)) break;
        const int next = openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(dir);
        dir = next;
        std::memmove(rest, rest + after, std::strlen(rest + after) + 1);
    }
    if (dir >= 0) close(dir);
    return refused;
}
