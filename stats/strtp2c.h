// Host strings as screen text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/host_types.h"

// Converts the host string at s, of the given capacity, into a NUL-terminated text without its
// colour codes (a 3 or a '^' and the byte after it) in one shared 256-byte buffer that each call
// overwrites. A length byte of 128 to 255 gives the empty text; one above the capacity is cut at
// the capacity, so nothing outside the field is read. Answers the buffer.
const char* strtp2c(const uint8_t* s, std::size_t capacity);

template <std::size_t N>
const char* strtp2c(const host_string<N>& s) {
    return strtp2c(reinterpret_cast<const uint8_t*>(&s), N);
}

// Copies a text into a buffer of its own, cut to fit: the result of strtp2c lasts only until the
// next call.
template <std::size_t N>
void copy_text(char (&dst)[N], const char* src) {
    std::size_t i = 0;
    for (; i + 1 < N && src[i] != '\0'; ++i) dst[i] = src[i];
    dst[i] = '\0';
}
