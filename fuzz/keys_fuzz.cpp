// Fuzz target: the key decoder, on whatever bytes a terminal sends.
//
// Input: the bytes, as they arrive.
#include <cstdint>

#include "console/keys.h"
#include "fuzz/fuzz_support.h"

namespace {

[[noreturn]] void fault(std::string_view why) { fuzz::fault("keys", why); }

// The program's read holds at most this many bytes at a time.
constexpr int window = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // Each key is consumed and gives codes a DOS program knows; a key that may go on waits for
    // more bytes only while more can come.
    for (std::size_t at = 0; at < size;) {
        const int n = size - at < std::size_t(window) ? int(size - at) : window;
        const key_result open = decode_key(data + at, n, false);
        const key_result k = decode_key(data + at, n, true);
        if (open.consumed < 0 || open.consumed > n) fault("key over-consumed while more may come");
        if (open.consumed > 0 && open.consumed != k.consumed)
            fault("a key that depends on the wait");
        if (k.consumed <= 0 || k.consumed > n) fault("key not consumed");
        if (k.count < 1 || k.count > 2) fault("bad key code count");
        for (int i = 0; i < k.count; ++i)
            if (k.code[i] < 0 || k.code[i] > 255) fault("key code out of range");
        at += std::size_t(k.consumed);
    }
    // The tail of a sequence whose start was skipped never reaches past the bytes given.
    bool done = false;
    const int n = size < std::size_t(window) ? int(size) : window;
    const int tail = control_sequence_tail(data, n, done);
    if (tail < 0 || tail > n) fault("sequence tail out of the bytes");
    return 0;
}
