// The text of a board's path as every platform's lookup takes it apart: written tidily, and its
// tails (the path with its leading directories dropped), which the lookup tries in the board's
// folder after the whole path, for a board folder copied whole.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

// A separator of the path's parts: `sep`, and a slash.
constexpr bool dos_separator(char c, char sep) { return c == sep || c == '/'; }

// Writes a path tidily in place, parts separated by `sep`: no empty or "." parts, a ".." after a
// name taken back with it, a ".." at the root dropped (DOS's C:\.. is C:\); a drive ("C:", where
// drives are written), the root's separator, a leading ".." of a relative path and a closing
// separator kept. Never longer.
inline void tidy_dos_path(char* path, char sep, bool drives) {
    const std::size_t len = std::strlen(path);
    std::size_t w = 0, r = 0;
    if (drives && len >= 2 && path[1] == ':') w = r = 2;  // the drive, as it is
    const bool root = dos_separator(path[r], sep);
    const bool closed = len > r && dos_separator(path[len - 1], sep);
    if (root) path[w++] = sep;
    const std::size_t start = w;
    int names = 0;  // names at the end of the tidy part that a ".." can take back
    // The tidy text is never longer than what is read so far: written over the same buffer.
    while (r < len) {
        while (r < len && dos_separator(path[r], sep)) ++r;
        const std::size_t from = r;
        while (r < len && !dos_separator(path[r], sep)) ++r;
        const std::string_view part(path + from, r - from);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (names > 0) {
                while (w > start && path[w - 1] != sep) --w;
                if (w > start) --w;
                --names;
                continue;
            }
            if (root) continue;
        } else {
            ++names;
        }
        if (w > start) path[w++] = sep;
        std::memmove(path + w, path + from, part.size());
        w += part.size();
    }
    if (closed && w > start) path[w++] = sep;
    path[w] = '\0';
}

// The path's tail with its first `dropped` directories left out (1, 2, ...), or nullptr where it
// has no such tail: one directory at least is kept, so a file's name never stands alone. The path
// of a file (`file`) has its directories before its name; a directory's path, or one that ends in
// a separator, is all directories. A drive (where drives are written) and the root's separators
// are not parts.
inline const char* dos_path_tail(const char* path, char sep, bool drives, bool file, int dropped) {
    if (drives && path[0] != '\0' && path[1] == ':') path += 2;
    while (dos_separator(*path, sep)) ++path;
    int parts = 0;
    const char* p = path;
    for (; *p;) {
        while (dos_separator(*p, sep)) ++p;
        if (*p) ++parts;
        while (*p && !dos_separator(*p, sep)) ++p;
    }
    const int directories = file && p > path && !dos_separator(p[-1], sep) ? parts - 1 : parts;
    if (dropped < 1 || dropped >= directories) return nullptr;
    p = path;
    for (int i = 0; i < dropped; ++i) {
        while (*p && !dos_separator(*p, sep)) ++p;
        while (dos_separator(*p, sep)) ++p;
    }
    return p;
}
