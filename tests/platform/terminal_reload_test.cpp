// The terminal follows the file it shows, as the window does: a save in
// place and a file renamed over it are drawn, a save that cannot be read
// keeps the last model (and is told once the terminal is the shell's
// again), and the next good save is drawn.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "support/run_program.h"
#include "support/tmux_pane.h"

namespace fs = std::filesystem;

namespace {

// What the pane shows, cell by cell: each character with its colours; a
// blank shows only its background, and a blank on the dark background at
// the end of a line is as good as none (tmux leaves such ones out). Two
// captures that look the same compare equal, whatever colours a blank was
// left with.
std::string looks(const std::string& capture) {
    std::string seen, line, foreground, background;
    std::size_t kept = 0;  // the line's length up to its last cell that shows something
    for (std::size_t i = 0; i < capture.size();) {
        if (capture.compare(i, 2, "\x1b[") == 0) {
            std::size_t end = capture.find('m', i);
            if (end == std::string::npos) break;
            const std::string sgr = capture.substr(i + 2, end - i - 2);
            if (sgr.empty() || sgr == "0") foreground = background = "";
            else if (sgr == "39") foreground = "";
            else if (sgr == "49") background = "";
            else if (sgr.rfind("38;", 0) == 0) foreground = sgr.substr(3);
            else if (sgr.rfind("48;", 0) == 0) background = sgr.substr(3);
            i = end + 1;
            continue;
        }
        std::size_t length = 1;
        while (i + length < capture.size() && (static_cast<unsigned char>(capture[i + length]) & 0xC0) == 0x80) ++length;
        const std::string cell = capture.substr(i, length);
        i += length;
        if (cell == "\n") {
            seen += line.substr(0, kept) + "\n";
            line.clear();
            kept = 0;
            continue;
        }
        const bool dark = background.empty() || background == "5;16";
        line += cell == " " ? (dark ? "_ " : "_/" + background + " ") : cell + "/" + foreground + "/" + background + " ";
        if (cell != " " || !dark) kept = line.size();
    }
    return seen + line.substr(0, kept);
}

// The pane once it has stood still for four looks in a row, and differs
// from not (a picture being drawn is never taken for the one awaited).
std::string still_pane(const TmuxPane& pane, const std::string& not_this = "") {
    std::string last;
    int same = 0;
    for (int attempt = 0; attempt < poll_attempts; ++attempt) {
        std::string shown = looks(pane.capture());
        same = shown == last ? same + 1 : 0;
        last = shown;
        if (same >= 3 && shown != not_this && shown.find("\xE2\x96") != std::string::npos) return shown;
        pause_between_polls();
    }
    ADD_FAILURE() << "the pane never stood still:\n" << pane.text();
    return last;
}

void save(const std::string& path, const std::string& text, bool renamed) {
    const std::string target = renamed ? path + ".new" : path;
    FILE* file = std::fopen(target.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    if (renamed) fs::rename(target, path);
}

TEST(TerminalReload, FollowsSavesAndKeepsTheModelThroughABrokenOne) {
    TmuxPane pane(80, 24);
    if (pane.tmux.empty()) GTEST_SKIP() << "tmux is not installed";
    const std::string tetrahedron = read_file(source_path("examples/tetrahedron.scene"));
    const std::string cube = read_file(source_path("examples/cube.scene"));
    const std::string model = write_temp_file("followed.scene", tetrahedron), err = temp_dir() + "/reload-err";
    pane.type("env KELVER_VIDEO=terminal " + std::string(KELVER_BINARY) + " " + model +
              " 'theta 0.6' 'phi 0.4' go 2>" + err + "; echo \"status\"=$?");
    const std::string first = still_pane(pane);
    save(model, cube, false);
    const std::string second = still_pane(pane, first);
    ASSERT_NE(second, first);
    save(model, tetrahedron, true);
    EXPECT_EQ(still_pane(pane, second), first) << "a file renamed over it was not drawn";
    // The broken save keeps the model; the help panel says why.
    save(model, "4\n0 0 0\n", false);
    pane.key("F1");
    bool told = false;
    for (int attempt = 0; attempt < poll_attempts && !told; ++attempt) {
        told = pane.text().find("error in input file") != std::string::npos;
        if (!told) pause_between_polls();
    }
    EXPECT_TRUE(told) << pane.text();
    pane.key("F1");
    EXPECT_EQ(still_pane(pane), first) << "the broken save did not keep the model";
    save(model, cube, false);
    EXPECT_EQ(still_pane(pane, first), second) << "the good save after a broken one was not drawn";
    // A change the watch cannot see (through a hard link in another folder)
    // is drawn by F5.
    fs::create_directories(temp_dir() + "/elsewhere");
    const std::string other_name = temp_dir() + "/elsewhere/same.scene";
    fs::create_hard_link(model, other_name);
    FILE* other = std::fopen(other_name.c_str(), "r+");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(ftruncate(fileno(other), 0), 0);
    std::fwrite(tetrahedron.data(), 1, tetrahedron.size(), other);
    std::fclose(other);
    pane.key("F5");
    EXPECT_EQ(still_pane(pane, second), first) << "F5 did not load the file again";
    pane.key("q");
    for (int attempt = 0; attempt < poll_attempts && pane.text().find("status=") == std::string::npos; ++attempt)
        pause_between_polls();
    EXPECT_NE(pane.text().find("status=0"), std::string::npos) << pane.text();
    EXPECT_EQ(read_file(err), "kelver: " + model + ": error in input file...\n");
}

}  // namespace
