// Runs the built kelver binary for end-to-end tests: arguments, bytes on
// standard input, extra environment; collects both output streams and status.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

struct ProgramResult {
    int status;        // exit status, or 128 + signal number when killed by one
    std::string out;   // standard output
    std::string err;   // standard error
};

// The encoder threads of the program built to encode its captures in
// parallel (forced_capture_main.cpp), as many whatever the cores.
constexpr int forced_parallel_encoders = 4;

// The program the tests run: this build's kelver; the one KELVER_UNDER_TEST
// names (the ARM64 check runs this machine's tests against its emulated
// build); or, with KELVER_TEST_CAPTURE set to serial or parallel, the build
// that encodes its captures that way.
std::string kelver_under_test();

// Runs kelver with args (not counting argv[0]) and input on stdin. The
// environment is the test's own with KELVER_VIDEO=none and no KELVER_CAPTURE,
// then each "NAME=value" of env on top. A run longer than 120 s is killed.
ProgramResult run_kelver(const std::vector<std::string>& args, const std::string& input,
                         const std::vector<std::string>& env = {});

// Runs kelver like run_kelver with standard input the file at input_path,
// whose keys are all known when the frames begin (a bounded run then draws
// its frames ahead on the cores it may use); with one_core, confined to one
// of those cores, where the frames are drawn one by one.
ProgramResult run_kelver_from_file(const std::vector<std::string>& args, const std::string& input_path,
                                   const std::vector<std::string>& env, bool one_core);

// Runs any program the same way (argv[0] is the path).
ProgramResult run_program(const std::vector<std::string>& argv, const std::string& input,
                          const std::vector<std::string>& env = {});

// Runs kelver like run_kelver, but keeps standard input open after input and
// polls ready(output so far) every few milliseconds; once it holds, sends the
// signal, closes standard input and collects the rest. Gives up (and kills the
// program) after 120 s.
ProgramResult run_kelver_signalled(const std::vector<std::string>& args, const std::string& input,
                                   const std::vector<std::string>& env,
                                   const std::function<bool(const ProgramResult&)>& ready, int signal_number);

// The same, with the program's process id given to ready as well, so that it
// can look at the program in /proc or feed a FIFO it reads.
ProgramResult run_kelver_watched(const std::vector<std::string>& args, const std::string& input,
                                 const std::vector<std::string>& env,
                                 const std::function<bool(pid_t, const ProgramResult&)>& ready, int signal_number);

// The same for any program (argv[0] is the path).
ProgramResult run_program_signalled(const std::vector<std::string>& argv, const std::string& input,
                                    const std::vector<std::string>& env,
                                    const std::function<bool(const ProgramResult&)>& ready, int signal_number);

// The full path of a program on PATH, or "" when it is not installed.
std::string find_tool(const std::string& name);

// A fresh folder for this test program's files, removed at exit.
const std::string& temp_dir();

// Writes contents to temp_dir()/name and returns the path.
std::string write_temp_file(const std::string& name, const std::string& contents);

// A path inside the source tree, such as "examples/cube.scene".
std::string source_path(const std::string& relative);

// The whole contents of a file ("" when it cannot be read).
std::string read_file(const std::string& path);

// The temporary files a capture stages beside path ("DIR/.NAME.XXXXXX" for
// "DIR/NAME"), full paths; empty when there are none.
std::vector<std::string> staged_files(const std::string& path);
