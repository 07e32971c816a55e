// Whole runs of the built program: the start-up checks, the command phase as a
// script sees it, the frame count and its report, and every exit status.
#include <csignal>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_program.h"

namespace {

// Expected output is compared byte for byte, so the one raw byte here matters. A hex escape
// swallows every hex digit after it; the backslash of the newline ends this one, and a letter from
// a to f put there would change the byte.
const std::string banner = "Kelve 0.8 \xE1\nsee the file kelve.doc for more information\n\n";
// Used with regex_match, so it has to fit the whole remainder: one number with exactly six
// decimals, no sign, and the newline.
const std::regex rate_line("[0-9]+\\.[0-9]{6} frames / second\n");

std::string tetrahedron() { return source_path("examples/tetrahedron.scene"); }

// Splits a run's standard output into what the interpreter wrote and the
// report line after it.
std::string without_report(const std::string& out) {
    // Finds the report from the end, then walks back over the characters of its number. For
    // ")0.000000 frames / second" the walk stops at the prompt's parenthesis, which is kept, and
    // the cut falls just after it.
    std::size_t end = out.rfind(" frames / second\n");
    // Output without a report comes back whole, so a test that needs the report must look for it
    // separately.
    if (end == std::string::npos) return out;
    std::size_t start = out.find_last_not_of("0123456789.-", end - 1);
    return out.substr(0, start + 1);
}

TEST(ProgramTest, RefusesNoArgument) {
    ProgramResult run = run_kelver({}, "go\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kelver scenefile\n");
    EXPECT_EQ(run.out, "");
}

// The words after the file are command lines run as if typed before
// standard input: a run given them must be the run given the same lines on
// standard input, output, status and screen, byte for byte.
TEST(ProgramTest, CommandArgumentsActAsTypedLines) {
    struct Row {
        const char* name;
        std::vector<std::string> commands;
        std::string rest;  // standard input after them
    };
    const std::string long_line = std::string(299, ' ') + "max_frames 4";
    const Row rows[] = {
        {"settings, then go", {"render_mode=smooth", "theta=0.5", "lx 0.3", "Culling = OFF", "max_frames 3", "go"}, ""},
        {"settings, then standard input", {"render_mode smooth", "max_frames 2"}, "phi 1\ngo\n"},
        {"no go: the end of the input starts", {"max_frames 2", "scale 0.5"}, ""},
        // After a go, standard input is keys: f switches to smooth, q ends.
        {"go, then keys", {"max_frames 3", "go"}, "f"},
        {"go, then a quit key", {"max_frames 3", "go"}, "quit\n"},
        {"quit among them", {"lx 0.3", "quit", "max_frames 2"}, "go\n"},
        {"help, show and an unknown word", {"help", "show", "teapot 3", "max_frames 1"}, ""},
        {"an empty word, a long one, one with two lines", {"", long_line, "lx 0.1\nly 0.2", "max_frames 1"}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {tetrahedron()};
        std::string typed;
        for (const std::string& command : row.commands) {
            args.push_back(command);
            typed += command + "\n";
        }
        const std::string given_png = temp_dir() + "/given.png", typed_png = temp_dir() + "/typed.png";
        ProgramResult given = run_kelver(args, row.rest, {"KELVER_CAPTURE=" + given_png});
        ProgramResult as_typed = run_kelver({tetrahedron()}, typed + row.rest, {"KELVER_CAPTURE=" + typed_png});
        EXPECT_EQ(given.status, as_typed.status);
        EXPECT_EQ(given.err, as_typed.err);
        EXPECT_EQ(without_report(given.out), without_report(as_typed.out));
        EXPECT_EQ(given.out.size() > without_report(given.out).size(),
                  as_typed.out.size() > without_report(as_typed.out).size());
        EXPECT_EQ(read_file(given_png), read_file(typed_png));
        std::remove(given_png.c_str());
        std::remove(typed_png.c_str());
    }
}

// A go among the arguments starts at once: nothing on standard input is
// read as a command (an unbounded run given no keys would never end, so the
// run is bounded; "quit" would end it with status 1 were it a command).
TEST(ProgramTest, GoAmongTheArgumentsReadsNoCommand) {
    ProgramResult run = run_kelver({tetrahedron(), "max_frames 2", "go", "max_frames 9"}, "lx 0.3\nquit\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind(banner + ")max_frames = 2\n)", 0), 0u) << run.out;
    EXPECT_EQ(run.out.find("lx ="), std::string::npos) << run.out;
}

TEST(ProgramTest, SceneErrorsEndBeforeTheCommandPhase) {
    struct Row {
        const char* name;
        std::string contents;
        std::string message;
    };
    // The point limit is exclusive, so 1900 itself is refused. The short file promises three
    // points, nine numbers, and holds eight. The bad reference names point 4 of three. The malloc
    // message, unlike the others, ends without a newline.
    const Row rows[] = {
        {"zero points", "0\n", "malloc failed..."},
        {"too many points", "1900\n", "num_points must be less than 1900...\n"},
        {"short point", "3 0 0 0 1 0 0 0 1\n", "error in input file...\n"},
        {"zero triangles", "3 0 0 0 1 0 0 0 1 0 0\n", "malloc failed..."},
        {"bad reference", "3 0 0 0 1 0 0 0 1 0 1 1 2 4 1\n", "error in input file - invalid point reference...\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramResult run = run_kelver({write_temp_file("bad.scene", row.contents)}, "go\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, row.message);
        EXPECT_EQ(run.out, "");
    }
    std::string missing = temp_dir() + "/no-such.scene";
    ProgramResult run = run_kelver({missing}, "go\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "unable to open " + missing + " for input...\n");
}

TEST(ProgramTest, BoundedRunPrintsItsRateAfterTheCommands) {
    ProgramResult run = run_kelver({tetrahedron()}, "max_frames 3\ngo\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // One prompt stands before each command read. The command go prints nothing of its own, so the
    // report follows the second prompt on the same line.
    EXPECT_EQ(without_report(run.out), banner + ")max_frames = 3\n)");
    // The part that without_report cut off; with no report this is empty and the match below
    // fails.
    std::string report = run.out.substr(without_report(run.out).size());
    EXPECT_TRUE(std::regex_match(report, rate_line)) << report;
}

TEST(ProgramTest, NegativeFrameLimitDrawsNothingAndReportsZero) {
    ProgramResult run = run_kelver({tetrahedron()}, "max_frames -5\ngo\n");
    EXPECT_EQ(run.status, 0);
    // No time is measured into this rate, so it can be compared exactly instead of by pattern.
    EXPECT_EQ(run.out, banner + ")max_frames = -5\n)0.000000 frames / second\n");
}

TEST(ProgramTest, EndOfInputStartsRenderingLikeGo) {
    struct Row {
        const char* name;
        std::string script;
        std::string interpreter_output;
    };
    // Without the final newline the input ends together with the command, so no second prompt
    // appears. In the last row the word after go is ignored and the later max_frames is not
    // echoed, since go has ended the command phase.
    const Row rows[] = {
        // A last line with its newline costs one more prompt before the
        // read that finds nothing.
        {"final newline", "max_frames 2\n", ")max_frames = 2\n)"},
        {"no final newline", "max_frames 2", ")max_frames = 2\n"},
        {"go with a further token", "max_frames 1\ngo now\nmax_frames 9\n", ")max_frames = 1\n)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramResult run = run_kelver({tetrahedron()}, row.script);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(without_report(run.out), banner + row.interpreter_output);
    }
}

TEST(ProgramTest, QuitAndExitEndWithStatusOne) {
    // Covers upper case and a trailing word. In the last script the lines after quit must leave no
    // trace in the output.
    for (const char* word : {"quit\n", "EXIT\n", "quit now\nmax_frames 3\ngo\n"}) {
        SCOPED_TRACE(word);
        ProgramResult run = run_kelver({tetrahedron()}, word);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, banner + ")kelver aborted...\n");
        EXPECT_EQ(run.err, "");
    }
}

TEST(ProgramTest, ScriptSeesConfirmationsListingAndHelp) {
    // There is no go here: the end of input starts the single frame, which accounts for the last
    // prompt in the expected text. An unknown keyword is reported and the script carries on.
    ProgramResult run = run_kelver({tetrahedron()}, "lx = 0.3\nfoo 1\nhelp\nmax_frames 1\n");
    EXPECT_EQ(run.status, 0);
    std::string expected = banner + ")lx =  0.30000\n)unknown keyword \"foo\"\n)" +
                           "\ntry typing :\n"
                           "show                    : shows parameters and current values\n"
                           "go                      : begins rendering\n"
                           "quit                    : aborts, returns to dos\n"
                           "<parameter> = <value>   : sets parameters\n"
                           "help                    : gives this message (you've already figured that out)\n\n"
                           ")max_frames = 1\n)";
    EXPECT_EQ(without_report(run.out), expected);
}

TEST(ProgramTest, LongLinesArriveInPiecesOf299) {
    // 299 characters make the first piece; "max_frames 4" then stands alone.
    std::string line = std::string(299, ' ') + "max_frames 4\n";
    ProgramResult run = run_kelver({tetrahedron()}, line);
    EXPECT_EQ(run.status, 0);
    // The blank first piece gets a prompt and no message, hence two parentheses together; the last
    // prompt belongs to the read that finds the end of input.
    EXPECT_EQ(without_report(run.out), banner + "))max_frames = 4\n)");
}

TEST(ProgramTest, BreakAtThePromptEndsWithStatusZero) {
    // The signal waits until the first prompt is out, so it arrives in the command phase and the
    // banner is already in the output.
    auto prompt_shown = [](const ProgramResult& so_far) { return so_far.out.find(')') != std::string::npos; };
    ProgramResult run = run_kelver_signalled({tetrahedron()}, "", {}, prompt_shown, SIGINT);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "^C - aborting...\n");
    EXPECT_EQ(run.out, banner + ")");
}

TEST(ProgramTest, TerminationAtThePromptEndsLikeABreak) {
    auto prompt_shown = [](const ProgramResult& so_far) { return so_far.out.find(')') != std::string::npos; };
    for (int signal_number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        // Standard output is left unchecked, because how much of the listing is written before the
        // signal lands can vary between runs.
        ProgramResult run = run_kelver_signalled({tetrahedron()}, "show\n", {}, prompt_shown, signal_number);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "^C - aborting...\n");
    }
}

TEST(ProgramTest, RefusesAnUnknownBackEnd) {
    ProgramResult run = run_kelver({tetrahedron()}, "max_frames 1\ngo\n", {"KELVER_VIDEO=teletype"});
    EXPECT_EQ(run.status, 1);
    // Only the offending setting is looked for, so the wording around it may change freely.
    EXPECT_NE(run.err.find("KELVER_VIDEO=teletype"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

}  // namespace
