// The export's endings on Windows: Ctrl+C, Ctrl+Break, the console window closing, logoff and
// shutdown, told by the console's control handler through an event that the waits take. There is
// no service manager to notify, and a one-shot export ends as the system ends it.
#include "export/service.h"

#include <windows.h>

namespace {

HANDLE ending = nullptr;  // set by the control handler

BOOL WINAPI on_ending(DWORD event) {
    SetEvent(ending);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    // The window closing, logoff, shutdown: the system ends the process once this returns, so it
    // waits here while the program ends itself, with its own status.
    Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void service_take_endings(bool following) {
    if (!following) return;
    ending = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ending != nullptr) SetConsoleCtrlHandler(on_ending, TRUE);
}

bool service_ending() { return ending != nullptr && WaitForSingleObject(ending, 0) == WAIT_OBJECT_0; }

service_wake service_wait(wait_handle h, bool, int timeout_ms) {
    HANDLE handles[2];
    DWORD n = 0;
    if (ending != nullptr) handles[n++] = ending;
    if (h != no_handle) handles[n++] = reinterpret_cast<HANDLE>(h);
    const DWORD wait = timeout_ms < 0 ? INFINITE : DWORD(timeout_ms);
    if (n == 0) {
        Sleep(wait);
        return service_wake::timeout;
    }
    const DWORD r = WaitForMultipleObjects(n, handles, FALSE, wait);
    if (ending != nullptr && r == WAIT_OBJECT_0) return service_wake::ending;
    if (h != no_handle && r == WAIT_OBJECT_0 + n - 1) return service_wake::ready;
    return service_wake::timeout;
}

void service_hold_endings() {}
void service_let_endings() {}
void service_hold_temporary(int, const char*) {}
void service_drop_temporary() {}
void service_notify(const char*) {}
