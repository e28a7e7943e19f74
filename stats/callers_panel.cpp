#include "stats/callers_panel.h"

#include "records/host_files.h"
#include "records/laston_data.h"
#include "screen/boxes.h"
#include "screen/my.h"
#include "screen/palette.h"
#include "stats/strtp2c.h"

namespace {

constexpr int16_t labels = label_yellow_on_blue, figures = figure_white_on_blue;

// The totals box, left: each row's text from column 4 and its figure from column 19.
constexpr int16_t totals_text_x = 4, totals_figure_x = 19;
constexpr int16_t totals_head_row = 18, users_row = 20, days_row = 22, calls_row = 24;

// The callers list, right: each column's head on row 18 and its entries below it, from the same
// column, drawn left to right, so that a later column overwrites a longer text before it.
constexpr int16_t callers_head_row = 18, first_caller_row = 20;
constexpr int callers = 5;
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

void callers_panel(int16_t fd, const renegade_data& status) {
    puttxt(totals_text_x, totals_head_row, labels, "Miscellaneous Info");
    h_line(3, totals_head_row + 1, 22, rule_black_on_blue, single_horizontal);
    puttxt(totals_text_x, users_row, labels, "Total Users  =");
    putnum(totals_figure_x, users_row, figures, int16_t(status.numusers - 1));
    puttxt(totals_text_x, days_row, labels, "Days Online  =");
    putnum(totals_figure_x, days_row, figures, int16_t(status.daysonline));
    puttxt(totals_text_x, calls_row, labels, "Total Calls  =");
    putnum(totals_figure_x, calls_row, figures, total_calls(status));

    for (const column& c : columns) puttxt(c.x, callers_head_row, labels, c.head);
    h_line(27, callers_head_row + 1, 51, rule_black_on_blue, single_horizontal);

    // Read from the start, as opened. Only whole records are callers: a short read is the end.
    for (int16_t loop = 0; loop < callers; ++loop) {
        if (host_read(fd, &caller, sizeof caller) < int32_t(sizeof caller)) break;
        copy_text(name, strtp2c(caller.name));
        copy_text(where, strtp2c(caller.citystate));
        copy_text(baud, strtp2c(caller.baud));
        put_caller(int16_t(first_caller_row + loop));
    }
    host_close(fd);
}
