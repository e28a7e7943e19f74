/*
 * Turns a failed open of a board file into a sentence, and runs the check that looks for the
 * board's files one after another. Both entry points, failure_text and check_board, hand the file,
 * the configuration record and the data directory to why_not, which writes its findings into a
 * bounded line. why_not rebuilds the name from the record's data path and probes again with
 * open_error, so the process must still be in the directory where the search was made. check_board
 * has to read the configuration first, because the other two names start with the data path it
 * holds.
 */
#include "cli/where.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cli/platform.h"
#include "records/host_files.h"
#include "stats/strtp2c.h"

namespace {

// A line built piece by piece, cut where its buffer ends.
struct line {
    char* out;
    std::size_t size;
    // Characters written so far, without the terminator; it stays below size, so out + n is a
    // valid place to write.
    std::size_t n = 0;
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (n + 1 >= size) return;
        va_list ap;
        va_start(ap, format);
        const int w = std::vsnprintf(out + n, size - n, format, ap);
        va_end(ap);
        // vsnprintf answers the full length wanted, even when it cuts. With size 10, n 6 and w 8,
        // only three characters fit, so n becomes 9 and later pieces are dropped.
        if (w > 0) n = n + std::size_t(w) < size ? n + std::size_t(w) : size - 1;
    }
};

// Why a board file was not found, as the driver looked for it: the part of a message after
// "could not open NAME: ". data_dir is the data directory as the driver found it, or empty.
void why_not(board_file f, const renegade_data& status, const char* data_dir, line& l) {
    char here[PATH_MAX];
    current_dir(here, sizeof here);
    const char* name = board_file_name[int(f)];
    if (f == board_file::config) {
        const int err = open_error(name);
        if (err == 0 || err == ENOENT) {
            l.add("no file %s in %s", name, here);
        } else {
            char shown[PATH_MAX + 16];  // the directory and a file's short name
            path_in(".", name, shown, sizeof shown);
            l.add("%s: %s", shown, std::strerror(err));
        }
        return;
    }

    // The data path as the board wrote it, and the name the driver builds from it.
    char datapath[64], dos[80];
    copy_text(datapath, strtp2c(status.datapath));
    copy_text(dos, datapath);
    // Joined with no separator: C:\RG\DATA gives C:\RG\DATAHISTORY.DAT. The bound is the room left
    // after the text and its terminator.
    std::strncat(dos, name, sizeof dos - std::strlen(dos) - 1);
    char tried[PATH_MAX], dir[PATH_MAX];
    bool absolute = false, dir_absolute = false;
    if (!host_linux_path(dos, tried, sizeof tried, absolute)) copy_text(tried, dos);
    if (!host_linux_path(datapath, dir, sizeof dir, dir_absolute)) copy_text(dir, datapath);
    for (std::size_t n = std::strlen(dir); n > 0 && dir[n - 1] == '/';) dir[--n] = '\0';
    const std::size_t len = std::strlen(datapath);
    // An empty path counts as closed, since the bare file name needs no separator.
    const bool closed = len == 0 || datapath[len - 1] == '\\' || datapath[len - 1] == '/';

    int err = ENOENT;
    // Only with a closed data path does data_dir/name stand for the name built above; otherwise
    // err stays ENOENT and the wording below explains it.
    if (data_dir[0] != '\0' && closed) {
        char path[PATH_MAX];
        // A result of sizeof path or more means the path was cut, and a cut path must not be
        // probed.
        if (std::snprintf(path, sizeof path, "%s/%s", data_dir, name) < int(sizeof path)) {
            err = open_error(path);
            if (err != 0 && err != ENOENT) {
                char shown[2 * PATH_MAX + 16];
                path_in(data_dir, name, shown, sizeof shown);
                l.add("%s: %s", shown, std::strerror(err));
                l.add(len == 0 ? " (the data path is empty)" : " (the data path %s)", datapath);
                return;
            }
        }
    }
    if (data_dir[0] == '\0' && dir[0] != '\0')
        l.add("no directory %s", dir);
    else
        l.add("no file %s", tried);
    l.add(absolute ? " under %s or its parents" : " in %s", here);
    if (len == 0)
        l.add(" (the data path is empty)");
    else if (!closed)
        l.add(" (the data path %s has no closing backslash)", datapath);
    else
        l.add(" (the data path %s)", datapath);
}

void print_found(const char* name, const host_found& found) {
    char real[PATH_MAX];
    std::printf("%s: %s\n", name, full_path(found.path, real, sizeof real) ? real : found.path);
}

}  // namespace

void failure_text(const board_run& run, char* out, std::size_t size) {
    line l{out, size};
    out[0] = '\0';
    l.add("could not open %s: ", board_file_name[int(run.failed)]);
    why_not(run.failed, run.status, run.data_dir, l);
}

int check_board() {
    // Static storage keeps the record of an earlier call, so it is cleared each time.
    static renegade_data status;
    std::memset(&status, 0, sizeof status);
    host_found found;
    char why[1024];
    int16_t fd = host_open(board_file_name[int(board_file::config)], &found);
    if (fd == -1) {
        line l{why, sizeof why};
        why_not(board_file::config, status, "", l);
        std::printf("%s: %s\n", board_file_name[int(board_file::config)], why);
        for (board_file f : {board_file::history, board_file::laston})
            std::printf("%s: not looked for: RENEGADE.DAT holds the data path\n",
                        board_file_name[int(f)]);
        return exit_failed;
    }
    host_read(fd, &status, sizeof status);
    host_close(fd);
    print_found(board_file_name[int(board_file::config)], found);

    char datapath[64], data_dir[PATH_MAX];
    copy_text(datapath, strtp2c(status.datapath));
    // An empty data_dir is how why_not learns that no directory was found.
    if (!host_find_dir(datapath, data_dir, sizeof data_dir)) data_dir[0] = '\0';
    int status_code = exit_ok;
    for (board_file f : {board_file::history, board_file::laston}) {
        char dos[80];
        copy_text(dos, datapath);
        std::strncat(dos, board_file_name[int(f)], sizeof dos - std::strlen(dos) - 1);
        fd = host_open(dos, &found);
        if (fd != -1) {
            host_close(fd);
            print_found(board_file_name[int(f)], found);
            continue;
        }
        line l{why, sizeof why};
        why_not(f, status, data_dir, l);
        std::printf("%s: %s\n", board_file_name[int(f)], why);
        // The loop goes on after a failure, so the second file is still reported.
        status_code = exit_failed;
    }
    return status_code;
}
