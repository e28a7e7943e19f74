// What a character set's name says: whether it is UTF-8's, the way the C library names it.
// Pure, so that what asks the system for the name (console/codeset_posix.cpp) only asks.
#pragma once

#include <cstddef>
#include <initializer_list>

namespace codeset_detail {
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
}  // namespace codeset_detail

// Whether a codeset's name, as nl_langinfo(CODESET) gives it, is UTF-8: "UTF-8" or "UTF8", in
// any case.
constexpr bool codeset_is_utf8(const char* codeset) {
    for (const char* name : {"utf-8", "utf8"}) {
        std::size_t i = 0;
        while (name[i] != '\0' && codeset_detail::lower(codeset[i]) == name[i]) ++i;
        if (name[i] == '\0' && codeset[i] == '\0') return true;
    }
    return false;
}

// Whether the codeset part of a locale's name (n bytes at codeset) is UTF-8's, compared as the
// C library compares them: its letters and digits alone, in any case ("UTF-8", "utf8").
constexpr bool codeset_names_utf8(const char* codeset, std::size_t n) {
    const char want[] = "utf8";
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = codeset_detail::lower(codeset[i]);
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) continue;
        if (at == 4 || c != want[at]) return false;
        ++at;
    }
    return at == 4;
}

static_assert(codeset_is_utf8("UTF-8") && codeset_is_utf8("utf8") && !codeset_is_utf8("UTF-16") &&
              !codeset_is_utf8("UTF") && !codeset_is_utf8("ISO-8859-1"));
static_assert(codeset_names_utf8("UTF-8", 5) && codeset_names_utf8("utf8", 4) &&
              !codeset_names_utf8("utf16", 5) && !codeset_names_utf8("utf", 3));
