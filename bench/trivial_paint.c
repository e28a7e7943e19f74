/* The floor a run is measured against: a trivial program that only opens the terminal, sets raw
 * mode, writes the bytes of a paint given in a file, reads a key and restores the terminal.
 *
 *   trivial_paint PAINT_FILE
 */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

static char paint[65536];

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    int f = open(argv[1], O_RDONLY);
    if (f < 0) return 1;
    ssize_t n = read(f, paint, sizeof paint);
    close(f);
    int tty = open("/dev/tty", O_RDWR);
    if (tty < 0 || n < 0) return 1;
    struct termios saved, raw;
    tcgetattr(tty, &saved);
    raw = saved;
    cfmakeraw(&raw);
    tcsetattr(tty, TCSANOW, &raw);
    if (write(tty, paint, (size_t)n) != n) return 1;
    char key;
    if (read(tty, &key, 1) < 0) return 1;
    tcsetattr(tty, TCSANOW, &saved);
    return 0;
}
