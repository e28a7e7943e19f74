// Writing into a fixed buffer, as every encoder builds its output: each call copies its bytes to
// out and answers how many it wrote. The caller sizes out.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

inline std::size_t put(char* out, std::string_view s) {
    std::memcpy(out, s.data(), s.size());
    return s.size();
}

// A number in decimal, with a minus sign when negative.
inline std::size_t put_number(char* out, long long v) {
    char digits[20];
    std::size_t n = 0, len = 0;
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v)
                                 : static_cast<unsigned long long>(v);
    do {
        digits[n++] = char('0' + u % 10);
        u /= 10;
    } while (u > 0);
    if (v < 0) out[len++] = '-';
    while (n > 0) out[len++] = digits[--n];
    return len;
}

// One "select graphic rendition" sequence: ESC [ codes separated by ';' m, as every encoder sets
// colours. Answers its length.
inline std::size_t put_sgr(char* out, const int* codes, int n) {
    std::size_t len = put(out, "\x1b[");
    for (int i = 0; i < n; ++i) {
        if (i > 0) out[len++] = ';';
        len += put_number(out + len, codes[i]);
    }
    out[len++] = 'm';
    return len;
}
