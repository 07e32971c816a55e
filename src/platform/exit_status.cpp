// The status a run ends with: a frame-rate report or capture that was lost
// turns a clean end into status 1, so a script learns of it.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "backend.h"

namespace {

// Set once standard output has failed; the message is made then, in the main
// flow, so that a break handler only has to write it.
volatile std::sig_atomic_t stdout_lost = 0;
char stdout_message[160];

}  // namespace

bool flush_stdout() {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout)) return true;
    if (!stdout_lost) {
        const int reason = errno ? errno : EIO;
        std::snprintf(stdout_message, sizeof stdout_message, "kelver: standard output: %s\n",
                      std::strerror(reason));
        stdout_lost = 1;
    }
    return false;
}

int exit_status(int status) {
    if (stdout_lost) write_error_now(stdout_message);
    return stdout_lost || capture_failed() ? 1 : status;
}
