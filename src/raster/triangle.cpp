// Triangles: the calls of the draw passes and of one triangle at a time,
// handed to the build of the drawing chosen at start (draw_kernels.h). What
// they draw is the reference rasteriser's triangle (tests/raster/plain_raster.h),
// bit for bit: corners top to bottom, a long and two short edges stepped row
// by row, each row's span pixel by pixel. The four fast paths held to it are
// span_smooth, span_flat, fill_triangles_smooth_rows and
// fill_triangles_flat_rows.
#include <cstdint>

#include "kernels.h"
#include "raster.h"

namespace {

// One triangle as a batch of one.
TriangleBatch batch_of_one(std::int16_t x0, std::int16_t y0, std::int16_t z0, std::int16_t c0, std::int16_t x1,
                           std::int16_t y1, std::int16_t z1, std::int16_t c1, std::int16_t x2, std::int16_t y2,
                           std::int16_t z2, std::int16_t c2, std::int16_t color) {
    TriangleBatch batch{};
    batch.corners[0][0] = {x0, y0, z0, c0};
    batch.corners[1][0] = {x1, y1, z1, c1};
    batch.corners[2][0] = {x2, y2, z2, c2};
    batch.color[0] = color;
    batch.count = 1;
    return batch;
}

}  // namespace

void fill_triangle_smooth(std::int16_t x0, std::int16_t y0, std::int16_t z0, std::int16_t c0, std::int16_t x1,
                          std::int16_t y1, std::int16_t z1, std::int16_t c1, std::int16_t x2, std::int16_t y2,
                          std::int16_t z2, std::int16_t c2) {
    fill_triangle_smooth_rows(all_rows, x0, y0, z0, c0, x1, y1, z1, c1, x2, y2, z2, c2);
}

void fill_triangle_flat(std::int16_t x0, std::int16_t y0, std::int16_t z0, std::int16_t x1, std::int16_t y1,
                        std::int16_t z1, std::int16_t x2, std::int16_t y2, std::int16_t z2, std::int16_t color) {
    fill_triangle_flat_rows(all_rows, x0, y0, z0, x1, y1, z1, x2, y2, z2, color);
}

void fill_triangle_smooth_rows(RowBand band, std::int16_t x0, std::int16_t y0, std::int16_t z0, std::int16_t c0,
                               std::int16_t x1, std::int16_t y1, std::int16_t z1, std::int16_t c1, std::int16_t x2,
                               std::int16_t y2, std::int16_t z2, std::int16_t c2) {
    raster_kernels.fill_triangles_smooth(band, batch_of_one(x0, y0, z0, c0, x1, y1, z1, c1, x2, y2, z2, c2, 0));
}

void fill_triangle_flat_rows(RowBand band, std::int16_t x0, std::int16_t y0, std::int16_t z0, std::int16_t x1,
                             std::int16_t y1, std::int16_t z1, std::int16_t x2, std::int16_t y2, std::int16_t z2,
                             std::int16_t color) {
    raster_kernels.fill_triangles_flat(band, batch_of_one(x0, y0, z0, 0, x1, y1, z1, 0, x2, y2, z2, 0, color));
}

void fill_triangles_smooth_rows(RowBand band, const TriangleBatch& batch) {
    raster_kernels.fill_triangles_smooth(band, batch);
}

void fill_triangles_flat_rows(RowBand band, const TriangleBatch& batch) { raster_kernels.fill_triangles_flat(band, batch); }

void fill_triangles_lit_rows(RowBand band, const TriangleBatch& batch) { raster_kernels.fill_triangles_lit(band, batch); }
