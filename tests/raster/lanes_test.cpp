// The raster's lanes against the plain steppers: eight set-ups at once and
// their tabled steps equal stepper_setup and step-by-step advances, and spans
// and triangles drawn through the lanes leave every pixel as a plain
// pixel-by-pixel rasteriser, written here from the steppers alone, leaves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "raster/lanes.h"
#include "raster/raster.h"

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

// Every 16-bit change over every tabled count, both rules, all sixteen steps:
// the quotient is stepper_setup's, the one-stepper set-up agrees with the
// eight-lane one, and each stepped value is the one that advancing a stepper
// gives.
TEST(Lanes, EverySetUpStepsLikeAStepper) {
    for (int count = 0; count <= table_count_limit; ++count) {
        expect_lanes_step_like_steppers<CarryRule::strict>(count);
        expect_lanes_step_like_steppers<CarryRule::inclusive>(count);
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

// ---- A plain rasteriser, pixel by pixel ----------------------------------------

struct Buffers {
    std::vector<std::uint8_t> color = std::vector<std::uint8_t>(color_buffer_bytes);
    std::vector<std::int16_t> depth = std::vector<std::int16_t>(viewport_width * viewport_height);
};

void plain_span(Buffers& b, int x0, int z0, int c0, int x1, int z1, int c1, int y) {
    if (x1 < x0) {
        std::swap(x0, x1);
        std::swap(z0, z1);
        std::swap(c0, c1);
    }
    const auto n = static_cast<std::int16_t>(x1 - x0);
    Stepper dz = stepper_setup(static_cast<std::int16_t>(z1 - z0), n);
    Stepper dc = stepper_setup(static_cast<std::int16_t>(c1 - c0), n);
    auto z = static_cast<std::int16_t>(z0);
    auto c = static_cast<std::int16_t>(c0);
    for (int x = x0; x <= x1; ++x) {
        std::int16_t& stored = b.depth[y * viewport_width + x];
        if (stored >= z) {
            stored = z;
            b.color[y * viewport_width + x] = static_cast<std::uint8_t>(c);
        }
        z = stepper_advance(dz, z, CarryRule::strict);
        c = stepper_advance(dc, c, CarryRule::strict);
    }
}

struct Corner {
    int x, y, z, c;
};

struct PlainEdge {
    int x, z, c;
    Stepper sx, sz, sc;
};

PlainEdge plain_edge(const Corner& from, const Corner& to) {
    const auto h = static_cast<std::int16_t>(to.y - from.y);
    return {from.x, from.z, from.c, stepper_setup(static_cast<std::int16_t>(to.x - from.x), h),
            stepper_setup(static_cast<std::int16_t>(to.z - from.z), h),
            stepper_setup(static_cast<std::int16_t>(to.c - from.c), h)};
}

void advance(PlainEdge& e, CarryRule rule) {
    e.x = stepper_advance(e.sx, static_cast<std::int16_t>(e.x), rule);
    e.z = stepper_advance(e.sz, static_cast<std::int16_t>(e.z), rule);
    e.c = stepper_advance(e.sc, static_cast<std::int16_t>(e.c), rule);
}

// The vertex order, the two halves and the carry rules of the rasteriser, as
// plainly as they can be written; a flat triangle is a smooth one whose
// corners share one colour, stepped by the inclusive rule down to the bottom
// row.
void plain_triangle(Buffers& b, Corner p, Corner q, Corner r, bool smooth) {
    if (q.y <= p.y) {
        if (r.y <= q.y) std::swap(p, r);
        else std::swap(p, q);
    } else if (r.y <= p.y) {
        std::swap(p, r);
    }
    if (r.y <= q.y) std::swap(q, r);
    const CarryRule rule = smooth ? CarryRule::strict : CarryRule::inclusive;
    PlainEdge long_edge = plain_edge(p, r);
    PlainEdge short_edge = plain_edge(p, q);
    int row = p.y;
    do {
        plain_span(b, short_edge.x, short_edge.z, short_edge.c, long_edge.x, long_edge.z, long_edge.c, row);
        advance(short_edge, rule);
        advance(long_edge, rule);
        ++row;
    } while (row < q.y);
    short_edge = plain_edge(q, r);
    do {
        plain_span(b, short_edge.x, short_edge.z, short_edge.c, long_edge.x, long_edge.z, long_edge.c, row);
        advance(short_edge, rule);
        advance(long_edge, rule);
        ++row;
    } while (smooth ? row < r.y : row <= r.y);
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
