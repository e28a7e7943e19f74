// The export's endings and the service manager's notifications on Linux: signals, ppoll with the
// signal mask that lets them in, and a datagram to $NOTIFY_SOCKET.
#include "export/service.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int ending_signals[] = {SIGTERM, SIGINT, SIGHUP};

volatile sig_atomic_t ending = 0;
bool following = false;
sigset_t taken;      // the ending signals this export took
sigset_t wait_mask;  // following: the signal mask while waiting, the endings let through
sigset_t before;     // once: the mask while the endings are held off

// The temporary to remove: set only while the endings are held off.
volatile sig_atomic_t temporary_held = 0;
int temporary_dir = -1;
char temporary_name[64];

void on_ending_following(int sig) { ending = sig; }

// Once: the temporary removed, then the signal's own ending (the handler is reset to the
// default as it runs, and the signal, blocked until it returns, is delivered again).
void on_ending_once(int sig) {
    if (temporary_held) unlinkat(temporary_dir, temporary_name, 0);
    raise(sig);
}

}  // namespace

void service_take_endings(bool follow) {
    following = follow;
    sigemptyset(&taken);
    for (int sig : ending_signals) {
        struct sigaction old{};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction sa{};
        sa.sa_handler = follow ? on_ending_following : on_ending_once;
        sa.sa_flags = follow ? 0 : SA_RESETHAND;
        sigemptyset(&sa.sa_mask);
        for (int other : ending_signals) sigaddset(&sa.sa_mask, other);
        sigaction(sig, &sa, nullptr);
        sigaddset(&taken, sig);
    }
    if (follow) {
        sigprocmask(SIG_BLOCK, &taken, &wait_mask);
        for (int sig : ending_signals) sigdelset(&wait_mask, sig);
    }
}

bool service_ending() { return ending != 0; }

service_wake service_wait(wait_handle h, bool write, int timeout_ms) {
    const timespec ts{time_t(timeout_ms / 1000), long(timeout_ms % 1000) * 1000000L};
    pollfd p{int(h), short(write ? POLLOUT : POLLIN), 0};
    const int r = ppoll(&p, h >= 0 ? 1 : 0, timeout_ms < 0 ? nullptr : &ts,
                        following ? &wait_mask : nullptr);
    if (ending) return service_wake::ending;
    return r > 0 ? service_wake::ready : service_wake::timeout;
}

void service_hold_endings() {
    if (!following) sigprocmask(SIG_BLOCK, &taken, &before);
}

void service_let_endings() {
    if (!following) sigprocmask(SIG_SETMASK, &before, nullptr);
}

void service_hold_temporary(int dir, const char* name) {
    temporary_dir = dir;
    std::strncpy(temporary_name, name, sizeof temporary_name - 1);
    temporary_held = 1;
}

void service_drop_temporary() { temporary_held = 0; }

void service_notify(const char* state) {
    // An absolute path, or an abstract socket's name after '@' (sd_notify(3)).
    const char* where = std::getenv("NOTIFY_SOCKET");
    if (where == nullptr || (where[0] != '/' && where[0] != '@')) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::size_t len = std::strlen(where);
    if (len >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, where, len);
    if (where[0] == '@') addr.sun_path[0] = '\0';
    const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return;
    const socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + len);
    if (sendto(s, state, std::strlen(state), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr),
               size) < 0) {
        // the service manager has gone: nothing to tell
    }
    close(s);
}
