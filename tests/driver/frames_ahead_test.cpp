// Whole runs in-process, frames drawn ahead by worker processes against the
// same runs drawn one by one on one core: every key of the key tables comes
// in frames of its own, in flat and smooth drawing, with the light fixed to
// the model switched on and off between them, and every frame's capture
// must be the same bytes, as must the GIF of the whole run. The quit keys
// end a run ahead after the same frames as one by one.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sched.h>
#include <stdlib.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include "driver/driver.h"
#include "params/params.h"
#include "parts/parts.h"
#include "platform/backend.h"
#include "platform/platform.h"
#include "render/render.h"
#include "scene/scene.h"
#include "support/run_program.h"
#include "loaded_model.h"

namespace {

// Keys that arrive in given frames: standard input as a stream whose reads
// end each frame's keys, so the first key test of a frame finds the frame's
// keys waiting and the test after them finds none. Both runs make the same
// key tests in the same order, so both see the same keys in the same frames.
struct KeysByFrame {
    std::vector<std::string> frames;  // the keys waiting at each frame's start
    std::size_t frame = 0;
    std::size_t offset = 0;
};

ssize_t read_keys(void* cookie, char* buffer, std::size_t size) {
    auto& keys = *static_cast<KeysByFrame*>(cookie);
    if (keys.frame >= keys.frames.size()) return 0;
    const std::string& now = keys.frames[keys.frame];
    if (keys.offset == now.size()) {
        ++keys.frame;
        keys.offset = 0;
        return -1;  // this frame's keys end: the key test finds none
    }
    const std::size_t count = std::min(size, now.size() - keys.offset);
    std::memcpy(buffer, now.data() + keys.offset, count);
    keys.offset += count;
    return static_cast<ssize_t>(count);
}

struct KeyInput {
    explicit KeyInput(const std::vector<std::string>& frames) : keys{frames}, saved(stdin) {
        stdin = fopencookie(&keys, "r", {read_keys, nullptr, nullptr, nullptr});
    }
    ~KeyInput() {
        std::fclose(stdin);
        stdin = saved;
    }
    KeysByFrame keys;
    FILE* saved;
};

// A run of the model under settings with the keys given, captured to the
// pattern (a frame a file, or one GIF), on this many workers (0: one by one,
// one part).
void captured_run(const Scene& model, const RenderParams& settings, const std::vector<std::string>& keys,
                  const std::string& pattern, int workers) {
    char why[256] = "";
    ASSERT_TRUE(capture_configure(pattern.c_str(), why, sizeof why)) << why;
    KeyInput input(keys);
    set_part_count(1);
    force_frames_ahead(workers);
    scene = model;
    params = settings;
    prepare_run();
    EXPECT_EQ(run_frames(), settings.max_frames);
    set_video_mode(mode_text);
    force_frames_ahead(-1);
    capture_configure(nullptr, why, sizeof why);
}

std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> contents;
    for (int frame = 1;; ++frame) {
        char name[32];
        std::snprintf(name, sizeof name, "/f%04d.png", frame);
        if (!std::filesystem::exists(folder + name)) break;
        contents.push_back(read_file(folder + name));
    }
    return contents;
}

std::string fresh_folder(const std::string& name) {
    const std::string folder = temp_dir() + "/" + name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Every frame of the run ahead against the run one by one.
void expect_same_frames(const Scene& model, const RenderParams& settings, const std::vector<std::string>& keys,
                        int workers) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    const std::string alone = fresh_folder("alone"), ahead = fresh_folder("ahead");
    captured_run(model, settings, keys, alone + "/f%04d.png", 0);
    captured_run(model, settings, keys, ahead + "/f%04d.png", workers);
    const std::vector<std::string> one_by_one = files_in(alone), drawn_ahead = files_in(ahead);
    ASSERT_EQ(one_by_one.size(), static_cast<std::size_t>(settings.max_frames));
    ASSERT_EQ(drawn_ahead.size(), one_by_one.size());
    for (std::size_t frame = 0; frame < one_by_one.size(); ++frame)
        EXPECT_TRUE(drawn_ahead[frame] == one_by_one[frame]) << "frame " << frame + 1;
}

std::string extended(std::uint8_t scan) { return std::string(1, '\0') + static_cast<char>(scan); }

// Every key of the tables but the quit keys, each in a frame of its own and
// some frames without keys between them, so the model turns on between
// switches: the light fixed to the model from a turned frame, the mode
// switched while it is fixed, steps while it is fixed, the light set free
// again; zoom, ambient and intensity up and down; the steps and angles by
// the arrows with the turning on and off; culling off and on; the codes
// that are dropped.
std::vector<std::string> every_key() {
    return {"",          "",          "s",         "",          "f",         extended(73), extended(81),
            "S",         "",          "F",         "c",         "s",         "",          "C",
            "f",         extended(71), "S",        extended(79), "",         "-",         "-",
            "+",         extended(77), extended(75), extended(72), extended(80), "t",        "",
            extended(77), extended(75), "p",       extended(72), extended(80), "T",         "P",
            "Q",         "x" + extended(74) + extended(76) + extended(78) + extended(59), "ff",
            "sf",        "",          "Sc",        "fFS",       "",          "",          "cC+"};
}

RenderParams turning(std::int16_t render_mode, std::int16_t sun_synch, int frames) {
    RenderParams settings = default_params;
    settings.render_mode = render_mode;
    settings.sun_synch = sun_synch;
    settings.theta_step = 0.13f;
    settings.phi_step = 0.07f;
    settings.max_frames = static_cast<std::int16_t>(frames);
    return settings;
}

TEST(FramesAheadTest, EveryKeyGivesTheFramesOfTheRunOneByOne) {
    const std::vector<std::string> keys = every_key();
    const int frames = static_cast<int>(keys.size()) + 4;
    for (const char* solid : {"torus", "cube"}) {
        const Scene& model = loaded(solid);
        for (std::int16_t mode : {0, 1})
            for (std::int16_t sun : {0, 1}) {
                SCOPED_TRACE(std::string(solid) + (mode ? ", smooth" : ", flat") + (sun ? ", sun_synch" : ""));
                expect_same_frames(model, turning(mode, sun, frames), keys, 3);
            }
    }
}

// One worker, and more workers than frames in a stretch ahead.
TEST(FramesAheadTest, AnyWorkerCountGivesTheSameFrames) {
    const std::vector<std::string> keys = every_key();
    const Scene& model = loaded("bunny");
    for (int workers : {1, 2, 7, max_worker_processes})
        expect_same_frames(model, turning(1, 0, static_cast<int>(keys.size())), keys, workers);
}

// The program and its workers confined to one core: the workers keep losing
// it, so frames come late and the program draws them itself, the frames go
// alone and ahead again, and frames a worker drew after the program drew
// them are dropped. Whichever way each frame went, the frames are the same.
TEST(FramesAheadTest, WorkersWithoutCoresGiveTheSameFrames) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const std::vector<std::string> keys = every_key();
    const Scene& model = loaded("torus");
    for (std::int16_t mode : {0, 1}) {
        SCOPED_TRACE(mode ? "smooth" : "flat");
        std::vector<std::string> long_keys = keys;
        long_keys.resize(400);
        expect_same_frames(model, turning(mode, 0, 400), long_keys, 5);
    }
    sched_setaffinity(0, sizeof allowed, &allowed);
}

// The frame rectangles of a GIF are chosen from each frame's changed box, in
// order: the whole file is the same bytes.
TEST(FramesAheadTest, TheRunsGifIsTheSameBytes) {
    const std::vector<std::string> keys = every_key();
    const Scene& model = loaded("torus");
    const std::string folder = fresh_folder("gif");
    captured_run(model, turning(0, 0, 60), keys, folder + "/alone.gif", 0);
    captured_run(model, turning(0, 0, 60), keys, folder + "/ahead.gif", 4);
    const std::string alone = read_file(folder + "/alone.gif");
    EXPECT_GT(alone.size(), 1000u);
    EXPECT_TRUE(read_file(folder + "/ahead.gif") == alone);
}

// A quit key ends the run where the run one by one ends: the frames before
// its frame are all captured, in order, and none after. Each run ends its
// process, so it runs in a child (a death test) that captures into a folder
// of its own: the child's exit takes this program's temporary folder with it,
// which is made again after.
TEST(FramesAheadTest, AQuitKeyEndsAfterTheSameFrames) {
    struct Quit {
        const char* name;
        std::string key;
    };
    const Quit quits[] = {{"Esc", "\x1b"}, {"q", "q"}, {"Ctrl+S", "\x13"}};
    const Scene& model = loaded("torus");
    std::string folder = (std::filesystem::temp_directory_path() / "kelver-quit-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    for (const Quit& quit : quits) {
        SCOPED_TRACE(quit.name);
        std::vector<std::string> keys = every_key();
        keys.resize(30);
        keys.push_back("f" + quit.key + "F");
        for (const char* run : {"alone", "ahead"}) {
            std::filesystem::remove_all(folder + "/" + run);
            std::filesystem::create_directories(folder + "/" + run);
            const int workers = std::string(run) == "ahead" ? 3 : 0;
            EXPECT_EXIT(captured_run(model, turning(1, 0, 60), keys, folder + "/" + run + "/f%04d.png", workers),
                        testing::ExitedWithCode(0), "");
        }
        const std::vector<std::string> alone = files_in(folder + "/alone");
        EXPECT_EQ(alone.size(), 30u);
        EXPECT_TRUE(files_in(folder + "/ahead") == alone);
    }
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(temp_dir());
}

}  // namespace
