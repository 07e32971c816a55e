// The command line: file names, --max-triangles, --reflectance and their errors.
#include <gtest/gtest.h>

#include "import.h"

namespace {

// Takes the words by value, so the pointers handed to parse_options lead into strings this call
// owns and may change. The result is the message from parse_options, empty on success.
std::string parse(std::vector<std::string> words, ImportOptions& options) {
    // The program name goes in before any pointer is taken; inserting it later would move the
    // strings and leave argv dangling.
    words.insert(words.begin(), "kelver-import");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    return parse_options(static_cast<int>(argv.size()), argv.data(), options);
}

TEST(ParseOptionsTest, ReadsFilesAndOptionsInAnyOrder) {
    ImportOptions options;
    EXPECT_EQ(parse({"--reflectance", "0.25", "in.obj", "--max-triangles", "500", "out.scene"}, options), "");
    EXPECT_EQ(options.input, "in.obj");
    EXPECT_EQ(options.output, "out.scene");
    EXPECT_EQ(options.max_triangles, 500u);
    EXPECT_TRUE(options.fixed_reflectance);
    // 0.25 is exact in binary floating point, so plain equality holds.
    EXPECT_EQ(options.reflectance, 0.25f);

    ImportOptions plain;
    EXPECT_EQ(parse({"in.obj", "out.scene"}, plain), "");
    EXPECT_EQ(plain.max_triangles, scene_max_triangles);
    EXPECT_FALSE(plain.fixed_reflectance);
}

TEST(ParseOptionsTest, AcceptsTheWholeRangeOfEachOption) {
    ImportOptions options;
    EXPECT_EQ(parse({"--max-triangles", "1", "--reflectance", "0", "a", "b"}, options), "");
    EXPECT_EQ(options.max_triangles, 1u);
    // Parsing into the same object again also shows that 2899 replaces the 1 left by the first
    // call.
    EXPECT_EQ(parse({"--max-triangles", "2899", "--reflectance", "1", "a", "b"}, options), "");
    EXPECT_EQ(options.max_triangles, 2899u);
    EXPECT_EQ(options.reflectance, 1.0f);
}

TEST(ParseOptionsTest, RefusesWhatItCannotUse) {
    struct Row {
        const char* name;
        std::vector<std::string> words;
        std::string message;
    };
    // The rows probe this range from just outside, with 0 and 2900; 1 and 2899 pass in the test
    // above.
    const std::string count = "--max-triangles needs a whole number from 1 to 2899";
    const std::string reflectance = "--reflectance needs a number from 0 to 1";
    // The missing value row puts its flag last, after both file names, so no word is left to serve
    // as the value. A nan compares false with both bounds, so it needs its own row beside 1.5 and
    // -0.1.
    const Row rows[] = {
        {"no files", {}, "needs an input file and an output file"},
        {"one file", {"in.obj"}, "needs an input file and an output file"},
        {"three files", {"a", "b", "c"}, "needs an input file and an output file"},
        {"unknown option", {"--fast", "a", "b"}, "unknown option --fast"},
        {"missing value", {"a", "b", "--max-triangles"}, "--max-triangles needs a value"},
        {"zero triangles", {"--max-triangles", "0", "a", "b"}, count},
        {"above the limit", {"--max-triangles", "2900", "a", "b"}, count},
        {"negative", {"--max-triangles", "-5", "a", "b"}, count},
        {"not a number", {"--max-triangles", "many", "a", "b"}, count},
        {"trailing junk", {"--max-triangles", "12x", "a", "b"}, count},
        {"reflectance above 1", {"--reflectance", "1.5", "a", "b"}, reflectance},
        {"reflectance below 0", {"--reflectance", "-0.1", "a", "b"}, reflectance},
        {"reflectance not finite", {"--reflectance", "nan", "a", "b"}, reflectance},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ImportOptions options;
        EXPECT_EQ(parse(row.words, options), row.message);
    }
}

}  // namespace
