// The converter as the page calls it, in a worker of its own so that the
// page stays live (its progress shown, a break heard) while it runs: the
// command line the native program runs the converter with, with the scene
// written to a file instead of a pipe.
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "import.h"

// Converts path as "kelver-import --progress-fd FD -- FILE -" does, FD open
// on progress_path (the page's device that passes the lines on): the scene
// text into scene_path, the report, warnings and errors on standard error.
// Returns the exit status.
extern "C" int kelver_page_import(const char* path, const char* scene_path, const char* progress_path) {
    std::FILE* out = std::fopen(scene_path, "wb");
    const int progress = open(progress_path, O_WRONLY);
    if (out == nullptr || progress < 0) {
        std::fputs("kelver-import: cannot start the conversion in the page\n", stderr);
        return 1;
    }
    char program[] = "kelver-import", fd_option[] = "--progress-fd", dashes[] = "--", to_out[] = "-";
    std::string fd = std::to_string(progress), input = path;
    char* argv[] = {program, fd_option, fd.data(), dashes, input.data(), to_out, nullptr};
    ImportOptions options;
    std::string why = parse_options(6, argv, options);
    int status = 1;
    if (why.empty())
        status = run_import(options, out, stderr);
    else
        std::fprintf(stderr, "kelver-import: %s\n", why.c_str());
    std::fclose(out);
    close(progress);
    std::fflush(stderr);
    return status;
}
