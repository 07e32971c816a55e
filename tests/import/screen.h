// Runs of the built programs for the importer's tests: kelver-import itself,
// and kelver drawing a converted scene headless with its screen read back.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/png_image.h"
#include "support/run_program.h"

namespace screen {

constexpr int width = 320;
constexpr int height = 200;
constexpr int viewport_centre_x = 50 + 110;  // the viewport spans columns 50..269
constexpr int viewport_centre_y = 100;

// Runs kelver-import with args.
inline ProgramResult run_import_tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KELVER_IMPORT_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, "");
}

// A captured screen as palette indices, row by row; empty if unreadable.
inline std::vector<unsigned char> read_png(const std::string& path) {
    std::vector<std::uint8_t> indices = read_screen_indices(path);
    return std::vector<unsigned char>(indices.begin(), indices.end());
}

// Runs kelver on scene with the commands (ending in go) and returns the last
// screen; the run must end normally and quietly.
inline std::vector<unsigned char> render(const std::string& scene, const std::string& commands) {
    static int runs = 0;
    const std::string png = temp_dir() + "/screen" + std::to_string(++runs) + ".png";
    ProgramResult run = run_kelver({scene}, commands, {"KELVER_CAPTURE=" + png});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<unsigned char> pixels = read_png(png);
    EXPECT_EQ(pixels.size(), static_cast<std::size_t>(width * height)) << "no capture of " << scene;
    if (pixels.empty()) pixels.assign(width * height, 0);
    return pixels;
}

inline long lit_pixels(const std::vector<unsigned char>& pixels) {
    long lit = 0;
    for (unsigned char p : pixels) lit += p != 0;
    return lit;
}

}  // namespace screen
