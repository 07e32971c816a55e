// The converter's progress, as it reports it on its progress pipe ("STAGE
// PERCENT" lines): a conversion that takes over half a second shows its
// stage and percentage on standard error when that is a terminal (one line
// rewritten in place, cleared when done) and, while a window shows the
// picture (a file shown converted again), in its title.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "backend.h"

namespace {

constexpr std::int64_t quiet_nanoseconds = 500000000;  // shorter conversions show nothing
constexpr std::size_t longest_line = 64;                 // a progress line is a word and a number

bool progress_line_wanted() { return isatty(STDERR_FILENO) && !terminal_shows_picture(); }

void write_line(const std::string& text) {
    const std::string line = "\r\x1b[K" + text;
    (void)!write(STDERR_FILENO, line.data(), line.size());
}

// One "STAGE PERCENT" line; anything else is passed over.
void take_line(ConversionProgress& progress, const std::string& line) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos || space == 0) return;
    const int percent = std::atoi(line.c_str() + space + 1);
    if (percent < 0 || percent > 100) return;
    progress.stage = line.substr(0, space);
    progress.percent = percent;
}

}  // namespace

void progress_begin(ConversionProgress& progress, const char* path) {
    progress = ConversionProgress {};
    progress.path = path;
    progress.started = clock_nanoseconds();
}

void progress_bytes(ConversionProgress& progress, const char* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (data[i] != '\n') {
            if (progress.partial.size() < longest_line) progress.partial += data[i];
            continue;
        }
        take_line(progress, progress.partial);
        progress.partial.clear();
    }
}

void progress_tick(ConversionProgress& progress) {
    if (progress.percent < 0 || clock_nanoseconds() - progress.started < quiet_nanoseconds) return;
    char text[512];
    std::snprintf(text, sizeof text, "%s: %s %d%%", progress.path, progress.stage.c_str(), progress.percent);
    if (progress.drawn == text) return;
    progress.drawn = text;
    if (progress_line_wanted()) {
        write_line(std::string("kelver: ") + text);
        progress.line_shown = true;
    }
    progress.title_shown = show_in_title(("kelver - " + progress.drawn).c_str()) || progress.title_shown;
}

void progress_end(ConversionProgress& progress) {
    if (progress.line_shown) write_line("");
    if (progress.title_shown) show_in_title(nullptr);
    progress.line_shown = progress.title_shown = false;
}
