/*
 * Forks a child that writes into two pipes, reads both until each ends, then reaps the child for
 * its wait status.
 */
#include "testing/command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

command_result run_command(const std::vector<std::string>& argv, const std::filesystem::path& dir) {
    command_result r;
    int out[2], err[2];
    // Closed on exec but where dup2 puts them: nothing the command starts holds them open.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();  // no controlling terminal
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(err[0]);
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execv searches no PATH, so argv[0] must be a path, and a relative one is resolved from
        // dir.
        execv(args[0], args.data());
        _exit(127);
    }
    // A write end left open here would keep read from ever returning 0, and the loop would not
    // end.
    close(out[1]);
    close(err[1]);
    pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    for (int open_pipes = 2; open_pipes > 0;) {
        // Waiting on both pipes at once keeps the child from stalling on a full one.
        if (poll(p, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (p[i].fd < 0 || !p[i].revents) continue;
            char buf[65536];
            const ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, std::size_t(n));
            } else {
                close(p[i].fd);
                // poll skips a negative descriptor and zeroes its revents.
                p[i].fd = -1;
                --open_pipes;
            }
        }
    }
    waitpid(pid, &r.status, 0);
    return r;
}
