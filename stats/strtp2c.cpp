#include "stats/strtp2c.h"

namespace {
char temp[256];
}

const char* strtp2c(const uint8_t* s, std::size_t capacity) {
    int len = int8_t(s[0]);  // 128 to 255 stand for negative lengths: the empty text
    if (len > int(capacity)) len = int(capacity);
    int j = 0;
    for (int i = 1; i <= len;) {
        if (s[i] == 3 || s[i] == '^') {
            i += 2;  // a colour code: the mark and the byte after it
        } else {
            temp[j++] = char(s[i++]);
        }
    }
    temp[j] = '\0';
    return temp;
}
