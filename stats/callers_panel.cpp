#include "stats/callers_panel.h"

#include "records/host_files.h"
#include "records/laston_data.h"
#include "screen/boxes.h"
#include "screen/my.h"
#include "screen/palette.h"
#include "stats/strtp2c.h"
#include "text/cp437.h"

namespace {

constexpr int16_t labels = label_yellow_on_blue, figures = figure_white_on_blue;

// The totals box, left: each row's text from column 4 and its figure from column 19.
constexpr int16_t totals_text_x = 4, totals_figure_x = 19;
constexpr int16_t totals_head_row = 18, users_row = 20, days_row = 22, calls_row = 24;

// The callers list, right: each column's head on row 18 and its entries below it, from the same
// column, drawn left to right, so that a later column overwrites a longer text before it.
constexpr int16_t callers_head_row = 18, first_caller_row = 20;
constexpr int callers = callers_shown_most;
enum class caller_column { number, name, where, baud };
struct column {
    caller_column what;
    const char* head;
    int16_t x;
};
constexpr column columns[] = {
    {caller_column::number, "###", 28},
    {caller_column::name, "User Name", 35},
    {caller_column::where, "Calling From", 50},
    {caller_column::baud, "Baud", 68},
};

laston_data caller;
char name[37];
char where[31];
char baud[6];
char sysop[31];

// Letters as a sysop reads them: each code page 437 code folded to the code of its small letter,
// where the code page has both (A and a, Ä and ä, Σ and σ, ...).
constexpr char32_t small_letter(char32_t u) {
    if (u >= U'A' && u <= U'Z') return u + 32;
    if (u >= 0xC0 && u <= 0xDE && u != 0xD7) return u + 32;  // À to Þ, but ×
    if (u >= 0x391 && u <= 0x3A9) return u + 32;              // Greek capitals
    return u;
}
struct fold_table {
    uint8_t to[256];
};
constexpr fold_table make_fold() {
    fold_table t{};
    for (int c = 0; c < 256; ++c) {
        const int small = small_letter(cp437[c]) == cp437[c] ? -1 : cp437_code(small_letter(cp437[c]));
        t.to[c] = uint8_t(small > 0 ? small : c);
    }
    return t;
}
constexpr fold_table fold = make_fold();
static_assert(fold.to[uint8_t('N')] == 'n' && fold.to[0x8E] == 0x84 && fold.to[0x9A] == 0x81 &&
              fold.to[0xA5] == 0xA4 && fold.to[0xE4] == 0xE5 && fold.to[0xE8] == 0xED);
static_assert(fold.to[0xE2] == 0xE2 && fold.to[0xE1] == 0xE1);  // Γ has no small letter; ß none

bool colour_mark(char c) { return c == 3 || c == '^'; }

// Whether a name as shown (strtp2c's text) is the text given, colour codes in that text skipped
// as strtp2c skips them, without regard to case.
bool same_as_shown(const char* shown, const char* given) {
    for (;;) {
        while (colour_mark(*given)) given += given[1] != '\0' ? 2 : 1;
        if (*shown == '\0' || *given == '\0') return *shown == *given;
        if (fold.to[uint8_t(*shown)] != fold.to[uint8_t(*given)]) return false;
        ++shown;
        ++given;
    }
}

bool left_out(const hidden_callers& hidden) {
    if (hidden.sysop && sysop[0] != '\0' && same_as_shown(name, sysop)) return true;
    for (const char* n : hidden.names)
        if (same_as_shown(name, n)) return true;
    return false;
}

// The board counts today's calls in a word and all earlier ones in a signed long; the total
// shown is their sum less one, in the long's 32 bits, wrapping as the board's arithmetic does.
int32_t total_calls(const renegade_data& status) {
    const uint32_t earlier = uint32_t(int32_t(status.totalcalls));
    const uint32_t today = uint16_t(status.todayhist.calls);
    return int32_t(earlier + today - 1u);
}

void put_caller(int16_t row) {
    for (const column& c : columns) {
        switch (c.what) {
        case caller_column::number: putnum(c.x, row, figures, caller.callernum); break;
        case caller_column::name: puttxt(c.x, row, figures, name); break;
        case caller_column::where: puttxt(c.x, row, figures, where); break;
        case caller_column::baud: puttxt(c.x, row, figures, baud); break;
        }
    }
}

}  // namespace

void callers_panel(int16_t fd, const renegade_data& status, shown_callers& shown,
                   const hidden_callers& hidden) {
    shown = {};
    shown.total_users = int16_t(status.numusers - 1);
    shown.days_online = int16_t(status.daysonline);
    shown.total_calls = total_calls(status);
    puttxt(totals_text_x, totals_head_row, labels, "Miscellaneous Info");
    h_line(3, totals_head_row + 1, 22, rule_black_on_blue, single_horizontal);
    puttxt(totals_text_x, users_row, labels, "Total Users  =");
    putnum(totals_figure_x, users_row, figures, shown.total_users);
    puttxt(totals_text_x, days_row, labels, "Days Online  =");
    putnum(totals_figure_x, days_row, figures, shown.days_online);
    puttxt(totals_text_x, calls_row, labels, "Total Calls  =");
    putnum(totals_figure_x, calls_row, figures, shown.total_calls);

    for (const column& c : columns) puttxt(c.x, callers_head_row, labels, c.head);
    h_line(27, callers_head_row + 1, 51, rule_black_on_blue, single_horizontal);

    // Read from the start, as opened. Only whole records are callers: a short read is the end.
    // Leaving nobody out, the five shown are the five read; leaving callers out, the file is read
    // on until five are shown, but never further than most_laston_reads records.
    const bool hiding = hidden.sysop || !hidden.names.empty();
    if (hidden.sysop) copy_text(sysop, strtp2c(status.sysopname));
    const int reads = hiding ? most_laston_reads : callers;
    int16_t loop = 0;
    for (int read = 0; loop < callers && read < reads; ++read) {
        if (host_read(fd, &caller, sizeof caller) < int32_t(sizeof caller)) break;
        copy_text(name, strtp2c(caller.name));
        if (hiding && left_out(hidden)) continue;
        copy_text(where, strtp2c(caller.citystate));
        copy_text(baud, strtp2c(caller.baud));
        put_caller(int16_t(first_caller_row + loop));
        shown_caller& entry = shown.caller[loop];
        entry.number = caller.callernum;
        copy_text(entry.name, name);
        copy_text(entry.where, where);
        copy_text(entry.baud, baud);
        copy_text(entry.timeon, strtp2c(caller.timeon));
        entry.wasnew = caller.wasnew != 0;
        shown.count = ++loop;
    }
    host_close(fd);
}
