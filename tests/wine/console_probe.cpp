// A Windows program for the end-to-end tests: runs a program in its own console and tells what
// a terminal can't see. It sets the console into a state of its own first (modes, code pages, a
// hidden cursor), writes that state and the state it finds after the program to a report, and
// can act on the console while the program runs: resize its buffer, or send it a control event
// (Ctrl+Break, the window closing, logoff). After the program it counts the keys left in the
// console's input buffer, which the shell would read next.
//
//   console_probe REPORT [--when TEXT] [--file PATH] [--resize COLS ROWS]
//                 [--control break|close|logoff] [--window TOP] [--rows ROWS] [--cp CODEPAGE]
//                 [--dump PATH] -- PROGRAM ARGS...
//
// --when waits until the console shows TEXT (read back from its cells, at most 20 s) before the
// action, --file until PATH exists (for a program that draws nothing on the console); --window
// makes the buffer taller and puts the window's top at row TOP before the program starts; --rows
// makes the window and the buffer that many rows tall before it starts; --cp sets the console's
// code pages to CODEPAGE instead of 850; --dump writes the characters of the buffer's rows, read
// back from its cells, to PATH in UTF-8 after the program. The state is also reported as it is
// when the action is taken ("during"). Ends with the program's exit code.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

struct console_state {
    DWORD in_mode, out_mode;
    UINT cp, output_cp;
    CONSOLE_CURSOR_INFO cursor;
    CONSOLE_SCREEN_BUFFER_INFO info;
};

console_state state_of(HANDLE in, HANDLE out) {
    console_state s{};
    GetConsoleMode(in, &s.in_mode);
    GetConsoleMode(out, &s.out_mode);
    s.cp = GetConsoleCP();
    s.output_cp = GetConsoleOutputCP();
    GetConsoleCursorInfo(out, &s.cursor);
    GetConsoleScreenBufferInfo(out, &s.info);
    return s;
}

void report(FILE* f, const char* when, const console_state& s) {
    std::fprintf(f, "%s.in_mode %lu\n%s.out_mode %lu\n%s.cp %u\n%s.output_cp %u\n", when, s.in_mode,
                 when, s.out_mode, when, s.cp, when, s.output_cp);
    std::fprintf(f, "%s.cursor_visible %d\n%s.cursor_size %lu\n", when, int(s.cursor.bVisible), when,
                 s.cursor.dwSize);
    std::fprintf(f, "%s.cursor_x %d\n%s.cursor_y %d\n%s.window_top %d\n%s.buffer_rows %d\n", when,
                 s.info.dwCursorPosition.X, when, s.info.dwCursorPosition.Y, when,
                 s.info.srWindow.Top, when, s.info.dwSize.Y);
    std::fprintf(f, "%s.window_rows %d\n", when, s.info.srWindow.Bottom - s.info.srWindow.Top + 1);
}

// Whether the console's window shows text on one of its rows.
// How many key presses wait in the console's input buffer.
int keys_pending(HANDLE in) {
    INPUT_RECORD records[256];
    DWORD n = 0;
    if (!PeekConsoleInputW(in, records, 256, &n)) return -1;
    int keys = 0;
    for (DWORD i = 0; i < n; ++i)
        keys += records[i].EventType == KEY_EVENT && records[i].Event.KeyEvent.bKeyDown;
    return keys;
}

bool shows(HANDLE out, const wchar_t* text) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out, &info)) return false;
    wchar_t row[512];
    for (SHORT y = info.srWindow.Top; y <= info.srWindow.Bottom; ++y) {
        DWORD got = 0;
        const DWORD n = DWORD(info.dwSize.X) < 511 ? DWORD(info.dwSize.X) : 511;
        if (!ReadConsoleOutputCharacterW(out, row, n, COORD{0, y}, &got)) return false;
        row[got] = L'\0';
        if (std::wcsstr(row, text)) return true;
    }
    return false;
}

std::wstring quoted(const wchar_t* arg) {
    std::wstring q = L"\"";
    for (const wchar_t* p = arg; *p; ++p) {
        if (*p == L'"') q += L'\\';
        q += *p;
    }
    return q + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 125;
    const wchar_t* report_path = argv[1];
    const wchar_t* when = nullptr;
    const wchar_t* file = nullptr;
    int resize_cols = 0, resize_rows = 0, window_top = -1, rows = 0;
    int control = -1;
    UINT codepage = 850;
    const wchar_t* dump = nullptr;
    int i = 2;
    for (; i < argc && std::wcscmp(argv[i], L"--") != 0; ++i) {
        if (!std::wcscmp(argv[i], L"--when") && i + 1 < argc) when = argv[++i];
        else if (!std::wcscmp(argv[i], L"--file") && i + 1 < argc) file = argv[++i];
        else if (!std::wcscmp(argv[i], L"--resize") && i + 2 < argc) {
            resize_cols = _wtoi(argv[++i]);
            resize_rows = _wtoi(argv[++i]);
        } else if (!std::wcscmp(argv[i], L"--control") && i + 1 < argc) {
            const wchar_t* e = argv[++i];
            control = !std::wcscmp(e, L"break")    ? CTRL_BREAK_EVENT
                      : !std::wcscmp(e, L"close")  ? CTRL_CLOSE_EVENT
                      : !std::wcscmp(e, L"logoff") ? CTRL_LOGOFF_EVENT
                                                    : -1;
        }
        else if (!std::wcscmp(argv[i], L"--window") && i + 1 < argc) window_top = _wtoi(argv[++i]);
        else if (!std::wcscmp(argv[i], L"--cp") && i + 1 < argc) codepage = UINT(_wtoi(argv[++i]));
        else if (!std::wcscmp(argv[i], L"--dump") && i + 1 < argc) dump = argv[++i];
        else if (!std::wcscmp(argv[i], L"--rows") && i + 1 < argc) rows = _wtoi(argv[++i]);
        else return 125;
    }
    if (++i >= argc) return 125;
    std::wstring command;
    for (int j = i; j < argc; ++j) command += (j > i ? L" " : L"") + quoted(argv[j]);

    const HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    const HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // A state of the probe's own, unlike what the program sets, so that a restore shows.
    SetConsoleMode(in, ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                           ENABLE_INSERT_MODE | ENABLE_EXTENDED_FLAGS);
    SetConsoleCP(codepage);
    SetConsoleOutputCP(codepage);
    CONSOLE_CURSOR_INFO hidden{50, FALSE};
    SetConsoleCursorInfo(out, &hidden);
    if (window_top >= 0) {
        CONSOLE_SCREEN_BUFFER_INFO info;
        GetConsoleScreenBufferInfo(out, &info);
        const SHORT height = SHORT(info.srWindow.Bottom - info.srWindow.Top + 1);
        SetConsoleScreenBufferSize(out, COORD{info.dwSize.X, SHORT(window_top + height + 10)});
        const SMALL_RECT w{0, SHORT(window_top), SHORT(info.dwSize.X - 1), SHORT(window_top + height - 1)};
        SetConsoleWindowInfo(out, TRUE, &w);
        SetConsoleCursorPosition(out, COORD{0, SHORT(window_top)});
    }
    if (rows > 0) {
        CONSOLE_SCREEN_BUFFER_INFO info;
        GetConsoleScreenBufferInfo(out, &info);
        const SMALL_RECT w{0, 0, SHORT(info.dwSize.X - 1), SHORT(rows - 1)};
        SetConsoleWindowInfo(out, TRUE, &w);
        SetConsoleScreenBufferSize(out, COORD{info.dwSize.X, SHORT(rows)});
    }
    const console_state before = state_of(in, out);
    console_state during{};

    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                        0, nullptr, nullptr, &si, &pi))
        return 126;
    bool acted = when == nullptr && file == nullptr;
    if (when || file) {
        for (int waited = 0; waited < 20000 && !acted; waited += 10) {
            if (WaitForSingleObject(pi.hProcess, 10) == WAIT_OBJECT_0) break;
            acted = when ? shows(out, when) : GetFileAttributesW(file) != INVALID_FILE_ATTRIBUTES;
        }
    }
    if (acted) during = state_of(in, out);
    if (acted && resize_cols > 0) {
        CONSOLE_SCREEN_BUFFER_INFO info;
        GetConsoleScreenBufferInfo(out, &info);
        const SMALL_RECT w{0, 0, SHORT(resize_cols - 1), SHORT(resize_rows - 1)};
        if (resize_cols < info.dwSize.X || resize_rows < info.dwSize.Y) {
            SetConsoleWindowInfo(out, TRUE, &w);
            SetConsoleScreenBufferSize(out, COORD{SHORT(resize_cols), SHORT(resize_rows)});
        } else {
            SetConsoleScreenBufferSize(out, COORD{SHORT(resize_cols), SHORT(resize_rows)});
            SetConsoleWindowInfo(out, TRUE, &w);
        }
    }
    if (acted && control >= 0) {
        // As the system delivers a control event: a thread of the program's own that starts in
        // kernelbase's CtrlRoutine, which calls the program's handlers. (Wine can't generate
        // Ctrl+Break from a terminal, nor GenerateConsoleCtrlEvent's on one.)
        const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
        const HANDLE t = routine ? CreateRemoteThread(pi.hProcess, nullptr, 0, routine,
                                                      reinterpret_cast<void*>(DWORD_PTR(control)), 0, nullptr)
                                 : nullptr;
        if (!t) acted = false;
        else CloseHandle(t);
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    const console_state after = state_of(in, out);
    const int pending = keys_pending(in);

    if (dump) {
        // Each row of the buffer, its trailing blanks left out, as UTF-8.
        FILE* d = _wfopen(dump, L"wb");
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (d && GetConsoleScreenBufferInfo(out, &info)) {
            wchar_t row[512];
            char bytes[4 * 512];
            for (SHORT y = 0; y < info.dwSize.Y; ++y) {
                DWORD got = 0;
                const DWORD n = DWORD(info.dwSize.X) < 511 ? DWORD(info.dwSize.X) : 511;
                if (!ReadConsoleOutputCharacterW(out, row, n, COORD{0, y}, &got)) break;
                while (got > 0 && row[got - 1] == L' ') --got;
                const int len = WideCharToMultiByte(CP_UTF8, 0, row, int(got), bytes, sizeof bytes, nullptr, nullptr);
                std::fwrite(bytes, 1, std::size_t(len > 0 ? len : 0), d);
                std::fputc('\n', d);
            }
        }
        if (d) std::fclose(d);
    }
    FILE* f = _wfopen(report_path, L"w");
    if (!f) return 127;
    report(f, "before", before);
    report(f, "during", during);
    report(f, "after", after);
    std::fprintf(f, "acted %d\nexit %lu\nafter.keys_pending %d\n", int(acted), code, pending);
    std::fclose(f);
    return int(code);
}
