// Screen capture (KELVER_CAPTURE): not built yet; any name is refused.
#include <cstdio>

#include "backend.h"

bool capture_configure(const char* name, char* why, std::size_t why_size) {
    if (!name) return true;
    std::snprintf(why, why_size, "capture is not built");
    return false;
}
bool capture_start(char*, std::size_t) { return true; }
void capture_frame(const std::uint8_t*, const std::uint8_t*, ScreenRect) {}
void capture_finish(const std::uint8_t*, const std::uint8_t*) {}
