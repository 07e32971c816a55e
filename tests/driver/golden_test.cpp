// Whole runs of every example solid in every drawing mode, each captured
// frame reduced to a hash of its 64000 palette indices and compared with a
// golden table. Any change to a single pixel of any of these frames, by a
// faster raster, projection, lighting or frame loop, shows here.
//
// The golden values were recorded from the first complete renderer, before
// any work on speed; the raster, render and driver tests check that code
// against the figures worked out by hand. The table is changed only on
// purpose, in a commit of its own.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "driver/driver.h"
#include "params/params.h"
#include "parts/parts.h"
#include "platform/backend.h"
#include "platform/platform.h"
#include "scene/scene.h"
#include "support/png_image.h"
#include "support/run_program.h"
#include "loaded_model.h"

namespace {

// The raster size is used only to check that a captured frame holds 320 * 200 = 64000 palette
// indices, one byte each.
constexpr int width = 320;
constexpr int height = 200;
// This goes to the program as max_frames, so it must be no smaller than the largest entry of
// hashed_frames. With 16 here and 16 as the last entry, every run goes just far enough to draw the
// last frame that is hashed.
constexpr int frames_run = 16;
// The order here is the order of the four hashes in each golden row, so moving or changing an
// entry makes the recorded values meaningless until the table is recorded again.
constexpr int hashed_frames[] = {1, 2, 8, 16};  // frame 2 is the first to erase the frame before
// Sixteen bytes over four gives 4 with a four-byte int. It sizes the rows of the table and bounds
// the comparison loop, but as_row spells out four hashes by hand and has to be changed along with
// it.
constexpr int hash_count = sizeof hashed_frames / sizeof hashed_frames[0];

// 64-bit FNV-1a over the indices, row by row.
std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
    // This is the standard 64-bit offset basis. An empty vector would come back as this value,
    // which looks like any other hash, so run_and_hash handles that case before calling here.
    std::uint64_t hash = 14695981039346656037ull;
    for (std::uint8_t byte : bytes) {
        // The byte goes in before the multiplication, which is what makes this FNV-1a and not
        // FNV-1. Swapping the two steps would change the hashes and fail the whole table.
        hash ^= byte;
        // The product wraps modulo 2^64, which is well defined for an unsigned type and part of
        // the algorithm. Since each step works on the result of the last, the same indices in
        // another order give another hash in general, so pixels that merely trade places are
        // noticed too.
        hash *= 1099511628211ull;
    }
    return hash;
}

// One way of running a solid. The name is also the key that find_golden looks up, so it has to
// match the mode text of the golden rows letter for letter.
struct Mode {
    const char* name;
    // Each command ends with its own newline because run_and_hash puts "go" straight after this
    // text. An empty string leaves the program's defaults in force.
    const char* commands;  // before go
    // A std::string and not a char pointer, because extended keys are sent as a zero byte followed
    // by a scan code, and a plain C string would end at the first zero.
    std::string keys;      // after go: all are waiting when the first frame begins
};

// Sixteen modes, each run for each of the four solids. In "flat, turned by keys" the explicit
// length 8 keeps the zero bytes: two minus keys, then three two-byte keys that keys_test.cpp calls
// page_down, home and right. They lower the scale twice, lower the intensity, raise the ambient
// light and raise the theta step, all before the first frame is drawn.
const Mode modes[] = {
    {"flat", "", ""},
    {"smooth", "render_mode smooth\n", ""},
    {"flat, culling off", "culling off\n", ""},
    {"smooth, culling off", "render_mode smooth\nculling off\n", ""},
    {"flat, sun_synch", "sun_synch on\n", ""},
    {"smooth, sun_synch", "render_mode smooth\nsun_synch on\n", ""},
    // Other turns, zoom, light and a second light vector: the same passes at
    // other slopes, sizes and colour ranges.
    {"smooth, small and dim", "render_mode smooth\nscale 0.45\nintensity 0.8\nambient 0.05\nlx -1\nly 0.3\nlz -0.2\n"
                              "theta_step 0.37\nphi_step 0.23\n", ""},
    {"flat, turned by keys", "theta 1.2\n", std::string("--\0\x51\0\x47\0\x4d", 8)},
    // The light fixed to the model by key before any lighting has run, and a
    // lighting switched by key while it is fixed: each draws the lit model,
    // the frames of the run that sets the same by commands alone.
    {"flat, s", "", "s"},
    {"smooth, s", "render_mode smooth\n", "s"},
    {"flat, fs", "", "fs"},
    {"smooth, fs", "render_mode smooth\n", "fs"},
    {"flat, sf", "", "sf"},
    {"smooth, sf", "render_mode smooth\n", "sf"},
    {"flat, sun_synch, f", "sun_synch on\n", "f"},
    {"smooth, sun_synch, f", "render_mode smooth\nsun_synch on\n", "f"},
};

// The hashes stand in the order of hashed_frames. A row written with too few values still compiles
// and has zeros for the rest, so a new row is best taken whole from the output of as_row.
struct Golden {
    const char* solid;
    const char* mode;
    std::uint64_t hashes[hash_count];
};

// One row for each pair of solid and mode, 64 in all. Repeated values are expected: "flat, s"
// equals "flat, sun_synch", and "flat, fs" equals "smooth, sun_synch" because f switches the
// lighting. The tetrahedron's "smooth" and "smooth, culling off" rows agree in frames 1 and 2 and
// part only at frame 8, so equal early hashes are no sign of a copying slip.
const Golden golden[] = {
    {"tetrahedron", "flat", {0x6bfb61a9a81fbf89ull, 0xd1b464aa5bdf123bull, 0x5d5d0ea2bc8b72e5ull, 0xc842bd34ea40594aull}},
    {"tetrahedron", "smooth", {0x2177e15f3ea7c380ull, 0x784daf55be33277aull, 0xd36bf7bd2354a078ull, 0x7a14bca5a7d5eea4ull}},
    {"tetrahedron", "flat, culling off", {0xdf95db74820bb28cull, 0x3ddc81cac417d326ull, 0x131113e6c29645d1ull, 0xc7133c391095bff5ull}},
    {"tetrahedron", "smooth, culling off", {0x2177e15f3ea7c380ull, 0x784daf55be33277aull, 0xd8b6bec48e51a1d8ull, 0x95cfa1d90f383ee4ull}},
    {"tetrahedron", "flat, sun_synch", {0x1685baac3dd01bedull, 0x43272ed68d9f6bb7ull, 0x4117a28c9570b6fdull, 0x021f44892898fd47ull}},
    {"tetrahedron", "smooth, sun_synch", {0x2177e15f3ea7c380ull, 0x784daf55be33277aull, 0x744a727e1abb907eull, 0xc6b981aeb6f94f1bull}},
    {"tetrahedron", "smooth, small and dim", {0xcbf1bca1ac15ca88ull, 0x0b94ab9ff8e7f99bull, 0x2a3efb6c0a7cf2c0ull, 0xa6dc3c71fe1c7e29ull}},
    {"tetrahedron", "flat, turned by keys", {0x41afb2861b514d5dull, 0x99beaaf1a85d969eull, 0x20dd67d598e082cdull, 0x234c08d451db98b3ull}},
    {"tetrahedron", "flat, s", {0x1685baac3dd01bedull, 0x43272ed68d9f6bb7ull, 0x4117a28c9570b6fdull, 0x021f44892898fd47ull}},
    {"tetrahedron", "smooth, s", {0x2177e15f3ea7c380ull, 0x784daf55be33277aull, 0x744a727e1abb907eull, 0xc6b981aeb6f94f1bull}},
    {"tetrahedron", "flat, fs", {0x2177e15f3ea7c380ull, 0x784daf55be33277aull, 0x744a727e1abb907eull, 0xc6b981aeb6f94f1bull}},
    {"tetrahedron", "smooth, fs", {0x1685baac3dd01bedull, 0x43272ed68d9f6bb7ull, 0x4117a28c9570b6fdull, 0x021f44892898fd47ull}},
    {"tetrahedron", "flat, sf", {0x2177e15f3ea7c380ull, 0x784daf55be33277aull, 0x744a727e1abb907eull, 0xc6b981aeb6f94f1bull}},
    {"tetrahedron", "smooth, sf", {0x1685baac3dd01bedull, 0x43272ed68d9f6bb7ull, 0x4117a28c9570b6fdull, 0x021f44892898fd47ull}},
    {"tetrahedron", "flat, sun_synch, f", {0x2177e15f3ea7c380ull, 0x784daf55be33277aull, 0x744a727e1abb907eull, 0xc6b981aeb6f94f1bull}},
    {"tetrahedron", "smooth, sun_synch, f", {0x1685baac3dd01bedull, 0x43272ed68d9f6bb7ull, 0x4117a28c9570b6fdull, 0x021f44892898fd47ull}},
    {"cube", "flat", {0xc0b9fb4b9eb11f03ull, 0xc18c5a62c41145d9ull, 0x6ec02255733ea91aull, 0x0efd57320fa81fceull}},
    {"cube", "smooth", {0x93ef1476fffdf8f4ull, 0x2e89a7df15b93fb2ull, 0x4464e20082ba5af9ull, 0x83ff8763e69c05ffull}},
    {"cube", "flat, culling off", {0xb8863606f7374b54ull, 0x36e6e589655356e5ull, 0xc313b8412c0875d9ull, 0x5f2423dd1d28e7c4ull}},
    {"cube", "smooth, culling off", {0xa9775a3c381679bcull, 0xf926195726ae00e3ull, 0xd047a6c0c35f0820ull, 0x4445c18b2da40ccfull}},
    {"cube", "flat, sun_synch", {0x81e6bb0827f1605bull, 0x9faf57eae3ef3e96ull, 0x80d3ca63594821c5ull, 0xba285e41d76236d1ull}},
    {"cube", "smooth, sun_synch", {0x571b7791d1ff72b0ull, 0x4de82607ce3d53e9ull, 0x8cbeddefb3006bcdull, 0x610f5d7c7260ed4bull}},
    {"cube", "smooth, small and dim", {0xdbfc04c8c0628b53ull, 0x5a82d46cce9ad704ull, 0xdc41b76bc40e3857ull, 0xf9fd369f5702d7c3ull}},
    {"cube", "flat, turned by keys", {0x57acc94fc4799f94ull, 0x563c6527cd8725c1ull, 0x710c18663db805f1ull, 0x75fb009fe325d1f4ull}},
    {"cube", "flat, s", {0x81e6bb0827f1605bull, 0x9faf57eae3ef3e96ull, 0x80d3ca63594821c5ull, 0xba285e41d76236d1ull}},
    {"cube", "smooth, s", {0x571b7791d1ff72b0ull, 0x4de82607ce3d53e9ull, 0x8cbeddefb3006bcdull, 0x610f5d7c7260ed4bull}},
    {"cube", "flat, fs", {0x571b7791d1ff72b0ull, 0x4de82607ce3d53e9ull, 0x8cbeddefb3006bcdull, 0x610f5d7c7260ed4bull}},
    {"cube", "smooth, fs", {0x81e6bb0827f1605bull, 0x9faf57eae3ef3e96ull, 0x80d3ca63594821c5ull, 0xba285e41d76236d1ull}},
    {"cube", "flat, sf", {0x571b7791d1ff72b0ull, 0x4de82607ce3d53e9ull, 0x8cbeddefb3006bcdull, 0x610f5d7c7260ed4bull}},
    {"cube", "smooth, sf", {0x81e6bb0827f1605bull, 0x9faf57eae3ef3e96ull, 0x80d3ca63594821c5ull, 0xba285e41d76236d1ull}},
    {"cube", "flat, sun_synch, f", {0x571b7791d1ff72b0ull, 0x4de82607ce3d53e9ull, 0x8cbeddefb3006bcdull, 0x610f5d7c7260ed4bull}},
    {"cube", "smooth, sun_synch, f", {0x81e6bb0827f1605bull, 0x9faf57eae3ef3e96ull, 0x80d3ca63594821c5ull, 0xba285e41d76236d1ull}},
    {"sphere", "flat", {0x324558f405da14a0ull, 0xccf6bf52fe5dbde6ull, 0x03dd244b6ccab169ull, 0x8f11b6d0148bb5ccull}},
    {"sphere", "smooth", {0xbbcb8b735f4399a5ull, 0x6ecf2691ed03898eull, 0x46df30dde802a534ull, 0x56a0cd151e22a2e0ull}},
    {"sphere", "flat, culling off", {0x453a9ad39b9d1108ull, 0xd4a8804029ea1b0cull, 0x2073c99ee14160e7ull, 0xf7af50b747fa8dc2ull}},
    {"sphere", "smooth, culling off", {0x73fc70c674ff8533ull, 0xd04b562187897802ull, 0x81dbe25308232c94ull, 0x15ddb4b6d6d5a79cull}},
    {"sphere", "flat, sun_synch", {0x313c37727a56c735ull, 0xaf0342febdcda459ull, 0x883b7780e31d9886ull, 0x65f0e06da9138287ull}},
    {"sphere", "smooth, sun_synch", {0xb54d0f4c33e2723full, 0x13fe1180048c7040ull, 0x9ac6f8bf202585feull, 0x9136499ca248b0a9ull}},
    {"sphere", "smooth, small and dim", {0x0dbf0bc9524f6b3cull, 0xb9fea348c26a265eull, 0xf7480c53a2024190ull, 0x8f6a4a5322927cafull}},
    {"sphere", "flat, turned by keys", {0x0079477335830917ull, 0x48b651c9ef0df310ull, 0x382c62f8a975a81aull, 0xd834e74298e5bbbbull}},
    {"sphere", "flat, s", {0x313c37727a56c735ull, 0xaf0342febdcda459ull, 0x883b7780e31d9886ull, 0x65f0e06da9138287ull}},
    {"sphere", "smooth, s", {0xb54d0f4c33e2723full, 0x13fe1180048c7040ull, 0x9ac6f8bf202585feull, 0x9136499ca248b0a9ull}},
    {"sphere", "flat, fs", {0xb54d0f4c33e2723full, 0x13fe1180048c7040ull, 0x9ac6f8bf202585feull, 0x9136499ca248b0a9ull}},
    {"sphere", "smooth, fs", {0x313c37727a56c735ull, 0xaf0342febdcda459ull, 0x883b7780e31d9886ull, 0x65f0e06da9138287ull}},
    {"sphere", "flat, sf", {0xb54d0f4c33e2723full, 0x13fe1180048c7040ull, 0x9ac6f8bf202585feull, 0x9136499ca248b0a9ull}},
    {"sphere", "smooth, sf", {0x313c37727a56c735ull, 0xaf0342febdcda459ull, 0x883b7780e31d9886ull, 0x65f0e06da9138287ull}},
    {"sphere", "flat, sun_synch, f", {0xb54d0f4c33e2723full, 0x13fe1180048c7040ull, 0x9ac6f8bf202585feull, 0x9136499ca248b0a9ull}},
    {"sphere", "smooth, sun_synch, f", {0x313c37727a56c735ull, 0xaf0342febdcda459ull, 0x883b7780e31d9886ull, 0x65f0e06da9138287ull}},
    {"torus", "flat", {0x30ce24fc1fb921a1ull, 0x32cf6d4afe3da75cull, 0x47710608f9a3c0d0ull, 0xf935f2865850ec24ull}},
    {"torus", "smooth", {0xb5e28eac58e41b3full, 0xe8facf025add8d64ull, 0xd4a6f688862f7ee5ull, 0xff3dc1447e697873ull}},
    {"torus", "flat, culling off", {0x95a9f85c440e8ddaull, 0x36179cc836d529bfull, 0xfb4c8f470baf8aedull, 0x8d9db65251dbffd3ull}},
    {"torus", "smooth, culling off", {0x11c94bdf372a72ecull, 0x7e293285a38f831bull, 0xe027c1760d832a7eull, 0x71826e795d0b898cull}},
    {"torus", "flat, sun_synch", {0x27c77ee7639617faull, 0xa808955276f8a73cull, 0x084cd0f34e1e85c7ull, 0xae535ebbdbfd5597ull}},
    {"torus", "smooth, sun_synch", {0xff0d20bef19eaa8dull, 0x38478af7b2b3b388ull, 0x6f75539ec1fe16a8ull, 0x231465efbe00b1cbull}},
    {"torus", "smooth, small and dim", {0x0c1b39d456e04b79ull, 0xb7a21285f176305cull, 0x083ab9b83474390bull, 0x51a620ea28f38bc3ull}},
    {"torus", "flat, turned by keys", {0x0d271dc0d52cc0ceull, 0x0672bd52982e843eull, 0x805e311a075bcc3dull, 0x736e0a3ea556f0ffull}},
    {"torus", "flat, s", {0x27c77ee7639617faull, 0xa808955276f8a73cull, 0x084cd0f34e1e85c7ull, 0xae535ebbdbfd5597ull}},
    {"torus", "smooth, s", {0xff0d20bef19eaa8dull, 0x38478af7b2b3b388ull, 0x6f75539ec1fe16a8ull, 0x231465efbe00b1cbull}},
    {"torus", "flat, fs", {0xff0d20bef19eaa8dull, 0x38478af7b2b3b388ull, 0x6f75539ec1fe16a8ull, 0x231465efbe00b1cbull}},
    {"torus", "smooth, fs", {0x27c77ee7639617faull, 0xa808955276f8a73cull, 0x084cd0f34e1e85c7ull, 0xae535ebbdbfd5597ull}},
    {"torus", "flat, sf", {0xff0d20bef19eaa8dull, 0x38478af7b2b3b388ull, 0x6f75539ec1fe16a8ull, 0x231465efbe00b1cbull}},
    {"torus", "smooth, sf", {0x27c77ee7639617faull, 0xa808955276f8a73cull, 0x084cd0f34e1e85c7ull, 0xae535ebbdbfd5597ull}},
    {"torus", "flat, sun_synch, f", {0xff0d20bef19eaa8dull, 0x38478af7b2b3b388ull, 0x6f75539ec1fe16a8ull, 0x231465efbe00b1cbull}},
    {"torus", "smooth, sun_synch, f", {0x27c77ee7639617faull, 0xa808955276f8a73cull, 0x084cd0f34e1e85c7ull, 0xae535ebbdbfd5597ull}},
};

// The comparison is by content and the first match wins, so a second row for the same pair would
// never be consulted. The result points into the static table and needs no freeing.
const Golden* find_golden(const std::string& solid, const std::string& mode) {
    for (const Golden& row : golden)
        if (solid == row.solid && mode == row.mode) return &row;
    // The caller has to test for this before reading any hashes.
    return nullptr;
}

std::vector<std::uint64_t> hashes_of_frames(const std::string& pattern) {
    std::vector<std::uint64_t> hashes;
    for (int frame : hashed_frames) {
        std::string path = pattern.substr(0, pattern.size() - 6) + std::to_string(frame) + ".png";
        std::vector<std::uint8_t> pixels = read_screen_indices(path);
        EXPECT_EQ(pixels.size(), static_cast<std::size_t>(width * height)) << "no frame " << path;
        hashes.push_back(pixels.empty() ? 0 : fnv1a(pixels));
    }
    return hashes;
}

// Runs the solid headless with one PNG per frame and hashes the frames named
// in hashed_frames: the program as a whole, its script a file, on the cores
// the test may use or on one core (frames one by one).
std::vector<std::uint64_t> run_and_hash(const std::string& solid, const Mode& mode, int run, bool one_core) {
    std::string pattern = temp_dir() + "/golden" + std::to_string(run) + "_%d.png";
    std::string script = "max_frames " + std::to_string(frames_run) + "\n" + mode.commands + "go\n" + mode.keys;
    const std::string input = write_temp_file("golden" + std::to_string(run) + ".txt", script);
    ProgramResult result = run_kelver_from_file({source_path("examples/" + solid + ".scene")}, input,
                                                {"KELVER_CAPTURE=" + pattern}, one_core);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return hashes_of_frames(pattern);
}

// The same run in this process as the program makes it after its start-up,
// with its frames drawn ahead by three worker processes whatever the cores
// (a capture of every frame in a whole program takes the cores for its
// encoders, so the program would draw these frames one by one).
std::vector<std::uint64_t> run_ahead_and_hash(const std::string& solid, const Mode& mode, int run) {
    std::string pattern = temp_dir() + "/ahead" + std::to_string(run) + "_%d.png";
    scene = loaded(solid);
    params = default_params;
    std::string commands = "max_frames " + std::to_string(frames_run) + "\n" + mode.commands + "go\n";
    FILE* script = fmemopen(commands.data(), commands.size(), "r");
    run_commands(script);
    std::fclose(script);
    std::string keys = mode.keys;
    FILE* saved = stdin;
    stdin = keys.empty() ? std::fopen("/dev/null", "r") : fmemopen(keys.data(), keys.size(), "r");
    char why[256] = "";
    EXPECT_TRUE(capture_configure(pattern.c_str(), why, sizeof why)) << why;
    set_part_count(1);
    force_frames_ahead(3);
    prepare_run();
    EXPECT_EQ(run_frames(), frames_run);
    set_video_mode(mode_text);
    force_frames_ahead(-1);
    capture_configure(nullptr, why, sizeof why);
    std::fclose(stdin);
    stdin = saved;
    return hashes_of_frames(pattern);
}

// Formats the hashes as a line of source for the golden table, ready to be pasted in after an
// intended change. It reads hashes[0] to hashes[3], so the vector must hold at least four.
std::string as_row(const std::string& solid, const Mode& mode, const std::vector<std::uint64_t>& hashes) {
    // The longest row now, tetrahedron with "smooth, small and dim", takes about 140 characters. A
    // much longer name would be cut off by snprintf, not written past the end.
    char text[256];
    // The width of 16 with leading zeros keeps the columns aligned, as in 0x021f44892898fd47. The
    // casts are there because uint64_t is unsigned long on some platforms, while %llx needs
    // unsigned long long.
    std::snprintf(text, sizeof text, "    {\"%s\", \"%s\", {0x%016llxull, 0x%016llxull, 0x%016llxull, 0x%016llxull}},",
                  solid.c_str(), mode.name, static_cast<unsigned long long>(hashes[0]),
                  static_cast<unsigned long long>(hashes[1]), static_cast<unsigned long long>(hashes[2]),
                  static_cast<unsigned long long>(hashes[3]));
    return text;
}

enum class Run { one_core, all_cores, ahead_in_process };

void expect_golden_frames(Run how) {
    int run = 0;
    for (const char* solid : {"tetrahedron", "cube", "sphere", "torus"})
        for (const Mode& mode : modes) {
            SCOPED_TRACE(testing::Message() << solid << ", " << mode.name);
            ++run;
            std::vector<std::uint64_t> hashes = how == Run::ahead_in_process
                                                    ? run_ahead_and_hash(solid, mode, run)
                                                    : run_and_hash(solid, mode, run, how == Run::one_core);
            const Golden* row = find_golden(solid, mode.name);
            if (!row) {
                ADD_FAILURE() << "no golden row; this run gives\n" << as_row(solid, mode, hashes);
                continue;
            }
            for (int i = 0; i < hash_count; ++i)
                EXPECT_EQ(hashes[i], row->hashes[i]) << "frame " << hashed_frames[i] << "; this run gives\n"
                                                     << as_row(solid, mode, hashes);
        }
}

TEST(GoldenTest, EveryFrameMatchesTheGoldenTable) { expect_golden_frames(Run::one_core); }

TEST(GoldenTest, EveryFrameOnAllCoresMatchesTheGoldenTable) { expect_golden_frames(Run::all_cores); }

TEST(GoldenTest, EveryFrameDrawnAheadMatchesTheGoldenTable) { expect_golden_frames(Run::ahead_in_process); }

// A hash that did not follow the picture would pass the table for ever: the
// solid turns in every run, so its first and last frames differ.
TEST(GoldenTest, FramesOfARunDiffer) {
    // This reads the recorded table and runs nothing; the test above is what ties the table to the
    // program. It guards against recording a new table from a picture that stands still.
    for (const Golden& row : golden) {
        SCOPED_TRACE(testing::Message() << row.solid << ", " << row.mode);
        // Only frames 1 and 16 are compared. Neighbouring entries are not required to differ.
        EXPECT_NE(row.hashes[0], row.hashes[hash_count - 1]);
    }
}

}  // namespace
