// kelver-thumbnail as file managers run it: a model of each kind in, a PNG
// of the size asked for out, transparent around the model; a model that
// cannot be drawn gives status 1, one line and no PNG data.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "import/fixtures.h"
#include "support/rgba_png.h"
#include "support/run_program.h"

namespace {

// Each test runs the built program as a child process and judges it from outside: exit status, the
// two output streams and the file left at the output path. Inputs come from small files written to
// the temporary folder or from the examples. Pictures that should exist are read back through
// read_rgba_png, and spheres then go through expect_sphere_thumbnail for the pixel checks. This
// helper puts the binary's path in front of the arguments, so the tests list only what a user
// would type.
ProgramResult run_thumbnailer(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KELVER_THUMBNAIL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, "");
}

// lstat does not follow links, so a dangling symbolic link left at the path would also count as
// existing.
bool exists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

// Counts newline characters, so expecting 1 also demands that the message ends its line; text
// without a final newline counts 0.
int count_lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// A sphere of 720 faces in each format kelver-import reads that the test
// covers, and as a scene file.
std::vector<std::pair<std::string, std::string>> sphere_files() {
    const Mesh sphere = fixtures::file_sphere(16, 24);
    // The first string of a pair goes into the trace and into the output file's name, so it must
    // be usable in a file name.
    return {
        {"STL", write_temp_file("sphere.stl", fixtures::stl_binary(sphere))},
        {"OBJ", write_temp_file("sphere.obj", fixtures::obj_text(sphere))},
        {"glTF", write_temp_file("sphere.gltf", fixtures::gltf_text(sphere, "[{\"mesh\":0}]"))},
        {"scene", source_path("examples/sphere.scene")},
    };
}

// The ranges exclude x1 and y1. Pixels that are not fully opaque are skipped, so the background
// and a soft rim do not pull the mean. Reading red alone is enough where the three channels are
// equal. With no opaque pixel the result is -1, which no real mean can be.
double mean_grey(const RgbaPicture& picture, int x0, int y0, int x1, int y1) {
    double sum = 0.0;
    int count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (picture.at(x, y)[3] == 255) {
                sum += picture.at(x, y)[0];
                ++count;
            }
    return count ? sum / count : -1.0;
}

// What a sphere's thumbnail must be: the size asked for on its longer side,
// round (so the 4:3 pixel shape was applied), touching all four edges (cut
// to what was drawn), transparent outside and in the corners, opaque grey
// inside, lit from the upper left.
void expect_sphere_thumbnail(const RgbaPicture& picture, int size) {
    ASSERT_TRUE(picture.has_alpha_channel);
    EXPECT_EQ(std::max(picture.width, picture.height), size);
    // Allows 3 pixels at size 128 (3.84) and 7 at 256 (7.68), far less than the quarter or third
    // by which an uncorrected 4:3 pixel shape would stretch the disc.
    EXPECT_NEAR(picture.width, picture.height, size * 0.03);
    int opaque = 0, transparent = 0;
    bool top = false, bottom = false, left = false, right = false;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.at(x, y);
            if (p[3] == 255) {
                ++opaque;
                ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]) << "grey at " << x << ", " << y;
            }
            if (p[3] == 0) ++transparent;
            // A partly transparent pixel counts as neither opaque nor transparent, yet it is
            // drawn, so it may be the one that touches an edge.
            if (p[3] == 0) continue;
            top = top || y == 0;
            bottom = bottom || y == picture.height - 1;
            left = left || x == 0;
            right = right || x == picture.width - 1;
        }
    EXPECT_TRUE(top && bottom && left && right) << "cut to the drawn pixels";
    // A circle fills pi/4, about 0.785, of its bounding square, and a partly transparent rim
    // lowers the opaque share a little. The remaining 0.215 or so outside it clears the sixth
    // (0.167) asked of the transparent pixels.
    const double disc = static_cast<double>(opaque) / (picture.width * picture.height);
    EXPECT_GT(disc, 0.70) << "opaque share";
    EXPECT_LT(disc, 0.80) << "opaque share";
    EXPECT_GT(transparent, picture.width * picture.height / 6);
    // The first pair names its type so that the list's element type can be deduced; the bare
    // braces after it follow that type.
    for (auto [x, y] : {std::pair{0, 0}, {picture.width - 1, 0}, {0, picture.height - 1},
                        {picture.width - 1, picture.height - 1}})
        EXPECT_EQ(picture.at(x, y)[3], 0) << "corner " << x << ", " << y;
    // Row 0 is the top, so the first quarter is the upper left and the second the lower right. The
    // margin of 40 levels keeps a flat, unlit disc from passing.
    const int w = picture.width, h = picture.height;
    EXPECT_GT(mean_grey(picture, 0, 0, w / 2, h / 2), mean_grey(picture, w / 2, h / 2, w, h) + 40.0)
        << "the light comes from the upper left";
}

TEST(ThumbnailTest, EachKindOfModelGivesATransparentPictureOfTheSizeAsked) {
    for (const auto& [kind, path] : sphere_files())
        for (int size : {128, 256}) {
            SCOPED_TRACE(kind + " at " + std::to_string(size));
            // Kind and size are both in the name, so a run that wrote nothing cannot be judged by
            // the picture of another combination.
            const std::string png = temp_dir() + "/sphere-" + kind + "-" + std::to_string(size) + ".png";
            ProgramResult run = run_thumbnailer({"-s", std::to_string(size), path, png});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.out, "");
            RgbaPicture picture;
            ASSERT_TRUE(read_rgba_png(read_file(png), picture));
            expect_sphere_thumbnail(picture, size);
        }
}

TEST(ThumbnailTest, TheDefaultSizeIs256) {
    const std::string png = temp_dir() + "/default.png";
    ProgramResult run = run_thumbnailer({source_path("examples/bunny.scene"), png});
    ASSERT_EQ(run.status, 0) << run.err;
    RgbaPicture picture;
    ASSERT_TRUE(read_rgba_png(read_file(png), picture));
    // Only the longer side is checked, because a bunny, unlike a sphere, need not give a square
    // picture.
    EXPECT_EQ(std::max(picture.width, picture.height), 256);
}

TEST(ThumbnailTest, AModelThatCannotBeDrawnGivesOneLineAndNoPngData) {
    ::mkdir((temp_dir() + "/folder.scene").c_str(), 0755);
    struct Row {
        const char* name;
        std::string input;
        std::string message_start;
    };
    // The expected prefix shows which program reports: kelver-import for mesh formats,
    // kelver-thumbnail itself for scene paths. The short scene promises 3 points, hence 9
    // coordinates, but holds only 5. The garbage STL has 9 bytes, less than the 84 that a binary
    // STL's header and face count take.
    const Row rows[] = {
        {"garbage STL", write_temp_file("garbage.stl", std::string("\x01\x02garbage", 9)), "kelver-import: "},
        {"empty OBJ", write_temp_file("empty.obj", ""), "kelver-import: "},
        {"missing glTF", temp_dir() + "/missing.gltf", "kelver-import: "},
        {"scene cut short", write_temp_file("short.scene", "3\n0 0 0\n1 0"), "kelver-thumbnail: "},
        {"missing scene", temp_dir() + "/missing.scene", "kelver-thumbnail: "},
        {"a folder", temp_dir() + "/folder.scene", "kelver-thumbnail: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // As the clients leave it: absent, or made empty by them.
        const std::string absent = temp_dir() + "/absent.png", empty = write_temp_file("empty.png", "");
        for (const std::string& output : {absent, empty}) {
            ProgramResult run = run_thumbnailer({"-s", "128", row.input, output});
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(count_lines(run.err), 1) << run.err;
            // rfind with position 0 can match only at the start, so this is a prefix test.
            EXPECT_EQ(run.err.rfind(row.message_start, 0), 0u) << run.err;
            EXPECT_NE(run.err.find(row.input), std::string::npos) << run.err;
        }
        // Checked after both runs: a failure neither creates the absent file nor puts a byte into
        // the empty one.
        EXPECT_FALSE(exists(absent));
        EXPECT_EQ(read_file(empty), "");
    }
}

TEST(ThumbnailTest, OutputIsWrittenInPlaceForADescriptorHeldOnIt) {
    const std::string png = write_temp_file("held.png", "old bytes that are longer than nothing");
    // Opened before the run, this descriptor stays on the original file. Had the program written a
    // new file and renamed it over the path, reads here would still give the old bytes.
    const int held = open(png.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    struct stat before {};
    fstat(held, &before);
    ProgramResult run = run_thumbnailer({"-s", "128", source_path("examples/torus.scene"), png});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string through_held;
    char buffer[4096];
    // Each read starts at the number of bytes gathered so far, and the loop ends at 0 for end of
    // file or at a negative result.
    for (ssize_t n; (n = pread(held, buffer, sizeof buffer, static_cast<off_t>(through_held.size()))) > 0;)
        through_held.append(buffer, static_cast<std::size_t>(n));
    close(held);
    struct stat after {};
    stat(png.c_str(), &after);
    // An equal inode number shows that the path still names the same file.
    EXPECT_EQ(after.st_ino, before.st_ino);
    RgbaPicture picture;
    EXPECT_TRUE(read_rgba_png(through_held, picture));
    EXPECT_EQ(through_held, read_file(png));
}

TEST(ThumbnailTest, OutputThatCannotBeWrittenFailsTheRun) {
    struct Row {
        const char* name;
        std::string output;
        std::string reason;
    };
    // The rows fail at different stages: /dev/full can be opened but refuses the bytes written,
    // the missing folder prevents opening, and the last row names one file as both input and
    // output.
    const Row rows[] = {
        {"full disk", "/dev/full", "No space left on device"},
        {"missing folder", temp_dir() + "/no/such/folder.png", "No such file or directory"},
        {"the input itself", source_path("examples/cube.scene"), "is the input file"},
    };
    // Taken before the runs and compared at the end, to show that naming the input as output
    // leaves its content intact.
    const std::string cube = read_file(source_path("examples/cube.scene"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramResult run = run_thumbnailer({source_path("examples/cube.scene"), row.output});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(count_lines(run.err), 1) << run.err;
        EXPECT_NE(run.err.find(row.output + ": " + row.reason), std::string::npos) << run.err;
    }
    EXPECT_EQ(read_file(source_path("examples/cube.scene")), cube);
}

TEST(ThumbnailTest, AWrongCommandLineGivesTheUsage) {
    const std::string scene = source_path("examples/cube.scene"), png = temp_dir() + "/never.png";
    // Covers missing and surplus names, an unknown option, -s without a value, and sizes that are
    // zero, just too large, followed by a letter, or negative.
    const std::vector<std::vector<std::string>> lines = {
        {},           {scene},
        {"-s", "0", scene, png}, {"-s", "4097", scene, png}, {"-s", "12x", scene, png}, {"-s", "-5", scene, png},
        {scene, png, "third"},   {"-x", scene, png},         {"-s"},
    };
    for (const auto& args : lines) {
        ProgramResult run = run_thumbnailer(args);
        EXPECT_EQ(run.status, 1) << testing::PrintToString(args);
        EXPECT_NE(run.err.find("usage: kelver-thumbnail [-s SIZE]"), std::string::npos) << run.err;
    }
    // One check serves all the rows, since those that name an output use this same path.
    EXPECT_FALSE(exists(png));
    // After "--", a name that starts with '-' is a file.
    ProgramResult dashed = run_thumbnailer({"--", "-s", png});
    // The error names "-s" as a file that failed, where an option lacking its value would have
    // given the usage.
    EXPECT_EQ(dashed.status, 1);
    EXPECT_NE(dashed.err.find("kelver-thumbnail: -s: "), std::string::npos) << dashed.err;
}

TEST(ThumbnailTest, AnswersHelpAndVersion) {
    ProgramResult version = run_thumbnailer({"--version"});
    EXPECT_EQ(version.status, 0);
    // The macro is joined to its neighbours at compile time, so KELVER_VERSION must be a string
    // literal.
    EXPECT_EQ(version.out, "kelver-thumbnail " KELVER_VERSION "\n");
    for (const char* option : {"--help", "-h"}) {
        ProgramResult help = run_thumbnailer({option});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("usage: kelver-thumbnail [-s SIZE]", 0), 0u) << help.out;
    }
}

}  // namespace
