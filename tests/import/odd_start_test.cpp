// kelver-import started oddly: standard error unwritable or closed, other
// standard descriptors closed, SIGCHLD ignored. The report is not what the
// run is for, so none of these fails a conversion that goes well.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;

TEST(OddStartTest, TheSceneIsWrittenWhateverStandardErrorIs) {
    struct Row {
        const char* name;
        const char* shell;  // runs "$0" "$@" (INPUT OUTPUT) under bash
        bool to_file;       // OUTPUT is a file (else -, the scene on standard output)
    };
    const Row rows[] = {
        {"standard error full, scene to standard output", "exec \"$0\" \"$@\" 2>/dev/full", false},
        {"standard error closed, scene to standard output", "exec \"$0\" \"$@\" 2>&-", false},
        {"standard error full, scene to a file", "exec \"$0\" \"$@\" 2>/dev/full", true},
        {"standard error closed, scene to a file", "exec \"$0\" \"$@\" 2>&-", true},
        {"everything closed, scene to a file", "exec \"$0\" \"$@\" <&- >&- 2>&-", true},
        {"SIGCHLD ignored", "trap '' CHLD; exec \"$0\" \"$@\"", false},
    };
    const std::string model = write_temp_file("odd/cube.obj", fixtures::obj_text(fixtures::file_cube()));
    const std::string scene = temp_dir() + "/odd/cube.scene";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(scene);
        ProgramResult run = run_program({"/bin/bash", "-c", row.shell, KELVER_IMPORT_BINARY, model, row.to_file ? scene : "-"}, "");
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string written = row.to_file ? read_file(scene) : run.out;
        EXPECT_EQ(written.rfind("8\n", 0), 0u) << written;  // the cube's points first
        EXPECT_EQ(written.size() > 100, true) << written;
        EXPECT_EQ(fs::exists(scene), row.to_file);
    }
}

}  // namespace
