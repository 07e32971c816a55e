// One thumbnail from start to end: nothing is written to OUTPUT until the
// whole PNG is made, so a model that cannot be read or drawn leaves OUTPUT
// as it was.
#include <cstdio>
#include <string>

#include <sys/stat.h>

#include "thumbnail.h"

namespace {

int fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
}

// The same file under both names (or links to it): writing the PNG would
// destroy the model.
bool same_file(const char* a, const char* b) {
    struct stat first {}, second {};
    return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace

int make_thumbnail(const ThumbnailOptions& options) {
    const std::string output = options.output;
    if (same_file(options.input, options.output)) return fail("kelver-thumbnail: " + output + ": is the input file");
    std::string why = load_thumbnail_model(options.input);
    if (!why.empty()) return fail(why);
    draw_thumbnail_view();
    RgbaImage image;
    if (!shape_thumbnail(options.size, image))
        return fail(std::string("kelver-thumbnail: ") + options.input + ": the model covers no pixel");
    std::vector<std::uint8_t> png;
    why = encode_rgba_png(image, png);
    if (!why.empty()) return fail("kelver-thumbnail: " + output + ": " + why);
    why = write_file_in_place(options.output, png);
    if (!why.empty()) return fail(why);
    return 0;
}
