// Preloaded into the watch to take the kernel's file notifications away, as on a system or a
// file system without them: the watch must fall back to looking at the files.
#include <cerrno>

extern "C" int inotify_init() {
    errno = ENOSYS;
    return -1;
}

extern "C" int inotify_init1(int) {
    errno = ENOSYS;
    return -1;
}
