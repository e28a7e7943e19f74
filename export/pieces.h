// Output in pieces, for an export larger than any buffer of the program's (a history's every
// day): the encoder writes into a fixed buffer, and each time the buffer fills, its bytes are
// handed on to where the output goes. Pure: what to do with a piece is the owner's.
#pragma once

#include <cstddef>

struct piece_writer {
    char* buffer;
    std::size_t size;
    // Takes a piece; answers false when it could not (the rest is then not handed on).
    bool (*hand_on)(void* to, const char* bytes, std::size_t n);
    void* to;
    std::size_t used = 0;
    bool ok = true;

    // Room for at most n bytes at the end of what is held (n no more than size): the bytes held
    // are handed on first where they would not fit.
    char* room(std::size_t n) {
        if (size - used < n) flush();
        return buffer + used;
    }
    void wrote(std::size_t n) { used += n; }
    // Hands on what is held. Answers whether every piece so far was taken.
    bool flush() {
        if (used > 0 && ok) ok = hand_on(to, buffer, used);
        used = 0;
        return ok;
    }
};
