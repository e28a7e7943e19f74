// Preloaded into the watch: once the board's directory can't be entered because it is gone (a
// drawing found it lost), the board comes back (STATSCREEN_ARRIVE_FROM renamed to
// STATSCREEN_ARRIVE_TO) at one moment of the watch's own, STATSCREEN_ARRIVE_AT:
//   chdir   right after that failed entering: before the look that follows the drawing;
//   lstat   right after a look, once the board was found lost, saw STATSCREEN_ARRIVE_TO missing:
//           while the watch for its coming is being set.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool lost = false, arrived = false;

bool arrives_at(const char* moment) {
    const char* at = std::getenv("STATSCREEN_ARRIVE_AT");
    return at != nullptr && std::strcmp(at, moment) == 0;
}

void arrive() {
    const char* from = std::getenv("STATSCREEN_ARRIVE_FROM");
    const char* to = std::getenv("STATSCREEN_ARRIVE_TO");
    if (from == nullptr || to == nullptr) return;
    arrived = true;
    std::rename(from, to);
}

}  // namespace

extern "C" int chdir(const char* path) {
    using chdir_fn = int (*)(const char*);
    static const auto real = reinterpret_cast<chdir_fn>(dlsym(RTLD_NEXT, "chdir"));
    const int r = real(path);
    if (r != 0 && errno == ENOENT && !arrived) {
        lost = true;
        if (arrives_at("chdir")) arrive();
        errno = ENOENT;
    }
    return r;
}

extern "C" int lstat(const char* path, struct stat* st) {
    using lstat_fn = int (*)(const char*, struct stat*);
    static const auto real = reinterpret_cast<lstat_fn>(dlsym(RTLD_NEXT, "lstat"));
    const int r = real(path, st);
    if (r != 0 && errno == ENOENT && lost && !arrived && arrives_at("lstat")) {
        const char* to = std::getenv("STATSCREEN_ARRIVE_TO");
        if (to != nullptr && std::strcmp(path, to) == 0) arrive();
        errno = ENOENT;
    }
    return r;
}
