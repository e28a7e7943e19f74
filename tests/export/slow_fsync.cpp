// Preloaded into the export to hold it in the middle of a write: fsync of its temporary file
// waits a minute, so that a test can end it there.
#include <unistd.h>

extern "C" int fsync(int) {
    sleep(60);
    return 0;
}
