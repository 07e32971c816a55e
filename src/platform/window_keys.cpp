// Keys from the window: SDL's events become the bytes the read-key operation
// returns, as a PC keyboard gave them; its mouse events go to the pointer
// (window_pointer.cpp).
//
// Characters come from text input, so letters follow the keyboard layout and
// keep the case typed, and + and - come from either keyboard. Keys without a
// character come from key presses by their position: 0, then the PC scan
// code. A held key repeats at the desktop's own rate. The window keeps F12
// (screenshot), F1 (the help panel) and Alt+Enter (full screen) for itself; Ctrl+C and Ctrl+Break
// are the platform's break; the close button is Esc.
#include <SDL.h>

#include <csignal>
#include <cstdint>
#include <iterator>

#include "backend.h"
#include "pc_keys.h"
#include "window.h"

namespace {

constexpr int key_queue_size = 64;  // bytes; when it is full new keys are lost, as on the PC

// Bytes typed but not yet read, oldest first.
struct KeyQueue {
    std::uint8_t bytes[key_queue_size];
    int first;  // index of the oldest byte
    int count;  // bytes waiting
};

KeyQueue keys;
// The scan code of a keypad key just pressed, kept until it is known whether
// a character came with it; 0 when none is waiting.
std::uint8_t keypad_pending = 0;

// A key's bytes go in whole or not at all, so a 0 is never left without
// its scan code.
void queue_bytes(const std::uint8_t* bytes, int count) {
    if (keys.count + count > key_queue_size) return;
    for (int i = 0; i < count; ++i) keys.bytes[(keys.first + keys.count + i) % key_queue_size] = bytes[i];
    keys.count += count;
}

void queue_key(std::uint8_t code) { queue_bytes(&code, 1); }

void queue_extended(std::uint8_t scan_code) {
    const std::uint8_t pair[2] = {key_extended, scan_code};
    queue_bytes(pair, 2);
}

struct ScanKey {
    SDL_Scancode key;
    std::uint8_t scan_code;  // the PC keyboard's
};

// Cursor, editing and function keys. F1 and F12 are the window's own keys.
constexpr ScanKey extended_keys[] = {
    {SDL_SCANCODE_HOME, scan_home},         {SDL_SCANCODE_UP, scan_up},
    {SDL_SCANCODE_PAGEUP, scan_page_up},    {SDL_SCANCODE_LEFT, scan_left},
    {SDL_SCANCODE_RIGHT, scan_right},       {SDL_SCANCODE_END, scan_end},
    {SDL_SCANCODE_DOWN, scan_down},         {SDL_SCANCODE_PAGEDOWN, scan_page_down},
    {SDL_SCANCODE_INSERT, scan_insert},     {SDL_SCANCODE_DELETE, scan_delete},
    {SDL_SCANCODE_F1, scan_f1},             {SDL_SCANCODE_F2, scan_f1 + 1},
    {SDL_SCANCODE_F3, scan_f1 + 2},         {SDL_SCANCODE_F4, scan_f1 + 3},
    {SDL_SCANCODE_F5, scan_f1 + 4},         {SDL_SCANCODE_F6, scan_f1 + 5},
    {SDL_SCANCODE_F7, scan_f1 + 6},         {SDL_SCANCODE_F8, scan_f1 + 7},
    {SDL_SCANCODE_F9, scan_f1 + 8},         {SDL_SCANCODE_F10, scan_f1 + 9},
    {SDL_SCANCODE_F11, scan_f11},
};

// The keypad's digits and point are the cursor and editing keys when they
// type no character (Num Lock off). Whether they do is seen from the text
// event that follows the press in the same batch of events, so the answer is
// the desktop's own and not a guess at its Num Lock state.
constexpr ScanKey keypad_keys[] = {
    {SDL_SCANCODE_KP_7, scan_home},     {SDL_SCANCODE_KP_8, scan_up},    {SDL_SCANCODE_KP_9, scan_page_up},
    {SDL_SCANCODE_KP_4, scan_left},     {SDL_SCANCODE_KP_5, scan_keypad_5}, {SDL_SCANCODE_KP_6, scan_right},
    {SDL_SCANCODE_KP_1, scan_end},      {SDL_SCANCODE_KP_2, scan_down},  {SDL_SCANCODE_KP_3, scan_page_down},
    {SDL_SCANCODE_KP_0, scan_insert},   {SDL_SCANCODE_KP_PERIOD, scan_delete},
};

// Keys whose character SDL leaves out of text input because it is a control
// character.
constexpr struct {
    SDL_Scancode key;
    std::uint8_t code;
} control_keys[] = {
    {SDL_SCANCODE_ESCAPE, key_escape},   {SDL_SCANCODE_RETURN, key_enter}, {SDL_SCANCODE_KP_ENTER, key_enter},
    {SDL_SCANCODE_BACKSPACE, key_backspace}, {SDL_SCANCODE_TAB, key_tab},
};

std::uint8_t scan_code_in(const ScanKey* table, std::size_t size, SDL_Scancode key) {
    for (std::size_t i = 0; i < size; ++i)
        if (table[i].key == key) return table[i].scan_code;
    return 0;
}

// Any key event but the keypad key's own text: the keypad key typed nothing.
void settle_keypad() {
    if (keypad_pending) queue_extended(keypad_pending);
    keypad_pending = 0;
}

// A key without a character: 0 and its scan code now, or later for the
// keypad. False for any other key.
bool queue_scan_key(SDL_Scancode key) {
    if (std::uint8_t scan = scan_code_in(extended_keys, std::size(extended_keys), key)) {
        queue_extended(scan);
        return true;
    }
    keypad_pending = scan_code_in(keypad_keys, std::size(keypad_keys), key);
    return keypad_pending != 0;
}

std::uint8_t control_code(SDL_Scancode key) {
    for (const auto& entry : control_keys)
        if (entry.key == key) return entry.code;
    return 0;
}

// Ctrl with a letter is the letter's control code; the letter is the one the
// layout puts on that key.
void on_control_key(const SDL_Keysym& key) {
    if (key.sym == SDLK_c || key.scancode == SDL_SCANCODE_PAUSE) {
        std::raise(SIGINT);  // the platform's handler marks the break for the key-waiting test
        return;
    }
    if (key.sym >= SDLK_a && key.sym <= SDLK_z) queue_key(static_cast<std::uint8_t>(key.sym - SDLK_a + key_ctrl_a));
    else queue_scan_key(key.scancode);
}

void on_key_down(const SDL_KeyboardEvent& event) {
    const SDL_Keysym& key = event.keysym;
    bool enter = key.scancode == SDL_SCANCODE_RETURN || key.scancode == SDL_SCANCODE_KP_ENTER;
    if (enter && (key.mod & KMOD_ALT)) {
        if (!event.repeat) window_toggle_fullscreen();
        return;
    }
    if (key.scancode == SDL_SCANCODE_F12) {
        if (!event.repeat) window_screenshot();
        return;
    }
    if (key.scancode == SDL_SCANCODE_F1) {
        if (!event.repeat) toggle_overlay();
        return;
    }
    if (key.scancode == SDL_SCANCODE_F5) {
        if (!event.repeat) request_model_reload();
        return;
    }
    if (key.mod & KMOD_CTRL) {
        on_control_key(key);
        return;
    }
    if (queue_scan_key(key.scancode)) return;
    if (std::uint8_t code = control_code(key.scancode)) queue_key(code);
}

// Text is UTF-8. Only its ASCII characters are keys: every key the program
// knows is one, and what a PC gave for the others depended on its code page.
void on_text(const char* text) {
    for (const char* c = text; *c; ++c) {
        auto byte = static_cast<unsigned char>(*c);
        if (byte >= 0x20 && byte < 0x7F) queue_key(byte);
    }
}

// A drag is motion with the left button held; a double-click is the left
// button's second press in SDL's double-click time.
void on_button(const SDL_MouseButtonEvent& event) {
    if (event.button == SDL_BUTTON_MIDDLE || (event.button == SDL_BUTTON_LEFT && event.clicks >= 2))
        window_pointer_resume();
}

void on_motion(const SDL_MouseMotionEvent& event) {
    if (event.state & SDL_BUTTON_LMASK) window_pointer_dragged(event.xrel, event.yrel);
}

// A desktop set to scroll "naturally" flips the wheel's sign; the notch away
// from the user still zooms in.
void on_wheel(const SDL_MouseWheelEvent& event) {
    window_pointer_wheel(event.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.y : event.y);
}

void on_window_event(const SDL_WindowEvent& event) {
    if (event.event == SDL_WINDOWEVENT_EXPOSED || event.event == SDL_WINDOWEVENT_SIZE_CHANGED) window_redraw();
}

// A file dropped on the window is shown in place of the model; SDL hands
// over its name, which is ours to free.
void on_drop(char* file) {
    if (!file) return;
    request_model_open(file);
    SDL_free(file);
}

void on_event(const SDL_Event& event) {
    if (event.type == SDL_TEXTINPUT) keypad_pending = 0;  // the keypad typed its character
    else settle_keypad();
    switch (event.type) {
        case SDL_KEYDOWN: on_key_down(event.key); break;
        case SDL_TEXTINPUT: on_text(event.text.text); break;
        case SDL_WINDOWEVENT: on_window_event(event.window); break;
        case SDL_MOUSEBUTTONDOWN: on_button(event.button); break;
        case SDL_MOUSEMOTION: on_motion(event.motion); break;
        case SDL_MOUSEWHEEL: on_wheel(event.wheel); break;
        case SDL_QUIT: queue_key(key_escape); break;  // the close button ends the run as Esc does
        case SDL_DROPFILE: on_drop(event.drop.file); break;
        default: break;
    }
}

// SDL turns each X key press into its key event and text event together, so
// once the queue is empty a keypad key's text would have come.
void pump_events() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) on_event(event);
    settle_keypad();
}

}  // namespace

void window_keys_reset() {
    keys = KeyQueue {};
    keypad_pending = 0;
}

bool window_key_waiting() {
    if (!window_is_open()) return false;
    pump_events();
    return keys.count > 0;
}

// Without a window, or if SDL stops delivering events, there is nothing to
// wait for; 0 is a key the tables drop once its second byte is 0 too.
std::uint8_t window_read_key() {
    for (;;) {
        if (!window_is_open()) return 0;
        pump_events();
        if (keys.count > 0) break;
        SDL_Event event;
        if (!SDL_WaitEvent(&event)) return 0;
        on_event(event);
    }
    std::uint8_t byte = keys.bytes[keys.first];
    keys.first = (keys.first + 1) % key_queue_size;
    --keys.count;
    return byte;
}
