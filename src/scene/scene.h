// The mesh: point and triangle records, the scene file loader, the model's
// normalisation to radius 0.99 and its face and vertex normals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int max_points = 1899;     // 1900 points are refused
constexpr int max_triangles = 2899;  // 2900 triangles are refused

struct Point {
    float x, y, z;        // model coordinates; centred and scaled in place
    float nx, ny, nz;     // vertex normal: mean of its faces' normals, not rescaled
    std::int16_t face_count;  // face corners that use this point
    // The viewport column, row and depth of the projection and the smooth
    // light level side by side: the raster's batches take a corner as these
    // eight bytes in one read.
    std::int16_t sx, sy, sz;
    std::uint16_t level;  // 0..255
};

struct Triangle {
    std::int16_t pt0, pt1, pt2;  // indices into points, from 0
    std::uint8_t color;          // flat palette index
    std::uint8_t reflectance;    // 0..255, the file's 0..1 times 255
    float nx, ny, nz;            // unit face normal, or 0 0 0 for a face without area
    std::uint8_t visible;        // 1 when flat lighting last chose to draw the face
};

struct Scene {
    Point* points;
    std::int16_t num_points;
    Triangle* triangles;
    std::int16_t num_triangles;
};

// The one model of the run; its arrays live until the process ends.
extern Scene scene;

// Reads a scene file from an open stream into out. Returns nullptr on success,
// else the failure message (the exact text to write to stderr) with out left
// empty. The stream is read in large chunks, so nothing else should read it
// afterwards. Used by load_scene and by the tests.
const char* parse_scene(FILE* file, Scene& out);

// As parse_scene, for a scene's text already in memory (size bytes, no end
// mark needed). Used for the mesh converter's output.
const char* parse_scene_text(const char* text, std::size_t size, Scene& out);

// Opens, reads, checks and closes the named scene file into scene. On failure
// writes the message to stderr and exits with status 1. Called once by the
// driver at start-up.
void load_scene(const char* file_name);

// Centres scene on the mean of its points and scales it so the farthest point
// lies at 0.99. A model whose points all coincide is centred and left unscaled.
void normalize_model();

// Sets every face normal and every vertex normal and face count of scene.
void compute_normals();
