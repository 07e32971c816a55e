// The command line of kelver-import: two file names and three options.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <climits>
#include <string>

#include <fcntl.h>

#include "import.h"

// Turns the words of the command line into an ImportOptions and holds the two texts shown to the
// user. parse_options walks the words once, hands each option and its value to apply_option, and
// gathers the rest as file names. Numbers go through parse_count or parse_real, which accept a
// word only as a whole, before their range is checked. Errors travel back as a sentence, the empty
// string meaning success; main prints that sentence with usage_text and exits with 1.
const char* const usage_text =
    "usage: kelver-import [--max-triangles N] [--reflectance R] [--progress-fd N]\n"
    "                     [--] INPUT OUTPUT.scene\n";

// The limits and defaults below are plain text, while apply_option checks against
// scene_max_triangles, so a change to that constant has to be made here by hand.
const char* const help_text =
    "usage: kelver-import [--max-triangles N] [--reflectance R] [--progress-fd N]\n"
    "                     [--] INPUT OUTPUT.scene\n"
    "       kelver-import --help | -h | --version\n"
    "\n"
    "Converts a mesh file of any format Assimp reads (OBJ, STL, PLY, OFF, glTF,\n"
    "3DS, Collada, FBX, ...) into a scene file that kelver shows upright, from\n"
    "outside and within its limits of 1899 points and 2899 triangles.\n"
    "\n"
    "It triangulates, merges every mesh with its node's transform, joins identical\n"
    "points, flips y (files are y-up, the screen is y-down), winds every face so\n"
    "that with culling on the outside shows (a mesh that is not closed gets a\n"
    "warning: its outside is a guess), and simplifies a mesh that does not fit.\n"
    "It reports each step on standard output; warnings and errors go to standard\n"
    "error. The scene's numbers read back to exactly the same floats. OUTPUT \"-\"\n"
    "writes the scene to standard output, and the report to standard error.\n"
    "A conversion that takes over half a second shows its stage and percentage\n"
    "on standard error when that is a terminal, on one line that it erases.\n"
    "\n"
    "Options:\n"
    "  --max-triangles N   at most N triangles, 1..2899 (default 2899)\n"
    "  --reflectance R     every face's reflectance, 0..1 (default: the luminance\n"
    "                      of its material's diffuse colour, 1 without one)\n"
    "  --progress-fd N     write \"STAGE PERCENT\" lines to open descriptor N\n"
    "                      instead (STAGE: reading, joining, orienting,\n"
    "                      simplifying, writing; PERCENT: 0..100), one at each\n"
    "                      stage's start and one whenever the percentage changes\n"
    "  --help, -h          this text\n"
    "  --version           the version\n"
    "  --                  the words after it are file names\n"
    "\n"
    "Exit status:\n"
    "  0                   the scene was written\n"
    "  1                   a wrong command line, or the file cannot be read or\n"
    "                      converted (\"kelver-import: FILE: reason\"); no output\n"
    "                      file is left behind\n"
    "\n"
    "Example:\n"
    "  kelver-import --max-triangles 1000 model.obj model.scene && kelver model.scene\n";

namespace {

// The whole of text as a whole number, or false.
bool parse_count(const std::string& text, long& value) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char* end = nullptr;
    // strtol reports overflow only through errno and leaves it alone on success, so an older error
    // would otherwise reject a good number.
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    // "12x" stops at the x and "abc" at its first letter, so neither reaches the terminating zero.
    return errno == 0 && *end == '\0';
}

// The whole of text as a finite real, or false.
bool parse_real(const std::string& text, float& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtof(text.c_str(), &end);
    // strtof reads "inf" and "nan" without an error. A NaN would also slip through the caller's
    // range check, since both of its comparisons are false.
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

// Reads the value of an option at argv[i + 1] into options.
std::string apply_option(const std::string& name, const std::string& value, ImportOptions& options) {
    if (name == "--max-triangles") {
        long count = 0;
        if (!parse_count(value, count) || count < 1 || count > static_cast<long>(scene_max_triangles))
            return "--max-triangles needs a whole number from 1 to " + std::to_string(scene_max_triangles);
        options.max_triangles = static_cast<std::size_t>(count);
        return "";
    }
    if (name == "--progress-fd") {
        long fd = 0;
        // The INT_MAX test comes before the cast, which could otherwise turn a huge number into
        // some other, open descriptor. F_GETFD changes nothing and fails on a closed one.
        if (!parse_count(value, fd) || fd > INT_MAX || fcntl(static_cast<int>(fd), F_GETFD) < 0)
            return "--progress-fd needs the number of an open file descriptor";
        options.progress_fd = static_cast<int>(fd);
        return "";
    }
    // Only --reflectance is left here, because parse_options passes no other names; a new option
    // needs its own branch above.
    float reflectance = 0.0f;
    if (!parse_real(value, reflectance) || reflectance < 0.0f || reflectance > 1.0f)
        return "--reflectance needs a number from 0 to 1";
    // Every value from 0 to 1 is valid, so none could mean "not given"; the flag tells that.
    options.fixed_reflectance = true;
    options.reflectance = reflectance;
    return "";
}

}  // namespace

std::string parse_options(int argc, char** argv, ImportOptions& options) {
    std::vector<std::string> files;
    bool only_files = false;  // after "--", a word starting with '-' is a file name
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (only_files) {
            files.push_back(word);
        } else if (word == "--") {
            only_files = true;
        } else if (word == "--max-triangles" || word == "--reflectance" || word == "--progress-fd") {
            if (i + 1 >= argc) return word + " needs a value";
            // The increment consumes the value, whatever it looks like: in "--max-triangles 1000 a
            // b" the loop goes on at a. A repeated option overwrites the earlier one.
            std::string why = apply_option(word, argv[++i], options);
            if (!why.empty()) return why;
        } else if (word.size() > 1 && word[0] == '-') {
            // A lone "-" is too short to land here and counts as a file name. "--help" beside
            // other words does land here, as main takes it only alone.
            return "unknown option " + word;
        } else {
            files.push_back(word);
        }
    }
    if (files.size() != 2) return "needs an input file and an output file";
    options.input = files[0];
    options.output = files[1];
    return "";
}
