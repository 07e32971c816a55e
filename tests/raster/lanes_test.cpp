// The raster's lanes against the plain steppers: eight set-ups at once and
// their tabled steps equal stepper_setup and step-by-step advances, and spans
// and triangles drawn through the lanes leave every pixel as the reference
// rasteriser (plain_raster.h), written from the steppers alone, leaves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "raster/lanes.h"
#include "raster/plain_raster.h"
#include "raster/raster.h"

// Sixteen-lane values pass between the inline helpers of the lanes, all
// internal to this program; no calling convention is at stake.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// ---- Set-ups and steps --------------------------------------------------------

template <CarryRule rule>
void expect_lanes_step_like_steppers(int count) {
    SCOPED_TRACE(testing::Message() << "count " << count << (rule == CarryRule::strict ? " strict" : " inclusive"));
    const Lanes counts = Lanes{} + static_cast<std::int16_t>(count);
    const UnsignedLanes reciprocal = UnsignedLanes{} + small_reciprocals[count];
    const int start = -1234;
    for (int first_delta = -32768; first_delta <= 32767; first_delta += lane_count) {
        Lanes deltas;
        for (int i = 0; i < lane_count; ++i) deltas[i] = static_cast<std::int16_t>(first_delta + i);
        const LaneSetups setups = set_up_lanes(counts, deltas, reciprocal);
        for (int i = 0; i < lane_count; ++i) {
            Stepper stepper = stepper_setup(deltas[i], static_cast<std::int16_t>(count));
            ASSERT_EQ(setups.quotient[i], stepper.quotient) << "delta " << deltas[i];
            const OneSetup one = set_up_one(deltas[i], count);
            ASSERT_EQ(one.quotient, setups.quotient[i]) << "delta " << deltas[i];
            ASSERT_EQ(one.row, setups.row[i]) << "delta " << deltas[i];
            const Lanes low = stepped_lanes<rule>(start, setups.quotient[i], setups.row[i], 0);
            const Lanes high = stepped_lanes<rule>(start, setups.quotient[i], setups.row[i], lane_count);
            auto value = static_cast<std::int16_t>(start);
            for (int step = 0; step < table_steps; ++step) {
                const std::int16_t tabled = step < lane_count ? low[step] : high[step - lane_count];
                ASSERT_EQ(tabled, value) << "delta " << deltas[i] << " step " << step;
                value = stepper_step<rule>(stepper, value);
            }
        }
    }
}

// Steppers set up and stepped sixteen at a time, one per lane, as the
// triangles' edges are: each lane's value after every one of sixteen steps is
// the plain stepper's.
template <CarryRule rule>
void expect_lane_steppers_step_like_steppers(int count) {
    SCOPED_TRACE(testing::Message() << "count " << count << (rule == CarryRule::strict ? " strict" : " inclusive"));
    const WideLanes counts = WideLanes{} + static_cast<std::int16_t>(count);
    const UnsignedWideLanes reciprocal = reciprocals_of(counts);
    for (int first_delta = -32768; first_delta <= 32767; first_delta += wide_lane_count) {
        WideLanes deltas, starts;
        for (int i = 0; i < wide_lane_count; ++i) {
            deltas[i] = static_cast<std::int16_t>(first_delta + i);
            starts[i] = static_cast<std::int16_t>(32767 - 4099 * i);  // some wrap as they step
        }
        LaneSteppers<WideLanes> lanes = lane_steppers(starts, counts, deltas, reciprocal);
        Stepper steppers[wide_lane_count];
        std::int16_t values[wide_lane_count];
        for (int i = 0; i < wide_lane_count; ++i) {
            steppers[i] = stepper_setup(deltas[i], static_cast<std::int16_t>(count));
            values[i] = starts[i];
        }
        for (int step = 0; step < table_steps; ++step) {
            for (int i = 0; i < wide_lane_count; ++i) {
                ASSERT_EQ(lanes.value[i], values[i]) << "delta " << deltas[i] << " step " << step;
                values[i] = stepper_step<rule>(steppers[i], values[i]);
            }
            lane_step<rule>(lanes);
        }
    }
}

// Every 16-bit change over every tabled count, both rules, all sixteen steps:
// the quotient is stepper_setup's, the one-stepper set-up agrees with the
// eight-lane one, and each stepped value is the one that advancing a stepper
// gives, whether taken from the tables or stepped in lanes.
TEST(Lanes, EverySetUpStepsLikeAStepper) {
    for (int count = 0; count <= table_count_limit; ++count) {
        expect_lanes_step_like_steppers<CarryRule::strict>(count);
        expect_lanes_step_like_steppers<CarryRule::inclusive>(count);
        expect_lane_steppers_step_like_steppers<CarryRule::strict>(count);
        expect_lane_steppers_step_like_steppers<CarryRule::inclusive>(count);
    }
}

// The lookups of eight and of sixteen reciprocals, in any lane.
TEST(Lanes, ReciprocalsOfEveryCountInEveryLane) {
    for (int shift = 0; shift < wide_lane_count; ++shift) {
        WideLanes wide;
        Lanes narrow;
        for (int i = 0; i < wide_lane_count; ++i) wide[i] = static_cast<std::int16_t>((i + shift) % wide_lane_count);
        for (int i = 0; i < lane_count; ++i) narrow[i] = wide[i];
        const UnsignedWideLanes wide_found = reciprocals_of(wide);
        const UnsignedLanes narrow_found = reciprocals_of(narrow);
        for (int i = 0; i < wide_lane_count; ++i) ASSERT_EQ(wide_found[i], small_reciprocals[wide[i]]) << wide[i];
        for (int i = 0; i < lane_count; ++i) ASSERT_EQ(narrow_found[i], small_reciprocals[narrow[i]]) << narrow[i];
    }
}

TEST(Lanes, HighProductIsTheHighHalf) {
    std::mt19937 random(7);
    for (int k = 0; k < 20000; ++k) {
        UnsignedLanes a, b;
        for (int i = 0; i < lane_count; ++i) {
            a[i] = static_cast<std::uint16_t>(random());
            b[i] = static_cast<std::uint16_t>(random());
        }
        const UnsignedLanes product = high_product(a, b);
        for (int i = 0; i < lane_count; ++i)
            ASSERT_EQ(product[i], (static_cast<std::uint32_t>(a[i]) * b[i]) >> 16) << a[i] << " * " << b[i];
    }
}

// ---- The lanes against the plain rasteriser -------------------------------------

// Both buffers start from the same scattered depths, so the depth test
// passes and fails pixel by pixel.
void start_buffers(Buffers& plain, std::mt19937& random) {
    if (!depth_buffer) {
        depth_buffer = alloc_depth_rows(viewport_height, viewport_width);
        color_buffer = alloc_color_buffer();
    }
    for (int y = 0; y < viewport_height; ++y)
        for (int x = 0; x < viewport_width; ++x) {
            const auto z = static_cast<std::int16_t>(-static_cast<int>(random() % 12000));
            depth_buffer[y][x] = plain.depth[y * viewport_width + x] = z;
            color_buffer[y * viewport_width + x] = plain.color[y * viewport_width + x] = 0;
        }
}

void expect_same_buffers(const Buffers& plain) {
    for (int y = 0; y < viewport_height; ++y)
        for (int x = 0; x < viewport_width; ++x) {
            ASSERT_EQ(depth_buffer[y][x], plain.depth[y * viewport_width + x]) << "depth at " << x << ", " << y;
            ASSERT_EQ(color_buffer[y * viewport_width + x], plain.color[y * viewport_width + x])
                << "colour at " << x << ", " << y;
        }
}

// A corner within reach of the first: a few pixels (most faces of a model),
// up to twenty rows (past sixteen, where the lanes give way to the plain
// steppers), or anywhere in the viewport.
Corner corner_near(const Corner& first, int reach, std::mt19937& random) {
    auto within = [&](int centre, int low, int high) {
        return std::clamp(centre + static_cast<int>(random() % (2 * reach + 1)) - reach, low, high);
    };
    return {within(first.x, 0, viewport_width - 1), within(first.y, 0, viewport_height - 2),
            -static_cast<int>(random() % 12000), static_cast<int>(random() % 256)};
}

TEST(Lanes, TrianglesDrawAsThePlainRasteriser) {
    std::mt19937 random(2024);
    for (bool smooth : {false, true}) {
        SCOPED_TRACE(smooth ? "smooth" : "flat");
        Buffers plain;
        start_buffers(plain, random);
        for (int k = 0; k < 20000; ++k) {
            const int reach = k % 4 == 0 ? 20 : k % 4 == 1 ? 4 : k % 4 == 2 ? 9 : 110;
            const Corner a = corner_near({110, 100, 0, 0}, 110, random);
            Corner b = corner_near(a, reach, random);
            Corner c = corner_near(a, reach, random);
            if (k % 7 == 0) b.y = a.y;  // rows shared between corners
            if (k % 11 == 0) c.y = b.y;
            if (k % 13 == 0) c.x = a.x;
            if (!smooth) b.c = c.c = a.c;
            if (smooth)
                fill_triangle_smooth(a.x, a.y, a.z, a.c, b.x, b.y, b.z, b.c, c.x, c.y, c.z, c.c);
            else
                fill_triangle_flat(a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z, a.c);
            plain_triangle(plain, a, b, c, smooth);
            if (k % 500 == 499) {
                expect_same_buffers(plain);
                if (testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// Each triangle drawn as the union of bands of rows cut at random rows
// around it, some of them missing it, some one row high: the rows of every
// band are the rows the whole triangle draws there, no more, no fewer.
TEST(Lanes, TrianglesDrawnInBandsAreTheWholeTriangles) {
    std::mt19937 random(77);
    for (bool smooth : {false, true}) {
        SCOPED_TRACE(smooth ? "smooth" : "flat");
        Buffers plain;
        start_buffers(plain, random);
        for (int k = 0; k < 6000; ++k) {
            const int reach = k % 3 == 0 ? 20 : k % 3 == 1 ? 5 : 110;
            const Corner a = corner_near({110, 100, 0, 0}, 110, random);
            Corner b = corner_near(a, reach, random);
            Corner c = corner_near(a, reach, random);
            if (k % 7 == 0) b.y = a.y;
            if (k % 11 == 0) c.y = b.y;
            if (!smooth) b.c = c.c = a.c;
            const int top = std::min({a.y, b.y, c.y}) - 2;
            const int height = std::max({a.y, b.y, c.y}) + 4 - top;
            int first = all_rows.first;
            for (int cuts = static_cast<int>(random() % 4); first <= all_rows.last; --cuts) {
                const int last = cuts > 0 ? std::max(first, top + static_cast<int>(random() % height)) : all_rows.last;
                const RowBand band = {static_cast<std::int16_t>(first), static_cast<std::int16_t>(last)};
                if (smooth)
                    fill_triangle_smooth_rows(band, a.x, a.y, a.z, a.c, b.x, b.y, b.z, b.c, c.x, c.y, c.z, c.c);
                else
                    fill_triangle_flat_rows(band, a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z, a.c);
                first = last + 1;
            }
            plain_triangle(plain, a, b, c, smooth);
            if (k % 500 == 499) {
                expect_same_buffers(plain);
                if (testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// Batches of up to sixteen triangles, small, tall and of every shape, one per
// lane of a set-up, drawn band by band: each band's rows are the rows the
// triangles draw there one after another in the order given, whatever lane
// a triangle takes and whatever its neighbours in the batch are. A lit
// batch's corners hold levels, each coloured by its triangle's reflectance.
TEST(Lanes, BatchesDrawAsThePlainRasteriserInOrder) {
    std::mt19937 random(31);
    enum class Kind { flat, smooth, lit };
    for (Kind kind : {Kind::flat, Kind::smooth, Kind::lit}) {
        const bool smooth = kind != Kind::flat;
        SCOPED_TRACE(kind == Kind::flat ? "flat" : kind == Kind::smooth ? "smooth" : "lit");
        Buffers plain;
        start_buffers(plain, random);
        for (int k = 0; k < 3000; ++k) {
            TriangleBatch batch{};
            batch.count = 1 + static_cast<int>(random() % batch_triangles);
            // Half the batches lie at one depth around one point, so the
            // triangles overlap and the later one takes every pixel shared.
            const bool level = k % 2 == 0;
            const Corner centre = corner_near({110, 100, 0, 0}, 110, random);
            std::vector<Corner> corners;
            for (int i = 0; i < batch.count; ++i) {
                const int reach = i % 5 == 0 ? 20 : i % 5 == 1 ? 4 : i % 5 == 2 ? 9 : i % 5 == 3 ? 2 : 110;
                Corner a = corner_near(level ? centre : Corner{110, 100, 0, 0}, level ? 6 : 110, random);
                Corner b = corner_near(a, reach, random);
                Corner c = corner_near(a, reach, random);
                if (level) a.z = b.z = c.z = -5000;
                if (random() % 7 == 0) b.y = a.y;
                if (random() % 11 == 0) c.y = b.y;
                if (!smooth) b.c = c.c = a.c;
                Corner three[3] = {a, b, c};
                batch.reflectance[i] = static_cast<std::uint16_t>(random() % 256);
                for (int j = 0; j < 3; ++j) {
                    batch.corners[j][i] = {static_cast<std::int16_t>(three[j].x),
                                           static_cast<std::int16_t>(three[j].y),
                                           static_cast<std::int16_t>(three[j].z),
                                           static_cast<std::int16_t>(smooth ? three[j].c : random() % 256)};
                    if (kind == Kind::lit) three[j].c = three[j].c * batch.reflectance[i] >> 8;
                    corners.push_back(three[j]);
                }
                batch.color[i] = static_cast<std::int16_t>(a.c);
            }
            int first = all_rows.first;
            for (int cuts = static_cast<int>(random() % 4); first <= all_rows.last; --cuts) {
                const int last = cuts > 0 ? std::max(first, static_cast<int>(random() % viewport_height)) : all_rows.last;
                const RowBand band = {static_cast<std::int16_t>(first), static_cast<std::int16_t>(last)};
                if (kind == Kind::lit)
                    fill_triangles_lit_rows(band, batch);
                else if (smooth)
                    fill_triangles_smooth_rows(band, batch);
                else
                    fill_triangles_flat_rows(band, batch);
                first = last + 1;
            }
            for (int i = 0; i < batch.count; ++i)
                plain_triangle(plain, corners[3 * i], corners[3 * i + 1], corners[3 * i + 2], smooth);
            if (k % 100 == 99) {
                expect_same_buffers(plain);
                if (testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// A build of the drawing asked for by name is the one in use wherever the
// processor can run it, and the build in use always can.
TEST(RasterPath, TheBuildAskedForDraws) {
    EXPECT_TRUE(raster_path_runs_here(raster_path()));
    EXPECT_TRUE(raster_path_runs_here("baseline"));
    EXPECT_FALSE(raster_path_runs_here("no such build"));
    const char* wanted = std::getenv("KELVER_RASTER_PATH");
    if (wanted && raster_path_runs_here(wanted)) {
        EXPECT_STREQ(raster_path(), wanted);
    }
}

// Spans of every length, some ending at the row's last column, given in
// either order, over scattered depths.
TEST(Lanes, SpansDrawAsThePlainRasteriser) {
    std::mt19937 random(99);
    Buffers plain;
    start_buffers(plain, random);
    for (int k = 0; k < 50000; ++k) {
        const int length = k % 3 == 0 ? static_cast<int>(random() % 220) : static_cast<int>(random() % 20);
        const int left = k % 5 == 0 ? viewport_width - 1 - length : static_cast<int>(random() % (220 - length));
        int x0 = left, x1 = left + length;
        if (k % 2) std::swap(x0, x1);
        const int y = static_cast<int>(random() % viewport_height);
        const int z0 = -static_cast<int>(random() % 12000), z1 = -static_cast<int>(random() % 12000);
        const int c0 = static_cast<int>(random() % 256), c1 = static_cast<int>(random() % 256);
        if (k % 4 == 0) {
            span_flat(x0, z0, x1, z1, c0, y);
            plain_span(plain, x0, z0, c0, x1, z1, c0, y);
        } else {
            span_smooth(x0, z0, c0, x1, z1, c1, y);
            plain_span(plain, x0, z0, c0, x1, z1, c1, y);
        }
    }
    expect_same_buffers(plain);
}

}  // namespace
