// Runs the built program on a pseudo-terminal and feeds what it writes to the terminal emulator.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <termios.h>

#include "testing/vt.h"

class pty_run {
public:
    // Starts exe in dir on a rows x cols terminal; standard output goes to the terminal too,
    // or to stdout_file when one is named.
    pty_run(const std::filesystem::path& exe, const std::filesystem::path& dir, int rows = 25,
            int cols = 80, const std::filesystem::path& stdout_file = {});
    // Runs a shell command line instead, for what happens around the program.
    static pty_run shell(const std::string& command, const std::filesystem::path& dir,
                         int rows = 25, int cols = 80);
    ~pty_run();

    // Reads until the program has painted the screen count times and gone quiet.
    bool wait_painted(int count = 1, int timeout_ms = 10000);
    void send(std::string_view keys);
    void signal(int sig);
    void resize(int rows, int cols);
    // Closes the terminal's other side, as when a terminal window or a remote session goes away.
    void close_terminal();
    // Waits for the end of the process, reading all it wrote; answers its wait status or -1.
    int wait_exit(int timeout_ms = 10000);

    vt screen;
    std::string raw;          // every byte that reached the terminal
    termios modes_before{};   // the terminal's modes before the start
    termios modes_after{};    // and after the end (valid after wait_exit)

private:
    pty_run(const char* const* argv, const std::filesystem::path& dir, int rows, int cols,
            const std::filesystem::path& stdout_file);
    bool pump(int timeout_ms);  // reads what is there; false at end of output
    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
};

bool same_modes(const termios& a, const termios& b);
int exit_code(int wait_status);  // -1 unless the process exited normally
