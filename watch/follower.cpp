// The follower on every platform: the look at the board as the driver would find it, the
// comparison with the last look and with what a drawing used, and the schedule of drawings. What
// differs between the platforms is behind watch/board_watch_platform.h.
#include "watch/board_watch.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "cli/message.h"
#include "cli/platform.h"
#include "cli/where.h"
#include "console/console.h"
#include "console/monotonic.h"
#include "records/host_files.h"
#include "stats/board_files.h"
#include "stats/statscreen.h"
#include "stats/strtp2c.h"
#include "watch/board_watch_platform.h"

namespace {

board_state last;     // as the last look found it
board_state looking;  // a look in progress
char datapath[64];    // the data path of the last drawing, converted: where the data files are
// Where the data directory was last found: watched while it is gone, so its return is seen.
char known_data_dir[host_path_max];
int64_t drawing_began;  // when the last drawing began, by the clock that stamps the files
int enter_error;        // why the board's directory could not be entered, for the lost board's run
seen lost_at;           // what the board's path named as it could not be entered
board_run lost;

// Looks the board up as the driver would, without reading the files.
void look(board_state& s) {
    s.board = platform_board(s.here);
    for (int f = 0; f < board_file_count; ++f) {
        s.files[f] = {};
        s.paths[f][0] = '\0';
    }
    s.data_dir[0] = '\0';
    if (!s.here) return;
    static board_places found;
    look_up_board(found, datapath, nullptr, [&](board_file f, int16_t fd) {
        s.files[int(f)] = platform_seen(fd, found.files[int(f)]);
        s.files[int(f)].exists = true;
    });
    for (int f = 0; f < board_file_count; ++f)
        if (found.files[f].found) copy_text(s.paths[f], found.files[f].path);
    copy_text(s.data_dir, found.data_dir);
}

// Looks the board up into `last`, and watches what it found; answers whether it differs from
// the look before. Where new watches began, once more, until a look begins none: what changed
// there before they began is seen by the next look, anything later by the watch. (A board being
// copied into place makes each look find a directory more; a path has few.)
constexpr int most_looks = 16;
bool look_and_watch() {
    bool changed = false;
    for (int round = 0; round < most_looks; ++round) {
        look(looking);
        changed |= !(looking == last);
        std::memcpy(&last, &looking, sizeof last);
        if (platform_watch(last, known_data_dir) == 0) break;
    }
    platform_leave_board();
    return changed;
}

// Whether what a failed drawing stopped at is there but could not be read, so that no
// notification may tell when it can: the board's directory not to be entered, or a file that
// can't be opened (as opposed to one not there, whose coming the directories tell). From the
// board's directory, right after the drawing.
bool unreadable(const board_run& run) {
    if (&run == &lost) return enter_error != ENOENT && enter_error != ENOTDIR;
    if (run.failure == nullptr) return false;
    const char* name = board_file_name[int(run.failed)];
    static char path[host_path_max + 16];
    if (run.failed == board_file::config)
        copy_text(path, name);
    else if (run.data_dir[0] == '\0' ||
             std::snprintf(path, sizeof path, "%s/%s", run.data_dir, name) >= int(sizeof path))
        return false;  // the data path leads nowhere: a directory's coming tells
    const int err = open_error(path);
    return err != ENOENT && err != ENOTDIR;
}

// --- The schedule ----------------------------------------------------------------------------

long long redraw_at = -1;     // when the board is to be drawn again, or -1
long long first_change = -1;  // since when a change waits for that drawing
long long look_at = -1;       // when it is to be looked up again, or -1
bool retry = false;           // the last drawing is to be made again at the next look

void changed(long long now) {
    if (first_change < 0) first_change = now;
    // No later than longest_wait_ms after the first change not yet drawn, less the quiet time:
    // the first change after a drawing comes within the quiet time, or the changes have paused,
    // so drawings follow each other at most longest_wait_ms apart.
    const long long latest = first_change + longest_wait_ms - quiet_ms;
    redraw_at = now + quiet_ms < latest ? now + quiet_ms : latest;
}

// Looks are due every poll_interval_ms while notifications don't tell all or a drawing is to be
// tried again, and not otherwise: a look can change that.
void keep_looking() {
    if (!platform_polls() && !retry)
        look_at = -1;
    else if (look_at < 0)
        look_at = now_ms() + poll_interval_ms;
}

}  // namespace

void watch_begin(const char* dir) { platform_begin(dir); }

bool watch_enter_board() {
    drawing_began = platform_clock_began();
    // Seen before the entering: a board that comes back after it is seen by the next look.
    bool here;
    const seen before = platform_board(here);
    const bool entered = platform_enter_board();
    enter_error = entered ? 0 : errno;
    if (!entered) lost_at = before;
    errno = enter_error;
    return entered;
}

const board_run& watch_lost_board() {
    console::clrscr();
    lost.failure = "Could not open RENEGADE.DAT";
    lost.failed = board_file::config;
    std::memset(&lost.status, 0, sizeof lost.status);
    lost.data_dir[0] = '\0';
    for (host_found& f : lost.files) f.found = false;
    lost.screen = console::con;
    return lost;
}

void watch_failure_text(const board_run& run, char* out, std::size_t size) {
    static char board[host_path_max];
    platform_board_path(board, sizeof board);
    if (&run != &lost) {
        failure_text(run, out, size, board[0] != '\0' ? board : nullptr);
        return;
    }
    text_line l{out, size};
    out[0] = '\0';
    l.words("could not open %s: ", board_file_name[int(board_file::config)]);
    if (enter_error == ENOENT || enter_error == ENOTDIR)
        l.words("no directory ").name(board[0] != '\0' ? board : ".");
    else
        l.name(board[0] != '\0' ? board : ".").words(": %s", std::strerror(enter_error));
}

bool watch_follow_board(const board_run& run) {
    copy_text(datapath, strtp2c(run.status.datapath));
    if (run.data_dir[0] != '\0') copy_text(known_data_dir, run.data_dir);
    look_and_watch();
    // Drawn again where the files are not the ones drawn, or were changed since the drawing began
    // (a file's change time is never earlier than the clock when the change was made). Now is
    // read afterwards, and finer: a change time may be ahead of the first reading's last tick.
    const int64_t now = platform_clock_now();
    bool again = std::strcmp(run.data_dir, last.data_dir) != 0;
    // A lost board found no file, as a look outside the board finds none: what tells them apart
    // is the directory the path names, which may have come back since (its coming already told).
    if (&run == &lost)
        again |= last.board.exists != lost_at.exists || last.board.id != lost_at.id;
    for (int f = 0; f < board_file_count; ++f) {
        const host_found& drawn = run.files[f];
        const seen& s = last.files[f];
        again |= drawn.found != s.exists;
        if (!drawn.found || !s.exists) continue;
        again |= std::strcmp(drawn.path, last.paths[f]) != 0 || drawn.id != s.id;
        // Not for a time ahead of this clock (another machine's): that would never settle.
        again |= s.changed + platform_clock_slack >= drawing_began && now >= s.changed;
    }
    return again;
}

wait_handle watch_fd() { return platform_handle(); }

bool watch_read() {
    const int what = platform_read();
    bool board_changed = (what & files_changed) != 0;
    if (what & paths_changed) board_changed |= look_and_watch();
    return board_changed;
}

bool watch_polls() { return platform_polls(); }

bool watch_look() { return look_and_watch(); }

void follow_drawn(const board_run& run, bool output_failed) {
    retry = output_failed || unreadable(run);
    if (watch_follow_board(run)) changed(now_ms());
    look_at = watch_polls() || retry ? now_ms() + poll_interval_ms : -1;
}

int follow_timeout() {
    long long wake = redraw_at;
    if (look_at >= 0 && (wake < 0 || look_at < wake)) wake = look_at;
    if (wake < 0) return -1;
    const long long now = now_ms();
    return int(wake > now ? wake - now : 0);
}

void follow_notified() {
    if (watch_read()) changed(now_ms());
    keep_looking();
}

bool follow_due() {
    const long long now = now_ms();
    if (look_at >= 0 && now >= look_at) {
        look_at = now + poll_interval_ms;
        if (retry) {
            redraw_at = now;  // what failed is tried again
            if (first_change < 0) first_change = now;
        } else if (watch_look()) {
            changed(now);
        }
    }
    keep_looking();
    if (redraw_at < 0 || now < redraw_at) return false;
    redraw_at = first_change = -1;
    return true;
}
