#include "records/host_files.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "console/cp437.h"

namespace {

constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Non-blocking so that a FIFO or a device in a file's place can't hang the run.
constexpr int file_flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

using name_buf = char[NAME_MAX + 1];

// --- Names -------------------------------------------------------------------------------------

// Case folded to lower case for ASCII and the accented Latin letters (À to Þ), the letters a
// DOS name and its copy may differ in.
char32_t fold(char32_t u) {
    if (u >= 'A' && u <= 'Z') return u + 32;
    if (u >= 0xC0 && u <= 0xDE && u != 0xD7) return u + 32;
    return u;
}

// Decodes a name into characters: as UTF-8 where it is valid UTF-8, else as code page 437 bytes.
int decode(const char* s, char32_t* out, bool as_utf8) {
    int n = 0;
    for (const auto* p = reinterpret_cast<const unsigned char*>(s); *p && n < NAME_MAX;) {
        if (!as_utf8 || *p < 0x80) {
            out[n++] = *p < 0x80 ? char32_t(*p) : cp437[*p];
            ++p;
            continue;
        }
        const int len = *p >= 0xF0 ? 4 : (*p >= 0xE0 ? 3 : 2);
        char32_t u = *p & (0x7F >> len);
        for (int i = 1; i < len; ++i) u = (u << 6) | (p[i] & 0x3F);
        out[n++] = u;
        p += len;
    }
    return n;
}

bool valid_utf8(const char* s) {
    for (const auto* p = reinterpret_cast<const unsigned char*>(s); *p;) {
        const int len = *p < 0x80 ? 1 : (*p >= 0xC2 && *p <= 0xDF) ? 2
                                        : (*p >= 0xE0 && *p <= 0xEF) ? 3
                                        : (*p >= 0xF0 && *p <= 0xF4) ? 4 : 0;
        if (len == 0) return false;
        for (int i = 1; i < len; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += len;
    }
    return true;
}

// Whether a directory entry's name is the DOS name (code page 437) without regard to case.
bool same_name(const char* dos, const char* entry) {
    char32_t a[NAME_MAX], b[NAME_MAX];
    const int na = decode(dos, a, false), nb = decode(entry, b, valid_utf8(entry));
    if (na != nb) return false;
    for (int i = 0; i < na; ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

alignas(8) char dirents[8192];

// Finds the entry of directory dirfd that comes first in byte order after `after` (from the
// start when it is empty) among those whose names are name without regard to case. Reads the
// directory with a fixed buffer: no heap.
bool next_variant(int dirfd, bool& read_before, const char* name, const char* after,
                  name_buf& found) {
    if (read_before) lseek(dirfd, 0, SEEK_SET);
    read_before = true;
    bool hit = false;
    for (;;) {
        const long n = syscall(SYS_getdents64, dirfd, dirents, sizeof dirents);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            // A linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), name.
            unsigned short reclen;
            std::memcpy(&reclen, dirents + at + 16, sizeof reclen);
            const char* e = dirents + at + 19;
            at += reclen;
            if (std::strlen(e) > NAME_MAX || std::strcmp(e, name) == 0) continue;
            if (after[0] != '\0' && std::strcmp(e, after) <= 0) continue;
            if (hit && std::strcmp(e, found) >= 0) continue;
            if (!same_name(name, e)) continue;
            std::strcpy(found, e);
            hit = true;
        }
    }
    return hit;
}

// --- Walking a path ----------------------------------------------------------------------------

enum class want { file, directory };

struct lookup {
    want kind;
    char real[PATH_MAX];  // the Linux path found so far, relative to the current directory
    int file_misses;      // directories reached where the last name led to no file
    struct stat st;       // of what was found
};

bool append(lookup& l, std::size_t at, const char* name, std::size_t& len) {
    const std::size_t n = std::strlen(name);
    const bool slash = at > 0 && l.real[at - 1] != '/';
    if (at + slash + n + 1 > sizeof l.real) return false;
    if (slash) l.real[at++] = '/';
    std::memcpy(l.real + at, name, n + 1);
    len = at + n;
    return true;
}

int walk(lookup& l, int dirfd, std::size_t real_len, const char* path);

// Goes on from the entry just opened as fd (named name, under l.real[0..real_len)).
int enter(lookup& l, int fd, std::size_t real_len, const char* name, const char* rest, bool last) {
    std::size_t len;
    if (!append(l, real_len, name, len)) {
        close(fd);
        return -1;
    }
    if (!last) {
        const int r = walk(l, fd, len, rest);
        close(fd);
        return r;
    }
    // One fstat: a directory is no file, and the caller learns which file it is.
    if (fstat(fd, &l.st) != 0 || (l.kind == want::file && S_ISDIR(l.st.st_mode))) {
        close(fd);
        ++l.file_misses;
        return -1;
    }
    return fd;
}

// Opens what path ('/'-separated, relative) names under the directory dirfd, whose Linux path is
// l.real[0..real_len); answers a descriptor or -1.
int walk(lookup& l, int dirfd, std::size_t real_len, const char* path) {
    while (*path == '/') ++path;
    const char* end = std::strchr(path, '/');
    const std::size_t len = end ? std::size_t(end - path) : std::strlen(path);
    const char* rest = end ? end : path + len;
    while (*rest == '/') ++rest;
    const bool last = *rest == '\0';
    // A file path ending in '/' names a directory, no file.
    if (len == 0 || len > NAME_MAX || (last && end && l.kind == want::file)) return -1;
    name_buf comp;
    std::memcpy(comp, path, len);
    comp[len] = '\0';
    const int flags = last && l.kind == want::file ? file_flags : dir_flags;

    int fd = openat(dirfd, comp, flags);
    if (fd >= 0) return enter(l, fd, real_len, comp, rest, last);
    if (errno != ENOENT) {
        // There, but not what is needed: the exact name wins, so nothing else is tried.
        if (last) ++l.file_misses;
        return -1;
    }
    // The exact name is missing: every other case of it, in byte order, until one leads there.
    const int scan = dirfd == AT_FDCWD ? open(".", dir_flags) : dirfd;
    if (scan < 0) return -1;
    bool read_before = false;
    name_buf after = "", found;
    int result = -1;
    while (result < 0 && next_variant(scan, read_before, comp, after, found)) {
        fd = openat(dirfd, found, flags);
        if (fd >= 0) result = enter(l, fd, real_len, found, rest, last);
        std::strcpy(after, found);
    }
    if (scan != dirfd) close(scan);
    if (result < 0 && last) ++l.file_misses;
    return result;
}

// --- The lookup as a whole ---------------------------------------------------------------------

// A DOS path as a Linux one: backslashes as slashes, a drive letter dropped (the rest absolute).
bool convert(const char* name, char (&path)[PATH_MAX], bool& absolute) {
    std::size_t n = std::strlen(name);
    if (n >= sizeof path) return false;
    absolute = false;
    if (n >= 2 && name[1] == ':' && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z')) {
        name += 2;
        n -= 2;
        absolute = true;
    }
    for (std::size_t i = 0; i <= n; ++i) path[i] = name[i] == '\\' ? '/' : name[i];
    if (path[0] == '/') absolute = true;
    return true;
}

// How many directories lie above the current one (the last of them the root).
int ancestors() {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return 1;
    int n = 0;
    for (const char* p = cwd; *p; ++p) n += *p == '/' && p[1] != '\0';
    return n;
}

// Looks path up under the current directory, or for an absolute path under it and then each of
// its ancestors; answers a descriptor or -1, with where it was found in l.
int look_up(lookup& l, const char* path, bool absolute) {
    int bases = 1;  // the ancestors are counted only when the current directory hasn't it
    for (int k = 0; k < bases; ++k) {
        std::size_t len = 0;
        l.real[0] = '\0';
        for (int i = 0; i < k; ++i) append(l, len, "..", len);
        int dirfd = AT_FDCWD;
        if (k > 0) {
            dirfd = open(l.real, dir_flags);
            if (dirfd < 0) continue;
        }
        const int fd = walk(l, dirfd, len, path);
        if (dirfd != AT_FDCWD) close(dirfd);
        if (fd >= 0) return fd;
        if (k == 0 && absolute) bases = ancestors() + 1;
    }
    return -1;
}

// The data directory found for the last file, and the DOS directory it was found for. Reused
// only when finding that file met no directory without the file before it: then a search for
// another file of the same DOS directory reaches the same directory first.
struct known_directory {
    bool valid;
    bool absolute;
    char dos[PATH_MAX];
    char real[PATH_MAX];
};
known_directory known;

std::size_t directory_part(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? std::size_t(slash - path + 1) : 0;
}

}  // namespace

void host_begin_run() { known.valid = false; }

int16_t host_open(const char* name, host_found* where) {
    if (where) where->found = false;
    char path[PATH_MAX];
    bool absolute;
    if (!convert(name, path, absolute)) return -1;
    static lookup l;
    l.kind = want::file;
    l.file_misses = 0;

    const std::size_t dir_len = directory_part(path);
    int fd = -1;
    if (known.valid && known.absolute == absolute && std::strlen(known.dos) == dir_len &&
        std::strncmp(known.dos, path, dir_len) == 0 && path[dir_len] != '\0') {
        std::strcpy(l.real, known.real);
        const int dirfd = open(known.real, dir_flags);
        if (dirfd >= 0) {
            fd = walk(l, dirfd, std::strlen(l.real), path + dir_len);
            close(dirfd);
        }
    }
    if (fd < 0) {
        l.file_misses = 0;
        fd = look_up(l, path, absolute);
        if (fd >= 0 && l.file_misses == 0 && dir_len > 0 &&
            std::strlen(l.real) < sizeof known.real) {
            known.valid = true;
            known.absolute = absolute;
            std::memcpy(known.dos, path, dir_len);
            known.dos[dir_len] = '\0';
            std::strcpy(known.real, l.real);
            if (char* slash = std::strrchr(known.real, '/'))
                *slash = '\0';
            else
                std::strcpy(known.real, ".");
        }
    }
    if (fd > INT16_MAX) {
        close(fd);
        return -1;
    }
    if (fd >= 0 && where) {
        where->found = true;
        std::memcpy(where->path, l.real, sizeof where->path);
        where->id = {uint64_t(l.st.st_dev), uint64_t(l.st.st_ino)};
    }
    return int16_t(fd);
}

int32_t host_read(int16_t fd, void* buf, int32_t n) {
    int32_t got = 0;
    while (got < n) {
        const ssize_t r = read(fd, static_cast<char*>(buf) + got, std::size_t(n - got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;  // the end, a pipe with nothing in it, or a failing read
        got += int32_t(r);
    }
    return got;
}

int64_t host_seek(int16_t fd, int64_t offset, int whence) {
    return lseek(fd, offset, whence == 2 ? SEEK_END : SEEK_SET);
}

int64_t host_tell(int16_t fd) { return lseek(fd, 0, SEEK_CUR); }

void host_close(int16_t fd) { close(fd); }

bool host_find_dir(const char* name, char* out, std::size_t size) {
    char path[PATH_MAX];
    bool absolute;
    if (!convert(name, path, absolute)) return false;
    std::size_t n = std::strlen(path);
    while (n > 0 && path[n - 1] == '/') path[--n] = '\0';
    static lookup l;
    l.kind = want::directory;
    l.file_misses = 0;
    if (n == 0) {
        std::strcpy(l.real, ".");  // the root of a DOS drive is looked for here first
    } else {
        const int fd = look_up(l, path, absolute);
        if (fd < 0) return false;
        close(fd);
    }
    if (std::strlen(l.real) + 1 > size) return false;
    std::strcpy(out, l.real[0] ? l.real : ".");
    return true;
}

void host_dir_of(const char* path, char* out, std::size_t size) {
    const char* slash = std::strrchr(path, '/');
    std::size_t n = slash ? std::size_t(slash - path) : 0;
    if (n >= size) n = size - 1;
    std::memcpy(out, path, n);
    std::strcpy(out + n, n > 0 ? "" : ".");
}
