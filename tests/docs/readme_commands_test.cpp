// Every command line of the README works as written. In a fresh copy of the
// repository (its files linked, its build folder its own), the set-up command
// builds what the README then uses, and each later command line, from the
// fenced sh blocks and the indented examples, runs headless from the
// repository root within a time limit and ends with status 0.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

struct Command {
    int line;          // where it starts in the README
    std::string text;  // continued lines joined with newlines
};

bool continues(const std::string& text) {
    std::size_t end = text.find_last_not_of(' ');
    return end != std::string::npos && (text[end] == '|' || text[end] == '\\' || text.substr(end - 1, 2) == "&&");
}

// The fenced ```sh blocks and the indented (four-space) examples; a line
// ending in |, \ or && goes on in the next.
std::vector<Command> readme_commands(const std::string& readme) {
    std::vector<Command> commands;
    std::istringstream in(readme);
    std::string line, fence;
    bool blank_before = true, in_code = false, going_on = false;
    for (int number = 1; std::getline(in, line); ++number) {
        bool code = false;
        std::string text;
        if (line.rfind("```", 0) == 0) {
            fence = fence.empty() ? line.substr(3) + " " : "";
        } else if (!fence.empty()) {
            code = fence == "sh ";
            text = line;
        } else if (line.rfind("    ", 0) == 0 && (blank_before || in_code)) {
            code = true;
            text = line.substr(4);
        }
        in_code = code || (in_code && line.empty());
        blank_before = line.empty();
        if (!code || text.find_first_not_of(' ') == std::string::npos) continue;
        if (going_on) commands.back().text += "\n" + text;
        else commands.push_back({number, text});
        going_on = continues(text);
    }
    return commands;
}

// Lines that are not run here, each with why; the script they name must
// still be there.
struct Skipped {
    const char* start;
    const char* why;
};
const Skipped skipped[] = {
    {"kelver/scripts/test", "builds twice and runs every test, this one among them"},
    {"scripts/fuzz ", "runs for minutes; ctest runs every target briefly (fuzz_short)"},
    {"scripts/memcheck", "ctest runs it (memcheck_long_run)"},
    {"scripts/web --build", "scripts/test builds the page and checks it in Chromium (scripts/web --test)"},
    {"scripts/web 8080", "serves the page until stopped"},
};

const Skipped* skipped_for(const Command& command) {
    for (const Skipped& s : skipped)
        if (command.text.rfind(s.start, 0) == 0) return &s;
    return nullptr;
}

// The repository as a user's clone: every entry of the source tree linked
// into root, but for the build folders, which the set-up makes afresh.
void make_clone(const std::string& root) {
    fs::create_directories(root);
    for (const auto& entry : fs::directory_iterator(source_path(""))) {
        std::string name = entry.path().filename().string();
        if (name == ".git" || name.rfind("build", 0) == 0) continue;
        fs::create_symlink(entry.path(), root + "/" + name);
    }
}

// Runs text with bash in folder, headless, with a short command script on
// standard input for the lines that read one; returns the status and what
// the line printed.
int run_line(const std::string& text, const std::string& folder, int seconds, std::string& output) {
    static int runs = 0;
    std::string script = write_temp_file("line" + std::to_string(++runs) + ".sh", text + "\n");
    std::string input = write_temp_file("input", "max_frames 2\ngo\n");
    std::string log = temp_dir() + "/log";
    std::string shell = "cd '" + folder + "' && env -u KELVER_CAPTURE -u DISPLAY -u WAYLAND_DISPLAY KELVER_VIDEO=none HOME='" +
                        temp_dir() + "/home' timeout " + std::to_string(seconds) + " bash -o pipefail '" + script +
                        "' <'" + input + "' >'" + log + "' 2>&1";
    int status = std::system(shell.c_str());
    output = read_file(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ReadmeCommandsTest, EveryCommandLineRunsAsWritten) {
    std::vector<Command> commands = readme_commands(read_file(source_path("README.md")));
    fs::create_directories(temp_dir() + "/home");
    const std::string root = temp_dir() + "/kelver";
    make_clone(root);
    // The set-up goes first, from the clone's parent folder, as the README
    // says; it builds what every other line needs.
    auto demo = std::find_if(commands.begin(), commands.end(),
                             [](const Command& c) { return c.text.rfind("kelver/scripts/demo", 0) == 0; });
    ASSERT_NE(demo, commands.end()) << "the set-up command";
    std::string output;
    ASSERT_EQ(run_line(demo->text, temp_dir(), 900, output), 0) << demo->text << "\n" << output;
    commands.erase(demo);
    for (const Command& command : commands) {
        SCOPED_TRACE("README.md:" + std::to_string(command.line) + ": " + command.text);
        if (const Skipped* s = skipped_for(command)) {
            std::string script = command.text.substr(0, command.text.find(' '));
            if (script.rfind("kelver/", 0) == 0) script = script.substr(7);
            EXPECT_EQ(access(source_path(script).c_str(), X_OK), 0) << "not run (" << s->why << "), but missing";
            continue;
        }
        EXPECT_EQ(run_line(command.text, root, 60, output), 0) << output;
    }
}

}  // namespace
