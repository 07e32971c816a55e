// Ctrl-C, SIGTERM and SIGHUP end the run as a break does (status 0,
// "^C - aborting...\n", no report) in every phase: opening and reading the
// scene file, even a FIFO that never gives or never ends, waiting for a
// command; and while the model turns, with a capture that is complete,
// whether one PNG per frame or the last screen. (A capture name is never
// opened: its file is made new beside it, and a FIFO there is refused.)
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <png.h>

#include "support/run_program.h"

namespace {

const std::string banner = "Kelve 0.8 \xE1\nsee the file kelve.doc for more information\n\n";

struct Signal {
    const char* name;
    int number;
};
constexpr Signal signals[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// True when the file is a whole 320x200 PNG: every row decodes and the end
// chunk follows with sound checksums.
bool complete_png(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const bool screen_sized = png_get_image_width(png, info) == 320 && png_get_image_height(png, info) == 200;
    png_set_expand(png);  // indexed to RGB, so every row has a known size
    png_read_update_info(png, info);
    std::vector<png_byte> row(png_get_rowbytes(png, info));
    for (int y = 0; y < 200 && screen_sized; ++y) png_read_row(png, row.data(), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return screen_sized;
}

std::string frame_file(const std::string& folder, int number) {
    char name[32];
    std::snprintf(name, sizeof name, "/f%04d.png", number);
    return folder + name;
}

// A FIFO of its own for each run, in the test's folder.
std::string make_fifo(const std::string& name) {
    static int made = 0;
    const std::string path = temp_dir() + "/" + std::to_string(++made) + "-" + name;
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
    return path;
}

// True while the program waits in open() for the other end of a FIFO.
bool waits_for_fifo_partner(pid_t pid) {
    return read_file("/proc/" + std::to_string(pid) + "/wchan") == "wait_for_partner";
}

// The writing end of a FIFO the program reads: opened once the program has
// opened it (before that the open fails at once), kept until the run is over.
struct FifoWriter {
    std::string path;
    int fd = -1;
    long written = 0;
    ~FifoWriter() {
        if (fd >= 0) close(fd);
    }
    bool open_when_read() {
        if (fd < 0) fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0;
    }
    // Writes what the pipe takes now; a short write is no failure.
    void feed(const std::string& text) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n > 0) written += n;
    }
};

TEST(SignalExitTest, BreakEndsEveryPhaseAtOnceEvenOnAFifo) {
    struct Phase {
        const char* name;
        std::string scene;        // "" for a FIFO made for each run
        std::string input;
        std::function<bool(pid_t, FifoWriter&)> ready;  // feeds the scene FIFO if it must
        std::string out;
    };
    const std::string tetrahedron = source_path("examples/tetrahedron.scene");
    const std::string zeros(65536, '0');
    const Phase phases[] = {
        {"opening a scene FIFO nobody writes", "", "go\n",
         [](pid_t pid, FifoWriter&) { return waits_for_fifo_partner(pid); }, ""},
        {"reading a scene FIFO that stops inside a point", "", "go\n",
         [](pid_t, FifoWriter& fifo) {
             if (!fifo.open_when_read()) return false;
             if (fifo.written == 0) fifo.feed("3 0 0 0 1");
             return fifo.written > 0;
         },
         ""},
        {"reading a number that never ends", "", "go\n",
         [&zeros](pid_t, FifoWriter& fifo) {
             if (!fifo.open_when_read()) return false;
             if (fifo.written == 0) fifo.feed("3 0.");
             else fifo.feed(zeros);
             return fifo.written > 4000000;  // far more than a pipe holds: the loader is inside it
         },
         ""},
        {"waiting for a command line", tetrahedron, "",
         [](pid_t, FifoWriter&) { return true; }, banner + ")"},
    };
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.name);
        for (const Signal& signal : signals) {
            SCOPED_TRACE(signal.name);
            FifoWriter fifo {phase.scene.empty() ? make_fifo("scene") : ""};
            const std::string scene = phase.scene.empty() ? fifo.path : phase.scene;
            std::vector<std::string> env;
            auto ready = [&](pid_t pid, const ProgramResult& so_far) {
                return so_far.out == phase.out && phase.ready(pid, fifo);
            };
            ProgramResult run = run_kelver_watched({scene}, phase.input, env, ready, signal.number);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "^C - aborting...\n");
            EXPECT_EQ(run.out, phase.out);
        }
    }
}

TEST(SignalExitTest, SignalDuringRenderingLeavesEveryFrameFileWhole) {
    for (const Signal& signal : signals) {
        SCOPED_TRACE(signal.name);
        const std::string folder = temp_dir() + "/frames-" + signal.name;
        std::filesystem::create_directories(folder);
        // Three frames are on disk once the third frame's file exists; the
        // signal is then taken at a frame's key test, between two files.
        auto third_frame = [&](const ProgramResult&) { return exists(frame_file(folder, 3)); };
        ProgramResult run = run_kelver_signalled({source_path("examples/torus.scene")}, "go\n",
                                                 {"KELVER_CAPTURE=" + folder + "/f%04d.png"}, third_frame,
                                                 signal.number);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "^C - aborting...\n");
        EXPECT_EQ(run.out, banner + ")");
        int frames = 0;
        while (exists(frame_file(folder, frames + 1))) ++frames;
        EXPECT_GE(frames, 3);
        for (int number = 1; number <= frames; ++number)
            EXPECT_TRUE(complete_png(frame_file(folder, number))) << "frame " << number;
    }
}

TEST(SignalExitTest, SignalDuringRenderingWritesTheLastScreenWhole) {
    for (const Signal& signal : signals) {
        SCOPED_TRACE(signal.name);
        const std::string path = temp_dir() + "/last-" + signal.name + ".png";
        // A temporary file is made beside it when the screen enters graphics
        // mode; it is written, and takes the name, when the screen leaves.
        auto rendering = [&](const ProgramResult&) { return !staged_files(path).empty() || exists(path); };
        ProgramResult run = run_kelver_signalled({source_path("examples/torus.scene")}, "go\n",
                                                 {"KELVER_CAPTURE=" + path}, rendering, signal.number);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "^C - aborting...\n");
        EXPECT_EQ(run.out, banner + ")");
        EXPECT_TRUE(complete_png(path));
        EXPECT_TRUE(staged_files(path).empty());
    }
}

TEST(SignalExitTest, ASignalIgnoredAtStartStaysIgnored) {
    // As nohup leaves SIGHUP, and a script's background job SIGINT: the
    // signal comes while the command phase waits for a line, and the run goes
    // on to the end of its input and its frames.
    struct Row {
        const char* name;
        int number;
        const char* trap;
    };
    const Row rows[] = {{"SIGHUP under nohup", SIGHUP, "HUP"},
                        {"SIGINT of a background job", SIGINT, "INT"},
                        {"SIGTERM", SIGTERM, "TERM"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string ignore_then_run = std::string("trap '' ") + row.trap + "; exec \"$0\" \"$@\"";
        auto confirmed = [](const ProgramResult& so_far) {
            return so_far.out.find("max_frames = 3") != std::string::npos;
        };
        ProgramResult run = run_program_signalled(
            {"/bin/sh", "-c", ignore_then_run, KELVER_BINARY, source_path("examples/tetrahedron.scene")},
            "max_frames 3\n", {"KELVER_VIDEO=none"}, confirmed, row.number);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "") << "the signal ended the run";
        EXPECT_NE(run.out.find(" frames / second\n"), std::string::npos) << run.out;
    }
}

}  // namespace
