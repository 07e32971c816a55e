// Writing scene files: numbers that the loader reads back bit for bit, and
// an output that is either complete or untouched.
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "import.h"
#include "scene/scene.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;

// The tool's limits are the loader's.
static_assert(scene_max_points == static_cast<std::size_t>(max_points));
static_assert(scene_max_triangles == static_cast<std::size_t>(max_triangles));

// Floats whose shortest decimal forms need all nine digits, or sit at the
// ends of the range.
Mesh awkward_mesh() {
    Mesh mesh;
    mesh.xyz = {0.1f,         1.0f / 3.0f,      -2.5e-7f,    123456.789f, 16777216.0f, -FLT_MAX,
                FLT_MIN,      std::nextafter(1.0f, 2.0f), -std::nextafter(0.5f, 0.0f), 1e-45f, 7.0f, -0.0078125f};
    mesh.faces = {{{0, 1, 2}, 0.5f}, {{1, 2, 3}, 0.999f}, {{2, 3, 0}, 1.0f}, {{3, 0, 1}, diffuse_luminance(1, 0, 0)}};
    return mesh;
}

std::string scene_text(const Mesh& mesh) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* memory = open_memstream(&buffer, &size);
    EXPECT_TRUE(print_scene(mesh, memory));
    std::fclose(memory);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(WriteSceneTest, LoaderReadsBackTheSameFloats) {
    const Mesh mesh = awkward_mesh();
    std::string text = scene_text(mesh);
    std::FILE* file = fmemopen(text.data(), text.size(), "r");
    Scene loaded{};
    ASSERT_EQ(parse_scene(file, loaded), nullptr) << text;
    std::fclose(file);
    ASSERT_EQ(loaded.num_points, 4);
    for (int p = 0; p < 4; ++p) {
        SCOPED_TRACE(p);
        EXPECT_TRUE(same_bits(loaded.points[p].x, mesh.xyz[3 * p])) << loaded.points[p].x;
        EXPECT_TRUE(same_bits(loaded.points[p].y, mesh.xyz[3 * p + 1])) << loaded.points[p].y;
        EXPECT_TRUE(same_bits(loaded.points[p].z, mesh.xyz[3 * p + 2])) << loaded.points[p].z;
    }
    ASSERT_EQ(loaded.num_triangles, 4);
    // The file counts points from 1, the loader from 0 again.
    EXPECT_EQ(loaded.triangles[1].pt0, 1);
    EXPECT_EQ(loaded.triangles[1].pt1, 2);
    EXPECT_EQ(loaded.triangles[1].pt2, 3);
    // Reflectance bytes: truncated times 255; red's luminance 0.2126 gives 54.
    const int bytes[] = {127, 254, 255, 54};
    for (int t = 0; t < 4; ++t) EXPECT_EQ(loaded.triangles[t].reflectance, bytes[t]);
    std::free(loaded.points);
    std::free(loaded.triangles);
}

TEST(WriteSceneTest, WritesTheShortestNumbersThatReadBack) {
    Mesh mesh{{0, 0.5f, -1, 0.1f, 1.0f / 3.0f, -2.5e-7f, 16777216.0f, 3, 0}, {{{0, 1, 2}, 0.5f}}};
    EXPECT_EQ(scene_text(mesh), "3\n0 0.5 -1\n0.1 0.33333334 -2.5e-07\n16777216 3 0\n1\n1 2 3 0.5\n");
}

// The shortest "%.Ng" form whose nearest double, rounded to float, is value:
// the definition, searched digit by digit.
std::string shortest_printf_form(float value) {
    char text[32];
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        const float back = static_cast<float>(std::strtod(text, nullptr));
        if (same_bits(back, value)) break;
    }
    return text;
}

TEST(WriteSceneTest, EveryNumberIsTheShortestPrintfFormThatReadsBack) {
    // The floats whose shortest form read through a double is a digit
    // shorter than read as a float (subnormal ones, and one normal one), or
    // whose shortest form as a float is not the nearest decimal of its
    // length; then floats of every exponent (random bits) and of the decimal
    // kind files hold (thousandths).
    Mesh mesh;
    mesh.xyz = {0x1.5c87fcp-84f, -0x1.5c87fcp-84f, 0x1.fp-145f, 0x1.04bp-137f, -0x1.4fp-141f, 0x1p-96f, 0x1p+87f, 0x1p+90f, 0x1.5c87fap-84f};
    std::uint64_t state = 88172645463325252ull;
    while (mesh.xyz.size() < 3 * 60000) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        const std::uint32_t bits = static_cast<std::uint32_t>(state);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        if (mesh.xyz.size() % 2 == 1) value = static_cast<float>(static_cast<double>(bits % 2000000) / 1000.0 - 1000.0);
        if (std::isfinite(value) && value != 0.0f) mesh.xyz.push_back(value);
    }
    std::istringstream written(scene_text(mesh));
    std::string line;
    ASSERT_TRUE(std::getline(written, line));
    EXPECT_EQ(line, std::to_string(point_count(mesh)));
    std::size_t differing = 0;
    for (std::size_t p = 0; p < point_count(mesh) && std::getline(written, line); ++p) {
        const std::string expected = shortest_printf_form(mesh.xyz[3 * p]) + " " + shortest_printf_form(mesh.xyz[3 * p + 1]) +
                                     " " + shortest_printf_form(mesh.xyz[3 * p + 2]);
        if (line != expected && ++differing <= 5) ADD_FAILURE() << "point " << p << ": " << line << " instead of " << expected;
    }
    EXPECT_EQ(differing, 0u);
}

std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WriteSceneTest, OutputIsCompleteOrUntouched) {
    const std::string folder = temp_dir() + "/write";
    fs::create_directories(folder + "/taken/inside");
    const Mesh small{{0, 0, 0, 1, 0, 0, 0, 1, 0}, {{{0, 1, 2}, 1.0f}}};

    // Replacing a longer file leaves exactly the new text, with the mode a
    // new file gets.
    const std::string out = folder + "/out.scene";
    ASSERT_EQ(write_scene(awkward_mesh(), out), "");
    ASSERT_EQ(write_scene(small, out), "");
    EXPECT_EQ(read_file(out), scene_text(small));
    struct stat info {};
    ASSERT_EQ(stat(out.c_str(), &info), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

    // A folder that does not exist, and a folder in the way: a reason, and
    // nothing left behind.
    EXPECT_EQ(write_scene(small, folder + "/missing/out.scene"), "No such file or directory");
    EXPECT_NE(write_scene(small, folder + "/taken"), "");
    EXPECT_EQ(listing(folder), (std::vector<std::string>{"out.scene", "taken"}));
    EXPECT_EQ(listing(folder + "/taken"), std::vector<std::string>{"inside"});
    EXPECT_EQ(read_file(out), scene_text(small));
}

TEST(WriteSceneTest, PrintReportsAFullDevice) {
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_FALSE(print_scene(awkward_mesh(), full));
    std::fclose(full);
}

}  // namespace
