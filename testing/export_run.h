// statscreen-export as the tests of more than one room run it: the program built beside them,
// started from a directory without a terminal.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testing/command.h"

inline const std::filesystem::path exporter = STATSCREEN_EXPORT_BIN;

inline command_result export_run(const std::vector<std::string>& args, const std::filesystem::path& dir) {
    std::vector<std::string> argv = {exporter.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, dir);
}
