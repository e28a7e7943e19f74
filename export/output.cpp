#include "export/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

}  // namespace

int output_here() {
    const int fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 ? fd : AT_FDCWD;
}

bool write_stdout(const char* bytes, std::size_t n) { return write_all(STDOUT_FILENO, bytes, n); }

bool replace_file(int dirfd, const char* path, const char* bytes, std::size_t n) {
    // The new file: in the same directory (a rename is atomic only within one file system),
    // hidden, and named so that it can't be anyone else's.
    char tmp[4096];
    const char* slash = std::strrchr(path, '/');
    const int dir_len = slash ? int(slash - path + 1) : 0;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        if (std::snprintf(tmp, sizeof tmp, "%.*s.%s.%ld.%d.tmp", dir_len, path, path + dir_len,
                          long(getpid()), attempt) >= int(sizeof tmp)) {
            errno = ENAMETOOLONG;
            return false;
        }
        fd = openat(dirfd, tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    struct stat old;
    if (fstatat(dirfd, path, &old, 0) == 0) {
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
            // not ours to give away: the owner becomes the one who ran it, the bits stay
        }
        fchmod(fd, old.st_mode & 07777);
    }
    bool ok = write_all(fd, bytes, n) && fsync(fd) == 0;
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && renameat(dirfd, tmp, dirfd, path) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlinkat(dirfd, tmp, 0);
        errno = err;
    }
    return ok;
}

bool output_identity(int dirfd, const char* path, file_identity& id) {
    struct stat st;
    if (fstatat(dirfd, path, &st, 0) != 0) return false;
    id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return true;
}
