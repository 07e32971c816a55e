// What both peer renderers share: the scene file made ready as kelver makes
// it, the turning view, the light, the 320x200 screen and the timed frames.
//
// The peers are the programs a user would write or reach for instead of
// kelver: a plain float rasteriser and OpenGL on Mesa's CPU drivers. They
// draw kelver's picture (same turn, projection, culling, light and colours)
// into a 220x200 image with a 16-bit depth buffer and copy it into a 320x200
// 8-bit screen every frame, so that their frame rates compare with kelver's
// for the same work. They use none of kelver's code.
#pragma once

#include <cstdint>
#include <vector>

constexpr int view_width = 220;   // the image a frame draws
constexpr int view_height = 200;
constexpr int screen_width = 320;  // the screen it is copied into, at column view_left
constexpr int screen_height = 200;
constexpr int view_left = 50;

struct PeerPoint {
    float x, y, z;     // model coordinates: centred on the mean, radius 0.99
    float nx, ny, nz;  // mean of the face normals around it, not rescaled
};

struct PeerFace {
    int corner[3];     // indices into the points
    float nx, ny, nz;  // unit normal, (0, 0, 0) for a face without area; points into the solid
    int reflectance;   // 0..255
};

struct PeerMesh {
    std::vector<PeerPoint> points;
    std::vector<PeerFace> faces;
};

// The turn of one frame: model to view coordinates (x right, y down the
// screen, z toward the viewer), and the light and view directions turned
// back into model coordinates.
struct PeerTurn {
    float ct, st, cp, sp;  // cosines and sines of theta and phi
    float light[3];        // the way the light travels, model coordinates
    float view[3];         // toward the viewer, model coordinates
};

// Where a model point lands: column and row (continuous, pixel centres at
// +0.5) and depth (nearer is smaller, as in kelver's depth buffer).
struct PeerVertex {
    float x, y, z;
};

// The options every peer takes: SCENE FRAMES flat|smooth [--dump K FILE].
struct PeerOptions {
    const char* scene;
    long frames;       // timed frames, after one untimed first frame
    bool smooth;
    long dump_frame;   // 0: none; frames count from 1, the untimed one
    const char* dump_path;
    bool indexed;      // OpenGL only: shared vertices
};

// Reads kelver's scene file format (point count, x y z each, triangle count,
// three 1-based point numbers and a reflectance each), centres, sizes and
// computes the normals. False with a message on standard error.
bool load_peer_mesh(const char* path, PeerMesh& mesh);

// Parses argv; false (after printing the usage) when it does not fit.
// allow_indexed lets --indexed through.
bool parse_peer_options(int argc, char** argv, bool allow_indexed, PeerOptions& options);

// The view angles, radians; both start at 0 and advance before each frame
// is drawn, as kelver's do with its default steps.
struct PeerAngles {
    float theta, phi;
};

void advance_angles(PeerAngles& angles);

// The turn of the angles.
PeerTurn peer_turn(const PeerAngles& angles);

// Projects one model point by the turn.
PeerVertex peer_project(const PeerTurn& turn, const PeerPoint& p);

// True when the face is turned toward the viewer (its normal points away).
bool peer_faces_viewer(const PeerTurn& turn, const PeerFace& face);

// Light level 0..199 of a normal under the turn's light (ambient 0.2).
int peer_level(const PeerTurn& turn, float nx, float ny, float nz);

// The colour of a face lit flat.
int peer_flat_color(const PeerTurn& turn, const PeerFace& face);

// The screen every frame ends in; its bytes are palette indices.
extern std::uint8_t peer_screen[screen_width * screen_height];

// Advances the angles and calls draw with their turn for one untimed first
// frame and then options.frames timed ones (the monotonic clock around
// those alone), writes the dump when asked, and prints
// "N frames in S s = F fps" and an info line naming the renderer.
void run_peer_frames(const PeerOptions& options, void (*draw)(const PeerTurn& turn), const char* renderer);
