// The console backend on Windows: the console model painted into the console's screen buffer,
// keys read as the console's input events.
//
// A cell of the Windows console is what a cell of the model is: a character and an attribute
// whose bits are the DOS attribute's bits. So a paint is one WriteConsoleOutputW of the model's
// cells, each code page 437 code as its Unicode glyph (the table the terminal backend uses) and
// each attribute as it is. No escape sequence is written, so the old console host, Windows
// Terminal and Wine show it alike. The console has no blink: bit 7 of an attribute is its
// BACKGROUND_INTENSITY, so a blinking cell shows a bright background, as a VGA text screen does
// with blinking switched off.
//
// The screen stands at the top-left of the console window as it was when the screen was taken
// (the window may sit anywhere in a taller screen buffer). It is painted into the screen buffer
// as far as the buffer reaches, so a window smaller than 80 x 25 shows what fits and the rest is
// there when the window grows; nothing wraps and nothing scrolls, and the cursor is kept inside
// the window so the window never moves. A change of the buffer's size repaints whole.
//
// Keys come one event at a time (console/keys_win.h), with processed input off: Ctrl+C is the
// key 3. Ctrl+Break, closing the window, logoff and shutdown give the console back as found
// (input and output modes, cursor visibility, the cursor below the drawing) before the process
// ends as the system would end it. The code page is never changed: the cells are UTF-16.
#include "console/backend.h"

#include <windows.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "console/backend_shared.h"
#include "console/console.h"
#include "console/encoder.h"
#include "console/keys_win.h"
#include "console/monotonic.h"
#include "text/cp437.h"

static_assert(key_right_alt == RIGHT_ALT_PRESSED && key_left_alt == LEFT_ALT_PRESSED &&
              key_right_ctrl == RIGHT_CTRL_PRESSED && key_left_ctrl == LEFT_CTRL_PRESSED &&
              key_shift == SHIFT_PRESSED);
static_assert(sizeof(wchar_t) == sizeof(char16_t));

namespace {

enum term_state : int { unknown, absent, active, finished };

// Read by the control handler's thread as well.
std::atomic<int> state{unknown};
const char* program = "statscreen";
HANDLE in = INVALID_HANDLE_VALUE, out = INVALID_HANDLE_VALUE;

// The console as found.
DWORD saved_in_mode, saved_out_mode;
CONSOLE_CURSOR_INFO saved_cursor;
WORD found_attr;  // the console's own colours: what the status line and a scroll use
bool colour = true;  // false: every cell in the console's own colours (NO_COLOR)

// The screen's top-left cell in the screen buffer.
COORD origin;

// A window of 25 rows grown by one for the status line, and what it was before.
bool grow_tried = false, grown = false, buffer_grown = false;
SMALL_RECT found_window;
COORD found_buffer;

// What the console shows, so a paint writes only what changed; a paint and the give-back of a
// control handler never run at once.
CRITICAL_SECTION lock;
struct shown_screen {
    bool valid = false;  // false: unknown, the next paint is whole
    console::screen cells;
    char status[status_max + 1];
    int rows, cols;      // painted, the status line among the rows
    bool status_row;     // the screen buffer has a row for the status line
};
shown_screen shown;

// The screen and the status line below it, as the console's cells.
constexpr int paint_rows = console::rows + 1;
CHAR_INFO cells[paint_rows][console::cols];

// A key event that stands for several presses of a key held down: the presses still to give.
key_result repeated_key;
int repeats_left = 0;

// Ctrl+Break and the rest end the process as the system's own handler would.
constexpr UINT ended_by_control = 0xC000013A;  // STATUS_CONTROL_C_EXIT

void write_line(DWORD std_handle, const char* a, const char* b, const char* c) {
    const HANDLE h = GetStdHandle(std_handle);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    char line[256];
    std::size_t n = 0;
    for (const char* parts[] = {a, b, c, "\r\n"}; const char* p : parts)
        for (; *p && n < sizeof line; ++p) line[n++] = *p;
    DWORD written;
    WriteFile(h, line, DWORD(n), &written, nullptr);  // a reader that has gone loses the line
}

int smallest(int a, int b) { return a < b ? a : b; }
int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

CHAR_INFO console_cell(const console::cell& c) {
    CHAR_INFO ci;
    ci.Char.UnicodeChar = WCHAR(cp437[c.ch]);
    ci.Attributes = colour ? c.attr : found_attr;
    return ci;
}

// Row 26 of the paint: the status text in the console's own colours, blanks after it.
void fill_status_row(const char* text) {
    bool ended = false;
    for (int x = 0; x < console::cols; ++x) {
        ended = ended || text[x] == '\0';
        const auto ch = ended ? ' ' : static_cast<unsigned char>(text[x]);
        cells[console::rows][x].Char.UnicodeChar = WCHAR(ch >= 0x20 && ch < 0x7F ? ch : '?');
        cells[console::rows][x].Attributes = found_attr;
    }
}

// Blanks the window's rows from the screen's first row down, in the console's own colours: a
// whole paint starts from a clear window, as on a terminal.
void clear_window(const CONSOLE_SCREEN_BUFFER_INFO& info) {
    const int rows = info.srWindow.Bottom - origin.Y + 1;
    if (rows <= 0) return;
    const DWORD n = DWORD(info.dwSize.X) * DWORD(rows);
    DWORD done;
    const COORD start{0, origin.Y};
    FillConsoleOutputCharacterW(out, L' ', n, start, &done);
    FillConsoleOutputAttribute(out, found_attr, n, start, &done);
}

// A window just the screen's 25 rows tall hides the status line below them: it is made one row
// taller (and the buffer, where it ends there), where the console lets it grow, once, the first
// time there is a status line to show. give_back makes it as it was.
void grow_for_status(CONSOLE_SCREEN_BUFFER_INFO& info) {
    grow_tried = true;
    const SMALL_RECT w = info.srWindow;
    if (w.Bottom - w.Top + 1 != console::rows || origin.Y != w.Top) return;
    if (GetLargestConsoleWindowSize(out).Y <= console::rows) return;
    found_window = w;
    found_buffer = info.dwSize;
    if (info.dwSize.Y < w.Top + console::rows + 1) {
        if (!SetConsoleScreenBufferSize(out, COORD{info.dwSize.X, SHORT(w.Top + console::rows + 1)}))
            return;
        buffer_grown = true;
    }
    const SMALL_RECT taller{w.Left, w.Top, w.Right, SHORT(w.Bottom + 1)};
    grown = SetConsoleWindowInfo(out, TRUE, &taller);
    if (!grown && buffer_grown) {
        SetConsoleScreenBufferSize(out, found_buffer);
        buffer_grown = false;
    }
    GetConsoleScreenBufferInfo(out, &info);
}

// The window and the buffer as they were before grow_for_status.
void shrink_back() {
    if (grown) SetConsoleWindowInfo(out, TRUE, &found_window);
    if (buffer_grown) SetConsoleScreenBufferSize(out, found_buffer);
    grown = buffer_grown = false;
}

void paint(bool whole) {
    if (state != active) return;
    EnterCriticalSection(&lock);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out, &info)) {
        LeaveCriticalSection(&lock);
        return;
    }
    if (!grow_tried && term_status_text()[0] != '\0') grow_for_status(info);
    // A buffer that shrank below where the screen stood: it stands at the window's corner now.
    if (origin.X >= info.dwSize.X || origin.Y >= info.dwSize.Y) {
        origin = {info.srWindow.Left, info.srWindow.Top};
        whole = true;
    }
    const bool status_row = info.dwSize.Y - origin.Y > console::rows;
    const int cols = smallest(console::cols, info.dwSize.X - origin.X);
    const int rows = smallest(console::rows + (status_row && term_status_text()[0] ? 1 : 0),
                              info.dwSize.Y - origin.Y);
    if (!shown.valid || shown.rows != rows || shown.cols != cols ||
        shown.status_row != status_row)
        whole = true;

    // The rectangle to write: all of it, or the smallest one that holds every change.
    int top = 0, left = 0, bottom = rows - 1, right = cols - 1;
    if (!whole) {
        top = left = INT_MAX;
        bottom = right = -1;
        for (int y = 0; y < smallest(rows, console::rows); ++y)
            for (int x = 0; x < cols; ++x)
                if (console::con.cells[y][x] != shown.cells.cells[y][x]) {
                    top = smallest(top, y);
                    bottom = y > bottom ? y : bottom;
                    left = smallest(left, x);
                    right = x > right ? x : right;
                }
        if (rows > console::rows && std::strcmp(term_status_text(), shown.status) != 0) {
            top = smallest(top, console::rows);
            bottom = console::rows;
            left = 0;
            right = cols - 1;
        }
    }
    // The cursor at the console's, inside the window, so that the window never moves; placed
    // first, so that a console that draws on a terminal (Wine's) moves it with the cells.
    const int in_window = smallest(smallest(rows, console::rows), info.srWindow.Bottom - origin.Y + 1);
    SetConsoleCursorPosition(
        out, COORD{SHORT(origin.X + clamp(console::con.x - 1, 0, cols - 1)),
                   SHORT(origin.Y + clamp(console::con.y - 1, 0, in_window > 0 ? in_window - 1 : 0))});
    if (bottom >= 0) {
        for (int y = top; y <= bottom && y < console::rows; ++y)
            for (int x = left; x <= right; ++x) cells[y][x] = console_cell(console::con.cells[y][x]);
        if (bottom >= console::rows) fill_status_row(term_status_text());
        if (whole) clear_window(info);
        SMALL_RECT region{SHORT(origin.X + left), SHORT(origin.Y + top), SHORT(origin.X + right),
                          SHORT(origin.Y + bottom)};
        WriteConsoleOutputW(out, &cells[0][0], COORD{console::cols, paint_rows},
                            COORD{SHORT(left), SHORT(top)}, &region);
    }
    shown.valid = true;
    shown.cells = console::con;
    std::memcpy(shown.status, term_status_text(), sizeof shown.status);
    shown.rows = rows;
    shown.cols = cols;
    shown.status_row = status_row;
    LeaveCriticalSection(&lock);
}

// The console back as found: nothing typed at the screen reaches the shell, the status line
// erased, the cursor on the line below the drawing, then the modes and the cursor's look.
// Called with the lock held.
void give_back() {
    FlushConsoleInputBuffer(in);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(out, &info)) {
        DWORD done;
        if (shown.valid && shown.rows > console::rows) {
            const COORD status{origin.X, SHORT(origin.Y + console::rows)};
            FillConsoleOutputCharacterW(out, L' ', DWORD(shown.cols), status, &done);
            FillConsoleOutputAttribute(out, found_attr, DWORD(shown.cols), status, &done);
        }
        if (grown || buffer_grown) {
            shrink_back();
            GetConsoleScreenBufferInfo(out, &info);
        }
        COORD at{0, origin.Y};
        if (const int row = row_below_drawing(console::con); row > 1) {
            // From the row above, a line feed: at the buffer's bottom it scrolls the buffer up.
            const int painted = shown.valid ? smallest(shown.rows, console::rows) : console::rows;
            const int above = origin.Y + clamp(row - 1, 1, painted > 0 ? painted : 1) - 1;
            if (above + 1 < info.dwSize.Y) {
                at.Y = SHORT(above + 1);
            } else {
                const SMALL_RECT all{0, 1, SHORT(info.dwSize.X - 1), SHORT(info.dwSize.Y - 1)};
                CHAR_INFO blank;
                blank.Char.UnicodeChar = L' ';
                blank.Attributes = found_attr;
                ScrollConsoleScreenBufferW(out, &all, nullptr, COORD{0, 0}, &blank);
                at.Y = SHORT(info.dwSize.Y - 1);
            }
        }
        SetConsoleCursorPosition(out, at);
    }
    SetConsoleMode(in, saved_in_mode);
    SetConsoleMode(out, saved_out_mode);
    SetConsoleCursorInfo(out, &saved_cursor);
}

BOOL WINAPI on_control(DWORD event) {
    if (state != active) return FALSE;  // the system's own handling
    if (event == CTRL_C_EVENT) {
        // With processed input off the console sends Ctrl+C as a key. One that comes as an event
        // all the same (from another program, or Wine's for a terminal's interrupt) is that key.
        INPUT_RECORD r{};
        r.EventType = KEY_EVENT;
        r.Event.KeyEvent.bKeyDown = TRUE;
        r.Event.KeyEvent.wRepeatCount = 1;
        r.Event.KeyEvent.wVirtualKeyCode = 'C';
        r.Event.KeyEvent.uChar.UnicodeChar = 3;
        r.Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
        DWORD written;
        WriteConsoleInputW(in, &r, 1, &written);
        return TRUE;
    }
    // Ctrl+Break, the window closing, logoff, shutdown: the console given back, then the end.
    // The lock is kept to the end, so that nothing paints or ends the run meanwhile.
    EnterCriticalSection(&lock);
    if (state == active) {
        give_back();
        state = finished;
    }
    ExitProcess(ended_by_control);
}

bool take() {
    in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
    out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE ||
        !GetConsoleMode(in, &saved_in_mode) || !GetConsoleMode(out, &saved_out_mode) ||
        !GetConsoleCursorInfo(out, &saved_cursor) || !GetConsoleScreenBufferInfo(out, &info))
        return false;
    found_attr = info.wAttributes;
    origin = {info.srWindow.Left, info.srWindow.Top};
    InitializeCriticalSection(&lock);
    // The handler comes first, so nothing can find the console taken and leave it so.
    SetConsoleCtrlHandler(on_control, TRUE);
    state = active;
    // Input: key events, and the buffer's size changes; no line editing, no echo, Ctrl+C a key.
    // The extended flags (quick edit, insert) stay as they are.
    SetConsoleMode(in, ENABLE_WINDOW_INPUT);
    const CONSOLE_CURSOR_INFO visible{saved_cursor.dwSize, TRUE};
    SetConsoleCursorInfo(out, &visible);
    std::atexit(term_give_back_at_exit);  // no exit path can forget the restore
    return true;
}

void let_go(bool exiting) {
    state = finished;
    if (!exiting) SetConsoleCtrlHandler(on_control, FALSE);
    CloseHandle(in);
    CloseHandle(out);
    in = out = INVALID_HANDLE_VALUE;
}

void give_back_whole(bool exiting) {
    if (state == unknown || state == absent) return;
    paint(false);
    // Taken even when the screen is given back already: while a control handler ends the run,
    // the program waits here and can't end it first with a status of its own.
    EnterCriticalSection(&lock);
    if (state == active) {
        give_back();
        let_go(exiting);
    }
    LeaveCriticalSection(&lock);
}

}  // namespace

void term_program(const char* name) { program = name; }

// The console's cells are characters, not bytes: only whether colours are shown is a choice.
void term_choose(term_charset, bool with_colour) { colour = with_colour; }

bool term_take() {
    if (state != unknown) return state == active;
    state = absent;
    if (take()) return true;
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    in = out = INVALID_HANDLE_VALUE;
    write_line(STD_ERROR_HANDLE, program, ": ", "no console: the screen is not shown");
    return false;
}

void term_paint() { paint(false); }
void term_repaint() { paint(true); }

term_wake term_wait(wait_handle h, int timeout_ms, key_result& key) {
    const long long deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
    paint(false);
    for (;;) {
        if (state != active) return term_wake::closed;
        if (repeats_left > 0) {
            --repeats_left;
            key = repeated_key;
            return term_wake::key;
        }
        DWORD wait = INFINITE;
        if (deadline >= 0) {
            const long long left = deadline - now_ms();
            wait = left > 0 ? DWORD(left) : 0;
        }
        const HANDLE handles[2] = {in, reinterpret_cast<HANDLE>(h)};
        const DWORD r = WaitForMultipleObjects(h != no_handle ? 2 : 1, handles, FALSE, wait);
        if (r == WAIT_TIMEOUT) {
            if (deadline >= 0 && now_ms() >= deadline) return term_wake::timeout;
            continue;
        }
        if (r == WAIT_OBJECT_0 + 1) return term_wake::readable;
        if (r != WAIT_OBJECT_0) return term_wake::closed;
        INPUT_RECORD rec;
        DWORD got = 0;
        if (!ReadConsoleInputW(in, &rec, 1, &got)) return term_wake::closed;  // the console is gone
        if (got == 0) continue;
        if (rec.EventType == WINDOW_BUFFER_SIZE_EVENT) {
            paint(true);
            continue;
        }
        if (rec.EventType != KEY_EVENT) continue;  // mouse, focus and menu events
        const KEY_EVENT_RECORD& e = rec.Event.KeyEvent;
        key = decode_console_key({e.bKeyDown != FALSE, e.wVirtualKeyCode, e.wVirtualScanCode,
                                  char16_t(e.uChar.UnicodeChar), e.dwControlKeyState});
        if (key.consumed == 0) continue;
        if (e.bKeyDown && e.wRepeatCount > 1) {
            repeated_key = key;
            repeats_left = e.wRepeatCount - 1;
        }
        return term_wake::key;
    }
}

void term_give_back() { give_back_whole(false); }

void term_give_back_at_exit() { give_back_whole(true); }

void term_message_line(const char* text) { write_line(STD_OUTPUT_HANDLE, text, "", ""); }

void term_hold_failure(int status) {
    // Alone on the console, the program has a console of its own: Explorer's, for a double-click,
    // which closes with the program. From a command prompt the prompt is on it too.
    DWORD processes[2];
    if (status == 0 || GetConsoleProcessList(processes, 2) != 1) return;
    const HANDLE keys = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    const HANDLE shown = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode;
    if (keys != INVALID_HANDLE_VALUE && shown != INVALID_HANDLE_VALUE && GetConsoleMode(keys, &mode)) {
        static const wchar_t prompt[] = L"Press any key to close this window.";
        DWORD written;
        WriteConsoleW(shown, prompt, DWORD(std::size(prompt) - 1), &written, nullptr);
        // Keys one at a time, unechoed; Ctrl+C a key too. What was typed before is no answer.
        SetConsoleMode(keys, 0);
        FlushConsoleInputBuffer(keys);
        for (;;) {
            INPUT_RECORD r;
            DWORD got = 0;
            if (!ReadConsoleInputW(keys, &r, 1, &got)) break;
            if (got == 1 && r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown) break;
        }
        SetConsoleMode(keys, mode);
    }
    if (keys != INVALID_HANDLE_VALUE) CloseHandle(keys);
    if (shown != INVALID_HANDLE_VALUE) CloseHandle(shown);
}
