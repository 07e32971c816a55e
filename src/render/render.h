// Turning, projecting, lighting and culling the model, and the draw passes
// that hand its visible triangles to the rasteriser.
//
// The coordinates, written down once; every comment and test name here and
// in scene and raster speaks of them so:
// - Model coordinates: the points and normals as the scene file gives them
//   after centring and sizing, the axes right-handed.
// - View coordinates: the model turned by theta about z, then by phi about x
//   (project_points). x grows to the right (viewport columns), y downward
//   (viewport rows) and z toward the viewer: the larger z, the nearer, and
//   the depth (z + 1) * -10000 is the smaller. Seen on the screen the three
//   axes are left-handed, so the picture is the mirror image of a
//   right-handed view; files and frames rely on it.
// - Face normals: (P1 - P0) x (P2 - P0) made unit, in model coordinates.
//   Scene files (and kelver-import's output) wind every face so that this
//   points into the solid; on the screen the corners of a face seen from
//   outside then run counter-clockwise.
// - view_vec: view coordinates' (0, 0, 1), the way toward the viewer, turned
//   back into model coordinates.
// - Culling keeps a face when the dot product of its normal with view_vec is
//   below 0: its normal, into the solid, points away from the viewer, so the
//   face is on the side the viewer sees (a front face). A face seen edge-on
//   (dot 0) or without area (normal 0 0 0) is not kept.
// - light_vec and (lx, ly, lz): the way the light travels, so a face is lit
//   by the dot product of its normal with it, where positive.
#pragma once

#include <cstdint>

struct Triangle;

struct Vec3 {
    float x, y, z;
};

extern float color_scale;  // intensity * 200, set each frame and by initial_lighting
extern float x_scale;      // scale * 109, set each frame
extern float y_scale;      // scale * 91, set each frame
extern Vec3 light_vec;     // this frame's light, the way it travels, model coordinates
extern Vec3 view_vec;      // the way toward the viewer, model coordinates; 0 0 0 until first set

// Turns every point by theta then phi and maps it to viewport column, row and
// depth; sets frame_box to their bounding box.
void project_points(float theta, float phi);

// Divides lx, ly, lz by their length in place; a zero vector stays zero.
void normalize_light();
// Forms color_scale and lights the model once with the light fixed to it.
void initial_lighting();
// This frame's light_vec (viewer-fixed light turned into model coordinates).
void compute_light_vec();
// This frame's view_vec; called while culling is on.
void compute_view_vec();

// Sets every point's level from its vertex normal and the light (model
// coordinates), with this frame's color_scale, intensity and ambient.
void light_vertices(float lx, float ly, float lz);
// Sets color and visible of every face; with culling on, a face turned away
// from view_vec is marked invisible and keeps its old color.
void light_faces(float lx, float ly, float lz);

// A frame's projection, the one way the program projects: project_points,
// and for a smooth frame lit by this frame's light (sun_synch off) the
// light_vertices of light_vec too, done in the same walk over the points.
// Called by the driver once a frame, after the frame's light_vec.
void project_frame(float theta, float phi);

// A frame's work after project_frame and the boxes, the one way the program
// draws: what clear_color_region, clear_depth_region, light_and_draw (less
// the lighting project_frame did) and copy_region_to_screen do one after
// another, with the clearing, drawing and copying done band by band, the
// parts taking bands as they finish others. Called by the driver once a
// frame.
void draw_frame();

// A whole frame, the one way the program makes one: project_frame, then
// after_projection (which may read frame_box and set what the drawing reads,
// as clear_box), then draw_frame. In parts, the three are handed out as one
// job: the parts project their points, sort their faces into the regions and
// draw their regions, waiting for each other between those steps, and
// after_projection runs in one of them.
void render_frame(float theta, float phi, void (*after_projection)());

// ---- Helpers shared by the render files ---------------------------------

// A real truncated toward zero, as a cast does, for every value a cast could
// take; beyond the 32-bit range the low 32 bits of the truncated value, and 0
// for NaN and infinities, so no conversion is ever undefined.
std::int32_t truncate_to_int(double value);

// The light of the last lighting pass (light_vertices or light_faces) and the
// settings it was formed with: the light that sun_synch keeps fixed to the
// model. Flat drawing colours with it every face that turns into view, and
// smooth drawing lights with it the points' levels when no pass has set them.
struct LightPass {
    Vec3 light;            // model coordinates
    float intensity;       // 0..1, as the pass read it
    float ambient;         // 0..1, as the pass read it
    float color_scale;     // intensity * 200 of the pass
    bool done;             // false until the first pass has run
    bool faces_coloured;   // every face's color is from this light
    bool levels_lit;       // every point's level is from some light_vertices so far
};
extern LightPass last_light_pass;
// The pass that lit the points' levels last; what it holds means something
// only while last_light_pass.levels_lit is set.
extern LightPass levels_pass;

// Makes sure sun_synch has a light to keep: before any lighting pass, the one
// initial_lighting would use ((lx, ly, lz) in model coordinates, the current
// intensity and ambient), so the model is never drawn black for want of one.
void keep_light_fixed_to_model();

// Gives every face, culled or not, the color that the kept light and its
// settings give it, and sets faces_coloured.
void colour_faces_with_last_pass();

// Smooth drawing while sun_synch is on: levels that no light_vertices has set
// yet are set once with the kept light; levels that were set are kept.
void light_unlit_vertices_with_last_pass();

// ---- Frames drawn out of the run's order ----------------------------------
// A frame depends on the frames before it only through the parameters, the
// per-frame values (color_scale, the scales, light_vec, view_vec) and this
// light state: the lighting that sun_synch keeps. With these set as they
// stood when a frame began, the frame can be drawn anywhere, on a copy of
// the model, and gives the same pixels.
struct LightState {
    LightPass last;    // last_light_pass
    LightPass levels;  // levels_pass
};
LightState light_state();
void set_light_state(const LightState& state);

// Moves the light state on as the frame about to be drawn, with the
// parameters and per-frame values as they stand, would move it, lighting no
// point and no face: the frame's own lighting steps, run over a model of no
// points and no faces. Called by whoever plans frames for others to draw.
void advance_light_state(float theta, float phi);

// Readies this copy of the model for a frame whose parameters, values and
// light state are set: the points' levels relit when the frame draws the
// levels an earlier frame lit (sun_synch on) and this copy's points hold
// others, the faces coloured again by the frame itself when it draws the
// kept colours. points_lit_by says what this copy's levels hold (levels_lit
// false: nothing known) and is kept up to date; call
// frame_drawn_out_of_order after the frame.
void ready_frame_out_of_order(LightPass& points_lit_by);
void frame_drawn_out_of_order(LightPass& points_lit_by);

// render_frame in one part but for the copy to the screen: the frame is left
// in the colour buffer (cleared in clear_box, drawn), for its caller to show.
void render_frame_unshown(float theta, float phi, void (*after_projection)());

// ---- For tests alone --------------------------------------------------------
// Pieces of draw_frame, so that the tests can look at one at a time; the
// program never calls them.

// Lights (unless sun_synch) and draws with the pass of the current mode,
// neither clearing nor copying to the screen.
void light_and_draw();
// The smooth pass's drawing alone: culls against this frame's view_vec.
void draw_smooth_pass();
// The flat pass's drawing alone: the faces the last light_faces marked.
void draw_flat_pass();
// How many bands of rows each part's share of the viewport is cut into when
// a frame is drawn in more than one part (1..8); 0 restores the program's
// own choice. The frame is the same whatever the count.
void set_bands_per_part(int bands);
// True when culling keeps the face: its normal points away from the viewer
// (negative dot product with view_vec), so it is a front face. Edge-on
// faces and faces without area are not kept.
bool faces_viewer(const Triangle& face);
