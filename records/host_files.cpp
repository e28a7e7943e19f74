#include "records/host_files.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Non-blocking so that a FIFO or a device in a file's place can't hang the run.
constexpr int file_flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c; }

bool same_ignoring_case(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (lower(*a) != lower(*b)) return false;
    return *a == *b;
}

// Finds the entry of directory dirfd whose name equals name, exactly or else ignoring case, and
// copies that entry's real name into found. Reads the directory with a fixed buffer: no heap.
bool find_entry(int dirfd, const char* name, char (&found)[NAME_MAX + 1]) {
    struct stat st;
    if (fstatat(dirfd, name, &st, 0) == 0) {
        std::strcpy(found, name);
        return true;
    }
    const int fd = openat(dirfd, ".", dir_flags);
    if (fd < 0) return false;
    alignas(8) char buf[8192];
    bool hit = false;
    for (;;) {
        const long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0) break;
        for (long at = 0; at < n && !hit;) {
            // A linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), name.
            unsigned short reclen;
            std::memcpy(&reclen, buf + at + 16, sizeof reclen);
            const char* ename = buf + at + 19;
            if (same_ignoring_case(ename, name) && std::strlen(ename) <= NAME_MAX) {
                std::strcpy(found, ename);
                hit = true;
            }
            at += reclen;
        }
        if (hit) break;
    }
    close(fd);
    return hit;
}

// Walks path (relative, '/'-separated) from the directory base; answers an open file or -1.
int open_under(int base, const char* path) {
    int dir = openat(base, ".", dir_flags);
    const char* p = path;
    while (dir >= 0) {
        while (*p == '/') ++p;
        const char* end = std::strchr(p, '/');
        const bool last = end == nullptr;
        const std::size_t len = last ? std::strlen(p) : std::size_t(end - p);
        char comp[NAME_MAX + 1];
        char found[NAME_MAX + 1];
        if (len == 0 || len > NAME_MAX) break;  // a path ending in '/' names no file
        std::memcpy(comp, p, len);
        comp[len] = '\0';
        if (!find_entry(dir, comp, found)) break;
        const int next = openat(dir, found, last ? file_flags : dir_flags);
        close(dir);
        dir = -1;
        if (next < 0) return -1;
        if (!last) {
            dir = next;
            p = end;
            continue;
        }
        struct stat st;
        if (fstat(next, &st) != 0 || S_ISDIR(st.st_mode)) {
            close(next);
            return -1;
        }
        return next;
    }
    if (dir >= 0) close(dir);
    return -1;
}

}  // namespace

int16_t host_open(const char* name) {
    char path[PATH_MAX];
    std::size_t n = std::strlen(name);
    if (n >= sizeof path) return -1;
    const char* from = name;
    bool absolute = false;
    if (n >= 2 && from[1] == ':' && lower(from[0]) >= 'a' && lower(from[0]) <= 'z') {
        from += 2;
        n -= 2;
        absolute = true;
    }
    for (std::size_t i = 0; i <= n; ++i) path[i] = from[i] == '\\' ? '/' : from[i];
    if (path[0] == '/') absolute = true;

    int fd = -1;
    if (!absolute) {
        fd = open_under(AT_FDCWD, path);
    } else {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr || std::strcmp(cwd, "/") == 0) cwd[0] = '\0';
        for (;;) {
            const int base = open(cwd[0] ? cwd : "/", dir_flags);
            if (base >= 0) {
                fd = open_under(base, path);
                close(base);
            }
            if (fd >= 0) break;
            char* slash = std::strrchr(cwd, '/');
            if (slash == nullptr || cwd[0] == '\0') break;
            *slash = '\0';  // "/a/b" -> "/a" -> "" (the root)
        }
    }
    if (fd > INT16_MAX) {
        close(fd);
        fd = -1;
    }
    return int16_t(fd);
}

int32_t host_read(int16_t fd, void* buf, int32_t n) {
    int32_t got = 0;
    while (got < n) {
        const ssize_t r = read(fd, static_cast<char*>(buf) + got, std::size_t(n - got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += int32_t(r);
    }
    return got;
}

int64_t host_seek(int16_t fd, int64_t offset, int whence) {
    return lseek(fd, offset, whence == 2 ? SEEK_END : SEEK_SET);
}

int64_t host_tell(int16_t fd) { return lseek(fd, 0, SEEK_CUR); }

void host_close(int16_t fd) { close(fd); }
