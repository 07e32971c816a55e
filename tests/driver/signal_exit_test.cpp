// Ctrl-C, SIGTERM and SIGHUP while the model turns end the run as a break
// does: status 0, "^C - aborting...\n", no report, and a capture that is
// complete, whether one PNG per frame or the last screen.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "support/run_program.h"

namespace {

const std::string banner = "Kelve 0.8 \xE1\nsee the file kelve.doc for more information\n\n";

struct Signal {
    const char* name;
    int number;
};
constexpr Signal signals[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// True when the file is a whole 320x200 PNG: every row decodes and the end
// chunk follows with sound checksums.
bool complete_png(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const bool screen_sized = png_get_image_width(png, info) == 320 && png_get_image_height(png, info) == 200;
    png_set_expand(png);  // indexed to RGB, so every row has a known size
    png_read_update_info(png, info);
    std::vector<png_byte> row(png_get_rowbytes(png, info));
    for (int y = 0; y < 200 && screen_sized; ++y) png_read_row(png, row.data(), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return screen_sized;
}

std::string frame_file(const std::string& folder, int number) {
    char name[32];
    std::snprintf(name, sizeof name, "/f%04d.png", number);
    return folder + name;
}

TEST(SignalExitTest, SignalDuringRenderingLeavesEveryFrameFileWhole) {
    for (const Signal& signal : signals) {
        SCOPED_TRACE(signal.name);
        const std::string folder = temp_dir() + "/frames-" + signal.name;
        std::filesystem::create_directories(folder);
        // The third frame's file exists once two frames are on disk; the
        // signal is then taken at a frame's key test, between two files.
        auto third_frame = [&](const ProgramResult&) { return exists(frame_file(folder, 3)); };
        ProgramResult run = run_kelver_signalled({source_path("examples/torus.scene")}, "go\n",
                                                 {"KELVER_CAPTURE=" + folder + "/f%04d.png"}, third_frame,
                                                 signal.number);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "^C - aborting...\n");
        EXPECT_EQ(run.out, banner + ")");
        int frames = 0;
        while (exists(frame_file(folder, frames + 1))) ++frames;
        EXPECT_GE(frames, 3);
        for (int number = 1; number <= frames; ++number)
            EXPECT_TRUE(complete_png(frame_file(folder, number))) << "frame " << number;
    }
}

TEST(SignalExitTest, SignalDuringRenderingWritesTheLastScreenWhole) {
    for (const Signal& signal : signals) {
        SCOPED_TRACE(signal.name);
        const std::string path = temp_dir() + "/last-" + signal.name + ".png";
        // The file is made when the screen enters graphics mode and written
        // when it leaves.
        auto rendering = [&](const ProgramResult&) { return exists(path); };
        ProgramResult run = run_kelver_signalled({source_path("examples/torus.scene")}, "go\n",
                                                 {"KELVER_CAPTURE=" + path}, rendering, signal.number);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "^C - aborting...\n");
        EXPECT_EQ(run.out, banner + ")");
        EXPECT_TRUE(complete_png(path));
    }
}

}  // namespace
