// A private tmux server with one pane running sh, for tests that drive the
// whole program at a terminal: typing, keys and what the pane shows.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "support/run_program.h"

inline constexpr int poll_interval_ms = 50;
inline constexpr int poll_attempts = 1200;  // a minute of polling before giving up

inline void pause_between_polls() { poll(nullptr, 0, poll_interval_ms); }

// One tmux server of this test's own (its socket in the test's folder),
// with one pane running sh; killed when the test ends, however it ends.
struct TmuxPane {
    std::string tmux;
    std::string socket;

    // env: "NAME=value" settings for the pane's shell, beside the test's own
    // and a UTF-8 locale (the picture's half blocks need one).
    TmuxPane(int columns, int rows, const std::vector<std::string>& env = {})
        : tmux(find_tool("tmux")), socket(temp_dir() + "/tmux-" + std::to_string(getpid())) {
        if (tmux.empty()) return;
        std::vector<std::string> args = {"new-session", "-d", "-s", "kelver", "-x", std::to_string(columns), "-y",
                                         std::to_string(rows), "-e", "ENV=", "-e", "LC_ALL=C.UTF-8"};
        for (const std::string& setting : env) args.insert(args.end(), {"-e", setting});
        args.push_back("sh");
        run(args);
    }
    ~TmuxPane() {
        if (!tmux.empty()) run({"kill-server"});
        std::filesystem::remove(socket);
    }
    ProgramResult run(std::vector<std::string> args) const {
        std::vector<std::string> argv = {tmux, "-S", socket, "-f", "/dev/null"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, "");
    }
    void type(const std::string& keys, bool enter = true) const {
        run({"send-keys", "-t", "kelver", "-l", keys});
        if (enter) run({"send-keys", "-t", "kelver", "Enter"});
    }
    void key(const std::string& name) const { run({"send-keys", "-t", "kelver", name}); }
    std::string capture() const { return run({"capture-pane", "-p", "-e", "-t", "kelver"}).out; }
    std::string text() const { return run({"capture-pane", "-p", "-t", "kelver"}).out; }
};
