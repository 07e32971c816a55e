// The model reading in a web page: a page has no processes, so the reading
// runs in the program itself. A bad file the import library reports (by
// throwing or returning nothing) gives its sentence as natively; a crash of
// the library ends the page's run, which the page tells and survives, as
// each run is an instance of its own.
#include <cerrno>
#include <cstring>
#include <new>

#include <sys/stat.h>

#include "import.h"
#include "reading.h"

namespace {

// The most memory a page's program may grow to, in MB (the linker's bound).
constexpr std::size_t page_memory_mb = 2048;

// The reading's share done goes to the progress shown, as the native
// parent passes on what its child sends.
void tell_progress(void*, double fraction) { progress_at(fraction); }

}  // namespace

// The page has one bound, its memory; there is no clock to stop a reading.
ImportLimits import_limits_for(std::uintmax_t) {
    ImportLimits limits;
    limits.memory = page_memory_mb << 20;
    return limits;
}

std::string read_model_contained(const std::string& path, Mesh& mesh, ReadStats& stats, ImportLimits) {
    mesh = Mesh{};
    stats = ReadStats{};
    std::string why = check_regular_file(path);
    if (!why.empty()) return why;
    try {
        const ReadingMarks marks = {tell_progress, nullptr, nullptr};
        why = read_model_marked(path, mesh, stats, &marks);
    } catch (const std::bad_alloc&) {
        why = "the import library failed on this file (ran out of memory, over " + std::to_string(page_memory_mb) +
              " MB)";
    }
    if (!why.empty()) {
        mesh = Mesh{};
        stats = ReadStats{};
    }
    return why;
}
