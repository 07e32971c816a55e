// The window's screenshot key: the screen as a numbered PNG that never
// replaces an earlier one.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "backend.h"
#include "window.h"

namespace {

constexpr int screenshot_numbers = 10000;  // kelver-0000.png .. kelver-9999.png

// Creates the file only if it is new, so the name is taken atomically even
// when two programs save at once; 0 taken, 1 created, -1 failed (errno set).
int reserve_name(const char* path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno == EEXIST ? 0 : -1;
    close(fd);
    return 1;
}

}  // namespace

bool save_screenshot(const char* folder, const std::uint8_t* screen, const std::uint8_t* dac, char* path,
                     std::size_t path_size, char* why, std::size_t why_size) {
    for (int number = 0; number < screenshot_numbers; ++number) {
        int length = std::snprintf(path, path_size, "%s/kelver-%04d.png", folder, number);
        if (length < 0 || static_cast<std::size_t>(length) >= path_size) {
            std::snprintf(why, why_size, "folder name too long: %s", folder);
            return false;
        }
        int reserved = reserve_name(path);
        if (reserved == 0) continue;
        if (reserved < 0) {
            std::snprintf(why, why_size, "%s: %s", path, std::strerror(errno));
            return false;
        }
        // The reserved file is empty; the writer puts the whole PNG in its place.
        if (write_screen_png(path, screen, dac, why, why_size)) return true;
        unlink(path);
        return false;
    }
    std::snprintf(why, why_size, "%s/kelver-0000.png to kelver-%04d.png all exist", folder, screenshot_numbers - 1);
    return false;
}
