// Preloaded into the watch: the first time the board's directory can't be entered because it is
// gone, the board comes back at once (STATSCREEN_ARRIVE_FROM renamed to STATSCREEN_ARRIVE_TO):
// after the drawing found it lost, before the look that follows that drawing.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

extern "C" int chdir(const char* path) {
    using chdir_fn = int (*)(const char*);
    static const auto real = reinterpret_cast<chdir_fn>(dlsym(RTLD_NEXT, "chdir"));
    static bool arrived = false;
    const int r = real(path);
    if (r != 0 && errno == ENOENT && !arrived) {
        const char* from = std::getenv("STATSCREEN_ARRIVE_FROM");
        const char* to = std::getenv("STATSCREEN_ARRIVE_TO");
        if (from != nullptr && to != nullptr) {
            arrived = true;
            std::rename(from, to);
            errno = ENOENT;
        }
    }
    return r;
}
