// Keys from standard input: the bytes after the command phase's last line
// are keys at once, even while standard input stays open with nothing new
// in it, so no byte may wait unseen in stdio's buffer.
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "support/run_program.h"

namespace {

TEST(StdinKeysTest, KeysSentWithTheCommandsAreSeenWhileInputStaysOpen) {
    struct Row {
        const char* name;
        const char* keys;
    };
    const Row rows[] = {
        {"q", "q"},
        {"escape after a toggle", "c\x1b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Bounded, so that a run that never sees the key ends by itself with
        // its frame-rate report; a quit key ends it at once without one.
        const std::string input = std::string("max_frames 3000\ngo\n") + row.keys;
        ProgramResult run = run_kelver_signalled({source_path("examples/tetrahedron.scene")}, input, {},
                                                 [](const ProgramResult&) { return false; }, SIGTERM);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.find("frames / second"), std::string::npos) << run.out;
    }
}

}  // namespace
