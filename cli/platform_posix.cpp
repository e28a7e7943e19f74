// The companions' command line and messages on POSIX systems: the locale's codeset by
// nl_langinfo, paths from getcwd and realpath.
#include "cli/platform.h"

#include "console/utf8.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One character of valid UTF-8 at p (left bytes there): its length, or 0 where it isn't.
std::size_t utf8_at(const unsigned char* p, std::size_t left, char32_t& u) {
    if (left == 0) return 0;
    const utf8_char c = utf8_decode(p, int(left < 4 ? left : 4));
    if (c.state != utf8_char::valid) return 0;
    u = c.code;
    return std::size_t(c.length);
}

// Whether the locale's texts are read as UTF-8: asked once, at the first text. (A plain flag, not
// a static initialised on first use, which would need the C++ runtime's guard.)
enum class codeset { unknown, utf8, other };
codeset locale_codeset = codeset::unknown;

bool reads_as_utf8() {
    if (locale_codeset == codeset::unknown) {
        std::setlocale(LC_CTYPE, "");
        const char* name = nl_langinfo(CODESET);
        locale_codeset = std::strcmp(name, "UTF-8") == 0 || std::strcmp(name, "ANSI_X3.4-1968") == 0
                             ? codeset::utf8
                             : codeset::other;
    }
    return locale_codeset == codeset::utf8;
}

}  // namespace

std::size_t locale_char(const unsigned char* p, std::size_t left, char32_t& u,
                        std::mbstate_t& state) {
    // UTF-8 is read as such also in the C locale, where bytes above 127 would mean nothing.
    if (reads_as_utf8()) return utf8_at(p, left, u);
    wchar_t w;
    const std::size_t len = std::mbrtowc(&w, reinterpret_cast<const char*>(p), left, &state);
    if (len == std::size_t(-1) || len == std::size_t(-2) || len == 0) {
        state = {};
        return 0;
    }
    u = char32_t(w);  // glibc's wide characters are Unicode
    return len;
}

int open_error(const char* path) {
    const int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st;
    const bool dir = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    close(fd);
    return dir ? EISDIR : 0;
}

void current_dir(char* out, std::size_t size) {
    if (getcwd(out, size) == nullptr) std::snprintf(out, size, ".");
}

void path_in(const char* dir, const char* name, char* out, std::size_t size) {
    char here[PATH_MAX];
    current_dir(here, sizeof here);
    const bool current = std::strcmp(dir, ".") == 0;
    std::snprintf(out, size, "%s%s%s/%s", here, current ? "" : "/", current ? "" : dir, name);
}

bool full_path(const char* path, char* out, std::size_t size) {
    char real[PATH_MAX];
    if (realpath(path, real) == nullptr || std::strlen(real) + 1 > size) return false;
    std::strcpy(out, real);
    return true;
}

bool error_is_journal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long dev = 0, ino = 0;
    struct stat st;
    return stream != nullptr && std::sscanf(stream, "%llu:%llu", &dev, &ino) == 2 &&
           fstat(STDERR_FILENO, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}
