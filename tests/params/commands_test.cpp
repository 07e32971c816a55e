// The command interpreter as a script and as the console see it, including quit and exit.
#include <unistd.h>

#include <cfloat>
#include <cstdio>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "params/params.h"

namespace {

// Feeds text to run_commands through temporary files and checks what it prints, what it stores in
// the global params and what it leaves unread. run_script passes an ordinary stream, while
// run_at_console puts the stream in place of stdin, where the banner, prompts and help appear.
// Because params outlives a call, the fixture resets it around each test and the tables that look
// at stored values reset it again for each row. Quit and exit end the process, so they run in
// death test children.
const std::string banner = "Kelve 0.8 \xE1\nsee the file kelve.doc for more information\n\n";
// Begins with a newline because the prompt ")" does not end its line; the help text then starts on
// a line of its own.
const std::string help_text =
    "\ntry typing :\n"
    "show                    : shows parameters and current values\n"
    "go                      : begins rendering\n"
    "quit                    : aborts, returns to dos\n"
    "<parameter> = <value>   : sets parameters\n"
    "help                    : gives this message (you've already figured that out)\n\n";

// Returns a stream placed at the start of the text, which the caller has to close; the temporary
// file disappears with it. No newline is added, so tests can end a script in the middle of a line.
FILE* text_stream(const std::string& text) {
    FILE* stream = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), stream);
    // Needed between writing and reading the same stream. Without it, reading would begin at the
    // end of the text.
    std::rewind(stream);
    return stream;
}

// The two parts together show where the interpreter stopped: a command that was read but not
// obeyed is missing from both.
struct ScriptRun {
    std::string out;   // what the interpreter printed
    std::string rest;  // what it left unread
};

std::string unread_rest(FILE* stream) {
    std::string rest;
    // c is an int so that EOF stays distinct from a byte of value 0xFF. Reading continues from
    // where run_commands left the same stream.
    for (int c = std::getc(stream); c != EOF; c = std::getc(stream)) rest.push_back(static_cast<char>(c));
    return rest;
}

// A script on a stream other than stdin: no banner, prompt or help.
ScriptRun run_script(const std::string& script) {
    FILE* stream = text_stream(script);
    testing::internal::CaptureStdout();
    run_commands(stream);
    // Initialisers in braces are evaluated from left to right, so the capture ends before the rest
    // of the stream is read.
    ScriptRun run{testing::internal::GetCapturedStdout(), unread_rest(stream)};
    std::fclose(stream);
    return run;
}

// The same text given as the process's standard input.
std::string run_at_console(const std::string& script) {
    FILE* saved = stdin;
    // Relies on a C library in which stdin can be assigned, as it can in glibc. The old pointer is
    // kept, because later tests in this process need the real stdin back.
    stdin = text_stream(script);
    testing::internal::CaptureStdout();
    run_commands(stdin);
    std::string out = testing::internal::GetCapturedStdout();
    std::fclose(stdin);
    stdin = saved;
    return out;
}

// The interpreter writes to the global params. Resetting before a test gives it known defaults,
// and resetting afterwards keeps its settings out of other suites in the same process.
class CommandsTest : public testing::Test {
protected:
    void SetUp() override { params = default_params; }
    void TearDown() override { params = default_params; }
};

TEST_F(CommandsTest, EachKeywordConfirmsWhatItStored) {
    struct Row {
        const char* name;
        const char* script;
        const char* output;
    };
    // Frame counts wrap to 16 signed bits: 70000 - 65536 = 4464 and 40000 - 65536 = -25536.
    // 4294967297 is 2^32 + 1, so 1 remains. Reals are printed with five decimals and padded to
    // eight characters, which puts a second blank before a positive value below 10, while
    // 123.45600 takes nine and is not cut.
    const Row rows[] = {
        {"max_frames", "max_frames 3\n", "max_frames = 3\n"},
        {"max_frames keeps the low 16 bits", "max_frames 70000\n", "max_frames = 4464\n"},
        {"max_frames 40000 is negative in 16 bits", "max_frames 40000\n", "max_frames = -25536\n"},
        {"max_frames stops at a letter", "max_frames 12abc\n", "max_frames = 12\n"},
        {"max_frames negative", "max_frames -5\n", "max_frames = -5\n"},
        {"max_frames -70000", "max_frames -70000\n", "max_frames = -4464\n"},
        {"max_frames plus sign", "max_frames +7\n", "max_frames = 7\n"},
        {"max_frames wraps in 32 bits", "max_frames 4294967297\n", "max_frames = 1\n"},
        {"max_frames two signs", "max_frames --5\n", "max_frames = 0\n"},
        {"max_frames no number", "max_frames many\n", "max_frames = 0\n"},
        {"max_frames no value", "max_frames\n", "max_frames = 0\n"},
        {"theta 7 wraps", "theta 7\n", "theta =  0.71681\n"},
        {"theta below -200 pi", "theta -700\n", "theta = -2.56643\n"},
        {"THETA AUTO", "THETA AUTO\n", "theta = auto\n"},
        {"theta autox is no auto", "theta autox\n", "theta =  0.00000\n"},
        {"phi 4 wraps into [0, pi)", "phi 4\n", "phi =  0.85841\n"},
        {"Phi Auto", "Phi Auto\n", "phi = auto\n"},
        {"steps print nothing", "theta_step -0.1\nphi_step -0.02\n", ""},
        {"lx", "lx 0.3\n", "lx =  0.30000\n"},
        {"ly wide", "ly 123.456\n", "ly = 123.45600\n"},
        {"lz negative", "lz -2\n", "lz = -2.00000\n"},
        {"intensity above 1", "intensity 1.5\n", "intensity =  1.00000\n"},
        {"ambient below 0", "ambient -3\n", "ambient =  0.00000\n"},
        {"scale without a number", "scale big\n", "scale =  0.00000\n"},
        {"scale within range", "scale 0.25\n", "scale =  0.25000\n"},
        {"render_mode smooth", "render_mode smooth\n", "render_mode = smooth\n"},
        {"render_mode other word keeps flat", "render_mode shiny\n", "render_mode = flat\n"},
        {"render_mode no value", "render_mode\n", "render_mode = flat\n"},
        {"culling OFF", "culling OFF\n", "culling = off\n"},
        {"culling other word keeps on", "culling maybe\n", "culling = on\n"},
        {"sun_synch on", "sun_synch On\n", "sun_synch = on\n"},
        {"sun_synch other word keeps off", "sun_synch onn\n", "sun_synch = off\n"},
        {"help is for the console only", "help\n?\n", ""},
        {"unknown keyword as typed", "Foo 1\n", "unknown keyword \"Foo\"\n"},
        {"no abbreviations", "thet 1\n", "unknown keyword \"thet\"\n"},
        {"no other characters", "max-frames 1\n", "unknown keyword \"max-frames\"\n"},
        {"lines without a keyword", "\n   \n = = \t\r\n", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows that keep a default depend on this. Without it, "culling maybe" would report the
        // off left by the row before.
        params = default_params;
        EXPECT_EQ(run_script(row.script).out, row.output);
    }
}

TEST_F(CommandsTest, RealValuesAreStoredAsFloat32) {
    struct Row {
        const char* script;
        // A pointer to member lets one loop read whichever field the row's command sets.
        float RenderParams::*field;
        double expected;
        double tolerance;  // 0: exactly the float nearest expected
    };
    // Theta values have 200 pi added and are then reduced by 2 pi: -700 + 628.31853 is about
    // -71.68147, and taking off eleven turns leaves -2.56643, still negative. Numbers are read up
    // to the first character that does not fit, so 0x10 gives 0 and an exponent without digits is
    // ignored. Values too large for a float, such as 1e39, stop at FLT_MAX, after which ambient is
    // still held to 1.
    const Row rows[] = {
        {"theta 7", &RenderParams::theta, 7 - 6.28318530718, 1e-6},
        {"theta -700", &RenderParams::theta, -2.56643090302, 1e-6},
        {"phi 4", &RenderParams::phi, 4 - 3.14159265359, 1e-6},
        {"theta_step -0.1", &RenderParams::theta_step, 6.18318530718, 1e-6},
        {"phi_step -0.02", &RenderParams::phi_step, 3.12159265359, 1e-6},
        // The wrap of 0 is fmod(200 pi, 2 pi) with the decimal constants: 2e-14.
        {"theta autox", &RenderParams::theta, 0.0, 1e-13},
        {"lx 0.3", &RenderParams::lx, 0.3, 0},
        {"lx .5", &RenderParams::lx, 0.5, 0},
        {"lx -.5e-1", &RenderParams::lx, -0.05, 0},
        {"lx 5.", &RenderParams::lx, 5.0, 0},
        {"lx +2.5E+1x", &RenderParams::lx, 25.0, 0},
        {"lx 1e", &RenderParams::lx, 1.0, 0},
        {"lx 2e+", &RenderParams::lx, 2.0, 0},
        {"lx 0x10", &RenderParams::lx, 0.0, 0},
        {"lx inf", &RenderParams::lx, 0.0, 0},
        {"lx nan", &RenderParams::lx, 0.0, 0},
        {"lx +-3", &RenderParams::lx, 0.0, 0},
        {"lx 1e999", &RenderParams::lx, FLT_MAX, 0},
        {"lx -1e999", &RenderParams::lx, -FLT_MAX, 0},
        {"lx 1e39", &RenderParams::lx, FLT_MAX, 0},
        {"lx 1e-999", &RenderParams::lx, 0.0, 0},
        {"ly 0.7", &RenderParams::ly, 0.7, 0},
        {"lz -3", &RenderParams::lz, -3.0, 0},
        {"intensity 1.5", &RenderParams::intensity, 1.0, 0},
        {"intensity 0.4", &RenderParams::intensity, 0.4, 0},
        {"ambient -3", &RenderParams::ambient, 0.0, 0},
        {"ambient 1e999", &RenderParams::ambient, 1.0, 0},
        {"scale abc", &RenderParams::scale, 0.0, 0},
        {"scale", &RenderParams::scale, 0.0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        params = default_params;
        run_script(row.script);
        float stored = params.*row.field;
        // The expected value is a double and 0.3 has no exact form, so it is rounded to float
        // before the exact comparison. Wrapped angles get a tolerance because floats near 6 are
        // about 5e-7 apart.
        if (row.tolerance == 0)
            EXPECT_EQ(stored, static_cast<float>(row.expected));
        else
            EXPECT_NEAR(stored, row.expected, row.tolerance);
    }
}

TEST_F(CommandsTest, SwitchesAndAutoFlagsHoldZeroOrOne) {
    struct Row {
        const char* script;
        std::int16_t RenderParams::*field;
        int expected;
    };
    // Two-line scripts first move a switch away from its default, so that the second line has
    // something to change or to keep. After SMOOTH, the unknown word shiny leaves 1: it keeps the
    // current mode and does not go back to flat. The last row shows that setting a step does not
    // end automatic rotation.
    const Row rows[] = {
        {"render_mode smooth", &RenderParams::render_mode, 1},
        {"render_mode SMOOTH\nrender_mode shiny", &RenderParams::render_mode, 1},
        {"render_mode smooth\nrender_mode Flat", &RenderParams::render_mode, 0},
        {"culling off", &RenderParams::culling, 0},
        {"culling off\nculling on", &RenderParams::culling, 1},
        {"culling", &RenderParams::culling, 1},
        {"sun_synch on", &RenderParams::sun_synch, 1},
        {"sun_synch on\nsun_synch OFF", &RenderParams::sun_synch, 0},
        {"theta 1", &RenderParams::theta_auto, 0},
        {"theta autox", &RenderParams::theta_auto, 0},
        {"theta 1\nTHETA AUTO", &RenderParams::theta_auto, 1},
        {"phi 0.5", &RenderParams::phi_auto, 0},
        {"phi 0.5\nphi auto", &RenderParams::phi_auto, 1},
        {"theta_step 0.5", &RenderParams::theta_auto, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        params = default_params;
        run_script(row.script);
        EXPECT_EQ(params.*row.field, row.expected);
    }
}

TEST_F(CommandsTest, AutoKeepsTheAngleThatWasSet) {
    run_script("theta 1.25\nphi 2\nTHETA AUTO\nphi AUTO\n");
    // The word auto raises the flag and leaves the stored angle alone, so 1.25 is still there
    // although the listing would show auto.
    EXPECT_EQ(params.theta, 1.25f);
    EXPECT_NEAR(params.phi, 2.0, 1e-6);
    EXPECT_EQ(params.theta_auto, 1);
    EXPECT_EQ(params.phi_auto, 1);
}

TEST_F(CommandsTest, AnyRunOfDelimitersSeparatesKeywordAndValue) {
    // Blanks, tabs, equals signs and the carriage return all separate words, in runs of any
    // mixture tried here. Tokens after the value are ignored, and the last line shows that a
    // missing newline makes no difference.
    for (const char* line : {"lx=0.3\n", "lx 0.3\n", "   lx = = 0.3\n", "lx  ==  0.3  further tokens\n",
                             "\tlx\t0.3\r\n", "lx 0.3"}) {
        SCOPED_TRACE(line);
        params = default_params;
        EXPECT_EQ(run_script(line).out, "lx =  0.30000\n");
        EXPECT_EQ(params.lx, 0.3f);
    }
}

TEST_F(CommandsTest, LongLinesArriveInPiecesOf299Characters) {
    // 350 characters before the newline: 299, then the other 51 and the newline.
    std::string first = "lx 0.25" + std::string(292, ' ');
    std::string second = "ly 0.75" + std::string(44, ' ');
    ASSERT_EQ((first + second).size(), 350u);
    // The first piece is 7 + 292 = 299 characters, so "ly 0.75" opens the second and is obeyed as
    // a command of its own. With a longer piece it would be an ignored extra token, and ly would
    // print nothing.
    EXPECT_EQ(run_script(first + second + "\n").out, "lx =  0.25000\nly =  0.75000\n");
    // A keyword that straddles the cut is two keywords.
    EXPECT_EQ(run_script(std::string(298, ' ') + "lz 1\n").out,
              "unknown keyword \"l\"\nunknown keyword \"z\"\n");
}

TEST_F(CommandsTest, GoEndsTheLoopAndLeavesTheRestUnread) {
    ScriptRun run = run_script("lx 1\ngo now\nly 2\n");
    EXPECT_EQ(run.out, "lx =  1.00000\n");
    // go uses up its whole line, including the extra word, and nothing beyond it. Whoever reads
    // the stream next starts at the following line.
    EXPECT_EQ(run.rest, "ly 2\n");
    // Still the default, since the line that sets ly was never obeyed.
    EXPECT_EQ(params.ly, 0.5f);
    run = run_script("GO\nlx 3\n");
    EXPECT_EQ(run.rest, "lx 3\n");
}

TEST_F(CommandsTest, EndOfInputEndsTheLoopAfterEveryLine) {
    // The last command has no newline and must still be obeyed before the end of input stops the
    // loop.
    ScriptRun run = run_script("lx 1\nly 2\nlz 3");
    EXPECT_EQ(run.out, "lx =  1.00000\nly =  2.00000\nlz =  3.00000\n");
    EXPECT_EQ(run.rest, "");
    EXPECT_EQ(params.lz, 3.0f);
    EXPECT_EQ(run_script("").out, "");
}

TEST_F(CommandsTest, ShowListsWhatWasSetSoFar) {
    // show prints the values at that moment, so the later scale 0.75 is missing from the listing
    // and confirmed after it. Setting theta has cleared its auto flag, so its number appears,
    // while phi still reads auto.
    EXPECT_EQ(run_script("max_frames 9\nscale 0.5\ntheta 1\nshow extra\nscale 0.75\n").out,
              "max_frames = 9\n"
              "scale =  0.50000\n"
              "theta =  1.00000\n"
              "Kelver Parameters:\n\n"
              "render_mode = flat\n"
              "max_frames  = 9\n"
              "culling     = on\n"
              "sun_synch   = off\n"
              "lx          =  0.50000\n"
              "ly          =  0.50000\n"
              "lz          = -1.00000\n"
              "intensity   =  1.00000\n"
              "ambient     =  0.20000\n"
              "scale       =  0.50000\n"
              "theta_step  =  0.10000\n"
              "theta       =  1.00000\n"
              "phi_step    =  0.02000\n"
              "phi         = auto\n"
              "\n\n"
              "scale =  0.75000\n");
}

TEST_F(CommandsTest, TheConsoleGetsBannerPromptsAndHelp) {
    struct Row {
        const char* name;
        std::string script;
        std::string output;
    };
    // A prompt is printed before each read. After a line with its newline, one more read is needed
    // to find the end, which gives a last ")". Without the newline, the end has been met while
    // reading the line and no further prompt follows. The 299 blanks fill a piece that prints
    // nothing, so two prompts stand side by side.
    const Row rows[] = {
        {"empty input", "", banner + ")"},
        {"last line with its newline", "lx 0.3\n", banner + ")lx =  0.30000\n)"},
        {"last line without a newline", "lx 0.3", banner + ")lx =  0.30000\n"},
        {"go stops prompting", "go\nlx 1\n", banner + ")"},
        {"help and ?", "help\n?\n", banner + ")" + help_text + ")" + help_text + ")"},
        {"a long line is two prompts", std::string(299, ' ') + "ly 1\n", banner + "))ly =  1.00000\n)"},
        {"unknown keyword", "what\n", banner + ")unknown keyword \"what\"\n)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(run_at_console(row.script), row.output);
    }
}

// The child's standard output is sent to its standard error, where the death
// test can see it.
void quit_at_console(const char* script) {
    // Redirects the descriptor for the whole process, which is acceptable because this function
    // runs in the death test's child. Neither it nor stdin is put back.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    stdin = text_stream(script);
    run_commands(stdin);
}

void quit_in_script(const char* script) {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    // The stream stays open because run_commands is expected to end the process. If it returned,
    // the death test would fail.
    run_commands(text_stream(script));
}

// Does without the fixture, since the commands change params in the child and the parent's copy
// stays as it was. The name ends in DeathTest, which makes googletest run this suite ahead of the
// ordinary ones.
TEST(CommandsDeathTest, QuitAndExitEndWithStatusOne) {
    // Eq compares the child's entire error output. A plain string would be taken as a pattern to
    // find somewhere in it and could miss extra text, such as a confirmation of ly 3.
    EXPECT_EXIT(quit_at_console("lx 2\nquit\nly 3\n"), testing::ExitedWithCode(1),
                testing::Eq(banner + ")lx =  2.00000\n)kelver aborted...\n"));
    EXPECT_EXIT(quit_at_console("EXIT now\n"), testing::ExitedWithCode(1),
                testing::Eq(banner + ")kelver aborted...\n"));
    // In a script the exit status is the same, but there is no farewell message, in keeping with
    // the absent banner and prompts.
    EXPECT_EXIT(quit_in_script("lx 2\nQuit\nly 3\n"), testing::ExitedWithCode(1), testing::Eq("lx =  2.00000\n"));
    EXPECT_EXIT(quit_in_script("exit"), testing::ExitedWithCode(1), testing::Eq(""));
}

}  // namespace
