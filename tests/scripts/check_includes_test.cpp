// scripts/check-includes, which the build runs first: the tree as it is
// passes, and a copy of it with one wrong include added is refused.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;

// A copy of src/ with line added after the first line of file.
std::string tree_with(const std::string& copy, const std::string& file, const std::string& line) {
    const std::string dir = temp_dir() + "/" + copy;
    // Without the recursive option the copy would stop short of the files inside the layer
    // folders.
    fs::copy(source_path("src"), dir, fs::copy_options::recursive);
    if (!file.empty()) {
        std::string text = read_file(dir + "/" + file);
        text.insert(text.find('\n') + 1, line + "\n");
        // The name is relative to temp_dir(), so this overwrites the file in the copy and leaves
        // the source tree alone.
        write_temp_file(copy + "/" + file, text);
    }
    return dir;
}

TEST(CheckIncludesTest, RefusesEveryIncludeAgainstTheLayers) {
    struct Row {
        const char* name;
        const char* file;     // "" leaves the tree as it is
        const char* line;
        const char* refusal;  // "" when the tree must pass
    };
    // Each refused row adds one include to one file, so a refusal can have only that cause. The
    // rows with an empty refusal guard the other side, that the script does not refuse too much:
    // the intrinsics header passes in raster/span.cpp and render/projection.cpp but not in
    // scene/normals.cpp.
    const Row rows[] = {
        {"the tree as it is", "", "", ""},
        {"scene reaching up into render", "scene/normalize.cpp", "#include \"render/render.h\"",
         "scene/ may not include render/"},
        {"scene reaching the machine", "scene/normalize.cpp", "#include \"platform/platform.h\"",
         "scene/ may not include platform/"},
        {"render reaching the machine", "render/passes.cpp", "#include \"platform/platform.h\"",
         "render/ may not include platform/"},
        {"the worker pool reaching up into render", "parts/parts.cpp", "#include \"render/render.h\"",
         "parts/ may not include render/"},
        {"the worker pool taking a back-end's header", "parts/parts.cpp", "#include \"platform/backend.h\"",
         "platform/backend.h is internal to platform/"},
        {"raster reaching up into render", "raster/span.cpp", "#include \"render/render.h\"",
         "raster/ may not include render/"},
        {"render taking raster's internal header", "render/passes.cpp", "#include \"raster/kernels.h\"",
         "raster/kernels.h is internal to raster/"},
        {"the driver taking a back-end's header", "driver/driver.cpp", "#include \"platform/backend.h\"",
         "platform/backend.h is internal to platform/"},
        {"an SDL header in the core", "render/passes.cpp", "#include <SDL.h>", "<SDL.h> is a header of the machine"},
        {"a POSIX header in the driver", "driver/keys.cpp", "#include <unistd.h>",
         "<unistd.h> is a header of the machine"},
        {"a file of the same folder that is not there", "scene/normals.cpp", "#include \"lost.h\"",
         "\"lost.h\" is no file of scene/"},
        {"the vector intrinsics in raster", "raster/span.cpp", "#include <immintrin.h>", ""},
        {"the vector intrinsics in render", "render/projection.cpp", "#include <immintrin.h>", ""},
        {"the vector intrinsics in scene", "scene/normals.cpp", "#include <immintrin.h>",
         "<immintrin.h> is a header of the machine"},
        {"a C++ library header anywhere", "scene/normals.cpp", "#include <vector>", ""},
    };
    // Numbers the copies src0, src1 and so on, one for each row. In a shared folder the wrong
    // include of an earlier row would still be there, and fs::copy fails on files that already
    // exist.
    int copy = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string dir = tree_with("src" + std::to_string(copy++), row.file, row.line);
        const ProgramResult result = run_program({source_path("scripts/check-includes"), dir}, "");
        if (*row.refusal == '\0') {
            EXPECT_EQ(result.status, 0) << result.err;
        } else {
            // Exactly 1, not just any failure, so a script that could not be started or broke off
            // with another status does not pass for a refusal.
            EXPECT_EQ(result.status, 1);
            EXPECT_NE(result.err.find(row.refusal), std::string::npos) << result.err;
            // The message must also name the place, as in "scene/normalize.cpp:2:", which ties the
            // refusal to the inserted line.
            EXPECT_NE(result.err.find(std::string(row.file) + ":2:"), std::string::npos) << result.err;
        }
    }
}

}  // namespace
