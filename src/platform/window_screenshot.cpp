// The window's screenshot key: the screen as a numbered PNG that never
// replaces an earlier one. The whole PNG is written under a hidden
// temporary name first and then claims the first free number in one step,
// so no name ever holds a part of a file or an empty one, even when two
// programs save at once or this one is killed; a caught fatal signal
// removes the temporary file (capture_abandon).
#include <cstdio>
#include <cstring>

#include "backend.h"
#include "window.h"

namespace {

constexpr int screenshot_numbers = 10000;  // kelver-0000.png .. kelver-9999.png

bool numbered_path(const char* folder, int number, char* path, std::size_t path_size, char* why, std::size_t why_size) {
    const int length = std::snprintf(path, path_size, "%s/kelver-%04d.png", folder, number);
    if (length >= 0 && static_cast<std::size_t>(length) < path_size) return true;
    std::snprintf(why, why_size, "folder name too long: %s", folder);
    return false;
}

// The key's failures are told as "PATH: reason".
bool drop_prefix(char* why, const char* prefix) {
    const std::size_t length = std::strlen(prefix);
    if (std::strncmp(why, prefix, length) == 0) std::memmove(why, why + length, std::strlen(why + length) + 1);
    return false;
}

}  // namespace

bool save_screenshot(const char* folder, const std::uint8_t* screen, const std::uint8_t* dac, char* path,
                     std::size_t path_size, char* why, std::size_t why_size) {
    if (!numbered_path(folder, 0, path, path_size, why, why_size)) return false;
    StagedFile staged {-1, -1};
    if (!stage_temporary(path, staged, why, why_size)) return drop_prefix(why, "cannot create ");
    if (!write_png_file(staged, path, screen, dac, why, why_size)) {
        discard_file(staged);
        return false;
    }
    // Every number is as long as 0000, so each path fits as that one did.
    for (int number = 0; number < screenshot_numbers; ++number) {
        std::snprintf(path, path_size, "%s/kelver-%04d.png", folder, number);
        const int claimed = claim_file(staged, path, why, why_size);
        if (claimed != 0) return claimed > 0;
    }
    discard_file(staged);
    std::snprintf(why, why_size, "%s/kelver-0000.png to kelver-%04d.png all exist", folder, screenshot_numbers - 1);
    return false;
}
