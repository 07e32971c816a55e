// kelver-import's --help, -h and --version.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "import.h"
#include "screen.h"

namespace {

// Both spellings must give the same result: status 0, the full text on standard output and nothing
// on standard error.
TEST(ImportHelpTest, HelpAndVersionAnswerOnStandardOutput) {
    for (const char* word : {"--help", "-h"}) {
        SCOPED_TRACE(word);
        ProgramResult help = screen::run_import_tool({word});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.out, help_text);
        // Searching backwards from position 0 can match only at the very start, so a help text
        // without the usage line there gives npos, not 0.
        EXPECT_EQ(help.out.rfind(usage_text, 0), 0u) << "the help opens with the usage line";
        EXPECT_LT(std::count(help.out.begin(), help.out.end(), '\n'), 60);
    }
    ProgramResult version = screen::run_import_tool({"--version"});
    EXPECT_EQ(version.status, 0);
    // KELVER_VERSION must be a string literal, since it is joined to its neighbours at compile
    // time.
    EXPECT_EQ(version.out, "kelver-import " KELVER_VERSION "\n");
}

// With other arguments the words are options or file names as before.
TEST(ImportHelpTest, HelpAmongOtherArgumentsIsAnUnknownOption) {
    ProgramResult run = screen::run_import_tool({"--help", "a.obj", "a.scene"});
    EXPECT_EQ(run.status, 1);
    // An exact match: the complaint comes first, then the usage text, and nothing after it.
    EXPECT_EQ(run.err, std::string("kelver-import: unknown option --help\n") + usage_text);
}

}  // namespace
