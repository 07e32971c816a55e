// The draw passes' faces drawn in horizontal bands of the viewport, one band
// per part, all at once. Each band goes through the faces in model order and
// draws only its own rows of each, so every pixel sees the same writes in the
// same order as when the faces are drawn whole one after another: a tie in
// depth still goes to the later face, and the frame is the same whatever the
// number of bands.
#include <cstdint>

#include "render_internal.h"
#include "params/params.h"
#include "raster/raster.h"
#include "render.h"
#include "scene/scene.h"

namespace {

// What one drawing in bands is made with, handed to every part: how faces
// are chosen and drawn, and which rows each band holds.
struct BandPass {
    bool smooth;
    bool whole_frame;     // each band also clears its rows first and copies them after
    bool by_view;         // faces chosen against the view here, not by their visible mark
    bool culling;         // then faces turned away are left out
    ViewDirection view;
    int parts;
    RowBand rows[max_parts];
    std::uint8_t band_of_row[viewport_height];
};

// Which faces each band draws. The faces are first sorted out in parts, each
// part taking a share of the model: faces[share][band] holds, in model
// order, the faces of that share that reach the band's rows. Taking the
// shares in order then gives a band its faces in model order. Working store
// of every drawing in bands, too large for a stack, written only by the
// sorting parts (each its own share) and read only by the drawing parts.
struct FaceLists {
    std::uint16_t faces[max_parts][max_parts][max_triangles];
    int sizes[max_parts][max_parts];
};

FaceLists face_lists;

// A corner's colour in one face: the product of two bytes fits 16 bits
// unsigned, so the shift gives 0..254.
std::int16_t corner_color(const Triangle& face, const Point& point) {
    return static_cast<std::int16_t>((face.reflectance * point.level) >> 8);
}

// Bands of about equal work, taking the projected points on a row as the
// measure of the work there: a row goes to the band in which the middle of
// its points falls. Every row lies in exactly one band, rows above and below
// the viewport in the first and last; a band can be left without rows.
void cut_bands(BandPass& bands, int parts) {
    bands.parts = parts;
    int total = 0;
    for (int row = 0; row < viewport_height; ++row) total += points_on_row[row];
    for (int band = 0; band < parts; ++band) bands.rows[band] = {1, 0};
    int above = 0;
    for (int row = 0; row < viewport_height; ++row) {
        const int middle = 2 * above + points_on_row[row];  // twice the points above its middle
        int band = total > 0 ? middle * parts / (2 * total) : 0;
        band = band < parts ? band : parts - 1;
        above += points_on_row[row];
        bands.band_of_row[row] = static_cast<std::uint8_t>(band);
        RowBand& rows = bands.rows[band];
        if (rows.first > rows.last) rows.first = static_cast<std::int16_t>(row);
        rows.last = static_cast<std::int16_t>(row);
    }
    bands.rows[bands.band_of_row[0]].first = all_rows.first;
    bands.rows[bands.band_of_row[viewport_height - 1]].last = all_rows.last;
}

// Flat faces lit by the light fixed to the model are chosen here too, and
// marked as the choice falls.
bool drawn(const BandPass& bands, Triangle& face) {
    if (!bands.by_view) return face.visible != 0;
    const bool seen = !bands.culling || faces(face, bands.view);
    if (!bands.smooth) face.visible = seen ? 1 : 0;
    return seen;
}

// A face reaches the rows from its top point's down to the row below its
// bottom point's, which a face of no height draws too.
void sort_part(const BandPass& bands, int share, int parts) {
    const int count = scene.num_triangles;
    const int end = part_share_start(count, share + 1, parts);
    Triangle* const triangles = scene.triangles;
    const Point* const points = scene.points;
    int sizes[max_parts] = {};
    for (int i = part_share_start(count, share, parts); i < end; ++i) {
        Triangle& face = triangles[i];
        if (!drawn(bands, face)) continue;
        const int y0 = points[face.pt0].sy, y1 = points[face.pt1].sy, y2 = points[face.pt2].sy;
        const int top = y0 < y1 ? (y0 < y2 ? y0 : y2) : (y1 < y2 ? y1 : y2);
        const int bottom = y0 > y1 ? (y0 > y2 ? y0 : y2) : (y1 > y2 ? y1 : y2);
        const int last_band = bands.band_of_row[clamp_row(bottom + 1)];
        for (int band = bands.band_of_row[clamp_row(top)]; band <= last_band; ++band)
            face_lists.faces[share][band][sizes[band]++] = static_cast<std::uint16_t>(i);
    }
    for (int band = 0; band < bands.parts; ++band) face_lists.sizes[share][band] = sizes[band];
}

// A face's corners put into the next lane of the batch, corner by corner
// written out, so that nothing of the face goes through memory on the way.
template <bool smooth>
[[gnu::always_inline]] inline void add_corner(TriangleBatch& batch, int k, int i, const Triangle& face,
                                              const Point& p) {
    batch.x[k][i] = p.sx;
    batch.y[k][i] = p.sy;
    batch.z[k][i] = p.sz;
    if constexpr (smooth) batch.c[k][i] = corner_color(face, p);
}

template <bool smooth>
[[gnu::always_inline]] inline void add_face(TriangleBatch& batch, const Triangle& face, const Point* points) {
    const int i = batch.count++;
    add_corner<smooth>(batch, 0, i, face, points[face.pt0]);
    add_corner<smooth>(batch, 1, i, face, points[face.pt1]);
    add_corner<smooth>(batch, 2, i, face, points[face.pt2]);
    batch.color[i] = face.color;
}

template <bool smooth>
void draw_batch(RowBand rows, TriangleBatch& batch) {
    if constexpr (smooth)
        fill_triangles_smooth_rows(rows, batch);
    else
        fill_triangles_flat_rows(rows, batch);
    batch.count = 0;
}

// The band's faces in model order, handed to the raster a batch at a time.
template <bool smooth>
void draw_band(const BandPass& bands, int band) {
    const RowBand rows = bands.rows[band];
    const Triangle* const triangles = scene.triangles;
    const Point* const points = scene.points;
    TriangleBatch batch{};
    for (int share = 0; share < bands.parts; ++share) {
        const std::uint16_t* const list = face_lists.faces[share][band];
        const int size = face_lists.sizes[share][band];
        for (int i = 0; i < size; ++i) {
            add_face<smooth>(batch, triangles[list[i]], points);
            if (batch.count == batch_triangles) draw_batch<smooth>(rows, batch);
        }
    }
    if (batch.count > 0) draw_batch<smooth>(rows, batch);
}

// One band holds every row: each face chosen goes straight into a batch,
// with no lists in between, in model order as the lists would give it. The
// choice is read into locals first: a face's mark, written as it is chosen,
// could be the pass's own flags as far as the compiler knows.
template <bool smooth>
void draw_alone(const BandPass& bands) {
    const BandPass pass = bands;
    Triangle* const triangles = scene.triangles;
    const Point* const points = scene.points;
    const int count = scene.num_triangles;
    TriangleBatch batch{};
    for (int i = 0; i < count; ++i) {
        Triangle& face = triangles[i];
        if (!drawn(pass, face)) continue;
        add_face<smooth>(batch, face, points);
        if (batch.count == batch_triangles) draw_batch<smooth>(pass.rows[0], batch);
    }
    if (batch.count > 0) draw_batch<smooth>(pass.rows[0], batch);
}

void draw_part(const BandPass& bands, int part) {
    const RowBand rows = bands.rows[part];
    if (bands.whole_frame) {
        clear_color_rows(rows);
        clear_depth_rows(rows);
    }
    if (bands.parts == 1 && bands.smooth)
        draw_alone<true>(bands);
    else if (bands.parts == 1)
        draw_alone<false>(bands);
    else if (bands.smooth)
        draw_band<true>(bands, part);
    else
        draw_band<false>(bands, part);
    if (bands.whole_frame) copy_rows_to_screen(rows);
}

}  // namespace

// The rasteriser touches neither the model nor the parameters, so both are
// read once for the pass. A single band needs no sorting.
void draw_faces_in_bands(Shading shading, FaceChoice choice, BandWork work) {
    BandPass bands;
    bands.smooth = shading == Shading::smooth;
    bands.by_view = choice == FaceChoice::by_view;
    bands.whole_frame = work == BandWork::whole_frame;
    bands.culling = params.culling != 0;
    bands.view = view_direction();
    cut_bands(bands, part_count());
    if (bands.parts > 1)
        run_pass(scene.num_triangles, [&bands](int share, int parts) { sort_part(bands, share, parts); });
    run_parts([&bands](int part, int) { draw_part(bands, part); });
}
