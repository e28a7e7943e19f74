#include "export/output.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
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

namespace {

// As many links as the kernel follows in one path before it calls it a loop.
constexpr int max_links = 40;

bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

file_identity identity(const struct stat& st) { return {uint64_t(st.st_dev), uint64_t(st.st_ino)}; }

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
    return openat(dir, parent, O_PATH | O_DIRECTORY | O_CLOEXEC);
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

// What a place holds, once it is no link.
bool classify(output_place& p) {
    p.id = identity(p.st);
    if (S_ISDIR(p.st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    p.kind = S_ISREG(p.st.st_mode)   ? output_kind::file
             : S_ISBLK(p.st.st_mode) ? output_kind::block_device
                                     : output_kind::in_place;
    return true;
}

// A link in /proc, such as /proc/self/fd/1 that /dev/stdout leads to, names an open file rather
// than a path (its text may be "pipe:[1234]"): it is written through, never replaced.
bool through_proc(output_place& p, const struct stat& dir) {
    if (fstatat(p.dir, p.name, &p.st, 0) != 0 || !classify(p)) return false;
    struct stat own;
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
    const int path_fd = openat(p.dir, p.name, O_PATH | O_CLOEXEC);
    if (path_fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "/proc/self/fd/%d", path_fd);
    static constexpr int types[] = {SOCK_STREAM, SOCK_SEQPACKET, SOCK_DGRAM};
    int s = -1, err = 0;
    for (const int type : types) {
        s = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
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
    if (S_ISSOCK(p.st.st_mode)) return connect_socket(p);
    // A FIFO waits for its reader, as a shell's redirection does; a device does not wait for a
    // carrier. A regular file behind a link in /proc is added to: nothing there is lost.
    int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    if (!S_ISFIFO(p.st.st_mode)) flags |= O_NONBLOCK;
    if (S_ISREG(p.st.st_mode)) flags |= O_APPEND;
    int fd;
    do fd = openat(p.dir, p.name, flags);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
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
        const int fd =
            openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// A file's pieces go to a new temporary file beside it (a rename is atomic only within one file
// system), with the old file's owner, group and permissions where it is allowed to keep them.
bool begin_replacing(const output_place& p, output_writing& w) {
    const int fd = make_temporary(p.dir, w.tmp);
    if (fd < 0) return false;
    w.handle = fd;
    bool ok = true;
    if (p.exists) {
        // Root keeps the owner and the group; a user keeps the group where it is one of theirs.
        if (fchown(fd, p.st.st_uid, p.st.st_gid) != 0 && fchown(fd, uid_t(-1), p.st.st_gid) != 0) {
            // neither: the file is the user's, with their group, as any file they make
        }
        // After the owner: a change of owner clears the set-user-ID bit.
        ok = fchmod(fd, p.st.st_mode & 07777) == 0;
    }
    if (!ok) end_output(p, w, false);
    return ok;
}

// The temporary file, complete, flushed to disk and renamed over the file; else removed.
bool end_replacing(const output_place& p, output_writing& w, bool ok) {
    const int fd = int(w.handle);
    if (ok && fsync(fd) != 0) ok = false;
    ok = close_written(fd, ok);
    int err = errno;
    if (ok && renameat(p.dir, w.tmp, p.dir, p.name) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) unlinkat(p.dir, w.tmp, 0);
    errno = err;
    return ok;
}

}  // namespace

int output_start_dir() { return open(".", O_PATH | O_DIRECTORY | O_CLOEXEC); }

const int output_current_dir = AT_FDCWD;

bool output_descriptor(int fd, output_place& p) {
    p = {};
    p.dir = -1;
    if (fstat(fd, &p.st) != 0) return false;
    p.kind = output_kind::descriptor;
    p.fd = fd;
    p.exists = true;
    p.id = identity(p.st);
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
        struct stat dst;
        if (fstat(dir, &dst) != 0) break;
        p.dir = dir;
        p.dir_id = identity(dst);
        if (fstatat(dir, p.name, &p.st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) break;
            p.kind = output_kind::file;  // to be made: a new file, or a dangling link's target
            return true;
        }
        p.exists = true;
        if (!S_ISLNK(p.st.st_mode)) {
            if (classify(p)) return true;
            break;
        }
        struct statfs fs;
        if (fstatfs(dir, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
            if (through_proc(p, dst)) return true;
            break;
        }
        if (!may_follow(dst, p.st)) {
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

bool begin_output(const output_place& p, output_writing& w) {
    w = {};
    w.handle = -1;
    switch (p.kind) {
    case output_kind::file: return begin_replacing(p, w);
    case output_kind::in_place: {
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
    case output_kind::descriptor: w.handle = p.fd; return true;
    case output_kind::block_device: break;
    }
    errno = EPERM;
    return false;
}

bool write_piece(output_writing& w, const char* bytes, std::size_t n) {
    return write_all(int(w.handle), bytes, n);
}

bool end_output(const output_place& p, output_writing& w, bool complete) {
    bool ok = complete;
    switch (p.kind) {
    case output_kind::file: ok = end_replacing(p, w, ok); break;
    case output_kind::in_place: {
        ok = close_written(int(w.handle), ok);
        const int err = errno;
        sigaction(SIGPIPE, &pipe_before, nullptr);
        errno = err;
        break;
    }
    case output_kind::descriptor:
    case output_kind::block_device: break;
    }
    w.handle = -1;
    return ok;
}

bool write_output(const output_place& p, const char* bytes, std::size_t n) {
    output_writing w;
    if (!begin_output(p, w)) return false;
    return end_output(p, w, write_piece(w, bytes, n));
}

void release_output(output_place& p) {
    if (p.dir >= 0) close(p.dir);
    p.dir = -1;
}
