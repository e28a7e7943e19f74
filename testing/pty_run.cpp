#include "testing/pty_run.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <fstream>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/encoder.h"

namespace {

termios cooked_modes() {
    // The modes of a fresh pseudo-terminal, as a login shell would hand them over.
    int m, s;
    termios t{};
    if (openpty(&m, &s, nullptr, nullptr, nullptr) == 0) {
        tcgetattr(s, &t);
        close(m);
        close(s);
    }
    return t;
}

long long now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

pty_run::pty_run(const std::filesystem::path& exe, const std::filesystem::path& dir, int rows,
                 int cols, const std::filesystem::path& stdout_file)
    : pty_run(exe, dir, [&] {
          pty_options o;
          o.rows = rows;
          o.cols = cols;
          o.stdout_file = stdout_file;
          return o;
      }()) {}

pty_run::pty_run(const std::filesystem::path& exe, const std::filesystem::path& dir,
                 const pty_options& o)
    : pty_run([&] {
          // Read by the child before it execs, within this constructor.
          static std::vector<const char*> argv;
          argv.assign({exe.c_str()});
          for (const std::string& a : o.args) argv.push_back(a.c_str());
          argv.push_back(nullptr);
          return argv.data();
      }(), dir, o) {}

pty_run pty_run::shell(const std::string& command, const std::filesystem::path& dir, int rows,
                       int cols) {
    pty_options o;
    o.rows = rows;
    o.cols = cols;
    return shell(command, dir, o);
}

pty_run pty_run::shell(const std::string& command, const std::filesystem::path& dir,
                       const pty_options& options) {
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    return pty_run(argv, dir, options);
}

namespace {

// What a job's leader is asked to do, one byte each.
constexpr char take_foreground = 'T', give_foreground = 'F', read_line = 'R';

// In the leader: one line from the terminal, up to CR or LF, or what came in 5 s.
std::string line_from_terminal() {
    std::string line;
    const long long end = now_ms() + 5000;
    while (now_ms() < end && line.find_first_of("\r\n") == std::string::npos) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[256];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, std::size_t(n));
    }
    return line;
}

// In the leader: does what the test asks of the job's shell, until the job ends.
void serve_leader(pid_t job, int commands, int answers, int& st) {
    for (;;) {
        if (waitpid(job, &st, WNOHANG) == job) return;
        pollfd p{commands, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char c;
        if (read(commands, &c, 1) != 1) break;  // the test is gone
        std::string answer = "k";
        if (c == take_foreground) tcsetpgrp(STDIN_FILENO, getpgrp());
        if (c == give_foreground) {
            tcsetpgrp(STDIN_FILENO, job);
            kill(-job, SIGCONT);
        }
        if (c == read_line) answer = line_from_terminal();
        const uint32_t n = uint32_t(answer.size());
        if (write(answers, &n, sizeof n) != sizeof n ||
            write(answers, answer.data(), n) != ssize_t(n))
            break;
    }
    while (waitpid(job, &st, 0) < 0 && errno == EINTR) {
    }
}

// In the child: starts argv as a job the way a job-control shell does, and ends as it ends.
[[noreturn]] void run_as_job(const char* const* argv, int report, int commands) {
    std::signal(SIGTTOU, SIG_IGN);  // the session's leader hands the terminal on
    const pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        while (tcgetpgrp(STDIN_FILENO) != getpid()) usleep(1000);  // wait for the terminal
        std::signal(SIGTTOU, SIG_DFL);
        execv(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    setpgid(job, job);
    tcsetpgrp(STDIN_FILENO, job);
    if (write(report, &job, sizeof job) != sizeof job) _exit(126);
    int st = 0;
    serve_leader(job, commands, report, st);
    if (WIFSIGNALED(st)) {
        std::signal(WTERMSIG(st), SIG_DFL);
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_UNBLOCK, &all, nullptr);
        raise(WTERMSIG(st));
    }
    _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 1);
}

}  // namespace

pty_run::pty_run(const char* const* argv, const std::filesystem::path& dir, const pty_options& o)
    : screen(o.rows, o.cols), answers_(o.answers), marks_pastes_(o.marks_pastes) {
    modes_before = cooked_modes();
    winsize ws{};
    ws.ws_row = uint16_t(o.reported_rows >= 0 ? o.reported_rows : o.rows);
    ws.ws_col = uint16_t(o.reported_cols >= 0 ? o.reported_cols : o.cols);
    int report[2] = {-1, -1}, commands[2] = {-1, -1};
    if (o.job && (pipe(report) != 0 || pipe(commands) != 0)) return;
    // The child takes signals as the program will: a handler of the test's (a sanitizer's, which
    // may take seconds over a report) never runs in it. Blocked over the fork, so none comes
    // before the handlers are reset as exec would reset them.
    sigset_t all, mask;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &mask);
    pid_ = forkpty(&master_, nullptr, &modes_before, &ws);
    if (pid_ != 0) sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (pid_ == 0) {
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction a {};
            if (sigaction(sig, nullptr, &a) == 0 && a.sa_handler != SIG_IGN && a.sa_handler != SIG_DFL)
                std::signal(sig, SIG_DFL);
        }
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        const rlimit no_core{0, 0};  // a program killed by a fault leaves no core in a board
        setrlimit(RLIMIT_CORE, &no_core);
        if (chdir(dir.c_str()) != 0) _exit(126);
        if (!o.stdout_file.empty()) {
            const int fd = open(o.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, STDOUT_FILENO);
            close(fd);
        }
        if (o.output_stopped) tcflow(STDIN_FILENO, TCOOFF);
        if (!o.blocked.empty()) {
            sigset_t block;
            sigemptyset(&block);
            for (int sig : o.blocked) sigaddset(&block, sig);
            sigprocmask(SIG_BLOCK, &block, nullptr);
        }
        if (o.job) {
            close(report[0]);
            close(commands[1]);
            run_as_job(argv, report[1], commands[0]);
        }
        if (o.fault_at >= 0) ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execv(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    program_ = pid_;
    if (o.job) {
        close(report[1]);
        close(commands[0]);
        if (read(report[0], &program_, sizeof program_) != sizeof program_) program_ = -1;
        from_leader_ = report[0];
        to_leader_ = commands[1];
    }
    if (o.output_stopped) slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (o.fault_at >= 0 && !o.job) trace_start(o);
}

namespace {

// Whether the text at addr in a traced process is text.
bool text_at(pid_t pid, uint64_t addr, std::string_view text) {
    char got[64] = {};
    const std::string mem = "/proc/" + std::to_string(pid) + "/mem";
    const int fd = open(mem.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = pread(fd, got, text.size() + 1, off_t(addr));
    close(fd);
    return n == ssize_t(text.size() + 1) && std::string_view(got, text.size()) == text &&
           got[text.size()] == '\0';
}

}  // namespace

void pty_run::trace_start(const pty_options& o) {
    int st;
    if (waitpid(pid_, &st, 0) != pid_ || !WIFSTOPPED(st)) return;  // stopped as it execs
    ptrace(PTRACE_SETOPTIONS, pid_, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    long counted = -1;  // calls since the terminal's open
    int pass_on = 0;    // a signal of the program's own, passed on to it
    for (;;) {
        // What the program writes meanwhile is read, so that no write of its waits for the test.
        pump(0);
        if (ptrace(PTRACE_SYSCALL, pid_, nullptr, pass_on) != 0) return;
        pass_on = 0;
        if (waitpid(pid_, &st, 0) != pid_) return;
        if (!WIFSTOPPED(st)) {
            status_ = st;
            return;
        }
        if (WSTOPSIG(st) != (SIGTRAP | 0x80)) {
            // A signal about to be delivered: the fault sent is, untraced from here on.
            if (fault_sent && WSTOPSIG(st) == o.fault_signal) {
                ptrace(PTRACE_DETACH, pid_, nullptr, o.fault_signal);
                return;
            }
            pass_on = WSTOPSIG(st);
            continue;
        }
        __ptrace_syscall_info info{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid_, sizeof info, &info) <= 0 ||
            info.op != PTRACE_SYSCALL_INFO_ENTRY)
            continue;
        const long nr = long(info.entry.nr);
        if (counted < 0 && nr == SYS_openat && text_at(pid_, info.entry.args[1], "/dev/tty"))
            counted = 0;
        else if (counted >= 0)
            ++counted;
        if (counted < 0 || fault_sent) continue;
        if (counted == o.fault_at) {
            kill(pid_, o.fault_signal);
            fault_sent = true;
            fault_call = nr;
        } else if (nr == SYS_ppoll) {
            ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);  // the wait: the start is over
            return;
        }
    }
}

pty_run::~pty_run() {
    if (pid_ > 0 && status_ == -1) {
        if (program_ > 0) kill(program_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    if (to_leader_ >= 0) close(to_leader_);
    if (from_leader_ >= 0) close(from_leader_);
}

bool pty_run::pump(int timeout_ms) {
    if (master_ < 0) {
        usleep(useconds_t(timeout_ms) * 1000);
        return true;
    }
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) {
            raw.append(buf, std::size_t(n));
            screen.feed(std::string_view(buf, std::size_t(n)));
            const std::string answers = screen.take_answers();
            if (answers_ && !answers.empty()) send(answers);
            continue;
        }
        if (n < 0 && errno == EAGAIN) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;  // EIO: the other side is closed
    }
}

bool pty_run::wait_painted(int count, int timeout_ms) {
    const long long end = now_ms() + timeout_ms;
    while (now_ms() < end) {
        if (!pump(20)) return false;
        if (paints() >= count) {
            pump(100);  // and gone quiet
            return true;
        }
    }
    return false;
}

void pty_run::send(std::string_view keys) {
    if (write(master_, keys.data(), keys.size()) < 0) {
        // the program is gone; the checks that follow tell
    }
}

void pty_run::send_at_once(std::string_view keys) {
    if (slave_ < 0) slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    int queued = 0;
    ioctl(slave_, TIOCINQ, &queued);
    kill(program_, SIGSTOP);
    wait_stopped();
    send(keys);
    const long long end = now_ms() + 5000;
    for (int now = 0; now_ms() < end; usleep(1000)) {
        pollfd in{slave_, POLLIN, 0};
        poll(&in, 1, 0);  // what was written passed on to the input queue
        if (ioctl(slave_, TIOCINQ, &now) == 0 && now >= queued + int(keys.size())) break;
    }
    kill(program_, SIGCONT);
}

std::string pty_run::paste_begins() { return marks_pastes_ ? screen.paste_begins() : ""; }
std::string pty_run::paste_ends() { return marks_pastes_ ? screen.paste_ends() : ""; }

void pty_run::close_terminal() {
    close(master_);
    master_ = -1;
}

void pty_run::signal(int sig) { kill(program_, sig); }

void pty_run::read_for(int ms) {
    const long long end = now_ms() + ms;
    while (now_ms() < end && pump(10)) {
    }
}

bool pty_run::wait_taken(int timeout_ms) {
    if (slave_ < 0) slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    const long long end = now_ms() + timeout_ms;
    for (;;) {
        // What was written a moment ago may still be on its way to the input queue, which would
        // look empty: a poll of the terminal's side passes it on first.
        pollfd in{slave_, POLLIN, 0};
        poll(&in, 1, 0);
        int queued = 0;
        if (ioctl(slave_, TIOCINQ, &queued) != 0 || queued == 0) return true;
        if (now_ms() >= end) return false;
        pump(1);
    }
}

void pty_run::stop_output() {
    if (slave_ < 0) slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    tcflow(slave_, TCOOFF);
}

void pty_run::set_modes(const termios& t) {
    if (slave_ < 0) slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    tcsetattr(slave_, TCSANOW, &t);
}

void pty_run::start_output() {
    if (slave_ >= 0) tcflow(slave_, TCOON);
}

namespace {

// Asks a job's leader for c and answers what it said.
std::string ask_leader(int to, int from, char c) {
    uint32_t n = 0;
    if (to < 0 || write(to, &c, 1) != 1 || read(from, &n, sizeof n) != sizeof n) return {};
    std::string answer(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = read(from, answer.data() + got, n - got);
        if (r <= 0) break;
        got += std::size_t(r);
    }
    answer.resize(got);
    return answer;
}

}  // namespace

void pty_run::leader_takes_foreground() { ask_leader(to_leader_, from_leader_, take_foreground); }

std::string pty_run::leader_reads_line() {
    return ask_leader(to_leader_, from_leader_, read_line);
}

void pty_run::leader_gives_foreground() { ask_leader(to_leader_, from_leader_, give_foreground); }

bool pty_run::wait_stopped(int timeout_ms) {
    const long long end = now_ms() + timeout_ms;
    const std::string stat = "/proc/" + std::to_string(program_) + "/stat";
    while (now_ms() < end) {
        pump(10);
        std::ifstream in(stat);
        std::string line;
        std::getline(in, line);
        const auto close_paren = line.rfind(')');
        if (close_paren != std::string::npos && close_paren + 2 < line.size() &&
            (line[close_paren + 2] == 'T' || line[close_paren + 2] == 't'))
            return true;
    }
    return false;
}

void pty_run::fill_terminal() {
    if (slave_ < 0) slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    const int flags = fcntl(slave_, F_GETFL);
    fcntl(slave_, F_SETFL, flags | O_NONBLOCK);
    // The system moves what was written on in the background: full once it stays full a while.
    const std::string filler(1024, 'z');
    for (int full_for = 0; full_for < 5;) {
        bool took = false;
        while (write(slave_, filler.data(), filler.size()) > 0) took = true;
        full_for = took ? 0 : full_for + 1;
        usleep(10000);
    }
    fcntl(slave_, F_SETFL, flags);
}

void pty_run::read_some(std::size_t n) {
    char buf[65536];
    const ssize_t got = read(master_, buf, n < sizeof buf ? n : sizeof buf);
    if (got <= 0) return;
    raw.append(buf, std::size_t(got));
    screen.feed(std::string_view(buf, std::size_t(got)));
}

termios pty_run::modes() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
}

namespace {
std::string cat_sequences(std::string_view a, std::string_view b) {
    std::string s(a);
    s += b;
    return s;
}
}  // namespace

int pty_run::paints() const {
    // Each paint ends by showing the cursor; the hand-back shows it too, and turns autowrap on
    // right after: that one is no paint.
    const std::string given_back = cat_sequences(seq::cursor_show, seq::autowrap_on);
    return int(count_of(raw, seq::cursor_show) - count_of(raw, given_back));
}

int pty_run::whole_paints() const { return int(count_of(raw, seq::cursor_hide)); }

void pty_run::resize(int rows, int cols) {
    winsize ws{};
    ws.ws_row = uint16_t(rows);
    ws.ws_col = uint16_t(cols);
    ioctl(master_, TIOCSWINSZ, &ws);
}

int pty_run::wait_exit(int timeout_ms) {
    const long long end = now_ms() + timeout_ms;
    while (status_ == -1 && now_ms() < end) {
        pump(20);
        int st;
        if (wait4(pid_, &st, WNOHANG, &usage) == pid_) status_ = st;
    }
    if (status_ == -1) return -1;
    while (pump(50)) {
        if (now_ms() > end) break;
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) break;
    }
    tcgetattr(master_, &modes_after);
    return status_;
}

bool pty_run::wait_for(std::string_view marker, int timeout_ms) {
    const long long end = now_ms() + timeout_ms;
    std::size_t from = 0;
    while (now_ms() < end) {
        if (raw.find(marker, from) != std::string::npos) return true;
        from = raw.size() > marker.size() ? raw.size() - marker.size() : 0;
        if (!pump(int(end - now_ms()))) return raw.find(marker, from) != std::string::npos;
    }
    return false;
}

int pty_run::wait_exit_now() {
    int st;
    while (wait4(pid_, &st, 0, &usage) < 0 && errno == EINTR) {
    }
    status_ = st;
    while (pump(0)) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
    }
    tcgetattr(master_, &modes_after);
    return status_;
}

std::size_t count_of(std::string_view s, std::string_view what) {
    std::size_t n = 0;
    for (auto at = s.find(what); at != std::string_view::npos; at = s.find(what, at + what.size()))
        ++n;
    return n;
}

bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

int exit_code(int st) { return st != -1 && WIFEXITED(st) ? WEXITSTATUS(st) : -1; }
