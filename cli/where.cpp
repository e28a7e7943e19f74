#include "cli/where.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "cli/message.h"
#include "cli/platform.h"
#include "records/host_files.h"
#include "stats/board_files.h"
#include "stats/strtp2c.h"

namespace {

// A path as messages hold it. Each use has a static one of its own: on Windows one is 96 KiB,
// and these calls nest.
using shown_path = char[host_path_max];

// The board's folder as messages name it: the one given, or the current directory.
void board_dir(const char* board, shown_path& out) {
    if (board != nullptr)
        copy_text(out, board);
    else
        current_dir(out, sizeof out);
}

// The directory `levels` above dir (a full path), for a message: "/" at the top.
void above(const char* dir, int levels, shown_path& out) {
    copy_text(out, dir);
    for (int i = 0; i < levels; ++i) {
        char* sep = std::strrchr(out, '/');
        if (char* back = std::strrchr(out, '\\'); back > sep) sep = back;
        if (sep == nullptr) break;
        // A root keeps its separator ("/", "C:\").
        sep[sep == out || (sep == out + 2 && out[1] == ':') ? 1 : 0] = '\0';
    }
}

// The path without its closing separators, but for a root's.
void without_closing_separator(char* path) {
    for (std::size_t n = std::strlen(path); n > 1 && (path[n - 1] == '/' || path[n - 1] == '\\') &&
                                            path[n - 2] != ':';)
        path[--n] = '\0';
}

// The tails of a DOS path the lookup tries in the board's folder after the whole path, as
// ", nor DATA in /srv/bbs/flat" (or "..., nor RG/DATA or DATA in ..."); nothing where it has none.
void tails(const char* dos, bool directory, const char* here, text_line& l) {
    static shown_path tail;
    int k = 1;
    for (; host_tail_path(dos, k, tail, sizeof tail); ++k) {
        if (directory) without_closing_separator(tail);
        l.words(k == 1 ? ", nor " : " or ").host(tail);
    }
    if (k > 1) l.words(" in ").name(here);
}

// Which of the lookup's rules found a file or folder, as the words in brackets after its path:
// "under the board's folder", "beside RENEGADE.DAT: the board's folder copied whole", ...
void rule(const host_way& way, const char* dos, const char* here, text_line& l) {
    static shown_path path;
    host_from from = host_from::here;
    host_linux_path(dos, path, sizeof path, from);
    switch (way.place) {
    case host_place::as_written:
        l.words(from == host_from::here             ? " (from the board's folder"
                : from == host_from::here_and_above ? " (under the board's folder"
                                                    : " (as written");
        break;
    case host_place::above: {
        static shown_path dir;
        above(here, way.levels, dir);
        l.words(" (under ").name(dir).words(", above the board's folder");
        break;
    }
    case host_place::beside: l.words(" (beside RENEGADE.DAT: the board's folder copied whole"); break;
    }
    if (way.other_case) l.words(", in another case");
    l.words(")");
}

// Why a board file was not found, as the driver looked for it: the part of a message after
// "could not open NAME: ". data_dir is the data directory as the driver found it, or empty;
// here the board's folder as messages name it.
void why_not(board_file f, const renegade_data& status, const char* data_dir, const char* here,
             text_line& l) {
    const char* name = board_file_name[int(f)];
    if (f == board_file::config) {
        const int err = open_error(name);
        if (err == 0 || err == ENOENT) {
            l.words("no file %s in ", name).name(here);
        } else {
            static char shown[host_path_max + 16];  // the directory and a file's short name
            path_in(".", name, shown, sizeof shown);
            l.name(shown).words(": %s", std::strerror(err));
        }
        return;
    }

    // The data path as the board wrote it, and the name the driver builds from it.
    char datapath[board_path_size];
    board_path_buffer dos;
    copy_text(datapath, strtp2c(status.datapath));
    board_file_path(datapath, f, dos);
    static shown_path tried, dir;
    host_from from = host_from::here, dir_from = host_from::here;
    if (!host_linux_path(dos, tried, sizeof tried, from)) copy_text(tried, dos);
    if (!host_linux_path(datapath, dir, sizeof dir, dir_from)) copy_text(dir, datapath);
    without_closing_separator(dir);
    if (std::strcmp(dir, "/") == 0) dir[0] = '\0';
    const std::size_t len = std::strlen(datapath);
    const bool closed = len == 0 || datapath[len - 1] == '\\' || datapath[len - 1] == '/';
    auto the_data_path = [&] {
        if (len == 0)
            l.words(" (the data path is empty)");
        else if (!closed)
            l.words(" (the data path ").host(datapath).words(" has no closing backslash)");
        else
            l.words(" (the data path ").host(datapath).words(")");
    };

    if (data_dir[0] != '\0' && closed) {
        static char path[host_path_max + 16];
        std::snprintf(path, sizeof path, "%s/%s", data_dir, name);
        const int err = open_error(path);
        if (err != 0 && err != ENOENT) {
            static char shown[host_path_max + 16];
            path_in(data_dir, name, shown, sizeof shown);
            l.name(shown).words(": %s", std::strerror(err));
            the_data_path();
            return;
        }
    }
    const bool no_dir = data_dir[0] == '\0' && dir[0] != '\0';
    if (no_dir)
        l.words("no directory ").host(dir);
    else
        l.words("no file ").host(tried);
    if (from == host_from::here_and_above)
        l.words(" under ").name(here).words(" or its parents");
    else if (from == host_from::here)
        l.words(" in ").name(here);
    tails(no_dir ? datapath : dos, no_dir, here, l);
    the_data_path();
}

void print_found(const char* name, const host_found& found, const char* dos, const char* here) {
    static shown_path real;
    char line[message_size];
    text_line l{line, sizeof line};
    l.words("%s: ", name).name(full_path(found.path, real, sizeof real) ? real : found.path);
    if (dos != nullptr)
        rule(found.way, dos, here, l);
    else if (found.way.other_case)
        l.words(" (in another case)");
    write_line(STDOUT_FILENO, line);
}

// One line for a folder of the board's configuration: where it is, by which rule, or why not.
void print_folder(const board_folder& folder, const renegade_data& status, const char* here) {
    char path[board_path_size], line[message_size];
    copy_text(path, strtp2c(status.*folder.path));
    text_line l{line, sizeof line};
    l.words("%s", folder.name);
    if (path[0] == '\0') {
        l.words(": empty");
        write_line(STDOUT_FILENO, line);
        return;
    }
    l.words(" ").host(path).words(": ");
    static shown_path found, real;
    host_way way;
    if (host_find_dir(path, found, sizeof found, &way)) {
        l.name(full_path(found, real, sizeof real) ? real : found);
        rule(way, path, here, l);
    } else {
        static shown_path dir;
        host_from from = host_from::here;
        if (!host_linux_path(path, dir, sizeof dir, from)) copy_text(dir, path);
        without_closing_separator(dir);
        l.words("no directory ").host(dir);
        if (from == host_from::here_and_above)
            l.words(" under ").name(here).words(" or its parents");
        else if (from == host_from::here)
            l.words(" in ").name(here);
        tails(path, true, here, l);
    }
    write_line(STDOUT_FILENO, line);
}

}  // namespace

void failure_text(const board_run& run, char* out, std::size_t size, const char* board) {
    static shown_path here;
    board_dir(board, here);
    text_line l{out, size};
    out[0] = '\0';
    l.words("could not open %s: ", board_file_name[int(run.failed)]);
    why_not(run.failed, run.status, run.data_dir, here, l);
}

int check_board() {
    static renegade_data status;
    static board_places p;
    look_up_board(p, "", &status, [](board_file, int16_t) {}, true);
    static shown_path here;
    char datapath[board_path_size];
    board_dir(nullptr, here);
    copy_text(datapath, strtp2c(status.datapath));
    int code = exit_ok;
    for (int i = 0; i < board_file_count; ++i) {
        const board_file f = board_file(i);
        const char* name = board_file_name[i];
        if (p.files[i].found) {
            board_path_buffer dos;
            board_file_path(datapath, f, dos);
            print_found(name, p.files[i], f == board_file::config ? nullptr : dos, here);
            continue;
        }
        code = exit_failed;
        char line[message_size];
        text_line l{line, sizeof line};
        l.words("%s: ", name);
        if (p.looked[i])
            why_not(f, status, p.data_dir, here, l);
        else
            l.words("not looked for: RENEGADE.DAT holds the data path");
        write_line(STDOUT_FILENO, line);
    }
    if (p.files[int(board_file::config)].found)
        for (const board_folder& folder : board_folders) print_folder(folder, status, here);
    return code;
}
