// What the converter says before the command phase is held, told on
// standard error after whatever standard output holds (the banner), and
// its warnings' gist stays for the help panel.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform/backend.h"
#include "platform/platform.h"

namespace {

// Standard output and standard error both into one file, in the order
// they were written, while body runs.
std::string both_streams(void (*body)()) {
    char path[] = "/tmp/kelver-notes-XXXXXX";
    int file = mkstemp(path);
    std::fflush(stdout);
    int saved_out = dup(STDOUT_FILENO), saved_err = dup(STDERR_FILENO);
    dup2(file, STDOUT_FILENO);
    dup2(file, STDERR_FILENO);
    body();
    std::fflush(stdout);
    dup2(saved_out, STDOUT_FILENO);
    dup2(saved_err, STDERR_FILENO);
    close(saved_out);
    close(saved_err);
    std::string text;
    char buffer[4096];
    lseek(file, 0, SEEK_SET);
    for (ssize_t n; (n = read(file, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(file);
    unlink(path);
    return text;
}

const char* const notes =
    "kelver-import: read /models/parts/duck.dae: 4212 triangles\n"
    "kelver-import: warning: /models/parts/duck.dae is not closed (3 open edges, 0 edges shared by more than two "
    "faces): its outside is a guess\n";

TEST(StartUpNotes, HeldUntilToldThenAfterStandardOutputAndKeptForThePanel) {
    std::string output = both_streams([] {
        hold_start_up_note(notes, std::strlen(notes));
        std::printf("banner\n");  // buffered: must come out first
        tell_start_up_notes();
        tell_start_up_notes();  // told once
    });
    EXPECT_EQ(output, std::string("banner\n") + notes);
    EXPECT_STREQ(start_up_warnings(), "warning: duck.dae is not closed\n");

    toggle_overlay();
    video_set_overlay_text("keys\n");
    const char* panel = overlay_text();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(std::string(panel).rfind("keys\nwarning: duck.dae is not closed\n", 0), 0u) << panel;
    toggle_overlay();
}

}  // namespace
