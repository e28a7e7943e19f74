// The terminal backend: the controlling terminal in raw mode, painted from the console model,
// read for keys, and given back as it was found on every way out: exit, every fatal signal, a
// stop. It never decides what a cell holds.
#pragma once

#include "console/keys.h"

// The name in front of the one-line message when there is no terminal.
void term_program(const char* name);

// Takes the controlling terminal (once; later calls answer the same). Without one, or with one
// that can't be taken (an orphaned background job), says so in one line on standard error and
// answers false: nothing is painted and no key is waited for.
bool term_start();

// Paints the model if the terminal doesn't show it yet: whole the first time, after a resize and
// after a stop, else only the cells that changed. One write per paint where the terminal takes it.
void term_paint();
// Paints the model whole, as asked for by Ctrl+L.
void term_repaint();

// The line below the screen, shown in the terminal's default colours when the terminal has a
// row there; painted with the next paint.
void term_status(const char* text);

// What ended a wait.
enum class term_wake { key, readable, timeout, closed };

// Waits for a key, for fd (unless -1) to become readable, or for timeout_ms (-1: no limit).
// Meanwhile a resize or a continue after a stop repaints whole; a stop hands the terminal back
// first; a fatal signal restores the terminal and ends the process by that signal. With a key,
// key holds it: one key, an escape sequence or a UTF-8 character consumed whole.
term_wake term_wait(int fd, int timeout_ms, key_result& key);

// Paints what is new, then gives the terminal back as it was found: modes, autowrap, cursor
// shown, default colours, the keys typed at the screen discarded, and the cursor on the line
// below the last row that holds drawing. Safe to call more than once.
void term_finish();
// The same, for a process about to end: its signal handlers are left as they are.
void term_finish_at_exit();
