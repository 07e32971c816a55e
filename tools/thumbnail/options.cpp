// The command line of kelver-thumbnail: an optional size and two file names.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "thumbnail.h"

// Ends in its own newline, as main prints it straight after the reason and adds none.
const char* const thumbnail_usage_text = "usage: kelver-thumbnail [-s SIZE] [--] INPUT OUTPUT.png\n";

// The 1..4096 and 256 here are typed out, so they must change together with max_thumbnail_size and
// default_thumbnail_size.
const char* const thumbnail_help_text =
    "usage: kelver-thumbnail [-s SIZE] [--] INPUT OUTPUT.png\n"
    "       kelver-thumbnail --help | -h | --version\n"
    "\n"
    "Draws INPUT, a mesh file of any format kelver-import reads (OBJ, STL, PLY,\n"
    "OFF, glTF, 3DS, Collada, ...) or a kelver scene file, with kelver's own\n"
    "renderer in smooth mode from a fixed three-quarter view, lit as kelver\n"
    "lights it, and writes it as a PNG of at most SIZE pixels on its longer side:\n"
    "cut to the model, with the 4:3 shape of kelver's pixels, grey where the\n"
    "model is and transparent around it. OUTPUT is written in place.\n"
    "\n"
    "Options:\n"
    "  -s SIZE             the longer side in pixels, 1..4096 (default 256)\n"
    "  --help, -h          this text\n"
    "  --version           the version\n"
    "  --                  the words after it are file names\n"
    "\n"
    "Exit status:\n"
    "  0                   the PNG was written whole\n"
    "  1                   a wrong command line, or the model cannot be read or\n"
    "                      drawn, or OUTPUT cannot be written (one line on\n"
    "                      standard error; OUTPUT holds no PNG data)\n";

namespace {

// A whole decimal number in 1..max_thumbnail_size, nothing after it.
bool read_size(const char* text, int& size) {
    // strtol would skip leading blanks and take a sign, so " 12" and "+12" are turned away here,
    // as is an empty word.
    if (!text || *text < '0' || *text > '9') return false;
    // strtol sets errno on overflow but never clears it; an older error would refuse a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // "12px" stops at the p, and 0 and 4097 fall outside the range. Passing the range check also
    // makes the cast to int lossless.
    if (errno != 0 || *end != '\0' || value < 1 || value > max_thumbnail_size) return false;
    size = static_cast<int>(value);
    return true;
}

}  // namespace

std::string parse_thumbnail_options(int argc, char** argv, ThumbnailOptions& options) {
    const char* names[2] = {nullptr, nullptr};
    int named = 0;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        // Only the first -- is dropped; a second one counts as a file name.
        if (!options_end && std::strcmp(word, "--") == 0) {
            options_end = true;
        } else if (!options_end && std::strcmp(word, "-s") == 0) {
            if (i + 1 >= argc) return "-s needs a size";
            // The size word is consumed here, whatever it looks like, so "-s -- a b" fails on
            // "--". With -s given twice, the last size holds.
            if (!read_size(argv[++i], options.size))
                return std::string("-s ") + argv[i] + ": the size is a whole number of pixels, 1..4096";
        } else if (!options_end && word[0] == '-' && word[1] != '\0') {
            // A lone "-" does not come here but is taken as a file name.
            return std::string("unknown option ") + word;
        } else {
            if (named == 2) return "too many file names";
            names[named++] = word;
        }
    }
    if (named < 2) return "an INPUT and an OUTPUT are needed";
    // The names point into argv and are set only once the whole line is good.
    options.input = names[0];
    options.output = names[1];
    return "";
}
