// kelver-fidelity: how faithfully a converted scene shows its source mesh.
//
// The source is drawn at full detail (every point and face, points joined by
// position, each face lit from the side the viewer sees, so the file's
// winding does not matter); the converted scene is drawn by kelver's own
// render and raster, culling on, flat. Both are drawn at the same frames of
// the default turning, the source's silhouette placed on the scene's by
// their bounding boxes, and the pictures compared: the silhouettes' overlap
// (intersection over union) and the share of 5x5 blocks, covered by both,
// whose mean grey is within 8 levels. The scene is drawn once more with
// culling off, to find where a face turned away from the viewer lies in
// front of what kelver shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "import.h"
#include "render/render.h"

// The frames compared: frame 10, 20, ... 60 of a run from the defaults,
// which turn the model once about z and tilt it by 1.2 radians on the way.
constexpr int fidelity_frames = 6;
constexpr int fidelity_frame_gap = 10;

// The bounds a faithful conversion keeps.
constexpr double faithful_overlap = 0.95;
constexpr double faithful_blocks = 0.90;

// A grey of the source within this many levels of the scene's is the same.
constexpr int grey_tolerance = 8;
constexpr int block_size = 5;

// How a frame was drawn: what kelver formed for it.
struct FrameView {
    float theta, phi;
    Vec3 light;      // the way the light travels, model coordinates
    Vec3 view;       // toward the viewer, model coordinates
    float color_scale, intensity, ambient;
    float x_scale, y_scale;
};

// A viewport's colours and depths, row after row; depth 0 is nothing drawn.
struct Picture {
    std::vector<std::uint8_t> color;
    std::vector<std::int16_t> depth;
};

Picture blank_picture();

// The continuous extent of a projection's columns and rows.
struct Extent {
    double x_min, y_min, x_max, y_max;
};

struct FrameResult {
    long both = 0, either = 0;         // silhouette pixels in both pictures, in one or both
    long blocks = 0, same_blocks = 0;  // blocks covered by both; of them, alike in grey
    long unculled = 0, turned_away = 0;  // the scene's pixels drawn with culling off; of them, where
                                         // culling left out a face nearer than what it shows, or
                                         // left a hole inside the silhouette
};

struct Fidelity {
    FrameResult total;                                     // all frames together
    std::vector<FrameResult> frames;
    std::vector<Picture> source_pictures, scene_pictures;  // kept when asked for
};

// The silhouettes' intersection over their union, 0..1.
inline double overlap(const FrameResult& r) {
    return r.either ? static_cast<double>(r.both) / static_cast<double>(r.either) : 0.0;
}

// The share of the scene's pixels where a face turned away from the viewer
// lies in front of what kelver shows: faces wound inside out, or a sheet
// seen from behind.
inline double turned_share(const FrameResult& r) {
    return r.unculled ? static_cast<double>(r.turned_away) / static_cast<double>(r.unculled) : 0.0;
}

// The share of the blocks covered by both that are alike in grey, 0..1; a
// model too small or thin to cover any block whole has none unlike, 1.
inline double block_share(const FrameResult& r) {
    return r.blocks ? static_cast<double>(r.same_blocks) / static_cast<double>(r.blocks) : 1.0;
}

// The scene text's frames as kelver draws them, with the view of each and
// the extent of its projected points, and the same frames with culling off.
// Returns "" or what is wrong.
struct SceneFrames {
    std::vector<FrameView> views;
    std::vector<Picture> pictures, unculled;
    std::vector<Extent> extents;
};
std::string draw_scene_frames(const std::string& scene_text, SceneFrames& frames);

// Counts in result the pixels where culled leaves out a face nearer than
// it shows, as unculled (the same frame with culling off) has them.
void count_turned_away(const Picture& culled, const Picture& unculled, FrameResult& result);

// The source mesh readied for drawing: centred and sized as kelver sizes a
// model, with a unit normal per face (wound as the file winds it).
struct SourceModel {
    std::vector<float> xyz;
    std::vector<Face> faces;
    std::vector<float> normals;        // 3 a face; 0 0 0 for a face without area
    std::vector<std::uint8_t> shades;  // each face's reflectance as the scene loader reads it, 0..255
};

SourceModel ready_source(const Mesh& mesh);

// The source drawn in one frame's view, its silhouette's extent stretched
// onto target; with culled, only the faces whose winding turns them toward
// the viewer, as kelver draws a scene (for meshes beyond a scene's limits).
Picture draw_source(const SourceModel& model, const FrameView& view, const Extent& target, bool culled = false);

// The extent of the model's projection in view.
Extent source_extent(const SourceModel& model, const FrameView& view);

// The two pictures of one frame compared.
FrameResult compare_pictures(const Picture& source, const Picture& scene);

// The whole comparison of a mesh (as read and joined) and its converted
// scene text, keeping the pictures when asked. Returns "" or what is wrong.
std::string measure_fidelity(const Mesh& source, const std::string& scene_text, Fidelity& result,
                             bool keep_pictures = false);

// The frame's two pictures side by side, the source on the left, as a
// binary PGM file. Returns false when it cannot be written.
bool write_pictures(const std::string& path, const Picture& source, const Picture& scene);

// As measure_fidelity, but the scene's pictures are of drawn_instead (the
// source's points, wound some other way) drawn as kelver would draw it with
// no limit on its size; the scene text gives only the frames' views.
std::string measure_winding(const Mesh& source, const Mesh& drawn_instead, const std::string& scene_text,
                            Fidelity& result);

// The converter's steps but the simplification: the mesh joined and
// oriented as kelver-import would, at full detail.
Mesh orient_unlimited(const Mesh& joined);

// The converter's scene text for the mesh file, as kelver-import writes it;
// "" and the converter's message in why when it fails.
std::string convert_to_text(const std::string& path, std::string& why);
