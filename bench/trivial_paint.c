/* The floor a run is measured against: a trivial program that only opens the terminal, sets raw
 * mode, writes the bytes of statscreen's paint of the sample board (built into it), reads a key,
 * writes the bytes that give the terminal back and restores its modes.
 *
 *   trivial_paint
 */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "trivial_paint_bytes.h"

int main(void) {
    int tty = open("/dev/tty", O_RDWR);
    if (tty < 0) return 1;
    struct termios saved, raw;
    tcgetattr(tty, &saved);
    raw = saved;
    cfmakeraw(&raw);
    tcsetattr(tty, TCSANOW, &raw);
    if (write(tty, paint_bytes, sizeof paint_bytes) != (ssize_t)sizeof paint_bytes) return 1;
    char key;
    if (read(tty, &key, 1) < 0) return 1;
    if (write(tty, restore_bytes, sizeof restore_bytes) != (ssize_t)sizeof restore_bytes) return 1;
    tcsetattr(tty, TCSANOW, &saved);
    return 0;
}
