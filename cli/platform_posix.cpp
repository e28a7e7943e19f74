// The companions' command line and messages on POSIX systems: the locale's codeset by
// nl_langinfo, paths from getcwd and realpath.
#include "cli/platform.h"

#include "text/utf8.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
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

// The locale's character set, asked once, at the first text. (A plain flag, not a static
// initialised on first use, which would need the C++ runtime's guard.)
enum class codeset { unknown, utf8, ascii, other };
codeset locale_codeset = codeset::unknown;

codeset locale_set() {
    if (locale_codeset == codeset::unknown) {
        std::setlocale(LC_CTYPE, "");
        const char* name = nl_langinfo(CODESET);
        locale_codeset = std::strcmp(name, "UTF-8") == 0            ? codeset::utf8
                         : std::strcmp(name, "ANSI_X3.4-1968") == 0 ? codeset::ascii
                                                                     : codeset::other;
    }
    return locale_codeset;
}

// Whether the locale's texts are read as UTF-8: also in the C locale, where bytes above 127
// would mean nothing.
bool reads_as_utf8() { return locale_set() != codeset::other; }

// The bytes that write u in the locale, or 0 where it has none that are safe on a terminal: no
// control among them (in an 8-bit set, 0x80-0x9F are controls), none above 127 in the C locale.
std::size_t locale_bytes(char32_t u, char (&out)[MB_LEN_MAX]) {
    switch (locale_set()) {
    case codeset::ascii:
        out[0] = char(u);
        return u < 0x80 ? 1 : 0;
    case codeset::utf8: {
        const char32_t lead_bits[] = {0, 0xC0, 0xE0, 0xF0};
        const std::size_t n = u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : 4;
        for (std::size_t i = n; i-- > 1; u >>= 6) out[i] = char(0x80 | (u & 0x3F));
        out[0] = char(lead_bits[n - 1] | u);
        return n;
    }
    default: break;
    }
    std::mbstate_t state{};
    const std::size_t n = std::wcrtomb(out, wchar_t(u), &state);  // glibc's wide characters are Unicode
    if (n == std::size_t(-1) || n == 0) return 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = uint8_t(out[i]);
        if (b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0)) return 0;
    }
    return n;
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

std::size_t name_char(const unsigned char* p, std::size_t left, char32_t& u,
                      std::mbstate_t& state) {
    return locale_char(p, left, u, state);
}

void write_line(int fd, const char* text) {
    char line[4096];
    std::size_t n = 0;
    auto flush = [&] {
        for (std::size_t at = 0; at < n;) {
            const ssize_t w = write(fd, line + at, n - at);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;  // nothing more can be said
            at += std::size_t(w);
        }
        n = 0;
    };
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (int left = int(std::strlen(text)); left > 0;) {
        const utf8_char c = utf8_decode(p, left);
        char bytes[MB_LEN_MAX];
        const bool shows = c.state == utf8_char::valid && c.code >= 0x20 && c.code != 0x7F &&
                           (c.code < 0x80 || c.code >= 0xA0);
        std::size_t k = shows ? locale_bytes(c.code, bytes) : 0;
        if (k == 0) {
            bytes[0] = '?';
            k = 1;
        }
        if (n + k + 1 > sizeof line) flush();
        std::memcpy(line + n, bytes, k);
        n += k;
        p += c.length;
        left -= c.length;
    }
    line[n++] = '\n';
    flush();
}

int open_error(const char* path) {
    const int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st;
    const bool dir = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    close(fd);
    return dir ? EISDIR : 0;
}

bool enter_board(const char* dir) { return chdir(dir) == 0; }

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

const char* const help_option_line = "  -h, --help           show this help and exit\n";
const char* const output_note =
    "A file at OUTPUT (or where a link there leads) is replaced whole at once; a device,\n"
    "FIFO or socket there is written where it stands. A relative OUTPUT is taken from where\n"
    "the command starts, not from DIR. The board's own files are never written.\n";

const char* const export_examples =
    "Examples:\n"
    "  statscreen-export -C /srv/bbs/renegade --title-board --rows 24 ans text/stats.ans\n"
    "  statscreen-export -C /srv/bbs/renegade asc text/stats.asc\n"
    "  statscreen-export -C /srv/bbs/renegade -f html /var/www/html/stats.html\n"
    "  statscreen-export -C /srv/bbs/renegade --refresh 600 html /var/www/html/stats.html\n"
    "  statscreen-export -C /srv/bbs/renegade utf8 | less -R\n"
    "  statscreen-export -C /srv/bbs/renegade json | jq .week_total.calls\n"
    "  statscreen-export -C /srv/bbs/renegade -f prom /var/lib/prometheus/node-exporter/bbs.prom\n"
    "  statscreen-export -C /srv/bbs/renegade --days 30 csv month.csv\n"
    "  statscreen-export -C /srv/bbs/renegade svg /var/www/html/history.svg\n";

bool asks_for_help(const char*) { return false; }
