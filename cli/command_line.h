// What the companion programs share of their command lines: -C DIR, --help and --version by the
// usual getopt conventions, and one-line messages with the program's name in front.
#pragma once

enum exit_status { exit_ok = 0, exit_failed = 1, exit_usage = 2 };

struct command_line {
    const char* name;     // the program's name, in front of every message
    const char* usage;    // what --help prints
    const char* dir;      // -C DIR, or nullptr
    int first_operand;    // the index in argv of the first argument that is no option
};

// Reads the options. Answers -1 to go on, or the status to end with: exit_ok after --help or
// --version, exit_usage after a one-line message for an option that is wrong.
int read_options(int argc, char** argv, command_line& cl);

// One line on standard error: the program's name, ": ", the text.
void say(const command_line& cl, const char* format, ...) __attribute__((format(printf, 2, 3)));
