// Where the C library looks first for a locale, on Linux: glibc's locale path (LOCPATH, then the
// system's directory), each locale a directory of its categories.
#include "console/locale_dir.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

bool locale_directory_holds(const char* name, const char* dot, const char* codeset_end) {
    // In directory dir (to dir_end): name as given, or with its codeset written "utf8".
    auto held_in = [&](const char* dir, const char* dir_end) {
        for (const bool normalised : {true, false}) {
            char file[512];
            std::size_t n = 0;
            auto add = [&](const char* from, const char* to) {
                for (; from < to && n + 1 < sizeof file; ++from) file[n++] = *from;
            };
            auto add_text = [&](const char* text) { add(text, text + std::strlen(text)); };
            add(dir, dir_end);
            add_text("/");
            if (normalised) {
                add(name, dot + 1);
                add_text("utf8");
                add_text(codeset_end);
            } else {
                add_text(name);
            }
            add_text("/LC_CTYPE");
            file[n] = '\0';
            if (n + 1 < sizeof file && access(file, R_OK) == 0) return true;
        }
        return false;
    };
    if (const char* path = secure_getenv("LOCPATH"); path != nullptr)
        for (const char* dir = path; *dir != '\0';) {
            const char* end = std::strchr(dir, ':');
            if (end == nullptr) end = dir + std::strlen(dir);
            if (end > dir && held_in(dir, end)) return true;
            dir = *end == ':' ? end + 1 : end;
        }
    const char system_path[] = "/usr/lib/locale";
    return held_in(system_path, system_path + sizeof system_path - 1);
}

