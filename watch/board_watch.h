// What tells the watch that the board changed, and where the board is now.
//
// The board is known by its path (-C DIR, or the directory it was started in), and each drawing
// enters the directory that path names then, so a board restored from a backup, copied back
// over a renamed one or made again is the one shown. The kernel's notifications (inotify) come
// from every directory on the paths to the board's directory, its data directory and its files
// (names in them coming, going or moving, and the directories themselves moving), and from the
// files themselves, followed to their targets, so that a file written in place through another
// name (a hard link, a symlink's target) is seen too. Where those can't be had (no inotify, a
// data directory that doesn't exist yet, a network file system whose other writers the kernel
// doesn't see), the board is looked up afresh every 2 seconds instead. On Windows
// the same, with the directories' change notifications (watch/board_watch_win.cpp).
#pragma once

#include "console/backend.h"
#include "stats/statscreen.h"

// How often the board is looked up where notifications can't be had.
inline constexpr int poll_interval_ms = 2000;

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

// For a program that follows the board without a screen (the export's --follow): from now on
// SIGTERM, SIGINT and SIGHUP end it, but only while it waits in watch_wait, never amid a drawing
// or a write; one ignored from the start (nohup) stays ignored. On Windows the same for Ctrl+C,
// Ctrl+Break, the console window closing, logoff and shutdown.
void watch_take_endings();

// What ended a watch_wait.
enum class watch_wake { notified, timeout, ending };

// Waits for notifications (watch_fd), for timeout_ms (-1: no limit), or for an ending; a signal
// that ends nothing ends the wait early, as a timeout.
watch_wake watch_wait(int timeout_ms);
