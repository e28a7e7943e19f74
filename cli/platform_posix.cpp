// The companions' command line and messages on POSIX systems: the locale's codeset by
// nl_langinfo, paths from getcwd and realpath.
#include "cli/platform.h"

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
std::size_t utf8_char(const unsigned char* p, std::size_t left, char32_t& u) {
    const int len = p[0] < 0x80 ? 1 : (p[0] >= 0xC2 && p[0] <= 0xDF) ? 2
                                    : (p[0] >= 0xE0 && p[0] <= 0xEF) ? 3
                                    : (p[0] >= 0xF0 && p[0] <= 0xF4) ? 4 : 0;
    if (len == 0 || std::size_t(len) > left) return 0;
    u = len == 1 ? p[0] : p[0] & (0x7F >> len);
    for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        u = (u << 6) | (p[i] & 0x3F);
    }
    // Overlong forms and surrogates are no characters.
    const char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (u < least[len] || (u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF) return 0;
    return std::size_t(len);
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
    if (reads_as_utf8()) return utf8_char(p, left, u);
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
