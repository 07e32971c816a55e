// The scene file reader: the example model, each refusal and its message, limits, number forms.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scene/scene.h"
#include "support/alloc_count.h"
#include "support/run_program.h"

namespace {

const char* const malloc_failed = "malloc failed...";
const char* const input_error = "error in input file...\n";
const char* const bad_reference = "error in input file - invalid point reference...\n";
const char* const too_many_points = "num_points must be less than 1900...\n";
const char* const too_many_triangles = "num_triangles must be less than 2900...\n";

// The three points (0,0,0), (1,0,0), (0,1,0) with their count, for files that
// only vary the triangles.
const std::string three_points = "3\n0 0 0\n1 0 0\n0 1 0\n";

struct Parsed {
    const char* failure;
    Scene scene;
};

Parsed parse_text(const std::string& text) {
    FILE* stream = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), stream);
    std::rewind(stream);
    Parsed parsed{nullptr, {}};
    parsed.failure = parse_scene(stream, parsed.scene);
    std::fclose(stream);
    return parsed;
}

void release(Scene& s) {
    std::free(s.points);
    std::free(s.triangles);
    s = Scene{};
}

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(SceneFileTest, ReadsTheOneTriangleModel) {
    Parsed parsed = parse_text("3\n0 0 0   1 0 0\n\t0 1 0\r\n1\n1 2 3 0.8\n");
    ASSERT_EQ(parsed.failure, nullptr);
    const Scene& s = parsed.scene;
    ASSERT_EQ(s.num_points, 3);
    ASSERT_EQ(s.num_triangles, 1);
    const float expected[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.points[i].x, expected[i][0]);
        EXPECT_EQ(s.points[i].y, expected[i][1]);
        EXPECT_EQ(s.points[i].z, expected[i][2]);
        // Everything the file does not give starts at 0.
        EXPECT_EQ(s.points[i].nx, 0.0f);
        EXPECT_EQ(s.points[i].face_count, 0);
        EXPECT_EQ(s.points[i].level, 0);
        EXPECT_EQ(s.points[i].sx, 0);
        EXPECT_EQ(s.points[i].sz, 0);
    }
    const Triangle& t = s.triangles[0];
    EXPECT_EQ(t.pt0, 0);
    EXPECT_EQ(t.pt1, 1);
    EXPECT_EQ(t.pt2, 2);
    EXPECT_EQ(t.reflectance, 204);  // 0.8f * 255 = 204.000003
    EXPECT_EQ(t.color, 0);
    EXPECT_EQ(t.visible, 0);
    EXPECT_EQ(t.nz, 0.0f);
    release(parsed.scene);
}

TEST(SceneFileTest, RefusesBadFilesWithTheirMessage) {
    struct Row {
        const char* name;
        std::string text;
        const char* message;
    };
    const Row rows[] = {
        {"empty file", "", malloc_failed},
        {"first token not a number", "points 3\n", malloc_failed},
        {"point count 0", "0\n", malloc_failed},
        {"negative point count", "-3 0 0 0 1 0 0 0 1 0 1 1 2 3 1\n", malloc_failed},
        {"point count 1900", "1900\n", too_many_points},
        {"point count 65537, 1 in 16 bits", "65537 0 0 0 1 1 1 1 1\n", too_many_points},
        {"point count 99999999999", "99999999999\n", too_many_points},
        {"file ends inside a point", "3 0 0 0 1 0 0 0 1\n", input_error},
        {"letter for a coordinate", "3 0 0 0 1 a 0 0 1 0 1 1 2 3 1\n", input_error},
        {"nan coordinate", "3 0 0 nan 1 0 0 0 1 0 1 1 2 3 1\n", input_error},
        {"inf coordinate", "3 0 0 0 inf 0 0 0 1 0 1 1 2 3 1\n", input_error},
        {"hexadecimal coordinate", "3 0 0 0 0x1 0 0 0 1 0 1 1 2 3 1\n", input_error},
        {"coordinate beyond float", "3 0 0 0 1e999 0 0 0 1 0 1 1 2 3 1\n", input_error},
        {"negative coordinate beyond float", "3 0 0 0 -3.5e38 0 0 0 1 0 1 1 2 3 1\n", input_error},
        {"exponent without digits", "3 0 0 0 1e 0 0 0 1 0 1 1 2 3 1\n", input_error},
        {"lone point", "3 0 0 0 . 0 0 0 1 0 1 1 2 3 1\n", input_error},
        {"lone sign", "3 0 0 0 - 1 0 0 0 1 0 1 1 2 3 1\n", input_error},
        {"triangle count missing", three_points, malloc_failed},
        {"triangle count 0", three_points + "0\n", malloc_failed},
        {"negative triangle count", three_points + "-1 1 2 3 1\n", malloc_failed},
        {"triangle count 2900", three_points + "2900\n", too_many_triangles},
        {"triangle count 99999999999", three_points + "99999999999\n", too_many_triangles},
        {"file ends inside a triangle", three_points + "2 1 2 3 1 1 2\n", input_error},
        {"reflectance missing", three_points + "1 1 2 3\n", input_error},
        {"nan reflectance", three_points + "1 1 2 3 nan\n", input_error},
        {"hexadecimal reflectance", three_points + "1 1 2 3 0x1\n", input_error},
        {"letter for a point number", three_points + "1 1 b 3 1\n", input_error},
        {"2.0 as first point number", three_points + "1 2.0 1 3 1\n", input_error},
        {"2.0 as second point number", three_points + "1 1 2.0 3 1\n", input_error},
        {"point number 0", three_points + "1 0 1 2 1\n", bad_reference},
        {"point number num_points + 1", three_points + "1 1 2 4 1\n", bad_reference},
        {"negative point number", three_points + "1 1 -2 3 1\n", bad_reference},
        {"point number 65537, 1 in 16 bits", three_points + "1 65537 2 3 1\n", bad_reference},
        {"point number 99999999999", three_points + "1 1 2 99999999999 1\n", bad_reference},
        {"point number -99999999999", three_points + "1 -99999999999 2 3 1\n", bad_reference},
        // Each triangle is checked before the next is read.
        {"bad reference before a short triangle", three_points + "2 1 2 9 1 1 2\n", bad_reference},
        {"short triangle after a good one", three_points + "2 1 2 3 1 1 9\n", input_error},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Parsed parsed = parse_text(row.text);
        ASSERT_NE(parsed.failure, nullptr);
        EXPECT_STREQ(parsed.failure, row.message);
        EXPECT_EQ(parsed.scene.points, nullptr);
        EXPECT_EQ(parsed.scene.triangles, nullptr);
        EXPECT_EQ(parsed.scene.num_points, 0);
        EXPECT_EQ(parsed.scene.num_triangles, 0);
    }
}

TEST(SceneFileTest, AcceptsTheLargestCountsAndRefusesOneMore) {
    struct Row {
        int points, triangles;
        const char* message;  // nullptr: loaded
    };
    const Row rows[] = {
        {1899, 2899, nullptr},
        {1900, 1, too_many_points},
        {1899, 2900, too_many_triangles},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.points << " points, " << row.triangles << " triangles");
        std::string text = std::to_string(row.points) + "\n" + repeated("0.5 -1 2\n", row.points) +
                           std::to_string(row.triangles) + "\n" + repeated("1 1 1 0.5\n", row.triangles - 1) +
                           std::to_string(row.points) + " 1 1 1\n";
        Parsed parsed = parse_text(text);
        if (row.message) {
            EXPECT_STREQ(parsed.failure, row.message);
            continue;
        }
        ASSERT_EQ(parsed.failure, nullptr);
        EXPECT_EQ(parsed.scene.num_points, row.points);
        EXPECT_EQ(parsed.scene.num_triangles, row.triangles);
        EXPECT_EQ(parsed.scene.points[row.points - 1].z, 2.0f);
        EXPECT_EQ(parsed.scene.triangles[row.triangles - 1].pt0, row.points - 1);
        release(parsed.scene);
    }
}

TEST(SceneFileTest, ReflectanceIsClampedAndTruncatedToAByte) {
    struct Row {
        const char* text;
        int expected;
    };
    // 0.6274509727954864501953125 lies halfway between the floats
    // 0.627450943 (even, 159.99999 times 255) and 0.627451003 (160.000006).
    // Just above it the nearer float is the upper one; rounded first to a
    // double it would be the midpoint itself, which then goes to the even one.
    const std::string midpoint = "0.6274509727954864501953125";
    const std::string zeros(3000, '0');
    const std::string above_midpoint = midpoint + "0001";
    const std::string far_above_midpoint = midpoint + zeros + "1";
    const std::string at_midpoint = midpoint + zeros;
    const Row rows[] = {
        {"1.5", 255}, {"-0.2", 0}, {"0.5", 127}, {"1", 255}, {"0.999", 254},
        {"0", 0},     {"5e-1", 127}, {"+.5", 127}, {"1E0", 255}, {"1e-999", 0},
        {above_midpoint.c_str(), 160}, {far_above_midpoint.c_str(), 160}, {at_midpoint.c_str(), 159},
    };
    std::string text = three_points + std::to_string(std::size(rows)) + "\n";
    for (const Row& row : rows) text += std::string("1 2 3 ") + row.text + "\n";
    Parsed parsed = parse_text(text);
    ASSERT_EQ(parsed.failure, nullptr);
    for (int i = 0; i < parsed.scene.num_triangles; ++i) {
        SCOPED_TRACE(rows[i].text);
        EXPECT_EQ(parsed.scene.triangles[i].reflectance, rows[i].expected);
    }
    release(parsed.scene);
}

TEST(SceneFileTest, ReadsEveryDecimalFormOfACoordinate) {
    struct Row {
        const char* text;
        float expected;
    };
    const Row rows[] = {
        {"2", 2.0f},           {"-2", -2.0f},       {"+.25", 0.25f},        {"3.", 3.0f},
        {"1.5e1", 15.0f},      {"-25E-1", -2.5f},   {"0.1", 0.1f},          {"007", 7.0f},
        {"1e-999", 0.0f},      {"3.4028235e38", FLT_MAX},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // One point and a triangle that names it three times.
        Parsed parsed = parse_text(std::string("1 ") + row.text + " 0 0 1 1 1 1 1");
        ASSERT_EQ(parsed.failure, nullptr);
        EXPECT_EQ(parsed.scene.points[0].x, row.expected);
        release(parsed.scene);
    }
}

TEST(SceneFileTest, LongRealsGiveWhatPercentFIntoAFloatGives) {
    // Thousands of digits: leading zeros, digits beyond the float range put
    // back by the exponent, digits after many significant ones, halfway
    // cases down to the smallest float. The reference is the C library's own
    // conversion of the whole text.
    const std::string zeros(3000, '0');
    std::string digits;
    for (int i = 0; i < 3000; ++i) digits += static_cast<char>('1' + i % 9);
    const std::string smallest_half =  // half the smallest float, exactly
        "7.00649232162408535461864791644958065640130970938257885878534141944895541342930300743319094181060791015625e-46";
    const std::string texts[] = {
        "0." + zeros + "15",
        zeros + "7.5",
        "-1" + zeros + "e-2990",
        digits + "e-2990",
        "0." + zeros + digits + "e3000",
        "1." + zeros + "1",
        "0.6274509727954864501953125" + zeros + "1",
        smallest_half,
        smallest_half.substr(0, smallest_half.size() - 4) + zeros + "1e-46",  // just above: the smallest
        "3.4028235677973365e38",  // just below the overflow bound: the largest float
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40) + "... (" + std::to_string(text.size()) + " characters)");
        float expected = 0.0f;
        ASSERT_EQ(std::sscanf(text.c_str(), "%f", &expected), 1);
        Parsed parsed = parse_text("1 " + text + " 0 0 1 1 1 1 1");
        ASSERT_EQ(parsed.failure, nullptr);
        EXPECT_EQ(parsed.scene.points[0].x, expected);
        EXPECT_EQ(std::signbit(parsed.scene.points[0].x), std::signbit(expected));
        release(parsed.scene);
    }
}

// The first coordinate of each point as the loader reads it from text, by
// the stream reader and by the reader of a text in memory; texts are batches
// of whole points, so that the one scene holds them all.
std::vector<float> loaded_x(const std::vector<std::string>& texts) {
    std::string scene = std::to_string(texts.size()) + "\n";
    for (const std::string& text : texts) scene += text + " 0 0\n";
    scene += "1 1 1 1 1\n";
    Parsed parsed = parse_text(scene);
    Scene in_memory{};
    const char* failure = parse_scene_text(scene.data(), scene.size(), in_memory);
    EXPECT_EQ(parsed.failure, nullptr);
    EXPECT_EQ(failure, nullptr);
    std::vector<float> x;
    if (parsed.failure || failure) return x;
    for (int i = 0; i < parsed.scene.num_points; ++i) {
        EXPECT_EQ(std::memcmp(&parsed.scene.points[i].x, &in_memory.points[i].x, sizeof(float)), 0) << texts[i];
        x.push_back(parsed.scene.points[i].x);
    }
    release(parsed.scene);
    release(in_memory);
    return x;
}

// A decimal text of random form: sign, digits before and after a point
// (leading zeros and long runs among them), an exponent in either case with
// or without sign and with leading zeros.
std::string random_real(std::mt19937& random) {
    auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto digits = [&](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += static_cast<char>('0' + below(10));
        return text;
    };
    const int length = below(10) == 0 ? 10 + below(50) : below(12);  // a long form now and then
    std::string text = below(3) == 0 ? "-" : below(8) == 0 ? "+" : "";
    text += below(6) == 0 ? std::string(below(4), '0') : "";
    const std::string mantissa = digits(length + 1);
    const int point = below(static_cast<int>(mantissa.size()) + 2) - 1;  // -1: no point
    if (point < 0) text += mantissa;
    else text += mantissa.substr(0, point) + "." + mantissa.substr(point);
    if (below(3) == 0) {
        text += below(2) == 0 ? "e" : "E";
        text += below(3) == 0 ? "-" : below(3) == 0 ? "+" : "";
        text += std::string(below(6) == 0 ? below(3) : 0, '0') + std::to_string(below(below(4) == 0 ? 45 : 12));
    }
    return text;
}

TEST(SceneFileTest, RealsOfEveryFormGiveWhatPercentFGives) {
    // The short forms that are converted without strtof, at the edges of that
    // conversion: whole numbers at 2^24, powers of ten at 10^10 and past it,
    // and next to a float32 midpoint (0.62745097279548645...), 16-digit
    // decimals that a double would round onto the midpoint itself.
    std::vector<std::string> texts = {
        "16777215", "16777216", "16777217", "16777215e10", "16777216e10", "1677721.5", "9999999e-10",
        "9999999e-11", "1e10", "1e11", "1e-10", "1e-11", "0.0000000001", "1234567e-10", "123456789e-10",
        "7e-45", "1.5e-45", "3.4028234e38", "0.6274509727954865", "0.6274509727954864", "0.62745097279548645",
        "0.627450972795486450000001", "-0", "-0.000e5", "+0.0", "00000000000000000000000001.5",
        "1.000000000000000000000", "100000000000000000000e-20", "5e0000", "5e-0001", "0.1", "0.3", "2.675",
    };
    std::mt19937 random(16);  // the same texts on every run
    for (int i = 0; i < 20000; ++i) texts.push_back(random_real(random));
    std::vector<std::string> batch;
    std::vector<float> expected;
    auto check_batch = [&]() {
        const std::vector<float> x = loaded_x(batch);
        ASSERT_EQ(x.size(), batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i) {
            SCOPED_TRACE(batch[i]);
            EXPECT_EQ(std::memcmp(&x[i], &expected[i], sizeof(float)), 0) << x[i] << " against " << expected[i];
        }
        batch.clear();
        expected.clear();
    };
    for (const std::string& text : texts) {
        float value = 0.0f;
        ASSERT_EQ(std::sscanf(text.c_str(), "%f", &value), 1) << text;
        if (std::isinf(value)) continue;  // refused by the loader; the refusals have their own test
        batch.push_back(text);
        expected.push_back(value);
        if (batch.size() == 1800) check_batch();
    }
    check_batch();
}

TEST(SceneFileTest, ANumberCutByTheEndOfAReadIsReadWhole) {
    // The scene after blanks that put the end of a 64 or 128 KiB read at each
    // of its characters in turn: inside counts, coordinates, a long
    // coordinate, point numbers and the reflectance.
    const std::string tail = "003 0 0 0 10 -1.25e-3 0 0 1" + std::string(40, '0') + "e-40 0 01 1 02 3 0.8125\n";
    for (std::size_t read : {std::size_t{1} << 16, std::size_t{1} << 17}) {
        for (std::size_t cut = 0; cut <= tail.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << "read of " << read << ", cut before character " << cut);
            const std::string text = std::string(read - cut, ' ') + tail;
            Parsed parsed = parse_text(text);
            Scene in_memory{};
            const char* failure = parse_scene_text(text.data(), text.size(), in_memory);
            for (const Parsed& loaded : {parsed, Parsed{failure, in_memory}}) {
                ASSERT_EQ(loaded.failure, nullptr);
                ASSERT_EQ(loaded.scene.num_points, 3);
                ASSERT_EQ(loaded.scene.num_triangles, 1);
                EXPECT_EQ(loaded.scene.points[1].x, 10.0f);
                EXPECT_EQ(loaded.scene.points[1].y, -1.25e-3f);
                EXPECT_EQ(loaded.scene.points[2].y, 1.0f);
                EXPECT_EQ(loaded.scene.triangles[0].pt1, 1);
                EXPECT_EQ(loaded.scene.triangles[0].reflectance, 207);
            }
            release(parsed.scene);
            release(in_memory);
        }
    }
}

// A stream of a point whose x is 1 followed by count zeros and then the
// exponent that makes it 1 again, made as it is read: the test keeps none
// of it either.
struct LongNumber {
    std::string head, tail;
    long zeros;
    long at;  // characters given so far
};

ssize_t read_long_number(void* cookie, char* buffer, std::size_t size) {
    LongNumber& n = *static_cast<LongNumber*>(cookie);
    const long length = static_cast<long>(n.head.size() + n.tail.size()) + n.zeros;
    std::size_t given = 0;
    for (; given < size && n.at < length; ++given, ++n.at) {
        const long in_tail = n.at - static_cast<long>(n.head.size()) - n.zeros;
        buffer[given] = n.at < static_cast<long>(n.head.size()) ? n.head[n.at] : in_tail < 0 ? '0' : n.tail[in_tail];
    }
    return static_cast<ssize_t>(given);
}

TEST(SceneFileTest, AHugeNumberIsReadWithoutKeepingIt) {
    const long zeros = 20000000;
    LongNumber number {"1 1", "e-" + std::to_string(zeros) + " 0 0 1 1 1 1 1", zeros, 0};
    FILE* stream = fopencookie(&number, "r", {read_long_number, nullptr, nullptr, nullptr});
    ASSERT_NE(stream, nullptr);
    std::ungetc(std::getc(stream), stream);  // the stream's buffer is made now
    Scene loaded {};
    const long before = allocations_so_far();
    const char* failure = parse_scene(stream, loaded);
    const long made = allocations_so_far() - before;
    std::fclose(stream);
    ASSERT_EQ(failure, nullptr);
    EXPECT_EQ(loaded.points[0].x, 1.0f);
#ifdef KELVER_COUNT_MALLOC
    EXPECT_EQ(made, 2) << "the point and triangle arrays only";
#else
    EXPECT_EQ(made, 0) << "no operator new at all";
#endif
    release(loaded);
}

TEST(SceneFileTest, KeepsUnusedPointsAndIgnoresWhatFollowsTheLastTriangle) {
    // Point 4 is named by no triangle; a triangle may name one point thrice.
    Parsed parsed = parse_text("4 0 0 0 1 0 0 0 1 0 5 5 5 2 1 2 3 1 3 3 3 0.25 9 9 trailing words");
    ASSERT_EQ(parsed.failure, nullptr);
    ASSERT_EQ(parsed.scene.num_points, 4);
    EXPECT_EQ(parsed.scene.points[3].y, 5.0f);
    ASSERT_EQ(parsed.scene.num_triangles, 2);
    EXPECT_EQ(parsed.scene.triangles[1].pt0, 2);
    EXPECT_EQ(parsed.scene.triangles[1].pt2, 2);
    EXPECT_EQ(parsed.scene.triangles[1].reflectance, 63);
    release(parsed.scene);
}

TEST(SceneFileTest, LoadSceneFillsTheModelAndClosesTheFile) {
    load_scene(write_temp_file("one.scene", "3 0 0 0 1 0 0 0 1 0 1 1 2 3 0.8\n").c_str());
    ASSERT_EQ(scene.num_points, 3);
    ASSERT_EQ(scene.num_triangles, 1);
    EXPECT_EQ(scene.points[1].x, 1.0f);
    EXPECT_EQ(scene.triangles[0].pt2, 2);
    release(scene);
}

TEST(SceneFileDeathTest, LoadSceneEndsWithTheMessageAndStatusOne) {
    std::string missing = temp_dir() + "/absent.scene";
    EXPECT_EXIT(load_scene(missing.c_str()), testing::ExitedWithCode(1),
                testing::Eq("unable to open " + missing + " for input...\n"));
    std::string bad = write_temp_file("bad.scene", three_points + "1 1 2 4 1\n");
    EXPECT_EXIT(load_scene(bad.c_str()), testing::ExitedWithCode(1), testing::Eq(std::string(bad_reference)));
    std::string empty = write_temp_file("empty.scene", "0\n");
    EXPECT_EXIT(load_scene(empty.c_str()), testing::ExitedWithCode(1), testing::Eq(std::string(malloc_failed)));
}

}  // namespace
