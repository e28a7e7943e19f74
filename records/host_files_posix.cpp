#include "records/host_files.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "records/dir_names.h"
#include "records/dos_path.h"
#include "text/cp437.h"
#include "text/utf8.h"

namespace {

constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Non-blocking so that a FIFO or a device in a file's place can't hang the run.
constexpr int file_flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

using name_buf = char[NAME_MAX + 1];

// --- Names -------------------------------------------------------------------------------------

// Case folded to lower case for ASCII and the accented Latin letters (À to Þ, and Ÿ), the
// letters a DOS name and its copy may differ in.
char32_t fold(char32_t u) {
    if (u >= 'A' && u <= 'Z') return u + 32;
    if (u >= 0xC0 && u <= 0xDE && u != 0xD7) return u + 32;
    if (u == 0x0178) return 0xFF;
    return u;
}

// The accented Latin letters (those of code page 437 among them) as a base letter and one
// combining mark, the way names stored decomposed (Unicode NFD, as macOS and some copy tools
// write them) spell them: a letter of `bases` with `mark` is the letter at the same place in
// `letters`.
struct composition {
    char32_t mark;
    std::u32string_view bases, letters;
};
constexpr composition compositions[] = {
    // grave: ÀÈÌÒÙ àèìòù
    {0x0300, U"AEIOUaeiou", U"\u00C0\u00C8\u00CC\u00D2\u00D9\u00E0\u00E8\u00EC\u00F2\u00F9"},
    // acute: ÁÉÍÓÚÝ áéíóúý
    {0x0301, U"AEIOUYaeiouy",
     U"\u00C1\u00C9\u00CD\u00D3\u00DA\u00DD\u00E1\u00E9\u00ED\u00F3\u00FA\u00FD"},
    // circumflex: ÂÊÎÔÛ âêîôû
    {0x0302, U"AEIOUaeiou", U"\u00C2\u00CA\u00CE\u00D4\u00DB\u00E2\u00EA\u00EE\u00F4\u00FB"},
    // tilde: ÃÑÕ ãñõ
    {0x0303, U"ANOano", U"\u00C3\u00D1\u00D5\u00E3\u00F1\u00F5"},
    // diaeresis: ÄËÏÖÜŸ äëïöüÿ
    {0x0308, U"AEIOUYaeiouy",
     U"\u00C4\u00CB\u00CF\u00D6\u00DC\u0178\u00E4\u00EB\u00EF\u00F6\u00FC\u00FF"},
    // ring above: Å å
    {0x030A, U"Aa", U"\u00C5\u00E5"},
    // cedilla: Ç ç
    {0x0327, U"Cc", U"\u00C7\u00E7"},
};
static_assert([] {
    for (const composition& c : compositions)
        if (c.bases.size() != c.letters.size()) return false;
    return true;
}());

// The letter a base letter and a combining mark make, or 0 where they make none of these.
char32_t compose(char32_t base, char32_t mark) {
    for (const composition& c : compositions)
        if (c.mark == mark)
            if (const auto at = c.bases.find(base); at != std::u32string_view::npos)
                return c.letters[at];
    return 0;
}

// Decodes a name into characters: as UTF-8 where it is valid UTF-8 (a letter and its combining
// mark as the one letter they make), else as code page 437 bytes.
int decode(const char* s, char32_t* out, bool as_utf8) {
    int n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    for (int left = int(std::strlen(s)); left > 0 && n < NAME_MAX;) {
        if (!as_utf8 || *p < 0x80) {
            out[n++] = *p < 0x80 ? char32_t(*p) : cp437[*p];
            ++p;
            --left;
            continue;
        }
        const utf8_char c = utf8_decode(p, left);
        p += c.length;
        left -= c.length;
        if (const char32_t letter = n > 0 ? compose(out[n - 1], c.code) : 0)
            out[n - 1] = letter;
        else
            out[n++] = c.code;
    }
    return n;
}

bool valid_utf8(const char* s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    for (int left = int(std::strlen(s)); left > 0;) {
        const utf8_char c = utf8_decode(p, left);
        if (c.state != utf8_char::valid) return false;
        p += c.length;
        left -= c.length;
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

dir_names entries;

// Finds the entry of directory dirfd that comes first in byte order after `after` (from the
// start when it is empty) among those whose names are name without regard to case. Reads the
// directory with a fixed buffer: no heap.
bool next_variant(int dirfd, bool& read_before, const char* name, const char* after,
                  name_buf& found) {
    if (read_before) lseek(dirfd, 0, SEEK_SET);
    read_before = true;
    entries.size = entries.at = 0;
    bool hit = false;
    while (const char* e = next_dir_name(dirfd, entries)) {
        if (std::strlen(e) > NAME_MAX || std::strcmp(e, name) == 0) continue;
        if (after[0] != '\0' && std::strcmp(e, after) <= 0) continue;
        if (hit && std::strcmp(e, found) >= 0) continue;
        if (!same_name(name, e)) continue;
        std::strcpy(found, e);
        hit = true;
    }
    return hit;
}

// --- Walking a path ----------------------------------------------------------------------------

enum class want { file, directory };

// A file that may not be there yet, counted among the entries of its directory as if it were
// (beside them, or in place of one of its name): its directory, and its name in it.
struct addition {
    file_identity dir;
    const char* name;
};

// What a walk answers where it comes to the added file, in place of a descriptor.
constexpr int added_file = -2;

bool leads_there(int r) { return r >= 0 || r == added_file; }

struct lookup {
    want kind;
    char real[PATH_MAX];  // the Linux path found so far, relative to the current directory
    struct stat st;       // of what was found
    const addition* add;  // a file to count in, or nullptr: only the export asks
    int misses;           // directories the file's name was looked for in and not found
    host_way way;         // how what was found was found
};

// Whether dirfd is the directory of the file counted in.
bool holds_addition(const lookup& l, int dirfd) {
    if (l.add == nullptr) return false;
    struct stat st;
    if ((dirfd == AT_FDCWD ? stat(".", &st) : fstat(dirfd, &st)) != 0) return false;
    return file_identity{uint64_t(st.st_dev), uint64_t(st.st_ino)} == l.add->dir;
}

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

    const bool with_added = holds_addition(l, dirfd);

    // Tries one entry of the directory, the added file where it has that name.
    auto try_entry = [&](const char* entry) {
        if (with_added && std::strcmp(entry, l.add->name) == 0) {
            // The added file; where a directory is wanted, there but no directory.
            if (!last) return -1;
            std::size_t added_len;
            return append(l, real_len, entry, added_len) ? added_file : -1;
        }
        const int fd = openat(dirfd, entry, flags);
        return fd >= 0 ? enter(l, fd, real_len, entry, rest, last) : -1;
    };

    // The exact name first: where it leads there, nothing else is read.
    if (const int r = try_entry(comp); leads_there(r)) return r;
    // (A directory reached where the file's name is missing: the next file of this directory is
    // not sure to be found first where this one is.)
    // Missing, or leading nowhere: every other case of it, in byte order, until one leads there.
    const int scan = dirfd == AT_FDCWD ? open(".", dir_flags) : dirfd;
    if (scan < 0) return -1;
    const bool added_is_variant = with_added && std::strcmp(l.add->name, comp) != 0 &&
                                  std::strlen(l.add->name) <= NAME_MAX && same_name(comp, l.add->name);
    bool read_before = false;
    name_buf after = "", found;
    int result = -1;
    for (;;) {
        bool hit = next_variant(scan, read_before, comp, after, found);
        // The added file takes its place in the byte order, unless the directory has it already.
        if (added_is_variant && std::strcmp(l.add->name, after) > 0 &&
            (!hit || std::strcmp(l.add->name, found) < 0)) {
            std::strcpy(found, l.add->name);
            hit = true;
        }
        if (!hit) break;
        result = try_entry(found);
        if (leads_there(result)) {
            l.way.other_case = true;
            break;
        }
        std::strcpy(after, found);
    }
    if (scan != dirfd) close(scan);
    if (last && !leads_there(result)) ++l.misses;
    return result;
}

// --- The lookup as a whole ---------------------------------------------------------------------

// A DOS path as a Linux one: backslashes as slashes, a drive letter dropped (the rest absolute),
// written tidily.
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
    tidy_dos_path(path, '/', false);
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
// its ancestors, and then its tails in it; answers a descriptor or -1, with where it was found
// and how in l.
int look_up(lookup& l, const char* path, bool absolute) {
    l.misses = 0;
    l.way = {};
    auto found = [&](int fd, host_place place, int levels) {
        l.way.place = place;
        l.way.levels = levels;
        l.way.first_directory = l.misses == 0;
        return fd;
    };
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
        l.way.other_case = false;
        const int fd = walk(l, dirfd, len, path);
        if (dirfd != AT_FDCWD) close(dirfd);
        if (leads_there(fd)) return found(fd, k == 0 ? host_place::as_written : host_place::above, k);
        if (k == 0 && absolute) bases = ancestors() + 1;
    }
    if (!absolute) return -1;
    // The board's folder copied whole: the data directory beside RENEGADE.DAT.
    for (int dropped = 1; const char* tail = dos_path_tail(path, '/', false, l.kind == want::file, dropped);
         ++dropped) {
        l.real[0] = '\0';
        l.way.other_case = false;
        const int fd = walk(l, AT_FDCWD, 0, tail);
        if (leads_there(fd)) return found(fd, host_place::beside, dropped);
    }
    return -1;
}

// Where what l found is, and which file.
void note(const lookup& l, host_found* where) {
    if (where == nullptr) return;
    where->found = true;
    std::memcpy(where->path, l.real, sizeof where->path);
    where->id = {uint64_t(l.st.st_dev), uint64_t(l.st.st_ino)};
    where->way = l.way;
}

}  // namespace

int16_t host_open(const char* name, host_found* where) {
    if (where) where->found = false;
    char path[PATH_MAX];
    bool absolute;
    if (!convert(name, path, absolute)) return -1;
    static lookup l;
    l.kind = want::file;
    l.add = nullptr;

    const int fd = look_up(l, path, absolute);
    if (fd > INT16_MAX) {
        close(fd);
        return -1;
    }
    if (fd >= 0) note(l, where);
    return int16_t(fd);
}

int16_t host_open_beside(const host_found& near, const char* name, host_found* where) {
    if (where) where->found = false;
    char path[PATH_MAX];
    bool absolute;
    const char* slash = convert(name, path, absolute) ? std::strrchr(path, '/') : nullptr;
    const char* file = slash ? slash + 1 : path;
    if (!near.found || !near.way.first_directory || *file == '\0' || std::strcmp(file, "..") == 0)
        return host_open(name, where);
    // The directory the other file was found in, and this name in it by the walk's rules.
    static lookup l;
    l.kind = want::file;
    l.add = nullptr;
    l.misses = 0;
    l.way = near.way;
    host_dir_of(near.path, l.real, sizeof l.real);
    int dirfd = AT_FDCWD;
    if (std::strcmp(l.real, ".") == 0)
        l.real[0] = '\0';
    else if ((dirfd = open(l.real, dir_flags)) < 0)
        return host_open(name, where);
    const int fd = walk(l, dirfd, std::strlen(l.real), file);
    if (dirfd != AT_FDCWD) close(dirfd);
    if (fd < 0 || fd > INT16_MAX) {
        if (fd >= 0) close(fd);
        return host_open(name, where);
    }
    note(l, where);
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
    return lseek(fd, offset, whence == SEEK_END ? SEEK_END : SEEK_SET);
}

int64_t host_tell(int16_t fd) { return lseek(fd, 0, SEEK_CUR); }

void host_close(int16_t fd) { close(fd); }

bool host_find_dir(const char* name, char* out, std::size_t size, host_way* way) {
    char path[PATH_MAX];
    bool absolute;
    if (!convert(name, path, absolute)) return false;
    std::size_t n = std::strlen(path);
    while (n > 0 && path[n - 1] == '/') path[--n] = '\0';
    static lookup l;
    l.kind = want::directory;
    l.add = nullptr;
    if (n == 0) {
        std::strcpy(l.real, ".");  // the root of a DOS drive is looked for here first
        l.way = {};
    } else {
        const int fd = look_up(l, path, absolute);
        if (fd < 0) return false;
        close(fd);
    }
    if (std::strlen(l.real) + 1 > size) return false;
    std::strcpy(out, l.real[0] ? l.real : ".");
    if (way) *way = l.way;
    return true;
}

int host_open_dir_at(int dirfd, const char* path) {
    static lookup l;
    l.kind = want::directory;
    l.add = nullptr;
    l.real[0] = '\0';
    l.misses = 0;
    return walk(l, dirfd, 0, path);
}

// --- The lookup with a file added ----------------------------------------------------------------

host_guess host_find_with(const char* name, const file_identity& dir, const char* entry) {
    char path[PATH_MAX];
    bool absolute;
    if (!convert(name, path, absolute)) return {host_guess::nothing, {}};
    // The same walk as host_open's.
    const addition a{dir, entry};
    static lookup l;
    l.kind = want::file;
    l.add = &a;
    const int fd = look_up(l, path, absolute);
    l.add = nullptr;
    if (fd == added_file) return {host_guess::added, {}};
    if (fd < 0) return {host_guess::nothing, {}};
    close(fd);
    return {host_guess::other, {uint64_t(l.st.st_dev), uint64_t(l.st.st_ino)}};
}

bool host_linux_path(const char* name, char* out, std::size_t size, host_from& from) {
    char path[PATH_MAX];
    bool absolute;
    if (!convert(name, path, absolute)) return false;
    from = absolute ? host_from::here_and_above : host_from::here;
    const char* p = path;
    while (*p == '/') ++p;
    if (std::strlen(p) + 1 > size) return false;
    std::strcpy(out, p);
    return true;
}

bool host_tail_path(const char* name, int dropped, char* out, std::size_t size) {
    char path[PATH_MAX];
    bool absolute;
    if (!convert(name, path, absolute) || !absolute) return false;
    const char* tail = dos_path_tail(path, '/', false, true, dropped);
    if (tail == nullptr || std::strlen(tail) + 1 > size) return false;
    std::strcpy(out, tail);
    return true;
}

void host_dir_of(const char* path, char* out, std::size_t size) {
    const char* slash = std::strrchr(path, '/');
    std::size_t n = slash ? std::size_t(slash - path) : 0;
    if (n >= size) n = size - 1;
    std::memcpy(out, path, n);
    std::strcpy(out + n, n > 0 ? "" : ".");
}
