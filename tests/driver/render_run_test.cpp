// Whole runs that draw: the bundled solids rendered headless for a few frames
// in each mode, the captured screen read back and checked for what a fault in
// projection, lighting, culling or the passes would spoil.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/png_image.h"
#include "support/run_program.h"

namespace {

constexpr int width = 320;
constexpr int height = 200;
constexpr int viewport_left = 50;    // screen column of the viewport's column 0
constexpr int viewport_right = 269;  // its column 219
constexpr int brightest = 199;       // lighting never gives more at intensity 1

// A captured screen: one palette index per pixel, row by row.
struct Screen {
    std::vector<unsigned char> pixels;
    int at(int x, int y) const { return pixels[y * width + x]; }
    bool lit(int x, int y) const { return at(x, y) != 0; }
};

// The screen in a capture file; no pixels when it cannot be read.
Screen read_png(const std::string& path) {
    std::vector<std::uint8_t> indices = read_screen_indices(path);
    return Screen {std::vector<unsigned char>(indices.begin(), indices.end())};
}

std::string example(const std::string& name) { return source_path("examples/" + name + ".scene"); }

// Runs the script (commands, go, then keys) on the solid and returns the
// last screen; the run must end normally with its report.
Screen render(const std::string& solid, const std::string& script) {
    static int runs = 0;
    std::string png = temp_dir() + "/screen" + std::to_string(++runs) + ".png";
    ProgramResult run = run_kelver({example(solid)}, script, {"KELVER_CAPTURE=" + png});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find(" frames / second\n"), std::string::npos);
    Screen screen = read_png(png);
    EXPECT_EQ(screen.pixels.size(), static_cast<std::size_t>(width * height)) << "no capture in " << png;
    if (screen.pixels.empty()) screen.pixels.assign(width * height, 0);
    return screen;
}

// The lit pixels' bounding box, count and mean index.
struct Shape {
    int x_min = width, y_min = height, x_max = -1, y_max = -1;
    long area = 0;
    double mean = 0.0;
};

Shape shape_of(const Screen& screen) {
    Shape shape;
    double sum = 0.0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (!screen.lit(x, y)) continue;
            shape.x_min = std::min(shape.x_min, x);
            shape.x_max = std::max(shape.x_max, x);
            shape.y_min = std::min(shape.y_min, y);
            shape.y_max = std::max(shape.y_max, y);
            ++shape.area;
            sum += screen.at(x, y);
        }
    if (shape.area) shape.mean = sum / static_cast<double>(shape.area);
    return shape;
}

// Mean index of the lit pixels in one quarter of the shape's box.
double quarter_mean(const Screen& screen, const Shape& shape, bool right, bool lower) {
    int x_mid = (shape.x_min + shape.x_max) / 2, y_mid = (shape.y_min + shape.y_max) / 2;
    double sum = 0.0;
    long count = 0;
    for (int y = lower ? y_mid + 1 : shape.y_min; y <= (lower ? shape.y_max : y_mid); ++y)
        for (int x = right ? x_mid + 1 : shape.x_min; x <= (right ? shape.x_max : x_mid); ++x)
            if (screen.lit(x, y)) {
                sum += screen.at(x, y);
                ++count;
            }
    return count ? sum / static_cast<double>(count) : 0.0;
}

// Black pixels whose four neighbours are all lit: gaps in the surface.
long pinholes(const Screen& screen) {
    long count = 0;
    for (int y = 1; y < height - 1; ++y)
        for (int x = 1; x < width - 1; ++x)
            if (!screen.lit(x, y) && screen.lit(x - 1, y) && screen.lit(x + 1, y) && screen.lit(x, y - 1) &&
                screen.lit(x, y + 1))
                ++count;
    return count;
}

struct Mode {
    const char* name;
    const char* commands;
};
const Mode modes[] = {
    {"flat", ""},
    {"smooth", "render_mode smooth\n"},
    {"flat, culling off", "culling off\n"},
    {"smooth, culling off", "render_mode smooth\nculling off\n"},
    {"flat, light fixed to the model", "sun_synch on\n"},
    {"smooth, light fixed to the model", "sun_synch on\nrender_mode smooth\n"},
};

bool culls(const Mode& mode) { return std::string(mode.commands).find("culling off") == std::string::npos; }
bool viewer_light(const Mode& mode) { return std::string(mode.commands).find("sun_synch") == std::string::npos; }

long differing(const Screen& a, const Screen& b) {
    long count = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) count += a.pixels[i] != b.pixels[i];
    return count;
}

// The solid sits in the viewport, whose columns 2..217 and rows 1..182 hold
// every projected point at radius 0.99; everything else stays black, no
// colour passes the top of the lighting, and the surface has no gaps but the
// few single pixels that culling leaves where a front face meets a culled one.
TEST(RenderRunTest, EveryModeDrawsTheSolidOnABlackBackground) {
    for (const char* solid : {"cube", "torus"})
        for (const Mode& mode : modes) {
            SCOPED_TRACE(testing::Message() << solid << ", " << mode.name);
            Screen screen = render(solid, std::string("max_frames 5\n") + mode.commands + "go\n");
            Shape shape = shape_of(screen);
            EXPECT_GE(shape.x_min, viewport_left + 2);
            EXPECT_LE(shape.x_max, viewport_left + 217);
            EXPECT_GE(shape.y_min, 1);
            EXPECT_LE(shape.y_max, 182);
            EXPECT_GT(shape.area, 8000);  // the solid fills much of its box
            int top = 0;
            for (unsigned char index : screen.pixels) top = std::max(top, static_cast<int>(index));
            EXPECT_LE(top, brightest);
            EXPECT_GT(top, 100);
            if (culls(mode))
                EXPECT_LE(pinholes(screen), shape.area / 1000);
            else
                EXPECT_EQ(pinholes(screen), 0);
        }
}

// The default light travels down, right and away from the viewer: the
// upper-left part of a rounded solid is the bright one. The sphere looks so
// whatever its turn.
TEST(RenderRunTest, ViewerLightShinesFromTheUpperLeft) {
    struct Row {
        const char* solid;
        const char* frames;
    };
    const Row rows[] = {{"torus", "max_frames 5\n"}, {"sphere", "max_frames 5\n"}, {"sphere", "max_frames 60\n"}};
    for (const Row& row : rows)
        for (const Mode& mode : modes) {
            if (!viewer_light(mode)) continue;
            SCOPED_TRACE(testing::Message() << row.solid << ", " << row.frames << mode.name);
            Screen screen = render(row.solid, std::string(row.frames) + mode.commands + "go\n");
            Shape shape = shape_of(screen);
            EXPECT_GT(quarter_mean(screen, shape, false, false), quarter_mean(screen, shape, true, true) + 30.0);
        }
}

// Culling off draws the back faces too; the depth test hides them behind the
// front ones, so they only show in the gaps culling leaves and along the
// edges where a back face meets a front one at the same depth. They never
// take a pixel away, and never cover an area.
TEST(RenderRunTest, CullingOffDiffersOnlyWhereBackFacesShow) {
    for (const char* solid : {"cube", "torus"})
        for (const char* lighting : {"", "render_mode smooth\n"}) {
            SCOPED_TRACE(testing::Message() << solid << " " << lighting);
            std::string script = std::string("max_frames 5\n") + lighting;
            Screen on = render(solid, script + "go\n");
            Screen off = render(solid, script + "culling off\ngo\n");
            long changed = 0, erased = 0, inside_area = 0;
            for (int y = 1; y < height - 1; ++y)
                for (int x = 1; x < width - 1; ++x) {
                    if (on.at(x, y) == off.at(x, y)) continue;
                    ++changed;
                    if (!off.lit(x, y)) ++erased;
                    bool block = true;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) block = block && on.at(x + dx, y + dy) != off.at(x + dx, y + dy);
                    if (block) ++inside_area;
                }
            EXPECT_EQ(erased, 0);
            EXPECT_EQ(inside_area, 0);
            EXPECT_LT(changed, shape_of(on).area / 50);
        }
}

// At theta = phi = 0 model and view coordinates agree, so the light fixed to
// the model lights exactly as the viewer's light does, in either lighting,
// with culling on or off.
TEST(RenderRunTest, ModelFixedLightAtRestIsTheViewersLight) {
    for (const char* solid : {"cube", "torus"})
        for (const Mode& mode : modes) {
            if (!viewer_light(mode)) continue;
            SCOPED_TRACE(testing::Message() << solid << ", " << mode.name);
            std::string script = std::string("max_frames 3\ntheta 0\nphi 0\n") + mode.commands;
            Screen viewer = render(solid, script + "go\n");
            Screen model = render(solid, script + "sun_synch on\ngo\n");
            EXPECT_GT(shape_of(model).area, 8000);
            EXPECT_EQ(differing(viewer, model), 0);
        }
}

// Half a turn about the model's z axis: the viewer's light still comes from
// the upper left, the light fixed to the model now from the lower right.
TEST(RenderRunTest, ModelFixedLightTurnsWithTheModel) {
    for (const char* lighting : {"", "render_mode smooth\n"}) {
        SCOPED_TRACE(lighting);
        std::string script = std::string("max_frames 2\ntheta 3.14159\nphi 0\n") + lighting;
        Screen viewer = render("sphere", script + "go\n");
        Screen model = render("sphere", script + "sun_synch on\ngo\n");
        Shape shape = shape_of(viewer);
        EXPECT_GT(quarter_mean(viewer, shape, false, false), quarter_mean(viewer, shape, true, true) + 30.0);
        EXPECT_GT(quarter_mean(model, shape, true, true), quarter_mean(model, shape, false, false) + 30.0);
    }
}

// With the light fixed to the model, flat lighting still draws every face
// that now faces the viewer, each lit: the same pixels as the viewer's light
// covers, in other colours.
TEST(RenderRunTest, FlatModelFixedLightDrawsEveryFaceInView) {
    for (const char* solid : {"torus", "cube"})
        for (const char* culling : {"", "culling off\n"}) {
            SCOPED_TRACE(testing::Message() << solid << " " << culling);
            std::string script = std::string("max_frames 40\n") + culling;
            Screen viewer = render(solid, script + "go\n");
            Screen model = render(solid, script + "sun_synch on\ngo\n");
            long uncovered = 0;
            for (std::size_t i = 0; i < viewer.pixels.size(); ++i)
                uncovered += (viewer.pixels[i] != 0) != (model.pixels[i] != 0);
            EXPECT_EQ(uncovered, 0);
            EXPECT_GT(differing(viewer, model), shape_of(viewer).area / 4);
        }
}

// Keys wait on standard input after go and act at the start of the first
// frame, before its factors and its turn.
TEST(RenderRunTest, KeysActInTheFrameThatReadsThem) {
    struct Row {
        const char* name;
        std::string keys;
        std::string commands;
    };
    const Row rows[] = {
        {"f", "f", "render_mode smooth\n"},
        {"F twice", "FF", ""},
        {"c", "c", "culling off\n"},
        {"Page Down and Home", std::string("\0\x51\0\x47", 4), "intensity 0.9\nambient 0.3\n"},
        {"dropped codes", std::string("Qx\0\x4a\0q", 6), ""},
    };
    for (const char* solid : {"cube", "torus"})
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << solid << ", " << row.name);
            Screen pressed = render(solid, "max_frames 2\ngo\n" + row.keys);
            Screen commanded = render(solid, "max_frames 2\n" + row.commands + "go\n");
            EXPECT_GT(shape_of(pressed).area, 8000);
            EXPECT_EQ(differing(pressed, commanded), 0);
        }
}

// s read in the first frame fixes the light to the model before any lighting
// has run: the model keeps the light that sun_synch on from the start gives
// it, in both lightings; so does a lighting switched by f while the light is
// fixed. Each run draws what the equivalent commands draw, lit.
TEST(RenderRunTest, LightFixedBeforeAnyLightingIsTheInitialLight) {
    struct Row {
        const char* commands;  // before go
        const char* keys;
        const char* equivalent;  // the same run by commands alone
    };
    const Row rows[] = {
        {"", "s", "sun_synch on\n"},
        {"render_mode smooth\n", "s", "render_mode smooth\nsun_synch on\n"},
        {"", "fs", "render_mode smooth\nsun_synch on\n"},
        {"render_mode smooth\n", "sf", "sun_synch on\n"},
        {"sun_synch on\n", "f", "render_mode smooth\nsun_synch on\n"},
        {"render_mode smooth\nsun_synch on\n", "f", "sun_synch on\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.commands << "keys " << row.keys);
        Screen pressed = render("torus", std::string("max_frames 4\n") + row.commands + "go\n" + row.keys);
        Screen commanded = render("torus", std::string("max_frames 4\n") + row.equivalent + "go\n");
        EXPECT_GT(shape_of(pressed).area, 8000);
        EXPECT_EQ(differing(pressed, commanded), 0);
    }
}

// t and p stop both turns before the first advance, so the solid stays at
// rest: within a few rounded pixels of the command's theta and phi 0 (which
// wrap to a hair above 0), far from where one advance takes it.
TEST(RenderRunTest, TurnKeysStopTheTurnBeforeTheFirstAdvance) {
    for (const char* solid : {"cube", "torus"}) {
        SCOPED_TRACE(solid);
        Screen stopped = render(solid, "max_frames 3\ngo\ntp");
        Screen at_rest = render(solid, "max_frames 3\ntheta 0\nphi 0\ngo\n");
        Screen turned = render(solid, "max_frames 1\ngo\n");
        long area = shape_of(at_rest).area;
        EXPECT_LT(differing(stopped, at_rest), area / 100);
        EXPECT_GT(differing(turned, at_rest), area / 10);
    }
}

TEST(RenderRunTest, ZoomKeysResizeTheSolid) {
    Shape full = shape_of(render("sphere", "max_frames 1\ngo\n"));
    Shape half = shape_of(render("sphere", "max_frames 1\ngo\n-----"));
    Shape again = shape_of(render("sphere", "max_frames 1\ngo\n-----+++++"));
    // Radius 0.99 at zoom 1 gives 216 columns; at 0.49999991, 108.
    EXPECT_NEAR(full.x_max - full.x_min, 215, 2);
    EXPECT_NEAR(half.x_max - half.x_min, 107, 2);
    EXPECT_NEAR(half.y_max - half.y_min, 90, 2);
    EXPECT_EQ(again.x_min, full.x_min);
    EXPECT_EQ(again.x_max, full.x_max);
    EXPECT_EQ(again.area, full.area);
}

const std::string banner = "Kelve 0.8 \xE1\nsee the file kelve.doc for more information\n\n";

// Esc, q and Ctrl+S end an unbounded run with status 0 and no report. Keys
// waiting together are all read at the start of the first frame, so the run
// ends before anything is drawn. Capital Q and an extended key whose scan
// code is q's do not quit.
TEST(RenderRunTest, QuitKeysEndTheRunAtOnce) {
    for (const char* quit : {"\x1b", "q", "\x13"}) {
        SCOPED_TRACE(static_cast<int>(quit[0]));
        std::string png = temp_dir() + "/quit.png";
        ProgramResult run = run_kelver({example("cube")}, std::string("max_frames 0\ngo\nf") + quit + "f",
                                       {"KELVER_CAPTURE=" + png});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, banner + ")max_frames = 0\n)");
        EXPECT_EQ(run.err, "");
        Screen last = read_png(png);
        EXPECT_EQ(last.pixels.size(), static_cast<std::size_t>(width * height));
        EXPECT_EQ(shape_of(last).area, 0);
    }
    for (const std::string& kept : {std::string("Q"), std::string("\0q", 2)}) {
        ProgramResult run = run_kelver({example("cube")}, "max_frames 3\ngo\n" + kept);
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find(" frames / second\n"), std::string::npos);
    }
}

}  // namespace
