// All drawing into the off-screen image happens here: the colour and depth
// buffers of the 220x200 viewport, z-buffered spans, triangle scan conversion,
// the region clear and the copy to the screen, and the grey palette. The other
// subsystems only know columns, rows, depths and colours.
//
// What the drawing means is written out plainly, pixel by pixel from the
// steppers below, in the reference rasteriser tests/raster/plain_raster.h.
// The four fast paths, span_smooth, span_flat, fill_triangles_smooth_rows and
// fill_triangles_flat_rows (and the one-triangle calls made of them), in
// every build of the drawing, must equal it bit for bit.
#pragma once

#include <cstdint>

constexpr int viewport_width = 220;
constexpr int viewport_height = 200;
constexpr int viewport_left = 50;  // screen column of viewport column 0
constexpr int color_buffer_bytes = viewport_width * viewport_height;
constexpr std::int16_t depth_clear = 0;  // behind every depth drawn (all are negative)

// An inclusive rectangle of viewport pixels; y_min > y_max covers no row.
struct ScreenBox {
    std::int16_t x_min, y_min, x_max, y_max;
};
// Drops out of every union: minima of 1000, maxima of -1000.
constexpr ScreenBox empty_box = {1000, 1000, -1000, -1000};

using ColorBuffer = std::uint8_t*;   // 44000 palette indices, 220 per row
using DepthBuffer = std::int16_t**;  // 200 separate rows of 220 depths

extern ColorBuffer color_buffer;
extern DepthBuffer depth_buffer;

extern ScreenBox frame_box;  // this frame's projected points, then widened by 1
extern ScreenBox prev_box;   // the widened frame_box of the frame before
extern ScreenBox clear_box;  // cleared in both buffers and copied this frame

// Allocates row_count separate rows of row_length depths and the table that
// points to them. On failure ends the process with status 1, silently.
DepthBuffer alloc_depth_rows(std::int16_t row_count, std::int16_t row_length);

// Allocates the 44000-byte colour buffer; on failure writes
// "malloc failed...\n" and ends with status 1.
ColorBuffer alloc_color_buffer();

// Switches to mode 13h and loads the 252-entry grey ramp into the DAC.
void init_video();

// ---- Spans and steppers -------------------------------------------------

// Spreads a change over count steps with one division at set-up and only
// additions and comparisons per step.
struct Stepper {
    std::int16_t count;       // steps the change is spread over
    std::int16_t quotient;    // the ordinary step
    std::int16_t carry_step;  // quotient +- 1, toward the sign of the change
    std::int16_t remainder;   // what the ordinary steps leave over, as |r|
    std::int16_t error;       // accumulator; starts at remainder / 2
};

enum class CarryRule {
    strict,     // carry when error > count (spans, smooth triangles)
    inclusive,  // carry when error >= count (flat triangle edges)
};

// A change of delta spread over count steps (0 or more); a count of 0 gives a
// zero stepper. Inline, as every span sets up one or two. The division runs
// only when the change is larger than the count; a change of at most count
// units moves by carries alone. The error term starts at half the remainder
// (not half the count), which is what makes a strict stepper fall one unit
// short at its far end when the remainder is 1. Always inline, like the
// step below: each instruction set's build of the drawing has its own copy.
[[gnu::always_inline]] inline Stepper stepper_setup(std::int16_t delta, std::int16_t count) {
    if (count == 0) return Stepper{0, 0, 0, 0, 0};
    int quotient = 0;
    int rest = delta;
    if ((delta < 0 ? -delta : delta) > count) {
        quotient = delta / count;  // toward zero, so rest has the sign of delta
        rest = delta - quotient * count;
    }
    const int negative = rest < 0;  // the carry steps toward the sign of the change
    Stepper stepper;
    stepper.count = count;
    stepper.quotient = static_cast<std::int16_t>(quotient);
    stepper.carry_step = static_cast<std::int16_t>(quotient + 1 - 2 * negative);
    stepper.remainder = static_cast<std::int16_t>(negative ? -rest : rest);
    stepper.error = static_cast<std::int16_t>(stepper.remainder / 2);  // remainder >= 0: rounds down
    return stepper;
}

// Moves value by one step under the rule and updates the error term.
std::int16_t stepper_advance(Stepper& stepper, std::int16_t value, CarryRule rule);

// stepper_advance with the rule fixed at compile time, inline so that the span
// and edge loops cost no call per pixel or row. The error and the value wrap
// as 16-bit integers do. A carry is as good as random from step to step, so it
// selects by masks rather than a branch. A zero stepper never moves under
// either rule: its carry_step is 0 too.
template <CarryRule rule>
[[gnu::always_inline]] inline std::int16_t stepper_step(Stepper& stepper, std::int16_t value) {
    const auto error = static_cast<std::int16_t>(stepper.error + stepper.remainder);
    const int carry = rule == CarryRule::strict ? error > stepper.count : error >= stepper.count;  // 0 or 1
    stepper.error = static_cast<std::int16_t>(error - (stepper.count & -carry));
    const int step = stepper.quotient + ((stepper.carry_step - stepper.quotient) & -carry);
    return static_cast<std::int16_t>(value + step);
}

// One row of pixels under the depth test, both ends drawn, in either order.
void span_smooth(std::int16_t x0, std::int16_t z0, std::int16_t c0, std::int16_t x1, std::int16_t z1,
                 std::int16_t c1, std::int16_t y);
void span_flat(std::int16_t x0, std::int16_t z0, std::int16_t x1, std::int16_t z1, std::int16_t color,
               std::int16_t y);

// One triangle, row by row from the top; vertices are whole pixels.
void fill_triangle_smooth(std::int16_t x0, std::int16_t y0, std::int16_t z0, std::int16_t c0, std::int16_t x1,
                          std::int16_t y1, std::int16_t z1, std::int16_t c1, std::int16_t x2, std::int16_t y2,
                          std::int16_t z2, std::int16_t c2);
void fill_triangle_flat(std::int16_t x0, std::int16_t y0, std::int16_t z0, std::int16_t x1, std::int16_t y1,
                        std::int16_t z1, std::int16_t x2, std::int16_t y2, std::int16_t z2, std::int16_t color);

// Rows first..last of the viewport, both included.
struct RowBand {
    std::int16_t first, last;
};
constexpr RowBand all_rows = {-32768, 32767};

// The region operations on the rows of one band only, so that each band of a
// frame is cleared, drawn and copied by the core that draws it. The copy
// leaves the status port alone.
void clear_color_rows(RowBand rows);
void clear_depth_rows(RowBand rows);
void copy_rows_to_screen(RowBand rows);

// The same triangles drawn on the rows of one band only: each row drawn is
// the one the whole triangle draws there, so a frame drawn band by band, on
// several cores at once, is the frame drawn whole.
void fill_triangle_smooth_rows(RowBand band, std::int16_t x0, std::int16_t y0, std::int16_t z0, std::int16_t c0,
                               std::int16_t x1, std::int16_t y1, std::int16_t z1, std::int16_t c1, std::int16_t x2,
                               std::int16_t y2, std::int16_t z2, std::int16_t c2);
void fill_triangle_flat_rows(RowBand band, std::int16_t x0, std::int16_t y0, std::int16_t z0, std::int16_t x1,
                             std::int16_t y1, std::int16_t z1, std::int16_t x2, std::int16_t y2, std::int16_t z2,
                             std::int16_t color);

// Up to sixteen triangles drawn one after another, in the order given, as
// the calls above would draw them one by one on the rows of the band; their
// set-ups are made all at once, one triangle to a lane. Corner k of triangle
// i is corners[k][i]; a flat triangle's colour is color[i] and its corners'
// c are not read. The draw passes fill a batch face by face, each corner
// copied whole, eight bytes, from its point's projection.
constexpr int batch_triangles = 16;
struct BatchCorner {
    std::int16_t x, y, z, c;  // column, row, depth, colour
};
struct TriangleBatch {
    BatchCorner corners[3][batch_triangles];
    std::int16_t color[batch_triangles];
    std::uint16_t reflectance[batch_triangles];  // read only by fill_triangles_lit_rows
    int count;  // triangles 0..count-1 are drawn
};
void fill_triangles_smooth_rows(RowBand band, const TriangleBatch& batch);
void fill_triangles_flat_rows(RowBand band, const TriangleBatch& batch);
// Smooth triangles whose corners' c hold light levels, 0..255: a corner's
// colour is its level times its triangle's reflectance (0..255), shifted
// down 8, formed in the set-up's lanes.
void fill_triangles_lit_rows(RowBand band, const TriangleBatch& batch);

// ---- For tests and benchmarks ---------------------------------------------

// The region operations, each reading clear_box only: what a frame's bands
// do row by row (clear_color_rows, clear_depth_rows, copy_rows_to_screen),
// done for the whole region at once.
void clear_color_region();
void clear_depth_region();
void copy_region_to_screen();

// The drawing is built for each instruction set the program can choose
// ("baseline", and on x86-64 "v3" for AVX2 and "v4" for AVX-512), and the
// widest the processor has is chosen at start. Every build draws the same
// bytes. The environment variable KELVER_RASTER_PATH, which only tests and
// benchmarks set, asks for one by name; a build the processor lacks is never
// chosen.
const char* raster_path();                       // the build in use
bool raster_path_runs_here(const char* name);    // built, and the processor has it
