// Checks that bytes meant for a terminal hold no control byte outside the encoder's own
// sequences: CSI sequences (ESC [ digits ; ? final) and CR LF row ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline bool only_own_sequences(std::string_view out, std::string* why) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto b = uint8_t(out[i]);
        if (b == 0x1B) {
            if (i + 1 >= out.size() || out[i + 1] != '[') {
                *why = "ESC not followed by [ at " + std::to_string(i);
                return false;
            }
            for (i += 2; i < out.size() && (uint8_t(out[i]) < 0x40 || uint8_t(out[i]) > 0x7E); ++i)
                if (std::string_view("0123456789;?").find(out[i]) == std::string_view::npos) {
                    *why = "odd byte in a sequence at " + std::to_string(i);
                    return false;
                }
            if (i >= out.size()) {
                *why = "unfinished sequence";
                return false;
            }
            continue;
        }
        if (b == '\r' && i + 1 < out.size() && out[i + 1] == '\n') {
            ++i;
            continue;
        }
        if (b < 0x20 || b == 0x7F) {
            *why = "control byte " + std::to_string(b) + " at " + std::to_string(i);
            return false;
        }
    }
    return true;
}
