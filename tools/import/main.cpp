// kelver-import INPUT OUTPUT.scene: converts a mesh file into a kelver scene.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include "import.h"

namespace {

// A standard descriptor we were started without is opened on /dev/null,
// so that no file opened later takes its number (an error message would
// then be written into the scene).
void open_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) return;
}

// What went to standard output is only known to be written once the stream
// is closed: a failure there fails a run that went well so far (a scene
// written by then is complete and stays).
int finish(int status) {
    if (std::fclose(stdout) != 0 && status == 0) {
        std::fprintf(stderr, "kelver-import: standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return status;
}

// A conversion allocates and frees buffers of megabytes one after another
// (the reading child's too, which inherits this). Kept in the heap instead
// of handed back to the system at once, the memory is used again without
// the cost of faulting in fresh pages, which is most of what a small
// conversion spends beyond the libraries' own work.
void keep_freed_memory() {
    constexpr int largest_heap_block = 32 * 1024 * 1024;  // the most glibc allows; larger ones are mapped alone
    mallopt(M_MMAP_THRESHOLD, largest_heap_block);
    mallopt(M_TRIM_THRESHOLD, 4 * largest_heap_block);
    mallopt(M_TOP_PAD, 2 * largest_heap_block);
}

}  // namespace

int main(int argc, char** argv) {
    open_standard_streams();
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(help_text, stdout);
        return finish(0);
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("kelver-import %s\n", KELVER_VERSION);
        return finish(0);
    }
    keep_freed_memory();
    ImportOptions options;
    std::string why = parse_options(argc, argv, options);
    if (!why.empty()) {
        std::fprintf(stderr, "kelver-import: %s\n%s", why.c_str(), usage_text);
        return 1;
    }
    return finish(run_import(options, stdout, stderr));
}
