// The console's platform half: what a backend implements to show the console model and to read
// keys: the POSIX terminal (console/terminal_posix.cpp) or the Windows console
// (console/console_win.cpp); the build links exactly one, and with it what both share
// (console/backend_shared.h). Everything above it (the console's keyboard, messages and exit,
// and the companions) goes through these calls only, so another platform adds a backend and
// changes nothing above it.
//
// A backend owns the screen it paints: it takes it once, paints the console model there, reads
// keys from it, and gives it back as it was found on every way out.
#pragma once

#include "console/keys.h"
#include "console/term_charset.h"
#include "console/wait_handle.h"

// The name in front of the one-line message when there is no screen to take.
void term_program(const char* name);

// What a companion may choose of how the screen reaches the terminal, before term_take: its
// characters (console/term_charset.h), and whether colours are sent at all. statscreen itself
// chooses nothing: the locale's characters, in colour.
void term_choose(term_charset charset, bool colour);

// Takes the screen (once; later calls answer the same), only as its foreground job: a background
// job waits, stopped, until it is brought to the foreground. Without one, or as a background job
// that never can be (an orphaned one, or one that a script started in the background), says so in
// one line on standard error and answers false: nothing is painted and no key is waited for.
bool term_take();

// Paints the model if the screen doesn't show it yet: whole the first time, after a resize and
// after a stop, else only the cells that changed. From the first paint on, a terminal that marks
// pastes is asked to (and, once, whether it does), so that the rest of a paste is told from keys
// typed; not where the screen is painted only on the way out (term_give_back).
void term_paint();
// Paints the model whole, as asked for by Ctrl+L.
void term_repaint();

// The line below the screen, where the screen has a row there; painted with the next paint.
void term_status(const char* text);

// What ended a wait.
enum class term_wake { key, readable, timeout, closed };

// Paints what is new (as term_paint), then waits for a key, for h (unless no_handle) to become
// ready, or for timeout_ms (-1: no limit). Meanwhile a resize or a continue after a stop repaints
// whole, and so does a terminal that takes output again after a paint was cut short; a stop hands
// the screen back first; a signal that ends the run gives the screen back and ends the process by
// that signal. Where the foreground has gone elsewhere, the screen is let go of (its modes back,
// nothing more painted, nobody's input touched) and taken again in the foreground, or, where it
// never can be, the wait ends as closed. With a key, key holds it: one key, consumed whole.
term_wake term_wait(wait_handle h, int timeout_ms, key_result& key);

// Paints what is new, then gives the screen back as it was found, with the cursor on the line
// below the last row that holds drawing. What may be the rest of a paste after the last key is
// dropped: where the terminal marks pastes, up to the paste's closing mark; after a key that
// came alone, what follows within a short grace; else all until the keyboard has been quiet a
// moment. Safe to call more than once.
void term_give_back();
// The same, for a process about to end: what its handlers do no longer matters.
void term_give_back_at_exit();

// One line on standard output, for a failure message (after term_give_back). A reader that has
// gone away loses the line, not the exit status.
void term_message_line(const char* text);

// Before the process ends with status: where it ends with a failure alone on its console, whose
// window goes with it (a Windows console program started from Explorer), asks for a key first,
// so that its message can be read. From a shell's terminal or a command prompt, nothing.
void term_hold_failure(int status);
