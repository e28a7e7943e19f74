// Fuzz target: the whole screen drawn by the driver from a board held in memory, any bytes in any
// of its three files, or a file missing. The encoders have targets of their own.
//
// Input: which files are missing (1 byte: bit 0 RENEGADE.DAT, bit 1 HISTORY.DAT, bit 2
// LASTON.DAT), the lengths of RENEGADE.DAT and HISTORY.DAT (2 bytes each, little-endian), then
// their bytes, and the rest is LASTON.DAT. A length past the input's end takes what is there.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "records/host_files_memory.h"
#include "stats/statscreen.h"

namespace {

[[noreturn]] void fault(std::string_view why) { fuzz::fault("board", why); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::input in{data, size};
    const fuzz::held_board held = fuzz::hold_board(in);
    const int missing = held.missing;
    const uint8_t* const config = held.config.data();

    console::reset();
    const board_run& run = draw_statscreen();
    const console::screen& c = run.screen;
    if (c.x < 1 || c.x > console::cols || c.y < 1 || c.y > console::rows)
        fault("cursor off the screen");

    // The run stops at the first file it can't open, and says which.
    const int failed = run.failure ? int(run.failed) : board_file_count;
    if (run.failure) {
        constexpr std::string_view could_not = "Could not open ";
        const std::string_view message = run.failure;
        if (!message.starts_with(could_not) ||
            message.substr(could_not.size()) != board_file_name[failed])
            fault("a failure that names another file");
    }
    for (int f = 0; f < board_file_count; ++f)
        if (run.files[f].found != (f < failed))
            fault("a file found after the failure, or lost before it");
    if ((missing & 1) != (failed == int(board_file::config)))
        fault("RENEGADE.DAT found or lost wrongly");
    for (int f = 1; f < board_file_count; ++f)
        if ((missing & 1 << f) && failed > f) fault("a missing file was opened");

    // The configuration record is the file's bytes, zeros past a short file's end.
    const auto* status = reinterpret_cast<const uint8_t*>(&run.status);
    const std::size_t full = sizeof run.status;
    const std::size_t have = missing & 1 ? 0 : (held.config.size() < full ? held.config.size() : full);
    if (have > 0 && std::memcmp(status, config, have) != 0)
        fault("the record is not the file's bytes");
    for (std::size_t i = have; i < full; ++i)
        if (status[i] != 0) fault("the record is not zero past the file's end");
    return 0;
}
