// The command line's questions, --help, -h and --version, and that every
// other argument list keeps its meaning: one argument is a file name.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_program.h"

namespace {

TEST(UsageTest, HelpAndVersionAnswerOnStandardOutput) {
    ProgramResult help = run_kelver({"--help"}, "");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // Searching backwards from position 0 can only match at the very start, so the result is 0 or
    // npos; text printed ahead of the usage line fails here.
    EXPECT_EQ(help.out.rfind("Usage: kelver FILE [COMMAND]...", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("kelver model.stl go"), std::string::npos);
    EXPECT_LT(std::count(help.out.begin(), help.out.end(), '\n'), 60);
    // The leading newline makes each heading start a line, so the same word inside a sentence does
    // not count.
    for (const char* part : {"\nCommands", "\nKeys", "\nEnvironment", "\nExit status", "\nExample"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;

    ProgramResult short_help = run_kelver({"-h"}, "");
    EXPECT_EQ(short_help.status, 0);
    EXPECT_EQ(short_help.out, help.out);
    // The question is answered whatever follows it.
    EXPECT_EQ(run_kelver({"--help", "x.scene", "go"}, "").out, help.out);

    ProgramResult version = run_kelver({"--version"}, "");
    EXPECT_EQ(version.status, 0);
    // The macro must expand to a string literal, since it is joined to its neighbours at compile
    // time.
    EXPECT_EQ(version.out, "kelver " KELVER_VERSION "\n");
    EXPECT_EQ(version.err, "");
}

TEST(UsageTest, AnyOtherArgumentIsAFileName) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    };
    // Each name is a near miss of a real option and must not exist as a file where the program
    // runs, or the open would succeed.
    const Row rows[] = {
        {"another case", {"--HELP"}, "unable to open --HELP for input...\n"},
        {"one dash", {"-help"}, "unable to open -help for input...\n"},
        {"a lone dash", {"-"}, "unable to open - for input...\n"},
        {"a path that ends in --help", {"./--help"}, "unable to open ./--help for input...\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramResult run = run_kelver(row.args, "go\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, row.err);
        // Empty output shows that the failed open ends the run before the banner and the waiting
        // go.
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
