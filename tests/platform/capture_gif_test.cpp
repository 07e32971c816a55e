// Tests of the animated GIF capture, decoded with giflib: frame rectangles,
// timing, looping and colour tables through the capture hooks, and whole runs
// checked frame by frame against the per-frame PNG capture of the same run.
#ifdef KELVER_HAVE_GIF

#include <gtest/gtest.h>

#include <gif_lib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "support/png_image.h"
#include "support/run_program.h"

namespace {

constexpr int dac_bytes = dac_entries * 3;

// A screen as a viewer shows it: palette indices and the 8-bit r g b table.
struct IndexedScreen {
    std::vector<std::uint8_t> indices;  // screen_bytes
    std::vector<std::uint8_t> palette;  // dac_bytes, r g b per entry
};

// One decoded frame: how it was stored, and the canvas after drawing it.
struct GifFrame {
    int left, top, width, height;
    bool local_table;
    GraphicsControlBlock control;
    IndexedScreen canvas;      // indices composited so far, with this frame's table
    std::vector<std::uint8_t> colours;  // the composited canvas in r g b, as each frame painted it
};

struct DecodedGif {
    std::string version;  // "GIF89a"
    int width, height;
    std::vector<std::uint8_t> global_palette;
    bool loops_for_ever;  // NETSCAPE2.0 with repeat count 0
    std::vector<GifFrame> frames;
};

std::vector<std::uint8_t> table_bytes(const ColorMapObject* map) {
    std::vector<std::uint8_t> bytes;
    for (int e = 0; e < map->ColorCount; ++e)
        bytes.insert(bytes.end(), {map->Colors[e].Red, map->Colors[e].Green, map->Colors[e].Blue});
    return bytes;
}

// The loop extension precedes the first image: an application block named
// NETSCAPE2.0, then a sub-block 1, count low, count high.
bool loops_for_ever(const SavedImage& first) {
    for (int b = 0; b + 1 < first.ExtensionBlockCount; ++b) {
        const ExtensionBlock& name = first.ExtensionBlocks[b];
        const ExtensionBlock& data = first.ExtensionBlocks[b + 1];
        if (name.Function == APPLICATION_EXT_FUNC_CODE && name.ByteCount == 11 &&
            std::memcmp(name.Bytes, "NETSCAPE2.0", 11) == 0)
            return data.ByteCount == 3 && data.Bytes[0] == 1 && data.Bytes[1] == 0 && data.Bytes[2] == 0;
    }
    return false;
}

// Paints image i over the canvas of the frame before (a do-not-dispose
// sequence); false when its rectangle leaves the screen.
bool composite(GifFileType* gif, int i, GifFrame& frame, const GifFrame* before) {
    const SavedImage& image = gif->SavedImages[i];
    const GifImageDesc& desc = image.ImageDesc;
    frame = before ? *before : GifFrame{};
    frame.left = desc.Left, frame.top = desc.Top, frame.width = desc.Width, frame.height = desc.Height;
    frame.local_table = desc.ColorMap != nullptr;
    if (DGifSavedExtensionToGCB(gif, i, &frame.control) != GIF_OK) frame.control = {};
    if (desc.Left < 0 || desc.Top < 0 || desc.Left + desc.Width > screen_width ||
        desc.Top + desc.Height > screen_height)
        return false;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    frame.canvas.palette = table_bytes(map);
    frame.canvas.indices.resize(screen_bytes);
    frame.colours.resize(screen_bytes * 3);
    for (int y = 0; y < desc.Height; ++y)
        for (int x = 0; x < desc.Width; ++x) {
            const GifByteType index = image.RasterBits[y * desc.Width + x];
            const int at = (desc.Top + y) * screen_width + desc.Left + x;
            frame.canvas.indices[at] = index;
            const GifColorType colour = map->Colors[index];
            frame.colours[at * 3] = colour.Red, frame.colours[at * 3 + 1] = colour.Green;
            frame.colours[at * 3 + 2] = colour.Blue;
        }
    return true;
}

// Decodes the whole file; false with giflib's reason when it is not a
// complete GIF.
bool decode_gif(const std::string& path, DecodedGif& out, std::string& why) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) {
        why = GifErrorString(error);
        return false;
    }
    bool ok = DGifSlurp(gif) == GIF_OK && gif->SColorMap && gif->ImageCount > 0;
    if (!ok) why = gif->Error ? GifErrorString(gif->Error) : "no colour table or no image";
    // giflib reads up to the last image; a complete file also ends in the
    // trailer byte.
    const std::string bytes = read_file(path);
    if (ok && bytes.back() != ';') {
        ok = false;
        why = "no trailer";
    }
    if (ok) {
        out.version = bytes.substr(0, 6);
        out.width = gif->SWidth, out.height = gif->SHeight;
        out.global_palette = table_bytes(gif->SColorMap);
        out.loops_for_ever = loops_for_ever(gif->SavedImages[0]);
        out.frames.resize(static_cast<std::size_t>(gif->ImageCount));
        for (int i = 0; ok && i < gif->ImageCount; ++i)
            ok = composite(gif, i, out.frames[i], i ? &out.frames[i - 1] : nullptr);
        if (!ok) why = "a frame leaves the screen";
    }
    DGifCloseFile(gif, &error);
    return ok;
}

// Decodes a capture of the screen: palette indices and the PLTE as r g b.
bool read_png(const std::string& path, IndexedScreen& image) {
    PngImage png;
    if (!read_png(path, png) || png.width != screen_width || png.height != screen_height || png.indices.empty())
        return false;
    image.indices = png.indices;
    image.palette.clear();
    for (const PaletteColor& entry : png.palette) image.palette.insert(image.palette.end(), {entry.red, entry.green, entry.blue});
    return true;
}

// The 8-bit table a 6-bit DAC should give: round(v * 255 / 63).
std::vector<std::uint8_t> scaled(const std::vector<std::uint8_t>& dac) {
    std::vector<std::uint8_t> table;
    for (std::uint8_t v : dac) table.push_back(static_cast<std::uint8_t>(std::lround(v * 255.0 / 63.0)));
    return table;
}

// The screen in r g b through a table.
std::vector<std::uint8_t> colours_of(const IndexedScreen& screen) {
    std::vector<std::uint8_t> colours;
    for (std::uint8_t index : screen.indices)
        colours.insert(colours.end(), screen.palette.begin() + index * 3, screen.palette.begin() + index * 3 + 3);
    return colours;
}

// The first byte where two images differ, or -1; keeps failures readable.
long first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) return 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    return -1;
}

// What a decoded frame shows against the screen it should be: the same
// indices, the same table, and so the same colours on every pixel.
void expect_shows(const GifFrame& frame, const IndexedScreen& expected) {
    EXPECT_EQ(first_difference(frame.canvas.indices, expected.indices), -1) << "index differs at this byte";
    EXPECT_EQ(first_difference(frame.canvas.palette, expected.palette), -1) << "table differs at this byte";
    EXPECT_EQ(first_difference(frame.colours, colours_of(expected)), -1) << "colour differs at this byte";
}

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

long file_size(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

std::string fresh_dir(const std::string& name) {
    const std::string path = temp_dir() + "/" + name;
    mkdir(path.c_str(), 0755);
    return path;
}

// ---- Through the capture hooks ---------------------------------------------

// A grey ramp with a tint in blue, so every entry differs.
std::vector<std::uint8_t> ramp_dac() {
    std::vector<std::uint8_t> dac(dac_bytes);
    for (int e = 0; e < dac_entries; ++e) {
        dac[e * 3] = dac[e * 3 + 1] = static_cast<std::uint8_t>(e / 4);
        dac[e * 3 + 2] = static_cast<std::uint8_t>((e / 4 + e % 4) & 63);
    }
    return dac;
}

void fill(std::vector<std::uint8_t>& screen, ScreenRect r, int seed) {
    for (int y = r.y_min; y <= r.y_max; ++y)
        for (int x = r.x_min; x <= r.x_max; ++x)
            screen[y * screen_width + x] = static_cast<std::uint8_t>(x * 3 + y * 5 + seed);
}

// Records frames through the hooks and keeps what each should show.
struct Recording {
    std::string path;
    std::vector<std::uint8_t> screen = std::vector<std::uint8_t>(screen_bytes, 0);
    std::vector<IndexedScreen> shown;
};

void start(Recording& rec, const std::string& path) {
    rec.path = path;
    char why[300] = "";
    ASSERT_TRUE(capture_configure(path.c_str(), why, sizeof why)) << why;
    ASSERT_TRUE(capture_start(why, sizeof why)) << why;
}

void frame(Recording& rec, const std::vector<std::uint8_t>& dac, ScreenRect changed) {
    capture_frame(rec.screen.data(), dac.data(), changed);
    rec.shown.push_back({rec.screen, scaled(dac)});
}

void finish(Recording& rec, DecodedGif& gif) {
    capture_finish(rec.screen.data(), ramp_dac().data());
    std::string why;
    ASSERT_TRUE(decode_gif(rec.path, gif, why)) << why;
    ASSERT_EQ(gif.frames.size(), rec.shown.size());
}

struct RectCase {
    const char* name;
    ScreenRect drawn;    // pixels changed this frame (may be empty)
    ScreenRect changed;  // the rectangle handed to the hook
    int left, top, width, height;  // the frame as stored
};

TEST(GifCapture, FirstFrameWholeThenOnlyTheChangedRectangle) {
    const RectCase cases[] = {
        {"first frame", {50, 0, 269, 199}, {50, 0, 269, 199}, 0, 0, 320, 200},
        {"a box", {60, 20, 99, 59}, {60, 20, 99, 59}, 60, 20, 40, 40},
        {"one column", {150, 10, 150, 150}, {150, 10, 150, 150}, 150, 10, 1, 141},
        {"one pixel at the far corner", {319, 199, 319, 199}, {319, 199, 319, 199}, 319, 199, 1, 1},
        {"nothing changed", {1, 1, 0, 0}, {1050, 1000, -950, -1000}, 0, 0, 1, 1},
        {"beyond the screen, kept inside", {0, 0, 319, 199}, {-5, -3, 400, 250}, 0, 0, 320, 200},
    };
    Recording rec;
    ASSERT_NO_FATAL_FAILURE(start(rec, fresh_dir("gif-rects") + "/rects.gif"));
    const std::vector<std::uint8_t> dac = ramp_dac();
    int seed = 0;
    for (const RectCase& c : cases) {
        fill(rec.screen, c.drawn, seed += 17);
        frame(rec, dac, c.changed);
    }
    DecodedGif gif;
    ASSERT_NO_FATAL_FAILURE(finish(rec, gif));
    EXPECT_EQ(gif.version, "GIF89a");
    EXPECT_EQ(gif.width, 320);
    EXPECT_EQ(gif.height, 200);
    EXPECT_TRUE(gif.loops_for_ever);
    EXPECT_EQ(gif.global_palette, scaled(dac));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const GifFrame& f = gif.frames[i];
        EXPECT_EQ(f.left, cases[i].left);
        EXPECT_EQ(f.top, cases[i].top);
        EXPECT_EQ(f.width, cases[i].width);
        EXPECT_EQ(f.height, cases[i].height);
        EXPECT_FALSE(f.local_table);
        EXPECT_EQ(f.control.DelayTime, 3);
        EXPECT_EQ(f.control.DisposalMode, DISPOSE_DO_NOT);
        EXPECT_EQ(f.control.TransparentColor, NO_TRANSPARENT_COLOR);
        expect_shows(f, rec.shown[i]);
    }
}

// The scaling by hand: 1 -> 4.05 -> 4, 32 -> 129.52 -> 130, 62 -> 250.95 -> 251,
// 31 -> 125.48 -> 125.
TEST(GifCapture, GlobalTableIsTheDacAtTheFirstFrame) {
    std::vector<std::uint8_t> dac(dac_bytes, 0);
    const std::uint8_t entries[] = {1, 32, 62, 63, 0, 31};
    std::copy(std::begin(entries), std::end(entries), dac.begin() + 3);
    Recording rec;
    ASSERT_NO_FATAL_FAILURE(start(rec, fresh_dir("gif-global") + "/global.gif"));
    frame(rec, dac, {0, 0, 319, 199});
    DecodedGif gif;
    ASSERT_NO_FATAL_FAILURE(finish(rec, gif));
    const std::uint8_t expected[] = {0, 0, 0, 4, 130, 251, 255, 0, 125};
    EXPECT_EQ(std::vector<std::uint8_t>(gif.global_palette.begin(), gif.global_palette.begin() + 9),
              std::vector<std::uint8_t>(std::begin(expected), std::end(expected)));
}

// A DAC that changes recolours the whole screen, so that frame is stored
// whole; a frame whose DAC is not the first one's carries its own table.
TEST(GifCapture, ChangedDacGivesALocalTableAndAWholeFrame) {
    const std::vector<std::uint8_t> first = ramp_dac();
    std::vector<std::uint8_t> brighter = first, redder = first;
    for (int e = 0; e < dac_entries; ++e) brighter[e * 3 + 1] = static_cast<std::uint8_t>((first[e * 3 + 1] + 9) & 63);
    redder[7 * 3] = 63;
    const struct {
        const char* name;
        const std::vector<std::uint8_t>* dac;
        bool whole, local_table;
    } steps[] = {
        {"first", &first, true, false},
        {"dac changed", &brighter, true, true},
        {"same changed dac", &brighter, false, true},
        {"another dac", &redder, true, true},
        {"back to the first dac", &first, true, false},
        {"first dac again", &first, false, false},
    };
    Recording rec;
    ASSERT_NO_FATAL_FAILURE(start(rec, fresh_dir("gif-dac") + "/dac.gif"));
    const ScreenRect box = {100, 50, 139, 89};
    fill(rec.screen, {0, 0, 319, 199}, 1);
    int seed = 0;
    for (const auto& step : steps) {
        fill(rec.screen, box, seed += 3);
        frame(rec, *step.dac, box);
    }
    DecodedGif gif;
    ASSERT_NO_FATAL_FAILURE(finish(rec, gif));
    EXPECT_EQ(gif.global_palette, scaled(first));
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].name);
        const GifFrame& f = gif.frames[i];
        EXPECT_EQ(f.width * f.height, steps[i].whole ? screen_bytes : 40 * 40);
        EXPECT_EQ(f.local_table, steps[i].local_table);
        expect_shows(f, rec.shown[i]);
    }
}

TEST(GifCapture, FileTakesThePermissionsTheUmaskLeaves) {
    const std::string dir = fresh_dir("gif-modes");
    for (mode_t mask : {022, 077, 0}) {
        SCOPED_TRACE(mask);
        const mode_t old = umask(mask);
        Recording rec;
        start(rec, dir + "/m" + std::to_string(mask) + ".gif");
        umask(old);
        ASSERT_FALSE(HasFatalFailure());
        frame(rec, ramp_dac(), {0, 0, 319, 199});
        capture_finish(rec.screen.data(), ramp_dac().data());
        struct stat info {};
        ASSERT_EQ(stat(rec.path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
    }
}

// The old file keeps its name, whole, until the new one is complete.
TEST(GifCapture, ExistingFileIsReplacedOnlyWhenCompleteAndNoFrameLeavesItAlone) {
    const std::string dir = fresh_dir("gif-replace");
    const std::string old_bytes(200000, 'x');
    const std::string path = write_temp_file("gif-replace/old.gif", old_bytes);
    Recording rec;
    ASSERT_NO_FATAL_FAILURE(start(rec, path));
    frame(rec, ramp_dac(), {0, 0, 319, 199});
    EXPECT_TRUE(read_file(path) == old_bytes) << "untouched while frames are written";
    EXPECT_EQ(staged_files(path).size(), 1u);
    DecodedGif gif;
    ASSERT_NO_FATAL_FAILURE(finish(rec, gif));
    EXPECT_LT(file_size(path), 200000);
    EXPECT_TRUE(staged_files(path).empty());

    const std::string kept = write_temp_file("gif-replace/kept.gif", old_bytes);
    Recording empty;
    ASSERT_NO_FATAL_FAILURE(start(empty, dir + "/empty.gif"));
    capture_finish(empty.screen.data(), ramp_dac().data());
    EXPECT_FALSE(exists(empty.path)) << "a GIF of no frame shows nothing";
    EXPECT_TRUE(staged_files(empty.path).empty());
    Recording none;
    ASSERT_NO_FATAL_FAILURE(start(none, kept));
    capture_finish(none.screen.data(), ramp_dac().data());
    EXPECT_TRUE(read_file(kept) == old_bytes) << "nor does it replace one";
}

TEST(GifCapture, PathThatCannotBeCreatedFailsAtStart) {
    const std::string path = temp_dir() + "/no/such/dir/out.gif";
    char why[300] = "";
    ASSERT_TRUE(capture_configure(path.c_str(), why, sizeof why));
    EXPECT_FALSE(capture_start(why, sizeof why));
    EXPECT_EQ(std::string(why), "cannot create " + path + ": No such file or directory");
    capture_finish(nullptr, nullptr);  // nothing started: touches nothing
}

// A file size limit refuses the bytes past it, as a full disk would: the
// failure is told once with its errno, the partial file goes, and the frames
// still to come are let go.
TEST(GifCapture, WriteFailureIsReportedOnceAndRemovesThePartialFile) {
    const std::string path = fresh_dir("gif-full") + "/full.gif";
    Recording rec;
    ASSERT_NO_FATAL_FAILURE(start(rec, path));
    rlimit old_limit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const rlimit small {4096, old_limit.rlim_max};
    const sighandler_t old_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i) {
        fill(rec.screen, {0, 0, 319, 199}, i * 11);
        capture_frame(rec.screen.data(), ramp_dac().data(), {0, 0, 319, 199});
    }
    capture_finish(rec.screen.data(), ramp_dac().data());
    const std::string err = testing::internal::GetCapturedStderr();
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(err, "kelver: KELVER_CAPTURE: cannot write " + path + ": File too large; the GIF is not saved\n");
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(staged_files(path).empty());
    EXPECT_TRUE(capture_failed());
}

// ---- Whole runs ------------------------------------------------------------

std::vector<std::string> scene(const char* name) { return {source_path(std::string("examples/") + name)}; }

// The GIF of a bounded run holds the same screens as its per-frame PNGs.
TEST(GifCaptureRun, FramesEqualThePerFramePngsOfTheSameRun) {
    const std::string dir = fresh_dir("gif-run");
    constexpr int frames = 12;
    const std::string script =
        "render_mode smooth\ntheta_step 0.3\nphi_step 0.15\nmax_frames " + std::to_string(frames) + "\ngo\n";
    ProgramResult gif_run = run_kelver(scene("sphere.scene"), script, {"KELVER_CAPTURE=" + dir + "/run.gif"});
    ASSERT_EQ(gif_run.status, 0) << gif_run.err;
    ProgramResult png_run = run_kelver(scene("sphere.scene"), script, {"KELVER_CAPTURE=" + dir + "/f%02d.png"});
    ASSERT_EQ(png_run.status, 0) << png_run.err;
    EXPECT_EQ(gif_run.err, "");

    DecodedGif gif;
    std::string why;
    ASSERT_TRUE(decode_gif(dir + "/run.gif", gif, why)) << why;
    ASSERT_EQ(gif.frames.size(), static_cast<std::size_t>(frames));
    EXPECT_EQ(gif.width, 320);
    EXPECT_EQ(gif.height, 200);
    int partial = 0;
    for (int i = 0; i < frames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        char name[32];
        std::snprintf(name, sizeof name, "/f%02d.png", i + 1);
        IndexedScreen png;
        ASSERT_TRUE(read_png(dir + name, png));
        EXPECT_EQ(gif.global_palette, png.palette);
        expect_shows(gif.frames[i], png);
        partial += gif.frames[i].width * gif.frames[i].height < screen_bytes;
    }
    EXPECT_EQ(partial, frames - 1) << "every frame after the first stores a rectangle";
}

TEST(GifCaptureRun, HundredFramesOfTheLargestExampleStayUnderOneMebibyte) {
    const std::string path = fresh_dir("gif-torus") + "/torus.gif";
    ProgramResult run = run_kelver(scene("torus.scene"), "max_frames 100\ngo\n", {"KELVER_CAPTURE=" + path});
    ASSERT_EQ(run.status, 0) << run.err;
    DecodedGif gif;
    std::string why;
    ASSERT_TRUE(decode_gif(path, gif, why)) << why;
    EXPECT_EQ(gif.frames.size(), 100u);
    EXPECT_LT(file_size(path), 1L << 20);
}

// Ctrl-C in an unbounded run still closes the file: it decodes whole, and is
// byte for byte the GIF of a bounded run of as many frames.
TEST(GifCaptureRun, BreakDuringAnUnboundedRunLeavesACompleteFile) {
    const std::string dir = fresh_dir("gif-break");
    const std::string path = dir + "/unbounded.gif";
    // Some frames have reached the temporary file (or the file, were it
    // written in place) when it has grown past the first frame.
    const auto frames_written = [&](const ProgramResult&) {
        std::vector<std::string> written = staged_files(path);
        written.push_back(path);
        for (const std::string& file : written)
            if (file_size(file) > 20000) return true;
        return false;
    };
    ProgramResult run =
        run_kelver_signalled(scene("cube.scene"), "go\n", {"KELVER_CAPTURE=" + path}, frames_written, SIGINT);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("^C - aborting..."), std::string::npos) << run.err;
    DecodedGif gif;
    std::string why;
    ASSERT_TRUE(decode_gif(path, gif, why)) << why;
    const std::size_t frames = gif.frames.size();
    ASSERT_GT(frames, 1u);
    ASSERT_LT(frames, 32768u) << "more than one bounded run can draw";

    const std::string bounded = dir + "/bounded.gif";
    ProgramResult again = run_kelver(scene("cube.scene"), "max_frames " + std::to_string(frames) + "\ngo\n",
                                     {"KELVER_CAPTURE=" + bounded});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(read_file(path) == read_file(bounded)) << frames << " frames";
}

TEST(GifCaptureRun, UncreatablePathEndsWithStatusOneBeforeRendering) {
    const std::string missing = temp_dir() + "/absent/out.gif";
    ProgramResult run = run_kelver(scene("cube.scene"), "max_frames 1\ngo\n", {"KELVER_CAPTURE=" + missing});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kelver: KELVER_CAPTURE: cannot create " + missing + ": No such file or directory\n");
    EXPECT_EQ(run.out.find("frames / second"), std::string::npos);
}

}  // namespace

#endif  // KELVER_HAVE_GIF
