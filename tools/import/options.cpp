// The command line of kelver-import: two file names and two options.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "import.h"

const char* const usage_text = "usage: kelver-import [--max-triangles N] [--reflectance R] INPUT OUTPUT.scene\n";

namespace {

// The whole of text as a whole number, or false.
bool parse_count(const std::string& text, long& value) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

// The whole of text as a finite real, or false.
bool parse_real(const std::string& text, float& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtof(text.c_str(), &end);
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
    float reflectance = 0.0f;
    if (!parse_real(value, reflectance) || reflectance < 0.0f || reflectance > 1.0f)
        return "--reflectance needs a number from 0 to 1";
    options.fixed_reflectance = true;
    options.reflectance = reflectance;
    return "";
}

}  // namespace

std::string parse_options(int argc, char** argv, ImportOptions& options) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "--max-triangles" || word == "--reflectance") {
            if (i + 1 >= argc) return word + " needs a value";
            std::string why = apply_option(word, argv[++i], options);
            if (!why.empty()) return why;
        } else if (word.size() > 1 && word[0] == '-') {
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
