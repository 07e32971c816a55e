// Standard output that cannot be written (a full disk, /dev/full): every end
// that has printed says so on standard error and ends with status 1, instead
// of losing the report in silence.
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_program.h"

namespace {

const std::string lost = "kelver: standard output: No space left on device\n";

struct LostCase {
    const char* name;
    const char* out;     // where standard output goes
    const char* script;
    int signal_number;   // 0: the run ends by itself; else sent once rendering began
    int status;
    std::string err;
};

TEST(OutputLost, EveryEndTellsOfItAndEndsWithStatusOne) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    const LostCase cases[] = {
        {"bounded run", "/dev/full", "max_frames 1\ngo\n", 0, 1, lost},
        {"listing, then a bounded run", "/dev/full", "show\nmax_frames 2\ngo\n", 0, 1, lost},
        {"end of input", "/dev/full", "max_frames 1\n", 0, 1, lost},
        {"quit command", "/dev/full", "quit\n", 0, 1, lost},
        {"quit key", "/dev/full", "go\nq", 0, 1, lost},
        {"break while rendering", "/dev/full", "go\n", SIGINT, 1, "^C - aborting...\n" + lost},
        {"bounded run, output kept", "/dev/null", "show\nmax_frames 1\ngo\n", 0, 0, ""},
    };
    const std::string capture = temp_dir() + "/lost.png";
    for (const LostCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The shell only sends standard output elsewhere; kelver takes its place.
        const std::vector<std::string> argv = {"/bin/sh", "-c", std::string("exec \"$0\" \"$1\" >") + c.out,
                                               KELVER_BINARY, source_path("examples/cube.scene")};
        const std::vector<std::string> env = {"KELVER_CAPTURE=" + capture};
        // A temporary capture file appears when rendering begins (or the
        // file itself, were it written in place).
        std::filesystem::remove(capture);
        const auto rendering = [&](const ProgramResult&) {
            return !staged_files(capture).empty() || std::filesystem::exists(capture);
        };
        const ProgramResult run = c.signal_number
                                      ? run_program_signalled(argv, c.script, env, rendering, c.signal_number)
                                      : run_program(argv, c.script, env);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
    }
}

}  // namespace
