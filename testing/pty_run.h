// Runs a program on a pseudo-terminal and feeds what it writes to the terminal emulator.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <string_view>
#include <sys/types.h>
#include <termios.h>
#include <vector>

#include "testing/vt.h"

// How a run is set up; the defaults are a plain 80 x 25 terminal the program leads.
struct pty_options {
    int rows = 25, cols = 80;  // the emulator's size, and the terminal's
    // What the terminal reports as its size, where that differs (0 for a dimension it doesn't know).
    int reported_rows = -1, reported_cols = -1;
    std::filesystem::path stdout_file;  // standard output there instead of the terminal
    // As a job of a job-control shell: in a process group of its own in the terminal's
    // foreground, its parent leading the session, as `statscreen` typed at a shell prompt.
    bool job = false;
    bool output_stopped = false;  // the terminal's output stopped (tcflow TCOOFF) from the start
    std::vector<int> blocked;  // signals the program starts with blocked, as a parent may leave them
    std::vector<std::string> args;  // after the program's name
    // The terminal answers what the program asks of it (whether it marks pastes), as xterm and
    // most terminals do; else it stays silent, as one that doesn't know the question.
    bool answers = false;
    // The terminal marks pastes where the program asks for it (bracketed paste); paste() sends
    // the marks then.
    bool marks_pastes = true;
    // A fault sent at one instant of the start: the program is traced (ptrace) from its start,
    // the system calls it makes counted from its open of /dev/tty (0) to its first wait
    // (ppoll); as call fault_at is made, fault_signal is sent, and comes the moment it returns.
    // Then the program runs on untraced. Not for a job.
    int fault_at = -1;
    int fault_signal = SIGSEGV;
};

class pty_run {
public:
    pty_run(const std::filesystem::path& exe, const std::filesystem::path& dir, int rows = 25,
            int cols = 80, const std::filesystem::path& stdout_file = {});
    pty_run(const std::filesystem::path& exe, const std::filesystem::path& dir,
            const pty_options& options);
    // Runs a shell command line instead, for what happens around the program.
    static pty_run shell(const std::string& command, const std::filesystem::path& dir,
                         int rows = 25, int cols = 80);
    static pty_run shell(const std::string& command, const std::filesystem::path& dir,
                         const pty_options& options);
    ~pty_run();
    pty_run(pty_run&&) = delete;

    // Reads until the program has painted the screen count times and gone quiet.
    bool wait_painted(int count = 1, int timeout_ms = 10000);
    // Reads until what arrived holds marker, and not a moment longer: for timing.
    bool wait_for(std::string_view marker, int timeout_ms = 10000);
    // Waits for the end without polling (the moment it ends is the moment this returns), then
    // reads what is left; answers the wait status. For timing.
    int wait_exit_now();
    // Reads for a while: what arrived in that time.
    void read_for(int ms);
    void send(std::string_view keys);
    // Sends keys so that the program's next read takes them all at once (as far as its buffer
    // goes), however the system passes them on: the program is stopped until they are all in the
    // terminal's input queue, then continued (and so repaints whole).
    void send_at_once(std::string_view keys);
    // What the terminal sends before and after a paste: its marks, where the program asked for
    // them of a terminal that has them (pty_options::marks_pastes), else nothing.
    std::string paste_begins();
    std::string paste_ends();
    // Waits until the program has read all that was sent (the terminal's input queue is empty),
    // reading its output meanwhile: so that what is sent next arrives apart, as a key of its own
    // or the next piece of one. Answers false after timeout_ms.
    bool wait_taken(int timeout_ms = 3000);
    void signal(int sig);
    void resize(int rows, int cols);
    // Closes the terminal's other side, as when a terminal window or a remote session goes away.
    void close_terminal();
    // Stops the terminal's output now (tcflow TCOOFF), as a terminal that takes no more does;
    // start_output lets it go on, here and after output_stopped.
    void stop_output();
    void start_output();
    // Sets the terminal's modes as another program on it would (its shell, say).
    void set_modes(const termios& t);
    // For a job: its session's leader, acting as the job's shell, makes itself the terminal's
    // foreground and leaves the job running; reads one line from the terminal (up to CR or LF,
    // in whatever modes the terminal is in; empty after 5 s without one); hands the foreground
    // back to the job and continues it, as fg does.
    void leader_takes_foreground();
    std::string leader_reads_line();
    void leader_gives_foreground();
    // Writes to the terminal as another program would, until it takes no more: the program's
    // next write can't get through until something is read. read_some reads at most n bytes.
    void fill_terminal();
    void read_some(std::size_t n);
    // Whether the program is stopped (by a signal of job control), after waiting up to timeout_ms.
    bool wait_stopped(int timeout_ms = 3000);
    // Waits for the end of the process, reading all it wrote; answers its wait status or -1.
    int wait_exit(int timeout_ms = 10000);
    // The terminal's modes now.
    termios modes() const;
    // How many paints arrived, whole ones and repaints of changes: each ends by showing the
    // cursor (the hand-back's showing it is none). wait_painted counts the same.
    int paints() const;
    // How many whole paints arrived: each starts by hiding the cursor, which a repaint of
    // changes leaves shown.
    int whole_paints() const;
    pid_t pid() const { return program_; }

    vt screen;
    std::string raw;          // every byte that reached the terminal
    // With fault_at: whether that call came before the first wait, and which call it was.
    bool fault_sent = false;
    long fault_call = -1;
    termios modes_before{};   // the terminal's modes before the start
    termios modes_after{};    // and after the end (valid after wait_exit)
    struct rusage usage{};    // what the process used (valid after wait_exit)

private:
    pty_run(const char* const* argv, const std::filesystem::path& dir, const pty_options& o);
    bool pump(int timeout_ms);  // reads what is there; false at end of output
    void trace_start(const pty_options& o);
    int master_ = -1;
    bool answers_ = false;
    bool marks_pastes_ = true;
    int slave_ = -1;          // kept open by the test only to control the output's flow
    int to_leader_ = -1;      // a job's leader: what it is asked to do, and its answers
    int from_leader_ = -1;
    pid_t pid_ = -1;          // the child: the program, or the job's session leader
    pid_t program_ = -1;      // the program itself
    int status_ = -1;
};

bool same_modes(const termios& a, const termios& b);
// How often what stands in s: the paints in what reached a terminal, say.
std::size_t count_of(std::string_view s, std::string_view what);
int exit_code(int wait_status);  // -1 unless the process exited normally

// Reads what arrives until the terminal shows what is asked for, or the time is up (long enough
// for a program under an emulator).
inline bool wait_until(pty_run& run, const std::function<bool()>& shown, int timeout_ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (shown()) return true;
        run.read_for(20);
    }
    return shown();
}
