// The statistics screen: draws the board's screen, waits for one key. A data file that can't be
// opened is reported on standard output and ends the run with status 1.
#include "console/console.h"
#include "screen/my.h"
#include "stats/statscreen.h"

int main() {
    if (const char* failure = draw_statscreen().failure) {
        console::puts(failure);
        console::exit(1);
    }
    pause_it();
    console::exit(0);
}
