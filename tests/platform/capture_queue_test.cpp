// Tests of captures encoded on encoder threads: the files are the bytes the
// frame loop's thread alone writes, in frame order, however many frames
// wait; a failure keeps only the frames before it; the way out of a fatal
// signal leaves no temporary file while the encoders make theirs; and the
// cores are shared between the frames and the encoders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "support/capture_encoders.h"
#include "support/png_image.h"
#include "support/run_program.h"

namespace {

std::string fresh_dir(const std::string& name) {
    const std::string path = temp_dir() + "/" + name;
    std::filesystem::remove_all(path);
    mkdir(path.c_str(), 0755);
    return path;
}

// The files of a folder, name to bytes, hidden ones included.
std::vector<std::pair<std::string, std::string>> files_of(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file()) files.emplace_back(entry.path().filename().string(), read_file(entry.path()));
    std::sort(files.begin(), files.end());
    return files;
}

// Frame i of a recording: a box that moves and grows over a background
// that changes now and then, and a DAC that changes every seventh frame and
// comes back, so frames are stored whole, as rectangles, with and without
// their own table.
struct Recorded {
    std::vector<std::uint8_t> screen = std::vector<std::uint8_t>(screen_bytes, 0);
    std::vector<std::uint8_t> dac = std::vector<std::uint8_t>(capture_dac_bytes, 0);
};

ScreenRect paint(Recorded& r, int i) {
    for (int e = 0; e < capture_dac_bytes; ++e) r.dac[e] = static_cast<std::uint8_t>((e / 3 + (i / 7 % 3) * 5) & 63);
    if (i % 11 == 0) {
        for (int p = 0; p < screen_bytes; ++p) r.screen[p] = static_cast<std::uint8_t>(p / 640 + i);
        return {0, 0, screen_width - 1, screen_height - 1};
    }
    const ScreenRect box = {(i * 13) % 250, (i * 7) % 150, (i * 13) % 250 + 10 + i % 60, (i * 7) % 150 + 5 + i % 45};
    for (int y = box.y_min; y <= box.y_max; ++y)
        for (int x = box.x_min; x <= box.x_max; ++x)
            r.screen[y * screen_width + x] = static_cast<std::uint8_t>(x * y + i * 31);
    return box;
}

// A recording of frames into name (inside dir) with the encoders given;
// stderr is returned.
std::string record(const std::string& name, int frames, int encoders) {
    force_capture_encoders(encoders);
    char why[300] = "";
    EXPECT_TRUE(capture_configure(name.c_str(), why, sizeof why)) << why;
    EXPECT_TRUE(capture_start(why, sizeof why)) << why;
    Recorded r;
    testing::internal::CaptureStderr();
    for (int i = 0; i < frames; ++i) {
        const ScreenRect changed = paint(r, i);
        capture_frame(r.screen.data(), r.dac.data(), changed);
    }
    capture_finish(r.screen.data(), r.dac.data());
    force_capture_encoders(test_capture_encoders());
    return testing::internal::GetCapturedStderr();
}

// More frames than the queue holds, so the loop waits for room and the
// places are used again.
TEST(CaptureQueue, EncodersWriteTheBytesOfTheLoopAlone) {
    constexpr int frames = 3 * frames_in_flight + 5;
    for (const char* pattern : {"run.gif", "f%03d.png"}) {
        SCOPED_TRACE(pattern);
        const std::string alone = fresh_dir("queue-alone"), shared = fresh_dir("queue-shared");
        EXPECT_EQ(record(alone + "/" + pattern, frames, 0), "");
        EXPECT_EQ(record(shared + "/" + pattern, frames, forced_parallel_encoders), "");
        const auto expected = files_of(alone), got = files_of(shared);
        EXPECT_EQ(expected.size(), std::string(pattern).find('%') != std::string::npos ? frames : 1u);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, expected[i].first);
            EXPECT_TRUE(got[i].second == expected[i].second) << got[i].first << " differs";
        }
    }
}

// Frame 9's name is taken by a folder: the frames before it are saved, none
// after it, and of the later ones, encoded meanwhile, no temporary file is
// left.
TEST(CaptureQueue, AFailureKeepsOnlyTheFramesBeforeIt) {
    for (int encoders : {0, 1, forced_parallel_encoders}) {
        SCOPED_TRACE(testing::Message() << encoders << " encoders");
        const std::string dir = fresh_dir("queue-blocked");
        mkdir((dir + "/f09.png").c_str(), 0755);
        const std::string err = record(dir + "/f%02d.png", 60, encoders);
        EXPECT_EQ(err, "kelver: KELVER_CAPTURE: cannot create " + dir +
                           "/f09.png: Is a directory; no more frames are saved\n");
        EXPECT_TRUE(capture_failed());
        std::vector<std::string> names;
        for (const auto& [name, bytes] : files_of(dir)) names.push_back(name);
        EXPECT_EQ(names, (std::vector<std::string>{"f01.png", "f02.png", "f03.png", "f04.png", "f05.png", "f06.png",
                                                   "f07.png", "f08.png"}));
    }
}

// capture_abandon, as a fatal signal calls it, while the encoders make
// and write frames: no temporary file stays, and the names hold only whole
// frames. In a child, which ends at once as the signal would end it; the
// child runs this test again from the start in a program of its own, and
// finds the folder in the environment.
TEST(CaptureQueue, AbandonWhileEncodersMakeFilesLeavesNoTemporaryFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* given = std::getenv("KELVER_TEST_ABANDONED_DIR");
    const std::string dir = given ? given : fresh_dir("queue-abandoned");
    setenv("KELVER_TEST_ABANDONED_DIR", dir.c_str(), 1);
    const auto abandon_midway = [&] {
        force_capture_encoders(forced_parallel_encoders);
        char why[300] = "";
        if (!capture_configure((dir + "/f%03d.png").c_str(), why, sizeof why) || !capture_start(why, sizeof why))
            _exit(2);
        Recorded r;
        for (int i = 0; i < 200; ++i) {
            const ScreenRect changed = paint(r, i);
            capture_frame(r.screen.data(), r.dac.data(), changed);
            if (i == 150) {
                capture_abandon();
                _exit(0);
            }
        }
        _exit(3);
    };
    EXPECT_EXIT(abandon_midway(), testing::ExitedWithCode(0), "");
    unsetenv("KELVER_TEST_ABANDONED_DIR");
    int whole = 0;
    for (const auto& [name, bytes] : files_of(dir)) {
        EXPECT_NE(name[0], '.') << name << " is left behind";
        std::vector<std::uint8_t> indices = read_screen_indices(dir + "/" + name);
        EXPECT_EQ(indices.size(), static_cast<std::size_t>(screen_bytes)) << name << " is not whole";
        ++whole;
    }
    EXPECT_LE(whole, 151);
}

// A capture of every frame takes all cores but one for its encoders; a
// last-screen PNG, no capture or a single core leaves them to the frames.
TEST(CaptureQueue, CoresSharedBetweenFramesAndEncoders) {
    const std::string dir = fresh_dir("queue-cores");
    const struct {
        const char* name;  // null: no capture
        int cores, left;
    } cases[] = {
        {"f%d.png", 8, 2}, {"run.gif", 8, 2}, {"run.gif", 4, 2}, {"run.gif", 3, 1}, {"run.gif", 2, 1},
        {"run.gif", 1, 1}, {"last.png", 8, 8}, {nullptr, 8, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.name ? c.name : "none") << ", " << c.cores << " cores");
        char why[300] = "";
        const std::string name = dir + "/" + (c.name ? c.name : "");
        ASSERT_TRUE(capture_configure(c.name ? name.c_str() : nullptr, why, sizeof why)) << why;
        EXPECT_EQ(capture_share_cores(c.cores), c.left);
    }
    want_frame_encoders(0);
    capture_configure(nullptr, nullptr, 0);
}

}  // namespace

namespace {

// ---- Whole runs --------------------------------------------------------------

// The program built to encode its captures on the frame loop's thread alone
// and the one built to encode them on encoder threads write the same bytes:
// the GIF, and every PNG of a per-frame run, of a run whose keys change the
// drawing midway.
TEST(CaptureQueueRun, BothBuildsWriteTheSameBytes) {
    const std::vector<std::string> scene = {source_path("examples/torus.scene")};
    const std::string script = "max_frames 150\ngo\nss--";
    for (const char* pattern : {"run.gif", "f%03d.png"}) {
        SCOPED_TRACE(pattern);
        std::vector<std::pair<std::string, std::string>> files[2];
        const char* builds[2] = {KELVER_CAPTURE_SERIAL_BINARY, KELVER_CAPTURE_PARALLEL_BINARY};
        for (int b = 0; b < 2; ++b) {
            const std::string dir = fresh_dir(std::string("queue-run-") + std::to_string(b));
            const ProgramResult run =
                run_program({builds[b], scene[0]}, script, {"KELVER_CAPTURE=" + dir + "/" + pattern});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            files[b] = files_of(dir);
        }
        EXPECT_EQ(files[0].size(), std::string(pattern).find('%') != std::string::npos ? 150u : 1u);
        EXPECT_TRUE(files[0] == files[1]);
    }
}

}  // namespace
