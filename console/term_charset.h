// What a companion may choose of how the screen's characters reach the terminal: as the locale
// says (UTF-8 or an 8-bit set), as UTF-8 whatever the locale, or as code page 437 bytes for a
// terminal program that speaks it. Its own header, so that the command line that reads the
// choice needs no backend.
#pragma once

enum class term_charset { locale, utf8, cp437 };
