// The terminal backend: the controlling terminal in raw mode, painted from the console model,
// read for keys, and restored on every way out. It never decides what a cell holds.
#pragma once

// Takes the controlling terminal (once; later calls answer the same). Without one, says so in one
// line on standard error and answers false: nothing is painted and no key is waited for.
bool term_start();

// Paints the model if it changed since the last paint.
void term_paint();

// Waits for the next key and stores its one or two codes; answers how many, or 0 at the end of
// the terminal's input. A resize repaints; SIGTERM, SIGHUP, SIGINT or SIGQUIT restore the
// terminal and end the process by that signal.
int term_key(int code[2]);

// Paints what is new, then gives the terminal back as it was found: modes, autowrap, cursor
// shown, default colours. With below set the cursor goes to the line below the screen; else it
// stays at the console's cursor. Safe to call more than once.
void term_finish(bool below);
