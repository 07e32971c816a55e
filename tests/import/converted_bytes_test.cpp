// Models that fit kelver's limits convert to exactly the bytes they always
// have: a faster reading, joining, orienting or writing must not change one.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "screen.h"

namespace {

std::uint64_t fnv1a(const std::string& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ull;
    return hash;
}

TEST(ConvertedBytesTest, ModelsWithNothingToSimplifyKeepTheirBytes) {
    struct Row {
        const char* model;  // below the assimp test models
        std::size_t size;   // of the scene written
        std::uint64_t hash;
    };
    // Scenes of the assimp test models as kelver-import wrote them before
    // its reading, joining, orienting and writing were made faster.
    const Row rows[] = {
        {"STL/Spider_binary.stl", 40959, 0xeacc22f34fdea2d5ull},
        {"OBJ/spider.obj", 44559, 0x599ca1139128c329ull},
        {"3DS/fels.3ds", 28436, 0x17670601718106a7ull},
        {"Collada/sphere.dae", 24094, 0x0024befb5303b0c4ull},
        {"OFF/Cube.off", 233, 0x481f453082f6db7full},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.model);
        const std::string scene = temp_dir() + "/bytes.scene";
        ProgramResult run = screen::run_import_tool({std::string("/usr/share/assimp/models/") + row.model, scene});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string bytes = read_file(scene);
        EXPECT_EQ(bytes.size(), row.size);
        EXPECT_EQ(fnv1a(bytes), row.hash);
    }
}

}  // namespace
