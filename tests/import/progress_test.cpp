// The conversion's progress: "STAGE PERCENT" lines on --progress-fd, a line
// rewritten in place on a terminal after half a second, nothing otherwise.
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "import.h"
#include "screen.h"

namespace {

// Lines are kept in the order they were written, because the checks compare each one with its
// neighbours.
struct ProgressLine {
    std::string stage;
    int percent;
};

// kelver-import with --progress-fd 3 on a file; returns the lines fd 3 got.
std::vector<ProgressLine> progress_lines(const std::vector<std::string>& options, const std::string& in,
                                         ProgramResult& run) {
    // The shell can open this file only if the progress folder exists. The caller sees to that by
    // writing its model there first.
    const std::string lines_file = temp_dir() + "/progress/lines.txt";
    // The first argument after the script becomes $0, so the lines file is only the target of the
    // redirection, and "$@" is the command to run. The redirection empties the file, so no lines
    // of an earlier run remain, and exec makes the status that of kelver-import itself.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 3>\"$0\"", lines_file, KELVER_IMPORT_BINARY,
                                     "--progress-fd", "3"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {in, temp_dir() + "/progress/out.scene"});
    run = run_program(argv, "");
    std::vector<ProgressLine> lines;
    std::istringstream text(read_file(lines_file));
    static const std::regex form("([a-z]+) ([0-9]+)");
    for (std::string line; std::getline(text, line);) {
        std::smatch m;
        // An ASSERT cannot be used in a function that returns a value. A line of another form
        // fails the test here and is then skipped, as its match is empty.
        EXPECT_TRUE(std::regex_match(line, m, form)) << "\"" << line << "\"";
        if (!m.empty()) lines.push_back({m[1], std::stoi(m[2])});
    }
    return lines;
}

TEST(ProgressTest, ADescriptorGetsEveryStageFromZeroToAHundred) {
    struct Row {
        const char* name;
        Mesh mesh;
        std::vector<std::string> stages;
    };
    const std::vector<std::string> short_run = {"reading", "joining", "orienting", "simplifying", "writing"};
    // The cube's 12 triangles are already below the limit of 500, while the sphere has 2 * 80 * 39
    // = 6240. Both must report the simplifying stage, whether or not there is work for it.
    const Row rows[] = {{"a cube", fixtures::file_cube(), short_run},
                        {"a sphere to simplify", fixtures::file_sphere(40, 80), short_run}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string in = write_temp_file("progress/model.obj", fixtures::obj_text(row.mesh));
        ProgramResult run;
        const std::vector<ProgressLine> lines = progress_lines({"--max-triangles", "500"}, in, run);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find('\033'), std::string::npos) << "no terminal line beside the descriptor";
        std::vector<std::string> stages;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(i);
            // A change of name marks a new stage. Since a stage must start at 0 and end at 100, it
            // needs at least two lines.
            const bool first = i == 0 || lines[i - 1].stage != lines[i].stage;
            if (first) {
                stages.push_back(lines[i].stage);
                EXPECT_EQ(lines[i].percent, 0) << "a stage starts at 0";
            } else {
                EXPECT_GT(lines[i].percent, lines[i - 1].percent) << "a line only when the percentage grows";
            }
            EXPECT_LE(lines[i].percent, 100);
            // The test for the last line comes first, so that lines[i + 1] is not read past the
            // end.
            if (i + 1 == lines.size() || lines[i + 1].stage != lines[i].stage) {
                EXPECT_EQ(lines[i].percent, 100) << "a stage ends at 100";
            }
        }
        // A stage that came back later would be listed twice, so this also catches stages out of
        // order or interleaved.
        EXPECT_EQ(stages, row.stages);
    }
}

TEST(ProgressTest, RefusesADescriptorThatIsNotOpen) {
    const std::string in = write_temp_file("progress/cube.obj", fixtures::obj_text(fixtures::file_cube()));
    for (const char* fd : {"999", "-1", "x"}) {
        SCOPED_TRACE(fd);
        ProgramResult run = screen::run_import_tool({"--progress-fd", fd, in, temp_dir() + "/progress/no.scene"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("kelver-import: --progress-fd needs the number of an open file descriptor\n", 0), 0u)
            << run.err;
    }
}

// Everything the terminal's far side can read now.
std::string drain(int master) {
    std::string text;
    char buffer[4096];
    // With a timeout of 0, poll reports only what has already arrived. Without it, read would
    // block once the terminal had nothing more to give.
    pollfd ready = {master, POLLIN, 0};
    while (poll(&ready, 1, 0) > 0) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

TEST(ProgressTest, ATerminalSeesOneLineAfterHalfASecondAndNothingAfterwards) {
    // O_NOCTTY keeps this terminal from becoming the controlling one of the test process. The
    // other side can be opened only after grantpt and unlockpt.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::FILE* terminal = std::fopen(ptsname(master), "w");
    ASSERT_NE(terminal, nullptr);
    progress_start(-1, terminal);
    progress_stage("reading");
    progress_at(0.3);
    progress_stage_done();
    EXPECT_EQ(drain(master), "") << "a quick stage shows nothing";
    // The half second is not counted anew for each stage: "joining" starts after this pause and
    // shows its 0% at once.
    usleep(600 * 1000);
    progress_stage("joining");
    progress_at(0.42);
    progress_at(0.425);  // the same percentage: nothing new
    progress_stage_done();
    // Each update returns to the first column and erases the rest of the line, so a shorter text
    // leaves no remains. 0.42 and 0.425 both give 42, hence one update for the two, and the last
    // erasure comes from the end of the stage.
    EXPECT_EQ(drain(master), "\rkelver-import: joining 0%\033[K\rkelver-import: joining 42%\033[K\r\033[K");
    progress_stage("writing");
    progress_clear();
    progress_at(1.0);
    progress_stage_done();
    // progress_clear wipes the line in the middle of the stage, and the next progress_at draws it
    // again, hence two erasures.
    EXPECT_EQ(drain(master), "\rkelver-import: writing 0%\033[K\r\033[K\rkelver-import: writing 100%\033[K\r\033[K");
    std::fclose(terminal);
    close(master);
    // A file is no terminal: nothing is written to it.
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    progress_start(-1, file);
    progress_stage("reading");
    progress_at(0.5);
    progress_stage_done();
    // ftell also counts bytes still in the stream's buffer, so no flush is needed first.
    EXPECT_EQ(std::ftell(file), 0L);
    std::fclose(file);
}

}  // namespace
