// The follower: what tells the watch and the following export that the board changed, where the
// board is now, and when to draw it again.
//
// The board is known by its path (-C DIR, or the directory it was started in), and each drawing
// enters the directory that path names then, so a board restored from a backup, copied back
// over a renamed one or made again is the one shown. After each drawing the board is looked up
// as the driver would (without reading the files) and what the look found is watched: the
// board's directory and its data directory for every name in them, the files themselves
// (followed to their targets, so that a file written in place through another name is seen
// too), and each directory on the way to them only for what can change where the path leads.
// Where notifications can't be had (none from the system, a data directory that doesn't exist
// yet, a network file system whose other writers the kernel doesn't see), the board is looked
// up afresh every 2 seconds instead. The platform's part is watch/board_watch_platform.h.
//
// A board writes a record in several pieces: it is drawn again once its files have been quiet
// for quiet_ms, and at least every longest_wait_ms while changes go on without such a pause.
#pragma once

#include <cstddef>

#include "console/wait_handle.h"
#include "stats/statscreen.h"

// How often the board is looked up where notifications can't be had, and a drawing that failed
// where something could not be read is tried again.
inline constexpr int poll_interval_ms = 2000;
// The quiet time, and the longest a change waits for its drawing while changes never pause.
inline constexpr int quiet_ms = 200;
inline constexpr int longest_wait_ms = 2000;

// Starts, before the board's directory is entered: remembers the path that names it (dir, from
// the current directory when it is relative; the current directory when dir is nullptr), and
// takes notifications if the system gives them.
void watch_begin(const char* dir);

// Before each drawing: enters the directory the board's path names now. Answers false when it
// names none (the board is lost): then watch_lost_board() stands for the drawing.
bool watch_enter_board();

// The run of a board whose directory is gone: the screen and the message statscreen has without
// RENEGADE.DAT.
const board_run& watch_lost_board();

// Why a drawing failed, as one line without a line end (failure_text's), naming for a lost board
// the path looked at.
void watch_failure_text(const board_run& run, char* out, std::size_t size);

// After each drawing: watches the paths and the files the drawing used, and notes them as they
// are now. Answers whether they may have changed while it read them (it is then drawn again).
bool watch_follow_board(const board_run& run);

// What to wait on for notifications (a descriptor here, an event on Windows), or no_handle
// without them.
wait_handle watch_fd();

// Reads the notifications that came; answers whether the board may have changed.
bool watch_read();

// Whether the board must be looked up every poll_interval_ms.
bool watch_polls();

// Looks the board up afresh; answers whether anything changed since the last look.
bool watch_look();

// --- When to draw: the schedule both programs keep -----------------------------------------------

// After each drawing: follows the board (watch_follow_board), and has it drawn again after the
// quiet time where it changed meanwhile. A drawing that failed where something was there but
// could not be read (a file's mode, owner or ACL for a moment narrower, the board's directory
// not to be entered), or whose output could not be written (output_failed), is made again at
// each look every poll_interval_ms until one succeeds.
void follow_drawn(const board_run& run, bool output_failed = false);
// How long the next wait may last, in milliseconds: until a drawing or a look is due; -1 for no
// limit.
int follow_timeout();
// After a wait that notifications ended: reads them.
void follow_notified();
// After every wait: takes the look that is due; answers whether a drawing is due now.
bool follow_due();
