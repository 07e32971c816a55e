// Keys from standard input: the bytes after the command phase's last line
// are keys at once, even while standard input stays open with nothing new
// in it, so no byte may wait unseen in stdio's buffer.
#include <csignal>
#include <string>

#include <sys/stat.h>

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

namespace {

// Keys that keep coming: each frame takes only what stood waiting when its
// key test began, so the frames go on and a bounded run ends by itself with
// its report, however much more is on the way. An extended key cut by the
// end of a frame's block still takes its scan code from the next bytes.
TEST(StdinKeysTest, KeyFloodsLeaveTheFramesTheirTurn) {
    struct Row {
        const char* name;
        std::string feed;  // a shell command writing kelver's standard input
        bool report;       // the run ends by max_frames (else by a quit key)
    };
    const std::string commands = "printf 'max_frames 3\\ngo\\n'";
    // 65535 dropped bytes, then a 0 as the block's last byte and 'q' as its
    // scan code (dropped), after which the input ends.
    const std::string cut = write_temp_file("cut.keys", std::string("max_frames 3\ngo\n") + std::string(65535, 'Q') +
                                                            std::string(1, '\0') + "q");
    // Half a megabyte of toggles, then a quit key.
    const std::string long_block = write_temp_file("long.keys", std::string("go\n") + std::string(1 << 19, 'c') + "q");
    const Row rows[] = {
        {"an endless stream of toggles", "(" + commands + "; exec yes f)", true},
        {"an endless stream of extended keys", "(" + commands + "; yes '' | exec tr '\\n' '\\000')", true},
        {"an extended key cut by the block's end", "exec cat " + cut, true},
        {"a quit key after half a megabyte", "exec cat " + long_block, false},
    };
    int rows_run = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The feed writes into a FIFO in the background and the shell becomes
        // kelver, so a run that hangs is killed whole; the feed then ends on
        // its broken pipe. Each row has a FIFO of its own: an endless feed
        // of the row before, not yet ended on a busy machine, would
        // otherwise write into the next row's run.
        const std::string fifo = temp_dir() + "/keys" + std::to_string(++rows_run) + ".fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const std::string shell = "(" + row.feed + ") > " + fifo + " & exec \"$0\" \"$1\" < " + fifo;
        ProgramResult run = run_program({"/bin/sh", "-c", shell, KELVER_BINARY, source_path("examples/tetrahedron.scene")}, "");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.find("frames / second") != std::string::npos, row.report) << run.out.substr(0, 2000);
    }
    // A file as standard input is read in the same blocks.
    for (const std::string& file : {cut, long_block}) {
        SCOPED_TRACE(file);
        ProgramResult run = run_program({"/bin/sh", "-c", "exec \"$0\" \"$1\" < " + file, KELVER_BINARY,
                                         source_path("examples/tetrahedron.scene")}, "");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.find("frames / second") != std::string::npos, file == cut) << run.out.substr(0, 2000);
    }
}

}  // namespace
