// Tests of screen capture: which names are accepted, the last screen written
// as one PNG, one PNG per frame, the failures, and whole runs of the program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "support/png_image.h"
#include "support/run_program.h"

namespace {

// True for whatever stat can reach, folders and FIFOs included, so a true result does not by
// itself mean that a regular file was written. A failure of stat for another reason than absence
// also reads as false.
bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// The result of mkdir is ignored, so a folder that is already there is used again with what it
// holds. Each test therefore passes a name of its own; sharing one would let files of one test
// answer the checks of another.
std::string fresh_dir(const std::string& name) {
    const std::string path = temp_dir() + "/" + name;
    mkdir(path.c_str(), 0755);
    return path;
}

// A screen whose every pixel depends on its place and on seed.
std::vector<std::uint8_t> screen_of(int seed) {
    std::vector<std::uint8_t> screen(screen_bytes);
    // The sum wraps at 256: with seed 1, pixel 1 is 7 + 0 + 1 = 8, and pixel 320, the first of the
    // second row, is 2240 + 1 + 1 = 2242, stored as 194. The seed is a plain offset, so two seeds
    // less than 256 apart differ in every pixel and a screen taken from the wrong frame cannot
    // pass as the right one.
    for (int i = 0; i < screen_bytes; ++i) screen[i] = static_cast<std::uint8_t>(i * 7 + i / 320 + seed);
    return screen;
}

// 6-bit components covering the ends and the rounding of both halves.
std::vector<std::uint8_t> test_dac() {
    std::vector<std::uint8_t> dac(dac_entries * 3);
    // The values run on across entries, and since 64 is not a multiple of 3 each value from 0 to
    // 63 comes up as a red, a green and a blue component in turn.
    for (int i = 0; i < dac_entries * 3; ++i) dac[i] = static_cast<std::uint8_t>(i % 64);
    return dac;
}

struct NameCase {
    const char* name;
    bool accepted;
    const char* why;  // the reason given when refused
};

// Given for a second % after a field that is itself good: f%04d_%s.png gets this reason, not
// only_d. In f%%.png the first field is already bad, so only_d is given there.
constexpr const char* only_one = "the name may hold only one %d field";
constexpr const char* only_d = "only %d or %0Nd (N from 1 to 99) may stand in the name";
// The ending is judged after the field: "f%" lacks an ending too, but is refused with only_d. The
// dot is part of the ending, so the bare name "png" is refused.
constexpr const char* png_or_gif = "the name must end in .png or .gif";

TEST(CaptureConfigure, AcceptedAndRefusedNames) {
    // The rows sit on both sides of each rule: N is accepted at 1 and 99 and refused at 0 and 100,
    // a width without its leading zero (%5d) is refused, the field may stand in a folder's name,
    // and the ending may be in capitals.
    const NameCase cases[] = {
        {"out.png", true, ""},
        {"dir/Out.PNG", true, ""},
        {"frames/f%04d.png", true, ""},
        {"f%d.png", true, ""},
        {"%d.png", true, ""},
        {"run%02d/shot.png", true, ""},
        {"f%01d.png", true, ""},
        {"f%099d.png", true, ""},
        {"f%%.png", false, only_d},
        {"f%s.png", false, only_d},
        {"f%5d.png", false, only_d},
        {"f%-3d.png", false, only_d},
        {"f%ld.png", false, only_d},
        {"f%n.png", false, only_d},
        {"f%0d.png", false, only_d},
        {"f%00d.png", false, only_d},
        {"f%0100d.png", false, only_d},
        {"f%.png", false, only_d},
        {"f%", false, only_d},
        {"f%d%d.png", false, only_one},
        {"f%04d_%s.png", false, only_one},
        {"out.bmp", false, png_or_gif},
        {"out", false, png_or_gif},
        {"f%03d.jpg", false, png_or_gif},
        {"png", false, png_or_gif},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied anew for each row, because an accepted name is expected to leave the reason
        // empty and a reason left from the row before would fail that check.
        char why[300] = "";
        EXPECT_EQ(capture_configure(c.name, why, sizeof why), c.accepted);
        EXPECT_STREQ(why, c.why);
    }
    char why[300] = "";
    EXPECT_TRUE(capture_configure(nullptr, why, sizeof why));
}

// Until the GIF recorder is built in, a .gif name is refused by name.
TEST(CaptureConfigure, GifNamesGoToTheGifRecorder) {
    char why[300] = "";
    // Holds with and without the recorder: an accepted name passes at once, while a refused one
    // must give the recorder's own reason and not the one for a wrong ending.
    if (!capture_configure("movie.gif", why, sizeof why)) {
        EXPECT_STREQ(why, "GIF capture is not built");
    }
    // The setting is shared by all tests in the process, so a GIF name that was accepted above is
    // replaced by null before the next test runs.
    capture_configure(nullptr, why, sizeof why);
}

TEST(CaptureConfigure, RefusedNameCapturesNothing) {
    const std::string dir = fresh_dir("refused");
    const std::string name = dir + "/f%s.png";
    char why[300] = "";
    ASSERT_FALSE(capture_configure(name.c_str(), why, sizeof why));
    // Starting succeeds although the name was refused: with no name set there is nothing to create
    // and so nothing to fail.
    ASSERT_TRUE(capture_start(why, sizeof why));
    const std::vector<std::uint8_t> screen = screen_of(1), dac = test_dac();
    capture_frame(screen.data(), dac.data(), {0, 0, 319, 199});
    capture_finish(screen.data(), dac.data());
    EXPECT_FALSE(exists(name));
}

// Three different seeds tell the screens apart. The file must hold the one handed to
// capture_finish, not the one from the latest capture_frame.
TEST(CaptureLastScreen, WrittenWhenTextModeReturns) {
    const std::string path = fresh_dir("last") + "/screen.png";
    char why[300] = "";
    ASSERT_TRUE(capture_configure(path.c_str(), why, sizeof why));
    ASSERT_TRUE(capture_start(why, sizeof why)) << why;
    EXPECT_EQ(staged_files(path).size(), 1u) << "made at start so a bad folder shows before rendering";
    EXPECT_FALSE(exists(path)) << "the name is taken only by a whole file";
    const std::vector<std::uint8_t> dac = test_dac();
    capture_frame(screen_of(1).data(), dac.data(), {0, 0, 319, 199});
    capture_frame(screen_of(2).data(), dac.data(), {0, 0, 319, 199});
    const std::vector<std::uint8_t> last = screen_of(3);
    capture_finish(last.data(), dac.data());

    PngImage image;
    ASSERT_TRUE(read_png(path, image));
    EXPECT_EQ(image.height, 200u);
    EXPECT_EQ(image.indices, last);
    ASSERT_EQ(image.palette.size(), 256u);
    // Entry e holds components 3e % 64.. : entry 0 is (0, 1, 2), entry 10
    // (30, 31, 32), entry 20 (60, 61, 62), entry 21 (63, 0, 1); each scaled
    // as round(v * 255 / 63).
    const struct {
        // 31 * 255 / 63 is 125.48 and goes down to 125, while 32 gives 129.52 and goes up to 130.
        // Scaling by a shift of two bits would give 124 and 128 here, and 252 instead of 255 for
        // the full value 63.
        int entry, red, green, blue;
    } expected[] = {{0, 0, 4, 8}, {10, 121, 125, 130}, {20, 243, 247, 251}, {21, 255, 0, 4}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.entry);
        EXPECT_EQ(image.palette[e.entry].red, e.red);
        EXPECT_EQ(image.palette[e.entry].green, e.green);
        EXPECT_EQ(image.palette[e.entry].blue, e.blue);
    }

    // A second finish, as a later exit path would call it, changes nothing.
    capture_finish(screen_of(4).data(), dac.data());
    // Read from disk again, since only the file can show whether the second call wrote anything;
    // seed 4 would change every pixel.
    ASSERT_TRUE(read_png(path, image));
    EXPECT_EQ(image.indices, last);
}

TEST(CaptureEveryFrame, OnePngPerFrameNumberedFromOne) {
    const std::string dir = fresh_dir("frames");
    const std::string pattern = dir + "/f%03d.png";
    char why[300] = "";
    ASSERT_TRUE(capture_configure(pattern.c_str(), why, sizeof why));
    ASSERT_TRUE(capture_start(why, sizeof why)) << why;
    EXPECT_EQ(staged_files(dir + "/f001.png").size(), 1u);
    EXPECT_FALSE(exists(dir + "/f001.png"));
    const std::vector<std::uint8_t> dac = test_dac();
    // Each screen is a temporary that is gone when the statement ends, so capture_frame may not
    // rely on the pointer after it returns. The rectangle covers a small part of the screen
    // although every pixel changes from frame to frame, and the check below still expects whole
    // screens: a PNG does not depend on the rectangle.
    for (int frame = 1; frame <= 3; ++frame) capture_frame(screen_of(frame).data(), dac.data(), {60, 10, 80, 30});
    // The screen with seed 9 must not become a fourth frame. The files are checked after this
    // call, by which time each frame has its final name and no staged file is left.
    capture_finish(screen_of(9).data(), dac.data());
    EXPECT_TRUE(staged_files(dir + "/f001.png").empty() && staged_files(dir + "/f004.png").empty());
    for (int frame = 1; frame <= 3; ++frame) {
        SCOPED_TRACE(frame);
        PngImage image;
        // The two literal zeros stand for the padding of %03d, which works for frames 1 to 9.
        ASSERT_TRUE(read_png(dir + "/f00" + std::to_string(frame) + ".png", image));
        EXPECT_EQ(image.indices, screen_of(frame));
    }
    EXPECT_FALSE(exists(dir + "/f004.png"));
}

TEST(CaptureEveryFrame, UnpaddedFieldAndNoFrameLeavesNoFile) {
    const std::string dir = fresh_dir("unpadded");
    const std::string pattern = dir + "/%d.png";
    char why[300] = "";
    ASSERT_TRUE(capture_configure(pattern.c_str(), why, sizeof why));
    ASSERT_TRUE(capture_start(why, sizeof why));
    EXPECT_EQ(staged_files(dir + "/1.png").size(), 1u);
    // A pattern with a field ignores the screen given here, unlike a plain name, which would now
    // be written with it.
    capture_finish(screen_of(0).data(), test_dac().data());
    EXPECT_FALSE(exists(dir + "/1.png"));
    EXPECT_TRUE(staged_files(dir + "/1.png").empty()) << "a run of no frames removes the file it made";
    // Drawing no frame counts as a normal end, not as a failed capture.
    EXPECT_FALSE(capture_failed());
}

TEST(CaptureStart, FileThatCannotBeCreatedIsReported) {
    const std::string missing = temp_dir() + "/no/such/dir";
    const struct {
        // For a pattern the message must name the file of frame 1, f01.png, and not the pattern as
        // it was set.
        std::string name, first;  // the setting, and the file capture_start makes
    } cases[] = {{missing + "/last.png", missing + "/last.png"}, {missing + "/f%02d.png", missing + "/f01.png"}};
    for (const auto& [name, first] : cases) {
        SCOPED_TRACE(name);
        char why[300] = "";
        ASSERT_TRUE(capture_configure(name.c_str(), why, sizeof why));
        EXPECT_FALSE(capture_start(why, sizeof why));
        EXPECT_EQ(std::string(why), "cannot create " + first + ": No such file or directory");
        // Nothing was started, so the way out writes nothing.
        capture_finish(screen_of(0).data(), test_dac().data());
        EXPECT_FALSE(exists(first));
    }
}

// A name that is not a file is never replaced by one: refused at start, as
// a missing folder is, and left as it was.
TEST(CaptureStart, NameThatIsNoFileIsRefused) {
    const std::string dir = fresh_dir("not-files");
    ASSERT_EQ(mkdir((dir + "/folder.png").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir + "/pipe.gif").c_str(), 0644), 0);
    // This is the name that f%d.png gives for frame 1, so the pattern meets the FIFO at start.
    ASSERT_EQ(mkfifo((dir + "/f1.png").c_str(), 0644), 0);
    const struct {
        std::string name, first, reason;
    } cases[] = {
        {dir + "/folder.png", dir + "/folder.png", "Is a directory"},
        {dir + "/pipe.gif", dir + "/pipe.gif", "not a regular file"},
        {dir + "/f%d.png", dir + "/f1.png", "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char why[300] = "";
        // Without the GIF recorder the .gif row is already refused here and never reaches
        // capture_start, so its remaining checks are skipped.
        if (!capture_configure(c.name.c_str(), why, sizeof why)) {
            EXPECT_STREQ(why, "GIF capture is not built");
            continue;
        }
        EXPECT_FALSE(capture_start(why, sizeof why));
        EXPECT_EQ(std::string(why), "cannot create " + c.first + ": " + c.reason);
        capture_finish(screen_of(0).data(), test_dac().data());
        EXPECT_TRUE(staged_files(c.first).empty());
    }
    struct stat info {};
    // The type is checked as well, because a regular file put in the FIFO's place would satisfy a
    // check of existence alone.
    EXPECT_TRUE(stat((dir + "/pipe.gif").c_str(), &info) == 0 && S_ISFIFO(info.st_mode));
}

// A name past the file system's limits is refused at start, before anything
// is drawn, and so is a per-frame pattern whose name for a later frame would
// be: for each frame up to the run's limit, or the first 10,000 without one.
TEST(CaptureStart, NamesPastTheFileSystemsLimitsAreRefused) {
    const std::string dir = fresh_dir("long-names");
    // The limit is 255 bytes for one part of a path. With "a.png" this makes 250 + 5 = 255, which
    // fits, and "aa.png" makes 256. Cut to 247, four digits and ".png" give 255, so frame 9999
    // fits and frame 10000 does not.
    const std::string a250(250, 'a');
    std::string deep = dir;  // a path of 4090 bytes whose every part is short
    while (deep.size() < 4090) deep += "/d";
    // Leaves room for the 8 bytes added next, so the path is 4090 bytes whichever byte the cut
    // falls on. A cut just after a slash merely doubles it, which means the same path.
    deep.resize(4090 - 8);
    deep += "/f%d.png";
    // In the last row the 6 bytes of "%d.png" give way to 99 digits and ".png": 4084 + 103 = 4187
    // bytes, past PATH_MAX, while the last part, at 104 bytes, is well within its own limit. The
    // folders of this path are never made, yet the reason expected is the length.
    struct Row {
        const char* name;
        std::string setting;
        long frame_limit;     // 0: none
        std::string refused;  // the name refused, "" when accepted
    };
    const Row rows[] = {
        {"a last screen of 255 bytes", dir + "/" + a250 + "a.png", 0, ""},
        {"a last screen of 256 bytes", dir + "/" + a250 + "aa.png", 0, dir + "/" + a250 + "aa.png"},
        {"a GIF of 256 bytes", dir + "/" + a250 + "aa.gif", 0, dir + "/" + a250 + "aa.gif"},
        {"frame 1 of 256 bytes", dir + "/" + a250 + "a%d.png", 0, dir + "/" + a250 + "a1.png"},
        {"frame 10 of 256 bytes", dir + "/" + a250 + "%d.png", 0, dir + "/" + a250 + "10.png"},
        {"frame 10 of 256 bytes, 9 frames drawn", dir + "/" + a250 + "%d.png", 9, ""},
        {"frame 10000 of 256 bytes, no limit", dir + "/" + a250.substr(3) + "%d.png", 0,
         dir + "/" + a250.substr(3) + "10000.png"},
        {"frame 10000 of 256 bytes, 9999 frames drawn", dir + "/" + a250.substr(3) + "%d.png", 9999, ""},
        {"padded to five digits, 255 bytes", dir + "/" + a250.substr(4) + "%05d.png", 0, ""},
        {"frame 10000 of 256 bytes, 32767 frames drawn", dir + "/" + a250.substr(3) + "%d.png", 32767,
         dir + "/" + a250.substr(3) + "10000.png"},
        {"a path past PATH_MAX at frame 1", deep.substr(0, deep.size() - 6) + "%099d.png", 0,
         deep.substr(0, deep.size() - 6) + std::string(98, '0') + "1.png"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Larger than elsewhere because the reason quotes the whole path, over 4,000 bytes in the
        // last row, and is compared in full.
        char why[5000] = "";
        // Set before capture_start, which uses it to decide how many frame names to check: with 9
        // the name for frame 10 is never needed and the pattern is accepted.
        capture_set_frame_limit(row.frame_limit);
        if (!capture_configure(row.setting.c_str(), why, sizeof why)) {
            EXPECT_STREQ(why, "GIF capture is not built");
            continue;
        }
        const bool started = capture_start(why, sizeof why);
        EXPECT_EQ(started, row.refused.empty()) << why;
        if (!row.refused.empty()) {
            EXPECT_EQ(std::string(why), "cannot create " + row.refused + ": File name too long");
        }
        // Called for refused rows too, where nothing was started. For accepted ones it ends the
        // capture so that the next row starts anew.
        capture_finish(screen_of(0).data(), test_dac().data());
    }
    // The limit outlives the test, so it goes back to none for the tests that follow.
    capture_set_frame_limit(0);
}

TEST(CaptureEveryFrame, LaterFailureIsReportedOnceAndStopsCapture) {
    const std::string dir = fresh_dir("blocked");
    // capture_start still succeeds, since frame 1's name is free; the folder is met when frame 2
    // is to be saved.
    mkdir((dir + "/f2.png").c_str(), 0755);  // frame 2's name is taken by a folder
    const std::string pattern = dir + "/f%d.png";
    char why[300] = "";
    ASSERT_TRUE(capture_configure(pattern.c_str(), why, sizeof why));
    ASSERT_TRUE(capture_start(why, sizeof why));
    const std::vector<std::uint8_t> dac = test_dac();
    // Stays in force until after capture_finish, so that the report is caught whichever call
    // prints it.
    testing::internal::CaptureStderr();
    for (int frame = 1; frame <= 4; ++frame) capture_frame(screen_of(frame).data(), dac.data(), {0, 0, 319, 199});
    capture_finish(screen_of(5).data(), dac.data());
    const std::string err = testing::internal::GetCapturedStderr();
    // The whole of standard error is compared, so a second report for frame 3 or 4 would fail
    // here.
    EXPECT_EQ(err, "kelver: KELVER_CAPTURE: cannot create " + dir + "/f2.png: Is a directory; no more frames are saved\n");
    PngImage image;
    ASSERT_TRUE(read_png(dir + "/f1.png", image));
    EXPECT_EQ(image.indices, screen_of(1));
    EXPECT_FALSE(exists(dir + "/f3.png"));
    EXPECT_FALSE(exists(dir + "/f4.png"));
    EXPECT_TRUE(staged_files(dir + "/f3.png").empty() && staged_files(dir + "/f4.png").empty())
        << "frames encoded after the failure leave nothing";
}

TEST(CaptureFinish, WithoutStartDoesNothing) {
    const std::string path = fresh_dir("unstarted") + "/never.png";
    char why[300] = "";
    ASSERT_TRUE(capture_configure(path.c_str(), why, sizeof why));
    // Configuring alone must not begin a capture: both calls are made without capture_start and
    // have to leave the folder as it is.
    capture_frame(screen_of(1).data(), test_dac().data(), {0, 0, 319, 199});
    capture_finish(screen_of(1).data(), test_dac().data());
    EXPECT_FALSE(exists(path));
}

// ---- Whole runs ------------------------------------------------------------

std::vector<std::string> cube() { return {source_path("examples/cube.scene")}; }

// The last per-frame file and the single capture of the same bounded run show
// the same screen; the model is drawn into the viewport columns only.
TEST(CaptureRun, PerFrameAndLastScreenAgree) {
    const std::string dir = fresh_dir("run");
    // Both runs get the same commands, and the frame limit ends them at the same third frame,
    // which is what makes their screens comparable.
    const std::string script = "theta_step 0.2\nmax_frames 3\ngo\n";
    ProgramResult frames = run_kelver(cube(), script, {"KELVER_CAPTURE=" + dir + "/f%02d.png"});
    ASSERT_EQ(frames.status, 0) << frames.err;
    ProgramResult last = run_kelver(cube(), script, {"KELVER_CAPTURE=" + dir + "/last.png"});
    ASSERT_EQ(last.status, 0) << last.err;
    PngImage third, final_screen, first;
    ASSERT_TRUE(read_png(dir + "/f01.png", first));
    ASSERT_TRUE(read_png(dir + "/f03.png", third));
    ASSERT_TRUE(read_png(dir + "/last.png", final_screen));
    EXPECT_FALSE(exists(dir + "/f04.png"));
    EXPECT_EQ(third.indices, final_screen.indices);
    EXPECT_EQ(third.palette.size(), 256u);
    EXPECT_NE(first.indices, third.indices) << "the model turned between frames";
    int lit = 0;
    for (int y = 0; y < screen_height; ++y)
        for (int x = 0; x < screen_width; ++x) {
            const std::uint8_t index = third.indices[y * screen_width + x];
            // Columns 50 to 269 are the 220 of the viewport, leaving 50 on either side that must
            // stay at index 0.
            if (x < 50 || x > 269) {
                ASSERT_EQ(index, 0) << x << ", " << y;  // outside the viewport's screen columns
            }
            lit += index != 0;
        }
    // Two blank screens would agree as well, so more than 1000 of the viewport's pixels must be
    // lit for the comparison to mean anything.
    EXPECT_GT(lit, 1000);
}

// A quit key ends the run through text mode, which writes the file with the
// palette loaded at the start of rendering.
TEST(CaptureRun, QuitKeyWritesTheLastScreen) {
    const std::string path = fresh_dir("quit") + "/quit.png";
    // No frame limit is set, so it is the q after go, read while rendering, that ends the run.
    ProgramResult run = run_kelver(cube(), "go\nq", {"KELVER_CAPTURE=" + path});
    ASSERT_EQ(run.status, 0) << run.err;
    PngImage image;
    ASSERT_TRUE(read_png(path, image));
    ASSERT_EQ(image.palette.size(), 256u);
    EXPECT_EQ(image.palette[4].red, 4);  // grey level 1: round(255 / 63)
    // The full 8-bit value comes only from the component 63, as round(63 * 255 / 63).
    EXPECT_EQ(image.palette[251].blue, 255);
}

// A break while the commands are read comes before capture starts: the
// handler runs inside the signal, and no file is made.
TEST(CaptureRun, BreakBeforeRenderingMakesNoFile) {
    const std::string path = fresh_dir("break") + "/never.png";
    // The signal is sent once the output so far contains a closing bracket. The script is empty,
    // so no go is ever given and rendering cannot have begun.
    ProgramResult run = run_kelver_signalled(
        cube(), "", {"KELVER_CAPTURE=" + path},
        [](const ProgramResult& so_far) { return so_far.out.find(')') != std::string::npos; }, SIGINT);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "^C - aborting...\n");
    EXPECT_FALSE(exists(path));
}

TEST(CaptureRun, RefusedNameMissingFolderAndFifoEndWithStatusOne) {
    ProgramResult refused = run_kelver(cube(), "max_frames 1\ngo\n", {"KELVER_CAPTURE=f%s.png"});
    EXPECT_EQ(refused.status, 1);
    // A name refused for its form is quoted after an equals sign, as it was set. The failures to
    // create a file below come from starting the capture and name the file instead.
    EXPECT_EQ(refused.err, std::string("kelver: KELVER_CAPTURE=f%s.png: ") + only_d + "\n");
    const std::string missing = temp_dir() + "/absent/out.png";
    ProgramResult unmade = run_kelver(cube(), "max_frames 1\ngo\n", {"KELVER_CAPTURE=" + missing});
    EXPECT_EQ(unmade.status, 1);
    EXPECT_EQ(unmade.err, "kelver: KELVER_CAPTURE: cannot create " + missing + ": No such file or directory\n");
    EXPECT_EQ(unmade.out.find("frames / second"), std::string::npos) << "refused before rendering";
    // A FIFO as the name is never opened, so nothing waits for a reader.
    const std::string fifo = fresh_dir("fifo-name") + "/pipe.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ProgramResult piped = run_kelver(cube(), "max_frames 1\ngo\n", {"KELVER_CAPTURE=" + fifo});
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, "kelver: KELVER_CAPTURE: cannot create " + fifo + ": not a regular file\n");
}

// A long name is refused before the run draws anything.
TEST(CaptureRun, ALongNameIsRefusedBeforeRendering) {
    // 252 + 4 = 256 bytes in the last part, one more than the file system takes.
    const std::string name = fresh_dir("long-run") + "/" + std::string(252, 'x') + ".png";
    ProgramResult run = run_kelver(cube(), "max_frames 1\ngo\n", {"KELVER_CAPTURE=" + name});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kelver: KELVER_CAPTURE: cannot create " + name + ": File name too long\n");
    EXPECT_EQ(run.out.find("frames / second"), std::string::npos) << "refused before rendering";
}

}  // namespace
