// What the program answers to bad input, run end to end: scene files that are
// missing, unreadable, empty, garbled, truncated or out of every range;
// command lines too long, holding NUL bytes or invalid UTF-8, or values out
// of range; every key byte while rendering. Each run must end with its exact
// message and status, without a crash, a sanitizer report or a hang.
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/run_program.h"

namespace {

const std::string banner = "Kelve 0.8 \xE1\nsee the file kelve.doc for more information\n\n";
const std::regex rate_line("[0-9]+\\.[0-9]{6} frames / second\n");

// Leak checks on whatever the run's exit path; a report ends the run with a
// status of its own and text on standard error, so the rows' exact status
// and message also prove that nothing was found. A build without sanitizers
// ignores the setting.
const std::vector<std::string> sanitizer_checks = {
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1",
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1",
};

const std::string load_error = "error in input file...\n";
const std::string bad_reference = "error in input file - invalid point reference...\n";
const std::string too_many_points = "num_points must be less than 1900...\n";
const std::string too_many_triangles = "num_triangles must be less than 2900...\n";
const std::string no_model = "malloc failed...";  // the loader's message has no line end

// The three points of one triangle, before the triangle count.
const std::string three_points = "3 0 0 0 1 0 0 0 1 0 ";
const std::string one_triangle = three_points + "1 1 2 3 0.5\n";

// A string literal with its NUL bytes, without the terminating one.
template <std::size_t size>
std::string bytes(const char (&text)[size]) {
    return std::string(text, size - 1);
}

ProgramResult run_scene(const std::string& contents, const std::string& input) {
    return run_kelver({write_temp_file("bad.scene", contents)}, input, sanitizer_checks);
}

// The report line ends a completed bounded run.
void expect_report_after(const ProgramResult& run, const std::string& before) {
    ASSERT_GE(run.out.size(), before.size());
    EXPECT_EQ(run.out.substr(0, before.size()), before);
    const std::string report = run.out.substr(before.size());
    EXPECT_TRUE(std::regex_match(report, rate_line)) << report;
}

TEST(BadInputTest, SceneFilesThatCannotBeUsedEndWithTheirMessage) {
    struct Row {
        const char* name;
        std::string contents;
        std::string message;
    };
    const std::string long_number(3000, '9');
    const Row rows[] = {
        {"empty file", "", no_model},
        {"binary garbage", bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe"), no_model},
        {"garbage after the count", bytes("3 \x01\x02\xff\0 0 0"), load_error},
        {"NUL between the numbers", bytes("3 0 0\0 0 1 0 0 0 1 0 1 1 2 3 1\n"), load_error},
        {"truncated points", "3\n0 0 0\n1 0", load_error},
        {"truncated triangles", three_points + "2 1 2 3 0.5 1 2", load_error},
        {"triangle without its reflectance", three_points + "1 1 2 3", load_error},
        {"no points", "0\n", no_model},
        {"no triangles", three_points + "0\n", no_model},
        {"negative point count", "-3 0 0 0 1 0 0 0 1 0 1 1 2 3 1\n", no_model},
        {"negative triangle count", three_points + "-1 1 2 3 1\n", no_model},
        {"point count whose low 16 bits are 3", "-65533 0 0 0 1 0 0 0 1 0 1 1 2 3 1\n", no_model},
        {"1900 points", "1900\n", too_many_points},
        {"2900 triangles", three_points + "2900\n", too_many_triangles},
        {"65539 points, 3 in 16 bits", "65539 0 0 0 1 0 0 0 1 0 1 1 2 3 1\n", too_many_points},
        {"65537 triangles, 1 in 16 bits", three_points + "65537 1 2 3 1\n", too_many_triangles},
        {"a count of 3000 digits", long_number + "\n", too_many_points},
        {"point number 0", three_points + "1 0 1 2 1\n", bad_reference},
        {"point number N + 1", three_points + "1 1 2 4 1\n", bad_reference},
        {"point number 65537, 1 in 16 bits", three_points + "1 65537 2 3 1\n", bad_reference},
        {"point number -65535, 1 in 16 bits", three_points + "1 -65535 2 3 1\n", bad_reference},
        {"point number of 3000 digits", three_points + "1 1 2 " + long_number + " 1\n", bad_reference},
        {"first point number as a real", three_points + "1 1.0 2 3 0.5\n", load_error},
        {"second point number as a real", three_points + "1 1 2.0 3 0.5\n", load_error},
        {"NaN coordinate", "3 0 0 0 nan 0 0 0 1 0 1 1 2 3 1\n", load_error},
        {"infinite coordinate", "3 0 0 0 1 0 0 0 -inf 0 1 1 2 3 1\n", load_error},
        {"coordinate 1e999", "3 0 0 0 1e999 0 0 0 1 0 1 1 2 3 1\n", load_error},
        {"coordinate of 3000 digits", "3 0 0 0 " + long_number + " 0 0 0 1 0 1 1 2 3 1\n", load_error},
        {"NaN reflectance", three_points + "1 1 2 3 NAN\n", load_error},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramResult run = run_scene(row.contents, "max_frames 1\ngo\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, row.message);
        EXPECT_EQ(run.out, "");
    }
}

TEST(BadInputTest, ScenesThatCannotBeOpenedAreNamed) {
    const std::string missing = temp_dir() + "/no-such.scene";
    const std::string folder = temp_dir() + "/a-folder.scene";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    for (const std::string& path : {missing, folder}) {
        SCOPED_TRACE(path);
        ProgramResult run = run_kelver({path}, "max_frames 1\ngo\n", sanitizer_checks);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "unable to open " + path + " for input...\n");
        EXPECT_EQ(run.out, "");
    }
}

TEST(BadInputTest, UnreadableSceneIsNamed) {
    // Permissions do not stop root from reading, as in CI.
    if (geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000";
    const std::string path = write_temp_file("locked.scene", one_triangle);
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    ProgramResult run = run_kelver({path}, "max_frames 1\ngo\n", sanitizer_checks);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "unable to open " + path + " for input...\n");
    EXPECT_EQ(run.out, "");
}

TEST(BadInputTest, OddButValidScenesLoadAndRender) {
    struct Row {
        const char* name;
        std::string contents;
    };
    const std::string blanks(5000, ' ');
    const Row rows[] = {
        {"a model of one point", "1 5 5 5 1 1 1 1 0.5\n"},
        {"points that all coincide", "3 2 2 2 2 2 2 2 2 2 1 1 2 3 1\n"},
        {"a model a few float steps across", "2 0 0 0 8.86e-23 0 0 1 1 2 2 1\n"},
        {"coordinates near the float limit", "3 -3e38 0 0 3e38 0 0 0 3e38 0 1 1 2 3 1\n"},
        {"coordinate 1e-999, read as 0", "3 1e-999 0 0 1 0 0 0 1 0 1 1 2 3 1\n"},
        {"lines of thousands of blanks", "3" + blanks + "0 0 0 1 0 0 0 1 0\n" + blanks + "1 1 2 3 1" + blanks},
        {"a coordinate of thousands of digits", "3 0." + std::string(3000, '0') + "1 0 0 1 0 0 0 1 0 1 1 2 3 1\n"},
        {"garbage after the last triangle", one_triangle + bytes("\xff\0junk")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramResult run = run_scene(row.contents, "max_frames 2\ngo\n");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        expect_report_after(run, banner + ")max_frames = 2\n)");
    }
}

TEST(BadInputTest, CommandLinesAnswerAsTheLanguageSays) {
    struct Row {
        const char* name;
        std::string input;       // before "max_frames 1\ngo\n"
        std::string confirmed;   // what the interpreter writes for it, prompts included
    };
    const std::string as(5000, 'a');
    // 5000 characters arrive as 16 pieces of 299 and one of 216 with the newline.
    std::string pieces;
    for (int i = 0; i < 16; ++i) pieces += ")unknown keyword \"" + std::string(299, 'a') + "\"\n";
    pieces += ")unknown keyword \"" + std::string(216, 'a') + "\"\n";
    const Row rows[] = {
        {"a line of 5000 characters", as + "\n", pieces},
        {"a keyword cut by the 299-character piece", std::string(298, ' ') + "lx 0.3\n",
         ")unknown keyword \"l\"\n)unknown keyword \"x\"\n"},
        {"a NUL ends the line's text", bytes("lx\0 0.3\n"), ")lx =  0.00000\n"},
        {"a NUL before the keyword hides it", bytes("\0go\n"), ")"},
        {"invalid UTF-8 keyword", "\xff\xfe\xc3 1\n\xc0\xaf\n", ")unknown keyword \"\xff\xfe\xc3\"\n)unknown keyword \"\xc0\xaf\"\n"},
        {"only delimiters", " = \t\r\n\n", "))"},
        {"a keyword without its value", "lx\nrender_mode\nculling\n", ")lx =  0.00000\n)render_mode = flat\n)culling = on\n"},
        {"1e999", "lx 1e999\n", ")lx = 340282346638528859811704183484516925440.00000\n"},
        {"-1e999", "ly -1e999\n", ")ly = -340282346638528859811704183484516925440.00000\n"},
        {"1e-999", "lz 1e-999\n", ")lz =  0.00000\n"},
        {"clamped 1e999 and -1e999", "intensity 1e999\nambient -1e999\n", ")intensity =  1.00000\n)ambient =  0.00000\n"},
        {"angles of 1e999", "theta 1e999\nphi 1e-999\n", ")theta =  3.18991\n)phi =  0.00000\n"},
        {"a zero light", "lx 0\nly 0\nlz 0\n", ")lx =  0.00000\n)ly =  0.00000\n)lz =  0.00000\n"},
        // 2^32 + 5 wraps to 5 in 32 bits; the next line sets the limit.
        {"max_frames beyond 32 bits", "max_frames 4294967301\n", ")max_frames = 5\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramResult run = run_scene(one_triangle, row.input + "max_frames 1\ngo\n");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        expect_report_after(run, banner + row.confirmed + ")max_frames = 1\n)");
    }
}

TEST(BadInputTest, FrameLimitsBeyondSixteenBitsKeepTheirLowBits) {
    // 99999999999 mod 2^32 = 1215752191, whose low 16 bits are 59391, that is
    // -6145: no frame. 4294901760 is FFFF0000h: 0, no limit, so only the quit
    // key ends it.
    ProgramResult none = run_scene(one_triangle, "max_frames 99999999999\ngo\n");
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.err, "");
    EXPECT_EQ(none.out, banner + ")max_frames = -6145\n)0.000000 frames / second\n");

    ProgramResult unbounded = run_scene(one_triangle, "max_frames 4294901760\ngo\nq");
    EXPECT_EQ(unbounded.status, 0);
    EXPECT_EQ(unbounded.err, "");
    EXPECT_EQ(unbounded.out, banner + ")max_frames = 0\n)");
}

TEST(BadInputTest, EveryKeyByteIsReadWithoutHarm) {
    // Esc, q and Ctrl+S end the run at once; every other byte is acted on or
    // dropped and the run completes. After a 0 the byte is a scan code, so
    // even 27 or 'q' there ends nothing; a 0 at the very end of the input
    // has no scan code and is dropped too.
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        const bool quits = byte == 27 || byte == 'q' || byte == 19;
        for (bool extended : {false, true}) {
            SCOPED_TRACE(extended ? "after a 0" : "plain");
            std::string keys(1, static_cast<char>(byte));
            if (extended) keys.insert(keys.begin(), '\0');
            ProgramResult run = run_scene(one_triangle, "max_frames 2\ngo\n" + keys);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "");
            if (quits && !extended)
                EXPECT_EQ(run.out, banner + ")max_frames = 2\n)");
            else
                expect_report_after(run, banner + ")max_frames = 2\n)");
        }
    }
}

TEST(BadInputTest, AllKeyBytesInOneInput) {
    // Every byte but the quit keys, in order, and a 0 last.
    std::string keys;
    for (int byte = 1; byte < 256; ++byte)
        if (byte != 27 && byte != 'q' && byte != 19) keys += static_cast<char>(byte);
    keys += '\0';
    ProgramResult run = run_scene(one_triangle, "max_frames 3\ngo\n" + keys);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    expect_report_after(run, banner + ")max_frames = 3\n)");
}

TEST(BadInputTest, AHugeLightDrawsAsItsDirection) {
    // (1e999, -1e999, 0) is stored as (FLT_MAX, -FLT_MAX, 0); its length is
    // beyond the float range, yet it must light the model as (1, -1, 0) does.
    const std::string scene = source_path("examples/cube.scene");
    auto capture = [&](const std::string& name, const std::string& light) {
        const std::string path = temp_dir() + "/" + name;
        std::vector<std::string> env = sanitizer_checks;
        env.push_back("KELVER_CAPTURE=" + path);
        ProgramResult run = run_kelver({scene}, light + "lz 0\nmax_frames 1\ngo\n", env);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        return read_file(path);
    };
    const std::string huge = capture("huge-light.png", "lx 1e999\nly -1e999\n");
    const std::string unit = capture("unit-light.png", "lx 1\nly -1\n");
    const std::string dark = capture("no-light.png", "lx 0\nly 0\n");
    ASSERT_FALSE(unit.empty());
    EXPECT_EQ(huge, unit);
    EXPECT_NE(dark, unit);
}

}  // namespace
