// The headless back-end "none": the screen is kept in memory and shown
// nowhere; keys are the bytes of standard input that follow what the command
// interpreter read. It never waits.
#include <poll.h>

#include "backend.h"

namespace {

bool always(char*, std::size_t) { return true; }
bool open_nothing(const char*, char*, std::size_t) { return true; }
void close_nothing() {}
void present_nothing(const std::uint8_t*, const std::uint8_t*, bool) {}

}  // namespace

const Backend headless_backend = {
    "none", always, open_nothing, close_nothing, present_nothing, stdin_key_waiting, stdin_read_key, nullptr, nullptr,
};
