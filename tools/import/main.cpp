// kelver-import INPUT OUTPUT.scene: converts a mesh file into a kelver scene.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "import.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(help_text, stdout);
        return finish(0);
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("kelver-import %s\n", KELVER_VERSION);
        return finish(0);
    }
    ImportOptions options;
    std::string why = parse_options(argc, argv, options);
    if (!why.empty()) {
        std::fprintf(stderr, "kelver-import: %s\n%s", why.c_str(), usage_text);
        return 1;
    }
    return finish(run_import(options, stdout, stderr));
}
