// kelver FILE on a mesh file runs kelver-import as a child: what kelver does
// when that child goes wrong (writes without end, fails without a word) and
// when kelver itself was started oddly (SIGCHLD ignored, standard
// descriptors closed, standard error unwritable).
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;

// An open triangle: converted with a warning.
const char open_triangle[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

// A copy of kelver in a folder of its own with script as its kelver-import.
std::string kelver_beside(const std::string& name, const std::string& script) {
    const std::string folder = temp_dir() + "/" + name;
    const std::string program = folder + "/kelver";
    write_temp_file(name + "/kelver", read_file(KELVER_BINARY));
    write_temp_file(name + "/kelver-import", "#!/bin/sh\n" + script + "\n");
    EXPECT_EQ(chmod(program.c_str(), 0755), 0);
    EXPECT_EQ(chmod((folder + "/kelver-import").c_str(), 0755), 0);
    return program;
}

// Converters that go wrong. Each fails the run with one line of kelver's
// own (after whatever the converter said), or succeeds.
TEST(ConverterChildTest, AConverterGoneWrongIsToldAndEndsTheRun) {
    struct Row {
        const char* name;
        std::string script;
        int status;
        std::string err;  // the whole of standard error; "MODEL" stands for the model's path
    };
    const std::string scene = source_path("examples/tetrahedron.scene");
    const std::string big_messages = "head -c 100000 /dev/zero | tr '\\000' 'w' >&2; echo >&2";
    const Row rows[] = {
        {"a scene without end", "exec cat /dev/zero", 1,
         "kelver: MODEL: refused: kelver-import's scene passed 4096 KiB, more than any conversion writes\n"},
        {"64 MB of scene", "head -c 67108864 /dev/zero", 1,
         "kelver: MODEL: refused: kelver-import's scene passed 4096 KiB, more than any conversion writes\n"},
        {"messages without end", "exec yes >&2", 1,
         "kelver: MODEL: refused: kelver-import's messages passed 256 KiB, more than any conversion writes\n"},
        {"a failure without a word", "exit 3", 1, "kelver: MODEL: kelver-import failed (status 3) without saying why\n"},
        {"a failure with its reason", "echo 'kelver-import: it: bad' >&2; exit 1", 1, "kelver-import: it: bad\n"},
        {"a scene with 100 KB of messages first", big_messages + "; cat " + scene, 0,
         std::string(100000, 'w') + "\n"},
    };
    const std::string model = write_temp_file("gone-wrong/model.obj", open_triangle);
    int count = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string program = kelver_beside("converter" + std::to_string(++count), row.script);
        ProgramResult run = run_program({program, model, "max_frames 1", "go"}, "");
        EXPECT_EQ(run.status, row.status);
        std::string err = row.err;
        for (std::size_t at; (at = err.find("MODEL")) != std::string::npos;) err.replace(at, 5, model);
        EXPECT_EQ(run.err, err);
        EXPECT_EQ(run.out.find("frames / second") != std::string::npos, row.status == 0) << run.out;
    }
}

// The real converter, with kelver started oddly: every run converts, draws
// its frame and ends well, and the converter's warning stands after the
// banner (which clears the screen) on standard error, wherever that goes.
TEST(ConverterChildTest, AnOddStartStillConverts) {
    struct Row {
        const char* name;
        const char* shell;  // runs "$0" "$@"
        bool err_seen;      // standard error reaches the test's pipe
        bool out_seen;      // and standard output does
    };
    const Row rows[] = {
        {"as usual", "exec \"$0\" \"$@\"", true, true},
        {"SIGCHLD ignored", "trap '' CHLD; exec \"$0\" \"$@\"", true, true},
        {"standard input and output closed", "exec \"$0\" \"$@\" <&- >&-", true, false},
        {"standard input closed", "exec \"$0\" \"$@\" <&-", true, true},
        {"standard error closed", "exec \"$0\" \"$@\" 2>&-", false, true},
        {"standard error full", "exec \"$0\" \"$@\" 2>/dev/full", false, true},
        {"everything closed", "exec \"$0\" \"$@\" <&- >&- 2>&-", false, false},
    };
    const std::string model = write_temp_file("odd-start/open.obj", open_triangle);
    const std::string warning = "kelver-import: warning: " + model + " is not closed";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // bash, as dash keeps no ignored SIGCHLD for the program it runs.
        ProgramResult run = run_program({"/bin/bash", "-c", row.shell, KELVER_BINARY, model, "max_frames 1", "go"}, "");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find(warning) != std::string::npos, row.err_seen) << run.err;
        EXPECT_EQ(run.err.find("Bad file descriptor"), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("frames / second") != std::string::npos, row.out_seen) << run.out;
    }
    // Both streams into one pipe: the warning follows the banner.
    ProgramResult run = run_program({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", KELVER_BINARY, model, "max_frames 1", "go"}, "");
    const std::size_t banner = run.out.find("see the file kelve.doc");
    ASSERT_NE(banner, std::string::npos) << run.out;
    EXPECT_GT(run.out.find(warning), banner) << run.out;
}

}  // namespace

// The converter's progress (its lines on descriptor 3) shows on a terminal
// once the conversion has taken half a second: one line rewritten in place
// and cleared before the banner. A quick conversion, or standard error that
// is no terminal, shows none.
TEST(ConverterChildTest, ALongConversionShowsItsProgressOnATerminal) {
    const std::string scene = source_path("examples/tetrahedron.scene");
    const std::string model = write_temp_file("progress/model.obj", open_triangle);
    const std::string slow = kelver_beside("progress-slow", "echo 'reading 10' >&3; sleep 0.8; echo 'reading 50' >&3; "
                                                            "sleep 0.3; echo 'writing 100' >&3; cat " + scene);
    const std::string quick = kelver_beside("progress-quick", "echo 'reading 50' >&3; cat " + scene);
    const std::string script_tool = find_tool("script");
    if (script_tool.empty()) GTEST_SKIP() << "script (util-linux) is not installed";
    // script gives the run a terminal and copies what it wrote to standard output.
    auto on_terminal = [&](const std::string& program) {
        return run_program({script_tool, "-qec", program + " '" + model + "' 'max_frames 1' go", "/dev/null"}, "").out;
    };
    const std::string shown = on_terminal(slow);
    // The state at half a second, then each change, in place; cleared before the banner.
    const std::string first = "\r\x1b[Kkelver: " + model + ": reading 10%";
    const std::string later = "\r\x1b[Kkelver: " + model + ": reading 50%";
    const std::size_t drawn = shown.find(first), redrawn = shown.find(later), banner = shown.find("Kelve 0.8");
    ASSERT_NE(drawn, std::string::npos) << shown;
    ASSERT_NE(redrawn, std::string::npos) << shown;
    EXPECT_LT(drawn, redrawn);
    const std::size_t last = shown.rfind("%", banner);
    EXPECT_EQ(shown.substr(last + 1, banner - last - 1).rfind("\r\x1b[K", 0), 0u) << "not cleared: " << shown;
    EXPECT_EQ(on_terminal(quick).find("reading"), std::string::npos);
    ProgramResult piped = run_program({slow, model, "max_frames 1", "go"}, "");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err.find("reading"), std::string::npos) << piped.err;
}
