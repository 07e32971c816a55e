// The rendering parameters with their defaults, their listing, the angle
// wraps, and the command interpreter that sets them before rendering.
#pragma once

#include <cstdint>
#include <cstdio>

struct RenderParams {
    float theta;        // radians, turn about the model's z axis
    float theta_step;   // radians added per frame while theta_auto
    float phi;          // radians, tilt about the viewport's horizontal axis
    float phi_step;     // radians added per frame while phi_auto
    float lx, ly, lz;   // light vector; unit length once rendering starts
    float intensity;    // 0..1
    float ambient;      // 0..1, share of light every face gets
    float scale;        // zoom, 0..1
    std::int16_t render_mode;  // 0 flat, 1 smooth
    std::int16_t culling;      // 1: faces turned away are not drawn
    std::int16_t sun_synch;    // 1: the light turns with the model
    std::int16_t theta_auto;   // 1: theta advances every frame
    std::int16_t phi_auto;     // 1: phi advances every frame
    std::int16_t max_frames;   // frames to draw, 0 for no limit, negative none
};

// The one parameter record, holding its defaults from program start.
extern RenderParams params;

// The defaults, for tests that need a fresh start.
extern const RenderParams default_params;

// fmod(x + 200 pi, 2 pi) as float32; for x >= -200 pi it lies in [0, 2 pi).
float wrap_angle_2pi(float x);
// fmod(x + 200 pi, pi) as float32.
float wrap_angle_pi(float x);

// Clears the console and prints the listing of every parameter to stdout.
// Called by the show command.
void show_parameters();

// The listing's lines of every parameter, as show prints them, into buffer
// (cut off at size - 1 characters). Used by show and the help panel.
constexpr std::size_t parameter_listing_size = 512;
void list_parameters(char* buffer, std::size_t size);

// Reads commands from stream until go or the end of input, setting params.
// The banner, prompt, help and abort message appear only when stream is
// stdin. quit and exit end the process with status 1.
void run_commands(FILE* stream);
// The same, with line_count command lines given first (the command line's
// words after the file), each run as if typed, with its prompt: a go among
// them ends the command phase without reading stream. Called by the driver.
void run_commands(FILE* stream, const char* const* lines, int line_count);
