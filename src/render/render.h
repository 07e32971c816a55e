// Turning, projecting, lighting and culling the model, and the draw passes
// that hand its visible triangles to the rasteriser.
#pragma once

struct Vec3 {
    float x, y, z;
};

extern float color_scale;  // intensity * 200, set each frame and by initial_lighting
extern float x_scale;      // scale * 109, set each frame
extern float y_scale;      // scale * 91, set each frame
extern Vec3 light_vec;     // this frame's light, model coordinates
extern Vec3 view_vec;      // toward the viewer, model coordinates; 0 0 0 until first set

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

void light_vertices(float lx, float ly, float lz);
void light_faces(float lx, float ly, float lz);

// Lights (unless sun_synch) and draws with the pass of the current mode.
void light_and_draw();
void draw_smooth_pass();
void draw_flat_pass();
