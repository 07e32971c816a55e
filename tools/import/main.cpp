// kelver-import INPUT OUTPUT.scene: converts a mesh file into a kelver scene.
#include <cstdio>

#include "import.h"

int main(int argc, char** argv) {
    ImportOptions options;
    std::string why = parse_options(argc, argv, options);
    if (!why.empty()) {
        std::fprintf(stderr, "kelver-import: %s\n%s", why.c_str(), usage_text);
        return 1;
    }
    return run_import(options, stdout, stderr);
}
