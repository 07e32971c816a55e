// The peer renderers of the speed comparison draw kelver's frames: each
// peer's screen of a frame of the example torus against kelver's capture of
// the same frame. The peers sample float edges at pixel centres where
// kelver steps integer edges from whole-pixel corners, so their edges lie up
// to about half a pixel apart and a share of the edge pixels differ; a
// picture turned, lit, culled or placed differently (one row off is enough)
// differs in about twice as many.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/png_image.h"
#include "support/run_program.h"

namespace {

constexpr int screen_pixels = 320 * 200;
constexpr int colour_tolerance = 3;  // palette steps: smooth colours round differently

// A peer's --dump: a binary greymap of the 320x200 screen's palette indices.
std::vector<std::uint8_t> read_greymap(const std::string& path) {
    const std::string text = read_file(path);
    const std::string head = "P5\n320 200\n255\n";
    if (text.size() != head.size() + screen_pixels || text.compare(0, head.size(), head) != 0) return {};
    return std::vector<std::uint8_t>(text.begin() + static_cast<long>(head.size()), text.end());
}

std::vector<std::uint8_t> kelver_frame(const std::string& commands, int frame) {
    const std::string path = temp_dir() + "/kelver.png";
    ProgramResult run = run_kelver({source_path("examples/torus.scene")},
                                   "max_frames " + std::to_string(frame) + "\n" + commands + "go\n",
                                   {"KELVER_CAPTURE=" + path});
    EXPECT_EQ(run.status, 0) << run.err;
    return read_screen_indices(path);
}

std::vector<std::uint8_t> peer_frame(const std::string& peer, const std::vector<std::string>& mode, int frame) {
    const std::string path = temp_dir() + "/peer.pgm";
    std::vector<std::string> argv = {peer, source_path("examples/torus.scene"), std::to_string(frame)};
    argv.insert(argv.end(), mode.begin(), mode.end());
    argv.insert(argv.end(), {"--dump", std::to_string(frame), path});
    ProgramResult run = run_program(argv, "");
    EXPECT_EQ(run.status, 0) << run.err;
    return read_greymap(path);
}

int drawn(const std::vector<std::uint8_t>& screen) {
    return static_cast<int>(std::count_if(screen.begin(), screen.end(), [](std::uint8_t i) { return i != 0; }));
}

// Pixels drawn in one screen only, or whose colours differ by more than the
// tolerance.
int differing(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int count = 0;
    for (int i = 0; i < screen_pixels; ++i)
        count += (a[i] != 0) != (b[i] != 0) || std::abs(a[i] - b[i]) > colour_tolerance;
    return count;
}

struct Mode {
    const char* name;
    std::vector<std::string> peer_mode;  // the peer's arguments after FRAMES
    const char* commands;                // kelver's, before go
    double share;  // of kelver's drawn pixels that may differ: flat edges between faces count too
};

void expect_kelvers_frames(const std::string& peer, const std::vector<Mode>& modes) {
    for (const Mode& mode : modes)
        for (int frame : {9, 150}) {
            SCOPED_TRACE(testing::Message() << mode.name << ", frame " << frame);
            const std::vector<std::uint8_t> ours = kelver_frame(mode.commands, frame);
            const std::vector<std::uint8_t> theirs = peer_frame(peer, mode.peer_mode, frame);
            ASSERT_EQ(ours.size(), static_cast<std::size_t>(screen_pixels));
            ASSERT_EQ(theirs.size(), static_cast<std::size_t>(screen_pixels));
            const int covered = drawn(ours);
            ASSERT_GT(covered, 10000);  // the torus fills a good part of the screen
            EXPECT_NEAR(drawn(theirs), covered, covered * 0.04);
            EXPECT_LE(differing(ours, theirs), covered * mode.share);
        }
}

TEST(PeersTest, NaivePeerDrawsKelversFrames) {
    expect_kelvers_frames(NAIVE_PEER_BINARY, {{"flat", {"flat"}, "", 0.15},
                                              {"smooth", {"smooth"}, "render_mode smooth\n", 0.11}});
}

TEST(PeersTest, GlPeerDrawsKelversFrames) {
    if (std::string(GL_PEER_BINARY).empty()) GTEST_SKIP() << "no gl_peer in this build: OSMesa was not found";
    expect_kelvers_frames(GL_PEER_BINARY, {{"flat", {"flat"}, "", 0.15},
                                           {"smooth", {"smooth"}, "render_mode smooth\n", 0.11},
                                           {"smooth, shared vertices", {"smooth", "--indexed"},
                                            "render_mode smooth\n", 0.11}});
}

}  // namespace
