// The terminal back-end: not built yet; never available.
#include "backend.h"

namespace {
bool never() { return false; }
bool refuse(const char*, char* why, std::size_t size) {
    std::snprintf(why, size, "the terminal back-end is not built");
    return false;
}
void close_nothing() {}
void present_nothing(const std::uint8_t*, const std::uint8_t*, bool) {}
}  // namespace

const Backend terminal_backend = {
    "terminal", never, refuse, close_nothing, present_nothing, stdin_key_waiting, stdin_read_key,
};
