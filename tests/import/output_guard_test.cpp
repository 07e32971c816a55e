// kelver-import killed while it writes the scene: the output's name keeps
// what it held, the scene's temporary file is hidden (".NAME.XXXXXX"), and a
// break (SIGINT, SIGTERM, SIGHUP) removes it. strace delivers the signal
// right after the temporary file is made, at its one fchmod.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(OutputGuardTest, ABreakWhileTheSceneIsWrittenLeavesNoTemporaryFile) {
    const std::string strace = "/usr/bin/strace";
    ASSERT_TRUE(fs::exists(strace)) << "strace is missing: scripts/deps test installs it";
    struct Row {
        const char* name;
        const char* signal_name;
        const char* shell_before;  // run before kelver-import, in bash
        int status;
        bool hidden_left;  // a hidden temporary file may stay
    };
    const Row rows[] = {
        {"SIGINT", "SIGINT", "", 128 + 2, false},
        {"SIGTERM", "SIGTERM", "", 128 + 15, false},
        {"SIGHUP", "SIGHUP", "", 128 + 1, false},
        {"SIGKILL", "SIGKILL", "", 128 + 9, true},
        {"SIGHUP ignored, as under nohup", "SIGHUP", "trap '' HUP; ", 0, false},
    };
    const std::string folder = temp_dir() + "/guarded";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(folder);
        const std::string model = write_temp_file("guarded/cube.obj", fixtures::obj_text(fixtures::file_cube()));
        const std::string out = folder + "/cube.scene";
        const std::string shell = std::string(row.shell_before) + "exec \"$0\" -o /dev/null -e trace=fchmod -e inject=fchmod:signal=" +
                                  row.signal_name + " \"$@\"";
        // The leak check of a sanitizer build cannot run under ptrace.
        ProgramResult run = run_program({"/bin/bash", "-c", shell, strace, KELVER_IMPORT_BINARY, model, out}, "",
                                        {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"});
        EXPECT_EQ(run.status, row.status) << run.err;
        std::vector<std::string> names = listing(folder);
        if (row.status == 0) {
            EXPECT_EQ(names, (std::vector<std::string>{"cube.obj", "cube.scene"}));
            continue;
        }
        if (row.hidden_left && names.size() == 2 && names[0].rfind(".cube.scene.", 0) == 0) names.erase(names.begin());
        EXPECT_EQ(names, std::vector<std::string>{"cube.obj"});
    }
}

}  // namespace
