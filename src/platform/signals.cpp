// The signals besides the break, while some output must not be left behind
// (the terminal's picture and modes): a fatal one gives it back and then ends
// the process as the signal itself would; a stop gives it back before the
// process stops, and the continue takes it again. Outside those stretches
// every signal keeps what it had, so a test harness or fuzzer that handles
// signals of its own (SIGALRM for its timer, SIGUSR1) is left alone.
#include <cerrno>
#include <csignal>
#include <iterator>

#include <pthread.h>

#include "backend.h"

namespace {

// Every signal whose default action ends the process, but the break's three.
constexpr int fatal_signals[] = {
    SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM,
    SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// The status, a core dump and the parent's view stay those of the signal:
// once the output is given back the default action is put back and the
// signal raised again. It is blocked until the handler returns (and a fault
// that is returned to happens again), then it ends the process.
extern "C" void on_fatal_signal(int number) {
    abandon_output();
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(number, &plain, nullptr);
    raise(number);
}


// Stops the process here, as SIGTSTP's default action would, and returns
// once it is continued.
void stop_here() {
    struct sigaction plain {}, ours {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(SIGTSTP, &plain, &ours);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    raise(SIGTSTP);  // pending while the handler blocks it
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);  // stops now
    sigaction(SIGTSTP, &ours, nullptr);
}

// The shell shows its own screen and modes while the program is stopped. A
// process group without a shell is not stopped at all; the terminal is then
// taken back at once.
extern "C" void on_stop_signal(int) {
    const int saved_errno = errno;
    terminal_give_back_now();
    stop_here();
    terminal_take_back_now();
    errno = saved_errno;
}

// Also after a stop that could not be caught (SIGSTOP): the shell may have
// set its own modes meanwhile.
extern "C" void on_continue_signal(int) {
    const int saved_errno = errno;
    terminal_take_back_now();
    errno = saved_errno;
}

// A signal that already has a handler (a sanitizer's, a profiler's) or is
// ignored (a pipe nobody minds) keeps it.
bool has_default_action(int number) {
    struct sigaction current {};
    return sigaction(number, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
           current.sa_handler == SIG_DFL;
}

// The signals taken over while output is held, to be handed back after.
constexpr int most_taken = static_cast<int>(std::size(fatal_signals)) + 2;
int taken[most_taken];
int taken_count = 0;
int holders = 0;  // hold_signals calls not yet released

void take(int number, void (*handler)(int)) {
    if (!has_default_action(number)) return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);  // no other handler runs in the middle of this one
    action.sa_flags = SA_RESTART;
    if (sigaction(number, &action, nullptr) == 0) taken[taken_count++] = number;
}

}  // namespace

void hold_signals() {
    if (holders++ > 0) return;
    taken_count = 0;
    for (int number : fatal_signals) take(number, on_fatal_signal);
    take(SIGTSTP, on_stop_signal);
    take(SIGCONT, on_continue_signal);
}

// Every signal taken had its default action before.
void release_signals() {
    if (holders == 0 || --holders > 0) return;
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    for (int i = 0; i < taken_count; ++i) sigaction(taken[i], &plain, nullptr);
    taken_count = 0;
}

// The one place an end that cannot take the normal way gives things back:
// the terminal, and a capture's temporary file (its name keeps what it held).
void abandon_output() {
    terminal_give_back_now();
    capture_abandon();
}
