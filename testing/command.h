// Runs a command to its end without a terminal, and collects what it wrote.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct command_result {
    int status = -1;  // the wait status
    std::string out, err;
};

// Runs argv in dir, with standard input from /dev/null and no controlling terminal.
command_result run_command(const std::vector<std::string>& argv, const std::filesystem::path& dir);
