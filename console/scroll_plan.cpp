// The scrolls worth weighing for a repaint, ranked by what they save.
#include "console/scroll_plan.h"

int scrolls_worth_weighing(const row_prices& p, int nrows, bool wider_than_screen,
                           scroll_pricer price, scroll* best, int most) {
    if (nrows < 2) return 0;
    // Sums of the rows' prices from the first row, so that a region's is a difference.
    long now[console::rows + 1] = {0}, fresh[console::rows + 1] = {0};
    for (int r = 0; r < nrows; ++r) {
        now[r + 1] = now[r] + p.now[r];
        fresh[r + 1] = fresh[r] + p.fresh[r];
    }
    int found = 0;
    long found_saving[8];
    for (int lines = -most_scrolled; lines <= most_scrolled; ++lines) {
        if (lines == 0) continue;
        const int k = lines > 0 ? lines : -lines;
        const long* shifted_row = p.shifted[lines + most_scrolled];
        long shifted[console::rows + 1] = {0};
        for (int r = 0; r < nrows; ++r) shifted[r + 1] = shifted[r] + shifted_row[r];
        for (int top = 1; top + k <= nrows; ++top)
            for (int bottom = top + k; bottom <= nrows; ++bottom) {
                // Rows top to bottom: the k that scroll in are written whole, the rest show the
                // rows k away from them.
                const int in_from = lines > 0 ? top : bottom - k + 1;  // the first scrolled in
                const int kept_from = lines > 0 ? top + k : top, kept_to = lines > 0 ? bottom : bottom - k;
                long gain = now[bottom] - now[top - 1];
                gain -= fresh[in_from - 1 + k] - fresh[in_from - 1];
                gain -= shifted[kept_to] - shifted[kept_from - 1];
                if (gain <= 0) continue;  // no scroll could pay for itself
                gain -= price({top, bottom, lines}, wider_than_screen);
                if (gain <= 0) continue;
                // Kept in order, best first.
                int at = found < most ? found++ : most;
                while (at > 0 && found_saving[at - 1] < gain) {
                    if (at < most) {
                        best[at] = best[at - 1];
                        found_saving[at] = found_saving[at - 1];
                    }
                    --at;
                }
                if (at < most) {
                    best[at] = {top, bottom, lines};
                    found_saving[at] = gain;
                }
            }
    }
    return found;
}
