// The companions' command line and messages on Windows: a command line's text in the system's
// ANSI code page, paths as the system names them, given in UTF-8 as the board's files are; and
// messages written to a console as UTF-16 (WriteConsoleW), right whatever its code page, or to a
// file or a pipe in UTF-8. The board's folder that -C names is kept as a full path, not made the
// current directory, which Windows keeps to 258 characters: the board's relative paths are taken
// from it (records/wide_path_win.h).
#include "cli/platform.h"

#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <io.h>

#include "records/wide_path_win.h"
#include "text/utf8.h"

std::size_t locale_char(const unsigned char* p, std::size_t left, char32_t& u, std::mbstate_t&) {
    // The shortest run of bytes that the code page takes as one character: one byte in most,
    // two in the East Asian ones, up to four where the code page is UTF-8.
    const auto* bytes = reinterpret_cast<const char*>(p);
    for (int len = 1; len <= 4 && std::size_t(len) <= left; ++len) {
        wchar_t w[2];
        const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes, len, w, 2);
        if (n == 1 && (w[0] < 0xD800 || w[0] > 0xDFFF)) {
            u = w[0];
            return std::size_t(len);
        }
        if (n == 2 && w[0] >= 0xD800 && w[0] <= 0xDBFF && w[1] >= 0xDC00 && w[1] <= 0xDFFF) {
            u = 0x10000 + ((char32_t(w[0]) - 0xD800) << 10) + (char32_t(w[1]) - 0xDC00);
            return std::size_t(len);
        }
        if (n != 0) return 0;
    }
    return 0;
}

std::size_t name_char(const unsigned char* p, std::size_t left, char32_t& u, std::mbstate_t&) {
    if (left == 0) return 0;
    const utf8_char c = utf8_decode(p, int(left < 4 ? left : 4));
    if (c.state != utf8_char::valid) return 0;
    u = c.code;
    return std::size_t(c.length);
}

void write_line(int fd, const char* text) {
    const HANDLE h = GetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode;
    if (h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode)) {
        // A line of a message is a few hundred characters: written in pieces of a fixed buffer.
        wchar_t wide[1024];
        int n = 0;
        auto flush = [&] {
            DWORD written;
            if (n > 0) WriteConsoleW(h, wide, DWORD(n), &written, nullptr);
            n = 0;
        };
        const auto* p = reinterpret_cast<const unsigned char*>(text);
        for (int left = int(std::strlen(text)); left > 0;) {
            const utf8_char c = utf8_decode(p, left);
            const char32_t u = c.state == utf8_char::valid ? c.code : U'?';
            if (n + 2 > int(sizeof wide / sizeof wide[0])) flush();
            if (u >= 0x10000) {
                wide[n++] = wchar_t(0xD800 + ((u - 0x10000) >> 10));
                wide[n++] = wchar_t(0xDC00 + ((u - 0x10000) & 0x3FF));
            } else {
                wide[n++] = wchar_t(u);
            }
            p += c.length;
            left -= c.length;
        }
        flush();
        WriteConsoleW(h, L"\r\n", 2, &mode, nullptr);
        return;
    }
    // To a file or a pipe: UTF-8, the line end as the C library's text mode writes it (CR LF).
    for (std::size_t at = 0, n = std::strlen(text); at < n;) {
        const int w = _write(fd, text + at, unsigned(n - at));
        if (w <= 0) return;
        at += std::size_t(w);
    }
    if (_write(fd, "\n", 1) < 0) {
        // nothing more can be said
    }
}

int open_error(const char* path) {
    static wide_path p, full;
    if (!wide_from_utf8(path, p)) return ENAMETOOLONG;
    if (!board_long_path(p, full)) return errno;
    const HANDLE h = CreateFileW(full, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return errno_of(GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    const bool dir = GetFileInformationByHandle(h, &info) &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(h);
    return dir ? EISDIR : 0;
}

bool enter_board(const char* dir) {
    static wide_path given;
    if (!wide_from_ansi(dir, given)) {
        errno = ENOENT;
        return false;
    }
    const int err = take_board_folder(given);
    errno = err;
    return err == 0;
}

void current_dir(char* out, std::size_t size) {
    static wide_path here;
    if (board_folder()[0] != L'\0') {
        if (plain_utf8(board_folder(), out, size)) return;
    } else if (const DWORD n = GetCurrentDirectoryW(DWORD(wide_path_size), here);
               n > 0 && n < wide_path_size && plain_utf8(here, out, size)) {
        return;
    }
    std::snprintf(out, size, ".");
}

void path_in(const char* dir, const char* name, char* out, std::size_t size) {
    static char path[host_path_max];
    const bool current = std::strcmp(dir, ".") == 0;
    const std::size_t n = std::strlen(dir);
    const bool sep = n > 0 && (dir[n - 1] == '\\' || dir[n - 1] == '/');
    std::snprintf(path, sizeof path, "%s%s%s", current ? "" : dir, current || sep ? "" : "\\", name);
    if (!full_path(path, out, size)) std::snprintf(out, size, "%s", path);
}

bool full_path(const char* path, char* out, std::size_t size) {
    static wide_path p, full;
    return wide_from_utf8(path, p) && board_long_path(p, full) && plain_utf8(full, out, size);
}

bool error_is_journal() { return false; }

const char* const help_option_line = "  -h, --help, /?       show this help and exit\n";
const char* const output_note =
    "A file at OUTPUT (or where a link there leads) is replaced whole at once; NUL, a\n"
    "serial port or a named pipe there is written where it stands. A relative OUTPUT is\n"
    "taken from where the command starts, not from DIR. The board's own files are never\n"
    "written; nor is a disk.\n";

const char* const export_examples =
    "Examples:\n"
    "  statscreen-export -C C:\\RG --title-board --rows 24 ans C:\\RG\\TEXT\\STATS.ANS\n"
    "  statscreen-export -C C:\\RG asc C:\\RG\\TEXT\\STATS.ASC\n"
    "  statscreen-export -C C:\\RG -f html C:\\inetpub\\wwwroot\\stats.html\n"
    "  statscreen-export -C C:\\RG --refresh 600 html C:\\inetpub\\wwwroot\\stats.html\n"
    "  statscreen-export -C C:\\RG json > stats.json\n"
    "  statscreen-export -C C:\\RG -f prom C:\\metrics\\bbs.prom\n"
    "  statscreen-export -C C:\\RG --days 30 csv month.csv\n"
    "  statscreen-export -C C:\\RG svg C:\\inetpub\\wwwroot\\history.svg\n";

// Only as an operand: an option's argument is the option's, and no file can be named ? here.
bool asks_for_help(const char* operand) { return std::strcmp(operand, "/?") == 0; }
