// Preloaded into the program to make HISTORY.DAT shrink at the worst moment: right after the
// program has asked for its size (the only seek from the end a run makes), the file is cut to
// SHRINK_TO bytes, as a board rewriting it would.
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

off_t shrink_after(int fd, off_t result, int whence) {
    const char* to = std::getenv("SHRINK_TO");
    if (whence != SEEK_END || to == nullptr) return result;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int w = open(path, O_WRONLY);
    if (w >= 0) {
        if (ftruncate(w, std::atoll(to)) != 0) std::perror("shrink");
        close(w);
    }
    return result;
}

}  // namespace

extern "C" off_t lseek(int fd, off_t offset, int whence) {
    using fn = off_t (*)(int, off_t, int);
    static const fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "lseek"));
    return shrink_after(fd, real(fd, offset, whence), whence);
}

extern "C" off_t lseek64(int fd, off_t offset, int whence) {
    using fn = off_t (*)(int, off_t, int);
    static const fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "lseek64"));
    return shrink_after(fd, real(fd, offset, whence), whence);
}
