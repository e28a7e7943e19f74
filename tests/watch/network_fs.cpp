// Preloaded into the watch to make the board's file systems look like a network share (CIFS) on
// which the kernel's file notifications never come, as for changes another machine makes: the
// watches are taken, and nothing is ever told. The watch must look at the files instead.
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
constexpr long cifs_magic = 0xFF534D42;
int next_watch = 1;
}  // namespace

extern "C" int statfs(const char* path, struct statfs* buf) {
    const long r = syscall(SYS_statfs, path, buf);
    if (r == 0) buf->f_type = cifs_magic;
    return int(r);
}

extern "C" int statfs64(const char* path, struct statfs64* buf) {
    const long r = syscall(SYS_statfs, path, buf);
    if (r == 0) buf->f_type = cifs_magic;
    return int(r);
}

extern "C" int fstatfs(int fd, struct statfs* buf) {
    const long r = syscall(SYS_fstatfs, fd, buf);
    if (r == 0) buf->f_type = cifs_magic;
    return int(r);
}

// A descriptor that never becomes readable: the read end of a pipe nobody writes (its write end
// kept open, so that it never reads as ended either).
extern "C" int inotify_init1(int flags) {
    int p[2];
    if (pipe2(p, O_CLOEXEC | ((flags & O_NONBLOCK) ? O_NONBLOCK : 0)) != 0) return -1;
    return p[0];
}

extern "C" int inotify_init() { return inotify_init1(0); }

extern "C" int inotify_add_watch(int, const char*, uint32_t) { return next_watch++; }

extern "C" int inotify_rm_watch(int, int) { return 0; }
