#include "stats/callers_panel.h"

#include "records/host_files.h"
#include "records/laston_data.h"
#include "screen/boxes.h"
#include "screen/my.h"
#include "screen/palette.h"
#include "stats/strtp2c.h"

namespace {

constexpr int16_t labels = label_yellow_on_blue, figures = figure_white_on_blue;
constexpr int callers = 5;

laston_data caller;
char name[37];
char where[31];
char baud[6];

}  // namespace

void callers_panel(int16_t fd, const renegade_data& status) {
    puttxt(4, 18, labels, "Miscellaneous Info");
    h_line(3, 19, 22, rule_black_on_blue, single_horizontal);
    puttxt(4, 20, labels, "Total Users  =");
    putnum(19, 20, figures, int16_t(status.numusers - 1));
    puttxt(4, 22, labels, "Days Online  =");
    putnum(19, 22, figures, int16_t(status.daysonline));
    puttxt(4, 24, labels, "Total Calls  =");
    putnum(19, 24, figures,
           int32_t(uint32_t(int32_t(status.totalcalls)) + uint32_t(status.todayhist.calls) - 1u));

    puttxt(28, 18, labels, "###");
    puttxt(35, 18, labels, "User Name");
    puttxt(50, 18, labels, "Calling From");
    puttxt(68, 18, labels, "Baud");
    h_line(27, 19, 51, rule_black_on_blue, single_horizontal);

    // Read from the start, as opened. Only whole records are callers: a short read is the end.
    for (int16_t loop = 0; loop < callers; ++loop) {
        if (host_read(fd, &caller, sizeof caller) < int32_t(sizeof caller)) break;
        const int16_t r = int16_t(loop + 20);
        copy_text(name, strtp2c(caller.name));
        copy_text(where, strtp2c(caller.citystate));
        copy_text(baud, strtp2c(caller.baud));
        putnum(28, r, figures, caller.callernum);
        puttxt(35, r, figures, name);
        puttxt(50, r, figures, where);
        puttxt(68, r, figures, baud);
    }
    host_close(fd);
}
