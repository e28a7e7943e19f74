// Checks that bytes meant for a terminal hold no control byte outside the encoder's own
// sequences: CSI sequences (ESC [ digits ; ? and one of the encoder's final bytes), the
// character-set designations ESC ( 0 and ESC ( B, the reverse index ESC M, CR and LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline bool only_own_sequences(std::string_view out, std::string* why) {
    // Cursor moves (H A B C D), colours (m), erases (J K), the scroll region (r), modes (h l).
    constexpr std::string_view finals = "HABCDmJKrhl";
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto b = uint8_t(out[i]);
        if (b == 0x1B) {
            const std::string_view rest = out.substr(i + 1);
            if (rest.rfind("(0", 0) == 0 || rest.rfind("(B", 0) == 0) {
                i += 2;
                continue;
            }
            if (rest.rfind("M", 0) == 0) {
                ++i;
                continue;
            }
            if (rest.empty() || rest[0] != '[') {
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
            if (finals.find(out[i]) == std::string_view::npos) {
                *why = std::string("a sequence the encoder doesn't send, ending in ") + out[i] +
                       " at " + std::to_string(i);
                return false;
            }
            continue;
        }
        if (b == '\r' || b == '\n') continue;
        if (b < 0x20 || b == 0x7F) {
            *why = "control byte " + std::to_string(b) + " at " + std::to_string(i);
            return false;
        }
    }
    return true;
}
