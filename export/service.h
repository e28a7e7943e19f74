// What the export asks of the system as a command and as a service: its ending signals (Ctrl+C
// and the window closing on Windows), waits that let them in, and the service manager's
// notifications. export/service_linux.cpp, or export/service_win.cpp on Windows.
#pragma once

#include "console/wait_handle.h"

// Takes SIGTERM, SIGINT and SIGHUP, each unless it was ignored from the start (nohup).
// Following the board, they are held while it draws and writes and let in only by service_wait,
// whose caller then ends with status 0: the output is always whole. Once, they end the export at
// once by the signal, as they always did, after removing the temporary file held (a replace's
// half-written output), which nothing else would.
void service_take_endings(bool following);

// Whether an ending came, following the board.
bool service_ending();

// Waits for h to be ready (for writing when write is set, else for reading; no_handle: for
// nothing), for timeout_ms (-1: no limit), or for an ending.
enum class service_wake { ready, timeout, ending };
service_wake service_wait(wait_handle h, bool write, int timeout_ms);

// Around the making and the renaming of a temporary file: the endings held off for that moment,
// so that one that comes finds the temporary either not made, or made and held, or renamed.
void service_hold_endings();
void service_let_endings();
// The temporary made in the directory dir (a descriptor) as name, removed by an ending; and
// dropped once it is renamed or removed. With the endings held.
void service_hold_temporary(int dir, const char* name);
void service_drop_temporary();

// Tells the service manager the state, where it asked to be told ($NOTIFY_SOCKET): lines as
// sd_notify(3) takes them, "READY=1\nSTATUS=...". Nothing where no one asked.
void service_notify(const char* state);
