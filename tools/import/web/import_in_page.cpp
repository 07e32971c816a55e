// The converter as the page's program calls it: the command line the native
// program runs the converter with ("kelver-import -- FILE -"), its scene and
// its messages gathered in memory instead of two pipes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "import.h"

namespace {

// A stream into memory, and what was written to it once it is closed.
struct MemoryStream {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* file = nullptr;
};

std::string close_stream(MemoryStream& stream) {
    std::fclose(stream.file);
    std::string text(stream.data != nullptr ? stream.data : "", stream.size);
    std::free(stream.data);
    return text;
}

}  // namespace

// Converts path as the native program's child does; returns its exit status,
// with the scene text in scene and the report, warnings and errors in notes.
int import_in_page(const char* path, std::string& scene, std::string& notes) {
    MemoryStream out, err;
    out.file = open_memstream(&out.data, &out.size);
    err.file = open_memstream(&err.data, &err.size);
    if (out.file == nullptr || err.file == nullptr) {
        notes = "kelver-import: cannot gather the conversion's output\n";
        return 1;
    }
    char program[] = "kelver-import", dashes[] = "--", to_out[] = "-";
    std::string input = path;
    char* argv[] = {program, dashes, input.data(), to_out, nullptr};
    ImportOptions options;
    std::string why = parse_options(4, argv, options);
    int status = 1;
    if (why.empty())
        status = run_import(options, out.file, err.file);
    else
        std::fprintf(err.file, "kelver-import: %s\n", why.c_str());
    scene = close_stream(out);
    notes = close_stream(err);
    return status;
}
