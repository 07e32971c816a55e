// A file dropped on the window: SDL's drop event, put on its queue as the
// desktop would, asks for that file at the next frame, the title follows a
// load of it, and its saves are followed from then on.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include <cstdint>

#include <gtest/gtest.h>

#include "platform/backend.h"
#include "platform/platform.h"
#include "window_display.h"

namespace {

// SDL_Event's drop member, laid out as SDL 2's header has it, in the
// union's 56 bytes.
constexpr std::uint32_t sdl_dropfile = 0x1000;
union DropEvent {
    struct {
        std::uint32_t type, timestamp;
        char* file;
        std::uint32_t window_id;
    } drop;
    std::uint8_t padding[56];
};

// The desktop's part: a drop event with the file's name in SDL's own
// memory, which the window frees.
bool drop_on_window(const std::string& path) {
    void* sdl = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!sdl) return false;
    auto push = reinterpret_cast<int (*)(DropEvent*)>(dlsym(sdl, "SDL_PushEvent"));
    auto copy = reinterpret_cast<char* (*)(const char*)>(dlsym(sdl, "SDL_strdup"));
    if (!push || !copy) return false;
    DropEvent event {};
    event.drop.type = sdl_dropfile;
    event.drop.file = copy(path.c_str());
    return push(&event) == 1;
}

// What the frames would see while the file is looked at, with the window's
// events read as the key test reads them.
std::string due_soon() {
    std::string due;
    wait_until([&] {
        key_waiting();
        const char* name = model_file_due();
        if (name) due = name;
        return name != nullptr;
    });
    return due;
}

TEST(WindowDropTest, ADroppedFileIsAskedForTitledAndFollowed) {
    if (!find_backend("window")) GTEST_SKIP() << "built without SDL2";
    std::string missing = missing_window_tools();
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string shown = write_temp_file("shown.scene", "x"), dropped = write_temp_file("dropped.scene", "x");
    choose_window_backend(shown.c_str());
    set_video_mode(mode_graphics);
    follow_model_file(shown.c_str());
    const std::string window = find_window("^kelver - .*shown\\.scene$");
    ASSERT_FALSE(window.empty());

    ASSERT_TRUE(drop_on_window(dropped));
    EXPECT_EQ(due_soon(), dropped);
    model_file_loaded(dropped.c_str(), nullptr);
    EXPECT_EQ(xdotool({"getwindowname", window}), "kelver - " + dropped + "\n");

    // The dropped file is the one followed now; the first is not.
    write_temp_file("shown.scene", "y");
    write_temp_file("dropped.scene", "y");
    EXPECT_EQ(due_soon(), dropped);
    set_video_mode(mode_text);
}

}  // namespace
