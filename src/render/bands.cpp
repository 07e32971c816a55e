// The draw passes' faces drawn in horizontal bands of the viewport, all at
// once. Each band goes through the faces in model order and draws only its
// own rows of each, so every pixel sees the same writes in the same order as
// when the faces are drawn whole one after another: a tie in depth still goes
// to the later face, and the frame is the same whatever the number of bands
// and whichever part draws which.
//
// The rows are cut into one region per part, of about equal work by the last
// frames' faces and times, and each region into two bands. A part takes the bands of
// its own region that no other part has taken, all at once, so that a face
// crossing their inner edge is set up once; then it takes, one at a time, the
// bands of regions whose parts have not begun (a part whose thread waits for
// a core), so that no region waits for a late part. The cuts stay from frame
// to frame, so that each core keeps drawing the same rows of the buffers,
// and move only when the regions of the last frame took unequal times; they
// move to where the faces' rows, weighed by what rows have been costing in
// time, give equal work.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "face_lanes.h"
#include "render_internal.h"
#include "params/params.h"
#include "raster/raster.h"
#include "render.h"
#include "scene/scene.h"

namespace {

constexpr int most_bands_per_part = 8;  // set_bands_per_part's most
constexpr int max_bands = max_parts * most_bands_per_part;
// Bands per region: a part late to its region leaves half of it to a part
// that finished its own. More bands even out unequal regions only by their
// faces set up in two bands, which costs more than the regions' inequality.
constexpr int default_bands_per_part = 2;
// The work of a face measured in rows drawn: its set-up costs about as much
// as this many of its rows.
constexpr int set_up_rows = 4;
// Cuts move when one region took longer than the regions' mean by more than
// this part of it in the last frame: on idle cores, in about a third of the
// frames of a turning torus. A move costs a few microseconds of the calling
// thread's time; a tighter bound moved them in most frames for little
// better balance.
constexpr double off_balance = 0.2;
// A row's work weighs at most this many times more, or less, than its faces'
// rows say.
constexpr double most_weight = 2.0;

int bands_per_part_wanted = 0;  // set_bands_per_part's count; 0 for the default

// Where the frame's rows are cut, kept from frame to frame, and the last
// frame's work on each row and times of the bands, by which the cuts are
// judged and moved.
struct BandCuts {
    int regions = 0;         // one per part; 0 until the first cut
    int bands_per_region = 0;
    std::int16_t start[max_bands + 1];  // band b holds rows start[b]..start[b + 1] - 1
    std::uint8_t region_of_row[viewport_height];
    // The last frame's work on each row (the rows of every face drawn, and
    // set_up_rows more on its top row), as the change from the row above;
    // summed from the shares' own changes by the drawing parts.
    int work_change[viewport_height + 1];
    // How long the last frame's bands took to draw: a part taking several
    // bands at once notes the time on the first of them.
    std::int64_t band_nanoseconds[max_bands];
    double row_weight[viewport_height];  // what a row's work costs against the mean, from the frames' times
};

BandCuts cuts;

// Which faces each region draws. The faces are first sorted out in parts,
// each part taking a share of the model: the faces of share s that reach
// region r's rows are listed, in model order, in faces[r] from the share's
// first face on (a share never lists more faces than it has), sizes[s][r]
// of them. Taking the shares in order then gives a region its faces in
// model order. Each share also notes its faces' work, row by row, for the
// next frame's cuts. Working store of every drawing in bands, too large for
// a stack, written only by the sorting parts (each its own share) and read
// only by the drawing parts.
struct FaceLists {
    std::uint16_t faces[max_parts][max_triangles];
    int sizes[max_parts][max_parts];
    int work_change[max_parts][viewport_height + 1];
};

FaceLists face_lists;

// Where a part is in its region's bands: the next band of the region not yet
// taken, by it or by another part. Each on its own cache line, as every part
// takes from it.
struct alignas(64) BandsTaken {
    std::atomic<int> next;
};

struct alignas(64) ShareSorted {
    std::atomic<std::uint32_t> mark{0};
};

// How the faces of a drawing are chosen and drawn. The sorting and drawing
// loops read it into locals first: a face's mark, written as it is chosen,
// could be these flags as far as the compiler knows.
struct FaceChoosing {
    bool smooth;
    FaceChoice choice;
    bool culling;  // then faces turned away are left out
    ViewDirection view;
    LightPass light;  // the light of FaceChoice::lit_here
};

// What one drawing in bands is made with, handed to every part: how faces
// are chosen and drawn, and how far each region's bands are taken.
struct BandPass {
    FaceChoosing how;
    bool clears;  // each band clears its rows of clear_box first
    bool copies;  // and copies them to the screen after
    int parts;
    int bands_per_region;
    BandsTaken taken[max_parts];
    // Each share's faces are sorted once its mark holds this drawing's
    // number: the drawing of a region waits for each share's mark just
    // before it reads the share's list, not for every share at once.
    std::uint32_t number;
    ShareSorted sorted[max_parts];
};

// The drawing in bands now running, read by every part.
BandPass band_pass{};

// ---- The cuts -----------------------------------------------------------

// Bands of about equal work by the measure given (a row's work goes to the
// band in which its middle falls), or of equal rows when there is no work.
// Every row lies in exactly one band; a band can be left without rows.
void cut_bands(const double* work, double total, int regions, int bands_per_region) {
    const int bands = regions * bands_per_region;
    cuts.regions = regions;
    cuts.bands_per_region = bands_per_region;
    const double whole = total > 0.0 ? total : static_cast<double>(viewport_height);
    const double share = whole / static_cast<double>(bands);
    double above = 0.0, next_start = share;  // the work at which the next band begins
    int band = 0;
    cuts.start[0] = 0;
    for (int row = 0; row < viewport_height; ++row) {
        const double here = total > 0.0 ? work[row] : 1.0;
        while (band + 1 < bands && above + 0.5 * here >= next_start) {
            cuts.start[++band] = static_cast<std::int16_t>(row);
            next_start += share;
        }
        above += here;
        cuts.region_of_row[row] = static_cast<std::uint8_t>(band / bands_per_region);
    }
    while (band < bands) cuts.start[++band] = viewport_height;
}

// The last frame's work on each row by the faces' rows.
void last_work(double* work) {
    int on_row = 0;
    for (int row = 0; row < viewport_height; ++row) {
        on_row += cuts.work_change[row];
        work[row] = on_row;
    }
}

// How long the last frame's regions took.
void region_times(double* nanoseconds) {
    for (int region = 0; region < cuts.regions; ++region) {
        nanoseconds[region] = 0.0;
        for (int band = 0; band < cuts.bands_per_region; ++band)
            nanoseconds[region] += static_cast<double>(cuts.band_nanoseconds[region * cuts.bands_per_region + band]);
    }
}

double within_weights(double weight) {
    return weight < 1.0 / most_weight ? 1.0 / most_weight : weight > most_weight ? most_weight : weight;
}

// The work on each row weighed by what the rows cost in time: each time the
// cuts move, each row's weight goes half way (in ratio) toward how much
// longer or shorter than its work said its region took, so that rows dearer
// than their faces' count tell (wide spans, faces set up in two regions, a
// slower core). A weight stays within most_weight of 1, so that a part that
// lost its core for a while does not throw the cuts far. Returns the whole
// weighed work.
double timed_work(double* work, const double* nanoseconds) {
    double region_work[max_parts] = {}, all_work = 0.0, all_time = 0.0;
    for (int row = 0; row < viewport_height; ++row) {
        work[row] *= cuts.row_weight[row];
        region_work[cuts.region_of_row[row]] += work[row];
    }
    for (int region = 0; region < cuts.regions; ++region) {
        all_work += region_work[region];
        all_time += nanoseconds[region];
    }
    double factor[max_parts];
    for (int region = 0; region < cuts.regions; ++region) {
        const bool timed = all_time > 0.0 && region_work[region] > 0.0 && nanoseconds[region] > 0.0;
        factor[region] = timed ? std::sqrt(nanoseconds[region] / region_work[region] * all_work / all_time) : 1.0;
    }
    double total = 0.0;
    for (int row = 0; row < viewport_height; ++row) {
        const double factor_here = factor[cuts.region_of_row[row]];
        cuts.row_weight[row] = within_weights(cuts.row_weight[row] * factor_here);
        work[row] *= factor_here;
        total += work[row];
    }
    return total;
}

// Whether some region took longer than the mean by more than off_balance.
bool off_balance_by(const double* nanoseconds) {
    double all = 0.0, most = 0.0;
    for (int region = 0; region < cuts.regions; ++region) {
        all += nanoseconds[region];
        most = nanoseconds[region] > most ? nanoseconds[region] : most;
    }
    return all > 0.0 && most > all / static_cast<double>(cuts.regions) * (1.0 + off_balance);
}

// The cuts are kept while they suit the part count and the regions took
// about as long as each other in the last frame.
void keep_or_move_cuts(int parts) {
    const int per_region = bands_per_part_wanted > 0 ? bands_per_part_wanted : default_bands_per_part;
    double nanoseconds[max_parts];
    region_times(nanoseconds);
    if (cuts.regions == parts && cuts.bands_per_region == per_region && !off_balance_by(nanoseconds)) return;
    if (cuts.regions == 0)
        for (double& weight : cuts.row_weight) weight = 1.0;
    double work[viewport_height];
    last_work(work);
    const double total = timed_work(work, nanoseconds);
    cut_bands(work, total, parts, per_region);
}

// The rows of bands first..end - 1, the rows above the viewport with row 0
// and those below it with the last row.
RowBand rows_of_bands(int first, int end) {
    const int top = cuts.start[first], below = cuts.start[end];
    return {top == 0 ? all_rows.first : static_cast<std::int16_t>(top),
            below == viewport_height ? all_rows.last : static_cast<std::int16_t>(below - 1)};
}

// ---- Sorting the faces into regions ---------------------------------------

// A face chosen, culling having kept it or not: flat faces lit by the light
// fixed to the model are marked as the choice falls; faces lit by this
// frame's light are lit here, as light_face lights them.
template <FaceChoice choice>
[[gnu::always_inline]] inline bool drawn_as_kept(const FaceChoosing& how, Triangle& face, bool kept) {
    if constexpr (choice == FaceChoice::lit_here) {
        if (!kept) {
            face.visible = 0;
            return false;
        }
        face.color = face_color(face, how.light);
        face.visible = 1;
        return true;
    }
    if (!how.smooth) face.visible = kept ? 1 : 0;
    return kept;
}

#if defined(__SSE2__)
// A face lit here in lanes, with its colour already formed (only builds with
// the lanes have it, so that the others define nothing unused).
[[gnu::always_inline]] inline bool lit_as_kept(Triangle& face, bool kept, std::uint8_t color) {
    if (!kept) {
        face.visible = 0;
        return false;
    }
    face.color = color;
    face.visible = 1;
    return true;
}
#endif

template <FaceChoice choice>
[[gnu::always_inline]] inline bool drawn(const FaceChoosing& how, Triangle& face) {
    if constexpr (choice == FaceChoice::by_mark) return face.visible != 0;
    return drawn_as_kept<choice>(how, face, !how.culling || faces(face, how.view));
}

// take(i) for each face start..end - 1 chosen, in model order; with culling
// on, the culling test, and the lighting of faces lit here, run two faces at
// a time where there are lanes.
template <FaceChoice choice, class Take>
[[gnu::always_inline]] inline void for_faces_chosen(const FaceChoosing& how, Triangle* triangles, int start,
                                                    int end, const Take& take) {
    int i = start;
#if defined(__SSE2__)
    if (choice != FaceChoice::by_mark && how.culling) {
        const ViewLanes view = view_lanes(how.view);
        const FaceLightLanes light = face_light_lanes(how.light);
        for (; i + 2 <= end; i += 2) {
            const TwoNormals normals = normals_of_two(triangles + i);
            const int kept = kept_by(normals, view);
            std::uint8_t colors[2];
            if (choice == FaceChoice::lit_here && kept != 0 && colors_of_two(triangles + i, normals, light, colors)) {
                if (lit_as_kept(triangles[i], (kept & 1) != 0, colors[0])) take(i);
                if (lit_as_kept(triangles[i + 1], (kept & 2) != 0, colors[1])) take(i + 1);
                continue;
            }
            if (drawn_as_kept<choice>(how, triangles[i], (kept & 1) != 0)) take(i);
            if (drawn_as_kept<choice>(how, triangles[i + 1], (kept & 2) != 0)) take(i + 1);
        }
    }
#endif
    for (; i < end; ++i)
        if (drawn<choice>(how, triangles[i])) take(i);
}

// The face's work noted on its rows top..below (those above the viewport on
// the first, those below on the last).
void note_work(int* change, int top, int below) {
    change[top] += set_up_rows + 1;
    change[top + 1] -= set_up_rows;
    change[below + 1] -= 1;
}

// The rows a face reaches: from its top point's down to the row below its
// bottom point's, which a face of no height draws too.
struct FaceRows {
    int top, below;
};

[[gnu::always_inline]] inline FaceRows rows_of(const Triangle& face, const Point* points) {
    const int y0 = points[face.pt0].sy, y1 = points[face.pt1].sy, y2 = points[face.pt2].sy;
    const int top = y0 < y1 ? (y0 < y2 ? y0 : y2) : (y1 < y2 ? y1 : y2);
    const int bottom = y0 > y1 ? (y0 > y2 ? y0 : y2) : (y1 > y2 ? y1 : y2);
    return {top, bottom + 1};
}

template <FaceChoice choice>
void sort_part(const BandPass& pass, int share, int parts) {
    const int count = scene.num_triangles;
    const int start = part_share_start(count, share, parts);
    const int end = part_share_start(count, share + 1, parts);
    Triangle* const triangles = scene.triangles;
    const Point* const points = scene.points;
    int* const change = face_lists.work_change[share];
    for (int row = 0; row <= viewport_height; ++row) change[row] = 0;
    const FaceChoosing how = pass.how;
    int sizes[max_parts] = {};
    for_faces_chosen<choice>(how, triangles, start, end, [&](int i) {
        const FaceRows rows = rows_of(triangles[i], points);
        const int top = clamp_row(rows.top), below = clamp_row(rows.below);
        const int last_region = cuts.region_of_row[below];
        for (int region = cuts.region_of_row[top]; region <= last_region; ++region)
            face_lists.faces[region][start + sizes[region]++] = static_cast<std::uint16_t>(i);
        note_work(change, top, below);
    });
    for (int region = 0; region < pass.parts; ++region) face_lists.sizes[share][region] = sizes[region];
}

void share_sorted(BandPass& pass, int share) { pass.sorted[share].mark.store(pass.number, std::memory_order_release); }

void wait_for_share(const BandPass& pass, int share) { wait_for_mark(pass.sorted[share].mark, pass.number); }

void sort_share(const BandPass& pass, int share, int parts) {
    switch (pass.how.choice) {
    case FaceChoice::by_mark:
        return sort_part<FaceChoice::by_mark>(pass, share, parts);
    case FaceChoice::lit_here:
        return sort_part<FaceChoice::lit_here>(pass, share, parts);
    case FaceChoice::by_view:
        return sort_part<FaceChoice::by_view>(pass, share, parts);
    }
}

// ---- Drawing the bands ----------------------------------------------------

// A point's projection and level as a batch corner, one eight-byte copy. A
// smooth face's corners hold their points' levels and its reflectance is
// kept beside them: the raster forms the corners' colours in its lanes.
static_assert(sizeof(BatchCorner) == 8 && offsetof(Point, sy) == offsetof(Point, sx) + 2 &&
              offsetof(Point, sz) == offsetof(Point, sx) + 4 && offsetof(Point, level) == offsetof(Point, sx) + 6);

[[gnu::always_inline]] inline void add_corner(TriangleBatch& batch, int k, int i, const Point& p) {
    __builtin_memcpy(&batch.corners[k][i], &p.sx, sizeof(BatchCorner));
}

// The face put in lane i of the batch. The filling loops keep the count of
// faces added themselves, in a register, and hand it to the batch only when
// it is drawn.
template <bool smooth>
[[gnu::always_inline]] inline void add_face(TriangleBatch& batch, int i, const Triangle& face, const Point* points) {
    add_corner(batch, 0, i, points[face.pt0]);
    add_corner(batch, 1, i, points[face.pt1]);
    add_corner(batch, 2, i, points[face.pt2]);
    batch.color[i] = face.color;
    if constexpr (smooth) batch.reflectance[i] = face.reflectance;
}

template <bool smooth>
void draw_batch(RowBand rows, TriangleBatch& batch, int& count) {
    batch.count = count;
    if constexpr (smooth)
        fill_triangles_lit_rows(rows, batch);
    else
        fill_triangles_flat_rows(rows, batch);
    count = 0;
}

// The region's faces that reach the rows, in model order, handed to the
// raster a batch at a time. Every face of the list reaches some row of the
// whole region; a part of it leaves out the faces outside its rows.
template <bool smooth, bool whole_region>
void draw_rows(const BandPass& pass, int region, RowBand rows) {
    const Triangle* const triangles = scene.triangles;
    const Point* const points = scene.points;
    const int count = scene.num_triangles;
    TriangleBatch batch{};
    int added = 0;
    for (int share = 0; share < pass.parts; ++share) {
        wait_for_share(pass, share);
        const std::uint16_t* const list = face_lists.faces[region] + part_share_start(count, share, pass.parts);
        const int size = face_lists.sizes[share][region];
        for (int i = 0; i < size; ++i) {
            const Triangle& face = triangles[list[i]];
            if constexpr (!whole_region) {
                const FaceRows reach = rows_of(face, points);
                if (reach.top > rows.last || reach.below < rows.first) continue;
            }
            add_face<smooth>(batch, added, face, points);
            if (++added == batch_triangles) draw_batch<smooth>(rows, batch, added);
        }
    }
    if (added > 0) draw_batch<smooth>(rows, batch, added);
}

// The steady clock, read twice for each band a part takes.
std::int64_t now_nanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Bands first..end - 1 of the region, drawn as one, and the time it took
// noted for the next frame's cuts.
void draw_bands(const BandPass& pass, int region, int first, int end) {
    const int band = region * pass.bands_per_region;
    for (int other = band + first; other < band + end; ++other) cuts.band_nanoseconds[other] = 0;
    if (cuts.start[band + first] == cuts.start[band + end]) return;  // no rows
    const std::int64_t start = now_nanoseconds();
    const RowBand rows = rows_of_bands(band + first, band + end);
    if (pass.clears) {
        clear_color_rows(rows);
        clear_depth_rows(rows);
    }
    const bool whole = first == 0 && end == pass.bands_per_region;
    if (pass.how.smooth)
        whole ? draw_rows<true, true>(pass, region, rows) : draw_rows<true, false>(pass, region, rows);
    else
        whole ? draw_rows<false, true>(pass, region, rows) : draw_rows<false, false>(pass, region, rows);
    if (pass.copies) copy_rows_to_screen(rows);
    cuts.band_nanoseconds[band + first] = now_nanoseconds() - start;
}

// One part draws every row: each face chosen goes straight into a batch,
// with no lists in between, in model order as the lists would give it.
template <bool smooth, FaceChoice choice>
void draw_alone(const FaceChoosing& choosing) {
    const FaceChoosing how = choosing;
    Triangle* const triangles = scene.triangles;
    const Point* const points = scene.points;
    const int count = scene.num_triangles;
    TriangleBatch batch{};
    int added = 0;
    for_faces_chosen<choice>(how, triangles, 0, count, [&](int i) {
        add_face<smooth>(batch, added, triangles[i], points);
        if (++added == batch_triangles) draw_batch<smooth>(all_rows, batch, added);
    });
    if (added > 0) draw_batch<smooth>(all_rows, batch, added);
}

template <bool smooth>
void draw_alone_choosing(const FaceChoosing& how) {
    switch (how.choice) {
    case FaceChoice::by_mark:
        return draw_alone<smooth, FaceChoice::by_mark>(how);
    case FaceChoice::lit_here:
        return draw_alone<smooth, FaceChoice::lit_here>(how);
    case FaceChoice::by_view:
        return draw_alone<smooth, FaceChoice::by_view>(how);
    }
}

void draw_whole_viewport(const BandPass& pass) {
    if (pass.clears) {
        clear_color_rows(all_rows);
        clear_depth_rows(all_rows);
    }
    if (pass.how.smooth)
        draw_alone_choosing<true>(pass.how);
    else
        draw_alone_choosing<false>(pass.how);
    if (pass.copies) copy_rows_to_screen(all_rows);
}

// This part's rows of the shares' work, summed for the next frame's cuts.
void sum_work_changes(int part, int parts) {
    const int end = part_share_start(viewport_height + 1, part + 1, parts);
    for (int row = part_share_start(viewport_height + 1, part, parts); row < end; ++row) {
        int sum = 0;
        for (int share = 0; share < parts; ++share) sum += face_lists.work_change[share][row];
        cuts.work_change[row] = sum;
    }
}

// What is left of the part's own region, in one go; then the bands left in
// the others'. The first share is sorted after the frame's boxes are set,
// which the clearing reads; the work is summed once every share is sorted.
void draw_part(BandPass& pass, int part) {
    wait_for_share(pass, 0);
    const int bands = pass.bands_per_region;
    const int first = pass.taken[part].next.fetch_add(bands, std::memory_order_relaxed);
    if (first < bands) draw_bands(pass, part, first, bands);
    for (int step = 1; step < pass.parts; ++step) {
        const int region = (part + step) % pass.parts;
        for (;;) {
            const int band = pass.taken[region].next.fetch_add(1, std::memory_order_relaxed);
            if (band >= bands) break;
            draw_bands(pass, region, band, band + 1);
        }
    }
    for (int share = 1; share < pass.parts; ++share) wait_for_share(pass, share);
    sum_work_changes(part, pass.parts);
}

}  // namespace

void set_bands_per_part(int bands) {
    bands_per_part_wanted = bands < 0 ? 0 : bands > most_bands_per_part ? most_bands_per_part : bands;
}

// The rasteriser touches neither the model nor the parameters, so both are
// read once for the pass. A single band needs no sorting.
void draw_faces_in_bands(Shading shading, FaceChoice choice, BandWork work, const LightPass& light) {
    if (part_count() == 1) {
        BandPass& pass = band_pass;
        pass.how = {shading == Shading::smooth, choice, params.culling != 0, view_direction(), light};
        pass.clears = work != BandWork::draw_only;
        pass.copies = work == BandWork::whole_frame;
        pass.parts = 1;
        draw_whole_viewport(pass);
        return;
    }
    start_bands({shading, choice, light}, work);
    run_pass(scene.num_triangles, [](int share, int parts) { sort_faces_share(share, parts); });
    run_parts([](int part, int) { draw_bands_of_part(part); });
}

void start_bands(const FrameDrawing& drawing, BandWork work) {
    BandPass& pass = band_pass;
    pass.how = {drawing.shading == Shading::smooth, drawing.choice, params.culling != 0, view_direction(),
                drawing.light};
    pass.clears = work != BandWork::draw_only;
    pass.copies = work == BandWork::whole_frame;
    pass.parts = part_count();
    keep_or_move_cuts(pass.parts);
    pass.bands_per_region = cuts.bands_per_region;
    for (int part = 0; part < pass.parts; ++part) pass.taken[part].next.store(0, std::memory_order_relaxed);
    ++pass.number;
}

void sort_faces_share(int share, int parts) {
    sort_share(band_pass, share, parts);
    share_sorted(band_pass, share);
}

void draw_bands_of_part(int part) { draw_part(band_pass, part); }
