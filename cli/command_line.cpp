#include "cli/command_line.h"

#include <cstdarg>
#include <cstdio>
#include <getopt.h>
#include <unistd.h>

void say(const command_line& cl, const char* format, ...) {
    char line[1024];
    int n = std::snprintf(line, sizeof line, "%s: ", cl.name);
    va_list ap;
    va_start(ap, format);
    n += std::vsnprintf(line + n, sizeof line - std::size_t(n) - 1, format, ap);
    va_end(ap);
    if (n > int(sizeof line) - 2) n = int(sizeof line) - 2;
    line[n++] = '\n';
    if (write(STDERR_FILENO, line, std::size_t(n)) < 0) {
        // nothing more can be said
    }
}

int read_options(int argc, char** argv, command_line& cl) {
    static const option longs[] = {{"directory", required_argument, nullptr, 'C'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {"version", no_argument, nullptr, 'V'},
                                   {nullptr, 0, nullptr, 0}};
    opterr = 0;  // the messages are ours, one line each
    cl.dir = nullptr;
    for (int c; (c = getopt_long(argc, argv, ":C:hV", longs, nullptr)) != -1;) {
        switch (c) {
        case 'C': cl.dir = optarg; break;
        case 'h': std::fputs(cl.usage, stdout); return exit_ok;
        case 'V': std::printf("%s 1.1\n", cl.name); return exit_ok;
        case ':': say(cl, "%s needs a directory (see --help)", argv[optind - 1]); return exit_usage;
        default: say(cl, "unknown option '%s' (see --help)", argv[optind - 1]); return exit_usage;
        }
    }
    cl.first_operand = optind;
    return -1;
}
