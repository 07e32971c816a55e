// kelver-thumbnail: a model drawn by kelver's own renderer from one fixed
// view, cut to the pixels drawn, scaled to the size asked for with the
// screen's 4:3 pixel shape, and written as a PNG that is transparent
// wherever nothing was drawn. Made for file managers' thumbnailer entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int default_thumbnail_size = 256;  // pixels on the longer side
constexpr int max_thumbnail_size = 4096;     // more only enlarges 220x200 pixels further

struct ThumbnailOptions {
    int size = default_thumbnail_size;  // 1..max_thumbnail_size
    const char* input = nullptr;        // mesh file or scene file
    const char* output = nullptr;       // the PNG, written in place
};

extern const char* const thumbnail_usage_text;
extern const char* const thumbnail_help_text;

// Reads the command line (the words after the program's name); "" when it
// is good, else what is wrong with it. Called by main.
std::string parse_thumbnail_options(int argc, char** argv, ThumbnailOptions& options);

// Loads the model into kelver's scene: a mesh file (by its name's ending, as
// kelver decides) through kelver-import, whose notes are kept quiet, or a
// scene file. "" on success, else the one line that says why.
std::string load_thumbnail_model(const char* path);

// Turns the loaded model to the thumbnail's view, centres, sizes and lights
// it as kelver does and draws one smooth frame into the viewport's colour
// and depth buffers. Called once, after load_thumbnail_model.
void draw_thumbnail_view();

// A picture of straight (not premultiplied) RGBA pixels, row by row.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes: r, g, b, a
};

// The viewport pixels the depth buffer marks as drawn, cut to their box and
// scaled so the longer side is size pixels, each viewport pixel 5 wide to 6
// tall as the screen shows it. Grey where the model is, transparent around
// it. False when nothing was drawn.
bool shape_thumbnail(int size, RgbaImage& image);

// The 8-bit grey of a palette entry: the luma of its 6-bit DAC colour.
std::uint8_t grey_of_palette_entry(std::uint8_t entry);

// The image as the bytes of an RGBA PNG file; "" or why it could not be made.
std::string encode_rgba_png(const RgbaImage& image, std::vector<std::uint8_t>& bytes);

// Writes bytes into the file at path, created if missing, else truncated and
// written over in place (never replaced by a renamed file: a thumbnail client
// may read the result through a descriptor it holds). A failed write leaves
// the file empty. "" or the one line that says why.
std::string write_file_in_place(const char* path, const std::vector<std::uint8_t>& bytes);

// The whole run after the command line: load, draw, shape, encode, write.
// Returns the exit status; a failure has written one line on standard error.
int make_thumbnail(const ThumbnailOptions& options);
