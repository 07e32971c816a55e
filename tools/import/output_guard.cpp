// The scene's temporary file while it is written: hidden beside the output
// (".NAME.XXXXXX"), and removed by a break (SIGINT, SIGTERM, SIGHUP) before
// the program ends as the signal would have it end.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <pthread.h>
#include <unistd.h>

#include "import.h"

namespace {

constexpr int breaks[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t longest_base = 200;  // of the output's name, in the temporary's: it must fit NAME_MAX

// The name a signal removes; written only while held is clear.
char held_name[4096 + 256];
volatile std::sig_atomic_t held = 0;
bool taken[std::size(breaks)];  // the breaks given our handler, to be given back

extern "C" void on_break(int number) {
    if (held) unlink(held_name);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(number, &plain, nullptr);
    raise(number);  // blocked until the handler returns, then it ends the program
}

// A break that is ignored (nohup) or handled by someone else keeps that.
void take_breaks() {
    for (std::size_t i = 0; i < std::size(breaks); ++i) {
        struct sigaction current {};
        taken[i] = sigaction(breaks[i], nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
                   current.sa_handler == SIG_DFL;
        if (!taken[i]) continue;
        struct sigaction ours {};
        ours.sa_handler = on_break;
        sigfillset(&ours.sa_mask);
        ours.sa_flags = SA_RESTART;
        sigaction(breaks[i], &ours, nullptr);
    }
}

}  // namespace

std::string hidden_temporary_pattern(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, base) + "." + path.substr(base, longest_base) + ".XXXXXX";
}

// The file is made and its name marked with every signal blocked, so a break
// never finds the file made and not yet marked.
int make_guarded_temporary(std::string& pattern) {
    if (pattern.size() >= sizeof held_name) {
        errno = ENAMETOOLONG;
        return -1;
    }
    take_breaks();
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    const int fd = mkstemp(pattern.data());
    const int error = errno;
    if (fd >= 0) {
        std::memcpy(held_name, pattern.c_str(), pattern.size() + 1);
        held = 1;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0) end_guard();
    errno = error;
    return fd;
}

void end_guard() {
    held = 0;
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    for (std::size_t i = 0; i < std::size(breaks); ++i)
        if (taken[i]) sigaction(breaks[i], &plain, nullptr);
    for (bool& t : taken) t = false;
}
