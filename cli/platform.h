// What the companions' command line and messages ask of the system: the user's locale, the
// board's folder and why a file can't be opened. cli/platform_posix.cpp, or
// cli/platform_win.cpp on Windows; the build links one.
#pragma once

#include <cstddef>
#include <cwchar>

// One character of text in the user's locale (a command line's) at p, with left bytes there:
// its length, with u the Unicode character; 0 where the bytes there are no character of the
// locale (state is then set afresh).
std::size_t locale_char(const unsigned char* p, std::size_t left, char32_t& u,
                        std::mbstate_t& state);

// The same for a name of the file system: in the locale's characters here; on Windows in UTF-8,
// as the system's names are given.
std::size_t name_char(const unsigned char* p, std::size_t left, char32_t& u, std::mbstate_t& state);

// Writes a line of a message (cli/message.h: UTF-8, with no control character) and a line end to
// standard output (fd 1) or standard error (2), in the terminal's characters.
void write_line(int fd, const char* text);

// Why the file at path can't be opened for reading, as an errno value (EISDIR for a directory),
// or 0 when it can.
int open_error(const char* path);

// Makes the board's folder dir (-C DIR: from the current directory where it is relative) the one
// the board's files are looked for in: the current directory here. On Windows it is kept as a full
// path instead, of any length Windows allows, and the current directory stays. Answers false
// (errno set) where dir is no folder that can be entered.
bool enter_board(const char* dir);

// The board's folder as messages name it (the current directory, or on Windows the folder
// enter_board took), or "." where it has no name.
void current_dir(char* out, std::size_t size);

// The path of name in the directory dir (relative to the board's folder, "." for it), from the
// board's folder's full name, as a message shows where a file is.
void path_in(const char* dir, const char* name, char* out, std::size_t size);

// The full path of a file the lookup found (its host_found::path), for --check. Answers false
// where the system can't give it.
bool full_path(const char* path, char* out, std::size_t size);

// Whether standard error is the journal's stream: $JOURNAL_STREAM holds its device and inode.
bool error_is_journal();

// What the companions' help says differently here and on Windows: the --help line (/? asks for
// it on Windows too), how the export writes what stands at OUTPUT, and the export's examples.
extern const char* const help_option_line;
extern const char* const output_note;
extern const char* const export_examples;
// Whether a command line's operand asks for the help: /? on Windows, none here.
bool asks_for_help(const char* operand);
