// Whether a locale is there where setlocale looks first: what lets the terminal's character set
// be known without a setlocale (console/codeset_posix.cpp). The C library's own places:
// console/locale_dir_linux.cpp.
#pragma once

// Whether the locale name (language[_territory][.codeset][@modifier], its codeset from dot to
// codeset_end) is there as a directory of the locale path (LOCPATH's directories, then the
// system's), by its name as given or with its codeset written as the C library writes it
// ("utf8").
bool locale_directory_holds(const char* name, const char* dot, const char* codeset_end);
