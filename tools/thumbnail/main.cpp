// kelver-thumbnail [-s SIZE] INPUT OUTPUT.png: a model's thumbnail, drawn by kelver.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "thumbnail.h"

namespace {

// What went to standard output is only known to be written once the stream
// is closed.
int finish(int status) {
    if (std::fclose(stdout) != 0 && status == 0) {
        std::fprintf(stderr, "kelver-thumbnail: standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(thumbnail_help_text, stdout);
        return finish(0);
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("kelver-thumbnail %s\n", KELVER_VERSION);
        return finish(0);
    }
    ThumbnailOptions options;
    const std::string why = parse_thumbnail_options(argc, argv, options);
    if (!why.empty()) {
        std::fprintf(stderr, "kelver-thumbnail: %s\n%s", why.c_str(), thumbnail_usage_text);
        return 1;
    }
    return make_thumbnail(options);
}
